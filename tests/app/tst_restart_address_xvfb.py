"""Every morning's log-in: the real program started again while the address
it notified last (ip-avisada) is the one the page gives. Read over AT-SPI
on the X display, as a screen reader reads it, the address field shows that
address as soon as the first check has it (one request to the page, no
second check needed), says it is read-only text, and still shows it after
"Refrescar".

Usage: tst_restart_address_xvfb.py <lunetra-loopback>
Exits 77 (skipped) without an X display or AT-SPI.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_controls as atspi  # noqa: E402
from watch_stage import Folders, start_page, write_page  # noqa: E402
from xdesktop import TIMEOUT, Failure, close_window, wait_for, wait_window  # noqa: E402

SKIP = 77
ADDRESS = "203.0.113.7"


def run(program, tmp):
    folders = Folders(tmp)
    page_file = os.path.join(tmp, "page.html")
    write_page(page_file, ADDRESS)
    page = start_page(page_file)
    app = None
    try:
        folders.point_lookup_at(page.port)
        # Mail set up, as on any morning after the first: no notice is due,
        # so nothing listens where it would go.
        folders.save_mail_settings(smtppref="127.0.0.1", usuariopref="", remitentepref="lunetra@example.org",
                                   emailapref="ana@example.org", emailcopiaapref="", asuntopref="Nueva IP")
        os.makedirs(os.path.dirname(folders.kept_address_file), mode=0o700, exist_ok=True)
        with open(folders.kept_address_file, "w") as f:
            f.write(ADDRESS + "\n")
        pyatspi = atspi.pyatspi
        from gi.repository import GLib

        def pump():
            context = GLib.MainContext.default()
            while context.iteration(False):
                pass

        with atspi.AccessibilityBus():
            app = subprocess.Popen([program], env=dict(folders.environment(), **atspi.ACCESSIBLE_ENVIRONMENT))
            main = wait_window("^Tu IP p")
            shown = time.monotonic()
            window = atspi.frame(app.pid, "Tu IP pública es:")
            field = atspi.control(window, "text", "Tu IP pública")
            wait_for("the address in the field", lambda: atspi.text(field) == ADDRESS)
            filled = time.monotonic() - shown
            # The kept address settles the check with one answer: the field
            # is filled by the first check, not by a change or a second one.
            requests = page.lines.count("GET ")
            if requests != 1:
                raise Failure("%d requests reached the page before the field showed the address" % requests)
            # The toolkit marks every text field "editable" (it is a text
            # entry); a screen reader says "read only" from this state.
            if not field.getState().contains(pyatspi.STATE_READ_ONLY):
                raise Failure("the address field is not announced as read-only")

            status = atspi.control_where(window, "label", lambda node: ADDRESS in node.description,
                                         "that names the address")
            heard = []

            def listen(event):
                if event.source_role == pyatspi.ROLE_LABEL:
                    heard.append(event.source.name)
            pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name")
            atspi.control(window, "push button", "Refrescar").queryAction().doAction(0)
            page.lines.wait("GET ", 2, TIMEOUT, "the check of Refrescar to reach the page")
            # The line says it is looking, then what the check found.
            wait_for("the status line after Refrescar",
                     lambda: pump() or any(h.startswith("Comprobada") for h in heard))
            pyatspi.Registry.deregisterEventListener(listen, "object:property-change:accessible-name")
            if atspi.text(field) != ADDRESS:
                raise Failure("after Refrescar the field shows %r" % atspi.text(field))
            if ADDRESS not in status.description:
                raise Failure("after Refrescar the status line says %r" % status.description)

            close_window(main)
            if app.wait(timeout=TIMEOUT) != 0:
                raise Failure("lunetra ended with %d, not 0" % app.returncode)
            print("ok: the field showed %s %.2f s after the window appeared, with one request; read-only; "
                  "kept after Refrescar" % (ADDRESS, filled))
            return 0
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        page.stop()


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return SKIP
    if atspi.missing():
        print("SKIP:", atspi.missing())
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-restart.") as tmp:
        try:
            return run(sys.argv[1], tmp)
        except Failure as e:
            print("FAIL:", e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
