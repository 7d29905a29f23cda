"""Database dumps of a scheduled run against the real MariaDB server:
the round trip, the set's layout, hostile names and passwords, and a failed
dump that must not replace a good one."""

import datetime
import os
import subprocess
import time

import pytest

from backuprun import (CONF_FILE, DEFAULT_LOCATION, INS, ROLES_FAILED, config_line, header,
                       scheduled_run, set_root)

RUN_LOCK = INS + "/ovixbackup-run.lock"


@pytest.fixture
def mysql_sandbox(mysql_sandbox):
    mysql_sandbox.write_hosts_allow(["127.0.0.2"])
    return mysql_sandbox


def roles():
    return [("BackupWebserver", "no"), ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
            ("BackupDatabaseServer", "yes"), ("BackupType", "local")]


def instance(mariadb, host="localhost", password=None):
    secret = mariadb.password if password is None else password
    return f"{host},3306,{mariadb.user},{secret}"


def load_dump(mariadb, database, dump):
    """Loads a dump into a fresh database of the same name, as a restore
    does: the dump selects its database by name. Dumps are utf8mb4 text."""
    mariadb.drop_database(database)
    mariadb.run_sql(f"CREATE DATABASE `{database}`")
    with open(dump, "rb") as f:
        subprocess.run(["mysql", "--socket", mariadb.socket_path,
                        "--default-character-set=utf8mb4"], stdin=f, check=True)


def dump_files(sb, root):
    return {name: node for name, node in sb.tree(root + "/db/data").items()}


@pytest.mark.parametrize("location, folder", [
    (None, DEFAULT_LOCATION), ("/srv/backups/", "/srv/backups"), ("/srv/backups", "/srv/backups"),
])
def test_round_trip(mysql_sandbox, mariadb, db_prefix, program, location, folder):
    sb = mysql_sandbox
    shop, blog = db_prefix + "shop", db_prefix + "blog"
    for name in (shop, blog):
        mariadb.create_sample_database(name)
    before = {name: mariadb.checksums(name) for name in (shop, blog)}
    sb.start_ovix_server({"GetServerDatabases": {"entries": [
        ["DBServerInstance", instance(mariadb)], ["Databases", f"{shop}:{shop}_user,{blog}"]]}})
    settings = roles() + ([("BackupLocation", location)] if location else [])

    run = scheduled_run(sb, program("ovixbackup"), settings)

    assert run.log == [header(), "Backingup Database Server"]
    assert sb.init_calls("mysqld") == [["start"]]
    root = set_root(folder)
    tree = sb.tree(root)
    assert {path: (n.kind, n.mode, n.uid, n.gid) for path, n in tree.items()
            if n.kind == "dir"} == {"db": ("dir", 0o744, 0, 0), "db/data": ("dir", 0o744, 0, 0)}
    assert sorted(dump_files(sb, root)) == sorted([shop, blog])
    root_stat = sb.stat(root)
    assert (root_stat.mode, root_stat.uid, root_stat.gid) == (0o744, 0, 0)
    for name in (shop, blog):
        # The database's defaults head its dump; the dump creates no database.
        first = sb.read_file(f"{root}/db/data/{name}").split(b"\n", 1)[0]
        assert first == (b"-- ovixbackup database defaults: character set utf8mb4, "
                         b"collation utf8mb4_unicode_ci")
        load_dump(mariadb, name, sb.path(f"{root}/db/data/{name}"))
        assert mariadb.checksums(name) == before[name]
        assert mariadb.tables(name, kind="VIEW"), "the view is dumped too"
    assert not os.path.exists("/tmp/pwned") and not sb.exists("/tmp/pwned")


def test_two_instances_and_hostile_names(mysql_sandbox, mariadb, db_prefix, program):
    sb = mysql_sandbox
    odd = db_prefix + "q; touch $(id) `x` 'y"
    dash = "-" + db_prefix + "dash"
    plain = db_prefix + "plain"
    try:
        for name in (odd, dash, plain):
            mariadb.create_sample_database(name)
        sb.start_ovix_server({"GetServerDatabases": {"entries": [
            ["DBServerInstance", instance(mariadb)],
            ["DBServerInstance", instance(mariadb, host="127.0.0.1")],
            ["Databases", f"{odd}:u1,{dash},../../etc/passwd:u2,a/b,{plain}"],
            ["Databases", plain]]}})
        run = scheduled_run(sb, program("ovixbackup"), roles())
    finally:
        mariadb.drop_database(dash)

    assert run.log == [header(), "Backingup Database Server",
                       "Cannot backup database ../../etc/passwd:u2", "Cannot backup database a/b",
                       ROLES_FAILED]
    assert "Cannot backup database a/b\n" in run.output
    assert sorted(dump_files(sb, set_root())) == sorted([odd, dash, plain])
    assert sb.init_calls("mysqld") == [["start"], ["start"]]
    assert not os.path.exists("/tmp/pwned") and not sb.exists("/tmp/pwned")
    assert sb.read_file("/etc/passwd") == open("/etc/passwd", "rb").read()


def test_failed_dump_keeps_the_earlier_one(mysql_sandbox, mariadb, db_prefix, program):
    sb = mysql_sandbox
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    answers = [{"entries": [["DBServerInstance", instance(mariadb)], ["Databases", shop]]},
               {"entries": [["DBServerInstance", instance(mariadb, password="wrong")],
                            ["Databases", shop + ",missing_" + db_prefix]]}]
    sb.start_ovix_server({"GetServerDatabases": answers})
    dump = f"{set_root()}/db/data/{shop}"

    first = scheduled_run(sb, program("ovixbackup"), roles())
    assert first.log == [header(), "Backingup Database Server"]
    good = sb.read_file(dump)
    assert b"INSERT INTO" in good

    # The second run of the day writes into the same set and fails.
    second = scheduled_run(sb, program("ovixbackup"), roles())
    assert second.log == [header(), "Backingup Database Server", "Cannot backup database " + shop,
                          "Cannot backup database missing_" + db_prefix, ROLES_FAILED]
    assert sb.read_file(dump) == good
    assert sorted(dump_files(sb, set_root())) == [shop], "no partial or temporary files"


def test_lists_on_several_lines_stay_with_their_instance(mysql_sandbox, mariadb, db_prefix,
                                                         program):
    # A list that arrives on two lines is one list: the second instance keeps
    # its own list, and a name holding the line break is refused alone. The
    # second administrator's password holds commas.
    sb = mysql_sandbox
    shop, blog, news = db_prefix + "shop", db_prefix + "blog", db_prefix + "news"
    for name in (shop, blog, news):
        mariadb.create_sample_database(name)
    commas = db_prefix + "commas"
    secret = "pa,ss,,word"
    for host in ("localhost", "127.0.0.1"):
        mariadb.run_sql(f"CREATE USER '{commas}'@'{host}' IDENTIFIED BY '{secret}';"
                        f"GRANT ALL PRIVILEGES ON *.* TO '{commas}'@'{host}';")
        mariadb.track_user(commas, host)
    sb.start_ovix_server({"GetServerDatabases": {"entries": [
        ["DBServerInstance", instance(mariadb)],
        ["DBServerInstance", f"127.0.0.1,3306,{commas},{secret}"],
        ["Databases", f"{shop},x{blog}\ny{blog},{blog}"],
        ["Databases", news]]}})

    run = scheduled_run(sb, program("ovixbackup"), roles())

    assert run.log == [header(), "Backingup Database Server",
                       f"Cannot backup database x{blog}\ry{blog}", ROLES_FAILED]
    assert sorted(dump_files(sb, set_root())) == sorted([shop, blog, news])


SILENT_PORT = 3307


def silent_instance(mariadb):
    return f"127.0.0.1,{SILENT_PORT},{mariadb.user},{mariadb.password}"


def test_a_database_server_that_never_answers_is_given_up(mysql_sandbox, mariadb, db_prefix,
                                                          program):
    sb = mysql_sandbox
    sb.write_panel_conf(BackupStallSeconds="3")
    sb.start_silent_server(SILENT_PORT)
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    sb.start_ovix_server({"GetServerDatabases": {"entries": [
        ["DBServerInstance", silent_instance(mariadb)], ["DBServerInstance", instance(mariadb)],
        ["Databases", "stuck"], ["Databases", shop]]}})
    started = time.monotonic()
    run = scheduled_run(sb, program("ovixbackup"), roles(), timeout=60)
    assert time.monotonic() - started < 40
    # The client that asks which tables lock is the first to wait.
    assert run.log == [header(), "Backingup Database Server", "Command timed out: mysql",
                       "Cannot backup database stuck", ROLES_FAILED]
    assert sorted(dump_files(sb, set_root())) == [shop], "the next server is still backed up"


def test_stop_during_a_run_ends_its_children_and_the_next_run_cleans_up(mysql_sandbox, mariadb,
                                                                        db_prefix, program):
    sb = mysql_sandbox
    sb.start_silent_server(SILENT_PORT)
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    sb.start_ovix_server({"GetServerDatabases": [
        {"entries": [["DBServerInstance", silent_instance(mariadb)], ["Databases", shop]]},
        {"entries": [["DBServerInstance", instance(mariadb)], ["Databases", shop]]}]})
    daemon = str(program("ovixbackup"))
    sb.write_file(CONF_FILE, config_line(roles(), datetime.datetime.now().strftime("%H:%M")))
    assert sb.run([daemon, "start"]).returncode == 0

    def clients():
        return (sb.run(["pgrep", "-x", "mysqldump"]).stdout.split()
                + sb.run(["pgrep", "-x", "mysql"]).stdout.split())

    deadline = time.monotonic() + 30
    while not clients():
        assert time.monotonic() < deadline, "the run did not reach the database server"
        time.sleep(0.1)
    assert sb.run([daemon, "stop"]).returncode == 0
    deadline = time.monotonic() + 10
    while clients():
        assert time.monotonic() < deadline, "a child outlived the daemon"
        time.sleep(0.1)

    # What a dump killed halfway leaves is removed by the next run of the day.
    data = set_root() + "/db/data"
    sb.write_file(f"{data}/.dump-Ab12Cd", "-- half a dump")
    run = scheduled_run(sb, daemon, roles())
    assert run.log == [header(), "Backingup Database Server"]
    assert sorted(sb.tree(data)) == [shop]


def test_a_run_waits_for_no_other(mysql_sandbox, program):
    sb = mysql_sandbox
    holder = sb.popen(["flock", RUN_LOCK, "sleep", "60"])
    try:
        deadline = time.monotonic() + 10
        while sb.run(["flock", "-n", RUN_LOCK, "true"]).returncode == 0:
            assert time.monotonic() < deadline, "the lock was not taken"
            time.sleep(0.1)
        run = scheduled_run(sb, program("ovixbackup"), roles())
        assert run.log == ["Backup skipped: another backup run is in progress"]
        assert not sb.exists(set_root())
    finally:
        holder.kill()
        holder.wait()


def test_a_login_that_may_not_read_events_still_gets_the_tables(mysql_sandbox, mariadb,
                                                                  db_prefix, program):
    sb = mysql_sandbox
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    limited = db_prefix + "lim"
    for host in ("localhost", "127.0.0.1"):
        mariadb.run_sql(f"CREATE USER '{limited}'@'{host}' IDENTIFIED BY 'lim pw';"
                        f"GRANT SELECT, LOCK TABLES, SHOW VIEW, TRIGGER ON `{shop}`.* "
                        f"TO '{limited}'@'{host}';")
        mariadb.track_user(limited, host)
    sb.start_ovix_server({"GetServerDatabases": {"entries": [
        ["DBServerInstance", f"localhost,3306,{limited},lim pw"], ["Databases", shop]]}})
    run = scheduled_run(sb, program("ovixbackup"), roles())
    assert run.log == [header(), "Backingup Database Server",
                       "Database backed up without routines or events (no privilege): " + shop]
    dump = sb.path(f"{set_root()}/db/data/{shop}")
    before = mariadb.checksums(shop)
    load_dump(mariadb, shop, dump)
    assert mariadb.checksums(shop) == before
