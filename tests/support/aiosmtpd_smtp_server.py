"""A real SMTP server (Debian's python3-aiosmtpd) for the SMTP client tests.

Listens on 127.0.0.1 (port 0: the system picks) and prints "PORT <n>".
Every message it accepts is written to --dir as <n>.json (envelope sender,
recipients, authenticated user) and <n>.eml (the data as received, dots
already removed), then "MESSAGE <n>" is printed.

  --user NAME --password PW   offer AUTH (LOGIN and PLAIN) and accept only these
  --cert FILE --key FILE      offer STARTTLS, and AUTH only after it
  --exclude MECHANISM         do not offer this AUTH mechanism
  --implicit-tls              TLS from the first byte (with --cert/--key)
  --require-starttls          refuse everything but EHLO/STARTTLS/QUIT in the clear
  --require-message-id        refuse a message without a Message-ID header
  --defer N                   answer the first N messages' data with 451,
                              printing "DEFERRED <Message-ID>" for each
  --xoauth2-tokens FILE       offer AUTH XOAUTH2 (inside TLS with --cert) and
                              accept the access tokens that FILE holds at that
                              moment (oauth_test_server.py --tokens), for
                              their account; a refused token gets the error
                              challenge, then 535. Prints "XOAUTH2 ok|refused"

The .json also holds what Python's email package (policy=default) reads
from the Subject, From and Message-ID headers.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import sys
import time

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder, require_message_id, defer=0):
        self.folder = folder
        self.count = 0
        self.require_message_id = require_message_id
        self.defer = defer

    async def handle_DATA(self, server, session, envelope):
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        if self.require_message_id and parsed["Message-ID"] is None:
            return "550 5.7.1 Message-ID required"
        if self.defer > 0:
            self.defer -= 1
            print("DEFERRED %s" % parsed["Message-ID"], flush=True)
            return "451 4.3.0 try again later"
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos,
                       "user": session.auth_data.login.decode("utf-8")
                       if session.authenticated else None,
                       "tls": server.transport.get_extra_info("ssl_object") is not None,
                       "subject": str(parsed["Subject"]),
                       "from": str(parsed["From"]),
                       "message_id": str(parsed["Message-ID"])}, f, ensure_ascii=False)
        print("MESSAGE %d" % self.count, flush=True)
        return "250 OK"


class XOAuth2Recorder(Recorder):
    """Takes the XOAUTH2 mechanism as the big providers define it."""

    def __init__(self, tokens_file, *args):
        super().__init__(*args)
        self.tokens_file = tokens_file

    def current_user(self, token):
        try:
            with open(self.tokens_file, encoding="utf-8") as f:
                entry = json.load(f).get(token)
        except (OSError, ValueError):
            return None
        if entry is None or entry["expires"] <= time.time():
            return None
        return entry["user"]

    async def auth_XOAUTH2(self, server, args):
        if len(args) == 1:
            blob = await server.challenge_auth("")
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        else:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        fields = blob.split(b"\x01")
        user = fields[0][5:].decode("utf-8", "replace") if fields[0].startswith(b"user=") else None
        token = None
        if len(fields) == 4 and fields[1].startswith(b"auth=Bearer ") and fields[2:] == [b"", b""]:
            token = fields[1][len(b"auth=Bearer "):].decode("utf-8", "replace")
        ok = user is not None and token is not None and self.current_user(token) == user
        print("XOAUTH2 %s" % ("ok" if ok else "refused"), flush=True)
        if ok:
            return AuthResult(success=True, auth_data=LoginPassword(user.encode("utf-8"), b""))
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.google.com/"})
        answer = await server.challenge_auth(error)
        if answer != b"":
            print("XOAUTH2 no empty answer to the error challenge", flush=True)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--exclude", action="append", default=[])
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--require-message-id", action="store_true")
    p.add_argument("--defer", type=int, default=0)
    p.add_argument("--xoauth2-tokens")
    p.add_argument("--port", type=int, default=0,
                   help="listen on this port instead of one the system picks")
    args = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login == args.user.encode("utf-8")
              and auth_data.password == args.password.encode("utf-8"))
        # Each login attempt, for tests that count them.
        print("AUTH %s" % ("ok" if ok else "refused"), flush=True)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    if args.xoauth2_tokens:
        handler = XOAuth2Recorder(args.xoauth2_tokens, args.dir, args.require_message_id, args.defer)
    else:
        handler = Recorder(args.dir, args.require_message_id, args.defer)

    def factory():
        return SMTP(handler,
                    hostname="mail.test",
                    tls_context=None if args.implicit_tls else tls,
                    require_starttls=args.require_starttls,
                    authenticator=authenticator if args.user else None,
                    auth_exclude_mechanism=args.exclude,
                    # Without a certificate there is no TLS to insist on;
                    # with implicit TLS every byte is encrypted already (the
                    # server only knows about TLS it did by STARTTLS).
                    auth_require_tls=tls is not None and not args.implicit_tls)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, "127.0.0.1", args.port, ssl=tls if args.implicit_tls else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
