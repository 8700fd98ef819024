"""A plain SMTP server that misbehaves once, at a chosen stage.

Answers like an ordinary server (no AUTH, no TLS) and logs what it sees, one
line each on stdout, after "PORT <n>":

  CONNECT <n>         the n-th connection was accepted
  C <line>            a command line the client sent (message data excluded)
  DELIVERED <line>    a message was accepted; <line> is its last body line
  END <n>             the n-th connection is over

--fault STAGE:STEPS replaces the server's own move at STAGE on the first
connection (later connections behave). STAGE is one of greeting, ehlo
(the reply to EHLO or HELO), mail, rcpt (the first RCPT), data (the reply
to DATA), body (after the first line of the message data) and dot (the
reply to the end of the data). STEPS, joined by "+", run in order (what they send goes in one write):

  say=TEXT     send TEXT; "|" separates lines, each gets CR LF
  junk=N       send N bytes without a line end
  close        close the connection
  silent       say nothing more, wait for the client to leave

After the steps the server goes on as usual unless it closed or fell silent.

It listens on 127.0.0.1, on a port the system picks or on --port.
"""
import argparse
import socket
import sys


def log(text):
    print(text, flush=True)


class Closed(Exception):
    pass


class Connection:
    def __init__(self, conn, fault):
        self.conn = conn
        self.fault = fault
        self.buffer = b""

    def send(self, data):
        try:
            self.conn.sendall(data)
        except OSError:
            # The client may hang up while a long answer is still going out.
            raise Closed()

    def line(self):
        while b"\n" not in self.buffer:
            try:
                chunk = self.conn.recv(65536)
            except (OSError, socket.timeout):
                chunk = b""
            if not chunk:
                raise Closed()
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def wait_for_hangup(self):
        try:
            while self.conn.recv(65536):
                pass
        except OSError:
            pass
        raise Closed()

    def move(self, stage, normal):
        """Plays the fault if it belongs to this stage, else the normal reply.
        Returns whether the fault was played."""
        if self.fault is None or self.fault[0] != stage:
            if normal is not None:
                self.send(normal.encode() + b"\r\n")
            return False
        steps, self.fault = self.fault[1], None
        # What the steps say goes out in one write, so that a reply and the
        # junk after it reach the client together.
        out = b""
        for step in steps:
            name, _, arg = step.partition("=")
            if name == "say":
                out += b"".join(part.encode() + b"\r\n" for part in arg.split("|"))
            elif name == "junk":
                out += b"x" * int(arg)
            elif name in ("close", "silent"):
                self.send(out)
                out = b""
                if name == "close":
                    raise Closed()
                self.wait_for_hangup()
            else:
                raise SystemExit("unknown step %r" % step)
        self.send(out)
        return True

    def serve(self):
        self.move("greeting", "220 faulty.test ESMTP")
        rcpts = 0
        while True:
            command = self.line()
            log("C " + command)
            verb = command.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                self.move("ehlo", "250-faulty.test\r\n250 8BITMIME" if verb == "EHLO" else "250 faulty.test")
            elif verb == "MAIL":
                rcpts = 0
                self.move("mail", "250 2.1.0 ok")
            elif verb == "RCPT":
                rcpts += 1
                self.move("rcpt" if rcpts == 1 else "", "250 2.1.5 ok")
            elif verb == "DATA":
                if not self.move("data", "354 go ahead"):
                    self.receive_data()
            elif verb == "RSET":
                self.send(b"250 2.0.0 reset\r\n")
            elif verb == "QUIT":
                self.send(b"221 2.0.0 bye\r\n")
                raise Closed()
            else:
                self.send(b"500 5.5.1 what\r\n")

    def receive_data(self):
        body = []
        first = True
        while True:
            line = self.line()
            if first:
                first = False
                self.move("body", None)
            if line == ".":
                break
            body.append(line)
        last = next((l for l in reversed(body) if l), "")
        # Logged before the 250 goes out, so the log is complete by the time
        # the client hears it.
        if self.fault is None or self.fault[0] != "dot" or self.fault[1][0].startswith("say=250"):
            log("DELIVERED " + last)
        self.move("dot", "250 2.0.0 queued")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--fault", default="")
    p.add_argument("--timeout", type=float, default=30)
    p.add_argument("--port", type=int, default=0, help="listen on this port instead of one the system picks")
    args = p.parse_args()
    fault = None
    if args.fault:
        stage, _, steps = args.fault.partition(":")
        fault = (stage, steps.split("+"))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(4)
    log("PORT %d" % srv.getsockname()[1])
    number = 0
    while True:
        conn, _ = srv.accept()
        number += 1
        conn.settimeout(args.timeout)
        log("CONNECT %d" % number)
        try:
            Connection(conn, fault if number == 1 else None).serve()
        except Closed:
            pass
        finally:
            conn.close()
            log("END %d" % number)


if __name__ == "__main__":
    sys.exit(main())
