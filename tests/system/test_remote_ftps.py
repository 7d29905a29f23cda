"""Remote backups over FTPS to real servers (vsftpd, pure-ftpd) inside the
sandbox: how the daemon trusts a server's certificate (the system's
authorities and the name the administrator entered, else the key pin in
<install folder>/etc/ftpserver.pin), what FTPTLS in /etc/Ovix.conf does
with a server that has no TLS, and that a TLS run puts neither the password
nor a file's content on the wire in clear (a capture of the sandbox's
loopback in every run over TLS)."""

import subprocess
import time

import pytest

import ftpd
from backuprun import (DEFAULT_LOCATION, INS, ROLES_FAILED, remote_web_settings, run_status,
                       scheduled_run, set_root, stamp)

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
PIN_FILE = INS + "/etc/ftpserver.pin"
PORT = 2126
# The name the administrator enters: the one the test certificates carry.
HOST = "localhost"
KNOWN = b"known content 7c1e9a: must not cross the wire in clear\n"
FILES = {
    "site.test/www/index.html": b"<h1>site</h1>\n",
    "site.test/www/known.txt": KNOWN,
    "site.test/www/img/logo.png": bytes(range(256)) * 64,
}
ANSWERS = {
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]},
}
UNTRUSTED = "FTP server certificate not trusted, its key pin is: "
NO_TLS_REFUSED = "FTP server offers no TLS, nothing sent"
NO_TLS_WARNING = f"FTP server offers no TLS, the backup travels unencrypted: {HOST}:{PORT}"


@pytest.fixture(params=ftpd.KINDS)
def kind(request):
    if not ftpd.available(request.param):
        pytest.skip(f"{request.param} is not unpacked (scripts/test unpacks it)")
    return request.param


@pytest.fixture
def host(panel):
    """A panel with one web site and no FTP server yet."""
    panel.write_hosts_allow(["127.0.0.2"])
    for path, data in FILES.items():
        panel.write_file(f"{WEBSPACE}/{path}", data)
    panel.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    panel.write_file("/etc/ftpusers", "root\n")
    panel.start_ovix_server(ANSWERS)
    # A local copy of the webspace to refresh: without one a remote run warns.
    panel.makedirs(f"{DEFAULT_LOCATION}/webspace", mode=0o700)
    return panel


def run_backup(sb, program, ftptls=None):
    """One scheduled remote run to HOST:PORT; FTPTLS left at its default
    when ftptls is None."""
    keys = {} if ftptls is None else {"FTPTLS": ftptls}
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE, FtpStallSeconds="3", **keys)
    return scheduled_run(sb, program("ovixbackup"),
                         remote_web_settings(HOST, PORT, ftpd.USER, ftpd.PASSWORD))


def failed(run):
    return any(line.startswith(ROLES_FAILED) for line in run.log)


def archive():
    return f"OvixBackup-{stamp()}.zip"


def assert_delivered(sb, run):
    """The mirror and the whole set archive are on the server, nothing half
    sent is left, and the local set is gone."""
    assert not failed(run), run
    mirror = {rel: node.data for rel, node in sb.tree(f"{ftpd.HOME}/webspace").items()
              if node.kind == "file"}
    assert mirror == FILES
    # The archive under its own name: no ".part", no calibration file left.
    assert {p for p in sb.tree(ftpd.HOME) if "/" not in p} == {"webspace", archive()}
    # Unzipped, it is the set: every file in the set's manifest, each with
    # its checksum.
    unpacked = "/root/unpacked"
    result = sb.run(["unzip", "-q", f"{ftpd.HOME}/{archive()}", "-d", unpacked], timeout=60)
    assert result.returncode == 0, result.stderr
    folder = f"{unpacked}/OvixBackup-{stamp()}"
    assert {p.split("/")[0] for p in sb.tree(unpacked)} == {f"OvixBackup-{stamp()}"}
    listed = {line.split("  ", 1)[1] for line in
              sb.read_file(f"{folder}/manifest.sha256").decode().splitlines()}
    files = {p for p, node in sb.tree(folder).items() if node.kind == "file"}
    assert files == listed | {"manifest.sha256"} and "web/domains/httpd.conf" in files, files
    result = sb.run(["sha256sum", "--strict", "--quiet", "-c", "manifest.sha256"], cwd=folder)
    assert result.returncode == 0, result.stdout
    assert not sb.exists(set_root())


def assert_nothing_sent(sb, kind, run):
    """The run failed before it logged in: the server saw no user name (no
    USER at all in vsftpd's protocol log) and its tree is untouched."""
    assert failed(run), run
    assert run_status(sb)["result"] == ["failure"]
    assert ftpd.logins(sb, kind) == []
    assert sb.tree(ftpd.HOME) == {}


def vsftpd_tls_sessions(sb):
    """vsftpd's debug lines on the TLS sessions it set up (control and data)."""
    text = sb.read_file(ftpd.VSFTPD_LOG).decode(errors="replace")
    return [line for line in text.splitlines() if "DEBUG:" in line and "SSL version:" in line]


CAPTURE = "/.sandbox/loopback.pcap"


def start_capture(sb):
    """tcpdump on the sandbox's loopback, whole packets to CAPTURE; returns
    once it listens."""
    sb.write_file(CAPTURE, b"", mode=0o600)
    proc = sb.popen(["tcpdump", "-i", "lo", "-n", "--immediate-mode", "-U", "-s", "0",
                     "-Z", "root", "-w", CAPTURE, "tcp"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = ""
    for _ in range(3):
        said += proc.stderr.readline().decode(errors="replace")
        if "listening on lo" in said:
            return proc
    raise AssertionError(f"tcpdump did not start: {said}")


def stop_capture(sb, proc):
    """Ends tcpdump once it has written what it took in (its file stops
    growing); packets still queued when it ends would be lost."""
    size, steady = -1, 0
    deadline = time.monotonic() + 10
    while steady < 5 and time.monotonic() < deadline:
        time.sleep(0.1)
        now = sb.stat(CAPTURE).size
        steady = steady + 1 if now == size else 0
        size = now
    proc.terminate()
    proc.wait(timeout=10)
    proc.stderr.close()


def assert_encrypted(wire):
    """The capture saw the FTP session (the greeting and AUTH go in clear),
    yet neither the login, the commands nor a file's content went readable."""
    assert b"220" in wire and b"AUTH " in wire, len(wire)
    clear = (ftpd.PASSWORD.encode(), ftpd.USER.encode(), KNOWN, b"STOR ", b"PASS ")
    assert [text for text in clear if text in wire] == []


# Server TLS ("offer" lets a client stay in clear, "force" does not), its
# certificate, whether the sandbox trusts the test authority, the pin file
# ("own": the server key's, "other": another key's), FTPTLS, and whether the
# run goes through.
TRUST_CASES = {
    "pinned-self-signed": ("offer", "self-signed", False, "own", None, True),
    # Offered TLS with a certificate that fails is no reason to go in clear.
    "unpinned-self-signed": ("offer", "self-signed", False, None, None, False),
    "stale-pin": ("force", "self-signed", False, "other", "try", False),
    "authority-trusted": ("force", "ca", True, None, "require", True),
    "other-name": ("offer", "other-name", True, None, None, False),
}


@pytest.mark.parametrize("case", TRUST_CASES)
def test_server_certificate_trust(host, kind, program, case):
    tls, cert, trust_ca, pinned, ftptls, passes = TRUST_CASES[case]
    ftpd.start(host, kind, PORT, tls=tls, cert=cert)
    if trust_ca:
        ftpd.trust_test_ca(host)
    server_pin = ftpd.pin(host, f"{ftpd.TLS_DIR}/{cert}.crt")
    if pinned == "own":
        assert ftpd.write_pin(host, f"{ftpd.TLS_DIR}/{cert}.crt") == server_pin
    elif pinned == "other":
        ftpd.make_ca(host)
        assert ftpd.write_pin(host, ftpd.CA_CERT) != server_pin

    capture = start_capture(host)
    try:
        run = run_backup(host, program, ftptls)
    finally:
        stop_capture(host, capture)
    if not passes:
        assert UNTRUSTED + server_pin in run.log, run
        assert_nothing_sent(host, kind, run)
        return
    assert_delivered(host, run)
    assert not any("offers no TLS" in line for line in run.log), run
    assert run_status(host)["result"] == ["success"]
    assert ftpd.logins(host, kind)[:1] == [ftpd.USER]
    assert_encrypted(host.read_file(CAPTURE))
    if kind == "vsftpd":
        commands = ftpd.vsftpd_commands(host)
        assert commands[0] in ("AUTH TLS", "AUTH SSL"), commands
        assert {"PBSZ 0", "PROT P"} <= set(commands), commands
        # Sessions for the control and the data connections, all TLS 1.2
        # or later, data ones reusing the control connection's session.
        sessions = vsftpd_tls_sessions(host)
        assert len(sessions) > 2, sessions
        assert all("TLSv1.2" in s or "TLSv1.3" in s for s in sessions), sessions
        assert any(", reused," in s for s in sessions), sessions


# FTPTLS against a server without TLS: None is the default, which is "try".
NO_TLS_CASES = {
    "require": ("require", "refused"),
    "try": ("try", "warned"),
    "default": (None, "warned"),
    "off": ("off", "clear"),
}


@pytest.mark.parametrize("case", NO_TLS_CASES)
def test_server_without_tls(host, kind, program, case):
    ftptls, outcome = NO_TLS_CASES[case]
    ftpd.start(host, kind, PORT)
    run = run_backup(host, program, ftptls)
    if outcome == "refused":
        assert NO_TLS_REFUSED in run.log, run
        assert_nothing_sent(host, kind, run)
        return
    assert_delivered(host, run)
    warned = [line for line in run.log if "offers no TLS" in line]
    if outcome == "warned":
        assert warned == [NO_TLS_WARNING], run
        assert run_status(host)["result"] == ["warnings"]
        assert any(NO_TLS_WARNING in w for w in run_status(host)["warning"]), run_status(host)
    else:
        assert warned == [], run
        assert run_status(host)["result"] == ["success"], (run_status(host).get("warning"), run)
        if kind == "vsftpd":
            assert not any(c.startswith("AUTH") for c in ftpd.vsftpd_commands(host))


def test_tls_forced_by_server_under_off(host, kind, program):
    ftpd.start(host, kind, PORT, tls="force", cert="ca")
    ftpd.trust_test_ca(host)
    run = run_backup(host, program, "off")
    assert failed(run), run
    record = run_status(host)
    assert record["result"] == ["failure"]
    assert record.get("failure", [""])[0].strip(), record
    assert host.tree(ftpd.HOME) == {}
    if kind == "vsftpd":
        assert not any(c.startswith("AUTH") for c in ftpd.vsftpd_commands(host))
