"""The real program's status line as a screen reader meets it over AT-SPI:
its name is the text on the screen, a new text is announced as a change of
that name, a server's reply with markup reads as the characters it is made
of, and what the user has to do comes first and whole: the main window
grows for it rather than cut it.

The address page first hangs up (a failed check), then answers; the mail
server refuses the notice with a reply that holds markup.

Usage: tst_atspi_status.py <lunetra-loopback>
Runs in a network namespace of its own (in_private_network.sh), where its
SMTP server can take port 25. Exits 77 (skipped) without an X display,
the AT-SPI bus launcher, pyatspi, xdotool or such a namespace.
"""
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesktop import Failure, wait_for, wait_window  # noqa: E402
from watch_desktop import PYTHON, SUPPORT, LineReader, WatchDesktop, in_private_network  # noqa: E402

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REPLY = "550 5.7.1 <b>No</b><font size=7>nunca</font>"


def window_height(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
    return int(out.split("Geometry: ")[1].split("x")[1])


def run(program, desktop):
    # The accessibility bus on the desktop's own session bus; the client
    # library reads the bus address once, when it is first loaded.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus_address
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        import pyatspi
        from gi.repository import GLib

        def pump():
            context = GLib.MainContext.default()
            while context.iteration(False):
                pass

        mail = desktop._start([PYTHON, "-u", os.path.join(SUPPORT, "faulty_smtp_server.py"), "--port", "25",
                               "--fault", "mail:say=" + REPLY], stdout=subprocess.PIPE, text=True)
        LineReader(mail).next("the SMTP server", "PORT ")
        with open(desktop.page + ".mode", "w") as f:
            f.write("close")

        app = desktop.start_program(program, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        window = wait_window("^Tu IP p")

        def frame():
            for a in pyatspi.Registry.getDesktop(0):
                if a is not None and a.get_process_id() == app.pid:
                    a.clearCache()
                    for f in a:
                        if f is not None and f.name == "Tu IP pública es:":
                            return f
            return None
        main = wait_for("the main window over AT-SPI", frame)

        def labels():
            found = []

            def walk(node):
                for child in node:
                    if child is None:
                        continue
                    if child.getRole() == pyatspi.ROLE_LABEL:
                        found.append(child)
                    elif child.getRole() != pyatspi.ROLE_MENU_BAR:
                        walk(child)
            walk(main)
            return found

        def status_reading(prefix):
            def probe():
                pump()
                for label in labels():
                    if label.name.startswith(prefix):
                        return label
                return None
            return wait_for("a status line that reads " + prefix, probe)

        failed = status_reading("Comprobación fallida")
        print("failure read out: " + failed.name)
        height = window_height(window)

        heard = []

        def listen(event):
            # The toolkit's bridge sends the object, not the new name: a
            # screen reader asks the object for it, as this does.
            if event.source_role == pyatspi.ROLE_LABEL:
                heard.append(event.source.name)
        pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name")

        desktop.show_address("203.0.113.7")
        with open(desktop.page + ".mode", "w") as f:
            f.write("file")
        def refrescar():
            def walk(node):
                for child in node:
                    if child is None:
                        continue
                    if child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name == "Refrescar":
                        return child
                    if child.getRole() != pyatspi.ROLE_MENU_BAR:
                        found = walk(child)
                        if found:
                            return found
                return None
            return walk(main)
        button = wait_for("the Refrescar button", refrescar)
        button.queryAction().doAction(0)

        refused = status_reading("El aviso no salió")
        name, description = refused.name, refused.description
        print("refusal read out: " + name)
        # What to do, whole, before anything else; the reply is plain text
        # after it, the whole of it in the description.
        if not name.startswith("El aviso no salió: el servidor rechazó el aviso (550 5.7.1). Comprueba "
                               "«Remitente» en Edición → Preferencias: muchos servidores solo aceptan la dirección "
                               "de la cuenta con la que entras."):
            raise Failure("the next step is not read out whole first: %r" % name)
        if REPLY not in description:
            raise Failure("the whole text is not in the description: %r" % description)
        wait_for("the announcement of the new text",
                 lambda: pump() or any(h.startswith("El aviso no salió") for h in heard))
        print("announced: " + " | ".join(heard))
        grown = window_height(window)
        if grown < height:
            raise Failure("the window was %d px tall, now %d px" % (height, grown))
        print("the window was %d px tall, %d px with the next step" % (height, grown))
        pyatspi.Registry.deregisterEventListener(listen, "object:property-change:accessible-name")
        return 0
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        os.killpg(launcher.pid, signal.SIGTERM)
        launcher.wait()


def main():
    if not os.environ.get("DISPLAY") or shutil.which("xdotool") is None:
        print("SKIP: needs an X display and xdotool")
        return SKIP
    if not os.access(LAUNCHER, os.X_OK):
        print("SKIP: needs at-spi2-core")
        return SKIP
    # Not imported yet: it must first meet the desktop's own bus.
    if importlib.util.find_spec("pyatspi") is None:
        print("SKIP: needs python3-pyatspi")
        return SKIP
    if not in_private_network():
        print("SKIP: needs a network namespace of its own (root) for its port-25 server")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-status.") as tmp:
        desktop = WatchDesktop(tmp)
        try:
            desktop.start(mail_server=False)
            return run(sys.argv[1], desktop)
        except Failure as e:
            print("FAIL:", e)
            return 1
        finally:
            desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
