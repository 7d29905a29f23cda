"""Running the real backup daemon for one scheduled run inside a sandbox.

The daemon checks its schedule as soon as it starts, so a configuration due
in the current minute starts a run at once; after the run it sleeps. A run
is over when the daemon is back in that sleep (its wait channel is the
kernel's nanosleep) and it has logged the run's header or given up.
"""

import datetime
import time

INS = "/usr/local/ovix"
CONF_FILE = INS + "/etc/ovixbackup.conf"
LOG_FILE = INS + "/log/ovixbackup.log"
PID_FILE = INS + "/ovixbackup.pid"
LOG_SWITCH = "/usr/local/ovix/etc/enablekestrunlog"
DEFAULT_LOCATION = "/usr/local/OvixBackup"
# The last line a run logs when its roles did not all succeed.
ROLES_FAILED = "Backup run failed: a role failed"


def param(name, value):
    return f'<parameter name="{name}"><![CDATA[{value}]]></parameter>'


def config_line(settings, schedule_time):
    """The backup configuration line as the wizard writes it: settings is a
    list of (name, value) pairs, then a daily schedule at schedule_time."""
    return ("<command><Action><![CDATA[BackupOvix]]></Action>"
            + "".join(param(n, v) for n, v in settings)
            + param("BackupScheduleType", "daily") + param("BackupTime", schedule_time)
            + "</command>\n")


def remote_s3_settings(store, bucket, prefix="", dir_filters=(), file_filters=(), purge=None,
                       secret_key=None, endpoint=None):
    """Settings of a backup of the web role to the object store store (an
    objectstore.ObjectStore) into bucket under prefix, at the store's
    endpoint unless another is given (e.g. a relay of a test's own)."""
    values = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"),
              ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
              ("BackupDatabaseServer", "no"), ("BackupType", "s3")]
    values += [("DirToFilter", d) for d in dir_filters]
    values += [("FileToFilter", f) for f in file_filters]
    values += [("S3Endpoint", endpoint or store.endpoint), ("S3Region", store.region),
               ("S3Bucket", bucket)]
    if prefix:
        values.append(("S3Prefix", prefix))
    values += [("S3AccessKey", store.access_key),
               ("S3SecretKey", secret_key if secret_key is not None else store.secret_key)]
    if purge is not None:
        values.append(("PurgeTime", purge))
    return values


STATUS_FILE = INS + "/var/ovixbackup.status"


def run_status(sb):
    """The run's status file: key -> list of values."""
    out = {}
    for line in sb.read_file(STATUS_FILE).decode().splitlines():
        key, value = line.split("=", 1)
        out.setdefault(key, []).append(value)
    return out


def stamp(day=None):
    day = day or datetime.date.today()
    return f"{day.day}-{day.month}-{day.year % 100:02d}"


def set_root(location=DEFAULT_LOCATION, day=None):
    return f"{location}/OvixBackup-{stamp(day)}"


def header(day=None):
    return f"-------------Starting backup at {stamp(day)}------------------"


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


_wait_for = wait_for


def daemon_pids(sb):
    """Pids of the processes named like the daemon in the sandbox."""
    result = sb.run(["pgrep", "-x", "ovixbackup"])
    return sorted(int(p) for p in result.stdout.split())


def _sleeping(sb, pid):
    try:
        return sb.read_file(f"/proc/{pid}/wchan") == b"hrtimer_nanosleep"
    except OSError:
        return False


def daemon_alive(sb, pid):
    """Whether pid is a live (not zombie) process of the sandbox."""
    try:
        state = sb.read_file(f"/proc/{pid}/stat").decode().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def _log_lines(sb):
    """The daemon log cut at line feeds only: logged texts may hold "\r"."""
    if not sb.exists(LOG_FILE):
        return []
    text = sb.read_file(LOG_FILE).decode(errors="replace")
    return text.split("\n")[:-1] if text else []


class RunResult:
    def __init__(self, output, log):
        self.output = output  # what the daemon printed (foreground only)
        self.log = log        # daemon log lines written by this run

    def __repr__(self):
        return f"RunResult(output={self.output!r}, log={self.log!r})"


def scheduled_run(sb, daemon, settings, env=None, timeout=120):
    """Writes a configuration due now (settings None: the one written,
    e.g. by the wizard, is due now), starts the daemon in the foreground
    with the log switch, waits for the end of its first run, stops it and
    returns what the run printed and logged."""
    if settings is not None:
        if datetime.datetime.now().second >= 56:  # leave the first wake-up this minute
            time.sleep(61 - datetime.datetime.now().second)
        now = datetime.datetime.now()
        sb.write_file(CONF_FILE, config_line(settings, now.strftime("%H:%M")))
    sb.write_file(LOG_SWITCH, "")
    log_before = _log_lines(sb)
    out_file = "/.sandbox/daemon.out"
    sb.write_file(out_file, "")
    with open(sb.path(out_file), "wb") as out:
        proc = sb.popen([str(daemon), "start"], stdout=out, env=env)
    try:
        # A pid file left by a daemon that was killed names a dead process
        # until the new daemon replaces it.
        _wait_for(lambda: sb.exists(PID_FILE) and sb.read_file(PID_FILE).strip().isdigit()
                  and daemon_alive(sb, int(sb.read_file(PID_FILE))), 20, "the pid file")
        pid = int(sb.read_file(PID_FILE))
        _wait_for(lambda: _sleeping(sb, pid) or not daemon_alive(sb, pid), timeout,
                  "the end of the run")
        if not daemon_alive(sb, pid):
            raise AssertionError("the daemon ended during the run")
    finally:
        sb.run([str(daemon), "stop"])
        proc.wait(timeout=20)
        sb.run(["rm", "-f", LOG_SWITCH])
    log = _log_lines(sb)
    return RunResult(sb.read_file(out_file).decode(errors="replace"), log[len(log_before):])


def remote_web_settings(server, port, user, password, dir_filters=(), file_filters=(),
                        purge=None):
    """Settings of a remote backup of the web role to an FTP server."""
    values = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"),
              ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
              ("BackupDatabaseServer", "no"), ("BackupType", "remote")]
    values += [("DirToFilter", d) for d in dir_filters]
    values += [("FileToFilter", f) for f in file_filters]
    values += [("FTPServer", server), ("FTPPort", str(port)), ("FTPUserName", user),
               ("FTPPassword", password)]
    if purge is not None:
        values.append(("PurgeTime", purge))
    return values
