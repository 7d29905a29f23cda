#!/usr/bin/python3
"""Benchmark of the remote backup's webspace mirror and set upload against
real FTP servers started inside a sandbox (vsftpd: SIZE and MDTM per file;
pure-ftpd: MLSD folder listings), with lftp and curl as anchors.

Usage (as root, after scripts/test has unpacked the servers):
    bench/ftp_mirror.py [--files 20000] [--rounds 2] [--upload-mb 2048]
                        [--servers vsftpd,pure-ftpd]

For each server, in interleaved rounds (the daemon's mirror and lftp in
turn, the first place alternating, each into a folder of its own, emptied
at the start of a round): a first mirror, a rerun with no change and a
rerun after 1 % of the files changed, by the daemon's mirror
(build/bin/ftp_mirror_tool) and by `lftp mirror -R --only-newer`; wall time
of each, best of ROUNDS. Then one more no-change rerun and one more 1 %
rerun of each client through a relay in front of the server's control port
(bench/ftp_count_relay.py), which counts the commands the server received;
for vsftpd its protocol log gives the same figure. Then the peak memory
(/usr/bin/time -v) of an upload of an M MB file by the daemon's client and
by `curl -T`, and of one a quarter that size, two runs each in turn.
Needs lftp and curl (`apt-get install lftp curl`).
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


def vsftpd_commands(sb):
    log = "/.sandbox/vsftpd.log"
    if not sb.exists(log):
        return None
    return sb.read_file(log).decode(errors="replace").count("FTP command:")


def timed(sb, argv, env=None):
    start = time.monotonic()
    result = sb.run(argv, env=env, timeout=3600)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {result.stdout[-400:]} {result.stderr[-400:]}")
    return elapsed, result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")


def ours(sb, port):
    env = {"OVIX_BENCH_FTP_PASSWORD": ftpd.PASSWORD}
    elapsed, out = timed(sb, [TOOL, "mirror", "127.0.0.1", str(port), ftpd.USER, WEBSPACE], env)
    m = re.search(r"RESULT sent=(\d+) unchanged=(\d+) failed=(\d+) commands=(\d+)", out)
    return elapsed, int(m.group(1))


def lftp(sb, port):
    script = (f"set ftp:passive-mode on; set ftp:ssl-allow no; "
              f"open -p {port} 127.0.0.1; mirror -R --only-newer {WEBSPACE} /lftp; quit")
    elapsed, out = timed(sb, ["lftp", "-d", "-c", script])
    return elapsed, out.count("---> STOR ")


CLIENTS = (("daemon mirror", ours), ("lftp mirror -R --only-newer", lftp))


def change(made, share):
    """Changes every 1/share-th file now (a file dated ahead of the server's
    clock would look newer than its copy until that time has passed)."""
    step = int(1 / share)
    for path in made[::step]:
        path.write_bytes(path.read_bytes() + b"changed")
    time.sleep(1.1)  # the copies the next runs make are dated later
    return len(made[::step])


def clear_remote(sb):
    sb.run(["rm", "-rf", "--", f"{ftpd.HOME}/webspace", f"{ftpd.HOME}/lftp"], timeout=600)


def peak_kib(sb, argv, env=None):
    elapsed, out = timed(sb, ["/usr/bin/time", "-v", *map(str, argv)], env)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out).group(1)), elapsed


class CountingRelay:
    """The relay of ftp_count_relay.py in front of the server's control port:
    what the server received, command by command."""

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

    def count(self, run):
        """Runs run(RELAY_PORT); returns its result and the commands the
        server received from it."""
        before = len(self.records())
        result = run(self.sb, RELAY_PORT)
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


def bench_server(kind, files, rounds, upload_sizes):
    """Interleaved rounds (the first place alternates): first copy, rerun with
    no change, rerun after 1 % changed, for each client into a folder of its
    own; then one counted no-change and one counted 1 % rerun each, through
    the counting relay; then the upload memory."""
    names = [name for name, _ in CLIENTS]
    times = {(n, step): [] for n in names for step in ("first", "same", "changed")}
    sent = {}
    counted = {}
    with Sandbox() as sb:
        sb.write_file("/root/.netrc", f"machine 127.0.0.1 login {ftpd.USER} "
                                      f"password {ftpd.PASSWORD}\n", mode=0o600)
        made = generate(sb, files)
        ftpd.start(sb, kind, PORT)
        changed = 0
        for r in range(rounds):
            order = CLIENTS if r % 2 == 0 else CLIENTS[::-1]
            clear_remote(sb)
            for step in ("first", "same", "changed"):
                if step == "changed":
                    changed = change(made, 0.01)
                for name, run in order:
                    elapsed, files_sent = run(sb, PORT)
                    times[(name, step)].append(elapsed)
                    sent[(name, step)] = files_sent
        relay = CountingRelay(sb)
        for step in ("same", "changed"):
            if step == "changed":
                changed = change(made, 0.01)
            for name, run in CLIENTS:
                logged = vsftpd_commands(sb)
                (_, files_sent), counts = relay.count(run)
                after = vsftpd_commands(sb)
                counted[(name, step)] = (counts, files_sent,
                                         None if logged is None else after - logged)
        env = {"OVIX_BENCH_FTP_PASSWORD": ftpd.PASSWORD}
        mem = []
        for mb in upload_sizes:
            big = f"/bench/upload-{mb}.bin"
            with open(sb.path("/bench") + f"/upload-{mb}.bin", "wb") as f:
                f.truncate(mb * 1024 * 1024)
            peaks = {"ours": [], "curl": []}
            for r in range(2):
                for who in (("ours", "curl") if r == 0 else ("curl", "ours")):
                    if who == "ours":
                        argv = [TOOL, "upload", "127.0.0.1", str(PORT), ftpd.USER, big]
                        peaks[who].append(peak_kib(sb, argv, env))
                    else:
                        peaks[who].append(peak_kib(sb, ["curl", "-sS", "--netrc", "-T", big,
                                                        f"ftp://127.0.0.1:{PORT}/curl-{mb}.bin"]))
                    sb.run(["rm", "-f", f"{ftpd.HOME}/upload-{mb}.bin",
                            f"{ftpd.HOME}/curl-{mb}.bin"])
            sb.run(["rm", "-f", big])
            mem.append((kind, mb, max(p for p, _ in peaks["ours"]),
                        min(t for _, t in peaks["ours"]), max(p for p, _ in peaks["curl"]),
                        min(t for _, t in peaks["curl"])))
    return times, sent, counted, changed, mem


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--upload-mb", type=int, default=2048)
    parser.add_argument("--servers", default="vsftpd,pure-ftpd")
    args = parser.parse_args()
    memory = []
    for kind in args.servers.split(","):
        times, sent, counted, changed, mem = bench_server(
            kind, args.files, args.rounds, (args.upload_mb // 4, args.upload_mb))
        memory += mem
        print(f"\n{kind}: {args.files} files, best of {args.rounds} interleaved rounds "
              f"(every round in brackets); load average {os.getloadavg()[0]:.2f}")
        print("| client | first copy | rerun, no change | rerun, 1 % changed |")
        print("|---|---|---|---|")
        for name, _ in CLIENTS:
            cells = []
            for step in ("first", "same", "changed"):
                t = times[(name, step)]
                cells.append(f"{min(t):.2f} s ({', '.join(f'{x:.2f}' for x in t)}), "
                             f"{sent[(name, step)]} sent")
            print(f"| `{name}` | " + " | ".join(cells) + " |")
        ratio = [min(times[(CLIENTS[0][0], s)]) / min(times[(CLIENTS[1][0], s)])
                 for s in ("first", "same", "changed")]
        print("| ratio | " + " | ".join(f"{x:.2f}x" for x in ratio) + " |")
        print("\ncommands the server received (counting relay; vsftpd's own log in brackets)")
        print("| client | rerun | commands | per unchanged file | files sent | most sent |")
        print("|---|---|---|---|---|---|")
        for (name, step), (counts, files_sent, logged) in counted.items():
            total = sum(counts.values())
            unchanged = args.files - (changed if step == "changed" else 0)
            log_text = "" if logged is None else f" ({logged})"
            top = ", ".join(f"{v} {k}" for k, v in counts.most_common(4))
            print(f"| `{name}` | {'no change' if step == 'same' else f'1 % changed ({changed})'} "
                  f"| {total}{log_text} | {total / unchanged:.3f} | {files_sent} | {top} |")
    print()
    print("| server | upload | daemon peak RSS | time | `curl -T` peak RSS | time |")
    print("|---|---|---|---|---|---|")
    for kind, mb, daemon, dt, curl, ct in memory:
        print(f"| {kind} | {mb:,} MB | {daemon / 1024:.1f} MiB | {dt:.2f} s | "
              f"{curl / 1024:.1f} MiB | {ct:.2f} s |")


if __name__ == "__main__":
    main()
