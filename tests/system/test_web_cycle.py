"""The web role end to end: a scheduled backup of hosted sites on one
server, the set and the web content carried to a reinstalled server with
another webspace folder, and ovixrestore rebuilding sites, accounts and
content there."""

import os

from backuprun import scheduled_run, set_root
from restorerun import copy_tree, restore_web, roles_answer
from sandbox import Sandbox

LOCATION = "/srv/backups"
OLD, NEW = "/home/oldwww", "/home/www"
CONF = "/etc/httpd/conf/httpd.conf"
CHECKERS = ("/usr/sbin/apache2ctl", "/usr/sbin/apachectl", "/usr/sbin/httpd", "/usr/sbin/apache2")
CHECKER = next((c for c in CHECKERS if os.access(c, os.X_OK)), None)
MODULES = "/usr/lib/apache2/modules"
HEAD = f"""ServerRoot /etc/httpd
LoadModule mpm_prefork_module {MODULES}/mod_mpm_prefork.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
Listen 80
ServerName localhost
ErrorLog /dev/null
User www-data
Group www-data
"""
SITES = f"""<VirtualHost 10.0.0.9:80>
    ServerAdmin owner1@site.test
    ServerName site.test
    DocumentRoot "{OLD}/site.test/www/html"
</VirtualHost>
<VirtualHost 10.0.0.9:80>
    ServerAdmin owner2@blog.test
    ServerName blog.test
    DocumentRoot "{OLD}/blog.test/www/html"
</VirtualHost>
"""
CONTENT = {
    "site.test/www/html/index.html": b"<h1>site</h1>\n",
    "site.test/www/html/up/report.pdf": bytes(range(256)) * 64,
    "site.test/log/httpd/access_log": b"GET /\n",
    "blog.test/www/html/index.php": b"<?php echo 'blog';\n",
    "blog.test/www/html/caf\u00e9 & co/it's.txt": b"odd names\n",
}
HASHES = {"up1": "$1$abcdefgh$abcdefghijklmnopqrstuv", "adm1": "$6$saltsalt$" + "A" * 86}


def old_server(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=OLD, StatsServerName="awstats")
    sb.write_hosts_allow(["127.0.0.2"])
    for path, data in CONTENT.items():
        sb.write_file(f"{OLD}/{path}", data)
    sb.write_file(CONF, HEAD + SITES)
    sb.write_file("/etc/awstats/awstats.site.test.conf", "SiteDomain=site.test\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.run(["groupadd", "ovix7group"])
    for name, home in (("up1", f"{OLD}/site.test/www/html/up"), ("adm1", f"{OLD}/adm1")):
        result = sb.run(["useradd", "-M", "-g", "ovix7group", "-d", home, "-p", HASHES[name],
                         name])
        assert result.returncode == 0, result.stderr
    sb.start_ovix_server({
        "GetServerUsers": {"entries": [["FTPUser", "up1"], ["WebAdmin", "adm1"]]},
        "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["WebDomain", "blog.test"],
                                          ["HttpdConfFile", CONF]]}})


def reinstalled_server(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=NEW, StatsServerName="awstats",
                        HttpdServiceName="/etc/init.d/httpd")
    sb.makedirs("/usr/local/ovix/etc")
    sb.write_hosts_allow(["127.0.0.2"])
    sb.add_init_script("httpd")
    assert sb.run(["groupadd", "ovix7group"]).returncode == 0
    sb.write_file(CONF, HEAD)
    sb.makedirs(NEW)
    sb.start_ovix_server({
        "GetServerRoles": roles_answer(web="yes", db="no"),
        "GetServerSettings": {"entries": [["HttpdConfFile", CONF], ["IPLessDomainIP", "10.0.0.1"]]}})


def shadow_hash(sb, name):
    result = sb.run(["getent", "shadow", name])
    return result.stdout.decode().split(":")[1] if result.returncode == 0 else None


def test_sites_come_back_on_a_reinstalled_server(sandbox, program):
    old_server(sandbox)
    settings = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"), ("BackupMailServer", "no"),
                ("BackupDNSServer", "no"), ("BackupDatabaseServer", "no"),
                ("BackupType", "local"), ("BackupLocation", LOCATION)]
    run = scheduled_run(sandbox, program("ovixbackup"), settings)
    assert "webserver backup done successfully\n" in run.output, run

    with Sandbox() as fresh:
        reinstalled_server(fresh)
        copy_tree(sandbox, fresh, set_root(LOCATION))
        copy_tree(sandbox, fresh, LOCATION + "/webspace")

        status, printed = restore_web(fresh, program, set_root(LOCATION), LOCATION + "/webspace")

        assert status == 0, printed
        assert fresh.init_calls("httpd") == [["restart"]]
        # The sites' sections, moved to the new webspace folder.
        conf = fresh.read_file(CONF).decode()
        assert conf == HEAD + "NameVirtualHost 10.0.0.1:80\n" + SITES.replace(OLD, NEW)
        if CHECKER:
            check = fresh.run([CHECKER, "-t", "-f", CONF])
            assert check.returncode == 0, check.stderr.decode()
        # The content, byte for byte.
        for path, data in CONTENT.items():
            assert fresh.read_file(f"{NEW}/{path}") == data, path
        # The accounts, with their hashes, homes in the new webspace folder.
        for name, home in (("up1", f"{NEW}/site.test/www/html/up"), ("adm1", f"{NEW}/adm1")):
            entry = fresh.run(["getent", "passwd", name]).stdout.decode().split(":")
            assert entry[5] == home, name
            assert shadow_hash(fresh, name) == HASHES[name]
        # The site owners exist and own their sites.
        for owner, site in (("owner1", "site.test"), ("owner2", "blog.test")):
            entry = fresh.run(["getent", "passwd", owner]).stdout.decode().split(":")
            assert entry[5] == f"{NEW}/{site}", owner
            assert fresh.stat(f"{NEW}/{site}").uid == int(entry[2]), owner
        assert fresh.read_file("/etc/awstats/awstats.site.test.conf") == b"SiteDomain=site.test\n"
