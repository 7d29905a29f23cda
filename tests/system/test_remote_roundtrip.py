"""The remote backup round trip: a scheduled remote run mirrors the webspace,
leaves the zipped set on a real FTP server and purges the old sets there;
the archive is downloaded and unzipped on a reinstalled server, and
ovixrestore brings the databases back from it. In clear and over TLS
(ftp_transport), the download too."""

import datetime

import pytest

import ftpd
from backuprun import DEFAULT_LOCATION, remote_web_settings, scheduled_run, set_root, stamp
from restorerun import copy_tree, databases_answer, restore, roles_answer
from sandbox import Sandbox

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
PORT = 2124
UNPACKED = "/root/restore"


def test_remote_backup_round_trip(mysql_sandbox, mariadb, db_prefix, program, ftp_transport):
    if not ftpd.available("pure-ftpd"):
        pytest.skip("pure-ftpd is not unpacked (scripts/test unpacks it)")
    backup = mysql_sandbox
    backup.write_hosts_allow(["127.0.0.1", "127.0.0.2"])
    backup.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=WEBSPACE,
                            **ftp_transport.conf)
    backup.write_file(f"{WEBSPACE}/site.test/index.html", b"<h1>site</h1>\n")
    backup.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    backup.write_file("/etc/ftpusers", "root\n")
    backup.makedirs(DEFAULT_LOCATION, mode=0o700)
    shop, user = db_prefix + "shop", db_prefix + "u1"
    listed = [f"{shop}:{user}"]
    mariadb.create_sample_database(shop)
    for host in ("%", "localhost"):
        mariadb.track_user(user, host)
    before = mariadb.checksums(shop)
    backup.start_ovix_server({
        "GetServerDatabases": databases_answer(mariadb, listed),
        "GetServerUsers": {"entries": []},
        "GetServerWebsites": {"entries": [["WebDomain", "site.test"],
                                          ["HttpdConfFile", HTTPD_CONF]]}})
    ftp_transport.start_server(backup, "pure-ftpd", PORT)
    # Sets of two and ten days ago: the purge (three days) takes the older.
    kept, purged = (f"OvixBackup-{stamp(datetime.date.today() - datetime.timedelta(days=d))}.zip"
                    for d in (2, 10))
    for name in (kept, purged):
        backup.write_file(f"{ftpd.HOME}/{name}", b"old set", uid=ftpd.UID, gid=ftpd.UID)
    settings = remote_web_settings("127.0.0.1", PORT, ftpd.USER, ftpd.PASSWORD, purge="03")
    settings = [(n, "yes" if n == "BackupDatabaseServer" else v) for n, v in settings]
    run = scheduled_run(backup, program("ovixbackup"), settings)

    assert backup.read_file(f"{ftpd.HOME}/webspace/site.test/index.html") == b"<h1>site</h1>\n"
    assert not backup.exists(set_root())
    assert backup.exists(f"{ftpd.HOME}/{kept}") and not backup.exists(f"{ftpd.HOME}/{purged}")
    assert f"Old backup from ftp server deleted : {purged}" in run.log
    # Downloaded as an administrator would, then unpacked.
    archive = f"OvixBackup-{stamp()}.zip"
    backup.write_file("/root/.netrc", f"machine 127.0.0.1 login {ftpd.USER} "
                                      f"password {ftpd.PASSWORD}\n", mode=0o600)
    got = backup.run(["curl", "-sS", "--netrc", *ftp_transport.curl_options(backup),
                      "-o", "/root/set.zip", f"ftp://127.0.0.1:{PORT}/{archive}"], timeout=60)
    assert got.returncode == 0, got.stderr
    unzip = backup.run(["unzip", "-q", "/root/set.zip", "-d", UNPACKED], timeout=60)
    assert unzip.returncode == 0, unzip.stderr
    folder = f"{UNPACKED}/OvixBackup-{stamp()}"

    mariadb.drop_database(shop)
    with Sandbox() as fresh:
        fresh.write_panel_conf(insfolder="/usr/local/ovix",
                               DatabaseServiceName="/etc/init.d/mysqld")
        fresh.write_hosts_allow(["127.0.0.2"])
        fresh.add_init_script("mysqld")
        fresh.start_mysql_relay()
        fresh.start_ovix_server({"GetServerRoles": roles_answer(),
                                 "GetServerDatabases": databases_answer(mariadb, listed)})
        copy_tree(backup, fresh, folder)
        status, printed = restore(fresh, program, folder)
        assert status == 0, printed
        assert mariadb.checksums(shop) == before
