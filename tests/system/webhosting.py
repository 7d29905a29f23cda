"""Hosted web sites for the system tests and the demo: the sites of a
server before its backup (content, virtual hosts, an FTP user and a web
administrator with known password hashes, statistics) and a reinstalled
server with another webspace folder, waiting for the restore. Apache is
laid out as on Debian: its configuration is /etc/apache2/apache2.conf."""

import os

from restorerun import roles_answer

OLD, NEW = "/home/oldwww", "/home/www"
CONF = "/etc/apache2/apache2.conf"  # Debian's layout
CHECKERS = ("/usr/sbin/apache2ctl", "/usr/sbin/apachectl", "/usr/sbin/httpd", "/usr/sbin/apache2")
CHECKER = next((c for c in CHECKERS if os.access(c, os.X_OK)), None)
MODULES = "/usr/lib/apache2/modules"
HEAD = f"""ServerRoot /etc/apache2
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
    "adm1/shop.test/www/html/index.html": b"<h1>the web administrator's shop</h1>\n",
    "blog.test/www/html/caf\u00e9 & co/it's.txt": b"odd names\n",
}
BACKUP_ANSWERS = {
    "GetServerUsers": {"entries": [["FTPUser", "up1"], ["WebAdmin", "adm1"]]},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["WebDomain", "blog.test"],
                                      ["HttpdConfFile", CONF]]}}
RESTORE_ANSWERS = {
    "GetServerSettings": {"entries": [["HttpdConfFile", CONF], ["IPLessDomainIP", "10.0.0.1"]]}}
HASHES = {"up1": "$1$abcdefgh$abcdefghijklmnopqrstuv", "adm1": "$6$saltsalt$" + "A" * 86}


def install_sites(sb):
    """The hosted sites of a server, as its panel laid them out in OLD."""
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


def old_server(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=OLD, StatsServerName="awstats")
    sb.write_hosts_allow(["127.0.0.2"])
    install_sites(sb)
    sb.start_ovix_server(BACKUP_ANSWERS)


def prepare_reinstalled(sb):
    """A reinstalled server's web side: the panel's group, Apache's own
    configuration and an empty webspace folder NEW."""
    sb.add_init_script("httpd")
    assert sb.run(["groupadd", "ovix7group"]).returncode == 0
    sb.write_file(CONF, HEAD)
    sb.makedirs(NEW)


def reinstalled_server(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=NEW, StatsServerName="awstats",
                        HttpdServiceName="/etc/init.d/httpd")
    sb.makedirs("/usr/local/ovix/etc")
    sb.write_hosts_allow(["127.0.0.2"])
    prepare_reinstalled(sb)
    sb.start_ovix_server(dict({"GetServerRoles": roles_answer(web="yes", db="no")},
                              **RESTORE_ANSWERS))


def shadow_hash(sb, name):
    result = sb.run(["getent", "shadow", name])
    return result.stdout.decode().split(":")[1] if result.returncode == 0 else None


def verify_restored_sites(sb):
    """(label, ok) for each thing the web restore must have brought back."""
    checks = []
    conf = sb.read_file(CONF).decode()
    checks.append(("virtual hosts merged, paths moved to " + NEW,
                   conf == HEAD + "NameVirtualHost 10.0.0.1:80\n" + SITES.replace(OLD, NEW)))
    if CHECKER:
        check = sb.run([CHECKER, "-t", "-f", CONF])
        checks.append((f"merged configuration accepted by {os.path.basename(CHECKER)} -t",
                       check.returncode == 0))
    same = all(sb.read_file(f"{NEW}/{path}") == data for path, data in CONTENT.items())
    checks.append((f"web content identical ({len(CONTENT)} files)", same))
    for name, home in (("up1", f"{NEW}/site.test/www/html/up"), ("adm1", f"{NEW}/adm1")):
        entry = sb.run(["getent", "passwd", name]).stdout.decode().split(":")
        checks.append((f"account {name} back with its password hash, home {home}",
                       len(entry) > 5 and entry[5] == home and shadow_hash(sb, name) == HASHES[name]))
    for owner, site in (("owner1", "site.test"), ("owner2", "blog.test")):
        entry = sb.run(["getent", "passwd", owner]).stdout.decode().split(":")
        checks.append((f"site owner {owner} owns {NEW}/{site}",
                       len(entry) > 5 and entry[5] == f"{NEW}/{site}"
                       and sb.stat(f"{NEW}/{site}").uid == int(entry[2])))
    checks.append(("statistics configuration back",
                   sb.read_file("/etc/awstats/awstats.site.test.conf") == b"SiteDomain=site.test\n"))
    return checks
