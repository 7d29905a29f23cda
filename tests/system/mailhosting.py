"""Hosted mail for the system tests and the demo: the mail domains and
mailbox accounts of a server before its backup, for Postfix (the panel's
shared files in /etc/vmail) and for sendmail (linuxconf and per-domain
files), their messages in the spool (Maildirs with a sub-mailbox, mboxes,
links a user planted), and a reinstalled server waiting for the restore,
with what the restore must have brought back."""

import collections

DOMAINS = ["site.test", "blog.test", "shop.test"]
OLD_MAIL_GID = "12"      # the mail users' group on the backed-up server
OLD_OTHER_GID = "1500"   # the group of the other mail users there
VMAIL = "/etc/vmail"
SPOOL = "/var/spool/vmail"
POSTFIX_RECORD = "/.sandbox/postfix.calls"

BACKUP_ANSWERS = {"GetServerMailDomains": {"entries": [["DomainName", d] for d in DOMAINS]}}


def account(user, domain, gid):
    return f"{user}@{domain}:x:50{len(user)}:{gid}:{user}:{SPOOL}/{domain}/{user}:/bin/false"


POSTFIX_FILES = {
    "vpasswd": "".join(account(u, d, g) + "\n" for u, d, g in (
        ("alice", "site.test", OLD_MAIL_GID), ("bob", "blog.test", OLD_OTHER_GID),
        ("carol", "shop.test", OLD_MAIL_GID))),
    "vshadow": "alice@site.test:$1$saltsalt$abcdefghijklmnopqrstuv\n"
               "bob@blog.test:$1$saltsalt$bcdefghijklmnopqrstuvw\n",
    "vmaps.txt": "alice@site.test site.test/alice/\nbob@blog.test blog.test/bob/\n"
                 "carol@shop.test shop.test/carol/\n",
}

# sendmail: each domain's files, and the linuxconf entries of the domains;
# the last entry is cut short by the end of the file.
SENDMAIL_PASSWD = {
    "site.test": account("alice", "site.test", OLD_MAIL_GID) + "\n"
                 + account("dave", "site.test", OLD_OTHER_GID) + "\n",
    "blog.test": account("bob", "blog.test", OLD_MAIL_GID) + "\n",
    "shop.test": account("carol", "shop.test", OLD_OTHER_GID) + "\n",
}
OLD_LINUXCONF = ("[general]\nhostname = old.example\n\n[vdomain]\n"
                 "index site.test\nvdomain.site.test.a = 1\nvdomain.site.test.b = 2\n"
                 "vdomain.site.test.c = 3\n\n"
                 "index blog.test\nvdomain.blog.test.a = 1\nvdomain.blog.test.b = 2\n"
                 "vdomain.blog.test.c = 3\n"
                 "index shop.test\nvdomain.shop.test.a = 1\n")
# The reinstalled server's linuxconf knows blog.test already.
NEW_LINUXCONF = ("[general]\nhostname = new.example\n[vdomain]\n"
                 "index blog.test\nvdomain.blog.test.a = 9\nvdomain.blog.test.b = 9\n"
                 "vdomain.blog.test.c = 9\n[dns]\nx = 1\n")
MERGED_LINUXCONF = ("[general]\nhostname = new.example\n[vdomain]\n"
                    "index site.test\nvdomain.site.test.a = 1\nvdomain.site.test.b = 2\n"
                    "vdomain.site.test.c = 3\n"
                    "index shop.test\nvdomain.shop.test.a = 1\n"
                    "index blog.test\nvdomain.blog.test.a = 9\nvdomain.blog.test.b = 9\n"
                    "vdomain.blog.test.c = 9\n[dns]\nx = 1\n")

PANEL_KEYS = {
    "postfix": {"MailServerName": "postfix", "MailServerServiceName": "/etc/init.d/postfix"},
    "sendmail": {"MailServerName": "sendmail"},  # restarted as /etc/init.d/sendmail
}


def install_postfix(sb):
    """The Postfix mailboxes of a server, as the panel keeps them."""
    for name, text in POSTFIX_FILES.items():
        sb.write_file(f"{VMAIL}/{name}", text, mode=0o600 if name == "vshadow" else 0o644)


def install_sendmail(sb):
    sb.write_file("/etc/conf.linuxconf", OLD_LINUXCONF)
    for domain, text in SENDMAIL_PASSWD.items():
        sb.write_file(f"{VMAIL}/passwd.{domain}", text)
        sb.write_file(f"{VMAIL}/shadow.{domain}", f"alice:$1$x$y:{domain}\n", mode=0o600)


def _run(sb, argv):
    result = sb.run(argv)
    assert result.returncode == 0, (argv, result.stderr)


def prepare_reinstalled(sb, kind):
    """A reinstalled server's mail side: the panel's administrator account,
    empty /etc/vmail and spool folders, a recorded service script, and for
    Postfix its own configuration (for the real postmap) and a stand-in
    postfix program that records its calls."""
    _run(sb, ["groupadd", "ovixadmin"])
    _run(sb, ["useradd", "-M", "-g", "ovixadmin", "-d", "/home/ovixadmin", "ovixadmin"])
    sb.makedirs(VMAIL)
    sb.makedirs(SPOOL)
    if kind == "postfix":
        sb.add_init_script("postfix")
        sb.write_file("/etc/postfix/main.cf", "compatibility_level = 3.6\n")
        sb.write_file("/usr/local/sbin/postfix",
                      "#!/bin/sh\n# Stand-in for the postfix program: records each call.\n"
                      f"printf '%s\\n' \"$*\" >> {POSTFIX_RECORD}\n", mode=0o755)
    else:
        _run(sb, ["groupadd", "popusers"])
        sb.add_init_script("sendmail")
        sb.write_file("/etc/conf.linuxconf", NEW_LINUXCONF)


def postfix_calls(sb):
    return sb.read_file(POSTFIX_RECORD).decode().splitlines() if sb.exists(POSTFIX_RECORD) else []


def _ids(sb, database, name):
    entry = sb.run(["getent", database, name]).stdout.decode().strip().split(":")
    return int(entry[2]), (int(entry[3]) if database == "passwd" else None)


def _folder_ok(sb, path, mode, uid, gid):
    if not sb.exists(path):
        return False
    st = sb.stat(path, follow_symlinks=False)
    return (st.kind, st.mode, st.uid, st.gid) == ("dir", mode, uid, gid)


def _spool_checks(sb, domains, owner, mail_gid):
    checks = []
    for domain in domains:
        base = f"{SPOOL}/{domain}"
        ok = _folder_ok(sb, base, 0o775, owner, mail_gid) and all(
            _folder_ok(sb, f"{base}/{sub}", 0o2775, owner, mail_gid)
            for sub in ("mail", "mail/inbox", "mail/home", "mail/home/oldaccounts"))
        checks.append((f"spool folders of {domain}: modes 0775/02775, ovixadmin:mail", ok))
    return checks


def verify_postfix(sb):
    """(label, ok) for each thing the Postfix restore must have brought back."""
    owner, _ = _ids(sb, "passwd", "ovixadmin")
    mail_gid, _ = _ids(sb, "group", "mail")
    admin_gid, _ = _ids(sb, "group", "ovixadmin")
    checks = [("/etc/VirtualHosts lists the domains",
               sb.read_file("/etc/VirtualHosts").decode() == "".join(d + "\n" for d in DOMAINS))]
    checks += _spool_checks(sb, DOMAINS, owner, mail_gid)
    want = POSTFIX_FILES["vpasswd"].replace(f":{OLD_MAIL_GID}:", f":{mail_gid}:").replace(
        f":{OLD_OTHER_GID}:", f":{admin_gid}:")
    checks.append(("vpasswd back, group ids rewritten to mail and ovixadmin",
                   sb.read_file(f"{VMAIL}/vpasswd").decode() == want))
    for user, domain in (("alice", "site.test"), ("bob", "blog.test"), ("carol", "shop.test")):
        checks.append((f"mailbox folder of {user}@{domain}: 02777, ovixadmin:mail",
                       _folder_ok(sb, f"{SPOOL}/{domain}/{user}", 0o2777, owner, mail_gid)))
    for name in ("vshadow", "vmaps.txt"):
        checks.append((f"{name} back as it was",
                       sb.read_file(f"{VMAIL}/{name}").decode() == POSTFIX_FILES[name]))
    query = sb.run(["postmap", "-q", "bob@blog.test", f"hash:{VMAIL}/vmaps.txt"])
    checks.append(("postmap built the map of vmaps.txt (bob@blog.test found)",
                   query.returncode == 0 and query.stdout.decode() == "blog.test/bob/\n"))
    checks.append(("empty valias.txt made and mapped",
                   sb.read_file(f"{VMAIL}/valias.txt") == b""
                   and sb.exists(f"{VMAIL}/valias.txt.db")))
    return checks


def verify_sendmail(sb):
    """(label, ok) for each thing the sendmail restore must have brought back."""
    owner, _ = _ids(sb, "passwd", "ovixadmin")
    mail_gid, _ = _ids(sb, "group", "mail")
    pop_gid, _ = _ids(sb, "group", "popusers")
    checks = [("linuxconf merged (site.test and the cut-short shop.test entry)",
               sb.read_file("/etc/conf.linuxconf").decode() == MERGED_LINUXCONF),
              ("linuxconf saved as conf.linuxconf.ovixbackup",
               sb.read_file("/etc/conf.linuxconf.ovixbackup").decode() == NEW_LINUXCONF),
              ("/etc/VirtualDomains lists the domains",
               sb.read_file("/etc/VirtualDomains").decode() == "".join(d + "\n" for d in DOMAINS))]
    checks += _spool_checks(sb, DOMAINS, owner, mail_gid)
    for domain, text in SENDMAIL_PASSWD.items():
        want = text.replace(f":{OLD_MAIL_GID}:", f":{mail_gid}:").replace(
            f":{OLD_OTHER_GID}:", f":{pop_gid}:")
        checks.append((f"passwd.{domain} back, group ids rewritten to mail and popusers",
                       sb.read_file(f"{VMAIL}/passwd.{domain}").decode() == want))
        checks.append((f"shadow.{domain} back",
                       sb.read_file(f"{VMAIL}/shadow.{domain}").decode()
                       == f"alice:$1$x$y:{domain}\n"))
    for user, domain in (("alice", "site.test"), ("dave", "site.test"), ("bob", "blog.test")):
        checks.append((f"mailbox folder of {user}@{domain}: 02775, ovixadmin:mail",
                       _folder_ok(sb, f"{SPOOL}/{domain}/{user}", 0o2775, owner, mail_gid)))
    return checks


# ---- messages -----------------------------------------------------------

OLD_OWNER = 4321  # the mailboxes' owner (the panel's administrator) on the backed-up server
MAILBOXES = {
    "postfix": [("alice", "site.test"), ("bob", "blog.test"), ("carol", "shop.test")],
    "sendmail": [("alice", "site.test"), ("dave", "site.test"), ("bob", "blog.test"),
                 ("carol", "shop.test")],
}
HOME_MODE = {"postfix": 0o2777, "sendmail": 0o2775}
# A domain's spool folders, as the panel makes them (and the restore again).
SPOOL_FOLDERS = (("", 0o775), ("mail", 0o2775), ("mail/inbox", 0o2775), ("mail/home", 0o2775),
                 ("mail/home/oldaccounts", 0o2775))
MAILDIR_FOLDERS = {"site.test/alice": ("cur", "new", "tmp", ".Sent", ".Sent/cur", ".Sent/new",
                                       ".Sent/tmp"),
                   "blog.test/bob": ("cur", "new", "tmp")}


def _message(number, subject):
    return (f"Return-Path: <sender{number}@example.org>\nFrom: sender{number}@example.org\n"
            f"Subject: {subject}\nDate: Tue, 14 Nov 2023 22:13:{20 + number:02d} +0000\n\n"
            f"Message {number}: {subject}.\n").encode()


def _mbox(*numbers):
    return b"".join(b"From sender@example.org Tue Nov 14 22:13:20 2023\n" + _message(n, "mbox")
                    + b"\n" for n in numbers)


# Below the spool: path -> (content, mode, modification time in seconds).
MESSAGES = {
    "site.test/alice/cur/1700000001.M1P100.oldhost:2,S": (_message(1, "Welcome"), 0o600,
                                                          1700000001),
    "site.test/alice/cur/1700000002.M2P100.oldhost:2,RS": (_message(2, "Re: invoice"), 0o600,
                                                           1700000002),
    "site.test/alice/new/1700000003.M3P100.oldhost": (_message(3, "Unread"), 0o600, 1700000003),
    "site.test/alice/.Sent/cur/1700000004.M4P100.oldhost:2,S": (_message(4, "Sent by alice"),
                                                                0o640, 1700000004),
    "blog.test/bob/cur/1700000005.M5P100.oldhost:2,": (_message(5, "Blog comment"), 0o600,
                                                       1700000005),
    "blog.test/bob/new/1700000006.M6P100.oldhost": (_message(6, "New comment"), 0o600,
                                                    1700000006),
    "site.test/mail/inbox/alice": (_mbox(7, 8), 0o660, 1700000007),
    "shop.test/mail/inbox/carol": (_mbox(9), 0o660, 1700000009),
}
# The message the demo prints once it is back.
SHOWN_MESSAGE = "site.test/alice/.Sent/cur/1700000004.M4P100.oldhost:2,S"
# Links a mail user planted in his mailbox: copied as links, never followed.
LINKS = {"site.test/alice/cur/leak": "/etc/shadow", "site.test/alice/.Evil": "/etc"}
# Mail delivered on the reinstalled server before the restore: a message
# named as a backed-up one (it stays) and a non-empty mbox (the backed-up
# one comes beside it as .restored).
ARRIVED = {"site.test/alice/cur/1700000001.M1P100.oldhost:2,S": b"Subject: arrived\n\nnew\n",
           "site.test/mail/inbox/alice": _mbox(10)}


def install_messages(sb, kind):
    """The spool of the backed-up server: each domain's folders, each
    mailbox's home, the Maildirs, mboxes and planted links, owned by its old
    administrator and mail group."""
    gid = int(OLD_MAIL_GID)
    for domain in DOMAINS:
        for sub, mode in SPOOL_FOLDERS:
            sb.makedirs(f"{SPOOL}/{domain}/{sub}".rstrip("/"), mode=mode, uid=OLD_OWNER, gid=gid)
    for user, domain in MAILBOXES[kind]:
        sb.makedirs(f"{SPOOL}/{domain}/{user}", mode=HOME_MODE[kind], uid=OLD_OWNER, gid=gid)
    for mailbox, folders in MAILDIR_FOLDERS.items():
        for folder in folders:
            sb.makedirs(f"{SPOOL}/{mailbox}/{folder}", mode=0o700, uid=OLD_OWNER, gid=gid)
    for path, (data, mode, mtime) in MESSAGES.items():
        sb.write_file(f"{SPOOL}/{path}", data, mode=mode, uid=OLD_OWNER, gid=gid)
        sb.set_mtime(f"{SPOOL}/{path}", mtime * 10**9)
    for path, target in LINKS.items():
        sb.symlink(target, f"{SPOOL}/{path}", uid=OLD_OWNER, gid=gid)


def deliver_arrived(sb):
    """Mail that reached the reinstalled server before the restore, owned as
    its mail server delivers it (ovixadmin:mail)."""
    owner, _ = _ids(sb, "passwd", "ovixadmin")
    mail_gid, _ = _ids(sb, "group", "mail")
    for path, data in ARRIVED.items():
        folder = f"{SPOOL}/{path}".rsplit("/", 1)[0]
        sb.makedirs(folder, mode=0o700, uid=owner, gid=mail_gid)
        sb.write_file(f"{SPOOL}/{path}", data, mode=0o600, uid=owner, gid=mail_gid)


Entry = collections.namedtuple("Entry", "kind mode uid gid data mtime")


def snapshot(sb, folder):
    """Everything below folder: relative path -> Entry (a link's own time)."""
    times = sb.mtimes(folder)
    return {path: Entry(*node, times[path]) for path, node in sb.tree(folder).items()}


def restore_differences(before, after, owner, own_times=()):
    """Each entry of before (what was backed up) that is not in after (what
    the restore brought back) as it was: same kind, bytes or link target,
    mode and modification time, owned by owner (uid, gid). Folders in
    own_times were made by the restore itself and keep their own times."""
    wrong = []
    for path, was in sorted(before.items()):
        now = after.get(path)
        if now is None:
            wrong.append(f"{path}: missing")
            continue
        for field in ("kind", "data", "mode"):
            if getattr(now, field) != getattr(was, field):
                wrong.append(f"{path}: {field} {getattr(now, field)!r}, "
                             f"was {getattr(was, field)!r}")
        if (now.uid, now.gid) != owner:
            wrong.append(f"{path}: owner {now.uid}:{now.gid}, not {owner[0]}:{owner[1]}")
        if path not in own_times and now.mtime != was.mtime:
            wrong.append(f"{path}: time {now.mtime}, was {was.mtime}")
    return wrong


def verify_messages(sb):
    """(label, ok) per mailbox and mbox of the spool: its messages back as
    they were sent to the backup (the demo; the tests compare every entry)."""
    checks = []
    for mailbox, folders in MAILDIR_FOLDERS.items():
        want = {p: d for p, (d, _, _) in MESSAGES.items() if p.startswith(mailbox + "/")}
        back = [p for p, d in want.items() if sb.exists(f"{SPOOL}/{p}")
                and sb.read_file(f"{SPOOL}/{p}") == d]
        where = ", ".join(sorted({p[len(mailbox) + 1:].rsplit("/", 1)[0] for p in want}))
        user, domain = mailbox.split("/")[1], mailbox.split("/")[0]
        checks.append((f"mailbox {user}@{domain}: {len(back)} of {len(want)} messages back "
                       f"({where})", len(back) == len(want)))
    for path, (data, _, _) in MESSAGES.items():
        if "/mail/inbox/" in path:
            count = data.count(b"From sender@")
            checks.append((f"mbox {path}: {count} message{'s' if count != 1 else ''} back",
                           sb.exists(f"{SPOOL}/{path}")
                           and sb.read_file(f"{SPOOL}/{path}") == data))
    return checks
