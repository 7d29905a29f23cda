"""What a remote run asks of a real FTP server, in clear and over TLS: one
login for the whole run (the mirror, the set's upload and the purge), each
remote folder read once (one LIST where the server has no MLSD), no folder
made again, nothing sent again when nothing changed (hidden files among
them); and the reason of every file a server refused, named with its
path."""

import datetime
import os

import pytest

import ftpd
from backuprun import DEFAULT_LOCATION, INS, remote_web_settings, scheduled_run, stamp

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
PORT = 2127
FILES = {
    "site.test/www/index.html": b"<h1>site</h1>\n",
    "site.test/www/.htaccess": b"Options -Indexes\n",
    "site.test/www/a b/with blank.txt": b"a name with blanks\n",
    "site.test/www/img/logo.png": bytes(range(256)) * 64,
    "blog.test/old.html": b"old page\n",
}
FOLDERS = {"site.test", "site.test/www", "site.test/www/a b", "site.test/www/img", "blog.test"}
ANSWERS = {
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]},
}


@pytest.fixture(params=[(k, t) for k in ftpd.KINDS for t in ("clear", "tls")],
                ids=lambda p: "-".join(p))
def server(request, panel):
    kind, mode = request.param
    if not ftpd.available(kind):
        pytest.skip(f"{kind} is not unpacked (scripts/test unpacks it)")
    panel.write_hosts_allow(["127.0.0.2"])
    for path, data in FILES.items():
        panel.write_file(f"{WEBSPACE}/{path}", data)
    # Written an hour ago: a copy the server stores now is newer.
    old = (datetime.datetime.now() - datetime.timedelta(hours=1)).timestamp()
    for path in FILES:
        os.utime(panel.path(f"{WEBSPACE}/{path}"), (old, old))
    panel.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/ftpusers", "root\n")
    panel.start_ovix_server(ANSWERS)
    panel.makedirs(f"{DEFAULT_LOCATION}/webspace", mode=0o700)
    tls = mode == "tls"
    # A TLS run that fell back to clear text would fail: FTPTLS require.
    panel.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE, FTPTLS="require" if tls else "off")
    ftpd.start(panel, kind, PORT, tls="force" if tls else None)
    if tls:
        ftpd.write_pin(panel, f"{ftpd.TLS_DIR}/self-signed.crt", insfolder=INS)
    panel.ftp_kind = kind
    return panel


def run(sb, program, purge="03"):
    return scheduled_run(sb, program("ovixbackup"),
                         remote_web_settings("127.0.0.1", PORT, ftpd.USER, ftpd.PASSWORD,
                                             purge=purge))


def mirrored(sb):
    root = f"{ftpd.HOME}/webspace"
    return {rel: sb.read_file(f"{root}/{rel}") for rel, node in sb.tree(root).items()
            if node.kind == "file"}


def test_one_login_one_listing_per_folder_and_nothing_sent_again(server, program):
    kind = server.ftp_kind
    old = f"OvixBackup-{stamp(datetime.date.today() - datetime.timedelta(days=9))}.zip"
    server.write_file(f"{ftpd.HOME}/{old}", b"old", uid=ftpd.UID, gid=ftpd.UID)
    first = run(server, program)
    assert mirrored(server) == FILES, first.log
    assert server.exists(f"{ftpd.HOME}/OvixBackup-{stamp()}.zip")
    assert not server.exists(f"{ftpd.HOME}/{old}"), "purged over the same connection"
    # The mirror, the upload and the purge share one login.
    assert ftpd.logins(server, kind) == [ftpd.USER], first.log

    before = len(ftpd.vsftpd_commands(server))
    second = run(server, program)
    # Nothing changed: nothing sent again, hidden files and blanks included.
    assert "Webspace mirrored: 0 files sent, 5 unchanged, 0 failed" in second.log, second.log
    if kind != "vsftpd":
        return  # pure-ftpd's protocol is not logged: its logins are counted above
    commands = ftpd.vsftpd_commands(server)[before:]
    verbs = [c.split(" ", 1)[0].upper() for c in commands]
    assert verbs.count("USER") == 1, commands
    # No file sent but the calibration file and the set.
    stored = [c for c in commands if c.upper().startswith("STOR ")]
    assert stored == ["STOR timediffcheck.txt", f"STOR OvixBackup-{stamp()}.zip.part"], commands
    # One listing per folder, no question per file, no folder made again.
    # (The folders, "/webspace" and "/" that holds it, and the purge's.)
    listings = [c for c in commands if c.upper().startswith("LIST")]
    assert len(listings) == len(FOLDERS) + 3, commands
    assert not [c for c in commands if c.upper().startswith(("SIZE", "MDTM")) and
                "timediffcheck" not in c and ".zip" not in c], commands
    assert "MKD" not in verbs, "\n".join(commands)


def test_each_file_the_server_refuses_is_named_with_its_reason(server, program):
    # A folder where a file should go: the server refuses that one file.
    for folder in ("webspace", "webspace/blog.test", "webspace/blog.test/old.html"):
        server.makedirs(f"{ftpd.HOME}/{folder}", uid=ftpd.UID, gid=ftpd.UID)
    result = run(server, program, purge=None)
    failures = [line for line in result.log
                if line.startswith("File not sent to the FTP server: ")]
    assert len(failures) == 1, result.log
    assert failures[0].startswith(
        f"File not sent to the FTP server: {WEBSPACE}/blog.test/old.html: "), failures
    assert "553" in failures[0] or "550" in failures[0] or "451" in failures[0], failures
    assert "Webspace mirrored: 4 files sent, 0 unchanged, 1 failed" in result.log
    assert mirrored(server) == {k: v for k, v in FILES.items() if k != "blog.test/old.html"}


def test_a_refused_login_is_tried_once_a_run_and_every_step_tells_why(server, program):
    result = scheduled_run(server, program("ovixbackup"),
                           remote_web_settings("127.0.0.1", PORT, ftpd.USER, "wrong-password",
                                               purge="03"))
    assert ftpd.logins(server, server.ftp_kind) == [ftpd.USER], result.log
    for step in ("Cannot connect with ftp server. so remote webspace backup cannot be done",
                 "Cannot connect with ftp server so no remote backup of Root folder",
                 "Can not connect to remote ftp server to delete old backup"):
        assert any(line.startswith(step) for line in result.log), (step, result.log)
    reasons = [line for line in result.log if line.startswith("FTP server said: ")]
    assert len(reasons) == 3 and all("530" in r or "Login" in r or "login" in r
                                     for r in reasons), result.log
