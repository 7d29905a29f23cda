"""The fault table: every fault a hosting server meets, played against the
real programs in the sandbox, each checked the same way (faultrows.py): no
hang past the row's time-out, nothing run that the input named, no earlier
backup set or live file lost, no secret on a command line, the daemon alive.
tests/faults/run prints the table and writes docs/faults.md."""

import datetime
import io
import signal
import time
import zipfile

import pexpect
import pytest

import ftpd
from sandbox import SYSTEM_PYTHON
from backuprun import (CONF_FILE, DEFAULT_LOCATION, INS, PID_FILE, _wait_for, config_line,
                       daemon_alive, remote_s3_settings, remote_web_settings, scheduled_run,
                       set_root, stamp)
from faultrows import HOSTILE, HOSTILE_NAMES, FaultRow, tree_digest
from restorerun import FOLDER, ROLE_PROMPTS, TERMS, Dialogue, restore_web, roles_answer
import shapedtrees

pytest.register_assert_rewrite("wizard_dialogue")
from wizard_dialogue import converse, dialogue, expect_output, finish  # noqa: E402

YESTERDAY = datetime.date.today() - datetime.timedelta(days=1)
DB_ROLES = [("BackupWebserver", "no"), ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
            ("BackupDatabaseServer", "yes"), ("BackupType", "local")]
NO_DB_INFO = "No db info received from Ovix Server"
FOUR_KIB = "n" * 4096
# Control characters, a leading "-", "/" and "..", and 4 KiB, besides HOSTILE.
# (XML carries no other control characters than these three: the Ovix
# Server cannot send them.)
ODD = ["-rf", "../../etc/passwd", "a/b", "..", "tab\there", "new\nline", "cr\rx", FOUR_KIB]


class Scenario:
    def __init__(self, what, play, timeout=60):
        self.what, self.play, self.timeout = what, play, timeout


class Context:
    """Fixtures a row asks for only when it needs them."""

    def __init__(self, request, sb):
        self.request = request
        self.sb = sb

    def __getattr__(self, name):
        return self.request.getfixturevalue(name)


# ---- the database role and the Ovix Server -------------------------------

def instance(mariadb, host="localhost", port=3306, password=None):
    return f"{host},{port},{mariadb.user},{mariadb.password if password is None else password}"


def database_host(row, ctx, earlier_set=True):
    """The database role's server: the MariaDB server through the relay, a
    sample database, and yesterday's set in the backup location."""
    sb = ctx.mysql_sandbox
    sb.write_hosts_allow(["127.0.0.2"])
    shop = ctx.db_prefix + "shop"
    ctx.mariadb.create_sample_database(shop)
    row.protect_database(ctx.mariadb, shop)
    row.secret(ctx.mariadb.password)
    if earlier_set:
        sb.write_file(f"{set_root(day=YESTERDAY)}/db/data/{shop}", "-- yesterday's dump\n")
        sb.run(["chmod", "-R", "go-w", DEFAULT_LOCATION])
        row.protect_tree(set_root(day=YESTERDAY), "yesterday's set")
    return sb, shop


def good_answer(mariadb, shop, **spec):
    return dict({"entries": [["DBServerInstance", instance(mariadb)], ["Databases", shop]]},
                **spec)


def ovix_fault(spec, expected, dumped=False):
    def play(row, ctx):
        sb, shop = database_host(row, ctx)
        if spec is not None:
            sb.start_ovix_server({"GetServerDatabases": dict(good_answer(ctx.mariadb, shop),
                                                             **spec)})
        run = scheduled_run(sb, row.program("ovixbackup"), DB_ROLES, timeout=row.timeout)
        row.run_result(run)
        assert expected in run.log, run.log
        assert sb.exists(f"{set_root()}/db/data/{shop}") == dumped
    return play


# ---- the remote backup ---------------------------------------------------

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
FTP_PORT = 2121
FTP_ROOT = "/srv/ftp"
FTP_PASSWORD = "pw " + HOSTILE[0] + HOSTILE[2]
UNCONFIRMED = "Remote upload not confirmed, backup set kept: "
NO_FTP = "Cannot connect with ftp server so no remote backup of Root folder"


CLEAR, TLS = ftpd.Transport("clear"), ftpd.Transport("tls")


def remote_host(row, sb, ftp_root=FTP_ROOT, content=None, answers=None, transport=CLEAR,
                panel=None):
    """A web server whose set goes to an FTP server reached by transport,
    and yesterday's archive already there (ftp_root None: no FTP server)."""
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE, FtpStallSeconds="3",
                        **dict(transport.conf, **(panel or {})))
    sb.write_hosts_allow(["127.0.0.2"])
    for path, data in (content or {"site.test/www/index.html": b"<h1>site</h1>\n"}).items():
        sb.write_file(f"{WEBSPACE}/{path}", data)
    sb.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.start_ovix_server(dict({"GetServerUsers": {"entries": []}, "GetServerWebsites": {
        "entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]}}, **(answers or {})))
    sb.makedirs(DEFAULT_LOCATION, mode=0o700)
    row.protect_tree(WEBSPACE, "the live webspace")
    if ftp_root is not None:
        sb.write_file(f"{ftp_root}/OvixBackup-{stamp(YESTERDAY)}.zip", b"yesterday's archive")
        row.protect_file(f"{ftp_root}/OvixBackup-{stamp(YESTERDAY)}.zip")


def ftp_fault(fault, expected, silent=False, transport=CLEAR):
    def play(row, ctx):
        sb = ctx.panel
        remote_host(row, sb, transport=transport)
        row.secret(FTP_PASSWORD)
        if silent:
            sb.start_silent_server(FTP_PORT)
        else:
            transport.start_stand_in(sb, FTP_PORT, FTP_ROOT, fault=fault, password=FTP_PASSWORD)
        run = scheduled_run(sb, row.program("ovixbackup"),
                            remote_web_settings("127.0.0.1", FTP_PORT, "backup", FTP_PASSWORD,
                                                purge="01"), timeout=row.timeout)
        row.run_result(run)
        assert expected in run.output, run.output
        assert sb.exists(set_root()), "the local set is kept"
    return play


def ftp_served(fault, mlsd=False, expected=None, transport=CLEAR):
    """A fault the client must get through: the run ends in time, the day's
    archive arrives whole and the webspace is mirrored. The purge (three
    days) lists the login folder and keeps yesterday's archive."""
    def play(row, ctx):
        sb = ctx.panel
        remote_host(row, sb, transport=transport)
        row.secret(FTP_PASSWORD)
        transport.start_stand_in(sb, FTP_PORT, FTP_ROOT, fault=fault, mlsd=mlsd,
                                 password=FTP_PASSWORD)
        run = scheduled_run(sb, row.program("ovixbackup"),
                            remote_web_settings("127.0.0.1", FTP_PORT, "backup", FTP_PASSWORD,
                                                purge="03"), timeout=row.timeout)
        row.run_result(run)
        # No data connection anywhere but to the control connection's peer.
        assert "DATA ELSEWHERE" not in sb.ftp_commands(FTP_PORT)
        if expected:
            assert expected in run.output, run.output
        with zipfile.ZipFile(io.BytesIO(sb.read_file(f"{FTP_ROOT}/OvixBackup-{stamp()}.zip"))) as z:
            assert z.testzip() is None
        assert sb.read_file(f"{FTP_ROOT}/webspace/site.test/www/index.html") == \
            b"<h1>site</h1>\n"
        assert not sb.exists(set_root()), "the confirmed set left the machine"
    return play


def ftp_full_disk(transport=CLEAR):
    return lambda row, ctx: _ftp_full_disk(row, ctx, transport)


def _ftp_full_disk(row, ctx, transport):
    sb = ctx.panel
    if not ftpd.available("vsftpd"):
        pytest.skip("vsftpd is not unpacked (scripts/test unpacks it)")
    # Incompressible content larger than the server's disk.
    content = {"site.test/www/big.bin": open("/dev/urandom", "rb").read(3 << 20)}
    remote_host(row, sb, ftp_root="/srv/ftp-unused", content=content, transport=transport)
    port = 2122
    transport.start_server(sb, "vsftpd", port)
    assert sb.run(["mount", "-t", "tmpfs", "-o", f"size=1m,mode=0755,uid={ftpd.UID},"
                   f"gid={ftpd.UID}", "tmpfs", ftpd.HOME]).returncode == 0
    archive = f"{ftpd.HOME}/OvixBackup-{stamp(YESTERDAY)}.zip"
    sb.write_file(archive, b"yesterday's archive", uid=ftpd.UID, gid=ftpd.UID)
    row.protect_file(archive)
    row.secret(ftpd.PASSWORD)
    run = scheduled_run(sb, row.program("ovixbackup"),
                        remote_web_settings("127.0.0.1", port, ftpd.USER, ftpd.PASSWORD,
                                            purge="01"), timeout=row.timeout)
    row.run_result(run)
    assert UNCONFIRMED + set_root() in run.log, run.log
    assert sb.exists(set_root()), "the local set is kept"


# ---- the object store ----------------------------------------------------

S3_PREFIX = "host/"
S3_PEER_PORT = 7482


def s3_fault(expected, peer=None, wrong_secret=None):
    """A web server whose set goes to the object store (yesterday's archive
    is there), reached through peer(sb, store): the endpoint of a peer
    that fails, or the store's own; wrong_secret: a wrong secret key. The
    run fails with expected, keeps the set, leaves yesterday's archive and
    no unfinished upload."""
    def play(row, ctx):
        sb, store, bucket = ctx.s3_sandbox, ctx.object_store, ctx.s3_bucket
        # The statistics' configuration makes the set's archive three parts.
        remote_host(row, sb, ftp_root=None, panel={"StatsServerName": "awstats"})
        sb.write_file("/etc/awstats/awstats.big.conf", open("/dev/urandom", "rb").read(20 << 20))
        yesterday = f"{S3_PREFIX}OvixBackup-{stamp(YESTERDAY)}.zip"
        sb.write_file("/root/yesterday.zip", b"yesterday's archive")
        store.s3cmd("put", "/root/yesterday.zip", f"s3://{bucket}/{yesterday}", sb=sb)
        row.secret(store.secret_key, wrong_secret)
        endpoint = peer(sb, store) if peer else store.endpoint
        run = scheduled_run(sb, row.program("ovixbackup"),
                            remote_s3_settings(store, bucket, S3_PREFIX, purge="01",
                                               secret_key=wrong_secret, endpoint=endpoint),
                            timeout=row.timeout)
        row.run_result(run)
        assert expected in run.output, run.output
        assert sb.exists(set_root()), "the local set is kept"
        assert store.objects(bucket, S3_PREFIX + "OvixBackup") == {yesterday: 19}
        assert store.uploads(bucket) == []
    return play


def s3_silent(sb, store):
    return f"http://127.0.0.1:{sb.start_silent_server(S3_PEER_PORT).port}"


def s3_dripping(sb, store):
    peer = sb.start_silent_server(S3_PEER_PORT, drip="HTTP/1.1 200 OK\r\n")
    return f"http://127.0.0.1:{peer.port}"


def s3_cut_second_part(sb, store):
    relay = sb.start_loopback_relay(store.sandbox, S3_PEER_PORT, store.port,
                                    cut_at="?partNumber=2&")
    return f"http://127.0.0.1:{relay.port}"


# ---- MariaDB -------------------------------------------------------------

def mariadb_fault(broken):
    """A good run, then one against a broken database server: the day's good
    dump stays."""
    def play(row, ctx):
        sb, shop = database_host(row, ctx)
        bad_instance = broken(ctx.mariadb)
        row.secret(bad_instance.rsplit(",", 1)[1])
        sb.start_ovix_server({"GetServerDatabases": [
            good_answer(ctx.mariadb, shop),
            {"entries": [["DBServerInstance", bad_instance], ["Databases", shop]]}]})
        daemon = row.program("ovixbackup")
        scheduled_run(sb, daemon, DB_ROLES)
        dump = f"{set_root()}/db/data/{shop}"
        row.protect_file(dump)
        run = scheduled_run(sb, daemon, DB_ROLES, timeout=row.timeout)
        row.run_result(run)
        assert "Cannot backup database " + shop in run.log, run.log
        assert sorted(sb.tree(f"{set_root()}/db/data")) == [shop], "no partial dump left"
    return play


# ---- the backup location on a full file system ---------------------------

def location_full(row, ctx):
    sb, shop = database_host(row, ctx, earlier_set=False)
    location = "/srv/backups"
    sb.makedirs(location, mode=0o700)
    assert sb.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs",
                   location]).returncode == 0
    earlier = set_root(location, YESTERDAY)
    sb.write_file(f"{earlier}/db/data/{shop}", "-- yesterday's dump\n")
    sb.run(["chmod", "-R", "go-w", location])
    row.protect_tree(earlier, "yesterday's set")
    sb.run(["dd", "if=/dev/zero", f"of={location}/filler", "bs=64k"])
    row.note(sb.run(["df", "-k", "--output=avail", location]).stdout.decode().split()[-1]
             + " KiB left")
    sb.start_ovix_server({"GetServerDatabases": good_answer(ctx.mariadb, shop)})
    run = scheduled_run(sb, row.program("ovixbackup"),
                        DB_ROLES + [("BackupLocation", location), ("PurgeTime", "01")],
                        timeout=row.timeout)
    row.run_result(run)
    assert any(line.startswith(("Cannot backup database", "Cannot create folder"))
               for line in run.log), run.log
    if sb.exists(f"{set_root(location)}/db/data"):
        assert not any(n.startswith(".dump") for n in sb.tree(f"{set_root(location)}/db/data"))


# ---- hostile names -------------------------------------------------------

def hostile_databases(row, ctx):
    sb, shop = database_host(row, ctx)
    real = [ctx.db_prefix + h[:40] for h in HOSTILE_NAMES] + ["-" + ctx.db_prefix + "dash"]
    try:
        for name in real:
            ctx.mariadb.create_sample_database(name)
        checks = {name: ctx.mariadb.checksums(name) for name in real}
        listed = real + [n for n in ODD]
        sb.start_ovix_server({"GetServerDatabases": {"entries": [
            ["DBServerInstance", instance(ctx.mariadb)], ["Databases", ",".join(listed)]]}})
        row.protect_tree("/etc", "/etc")
        run = scheduled_run(sb, row.program("ovixbackup"), DB_ROLES, timeout=row.timeout)
        row.run_result(run)
        dumps = sb.tree(f"{set_root()}/db/data")
        assert sorted(dumps) == sorted(real), sorted(dumps)
        for name in real:
            assert checks[name] == ctx.mariadb.checksums(name)
            assert b"INSERT INTO" in dumps[name].data
    finally:
        ctx.mariadb.drop_database("-" + ctx.db_prefix + "dash")


def hostile_domains(row, ctx):
    sb = ctx.panel
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE)
    sb.write_hosts_allow(["127.0.0.2"])
    sb.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    sb.makedirs(WEBSPACE)
    sb.write_file(f"{set_root(day=YESTERDAY)}/mail/domains", "yesterday\n")
    row.protect_tree(set_root(day=YESTERDAY), "yesterday's set")
    names = [h + ".test" for h in HOSTILE] + ODD + ["b\u00fccher" + HOSTILE[0] + ".example"]
    sb.start_ovix_server({
        "GetServerMailDomains": {"entries": [["DomainName", n] for n in names]},
        "GetServerDNS": {"entries": [["IPAddress", "192.0.2.1"], ["DNSConfFile", "/etc/named.conf"]]
                         + [["DNSDomain", n] for n in names]},
        "GetServerUsers": {"entries": []},
        "GetServerWebsites": {"entries": [["WebDomain", n] for n in names]
                              + [["HttpdConfFile", HTTPD_CONF]]}})
    row.protect_tree("/etc", "/etc")
    run = scheduled_run(sb, row.program("ovixbackup"),
                        [("BackupWebserver", "yes"), ("BackupMailServer", "yes"),
                         ("BackupDNSServer", "yes"), ("BackupDatabaseServer", "no"),
                         ("BackupType", "local")], timeout=row.timeout, env={"LANG": "C.UTF-8"})
    row.run_result(run)
    assert not sb.exists("/etc/passwd.bak") and not sb.exists("/rf")


def hostile_users(row, ctx):
    sb = ctx.panel
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE)
    sb.write_hosts_allow(["127.0.0.2"])
    sb.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.makedirs(f"{WEBSPACE}/site.test")
    users = HOSTILE + ODD + ["root", "daemon"]
    sb.start_ovix_server({
        "GetServerUsers": {"entries": [["FTPUser", u] for u in users]
                           + [["WebAdmin", u] for u in users]},
        "GetServerWebsites": {"entries": [["WebDomain", "site.test"],
                                          ["HttpdConfFile", HTTPD_CONF]]}})
    row.protect_tree("/etc", "/etc")
    run = scheduled_run(sb, row.program("ovixbackup"),
                        [("BackupWebserver", "yes"), ("BackupWebspace", "no"),
                         ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
                         ("BackupDatabaseServer", "no"), ("BackupType", "local")],
                        timeout=row.timeout)
    row.run_result(run)
    # The accounts of root and daemon are not the panel's: no hash of theirs
    # goes into the set.
    for path, node in sb.tree(set_root()).items():
        if node.kind == "file":
            assert b"root:" not in node.data, path


def hostile_passwords(row, ctx):
    """Shell text in the FTP password and in the database administrator's
    password (mariadb.ADMIN_PASSWORD); both runs must succeed."""
    sb, shop = database_host(row, ctx)
    remote_host(row, sb, answers={"GetServerDatabases": good_answer(ctx.mariadb, shop)})
    row.secret(FTP_PASSWORD)
    sb.start_ftp_server(FTP_PORT, FTP_ROOT, password=FTP_PASSWORD)
    settings = remote_web_settings("127.0.0.1", FTP_PORT, "backup", FTP_PASSWORD)
    settings = [(n, "yes" if n == "BackupDatabaseServer" else v) for n, v in settings]
    run = scheduled_run(sb, row.program("ovixbackup"), settings, timeout=row.timeout)
    row.run_result(run)
    assert sb.exists(f"{FTP_ROOT}/OvixBackup-{stamp()}.zip"), run.output
    assert not sb.exists(set_root())


def hostile_file_names(row, ctx):
    sb = ctx.panel
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE)
    sb.write_hosts_allow(["127.0.0.2"])
    sb.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    names = HOSTILE_NAMES + ["-rf", "..a", "tab\there", "new\nline", "bell\x07esc\x1b[2J",
                             "x" * 255]
    for i, name in enumerate(names):
        sb.write_file(f"{WEBSPACE}/site.test/www/{name}", f"file {i}\n")
    # A path of more than 4 KiB (PATH_MAX), made one folder at a time.
    deep = sb.run([SYSTEM_PYTHON, "-I", "-c", "import os, sys\nos.chdir(sys.argv[1])\n"
                   "for _ in range(21):\n    os.mkdir(sys.argv[2])\n    os.chdir(sys.argv[2])\n"
                   "open('leaf', 'w').write('deep')\n", f"{WEBSPACE}/site.test/www", "d" * 200])
    assert deep.returncode == 0, deep.stderr
    sb.start_ovix_server(dict({"GetServerUsers": {"entries": []}, "GetServerWebsites": {
        "entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]}}))
    sb.makedirs(DEFAULT_LOCATION, mode=0o700)
    row.protect_tree(WEBSPACE, "the live webspace")
    run = scheduled_run(sb, row.program("ovixbackup"),
                        [("BackupWebserver", "yes"), ("BackupWebspace", "yes"),
                         ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
                         ("BackupDatabaseServer", "no"), ("BackupType", "local")],
                        timeout=row.timeout)
    row.run_result(run)
    live = {p: n[-1] for p, n in tree_digest(sb, WEBSPACE).items() if n[0][0] == "-"}
    copy = {p: n[-1] for p, n in tree_digest(sb, f"{DEFAULT_LOCATION}/webspace").items()
            if n[0][0] == "-"}
    assert copy == live, sorted(set(live) ^ set(copy))[:3]


# ---- the wizard ----------------------------------------------------------

MAIL = [["WebServer", "yes"], ["MailServer", "yes"], ["DNSServer", "no"],
        ["DatabaseServer", "no"]]
OLD_CONF = config_line([("BackupType", "local")], "11:11")
WIZARD_PASSWORD = "wz " + HOSTILE[0] + HOSTILE[1]
# question -> the answers that lead to it
QUESTIONS = {
    "webspace": {}, "location": {}, "folder": {"location": "1"},
    "ftp_server": {}, "ftp_port": {}, "ftp_user": {}, "ftp_password": {},
    "schedule": {}, "weekday": {"schedule": "2"}, "monthday": {"schedule": "3"},
    "time": {}, "purge": {}, "purge_days": {"purge": "yes"},
}


def wizard_interrupted(question):
    def play(row, ctx):
        sb = ctx.panel
        sb.write_hosts_allow(["127.0.0.2"])
        sb.start_ovix_server({"GetServerRoles": {"entries": MAIL}})
        row.start_idle_daemon()
        sb.write_file(CONF_FILE, OLD_CONF, mode=0o600)
        row.protect_tree(INS + "/etc", INS + "/etc")
        row.secret(WIZARD_PASSWORD)
        answers = dict(location="2", ftp=("127.0.0.1", "21", "backup", WIZARD_PASSWORD))
        answers.update(QUESTIONS[question])
        wizard = row.program("ovix7backupconfig")
        for how in ("end-of-input", "ctrl-c"):
            script = dialogue(MAIL, stop_at=question, **answers)
            child = sb.spawn([wizard])
            expect_output(child, converse(sb, child, script) + script.pending)
            if how == "end-of-input":
                child.sendeof()
                assert finish(child, "") == 1
            else:
                child.sendintr()
                # No echo at the password question, not even of ^C.
                finish(child, "" if question == "ftp_password" else "^C")
                assert child.signalstatus == signal.SIGINT
            row.output(f"{how}: exit {child.exitstatus}, signal {child.signalstatus}\n")
        row.logged = "configuration left as it was"
    return play


# ---- the daemon killed during a run --------------------------------------

SILENT_PORT = 3307


def daemon_killed(row, ctx):
    sb, shop = database_host(row, ctx)
    sb.start_silent_server(SILENT_PORT)
    sb.start_ovix_server({"GetServerDatabases": [
        {"entries": [["DBServerInstance", instance(ctx.mariadb, "127.0.0.1", SILENT_PORT)],
                     ["Databases", shop]]},
        good_answer(ctx.mariadb, shop)]})
    daemon = row.program("ovixbackup")
    sb.write_file(CONF_FILE, config_line(DB_ROLES, datetime.datetime.now().strftime("%H:%M")))
    started = sb.popen([daemon, "start"])

    def clients():
        return sb.run(["pgrep", "-x", "mysqldump|mysql"]).stdout.split()

    _wait_for(lambda: clients(), 30, "the run to reach the database server")
    pid = int(sb.read_file(PID_FILE))
    sb.run(["kill", "-KILL", str(pid)])
    _wait_for(lambda: not daemon_alive(sb, pid), 10, "the daemon's end")
    started.wait(timeout=20)
    left = clients()
    row.output(f"killed daemon {pid} during a dump; {len(left)} database clients left\n")
    # Started again: the next run of the day cleans up and dumps.
    run = scheduled_run(sb, daemon, DB_ROLES, timeout=row.timeout)
    row.run_result(run)
    assert "Backup skipped: another backup run is in progress" not in run.log, run.log
    assert sorted(sb.tree(f"{set_root()}/db/data")) == [shop]


# ---- a restore interrupted and run again ---------------------------------

def restore_interrupted(row, ctx):
    sb, shop = database_host(row, ctx, earlier_set=False)
    mariadb = ctx.mariadb
    sb.write_panel_conf(insfolder=INS, DatabaseServiceName="/etc/init.d/mysqld")
    sb.start_ovix_server({"GetServerDatabases": good_answer(mariadb, shop),
                          "GetServerRoles": roles_answer()})
    scheduled_run(sb, row.program("ovixbackup"), DB_ROLES)
    before = mariadb.checksums(shop)
    root = set_root()
    dump = f"{root}/db/data/{shop}"
    # A dump that takes a while to load: the interruption falls inside it.
    text = sb.read_file(dump)
    cut = text.index(b";\n", text.index(b"\nINSERT INTO")) + 2
    sb.write_file(dump, text[:cut] + b"SELECT SLEEP(4);\n" + text[cut:])
    # The set stays a complete one: its manifest lists the slower dump.
    assert sb.run([str(row.program("ovix_manifest")), "write", root]).returncode == 0
    row.protect_tree(root, "the backup set")
    mariadb.drop_database(shop)
    row.start_idle_daemon()
    program = row.programs()

    dialogue_ = Dialogue(sb, program)
    dialogue_.answer(TERMS, "yes")
    dialogue_.answer(FOLDER, root)
    dialogue_.answer(ROLE_PROMPTS["db"], "yes")
    _wait_for(lambda: sb.run(["pgrep", "-x", "mysql"]).stdout.strip(), 30, "the load")
    time.sleep(0.5)
    dialogue_.child.sendintr()
    dialogue_.child.expect(pexpect.EOF)
    dialogue_.child.close()
    row.output(f"interrupted during the load: exit {dialogue_.child.exitstatus}, "
               f"signal {dialogue_.child.signalstatus}\n")

    again = Dialogue(sb, program)
    again.answer(TERMS, "yes")
    again.answer(FOLDER, root)
    again.answer(ROLE_PROMPTS["db"], "yes")
    status, printed = again.finish()
    row.output("run again: exit " + str(status) + "\n" + printed)
    assert status == 0, printed
    assert "Database left half loaded by an interrupted restore, made again: " + shop in printed
    assert mariadb.checksums(shop) == before, "the database came back whole"
    assert mariadb.tables(shop) == sorted(before)


# ---- trees that others shape ----------------------------------------------

def web_restore(row, sb):
    """Restores the web role of shapedtrees' set and webspace copy, with the
    daemon idle beside it; the exit status and what was printed."""
    row.start_idle_daemon()
    row.secret(shapedtrees.HASH_UP1, shapedtrees.HASH_ADM1, shapedtrees.HOSTILE_HASH)
    status, printed = restore_web(sb, row.programs(), shapedtrees.SET, shapedtrees.COPY)
    row.output(f"exit {status}\n" + printed)
    return status, printed


def site_folder_link(row, ctx):
    sb = ctx.panel
    shapedtrees.reinstalled_server(sb)
    victim = shapedtrees.VICTIM
    shapedtrees.plant(sb, "site.test", victim)
    shapedtrees.plant(sb, "adm1/shop.test/www", victim + "/www")
    row.protect_tree(victim, "the folders the links name")
    status, printed = web_restore(row, sb)
    assert status == 1, printed
    for path in ("site.test", "adm1/shop.test/www"):
        assert f"{shapedtrees.NOT_REAL}{shapedtrees.NEW}/{path}\n" in printed, printed


def hostile_account_homes(row, ctx):
    sb = ctx.panel
    shapedtrees.reinstalled_server(sb, shapedtrees.FTPACCOUNT
                                   + shapedtrees.hostile_account_lines())
    sb.write_file("/opt/victim/secret", "root's own\n", mode=0o600)
    sb.write_file(f"{shapedtrees.NEW}/victimsite/site/www/html/index.html", "somebody's\n",
                  mode=0o600)
    for path in ("/opt/victim", "/etc/ssl", f"{shapedtrees.NEW}/victimsite"):
        row.protect_tree(path)
    status, printed = web_restore(row, sb)
    assert status == 1, printed
    assert shapedtrees.OUTSIDE + "evil1 /opt/victim\n" in printed, printed


def mirror_link(row, ctx):
    sb = ctx.panel
    shapedtrees.remote_host(sb)
    sb.start_ftp_server(FTP_PORT, "/srv/ftp", password=FTP_PASSWORD)
    row.secret(FTP_PASSWORD)
    row.protect_file("/etc/shadow")
    row.protect_file("/srv/secret.txt")
    run = scheduled_run(sb, row.program("ovixbackup"),
                        remote_web_settings("127.0.0.1", FTP_PORT, "backup", FTP_PASSWORD),
                        timeout=row.timeout)
    row.run_result(run)
    secrets = (sb.read_file("/etc/shadow"), sb.read_file("/srv/secret.txt"))
    mirror = sb.tree("/srv/ftp/webspace")
    assert not [p for p, n in mirror.items() if n.data in secrets], "a link's target was sent"
    assert "Link not sent to the FTP server: /site.test/www/leak.txt" in run.log, run.log


SCENARIOS = {
    "ovix-refusing": Scenario("Ovix Server not listening (connection refused)",
                              ovix_fault(None, "Cannot connect with Ovix Server to get DB info")),
    "ovix-silent": Scenario("Ovix Server accepts and never answers (120 s deadline)",
                            ovix_fault({"mode": "silent", "delay": 400},
                                       "Cannot connect with Ovix Server to get DB info"),
                            timeout=200),
    "ovix-split": Scenario("Ovix Server answer in three pieces, terminator cut",
                           ovix_fault({"mode": "split", "delay": 0.5}, "Backingup Database Server",
                                      dumped=True)),
    "ovix-malformed": Scenario("Ovix Server answer not well-formed XML",
                               ovix_fault({"mode": "malformed"}, NO_DB_INFO)),
    "ovix-oversized": Scenario("Ovix Server answer of 20 MiB (cap 16 MiB)",
                               ovix_fault({"mode": "oversized"},
                                          "Cannot connect with Ovix Server to get DB info")),
    "ovix-wrong-action": Scenario("Ovix Server answers another action",
                                  ovix_fault({"action": "GetServerRoles"}, NO_DB_INFO)),
    "ftp-refuse-login": Scenario("FTP server answers 530 to the login",
                                 ftp_fault("refuse-login", NO_FTP)),
    "ftp-silent": Scenario("FTP server accepts and never greets",
                           ftp_fault("", NO_FTP, silent=True), timeout=120),
    "ftp-drop-upload": Scenario("FTP server drops the connection in the middle of an upload",
                                ftp_fault("drop-upload", UNCONFIRMED)),
    "ftp-pasv-elsewhere": Scenario("FTP server's PASV names another address (127.0.0.2)",
                                   ftp_served("pasv-elsewhere")),
    "ftp-trickled-listing": Scenario("FTP server sends listings one byte every two seconds",
                                     ftp_served("trickle-list", mlsd=True,
                                                expected="Error during LIST command"),
                                     timeout=120),
    "ftp-full-disk": Scenario("vsftpd whose disk (1 MiB tmpfs) fills during the upload",
                              ftp_full_disk(), timeout=120),
    # The same faults over TLS: the replies, the listings and the uploads
    # come through TLS sessions the faults cut or slow down.
    "ftp-refuse-login-tls": Scenario("FTP server answers 530 to the login, over TLS",
                                     ftp_fault("refuse-login", NO_FTP, transport=TLS)),
    "ftp-drop-upload-tls": Scenario(
        "FTP server drops the connection in the middle of an upload, over TLS",
        ftp_fault("drop-upload", UNCONFIRMED, transport=TLS)),
    "ftp-pasv-elsewhere-tls": Scenario(
        "FTP server's PASV names another address (127.0.0.2), over TLS",
        ftp_served("pasv-elsewhere", transport=TLS)),
    "ftp-trickled-listing-tls": Scenario(
        "FTP server sends listings one byte every two seconds, over TLS",
        ftp_served("trickle-list", mlsd=True, expected="Error during LIST command", transport=TLS),
        timeout=120),
    "ftp-full-disk-tls": Scenario(
        "vsftpd whose disk (1 MiB tmpfs) fills during the upload, over TLS",
        ftp_full_disk(TLS), timeout=120),
    "s3-wrong-secret": Scenario("object store refuses the secret key (403)",
                                s3_fault(NO_FTP, wrong_secret="wrong " + HOSTILE[1])),
    "s3-silent": Scenario("object store accepts and never answers",
                          s3_fault(NO_FTP, s3_silent), timeout=120),
    "s3-dripping": Scenario("object store says its answer one byte every two seconds",
                            s3_fault(NO_FTP, s3_dripping), timeout=120),
    "s3-cut-upload": Scenario(
        "connection cut in the middle of the archive's upload (its second part)",
        s3_fault(UNCONFIRMED, s3_cut_second_part)),
    "mariadb-down": Scenario("database server not listening, after a good run of the day",
                             mariadb_fault(lambda m: instance(m, "127.0.0.1", 3309))),
    "mariadb-wrong-password": Scenario(
        "wrong administrator password, after a good run of the day",
        mariadb_fault(lambda m: instance(m, password="wrong " + HOSTILE[1]))),
    "location-full": Scenario("backup location on a full 2 MiB tmpfs", location_full),
    "hostile-database-names": Scenario(
        "database names with shell text, '/', '..', '-', control characters, 4 KiB",
        hostile_databases),
    "hostile-domain-names": Scenario(
        "mail, DNS and web domains with shell text, '/', '..', '-', control characters, 4 KiB",
        hostile_domains),
    "hostile-user-names": Scenario(
        "FTP users and web administrators with shell text, '/', '..', '-', 4 KiB, root",
        hostile_users),
    "hostile-passwords": Scenario("shell text in the FTP and database administrator passwords",
                                  hostile_passwords),
    "hostile-file-names": Scenario(
        "web files named with shell text, '-', control characters, 255 bytes, 4 KiB paths",
        hostile_file_names),
    **{f"wizard-interrupted-{q.replace('_', '-')}": Scenario(
        f"wizard: end of input, then Ctrl-C, at the {q.replace('_', ' ')} question",
        wizard_interrupted(q)) for q in QUESTIONS},
    "daemon-killed": Scenario("daemon killed (SIGKILL) during a dump, started again",
                              daemon_killed, timeout=90),
    "restore-interrupted": Scenario("restore interrupted (Ctrl-C) while loading a dump, run again",
                                    restore_interrupted, timeout=90),
    "site-folder-link": Scenario(
        "restore: a site folder and a site's www in the webspace copy are links to root's folders",
        site_folder_link),
    "hostile-account-homes": Scenario(
        "restore: FTP accounts whose homes lie outside the webspace, or that exist already",
        hostile_account_homes),
    "mirror-link": Scenario(
        "remote mirror: a user's links to /etc/shadow, a root file and /etc in the webspace",
        mirror_link),
}


@pytest.mark.parametrize("name", SCENARIOS)
def test_fault(name, request, panel, program):
    scenario = SCENARIOS[name]
    row = FaultRow(panel, program, name, scenario.what, scenario.timeout)
    try:
        scenario.play(row, Context(request, panel))
    except pytest.skip.Exception:
        raise
    except Exception as exc:  # noqa: BLE001 - the row records it and fails
        row.error = f"{type(exc).__name__}: {exc}"
    row.finish()


def test_the_checks_see_what_they_must(panel, program):
    """A row whose program does everything a row must catch: the checks
    report each of them (this row is not written into the table)."""
    row = FaultRow(panel, program, "self-check", "", timeout=0.5, record=False)
    panel.write_file("/srv/live/file", "live")
    row.protect_file("/srv/live/file")
    row.protect_tree("/srv/live")
    row.secret("s3cret-pw")
    bad = "/usr/local/sbin/misbehave"
    panel.write_file(bad, "#!/bin/sh\necho changed > /srv/live/file\n"
                     "touch /tmp/pwned\n/bin/echo s3cret-pw >/dev/null\n", mode=0o755)
    row._program = lambda name: bad
    assert panel.run([row.program("misbehave")]).returncode == 0
    time.sleep(0.6)
    with pytest.raises(AssertionError) as failure:
        row.finish()
    text = str(failure.value)
    for expected in ("time-out 0.5 s", "daemon not started",
                     "lost or changed: /srv/live/file, /srv/live",
                     "injected: /tmp/pwned exists, ran /usr/bin/touch",
                     "secret on a command line"):
        assert expected in text
