"""What a backup run tells, seen from inside a sandbox: the mails it hands to
/usr/sbin/sendmail (a recording stand-in, or Postfix's own sendmail dropping
into a queue of the sandbox), the metrics file served by the real node
exporter, and programs run with a moved clock (faketime).

The node exporter is unpacked from its Debian package by the test command
(scripts/services.sh), never installed; it is started inside the sandbox on
its loopback and scraped from inside the sandbox's network namespace."""

import email
import email.policy
import glob
import os
import shlex
import subprocess
import time

from sandbox import HARNESS_DIR, SYSTEM_PYTHON

SENDMAIL = "/usr/sbin/sendmail"
SENDMAIL_RECORD = f"{HARNESS_DIR}/sendmail"
HOST_NAME = "backup-host.test"

NODE_EXPORTER_DIR = os.environ.get("OVIX_NODE_EXPORTER_DIR", "/var/cache/ovix-test-node-exporter")
NODE_EXPORTER = f"{NODE_EXPORTER_DIR}/usr/bin/prometheus-node-exporter"
NODE_EXPORTER_PORT = 9100
FAKETIME = "/usr/bin/faketime"


def set_host_name(sb, name=HOST_NAME):
    """The sandbox has a UTS namespace of its own: the programs' host name
    is changed there only."""
    result = sb.run(["hostname", name])
    assert result.returncode == 0, result.stderr


# ---- the recording sendmail -------------------------------------------------

def install_recording_sendmail(sb, status=0):
    """/usr/sbin/sendmail replaced by a stand-in that keeps, for each call,
    its arguments (NUL-terminated) and its whole standard input, then exits
    with status (after a message on standard error when it is not 0)."""
    sb.makedirs(SENDMAIL_RECORD, mode=0o700)
    sb.run(["rm", "-f", SENDMAIL])  # a link would lead the write elsewhere
    failure = f"echo 'sendmail: stand-in fails with status {int(status)}' >&2\n" if status else ""
    sb.write_file(SENDMAIL,
                  "#!/bin/sh\n"
                  "# Stand-in for sendmail: keeps each call's arguments and message.\n"
                  f"call={shlex.quote(SENDMAIL_RECORD)}/$(date +%s%N)-$$\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$call.args\"\n"
                  "cat > \"$call.msg\"\n"
                  f"{failure}"
                  f"exit {int(status)}\n", mode=0o755)


class Mail:
    def __init__(self, args, raw):
        self.args = args
        self.raw = raw
        self.message = email.message_from_bytes(raw, policy=email.policy.default)

    def __getitem__(self, header):
        return self.message[header]

    @property
    def body(self):
        return self.message.get_content()

    def __repr__(self):
        return f"Mail(args={self.args!r}, raw={self.raw!r})"


def recorded_mails(sb):
    """Every call of the recording stand-in, in order, as Mail objects."""
    if not sb.exists(SENDMAIL_RECORD):
        return []
    calls = sorted(name[:-len(".args")] for name in os.listdir(sb.path(SENDMAIL_RECORD))
                   if name.endswith(".args"))
    mails = []
    for call in calls:
        args = sb.read_file(f"{SENDMAIL_RECORD}/{call}.args").split(b"\0")[:-1]
        raw = sb.read_file(f"{SENDMAIL_RECORD}/{call}.msg")
        mails.append(Mail([a.decode(errors="surrogateescape") for a in args], raw))
    return mails


# ---- Postfix's sendmail -----------------------------------------------------

POSTFIX_MAILDROP = "/var/spool/postfix/maildrop"


def set_up_postfix_queue(sb):
    """Postfix's own sendmail made usable inside the sandbox: the machine has
    the package with no configuration; the sandbox gets a minimal main.cf and
    the queue folders postdrop writes to. The mail system is not started, so
    a message stays in the maildrop folder."""
    sb.write_file("/etc/postfix/main.cf",
                  "compatibility_level = 3.6\n"
                  f"myhostname = {HOST_NAME}\n"
                  "mydestination = $myhostname, localhost\n"
                  "queue_directory = /var/spool/postfix\n"
                  "command_directory = /usr/sbin\n"
                  "daemon_directory = /usr/lib/postfix/sbin\n"
                  "data_directory = /var/lib/postfix\n"
                  "mail_owner = postfix\n"
                  "setgid_group = postdrop\n"
                  "inet_interfaces = loopback-only\n")
    # A queue the machine may hold is not this test's.
    sb.run(["rm", "-rf", "--", POSTFIX_MAILDROP])
    # The check creates what is missing of the queue (post-install
    # create-missing) and checks its owners and modes.
    result = sb.run(["postfix", "check"], timeout=60)
    assert result.returncode == 0, result.stderr
    # postdrop (set-group-id postdrop) writes there.
    assert sb.stat(POSTFIX_MAILDROP).mode & 0o030 == 0o030
    assert queued_mails(sb) == []


def queued_mails(sb):
    """The messages in the maildrop folder, read back with postcat: a list
    of (envelope recipients, message)."""
    if not sb.exists(POSTFIX_MAILDROP):
        return []
    out = []
    for name in sorted(os.listdir(sb.path(POSTFIX_MAILDROP))):
        result = sb.run(["postcat", "-b", "-e", "-h", "-q", name], timeout=30)
        assert result.returncode == 0, result.stderr
        out.append(_parse_postcat(result.stdout))
    return out


def _parse_postcat(text):
    """postcat output: envelope records, the message contents, the records
    extracted from the header (recipients of sendmail -t), each section
    after a "*** ... ***" line."""
    recipients, content, section = [], [], b""
    for line in text.split(b"\n"):
        if line.startswith(b"*** ") and line.endswith(b" ***"):
            section = line
        elif b"MESSAGE CONTENTS" in section:
            content.append(line)
        elif line.startswith(b"recipient: "):
            recipients.append(line[len(b"recipient: "):].decode())
    raw = b"\n".join(content)
    return recipients, email.message_from_bytes(raw, policy=email.policy.default)


# ---- the node exporter ------------------------------------------------------

def node_exporter_available():
    return os.access(NODE_EXPORTER, os.X_OK)


def start_node_exporter(sb, folder, port=NODE_EXPORTER_PORT, timeout=20):
    """The real node exporter inside the sandbox on 127.0.0.1:port with only
    its text-file collector, reading folder. Returns its Popen once it
    answers."""
    log = f"{HARNESS_DIR}/node-exporter-{port}.log"
    sb.write_file(log, "")
    with open(sb.path(log), "wb") as out:
        proc = sb.popen([NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                         "--collector.disable-defaults", "--collector.textfile",
                         f"--collector.textfile.directory={folder}"],
                        stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    while True:
        try:
            scrape(sb, port)
            return proc
        except AssertionError:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("node exporter did not answer: "
                                     + sb.read_file(log).decode(errors="replace"))
            time.sleep(0.2)


_SCRAPER = ("import sys, urllib.request\n"
            "with urllib.request.urlopen(sys.argv[1], timeout=10) as r:\n"
            "    sys.stdout.buffer.write(r.read())\n")


def scrape(sb, port=NODE_EXPORTER_PORT):
    """What the node exporter serves on /metrics, fetched from inside the
    sandbox's network namespace."""
    result = sb.run([SYSTEM_PYTHON, "-I", "-c", _SCRAPER, f"http://127.0.0.1:{port}/metrics"],
                    timeout=30)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout.decode()


# ---- a moved clock ----------------------------------------------------------

def faketime(offset, argv):
    """argv run with the clock moved by offset (faketime's form, e.g. "+27h")."""
    return [FAKETIME, "-f", offset, *map(str, argv)]


FAKETIME_LIBRARY = next(iter(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")), "")


def faketime_env(offset):
    """The environment that moves the clock of a program that outlives its
    starter: faketime itself waits for every process that inherited its
    pipe, a detached daemon too. The library's thread-safe variant, for a
    daemon with threads of its own."""
    return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": offset}
