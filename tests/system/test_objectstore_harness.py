"""The object store harness: a test's sandbox reaches the session's gateway
at object_store.endpoint through its relay, and the gateway behaves as a
real S3 store does (multipart uploads, signatures checked, unfinished
uploads kept when it stops)."""

import os
import signal
import time

import pytest

from objectstore import DATA, client_config

MIB = 1 << 20


def test_multipart_upload_lists_and_reads_back(s3_sandbox, s3_bucket, object_store):
    sb, key = s3_sandbox, "OvixBackup-1-2-26/set.zip"
    data = os.urandom(6 * MIB)
    sb.write_file("/root/set.zip", data, mode=0o600)

    put = object_store.s3cmd("put", "/root/set.zip", f"s3://{s3_bucket}/{key}", sb=sb)
    assert put.returncode == 0, put.stderr.decode()

    assert object_store.objects(s3_bucket) == {key: 6 * MIB}
    info = object_store.object_info(s3_bucket, key)
    assert info["etag"].endswith("-2")  # two parts: 5 MiB and the last 1 MiB
    assert object_store.read_object(s3_bucket, key) == data
    get = object_store.s3cmd("get", f"s3://{s3_bucket}/{key}", "/root/back.zip", sb=sb)
    assert get.returncode == 0, get.stderr.decode()
    assert sb.read_file("/root/back.zip") == data
    # The test's sandbox has a network of its own: it got there by the relay.
    assert len(sb.s3_relay.peers()) >= 2


@pytest.mark.parametrize("wrong, code", [
    ("secret_key", "SignatureDoesNotMatch"),
    ("access_key", "InvalidAccessKeyId"),
])
def test_wrong_credentials_are_refused(s3_sandbox, s3_bucket, object_store, wrong, code):
    sb = s3_sandbox
    keys = {"access_key": object_store.access_key, "secret_key": object_store.secret_key}
    keys[wrong] = keys[wrong][:-1] + ("B" if keys[wrong].endswith("A") else "A")
    sb.write_file("/root/wrong.conf", client_config(**keys), mode=0o600)
    sb.write_file("/root/small", b"data")

    for args in (["ls", f"s3://{s3_bucket}"], ["put", "/root/small", f"s3://{s3_bucket}/small"]):
        result = object_store.s3cmd(*args, sb=sb, config="/root/wrong.conf")
        assert result.returncode != 0
        assert f"403 ({code})" in result.stderr.decode(), result.stderr.decode()
    assert object_store.objects(s3_bucket) == {}


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["stopped", "crashed"])
def test_gateway_gone_mid_upload_leaves_it_unfinished(s3_sandbox, s3_bucket, object_store, sig):
    sb, key = s3_sandbox, "OvixBackup-1-2-26.zip"
    errors = "/root/s3cmd.err"
    upload = object_store.begin_upload(sb, s3_bucket, key, errors)
    try:
        object_store.stop_gateway(sig)
        assert not object_store.gateway_running()
        upload.stdin.close()
        # The last part fails; s3cmd would go on trying for 45 seconds.
        wait_for(lambda: b"Upload failed" in sb.read_file(errors), "the client's failure")
    finally:
        upload.kill()
        upload.wait()

    object_store.ensure_gateway()
    [(pending, upload_id)] = object_store.uploads(s3_bucket)
    assert pending == key
    assert object_store.parts(s3_bucket, key, upload_id) == {1: 5 * MIB}
    assert object_store.objects(s3_bucket) == {}
    # A change of buckets waits for the answer of every gateway watching the
    # store; a crashed one must not hold it up for half a minute.
    made = object_store.s3cmd("mb", f"s3://{s3_bucket}-next", sb=sb, timeout=15)
    assert made.returncode == 0, made.stderr.decode()
    object_store.remove_bucket(f"{s3_bucket}-next")


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"no sign of {what} after {timeout} s"
        time.sleep(0.2)


def test_daemons_keep_their_sockets_off_the_host(object_store):
    # The sandbox's /run is the host's: what the daemons would put in
    # /run/ceph by default (admin sockets, pid files) is in their data folder.
    names = ("mon.a", "osd.0", "client.rgw.gw")
    for name in names:
        assert object_store.sandbox.exists(f"{DATA}/run/{name}.asok")
    for folder in ("/run", "/run/ceph"):
        if os.path.isdir(folder):
            assert not [e for e in os.listdir(folder) if any(n in e for n in names)]
