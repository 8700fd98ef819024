"""One notice per change of address, across restarts: the real program on
the X display, three runs of an hour each of its own clock (sped up with
libfaketime), sharing one settings and state folder, against a local page
and a real mail server on port 25 in the test's own network namespace.

1. First start, nothing kept: one message, of the address, at the first
   check; nothing more in the hour.
2. Restart, the address unchanged: no message and no change in the
   history in an hour.
3. Stopped, the address changed, restart: one message, of the new address,
   at the first check; nothing more in the hour.

"At the first check" is read from the history: the change is the first
thing recorded but failed lookups (which a busy machine may cut short),
and the notice of it is recorded before the next tick was due. The ticks
are counted as they reach the page: an hour is the first check and twelve
ticks, and the run ends at the tick after them, so that every check of the
hour has ended. A check that asks a second service (the first failed, or a
new address waits for a second answer) counts twice, so a run may be
shorter than an hour, never longer.

Usage: tst_notice_restarts_xvfb.py <lunetra-loopback>
Exits 77 (skipped) without an X display, xdotool, libfaketime or a network
namespace of its own (in_private_network.sh, as root).
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from watch_stage import (  # noqa: E402
    NOT_NOTICES, Folders, Run, choose_speed, faketime_library, messages, notice_story, start_mail_server,
    start_page, write_page)
from xdesktop import Failure  # noqa: E402

SKIP = 77
CHECKS = 13
RECIPIENT = "guardado@example.org"
FIRST, SECOND = "198.51.100.23", "203.0.113.58"


def hour(program, folders, page, speed, mail_server):
    """One run through an hour of checks; what it added to the history and
    how many messages the mail server accepted meanwhile."""
    before = mail_server.lines.count("MESSAGE ")
    run = Run(program, folders, page, speed)
    try:
        run.wait_checks(CHECKS + 1)
        run.close()
    finally:
        run.kill()
    history = run.history()
    failed = sum(1 for e in history if e.kind == "fallo")
    # Checks that failed say nothing of a notice; most must have worked for
    # the run to show anything.
    if failed > CHECKS // 2:
        raise Failure("%d of %d lookups failed: this machine is too slow for x%d" % (failed, CHECKS, speed))
    times = run.request_times()
    print("  %d checks in %.1f s of real time (x%.0f measured), %d failed lookups"
          % (len(times), times[-1] - times[0], run.measured_speed(), failed))
    return history, mail_server.lines.count("MESSAGE ") - before


def run(program, tmp):
    folders = Folders(tmp)
    page_file = os.path.join(tmp, "page.html")
    write_page(page_file, FIRST)
    page = start_page(page_file)
    mail_folder = os.path.join(tmp, "mail")
    mail_server = start_mail_server(mail_folder)
    try:
        folders.point_lookup_at(page.port)
        # Port 25 of this namespace's own loopback: no TLS, no login.
        folders.save_mail_settings(smtppref="127.0.0.1", usuariopref="", remitentepref="lunetra@example.org",
                                   emailapref=RECIPIENT, emailcopiaapref="", asuntopref="Nueva IP")
        speed, slowest = choose_speed(folders, program)
        print("x%d (slowest lookup measured here: %.0f ms)" % (speed, slowest * 1000))

        print("run 1: first start, nothing kept")
        history, sent = hour(program, folders, page, speed, mail_server)
        noticed = notice_story(history)
        if noticed != FIRST or sent != 1:
            raise Failure("first start: %d messages, the history says %s" % (sent, noticed))
        if folders.kept_address() != FIRST:
            raise Failure("kept after the first run: %r" % folders.kept_address())

        print("run 2: restart, address unchanged")
        history, sent = hour(program, folders, page, speed, mail_server)
        noticed = [tuple(e[1:]) for e in history if e.kind not in NOT_NOTICES]
        if noticed or sent:
            raise Failure("restart with the same address: %d messages, history %s" % (sent, noticed))

        print("run 3: address changed while stopped, restart")
        write_page(page_file, SECOND)
        history, sent = hour(program, folders, page, speed, mail_server)
        noticed = notice_story(history)
        if noticed != SECOND or sent != 1:
            raise Failure("restart after a change: %d messages, the history says %s" % (sent, noticed))
        if folders.kept_address() != SECOND:
            raise Failure("kept after the change: %r" % folders.kept_address())

        mail = messages(mail_folder)
        for message, address in zip(mail, (FIRST, SECOND)):
            if address not in message["text"] or message["rcpt_tos"] != [RECIPIENT]:
                raise Failure("message to %s without %s:\n%s" % (message["rcpt_tos"], address, message["text"]))
        print("ok: one message per change in three hours of checks")
        return 0
    finally:
        page.stop()
        mail_server.stop()


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return SKIP
    if shutil.which("xdotool") is None or faketime_library() is None:
        print("SKIP: needs xdotool and libfaketime (faketime)")
        return SKIP
    if os.environ.get("LUNETRA_PRIVATE_NETWORK") != "1":
        print("SKIP: needs a network namespace of its own for a mail server on port 25 (root)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lunetra-restarts.") as tmp:
        try:
            return run(sys.argv[1], tmp)
        except Failure as e:
            print("FAIL:", e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
