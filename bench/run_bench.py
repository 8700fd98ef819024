"""Runs every benchmark against servers on 127.0.0.1 and prints one markdown
table. Each ratio is measured in one run with A and B taking turns (the
order flipping every pair) after a warm-up; it is the median of the per-pair
ratios, shown beside the median of each side.

  usage: /usr/bin/python3 run_bench.py BUILD_DIR
  BENCH_QUICK=1: fewer rounds, a 10 s idle window, 100 soak ticks (trials only)
"""
import datetime
import glob
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SUPPORT = os.path.join(ROOT, "tests", "support")
PY = "/usr/bin/python3"  # Debian's, which has aiosmtpd
QUICK = os.environ.get("BENCH_QUICK") == "1"

PAIRS = 20 if QUICK else 30
WARMUP = 3
QUEUE_PAIRS = 20
IDLE_SECONDS = 10 if QUICK else 60
SOAK_TICKS = 100 if QUICK else 1000
SOAK_WARMUP = 10
USER, PASSWORD = "bench", "s3cret"
PAGE_ADDRESS = "203.0.113.9"
PAGE = ("<html><head><title>Current IP Check</title></head>"
        "<body>Current IP Address: %s</body></html>\n" % PAGE_ADDRESS)
# The lookup's round (IPLookup::roundBoundMs): a list of four gives each service a quarter.
LOOKUP_ROUND_MS = 15000
HANG_ROUNDS = 3 if QUICK else 8

rows = []


def row(name, a, b, ratio, target, met):
    rows.append((name, a, b, ratio, target, met))


def ms(ns):
    return "%.2f ms" % (ns / 1e6)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def paired(a, b):
    """Median of each side and median of the per-pair ratios."""
    return statistics.median(a), statistics.median(b), statistics.median(x / y for x, y in zip(a, b))


class Server:
    """A helper server that prints "PORT <n>" first. With drain, whatever it
    prints later is read and dropped, so a full pipe never stalls it."""

    def __init__(self, argv, drain=True):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("%s did not start: %r" % (argv[1], line))
        self.port = int(line.split()[1])
        if drain:
            threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for _ in self.proc.stdout:
            pass

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Worker:
    """A process that answers each line "N" with a time and a CPU time in ns.
    run() returns the time; cpu holds every CPU time, in order."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.cpu = []

    def run(self, count):
        self.proc.stdin.write("%d\n" % count)
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if len(answer) != 2 or not all(v.isdigit() for v in answer):
            raise RuntimeError("%s: %r" % (self.proc.args[0], answer))
        self.cpu.append(int(answer[1]))
        return int(answer[0])

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def bench_path(name):
    return os.path.join(BUILD, "bench", name)


# 1. Lookup -----------------------------------------------------------------
def bench_lookup(page_port):
    url = "http://127.0.0.1:%d/" % page_port
    out = subprocess.run([bench_path("bench_lookup"), url, str(PAIRS), str(WARMUP)],
                         check=True, capture_output=True, text=True).stdout
    a, b, c = zip(*([int(v) for v in line.split()] for line in out.splitlines()))
    ma, mb, r = paired(a, b)
    row("1. Lookup: IPLookup::run vs the bare `sh -c` pipeline (curl, sed)", ms(ma), ms(mb), "%.3f" % r,
        "≤ 1.05", "yes" if r <= 1.05 else "no")
    ma, mc, r = paired(a, c)
    row("1b. Lookup vs `curl -s` alone (reference)", ms(ma), ms(mc), "%.3f" % r, "—", "—")


def unused_port():
    """A loopback port where nothing listens (at the moment of the call)."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def lookup_list(mode, bad, good_port, rounds, warmup):
    url = "http://127.0.0.1:%d/" % good_port
    out = subprocess.run([bench_path("bench_lookup_list"), mode, bad, url, PAGE_ADDRESS, str(rounds), str(warmup)],
                         check=True, capture_output=True, text=True).stdout
    return tuple(zip(*([int(v) for v in line.split()] for line in out.splitlines())))


def bench_lookup_failover(page_port):
    """The watch's lookup over a list of four when the first service fails:
    refusing connections, or accepting them and never answering."""
    refused = "http://127.0.0.1:%d/" % unused_port()
    silent = Server([PY, os.path.join(SUPPORT, "http_page_server.py"), "--mode", "hang"])
    hung = "http://127.0.0.1:%d/" % silent.port
    share_ns = LOOKUP_ROUND_MS * 1e6 / 4
    try:
        a, b = lookup_list("steady", refused, page_port, PAIRS, WARMUP)
        ma, mb, r = paired(a, b)
        row("1c. Lookup, first of four services refusing connections (rested after its first failure) vs the "
            "bare pipeline on the service that answers", ms(ma), ms(mb), "%.3f" % r, "≤ 1.1",
            "yes" if r <= 1.1 else "no")
        a, b = lookup_list("fresh", hung, page_port, HANG_ROUNDS, 1)
        ma, mb, _ = paired(a, b)
        r = statistics.median((x - share_ns) / y for x, y in zip(a, b))
        row("1d. Lookup, first of four services never answering, at a check that meets it, vs the bare pipeline "
            "on the service that answers; ratio (A − its share of the round, %.2f s) / B" % (share_ns / 1e9),
            ms(ma), ms(mb), "%.3f" % r, "≤ 1.1", "yes" if r <= 1.1 else "no")
        a, b = lookup_list("fresh", refused, page_port, PAIRS, WARMUP)
        ma, mb, r = paired(a, b)
        row("1e. Lookup, the refusing service at a check that meets it, before any rest (reference)",
            ms(ma), ms(mb), "%.3f" % r, "—", "—")
        a, b = lookup_list("steady", hung, page_port, PAIRS, 1)
        ma, mb, r = paired(a, b)
        row("1f. Lookup, the silent service once it rests (reference)", ms(ma), ms(mb), "%.3f" % r, "—", "—")
        a, b = lookup_list("fresh", "http://127.0.0.1:%d/first" % page_port, page_port, PAIRS, WARMUP)
        ma, mb, r = paired(a, b)
        row("1g. Lookup, every service answering (reference)", ms(ma), ms(mb), "%.3f" % r, "—", "—")
    finally:
        silent.stop()


# 2, 3. Mail ----------------------------------------------------------------
def msmtp_config(folder, port):
    path = os.path.join(folder, "msmtprc")
    with open(path, "w") as f:
        f.write("account bench\nhost 127.0.0.1\nport %d\nauth login\nuser %s\npassword %s\n"
                "tls off\nfrom from@example.org\ndomain [127.0.0.1]\nsyslog off\n"
                "account default : bench\n" % (port, USER, PASSWORD))
    os.chmod(path, 0o600)
    return path


MSMTP_MESSAGE = ("Subject: La IP de bench es: 0\r\nFrom: Lunetra <from@example.org>\r\n"
                 "To: to@example.org\r\nCC: cc@example.org\r\nX-Mailer: Orvik SMTP\r\n"
                 "Content-type: text/plain;\r\nContent-transfer-encoding: 7bit\r\n\r\n203.0.113.8\r\n")


def run_msmtp(config):
    start = time.perf_counter_ns()
    subprocess.run(["msmtp", "-C", config, "to@example.org", "cc@example.org"], input=MSMTP_MESSAGE,
                   text=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter_ns() - start


def bench_mail(sink, folder):
    ours = Worker([bench_path("bench_smtp"), str(sink.port), USER, PASSWORD])
    theirs = Worker([PY, os.path.join(HERE, "smtplib_worker.py"), str(sink.port), USER, PASSWORD])
    config = msmtp_config(folder, sink.port)
    before = int(sink.ask("COUNT").split()[1])
    sent = 0
    try:
        # One notification: the three take turns, in a rotating order.
        runs = [lambda: ours.run(1), lambda: theirs.run(1), lambda: run_msmtp(config)]
        samples = ([], [], [])
        for i in range(WARMUP + PAIRS):
            times = [0, 0, 0]
            for k in range(3):
                which = (i + k) % 3
                times[which] = runs[which]()
            sent += 3
            if i >= WARMUP:
                for which in range(3):
                    samples[which].append(times[which])
        a, b, m = samples
        ma, mb, r = paired(a, b)
        row("2. One notification (connect, AUTH LOGIN, 1 message, QUIT) vs Python smtplib",
            ms(ma), ms(mb), "%.3f" % r, "≤ 1.0", "yes" if r <= 1.0 else "no")
        ma, mb, r = paired(ours.cpu[WARMUP:], theirs.cpu[WARMUP:])
        row("2b. CPU time of the client process for that notification (reference)", ms(ma), ms(mb),
            "%.3f" % r, "—", "—")
        ma, mm, r = paired(a, m)
        row("2c. One notification vs `msmtp` as a whole process (reference)", ms(ma), ms(mm), "%.3f" % r,
            "—", "—")

        # A full queue on one connection.
        ours.cpu.clear()
        theirs.cpu.clear()
        a, b = [], []
        for i in range(2 + QUEUE_PAIRS):
            first, second = (ours, theirs) if i % 2 == 0 else (theirs, ours)
            t1, t2 = first.run(200), second.run(200)
            sent += 400
            if i >= 2:
                a.append(t1 if first is ours else t2)
                b.append(t2 if first is ours else t1)
        ma, mb, r = paired(a, b)
        row("3. 200 queued messages on one connection vs Python smtplib", ms(ma), ms(mb), "%.3f" % r,
            "≤ 1.0", "yes" if r <= 1.0 else "no")
        ma, mb, r = paired(ours.cpu[2:], theirs.cpu[2:])
        row("3b. CPU time of the client process for those 200 messages (reference)", ms(ma), ms(mb),
            "%.3f" % r, "—", "—")
    finally:
        ours.stop()
        theirs.stop()
    got = int(sink.ask("COUNT").split()[1]) - before
    if got != sent:
        raise RuntimeError("the server accepted %d messages of %d" % (got, sent))


# 4, 5. Start-up and idle ---------------------------------------------------
def gui_env(folder, page_port):
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_RUNTIME_DIR=os.path.join(folder, "run"),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus",
               LUNETRA_BENCH_PAGE_URL="http://127.0.0.1:%d/" % page_port)
    env.pop("DISPLAY", None)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def start_until_shown(program, env):
    """Starts program; returns (process, ns from exec to "SHOWN")."""
    start = time.perf_counter_ns()
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    fd = proc.stdout.fileno()
    buffer = b""
    deadline = time.monotonic() + 30
    while b"SHOWN\n" not in buffer:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(fd, 4096) if ready else b""
        if not chunk:
            proc.kill()
            raise RuntimeError("%s never showed its window" % program)
        buffer += chunk
    return proc, time.perf_counter_ns() - start


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def kill(proc):
    proc.kill()
    proc.wait()


def bench_startup(env):
    """In turns: the program; the minimal window; the program with its lookup
    replaced by an echo (what the rest of start-up costs); and a window with
    the main window's controls but none of the program (what the toolkit's
    text and controls cost)."""
    program = bench_path("lunetra_startup")
    no_lookup = dict(env, LUNETRA_BENCH_LOOKUP_LINE="echo 203.0.113.9")
    runs = [(program, env), (bench_path("minimal_window"), env), (program, no_lookup),
            (bench_path("controls_window"), env)]
    times, peaks = tuple([] for _ in runs), tuple([] for _ in runs)
    for i in range(WARMUP + PAIRS):
        for k in range(len(runs)):
            which = (i + k) % len(runs)
            proc, ns = start_until_shown(*runs[which])
            peak = status_kib(proc.pid, "VmHWM")
            kill(proc)
            if i >= WARMUP:
                times[which].append(ns)
                peaks[which].append(peak)
    ma, mb, r = paired(times[0], times[1])
    row("4. Start-up: exec to main window shown (offscreen, lookup of the local page) vs minimal Qt "
        "Widgets window", ms(ma), ms(mb), "%.3f" % r, "≤ 1.2", "yes" if r <= 1.2 else "no")
    ma, mb, r = paired(peaks[0], peaks[1])
    row("4b. Peak memory (VmHWM) at window shown vs minimal Qt Widgets window",
        mib(ma), mib(mb), "%.3f" % r, "≤ 1.2", "yes" if r <= 1.2 else "no")
    mc, mb, r = paired(times[2], times[1])
    row("4c. Start-up with the lookup replaced by `echo` vs minimal window (reference)",
        ms(mc), ms(mb), "%.3f" % r, "—", "—")
    mc, md, r = paired(times[2], times[3])
    pc, pd, rp = paired(peaks[2], peaks[3])
    row("4d. Start-up with `echo` lookup vs a plain Qt window with the same controls: time; peak "
        "memory (reference)", "%s; %s" % (ms(mc), mib(pc)), "%s; %s" % (ms(md), mib(pd)),
        "%.3f; %.3f" % (r, rp), "—", "—")


def cpu_and_wakeups(pid):
    """CPU time in clock ticks, and context switches of every thread."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    switches = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        with open(status) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return ticks, switches


def private_system_bus(folder):
    """A bus of our own standing for the system bus, with a network manager and
    a login manager played on it (tests/support/fake_system_services.py).
    Returns its address and the processes to stop."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:dir=" + folder], stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    fakes = subprocess.Popen([PY, "-u", os.path.join(SUPPORT, "fake_system_services.py"), address],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if fakes.stdout.readline().strip() != "READY":
        raise RuntimeError("the played system services did not start")
    return address, [fakes, daemon]


def bench_idle(env, folder):
    """The program, the minimal window and the window with the same controls
    side by side over the same window of time. The toolkit wakes a window
    that has drawn text once, 30 s after start-up, so the program's wake-ups
    are held against the window with the same controls. Beside them, the
    program once more with a system bus to listen to (network manager, login
    manager), as on a desktop."""
    names = ("lunetra_startup", "minimal_window", "controls_window", "lunetra_startup")
    address, bus = private_system_bus(folder)
    envs = (env, env, env, dict(env, DBUS_SYSTEM_BUS_ADDRESS=address))
    procs = []
    try:
        for name, name_env in zip(names, envs):
            procs.append(start_until_shown(bench_path(name), name_env)[0])
        started = time.monotonic()
        time.sleep(2)  # lets start-up work finish
        begin = time.monotonic() - started
        before = [cpu_and_wakeups(p.pid) for p in procs]
        time.sleep(IDLE_SECONDS)
        after = [cpu_and_wakeups(p.pid) for p in procs]
        end = time.monotonic() - started
    finally:
        for p in procs + bus:
            kill(p)
    hz = os.sysconf("SC_CLK_TCK")
    (ca, wa), (cb, wb), (cc, wc), (cd, wd) = [(a[0] - b[0], a[1] - b[1]) for a, b in zip(after, before)]
    # The main window's timer fires every 300 s after start-up.
    timer_wakeups = int(end // 300) - int(begin // 300)
    met = ca <= cb + 1 and wa <= wc + timer_wakeups
    cpu = lambda t, w: "%d ms (%d)" % (t * 1000 // hz, w)
    row("5. Idle: CPU time in %d s between ticks (context switches) vs minimal window" % IDLE_SECONDS,
        cpu(ca, wa), cpu(cb, wb), "%.3f" % (ca / cb) if cb else "—",
        "≤ minimal + 1 clock tick; switches ≤ same-controls window's + %d timer" % timer_wakeups,
        "yes" if met else "no")
    row("5b. Idle: the plain Qt window with the same controls, same %d s (reference)" % IDLE_SECONDS,
        cpu(ca, wa), cpu(cc, wc), "%.3f" % (ca / cc) if cc else "—", "—", "—")
    row("5c. Idle with a system bus (network manager and login manager played on it) vs the window with "
        "the same controls, same %d s (reference)" % IDLE_SECONDS,
        cpu(cd, wd), cpu(cc, wc), "%.3f" % (cd / cc) if cc else "—", "—", "—")


# 6. Soak -------------------------------------------------------------------
def bench_soak(folder, page_file, page_port, sink):
    env = gui_env(folder, page_port)
    prefs = os.path.join(env["XDG_CONFIG_HOME"], "com.quenvale.lunetra.plist")
    with open(prefs, "w") as f:
        f.write("smtppref=127.0.0.1\nfrecuenciapref=15\nusuariopref=%s\ncontrasenyapref=%s\n"
                "remitentepref=Lunetra <from@example.org>\nemailapref=to@example.org\n"
                "emailcopiaapref=cc@example.org\nasuntopref=La IP de bench es:\n" % (USER, PASSWORD))
    before = int(sink.ask("COUNT").split()[1])
    out = subprocess.run([bench_path("bench_soak"), page_file, str(page_port), str(sink.port),
                          str(SOAK_TICKS), str(SOAK_WARMUP)],
                         env=env, check=True, capture_output=True, text=True, timeout=900).stdout
    result = dict(line.split("=", 1) for line in out.split())
    result = {k: int(v) for k, v in result.items()}
    received = int(sink.ask("COUNT").split()[1]) - before
    total = SOAK_TICKS + SOAK_WARMUP
    growth = result["rss_kib_after"] - result["rss_kib_before"]
    all_delivered = (received == total and result["delivered"] == total and result["errors"] == 0
                     and result["server_errors"] == 0 and result["queued"] == 0)
    row("6. Soak: %d ticks, address alternating (+%d warm-up)" % (SOAK_TICKS, SOAK_WARMUP),
        "%d/%d delivered; RSS %+d KiB (%.1f → %.1f MiB)" % (
            received, total, growth, result["rss_kib_before"] / 1024, result["rss_kib_after"] / 1024),
        "median tick %.2f ms" % (result["median_tick_us"] / 1000), "—",
        "all delivered; RSS growth ≤ 1024 KiB",
        "yes" if all_delivered and growth <= 1024 else "no")


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1, the authority both clients trust."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def bench_mail_tls(folder):
    """One notification over TLS, as on ports 465 and 587, against smtplib."""
    cert, key = make_certificate(folder)
    for label, mode in (("2d. One notification over implicit TLS (port 465 rules) vs smtplib SMTP_SSL",
                         "implicit"),
                        ("2e. One notification over STARTTLS (port 587 rules) vs smtplib starttls",
                         "starttls")):
        sink = Server([PY, os.path.join(HERE, "smtp_sink.py"), "--user", USER, "--password", PASSWORD,
                       "--cert", cert, "--key", key, "--tls", mode], drain=False)
        args = [str(sink.port), USER, PASSWORD, mode, cert]
        ours = Worker([bench_path("bench_smtp")] + args)
        theirs = Worker([PY, os.path.join(HERE, "smtplib_worker.py")] + args)
        try:
            a, b = [], []
            for i in range(WARMUP + PAIRS):
                first, second = (ours, theirs) if i % 2 == 0 else (theirs, ours)
                t1, t2 = first.run(1), second.run(1)
                if i >= WARMUP:
                    a.append(t1 if first is ours else t2)
                    b.append(t2 if first is ours else t1)
            ma, mb, r = paired(a, b)
            row(label, ms(ma), ms(mb), "%.3f" % r, "≤ 1.0", "yes" if r <= 1.0 else "no")
            got = int(sink.ask("COUNT").split()[1])
            if got != 2 * (WARMUP + PAIRS):
                raise RuntimeError("the TLS server accepted %d messages of %d" % (got, 2 * (WARMUP + PAIRS)))
        finally:
            ours.stop()
            theirs.stop()
            sink.stop()


def main():
    global BUILD
    BUILD = os.path.abspath(sys.argv[1])
    load_before = os.getloadavg()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="lunetra-bench-") as folder:
        page_file = os.path.join(folder, "page.html")
        with open(page_file, "w") as f:
            f.write(PAGE)
        soak_page = os.path.join(folder, "soak.html")
        with open(soak_page, "w") as f:
            f.write(PAGE)
        servers = []
        try:
            page = Server([PY, os.path.join(SUPPORT, "http_page_server.py"), "--page", page_file])
            servers.append(page)
            soak = Server([PY, os.path.join(SUPPORT, "http_page_server.py"), "--page", soak_page])
            servers.append(soak)
            sink = Server([PY, os.path.join(HERE, "smtp_sink.py"), "--user", USER, "--password", PASSWORD],
                          drain=False)
            servers.append(sink)
            steps = [("lookup", lambda: bench_lookup(page.port)),
                     ("lookup over a list", lambda: bench_lookup_failover(page.port)),
                     ("mail", lambda: bench_mail(sink, folder)),
                     ("mail over TLS", lambda: bench_mail_tls(folder)),
                     ("start-up", lambda: bench_startup(gui_env(folder, page.port))),
                     ("idle", lambda: bench_idle(gui_env(folder, page.port), folder)),
                     ("soak", lambda: bench_soak(folder, soak_page, soak.port, sink))]
            # BENCH_ONLY="lookup over a list,idle" runs those steps alone.
            only = [n.strip() for n in os.environ.get("BENCH_ONLY", "").split(",") if n.strip()]
            for name, step in steps:
                if only and name not in only:
                    continue
                print("… %s" % name, file=sys.stderr, flush=True)
                step()
        finally:
            for s in servers:
                s.stop()

    print("Measured %s on %s (%d CPUs; load average %.2f before, %.2f after; %s; %.0f s)." % (
        datetime.date.today().isoformat(), os.uname().nodename, os.cpu_count(), load_before[0],
        os.getloadavg()[0], "BENCH_QUICK=1" if QUICK else "full run", time.monotonic() - started))
    print()
    print("| benchmark | A median | B median | ratio A/B | target | met? |")
    print("| --- | --- | --- | --- | --- | --- |")
    for r in rows:
        print("| %s |" % " | ".join(r))


if __name__ == "__main__":
    main()
