"""A local page for the address lookup.

Serves, at every path, the bytes of the file named by --page as it stands at
the moment of the request, so a test changes the address by rewriting the
file. Modes for bad services: --mode hang accepts and never answers,
--mode endless sends a page that never ends, --mode huge sends --size bytes.
With --mode file, a file named like the page plus ".mode" may change how
the next requests are answered: "close" closes the connection without an
answer, a number such as "503" answers with that status and the page (a
3xx one with a Location header too).
Prints "PORT <n>" once it listens on 127.0.0.1, or the loopback address
given by --host, on --port (0, the default: the system picks), then one line
"GET <path>" per request.
"""
import argparse
import socket
import sys
import threading
import time


def serve(conn, args):
    try:
        conn.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        path = data.split(b" ", 2)[1].decode("latin-1") if b" " in data else "?"
        print("GET " + path, flush=True)
        if args.mode == "hang":
            time.sleep(3600)
            return
        if args.mode == "endless":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n")
            block = b"<p>203.0.113.7</p>\n" * 512
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                conn.sendall(block)
            return
        if args.mode == "huge":
            body = (b"<p>203.0.113.7</p>\n" * (args.size // 19 + 1))[: args.size]
        else:
            with open(args.page, "rb") as f:
                body = f.read()
        status = b"200 OK"
        try:
            with open(args.page + ".mode", "rb") as f:
                mode = f.read().strip()
        except OSError:
            mode = b"file"
        if mode == b"close":
            return
        extra = b""
        if mode.isdigit():
            status = mode + b" Error"
            # A redirect, as a captive portal sends it, to a page of its own.
            if mode.startswith(b"3"):
                extra = b"Location: http://127.0.0.1:9/portal\r\n"
        conn.sendall(b"HTTP/1.0 " + status + b"\r\nContent-Type: text/html\r\n" + extra + b"Content-Length: "
                     + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--page", default="")
    p.add_argument("--mode", default="file", choices=["file", "hang", "endless", "huge"])
    p.add_argument("--size", type=int, default=8 << 20)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if not args.host.startswith("127."):
        sys.exit("only loopback addresses")
    srv.bind((args.host, args.port))
    srv.listen(64)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
