"""Real FTP servers inside a sandbox: vsftpd (no MLSD) and pure-ftpd (MLSD),
both unpacked from their Debian packages by the test command
(scripts/services.sh) and started here on loopback in passive mode, with a
local user whose login folder is the server's "/" (chroot)."""

import os

FTPD_DIR = os.environ.get("OVIX_FTPD_DIR", "/var/cache/ovix-test-ftpd")
VSFTPD = f"{FTPD_DIR}/vsftpd/usr/sbin/vsftpd"
PURE_FTPD = f"{FTPD_DIR}/pure-ftpd/usr/sbin/pure-ftpd"
USER, PASSWORD, HOME = "ftpbackup", "Backup-pw-1", "/srv/ftpbackup"
UID = 2345


def available(kind):
    return os.access(VSFTPD if kind == "vsftpd" else PURE_FTPD, os.X_OK)


def add_user(sb):
    sb.run(["useradd", "-u", str(UID), "-M", "-d", HOME, "-s", "/bin/sh", USER], timeout=30)
    sb.makedirs(HOME, mode=0o755, uid=UID, gid=UID)
    result = sb.run(["chpasswd"], input=f"{USER}:{PASSWORD}\n", timeout=30)
    assert result.returncode == 0, result.stderr


def start(sb, kind, port):
    """Starts the server kind ("vsftpd" or "pure-ftpd") on 127.0.0.1:port."""
    add_user(sb)
    if kind == "vsftpd":
        sb.makedirs("/var/run/vsftpd/empty", mode=0o755)
        sb.write_file("/etc/pam.d/ovix-test-ftp",
                      "auth required pam_unix.so\naccount required pam_unix.so\n"
                      "session required pam_permit.so\n")
        conf = "\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
            "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
            "local_umask=022", "chroot_local_user=YES", "allow_writeable_chroot=YES",
            "pasv_enable=YES", "pasv_address=127.0.0.1", "pasv_min_port=20000",
            "pasv_max_port=39999", "port_enable=NO", "seccomp_sandbox=NO", "check_shell=NO",
            "userlist_enable=NO", "pam_service_name=ovix-test-ftp",
            "secure_chroot_dir=/var/run/vsftpd/empty", "use_localtime=NO",
            "syslog_enable=NO", "xferlog_enable=YES", "log_ftp_protocol=YES",
            "vsftpd_log_file=/.sandbox/vsftpd.log", "dual_log_enable=NO", "ssl_enable=NO",
        ]) + "\n"
        sb.write_file("/etc/ovix-test-vsftpd.conf", conf)
        return sb.start_ftpd([VSFTPD, "/etc/ovix-test-vsftpd.conf"], port)
    return sb.start_ftpd([PURE_FTPD, "-S", f"127.0.0.1,{port}", "-E", "-A", "-l", "unix",
                          "-p", "40000:59999", "-P", "127.0.0.1", "-u", "1000", "-H"], port)
