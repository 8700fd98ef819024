"""Preferences from the keyboard alone, on a real X display.

The built program with its lookup answered by a local page. With real key
presses only (xdotool through XTEST): Ctrl+, opens "Preferencias"; each
field is reached by its label's access key and typed into; Tab goes on from
the last field, past the check box, "Enviar prueba" and "Cancelar", to
"Guardar", and Space presses it: the settings file then holds what was
typed. An edit followed by Escape asks "¿Descartar los cambios?" first, and
Escape in that question goes back to the edit.

Usage: tst_preferencias_keyboard_xdotool.py <lunetra-loopback> <http_page_server.py>
Exits 77 (skipped) without an X display or without xdotool.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesktop import (  # noqa: E402
    TIMEOUT, Failure, press, start_page_server, visible_windows, wait_for, wait_window, xdotool)

SKIP = 77
SETTINGS_FILE = "com.quenvale.lunetra.plist"

# Access key of the label, text typed, the line the file must then hold.
FIELDS = [
    ("alt+s", "smtp.prueba.example", "smtppref=smtp.prueba.example"),
    ("alt+u", "ana", "usuariopref=ana"),
    ("alt+r", "ana@prueba.example", "remitentepref=ana@prueba.example"),
    ("alt+d", "luis@prueba.example", "emailapref=luis@prueba.example"),
    ("alt+o", "eva@prueba.example", "emailcopiaapref=eva@prueba.example"),
    ("alt+t", "Nueva IP de casa", "asuntopref=Nueva IP de casa"),
]


def type_text(text):
    result = xdotool("type", "--clearmodifiers", "--delay", "20", text)
    if result.returncode != 0:
        raise Failure("xdotool type: " + result.stderr.strip())


def settings_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def run(program, page_server, tmp):
    page = os.path.join(tmp, "page.html")
    with open(page, "w") as f:
        f.write("<html><body><p>203.0.113.7</p></body></html>\n")
    server, port, requests = start_page_server(page_server, page)
    app = None
    try:
        curl_home = os.path.join(tmp, "curl")
        os.makedirs(curl_home)
        with open(os.path.join(curl_home, ".curlrc"), "w") as f:
            f.write('connect-to = "::127.0.0.1:%d"\n' % port)
        config = os.path.join(tmp, "config")
        os.makedirs(config)
        settings = os.path.join(config, SETTINGS_FILE)
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(tmp, "state"),
                   CURL_HOME=curl_home, QT_QPA_PLATFORM="xcb")
        app = subprocess.Popen([program], env=env)

        main = wait_window("^Tu IP p")
        press(main, "ctrl+comma")
        prefs = wait_window("^Preferencias$")
        xdotool("windowfocus", "--sync", prefs)
        for key, text, _ in FIELDS:
            press(prefs, key)
            # Whatever the field held goes: the typed text is the value.
            press(prefs, "ctrl+a")
            type_text(text)
        # From "Asunto": the check box, "Enviar prueba", "Cancelar", "Guardar".
        for _ in range(4):
            press(prefs, "Tab")
        press(prefs, "space")

        expected = [line for _, _, line in FIELDS]
        wait_for("the typed settings in the file",
                 lambda: all(line in settings_lines(settings) for line in expected))
        if app.poll() is not None:
            raise Failure("lunetra ended early with %d" % app.returncode)
        print("ok: every field typed and saved with the keyboard alone")

        # An edit, then Escape: a question first, and Escape in it keeps the edit.
        press(prefs, "alt+t")
        type_text(" nuevo")
        press(prefs, "Escape")
        question = wait_for("the question before the edits are thrown away",
                            lambda: [w for w in visible_windows("^Lunetra$")])
        time.sleep(0.3)
        press(question[0], "Escape")
        wait_for("the question to go", lambda: not visible_windows("^Lunetra$"))
        if not visible_windows("^Preferencias$"):
            raise Failure("the Preferences window closed although the question was not answered")
        if "asuntopref=Nueva IP de casa" not in settings_lines(settings):
            raise Failure("the unsaved edit reached the file: %s" % settings_lines(settings))
        print("ok: Escape after an edit asks first, and Escape in the question keeps the edit")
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
    with tempfile.TemporaryDirectory(prefix="lunetra-prefs-keys.") as tmp:
        try:
            return run(program, page_server, tmp)
        except (Failure, queue.Empty) as e:
            print("FAIL:", e or "no answer in time")
            return 1


if __name__ == "__main__":
    sys.exit(main())
