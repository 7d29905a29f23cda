#!/usr/bin/python3
"""Benchmark of the remote backup's webspace mirror and set upload against
real FTP servers started inside a sandbox (vsftpd: no MLSD; pure-ftpd: MLSD
folder listings), with lftp and curl as anchors, in clear and over TLS.

Usage (as root, after scripts/test has unpacked the servers):
    bench/ftp_mirror.py [--files 20000] [--rounds 2] [--upload-mb 2048]
                        [--upload-rounds 3] [--servers vsftpd,pure-ftpd]
                        [--modes clear,tls] [--mirror-clients ours,lftp]

Each server runs in a sandbox of its own; with "tls" among the modes it
offers TLS (a certificate of its own, self-signed), so that the clients in
clear and over TLS meet the same server in the same run. Over TLS the
daemon's client requires it (OVIX_BENCH_FTP_TLS=require) and trusts the
server by its key pin (OVIX_BENCH_FTP_PIN), lftp forces it on the control
and the data connections without checking the certificate, and curl
requires it (--ssl-reqd) with the same pin.

For each server, in interleaved rounds (every client once per step, the
order reversed every other round, each client into a folder of its own,
emptied at the start of a round): a first mirror, a rerun with no change
and a rerun after 1 % of the files changed, by the daemon's mirror
(build/bin/ftp_mirror_tool) and by `lftp mirror -R --only-newer`, in each
mode; wall time, best of ROUNDS (with --first-copy lftp the daemon's first
copy is left out: its folders are copied on the server from lftp's, for a
client whose first copy takes too long to repeat; with --mirror-clients ours
the daemon's mirror runs alone, for sizes where lftp takes too long). Then
one more no-change rerun and one more 1 % rerun of each client, with the
commands the server received counted:
in clear by a relay in front of the server's control port
(bench/ftp_count_relay.py), over TLS, where the relay sees only ciphertext,
by vsftpd's protocol log, and on pure-ftpd (which logs nothing without
syslog) by the clients' own counts. Then an upload of an M MB file and of
one a quarter that size by the daemon's client and by `curl -T` in each
mode, UPLOAD_ROUNDS interleaved runs each under /usr/bin/time -v: best
time and highest peak memory.

The data lives in the sandbox, in memory: about 2 x M MB during the upload
(the file and the server's copy). Needs lftp, curl and /usr/bin/time.
"""

import argparse
import collections
import json
import os
import re
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "system"))

import ftpd  # noqa: E402
from sandbox import Sandbox  # noqa: E402

TOOL = REPO / "build" / "bin" / "ftp_mirror_tool"
PORT = 2130
RELAY_PORT = 2131
RELAY = Path(__file__).resolve().parent / "ftp_count_relay.py"
WEBSPACE = "/bench/webspace"
STEPS = ("first", "same", "changed")


class Mode:
    """Clear or TLS: the settings each client is given."""

    def __init__(self, name, pin=None):
        self.name = name
        self.tls = name == "tls"
        self.pin = pin
        self.suffix = "-tls" if self.tls else ""

    def tool_env(self):
        env = {"OVIX_BENCH_FTP_PASSWORD": ftpd.PASSWORD,
               "OVIX_BENCH_FTP_TLS": "require" if self.tls else "off",
               "OVIX_BENCH_FTP_REMOTE": "/webspace" + self.suffix}
        if self.tls:
            env["OVIX_BENCH_FTP_PIN"] = self.pin
        return env

    def lftp_settings(self):
        if self.tls:
            return ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                    "set ssl:verify-certificate no; ")
        return "set ftp:ssl-allow no; "

    def curl_options(self):
        return ["--ssl-reqd", "-k", "--pinnedpubkey", self.pin] if self.tls else []


def generate(sb, files):
    """Hosted-site shape: 200 sites, folders of 25 files, mostly small."""
    made = []
    for i in range(files):
        site, folder = i % 200, (i // 200) % 4
        rel = f"site{site}.test/www/d{folder}/f{i}.html"
        path = Path(sb.path(WEBSPACE)) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"x" * (200 + (i * 37) % 4000))
        made.append(path)
    old = time.time() - 3600
    for path in made:
        os.utime(path, (old, old))
    return made


class VsftpdLog:
    """The commands vsftpd logged since the last look (log_ftp_protocol)."""

    MARKER = "FTP command: Client "

    def __init__(self, sb):
        self.path = sb.path(ftpd.VSFTPD_LOG)
        self.offset = self._size()

    def _size(self):
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def since(self):
        """Verb counts of the commands logged since the last call."""
        verbs = collections.Counter()
        if not os.path.exists(self.path):
            return verbs
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            text = log.read()
            self.offset += len(text)
        for line in text.decode(errors="replace").splitlines():
            if self.MARKER in line:
                # ... FTP command: Client "127.0.0.1", "STOR f1.html"
                command = line.split(self.MARKER, 1)[1].split(", ", 1)[1].strip('"')
                verbs[command.split(" ", 1)[0].upper()] += 1
        return verbs


def timed(sb, argv, env=None):
    """Runs argv in sb: (wall seconds, what it printed); raises if it failed."""
    start = time.monotonic()
    result = sb.run([str(a) for a in argv], env=env, timeout=7200)
    elapsed = time.monotonic() - start
    out = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({result.returncode}): {out[-800:]}")
    return elapsed, out


class Run:
    """One client run: wall time, files sent and the client's own count of
    the commands it wrote (verbs where the client tells them)."""

    def __init__(self, elapsed, sent, commands, verbs=None):
        self.elapsed, self.sent, self.commands, self.verbs = elapsed, sent, commands, verbs


def ours(sb, port, mode):
    elapsed, out = timed(sb, [TOOL, "mirror", "127.0.0.1", str(port), ftpd.USER, WEBSPACE],
                         mode.tool_env())
    m = re.search(r"RESULT sent=(\d+) unchanged=(\d+) failed=(\d+) commands=(\d+)", out)
    return Run(elapsed, int(m.group(1)), int(m.group(4)))


def lftp(sb, port, mode):
    script = (f"set ftp:passive-mode on; {mode.lftp_settings()}"
              f"open -p {port} 127.0.0.1; mirror -R --only-newer {WEBSPACE} /lftp{mode.suffix}; "
              "quit")
    elapsed, out = timed(sb, ["lftp", "-d", "-c", script])
    verbs = collections.Counter(line[5:].split(" ", 1)[0].upper()
                                for line in out.splitlines() if line.startswith("---> "))
    return Run(elapsed, verbs["STOR"], sum(verbs.values()), verbs)


CLIENTS = (("daemon mirror", ours), ("lftp mirror -R --only-newer", lftp))
CLIENT_KEYS = {"ours": ours, "lftp": lftp}


def change(made, share):
    """Changes every 1/share-th file now (a file dated ahead of the server's
    clock would look newer than its copy until that time has passed)."""
    step = int(1 / share)
    for path in made[::step]:
        path.write_bytes(path.read_bytes() + b"changed")
    time.sleep(1.1)  # the copies the next runs make are dated later
    return len(made[::step])


def clear_remote(sb, modes):
    folders = [f"{ftpd.HOME}/{name}{m.suffix}" for m in modes for name in ("webspace", "lftp")]
    sb.run(["rm", "-rf", "--", *folders], timeout=600)


def seed_from_lftp(sb, modes):
    """The daemon's remote folders as copies, on the server, of lftp's first
    copy (sizes kept, dated when lftp sent them): what the daemon's own first
    copy would have left there."""
    for m in modes:
        home = f"{ftpd.HOME}/"
        result = sb.run(["cp", "-a", "--", f"{home}lftp{m.suffix}", f"{home}webspace{m.suffix}"],
                        timeout=600)
        if result.returncode != 0:
            raise RuntimeError(f"seeding failed: {result.stderr[-400:]}")


def peak_kib(sb, argv, env=None):
    elapsed, out = timed(sb, ["/usr/bin/time", "-v", *map(str, argv)], env)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out).group(1)), elapsed


class CountingRelay:
    """The relay of ftp_count_relay.py in front of the server's control port:
    what the server received, command by command (clear text only)."""

    def __init__(self, sb):
        self.sb = sb
        self.record = "/.sandbox/ftp-commands.jsonl"
        sb.write_file(self.record, "")
        self.proc = sb.popen(["/usr/bin/python3", "-I", str(RELAY), str(RELAY_PORT), str(PORT),
                              self.record])
        if self.proc.stdout.readline().strip() != b"listening":
            raise RuntimeError("the counting relay did not start")

    def records(self):
        return self.sb.read_file(self.record).decode().splitlines()

    def count(self, run, mode):
        """Runs run through the relay; returns its Run and the commands the
        server received from it."""
        before = len(self.records())
        result = run(self.sb, RELAY_PORT, mode)
        # The relay writes a connection's count once the connection ended.
        deadline, last = time.monotonic() + 10, None
        while time.monotonic() < deadline:
            now = self.records()
            if len(now) > before and now == last:
                break
            last = now
            time.sleep(0.5)
        counts = collections.Counter()
        for line in self.records()[before:]:
            counts.update(json.loads(line))
        return result, counts


def start_server(sb, kind, modes):
    """Starts the server, offering TLS when a mode needs it; returns the
    modes with the pin of its certificate filled in."""
    if any(m == "tls" for m in modes):
        ftpd.start(sb, kind, PORT, tls="offer", cert="self-signed")
        pin = ftpd.pin(sb, f"{ftpd.TLS_DIR}/self-signed.crt")
    else:
        ftpd.start(sb, kind, PORT)
        pin = None
    return [Mode(m, pin) for m in modes]


def count_reruns(sb, kind, modes, made, clients):
    """One counted no-change and one counted 1 % rerun of every client.
    Returns {(client, mode, step): (verbs, source, Run)} and the changed
    files' number."""
    relay = CountingRelay(sb)
    log = VsftpdLog(sb) if kind == "vsftpd" else None
    counted, changed = {}, 0
    for step in ("same", "changed"):
        if step == "changed":
            changed = change(made, 0.01)
        for mode in modes:
            for name, run in clients:
                if log is not None:
                    log.since()
                if not mode.tls:
                    result, verbs = relay.count(run, mode)
                    source = "relay"
                    if log is not None and log.since() != verbs:
                        source = "relay (the log differs)"
                elif log is not None:
                    result = run(sb, PORT, mode)
                    verbs, source = log.since(), "server log"
                else:
                    result = run(sb, PORT, mode)
                    verbs, source = result.verbs, "client"
                counted[(name, mode.name, step)] = (verbs, source, result)
    return counted, changed


def upload_memory(sb, kind, modes, sizes, rounds):
    """Each mode's upload by the daemon's client and by curl, interleaved;
    returns rows (kind, mode, MB, [(ours peak, time)], [(curl peak, time)])."""
    rows = []
    for mb in sizes:
        big = f"/bench/upload-{mb}.bin"
        with open(sb.path("/bench") + f"/upload-{mb}.bin", "wb") as f:
            f.truncate(mb * 1024 * 1024)
        runs = {(m.name, who): [] for m in modes for who in ("ours", "curl")}
        contenders = [(m, who) for m in modes for who in ("ours", "curl")]
        for r in range(rounds):
            for mode, who in (contenders if r % 2 == 0 else contenders[::-1]):
                if who == "ours":
                    argv = [TOOL, "upload", "127.0.0.1", str(PORT), ftpd.USER, big]
                    runs[(mode.name, who)].append(peak_kib(sb, argv, mode.tool_env()))
                else:
                    argv = ["curl", "-sS", "--netrc", *mode.curl_options(), "-T", big,
                            f"ftp://127.0.0.1:{PORT}/curl-{mb}.bin"]
                    runs[(mode.name, who)].append(peak_kib(sb, argv))
                sb.run(["rm", "-f", f"{ftpd.HOME}/upload-{mb}.bin",
                        f"{ftpd.HOME}/curl-{mb}.bin"])
        sb.run(["rm", "-f", big])
        for mode in modes:
            rows.append((kind, mode.name, mb, runs[(mode.name, "ours")],
                         runs[(mode.name, "curl")]))
    return rows


def bench_server(kind, args):
    """Interleaved rounds of first copy, rerun with no change and rerun after
    1 % changed, every client in every mode into a folder of its own; then
    the counted reruns and the uploads."""
    with Sandbox() as sb:
        sb.write_file("/root/.netrc", f"machine 127.0.0.1 login {ftpd.USER} "
                                      f"password {ftpd.PASSWORD}\n", mode=0o600)
        made = generate(sb, args.files)
        modes = start_server(sb, kind, args.modes.split(","))
        clients = [(name, run) for name, run in CLIENTS if run in args.clients]
        everyone = [(name, run, mode) for mode in modes for name, run in clients]
        runs = collections.defaultdict(list)
        for r in range(args.rounds):
            clear_remote(sb, modes)
            for step in STEPS:
                if step == "changed":
                    change(made, 0.01)
                for name, run, mode in (everyone if r % 2 == 0 else everyone[::-1]):
                    if step == "first" and run is ours and args.first_copy == "lftp":
                        continue
                    result = run(sb, PORT, mode)
                    runs[(name, mode.name, step)].append(result)
                    progress(f"{kind} round {r + 1} {step} {mode.name} {name}: "
                             f"{result.elapsed:.2f} s, {result.sent} sent")
                if step == "first" and args.first_copy == "lftp":
                    seed_from_lftp(sb, modes)
        counted, changed = count_reruns(sb, kind, modes, made, clients)
        sizes = (args.upload_mb // 4, args.upload_mb) if args.upload_mb > 0 else ()
        uploads = upload_memory(sb, kind, modes, sizes, args.upload_rounds)
        return modes, runs, counted, changed, uploads, os.getloadavg()[0]


def progress(text):
    print(text, file=sys.stderr, flush=True)


def rounds_text(values, unit=" s"):
    return f"{min(values):.2f}{unit} ({', '.join(f'{x:.2f}' for x in values)})"


def report(kind, args, modes, runs, counted, changed, load):
    print(f"\n{kind}: {args.files} files, best of {args.rounds} interleaved rounds "
          f"(every round in brackets); load average {load:.2f}")
    print("| mode | client | first copy | rerun, no change | rerun, 1 % changed |")
    print("|---|---|---|---|---|")
    for mode in modes:
        for name, run in CLIENTS:
            if run not in args.clients:
                continue
            cells = [f"{rounds_text([x.elapsed for x in runs[(name, mode.name, s)]])}, "
                     f"{runs[(name, mode.name, s)][-1].sent} sent"
                     if runs[(name, mode.name, s)] else "seeded from lftp's" for s in STEPS]
            print(f"| {mode.name} | `{name}` | " + " | ".join(cells) + " |")
        if len(args.clients) < len(CLIENTS):
            continue
        ratio = []
        for s in STEPS:
            ours_runs, theirs = (runs[(n, mode.name, s)] for n, _ in CLIENTS)
            ratio.append(f"{min(x.elapsed for x in ours_runs) / min(x.elapsed for x in theirs):.2f}x"
                         if ours_runs else "—")
        print(f"| {mode.name} | ratio | " + " | ".join(ratio) + " |")
    print(f"\n{kind}: commands the server received (counted by: relay in front of the "
          "control port, the server's protocol log, or the client's own count)")
    print("| mode | client | rerun | commands | per unchanged file | client's count "
          "| counted by | files sent | most sent |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (name, mode, step), (verbs, source, result) in counted.items():
        total = sum(verbs.values()) if verbs is not None else result.commands
        unchanged = args.files - (changed if step == "changed" else 0)
        top = ", ".join(f"{v} {k}" for k, v in verbs.most_common(4)) if verbs else "—"
        rerun = "no change" if step == "same" else f"1 % changed ({changed})"
        print(f"| {mode} | `{name}` | {rerun} | {total} | {total / unchanged:.3f} "
              f"| {result.commands} | {source} | {result.sent} | {top} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--upload-mb", type=int, default=2048)
    parser.add_argument("--upload-rounds", type=int, default=3)
    parser.add_argument("--servers", default="vsftpd,pure-ftpd")
    parser.add_argument("--modes", default="clear,tls")
    parser.add_argument("--first-copy", choices=("all", "lftp"), default="all",
                        help="lftp: the daemon's first copy is not run; its remote folders "
                             "are copies of lftp's, made on the server")
    parser.add_argument("--mirror-clients", default="ours,lftp",
                        help="ours, lftp or both: the mirrors timed and counted")
    args = parser.parse_args()
    if not set(args.modes.split(",")) <= {"clear", "tls"}:
        parser.error("--modes takes clear, tls or both")
    names = args.mirror_clients.split(",")
    if not names or not set(names) <= set(CLIENT_KEYS):
        parser.error("--mirror-clients takes ours, lftp or both")
    args.clients = [CLIENT_KEYS[n] for n in names]
    if args.first_copy == "lftp" and lftp not in args.clients:
        parser.error("--first-copy lftp needs lftp among --mirror-clients")
    uploads = []
    for kind in args.servers.split(","):
        modes, runs, counted, changed, rows, load = bench_server(kind, args)
        uploads += rows
        report(kind, args, modes, runs, counted, changed, load)
    print(f"\nuploads: best time and highest peak of {args.upload_rounds} interleaved runs "
          "(every run in brackets)")
    print("| server | mode | file | daemon peak RSS | time | `curl -T` peak RSS | time "
          "| time ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for kind, mode, mb, mine, curl in uploads:
        ratio = min(t for _, t in mine) / min(t for _, t in curl)
        print(f"| {kind} | {mode} | {mb:,} MB | {max(p for p, _ in mine) / 1024:.1f} MiB | "
              f"{rounds_text([t for _, t in mine])} | {max(p for p, _ in curl) / 1024:.1f} MiB | "
              f"{rounds_text([t for _, t in curl])} | {ratio:.2f}x |")


if __name__ == "__main__":
    main()
