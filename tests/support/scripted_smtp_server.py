"""A scripted SMTP server for conversation tests.

Listens on 127.0.0.1, or on --host, port 0 (the system picks) or --port, and plays
the script file given as first argument, one directive a line:

  S: text    send text and CR LF
  C: text    the client must send exactly this line, ended by CR LF
  X:         close the connection
  W:         the client must close the connection without sending more
  T: ok      TLS handshake (--cert/--key) that must succeed
  T: fail    TLS handshake that the client must reject
  T: abort   TLS handshake that this server breaks off: it takes the
             client's hello, answers with a fatal alert and closes
  J: n       send n bytes of junk without a line end
  A:         take the next connection
  D:         skip client lines up to the one the next "C:" names

Prints "PORT <n>" once it listens, then "DONE" when the script ran to its
end, or "FAIL <why>" at the first step that did not happen.
"""
import argparse
import socket
import ssl
import sys


class Failed(Exception):
    pass


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise Failed("connection closed, %r pending" % self.buffer)
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def wait_closed(self):
        if self.buffer:
            raise Failed("unexpected %r" % self.buffer)
        try:
            chunk = self.conn.recv(65536)
        except (ConnectionResetError, ssl.SSLError):
            return
        if chunk:
            raise Failed("unexpected %r" % chunk)


def play(srv, script, args):
    conn, _ = srv.accept()
    conn.settimeout(args.timeout)
    peer = Peer(conn)
    skipping = False
    for raw in script:
        op, _, arg = raw.partition(":")
        arg = arg[1:] if arg.startswith(" ") else arg
        if op == "C" and skipping:
            want = arg.encode("utf-8") + b"\r\n"
            while peer.read_line() != want:
                pass
            skipping = False
            continue
        if op == "S":
            peer.conn.sendall(arg.encode("utf-8") + b"\r\n")
        elif op == "C":
            got = peer.read_line()
            want = arg.encode("utf-8") + b"\r\n"
            if got != want:
                raise Failed("expected %r, got %r" % (want, got))
        elif op == "X":
            peer.conn.close()
        elif op == "W":
            peer.wait_closed()
        elif op == "A":
            conn, _ = srv.accept()
            conn.settimeout(args.timeout)
            peer = Peer(conn)
        elif op == "D":
            skipping = True
            continue
        elif op == "J":
            peer.conn.sendall(b"x" * int(arg))
        elif op == "T":
            if peer.buffer:
                raise Failed("clear text before the handshake: %r" % peer.buffer)
            if arg == "abort":
                hello = peer.conn.recv(65536)
                if not hello.startswith(b"\x16\x03"):
                    raise Failed("no TLS hello: %r" % hello[:16])
                # Alert record, fatal, handshake_failure (RFC 8446 section 6).
                peer.conn.sendall(b"\x15\x03\x03\x00\x02\x02\x28")
                peer.conn.close()
                peer.conn = _Closed()
                continue
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            try:
                peer.conn = context.wrap_socket(peer.conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                if arg == "fail":
                    peer.conn = _Closed()
                    continue
                raise Failed("handshake: %s" % e)
            if arg == "fail":
                raise Failed("the client accepted the certificate")
        else:
            raise Failed("bad script line %r" % raw)


class _Closed:
    """What is left of a connection whose handshake the client broke off."""

    def recv(self, _n):
        return b""

    def sendall(self, _data):
        raise Failed("send after the failed handshake")

    def close(self):
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("script")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--timeout", type=float, default=20)
    args = p.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = [line.rstrip("\n") for line in f if line.strip()]
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    try:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((args.host, args.port))
    except OSError as e:
        print("NOBIND %s" % e, flush=True)
        return 1
    srv.listen(1)
    srv.settimeout(args.timeout)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    try:
        play(srv, script, args)
        print("DONE", flush=True)
    except (Failed, OSError) as e:
        print("FAIL %s" % e, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
