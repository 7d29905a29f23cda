"""A backed-up virtual host cannot make the web server, which reads the
merged configuration as root, start a program or read another file. A
crafted set is restored with ovixrestore, then the real Apache is started in
the sandbox on the merged configuration, and once on the crafted section as
it stands, to show that the attack would work without the filter."""

import os
import time

import pytest

from restorerun import restore_web
from sandbox import SYSTEM_PYTHON
from webhosting import CHECKERS, CONF, MODULES, OLD, reinstalled_server

# The server itself, not a control script that wants Debian's environment.
APACHE = next((c for c in CHECKERS
               if os.path.basename(c) in ("apache2", "httpd") and os.access(c, os.X_OK)), None)
SET = "/srv/OvixBackup-1-1-25"
PORT = 8080
ERROR_LOG = "/tmp/httpd-error.log"

LIVE = f"""ServerRoot {os.path.dirname(CONF)}
LoadModule mpm_prefork_module {MODULES}/mod_mpm_prefork.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
LoadModule rewrite_module {MODULES}/mod_rewrite.so
<IfModule !log_config_module>
    LoadModule log_config_module {MODULES}/mod_log_config.so
</IfModule>
Listen 127.0.0.1:{PORT}
ServerName localhost
ErrorLog {ERROR_LOG}
PidFile /tmp/httpd.pid
DefaultRuntimeDir /tmp
User www-data
Group www-data
"""

# One canary for each way in, so that the run without the filter shows
# every one of them at work.
INCLUDED = f"{SET}/web/domains/site.test.conf"
INCLUDE = f"    Include {INCLUDED}\n"
PIPE_OVER_CRLF = '    CustomLog \\\r\n        "|/bin/touch /tmp/pwned.crlf" combined\n'
PROGRAM_MAP = '    RewriteMap m "prg:/bin/touch /tmp/pwned.map"\n'
# Q holds a double quote: the line becomes TransferLog "|/bin/touch ...".
PIPE_AFTER_VARIABLE = "    TransferLog ${Q}|/bin/touch /tmp/pwned.variable${Q}\n"
SECTION = (f"<VirtualHost 127.0.0.1:{PORT}>\n"
           "    ServerName site.test\n"
           + INCLUDE + PIPE_OVER_CRLF
           + "    RewriteEngine on\n" + PROGRAM_MAP
           + "    Define Q '\"'\n" + PIPE_AFTER_VARIABLE
           + "</VirtualHost>\n")
CANARIES = ("/tmp/pwned", "/tmp/pwned.crlf", "/tmp/pwned.map", "/tmp/pwned.variable")

# Asks 127.0.0.1:<port> for "/" once it listens; prints the status line.
CLIENT = """import socket, sys, time
deadline = time.monotonic() + 10
while True:
    try:
        connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("nothing listens")
        time.sleep(0.05)
connection.sendall(b"GET / HTTP/1.0\\r\\nHost: site.test\\r\\n\\r\\n")
print(connection.recv(100).split(b"\\r\\n")[0].decode())
"""


def write_set(sb):
    sb.write_file(f"{SET}/web/domains/httpd.conf", "User apache\n" + SECTION)
    sb.write_file(INCLUDED, 'ErrorLog "|/bin/touch /tmp/pwned"\n')
    sb.write_file(f"{SET}/web/domains/WebDomains", "site.test\n")
    sb.write_file(f"{SET}/web/domains/webspacepath", OLD + "\n")


def serve_one_request(sb, conf):
    """Starts Apache in the foreground on conf, asks it for one page over
    loopback and stops it by the pid started; returns the status line."""
    apache = sb.popen([APACHE, "-X", "-f", conf])
    try:
        answer = sb.run([SYSTEM_PYTHON, "-I", "-c", CLIENT, str(PORT)], timeout=30)
    finally:
        apache.terminate()
        _, errors = apache.communicate(timeout=10)
    log = sb.read_file(ERROR_LOG).decode(errors="replace") if sb.exists(ERROR_LOG) else ""
    assert answer.returncode == 0, errors.decode(errors="replace") + log
    return answer.stdout.decode().strip()


def canaries_made(sb, seconds):
    """The canaries there once all are, or once seconds have passed."""
    deadline = time.monotonic() + seconds
    while True:
        made = {c for c in CANARIES if sb.exists(c)}
        if len(made) == len(CANARIES) or time.monotonic() > deadline:
            return made
        time.sleep(0.05)


def test_a_crafted_virtual_host_starts_nothing_and_reads_no_other_file(sandbox, program):
    sb = sandbox
    reinstalled_server(sb)
    sb.write_file(CONF, LIVE)
    write_set(sb)

    status, printed = restore_web(sb, program, SET)

    file_left_out = "Directive left out, it would read another file: "
    program_left_out = "Directive left out, it would start a program: "
    assert file_left_out + INCLUDE.rstrip("\n") + "\n" in printed, printed
    crlf_lines = PIPE_OVER_CRLF.rstrip("\n").split("\n")
    assert (program_left_out + crlf_lines[0].replace("\r", "\\x0D") + "\n"
            + program_left_out + crlf_lines[1] + "\n") in printed, printed
    for line in (PROGRAM_MAP, PIPE_AFTER_VARIABLE):
        assert program_left_out + line.rstrip("\n") + "\n" in printed, printed
    assert status == 0, printed
    merged = sb.read_file(CONF).decode()
    assert merged.startswith(LIVE)
    carried = merged[len(LIVE):]
    assert "ServerName site.test\n" in carried and "RewriteEngine on\n" in carried, merged
    for piece in ("Include", "|", "prg:", "CustomLog", "TransferLog", "touch"):
        assert piece not in carried, merged

    if APACHE is None:
        pytest.skip("no Apache installed (apache2-bin) to start on the merged configuration")
    assert serve_one_request(sb, CONF) == "HTTP/1.1 404 Not Found"
    assert canaries_made(sb, 1) == set()

    # The crafted section as it stands: every canary is made.
    sb.write_file("/etc/httpd/conf/crafted.conf", LIVE + SECTION)
    assert serve_one_request(sb, "/etc/httpd/conf/crafted.conf") == "HTTP/1.1 404 Not Found"
    assert canaries_made(sb, 5) == set(CANARIES)
