"""The main job in a sandbox: what a hosting administrator would see.

Lays out a panel installation in a throw-away sandbox with two hosted web
sites (content, virtual hosts, an FTP user and a web administrator),
Postfix mailboxes of three mail domains with their messages and a name
server's zones (tests/system/dnshosting.py), gives
the local MariaDB server two sample databases, starts the stand-in Ovix
Server with the server's answers, schedules a backup for this minute and
starts the real daemon in the foreground (log switch). Then it shows the
backup set and the daemon log.

Then the server is "reinstalled": the databases and their users are dropped,
the backup set, the web content and the mail messages are copied into a
fresh sandbox whose webspace folder has another name, and ovixrestore
rebuilds the sites, the databases and the mailboxes there through its
dialogue. The demo checks every table against its checksum from before the
backup, logs each database user in, and checks the sites: content
identical, accounts back with their password hashes, the virtual hosts
merged and accepted by the Apache checker; the mailboxes with their
messages (one is printed); the zones the reinstalled name server lacked
declared again and loaded by named-checkconf.

With --s3 the backup goes to an object store instead of a local folder: a
one-node Ceph cluster with its S3 gateway, started in a sandbox of its own
(tests/system/objectstore.py). The daemon mirrors the web content and the
mail messages into the bucket and stores the set as one archive there; the
archive is fetched with s3cmd and unpacked before the restore, as an
administrator would do on the reinstalled server.

Nothing of this machine is touched but the two sample databases, their users
and an administrator account on the MariaDB server, which are dropped again.
"""

import secrets
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from backuprun import CONF_FILE, INS, scheduled_run, set_root, stamp  # noqa: E402
import objectstore  # noqa: E402
from mariadb import TEST_PREFIX, MariaDB  # noqa: E402
from restorerun import (FOLDER, ROLE_PROMPTS, TERMS, WEBSPACE_FOLDER,  # noqa: E402
                        WEBSPACE_QUESTION, Dialogue, copy_tree, databases_answer, roles_answer)
from sandbox import Sandbox  # noqa: E402
import webhosting  # noqa: E402
import dnshosting  # noqa: E402
import mailhosting  # noqa: E402

DATABASES = [TEST_PREFIX + "demo_shop", TEST_PREFIX + "demo_blog"]
LISTED = [f"{name}:{name}_user" for name in DATABASES]
LOCATION = "/usr/local/OvixBackup"
SETTINGS = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"), ("BackupMailServer", "yes"),
            ("BackupDNSServer", "yes"), ("BackupDatabaseServer", "yes"), ("BackupType", "local"),
            ("BackupLocation", LOCATION + "/"), ("PurgeTime", "07")]


def show(title, text):
    print(f"\n== {title}")
    print(text, end="" if text.endswith("\n") else "\n")


def describe_tree(sb, root):
    lines = [f"{oct(sb.stat(root).mode)[2:]} root {root}/"]
    for path, node in sorted(sb.tree(root).items()):
        size = "" if node.data is None else f" ({len(node.data)} bytes)"
        if node.kind == "link":
            size = f" -> {node.data.decode(errors='replace')}"
        suffix = "/" if node.kind == "dir" else ""
        lines.append(f"{oct(node.mode)[2:]} uid {node.uid}  {path}{suffix}{size}")
    return "\n".join(lines)


def install_panel(sb, answers, webspace):
    """A managed server: the panel's files, stub service scripts, the
    database server on loopback and the stand-in Ovix Server."""
    sb.write_panel_conf(insfolder=INS, WebSpace=webspace, StatsServerName="awstats",
                        HttpdServiceName="/etc/init.d/httpd", **mailhosting.PANEL_KEYS["postfix"])
    sb.write_hosts_allow(["# Ovix Server", "127.0.0.1", "127.0.0.2"])
    for script in ("mysqld", "mysql", "mariadb"):
        sb.add_init_script(script)
    sb.start_mysql_relay()
    sb.start_ovix_server(answers)


def can_log_in(sb, user, database):
    result = sb.run(["mysql", "-h", "127.0.0.1", "--port=3306", "-u", user, "-N", "-e",
                     f"SELECT COUNT(*) FROM `{database}`.customers"], env={"MYSQL_PWD": user})
    return result.returncode == 0


def s3_settings(store, bucket):
    """The settings of the demo's backup to the object store."""
    keep = [(n, v) for n, v in SETTINGS if n not in ("BackupType", "BackupLocation")]
    return keep[:5] + [("BackupType", "s3"), ("S3Endpoint", store.endpoint),
                       ("S3Region", store.region), ("S3Bucket", bucket),
                       ("S3Prefix", "demo/"), ("S3AccessKey", store.access_key),
                       ("S3SecretKey", store.secret_key)] + keep[5:]


def fetch_set(sb, store, bucket):
    """What an administrator does before the restore: fetch the set's
    archive from the bucket and unpack it where the set would be."""
    archive = f"OvixBackup-{stamp()}.zip"
    show(f"objects in s3://{bucket}/demo/ (s3cmd ls -r)",
         store.s3cmd("ls", "-r", f"s3://{bucket}/demo/", sb=sb).stdout.decode())
    got = store.s3cmd("get", f"s3://{bucket}/demo/{archive}", f"/root/{archive}", sb=sb)
    unzip = sb.run(["unzip", "-q", "-o", "-d", LOCATION, f"/root/{archive}"])
    show(f"s3cmd get s3://{bucket}/demo/{archive}; unzip -d {LOCATION}",
         (got.stdout + got.stderr + unzip.stdout + unzip.stderr).decode() or "done")
    # The mirrors of the web content and of the mail messages, too.
    for folder in ("webspace", "mailspace"):
        sb.makedirs(f"{LOCATION}/{folder}", mode=0o700)
        store.s3cmd("get", "--recursive", "--quiet", f"s3://{bucket}/demo/{folder}/",
                    f"{LOCATION}/{folder}/", sb=sb)


def rebuild(db, root, set_source, bindir, before):
    """The reinstalled server: a fresh sandbox with the set copied over."""
    for name in DATABASES:
        db.drop_database(name)
        db.drop_users(name + "_user")
    with Sandbox() as sb:
        answers = dict({"GetServerRoles": roles_answer(web="yes", mail="yes", dns="yes"),
                        "GetServerDatabases": databases_answer(db, LISTED)},
                       **webhosting.RESTORE_ANSWERS)
        # The DNS role: named.conf with some zones, an empty zone folder.
        install_panel(sb, dnshosting.with_restore_settings(answers, dnshosting.DEBIAN),
                      webhosting.NEW)
        webhosting.prepare_reinstalled(sb)
        mailhosting.prepare_reinstalled(sb, "postfix")
        dnshosting.prepare_reinstalled(sb, dnshosting.DEBIAN)
        copy_tree(set_source, sb, root)
        copy_tree(set_source, sb, LOCATION + "/webspace")
        copy_tree(set_source, sb, LOCATION + "/mailspace")
        dialogue = Dialogue(sb, lambda name: bindir / name)
        for prompt, answer in ((TERMS, "yes"), (FOLDER, root), (ROLE_PROMPTS["web"], "yes"),
                               (ROLE_PROMPTS["mail"], "yes"), (ROLE_PROMPTS["dns"], "yes"),
                               (ROLE_PROMPTS["db"], "yes"), (WEBSPACE_QUESTION, "yes"),
                               (WEBSPACE_FOLDER, LOCATION + "/webspace")):
            dialogue.answer(prompt, answer)
        status, printed = dialogue.finish()
        show(f"ovixrestore (exit status {status}), after the last answer",
             printed.replace("\r\n", "\n"))
        checks = []
        for name in DATABASES:
            same = db.checksums(name) == before[name]
            checks.append(f"{'ok  ' if same else 'FAIL'} {name}: "
                          f"{len(before[name])} tables, checksums as before the backup")
            user_ok = can_log_in(sb, name + "_user", name)
            checks.append(f"{'ok  ' if user_ok else 'FAIL'} {name}_user logs in with its name "
                          "as password")
        for label, ok in (webhosting.verify_restored_sites(sb) + mailhosting.verify_postfix(sb)
                          + mailhosting.verify_messages(sb)):
            checks.append(f"{'ok  ' if ok else 'FAIL'} {label}")
        for label, ok in dnshosting.verify_restored_zones(sb, dnshosting.DEBIAN):
            checks.append(f"{'ok  ' if ok else 'FAIL'} {label}")
        show("verified after the restore", "\n".join(checks))
        message = f"{mailhosting.SPOOL}/{mailhosting.SHOWN_MESSAGE}"
        show("a restored message " + message, sb.read_file(message).decode())
        show("live Apache configuration " + webhosting.CONF,
             sb.read_file(webhosting.CONF).decode())
        show("live name server configuration " + dnshosting.DEBIAN.conf,
             sb.read_file(dnshosting.DEBIAN.conf).decode())


def main():
    bindir = Path(sys.argv[1]) / "bin"
    if "--s3" not in sys.argv[2:]:
        demo(bindir, None)
        return
    with Sandbox() as store_box:
        store = objectstore.ObjectStore(store_box)
        store.start()
        try:
            demo(bindir, store)
        finally:
            store.stop()


def demo(bindir, store):
    daemon = bindir / "ovixbackup"
    db = MariaDB()
    db.create_admin()
    try:
        for name in DATABASES:
            db.drop_database(name)
            db.create_sample_database(name)
        before = {name: db.checksums(name) for name in DATABASES}
        with Sandbox() as sb:
            install_panel(sb, dict({"GetServerDatabases": databases_answer(db, LISTED)},
                                   **webhosting.BACKUP_ANSWERS, **mailhosting.BACKUP_ANSWERS,
                                   **dnshosting.backup_answer(dnshosting.DEBIAN)),
                          webhosting.OLD)
            webhosting.install_sites(sb)
            mailhosting.install_postfix(sb)
            mailhosting.install_messages(sb, "postfix")
            dnshosting.install_zones(sb, dnshosting.DEBIAN)

            show("/etc/Ovix.conf (sandbox)", sb.read_file("/etc/Ovix.conf").decode())
            settings = SETTINGS
            if store is not None:
                bucket = f"ovix-demo-{secrets.token_hex(4)}"
                store.create_bucket(bucket)
                store.reach_from(sb)
                settings = s3_settings(store, bucket)
            run = scheduled_run(sb, daemon, settings)
            if store is not None:
                fetch_set(sb, store, bucket)
            show("backup configuration " + CONF_FILE, sb.read_file(CONF_FILE).decode())
            show("ovixbackup start (foreground, log switch on)", run.output)
            show("daemon log " + INS + "/log/ovixbackup.log", "\n".join(run.log))
            status = sb.run([str(daemon), "status"])
            show(f"ovixbackup status (exit status {status.returncode})", status.stdout.decode())
            show("run record " + INS + "/var/ovixbackup.status",
                 sb.read_file(INS + "/var/ovixbackup.status").decode())
            root = set_root()
            show("backup set", describe_tree(sb, root))
            dump = sb.read_file(f"{root}/db/data/{DATABASES[0]}").decode(errors="replace")
            show(f"first lines of db/data/{DATABASES[0]}", "\n".join(dump.splitlines()[:12]))
            show("service script calls", repr(sb.init_calls("mysqld")))
            show("web content copy " + LOCATION + "/webspace",
                 describe_tree(sb, LOCATION + "/webspace"))
            show("mail messages copy " + LOCATION + "/mailspace",
                 describe_tree(sb, LOCATION + "/mailspace"))
            rebuild(db, root, sb, bindir, before)
    finally:
        for name in DATABASES:
            db.drop_database(name)
            db.drop_users(name + "_user")
        db.drop_admin()
    print("\n== sandbox closed; this machine is unchanged")


if __name__ == "__main__":
    main()
