"""What the tests that drive the real program on an X display share: finding
its windows, pressing keys with xdotool, closing a window as a window
manager would, and a local address page."""
import ctypes
import ctypes.util
import queue
import subprocess
import threading
import time

# How long anything on the display may take before a test gives up.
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
