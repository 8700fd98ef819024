"""Many slow clients for a listener on this machine: opens --count
connections to --port, on 127.0.0.1 (with --both, every other one on ::1),
as fast as the listener takes them. Each sends the first bytes of a request
and nothing more, and stays open until the listener closes it.

At most OPEN are open at a time (those the listener has not closed).
Prints "OPENED <n>" after every 250 connections made, then
"DONE opened=<n> failed=<f> closed=<c>" once every connection was tried
(closed: those the listener has closed so far), and keeps the rest open
until stdin closes. Raises its own descriptor limit to the hard one, so that
it can hold what the listener leaves open.
"""
import argparse
import errno
import resource
import selectors
import socket
import sys

# Connections being made at once, and open at once: far more than a
# listener that lets few in holds, but fewer than its queue of connections
# not yet accepted (50 for Qt's), which a faster flood would overflow: the
# system would drop the rest, and the clients would try again a second
# later, which only makes the flood slower. A listener that keeps them all
# stops the flood here.
IN_FLIGHT = 32
OPEN = 48


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--port", type=int, required=True)
    a.add_argument("--count", type=int, default=3000)
    a.add_argument("--both", action="store_true")
    args = a.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    sel = selectors.DefaultSelector()
    started = opened = failed = closed = 0
    connecting = 0

    def start_one(n):
        family, host = (socket.AF_INET6, "::1") if args.both and n % 2 else (socket.AF_INET, "127.0.0.1")
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex((host, args.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return False
        sel.register(s, selectors.EVENT_WRITE, "connecting")
        return True

    while started < args.count or connecting:
        while started < args.count and connecting < IN_FLIGHT and connecting + opened - closed < OPEN:
            started += 1
            if start_one(started):
                connecting += 1
            else:
                failed += 1
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            if key.data == "connecting":
                connecting -= 1
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    sel.unregister(s)
                    s.close()
                    failed += 1
                    continue
                opened += 1
                if opened % 250 == 0:
                    print("OPENED %d" % opened, flush=True)
                try:
                    s.send(b"GET /?sta")
                except OSError:
                    pass
                sel.modify(s, selectors.EVENT_READ, "open")
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(s)
                    s.close()
                    closed += 1
    print("DONE opened=%d failed=%d closed=%d" % (opened, failed, closed), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    sys.exit(main())
