"""Closing the real program's main window on an X display, with a system
tray (Debian's trayer) and without one.

  bandeja      with a tray: the process stays, a change is still mailed
               (and notified on the desktop), the tray menu's "Refrescar"
               checks, "Mostrar Lunetra" brings the window back, "Salir"
               ends the program.
  sin-bandeja  without one: closing asks; "Seguir vigilando" keeps the
               process; a second start brings the window back; "Dejar de
               vigilar" with "No volver a preguntar" ends it, and the next
               time closing ends it without asking.

Usage: tst_tray_xvfb.py <lunetra-loopback> <scenario>
Runs in a network namespace of its own (in_private_network.sh), where its
SMTP server can take port 25. Exits 77 (skipped) without an X display,
xdotool, trayer or such a namespace.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesktop import Failure, close_window, press, visible_windows, wait_for, wait_gone, wait_window  # noqa: E402
from watch_desktop import WatchDesktop, alive, in_private_network, selection_owned, wait_exit  # noqa: E402

SKIP = 77
MAIN = "^Tu IP p"


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout


def tray_icon(pid):
    """The program's icon window, embedded in the tray."""
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Lunetra$"],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None
    return wait_for("the program's icon in the tray", find)


def windows_of(pid):
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "."],
                              capture_output=True, text=True).stdout.split())


def tray_menu(pid, icon, key):
    """Opens the icon's menu with the right button and picks an item by its access key."""
    geometry = dict(line.strip().split(": ", 1) for line in xdotool("getwindowgeometry", icon).splitlines()[1:])
    x, y = (int(v) for v in geometry["Position"].split(" ")[0].split(","))
    w, h = (int(v) for v in geometry["Geometry"].split("x"))
    before = windows_of(pid)
    target = (x + w // 2, y + h // 2)
    # Away first, so that the pointer enters the icon anew: after a menu has
    # closed over it, a click without a fresh entry may not reach it. (A
    # move with --sync to where the pointer already is never ends.)
    where = dict(item.split(":") for item in xdotool("getmouselocation").split())
    if (int(where["x"]), int(where["y"])) != (0, 0):
        xdotool("mousemove", "--sync", "0", "0")
    xdotool("mousemove", "--sync", str(target[0]), str(target[1]))
    xdotool("click", "3")
    # Right after a menu closed by a key, the toolkit may take the first
    # click as the end of that menu; a user clicks again.
    deadline = time.monotonic() + 3
    while not (windows_of(pid) - before) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not windows_of(pid) - before:
        xdotool("click", "3")
    wait_for("the tray menu", lambda: windows_of(pid) - before)
    # The open menu holds the keyboard: the key goes to it.
    xdotool("key", "--clearmodifiers", key)


def expect_notice(desktop, summary, body_part):
    notice = desktop.next_notice()
    if notice["summary"] != summary or body_part not in notice["body"]:
        raise Failure("notification %r, expected %r with %r" % (notice, summary, body_part))
    if notice["app_name"] != "Lunetra" or notice["app_icon"] != "com.quenvale.lunetra":
        raise Failure("notification from %r (%r)" % (notice["app_name"], notice["app_icon"]))
    return notice



def with_tray(program, desktop):
    trayer = desktop._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                             "120", "--heighttype", "pixel", "--height", "28", "--transparent", "false"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the tray", lambda: selection_owned("_NET_SYSTEM_TRAY_S0"))
    app = desktop.start_program(program)
    try:
        main = wait_window(MAIN)
        mail = desktop.next_mail()
        if "203.0.113.7" not in mail:
            raise Failure("first notice without the address:\n" + mail)
        # The first address ever notified is no change.
        expect_notice(desktop, "Tu IP pública es 203.0.113.7", "ana@example.com")

        close_window(main)
        wait_gone(MAIN)
        icon = tray_icon(app.pid)
        if not alive(app):
            raise Failure("the program ended when its window closed")
        print("window closed: the program goes on, with its icon in the tray")

        desktop.show_address("203.0.113.8")
        tray_menu(app.pid, icon, "r")
        mail = desktop.next_mail()
        if "203.0.113.8" not in mail:
            raise Failure("second notice without the new address:\n" + mail)
        expect_notice(desktop, "Tu IP pública cambió a 203.0.113.8", "ana@example.com")
        print("Refrescar in the tray menu: the change was mailed and notified")

        tray_menu(app.pid, icon, "m")
        wait_window(MAIN)
        print("Mostrar Lunetra brings the window back")

        tray_menu(app.pid, icon, "s")
        status = wait_exit(app, "the program to end after Salir")
        if status != 0:
            raise Failure("exit code %d after Salir" % status)
        if visible_windows("^Acerca de"):
            raise Failure("Salir showed the About window")
        print("Salir ends the program with 0")
        return 0
    finally:
        if alive(app):
            app.kill()
            app.wait()
        trayer.terminate()


def without_tray(program, desktop):
    if selection_owned("_NET_SYSTEM_TRAY_S0"):
        raise Failure("a tray is running on this display")
    app = desktop.start_program(program)
    try:
        main = wait_window(MAIN)
        desktop.next_mail()

        close_window(main)
        question = wait_window("^Lunetra$")
        if not alive(app) or not visible_windows(MAIN):
            raise Failure("the window closed before the question was answered")
        print("closing asks first")
        # Return: the default answer, "Seguir vigilando".
        press(question, "Return")
        wait_gone(MAIN)
        if not alive(app):
            raise Failure("the program ended although the user chose to keep watching")
        print("Seguir vigilando: the window goes, the program stays")

        second = desktop.start_program(program)
        if wait_exit(second, "the second start to hand over") != 0:
            raise Failure("the second start failed")
        main = wait_window(MAIN)
        print("starting again brings the window back")

        close_window(main)
        question = wait_window("^Lunetra$")
        press(question, "alt+n")
        press(question, "alt+d")
        status = wait_exit(app, "the program to end after Dejar de vigilar")
        if status != 0:
            raise Failure("exit code %d" % status)
        with open(desktop.settings_file) as f:
            lines = f.read().splitlines()
        if lines[-1] != "alcerrarpref=salir":
            raise Failure("settings file ends with %r" % lines[-1:])
        print("Dejar de vigilar, not to be asked again: the program ends, the choice is kept last in the file")

        app = desktop.start_program(program)
        main = wait_window(MAIN)
        close_window(main)
        status = wait_exit(app, "the program to end when its window closes")
        if status != 0:
            raise Failure("exit code %d" % status)
        print("the next time, closing ends the program without a question")
        return 0
    finally:
        if alive(app):
            app.kill()
            app.wait()


def main():
    if not os.environ.get("DISPLAY") or shutil.which("xdotool") is None:
        print("SKIP: needs an X display and xdotool")
        return SKIP
    if not in_private_network():
        print("SKIP: needs a network namespace of its own (root) for its port-25 server")
        return SKIP
    program, scenario = sys.argv[1:3]
    if scenario == "bandeja" and shutil.which("trayer") is None:
        print("SKIP: needs trayer")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-tray.") as tmp:
        desktop = WatchDesktop(tmp)
        try:
            desktop.start()
            return (with_tray if scenario == "bandeja" else without_tray)(program, desktop)
        except Failure as e:
            print("FAIL:", e)
            return 1
        finally:
            desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
