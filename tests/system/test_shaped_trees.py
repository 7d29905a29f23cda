"""Trees that others shape, against the real programs in the sandbox: a
hosted user's webspace (backed up, mirrored to an FTP server) and whatever
writes a backup set or the webspace copy that the restore is handed. Links
planted at every depth of each walk, account lines that name homes
elsewhere, a sparse file, and entries whose kind changed between runs."""

import os

import pytest

from backuprun import remote_web_settings, scheduled_run, set_root
from restorerun import restore_web
from shapedtrees import (COPY, FTPACCOUNT, HASH_ADM1, HASH_UP1, HOSTILE_HOMES, MIRROR_LINKS,
                         NEW, NOT_REAL, OLD, OUTSIDE, SET, VICTIM, hostile_account_lines, plant,
                         protected, reinstalled_server, remote_host)

# Where a link is planted in the webspace copy, what it names, and the
# folders of the hand-over that must then be told as not real (none: the
# link lies inside content that is handed over, and is left alone).
LINKS = [
    ("site.test", VICTIM, [f"{NEW}/site.test"]),
    ("site.test/www", VICTIM, [f"{NEW}/site.test/www", f"{NEW}/site.test/www/html"]),
    ("site.test/www/html", f"{VICTIM}/www/html", [f"{NEW}/site.test/www/html"]),
    ("site.test/log", f"{VICTIM}/log", [f"{NEW}/site.test/log"]),
    ("site.test/www/html/up", VICTIM, [f"{NEW}/site.test/www/html/up"]),
    ("adm1", VICTIM, [f"{NEW}/adm1"]),
    ("adm1/shop.test/special", f"{VICTIM}/special", [f"{NEW}/adm1/shop.test/special"]),
    ("site.test/www/html/deep/er/link", VICTIM, []),
    ("adm1/shop.test/www/html/stats/up", "../../../../..", []),
]


@pytest.mark.parametrize("at,target,refused", LINKS, ids=[c[0] for c in LINKS])
def test_a_link_in_the_webspace_copy_hands_nothing_over(sandbox, program, at, target, refused):
    sb = sandbox
    reinstalled_server(sb)
    plant(sb, at, target)
    before = protected(sb, VICTIM)

    status, printed = restore_web(sb, program, SET, COPY)

    assert protected(sb, VICTIM) == before, printed
    for path in refused:
        assert NOT_REAL + path + "\n" in printed, printed
    assert status == (1 if refused else 0), printed
    # The link came back as a link; what is no link was handed over.
    parent, name = os.path.split(f"{NEW}/{at}")
    assert os.readlink(sb.path(parent) + "/" + name) == target
    if not refused:
        owner = sb.run(["getent", "passwd", "owner1"]).stdout.split(b":")[2]
        assert sb.stat(f"{NEW}/site.test/www/html/index.html").uid == int(owner)


def test_account_homes_outside_the_webspace_and_existing_accounts_get_nothing(sandbox, program):
    sb = sandbox
    reinstalled_server(sb, FTPACCOUNT + hostile_account_lines())
    sb.write_file("/opt/victim/secret", "root's own\n", mode=0o600)
    sb.write_file(f"{NEW}/victimsite/site/www/html/index.html", "somebody's\n", mode=0o600)
    watched = ["/opt/victim", "/etc/ssl", f"{NEW}/victimsite"]
    before = {path: protected(sb, path) for path in watched}
    www_data = sb.run(["getent", "shadow", "www-data"]).stdout

    status, printed = restore_web(sb, program, SET, COPY)

    assert status == 1, printed
    for kind, name, home, _ in HOSTILE_HOMES:
        moved = home.replace(OLD, NEW, 1)
        assert f"{OUTSIDE}{name} {moved}\n" in printed, printed
        if name != "www-data":
            assert sb.run(["getent", "passwd", name]).returncode == 2, name
    assert "FTP account exists, left unchanged: www-data\n" in printed
    assert sb.run(["getent", "shadow", "www-data"]).stdout == www_data
    for path in watched:
        assert protected(sb, path) == before[path], path
    # The good accounts of the same file are there, with their hashes.
    for name, hash_ in (("up1", HASH_UP1), ("adm1", HASH_ADM1)):
        assert sb.run(["getent", "shadow", name]).stdout.split(b":")[1] == hash_.encode()


def test_the_remote_mirror_sends_no_link(sandbox, program, ftp_transport):
    sb = sandbox
    remote_host(sb, ftp_transport.conf)
    ftp_transport.start_stand_in(sb, 2121, "/srv/ftp")

    run = scheduled_run(sb, program("ovixbackup"),
                        remote_web_settings("127.0.0.1", 2121, "backup", "secret"))

    mirror = sb.tree("/srv/ftp/webspace")
    assert {p for p, n in mirror.items() if n.kind == "file"} == {"site.test/www/index.html"}
    assert "site.test/www/a/b/c" in mirror
    for at in MIRROR_LINKS:
        assert f"Link not sent to the FTP server: /{at}" in run.log, run.log
    shadow = sb.read_file("/etc/shadow")
    for node in mirror.values():
        assert node.data not in (shadow, b"SECRET-OF-ROOT\n")
    # Links are no failure: the run completed and its set is on the server.
    assert sb.exists(f"/srv/ftp/{os.path.basename(set_root())}.zip"), run.log


LOCATION = "/srv/backups"


def local_host(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=NEW)
    sb.write_hosts_allow(["127.0.0.2"])
    sb.write_file("/etc/httpd.conf", "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.makedirs(LOCATION, mode=0o700)
    return sb.start_ovix_server({
        "GetServerUsers": {"entries": []},
        "GetServerWebsites": {"entries": [["WebDomain", "site.test"],
                                          ["HttpdConfFile", "/etc/httpd.conf"]]}})


def local_settings():
    return [("BackupWebserver", "yes"), ("BackupWebspace", "yes"), ("BackupMailServer", "no"),
            ("BackupDNSServer", "no"), ("BackupDatabaseServer", "no"), ("BackupType", "local"),
            ("BackupLocation", LOCATION)]


def completed(sb, run):
    return sb.exists(f"{set_root(LOCATION)}/manifest.sha256") and not any(
        line.startswith("Cannot back up") for line in run.log)


def test_a_sparse_file_keeps_its_holes_in_the_copy_and_the_restore(sandbox, program):
    sb = sandbox
    server = local_host(sb)
    image = f"{NEW}/site.test/www/disk.img"
    sb.write_file(image, b"")
    size = 1 << 30
    with open(sb.path(image), "r+b") as f:
        f.seek(size // 2)
        f.write(b"middle")
        f.truncate(size)

    run = scheduled_run(sb, program("ovixbackup"), local_settings())

    assert completed(sb, run), run.log
    copy = os.lstat(sb.path(f"{LOCATION}/webspace/site.test/www/disk.img"))
    assert copy.st_size == size
    assert copy.st_blocks * 512 < 1 << 20, "the copy holds the data, not the holes"

    # Restored on a new server from the copy: still sparse, bytes the same.
    server.stop()
    sb.run(["rm", "-rf", NEW])
    reinstalled_server(sb)
    sb.run(["rm", "-rf", COPY])
    sb.run(["cp", "-a", "--sparse=always", f"{LOCATION}/webspace", COPY])
    status, printed = restore_web(sb, program, SET, COPY)
    assert status == 0, printed
    restored = os.lstat(sb.path(f"{NEW}/site.test/www/disk.img"))
    assert restored.st_size == size and restored.st_blocks * 512 < 1 << 20
    with open(sb.path(f"{NEW}/site.test/www/disk.img"), "rb") as f:
        f.seek(size // 2 - 4)
        assert f.read(14) == b"\0\0\0\0middle\0\0\0\0"


def test_an_entry_whose_kind_changed_is_replaced_in_the_copy(sandbox, program):
    sb = sandbox
    local_host(sb)
    site = f"{NEW}/site.test/www"
    sb.write_file(f"{site}/X/old.html", "a folder first\n")
    sb.write_file(f"{site}/Y", "a file first\n")
    os.symlink("/etc", sb.path(f"{site}/Z"))
    sb.write_file(f"{site}/W/inner/deep.html", "a folder that becomes a link\n")
    assert completed(sb, scheduled_run(sb, program("ovixbackup"), local_settings()))

    sb.run(["rm", "-rf", f"{site}/X", f"{site}/Y", f"{site}/Z", f"{site}/W"])
    sb.write_file(f"{site}/X", "a\n")
    sb.write_file(f"{site}/Y/new.html", "a folder now\n")
    sb.write_file(f"{site}/Z/inside.html", "a folder where a link was\n")
    os.symlink("/srv", sb.path(f"{site}/W"))
    for _ in range(2):  # the run after it finds nothing to mend either
        run = scheduled_run(sb, program("ovixbackup"), local_settings())
        assert completed(sb, run), run.log

    copy = f"{LOCATION}/webspace/site.test/www"
    assert sb.read_file(f"{copy}/X") == b"a\n"
    assert sb.read_file(f"{copy}/Y/new.html") == b"a folder now\n"
    assert sb.read_file(f"{copy}/Z/inside.html") == b"a folder where a link was\n"
    assert os.readlink(sb.path(copy) + "/W") == "/srv"


# Entries of the set itself that are links: what they name is never read.
SET_LINKS = [
    ("web/domains/awstats", "/srv/private", "Cannot restore stats sites\n"),
    ("ftp/ftpaccount", "/srv/private/accounts",
     "Cannot open ftpaccount file so ftp accounts cannot be restored\n"),
    ("ftp", "/srv/private", "Cannot open ftpaccount file so ftp accounts cannot be restored\n"),
    ("web/domains", "/srv/private/domains", "Cannot get webdomains for restore \n"),
]


@pytest.mark.parametrize("at,target,message", SET_LINKS, ids=[c[0] for c in SET_LINKS])
def test_a_link_in_the_set_is_not_read_through(sandbox, program, at, target, message):
    sb = sandbox
    reinstalled_server(sb)
    # Somewhere else, files that look like the set's own.
    sb.write_file("/srv/private/key.pem", "root's key\n", mode=0o600)
    sb.write_file("/srv/private/accounts", f"webadmin intruder,{OLD}/site.test\n$1$x$y\n")
    sb.write_file("/srv/private/ftpaccount", f"webadmin intruder,{OLD}/site.test\n$1$x$y\n")
    sb.write_file("/srv/private/domains/WebDomains", "site.test\n")
    sb.run(["rm", "-rf", f"{SET}/{at}"])
    parent, name = os.path.split(f"{SET}/{at}")
    sb.makedirs(parent)
    os.symlink(target, sb.path(parent) + "/" + name)

    status, printed = restore_web(sb, program, SET, COPY)

    assert message in printed, printed
    assert not sb.exists("/etc/awstats/key.pem")
    assert sb.run(["getent", "passwd", "intruder"]).returncode == 2
    if at == "web/domains/awstats":
        assert status == 1, printed
