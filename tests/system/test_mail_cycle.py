"""The mail role end to end, per mail server: a scheduled backup of the
mailboxes on one server, the set carried to a reinstalled server, and
ovixrestore rebuilding domains, accounts and spool folders there; a second
restore adds nothing twice. And what a crafted set cannot do."""

import mailhosting as mh
import pytest

from backuprun import scheduled_run, set_root
from restorerun import copy_tree, restore, roles_answer
from sandbox import Sandbox

LOCATION = "/srv/backups"
SETTINGS = [("BackupWebserver", "no"), ("BackupMailServer", "yes"), ("BackupDNSServer", "no"),
            ("BackupDatabaseServer", "no"), ("BackupType", "local"),
            ("BackupLocation", LOCATION)]
MAIL_ONLY = (("mail", "yes"),)


def old_server(sb, kind):
    sb.write_panel_conf(insfolder="/usr/local/ovix", VPopHomeDir="/home/vpopmail",
                        **mh.PANEL_KEYS[kind])
    sb.write_hosts_allow(["127.0.0.2"])
    (mh.install_postfix if kind == "postfix" else mh.install_sendmail)(sb)
    sb.start_ovix_server(mh.BACKUP_ANSWERS)


def reinstalled_server(sb, kind):
    sb.write_panel_conf(insfolder="/usr/local/ovix", **mh.PANEL_KEYS[kind])
    sb.write_hosts_allow(["127.0.0.2"])
    mh.prepare_reinstalled(sb, kind)
    sb.start_ovix_server({"GetServerRoles": roles_answer(mail="yes", db="no")})


def backed_up_set(sb, program, kind):
    old_server(sb, kind)
    run = scheduled_run(sb, program("ovixbackup"), SETTINGS)
    assert "Mail server backed up successfully\n" in run.output, run
    return run


def test_postfix_round_trip(sandbox, program):
    old = sandbox
    run = backed_up_set(old, program, "postfix")
    root = set_root(LOCATION)
    accounts = {p: n for p, n in old.tree(f"{root}/mail").items()}
    assert accounts["accounts/mailgroup.txt"].data == b"12\n"
    assert accounts["accounts/vshadow"].mode == 0o600, "a shadow file stays root's alone"
    assert accounts["domains/VirtualDomains"].data == "".join(
        d + "\n" for d in mh.DOMAINS).encode()
    assert "Mail Server is Postfix" in run.log

    with Sandbox() as fresh:
        reinstalled_server(fresh, "postfix")
        copy_tree(old, fresh, root)

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert "Restoring Mail Server\nMail Server is restored successfully\n" in printed
        assert [label for label, ok in mh.verify_postfix(fresh) if not ok] == []
        assert mh.postfix_calls(fresh) == ["reload", "reload"]
        assert fresh.init_calls("postfix") == [["restart"]]
        first = {p: fresh.read_file(p) for p in ("/etc/vmail/vpasswd", "/etc/VirtualHosts")}

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert [label for label, ok in mh.verify_postfix(fresh) if not ok] == []
        assert {p: fresh.read_file(p) for p in first} == first, "nothing added twice"
        assert fresh.read_file("/etc/vmail/vpasswd.ovixrestore") == first["/etc/vmail/vpasswd"]
        assert fresh.read_file("/etc/vmail/vmaps.ovixrestore").decode() == \
            mh.POSTFIX_FILES["vmaps.txt"]
        # valias.txt exists now: only the maps of vmaps.txt are rebuilt.
        assert mh.postfix_calls(fresh) == ["reload", "reload", "reload"]


def test_sendmail_round_trip(sandbox, program):
    old = sandbox
    backed_up_set(old, program, "sendmail")
    root = set_root(LOCATION)
    files = old.tree(f"{root}/mail")
    assert files["domains/conf.linuxconf"].data == mh.OLD_LINUXCONF.encode()
    assert files["accounts/mailgroup.txt"].data == b"12\n"
    assert all(f"accounts/{n}.{d}" in files for n in ("passwd", "shadow") for d in mh.DOMAINS)

    with Sandbox() as fresh:
        reinstalled_server(fresh, "sendmail")
        copy_tree(old, fresh, root)

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert "Domain already exist = blog.test\n" in printed
        assert "Mail Server is restored successfully\n" in printed
        assert [label for label, ok in mh.verify_sendmail(fresh) if not ok] == []
        assert fresh.init_calls("sendmail") == [["restart"]]
        live = {p: fresh.read_file(p) for p in ["/etc/conf.linuxconf", "/etc/VirtualDomains"]
                + [f"/etc/vmail/passwd.{d}" for d in mh.DOMAINS]}

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        # Every domain is in linuxconf now: nothing is left to restore.
        assert "Cannot opend lcconf file or nothing to restore\n" in printed
        assert {p: fresh.read_file(p) for p in live} == live, "nothing added twice"
        assert fresh.init_calls("sendmail") == [["restart"], ["restart"]]


def crafted_set(sb, vpasswd, domains=("site.test",)):
    root = "/srv/crafted"
    sb.write_file(f"{root}/mail/domains/VirtualDomains", "".join(d + "\n" for d in domains))
    sb.write_file(f"{root}/mail/accounts/mailgroup.txt", "12\n")
    sb.write_file(f"{root}/mail/accounts/vpasswd", vpasswd)
    sb.write_file(f"{root}/mail/accounts/vshadow", "")
    sb.write_file(f"{root}/mail/accounts/vmaps.txt", "")
    return root


def test_crafted_postfix_set_cannot_reach_system_folders(sandbox, program):
    reinstalled_server(sandbox, "postfix")
    sandbox.makedirs("/srv/target", mode=0o700)
    sandbox.run(["ln", "-s", "/srv/target", "/var/spool/vmail/evil.test"])
    root = crafted_set(sandbox, "".join(line + "\n" for line in (
        "ok@site.test:x:1:12:ok:/var/spool/vmail/site.test/ok:/bin/false",
        "e1@site.test:x:1:12:e:/etc:/bin/false",
        "e2@site.test:x:1:12:e:/var/spool/vmail/site.test/../../../../srv/target:/bin/false",
        "short:x:1:12")), domains=("site.test", "../../srv/target", "evil.test"))

    status, printed = restore(sandbox, program, root, MAIL_ONLY)

    assert status == 1, printed
    assert "Mail Server restore is failed\n" in printed
    assert "Mailbox folder outside the domain's mail spool, refused: /etc\n" in printed
    assert ("Mailbox folder outside the domain's mail spool, refused: "
            "/var/spool/vmail/site.test/../../../../srv/target\n") in printed
    assert "Cannot restore mail directories for Maildomain ../../srv/target\n" in printed
    assert "Cannot restore mail directories for Maildomain evil.test\n" in printed
    # The link planted in the spool is not followed: nothing lands in its target.
    assert sandbox.tree("/srv/target") == {}
    st = sandbox.stat("/srv/target")
    assert (st.mode, st.uid) == (0o700, 0)
    assert sandbox.stat("/etc").mode == 0o755
    vpasswd = sandbox.read_file("/etc/vmail/vpasswd").decode()
    assert vpasswd.startswith("ok@site.test:x:1:") and vpasswd.count("\n") == 1

    # A mailbox below the planted link: the account file is left as it was.
    crafted_set(sandbox, "e3@evil.test:x:1:12:e:/var/spool/vmail/evil.test/x:/bin/false\n",
                domains=("site.test", "evil.test"))
    status, printed = restore(sandbox, program, root, MAIL_ONLY)
    assert status == 1, printed
    assert "Cannot create mailbox folder /var/spool/vmail/evil.test/x: " in printed
    assert sandbox.tree("/srv/target") == {}
    assert sandbox.read_file("/etc/vmail/vpasswd").decode() == vpasswd


def test_missing_accounts_are_reported_once_and_ids_kept(sandbox, program):
    sandbox.write_panel_conf(insfolder="/usr/local/ovix", **mh.PANEL_KEYS["postfix"])
    sandbox.write_hosts_allow(["127.0.0.2"])
    sandbox.start_ovix_server({"GetServerRoles": roles_answer(mail="yes", db="no")})
    sandbox.add_init_script("postfix")
    sandbox.write_file("/etc/postfix/main.cf", "")
    sandbox.write_file("/usr/local/sbin/postfix", "#!/bin/sh\nexit 0\n", mode=0o755)
    sandbox.makedirs("/etc/vmail")
    sandbox.makedirs("/var/spool/vmail")
    root = crafted_set(sandbox, "".join(
        f"{u}@site.test:x:1:{g}:{u}:/var/spool/vmail/site.test/{u}:/bin/false\n"
        for u, g in (("a", "12"), ("b", "1500"), ("c", "1501"))))

    status, printed = restore(sandbox, program, root, MAIL_ONLY)

    assert printed.count("System user missing, ownership not set for: ovixadmin\n") == 1, printed
    assert printed.count("System group missing, ownership not set for: ovixadmin\n") == 1
    mail_gid = int(sandbox.run(["getent", "group", "mail"]).stdout.split(b":")[2])
    assert sandbox.read_file("/etc/vmail/vpasswd").decode().split("\n")[:3] == [
        f"a@site.test:x:1:{mail_gid}:a:/var/spool/vmail/site.test/a:/bin/false",
        "b@site.test:x:1:1500:b:/var/spool/vmail/site.test/b:/bin/false",
        "c@site.test:x:1:1501:c:/var/spool/vmail/site.test/c:/bin/false"]
    st = sandbox.stat("/var/spool/vmail/site.test/a")
    assert (st.mode, st.uid, st.gid) == (0o2777, 0, mail_gid)
    assert status == 0, printed


def test_qmail_backup_copies_each_domains_password_file(sandbox, program):
    sandbox.write_panel_conf(insfolder="/usr/local/ovix", MailServerName="qmail",
                             VPopHomeDir="/home/vpopmail")
    sandbox.write_hosts_allow(["127.0.0.2"])
    for domain in mh.DOMAINS:
        sandbox.write_file(f"/home/vpopmail/domains/{domain}/vpasswd",
                           f"alice:$1$x$y:1:0:alice:/home/vpopmail/domains/{domain}/alice:NOQUOTA\n",
                           mode=0o600, uid=89, gid=89)
    sandbox.start_ovix_server({"GetServerMailDomains": {"entries": [
        ["DomainName", d] for d in mh.DOMAINS + ["../../../etc"]]}})

    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)

    accounts = sandbox.tree(set_root(LOCATION) + "/mail/accounts")
    assert sorted(accounts) == [f"vpasswd_{d}" for d in sorted(mh.DOMAINS)]
    assert all(node.mode == 0o600 and node.uid == 0 for node in accounts.values())
    assert accounts["vpasswd_blog.test"].data.startswith(b"alice:$1$x$y:1:0:alice:")
    assert "Mail Server is QMail" in run.log
    assert "Cannot Execute Command /bin/cp ../../../etc" in run.log, run.log
    assert "Mail server backed up successfully" not in run.output


@pytest.mark.parametrize("name, logged, printed", [
    ("qmail", ["Mail Server is QMail",
               "Cannot get path for VPopHomeDir from OVIXCONFFILE, So no backup of QMail server"],
     "Cannot get path for VPopHomeDir from OVIXCONFFILE\n"),
    # Only "postfix" is Postfix: any other name is sendmail.
    ("Postfix", ["Mail Server is SendMail"], "Cannot backup linuxconf\n"),
])
def test_mail_backup_failures(sandbox, program, name, logged, printed):
    sandbox.write_panel_conf(insfolder="/usr/local/ovix", MailServerName=name)
    sandbox.write_hosts_allow(["127.0.0.2"])
    sandbox.start_ovix_server({"GetServerMailDomains": {"entries": [["DomainName", "a.test"]]}})
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)
    assert run.log[2:2 + len(logged)] == logged, run.log
    assert printed in run.output
    assert "Mail server backed up successfully" not in run.output
    # The domain list comes first and is written whatever follows.
    assert sandbox.read_file(set_root(LOCATION) + "/mail/domains/VirtualDomains") == b"a.test\n"


def test_sendmail_account_file_missing_from_the_set(sandbox, program):
    reinstalled_server(sandbox, "sendmail")
    sandbox.write_file("/etc/conf.linuxconf", "[general]\n")
    root = "/srv/partial"
    sandbox.write_file(f"{root}/mail/domains/VirtualDomains", "site.test\n")
    sandbox.write_file(f"{root}/mail/domains/conf.linuxconf", mh.OLD_LINUXCONF)

    status, printed = restore(sandbox, program, root, MAIL_ONLY)

    assert status == 1, printed
    assert "Unable to restore user accounts for domain  site.test\n" in printed
    assert not sandbox.exists("/etc/vmail/passwd.site.test"), "no empty live file"
    # Once the set holds the files, a later restore brings them back.
    sandbox.write_file("/etc/conf.linuxconf", "[general]\n")
    sandbox.write_file(f"{root}/mail/accounts/passwd.site.test", mh.SENDMAIL_PASSWD["site.test"])
    sandbox.write_file(f"{root}/mail/accounts/shadow.site.test", "alice:$1$x$y\n", mode=0o600)
    status, printed = restore(sandbox, program, root, MAIL_ONLY)
    assert status == 0, printed
    assert sandbox.read_file("/etc/vmail/passwd.site.test").count(b"\n") == 2


def test_links_planted_beside_the_live_files_are_not_written_through(sandbox, program):
    reinstalled_server(sandbox, "postfix")
    sandbox.write_file("/srv/victim", "victim\n")
    sandbox.write_file("/etc/vmail/vpasswd", "old@site.test:x:1:2:o:/h:/bin/false\n")
    sandbox.run(["ln", "-s", "/srv/victim", "/etc/vmail/vpasswd.ovixrestore"])
    sandbox.run(["ln", "-s", "/srv/victim", "/etc/vmail/vshadow"])
    root = crafted_set(sandbox, "ok@site.test:x:1:12:ok:/var/spool/vmail/site.test/ok:/bin/false\n")

    status, printed = restore(sandbox, program, root, MAIL_ONLY)

    assert status == 1, printed
    assert sandbox.read_file("/srv/victim") == b"victim\n"
    saved = sandbox.stat("/etc/vmail/vpasswd.ovixrestore", follow_symlinks=False)
    assert saved.kind == "file", "the saved copy replaces the link"
    assert sandbox.read_file("/etc/vmail/vpasswd.ovixrestore").startswith(b"old@site.test")
    assert sandbox.stat("/etc/vmail/vshadow", follow_symlinks=False).kind == "link"
    # vshadow is neither saved nor replaced: two failures.
    assert printed.count("Unable to restore user accounts for domain  \n") == 2
