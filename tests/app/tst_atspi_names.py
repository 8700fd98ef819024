"""Reads the real program's windows over AT-SPI, as a screen reader does, and
checks that every control in them has a name to be read out.

Starts the accessibility bus inside the test's private D-Bus session, then
the program with the toolkit's AT-SPI bridge switched on, opens the windows
with real key presses and walks each window's accessible tree.

Usage: tst_atspi_names.py <lunetra-loopback> <lunetra-show-historial> <window>...
where a window is one of: preferencias, acerca, historial, principal.
Exits 77 (skipped) without an X display, a session bus, the AT-SPI bus
launcher, pyatspi or xdotool.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesktop import Failure, press, wait_for, wait_window  # noqa: E402

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

TITLES = {
    "principal": "Tu IP pública es:",
    "preferencias": "Preferencias",
    "acerca": "Acerca de ...",
    "historial": "Historial",
}

try:
    import pyatspi
    # Containers and parts that a screen reader announces by role alone: the
    # content panes, the shared menu bar and its menus, and scroll bars.
    UNNAMED_ROLES = {pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_POPUP_MENU,
                     pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_VIEWPORT,
                     pyatspi.ROLE_SCROLL_PANE}
except ImportError:
    pyatspi = None


def accessibility_bus_ready():
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
    return result.returncode == 0 and "unix:" in result.stdout


def frame_of(pid, title):
    """The program's top-level window with that title, as AT-SPI sees it."""
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.get_process_id() != pid:
                continue
            app.clearCache()
            for frame in app:
                if frame is not None and frame.name == title:
                    return frame
        return None
    return wait_for("the accessible window " + title, find)


def unnamed_controls(frame):
    """Path and role of every control under frame that has no name."""
    missing = []

    def walk(node, path):
        for child in node:
            if child is None:
                continue
            role = child.getRole()
            here = path + "/" + child.getRoleName()
            if role not in UNNAMED_ROLES and not child.name.strip():
                missing.append(here)
            if role not in (pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_TEXT):
                walk(child, here)
    if not frame.name.strip():
        missing.append("frame")
    walk(frame, frame.name)
    return missing


def run(program, show_historial, windows, tmp):
    # In a process group of its own, with its own output: the bus daemon it
    # starts must end with it and must not hold the test's output open.
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = []
    try:
        wait_for("the accessibility bus", accessibility_bus_ready)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_STATE_HOME=os.path.join(tmp, "state"))
        os.makedirs(os.path.join(tmp, "state", "lunetra"))
        with open(os.path.join(tmp, "state", "lunetra", "historial.log"), "w") as f:
            f.write("2026-12-16T10:00:00+01:00\tcambio\t203.0.113.7\n"
                    "2026-12-16T10:00:01+01:00\tenviado\ta destinatario@example.org\n")

        failures = []
        main_program = None
        for window in windows:
            if window == "historial":
                app = subprocess.Popen([show_historial], env=env)
                started.append(app)
            else:
                if main_program is None:
                    main_program = subprocess.Popen([program], env=env)
                    started.append(main_program)
                    main = wait_window("^Tu IP p")
                app = main_program
                if window == "preferencias":
                    press(main, "ctrl+comma")
                elif window == "acerca":
                    press(main, "ctrl+period")
            frame = frame_of(app.pid, TITLES[window])
            missing = unnamed_controls(frame)
            print("%s: %s" % (TITLES[window], "every control has a name" if not missing else
                                "no name for " + ", ".join(missing)))
            failures += missing
        return 1 if failures else 0
    finally:
        for p in started:
            if p.poll() is None:
                p.kill()
                p.wait()
        os.killpg(launcher.pid, signal.SIGTERM)
        launcher.wait()


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("SKIP: needs an X display and a private session bus (scripts/test-session)")
        return SKIP
    if pyatspi is None or not os.access(LAUNCHER, os.X_OK) or shutil.which("xdotool") is None:
        print("SKIP: needs python3-pyatspi, at-spi2-core and xdotool")
        return SKIP
    program, show_historial = sys.argv[1:3]
    windows = sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="lunetra-atspi.") as tmp:
        try:
            return run(program, show_historial, windows, tmp)
        except Failure as e:
            print("FAIL:", e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
