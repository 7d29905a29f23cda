"""Remote backups against real FTP servers inside the sandbox: vsftpd, where
the mirror asks SIZE and MDTM per file, and pure-ftpd, where it reads MLSD
folder listings. Each runs in clear and over TLS (ftp_transport)."""

import datetime
import io
import os
import zipfile

import pytest

import ftpd
from backuprun import DEFAULT_LOCATION, remote_web_settings, scheduled_run, set_root, stamp

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
PORT = 2122
FILES = {
    "site.test/www/index.html": b"<h1>site</h1>\n",
    "site.test/www/img/logo.png": bytes(range(256)) * 300,
    "site.test/www/cache/tmp.html": b"filtered folder\n",
    "site.test/logs/error.log": b"filtered file\n",
    "blog.test/old.tar.gz": b"filtered: ends with .tar.gz\n",
    "blog.test/empty.txt": b"",
}
SENT = {"site.test/www/index.html", "site.test/www/img/logo.png", "blog.test/empty.txt"}
ANSWERS = {
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]},
}


@pytest.fixture(params=["vsftpd", "pure-ftpd"])
def server(request, panel, ftp_transport):
    if not ftpd.available(request.param):
        pytest.skip(f"{request.param} is not unpacked (scripts/test unpacks it)")
    panel.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=WEBSPACE, **ftp_transport.conf)
    panel.write_hosts_allow(["127.0.0.2"])
    for path, data in FILES.items():
        panel.write_file(f"{WEBSPACE}/{path}", data)
    panel.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/ftpusers", "root\n")
    panel.start_ovix_server(ANSWERS)
    panel.makedirs(DEFAULT_LOCATION, mode=0o700)
    ftp_transport.start_server(panel, request.param, PORT)
    return panel


def settings(password=ftpd.PASSWORD, purge=None):
    return remote_web_settings("127.0.0.1", PORT, ftpd.USER, password, ["cache"],
                               [".log", ".tar.gz"], purge)


def archive(day=None):
    return f"OvixBackup-{stamp(day or datetime.date.today())}.zip"


def mirror_state(sb):
    """Remote mirror: relative path -> (inode, mtime) of each file."""
    root = f"{ftpd.HOME}/webspace"
    out = {}
    for rel, node in sb.tree(root).items():
        if node.kind == "file":
            st = os.stat(sb.path(f"{root}/{rel}"))
            out[rel] = (st.st_ino, st.st_mtime_ns)
    return out


def test_mirror_rerun_change_and_set(server, program):
    scheduled_run(server, program("ovixbackup"), settings())
    first = mirror_state(server)
    assert set(first) == SENT
    assert server.read_file(f"{ftpd.HOME}/webspace/site.test/www/img/logo.png") == \
        FILES["site.test/www/img/logo.png"]
    assert not server.exists(f"{ftpd.HOME}/webspace/site.test/www/cache")
    with zipfile.ZipFile(io.BytesIO(server.read_file(f"{ftpd.HOME}/{archive()}"))) as z:
        assert z.testzip() is None
    assert not server.exists(set_root())

    # Nothing changed: nothing is sent again (an empty file excepted, which
    # the per-file rule cannot tell from a missing one).
    scheduled_run(server, program("ovixbackup"), settings())
    second = mirror_state(server)
    for rel in SENT - {"blog.test/empty.txt"}:
        assert second[rel] == first[rel], rel

    path = f"{WEBSPACE}/site.test/www/index.html"
    server.write_file(path, b"<h1>new</h1>\n")
    later = (datetime.datetime.now() + datetime.timedelta(minutes=5)).timestamp()
    os.utime(server.path(path), (later, later))
    scheduled_run(server, program("ovixbackup"), settings())
    third = mirror_state(server)
    assert third["site.test/www/index.html"] != second["site.test/www/index.html"]
    assert third["site.test/www/img/logo.png"] == second["site.test/www/img/logo.png"]
    assert server.read_file(f"{ftpd.HOME}/webspace/site.test/www/index.html") == b"<h1>new</h1>\n"


def test_purge_by_age_and_refused_login(server, program):
    today = datetime.date.today()
    old = [archive(today - datetime.timedelta(days=d)) for d in (2, 4, 8)]
    for name in old:
        server.write_file(f"{ftpd.HOME}/{name}", b"old", uid=ftpd.UID, gid=ftpd.UID)
    run = scheduled_run(server, program("ovixbackup"), settings(purge="03"))
    assert server.exists(f"{ftpd.HOME}/{old[0]}")
    assert not server.exists(f"{ftpd.HOME}/{old[1]}") and not server.exists(f"{ftpd.HOME}/{old[2]}")
    assert server.exists(f"{ftpd.HOME}/{archive()}")
    assert f"Old backup from ftp server deleted : {old[1]}" in run.log

    run = scheduled_run(server, program("ovixbackup"), settings(password="wrong", purge="03"))
    assert "Cannot connect with ftp server so no remote backup of Root folder" in run.log
    assert server.exists(set_root())
