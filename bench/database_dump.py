#!/usr/bin/python3
"""The database role's dumps and their load against raw mysqldump and mysql.

Fills two databases of the local MariaDB server with about MEGABYTES MB of
generated rows (a shop: InnoDB, orders and customers with indexes; a forum:
MyISAM posts), then, interleaved round by round (ours, raw, raw, ours, ...):

- dump: the daemon's dump of both (build/bin/database_dump_tool, which calls
  BackupDatabase::backupDatabaseServer as a backup run does) against
  `mysqldump --routines --events --databases NAME > NAME.sql` for each, with
  --single-transaction for the InnoDB one (the consistency the daemon
  chooses for it), one after the other;
- load: the restore of both from the daemon's set (database_load_tool, which
  calls RestoreDBServer::restoreDatabaseServer as ovixrestore does: create,
  load with the mysql client, grant) against `mysql < NAME.sql` of the raw
  dumps; every table's checksum is checked after each load.

Both sides log in over TCP on 127.0.0.1:3306 as an administrator account
made for the run (its password in the environment, as the daemon passes
it). Every timing is the wall time of the whole process (processes), best
of ROUNDS. The databases, the account, the users the restore grants and
the dumps are removed at the end. Run as root, with the MariaDB server
started (scripts/services.sh ensure_mariadb).

Usage: bench/database_dump.py [--megabytes 300] [--rounds 3] [--load-rounds 2]
"""

import argparse
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
SOCKET = "/run/mysqld/mysqld.sock"
HOST, PORT = "127.0.0.1", "3306"
# The question the daemon asks before its dumps (which databases need locks).
LOCKING_QUERY = ("SELECT DISTINCT HEX(TABLE_SCHEMA) FROM information_schema.TABLES "
                 "WHERE TABLE_TYPE = 'BASE TABLE' AND (ENGINE IS NULL OR ENGINE <> 'InnoDB')")


def root_sql(statement, database=None):
    """Runs statement as root over the socket; the rows as text."""
    argv = ["mysql", f"--socket={SOCKET}", "-N", "-B", "-e", statement]
    if database:
        argv.insert(1, f"--database={database}")
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def fill_shop(name, rows):
    root_sql(f"CREATE DATABASE `{name}`")
    root_sql("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(100), email VARCHAR(120),"
             " address TEXT, created DATETIME, KEY (email)) ENGINE=InnoDB", name)
    root_sql("CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, customer INT, "
             "total DECIMAL(10,2), status VARCHAR(20), note TEXT, placed DATETIME, "
             "KEY (customer), KEY (placed)) ENGINE=InnoDB", name)
    root_sql("CREATE PROCEDURE order_count() SELECT COUNT(*) FROM orders", name)
    customers = max(1, rows // 10)
    root_sql("INSERT INTO customers SELECT seq, CONCAT('Customer ', seq), "
             "CONCAT(MD5(seq), '@example.test'), REPEAT(MD5(seq * 7), 4), "
             f"NOW() - INTERVAL seq MINUTE FROM seq_1_to_{customers}", name)
    done, batch = 0, 100000
    while done < rows:
        n = min(batch, rows - done)
        root_sql("INSERT INTO orders (customer, total, status, note, placed) SELECT "
                 f"1 + seq % {customers}, (seq % 100000) / 100, ELT(1 + seq % 3, 'new', "
                 "'paid', 'sent'), CONCAT(SHA2(seq, 256), ' O''Neil \\\\ \"x\"\\t', MD5(seq)), "
                 f"NOW() - INTERVAL seq SECOND FROM seq_{done + 1}_to_{done + n}", name)
        done += n


def fill_forum(name, rows):
    root_sql(f"CREATE DATABASE `{name}`")
    root_sql("CREATE TABLE posts (id INT AUTO_INCREMENT PRIMARY KEY, topic INT, author "
             "VARCHAR(60), body MEDIUMTEXT, posted DATETIME, KEY (topic)) ENGINE=MyISAM", name)
    done, batch = 0, 100000
    while done < rows:
        n = min(batch, rows - done)
        root_sql("INSERT INTO posts (topic, author, body, posted) SELECT seq % 997, "
                 "CONCAT('user', seq % 5000), CONCAT(REPEAT(MD5(seq), 5), ' Grüße 日本'), "
                 f"NOW() FROM seq_{done + 1}_to_{done + n}", name)
        done += n


def checksums(names):
    out = []
    for name in names:
        tables = root_sql("SHOW TABLES", name).split()
        for table in tables:
            out.append(root_sql(f"CHECKSUM TABLE `{name}`.`{table}` EXTENDED").strip())
    return out


def run_timed(argv, env, stdin=None, stdout=None):
    start = time.monotonic()
    result = subprocess.run(argv, env=env, stdin=stdin, stdout=stdout or subprocess.PIPE,
                            stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError(f"{argv[:2]} failed: {result.stderr.decode(errors='replace')[-500:]}")
    return elapsed, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--megabytes", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--load-rounds", type=int, default=2)
    parser.add_argument("--build", default=str(REPO / "build"))
    args = parser.parse_args()
    dump_tool = os.path.join(args.build, "bin", "database_dump_tool")
    load_tool = os.path.join(args.build, "bin", "database_load_tool")
    for tool in (dump_tool, load_tool):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is not built")

    tag = secrets.token_hex(4)
    admin, password = f"ovt_bench_admin_{tag}", "B " + secrets.token_hex(12) + " '$x"
    shop, forum = f"ovt_bench_{tag}_shop", f"ovt_bench_{tag}_forum"
    names = [shop, forum]
    env = dict(os.environ, MYSQL_PWD=password, OVIX_BENCH_DB_PASSWORD=password)
    login = ["-h", HOST, "-P", PORT, "-u", admin]
    # A backup location must lie in folders closed to all but root.
    work = tempfile.mkdtemp(prefix="ovix-db-bench-", dir="/var/lib")
    os.chmod(work, 0o700)
    uptime = int(root_sql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                          "WHERE VARIABLE_NAME='UPTIME'"))
    try:
        for host in ("127.0.0.1", "localhost"):
            root_sql(f"CREATE USER '{admin}'@'{host}' IDENTIFIED BY '{password.replace(chr(39), chr(39) * 2)}';"
                     f"GRANT ALL PRIVILEGES ON *.* TO '{admin}'@'{host}' WITH GRANT OPTION")
        # Rows of about 300 and 200 bytes in the dump; 60 % in the shop.
        mb = args.megabytes
        print(f"filling {mb} MB ...", flush=True)
        fill_shop(shop, int(mb * 0.6 * (1 << 20) / 300))
        fill_forum(forum, int(mb * 0.4 * (1 << 20) / 200))
        before = checksums(names)

        location = os.path.join(work, "location")
        raw = os.path.join(work, "raw")
        os.makedirs(location)
        os.makedirs(raw)
        panel = os.path.join(work, "Ovix.conf")
        Path(panel).write_text('DatabaseServiceName = "/bin/true"\n')

        def ours_dump():
            elapsed, out = run_timed([dump_tool, location, HOST, PORT, admin, *names], env)
            return elapsed, out.decode().split("SET ", 1)[1].strip()

        synced = []

        def raw_dump():
            """The dumps' time; the time to put them on disk, as the daemon
            does before it counts a dump as made, goes to synced."""
            total = flush = 0.0
            for name in names:
                extra = ["--single-transaction"] if name == shop else []
                path = os.path.join(raw, name + ".sql")
                with open(path, "wb") as out:
                    total += run_timed(["mysqldump", *login, *extra, "--routines", "--events",
                                        "--databases", name], env, stdout=out)[0]
                flush += run_timed(["sync", path], env)[0]
            synced.append(total + flush)
            return total

        times = {"ours": [], "raw": []}
        set_folder = None
        print("dumps ...", flush=True)
        for r in range(args.rounds):
            order = ("ours", "raw") if r % 2 == 0 else ("raw", "ours")
            for who in order:
                subprocess.run(["sync"], check=True)
                if who == "ours":
                    elapsed, set_folder = ours_dump()
                else:
                    elapsed = raw_dump()
                times[who].append(elapsed)
        start = time.monotonic()
        root_sql(LOCKING_QUERY)
        locking_query = time.monotonic() - start
        dump_sizes = {
            "ours": sum(os.path.getsize(os.path.join(set_folder, "db", "data", n)) for n in names),
            "raw": sum(os.path.getsize(os.path.join(raw, n + ".sql")) for n in names)}

        def drop_all():
            for name in names:
                root_sql(f"DROP DATABASE IF EXISTS `{name}`")

        def ours_load():
            drop_all()
            entries = [f"{n}:{n}" for n in names]
            elapsed, _ = run_timed([load_tool, set_folder, panel, HOST, PORT, admin, *entries],
                                   env)
            return elapsed

        def raw_load():
            drop_all()
            total = 0.0
            for name in names:
                with open(os.path.join(raw, name + ".sql"), "rb") as dump:
                    total += run_timed(["mysql", *login], env, stdin=dump)[0]
            return total

        loads = {"ours": [], "raw": []}
        verified = {"ours": True, "raw": True}
        print("loads ...", flush=True)
        for r in range(args.load_rounds):
            order = ("ours", "raw") if r % 2 == 0 else ("raw", "ours")
            for who in order:
                subprocess.run(["sync"], check=True)
                loads[who].append(ours_load() if who == "ours" else raw_load())
                verified[who] = verified[who] and checksums(names) == before

        now = int(root_sql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                           "WHERE VARIABLE_NAME='UPTIME'"))
        load = os.getloadavg()
        print(f"two databases, dumps of {dump_sizes['raw'] / 1e6:.0f} MB (raw) and "
              f"{dump_sizes['ours'] / 1e6:.0f} MB (ours); load average at the end "
              f"{load[0]:.2f}; server not restarted: {now >= uptime}")
        print(f"every table's checksum as before after each load: ours {verified['ours']}, "
              f"raw {verified['raw']}")
        print(f"the daemon's question which databases need locks took {locking_query:.2f} s "
              f"on this server ({len(root_sql('SHOW DATABASES').split())} databases)")
        print("| step | ours | raw | its time | ratio | goal |")
        print("|---|---|---|---|---|---|")
        times_synced = {"ours": times["ours"], "raw": synced}
        for step, t, label in (("dump", times, "mysqldump > file"),
                               ("dump", times_synced, "mysqldump > file; sync file"),
                               ("load", loads, "mysql < file")):
            each = lambda k: ", ".join(f"{x:.2f}" for x in t[k])  # noqa: E731
            print(f"| {step} | {min(t['ours']):.2f} s ({each('ours')}) | `{label}` | "
                  f"{min(t['raw']):.2f} s ({each('raw')}) | "
                  f"{min(t['ours']) / min(t['raw']):.3f}x | at most 1.05x |")
    finally:
        for name in names:
            root_sql(f"DROP DATABASE IF EXISTS `{name}`")
            for host in ("%", "localhost"):
                root_sql(f"DROP USER IF EXISTS '{name}'@'{host}'")
        for host in ("127.0.0.1", "localhost"):
            root_sql(f"DROP USER IF EXISTS '{admin}'@'{host}'")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
