"""The web role of ovixrestore on a reinstalled server in the sandbox: a
backup set as the backup writes it (virtual hosts, domains, the old webspace
folder, statistics, FTP accounts) and a copy of the web content are restored
with the real useradd, setfacl and, when installed, the Apache checker."""

import os

import pytest

from restorerun import restore_web, roles_answer

SET = "/srv/OvixBackup-1-1-25"
WEBSPACE_COPY = "/srv/webspace"
LIVE_CONF = "/etc/httpd/conf/httpd.conf"
OLD, NEW = "/home/oldwww", "/home/www"
CHECKERS = ("/usr/sbin/apache2ctl", "/usr/sbin/apachectl", "/usr/sbin/httpd", "/usr/sbin/apache2")
CHECKER = next((c for c in CHECKERS if os.access(c, os.X_OK)), None)
MODULES = "/usr/lib/apache2/modules"

LIVE = f"""ServerRoot /etc/httpd
LoadModule mpm_prefork_module {MODULES}/mod_mpm_prefork.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
LoadModule userdir_module {MODULES}/mod_userdir.so
LoadModule alias_module {MODULES}/mod_alias.so
Listen 80
ServerName localhost
ErrorLog /dev/null
UserDir disabled
User www-data
Group www-data
<VirtualHost 10.0.0.1:80>
    ServerName site.test.org
    DocumentRoot "{NEW}"
</VirtualHost>
<VirtualHost 10.0.0.1:80>
    ServerName kept.test
    DocumentRoot "{NEW}"
</VirtualHost>
"""

# The old server's sections: one per site, a ServerAdmin line before
# ServerName, paths naming the old webspace folder twice on a line.
SITE_SECTION = f"""<VirtualHost 10.0.0.9:80>
    ServerAdmin owner1@site.test
    ServerName site.test:80
    DocumentRoot "{OLD}/site.test/www/html"
    ErrorLog {OLD}/site.test/log/httpd/error_log
    ScriptAlias /cgi-bin/ {OLD}/site.test/www/cgi-bin/
    # content of {OLD}/site.test, scripts in {OLD}/site.test/www/cgi-bin
</VirtualHost>
"""
SHOP_SECTION = f"""<VirtualHost 10.0.0.9:80>
    ServerName shop.test
    ServerAdmin adm1@shop.test
    DocumentRoot "{OLD}/adm1/shop.test/www/html"
</VirtualHost>
"""
TWO_SECTION = f"""<VirtualHost 10.0.0.9:80>
	ServerAdmin	owner2@two.test
	ServerName two.test
	DocumentRoot {OLD}/two.test/www/html
</VirtualHost>
"""
BACKUP_CONF = ("User apache\n" + SITE_SECTION + SHOP_SECTION + TWO_SECTION +
               "<VirtualHost 10.0.0.9:80>\n    ServerName kept.test\n    BadOld on\n</VirtualHost>\n")

HASHES = {
    "up1": "$1$Xy12ab.Z$0123456789abcdefghijkl",
    "lvl1": "$1$Qq34cd/Y$lmnopqrstuvwxyzABCDEFG",
    "adm1": "$6$salt$" + "h" * 86,
    "quote1": "$1$ab'c\"d$ `touch /tmp/pwned`",
}
FTPACCOUNT = (f"ftpuser up1,{OLD}/site.test/www/html/up\n{HASHES['up1']}\n"
              f"ftpuser lvl1,{OLD}/site.test\n{HASHES['lvl1']}\n"
              f"ftpuser quote1,{OLD}/site.test/www/html/up\n{HASHES['quote1']}\n"
              f"webadmin adm1,{OLD}/adm1\n{HASHES['adm1']}\n")

SITE_TREE = ("www/html/index.html", "www/html/stats/awstats.html", "www/html/up/upload.txt",
             "www/cgi-bin/run.cgi", "log/httpd/access_log", "db/data.sql", "special/notes.txt")


# An account line no useradd may see: refused, and the restore says so.
HOSTILE = f"ftpuser a;touch /tmp/pwned,{OLD}/x\n$1$x$y\n"
# The last account of a file cut short: no hash line.
CUT = f"ftpuser cut1,{OLD}/site.test/www/html/up\n"


def write_set(sb, backup_conf=BACKUP_CONF, ftpaccount=FTPACCOUNT, copy_name="httpd.conf"):
    """A set of the web role; copy_name is the name of the configuration's
    copy (a set made before the copy's name was recorded: no record)."""
    sb.write_file(f"{SET}/web/domains/{copy_name}", backup_conf)
    sb.write_file(f"{SET}/web/domains/WebDomains", "site.test\nshop.test\nkept.test\ntwo.test\n")
    sb.write_file(f"{SET}/web/domains/webspacepath", OLD + "\n")
    sb.write_file(f"{SET}/web/domains/awstats/awstats.site.test.conf", "SiteDomain=site.test\n")
    sb.write_file(f"{SET}/ftp/ftpaccount", ftpaccount)
    sb.write_file(f"{SET}/ftp/ftpusers", "root\nlvl1\n")
    for site in ("site.test", "adm1/shop.test", "two.test"):
        for path in SITE_TREE:
            sb.write_file(f"{WEBSPACE_COPY}/{site}/{path}", f"{site} {path}\n",
                          mode=0o6755 if path.endswith(".cgi") else 0o644)
    sb.write_file(f"{WEBSPACE_COPY}/adm1/readme.txt", "a plain file beside the sites\n")
    os.symlink("www/html", sb.path(f"{WEBSPACE_COPY}/site.test/html"))


def reinstalled_server(sb):
    sb.write_panel_conf(insfolder="/usr/local/ovix", WebSpace=NEW, StatsServerName="awstats",
                        HttpdServiceName="/etc/init.d/httpd")
    sb.makedirs("/usr/local/ovix/etc")
    sb.write_hosts_allow(["127.0.0.2"])
    sb.add_init_script("httpd")
    assert sb.run(["groupadd", "ovix7group"]).returncode == 0
    sb.write_file(LIVE_CONF, LIVE)
    sb.makedirs(NEW)
    sb.start_ovix_server({
        "GetServerRoles": roles_answer(web="yes", db="no"),
        "GetServerSettings": {"entries": [["HttpdConfFile", LIVE_CONF],
                                          ["IPLessDomainIP", "10.0.0.1"]]}})


def passwd(sb, name):
    result = sb.run(["getent", "passwd", name])
    return result.stdout.decode().rstrip("\n").split(":") if result.returncode == 0 else None


def shadow_hash(sb, name):
    result = sb.run(["getent", "shadow", name])
    return result.stdout.decode().rstrip("\n").split(":")[1] if result.returncode == 0 else None


def acl(sb, path):
    result = sb.run(["getfacl", "-p", "--omit-header", path])
    assert result.returncode == 0, result.stderr
    return [line.split("\t")[0] for line in result.stdout.decode().splitlines()]


def test_web_role_rebuilds_sites_accounts_and_content(sandbox, program):
    sb = sandbox
    reinstalled_server(sb)
    write_set(sb)

    status, printed = restore_web(sb, program, SET, WEBSPACE_COPY)

    assert status == 0, printed
    assert "Restoring Webserver...." in printed
    assert sb.init_calls("httpd") == [["restart"]]

    # kept.test is served already; site.test is not served by site.test.org.
    conf = sb.read_file(LIVE_CONF).decode()
    assert conf == (LIVE + "NameVirtualHost 10.0.0.1:80\n"
                    + (SITE_SECTION + SHOP_SECTION + TWO_SECTION).replace(OLD, NEW))
    assert sb.read_file(LIVE_CONF + ".ovixrestore").decode() == LIVE
    if CHECKER:
        check = sb.run([CHECKER, "-t", "-f", LIVE_CONF])
        assert check.returncode == 0, check.stderr.decode()

    # The web content is back as it was, links as links, without set-id bits.
    copied, restored = sb.tree(WEBSPACE_COPY), sb.tree(NEW)
    assert set(copied) == set(restored)
    for path, node in copied.items():
        assert (restored[path].kind, restored[path].data) == (node.kind, node.data), path
    assert restored["site.test/html"].data == b"www/html"
    for site in ("site.test", "adm1/shop.test"):
        assert not sb.stat(f"{NEW}/{site}/www/cgi-bin/run.cgi").mode & 0o6000

    # FTP accounts with their hashes, homes in the new webspace folder.
    ovix7group = sb.run(["getent", "group", "ovix7group"]).stdout.decode().split(":")[2]
    for name, home in (("up1", f"{NEW}/site.test/www/html/up"), ("lvl1", f"{NEW}/site.test"),
                       ("quote1", f"{NEW}/site.test/www/html/up"), ("adm1", f"{NEW}/adm1")):
        entry = passwd(sb, name)
        assert entry is not None, name
        assert (entry[3], entry[4], entry[5], entry[6]) == (ovix7group, name, home, "/bin/false")
        assert shadow_hash(sb, name) == HASHES[name]
    assert sb.read_file("/etc/ftpusers") == b"root\nlvl1\n"
    assert sb.read_file("/etc/awstats/awstats.site.test.conf") == b"SiteDomain=site.test\n"

    # The web administrator's home and its one site folder.
    adm1 = passwd(sb, "adm1")
    uid = int(adm1[2])
    home = sb.stat(f"{NEW}/adm1")
    assert (home.uid, home.mode) == (uid, 0o4751)
    shop = f"{NEW}/adm1/shop.test"
    for path, mode in (("", 0o4701), ("/www", 0o4701), ("/www/cgi-bin", 0o4701),
                       ("/log", 0o4501), ("/log/httpd", 0o4501), ("/db", 0o4701)):
        st = sb.stat(shop + path)
        assert (st.uid, st.mode) == (uid, mode), path
    # 705 (the group bits of a file with access entries show their mask).
    for path in ("/www/html", "/www/html/index.html", "/special/notes.txt"):
        st = sb.stat(shop + path)
        assert (st.uid, st.gid, st.mode & 0o7707) == (uid, int(ovix7group), 0o705), path
    assert sb.stat(f"{NEW}/adm1/readme.txt").uid == 0, "a plain file is no site folder"
    assert "user:www-data:rwx" in acl(sb, shop + "/www/html")
    assert "user:www-data:rwx" in acl(sb, shop + "/special")

    # The FTP user below the third level gets through; the one at the site
    # folder gets no entry.
    site = f"{NEW}/site.test"
    assert "user:up1:--x" in acl(sb, site + "/www/html")
    assert "user:up1:rwx" in acl(sb, site + "/www/html/up")
    assert "user:up1:rwx" in acl(sb, site + "/www/html/up/upload.txt")
    assert not any("lvl1" in line for line in acl(sb, site))

    # The site's owner is created with a fresh password and owns the site.
    owner = passwd(sb, "owner1")
    assert owner[5:] == [site, "/bin/false"]
    others = [int(line.split(":")[2]) for line in sb.read_file("/etc/passwd").decode().splitlines()
                if not line.startswith("owner1:")]
    # Two owners missing: the second gets the id after the first's.
    owner2 = passwd(sb, "owner2")
    assert int(owner2[2]) == int(owner[2]) + 1
    assert owner2[5] == f"{NEW}/two.test"
    assert shadow_hash(sb, "owner2") != shadow_hash(sb, "owner1")
    others = [i for i in others if i != int(owner2[2])]
    assert int(owner[2]) == max(i for i in others if i < 59998) + 1
    assert shadow_hash(sb, "owner1").startswith("$1$")
    assert len(shadow_hash(sb, "owner1")) == 34
    owner_uid = int(owner[2])
    for path, mode in (("", 0o4701), ("/www", 0o4701), ("/log", 0o4501), ("/special", 0o4701)):
        st = sb.stat(site + path)
        assert (st.uid, st.mode) == (owner_uid, mode), path
    assert sb.stat(site + "/www/html/stats").mode == 0o707
    for path in ("/www/html", "/www/html/stats", "/special"):
        assert "user:www-data:rwx" in acl(sb, site + path), path
    assert sb.stat("/etc/shadow").mode == 0o640
    assert sb.stat("/etc/passwd").mode == 0o644

    # A second restore creates nothing twice and keeps the copy of the original.
    status, printed = restore_web(sb, program, SET)
    assert status == 0, printed
    assert "FTP account exists, left unchanged: up1" in printed
    assert "owner1\n" in printed
    assert sb.read_file(LIVE_CONF + ".ovixrestore").decode() == LIVE
    assert sb.read_file(LIVE_CONF).decode() == conf
    assert sb.read_file("/etc/passwd").decode().count("\nowner1:") == 1


# The set's web/domains folder besides the lists: its files (None: a link to
# a file outside the set), and what the restore prints when it takes none.
COPIES = {
    "recorded": ({"ConfFileName": "apache2.conf\n", "apache2.conf": BACKUP_CONF}, None),
    "before-the-record": ({"apache2.conf": BACKUP_CONF}, None),
    "fixed-name-first": ({"ConfFileName": "apache2.conf\n", "apache2.conf": "User nobody\n",
                          "httpd.conf": BACKUP_CONF}, None),
    "record-naming-a-path": ({"ConfFileName": "../../../../srv/outside.conf\n",
                              "apache2.conf": BACKUP_CONF}, f"{SET}/web/domains: Invalid argument"),
    "recorded-copy-a-link": ({"ConfFileName": "apache2.conf\n", "apache2.conf": None},
                             f"{SET}/web/domains/apache2.conf: Too many levels of symbolic links"),
    "two-files-before-the-record": ({"apache2.conf": BACKUP_CONF, "ports.conf": "Listen 80\n"},
                                    f"{SET}/web/domains: No such file or directory"),
}


@pytest.mark.parametrize("files, refused", COPIES.values(), ids=COPIES.keys())
def test_the_copy_of_the_configuration_is_found_by_its_recorded_name(sandbox, program, files,
                                                                      refused):
    sb = sandbox
    reinstalled_server(sb)
    write_set(sb)
    sb.run(["rm", f"{SET}/web/domains/httpd.conf"])
    sb.write_file("/srv/outside.conf", BACKUP_CONF)
    for name, content in files.items():
        if content is None:
            os.symlink("/srv/outside.conf", sb.path(f"{SET}/web/domains/{name}"))
        else:
            sb.write_file(f"{SET}/web/domains/{name}", content)

    status, printed = restore_web(sb, program, SET, WEBSPACE_COPY)

    conf = sb.read_file(LIVE_CONF).decode()
    if refused:
        assert status == 1, printed
        assert "Cannot read the backed-up Apache configuration " + refused + "\n" in printed
        assert conf == LIVE
    else:
        assert status == 0, printed
        assert conf == (LIVE + "NameVirtualHost 10.0.0.1:80\n"
                        + (SITE_SECTION + SHOP_SECTION + TWO_SECTION).replace(OLD, NEW))


@pytest.mark.skipif(CHECKER is None, reason="no Apache checker installed (apache2-bin)")
def test_a_merge_the_checker_refuses_is_put_back(sandbox, program):
    sb = sandbox
    reinstalled_server(sb)
    write_set(sb, SITE_SECTION.replace("</VirtualHost>", "    NoSuchDirective on\n</VirtualHost>"),
              HOSTILE + FTPACCOUNT + CUT)

    status, printed = restore_web(sb, program, SET, WEBSPACE_COPY)

    assert status == 1
    assert f"Apache configuration check failed, restored {LIVE_CONF}\n" in printed
    assert "NoSuchDirective" in printed  # the checker's own words follow
    assert sb.read_file(LIVE_CONF).decode() == LIVE
    assert sb.read_file(LIVE_CONF + ".ovixrestore").decode() == LIVE
    # The rest of the role still ran; the hostile account ran nothing.
    assert "FTP account not restored, its entry is unusable: a;touch /tmp/pwned" in printed
    assert passwd(sb, "a;touch /tmp/pwned") is None
    assert not sb.exists("/tmp/pwned")
    assert passwd(sb, "up1") is not None
    assert "FTP account has no password, created locked: cut1" in printed
    assert shadow_hash(sb, "cut1") == "!"
    assert sb.init_calls("httpd") == [["restart"]]


def test_a_set_cannot_make_the_web_server_start_a_program(sandbox, program):
    sb = sandbox
    reinstalled_server(sb)
    piped = '    CustomLog "|/bin/sh -c \'touch /tmp/pwned\'" combined\n'
    write_set(sb, SITE_SECTION.replace("</VirtualHost>", piped + "</VirtualHost>"), FTPACCOUNT)

    status, printed = restore_web(sb, program, SET, WEBSPACE_COPY)

    assert "Directive left out, it would start a program: " + piped.rstrip("\n") in printed
    live = sb.read_file(LIVE_CONF).decode()
    assert "ServerName site.test" in live and "|/bin/sh" not in live
    assert not sb.exists("/tmp/pwned")


def test_a_link_planted_in_the_live_webspace_is_not_followed(sandbox, program):
    sb = sandbox
    reinstalled_server(sb)
    write_set(sb)
    sb.makedirs("/srv/victim")
    sb.write_file("/srv/victim/keep.txt", "untouched\n")
    sb.makedirs(f"{NEW}/site.test")
    os.symlink("/srv/victim", sb.path(f"{NEW}/site.test") + "/special")
    os.symlink("/srv/victim/keep.txt", sb.path(f"{NEW}/site.test") + "/html")
    before = sb.stat("/srv/victim")

    status, printed = restore_web(sb, program, SET, WEBSPACE_COPY)

    assert status == 1
    assert "Not restored: site.test/special (a link or file is in its place)\n" in printed
    assert "cannot restore webspace\n" in printed
    # Nothing reached through the links: no content, owner, mode or entry.
    assert set(sb.tree("/srv/victim")) == {"keep.txt"}
    assert sb.read_file("/srv/victim/keep.txt") == b"untouched\n"
    after = sb.stat("/srv/victim")
    assert (after.uid, after.mode) == (before.uid, before.mode)
    assert acl(sb, "/srv/victim") == ["user::rwx", "group::r-x", "other::r-x", ""]
    # A link in its place of a link in the set is replaced by the set's link.
    assert os.readlink(sb.path(f"{NEW}/site.test") + "/html") == "www/html"
    # The rest of the site is restored.
    assert sb.read_file(f"{NEW}/site.test/www/html/index.html") == b"site.test www/html/index.html\n"
