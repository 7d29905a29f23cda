#!/usr/bin/python3
"""How long a run's database dumps take one at a time and two at a time.

Fills DATABASES databases of the local MariaDB server (reached as root over
its socket) with ROWS rows each in an InnoDB table, then dumps all of them
with mysqldump and the daemon's arguments (one consistent snapshot, routines
and events, utf8mb4), once one after the other and once WORKERS at a time,
as the daemon now does (as many as the machine has cores, at most 4). Best
of ROUNDS rounds each; the dumps of both ways must be byte for byte the
same. The databases are dropped again.

Usage: bench/parallel_dumps.py [--databases N] [--rows R] [--workers W] [--rounds K]
"""

import argparse
import concurrent.futures
import filecmp
import os
import secrets
import subprocess
import tempfile
import time

from dump_insert_wait import SOCKET, sql  # noqa: E402  (the same client calls)
DUMP_ARGS = ["--compact", "--force", "-n", "--add-drop-table", "--default-character-set=utf8mb4",
             "--single-transaction", "--routines", "--events"]


def fill(database, rows):
    sql(f"CREATE DATABASE `{database}`")
    sql("CREATE TABLE visits (id INT AUTO_INCREMENT PRIMARY KEY, page VARCHAR(200), "
        "seen DATETIME, hits INT) ENGINE=InnoDB", database)
    done = 0
    while done < rows:
        n = min(50000, rows - done)
        sql("INSERT INTO visits (page, seen, hits) SELECT CONCAT('/page/', seq, REPEAT('x', 120)), "
            f"'2024-12-09 12:00:00', seq FROM seq_1_to_{n}", database)
        done += n


def dump(database, folder):
    subprocess.run(["mysqldump", f"--socket={SOCKET}", *DUMP_ARGS,
                    f"--result-file={folder}/{database}", "--databases", "--", database],
                   check=True)


def timed(databases, workers, folder):
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for future in [pool.submit(dump, name, folder) for name in databases]:
            future.result()
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--databases", type=int, default=8)
    parser.add_argument("--rows", type=int, default=300000)
    parser.add_argument("--workers", type=int,
                        default=max(1, min(os.cpu_count() or 1, 4)))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tag = secrets.token_hex(4)
    databases = [f"ovt_pdump_{tag}_{i}" for i in range(args.databases)]
    try:
        for name in databases:
            fill(name, args.rows)
        with tempfile.TemporaryDirectory(dir="/var/tmp") as one, \
                tempfile.TemporaryDirectory(dir="/var/tmp") as many:
            serial = min(timed(databases, 1, one) for _ in range(args.rounds))
            parallel = min(timed(databases, args.workers, many) for _ in range(args.rounds))
            same = all(filecmp.cmp(f"{one}/{n}", f"{many}/{n}", shallow=False) for n in databases)
            size = sum(os.path.getsize(f"{one}/{n}") for n in databases)
        print(f"{args.databases} databases, {size / 1e6:.0f} MB of dumps, best of {args.rounds}")
        print(f"  one at a time: {serial:7.2f} s")
        print(f"  {args.workers} at a time:  {parallel:7.2f} s  ({parallel / serial:.2f}x)")
        print(f"  dumps identical: {'yes' if same else 'NO'}")
    finally:
        for name in databases:
            sql(f"DROP DATABASE IF EXISTS `{name}`")


if __name__ == "__main__":
    main()
