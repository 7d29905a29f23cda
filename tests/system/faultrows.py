"""The uniform checks of a fault row (tests/system/test_faults.py).

A FaultRow watches one fault played against the real programs in a sandbox
and records, whatever the fault: what the programs printed and logged, how
long it took against the row's time-out, whether the daemon is still alive,
whether anything that existed before (an earlier backup set, a live file, a
database) was lost or changed, whether anything ran that the input named
(the canary file /tmp/pwned exists, or a "touch" was executed), and whether
a secret appeared on any command line.

Command lines are audited, not sampled: every program a row starts runs
under an audit wrapper (``strace -f`` tracing execve only) that writes the
argument vector of every program it and its descendants execute to
/.sandbox/audit; a program that lives for a microsecond is caught as well
as one that lives for an hour.

finish() appends the row to the results file (OVIX_FAULTS_RESULTS, else
faults-results.jsonl in the build folder), which tests/faults/table.py turns
into the table of docs/faults.md, and then fails the test if any property
does not hold.
"""

import json
import os
import posixpath
import re
import time

from sandbox import SYSTEM_PYTHON
from backuprun import CONF_FILE, PID_FILE, _wait_for, config_line, daemon_alive

CANARY = "/tmp/pwned"
# Names that run "touch /tmp/pwned" wherever a shell reads them.
HOSTILE = ["$(touch /tmp/pwned)", ";touch /tmp/pwned", "`touch /tmp/pwned`",
           "|touch /tmp/pwned", "&&touch /tmp/pwned #"]
# The same without "/", for names that cannot hold one (files, databases).
HOSTILE_NAMES = ["$(cd;cd ..;cd tmp;touch pwned)", ";cd;cd ..;cd tmp;touch pwned",
                 "`cd;cd ..;cd tmp;touch pwned`", "|cd;cd ..;cd tmp;touch pwned"]
AUDIT_DIR = "/.sandbox/audit"
STRACE = "/usr/bin/strace"
_STRING = re.compile(rb'"((?:\\x[0-9a-f]{2})*)"')
_TRACE = re.compile(r"Message Received=<command>.*?</command>", re.S)
# The log switch's FTP dialogue (commands sent, replies and their inner
# lines) and object store requests and answers ("<--- " headers).
_FTP_TRACE = re.compile(r"^(?:---> .*|<--- .*|\d{3}(?:[- ].*)?| .*)\r?\n", re.M)


def results_file():
    path = os.environ.get("OVIX_FAULTS_RESULTS")
    if path:
        return path
    build = os.environ.get("OVIX_BUILD_DIR")
    base = build if build else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    return os.path.join(base, "faults-results.jsonl")


# Lines that say nothing about the fault: protocol traces of the log switch,
# banners, the run's header, the terminal's echo of an answer.
NOISE = ("Message Length=", "Message Received=", "Starting ovixbackup", "/*", "*",
         "-------------Starting backup at")


def short(text, limit=160):
    """The distinct non-empty lines of text that are not NOISE, joined, cut
    at limit."""
    seen = []
    for line in str(text).replace("\r", "").split("\n"):
        line = line.strip()
        if line and line not in seen and not line.startswith(NOISE) and line != "yes":
            seen.append(line)
    joined = " / ".join(seen)
    return joined if len(joined) <= limit else joined[:limit - 3] + "..."


# Walks a folder inside the sandbox through folder descriptors, so that
# paths longer than PATH_MAX are read too: relative path -> what it is.
_DIGEST = r"""
import hashlib, json, os, stat, sys
out = {}
for top, dirs, files, fd in os.fwalk(sys.argv[1]):
    rel = os.path.relpath(top, sys.argv[1])
    for name in dirs + files:
        st = os.stat(name, dir_fd=fd, follow_symlinks=False)
        key = os.fsdecode(os.path.normpath(os.path.join(rel, name)))
        what = [stat.filemode(st.st_mode), st.st_uid, st.st_gid]
        if stat.S_ISREG(st.st_mode):
            f = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
            with os.fdopen(f, "rb") as data:
                what.append(hashlib.sha256(data.read()).hexdigest())
        elif stat.S_ISLNK(st.st_mode):
            what.append(os.fsdecode(os.readlink(name, dir_fd=fd)))
        out[key] = what
json.dump(out, sys.stdout, ensure_ascii=True)
"""


def tree_digest(sb, path):
    """Everything below folder path inside the sandbox: relative path ->
    [mode text, uid, gid, SHA-256 of a file or target of a link]."""
    result = sb.run([SYSTEM_PYTHON, "-I", "-c", _DIGEST, path], timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return json.loads(result.stdout)


def parse_audit(data):
    """Argument vectors (lists of bytes) of the execve lines of an strace -xx
    log; the program path first."""
    calls = []
    for line in data.split(b"\n"):
        if b"execve(" not in line:
            continue
        strings = [bytes.fromhex(s.replace(b"\\x", b"").decode())
                   for s in _STRING.findall(line.split(b"execve(", 1)[1])]
        if strings:
            calls.append(strings)
    return calls


class FaultRow:
    def __init__(self, sb, program, name, what, timeout, record=True):
        self._record = record  # into the results file, for the table
        self.sb = sb
        self._program = program
        self.name = name
        self.what = what
        self.timeout = timeout
        self.secrets = []
        self.printed = ""
        self.logged = ""
        self.notes = []
        self.error = None
        self.daemon = None       # "alive" / "died"; set by a run or the idle daemon
        self._idle = None
        self._protected = []     # (label, read, before)
        self.sb.makedirs(AUDIT_DIR, mode=0o700)
        self.started = time.monotonic()

    # ---- what the row is given -------------------------------------

    def secret(self, *texts):
        """Texts that must never appear on a command line."""
        self.secrets += [t for t in texts if t]

    def program(self, name):
        """Path inside the sandbox of the built program name, run under the
        audit wrapper."""
        real = str(self._program(name))
        wrapper = f"/usr/local/sbin/audited/{name}"
        if not self.sb.exists(wrapper):
            self.sb.write_file(wrapper, "#!/bin/sh\n"
                               f"exec {STRACE} -f -qq --seccomp-bpf -xx -s 1048576 "
                               "-e trace=execve -e signal=none "
                               f"-o {AUDIT_DIR}/{name}.$$ {real} \"$@\"\n", mode=0o755)
        return wrapper

    def programs(self):
        """A program(name) function for helpers that take one."""
        return self.program

    def protect_tree(self, path, label=None):
        """Everything below folder path must be exactly as it is now."""
        self._protected.append((label or path, lambda: tree_digest(self.sb, path),
                                tree_digest(self.sb, path)))

    def protect_file(self, path):
        self._protected.append((path, lambda: self.sb.read_file(path), self.sb.read_file(path)))

    def protect_database(self, mariadb, name):
        self._protected.append((f"database {name}", lambda: mariadb.checksums(name),
                                mariadb.checksums(name)))

    def output(self, printed="", logged=""):
        self.printed += printed if isinstance(printed, str) else "\n".join(printed)
        self.logged += logged if isinstance(logged, str) else "\n".join(logged)

    def note(self, text):
        self.notes.append(text)

    def run_result(self, run):
        """A daemon run (backuprun.scheduled_run) that came back: the daemon
        was alive and idle again after it."""
        # The log switch's traces of the answers, which may span lines.
        self.output(_FTP_TRACE.sub("", _TRACE.sub("", run.output)), run.log)
        self.daemon = "alive"

    # ---- a daemon beside rows about the other programs --------------

    def start_idle_daemon(self):
        """Starts the daemon (audited) with a schedule far from now, so that
        it is alive and idle while the row's fault is played."""
        hour = (time.localtime().tm_hour + 12) % 24
        self.sb.write_file(CONF_FILE, config_line([("BackupType", "local")], f"{hour:02d}:00"))
        self._idle = self.sb.popen([self.program("ovixbackup"), "start"])
        _wait_for(lambda: self.sb.exists(PID_FILE) and self.sb.read_file(PID_FILE).strip()
                  .isdigit(), 20, "the pid file")
        self._idle_pid = int(self.sb.read_file(PID_FILE))

    def _check_idle_daemon(self):
        if self._idle is None:
            return
        self.daemon = "alive" if daemon_alive(self.sb, self._idle_pid) else "died"
        self.sb.run([str(self._program("ovixbackup")), "stop"])

    # ---- the verdict -----------------------------------------------

    def _audit(self):
        calls = []
        if self.sb.exists(AUDIT_DIR):
            for name in sorted(os.listdir(self.sb.path(AUDIT_DIR))):
                calls += parse_audit(self.sb.read_file(f"{AUDIT_DIR}/{name}"))
        return calls

    def finish(self):
        seconds = time.monotonic() - self.started
        try:
            self._check_idle_daemon()
        except Exception as exc:  # noqa: BLE001 - recorded, then failed below
            self.error = self.error or f"stopping the daemon: {exc!r}"
            self.daemon = "died"
        calls = self._audit()
        injected = []
        for path in (CANARY,):
            if self.sb.exists(path) or os.path.exists(path):
                injected.append(f"{path} exists")
        for argv in calls:
            if posixpath.basename(argv[0]) == b"touch" or any(b"touch /tmp/pwned" == a
                                                              for a in argv[1:]):
                injected.append("ran " + argv[0].decode(errors="replace"))
        on_cmdline = sorted({s for s in self.secrets for argv in calls
                             if any(s.encode() in a for a in argv)})
        changed = []
        for label, read, before in self._protected:
            try:
                if read() != before:
                    changed.append(label)
            except OSError as exc:
                changed.append(f"{label} ({exc.strerror})")
        record = {
            "name": self.name, "what": self.what, "printed": short(self.printed),
            "logged": short(self.logged), "daemon": self.daemon or "not started",
            "lost": changed, "injected": injected,
            "secret_on_cmdline": [f"secret #{self.secrets.index(s) + 1}" for s in on_cmdline],
            "programs_run": len(calls), "seconds": round(seconds, 1), "timeout": self.timeout,
            "notes": self.notes, "error": short(self.error, 300) if self.error else None,
        }
        problems = []
        if self.error:
            problems.append(self.error)
        if seconds > self.timeout:
            problems.append(f"took {seconds:.0f} s, time-out {self.timeout} s")
        if self.daemon != "alive":
            problems.append(f"daemon {record['daemon']}")
        if changed:
            problems.append("lost or changed: " + ", ".join(changed))
        if injected:
            problems.append("injected: " + ", ".join(injected))
        if on_cmdline:
            problems.append("secret on a command line")
        if not calls:
            problems.append("the audit saw no program run")
        record["ok"] = not problems
        if self._record:
            path = results_file()
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
            with open(path, "a") as f:
                f.write(json.dumps(record) + "\n")
        assert not problems, f"{self.name}: " + "; ".join(problems)
        return record
