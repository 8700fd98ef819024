"""The real program's controls read over AT-SPI, as a screen reader reads
them, and clicked where they are on the display, as a user clicks them.

The accessibility bus runs inside the test's private D-Bus session; the
program must be started with ACCESSIBLE_ENVIRONMENT.
"""
import os
import signal
import subprocess

from xdesktop import Failure, wait_for, xdotool

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ACCESSIBLE_ENVIRONMENT = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

try:
    import pyatspi
except ImportError:
    pyatspi = None


def missing():
    """Why AT-SPI cannot be used here, or None."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return "no private session bus (scripts/test-session)"
    if pyatspi is None or not os.access(LAUNCHER, os.X_OK):
        return "needs python3-pyatspi and at-spi2-core"
    return None


def _bus_ready():
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
    return result.returncode == 0 and "unix:" in result.stdout


class AccessibilityBus:
    """The accessibility bus for as long as the with-block runs."""

    def __enter__(self):
        # In a process group of its own, with its own output: the bus daemon
        # it starts must end with it and must not hold the test's output open.
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], start_new_session=True,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("the accessibility bus", _bus_ready)
        except Failure:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        os.killpg(self.launcher.pid, signal.SIGTERM)
        self.launcher.wait()


def frame(pid, title):
    """The top-level window of process pid with that title."""
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != pid:
                continue
            app.clearCache()
            for window in app:
                if window is not None and window.name == title:
                    return window
        return None
    return wait_for("the accessible window " + title, find)


def control(window, role, name):
    """The control under window with that role name ("push button",
    "text", "label"...) and accessible name."""
    return control_where(window, role, lambda node: node.name == name, "named %r" % name)


def control_where(window, role, test, description="that matches"):
    """The first control under window with that role name for which test
    is true."""
    def walk(node):
        for child in node:
            if child is None:
                continue
            if child.getRoleName() == role and test(child):
                return child
            if child.getRole() != pyatspi.ROLE_MENU_BAR:
                found = walk(child)
                if found is not None:
                    return found
        return None
    found = walk(window)
    if found is None:
        raise Failure("no %s %s in %s" % (role, description, window.name))
    return found


def text(node):
    """What a text field holds."""
    return node.queryText().getText(0, -1)


def click(window_id, node):
    """A left click in the middle of node, on the X window window_id, raised
    first: without a window manager the windows may overlap."""
    extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        raise Failure("%s is not on screen" % node.name)
    xdotool("windowraise", window_id)
    # No --sync: it waits for the pointer to move, forever when it is there
    # already. The server takes XTEST's motion and button in order anyway.
    result = xdotool("mousemove", "--window", window_id,
                     str(extents.x + extents.width // 2), str(extents.y + extents.height // 2), "click", "1")
    if result.returncode != 0:
        raise Failure("xdotool click on %s: %s" % (node.name, result.stderr.strip()))
