"""A scheduled backup run of the real daemon: settings, the Ovix Server's
answers and the messages they give, the backup location and the purge of
old local sets. Database dumps against the real server are in
test_database_backup.py."""

import datetime
import time

import pytest

from backuprun import (CONF_FILE, DEFAULT_LOCATION, INS, LOG_FILE, ROLES_FAILED, config_line,
                       header, scheduled_run, set_root, stamp)

GREETING = "Ovix Server ready\r"  # the greeting is logged as received
ADDRESS = "OvixServer IP = 127.0.0.2"
NO_DB_INFO = ["Backingup Database Server", "No db info received from Ovix Server"]


def no_mail_accounts(domain):
    """What the mail role logs on a server without the account files of a
    domain (no MailServerName: the per-domain files of sendmail)."""
    accounts = f"{DEFAULT_LOCATION}/OvixBackup-{stamp()}/mail/accounts"
    return [line for name in ("passwd", "shadow") for line in (
        f"Cannot Execute Command /bin/cp /etc/vmail/{name}.{domain} {accounts}/{name}.{domain}",
        f"/etc/vmail/{name}.{domain}: No such file or directory")]


def no_mail_store(domain):
    """What the mail role logs of the messages on a server without the
    domain's spool folder."""
    return [f"Copying the mail messages into {DEFAULT_LOCATION}/mailspace",
            f"No mail folder for domain, nothing copied: /var/spool/vmail/{domain}"]


DNS_ANSWER = {"entries": [["IPAddress", "192.0.2.1"], ["DNSDomain", "example.com"],
                          ["DNSConfFile", "/etc/named.conf"]]}
# What the DNS role logs on a server without the files the answer names.
DNS_WITHOUT_FILES = ["Cannot backup Bind conf file", "/etc/named.conf: No such file or directory",
                     "Cannot find ZoneFile path so no backup of zone files"]


# What the roles read of a server in these tests, besides the panel's own
# files: the name server's configuration and where a chroot folder is named,
# the mail account files, the disabled FTP accounts, the Apache
# configuration, and the accounts of the FTP users. The sandbox starts from
# a copy of this machine's /etc, where a package may have put any of them.
ROLE_FILES = ["/etc/named.conf", "/etc/named.conf.options", "/etc/sysconfig/named",
              "/etc/default/bind9", "/etc/vmail", "/etc/ftpusers", "/etc/httpd.conf"]
ACCOUNTS = ["ftp1", "admin1"]


@pytest.fixture
def installed(panel):
    # 127.0.0.1 itself is skipped: it is the panel's own entry.
    panel.write_hosts_allow(["# central server", "127.0.0.1", "127.0.0.2"])
    # A server without any file or account the roles would back up.
    assert panel.run(["rm", "-rf", "--", *ROLE_FILES]).returncode == 0
    for name in ACCOUNTS:
        panel.run(["userdel", name])  # fails when there is none, as expected
        assert panel.run(["getent", "passwd", name]).returncode != 0, name
    return panel


def roles(dns="no", mail="no", db="no", web="no"):
    return [("BackupWebserver", web), ("BackupMailServer", mail), ("BackupDNSServer", dns),
            ("BackupDatabaseServer", db), ("BackupType", "local")]


# settings, answers (None: no server listening), log after the header, printed text
ROLE_CASES = {
    "db-connection-refused": (
        roles(db="yes"), None,
        ["Cannot connect with Ovix Server to get DB info", ADDRESS, ROLES_FAILED],
        "Cannot connect with Ovix Server to get DB info\n" + ADDRESS + "\n"),
    "db-wrong-action": (
        roles(db="yes"),
        {"GetServerDatabases": {"action": "GetServerRoles",
                                "entries": [["DBServerInstance", "h,1,u,p"], ["Databases", "d1"]]}},
        [*NO_DB_INFO, ROLES_FAILED], "No db info received from Ovix Server\n"),
    "db-no-databases": (
        roles(db="yes"), {"GetServerDatabases": {"entries": [["DBServerInstance", "h,1,u,p"]]}},
        [*NO_DB_INFO, ROLES_FAILED], "No db info received from Ovix Server\n"),
    "db-malformed": (
        roles(db="yes"), {"GetServerDatabases": {"mode": "malformed"}},
        [*NO_DB_INFO, ROLES_FAILED], ""),
    "db-incomplete-instance": (
        roles(db="yes"),
        {"GetServerDatabases": {"entries": [["DBServerInstance", "dbhost,3306,admin"],
                                            ["Databases", "d1"]]}},
        ["Backingup Database Server",
         "Incomplete database server instance from Ovix Server, skipped: dbhost", ROLES_FAILED],
        ""),
    "dns-connection-refused": (
        roles(dns="yes"), None,
        ["Cannot connect with Ovix Server to get DNS Domanins", ADDRESS, ROLES_FAILED],
        "Cannot connect with Ovix Server to get DNS Domanins\n" + ADDRESS),
    "dns-wrong-action": (
        roles(dns="yes"), {"GetServerDNS": dict(DNS_ANSWER, action="GetServerRoles")},
        ["Backing up DNS", "Invalid DNS Server packet from Ovix Server", GREETING, "",
         ROLES_FAILED],
        "Invalid DNS Server packet from Ovix Server\n"),
    "dns-empty-answer": (
        roles(dns="yes"), {"GetServerDNS": {"mode": "empty"}},
        ["Backing up DNS", "Invalid DNS Server packet from Ovix Server", GREETING, "",
         ROLES_FAILED], ""),
    "dns-without-conf-file": (
        roles(dns="yes"), {"GetServerDNS": {"entries": DNS_ANSWER["entries"][:2]}},
        ["Backing up DNS", "Not a valid DNS server infomation, aborting DNS server backup",
         "Please restart windows Ovix services", ROLES_FAILED], ""),
    # A valid answer on a server without the files it names (test_dns.py has
    # the name server).
    "dns-without-files": (
        roles(dns="yes"), {"GetServerDNS": DNS_ANSWER},
        ["Backing up DNS", *DNS_WITHOUT_FILES, ROLES_FAILED],
        "Cannot backup named conf file\nCannot find ZoneFile path so no backup of zone files"),
    "mail-connection-refused": (
        roles(mail="yes"), None,
        ["Cannot connect with Ovix Server to get Mail Domanins", ADDRESS, ROLES_FAILED],
        "Cannot connect with Ovix Server to get Mail Domanins\n" + ADDRESS + "\n"),
    "mail-without-domains": (
        roles(mail="yes"), {"GetServerMailDomains": {"entries": [["Other", "xy"]]}},
        ["Backing up Mail Server",
         "Not a valid Mail Server information, aborting Mail Server backup",
         "Please restart windows Ovix services", ROLES_FAILED], ""),
    "mail-malformed": (
        roles(mail="yes"), {"GetServerMailDomains": {"mode": "malformed"}},
        ["Backing up Mail Server", "Invalid Mail Server packet from Ovix Server", GREETING, "",
         ROLES_FAILED],
        "Invalid Mail Server packet from Ovix Server\n"),
    "web-connection-refused": (
        roles(web="yes"), None,
        ["Cannot connect with Ovix Server to get ftp users Info", ADDRESS,
         "Cannot connect OvixServer to get webdomains so no backup of webserver", ADDRESS,
         ROLES_FAILED],
        "Cannot connect with Ovix Server to get ftp users info\n" + ADDRESS + "\n"
        "Cannot connect OvixServer to get webdomains so no backup of webserver\n" + ADDRESS
        + "\n"),
    "web-users-wrong-action": (
        roles(web="yes"),
        {"GetServerUsers": {"action": "GetServerDNS"},
         "GetServerWebsites": {"entries": [["WebDomain", "example.com"]]}},
        ["Taking backup of ftp accounts", "Invalid Ftp accounts packet from Ovix Server",
         GREETING, "", "Taking backup of Webserver",
         "Either Webspace folder path or apache configuration file is not found", ROLES_FAILED],
        "Invalid Ftp accounts packet from Ovix ServerTaking backup of webserver\n"),
    # The web sites' question prints nothing for an answer it cannot use; the
    # log says which question failed the role.
    "web-sites-wrong-action": (
        roles(web="yes"),
        {"GetServerUsers": {"action": "GetServerDNS"},
         "GetServerWebsites": {"action": "GetServerDNS"}},
        ["Taking backup of ftp accounts", "Invalid Ftp accounts packet from Ovix Server",
         GREETING, "", "Taking backup of Webserver",
         "Answer from Ovix Server not usable for GetServerWebsites", ROLES_FAILED],
        "Invalid Ftp accounts packet from Ovix ServerTaking backup of webserver\n"),
    # Role flags are compared exactly: "Yes" is not "yes".
    "flags-are-exact": (roles(dns="Yes", mail="YES", db="yes ", web="y"), {}, [], ""),
}


@pytest.mark.parametrize("settings, answers, logged, printed", ROLE_CASES.values(),
                         ids=ROLE_CASES.keys())
def test_role_messages(installed, program, settings, answers, logged, printed):
    if answers is not None:
        installed.start_ovix_server(answers)
    run = scheduled_run(installed, program("ovixbackup"), settings)
    assert run.log == [header()] + logged
    assert printed in run.output


def test_roles_run_in_fixed_order(installed, program):
    server = installed.start_ovix_server({
        "GetServerDNS": DNS_ANSWER,
        "GetServerMailDomains": {"entries": [["DomainName", "example.com"]]},
        "GetServerDatabases": {"entries": []},
        "GetServerUsers": {"entries": [["FTPUser", "ftp1"], ["WebAdmin", "admin1"]]},
        "GetServerWebsites": {"entries": [["WebDomain", "example.com"],
                                          ["HttpdConfFile", "/etc/httpd.conf"]]},
    })
    run = scheduled_run(installed, program("ovixbackup"),
                        roles(dns="yes", mail="yes", db="yes", web="yes"))
    assert server.actions() == ["GetServerDNS", "GetServerMailDomains", "GetServerDatabases",
                                "GetServerUsers", "GetServerWebsites"]
    assert run.log == [header(), "Backing up DNS", *DNS_WITHOUT_FILES, "Backing up Mail Server",
                       *no_mail_accounts("example.com"), *no_mail_store("example.com"),
                       *NO_DB_INFO,
                       "Taking backup of ftp accounts",
                       "Error while taking backup of disabled FTP accounts",
                       "Cannot find account info for user  ftp1",
                       "Cannot find account info for user admin1",
                       "Taking backup of Webserver",
                       "Either Webspace folder path or apache configuration file is not found",
                       ROLES_FAILED]
    # The log switch is on: greeting and answer of every question are traced.
    assert run.output.count("Message Length=19\nMessage Received=Ovix Server ready\r\n") == 5


def test_run_needs_the_server_address(panel, program):
    panel.write_hosts_allow(["127.0.0.1"])
    run = scheduled_run(panel, program("ovixbackup"), roles(db="yes"))
    assert run.log == []
    assert "Cannot find Ovix Server IP\n" in run.output


def test_non_ascii_domains_go_through_idn_when_the_charset_allows(installed, program):
    installed.start_ovix_server({"GetServerMailDomains": {"entries": [
        ["DomainName", "example.com"], ["DomainName", "bücher.example"]]}})
    utf8 = scheduled_run(installed, program("ovixbackup"), roles(mail="yes"),
                         env={"LANG": "C.UTF-8"})
    assert "command =/usr/bin/idn --quiet bücher.example\n" in utf8.output
    assert utf8.output.count("command =") == 1  # ASCII names need no conversion
    plain = scheduled_run(installed, program("ovixbackup"), roles(mail="yes"), env={"LANG": "C"})
    assert "command =" not in plain.output
    assert plain.log == [header(), "Backing up Mail Server", *no_mail_accounts("example.com"),
                         *no_mail_store("example.com"), ROLES_FAILED]


@pytest.mark.parametrize("location, folder", [
    (None, DEFAULT_LOCATION),
    ("/srv/backups/", "/srv/backups"),
    ("/srv/deep/er/backups", "/srv/deep/er/backups"),
])
def test_missing_location_is_created(installed, program, location, folder):
    installed.run(["rm", "-rf", folder])
    settings = roles() + ([("BackupLocation", location)] if location else [])
    run = scheduled_run(installed, program("ovixbackup"), settings)
    assert run.log == [header()]
    assert installed.stat(folder).kind == "dir"


def test_location_that_cannot_be_made(installed, program):
    run = scheduled_run(installed, program("ovixbackup"),
                        roles(db="yes") + [("BackupLocation", "/etc/passwd/backups/")])
    assert run.log == [header(), "Backup path does not exist"]
    assert "Backup path does not exist\n" in run.output


def set_name(days_ago, prefix="OvixBackup"):
    day = datetime.date.today() - datetime.timedelta(days=days_ago)
    return f"{prefix}-{day.day}-{day.month}-{day.year % 100:02d}"


def test_purge_deletes_only_old_sets(installed, program):
    location = "/srv/backups"
    keep = [set_name(0), set_name(1), set_name(2), set_name(-3), "notes.txt", "webspace",
            "OvixBackup-x-y-z", "OvixBackup-latest", "OvixBackup-1-3-2024", "OvixBackupOld"]
    old = [set_name(3), set_name(5, "ovixbackup"), set_name(40) + ".zip", set_name(400)]
    for name in keep + old:
        if "." in name:
            installed.write_file(f"{location}/{name}", "data")
        else:
            installed.write_file(f"{location}/{name}/db/data/shop", "dump")
    run = scheduled_run(installed, program("ovixbackup"),
                        roles() + [("BackupLocation", location + "/"), ("PurgeTime", "03")])

    assert sorted(installed.tree(location).keys() & set(keep + old)) == sorted(keep)
    assert run.log[:2] == [header(), "Looking for old local backups"]
    assert sorted(run.log[2:]) == sorted(
        ["Old backup from local machine deleted : " + name for name in old]
        + ["Backup dated in the future left alone : " + set_name(-3)])
    assert run.output.endswith("Local purged finished\n") or "Local purged finished\n" in run.output


@pytest.mark.parametrize("purge, location_exists", [("00", True), (None, True), ("03", False)])
def test_no_purge_without_age_or_for_a_new_location(installed, program, purge, location_exists):
    installed.run(["rm", "-rf", DEFAULT_LOCATION])
    if location_exists:
        installed.write_file(f"{DEFAULT_LOCATION}/{set_name(10)}/db/data/shop", "dump")
    settings = roles() + ([("PurgeTime", purge)] if purge else [])
    run = scheduled_run(installed, program("ovixbackup"), settings)
    assert run.log == [header()]
    assert "Local purged finished" not in run.output


def test_log_is_for_root_alone_whatever_the_umask(installed, program):
    # The daemon started under umask 000 creates its log 0600; a log that
    # someone opened up is closed again.
    wrapper = "/usr/local/sbin/ovixbackup-umask0"
    installed.write_file(wrapper, f"#!/bin/sh\numask 000\nexec {program('ovixbackup')} \"$@\"\n")
    installed.run(["chmod", "755", wrapper])
    scheduled_run(installed, wrapper, roles())
    assert installed.stat(LOG_FILE).mode == 0o600
    installed.run(["chmod", "666", LOG_FILE])
    run = scheduled_run(installed, wrapper, roles())
    assert run.log == [header()]
    assert installed.stat(LOG_FILE).mode == 0o600


def test_a_failed_run_keeps_the_last_backup(installed, program):
    # The database role fails (no Ovix Server answers): yesterday's set, the
    # only one before today, stays although it is old enough; older ones go.
    location = "/srv/backups"
    for days in (1, 4):
        installed.write_file(f"{location}/{set_name(days)}/db/data/shop", "dump")
    settings = roles(db="yes") + [("BackupLocation", location), ("PurgeTime", "01")]
    installed.write_hosts_allow(["127.0.0.3"])
    failed = scheduled_run(installed, program("ovixbackup"), settings)
    assert failed.log[-4:] == ["Looking for old local backups",
                               "Old backup kept because this run failed : " + set_name(1),
                               "Old backup from local machine deleted : " + set_name(4),
                               ROLES_FAILED]
    assert installed.read_file(f"{location}/{set_name(1)}/db/data/shop") == b"dump"

    # A run that succeeds (no role selected) lets it go.
    run = scheduled_run(installed, program("ovixbackup"),
                        roles() + [("BackupLocation", location), ("PurgeTime", "01")])
    assert run.log == [header(), "Looking for old local backups",
                       "Old backup from local machine deleted : " + set_name(1)]


DB_ANSWER = {"GetServerDatabases": {"entries": [["DBServerInstance", "127.0.0.1,3306,admin,pw"],
                                                ["Databases", "shop"]]}}


@pytest.mark.parametrize("target", ["/etc/shadow", "/etc"])
def test_a_link_planted_as_the_set_is_not_followed(installed, program, target):
    root = set_root()
    installed.run(["rm", "-rf", "/etc/db"])  # where a followed link would write
    installed.makedirs(DEFAULT_LOCATION)
    installed.run(["ln", "-s", target, root])
    before = installed.stat(target)
    installed.start_ovix_server(DB_ANSWER)
    run = scheduled_run(installed, program("ovixbackup"), roles(db="yes"))
    assert run.log == [header(), "Backingup Database Server", "Cannot create folder " + root,
                       ROLES_FAILED]
    assert installed.stat(target) == before
    assert not installed.exists("/etc/db")
    assert installed.stat(root, follow_symlinks=False).kind == "link"


@pytest.mark.parametrize("location, offending", [
    ("/tmp/backups", "/tmp"),                 # sticky, but open to every user
    ("/srv/link/backups", "/srv/link"),       # a link on the way
    ("/srv/shared/backups", "/srv/shared"),   # writable by a group
    ("/srv/theirs", "/srv/theirs"),           # someone else's
])
def test_an_unsafe_location_gets_nothing(installed, program, location, offending):
    installed.run(["chmod", "1777", "/tmp"])
    installed.makedirs("/srv/real")
    installed.run(["ln", "-s", "/srv/real", "/srv/link"])
    installed.makedirs("/srv/shared", mode=0o775)
    installed.makedirs("/srv/theirs", uid=1000)
    installed.start_ovix_server(DB_ANSWER)
    run = scheduled_run(installed, program("ovixbackup"),
                        roles(db="yes") + [("BackupLocation", location), ("PurgeTime", "01")])
    message = "Backup location is not a root-owned folder closed to others: " + location
    assert run.log == [header(), message]
    assert message + "\n" in run.output
    assert not installed.exists(location) or installed.tree(location) == {}
    assert installed.tree("/srv/real") == {}


def test_run_now(installed, program):
    # One run at once, whatever the schedule, in the foreground; its status
    # says whether every selected role succeeded.
    daemon = str(program("ovixbackup"))
    installed.write_file(CONF_FILE, config_line(roles(), "3:07"))
    result = installed.run([daemon, "run"])
    assert result.returncode == 0
    assert installed.read_file(LOG_FILE).decode().splitlines() == [header()]

    installed.write_file(CONF_FILE, config_line(roles(db="yes"), "3:07"))
    installed.write_hosts_allow(["127.0.0.3"])  # nobody answers there
    result = installed.run([daemon, "RUN"])
    assert result.returncode == 1
    assert result.stdout.decode().endswith(
        "Cannot connect with Ovix Server to get DB info\nOvixServer IP = 127.0.0.3\n" + ROLES_FAILED
        + "\n")
    assert installed.read_file(LOG_FILE).decode().splitlines()[-1] == ROLES_FAILED

    log = installed.read_file(LOG_FILE)
    holder = installed.popen(["flock", INS + "/ovixbackup-run.lock", "sleep", "60"])
    try:
        while installed.run(["flock", "-n", INS + "/ovixbackup-run.lock", "true"]).returncode == 0:
            time.sleep(0.1)
        result = installed.run([daemon, "run"])
        assert (result.returncode, result.stdout) == (1, b"A backup run is already in progress\n")
        # The run that could not start is logged, nothing else is written.
        assert installed.read_file(LOG_FILE) == (
            log + b"Backup skipped: another backup run is in progress\n")
    finally:
        holder.kill()
        holder.wait()


def test_a_run_whose_manifest_is_not_written_failed(installed, program):
    # Nothing is left on the location's file system for the manifest of
    # today's set, which an earlier run of the day made.
    location = "/srv/backups"
    installed.makedirs(location, mode=0o700)
    assert installed.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs",
                          location]).returncode == 0
    installed.write_file(f"{set_root(location)}/db/data/shop", "-- today's dump\n")
    installed.run(["chmod", "-R", "go-w", location])
    installed.run(["dd", "if=/dev/zero", f"of={location}/filler", "bs=64k"])
    installed.write_file(CONF_FILE, config_line(roles() + [("BackupLocation", location)], "3:07"))

    result = installed.run([str(program("ovixbackup")), "run"])

    assert result.returncode == 1, result.stdout
    failed = ["Cannot write manifest.sha256, backup set not complete: manifest.sha256: "
              "No space left on device", "Backup run failed: manifest.sha256 not written"]
    assert installed.read_file(LOG_FILE).decode().splitlines() == [header()] + failed
    assert result.stdout.decode().endswith("\n".join(failed) + "\n")
    assert not installed.exists(f"{set_root(location)}/manifest.sha256")
