"""The stage for tests that run the real program over long stretches of time:
a local address page and a local mail server whose every request and message
is timed as it arrives, the program's own settings, state and runtime
folders, a sped-up clock (libfaketime), and what the program left in its
history.

The program's clock runs fast while curl and sed keep real time; the page
and the mail server are real local servers. Only the program's own waits
shrink, its 15 s lookup bound among them, so the speed is chosen from how
long a lookup takes on this machine right now (see choose_speed).
"""
import collections
import datetime
import glob
import json
import os
import subprocess
import threading
import time

from xdesktop import TIMEOUT, Failure, close_window, wait_window

SUPPORT = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

# The program's own bound on one lookup, and its period between checks.
LOOKUP_BOUND = 15.0
PERIOD = 300.0

# The sped-up lookup bound must be this many times the slowest lookup
# measured: a lookup cut short is a failed check, which is not what these
# tests are about.
LOOKUP_MARGIN = 3.0
# Below 20 an hour would take more than three minutes of real time; above
# 120 the program's other waits (a mail server's reply, 60 s) would become
# shorter than a busy machine can promise.
SLOWEST, FASTEST = 20, 120

SETTINGS_FILE = "com.quenvale.lunetra.plist"

Event = collections.namedtuple("Event", "when kind text")


class Lines:
    """A process's output, one line at a time, each with the moment
    (time.monotonic) it arrived."""

    def __init__(self, stream):
        self._lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for line in stream:
            with self._changed:
                self._lines.append((time.monotonic(), line.strip()))
                self._changed.notify_all()

    def all(self, timeout=TIMEOUT):
        """Every line, once the stream has ended."""
        self._reader.join(timeout)
        with self._changed:
            return [line for _, line in self._lines]

    def times(self, prefix):
        with self._changed:
            return [t for t, line in self._lines if line.startswith(prefix)]

    def count(self, prefix):
        return len(self.times(prefix))

    def first(self, prefix):
        with self._changed:
            return next(line for _, line in self._lines if line.startswith(prefix))

    def wait(self, prefix, count, timeout, what, after=0):
        """Waits for the count-th line starting with prefix, not counting the
        first `after` of them; its arrival time."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [t for t, line in self._lines if line.startswith(prefix)][after:]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("timed out after %.0f s waiting for %s (%d of %d seen)"
                                  % (timeout, what, len(found), count))
                self._changed.wait(left)


class Server:
    """A local server of tests/support run as a child, with its output timed."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.lines = Lines(self.process.stdout)
        self.lines.wait("PORT ", 1, TIMEOUT, "the server to listen")
        self.port = int(self.lines.first("PORT ").split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def wait_until(description, probe, timeout):
    """Polls probe until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.05)
    raise Failure("timed out after %.0f s waiting for %s" % (timeout, description))


def start_page(page, mode="file"):
    """The address page: every request is a "GET" line."""
    return Server([PYTHON, "-u", os.path.join(SUPPORT, "http_page_server.py"), "--page", page, "--mode", mode])


def start_mail_server(folder, port=25):
    """A real SMTP server (aiosmtpd) without TLS or login: every message it
    accepts is a "MESSAGE" line, and a file pair in folder."""
    os.makedirs(folder, exist_ok=True)
    return Server([PYTHON, "-u", os.path.join(SUPPORT, "aiosmtpd_smtp_server.py"), "--dir", folder,
                   "--port", str(port)])


def messages(folder):
    """What a mail server of start_mail_server accepted, oldest first: each
    envelope (rcpt_tos, subject...) with its raw text under "text"."""
    found = []
    for name in sorted(glob.glob(os.path.join(folder, "*.json")),
                       key=lambda p: int(os.path.basename(p)[:-5])):
        with open(name, encoding="utf-8") as f:
            message = json.load(f)
        with open(name[:-5] + ".eml", "rb") as f:
            message["text"] = f.read().decode("utf-8", "replace")
        found.append(message)
    return found


def write_page(page, address):
    # Replaced in one step: the page server reads the file at each request.
    with open(page + ".new", "w") as f:
        f.write("<html><body><p>%s</p></body></html>\n" % address)
    os.replace(page + ".new", page)


class Folders:
    """One user's folders for the program: settings, state (history and the
    address last notified), runtime (its single-instance lock) and curl's
    configuration, which sends the lookup to the local page."""

    def __init__(self, root):
        self.config = os.path.join(root, "config")
        self.state = os.path.join(root, "state")
        self.runtime = os.path.join(root, "run")
        self.curl = os.path.join(root, "curl")
        for folder in (self.config, self.state, self.curl):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)

    def point_lookup_at(self, port):
        # The program's lookup page is fixed when it is built (a loopback
        # address where nothing listens); curl's own configuration sends
        # that connection to the local page, so the program runs unchanged.
        with open(os.path.join(self.curl, ".curlrc"), "w") as f:
            f.write('connect-to = "::127.0.0.1:%d"\n' % port)

    def save_mail_settings(self, **values):
        # Closing the window ends these runs: the answer a user gives once
        # where no tray keeps the watch.
        values.setdefault("alcerrarpref", "salir")
        path = os.path.join(self.config, SETTINGS_FILE)
        with open(path, "w", encoding="utf-8") as f:
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))
        os.chmod(path, 0o600)

    @property
    def history_file(self):
        return os.path.join(self.state, "lunetra", "historial.log")

    @property
    def kept_address_file(self):
        return os.path.join(self.state, "lunetra", "ip-avisada")

    def history(self):
        """The history, oldest first: (when, kind, text), when in the
        program's clock."""
        try:
            with open(self.history_file, encoding="utf-8") as f:
                rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [Event(datetime.datetime.fromisoformat(row[0]), row[1], row[2] if len(row) > 2 else "")
                for row in rows]

    def kept_address(self):
        try:
            with open(self.kept_address_file, encoding="utf-8") as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def environment(self):
        return dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_STATE_HOME=self.state,
                    XDG_RUNTIME_DIR=self.runtime, CURL_HOME=self.curl, QT_QPA_PLATFORM="xcb")


def faketime_library():
    found = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
    return found[0] if found else None


def fast_clock(program, speed):
    """The environment that runs program's clock speed times as fast, from
    the real time on. Its children (the shell, curl, sed) keep the real clock."""
    env = {
        # The threaded variant: the toolkit runs threads of its own.
        "LD_PRELOAD": faketime_library(),
        "FAKETIME": "+0 x%d" % speed,
        "FAKETIME_ONLY_CMDS": os.path.basename(program),
    }
    # A sanitized build insists on its runtime being loaded first; libfaketime
    # only wraps the clock and sleep calls, which the sanitizers leave alone.
    options = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "verify_asan_link_order=0"
    return env


def lookup_seconds(folders, program, runs=5):
    """The slowest of a few runs of the program's lookup (curl piped into sed,
    under the same preload as the program's children) against the page
    folders points at."""
    env = dict(folders.environment(), **fast_clock(program, SLOWEST))
    command = "curl -s --fail http://127.0.0.1:9/ | sed 's/[a-zA-Z/<> :]//g'"
    took = []
    for _ in range(runs + 1):
        start = time.monotonic()
        subprocess.run(["/bin/sh", "-c", command], env=env, stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        took.append(time.monotonic() - start)
    # The first run fills the caches; the program's lookups find them full.
    return max(took[1:])


def choose_speed(folders, program):
    """How much faster than real time the program may run here and now: as
    fast as keeps its sped-up lookup bound LOOKUP_MARGIN times the slowest
    lookup measured, between SLOWEST and FASTEST. LUNETRA_TEST_SPEED sets
    it instead. Returns (speed, slowest lookup in seconds)."""
    slowest = lookup_seconds(folders, program)
    forced = os.environ.get("LUNETRA_TEST_SPEED")
    if forced:
        return int(forced), slowest
    return max(SLOWEST, min(FASTEST, int(LOOKUP_BOUND / (LOOKUP_MARGIN * slowest)))), slowest


def hour_timeout(checks, speed):
    """A bound on the real time that checks periods of the program's clock
    may take: twice the expected time, and room for starting and stopping."""
    return 2 * checks * PERIOD / speed + 30


class Run:
    """One run of the program with a fast clock, from its start to its main
    window closed as a window manager closes it. Counts what its checks
    did: requests to the page, lines added to the history."""

    def __init__(self, program, folders, page, speed, environment=None):
        self.folders = folders
        self.page = page
        self.speed = speed
        self._requests = page.lines.count("GET ")
        self._history = len(folders.history())
        env = dict(folders.environment(), **fast_clock(program, speed))
        env.update(environment or {})
        self.process = subprocess.Popen([program], env=env)
        try:
            self.main = wait_window("^Tu IP p")
        except Failure:
            self.kill()
            raise

    def wait_checks(self, count):
        """Waits for the count-th request of this run to reach the page; the
        moment it arrived."""
        return self.page.lines.wait("GET ", count, hour_timeout(count, self.speed), "check %d of the run" % count,
                                    after=self._requests)

    def request_times(self):
        return self.page.lines.times("GET ")[self._requests:]

    def history(self):
        return self.folders.history()[self._history:]

    def close(self):
        close_window(self.main)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("lunetra still runs after its main window was closed")
        if code != 0:
            raise Failure("lunetra ended with %d, not 0" % code)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def measured_speed(self):
        """How fast the program's clock ran, from the ticks that reached the page."""
        times = self.request_times()
        return (len(times) - 1) * PERIOD / (times[-1] - times[0]) if len(times) > 1 else 0.0


# What a run may record besides a notice: failed lookups, and services that
# failed or were not believed while another gave the address.
NOT_NOTICES = ("fallo", "servicio")


def notice_story(events):
    """Checks a run's history for one notice of one change: failed checks
    only, then the change and the notice of it before the next tick, then
    failed checks only. Returns the address, or raises Failure."""
    notices = [e for e in events if e.kind not in NOT_NOTICES]
    if [e.kind for e in notices] != ["cambio", "enviado"]:
        raise Failure("history of the run: %s" % [tuple(e[1:]) for e in events])
    change, sent = notices
    # A change names the services that gave it: "203.0.113.7 (según …)".
    address = change.text.split(" (")[0]
    if not sent.text.startswith(address + " a "):
        raise Failure("the notice (%s) is not of the change (%s)" % (sent.text, change.text))
    late = (sent.when - change.when).total_seconds()
    if late >= PERIOD:
        raise Failure("the notice went out %.0f s of the program's time after the change" % late)
    return address
