"""The SMTP server every mail benchmark talks to: Debian's python3-aiosmtpd on
127.0.0.1 (port 0: the system picks), offering AUTH LOGIN and PLAIN,
accepting only --user/--password. Without --cert, in the clear; with
--cert/--key and --tls implicit, TLS from the first byte; with --tls
starttls, STARTTLS before anything else. Messages are counted, not stored, so
that disk writes do not blur the timings. Prints "PORT <n>"; answers each
line "COUNT" on standard input with "COUNT <messages accepted so far>".
"""
import argparse
import asyncio
import ssl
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
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tls", choices=["implicit", "starttls"])
    args = p.parse_args()
    tls = None
    if args.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    handler = Counter()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def factory():
        return SMTP(handler, hostname="mail.test", authenticator=authenticator,
                    tls_context=tls if args.tls == "starttls" else None,
                    require_starttls=args.tls == "starttls",
                    auth_require_tls=args.tls == "starttls")

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, "127.0.0.1", 0, ssl=tls if args.tls == "implicit" else None))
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
