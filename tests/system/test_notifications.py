"""What a backup run records and tells: the status file, the mails handed to
sendmail (a recording stand-in, and Postfix's own sendmail dropping into the
sandbox's queue), the metrics file served by the real node exporter,
`ovixbackup status` with the clock moved by faketime, and the daemon's mail
about a lapse of backups."""

import datetime
import re
import time

import pytest
from prometheus_client.parser import text_string_to_metric_families

import notify
from backuprun import INS, LOG_FILE, PID_FILE, param, stamp, wait_for
from notify import HOST_NAME

CONF_FILE = INS + "/etc/ovixbackup.conf"
STATUS_FILE = INS + "/var/ovixbackup.status"
STALE_FILE = INS + "/var/ovixbackup.stale"
DEFAULT_METRICS = "/var/lib/prometheus/node-exporter"
LOCATION = "/srv/backups"
SET = f"OvixBackup-{stamp()}"
NO_DB_INFO = "No db info received from Ovix Server"
KEYS = ["format", "started", "ended", "target", "schedule", "result", "failed_roles", "failure",
        "failures_left_out", "warning", "warnings_left_out", "set", "set_size",
        "newest_complete_set", "newest_complete_time", "last_success", "mail"]
OPTIONAL_KEYS = {"failure", "failures_left_out", "warning", "warnings_left_out"}
METRICS = {"ovixbackup_last_run_success", "ovixbackup_last_run_timestamp_seconds",
           "ovixbackup_last_success_timestamp_seconds", "ovixbackup_last_run_duration_seconds",
           "ovixbackup_last_set_size_bytes", "ovixbackup_roles_failed"}
WEBSPACE = "/home/ovix/WebSpace"
FTP_PORT = 2121


def roles(db="no", web="no", target="local"):
    return [("BackupWebserver", web), ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
            ("BackupDatabaseServer", db), ("BackupType", target)]


def config_line(settings, schedule="daily", at="03:07", location=LOCATION):
    extra = [("BackupLocation", location)] if location else []
    return ("<command><Action><![CDATA[BackupOvix]]></Action>"
            + "".join(param(n, v) for n, v in settings + extra)
            + param("BackupScheduleType", schedule) + param("BackupTime", at) + "</command>\n")


SITE_ANSWERS = {
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"],
                                      ["HttpdConfFile", "/etc/httpd/conf/httpd.conf"]]},
    # The database role gets an answer it cannot use and fails.
    "GetServerDatabases": {"mode": "malformed"},
}


@pytest.fixture
def server(panel):
    """A panel sandbox with its own host name, a backup location, no metrics
    folder and a web site: a backup of the web role succeeds, one of the
    database role fails."""
    notify.set_host_name(panel)
    panel_conf(panel)
    panel.write_hosts_allow(["127.0.0.2"])
    panel.write_file(f"{WEBSPACE}/site.test/www/index.html", "<h1>site</h1>\n")
    panel.write_file("/etc/httpd/conf/httpd.conf", "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/ftpusers", "root\n")
    panel.start_ovix_server(SITE_ANSWERS)
    panel.makedirs(LOCATION, mode=0o700)
    panel.run(["rm", "-rf", DEFAULT_METRICS])
    return panel


@pytest.fixture
def host(server):
    """The server with the recording sendmail."""
    notify.install_recording_sendmail(server)
    return server


GOOD, FAILING = roles(web="yes"), roles(db="yes")


def panel_conf(sb, **keys):
    """The panel configuration; BackupMailTo left at the programs' default
    (root) unless keys name it."""
    sb.write_panel_conf(insfolder=INS, mail_to=None, WebSpace=WEBSPACE, FtpStallSeconds="3",
                        **keys)


def run_backup(sb, program, settings, **conf):
    """`ovixbackup run` with the configuration given (None: none)."""
    if settings is None:
        sb.run(["rm", "-f", CONF_FILE])
    else:
        sb.write_file(CONF_FILE, config_line(settings, **conf))
    return sb.run([str(program("ovixbackup")), "run"], timeout=120)


def backup(sb, program, settings, **conf):
    """The exit status of run_backup."""
    return run_backup(sb, program, settings, **conf).returncode


def unescape(value):
    out, i = [], 0
    simple = {"\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
    while i < len(value):
        if value[i] != "\\":
            out.append(value[i])
            i += 1
        elif value[i + 1] in simple:
            out.append(simple[value[i + 1]])
            i += 2
        else:
            assert value[i + 1] == "x" and re.fullmatch(r"[0-9a-f]{2}", value[i + 2:i + 4]), value
            byte = int(value[i + 2:i + 4], 16)
            assert (byte < 0x20 or byte == 0x7f) and chr(byte) not in "\n\r\t", value
            out.append(chr(byte))
            i += 4
    return "".join(out)


def read_status(sb):
    """The status file as {key: [values]} after checking its form: the keys
    in their order, the required ones once, no raw control character."""
    raw = sb.read_file(STATUS_FILE)
    assert raw.endswith(b"\n") and not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", raw), raw
    status, order = {}, []
    for line in raw.decode().split("\n")[:-1]:
        key, value = line.split("=", 1)
        if not order or order[-1] != key:
            order.append(key)
        status.setdefault(key, []).append(unescape(value))
    assert order == [k for k in KEYS if k in status], order
    assert not (set(KEYS) - OPTIONAL_KEYS) - set(status), raw
    assert all(len(v) == 1 for k, v in status.items() if k not in ("failure", "warning")), raw
    assert status["format"] == ["1"]
    return status


def one(status, key):
    [value] = status[key]
    return value


def log_lines(sb):
    return sb.read_file(LOG_FILE).decode(errors="replace").split("\n") if sb.exists(LOG_FILE) else []


def minute(epoch, seconds=False):
    return datetime.datetime.fromtimestamp(int(epoch)).strftime(
        "%Y-%m-%d %H:%M:%S" if seconds else "%Y-%m-%d %H:%M")


def body_lines(mail):
    return [line.strip() for line in mail.body.splitlines()]


def check_failure_mail(mail, to, failures, failed_roles):
    assert mail.args == ["-t", "-oi"]
    assert mail["To"] == to
    assert mail["Subject"] == f"Backup failed on {HOST_NAME}: {SET}"
    assert mail["Auto-Submitted"] == "auto-generated"
    assert mail["MIME-Version"] == "1.0"
    assert (mail.message.get_content_type(), mail.message.get_content_charset()) == (
        "text/plain", "utf-8")
    assert mail["Content-Transfer-Encoding"] == "8bit"
    body = body_lines(mail)
    for line in failures:
        assert line in body, (line, mail.body)
    assert f"Failed roles: {failed_roles}" in body
    assert f"Log: {LOG_FILE}" in body


# ---- failed runs --------------------------------------------------------

def test_a_failed_role_is_recorded_and_mailed(host, program):
    before = time.time()
    assert backup(host, program, FAILING) == 1
    status = read_status(host)
    assert (one(status, "result"), one(status, "failed_roles")) == ("failure", "database")
    assert NO_DB_INFO in status["failure"]
    assert int(before) <= int(one(status, "started")) <= int(one(status, "ended")) <= time.time()
    assert (one(status, "target"), one(status, "schedule"), one(status, "set")) == (
        "local", "daily", SET)
    assert (one(status, "newest_complete_set"), one(status, "newest_complete_time"),
            one(status, "last_success"), one(status, "mail")) == ("", "0", "0", "sent")
    assert host.stat(STATUS_FILE).mode == 0o600
    assert host.stat(INS + "/var").mode == 0o755
    assert host.tree(INS + "/var").keys() == {"ovixbackup.status"}, "no temporary file left"

    [mail] = notify.recorded_mails(host)
    check_failure_mail(mail, "root", status["failure"], "database")
    assert "Newest complete set: none" in mail.body.splitlines()


def unsafe_location(sb):
    # /tmp is open to every user: no set goes there. The name's tab,
    # backslash and DEL come back escaped in the record and the mail.
    sb.run(["chmod", "1777", "/tmp"])
    return {"location": "/tmp/odd\tname\\\x7f"}


def held_lock(sb):
    sb.popen(["flock", INS + "/ovixbackup-run.lock", "sleep", "120"])  # ends with the sandbox
    wait_for(lambda: sb.run(["flock", "-n", INS + "/ovixbackup-run.lock", "true"]).returncode != 0,
             20, "the run lock held")
    return {}


def no_server_address(sb):
    sb.write_hosts_allow(["127.0.0.1"])
    return {}


# setup (returns the configuration's keywords, None: no configuration), the
# failure line recorded (a prefix where it ends with ": "), what the run
# prints at its end
EARLY_FAILURES = {
    "no-server-address": (no_server_address, "Cannot find Ovix Server IP",
                          "Cannot find Ovix Server IP\n"),
    "missing-configuration": (lambda sb: None, "cannot open backup configuration file",
                              "cannot open backup configuration file\n"),
    "malformed-configuration": (lambda sb: {"at": "1]]>2"},
                                "Backup configuration file cannot be read, skipped: ", ""),
    "unsafe-location": (unsafe_location, "Backup location is not a root-owned folder closed to "
                        "others: /tmp/odd\tname\\\x7f", ""),
    "held-run-lock": (held_lock, "Backup skipped: another backup run is in progress",
                      "A backup run is already in progress\n"),
}


@pytest.mark.parametrize("setup, failure, printed", EARLY_FAILURES.values(),
                         ids=EARLY_FAILURES.keys())
def test_a_run_that_fails_before_its_roles_is_recorded_and_mailed(host, program, setup, failure,
                                                                  printed):
    conf = setup(host)
    result = run_backup(host, program, None if conf is None else FAILING, **(conf or {}))
    assert result.returncode == 1
    assert result.stdout.decode().endswith(printed)
    status = read_status(host)
    assert (one(status, "result"), one(status, "failed_roles"), one(status, "mail")) == (
        "failure", "", "sent")
    if failure.endswith(": "):
        assert any(line.startswith(failure) for line in status["failure"]), status
    else:
        assert failure in status["failure"], status
    [mail] = notify.recorded_mails(host)
    check_failure_mail(mail, "root", [], "none")
    # Control characters are shown escaped, each on the line where it was.
    assert not re.search("[\x00-\x09\x0b-\x1f\x7f]", mail.body), mail.body
    for line in status["failure"]:
        shown = re.compile(shown_escaped(line))
        assert any(shown.fullmatch(b) for b in body_lines(mail)), (line, mail.body)


def shown_escaped(line):
    """A pattern of line as a mail may show it: a control character as
    \\xHH (either case) or \\t, \\n, \\r; a backslash doubled or not."""
    named = {"\t": "t", "\n": "n", "\r": "r"}
    parts = []
    for c in line:
        if ord(c) < 0x20 or c == "\x7f":
            forms = [f"x{ord(c):02x}", f"x{ord(c):02X}"] + ([named[c]] if c in named else [])
            parts.append("\\\\(?:" + "|".join(forms) + ")")
        elif c == "\\":
            parts.append("\\\\{1,2}")
        else:
            parts.append(re.escape(c))
    return "".join(parts)


# ---- how the mail goes, or does not -----------------------------------------

def no_sendmail(sb):
    sb.run(["rm", "-f", notify.SENDMAIL])


# mail settings of the panel configuration, what is done to sendmail, the
# record's mail value (a prefix where it ends with ": "), whether sendmail is
# called
MAIL_CASES = {
    "turned-off": ({"BackupMailTo": "None"}, None, "off", False),
    "no-sendmail": ({}, no_sendmail, "not sent: ", False),
    "sendmail-fails": ({}, lambda sb: notify.install_recording_sendmail(sb, status=75),
                       "not sent: ", True),
    "other-address": ({"BackupMailTo": "backup-admin@example.test"}, None, "sent", True),
}


@pytest.mark.parametrize("conf, change, mail, called", MAIL_CASES.values(), ids=MAIL_CASES.keys())
def test_the_mail_of_a_failed_run(host, program, conf, change, mail, called):
    panel_conf(host, **conf)
    if change:
        change(host)
    assert backup(host, program, FAILING) == 1, "the run's status is unchanged"
    status = read_status(host)
    assert one(status, "result") == "failure"
    assert NO_DB_INFO in status["failure"]
    recorded = one(status, "mail")
    mails = notify.recorded_mails(host)
    assert len(mails) == int(called)
    if mail.endswith(": "):
        assert recorded.startswith(mail) and len(recorded) > len(mail), recorded
        reason = recorded[len("not sent: "):]
        assert f"Backup mail not sent: {reason}" in log_lines(host)
    else:
        assert recorded == mail
        assert not any(line.startswith("Backup mail not sent: ") for line in log_lines(host))
    if mail == "sent":
        check_failure_mail(mails[0], conf["BackupMailTo"], status["failure"], "database")


def test_postfix_sendmail_queues_the_failure_mail(server, program):
    notify.set_up_postfix_queue(server)
    panel_conf(server, BackupMailTo="postmaster@example.test")
    assert backup(server, program, FAILING) == 1
    assert one(read_status(server), "mail") == "sent"
    [(recipients, message)] = notify.queued_mails(server)
    assert recipients == ["postmaster@example.test"]
    assert message["To"] == "postmaster@example.test"
    assert message["Subject"] == f"Backup failed on {HOST_NAME}: {SET}"
    assert NO_DB_INFO in message.get_content()


# ---- a run with warnings ----------------------------------------------------

@pytest.fixture
def remote(host, ftp_transport):
    """The web site, whose webspace now holds a link, backed up to a
    stand-in FTP server, in clear or over TLS: the link is not sent, a
    warning."""
    panel_conf(host, **ftp_transport.conf)
    host.symlink("..", f"{WEBSPACE}/site.test/www/up")
    host.makedirs("/srv/ftp")
    ftp_transport.start_stand_in(host, FTP_PORT, "/srv/ftp", insfolder=INS)
    return host


def remote_settings():
    return roles(web="yes", target="remote") + [
        ("FTPServer", "localhost"), ("FTPPort", str(FTP_PORT)), ("FTPUserName", "backup"),
        ("FTPPassword", "secret")]


def test_a_run_with_warnings_succeeds(remote, program, ftp_transport):
    remote.makedirs(DEFAULT_METRICS)  # the default folder, once it exists
    assert backup(remote, program, remote_settings()) == 0
    status = read_status(remote)
    assert (one(status, "result"), one(status, "target"), one(status, "failed_roles")) == (
        "warnings", "ftp", "")
    assert "failure" not in status
    assert "Link not sent to the FTP server: /site.test/www/up" in status["warning"], status
    assert one(status, "last_success") == one(status, "ended")
    assert one(status, "mail") == "not needed"
    assert notify.recorded_mails(remote) == []
    check_metrics(read_metrics(remote, DEFAULT_METRICS), status, "ftp")

    panel_conf(remote, BackupMailOnSuccess="YES", **ftp_transport.conf)
    assert backup(remote, program, remote_settings()) == 0
    status = read_status(remote)
    assert (one(status, "result"), one(status, "mail")) == ("warnings", "sent")
    [mail] = notify.recorded_mails(remote)
    assert mail["Subject"] == f"Backup succeeded with warnings on {HOST_NAME}: {SET}"
    assert mail["To"] == "root"


def test_an_unreachable_target_fails_the_run_and_keeps_the_last_complete_set(remote, program):
    assert backup(remote, program, remote_settings()) == 0
    good = read_status(remote)
    assert one(good, "newest_complete_set") == SET

    # Nobody listens on the port now.
    unreachable = [(n, "2199" if n == "FTPPort" else v) for n, v in remote_settings()]
    assert backup(remote, program, unreachable) == 1
    status = read_status(remote)
    assert (one(status, "result"), one(status, "target")) == ("failure", "ftp")
    for line in ("Cannot connect with ftp server. so remote webspace backup cannot be done",
                 "Cannot connect with ftp server so no remote backup of Root folder",
                 "Backup run failed: a role failed, set upload not confirmed"):
        assert line in status["failure"], status
    assert one(status, "failed_roles") == "web"  # its mirror of the webspace
    # What the server confirmed before is still the newest complete set.
    for key in ("newest_complete_set", "newest_complete_time", "last_success"):
        assert one(status, key) == one(good, key), key
    [mail] = notify.recorded_mails(remote)
    check_failure_mail(mail, "root", status["failure"], "web")
    assert any(line.startswith(f"Newest complete set: {SET}, completed ")
               for line in body_lines(mail)), mail.body


# ---- metrics ----------------------------------------------------------------

def read_metrics(sb, folder):
    """ovixbackup.prom of folder: {metric: value}, after checking each
    metric's HELP, TYPE and single sample labelled with the target."""
    path = f"{folder}/ovixbackup.prom"
    assert sb.stat(path).mode == 0o644
    assert sb.tree(folder).keys() == {"ovixbackup.prom"}, "no temporary file left"
    return metric_values(sb.read_file(path).decode(), METRICS)


def metric_values(text, names):
    values = {}
    for family in text_string_to_metric_families(text):
        if family.name not in names:
            continue
        assert (family.type, bool(family.documentation)) == ("gauge", True), family
        [sample] = family.samples
        assert sample.name == family.name
        values[family.name] = (sample.labels, sample.value)
    assert values.keys() == names, values
    return values


def check_metrics(metrics, status, target):
    def value(name):
        labels, number = metrics[name]
        assert labels == {"target": target}, (name, labels)
        return number

    roles_failed = [r for r in one(status, "failed_roles").split(",") if r]
    assert value("ovixbackup_last_run_success") == (one(status, "result") != "failure")
    assert value("ovixbackup_last_run_timestamp_seconds") == int(one(status, "ended"))
    assert value("ovixbackup_last_success_timestamp_seconds") == int(one(status, "last_success"))
    duration = int(one(status, "ended")) - int(one(status, "started"))
    assert abs(value("ovixbackup_last_run_duration_seconds") - duration) <= 1
    assert value("ovixbackup_last_set_size_bytes") == int(one(status, "set_size"))
    assert value("ovixbackup_roles_failed") == len(roles_failed)


def served(sb):
    text = notify.scrape(sb)
    assert "node_textfile_scrape_error 0\n" in text, text
    return metric_values(text, METRICS)


def test_metrics_follow_each_run_and_are_served(host, program):
    if not notify.node_exporter_available():
        pytest.skip(f"the node exporter is not unpacked at {notify.NODE_EXPORTER} "
                    "(scripts/test unpacks it)")
    folder = "/srv/metrics"
    host.makedirs(folder)
    panel_conf(host, BackupMetricsFolder=folder, BackupMailOnSuccess="yes")
    assert backup(host, program, GOOD) == 0
    good = read_status(host)
    assert (one(good, "result"), one(good, "newest_complete_set"), one(good, "mail")) == (
        "success", SET, "sent")
    assert int(one(good, "set_size")) > 0
    assert one(good, "last_success") == one(good, "ended")
    assert int(one(good, "started")) <= int(one(good, "newest_complete_time")) <= int(
        one(good, "ended"))
    [mail] = notify.recorded_mails(host)
    assert mail["Subject"] == f"Backup succeeded on {HOST_NAME}: {SET}"
    metrics = read_metrics(host, folder)
    check_metrics(metrics, good, "local")
    notify.start_node_exporter(host, folder)
    assert served(host) == metrics

    time.sleep(1)  # a later second for the failed run's end
    assert backup(host, program, FAILING) == 1
    bad = read_status(host)
    assert one(bad, "last_success") == one(good, "ended")
    metrics = read_metrics(host, folder)
    check_metrics(metrics, bad, "local")
    assert metrics["ovixbackup_roles_failed"][1] == 1
    assert served(host) == metrics


@pytest.mark.parametrize("conf", [{}, {"BackupMetricsFolder": "/srv/no-metrics"}],
                         ids=["default-folder", "folder-given"])
def test_no_metrics_without_their_folder(host, program, conf):
    panel_conf(host, **conf)
    assert backup(host, program, GOOD) == 0
    assert one(read_status(host), "result") == "success"
    folder = conf.get("BackupMetricsFolder", DEFAULT_METRICS)
    assert not host.exists(folder)


# ---- ovixbackup status --------------------------------------------------------

def status_command(sb, program, offset=None):
    argv = [program("ovixbackup"), "status"]
    result = sb.run(notify.faketime(offset, argv) if offset else argv)
    return result.returncode, result.stdout.decode()


def test_status_without_a_record(host, program):
    code, out = status_command(host, program)
    assert (code, out.splitlines()[:1]) == (2, [f"No backup run recorded: {STATUS_FILE}"])


# schedule type (with its day), its record, a clock still within its period
# and one past it
PERIODS = {
    "daily": ("daily", [], "daily", "+25h", "+27h"),
    "weekly": ("weekly", [("BackupWeekDay", "3")], "weekly", "+7d", "+9d"),
    "monthly": ("monthly", [("BackupMonthDay", "15")], "monthly", "+31d", "+33d"),
    "unknown-is-daily": ("hourly", [], "", "+25h", "+27h"),
}


@pytest.mark.parametrize("schedule, day, recorded, within, past", PERIODS.values(),
                         ids=PERIODS.keys())
def test_status_after_a_good_run_until_its_period_is_over(host, program, schedule, day, recorded,
                                                          within, past):
    assert backup(host, program, GOOD + day, schedule=schedule) == 0
    status = read_status(host)
    assert one(status, "schedule") == recorded
    code, out = status_command(host, program)
    assert code == 0, out
    lines = out.splitlines()
    assert lines[0] == (f"Last run: started {minute(one(status, 'started'), True)}, ended "
                        f"{minute(one(status, 'ended'), True)}, target local: succeeded")
    assert lines[1] == "Failed roles: none"
    completed = minute(one(status, "newest_complete_time"), True)
    assert re.fullmatch(rf"Newest complete set: {SET}, completed {completed}, .+ ago", lines[2]), out
    assert lines[3] == "Daemon: not running"
    assert lines[4].startswith("Next scheduled run: ") and len(lines) == 5, out
    assert status_command(host, program, within)[0] == 0
    assert status_command(host, program, past)[0] == 1


def test_status_after_a_failed_run(host, program):
    assert backup(host, program, GOOD) == 0
    assert backup(host, program, FAILING) == 1
    code, out = status_command(host, program)
    assert code == 1, out
    lines = out.splitlines()
    assert lines[0].endswith(", target local: failed")
    assert lines[1] == "Failed roles: database"
    assert f"Failure: {NO_DB_INFO}" in lines
    assert "Daemon: not running" in lines


# ---- the daemon's mail about a lapse ------------------------------------------

def test_a_lapse_is_mailed_once(host, program):
    daemon = str(program("ovixbackup"))
    # Scheduled twelve hours away: no run while the test lasts, however the
    # clock is moved by whole days.
    at = (datetime.datetime.now() + datetime.timedelta(hours=12)).strftime("%H:%M")
    assert backup(host, program, GOOD, at=at) == 0
    last_success = one(read_status(host), "last_success")
    assert notify.recorded_mails(host) == []

    def start():
        assert host.run([daemon, "start"], env=notify.faketime_env("+3d")).returncode == 0
        wait_for(lambda: host.exists(PID_FILE) and host.read_file(PID_FILE).isdigit(), 20,
                 "the pid file")
        return int(host.read_file(PID_FILE))

    pid = start()
    try:
        wait_for(lambda: notify.recorded_mails(host), 25, "the mail about the lapse")
        [mail] = notify.recorded_mails(host)
        assert mail.args == ["-t", "-oi"]
        assert mail["To"] == "root"
        assert mail["Subject"] == f"No complete backup since {minute(last_success)} on {HOST_NAME}"
        assert mail["Auto-Submitted"] == "auto-generated"
        assert f"Log: {LOG_FILE}" in mail.body
        assert SET in mail.body
        assert host.exists(STALE_FILE)

        code, out = status_command(host, program, "+3d")
        assert code == 1, out
        assert f"Daemon: running (pid {pid})" in out.splitlines()
        time.sleep(21)  # another wake-up
        assert len(notify.recorded_mails(host)) == 1
    finally:
        assert host.run([daemon, "stop"]).returncode == 0
    assert not host.exists(PID_FILE)

    start()  # the lapse was mailed already
    try:
        time.sleep(5)
        assert len(notify.recorded_mails(host)) == 1
    finally:
        host.run([daemon, "stop"])


# ---- the tools these checks stand on ----------------------------------------

def test_the_tools_the_checks_stand_on(sandbox):
    """Without the programs: the node exporter flags a file it cannot read,
    a hand-made message lands in the Postfix queue, faketime moves the
    clock inside the sandbox."""
    notify.set_up_postfix_queue(sandbox)
    message = "To: root\nSubject: hand-made\n\nbody\n"
    assert sandbox.run([notify.SENDMAIL, "-t", "-oi"], input=message).returncode == 0
    [(recipients, queued)] = notify.queued_mails(sandbox)
    assert (recipients, queued["Subject"]) == (["root"], "hand-made")

    day = datetime.timedelta(days=1)
    moved = sandbox.run(notify.faketime("+1d", ["date", "+%s"])).stdout
    assert abs(int(moved) - time.time() - day.total_seconds()) < 60

    if not notify.node_exporter_available():
        pytest.skip(f"the node exporter is not unpacked at {notify.NODE_EXPORTER}")
    sandbox.write_file("/srv/prom/hand.prom", "# TYPE hand_made gauge\nhand_made 42\n")
    notify.start_node_exporter(sandbox, "/srv/prom")
    assert "\nhand_made 42\n" in notify.scrape(sandbox)
    assert "node_textfile_scrape_error 0\n" in notify.scrape(sandbox)
    sandbox.write_file("/srv/prom/broken.prom", "hand_made{ 1\n")
    assert "node_textfile_scrape_error 1\n" in notify.scrape(sandbox)
