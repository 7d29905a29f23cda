#!/usr/bin/python3
"""How long a site's INSERT waits while its database is dumped.

Fills a database of the local MariaDB server (reached as root over its
socket) with ROWS rows in an InnoDB table, starts mysqldump on it the way the
backup daemon does, and times one INSERT into that table shortly after the
dump began: once with the dump locking the tables (as every dump did), once
as one consistent snapshot (--single-transaction, what the daemon does now
for databases whose tables are all InnoDB). The database is dropped again.

Usage: bench/dump_insert_wait.py [ROWS]   (default 1500000, about 300 MB)
"""

import os
import secrets
import subprocess
import sys
import tempfile
import time

from database_dump import SOCKET, root_sql as sql

BASE = ["--compact", "--force", "-n", "--add-drop-table", "--default-character-set=utf8mb4",
        "--routines", "--events"]


def fill(database, rows):
    sql(f"CREATE DATABASE `{database}`")
    sql("CREATE TABLE visits (id INT AUTO_INCREMENT PRIMARY KEY, page VARCHAR(200), "
        "seen DATETIME) ENGINE=InnoDB", database)
    batch = 50000
    done = 0
    while done < rows:
        n = min(batch, rows - done)
        sql("INSERT INTO visits (page, seen) SELECT REPEAT('x', 180), NOW() FROM "
            f"seq_1_to_{n}", database)
        done += n


def insert_wait(database, extra):
    with tempfile.TemporaryDirectory() as folder:
        dump = subprocess.Popen(["mysqldump", f"--socket={SOCKET}", *BASE, *extra,
                                 f"--result-file={folder}/dump", "--databases", "--", database])
        time.sleep(0.5)  # the dump is under way
        started = time.monotonic()
        sql("INSERT INTO visits (page, seen) VALUES ('/new', NOW())", database)
        waited = time.monotonic() - started
        dump_running = dump.poll() is None
        dump.wait()
        size = os.path.getsize(f"{folder}/dump")
    return waited, dump_running, size


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1500000
    database = f"ovt_bench_{secrets.token_hex(4)}"
    try:
        fill(database, rows)
        for label, extra in (("locked tables", []), ("single transaction", ["--single-transaction"])):
            waited, running, size = insert_wait(database, extra)
            print(f"{label:>20}: INSERT waited {waited * 1000:8.1f} ms "
                  f"(dump of {size / 1e6:.0f} MB {'still running' if running else 'had ended'})")
    finally:
        sql(f"DROP DATABASE IF EXISTS `{database}`")


if __name__ == "__main__":
    main()
