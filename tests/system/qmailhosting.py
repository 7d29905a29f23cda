"""qmail with vpopmail for the system tests: the accounts and the vpopmail
and qmail trees of a server, stand-ins for qmailctl and qmail-newu that
record their calls, and the mail part of a backup set as the backup writes
it for qmail."""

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
