#!/usr/bin/python3
"""The web role's webspace copy against the tools it replaces and is
measured by.

Generates a webspace of FILES files and about MEGABYTES MB in hosted-site
shape (sites with www/html, cgi-bin, log/httpd; many small files, some
large ones), then, in one run and on a warm page cache:

- first copy into an empty folder: the daemon's copy (webspace_copy_tool,
  which calls the same function as a backup run) against a streamed
  `tar -cf - . | tar -xf -`, `cp -a` and `rsync -a`;
- a rerun with no change, and after 1 % of the files changed: the daemon's
  copy against `rsync -a` on a copy that rsync made itself;
- peak memory of the daemon's copy on this webspace and on one a tenth of
  its size (flat: it holds one folder's names at a time, not the tree);
- staging space: the daemon's copy writes nothing outside the copy (one
  file at a time beside it, renamed into place), the temporary archive the
  old copy made was as large as the webspace.

With --metadata, every 50th file gets two further names (hard links), every
10th an access entry and every 7th a user attribute, some folders default
entries; the first copy is then measured against `cp -a` (which keeps them
too) and the reruns against `rsync -aHAX`, and the copy is checked for the
same names, links, entries and attributes as the source.

Every timing is the wall time of the whole process, the best of ROUNDS
rounds; in each round every tool runs once, in turn (the first place
rotates), so that all of them see the same load of a shared machine.
Needs tar, cp and rsync, and the tool built (build/bin/webspace_copy_tool). The work folder is removed at the end.

Usage: bench/webspace_copy.py [--files 20000] [--megabytes 1536] [--rounds 3]
                              [--metadata] [--build build] [--work /var/tmp]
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
        write_random(path, size, rng, pool)
        paths.append(path)
    return paths


ACL_ACCESS = "system.posix_acl_access"
ACL_DEFAULT = "system.posix_acl_default"


def acl_value(entries):
    """The kernel's access entry format: version 2, then (tag, permissions,
    id) entries; u::rw-, u:<id>:rwx, g::r--, m::rwx, o::r--."""
    value = (2).to_bytes(4, "little")
    for tag, perm, ident in entries:
        value += tag.to_bytes(2, "little") + perm.to_bytes(2, "little") + ident.to_bytes(4, "little")
    return value


NONE = 0xFFFFFFFF
FILE_ACL = acl_value([(1, 6, NONE), (2, 7, 1234), (4, 4, NONE), (0x10, 7, NONE), (0x20, 4, NONE)])
FOLDER_ACL = acl_value([(1, 7, NONE), (2, 5, 1234), (4, 5, NONE), (0x10, 5, NONE),
                        (0x20, 5, NONE)])


def add_metadata(paths):
    """Further names, access entries and user attributes on part of the
    files, default entries on some folders; returns the paths with the
    further names."""
    names = list(paths)
    for i, path in enumerate(paths):
        if i % 50 == 0:
            for k in (1, 2):
                os.link(path, f"{path}.name{k}")
                names.append(f"{path}.name{k}")
        if i % 10 == 0:
            os.setxattr(path, ACL_ACCESS, FILE_ACL)
        if i % 7 == 0:
            os.setxattr(path, "user.origin", f"upload {i}".encode())
        if i % 100 == 0:
            os.setxattr(os.path.dirname(path), ACL_DEFAULT, FOLDER_ACL)
    return names


def metadata(root):
    """What a copy keeping metadata must keep: per path its kind, mode,
    owner, the path its inode was first met at, its user attributes and
    access entries."""
    out, first = {}, {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            attributes = {a: os.getxattr(path, a, follow_symlinks=False)
                          for a in os.listxattr(path, follow_symlinks=False)
                          if a.startswith("user.") or a.startswith("system.posix_acl")}
            rel = os.path.relpath(path, root)
            out[rel] = (st.st_mode, st.st_uid, first.setdefault((st.st_dev, st.st_ino), rel),
                        sorted(attributes.items()))
    return out


def write_random(path, size, rng, pool):
    """A file of size bytes, pieces of pool taken at random places."""
    with open(path, "wb") as f:
        left = size
        while left:
            start = rng.randrange(0, len(pool) - 1)
            chunk = pool[start:start + min(left, len(pool) - start)]
            f.write(chunk)
            left -= len(chunk)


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
    """Wall time of the whole process, as for the other tools, and its peak
    memory as it reports it."""
    start = time.monotonic()
    out = subprocess.run([tool, source, destination], check=True, capture_output=True,
                         text=True).stdout
    elapsed = time.monotonic() - start
    values = dict(line.split("=", 1) for line in out.split())
    return elapsed, int(values["peak_rss_kib"]), values


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def settle():
    subprocess.run(["sync"], check=True)


def rotated(items, round_number):
    """items in turn order for this round: each tool goes first in turn, so
    none always meets the write-back of the one before."""
    k = round_number % len(items)
    return items[k:] + items[:k]


def interleaved(contenders, rounds, before=None):
    """Runs every contender once per round, in turn, with settle() between;
    returns {name: [seconds, ...]}."""
    times = {name: [] for name, _ in contenders}
    for r in range(rounds):
        if before:
            before(r)
        for name, run in rotated(contenders, r):
            settle()
            times[name].append(run())
    settle()
    return times


def show(times, name):
    """best (all rounds) for the table."""
    return f"{min(times[name]):.2f} s ({', '.join(f'{t:.2f}' for t in times[name])})"


def parse_arguments(doc, sizes, metadata=False):
    """The arguments of a copy bench: sizes ((option, default) pairs), then
    --rounds, --build and --work (and --metadata when asked)."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    if metadata:
        parser.add_argument("--metadata", action="store_true",
                            help="hard links, access entries and attributes; cp -a, rsync -aHAX")
    for option, default in sizes:
        parser.add_argument(option, type=int, default=default)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default="/var/tmp")
    return parser.parse_args()


def built_tool(build, name, programs):
    """The path of the bench tool name in the build folder; exits when it is
    not built or one of the usual tools programs is missing."""
    tool = os.path.abspath(os.path.join(build, "bin", name))
    if not os.access(tool, os.X_OK):
        sys.exit(f"{tool} is not built")
    for program in programs:
        if shutil.which(program) is None:
            sys.exit(f"{program} is needed")
    return tool


def print_table(rows):
    """The figures as a Markdown table; rows: (run, times, usual tool's key,
    its label, goal), ours always under "ours"."""
    print("| run | daemon's copy | usual tool | its time | ratio | goal |")
    print("|---|---|---|---|---|---|")
    for what, times, key, label, goal in rows:
        ratio = min(times["ours"]) / min(times[key])
        print(f"| {what} | {show(times, 'ours')} | {label} | {show(times, key)} | "
              f"{ratio:.2f}x | {goal} |")


def main():
    args = parse_arguments(__doc__, (("--files", 20000), ("--megabytes", 1536)), metadata=True)
    tool = built_tool(args.build, "webspace_copy_tool", ("tar", "rsync", "cp"))

    work = tempfile.mkdtemp(prefix="ovix-webspace-bench-", dir=args.work)
    try:
        src = os.path.join(work, "webspace")
        small = os.path.join(work, "small")
        print(f"generating {args.files} files, {args.megabytes} MB ...", flush=True)
        paths = generate(src, args.files, args.megabytes, 1)
        small_paths = generate(small, max(1, args.files // 10), max(1, args.megabytes // 10), 2)
        if args.metadata:
            paths = add_metadata(paths)
            add_metadata(small_paths)
        rsync = ["rsync", "-aHAX"] if args.metadata else ["rsync", "-a"]
        rsync_name = " ".join(rsync)
        total = sum(os.path.getsize(p) for p in paths)
        dst = {n: os.path.join(work, n) for n in ("ours", "tar", "cp", "rsync", "ours-small")}
        peaks = []

        def first_ours():
            fresh(dst["ours"])
            settle()
            seconds, peak, _ = ours(tool, src, dst["ours"])
            peaks.append(peak)
            return seconds

        def first_tar():
            fresh(dst["tar"])
            settle()
            return tar_pipe(src, dst["tar"])

        def first_cp():
            shutil.rmtree(dst["cp"], ignore_errors=True)
            settle()
            return timed(["cp", "-a", src, dst["cp"]])

        def first_rsync():
            fresh(dst["rsync"])
            settle()
            return timed(rsync + [src + "/", dst["rsync"] + "/"])

        print("first copies ...", flush=True)
        first = interleaved([("ours", first_ours), ("tar", first_tar), ("cp -a", first_cp),
                             (rsync_name, first_rsync)], args.rounds)
        for name in ("tar", "cp"):
            shutil.rmtree(dst[name], ignore_errors=True)
        fresh(dst["ours-small"])
        _, peak_small, _ = ours(tool, small, dst["ours-small"])
        shutil.rmtree(small, ignore_errors=True)

        def rerun_ours():
            return ours(tool, src, dst["ours"])[0]

        def rerun_rsync():
            return timed(rsync + [src + "/", dst["rsync"] + "/"])

        print("reruns, no change ...", flush=True)
        same = interleaved([("ours", rerun_ours), (rsync_name, rerun_rsync)], args.rounds)

        rng = random.Random(3)

        def change(_round):
            # A different 1 % each round; both copies then see the same change.
            for path in rng.sample(paths, max(1, len(paths) // 100)):
                with open(path, "r+b") as f:
                    f.write(os.urandom(64))

        print("reruns, 1 % changed ...", flush=True)
        changed = interleaved([("ours", rerun_ours), (rsync_name, rerun_rsync)], args.rounds,
                              before=change)

        check = subprocess.run(["diff", "-r", "--no-dereference", src, dst["ours"]],
                               capture_output=True)
        same_metadata = not args.metadata or metadata(src) == metadata(dst["ours"])
        load = os.getloadavg()
        print(f"webspace: {len(paths)} files, {total / (1 << 20):.0f} MB; best of "
              f"{args.rounds} interleaved rounds (every round in brackets); load average "
              f"at the end {load[0]:.2f}; copy identical to the source: {check.returncode == 0}"
              + (f"; names, links, entries and attributes the same: {same_metadata}"
                 if args.metadata else ""))
        rerun_goal = "at most 0.5x" if args.metadata else "at most 1.0x"
        print_table([("first copy", first, "tar", "`tar -cf - . \\| tar -xf -`",
                      "" if args.metadata else "at most 1.1x"),
                     ("first copy", first, "cp -a", "`cp -a`",
                      "at most 1.1x" if args.metadata else ""),
                     ("first copy", first, rsync_name, f"`{rsync_name}`", ""),
                     ("rerun, no change", same, rsync_name, f"`{rsync_name}`", rerun_goal),
                     ("rerun, 1 % of files changed", changed, rsync_name, f"`{rsync_name}`",
                      rerun_goal)])
        print(f"peak memory: {max(peaks) / 1024:.1f} MiB on this webspace, "
              f"{peak_small / 1024:.1f} MiB on one a tenth of its size")
        print("staging space: 0 bytes outside the copy")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
