#!/usr/bin/python3
"""CPU time of the backup daemon while no backup is due.

Starts the real daemon (`ovixbackup start`, detached, as an administrator
starts it) inside a sandbox with a panel installation and a configuration
whose daily schedule lies twelve hours away, lets it settle for a few
seconds, then reads its CPU time (utime + stime, and that of children it
waited for) and its context switches from /proc over SECONDS seconds, and
stops it again. Nothing outside the sandbox is touched. Run as root.

Usage: bench/idle_daemon.py [--seconds 60] [--build build]
"""

import argparse
import datetime
import os
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "system"))

from sandbox import Sandbox  # noqa: E402

INS = "/usr/local/ovix"
CONF_FILE = INS + "/etc/ovixbackup.conf"
PID_FILE = INS + "/ovixbackup.pid"


def param(name, value):
    return f'<parameter name="{name}"><![CDATA[{value}]]></parameter>'


def config_line(backup_time):
    """Every role on, a local backup, a daily schedule at backup_time."""
    return ("<command><Action><![CDATA[BackupOvix]]></Action>"
            + param("BackupWebserver", "yes") + param("BackupMailServer", "yes")
            + param("BackupDNSServer", "yes") + param("BackupDatabaseServer", "yes")
            + param("BackupType", "local") + param("BackupLocation", "/usr/local/OvixBackup/")
            + param("BackupScheduleType", "daily") + param("BackupTime", backup_time)
            + "</command>\n")


def sample(sb, pid):
    """(utime + stime, cutime + cstime) in clock ticks, the voluntary and
    involuntary context switches and the nanoseconds on a CPU so far."""
    stat = sb.read_file(f"/proc/{pid}/stat").decode().rsplit(")", 1)[1].split()
    # Fields after the name: state is [0]; utime, stime, cutime, cstime are
    # fields 14-17 of the whole line, [11]-[14] here.
    own = int(stat[11]) + int(stat[12])
    children = int(stat[13]) + int(stat[14])
    # Nanoseconds on a CPU (the scheduler's count, finer than the ticks).
    ns = int(sb.read_file(f"/proc/{pid}/schedstat").decode().split()[0])
    switches = 0
    for line in sb.read_file(f"/proc/{pid}/status").decode().splitlines():
        if "ctxt_switches:" in line:
            switches += int(line.split(":")[1])
    return own, children, switches, ns


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--build", default=str(REPO / "build"))
    args = parser.parse_args()
    daemon = os.path.join(args.build, "bin", "ovixbackup")
    if not os.access(daemon, os.X_OK):
        sys.exit(f"{daemon} is not built")
    tick = os.sysconf("SC_CLK_TCK")
    away = (datetime.datetime.now() + datetime.timedelta(hours=12)).strftime("%H:%M")
    with Sandbox() as sb:
        sb.write_panel_conf(insfolder=INS)
        sb.makedirs(INS + "/etc")
        sb.write_hosts_allow(["127.0.0.1"])
        sb.write_file(CONF_FILE, config_line(away))
        result = sb.run([daemon, "start"])
        if result.returncode != 0:
            sys.exit(f"the daemon did not start: {result.stdout!r} {result.stderr!r}")
        pid = int(sb.read_file(PID_FILE).decode())
        try:
            time.sleep(3)  # past its start
            own0, child0, sw0, ns0 = sample(sb, pid)
            start = time.monotonic()
            time.sleep(args.seconds)
            own1, child1, sw1, ns1 = sample(sb, pid)
            elapsed = time.monotonic() - start
            rss = next(line.split(":")[1].strip() for line in
                       sb.read_file(f"/proc/{pid}/status").decode().splitlines()
                       if line.startswith("VmRSS:"))
        finally:
            sb.run([daemon, "stop"])
    cpu = (own1 - own0) / tick
    children = (child1 - child0) / tick
    print(f"idle daemon, schedule at {away}, {elapsed:.0f} s watched:")
    on_cpu = (ns1 - ns0) / 1e9
    print("| watched | utime + stime (ticks of {0} ms) | of its children | on a CPU "
          "(schedstat) | share of one core | per day | context switches | resident memory |"
          .format(1000 // tick))
    print("|---|---|---|---|---|---|---|---|")
    print(f"| {elapsed:.0f} s | {cpu * 1000:.0f} ms | {children * 1000:.0f} ms | "
          f"{on_cpu * 1e3:.2f} ms | {100 * max(cpu + children, on_cpu) / elapsed:.5f} % | "
          f"{max(cpu + children, on_cpu) * 86400 / elapsed:.2f} s | {sw1 - sw0} | {rss} |")


if __name__ == "__main__":
    main()
