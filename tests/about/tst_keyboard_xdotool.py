"""The real program on a real X display, driven by real key presses.

Starts the built program with its address lookup answered by a local page,
then with xdotool: Ctrl+, opens "Preferencias", Escape closes it, Ctrl+.
opens "Acerca de ...", and closing the main window the way a window manager
does (WM_DELETE_WINDOW) ends the process with exit code 0.

Usage: keyboard_xdotool_test.py <lunetra-loopback> <http_page_server.py>
Exits 77 (skipped) without an X display or without xdotool.
"""
import ctypes
import ctypes.util
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TIMEOUT = 20.0


class Failure(Exception):
    pass


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=TIMEOUT)


def visible_windows(pattern):
    result = xdotool("search", "--onlyvisible", "--name", pattern)
    return [line for line in result.stdout.split() if line.strip()]


def wait_for(description, probe):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.05)
    raise Failure("timed out waiting for " + description)


def wait_window(pattern):
    windows = wait_for("a window named " + pattern, lambda: visible_windows(pattern))
    if len(windows) != 1:
        raise Failure("%d windows named %s" % (len(windows), pattern))
    return windows[0]


def wait_gone(pattern):
    wait_for("no window named " + pattern, lambda: not visible_windows(pattern))


def press(window, keys):
    # No window manager on the test display: give the window the keyboard
    # focus ourselves, then type through XTEST like a real keyboard.
    xdotool("windowfocus", "--sync", window)
    result = xdotool("key", "--clearmodifiers", keys)
    if result.returncode != 0:
        raise Failure("xdotool key %s: %s" % (keys, result.stderr.strip()))


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the window to close as a window manager's close button does (ICCCM 4.2.8.1)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
            raise Failure("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def start_page_server(script, page):
    server = subprocess.Popen(["/usr/bin/python3", "-u", script, "--page", page],
                              stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.strip()) for l in server.stdout], daemon=True).start()
    first = lines.get(timeout=TIMEOUT)
    if not first.startswith("PORT "):
        raise Failure("page server said " + first)
    return server, int(first[5:]), lines


def run(program, page_server, tmp):
    page = os.path.join(tmp, "page.html")
    with open(page, "w") as f:
        f.write("<html><body><p>203.0.113.7</p></body></html>\n")
    server, port, requests = start_page_server(page_server, page)
    app = None
    try:
        # The program's lookup fetches a page fixed at build time (in this
        # build, a loopback address where nothing listens); curl's own
        # configuration sends that connection to the local page, so the
        # program runs unchanged.
        curl_home = os.path.join(tmp, "curl")
        os.makedirs(curl_home)
        with open(os.path.join(curl_home, ".curlrc"), "w") as f:
            f.write('connect-to = "::127.0.0.1:%d"\n' % port)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"), CURL_HOME=curl_home,
                   QT_QPA_PLATFORM="xcb")
        app = subprocess.Popen([program], env=env)

        main = wait_window("^Tu IP p")
        request = requests.get(timeout=TIMEOUT)
        if not request.startswith("GET "):
            raise Failure("the lookup did not reach the local page: " + request)

        press(main, "ctrl+comma")
        prefs = wait_window("^Preferencias$")
        press(prefs, "Escape")
        wait_gone("^Preferencias$")

        press(main, "ctrl+period")
        wait_window(r"^Acerca de \.\.\.$")
        if app.poll() is not None:
            raise Failure("lunetra ended early with %d" % app.returncode)

        close_window(main)
        try:
            code = app.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("lunetra still runs after its main window was closed")
        if code != 0:
            raise Failure("lunetra ended with %d, not 0" % code)
        print("ok: shortcuts, Escape and closing the main window behave")
        return 0
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        server.kill()
        server.wait()


def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return SKIP
    if shutil.which("xdotool") is None:
        print("SKIP: xdotool is not installed")
        return SKIP
    program, page_server = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="lunetra-keys.") as tmp:
        try:
            return run(program, page_server, tmp)
        except (Failure, queue.Empty) as e:
            print("FAIL:", e or "no answer in time")
            return 1


if __name__ == "__main__":
    sys.exit(main())
