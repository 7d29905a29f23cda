"""qmail with vpopmail for the system tests: the accounts and the vpopmail
and qmail trees of a server, the messages of its mailboxes, stand-ins for
qmailctl and qmail-newu that record their calls, and the mail part of a
backup set as the backup writes it for qmail."""

import shlex

from restorerun import roles_answer

VPOP = "/home/vpopmail"
QMAIL = "/var/qmail"
DOMAINS = VPOP + "/domains"
ASSIGN = QMAIL + "/users/assign"
ASSIGN_TEMP = QMAIL + "/users/assign-temp"
CDB = QMAIL + "/users/cdb"
VIRTUALDOMAINS = QMAIL + "/control/virtualdomains"
RCPTHOSTS = QMAIL + "/control/rcpthosts"
QMAILCTL = "/usr/bin/qmailctl"
NEWU = QMAIL + "/bin/qmail-newu"
DELIVERY = f"| {VPOP}/bin/vdelivermail '' bounce-no-mailbox"
RESTORE_ANSWERS = {"GetServerRoles": roles_answer(mail="yes", db="no")}


def panel_conf(sb, **changes):
    """The panel configuration of a qmail server; a key set to None is left
    out."""
    keys = {"MailServerName": "qmail", "VPopHomeDir": VPOP, "QMailHomeDir": QMAIL}
    keys.update(changes)
    sb.write_panel_conf(insfolder="/usr/local/ovix",
                        **{k: v for k, v in keys.items() if v is not None})


def add_accounts(sb):
    """The group vchkpw and the user vpopmail; returns the user's uid, its
    primary group's gid and vchkpw's gid."""
    assert sb.run(["groupadd", "vchkpw"]).returncode == 0
    assert sb.run(["groupadd", "vpopmail"]).returncode == 0
    result = sb.run(["useradd", "-M", "-g", "vpopmail", "-d", VPOP, "-s", "/usr/sbin/nologin",
                     "vpopmail"])
    assert result.returncode == 0, result.stderr

    def number(*argv):
        return int(sb.run(list(argv)).stdout.decode().split(":")[2])

    return (number("getent", "passwd", "vpopmail"), number("getent", "group", "vpopmail"),
            number("getent", "group", "vchkpw"))


def install_qmail(sb, assign=None, virtualdomains=None, rcpthosts=None):
    """The vpopmail and qmail trees and the stand-ins. A file given as None
    is left out.

    qmail-newu's stand-in does what qmail expects of it: it refuses an
    assignment file that is missing or does not end with the line ".", and
    otherwise builds the user database from it (here a copy, users/cdb)."""
    sb.makedirs(DOMAINS, mode=0o700)
    sb.makedirs(QMAIL + "/users")
    sb.makedirs(QMAIL + "/control")
    for path, content in ((ASSIGN, assign), (VIRTUALDOMAINS, virtualdomains),
                          (RCPTHOSTS, rcpthosts)):
        if content is not None:
            sb.write_file(path, content)
    assign_q, cdb_q = shlex.quote(ASSIGN), shlex.quote(CDB)
    sb.add_stand_in(NEWU, "qmail-newu", script=(
        f"[ -f {assign_q} ] || exit 111\n"
        f"[ \"$(tail -n 1 {assign_q})\" = . ] || exit 111\n"
        f"cp {assign_q} {cdb_q} || exit 111\n"))
    sb.add_stand_in(QMAILCTL, "qmailctl")


def write_mail_set(sb, folder, domains, accounts):
    """The mail part of a backup set: the domain list and, for each
    (domain, text) of accounts, mail/accounts/vpasswd_<domain>."""
    sb.makedirs(folder + "/mail/domains", mode=0o744)
    sb.makedirs(folder + "/mail/accounts", mode=0o744)
    sb.write_file(folder + "/mail/domains/VirtualDomains", "".join(d + "\n" for d in domains))
    for domain, text in accounts.items():
        sb.write_file(f"{folder}/mail/accounts/vpasswd_{domain}", text)


def assign_entry(domain, uid, gid):
    return f"+{domain}-:{domain}:{uid}:{gid}:{DOMAINS}/{domain}:-::"


def vpasswd_line(domain, user, password):
    return f"{user}:{password}:1:0:{user}:{DOMAINS}/{domain}/{user}:NOQUOTA\n"


# The mailboxes' messages on a backed-up server: path below DOMAINS ->
# (content, mode, modification time in seconds); vpopmail's own ids there.
OLD_IDS = 89
MAILDIRS = ("site.test/alice/Maildir", "site.test/bob/Maildir", "shop.test/carol/Maildir")
MAILDIR_FOLDERS = ("cur", "new", "tmp", ".Sent", ".Sent/cur", ".Sent/new", ".Sent/tmp")
MESSAGES = {
    "site.test/alice/Maildir/cur/1700000001.M1P7.oldhost:2,S": (b"Subject: one\n\n1\n", 0o600,
                                                                 1700000001),
    "site.test/alice/Maildir/new/1700000002.M2P7.oldhost": (b"Subject: two\n\n2\n", 0o600,
                                                             1700000002),
    "site.test/alice/Maildir/.Sent/cur/1700000003.M3P7.oldhost:2,S": (b"Subject: sent\n\n3\n",
                                                                       0o600, 1700000003),
    "site.test/bob/Maildir/cur/1700000004.M4P7.oldhost:2,RS": (b"Subject: bob\n\n4\n", 0o600,
                                                                1700000004),
    "shop.test/carol/Maildir/new/1700000005.M5P7.oldhost": (b"Subject: carol\n\n5\n", 0o600,
                                                             1700000005),
    # Not messages: the mailbox's own delivery instruction and a file of the
    # domain; they stay out of what comes back.
    "site.test/alice/.qmail": (b"| /bin/sh -c 'touch /tmp/pwned'\n", 0o600, 1700000006),
    "site.test/.qmail-alias": (b"| /bin/sh -c 'touch /tmp/pwned'\n", 0o600, 1700000007),
}
LINKS = {"site.test/alice/Maildir/cur/leak": "/etc/shadow"}
ARRIVED = "site.test/alice/Maildir/cur/1700000001.M1P7.oldhost:2,S"


def install_messages(sb):
    """The old server's mailboxes: Maildirs with a sub-mailbox, messages,
    a link and a few delivery instructions, owned by vpopmail's old ids."""
    for maildir in MAILDIRS:
        for folder in ("",) + MAILDIR_FOLDERS:
            sb.makedirs(f"{DOMAINS}/{maildir}/{folder}".rstrip("/"), mode=0o700, uid=OLD_IDS,
                        gid=OLD_IDS)
    for path, (data, mode, mtime) in MESSAGES.items():
        sb.write_file(f"{DOMAINS}/{path}", data, mode=mode, uid=OLD_IDS, gid=OLD_IDS)
        sb.set_mtime(f"{DOMAINS}/{path}", mtime * 10**9)
    for path, target in LINKS.items():
        sb.symlink(target, f"{DOMAINS}/{path}", uid=OLD_IDS, gid=OLD_IDS)
