"""The web content's metadata end to end: a site's files with further names
(hard links), access entries, user attributes, owners that are neither site
owners nor FTP users, and old folder and link times, backed up on one
server, carried whole to a reinstalled one whose accounts of the same names
have other ids, restored, and compared entry by entry by names."""

import json
import os
import subprocess

from backuprun import scheduled_run, set_root
from restorerun import restore_web
from sandbox import SYSTEM_PYTHON, Sandbox
from webhosting import NEW, OLD, old_server, reinstalled_server

LOCATION = "/srv/backups"
SETTINGS = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"), ("BackupMailServer", "no"),
            ("BackupDNSServer", "no"), ("BackupDatabaseServer", "no"), ("BackupType", "local"),
            ("BackupLocation", LOCATION)]
PRIVATE = "site.test/private"  # no recipe touches it: what comes back is the backup's
OLD_TIME = 1000000000

# Everything of a tree that must come back, by names: this server's names
# of owners and access entries, so that trees of two servers compare.
_METADATA = r"""
import grp, hashlib, json, os, pwd, stat, subprocess, sys
def name(lookup, id_):
    try:
        return lookup(id_)[0]
    except KeyError:
        return str(id_)
root, out, first = sys.argv[1], {}, {}
for top, dirs, files, fd in os.fwalk(root):
    rel = os.path.relpath(top, root)
    for entry in sorted(dirs + files) + ([] if rel != "." else ["."]):
        st = os.stat(entry, dir_fd=fd, follow_symlinks=False)
        key = os.path.normpath(os.path.join(rel, entry))
        path = os.path.join(root, key)
        what = {"mode": stat.filemode(st.st_mode), "owner": name(pwd.getpwuid, st.st_uid),
                "group": name(grp.getgrgid, st.st_gid), "mtime": st.st_mtime_ns}
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                what["sha256"] = hashlib.sha256(f.read()).hexdigest()
            what["same_file_as"] = first.setdefault((st.st_dev, st.st_ino), key)
        if stat.S_ISLNK(st.st_mode):
            what["target"] = os.readlink(path)
        else:
            what["attributes"] = {a: os.getxattr(path, a).hex()
                                  for a in sorted(os.listxattr(path)) if a.startswith("user.")}
            what["access"] = subprocess.run(["getfacl", "-c", "-p", "-a", path],
                                            capture_output=True, text=True).stdout
            what["default"] = subprocess.run(["getfacl", "-c", "-p", "-d", path],
                                             capture_output=True, text=True).stdout
        out[key] = what
json.dump(out, sys.stdout, sort_keys=True)
"""


def metadata(sb, path):
    result = sb.run([SYSTEM_PYTHON, "-I", "-c", _METADATA, path], timeout=60)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return json.loads(result.stdout)


def carry_whole(source, target, folder):
    """Carries a folder between two servers as an administrator would with
    cp -a: further names, access entries, attributes, owners and times kept."""
    target.makedirs(os.path.dirname(folder), mode=0o700)
    subprocess.run(["cp", "-a", source.path(folder), target.path(os.path.dirname(folder))],
                   check=True)


def accounts(sb, users, groups):
    for group, gid in groups.items():
        assert sb.run(["groupadd", "-g", str(gid), group]).returncode == 0
    for user, (uid, group) in users.items():
        assert sb.run(["useradd", "-M", "-u", str(uid), "-g", group, user]).returncode == 0


def private_content(sb):
    """A site's folder of files no recipe hands over, with every kind of
    metadata a web content copy must keep."""
    base = f"{OLD}/{PRIVATE}"
    sb.write_file(f"{base}/shared.html", "one file, three names\n", uid=3001, gid=3002)
    sb.makedirs(f"{base}/sub", uid=3001, gid=3002)
    for name in ("again.html", "sub/third.html"):
        os.link(sb.path(f"{base}/shared.html"), sb.path(base) + "/" + name)
    sb.write_file(f"{base}/notes.txt", "kept by editors\n", mode=0o640, uid=0, gid=3002)
    os.setxattr(sb.path(f"{base}/notes.txt"), "user.origin", b"cms upload")
    for argv in (["setfacl", "-m", "u:alice:rw,g:editors:r", f"{base}/notes.txt"],
                 ["setfacl", "-d", "-m", "u:alice:rwx", f"{base}/sub"]):
        assert sb.run(argv).returncode == 0
    os.symlink("shared.html", sb.path(base) + "/link.html")
    for path in ("link.html", "sub", "."):
        os.utime(sb.path(base) + "/" + path, (OLD_TIME, OLD_TIME), follow_symlinks=False)


def test_web_content_metadata_comes_back_by_names(sandbox, program):
    old_server(sandbox)
    # alice and editors own the private content; mallory and crew get
    # alice's and editors' ids on the new server.
    accounts(sandbox, {"alice": (3001, "editors")}, {"editors": 3002})
    private_content(sandbox)
    before = metadata(sandbox, f"{OLD}/{PRIVATE}")
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)
    assert "webserver backup done successfully\n" in run.output, run

    with Sandbox() as fresh:
        reinstalled_server(fresh)
        accounts(fresh, {"mallory": (3001, "crew"), "alice": (4001, "editors")},
                 {"crew": 3002, "editors": 4002})
        carry_whole(sandbox, fresh, set_root(LOCATION))
        carry_whole(sandbox, fresh, LOCATION + "/webspace")

        status, printed = restore_web(fresh, program, set_root(LOCATION), LOCATION + "/webspace")

        assert status == 0, printed
        after = metadata(fresh, f"{NEW}/{PRIVATE}")
        assert after == before
        assert after["shared.html"]["owner"] == "alice"
        assert "user:alice:rw-" in after["notes.txt"]["access"]
        # An owner whose name the new server lacks is root's there; the
        # recipes still add their entries on top of the backup's.
        html = metadata(fresh, f"{NEW}/site.test/www/html")
        assert "user:www-data:rwx" in html["."]["access"]
