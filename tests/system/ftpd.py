"""Real FTP servers inside a sandbox: vsftpd (no MLSD) and pure-ftpd (MLSD),
both unpacked from their Debian packages by the test command
(scripts/services.sh) and started here on loopback in passive mode, with a
local user whose login folder is the server's "/" (chroot).

Either server can offer TLS ("offer": a client may stay in clear) or force
it ("force": a clear login is refused), with a certificate the test makes
here with the openssl command, inside the sandbox:
  "self-signed"  self-signed for localhost
  "ca"           signed by the test's own authority, for localhost
  "other-name"   signed by the test's authority, for other.test
trust_test_ca() makes the sandbox's system store trust that authority, and
write_pin() leaves a certificate's key pin where the backup daemon reads it.

logins() tells the user names a server was given: vsftpd logs the protocol,
pure-ftpd checks passwords through PAM with a service file that records each
attempt.

A Transport tells how a remote test reaches its server, the stand-in
(tests/support/ftp_server.py) or a real one: in clear, or over TLS."""

import base64
import hashlib
import os

FTPD_DIR = os.environ.get("OVIX_FTPD_DIR", "/var/cache/ovix-test-ftpd")
VSFTPD = f"{FTPD_DIR}/vsftpd/usr/sbin/vsftpd"
PURE_FTPD = f"{FTPD_DIR}/pure-ftpd/usr/sbin/pure-ftpd"
USER, PASSWORD, HOME = "ftpbackup", "Backup-pw-1", "/srv/ftpbackup"
UID = 2345
KINDS = ("vsftpd", "pure-ftpd")

# vsftpd is told its service name; pure-ftpd always asks for "pure-ftpd".
PAM_SERVICES = {"vsftpd": "ovix-test-ftp", "pure-ftpd": "pure-ftpd"}
LOGIN_RECORD = "/.sandbox/ftp-logins.log"
VSFTPD_LOG = "/.sandbox/vsftpd.log"

TLS_DIR = "/etc/ovix-test-tls"
CA_KEY, CA_CERT = f"{TLS_DIR}/authority.key", f"{TLS_DIR}/authority.crt"
CA_TRUSTED = "/usr/local/share/ca-certificates/ovix-test-ca.crt"
PURE_FTPD_PEM = "/etc/ssl/private/pure-ftpd.pem"
CERT_NAMES = {"self-signed": "localhost", "ca": "localhost", "other-name": "other.test"}
# A P-256 key is made in a blink; either server takes it as its "RSA" key.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def available(kind):
    return os.access(VSFTPD if kind == "vsftpd" else PURE_FTPD, os.X_OK)


def _run(sb, argv, input=None):
    result = sb.run(argv, input=input, timeout=60)
    assert result.returncode == 0, (argv, result.stderr)
    return result.stdout


def add_user(sb):
    sb.run(["useradd", "-u", str(UID), "-M", "-d", HOME, "-s", "/bin/sh", USER], timeout=30)
    sb.makedirs(HOME, mode=0o755, uid=UID, gid=UID)
    _run(sb, ["chpasswd"], input=f"{USER}:{PASSWORD}\n")


def _write_pam_service(sb, kind):
    record = ""
    if kind == "pure-ftpd":
        # pure-ftpd logs only to syslog, which the sandbox has not: pam_exec
        # appends the user name of each attempt, right or wrong, before
        # pam_unix checks the password. (vsftpd hangs on pam_exec's child;
        # its own protocol log tells its logins.)
        sb.write_file(LOGIN_RECORD, "", mode=0o600)
        record = (f"auth optional pam_exec.so quiet log={LOGIN_RECORD} "
                  "/usr/bin/printenv PAM_USER\n")
    sb.write_file(f"/etc/pam.d/{PAM_SERVICES[kind]}",
                  record + "auth required pam_unix.so nodelay\n"
                  "account required pam_unix.so\n"
                  "session required pam_permit.so\n")


def logins(sb, kind):
    """User names the server kind was given (USER) or tried to log in
    with, in order."""
    if kind == "vsftpd":
        return [c.split(" ", 1)[1] for c in vsftpd_commands(sb) if c.upper().startswith("USER ")]
    # pam_exec heads each output with a line of its own: "*** <date>".
    return [line for line in sb.read_file(LOGIN_RECORD).decode().splitlines()
            if line and not line.startswith("*** ")]


def vsftpd_commands(sb):
    """The commands vsftpd received (its protocol log), in order."""
    if not sb.exists(VSFTPD_LOG):
        return []
    marker = "FTP command: Client "
    out = []
    for line in sb.read_file(VSFTPD_LOG).decode(errors="replace").splitlines():
        if marker in line:
            # ... FTP command: Client "127.0.0.1", "USER ftpbackup"
            out.append(line.split(marker, 1)[1].split(", ", 1)[1].strip('"'))
    return out


# ---- certificates ----------------------------------------------------------

def make_ca(sb):
    """The test's authority (made once per sandbox)."""
    if sb.exists(CA_CERT):
        return
    sb.makedirs(TLS_DIR, mode=0o700)
    _run(sb, ["openssl", "req", "-x509", *NEW_KEY, "-keyout", CA_KEY, "-out", CA_CERT,
              "-days", "2", "-subj", "/CN=Ovix test authority",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])


def make_cert(sb, case):
    """Certificate and key of case (see CERT_NAMES) in the sandbox: returns
    (certificate path, key path)."""
    name = CERT_NAMES[case]
    cert, key = f"{TLS_DIR}/{case}.crt", f"{TLS_DIR}/{case}.key"
    sb.makedirs(TLS_DIR, mode=0o700)
    subject = ["-subj", f"/CN={name}"]
    if case == "self-signed":
        _run(sb, ["openssl", "req", "-x509", *NEW_KEY, "-keyout", key, "-out", cert, "-days", "2",
                  *subject, "-addext", f"subjectAltName=DNS:{name}"])
        return cert, key
    make_ca(sb)
    csr, ext = f"{TLS_DIR}/{case}.csr", f"{TLS_DIR}/{case}.ext"
    sb.write_file(ext, f"subjectAltName=DNS:{name}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    _run(sb, ["openssl", "req", "-new", *NEW_KEY, "-keyout", key, "-out", csr, *subject])
    _run(sb, ["openssl", "x509", "-req", "-in", csr, "-CA", CA_CERT, "-CAkey", CA_KEY,
              "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert])
    return cert, key


def trust_test_ca(sb):
    """The sandbox's system certificate store (the bundle and the hashed
    folder OpenSSL reads by default) trusts the test's authority."""
    make_ca(sb)
    sb.write_file(CA_TRUSTED, sb.read_file(CA_CERT))
    _run(sb, ["update-ca-certificates"])


def pin(sb, cert):
    """libcurl's pin of the certificate's key: sha256// and the base64 of
    the SHA-256 of the key's DER SubjectPublicKeyInfo."""
    pem = _run(sb, ["openssl", "x509", "-in", cert, "-pubkey", "-noout"])
    der = _run(sb, ["openssl", "pkey", "-pubin", "-outform", "der"], input=pem)
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


def write_pin(sb, cert, insfolder="/usr/local/ovix"):
    """Writes <insfolder>/etc/ftpserver.pin with the pin of cert; returns it."""
    value = pin(sb, cert)
    sb.write_file(f"{insfolder}/etc/ftpserver.pin", value + "\n", mode=0o600)
    return value


# ---- servers ---------------------------------------------------------------

def _vsftpd_conf(port, tls, cert, key):
    lines = [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
        "local_umask=022", "chroot_local_user=YES", "allow_writeable_chroot=YES",
        "pasv_enable=YES", "pasv_address=127.0.0.1", "pasv_min_port=20000",
        "pasv_max_port=39999", "port_enable=NO", "seccomp_sandbox=NO", "check_shell=NO",
        "userlist_enable=NO", f"pam_service_name={PAM_SERVICES['vsftpd']}",
        "secure_chroot_dir=/var/run/vsftpd/empty", "use_localtime=NO",
        "syslog_enable=NO", "xferlog_enable=YES", "log_ftp_protocol=YES",
        f"vsftpd_log_file={VSFTPD_LOG}", "dual_log_enable=NO",
    ]
    if tls is None:
        return lines + ["ssl_enable=NO"]
    force = "YES" if tls == "force" else "NO"
    return lines + [
        "ssl_enable=YES", f"rsa_cert_file={cert}", f"rsa_private_key_file={key}",
        # This vsftpd knows no ssl_tlsv1_2: ssl_tlsv1 lets in TLS 1.0 and
        # every later version, and OpenSSL itself refuses below TLS 1.2.
        "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_tlsv1=YES", "ssl_ciphers=HIGH", "require_ssl_reuse=YES", "debug_ssl=YES",
        f"force_local_logins_ssl={force}", f"force_local_data_ssl={force}",
    ]


def start(sb, kind, port, tls=None, cert="self-signed"):
    """Starts the server kind ("vsftpd" or "pure-ftpd") on 127.0.0.1:port,
    without TLS (tls None), offering it ("offer") or forcing it ("force")
    with the certificate case cert. Returns the server's Listener."""
    add_user(sb)
    _write_pam_service(sb, kind)
    if tls is not None:
        cert_file, key_file = make_cert(sb, cert)
    if kind == "vsftpd":
        sb.makedirs("/var/run/vsftpd/empty", mode=0o755)
        conf = "\n".join(_vsftpd_conf(port, tls, *(
            (cert_file, key_file) if tls is not None else (None, None)))) + "\n"
        sb.write_file("/etc/ovix-test-vsftpd.conf", conf)
        return sb.start_ftpd([VSFTPD, "/etc/ovix-test-vsftpd.conf"], port)
    argv = [PURE_FTPD, "-S", f"127.0.0.1,{port}", "-E", "-A", "-l", "pam", "-p",
            "40000:59999", "-P", "127.0.0.1", "-u", "1000", "-H"]
    if tls is not None:
        # Key and certificate in one file, at the place the server reads.
        sb.write_file(PURE_FTPD_PEM, sb.read_file(key_file) + sb.read_file(cert_file),
                      mode=0o600)
        argv += ["-Y", "2" if tls == "force" else "1", "-2", PURE_FTPD_PEM]
    return sb.start_ftpd(argv, port)


# ---- how a remote test reaches its server ----------------------------------

class Transport:
    """A remote test's FTP transport: "clear" (the server has no TLS, the
    daemon's FTPTLS is left at its default) or "tls" (the server forces
    FTPS with a self-signed certificate whose key the daemon has pinned,
    and FTPTLS is "require"), so that a run meant for TLS that went in
    clear fails on both sides."""

    CERT = "self-signed"

    def __init__(self, name):
        assert name in ("clear", "tls"), name
        self.name = name
        self.tls = name == "tls"

    def __repr__(self):
        return f"Transport({self.name!r})"

    @property
    def conf(self):
        """Keys of /etc/Ovix.conf for the daemon's side."""
        return {"FTPTLS": "require"} if self.tls else {}

    def _certificate(self, sb, insfolder):
        """The server's certificate and key, the key pinned for the daemon."""
        cert, key = make_cert(sb, self.CERT)
        write_pin(sb, cert, insfolder)
        return cert, key

    def start_stand_in(self, sb, port, root, insfolder="/usr/local/ovix", **options):
        """Sandbox.start_ftp_server(port, root, **options), forcing TLS in
        the "tls" transport."""
        if self.tls:
            options["tls"] = self._certificate(sb, insfolder)
        return sb.start_ftp_server(port, root, **options)

    def start_server(self, sb, kind, port, insfolder="/usr/local/ovix"):
        """start() of the real server kind, forcing TLS in the "tls"
        transport."""
        if not self.tls:
            return start(sb, kind, port)
        listener = start(sb, kind, port, tls="force", cert=self.CERT)
        write_pin(sb, f"{TLS_DIR}/{self.CERT}.crt", insfolder)
        return listener

    def curl_options(self, sb):
        """Options of the curl command with which an administrator fetches
        a file from the server: over TLS trusting the pinned key alone."""
        if not self.tls:
            return []
        return ["--ssl-reqd", "--insecure", "--pinnedpubkey",
                pin(sb, f"{TLS_DIR}/{self.CERT}.crt")]
