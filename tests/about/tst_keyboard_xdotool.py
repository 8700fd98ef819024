"""The real program on a real X display, driven by real key presses.

Starts the built program with its address lookup answered by a local page,
then with xdotool: Ctrl+, opens "Preferencias", Escape closes it, Ctrl+.
opens "Acerca de ...", and closing the main window the way a window manager
does (WM_DELETE_WINDOW) ends the process with exit code 0.

Usage: keyboard_xdotool_test.py <lunetra-loopback> <http_page_server.py>
Exits 77 (skipped) without an X display or without xdotool.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesktop import (  # noqa: E402
    TIMEOUT, Failure, close_window, press, start_page_server, wait_gone, wait_window)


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
        # Closing the window ends the program: the answer a user gives once
        # where no tray keeps the watch.
        os.makedirs(os.path.join(tmp, "config"))
        with open(os.path.join(tmp, "config", "com.quenvale.lunetra.plist"), "w") as f:
            f.write("alcerrarpref=salir\n")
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
