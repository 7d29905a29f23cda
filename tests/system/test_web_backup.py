"""A scheduled run of the real daemon with the web role: the set's web and
ftp folders, the webspace copy beside the sets (filters, refresh in place,
links never followed) and the FTP account records from the password and
shadow databases."""

import pytest

from backuprun import ROLES_FAILED, header, scheduled_run

LOCATION = "/srv/backups"
WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
HASH_FTP = "$1$abcdefgh$ftpuserhashftpuserhash"
HASH_ADMIN = "$6$saltsalt$adminhash/with.dots"
SET = "OvixBackup-"  # completed by the run's stamp

USERS_ANSWER = {"entries": [["FTPUser", "siteftp"], ["FTPUser", "ghost"],
                            ["FTPUser", "noshadow"], ["FTPUser", "comma"],
                            ["WebAdmin", "siteadmin"], ["WebAdmin", "siteftp"]]}
HASH_COMMA = "$1$commasal$commahash"
SITES_ANSWER = {"entries": [["WebDomain", "site.test"], ["WebDomain", "other.test"],
                            ["HttpdConfFile", HTTPD_CONF]]}

# The hosted sites, as the panel lays them out (path -> content; None: folder).
SITES = {
    "site.test/www/html/index.html": "<h1>site</h1>",
    "site.test/www/html/.htaccess": "Options -Indexes",
    "site.test/www/html/cgi-bin/form.cgi": "#!/bin/sh",
    "site.test/cgi-bin/run.cgi": "#!/bin/sh",
    "site.test/log/httpd/access.log": "GET /",
    "site.test/log/httpd/access.log.1": "GET /old",
    "site.test/db/data.sqlite": "db",
    "site.test/special": None,
    "other.test/www/html/index.php": "<?php echo 1;",
    ".panel-state": "top-level dot entries are not site content",
}


def expected_copy():
    """What the webspace copy holds with the folder filter cgi-bin and the
    file filter .log."""
    return {
        "other.test", "other.test/www", "other.test/www/html", "other.test/www/html/index.php",
        "site.test", "site.test/www", "site.test/www/html", "site.test/www/html/index.html",
        "site.test/www/html/.htaccess", "site.test/log", "site.test/log/httpd",
        "site.test/log/httpd/access.log.1", "site.test/db", "site.test/db/data.sqlite",
        "site.test/special", "site.test/etc-link",
    }


# The accounts the FTP users and web administrators are looked up in: the
# sandbox starts from a copy of this machine's /etc, so they are made (or
# found missing) by the tests alone.
ACCOUNTS = ["siteftp", "siteadmin", "ghost", "noshadow", "comma"]


@pytest.fixture
def host(panel):
    panel.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=WEBSPACE,
                           StatsServerName="AWStats")
    panel.write_hosts_allow(["127.0.0.2"])
    # Only the statistics configuration written here, whatever a package put
    # beside it.
    assert panel.run(["rm", "-rf", "/etc/awstats"]).returncode == 0
    for name in ACCOUNTS:
        panel.run(["userdel", name])  # fails when there is none, as expected
        assert panel.run(["getent", "passwd", name]).returncode != 0, name
    for path, content in SITES.items():
        if content is None:
            panel.makedirs(f"{WEBSPACE}/{path}")
        else:
            panel.write_file(f"{WEBSPACE}/{path}", content, uid=1500, gid=1500)
    panel.run(["ln", "-s", "/etc", f"{WEBSPACE}/site.test/etc-link"])
    panel.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/awstats/awstats.site.test.conf", "SiteDomain=site.test\n")
    panel.write_file("/etc/ftpusers", "root\nblocked\n")
    for name, password in (("siteftp", HASH_FTP), ("siteadmin", HASH_ADMIN)):
        result = panel.run(["useradd", "-M", "-d", f"{WEBSPACE}/site.test", "-p", password, name])
        assert result.returncode == 0, result.stderr
    # Written straight into the databases: a home folder useradd would
    # refuse, and an account the shadow file does not know.
    append(panel, "/etc/passwd", f"comma:x:1601:1601::{WEBSPACE}/a,b:/bin/sh\n"
                                 "noshadow:x:1602:1602::/home/noshadow:/bin/sh\n")
    append(panel, "/etc/shadow", f"comma:{HASH_COMMA}:19000:0:99999:7:::\n")
    panel.start_ovix_server({"GetServerUsers": USERS_ANSWER, "GetServerWebsites": SITES_ANSWER})
    return panel


def append(sb, path, text):
    st = sb.stat(path)
    sb.write_file(path, sb.read_file(path) + text.encode(), mode=st.mode, uid=st.uid, gid=st.gid)


def web_settings(backup_type="local", filters=True):
    settings = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"),
                ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
                ("BackupDatabaseServer", "no"), ("BackupType", backup_type)]
    if backup_type == "local":  # a remote backup builds its set in the default location
        settings.append(("BackupLocation", LOCATION))
    if filters:
        settings += [("DirToFilter", "cgi-bin"), ("FileToFilter", ".log")]
    return settings


def set_tree(sb):
    """The set of today's run: relative path -> Node."""
    [name] = [n for n in sb.tree(LOCATION) if n.startswith(SET) and "/" not in n]
    return name, sb.tree(f"{LOCATION}/{name}")


def test_local_run_writes_the_set_and_the_webspace_copy(host, program):
    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert run.log == [header(), "Taking backup of ftp accounts",
                       "Cannot find account info for user  ghost",
                       "Cannot find account info for user  noshadow",
                       "Taking backup of Webserver", "Taking webspace backup"]
    assert "Cannot find account info for ftp user ghost\n" in run.output
    assert "webserver backup done successfully\n" in run.output
    assert "command =" not in run.output  # the copies run no command

    _, tree = set_tree(host)
    assert {path: (node.kind, node.mode) for path, node in tree.items()} == {
        "web": ("dir", 0o744), "web/domains": ("dir", 0o744),
        "web/domains/httpd.conf": ("file", 0o644),
        "web/domains/ConfFileName": ("file", 0o644),
        "web/domains/owners": ("file", 0o644),
        "web/domains/WebDomains": ("file", 0o644),
        "web/domains/webspacepath": ("file", 0o644),
        "web/domains/awstats": ("dir", 0o744),
        "web/domains/awstats/awstats.site.test.conf": ("file", 0o644),
        "ftp": ("dir", 0o744),
        "ftp/ftpaccount": ("file", 0o600),
        "ftp/ftpusers": ("file", 0o644),
        "manifest.sha256": ("file", 0o600),  # written last: the set is complete
    }
    assert tree["web/domains/httpd.conf"].data == b"ServerRoot /etc/httpd\n"
    assert tree["web/domains/ConfFileName"].data == b"httpd.conf\n"
    # The names of the server's users and groups, the content's owners among them.
    owners = tree["web/domains/owners"].data.decode().splitlines()
    assert "user 0 root" in owners and "group 0 root" in owners
    siteftp = host.run(["id", "-u", "siteftp"]).stdout.decode().strip()
    assert f"user {siteftp} siteftp" in owners
    assert tree["web/domains/WebDomains"].data == b"site.test\nother.test\n"
    assert tree["web/domains/webspacepath"].data == (WEBSPACE + "\n").encode()
    assert tree["web/domains/awstats/awstats.site.test.conf"].data == b"SiteDomain=site.test\n"
    assert tree["ftp/ftpusers"].data == b"root\nblocked\n"
    home = f"{WEBSPACE}/site.test"
    assert tree["ftp/ftpaccount"].data.decode() == (
        f"ftpuser siteftp,{home}\n{HASH_FTP}\n"
        f"ftpuser comma,{WEBSPACE}/a,b\n{HASH_COMMA}\n"
        f"webadmin siteadmin,{home}\n{HASH_ADMIN}\n"
        f"webadmin siteftp,{home}\n{HASH_FTP}\n")

    copy = host.tree(f"{LOCATION}/webspace")
    assert set(copy) == expected_copy()
    live = host.tree(WEBSPACE)
    for path in expected_copy():
        assert copy[path] == live[path], path  # content, kind, mode and owner
    assert copy["site.test/etc-link"] == ("link", 0o777, 0, 0, b"/etc")
    assert host.stat(f"{LOCATION}/webspace").mode == 0o744


def test_rerun_refreshes_the_copy_in_place(host, program):
    scheduled_run(host, program("ovixbackup"), web_settings())
    host.write_file(f"{WEBSPACE}/site.test/www/html/index.html", "<h1>changed</h1>", uid=1500)
    host.write_file(f"{WEBSPACE}/site.test/www/html/new.html", "new")
    host.run(["rm", f"{WEBSPACE}/other.test/www/html/index.php"])
    # A link planted in the copy where the live tree has a folder is
    # replaced, not written through.
    host.run(["rm", "-rf", f"{LOCATION}/webspace/site.test/db"])
    host.run(["ln", "-s", "/etc", f"{LOCATION}/webspace/site.test/db"])
    before = host.tree("/etc/awstats")
    host.run(["rm", "-f", "/etc/data.sqlite"])  # where a followed link would write

    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert "webserver backup done successfully\n" in run.output
    copy = host.tree(f"{LOCATION}/webspace")
    assert copy["site.test/www/html/index.html"].data == b"<h1>changed</h1>"
    assert copy["site.test/www/html/new.html"].data == b"new"
    assert copy["other.test/www/html/index.php"].data == b"<?php echo 1;"  # deleted: kept
    assert copy["site.test/db"].kind == "dir"
    assert copy["site.test/db/data.sqlite"].data == b"db"
    assert not host.exists("/etc/data.sqlite")
    assert host.tree("/etc/awstats") == before


def test_a_link_planted_as_the_webspace_copy_is_not_followed(host, program):
    host.makedirs(LOCATION)
    host.run(["ln", "-s", "/etc", f"{LOCATION}/webspace"])
    host.run(["rm", "-rf", "/etc/site.test"])  # where a followed link would write
    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert run.log[-2:] == [f"Cannot create folder {LOCATION}/webspace", ROLES_FAILED]
    assert "webserver backup done successfully" not in run.output
    assert not host.exists("/etc/site.test")


def test_remote_backup_refreshes_only_an_existing_local_copy(host, program):
    local = "/usr/local/OvixBackup"
    host.run(["rm", "-rf", local])
    run = scheduled_run(host, program("ovixbackup"), web_settings("remote"))
    # Without an FTP server the mirror and the set upload are reported as
    # not done, with the reason, after the local side.
    no_server = "FTP server said: no usable FTP server address: :0"
    assert run.log[-7:] == ["Taking webspace backup", f"Cannot Open Stream with {local}/webspace",
                            "Cannot connect with ftp server. so remote webspace backup cannot be done",
                            no_server,
                            "Cannot connect with ftp server so no remote backup of Root folder",
                            no_server,
                            "Backup run failed: a role failed, set upload not confirmed"]
    assert not host.exists(f"{local}/webspace")
    assert "webserver backup done successfully\n" in run.output

    host.makedirs(f"{local}/webspace", mode=0o700)
    run = scheduled_run(host, program("ovixbackup"), web_settings("remote", filters=False))
    # The local copy is refreshed, then the mirror and the upload fail as above.
    assert run.log[-6] == "Taking webspace backup", run.log[-8:]
    assert run.log[-1] == "Backup run failed: a role failed, set upload not confirmed"
    copy = host.tree(f"{local}/webspace")
    assert "site.test/cgi-bin/run.cgi" in copy and "site.test/log/httpd/access.log" in copy


@pytest.mark.parametrize("change, logged", [
    # No configuration file: nothing is written, not even the set root.
    (lambda sb: sb.run(["rm", HTTPD_CONF]),
     "Either Webspace folder path or apache configuration file is not found"),
    (lambda sb: sb.write_panel_conf(insfolder="/usr/local/ovix"),
     "Either Webspace folder path or apache configuration file is not found"),
])
def test_nothing_of_the_web_role_without_its_inputs(host, program, change, logged):
    change(host)
    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert run.log[-2:] == [logged, ROLES_FAILED]
    _, tree = set_tree(host)
    assert not any(path.startswith("web") for path in tree)
    assert not host.exists(f"{LOCATION}/webspace")


def test_a_pipe_in_the_webspace_is_named_and_the_rest_copied(host, program):
    host.run(["mkfifo", f"{WEBSPACE}/site.test/www/html/a-pipe"])
    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert (f"Not a file, folder or link, not backed up: {WEBSPACE}/site.test/www/html/a-pipe"
            in run.log)
    assert "webserver backup done successfully\n" in run.output
    assert set(host.tree(f"{LOCATION}/webspace")) == expected_copy()


@pytest.mark.parametrize("stats, awstats_there, logged, copied", [
    ("webalizer", True, ["Taking webspace backup"], False),
    # A statistics configuration that should be there and is not is a failure.
    ("awstats", False, ["/etc/awstats: No such file or directory", "Cannot backup AWStats",
                        "Taking webspace backup", ROLES_FAILED], False),
    ("AWSTATS", True, ["Taking webspace backup"], True),
])
def test_awstats_is_copied_when_it_is_the_statistics_package(host, program, stats,
                                                             awstats_there, logged, copied):
    host.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=WEBSPACE, StatsServerName=stats)
    if not awstats_there:
        host.run(["rm", "-rf", "/etc/awstats"])
    run = scheduled_run(host, program("ovixbackup"), web_settings())
    assert run.log[-1 - len(logged):] == ["Taking backup of Webserver"] + logged
    _, tree = set_tree(host)
    assert ("web/domains/awstats" in tree) == copied
    assert ("webserver backup done successfully\n" in run.output) == (ROLES_FAILED not in logged)


def test_without_webspace_content_only_the_set_is_written(host, program):
    settings = [(n, "no" if n == "BackupWebspace" else v) for n, v in web_settings()]
    run = scheduled_run(host, program("ovixbackup"), settings)
    assert run.log[-1] == "Taking backup of Webserver"
    assert "webserver backup done successfully\n" in run.output
    assert not host.exists(f"{LOCATION}/webspace")
    _, tree = set_tree(host)
    assert tree["web/domains/webspacepath"].data == (WEBSPACE + "\n").encode()
