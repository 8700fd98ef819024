"""An OAuth 2.0 authorization server for the sign-in tests: the parts of a
provider's that a desktop program meets (RFC 6749, RFC 7636).

Listens on 127.0.0.1 (port 0: the system picks) and prints "PORT <n>".

  GET  /authorize   checks the request (client, loopback redirect, S256
                    challenge, state) and redirects to the redirect URI with
                    a code, as a provider does once the user agreed; prints
                    "AUTHORIZE <json of the parameters>"
  POST /token       authorization_code: the code once, with the redirect
                    URI it was given for and a verifier whose SHA-256 is
                    the challenge; refresh_token: a refresh token not
                    revoked. Answers tokens (with an ID token naming
                    --account) or 400 {"error": "invalid_grant"}; prints
                    "ISSUED <refresh token>" or "REFUSED <grant> <why>"
                    (and "TOKEN REQUEST <grant>" as soon as one comes)

Commands, one a line on stdin, each answered "OK <command>":

  mode grant|deny|wrongstate   what /authorize answers from now on
                               (deny: error=access_denied)
  hold / release               /token waits until released (at most 20 s)
  revoke                       every refresh and access token stops working
  expire                       the current access token stops working
  grant <scopes>|requested     the scopes tokens are granted from now on, as
                               a user who unticks one on a consent page
                               (requested: those asked for, the default)
  refuse <error>|none          every refresh from now on is answered
                               400 {"error": <error>} ("REFUSED refresh_token
                               <error>")
  badtoken on|off              access tokens from now on carry CR LF

--tokens FILE keeps the access tokens that work now, for the SMTP server:
{"<token>": {"user": "<account>", "expires": <epoch seconds>}}.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REDIRECT = re.compile(r"^http://(127\.0\.0\.1|localhost):\d+$")
CHALLENGE = re.compile(r"^[A-Za-z0-9_-]{43}$")
VERIFIER = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")


class Provider:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.mode = "grant"
        self.codes = {}
        self.refresh = {}
        self.access = {}
        self.released = threading.Event()
        self.released.set()
        self.granted = None
        self.refusal = None
        self.badtoken = False
        self.write_tokens()

    def write_tokens(self):
        if not self.args.tokens:
            return
        temporary = self.args.tokens + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(self.access, f)
        os.replace(temporary, self.args.tokens)

    def issue(self, with_refresh, requested):
        # Characters a form body must encode, so that a client that does
        # not gets refused.
        access = "at." + secrets.token_urlsafe(12)
        if self.badtoken:
            access += "\r\nRCPT TO:<x@example.org>"
        scope = self.granted if self.granted is not None else (self.args.scope or requested)
        self.access = {access: {"user": self.args.account,
                                "expires": time.time() + self.args.expires_in}}
        self.write_tokens()
        answer = {"access_token": access, "token_type": "Bearer",
                  "expires_in": self.args.expires_in, "scope": scope}
        if with_refresh:
            refresh = "1//rt+" + secrets.token_urlsafe(12) + "/="
            self.refresh[refresh] = True
            answer["refresh_token"] = refresh
            print("ISSUED %s" % refresh, flush=True)
        claims = {"iss": "http://127.0.0.1", "email": self.args.account,
                  "aud": self.args.client_id}
        part = base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode()
        answer["id_token"] = "eyJhbGciOiJub25lIn0." + part + "."
        return answer

    def command(self, line):
        words = line.split()
        with self.lock:
            if words[:1] == ["mode"] and len(words) == 2:
                self.mode = words[1]
            elif words == ["hold"]:
                self.released.clear()
            elif words == ["release"]:
                self.released.set()
            elif words == ["revoke"]:
                self.refresh = {}
                self.access = {}
                self.write_tokens()
            elif words == ["expire"]:
                self.access = {}
                self.write_tokens()
            elif words[:1] == ["grant"] and len(words) >= 2:
                self.granted = None if words[1:] == ["requested"] else " ".join(words[1:])
            elif words[:1] == ["refuse"] and len(words) == 2:
                self.refusal = None if words[1] == "none" else words[1]
            elif words[:1] == ["badtoken"] and words[1:] in (["on"], ["off"]):
                self.badtoken = words[1] == "on"
            else:
                print("BAD command %r" % line, flush=True)
                return
        print("OK %s" % line, flush=True)


class Handler(BaseHTTPRequestHandler):
    provider = None

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json", location=None):
        data = body.encode("utf-8")
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        p = self.provider
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/authorize":
            return self.answer(404, "not here", "text/plain")
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        print("AUTHORIZE %s" % json.dumps(q, sort_keys=True), flush=True)
        problems = []
        if q.get("response_type") != "code":
            problems.append("response_type")
        if q.get("client_id") != p.args.client_id:
            problems.append("client_id")
        if not REDIRECT.match(q.get("redirect_uri", "")):
            problems.append("redirect_uri")
        if q.get("code_challenge_method") != "S256" or not CHALLENGE.match(q.get("code_challenge", "")):
            problems.append("code_challenge")
        if not q.get("state"):
            problems.append("state")
        if problems:
            print("AUTHORIZE-BAD %s" % " ".join(problems), flush=True)
            return self.answer(400, "bad request: " + " ".join(problems), "text/plain")
        with p.lock:
            mode = p.mode
            code = "c0de/" + secrets.token_urlsafe(12) + "+="
            p.codes[code] = {"challenge": q["code_challenge"], "redirect_uri": q["redirect_uri"],
                             "scope": q.get("scope", "")}
        state = q["state"] + ("x" if mode == "wrongstate" else "")
        if mode == "deny":
            back = {"error": "access_denied", "error_description": "The user said no", "state": state}
        else:
            back = {"code": code, "state": state}
        self.answer(302, "", "text/plain", q["redirect_uri"] + "/?" + urllib.parse.urlencode(back))

    def do_POST(self):
        p = self.provider
        if self.path != "/token":
            return self.answer(404, "{}")
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode("ascii"), keep_blank_values=True))
        # Before any hold: a test knows the request is here, not on its way.
        print("TOKEN REQUEST %s" % form.get("grant_type", ""), flush=True)
        p.released.wait(20)
        grant = form.get("grant_type", "")

        def refuse(why, error="invalid_grant"):
            print("REFUSED %s %s" % (grant, why), flush=True)
            # RFC 6749 section 5.2: invalid_client may come as a 401.
            status = 401 if error == "invalid_client" else 400
            return self.answer(status, json.dumps({"error": error, "error_description": why}))

        if form.get("client_id") != p.args.client_id:
            return refuse("client_id")
        if p.args.client_secret and form.get("client_secret") != p.args.client_secret:
            return refuse("client_secret")
        with p.lock:
            if grant == "authorization_code":
                issued = p.codes.pop(form.get("code", ""), None)
                if issued is None:
                    return refuse("unknown code")
                if form.get("redirect_uri") != issued["redirect_uri"]:
                    return refuse("redirect_uri")
                verifier = form.get("code_verifier", "")
                digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=")
                if not VERIFIER.match(verifier) or digest.decode() != issued["challenge"]:
                    return refuse("code_verifier")
                return self.answer(200, json.dumps(p.issue(True, issued["scope"])))
            if grant == "refresh_token":
                if p.refusal:
                    return refuse(p.refusal, p.refusal)
                token = form.get("refresh_token", "")
                if token not in p.refresh:
                    return refuse("Token has been expired or revoked.")
                if p.args.rotate:
                    del p.refresh[token]
                print("REFRESHED", flush=True)
                return self.answer(200, json.dumps(p.issue(p.args.rotate, form.get("scope", ""))))
        return refuse("grant_type")


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--client-id", required=True)
    a.add_argument("--client-secret")
    a.add_argument("--account", default="ana@example.org")
    a.add_argument("--scope", help="the scopes granted (default: those requested)")
    a.add_argument("--expires-in", type=int, default=3600)
    a.add_argument("--rotate", action="store_true", help="a new refresh token with every refresh")
    a.add_argument("--tokens")
    args = a.parse_args()

    Handler.provider = Provider(args)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        if line.strip():
            Handler.provider.command(line.strip())
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
