"""Remote backups against a stand-in FTP server: the webspace mirror, the
mail store's mirror, the set's archive in the login folder, the remote
purge, and the faults a real server will not show on demand (split
greeting, multi-line replies, a malformed PASV answer, silence, a
connection dropped in an upload). Each runs in clear and over TLS
(ftp_transport)."""

import datetime
import os
import zipfile
import io

import pytest

import ftpd
import mailhosting as mh
from backuprun import (CONF_FILE, DEFAULT_LOCATION, LOG_FILE, config_line, remote_web_settings,
                       scheduled_run, set_root, stamp)

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
FTP_ROOT = "/srv/ftp"
PORT = 2121
CONTENT = {
    "site.test/www/index.html": b"<h1>site</h1>\n",
    "site.test/www/big.bin": bytes(range(256)) * 1024,
    "site.test/log/error.log": b"left out by the filter\n",
    "site.test/cgi-bin/run.cgi": b"left out with its folder\n",
    "site.test/backup.tar.gz": b"left out: ends with .tar.gz\n",
    "other.test/ro.txt": b"read-only, still a file\n",
}
ANSWERS = {
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["WebDomain", "other.test"],
                                      ["HttpdConfFile", HTTPD_CONF]]},
}


@pytest.fixture
def host(panel, ftp_transport):
    panel.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=WEBSPACE,
                           FtpStallSeconds="3", **ftp_transport.conf)
    panel.write_hosts_allow(["127.0.0.2"])
    for path, data in CONTENT.items():
        panel.write_file(f"{WEBSPACE}/{path}", data)
    panel.run(["chmod", "0444", f"{WEBSPACE}/other.test/ro.txt"])
    panel.run(["ln", "-s", "..", f"{WEBSPACE}/site.test/www/up"])
    panel.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/ftpusers", "root\n")
    panel.start_ovix_server(ANSWERS)
    panel.makedirs(DEFAULT_LOCATION, mode=0o700)
    panel.makedirs(FTP_ROOT)
    return panel


@pytest.fixture
def serve(host, ftp_transport):
    """serve(**options) starts the stand-in server on PORT with FTP_ROOT,
    in clear or over TLS as the transport says."""
    return lambda **options: ftp_transport.start_stand_in(host, PORT, FTP_ROOT, **options)


def settings(password="secret", purge=None):
    return remote_web_settings("localhost", PORT, "backup", password, ["cgi-bin"],
                               [".log", ".tar.gz"], purge)


def archive_name(day=None):
    return f"OvixBackup-{stamp(day)}.zip"


def stors(sb):
    return [c for c in sb.ftp_commands(PORT) if c.startswith("STOR ")]


@pytest.mark.parametrize("mlsd", [False, True], ids=["size-mdtm", "mlsd"])
def test_mirror_then_unchanged_rerun_then_changed_file(host, serve, ftp_transport, program, mlsd):
    serve(mlsd=mlsd)
    run = scheduled_run(host, program("ovixbackup"), settings())
    commands = host.ftp_commands(PORT)
    if ftp_transport.tls:
        assert commands[0] == "AUTH TLS" and {"PBSZ 0", "PROT P"} <= set(commands), commands
    assert any("offers no TLS" in line for line in run.log) != ftp_transport.tls, run.log
    tree = host.tree(f"{FTP_ROOT}/webspace")
    assert {p for p, n in tree.items() if n.kind == "file"} == {
        "site.test/www/index.html", "site.test/www/big.bin", "other.test/ro.txt"}
    assert tree["site.test/www/big.bin"].data == CONTENT["site.test/www/big.bin"]
    assert "site.test/cgi-bin" not in tree and "site.test/www/up" not in tree
    # The set arrived whole and left the server.
    data = host.read_file(f"{FTP_ROOT}/{archive_name()}")
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        assert any(n.startswith(f"OvixBackup-{stamp()}/") for n in z.namelist())
        assert f"OvixBackup-{stamp()}/manifest.sha256" in z.namelist(), "a complete set"
    assert not host.exists(set_root())
    assert not host.exists(f"{FTP_ROOT}/timediffcheck.txt")
    # No password in what the daemon printed or logged.
    assert "secret" not in run.output and not any("secret" in line for line in run.log)

    before = len(host.ftp_commands(PORT))
    scheduled_run(host, program("ovixbackup"), settings())
    later = host.ftp_commands(PORT)[before:]
    sent = [c for c in later if c.startswith("STOR ")]
    assert sent == ["STOR timediffcheck.txt", f"STOR {archive_name()}.part"], later
    # Sent under a partial name, checked, and only then given the set's name.
    at = later.index(f"STOR {archive_name()}.part")
    assert later[at + 1:at + 4] == [f"SIZE {archive_name()}.part", f"RNFR {archive_name()}.part",
                                    f"RNTO {archive_name()}"], later
    queries = [c for c in later if c.split(" ")[0] in ("SIZE", "MDTM")]
    if mlsd:
        # Folder listings instead of a question per file.
        assert all(not q.endswith((".html", ".bin", ".txt")) or "timediffcheck" in q
                   or q.endswith((".zip", ".zip.part")) for q in queries)
        assert any(c.startswith("MLSD") for c in later)

    path = f"{WEBSPACE}/site.test/www/index.html"
    host.write_file(path, b"<h1>changed</h1>\n")
    future = (datetime.datetime.now() + datetime.timedelta(minutes=5)).timestamp()
    os.utime(host.path(path), (future, future))
    before = len(host.ftp_commands(PORT))
    scheduled_run(host, program("ovixbackup"), settings())
    sent = [c for c in host.ftp_commands(PORT)[before:] if c.startswith("STOR ")]
    assert sent == ["STOR timediffcheck.txt", "STOR index.html", f"STOR {archive_name()}.part"]
    assert host.read_file(f"{FTP_ROOT}/webspace/site.test/www/index.html") == b"<h1>changed</h1>\n"


@pytest.mark.parametrize("fault", ["split-greeting", "multiline"])
def test_reply_framing_faults_do_not_desynchronise(host, serve, program, fault):
    serve(fault=fault)
    run = scheduled_run(host, program("ovixbackup"), settings())
    assert host.exists(f"{FTP_ROOT}/{archive_name()}")
    assert not host.exists(set_root())
    assert host.read_file(f"{FTP_ROOT}/webspace/site.test/www/index.html") == \
        CONTENT["site.test/www/index.html"]
    assert "Remote upload not confirmed" not in run.output


def test_an_ipv6_server_gets_extended_passive_connections(host, serve, program):
    serve(host="::1")
    scheduled_run(host, program("ovixbackup"), settings())
    assert host.exists(f"{FTP_ROOT}/{archive_name()}")
    assert not host.exists(set_root())
    assert "EPSV" in host.ftp_commands(PORT) and "PASV" not in host.ftp_commands(PORT)


@pytest.mark.parametrize("fault, password, printed", [
    ("refuse-login", "secret", "Cannot connect with ftp server so no remote backup of Root folder"),
    ("", "wrong", "Cannot connect with ftp server so no remote backup of Root folder"),
    ("bad-pasv", "secret", "Remote upload not confirmed, backup set kept: "),
    ("silent-stor", "secret", "Remote upload not confirmed, backup set kept: "),
    ("drop-upload", "secret", "Remote upload not confirmed, backup set kept: "),
])
def test_an_unconfirmed_upload_keeps_the_local_set(host, serve, program, fault, password, printed):
    serve(fault=fault)
    run = scheduled_run(host, program("ovixbackup"), settings(password), timeout=180)
    assert printed in run.output
    assert host.exists(set_root())
    assert not any("cannot delete temp files after backup" in line for line in run.log)
    if printed.startswith("Remote upload"):
        assert f"Remote upload not confirmed, backup set kept: {set_root()}" in run.log
    # The webspace mirror met the same fault.
    assert run.log[-1] == "Backup run failed: a role failed, set upload not confirmed"
    # Nothing left of the archive beside the set.
    assert not host.exists(f"{DEFAULT_LOCATION}/{archive_name()}")


def test_a_run_whose_set_the_server_did_not_confirm_failed(host, serve, program):
    # The webspace arrives whole; the connection drops in the set's archive.
    serve(fault="drop-archive")
    host.write_file(CONF_FILE, config_line(settings(), "3:07"))

    result = host.run([str(program("ovixbackup")), "run"], timeout=180)

    assert result.returncode == 1, result.stdout
    failed = [f"Remote upload not confirmed, backup set kept: {set_root()}",
              "Backup run failed: set upload not confirmed"]
    assert host.read_file(LOG_FILE).decode().splitlines()[-2:] == failed
    assert result.stdout.decode().endswith("\n".join(failed) + "\n")
    assert host.read_file(f"{FTP_ROOT}/webspace/site.test/www/big.bin") == \
        CONTENT["site.test/www/big.bin"]
    assert host.exists(set_root())
    assert not host.exists(f"{FTP_ROOT}/{archive_name()}")


def test_remote_purge_by_age_after_the_upload(host, serve, program):
    serve()
    today = datetime.date.today()
    old = [archive_name(today - datetime.timedelta(days=d)) for d in (1, 5, 9)]
    for name in old:
        host.write_file(f"{FTP_ROOT}/{name}", b"old archive")
    host.makedirs(f"{FTP_ROOT}/{archive_name(today - datetime.timedelta(days=20))}")
    host.write_file(f"{FTP_ROOT}/notes.txt", b"not a set")
    run = scheduled_run(host, program("ovixbackup"), settings(purge="03"))
    left = set(host.tree(FTP_ROOT)) & (set(old) | {"notes.txt", archive_name()})
    assert left == {old[0], "notes.txt", archive_name()}
    assert host.exists(f"{FTP_ROOT}/{archive_name(today - datetime.timedelta(days=20))}")
    assert f"Old backup from ftp server deleted : {old[1]}" in run.log
    commands = host.ftp_commands(PORT)
    assert commands.index(f"RNTO {archive_name()}") < commands.index(f"DELE {old[1]}")


def test_a_failed_upload_keeps_the_newest_old_archive(host, serve, program):
    serve(fault="drop-upload")
    today = datetime.date.today()
    old = [archive_name(today - datetime.timedelta(days=d)) for d in (5, 9)]
    for name in old:
        host.write_file(f"{FTP_ROOT}/{name}", b"old archive")
    run = scheduled_run(host, program("ovixbackup"), settings(purge="03"))
    assert host.exists(f"{FTP_ROOT}/{old[0]}") and not host.exists(f"{FTP_ROOT}/{old[1]}")
    assert f"Old backup kept because this run failed : {old[0]}" in run.log
    assert host.exists(set_root())
    # What the server received of the dropped upload is not named as a set.
    assert not host.exists(f"{FTP_ROOT}/{archive_name()}")


def test_the_set_of_a_failed_run_keeps_its_partial_name(host, serve, program):
    serve()
    # The name server's role gets no answer and fails; the web role's files
    # are in the set all the same.
    failing = [("BackupDNSServer", "yes") if name == "BackupDNSServer" else (name, value)
               for name, value in settings()]
    run = scheduled_run(host, program("ovixbackup"), failing)
    partial = f"{archive_name()}.part"
    assert f"Backup set not complete, left on the ftp server as {partial}" in run.log
    assert not host.exists(f"{FTP_ROOT}/{archive_name()}")
    with zipfile.ZipFile(io.BytesIO(host.read_file(f"{FTP_ROOT}/{partial}"))) as z:
        assert z.testzip() is None
        assert not any(n.endswith("manifest.sha256") for n in z.namelist())


def test_mail_store_mirrored_into_mailspace(sandbox, ftp_transport, program):
    sandbox.write_panel_conf(insfolder="/usr/local/ovix", **mh.PANEL_KEYS["postfix"],
                             **ftp_transport.conf)
    sandbox.write_hosts_allow(["127.0.0.2"])
    mh.install_postfix(sandbox)
    mh.install_messages(sandbox, "postfix")
    sandbox.start_ovix_server(mh.BACKUP_ANSWERS)
    sandbox.makedirs(DEFAULT_LOCATION, mode=0o700)
    sandbox.makedirs(FTP_ROOT)
    ftp_transport.start_stand_in(sandbox, PORT, FTP_ROOT)
    values = [("BackupWebserver", "no"), ("BackupMailServer", "yes"), ("BackupDNSServer", "no"),
              ("BackupDatabaseServer", "no"), ("BackupType", "remote"), ("FTPServer", "localhost"),
              ("FTPPort", str(PORT)), ("FTPUserName", "backup"), ("FTPPassword", "secret")]

    run = scheduled_run(sandbox, program("ovixbackup"), values)

    assert "Mail server backed up successfully\n" in run.output, run
    sent = {p: n.data for p, n in sandbox.tree(f"{FTP_ROOT}/mailspace").items()
            if n.kind == "file"}
    assert sent == {p: data for p, (data, _, _) in mh.MESSAGES.items()}
    # Links are neither sent nor followed; no local copy is made for a
    # remote backup.
    assert "Link not sent to the FTP server: /alice/cur/leak" in run.log, run.log
    assert "Link not sent to the FTP server: /alice/.Evil" in run.log
    assert not sandbox.exists(f"{FTP_ROOT}/mailspace/site.test/alice/.Evil")
    assert "Mail messages mirrored: 8 files sent, 0 unchanged, 0 failed" in run.log
    assert not sandbox.exists(f"{DEFAULT_LOCATION}/mailspace")
    assert sandbox.exists(f"{FTP_ROOT}/{archive_name()}")


# The stand-in over TLS takes nothing in clear, so that a TLS run that fell
# back to clear text fails: curl options -> what the server answers.
CLEAR_REFUSED = {
    "clear-login": ([], "Access denied: 530"),
    "clear-data": (["--ftp-ssl-control"], "response: 521"),
    "tls": (["--ssl-reqd"], None),
}


@pytest.mark.parametrize("case", CLEAR_REFUSED)
def test_the_tls_stand_in_takes_nothing_in_clear(panel, case):
    options, refused = CLEAR_REFUSED[case]
    panel.makedirs(FTP_ROOT)
    panel.write_file(f"{FTP_ROOT}/listed.txt", "listed\n")
    ftpd.Transport("tls").start_stand_in(panel, PORT, FTP_ROOT)
    got = panel.run(["curl", "-sS", "--insecure", *options, "--user", "backup:secret",
                     f"ftp://127.0.0.1:{PORT}/"], timeout=30)
    if refused is None:
        assert got.returncode == 0 and b"listed.txt" in got.stdout, got.stderr
    else:
        assert got.returncode != 0 and refused in got.stderr.decode(), got.stderr
        assert b"listed.txt" not in got.stdout
