"""A reinstalled web server waiting for a restore whose set and webspace
copy someone else shaped, and a web server whose users plant links for the
remote mirror: shared by the tests of shaped trees and the fault table."""

import os

import webhosting
from backuprun import DEFAULT_LOCATION
from faultrows import tree_digest
from webhosting import NEW, OLD

SET = "/srv/OvixBackup-1-1-25"
COPY = "/srv/webspace"
VICTIM = "/srv/victim"  # stands for /var: a log folder and a web root of root's
NOT_REAL = "Site folder is not a real folder inside the webspace, left alone: "
OUTSIDE = "FTP account home outside the webspace, not restored: "
BACKUP_CONF = f"""<VirtualHost 10.0.0.9:80>
    ServerAdmin owner1@site.test
    ServerName site.test
    DocumentRoot "{OLD}/site.test/www/html"
</VirtualHost>
"""
HASH_UP1 = "$1$Xy12ab.Z$0123456789abcdefghijkl"
HASH_ADM1 = "$6$salt$" + "h" * 86
FTPACCOUNT = (f"ftpuser up1,{OLD}/site.test/www/html/up\n{HASH_UP1}\n"
              f"webadmin adm1,{OLD}/adm1\n{HASH_ADM1}\n")
SITE_TREE = ("www/html/index.html", "www/html/stats/awstats.html", "www/html/up/upload.txt",
             "www/cgi-bin/run.cgi", "log/httpd/access_log", "db/data.sql", "special/notes.txt")


def reinstalled_server(sb, ftpaccount=FTPACCOUNT):
    """A reinstalled server (webhosting's) with an empty webspace folder NEW,
    the set SET and its webspace copy COPY, and VICTIM with root's folders
    and files."""
    webhosting.reinstalled_server(sb)
    sb.write_file(f"{SET}/web/domains/httpd.conf", BACKUP_CONF)
    sb.write_file(f"{SET}/web/domains/WebDomains", "site.test\n")
    sb.write_file(f"{SET}/web/domains/webspacepath", OLD + "\n")
    sb.write_file(f"{SET}/ftp/ftpaccount", ftpaccount, mode=0o600)
    sb.write_file(f"{SET}/ftp/ftpusers", "root\n")
    for site in ("site.test", "adm1/shop.test"):
        for path in SITE_TREE:
            sb.write_file(f"{COPY}/{site}/{path}", f"{site} {path}\n")
    for path in ("log/messages", "www/html/index.html", "special/key"):
        sb.write_file(f"{VICTIM}/{path}", "root's own\n", mode=0o600)


def protected(sb, path):
    """Everything of path that a hand-over could change: owners, modes,
    content, and the access entries getfacl lists."""
    entries = sb.run(["getfacl", "-R", "-P", "-p", "--omit-header", path])
    assert entries.returncode == 0, entries.stderr
    return tree_digest(sb, path), entries.stdout


def plant(sb, at, target):
    """Replaces the entry at of the webspace copy by a link to target."""
    sb.run(["rm", "-rf", f"{COPY}/{at}"])
    parent, name = os.path.split(f"{COPY}/{at}")
    sb.makedirs(parent)
    os.symlink(target, sb.path(parent) + "/" + name)



# Account lines whose home lies outside the new webspace (after the old
# webspace folder moved to NEW), and the folder each would have been given.
HOSTILE_HOMES = [
    ("webadmin", "evil1", "/opt/victim", "/opt/victim"),
    ("ftpuser", "evil2", f"{OLD}/../../opt/victim", "/opt/victim"),
    ("webadmin", "evil3", OLD, NEW),
    ("webadmin", "www-data", "/etc/ssl", "/etc/ssl"),
]
HOSTILE_HASH = "$1$abcdefgh$hostilehostilehostile12"


def hostile_account_lines():
    """The HOSTILE_HOMES lines, then an account that exists already
    (www-data) with a home inside the webspace."""
    lines = "".join(f"{kind} {name},{home}\n{HOSTILE_HASH}\n"
                    for kind, name, home, _ in HOSTILE_HOMES)
    return lines + f"webadmin www-data,{OLD}/victimsite\n{HOSTILE_HASH}\n"


# Links the hosted user plants in the webspace for the remote mirror.
MIRROR_LINKS = {"site.test/www/leak.txt": "/etc/shadow",
                "site.test/www/a/b/c/leak2.txt": "/srv/secret.txt",
                "site.test/www/a/etc": "/etc",
                "site.test/up": ".."}


def remote_host(sb, conf=None):
    """A web server whose webspace NEW goes to the FTP server's /srv/ftp,
    with the links of MIRROR_LINKS planted; conf: more keys of the panel's
    configuration."""
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=NEW, FtpStallSeconds="3",
                        **(conf or {}))
    sb.write_hosts_allow(["127.0.0.2"])
    sb.write_file("/etc/httpd.conf", "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.start_ovix_server({
        "GetServerUsers": {"entries": []},
        "GetServerWebsites": {"entries": [["WebDomain", "site.test"],
                                          ["HttpdConfFile", "/etc/httpd.conf"]]}})
    sb.makedirs(DEFAULT_LOCATION, mode=0o700)
    sb.makedirs("/srv/ftp")
    sb.write_file("/srv/secret.txt", "SECRET-OF-ROOT\n", mode=0o600)
    sb.write_file(f"{NEW}/site.test/www/index.html", "<h1>site</h1>\n", uid=1500, gid=1500)
    sb.makedirs(f"{NEW}/site.test/www/a/b/c", uid=1500, gid=1500)
    for at, target in MIRROR_LINKS.items():
        parent, name = os.path.split(f"{NEW}/{at}")
        os.symlink(target, sb.path(parent) + "/" + name)
