"""Python's smtplib as the yardstick for the SMTP client, in one process.

For each line "N" on standard input: one connection to 127.0.0.1:PORT, EHLO,
AUTH LOGIN (challenge and answer, as the client does), N messages of the
client's shape, QUIT; then prints the time it took and the CPU time this
process used meanwhile, both in nanoseconds.

  usage: smtplib_worker.py PORT USER PASSWORD [plain|implicit|starttls CAFILE]
"""
import os
import smtplib
import ssl
import sys
import time
from email.utils import formatdate

FROM = "from@example.org"
RCPTS = ["to@example.org", "cc@example.org"]
TEMPLATE = ("Date: %s\r\nSubject: La IP de bench es: %d\r\nFrom: Lunetra <from@example.org>\r\n"
            "To: to@example.org\r\nCC: cc@example.org\r\nX-Mailer: Orvik SMTP\r\n"
            "Content-type: text/plain; charset=UTF-8\r\nContent-transfer-encoding: 7bit\r\n"
            "Message-ID: %s\r\nMIME-Version: 1.0\r\n\r\n203.0.113.8")


def message_id():
    """Unique as the client's: random bits from the system and the time."""
    return "<%x.%x@example.org>" % (int.from_bytes(os.urandom(8), "little"), time.time_ns() // 1000000)


def deliver(port, user, password, count, mode="plain", context=None):
    # local_hostname: an address literal, as the client sends; the default
    # would ask the resolver for this machine's name on every connection.
    if mode == "implicit":
        s = smtplib.SMTP_SSL("127.0.0.1", port, local_hostname="[127.0.0.1]", timeout=20, context=context)
    else:
        s = smtplib.SMTP("127.0.0.1", port, local_hostname="[127.0.0.1]", timeout=20)
    s.ehlo()
    if mode == "starttls":
        s.starttls(context=context)
        s.ehlo()
    s.user, s.password = user, password
    s.auth("LOGIN", s.auth_login, initial_response_ok=False)
    for i in range(count):
        s.sendmail(FROM, RCPTS, TEMPLATE % (formatdate(localtime=True), i, message_id()))
    s.quit()


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else "plain"
    # The same checks as the client: the test authority, the name 127.0.0.1.
    context = ssl.create_default_context(cafile=sys.argv[5]) if mode != "plain" else None
    for line in sys.stdin:
        count = int(line)
        start, cpu = time.perf_counter_ns(), time.process_time_ns()
        try:
            deliver(port, user, password, count, mode, context)
        except (OSError, smtplib.SMTPException) as e:
            print("ERROR %s" % e, flush=True)
            continue
        print(time.perf_counter_ns() - start, time.process_time_ns() - cpu, flush=True)


if __name__ == "__main__":
    main()
