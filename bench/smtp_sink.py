"""The SMTP server every mail benchmark talks to: Debian's python3-aiosmtpd on
127.0.0.1 (port 0: the system picks), offering AUTH LOGIN and PLAIN without
TLS, accepting only --user/--password. Messages are counted, not stored, so
that disk writes do not blur the timings. Prints "PORT <n>"; answers each
line "COUNT" on standard input with "COUNT <messages accepted so far>".
"""
import argparse
import asyncio
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult


class Counter:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    args = p.parse_args()
    handler = Counter()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def factory():
        return SMTP(handler, hostname="mail.test", authenticator=authenticator,
                    auth_require_tls=False)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def answer():
        for line in sys.stdin:
            if line.strip() == "COUNT":
                # Read on the loop's own thread, after what it is handling.
                fut = asyncio.run_coroutine_threadsafe(_count(handler), loop)
                print("COUNT %d" % fut.result(), flush=True)
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=answer, daemon=True).start()
    loop.run_forever()


async def _count(handler):
    return handler.count


if __name__ == "__main__":
    sys.exit(main())
