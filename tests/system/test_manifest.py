"""The integrity manifest of a backup set: written last by a complete run in
the format the real sha256sum checks, absent after a run that was stopped,
checked by ovixrestore before a role is restored."""

import datetime
import time

import pytest

from backuprun import CONF_FILE, ROLES_FAILED, config_line, scheduled_run, set_root
from restorerun import databases_answer, restore, roles_answer

BACKUP_ROLES = [("BackupWebserver", "no"), ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
                ("BackupDatabaseServer", "yes"), ("BackupType", "local")]
MANIFEST = "manifest.sha256"
SILENT_PORT = 3399


@pytest.fixture
def db_sandbox(mysql_sandbox):
    mysql_sandbox.write_hosts_allow(["127.0.0.1", "127.0.0.2"])
    return mysql_sandbox


def sha256sum_check(sb, root):
    return sb.run(["sha256sum", "-c", "--strict", MANIFEST], cwd=root)


def test_sha256sum_reads_what_is_written_whatever_the_names(sandbox, program):
    sb = sandbox
    root = "/srv/set"
    names = ["plain", "with space", "back\\slash", "new\nline", "both\\n\n", "-dash", "cr\r",
             "sub/\\deeper/x"]
    for i, name in enumerate(names):
        sb.write_file(f"{root}/{name}", f"content {i}\n" * (i * 1000 + 1))
    sb.write_file(f"{root}/empty", "")
    sb.run(["ln", "-s", "/etc/shadow", f"{root}/planted"])
    tool = str(program("ovix_manifest"))

    assert sb.run([tool, "write", root]).returncode == 0
    checked = sha256sum_check(sb, root)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert checked.stdout.count(b": OK\n") == len(names) + 1, "every file, not the link"
    assert b"planted" not in sb.read_file(f"{root}/{MANIFEST}")
    assert sb.stat(f"{root}/{MANIFEST}").mode & 0o777 == 0o600

    # One byte changed: both readers name the file.
    sb.write_file(f"{root}/new\nline", "Content 3\n" + "content 3\n" * 3000)
    assert sha256sum_check(sb, root).returncode == 1
    checked = sb.run([tool, "check", root, "sub"])
    assert checked.returncode == 0, "another folder is not looked at"
    sb.write_file(f"{root}/sub/\\deeper/x", "changed")
    checked = sb.run([tool, "check", root, "sub"])
    assert (checked.returncode, checked.stdout) == (
        1, b"Backup file differs from manifest.sha256: sub/\\deeper/x\n")


def test_a_complete_run_marks_its_set_and_a_stopped_one_unmarks_it(db_sandbox, mariadb,
                                                                    db_prefix, program):
    sb = db_sandbox
    shop, blog = db_prefix + "shop", db_prefix + "blog"
    for name in (shop, blog):
        mariadb.create_sample_database(name)
    sb.start_silent_server(SILENT_PORT)
    sb.start_ovix_server({"GetServerDatabases": [
        databases_answer(mariadb, [shop, blog]),
        {"entries": [["DBServerInstance",
                      f"127.0.0.1,{SILENT_PORT},{mariadb.user},{mariadb.password}"],
                     ["Databases", shop]]}]})
    root = set_root()
    daemon = str(program("ovixbackup"))

    scheduled_run(sb, daemon, BACKUP_ROLES)
    listed = sb.read_file(f"{root}/{MANIFEST}").decode()
    assert sorted(line.split("  ", 1)[1] for line in listed.splitlines()) == [
        f"db/data/{blog}", f"db/data/{shop}"]
    checked = sha256sum_check(sb, root)
    assert checked.returncode == 0, checked.stdout + checked.stderr

    # The second run of the day is stopped while it waits for its server:
    # the set it was writing into is no longer complete.
    sb.write_file(CONF_FILE, config_line(BACKUP_ROLES, datetime.datetime.now().strftime("%H:%M")))
    assert sb.run([daemon, "start"]).returncode == 0
    deadline = time.monotonic() + 30
    while not sb.run(["pgrep", "-x", "mysql"]).stdout.split():
        assert time.monotonic() < deadline, "the run did not reach the database server"
        time.sleep(0.1)
    assert sb.run([daemon, "stop"]).returncode == 0
    assert not sb.exists(f"{root}/{MANIFEST}")
    assert sb.exists(f"{root}/db/data/{shop}"), "the dumps themselves stay"


def backed_up_set(sb, mariadb, program, names):
    sb.start_ovix_server({"GetServerRoles": roles_answer(),
                          "GetServerDatabases": databases_answer(mariadb, names)})
    scheduled_run(sb, program("ovixbackup"), BACKUP_ROLES)
    for name in names:
        mariadb.drop_database(name)
    return set_root()


def test_a_damaged_set_is_named_and_not_loaded(db_sandbox, mariadb, db_prefix, program):
    sb = db_sandbox
    shop, blog = db_prefix + "shop", db_prefix + "blog"
    for name in (shop, blog):
        mariadb.create_sample_database(name)
    root = backed_up_set(sb, mariadb, program, [shop, blog])
    dump = f"{root}/db/data/{shop}"
    data = bytearray(sb.read_file(dump))
    at = data.index(b"INSERT INTO")
    data[at] = ord("i")  # one byte, the same size
    sb.write_file(dump, bytes(data), mode=0o600)
    sb.write_file(f"{root}/db/data/{db_prefix}planted", "CREATE TABLE evil (a INT);\n")

    status, printed = restore(sb, program, root)

    assert status == 1
    assert (f"Backup file differs from manifest.sha256: db/data/{shop}\n"
            f"Backup file not in manifest.sha256: db/data/{db_prefix}planted\n"
            "Role not restored, its backup files are damaged: db\n") in printed
    assert "Restoring Database Server" not in printed
    assert mariadb.database_names(db_prefix) == [], "nothing of the role was loaded"

    # Mended, the set restores, verified and without a word about it.
    sb.write_file(dump, bytes(data.replace(b"iNSERT INTO", b"INSERT INTO", 1)), mode=0o600)
    sb.run(["rm", "-f", f"{root}/db/data/{db_prefix}planted"])
    status, printed = restore(sb, program, root)
    assert status == 0, printed
    assert "manifest" not in printed
    assert sorted(mariadb.database_names(db_prefix)) == sorted([blog, shop])


def test_a_set_without_manifest_restores_unverified(db_sandbox, mariadb, db_prefix, program):
    sb = db_sandbox
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    before = mariadb.checksums(shop)
    root = backed_up_set(sb, mariadb, program, [shop])
    sb.run(["rm", f"{root}/{MANIFEST}"])

    status, printed = restore(sb, program, root)

    assert status == 0
    assert "Backup set has no manifest.sha256, not verified: db\nRestoring Database Server" \
        in printed
    assert mariadb.checksums(shop) == before


def test_a_manifest_that_is_a_link_is_not_trusted(db_sandbox, mariadb, db_prefix, program):
    sb = db_sandbox
    shop = db_prefix + "shop"
    mariadb.create_sample_database(shop)
    root = backed_up_set(sb, mariadb, program, [shop])
    sb.write_file("/root/forged", sb.read_file(f"{root}/{MANIFEST}"))
    sb.run(["rm", f"{root}/{MANIFEST}"])
    sb.run(["ln", "-s", "/root/forged", f"{root}/{MANIFEST}"])

    status, printed = restore(sb, program, root)

    assert status == 1
    assert "manifest.sha256 cannot be read: " in printed
    assert "Role not restored, its backup files are damaged: db" in printed
    assert mariadb.database_names(db_prefix) == []


def old_set(days_ago):
    day = datetime.date.today() - datetime.timedelta(days=days_ago)
    return f"OvixBackup-{day.day}-{day.month}-{day.year % 100:02d}"


def test_a_failed_run_keeps_the_newest_complete_set(panel, program):
    # Yesterday's run was killed (no manifest); the set before it completed.
    location = "/srv/backups"
    for days in (1, 4, 6):
        panel.write_file(f"{location}/{old_set(days)}/db/data/shop", f"dump {days}")
    tool = str(program("ovix_manifest"))
    for days in (4, 6):
        assert panel.run([tool, "write", f"{location}/{old_set(days)}"]).returncode == 0
    panel.write_hosts_allow(["127.0.0.3"])  # no Ovix Server answers: the run fails
    settings = BACKUP_ROLES + [("BackupLocation", location), ("PurgeTime", "01")]

    failed = scheduled_run(panel, program("ovixbackup"), settings)

    assert failed.log[-5] == "Looking for old local backups"
    assert failed.log[-1] == ROLES_FAILED
    assert sorted(failed.log[-4:-1]) == sorted([
        "Old backup from local machine deleted : " + old_set(1),
        "Old backup kept because this run failed : " + old_set(4),
        "Old backup from local machine deleted : " + old_set(6)])
    assert panel.read_file(f"{location}/{old_set(4)}/db/data/shop") == b"dump 4"
    assert not panel.exists(f"{set_root(location)}/{MANIFEST}"), "a failed run's set is not complete"
