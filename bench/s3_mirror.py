#!/usr/bin/python3
"""Benchmark of the remote backup to an object store: the set archive's
multipart upload and the webspace mirror, against a real one-node Ceph
cluster's S3 gateway started in a sandbox (tests/system/objectstore.py),
with s3cmd as the anchor.

Usage (as root, with the object store's packages installed, after a build):
    bench/s3_mirror.py [--rounds 2] [--upload-mb 2048] [--files 20000]
                       [--s3cmd-chunk-mb 8] [--parts upload,mirror]
                       [--mirror-clients ours,s3cmd]

The clients run in a sandbox of their own that reaches the gateway through
a relay on its loopback (ObjectStore.reach_from), as the system tests do.
Everything generated lives in the two sandboxes (their tmpfs) and goes with
them; the big files and the buckets are removed as soon as they are done.

upload: files of M/4 and M MiB of random bytes; in interleaved rounds (the
first place alternating) `s3_tool upload FILE` (the archive's upload as a
backup run makes it, parts of 8 MiB) and `s3cmd put` with parts of
--s3cmd-chunk-mb (8: the same parts as ours; s3cmd's own default is 15),
each under /usr/bin/time -v: wall time and peak resident memory. After
every upload the object's size is checked, and its ETag (the gateway's MD5
of the parts' MD5s, computed from the bytes it received) against the one
computed here from the file; then the object is deleted and the gateway's
garbage collector run, so that the store's 4 GiB disk never holds two.

mirror: FILES files in hosted-site shape (as bench/ftp_mirror.py makes
them); in interleaved rounds, each round in a new bucket, a first mirror
and a rerun with no change by `s3_tool mirror` and by `s3cmd sync` (each
under a prefix of its own); wall time of each, and the requests our mirror
made (it counts them) per unchanged file on the rerun.
"""

import argparse
import hashlib
import os
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "system"))

import objectstore  # noqa: E402
from sandbox import Sandbox  # noqa: E402
# The webspace of the FTP bench (the same shape and place) and its timer.
from ftp_mirror import WEBSPACE, generate, timed  # noqa: E402

TOOL = REPO / "build" / "bin" / "s3_tool"
BIG = "/bench/big"
OUR_PART = 8 * 1024 * 1024


def random_file(sb, name, mb):
    """A file of mb MiB of random bytes (nothing on the way compresses it)."""
    path = sb.path(BIG) + "/" + name
    with open(path, "wb") as f:
        for _ in range(mb // 16):
            f.write(os.urandom(16 * 1024 * 1024))
        f.write(os.urandom((mb % 16) * 1024 * 1024))
    return f"{BIG}/{name}"


def multipart_etag(host_path, part_bytes):
    """The ETag of a multipart upload of the file in parts of part_bytes:
    the MD5 of the parts' MD5s, then "-" and the number of parts."""
    digests = []
    with open(host_path, "rb") as f:
        while True:
            chunk = f.read(part_bytes)
            if not chunk:
                break
            digests.append(hashlib.md5(chunk).digest())
    return f"{hashlib.md5(b''.join(digests)).hexdigest()}-{len(digests)}"


def peak_kib(out):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out).group(1))


class Bench:
    def __init__(self, store, client):
        self.store = store
        self.sb = client

    def env(self, bucket, prefix):
        return {"OVIX_BENCH_S3_ENDPOINT": self.store.endpoint,
                "OVIX_BENCH_S3_REGION": self.store.region,
                "OVIX_BENCH_S3_BUCKET": bucket,
                "OVIX_BENCH_S3_PREFIX": prefix,
                "OVIX_BENCH_S3_ACCESS_KEY": self.store.access_key,
                "OVIX_BENCH_S3_SECRET_KEY": self.store.secret_key}

    def s3cmd(self, *args):
        return ["s3cmd", "-c", objectstore.CLIENT_CONF, "--no-progress", *args]

    def ours(self, argv, bucket, prefix, peak=False):
        head = ["/usr/bin/time", "-v"] if peak else []
        elapsed, out = timed(self.sb, [*head, TOOL, *argv], self.env(bucket, prefix))
        m = re.search(r"RESULT sent=(\d+) unchanged=(\d+) failed=(\d+) requests=(\d+)", out)
        if m is None or m.group(3) != "0":
            raise RuntimeError(f"s3_tool {argv[0]}: {out[-800:]}")
        counts = {k: int(v) for k, v in zip(("sent", "unchanged", "failed", "requests"), m.groups())}
        if peak:
            counts["peak"] = peak_kib(out)
        return elapsed, out, counts

    def collect_garbage(self):
        """Frees the deleted objects' parts now (the gateway keeps them for
        hours by default)."""
        self.store._admin(["radosgw-admin", "-c", objectstore.CONF, "gc", "process",
                           "--include-all"], timeout=600)

    # ---- the archive's upload -------------------------------------------

    def upload(self, sizes, rounds, chunk_mb):
        bucket = "bench-upload"
        self.store.create_bucket(bucket)
        self.sb.makedirs(BIG)
        rows = []
        try:
            for mb in sizes:
                name = f"archive-{mb}.bin"
                path = random_file(self.sb, name, mb)
                host = self.sb.path(path)
                size = os.path.getsize(host)
                chunk = chunk_mb * 1024 * 1024
                # s3cmd sends a file of one chunk or less by a plain PUT,
                # whose ETag is the file's MD5; ours is always multipart.
                with open(host, "rb") as f:
                    whole = hashlib.md5(f.read()).hexdigest() if size <= chunk else None
                want = {"ours": multipart_etag(host, OUR_PART),
                        "s3cmd": whole or multipart_etag(host, chunk)}
                runs = {"ours": [], "s3cmd": []}
                for r in range(rounds):
                    for who in (("ours", "s3cmd") if r % 2 == 0 else ("s3cmd", "ours")):
                        key = f"{who}-{name}"
                        if who == "ours":
                            elapsed, out, counts = self.ours(["upload", path], bucket, "",
                                                             peak=True)
                            # s3_tool stores FILE under its own name.
                            key = name
                        else:
                            counts = None
                            elapsed, out = timed(self.sb, ["/usr/bin/time", "-v", *self.s3cmd(
                                "put", f"--multipart-chunk-size-mb={chunk_mb}", path,
                                f"s3://{bucket}/{key}")])
                        runs[who].append((elapsed, peak_kib(out) if who != "ours" else None,
                                          counts))
                        print(f"  {mb} MB, round {r + 1}: {who} {elapsed:.2f} s", flush=True)
                        stored = self.store.objects(bucket, key).get(key)
                        etag = self.store.object_info(bucket, key).get("etag", "").strip('"')
                        if stored != size or etag != want[who]:
                            raise RuntimeError(f"{who}: {key} stored with size {stored} "
                                               f"(file {size}), ETag {etag} (want {want[who]})")
                        self.sb_delete(bucket, key)
                rows.append((mb, runs))
                self.sb.run(["rm", "-f", path])
        finally:
            self.store.remove_bucket(bucket)
            self.collect_garbage()
            self.sb.run(["rm", "-rf", BIG])
        return rows

    def sb_delete(self, bucket, key):
        result = self.store.s3cmd("del", f"s3://{bucket}/{key}")
        if result.returncode != 0:
            raise RuntimeError(f"s3cmd del: {result.stderr[-400:]}")
        self.collect_garbage()

    # ---- the webspace mirror --------------------------------------------

    def mirror(self, files, rounds, clients):
        generate(self.sb, files)
        times = {(who, step): [] for who in clients for step in ("first", "same")}
        counts = {}
        try:
            for r in range(rounds):
                bucket = f"bench-mirror-{r}"
                self.store.create_bucket(bucket)
                try:
                    for step in ("first", "same"):
                        for who in (clients if r % 2 == 0 else clients[::-1]):
                            if who == "ours":
                                elapsed, _, c = self.ours(["mirror", WEBSPACE], bucket, "ours/")
                                counts[(r, step)] = c
                            else:
                                elapsed, out = timed(self.sb, self.s3cmd(
                                    "sync", WEBSPACE + "/", f"s3://{bucket}/s3cmd/webspace/"))
                            times[(who, step)].append(elapsed)
                            made = f", {c['requests']} requests" if who == "ours" else ""
                            print(f"  round {r + 1}, {step}: {who} {elapsed:.2f} s{made}",
                                  flush=True)
                    listed = self.store.objects(bucket)
                    ours = sum(1 for k in listed if k.startswith("ours/webspace/"))
                    theirs = sum(1 for k in listed if k.startswith("s3cmd/webspace/"))
                    if ours != files or theirs != (files if "s3cmd" in clients else 0):
                        raise RuntimeError(f"objects after round {r}: ours {ours}, "
                                           f"s3cmd {theirs}, files {files}")
                finally:
                    self.store.remove_bucket(bucket)
        finally:
            self.sb.run(["rm", "-rf", WEBSPACE], timeout=600)
        return times, counts


def cells(values):
    return f"{min(values):.2f} s ({', '.join(f'{x:.2f}' for x in values)})"


def report_upload(rows, chunk_mb):
    print(f"\nupload: best of the rounds (every round in brackets); s3cmd parts of "
          f"{chunk_mb} MiB, ours 8 MiB; load average {os.getloadavg()[0]:.2f}")
    print("| file | `s3_tool upload` | peak RSS | requests | `s3cmd put` | peak RSS | ratio |")
    print("|---|---|---|---|---|---|---|")
    for mb, runs in rows:
        ours = [t for t, _, _ in runs["ours"]]
        theirs = [t for t, _, _ in runs["s3cmd"]]
        our_peak = max(c["peak"] for _, _, c in runs["ours"])
        their_peak = max(p for _, p, _ in runs["s3cmd"])
        requests = runs["ours"][0][2]["requests"]
        print(f"| {mb:,} MB | {cells(ours)} | {our_peak / 1024:.1f} MiB | {requests} | "
              f"{cells(theirs)} | {their_peak / 1024:.1f} MiB | {min(ours) / min(theirs):.2f}x |")


def report_mirror(files, times, counts, clients):
    print(f"\nmirror: {files} files, best of the rounds (every round in brackets); "
          f"load average {os.getloadavg()[0]:.2f}")
    print("| client | first mirror | rerun, no change |")
    print("|---|---|---|")
    for who, name in (("ours", "s3_tool mirror"), ("s3cmd", "s3cmd sync")):
        if who not in clients:
            continue
        print(f"| `{name}` | {cells(times[(who, 'first')])} | {cells(times[(who, 'same')])} |")
    if len(clients) == 2:
        print("| ratio | " + " | ".join(
            f"{min(times[('ours', s)]) / min(times[('s3cmd', s)]):.2f}x" for s in ("first", "same"))
            + " |")
    print("\nrequests of our mirror")
    print("| round | run | sent | unchanged | requests | per unchanged file |")
    print("|---|---|---|---|---|---|")
    for (r, step), c in sorted(counts.items()):
        per = c["requests"] / c["unchanged"] if c["unchanged"] else float("nan")
        print(f"| {r + 1} | {'first' if step == 'first' else 'rerun, no change'} | {c['sent']} "
              f"| {c['unchanged']} | {c['requests']} | {per:.5f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--upload-mb", type=int, default=2048)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--s3cmd-chunk-mb", type=int, default=8)
    parser.add_argument("--parts", default="upload,mirror")
    # "ours" alone: s3cmd's first sync of 20,000 files takes about 20 minutes.
    parser.add_argument("--mirror-clients", default="ours,s3cmd")
    args = parser.parse_args()
    if not objectstore.available():
        sys.exit("the object store's packages are not installed (scripts/packages.sh)")
    parts = args.parts.split(",")
    with Sandbox() as store_sb, Sandbox() as client:
        store = objectstore.ObjectStore(store_sb)
        try:
            store.start()
            print(f"object store up in {store.start_seconds:.1f} s", flush=True)
            store.reach_from(client)
            bench = Bench(store, client)
            if "upload" in parts:
                rows = bench.upload((args.upload_mb // 4, args.upload_mb), args.rounds,
                                    args.s3cmd_chunk_mb)
                report_upload(rows, args.s3cmd_chunk_mb)
                sys.stdout.flush()
            if "mirror" in parts:
                clients = tuple(args.mirror_clients.split(","))
                times, counts = bench.mirror(args.files, args.rounds, clients)
                report_mirror(args.files, times, counts, clients)
        finally:
            store.stop()


if __name__ == "__main__":
    main()
