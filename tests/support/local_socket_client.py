"""Clients of a local (Unix) socket, for the single-instance tests.

  raise PATH          send "raise\\n", wait for the server to close; "CLOSED"
  flood PATH BYTES    send BYTES bytes without a line end, as far as the
                      server lets; "SENT <n>" and how it ended
  idle PATH COUNT     open COUNT connections and send nothing. Once every
                      connection past the server's first few has been
                      closed by it, "HELD <n>": how many of the first are
                      still open; then "DROPPED" once those are closed too

Every wait is bounded (--timeout, 20 s), so a server that never answers
makes the client fail rather than hang.
"""
import argparse
import select
import socket
import sys
import time


def connect(path, timeout):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    return s


def closed_by_peer(s):
    # A socket with a timeout would wait that long for the peek to succeed.
    s.settimeout(None)
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except (ConnectionResetError, BrokenPipeError):
        return True


def wait_closed(socks, deadline):
    """Waits until the peer has closed every one of socks."""
    pending = list(socks)
    while pending:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select(pending, [], [], left)
        pending = [s for s in pending if not (s in ready and closed_by_peer(s))]
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["raise", "flood", "idle"])
    p.add_argument("path")
    p.add_argument("count", type=int, nargs="?", default=0)
    p.add_argument("--held", type=int, default=8,
                   help="idle: how many the server is expected to keep")
    p.add_argument("--timeout", type=float, default=20)
    args = p.parse_args()
    deadline = time.monotonic() + args.timeout

    if args.mode == "raise":
        s = connect(args.path, args.timeout)
        s.sendall(b"raise\n")
        print("CLOSED" if wait_closed([s], deadline) else "OPEN", flush=True)
    elif args.mode == "flood":
        s = connect(args.path, args.timeout)
        chunk = b"x" * 65536
        sent = 0
        ending = "ALL"
        try:
            while sent < args.count:
                sent += s.send(chunk[:args.count - sent])
        except (BrokenPipeError, ConnectionResetError):
            ending = "CUT"
        except socket.timeout:
            ending = "STALLED"
        print("SENT %d %s" % (sent, ending), flush=True)
    else:
        socks = [connect(args.path, args.timeout) for _ in range(args.count)]
        first, rest = socks[:args.held], socks[args.held:]
        if not wait_closed(rest, deadline):
            print("REST OPEN", flush=True)
            return 1
        print("HELD %d" % sum(not closed_by_peer(s) for s in first), flush=True)
        print("DROPPED" if wait_closed(first, deadline) else "NOT DROPPED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
