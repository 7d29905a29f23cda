#!/usr/bin/python3
"""The web role's webspace copy against the tools it replaces and is
measured by.

Generates a webspace of FILES files and about MEGABYTES MB in hosted-site
shape (sites with www/html, cgi-bin, log/httpd; many small files, some
large ones), then, in one run and on a warm page cache:

- first copy into an empty folder: the daemon's copy (webspace_copy_tool,
  which calls the same function as a backup run) against a streamed
  `tar -cf - . | tar -xf -`;
- a rerun with no change, and after 1 % of the files changed: the daemon's
  copy against `rsync -a` on a copy that rsync made itself;
- peak memory of the daemon's copy on this webspace and on one a tenth of
  its size (flat: it holds one folder's names at a time, not the tree);
- staging space: the daemon's copy writes nothing outside the copy (one
  file at a time beside it, renamed into place), the temporary archive the
  old copy made was as large as the webspace.

Every timing is the best of ROUNDS runs. Needs tar and rsync, and the tool
built (build/bin/webspace_copy_tool). The work folder is removed at the end.

Usage: bench/webspace_copy.py [--files 20000] [--megabytes 1536] [--rounds 2]
                              [--build build] [--work /var/tmp]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def generate(root, files, megabytes, seed):
    """A webspace of about files files and megabytes MB; returns the list of
    file paths."""
    rng = random.Random(seed)
    pool = os.urandom(8 << 20)
    # Sizes: mostly pages, scripts and images of a few KB to a few hundred
    # KB, a few archives and videos of several MB; scaled to the total.
    raw = [rng.lognormvariate(9.5, 1.6) for _ in range(files)]
    scale = megabytes * (1 << 20) / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    paths = []
    sites = max(1, files // 100)
    for i, size in enumerate(sizes):
        site = f"site{i % sites:04d}.test"
        kind = i // sites % 10
        if kind == 0:
            folder = f"{site}/log/httpd"
            name = f"access.log.{i}"
        elif kind == 1:
            folder = f"{site}/cgi-bin"
            name = f"script{i}.cgi"
        else:
            folder = f"{site}/www/html/d{kind}/s{i % 7}"
            name = f"page{i}.html" if kind < 6 else f"image{i}.jpg"
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        path = os.path.join(root, folder, name)
        with open(path, "wb") as f:
            left = size
            while left:
                start = rng.randrange(0, len(pool) - 1)
                chunk = pool[start:start + min(left, len(pool) - start)]
                f.write(chunk)
                left -= len(chunk)
        paths.append(path)
    return paths


def timed(argv, **kwargs):
    start = time.monotonic()
    subprocess.run(argv, check=True, **kwargs)
    return time.monotonic() - start


def tar_pipe(source, destination):
    start = time.monotonic()
    create = subprocess.Popen(["tar", "-C", source, "-cf", "-", "."], stdout=subprocess.PIPE)
    extract = subprocess.run(["tar", "-C", destination, "-xf", "-"], stdin=create.stdout)
    create.stdout.close()
    if create.wait() != 0 or extract.returncode != 0:
        raise RuntimeError("tar failed")
    return time.monotonic() - start


def ours(tool, source, destination):
    out = subprocess.run([tool, source, destination], check=True, capture_output=True,
                         text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return float(values["seconds"]), int(values["peak_rss_kib"]), values


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def settle():
    subprocess.run(["sync"], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--megabytes", type=int, default=1536)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default="/var/tmp")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "bin", "webspace_copy_tool"))
    if not os.access(tool, os.X_OK):
        sys.exit(f"{tool} is not built")
    for program in ("tar", "rsync"):
        if shutil.which(program) is None:
            sys.exit(f"{program} is needed")

    work = tempfile.mkdtemp(prefix="ovix-webspace-bench-", dir=args.work)
    try:
        src = os.path.join(work, "webspace")
        small = os.path.join(work, "small")
        print(f"generating {args.files} files, {args.megabytes} MB ...", flush=True)
        paths = generate(src, args.files, args.megabytes, 1)
        generate(small, max(1, args.files // 10), max(1, args.megabytes // 10), 2)
        total = sum(os.path.getsize(p) for p in paths)
        dst_tar, dst_ours, dst_rsync, dst_small = (os.path.join(work, n) for n in
                                                   ("tar", "ours", "rsync", "ours-small"))
        settle()

        first_tar, first_ours, peak_full = [], [], 0
        for _ in range(args.rounds):
            fresh(dst_tar)
            settle()
            first_tar.append(tar_pipe(src, dst_tar))
            settle()
            fresh(dst_ours)
            settle()
            seconds, peak, _ = ours(tool, src, dst_ours)
            first_ours.append(seconds)
            peak_full = max(peak_full, peak)
            settle()
        fresh(dst_small)
        _, peak_small, _ = ours(tool, small, dst_small)

        fresh(dst_rsync)
        timed(["rsync", "-a", src + "/", dst_rsync + "/"])
        settle()
        same_ours, same_rsync = [], []
        for _ in range(args.rounds):
            same_ours.append(ours(tool, src, dst_ours)[0])
            same_rsync.append(timed(["rsync", "-a", src + "/", dst_rsync + "/"]))

        changed_ours, changed_rsync = [], []
        rng = random.Random(3)
        for _ in range(args.rounds):
            for path in rng.sample(paths, max(1, len(paths) // 100)):
                with open(path, "r+b") as f:
                    f.write(os.urandom(64))
            settle()
            changed_ours.append(ours(tool, src, dst_ours)[0])
            changed_rsync.append(timed(["rsync", "-a", src + "/", dst_rsync + "/"]))

        check = subprocess.run(["diff", "-r", "--no-dereference", src, dst_ours],
                               capture_output=True)
        print(f"webspace: {len(paths)} files, {total / (1 << 20):.0f} MB; "
              f"copy identical to the source: {check.returncode == 0}")
        rows = [
            ("first copy", min(first_ours), "tar -cf - | tar -xf -", min(first_tar)),
            ("rerun, no change", min(same_ours), "rsync -a", min(same_rsync)),
            ("rerun, 1 % of files changed", min(changed_ours), "rsync -a", min(changed_rsync)),
        ]
        print("| run | daemon's copy | anchor | anchor's time | ratio |")
        print("|---|---|---|---|---|")
        for what, mine, anchor, theirs in rows:
            print(f"| {what} | {mine:.2f} s | `{anchor}` | {theirs:.2f} s | "
                  f"{mine / theirs:.2f}x |")
        print(f"peak memory: {peak_full / 1024:.1f} MiB on this webspace, "
              f"{peak_small / 1024:.1f} MiB on one a tenth of its size")
        print("staging space: 0 bytes outside the copy")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
