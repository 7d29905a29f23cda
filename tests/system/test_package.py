"""The Debian package: built by CPack from the build folder, checked by
lintian, then installed, used and removed with dpkg inside the sandbox.

dpkg inside the sandbox writes /var/lib/dpkg, /usr, /etc and /lib of the
sandbox's copy-on-write root, never the host's. /run is the host's, so the
tests run only where no systemd manages the host (otherwise the maintainer
scripts and the init script would hand their work to the host's systemd).
"""

import os
import subprocess

import pytest

from backuprun import CONF_FILE, INS, LOG_FILE, LOG_SWITCH, PID_FILE, daemon_pids, wait_for

INIT = "/etc/init.d/ovixbackup"
DEB_IN_SANDBOX = "/.sandbox/ovixbackup.deb"

INSTALLED = [
    ("/usr/sbin/ovixbackup", 0o755),
    ("/usr/sbin/ovixrestore", 0o755),
    ("/usr/sbin/ovix7backupconfig", 0o755),
    ("/usr/share/man/man8/ovixbackup.8.gz", 0o644),
    ("/usr/share/man/man8/ovixrestore.8.gz", 0o644),
    ("/usr/share/man/man8/ovix7backupconfig.8.gz", 0o644),
    ("/lib/systemd/system/ovixbackup.service", 0o644),
    (INIT, 0o755),
    ("/etc/logrotate.d/ovixbackup", 0o644),
    ("/usr/share/doc/ovixbackup/copyright", 0o644),
    ("/usr/share/doc/ovixbackup/changelog.Debian.gz", 0o644),
]
CONFFILES = {INIT, "/etc/logrotate.d/ovixbackup"}

pytestmark = pytest.mark.skipif(
    os.path.isdir("/run/systemd/system"),
    reason="systemd runs this machine: /run is shared with the sandbox, so dpkg's scripts "
           "would reach the host's service manager")


def host_has_package():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "ovixbackup"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "not-installed" not in result.stdout


@pytest.fixture(scope="module")
def deb(build_dir, tmp_path_factory):
    """The package CPack builds from the build folder."""
    if not (build_dir / "CPackConfig.cmake").is_file():
        pytest.skip(f"{build_dir} is not a configured build")
    out = tmp_path_factory.mktemp("deb")
    result = subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=build_dir,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    debs = list(out.glob("ovixbackup_*.deb"))
    assert len(debs) == 1, result.stdout
    return debs[0]


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", str(deb), field], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_package_contents_and_fields(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True,
                             check=True).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
             if not line.startswith("d")}
    assert files == {path for path, _ in INSTALLED}, listing
    depends = deb_field(deb, "Depends")
    for needed in ("libexpat1", "libmariadb3", "zlib1g", "libcrypt1", "libacl1", "libcurl4",
                   "libssl3", "mariadb-client", "idn", "passwd"):
        assert needed in depends, depends
    conffiles = subprocess.run(["dpkg-deb", "-I", str(deb), "conffiles"], capture_output=True,
                               text=True, check=True).stdout.split()
    assert set(conffiles) == CONFFILES


def test_lintian_finds_no_error(deb):
    if subprocess.run(["which", "lintian"], capture_output=True).returncode != 0:
        pytest.skip("lintian is not installed (scripts/packages.sh installs it)")
    result = subprocess.run(["lintian", "--fail-on", "error", "--no-tag-display-limit", str(deb)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not [line for line in result.stdout.splitlines() if line.startswith("E:")]


def dpkg(sb, *args):
    result = sb.run(["dpkg", *args], timeout=300, env={"DEBIAN_FRONTEND": "noninteractive"})
    return result.returncode, result.stdout.decode() + result.stderr.decode()


def init(sb, action):
    result = sb.run([INIT, action], timeout=60)
    return result.returncode, result.stdout.decode() + result.stderr.decode()



def not_xml(value):
    # A value holding "]]>" ends its CDATA early: the line is not XML.
    return ("<command><Action><![CDATA[BackupOvix]]></Action><parameter name=\"BackupTime\">"
            f"<![CDATA[{value}]]></parameter></command>\n")


def install(sb, deb):
    sb.write_file(DEB_IN_SANDBOX, deb.read_bytes(), mode=0o600)
    status, output = dpkg(sb, "-i", DEB_IN_SANDBOX)
    assert status == 0, output


def test_install_run_rotate_and_remove_in_the_sandbox(sandbox, deb):
    sb = sandbox
    install(sb, deb)
    assert not host_has_package() and not [
        path for path in ("/usr/sbin/ovixbackup", INIT, "/etc/rc0.d/K01ovixbackup")
        if os.path.lexists(path)], "dpkg in the sandbox reached the host"
    for path, mode in INSTALLED:
        st = sb.stat(path)
        assert (st.kind, st.mode, st.uid) == ("file", mode, 0), path
    # Registered with the init system, but not started and not enabled.
    assert sb.exists("/etc/rc0.d/K01ovixbackup")
    assert not [n for n in os.listdir(sb.path("/etc/rc2.d")) if n.startswith("S")
                and n.endswith("ovixbackup")]
    assert daemon_pids(sb) == []

    # The programs run from /usr/sbin.
    result = sb.run(["ovix7backupconfig", "--version"])
    assert (result.returncode, result.stdout) == (0, b"Kestrun Ver 1.00.0011\n")
    result = sb.run(["ovixbackup"])
    assert result.stdout == b"Usage: ovixbackup { start | stop }\n"

    # Without the panel there is no pid file to look at.
    assert init(sb, "status")[0] == 4
    sb.write_panel_conf(insfolder=INS)
    sb.makedirs(INS + "/etc")
    assert init(sb, "status")[0] == 3

    # The log switch would keep the daemon in the foreground: refused.
    sb.write_file(LOG_SWITCH, "")
    status, output = init(sb, "start")
    assert status == 1 and "enablekestrunlog" in output
    assert daemon_pids(sb) == []
    sb.run(["rm", LOG_SWITCH])

    # start, status by the pid file, and the daemon's log under rotation.
    sb.write_file(CONF_FILE, not_xml("1]]>2"), mode=0o600)
    status, output = init(sb, "start")
    assert status == 0, output
    pids = daemon_pids(sb)
    assert len(pids) == 1 and sb.read_file(PID_FILE).decode() == str(pids[0])
    status, output = init(sb, "status")
    assert status == 0 and f"pid {pids[0]}" in output
    assert init(sb, "start")[0] == 0 and daemon_pids(sb) == pids  # already running

    def log_text():
        return sb.read_file(LOG_FILE).decode() if sb.exists(LOG_FILE) else ""

    wait_for(lambda: "skipped" in log_text(), 20, "the daemon's first log line")
    first = log_text()
    result = sb.run(["logrotate", "-f", "-s", "/.sandbox/logrotate.state",
                     "/etc/logrotate.d/ovixbackup"])
    assert result.returncode == 0, result.stderr
    assert sb.read_file(LOG_FILE + ".1").decode() == first
    # The running daemon's next line goes to the new log, kept root's.
    sb.write_file(CONF_FILE, "<command><Action>BackupOvix</Wrong></command>\n", mode=0o600)
    wait_for(lambda: "skipped" in log_text(), 30, "a line in the rotated log")
    assert sb.stat(LOG_FILE).mode == 0o600
    assert sb.read_file(LOG_FILE + ".1").decode() == first

    status, output = init(sb, "stop")
    assert status == 0, output
    assert daemon_pids(sb) == [] and not sb.exists(PID_FILE)
    assert init(sb, "status")[0] == 3
    assert init(sb, "stop")[0] == 0  # stopping a stopped daemon is no fault

    # A pid file naming a process that is not the daemon: not running, and
    # stop signals nothing.
    sb.write_file(PID_FILE, "1")
    assert init(sb, "status")[0] == 1
    assert init(sb, "stop")[0] == 0
    assert sb.run(["kill", "-0", "1"]).returncode == 0
    # Nor does a FIFO in its place, and reading it does not hang.
    os.mkfifo(sb.path(PID_FILE))
    assert init(sb, "status")[0] == 1
    sb.run(["rm", PID_FILE])

    # Removing stops a running daemon (this machine's policy-rc.d, which
    # forbids service actions in package scripts, is taken away in the
    # sandbox only), keeps the administrator's files under /etc; purging
    # drops them.
    assert init(sb, "start")[0] == 0 and len(daemon_pids(sb)) == 1
    if sb.exists("/usr/sbin/policy-rc.d"):
        sb.run(["rm", "/usr/sbin/policy-rc.d"])
    status, output = dpkg(sb, "-r", "ovixbackup")
    assert status == 0, output
    assert daemon_pids(sb) == [] and not sb.exists(PID_FILE)
    for path, _ in INSTALLED:
        assert sb.exists(path) == (path in CONFFILES), path
    status, output = dpkg(sb, "-P", "ovixbackup")
    assert status == 0, output
    for path, _ in INSTALLED:
        assert not sb.exists(path), path
    assert not sb.exists("/etc/rc0.d/K01ovixbackup")
    # The panel's files, the log and the configuration are never touched.
    assert sb.exists(CONF_FILE) and sb.exists(LOG_FILE) and sb.exists(LOG_FILE + ".1")
    assert not host_has_package()
