"""The qmail branch of the mail role of ovixrestore in the sandbox: a
vpopmail/qmail server, a backup set's mail part, the stand-ins of
qmail-newu and qmailctl; restoring twice, domains whose names begin
others', hostile names and planted links, missing accounts."""

import mailhosting as mh
import qmailhosting as qh
from backuprun import scheduled_run, set_root
from qmailhosting import (ASSIGN, ASSIGN_TEMP, CDB, DELIVERY, DOMAINS, RCPTHOSTS, RESTORE_ANSWERS,
                          VIRTUALDOMAINS, VPOP, add_accounts, assign_entry, install_qmail,
                          panel_conf, vpasswd_line, write_mail_set)
from restorerun import copy_tree, restore
from sandbox import Sandbox

SET = "/srv/OvixBackup-1-1-25"
ALICE, BOB, CAROL = "$1$ab$alicehash", "$1$cd$bobhash", "$1$ef$carol:x"
OLD_ORG = "+site.test.org-:site.test.org:89:89:/home/vpopmail/domains/site.test.org:-::\n"


def restore_mail(sb, program):
    return restore(sb, program, SET, (("mail", "yes"),))


def answering(sb):
    sb.write_hosts_allow(["127.0.0.2"])
    sb.start_ovix_server(RESTORE_ANSWERS)


def server(sb, **files):
    answering(sb)
    ids = add_accounts(sb)
    install_qmail(sb, **files)
    return ids


def snapshot(sb):
    return {top: sb.tree(top) for top in (VPOP, "/var/qmail")}


def test_restore_twice_adds_everything_once(sandbox, program):
    panel_conf(sandbox)
    uid, gid, vchkpw = server(
        sandbox, assign=OLD_ORG + ".",
        virtualdomains="site.test.org:site.test.org\nsite.test\n",  # a line without ":"
        rcpthosts="localhost\nsite.test.org")                        # no last line end
    # What a killed earlier run left: never part of the new assignment file.
    sandbox.write_file(ASSIGN_TEMP, "+evil.test-:evil.test:0:0:/root:-::\n")
    # Mail already delivered into a mailbox before the restore.
    sandbox.write_file(f"{DOMAINS}/site.test/alice/Maildir/new/1.msg", "hello\n", mode=0o644)
    write_mail_set(sandbox, SET, ["site.test", "shop.test"], {
        "site.test": (f"alice:{ALICE}:7:8:Alice:/old/alice:5000000S\n\n"
                      f"bob:{BOB}:7:8::/old/bob\n"
                      "nameonly\nsingle:\n"),
        "shop.test": f"carol:{CAROL}:9:9:carol:/old/carol:NOQUOTA\n"})

    status, printed = restore_mail(sandbox, program)
    assert status == 0, printed

    site = f"{DOMAINS}/site.test"
    assert sandbox.read_file(site + "/vpasswd").decode() == (
        vpasswd_line("site.test", "alice", ALICE) + vpasswd_line("site.test", "bob", BOB))
    assert sandbox.read_file(f"{DOMAINS}/shop.test/vpasswd").decode() == vpasswd_line(
        "shop.test", "carol", "$1$ef$carol")
    assert sandbox.read_file(site + "/.qmail-default").decode() == DELIVERY
    tree = sandbox.tree(site)
    assert sorted(tree) == [
        ".qmail-default", "alice", "alice/Maildir", "alice/Maildir/cur", "alice/Maildir/new",
        "alice/Maildir/new/1.msg", "alice/Maildir/tmp", "bob", "bob/Maildir", "bob/Maildir/cur",
        "bob/Maildir/new", "bob/Maildir/tmp", "vpasswd"]
    for path, node in tree.items():
        if path.startswith(("alice", "bob")):
            assert (node.mode, node.uid, node.gid) == (0o700, uid, vchkpw), path
        else:
            assert (node.mode, node.uid, node.gid) == (0o600, uid, gid), path
    folder = sandbox.stat(site)
    assert (folder.kind, folder.uid, folder.gid) == ("dir", uid, gid)
    assert sandbox.read_file(site + "/alice/Maildir/new/1.msg") == b"hello\n"

    assign = (OLD_ORG + assign_entry("site.test", uid, gid) + "\n" +
              assign_entry("shop.test", uid, gid) + "\n.")
    assert sandbox.read_file(ASSIGN).decode() == assign
    assert not sandbox.exists(ASSIGN_TEMP)
    assert sandbox.read_file(VIRTUALDOMAINS).decode() == (
        "site.test.org:site.test.org\nsite.test\nsite.test:site.test\nshop.test:shop.test\n")
    assert sandbox.read_file(RCPTHOSTS).decode() == (
        "localhost\nsite.test.org\nsite.test\nshop.test\n")
    # The user database was rebuilt once, from the finished assignment file.
    assert sandbox.init_calls("qmail-newu") == [[]]
    assert sandbox.read_file(CDB).decode() == assign

    before = snapshot(sandbox)
    status, printed = restore_mail(sandbox, program)
    assert status == 0, printed
    assert snapshot(sandbox) == before
    assert sandbox.init_calls("qmail-newu") == [[], []]


def test_hostile_set_writes_nothing_outside(sandbox, program):
    panel_conf(sandbox)
    server(sandbox)  # no assignment or control files yet
    sandbox.write_file("/root/planted/keep", "keep\n", mode=0o640)
    sandbox.run(["ln", "-s", "/root/planted", f"{DOMAINS}/planted.test"])
    sandbox.makedirs(f"{DOMAINS}/site.test", mode=0o700)
    sandbox.run(["ln", "-s", "/etc", f"{DOMAINS}/site.test/bob"])
    write_mail_set(sandbox, SET, ["site.test", "..", "evil/x", "bad:0:0:/root", "esc\x1b[2J",
                                  "nomail.test", "linked.test", "planted.test"], {
        "site.test": ("../../../root/x:pw:1:0::/:NOQUOTA\nvpasswd:pw:1:0::/:NOQUOTA\n"
                      f"bob:{BOB}:1:0::/:NOQUOTA\nalice:{ALICE}:1:0::/:NOQUOTA\n"),
        "planted.test": f"dave:{ALICE}:1:0::/:NOQUOTA\n"})
    sandbox.run(["ln", "-s", "/etc/shadow", f"{SET}/mail/accounts/vpasswd_linked.test"])
    sandbox.run(["ln", "-s", "/root/planted/keep", ASSIGN_TEMP])
    etc, shadow = sandbox.stat("/etc"), sandbox.read_file("/etc/shadow")
    planted = sandbox.tree("/root/planted")

    status, printed = restore_mail(sandbox, program)

    assert status == 1, printed
    for line in ("Mail domain refused, its name cannot be a folder name: ..",
                 "Mail domain refused, its name cannot be a folder name: evil/x",
                 "Mail domain refused, its name cannot be a folder name: bad:0:0:/root",
                 "Mail domain refused, its name cannot be a folder name: esc\\x1B[2J",
                 "Mailbox refused, its name cannot be a folder name: ../../../root/x",
                 "Mailbox refused, its name cannot be a folder name: vpasswd",
                 f"Not a real folder, left alone: {DOMAINS}/site.test/bob",
                 f"Not a real folder, left alone: {DOMAINS}/planted.test",
                 "Cannot open password file for domain nomail.test",
                 "Cannot open password file for domain linked.test"):
        assert line + "\n" in printed
    assert "\x1b" not in printed
    assert sandbox.stat("/etc") == etc and sandbox.read_file("/etc/shadow") == shadow
    assert sandbox.tree("/root/planted") == planted
    assert sorted(sandbox.tree(DOMAINS)) == sorted(
        ["linked.test", "linked.test/.qmail-default", "nomail.test",
         "nomail.test/.qmail-default", "planted.test", "site.test", "site.test/.qmail-default",
         "site.test/alice", "site.test/alice/Maildir", "site.test/alice/Maildir/cur",
         "site.test/alice/Maildir/new", "site.test/alice/Maildir/tmp", "site.test/bob",
         "site.test/vpasswd"])
    assert sandbox.read_file(f"{DOMAINS}/site.test/vpasswd").decode() == vpasswd_line(
        "site.test", "alice", ALICE)
    # Domains without mailboxes still get their entries; refused ones none.
    domains = ["site.test", "nomail.test", "linked.test"]
    assigned = sandbox.read_file(ASSIGN).decode()
    assert assigned.endswith("\n.") and [l.split("-:")[0] for l in assigned.split("\n")[:-1]] == [
        "+" + d for d in domains]
    assert sandbox.read_file(VIRTUALDOMAINS).decode() == "".join(f"{d}:{d}\n" for d in domains)
    assert sandbox.read_file(RCPTHOSTS).decode() == "".join(f"{d}\n" for d in domains)
    assert not sandbox.exists(ASSIGN_TEMP)
    assert sandbox.init_calls("qmail-newu") == [[]]


def test_missing_accounts_and_settings(sandbox, program):
    panel_conf(sandbox, QMailHomeDir=None)
    answering(sandbox)
    install_qmail(sandbox)  # no assignment file: qmail-newu will fail
    write_mail_set(sandbox, SET, ["site.test", "shop.test"], {
        "site.test": f"alice:{ALICE}:1:0::/:NOQUOTA\n",
        "shop.test": f"carol:{CAROL}:1:0::/:NOQUOTA\n"})

    status, printed = restore_mail(sandbox, program)
    assert "Cannot get paths from OVIXCONFILE, So no restore for QMail server\n" in printed
    assert sandbox.tree(DOMAINS) == {} and sandbox.init_calls("qmail-newu") == []

    panel_conf(sandbox)
    status, printed = restore_mail(sandbox, program)
    assert status == 1, printed
    assert printed.count("System user missing, ownership not set for: vpopmail\n") == 1
    assert printed.count("System group missing, ownership not set for: vchkpw\n") == 1
    assert "qmail assignments not written: the user vpopmail is missing\n" in printed
    # Folders and password lines are restored, owned by root; without the
    # ids of vpopmail no assignment entry is written.
    node = sandbox.stat(f"{DOMAINS}/site.test/alice/Maildir")
    assert (node.kind, node.mode, node.uid, node.gid) == ("dir", 0o700, 0, 0)
    assert sandbox.read_file(f"{DOMAINS}/shop.test/vpasswd").decode() == vpasswd_line(
        "shop.test", "carol", "$1$ef$carol")
    assert not sandbox.exists(ASSIGN)
    assert sandbox.read_file(RCPTHOSTS).decode() == "site.test\nshop.test\n"
    assert sandbox.init_calls("qmail-newu") == [[]]
    assert "Cannot rebuild the qmail user database, qmail-newu status 111\n" in printed


def test_qmail_round_trip(sandbox, program):
    """Backed up by the daemon on one server, restored on a reinstalled one
    with the messages of its mailboxes."""
    location = "/srv/backups"
    mailspace = location + "/mailspace"
    panel_conf(sandbox)
    sandbox.write_hosts_allow(["127.0.0.2"])
    old_lines = (f"alice:{ALICE}:89:89:Alice:{DOMAINS}/site.test/alice:5000000S\n"
                 f"bob:{BOB}:89:89:Bob:{DOMAINS}/site.test/bob:NOQUOTA\n")
    qh.install_messages(sandbox)
    sandbox.write_file(f"{DOMAINS}/site.test/vpasswd", old_lines, mode=0o600)
    sandbox.write_file(f"{DOMAINS}/site.test/vpasswd.cdb", "cdb", mode=0o600)
    sandbox.write_file(f"{DOMAINS}/site.test/.qmail-default", DELIVERY, mode=0o600)
    sandbox.write_file(f"{DOMAINS}/shop.test/vpasswd", f"carol:{CAROL}:89:89::/x:NOQUOTA\n",
                       mode=0o600)
    sandbox.start_ovix_server({"GetServerMailDomains": {
        "entries": [["DomainName", "site.test"], ["DomainName", "shop.test"]]}})
    run = scheduled_run(sandbox, program("ovixbackup"), [
        ("BackupWebserver", "no"), ("BackupWebspace", "no"), ("BackupMailServer", "yes"),
        ("BackupDNSServer", "no"), ("BackupDatabaseServer", "no"), ("BackupType", "local"),
        ("BackupLocation", location)])
    assert "Mail server backed up successfully\n" in run.output, run
    root = set_root(location)
    # The mailbox folders whole, none of vpopmail's own files of the domain.
    store = mh.snapshot(sandbox, DOMAINS)
    copy = mh.snapshot(sandbox, mailspace)

    def in_mailbox(path):
        mailbox = "/".join(path.split("/")[:2])
        return "/" in path and store[mailbox].kind == "dir" and "/." not in "/" + mailbox

    assert {p: e for p, e in copy.items() if "/" in p} == {
        p: e for p, e in store.items() if in_mailbox(p)}
    assert "site.test/alice/.qmail" in copy and "site.test/vpasswd" not in copy

    with Sandbox() as fresh:
        panel_conf(fresh)
        uid, gid, vchkpw = server(fresh, assign=".", virtualdomains="", rcpthosts="localhost\n")
        copy_tree(sandbox, fresh, root)
        copy_tree(sandbox, fresh, mailspace)
        # Mail delivered before the restore, named as a backed-up message.
        fresh.makedirs(f"{DOMAINS}/site.test/alice/Maildir/cur", mode=0o700, uid=uid, gid=vchkpw)
        fresh.write_file(f"{DOMAINS}/{qh.ARRIVED}", "arrived\n", mode=0o600, uid=uid, gid=vchkpw)
        status, printed = restore(fresh, program, root, (("mail", "yes"),))
        assert status == 0, printed
        assert f"Restoring mail messages from {mailspace}\n" in printed
        # Each mailbox's Maildir came back, owned as the restored mailboxes.
        after = mh.snapshot(fresh, DOMAINS)
        maildirs = {p: e for p, e in store.items() if "/Maildir/" in p and p != qh.ARRIVED}
        made = {f"{m}/{f}" for m in qh.MAILDIRS for f in ("cur", "new", "tmp")}
        assert mh.restore_differences(maildirs, after, (uid, vchkpw), made) == []
        assert after["site.test/alice/Maildir/cur/leak"].kind == "link"
        assert fresh.read_file(f"{DOMAINS}/{qh.ARRIVED}") == b"arrived\n"
        # Delivery instructions never come back from a set.
        assert not fresh.exists(f"{DOMAINS}/site.test/alice/.qmail")
        assert not fresh.exists(f"{DOMAINS}/site.test/.qmail-alias")
        assert not fresh.exists(f"{DOMAINS}/site.test/vpasswd.cdb")
        status, printed = restore(fresh, program, root, (("mail", "yes"),))
        assert status == 0, printed
        assert sorted(fresh.tree(DOMAINS)) == sorted(after), "no message written twice"
        assert fresh.read_file(f"{DOMAINS}/site.test/vpasswd").decode() == (
            vpasswd_line("site.test", "alice", ALICE) + vpasswd_line("site.test", "bob", BOB))
        assert fresh.read_file(ASSIGN).decode() == (
            assign_entry("site.test", uid, gid) + "\n" + assign_entry("shop.test", uid, gid) +
            "\n.")
        assert fresh.read_file(RCPTHOSTS).decode() == "localhost\nsite.test\nshop.test\n"
        node = fresh.stat(f"{DOMAINS}/shop.test/carol/Maildir/new")
        assert (node.mode, node.uid, node.gid) == (0o700, uid, vchkpw)
        assert fresh.init_calls("qmail-newu") == [[], []]
        assert fresh.init_calls("qmailctl") == [["reload"], ["reload"]]
