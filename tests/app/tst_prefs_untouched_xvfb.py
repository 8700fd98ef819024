"""The Preferences window is never touched by the watch: the real program on
the X display, an hour of its own clock (sped up with libfaketime), a local
page and a real mail server on port 25 in the test's own network namespace.

"Preferencias" is opened with Ctrl+, and a new recipient typed into
"Mandar email a" with real key presses, and not saved. Meanwhile the address
changes three times: one notice goes out at once, the next finds the mail
server down and is kept and tried again at the following ticks while more
keys are typed, and goes out once the server is back, and so does the last.
Throughout, the window is never unmapped, destroyed or moved (its structure
events, as xev sees them), what was typed is in the field at the end (read
over AT-SPI), and every message went to the saved recipients with the saved
subject.

Usage: tst_prefs_untouched_xvfb.py <lunetra-loopback>
Exits 77 (skipped) without an X display, xdotool, xev, libfaketime, AT-SPI or
a network namespace of its own (in_private_network.sh, as root).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_controls as atspi  # noqa: E402
from watch_stage import (  # noqa: E402
    Folders, Lines, Run, choose_speed, faketime_library, hour_timeout, messages, start_mail_server, start_page,
    wait_until, write_page)
from xdesktop import TIMEOUT, Failure, press, visible_windows, wait_window, xdotool  # noqa: E402

SKIP = 77
CHECKS = 13
SAVED = {"smtppref": "127.0.0.1", "usuariopref": "", "remitentepref": "lunetra@example.org",
         "emailapref": "guardado@example.org", "emailcopiaapref": "copia-guardada@example.org",
         "asuntopref": "Nueva IP guardada"}
TYPED_FIRST, TYPED_LATER = "tecleado@", "example.net"
ADDRESSES = ["198.51.100.7", "198.51.100.8", "203.0.113.9", "203.0.113.10"]


def geometry(window):
    """Where the window is and how large: x, y, width, height."""
    result = xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
    if result.returncode != 0 or not all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
        raise Failure("the Preferences window is gone: " + result.stderr.strip())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def type_into(window, keys):
    # No window manager: the keyboard goes where the test puts the focus.
    xdotool("windowfocus", "--sync", window)
    result = xdotool("type", "--delay", "30", keys)
    if result.returncode != 0:
        raise Failure("xdotool type: " + result.stderr.strip())


def notices(history):
    return [e.text.split(" a ")[0] for e in history if e.kind == "enviado"]


def structure_events(lines):
    """What xev saw happen to the window's existence and place: every unmap,
    destroy and reparent, and each configure with its geometry."""
    seen = []
    for i, line in enumerate(lines):
        kind = line.split(" event")[0]
        if kind in ("UnmapNotify", "DestroyNotify", "ReparentNotify"):
            seen.append(kind)
        elif kind == "ConfigureNotify":
            place = re.search(r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)", " ".join(lines[i + 1:i + 2]))
            seen.append(tuple(int(v) for v in place.groups()) if place else line)
    return seen


def run(program, tmp):
    folders = Folders(tmp)
    page_file = os.path.join(tmp, "page.html")
    write_page(page_file, ADDRESSES[0])
    page = start_page(page_file)
    first_server = start_mail_server(os.path.join(tmp, "mail-1"))
    second_server = None
    watcher = None
    program_run = None
    try:
        folders.point_lookup_at(page.port)
        folders.save_mail_settings(**SAVED)
        speed, slowest = choose_speed(folders, program)
        with atspi.AccessibilityBus():
            program_run = Run(program, folders, page, speed, atspi.ACCESSIBLE_ENVIRONMENT)
            history = program_run.history
            program_run.wait_checks(1)

            press(program_run.main, "ctrl+comma")
            prefs = wait_window("^Preferencias$")
            placed = geometry(prefs)
            watcher = subprocess.Popen(["stdbuf", "-oL", "xev", "-id", prefs, "-event", "structure"],
                                       stdout=subprocess.PIPE, text=True)
            xev = Lines(watcher.stdout)
            field = atspi.control(atspi.frame(program_run.process.pid, "Preferencias"), "text", "Mandar email a")
            atspi.click(prefs, field)
            press(prefs, "ctrl+a")
            type_into(prefs, TYPED_FIRST)
            # The keys and the screen reader's question reach the program by
            # different ways: the keys may still be on theirs.
            wait_until("the typed keys in the field", lambda: atspi.text(field) == TYPED_FIRST, TIMEOUT)

            wait = hour_timeout(3, speed)
            # Each change is taken at the next tick; each step waits for the
            # program's own record that the one before it is done.
            wait_until("the first notice", lambda: len(notices(history())) == 1, wait)
            write_page(page_file, ADDRESSES[1])
            wait_until("the notice of the second address", lambda: len(notices(history())) == 2, wait)
            first_server.stop()
            write_page(page_file, ADDRESSES[2])
            wait_until("two attempts kept for later",
                       lambda: sum(1 for e in history() if e.kind == "pendiente") >= 2, 2 * wait)
            type_into(prefs, TYPED_LATER)
            second_server = start_mail_server(os.path.join(tmp, "mail-2"))
            wait_until("the kept notice sent", lambda: len(notices(history())) == 3, wait)
            write_page(page_file, ADDRESSES[3])
            wait_until("the notice of the last address", lambda: len(notices(history())) == 4, wait)
            program_run.wait_checks(CHECKS + 1)

            if not visible_windows("^Preferencias$"):
                raise Failure("the Preferences window is no longer shown")
            if geometry(prefs) != placed:
                raise Failure("the Preferences window moved: %s, then %s" % (placed, geometry(prefs)))
            typed = atspi.text(field)
            # Before the program ends, which unmaps and destroys every window.
            watcher.terminate()
            watcher.wait()
            touched = [e for e in structure_events(xev.all()) if e != placed]
            if touched:
                raise Failure("the Preferences window was touched: %s" % touched)
            program_run.close()

        if typed != TYPED_FIRST + TYPED_LATER:
            raise Failure("the field holds %r, not what was typed (%r)" % (typed, TYPED_FIRST + TYPED_LATER))
        events = program_run.history()
        if notices(events) != ADDRESSES:
            raise Failure("notices in the history: %s" % notices(events))
        mail = messages(os.path.join(tmp, "mail-1")) + messages(os.path.join(tmp, "mail-2"))
        recipients = [SAVED["emailapref"], SAVED["emailcopiaapref"]]
        for message, address in zip(mail, ADDRESSES):
            if address not in message["text"] or message["rcpt_tos"] != recipients \
                    or message["subject"] != SAVED["asuntopref"]:
                raise Failure("message %s to %s, not of %s to the saved recipients:\n%s"
                              % (message["subject"], message["rcpt_tos"], address, message["text"]))
        if len(mail) != len(ADDRESSES):
            raise Failure("%d messages for %d changes" % (len(mail), len(ADDRESSES)))
        kept = sum(1 for e in events if e.kind == "pendiente")
        times = program_run.request_times()
        print("ok: x%d (slowest lookup %.0f ms); %d checks in %.1f s (x%.0f measured), %d failed lookups; "
              "%d notices, %d attempts kept while the server was down; the window stayed put and kept %r"
              % (speed, slowest * 1000, len(times), times[-1] - times[0], program_run.measured_speed(),
                 sum(1 for e in events if e.kind == "fallo"), len(mail), kept, typed))
        return 0
    finally:
        if program_run is not None:
            program_run.kill()
        if watcher is not None and watcher.poll() is None:
            watcher.kill()
            watcher.wait()
        page.stop()
        first_server.stop()
        if second_server is not None:
            second_server.stop()


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return SKIP
    if any(shutil.which(tool) is None for tool in ("xdotool", "xev", "stdbuf")) or faketime_library() is None:
        print("SKIP: needs xdotool, xev (x11-utils) and libfaketime (faketime)")
        return SKIP
    if atspi.missing():
        print("SKIP:", atspi.missing())
        return SKIP
    if os.environ.get("LUNETRA_PRIVATE_NETWORK") != "1":
        print("SKIP: needs a network namespace of its own for a mail server on port 25 (root)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-prefs.") as tmp:
        try:
            return run(sys.argv[1], tmp)
        except Failure as e:
            print("FAIL:", e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
