"""A page that never answers freezes nothing: the real program on a real X
display, its lookup sent to a local page that accepts and never answers.

The main window is on screen within a few seconds, well before the lookup's
15 s bound. While the lookup waits, the status line answers a screen reader,
Ctrl+, opens "Preferencias" and Escape closes it, a click on "Refrescar" is
taken and Ctrl+. opens "Acerca de ..." after it, and a second click: the
page sees one connection until the bound has ended the lookup (the history
then records a failed check). A click after that starts the second one, and
closing the main window ends the program while that lookup still hangs.

Usage: tst_hung_page_xvfb.py <lunetra-loopback>
Exits 77 (skipped) without an X display, xdotool or AT-SPI.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_controls as atspi  # noqa: E402
from watch_stage import Folders, start_page, wait_until  # noqa: E402
from xdesktop import TIMEOUT, Failure, close_window, press, wait_gone, wait_window  # noqa: E402

SKIP = 77
# Far above a normal start-up (tens of milliseconds; seconds on a busy
# machine) and below the lookup's bound: a window held up by the lookup
# cannot pass it.
WINDOW_BOUND = 10.0
LOOKUP_BOUND = 15.0
SERVICES = 3


def failed_checks(folders):
    return [event for event in folders.history() if event.kind == "fallo"]


def run(program, tmp):
    folders = Folders(tmp)
    page = start_page(os.path.join(tmp, "page.html"), mode="hang")
    app = None
    try:
        folders.point_lookup_at(page.port)
        folders.save_mail_settings()
        with atspi.AccessibilityBus():
            started = time.monotonic()
            app = subprocess.Popen([program], env=dict(folders.environment(), **atspi.ACCESSIBLE_ENVIRONMENT))
            main = wait_window("^Tu IP p")
            shown = time.monotonic() - started
            if shown > WINDOW_BOUND:
                raise Failure("the main window took %.1f s to appear" % shown)
            page.lines.wait("GET ", 1, TIMEOUT, "the lookup to reach the page")

            window = atspi.frame(app.pid, "Tu IP pública es:")
            # The status line's text is its name and, whole, its description.
            status = atspi.control_where(window, "label", lambda node: "Buscando" in node.description,
                                         "that says the lookup runs")

            press(main, "ctrl+comma")
            press(wait_window("^Preferencias$"), "Escape")
            wait_gone("^Preferencias$")

            refrescar = atspi.control(window, "push button", "Refrescar")
            atspi.click(main, refrescar)
            # The display delivers the program's events in order: the window
            # opened by this key proves that the click before it was taken.
            press(main, "ctrl+period")
            wait_window(r"^Acerca de \.\.\.$")
            atspi.click(main, refrescar)
            if failed_checks(folders):
                raise Failure("the windows answered only once the lookup had ended")

            wait_until("the lookup to end at its bound", lambda: failed_checks(folders), LOOKUP_BOUND + TIMEOUT)
            ended = time.monotonic() - started
            # One lookup asks each service of the list in turn, each with its
            # share of the bound: the loopback build's list has three.
            requests = page.lines.count("GET ")
            if requests > SERVICES:
                raise Failure("%d requests reached the page during one lookup" % requests)
            if app.poll() is not None:
                raise Failure("lunetra ended early with %d" % app.returncode)

            clicked = time.monotonic()
            atspi.click(main, refrescar)
            second = page.lines.wait("GET ", requests + 1, TIMEOUT, "a new lookup after the click")
            if second < clicked:
                raise Failure("a second lookup started on its own when the first ended")

            close_window(main)
            closing = time.monotonic()
            try:
                code = app.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure("lunetra still runs after its main window was closed")
            if code != 0:
                raise Failure("lunetra ended with %d, not 0" % code)
            closed = time.monotonic() - closing
            if closed > LOOKUP_BOUND / 2:
                raise Failure("closing waited %.1f s for the hung lookup" % closed)
            print("ok: window shown after %.2f s; the hung lookup ended after %.1f s with one request; "
                  "closed in %.2f s during the second" % (shown, ended, closed))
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
    if shutil.which("xdotool") is None:
        print("SKIP: xdotool is not installed")
        return SKIP
    if atspi.missing():
        print("SKIP:", atspi.missing())
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-hung.") as tmp:
        try:
            return run(sys.argv[1], tmp)
        except (Failure, queue.Empty) as e:
            print("FAIL:", e or "no answer in time")
            return 1


if __name__ == "__main__":
    sys.exit(main())
