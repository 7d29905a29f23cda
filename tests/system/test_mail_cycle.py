"""The mail role end to end, per mail server: a scheduled backup of the
mailboxes and their messages on one server, the set and the mailspace
beside it carried to a reinstalled server that took new mail meanwhile,
and ovixrestore rebuilding domains, accounts, spool folders and messages
there; a second restore adds nothing twice. And what a crafted set or
mailspace cannot do."""

import mailhosting as mh
import pytest

from backuprun import scheduled_run, set_root
from restorerun import copy_tree, restore, roles_answer
from sandbox import Sandbox

LOCATION = "/srv/backups"
MAILSPACE = LOCATION + "/mailspace"
SETTINGS = [("BackupWebserver", "no"), ("BackupMailServer", "yes"), ("BackupDNSServer", "no"),
            ("BackupDatabaseServer", "no"), ("BackupType", "local"),
            ("BackupLocation", LOCATION)]
MAIL_ONLY = (("mail", "yes"),)


def old_server(sb, kind):
    sb.write_panel_conf(insfolder="/usr/local/ovix", VPopHomeDir="/home/vpopmail",
                        **mh.PANEL_KEYS[kind])
    sb.write_hosts_allow(["127.0.0.2"])
    (mh.install_postfix if kind == "postfix" else mh.install_sendmail)(sb)
    mh.install_messages(sb, kind)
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


def mailspace_is_the_store(sb):
    """The backup's copy beside the sets holds each domain's folder of the
    spool as it is: entries, bytes, link targets, modes, owners, times; the
    planted links as links, nothing of what they name. Returns the spool."""
    store = mh.snapshot(sb, mh.SPOOL)
    copy = mh.snapshot(sb, MAILSPACE)
    assert sorted(copy) == sorted(store)
    for domain in mh.DOMAINS:
        st = sb.stat(f"{MAILSPACE}/{domain}")
        assert (st.mode, st.uid) == (0o744, 0), "a folder of the backup location"
    assert {p: e for p, e in copy.items() if p not in mh.DOMAINS} == {
        p: e for p, e in store.items() if p not in mh.DOMAINS}
    assert copy["site.test/alice/.Evil"].kind == "link"
    return store


def messages_came_back(sb, store, kind):
    """Every backed-up entry of the spool is back as it was, owned by the
    restored mailboxes' owner (ovixadmin:mail); what arrived after the
    reinstall stayed, the backed-up mbox beside the new one."""
    owner = (int(sb.run(["id", "-u", "ovixadmin"]).stdout), mh._ids(sb, "group", "mail")[0])
    after = mh.snapshot(sb, mh.SPOOL)
    # Folders the account restore and the new mail made keep their times.
    own = set(mh.DOMAINS) | {f"{d}/{sub}".rstrip("/") for d in mh.DOMAINS
                             for sub, _ in mh.SPOOL_FOLDERS}
    own |= {f"{d}/{u}" for u, d in mh.MAILBOXES[kind]}
    own |= {p.rsplit("/", 1)[0] for p in mh.ARRIVED}
    before = {p: e for p, e in store.items() if p not in mh.ARRIVED}
    assert mh.restore_differences(before, after, owner, own) == []
    for path, data in mh.ARRIVED.items():
        assert sb.read_file(f"{mh.SPOOL}/{path}") == data, "new mail is never replaced"
    beside = "site.test/mail/inbox/alice.restored"
    assert mh.restore_differences({beside: store["site.test/mail/inbox/alice"]}, after,
                                  owner) == []
    assert set(after) - set(store) == {beside}
    assert after["site.test/alice/cur/leak"].data == b"/etc/shadow"
    assert after["site.test/alice/.Evil"].kind == "link"


def carried_to(fresh, old, kind, root):
    """The reinstalled server with the set and the mailspace copied over,
    and mail it took before the restore."""
    reinstalled_server(fresh, kind)
    copy_tree(old, fresh, root)
    copy_tree(old, fresh, MAILSPACE)
    mh.deliver_arrived(fresh)


def test_postfix_round_trip(sandbox, program):
    old = sandbox
    run = backed_up_set(old, program, "postfix")
    root = set_root(LOCATION)
    store = mailspace_is_the_store(old)
    accounts = {p: n for p, n in old.tree(f"{root}/mail").items()}
    assert accounts["accounts/mailgroup.txt"].data == b"12\n"
    assert accounts["accounts/vshadow"].mode == 0o600, "a shadow file stays root's alone"
    assert accounts["domains/VirtualDomains"].data == "".join(
        d + "\n" for d in mh.DOMAINS).encode()
    assert "Mail Server is Postfix" in run.log

    with Sandbox() as fresh:
        carried_to(fresh, old, "postfix", root)

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert (f"Restoring Mail Server\nRestoring mail messages from {MAILSPACE}\n"
                "Mail Server is restored successfully\n") in printed
        assert [label for label, ok in mh.verify_postfix(fresh) if not ok] == []
        messages_came_back(fresh, store, "postfix")
        assert mh.postfix_calls(fresh) == ["reload", "reload"]
        assert fresh.init_calls("postfix") == [["restart"]]
        first = {p: fresh.read_file(p) for p in ("/etc/vmail/vpasswd", "/etc/VirtualHosts")}
        spool = fresh.tree(mh.SPOOL)

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert [label for label, ok in mh.verify_postfix(fresh) if not ok] == []
        assert {p: fresh.read_file(p) for p in first} == first, "nothing added twice"
        assert fresh.tree(mh.SPOOL) == spool, "no message written twice"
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
    store = mailspace_is_the_store(old)

    with Sandbox() as fresh:
        carried_to(fresh, old, "sendmail", root)

        status, printed = restore(fresh, program, root, MAIL_ONLY)
        assert status == 0, printed
        assert "Domain already exist = blog.test\n" in printed
        assert (f"Restoring mail messages from {MAILSPACE}\n"
                "Mail Server is restored successfully\n") in printed
        assert [label for label, ok in mh.verify_sendmail(fresh) if not ok] == []
        messages_came_back(fresh, store, "sendmail")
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
    # Messages beside it: for the domain whose spool folder is a planted
    # link, into a mailbox folder planted as a link, and a link in the
    # mailspace to a folder of messages.
    for path in ("evil.test/ok/cur/1", "site.test/ok/.Sent/cur/2", "site.test/ok/cur/3",
                 "elsewhere/x/cur/4"):
        sandbox.write_file(f"/srv/mailspace/{path}", "Subject: m\n\n")
    sandbox.symlink("/srv/target", "/var/spool/vmail/site.test/ok/.Sent")
    sandbox.symlink("/srv/mailspace/elsewhere/x", "/srv/mailspace/site.test/ok/new")

    status, printed = restore(sandbox, program, root, MAIL_ONLY)

    assert status == 1, printed
    assert "Mail Server restore is failed\n" in printed
    assert "Mailbox folder outside the domain's mail spool, refused: /etc\n" in printed
    assert ("Mailbox folder outside the domain's mail spool, refused: "
            "/var/spool/vmail/site.test/../../../../srv/target\n") in printed
    assert "Cannot restore mail directories for Maildomain ../../srv/target\n" in printed
    assert "Cannot restore mail directories for Maildomain evil.test\n" in printed
    assert ("Mail messages not restored, not a real folder: /var/spool/vmail/evil.test "
            "(a link or file is in its place)\n") in printed
    assert ("Mail message not restored: /srv/mailspace/site.test/ok/.Sent "
            "(a link or file is in its place)\n") in printed
    assert sandbox.read_file("/var/spool/vmail/site.test/ok/cur/3") == b"Subject: m\n\n"
    assert sandbox.stat("/var/spool/vmail/site.test/ok/new", follow_symlinks=False).kind == "link"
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
    # No mailspace beside the set: the accounts come back without messages.
    assert "No mail messages beside the set, mailboxes left empty: /srv/mailspace\n" in printed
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
