"""Remote backups to a real object store (a one-node Ceph cluster's S3
gateway, started once a session): the webspace mirrored one object per
file, changes found by listing, the set's archive stored by a multipart
upload and confirmed by its size, the purge of old archives, and the
failures: a wrong key, a gateway that is gone or dies in the middle of a
transfer, an upload cut in the middle (aborted: no parts left), and the
purge of uploads left unfinished."""

import datetime
import io
import os
import signal
import threading
import time
import zipfile

import pytest

pytest.register_assert_rewrite("wizard_dialogue")
from wizard_dialogue import dialogue, run_dialogue  # noqa: E402
from backuprun import (DEFAULT_LOCATION, INS, LOG_FILE, PID_FILE, ROLES_FAILED,
                       remote_s3_settings, run_status, scheduled_run, set_root, stamp)

WEBSPACE = "/home/ovix/WebSpace"
HTTPD_CONF = "/etc/httpd/conf/httpd.conf"
PREFIX = "host one/"
FILES = {
    "site.test/www/index.html": b"<h1>site</h1>\n",
    "site.test/www/.htaccess": b"Options -Indexes\n",
    "site.test/www/a b/\u00e4 & <x>.txt".encode().decode(): b"odd name\n",
    "site.test/www/img/logo.png": bytes(range(256)) * 64,
    "site.test/logs/error.log": b"left out by the filter\n",
}
SENT = {k for k in FILES if not k.endswith(".log")}
ROLES = [["WebServer", "yes"], ["MailServer", "no"], ["DNSServer", "no"],
         ["DatabaseServer", "no"]]
ANSWERS = {
    "GetServerRoles": {"entries": ROLES},
    "GetServerUsers": {"entries": []},
    "GetServerWebsites": {"entries": [["WebDomain", "site.test"], ["HttpdConfFile", HTTPD_CONF]]},
}


@pytest.fixture
def host(s3_sandbox):
    sb = s3_sandbox
    sb.write_hosts_allow(["127.0.0.2"])
    old = (datetime.datetime.now() - datetime.timedelta(hours=1)).timestamp()
    for path, data in FILES.items():
        sb.write_file(f"{WEBSPACE}/{path}", data)
        os.utime(sb.path(f"{WEBSPACE}/{path}"), (old, old))
    sb.write_file(HTTPD_CONF, "ServerRoot /etc/httpd\n")
    sb.write_file("/etc/ftpusers", "root\n")
    sb.start_ovix_server(ANSWERS)
    sb.makedirs(f"{DEFAULT_LOCATION}/webspace", mode=0o700)
    with_panel(sb)
    return sb


def with_panel(sb, **keys):
    sb.write_panel_conf(insfolder=INS, WebSpace=WEBSPACE, FtpStallSeconds="5", **keys)


def run(sb, program, store, bucket, **keys):
    return scheduled_run(sb, program("ovixbackup"),
                         remote_s3_settings(store, bucket, PREFIX, file_filters=[".log"], **keys))


def archive(day=None):
    return f"OvixBackup-{stamp(day or datetime.date.today())}.zip"


def test_mirror_archive_rerun_and_purge(host, program, object_store, s3_bucket):
    store = object_store
    old = archive(datetime.date.today() - datetime.timedelta(days=9))
    host.write_file("/tmp/old.zip", b"old")
    store.s3cmd("put", "/tmp/old.zip", f"s3://{s3_bucket}/{PREFIX}{old}", sb=host)

    first = run(host, program, store, s3_bucket, purge="03")
    objects = store.objects(s3_bucket)
    mirrored = {k[len(PREFIX + "webspace/"):] for k in objects
                if k.startswith(PREFIX + "webspace/")}
    assert mirrored == SENT, first.log
    for rel in SENT:
        assert store.read_object(s3_bucket, f"{PREFIX}webspace/{rel}") == FILES[rel], rel
    # The set: one archive, whole, made by a multipart upload, nothing left.
    data = store.read_object(s3_bucket, PREFIX + archive())
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        assert f"OvixBackup-{stamp()}/manifest.sha256" in z.namelist()
    assert store.object_info(s3_bucket, PREFIX + archive())["etag"].endswith("-1")
    assert store.uploads(s3_bucket) == []
    assert not host.exists(set_root()), "the confirmed set is removed locally"
    assert PREFIX + old not in objects, "purged"
    # The test's gateway speaks plain HTTP: told, once, as the one warning.
    assert run_status(host)["result"] == ["warnings"] and run_status(host)["target"] == ["s3"]
    assert run_status(host)["warning"] == [
        "Object store not reached by HTTPS, the backup travels unencrypted: 127.0.0.1:7480"]
    assert "secret" not in first.output.lower() and store.secret_key not in first.output

    # Nothing changed: nothing sent again; one file changed: that one alone.
    second = run(host, program, store, s3_bucket)
    assert f"Webspace mirrored: 0 files sent, {len(SENT)} unchanged, 0 failed" in second.log
    path = f"{WEBSPACE}/site.test/www/index.html"
    host.write_file(path, b"<h1>changed</h1>\n")
    later = (datetime.datetime.now() + datetime.timedelta(minutes=5)).timestamp()
    os.utime(host.path(path), (later, later))
    third = run(host, program, store, s3_bucket)
    assert f"Webspace mirrored: 1 files sent, {len(SENT) - 1} unchanged, 0 failed" in third.log
    assert store.read_object(s3_bucket, f"{PREFIX}webspace/site.test/www/index.html") == \
        b"<h1>changed</h1>\n"


def test_the_wizards_answers_back_up_to_the_store(host, program, object_store, s3_bucket):
    # What the administrator types is what a run uses: the dialogue and
    # the run due at the minute it names.
    if datetime.datetime.now().second >= 45:
        time.sleep(61 - datetime.datetime.now().second)
    store = object_store
    answers = (store.endpoint, "", s3_bucket, PREFIX, store.access_key, store.secret_key)
    script = dialogue(ROLES, filters=[(".log", "no")], location="3", s3=answers,
                      time=datetime.datetime.now().strftime("%H:%M"))
    assert run_dialogue(host, program("ovix7backupconfig"), script) == 0
    # The region left to the default (us-east-1), which the gateway accepts too.
    result = scheduled_run(host, program("ovixbackup"), None)
    assert {k for k in store.objects(s3_bucket) if not k.startswith(PREFIX + "webspace/")} == \
        {PREFIX + archive()}, result.log
    assert len(store.objects(s3_bucket, PREFIX + "webspace/")) == len(SENT)
    assert run_status(host)["result"] == ["warnings"], result.log


def test_a_wrong_key_fails_the_run_and_keeps_the_set(host, program, object_store, s3_bucket):
    result = run(host, program, object_store, s3_bucket, secret_key="not-the-secret")
    said = [line for line in result.log if line.startswith("Object store said: ")]
    assert said and all("SignatureDoesNotMatch" in s or "AccessDenied" in s for s in said), \
        result.log
    assert any(line.startswith("Remote upload not confirmed, backup set kept: ")
               or line.startswith("Cannot connect") for line in result.log)
    assert any(line.startswith(ROLES_FAILED) or "failed" in line for line in result.log)
    assert host.exists(set_root())
    assert object_store.objects(s3_bucket) == {}
    assert run_status(host)["result"] == ["failure"]
    assert "not-the-secret" not in result.output


def test_a_gateway_that_is_gone(host, program, object_store, s3_bucket):
    object_store.stop_gateway()
    try:
        result = run(host, program, object_store, s3_bucket)
    finally:
        object_store.ensure_gateway()
    for step in ("Cannot connect with ftp server. so remote webspace backup cannot be done",
                 "Cannot connect with ftp server so no remote backup of Root folder"):
        assert step in result.log, (step, result.log)
    assert any(line.startswith("Object store said: ") for line in result.log), result.log
    assert host.exists(set_root())
    assert object_store.objects(s3_bucket) == {}
    assert run_status(host)["result"] == ["failure"]


def open_file(sb, pid, suffix):
    """(flags, position) of a file the daemon pid holds open whose path ends
    with suffix, or None."""
    folder = sb.path(f"/proc/{pid}/fd")
    for fd in os.listdir(folder):
        if os.readlink(f"{folder}/{fd}").endswith(suffix):
            info = dict(line.split(":\t", 1) for line in
                        sb.read_file(f"/proc/{pid}/fdinfo/{fd}").decode().splitlines()
                        if ":\t" in line)
            return int(info["flags"], 8), int(info["pos"])
    return None


def mirror_sending(sb, pid):
    # The daemon holds the big file open while it sends it.
    return open_file(sb, pid, "/big.bin") is not None


def archive_sending(sb, pid):
    # Read for the upload (not written by the archiving) past two parts:
    # the first is stored, the next on its way.
    held = open_file(sb, pid, "/" + archive())
    return held is not None and held[0] & os.O_ACCMODE == os.O_RDONLY and held[1] >= 16 << 20


@pytest.mark.parametrize("big_file, sending", [
    (f"{WEBSPACE}/site.test/www/big.bin", mirror_sending),
    ("/etc/awstats/awstats.big.conf", archive_sending),
], ids=["mirror", "archive"])
def test_a_gateway_that_dies_mid_transfer(host, program, object_store, s3_bucket, big_file,
                                          sending):
    # A file that takes a while to send: in the webspace, or in the set (the
    # statistics' configuration) where the archive's upload takes a while.
    host.write_file(big_file, os.urandom(64 * 1024 * 1024))
    with_panel(host, StatsServerName="awstats")
    killed = threading.Event()
    finished = threading.Event()
    problems = []

    def kill_while_sending():
        # Once connected (the warning of plain HTTP is logged then).
        while not finished.is_set():
            try:
                if b"Object store not reached by HTTPS" in host.read_file(LOG_FILE) and \
                        sending(host, int(host.read_file(PID_FILE))):
                    killed.set()
                    object_store.stop_gateway(signal.SIGKILL)
                    return
            except (OSError, ValueError):
                pass
            except Exception as exc:  # told to the test, not lost with the thread
                problems.append(exc)
                return
            time.sleep(0.02)

    watcher = threading.Thread(target=kill_while_sending)
    watcher.start()
    try:
        result = run(host, program, object_store, s3_bucket)
    finally:
        finished.set()
        watcher.join()
        object_store.ensure_gateway()
    assert not problems and killed.is_set(), ("the transfer was not seen", problems)
    if sending is mirror_sending:
        assert any(line.startswith(f"File not sent to the object store: {big_file}: ")
                   for line in result.log), result.log
    else:
        # The parts stored stay until a later purge: the store is told of
        # nothing while it is gone, and the log says so.
        key = PREFIX + archive()
        assert f"Unfinished upload to the object store not aborted: {key}" in result.log
        [(pending, upload_id)] = object_store.uploads(s3_bucket)
        assert pending == key and object_store.parts(s3_bucket, key, upload_id)[1] == 8 << 20
    assert any(line.startswith("Remote upload not confirmed, backup set kept: ")
               for line in result.log), result.log
    assert not any(key.endswith(".zip") for key in object_store.objects(s3_bucket))
    assert host.exists(set_root())
    assert run_status(host)["result"] == ["failure"]


def test_an_archive_upload_cut_midway_is_aborted(host, program, object_store, s3_bucket):
    # A set of three parts, whose second never reaches the gateway: the
    # network fails in the middle of that one request, the others go through.
    host.write_file("/etc/awstats/awstats.big.conf", os.urandom(20 * 1024 * 1024))
    with_panel(host, StatsServerName="awstats")
    relay = host.start_loopback_relay(object_store.sandbox, 7481, object_store.port,
                                      cut_at="?partNumber=2&")
    result = run(host, program, object_store, s3_bucket,
                 endpoint=f"http://127.0.0.1:{relay.port}")
    assert "cut at ?partNumber=2&" in relay.log(), "\n".join([relay.log(), *result.log])
    assert any(line.startswith("Object store said: ") for line in result.log), result.log
    assert any(line.startswith("Remote upload not confirmed, backup set kept: ")
               for line in result.log), result.log
    # The mirror went through; of the archive nothing is left behind, not
    # even its first part.
    assert f"Webspace mirrored: {len(SENT)} files sent, 0 unchanged, 0 failed" in result.log
    assert not any(key.endswith(".zip") for key in object_store.objects(s3_bucket))
    assert object_store.uploads(s3_bucket) == []
    assert host.exists(set_root())
    assert run_status(host)["result"] == ["failure"]


def test_the_purge_aborts_uploads_abandoned_for_a_day(host, program, object_store, s3_bucket):
    left = PREFIX + archive(datetime.date.today() - datetime.timedelta(days=2))
    others = ["other host/" + archive(), PREFIX + "webspace/big.iso"]
    for key in [left, *others]:
        object_store.leave_upload_unfinished(host, s3_bucket, key)

    # Just begun: it may still be going on.
    first = run(host, program, object_store, s3_bucket, purge="03")
    assert not any(line.startswith("Unfinished upload") for line in first.log), first.log
    assert {key for key, _ in object_store.uploads(s3_bucket)} == {left, *others}

    # A day on (the panel shortens the day to a second): the set's upload
    # of this prefix is aborted, those of other prefixes and folders stay.
    with_panel(host, S3AbandonedUploadSeconds="1")
    time.sleep(2)
    second = run(host, program, object_store, s3_bucket, purge="03")
    assert f"Unfinished upload to the object store aborted: {left}" in second.log, second.log
    assert {key for key, _ in object_store.uploads(s3_bucket)} == set(others)
    assert run_status(host)["result"] == ["warnings"], second.log


@pytest.mark.parametrize("drip", ["", "HTTP/1.1 200 OK\r\n"], ids=["silent", "dripping"])
def test_a_store_that_never_finishes_an_answer(host, program, object_store, s3_bucket, drip):
    peer = host.start_silent_server(7482, drip=drip)
    result = run(host, program, object_store, s3_bucket, endpoint=f"http://127.0.0.1:{peer.port}")
    # Given up after the stall time, once a run: the later steps do not wait again.
    assert len(peer.peers()) == 1, peer.log()
    said = [line for line in result.log if line.startswith("Object store said: ")]
    assert said and all("too slow" in s or "Timeout" in s for s in said), result.log
    for step in ("Cannot connect with ftp server. so remote webspace backup cannot be done",
                 "Cannot connect with ftp server so no remote backup of Root folder"):
        assert step in result.log, (step, result.log)
    assert host.exists(set_root())
    assert run_status(host)["result"] == ["failure"]
