"""A small desktop of its own for tests that run the real program on the X
display and let it mail: a D-Bus session bus, the tests' notification
service on it, a local address page, a local SMTP server on port 25 and a
settings file that points at it.

Port 25 is the port where the program sends without TLS to a server that
offers none, so these tests must run in a network namespace of their own
(tests/support/in_private_network.sh), where that port is theirs alone. The
session bus of scripts/test-session is out of reach there (its socket lives
in the other namespace), so the desktop starts a bus of its own.
"""
import ctypes
import ctypes.util
import json
import os
import queue
import signal
import subprocess
import threading

from xdesktop import TIMEOUT, Failure, wait_for

SUPPORT = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, with aiosmtpd and dbus


def in_private_network():
    return os.environ.get("LUNETRA_PRIVATE_NETWORK") == "1"


class LineReader:
    """The lines a child process prints, read as they come."""

    def __init__(self, process):
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in process.stdout],
                         daemon=True).start()

    def next(self, description, prefix, timeout=TIMEOUT):
        try:
            while True:
                line = self.lines.get(timeout=timeout)
                if line.startswith(prefix):
                    return line[len(prefix):]
        except queue.Empty:
            raise Failure("timed out waiting for " + description) from None


def end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def selection_owned(name):
    """Whether an X client owns the selection (a system tray owns _NET_SYSTEM_TRAY_S<n>)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, name.encode(), 0)) != 0
    finally:
        x11.XCloseDisplay(display)


class WatchDesktop:
    def __init__(self, tmp):
        self.tmp = tmp
        self.children = []
        self.page = os.path.join(tmp, "page.html")
        self.mail_dir = os.path.join(tmp, "mail")
        self.config = os.path.join(tmp, "config")
        self.settings_file = os.path.join(self.config, "com.quenvale.lunetra.plist")
        for folder in ("config", "state", "run", "curl", "mail"):
            os.makedirs(os.path.join(tmp, folder), mode=0o700, exist_ok=True)

    def _start(self, args, **kwargs):
        # A process group each, so that what a child starts ends with it;
        # and each ends with this script, even one that fails badly.
        p = subprocess.Popen(args, start_new_session=True, preexec_fn=end_with_parent, **kwargs)
        self.children.append(p)
        return p

    def start(self, page_address="203.0.113.7", mail_server=True):
        self.bus = self._start(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        if not self.bus_address:
            raise Failure("dbus-daemon gave no address")
        self.notices_out = self._start([PYTHON, "-u", os.path.join(SUPPORT, "notification_server.py"),
                                        "--address", self.bus_address],
                                       stdout=subprocess.PIPE, text=True)
        self.notices = LineReader(self.notices_out)
        self.notices.next("the notification service", "READY")

        self.show_address(page_address)
        page = self._start([PYTHON, "-u", os.path.join(SUPPORT, "http_page_server.py"), "--page", self.page],
                           stdout=subprocess.PIPE, text=True)
        port = int(LineReader(page).next("the address page", "PORT "))
        # The lookup's curl reads this: every request goes to the local page.
        with open(os.path.join(self.tmp, "curl", ".curlrc"), "w") as f:
            f.write('connect-to = "::127.0.0.1:%d"\n' % port)

        if mail_server:
            self.mail_out = self._start([PYTHON, "-u", os.path.join(SUPPORT, "aiosmtpd_smtp_server.py"),
                                         "--dir", self.mail_dir, "--port", "25"],
                                        stdout=subprocess.PIPE, text=True)
            self.mail = LineReader(self.mail_out)
            self.mail.next("the SMTP server", "PORT ")
        with open(self.settings_file, "w") as f:
            f.write("smtppref=127.0.0.1\nfrecuenciapref=15\nusuariopref=\nremitentepref=vigia@example.net\n"
                    "emailapref=ana@example.com\nemailcopiaapref=\nasuntopref=La IP es:\n")

    def show_address(self, address):
        with open(self.page, "w") as f:
            f.write("<html><body>Tu IP: %s</body></html>\n" % address)

    def environment(self):
        return dict(os.environ, QT_QPA_PLATFORM="xcb", DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                    XDG_CONFIG_HOME=self.config, XDG_STATE_HOME=os.path.join(self.tmp, "state"),
                    XDG_RUNTIME_DIR=os.path.join(self.tmp, "run"), CURL_HOME=os.path.join(self.tmp, "curl"))

    def start_program(self, program, **env):
        return subprocess.Popen([program], env=dict(self.environment(), **env))

    def next_mail(self):
        """The next message the SMTP server stored: its data as text."""
        number = self.mail.next("a message at the SMTP server", "MESSAGE ")
        with open(os.path.join(self.mail_dir, number + ".eml"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def next_notice(self):
        return json.loads(self.notices.next("a desktop notification", "NOTIFY "))

    def stop(self):
        for p in reversed(self.children):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    p.terminate()
                p.wait()


def wait_exit(process, description):
    try:
        return process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("timed out waiting for " + description) from None


def alive(process):
    return process.poll() is None


__all__ = ["WatchDesktop", "in_private_network", "selection_owned", "wait_exit", "alive", "wait_for"]
