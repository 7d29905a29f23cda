#!/usr/bin/python3
"""Benchmark of the remote backup's webspace mirror and set upload against
real FTP servers started inside a sandbox (vsftpd: SIZE and MDTM per file;
pure-ftpd: MLSD folder listings), with lftp and curl as anchors.

Usage (as root, after scripts/test has unpacked the servers):
    bench/ftp_mirror.py [--files N] [--upload-mb M]

For each server: a first mirror, a rerun with no change and a rerun after
1 % of the files changed, by the daemon's mirror (build/bin/ftp_mirror_tool)
and by `lftp mirror -R --only-newer`; wall time and FTP commands sent (the
clients' own counts; for vsftpd also its protocol log) per unchanged file.
Then the peak memory of an upload of an M MB file by the daemon's client and
by `curl -T`, and of one a quarter that size. Needs lftp and curl.
"""

import argparse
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


def ours(sb):
    env = {"OVIX_BENCH_FTP_PASSWORD": ftpd.PASSWORD}
    elapsed, out = timed(sb, [TOOL, "mirror", "127.0.0.1", str(PORT), ftpd.USER, WEBSPACE], env)
    m = re.search(r"RESULT sent=(\d+) unchanged=(\d+) failed=(\d+) commands=(\d+)", out)
    return elapsed, int(m.group(4)), int(m.group(1))


def lftp(sb):
    script = (f"set ftp:passive-mode on; set ftp:ssl-allow no; "
              f"open -p {PORT} 127.0.0.1; mirror -R --only-newer {WEBSPACE} /lftp; quit")
    elapsed, out = timed(sb, ["lftp", "-d", "-c", script])
    return elapsed, len(re.findall(r"^---> ", out, re.M)), out.count("---> STOR ")


def change(made, share):
    later = time.time() + 300
    step = int(1 / share)
    for path in made[::step]:
        path.write_bytes(path.read_bytes() + b"changed")
        os.utime(path, (later, later))
    return len(made[::step])


def peak_kib(sb, argv, env=None):
    _, out = timed(sb, ["/usr/bin/time", "-v", *map(str, argv)], env)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out).group(1))


def bench_server(kind, files, upload_mb):
    rows = []
    with Sandbox() as sb:
        sb.write_file("/root/.netrc", f"machine 127.0.0.1 login {ftpd.USER} "
                                      f"password {ftpd.PASSWORD}\n", mode=0o600)
        made = generate(sb, files)
        ftpd.start(sb, kind, PORT)
        for name, run in (("daemon mirror", ours), ("lftp mirror -R --only-newer", lftp)):
            first, _, _ = run(sb)
            before = vsftpd_commands(sb)
            t0, cmds0, sent0 = run(sb)
            after = vsftpd_commands(sb)
            logged = None if before is None else (after - before) / files
            rows.append((kind, name, "no change", first, t0, cmds0 / files, logged, sent0))
            changed = change(made, 0.01)
            t1, cmds1, sent1 = run(sb)
            rows.append((kind, name, f"1 % changed ({changed})", None, t1,
                         cmds1 / (files - changed), None, sent1))
            # The next client starts from the same webspace state.
        env = {"OVIX_BENCH_FTP_PASSWORD": ftpd.PASSWORD}
        mem = []
        for mb in (upload_mb // 4, upload_mb):
            big = f"/bench/upload-{mb}.bin"
            with open(sb.path("/bench") + f"/upload-{mb}.bin", "wb") as f:
                f.truncate(mb * 1024 * 1024)
            daemon = peak_kib(sb, [TOOL, "upload", "127.0.0.1", str(PORT), ftpd.USER, big], env)
            curl = peak_kib(sb, ["curl", "-sS", "--netrc", "-T", big,
                                 f"ftp://127.0.0.1:{PORT}/curl-{mb}.bin"])
            sb.run(["rm", "-f", f"{ftpd.HOME}/upload-{mb}.bin", f"{ftpd.HOME}/curl-{mb}.bin",
                    big])
            mem.append((kind, mb, daemon, curl))
    return rows, mem


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--upload-mb", type=int, default=1024)
    args = parser.parse_args()
    print("| server | client | run | first copy s | rerun s | commands per unchanged file "
          "| vsftpd log per file | files sent |")
    print("|---|---|---|---|---|---|---|---|")
    memory = []
    for kind in ("vsftpd", "pure-ftpd"):
        rows, mem = bench_server(kind, args.files, args.upload_mb)
        memory += mem
        for kind_, name, run, first, t, cmds, logged, sent in rows:
            print(f"| {kind_} | {name} | {run} | {'' if first is None else f'{first:.2f}'} "
                  f"| {t:.2f} | {cmds:.3f} | {'' if logged is None else f'{logged:.3f}'} "
                  f"| {sent} |")
    print()
    print("| server | upload MB | daemon peak RSS MiB | curl -T peak RSS MiB |")
    print("|---|---|---|---|")
    for kind, mb, daemon, curl in memory:
        print(f"| {kind} | {mb} | {daemon / 1024:.1f} | {curl / 1024:.1f} |")


if __name__ == "__main__":
    main()
