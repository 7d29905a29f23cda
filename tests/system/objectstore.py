"""A real S3 object store for the tests: a one-node Ceph cluster with its
RADOS Gateway, from Debian's packages (ceph-mon, ceph-osd, radosgw,
ceph-common), run inside a sandbox of its own.

Layout (all inside the store's sandbox, so on its tmpfs):
  /var/lib/ovix-test-ceph/ceph.conf    the only configuration file: every
                                       command is given it with -c, nothing
                                       is read from or written to /etc/ceph
  .../mon/a, .../osd/0, .../rgw        the daemons' data folders
  .../osd-0.block                      the storage daemon's bluestore "disk":
                                       a 4 GiB sparse file, outside the
                                       daemon's folder (bluestore links it
                                       in as osd/0/block)
  .../run, .../log                     admin sockets, pid files and logs (the
                                       sandbox's /run is the host's: nothing
                                       may go there)

One monitor, one storage daemon (pools of size 1), no manager, and the
gateway on 127.0.0.1:PORT of the store's network namespace.  Authentication
between the daemons is off; S3 requests are checked for real (SigV4, a
wrong secret gets 403).  The gateway's one zonegroup is "default", which is
the region a bucket's location constraint must name; the region in a
signature's scope is not checked.

The three daemons run in the foreground, each a child of the harness, and
stop() ends them by pid; closing the sandbox kills whatever is left.  The
user's keys are made by radosgw-admin and read from its JSON output, so the
secret is on no command line; s3cmd, which the tests use to look at the
store, reads it from a configuration file (mode 0600).

Other sandboxes reach the gateway at the same address through a relay into
the store's network namespace (reach_from(), Sandbox.start_loopback_relay).
"""

import json
import os
import shutil
import signal
import subprocess
import time
import uuid

DATA = "/var/lib/ovix-test-ceph"
CONF = f"{DATA}/ceph.conf"
PORT = 7480
REGION = "default"
USER = "ovix-test"
# Where a sandbox keeps its s3cmd configuration (with the secret).
CLIENT_CONF = "/.sandbox/s3cmd.conf"
PROGRAMS = ("ceph-mon", "ceph-osd", "radosgw", "radosgw-admin", "ceph", "rados", "s3cmd")
CONF_TEXT = """\
[global]
fsid = {fsid}
mon_host = v2:127.0.0.1:3300
mon_initial_members = a
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
# Without authentication there is no session key for the "secure" mode
# daemons ask the monitor for.
ms_mon_client_mode = crc
run_dir = {data}/run
admin_socket = $run_dir/$name.asok
pid_file = $run_dir/$name.pid
log_file = {data}/log/$name.log
mon_cluster_log_file = {data}/log/$cluster.$channel.log
crash_dir = {data}/crash
keyring = {data}/keyring
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_crush_chooseleaf_type = 0
mon_max_pg_per_osd = 1000
mon_allow_pool_size_one = true

[mon]
mon_data = {data}/mon/$id
# A new pool waits for two map changes, each held back this long (default
# one second): the gateway makes four pools as it starts, three more for the
# first bucket.
paxos_propose_interval = 0.1

[osd]
osd_data = {data}/osd/$id
osd_objectstore = bluestore
bluestore_block_path = {data}/osd-$id.block
bluestore_block_size = 4294967296
bluestore_block_create = true
bluestore_fsck_on_mkfs = false
bluestore_cache_autotune = false
bluestore_cache_size = 134217728
osd_memory_target = 536870912

[client.rgw.gw]
rgw_frontends = beast endpoint=127.0.0.1:{port}
rgw_data = {data}/rgw
rgw_thread_pool_size = 64
"""


class ObjectStoreError(RuntimeError):
    pass


def available():
    """Whether the packages are installed (scripts/packages.sh)."""
    return all(shutil.which(name, path="/usr/bin:/usr/sbin") for name in PROGRAMS)


def client_config(access_key, secret_key, port=PORT):
    """s3cmd's configuration for the gateway on 127.0.0.1:port, path-style."""
    return (f"[default]\naccess_key = {access_key}\nsecret_key = {secret_key}\n"
            f"host_base = 127.0.0.1:{port}\nhost_bucket = 127.0.0.1:{port}\n"
            f"bucket_location = {REGION}\nuse_https = False\nsignature_v2 = False\n"
            # Parts of 5 MiB, the least the gateway takes.  (s3cmd tries a
            # broken part five times more, 3 to 15 seconds apart, whatever
            # its configuration says.)
            "multipart_chunk_size_mb = 5\nsocket_timeout = 30\n")


def _stop(proc, sig=signal.SIGTERM, timeout=30):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class ObjectStore:
    """The cluster in sandbox sb.  start() brings it up; then endpoint,
    region, access_key and secret_key are what a client needs."""

    def __init__(self, sb, port=PORT):
        self.sandbox = sb
        self.port = port
        self.endpoint = f"http://127.0.0.1:{port}"
        self.region = REGION
        self.access_key = self.secret_key = None
        self.fsid = str(uuid.uuid4())
        self.start_seconds = None
        self._mon = self._osd = self._gateway = None

    # ---- life cycle ------------------------------------------------------

    def start(self, timeout=120):
        began = time.monotonic()
        sb = self.sandbox
        for folder in ("run", "log", "mon/a", "osd/0", "rgw", "crash"):
            sb.makedirs(f"{DATA}/{folder}")
        sb.write_file(CONF, CONF_TEXT.format(fsid=self.fsid, data=DATA, port=self.port))
        self._admin(["ceph-authtool", "--create-keyring", f"{DATA}/keyring", "--gen-key",
                     "-n", "mon.", "--cap", "mon", "allow *"])
        self._admin(["monmaptool", "-c", CONF, "--create", "--fsid", self.fsid,
                     "--addv", "a", "[v2:127.0.0.1:3300]", f"{DATA}/monmap"])
        self._admin(["ceph-mon", "-c", CONF, "--mkfs", "-i", "a", "--monmap", f"{DATA}/monmap"])
        self._mon = self._daemon(["ceph-mon", "-f", "-i", "a"], "mon.a")
        osd_uuid = str(uuid.uuid4())
        osd_id = self._admin(["ceph", "-c", CONF, "osd", "new", osd_uuid], timeout=timeout)
        if osd_id.strip() != b"0":
            raise ObjectStoreError(f"ceph osd new gave id {osd_id!r}, expected 0")
        self._admin(["ceph-osd", "-c", CONF, "-i", "0", "--mkfs", "--osd-uuid", osd_uuid],
                    timeout=timeout)
        self._osd = self._daemon(["ceph-osd", "-f", "-i", "0"], "osd.0")
        # The gateway waits for the storage daemon by itself.
        self.start_gateway(timeout=timeout)
        user = json.loads(self._admin(["radosgw-admin", "-c", CONF, "user", "create",
                                       f"--uid={USER}", "--display-name=Ovix tests"]))
        keys = user["keys"][0]
        self.access_key, self.secret_key = keys["access_key"], keys["secret_key"]
        sb.write_file(CLIENT_CONF, client_config(self.access_key, self.secret_key, self.port),
                      mode=0o600)
        self.start_seconds = time.monotonic() - began
        return self

    def stop(self):
        """Ends the daemons (gateway, storage daemon, monitor) by pid."""
        for proc in (self._gateway, self._osd, self._mon):
            if proc is not None:
                _stop(proc)

    def _admin(self, argv, timeout=60):
        try:
            result = self.sandbox.run(argv, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ObjectStoreError(f"{' '.join(argv[:4])} ... did not end in {timeout} s; "
                                   "the monitor's log ends:\n"
                                   + self.log("mon.a")[-2000:]) from None
        if result.returncode != 0:
            raise ObjectStoreError(f"{' '.join(argv[:4])} ... failed ({result.returncode}): "
                                   f"{result.stderr.decode(errors='replace')[-2000:]}")
        return result.stdout

    def _daemon(self, argv, name):
        out = f"{DATA}/log/{name}.out"
        self.sandbox.write_file(out, "")
        with open(self.sandbox.path(out), "wb") as log:
            return self.sandbox.popen([argv[0], "-c", CONF, *argv[1:]],
                                      stdout=log, stderr=subprocess.STDOUT)

    def log(self, name):
        """Log of daemon name ("mon.a", "osd.0", "client.rgw.gw") and what it
        printed itself."""
        text = ""
        for path in (f"{DATA}/log/{name}.log", f"{DATA}/log/{name}.out"):
            if self.sandbox.exists(path):
                text += self.sandbox.read_file(path).decode(errors="replace")
        return text

    # ---- the gateway -----------------------------------------------------

    def gateway_running(self):
        return self._gateway is not None and self._gateway.poll() is None

    def stop_gateway(self, sig=signal.SIGTERM):
        """Stops the gateway alone; the cluster keeps running.  Either
        signal breaks off the requests in flight at once (a client sending
        a part sees its connection closed); SIGKILL stands for a crash."""
        if self._gateway is None:
            return
        _stop(self._gateway, sig)
        if sig == signal.SIGKILL:
            self._drop_watches()

    def _drop_watches(self):
        """A gateway watches its control objects and every change of bucket
        or user waits for each watcher's answer: a dead one's watches stay
        for 30 seconds.  Blocklisting its client address ends them now (the
        next gateway is another client)."""
        control = ["rados", "-c", CONF, "-p", "default.rgw.control"]
        clients = set()
        for name in self._admin([*control, "ls"]).decode().split():
            for line in self._admin([*control, "listwatchers", name]).decode().splitlines():
                # watcher=127.0.0.1:0/730000483 client.4103 cookie=94247161546032
                clients.add(line.split()[0].split("=", 1)[1])
        for address in sorted(clients):
            self._admin(["ceph", "-c", CONF, "osd", "blocklist", "add", address])

    def start_gateway(self, timeout=60):
        """Starts the gateway and waits until it answers HTTP."""
        self._gateway = self._daemon(["radosgw", "-f", "-n", "client.rgw.gw"], "client.rgw.gw")
        deadline = time.monotonic() + timeout
        while True:
            probe = self.sandbox.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                      "--max-time", "2", self.endpoint + "/"], timeout=10)
            if probe.stdout not in (b"", b"000"):
                return
            if self._gateway.poll() is not None or time.monotonic() > deadline:
                _stop(self._gateway, signal.SIGKILL)
                raise ObjectStoreError("the gateway did not answer:\n"
                                       + self.log("client.rgw.gw")[-3000:])
            time.sleep(0.2)

    def ensure_gateway(self):
        """Starts the gateway again when a test stopped it."""
        if not self.gateway_running():
            self.start_gateway()

    # ---- clients ---------------------------------------------------------

    def reach_from(self, sb):
        """Lets sandbox sb reach the gateway at the same endpoint (a relay on
        its loopback) and gives it the s3cmd configuration at CLIENT_CONF.
        Returns the relay's Listener."""
        sb.write_file(CLIENT_CONF, client_config(self.access_key, self.secret_key, self.port),
                      mode=0o600)
        return sb.start_loopback_relay(self.sandbox, self.port)

    def begin_upload(self, sb, bucket, key, errors="/root/s3cmd.err"):
        """Starts a multipart upload of key by s3cmd in sb and returns the
        client (its stdin still open) once the gateway holds its first part
        of 5 MiB: s3cmd sends each 5 MiB it reads from its input as a part
        and waits for the rest.  Its stderr goes to errors in sb."""
        sb.write_file(errors, "")
        with open(sb.path(errors), "wb") as err:
            upload = sb.popen(["s3cmd", "-c", CLIENT_CONF, "put", "-", f"s3://{bucket}/{key}"],
                              stdin=subprocess.PIPE, stderr=err)
        try:
            upload.stdin.write(os.urandom(6 << 20))
            upload.stdin.flush()
            deadline = time.monotonic() + 60
            while not self._first_part(bucket, key):
                if time.monotonic() > deadline:
                    raise AssertionError(f"no part of {key} after 60 s")
                time.sleep(0.2)
        except BaseException:
            upload.kill()
            upload.wait()
            raise
        return upload

    def _first_part(self, bucket, key):
        return any(self.parts(bucket, key, upload_id)
                   for pending, upload_id in self.uploads(bucket) if pending == key)

    def leave_upload_unfinished(self, sb, bucket, key):
        """A multipart upload of key with one part, whose client is gone."""
        upload = self.begin_upload(sb, bucket, key)
        upload.kill()
        upload.wait()

    def s3cmd(self, *args, sb=None, config=CLIENT_CONF, timeout=120):
        """s3cmd with args, in sb (default: the store's own sandbox)."""
        return (sb or self.sandbox).run(["s3cmd", "-c", config, *args], timeout=timeout)

    def _s3cmd_ok(self, *args):
        result = self.s3cmd(*args)
        if result.returncode != 0:
            raise ObjectStoreError(f"s3cmd {' '.join(args)} failed ({result.returncode}): "
                                   f"{result.stderr.decode(errors='replace')}")
        return result.stdout

    def create_bucket(self, bucket):
        self._s3cmd_ok("mb", f"s3://{bucket}")

    def remove_bucket(self, bucket):
        """Removes bucket with everything in it, unfinished uploads too."""
        self._admin(["radosgw-admin", "-c", CONF, "bucket", "rm", f"--bucket={bucket}",
                     "--purge-objects"])

    def objects(self, bucket, prefix=""):
        """Key -> size of every object in bucket whose key starts with prefix,
        as a client lists them."""
        out = {}
        start = f"s3://{bucket}/"
        for line in self._s3cmd_ok("ls", "-r", start + prefix).decode().splitlines():
            # 2026-01-31 12:00      6291456  s3://bucket/key
            _, _, size, uri = line.split(None, 3)
            out[uri[len(start):]] = int(size)
        return out

    def read_object(self, bucket, key):
        return self._s3cmd_ok("get", f"s3://{bucket}/{key}", "-")

    def object_info(self, bucket, key):
        """The gateway's record of an object (radosgw-admin object stat):
        "etag" ("<md5 of the parts' md5s>-<parts>" after a multipart
        upload), "size", "manifest" ..."""
        return json.loads(self._admin(["radosgw-admin", "-c", CONF, "object", "stat",
                                       f"--bucket={bucket}", f"--object={key}"]))

    def uploads(self, bucket):
        """(key, upload id) of every multipart upload begun in bucket and
        neither completed nor aborted."""
        out = []
        start = f"s3://{bucket}/"
        for line in self._s3cmd_ok("multipart", start).decode().splitlines():
            fields = line.split("\t")
            if len(fields) == 3 and fields[1].startswith(start):
                out.append((fields[1][len(start):], fields[2]))
        return out

    def parts(self, bucket, key, upload_id):
        """Sizes of the parts an unfinished multipart upload holds, by part
        number."""
        out = {}
        for line in self._s3cmd_ok("listmp", f"s3://{bucket}/{key}", upload_id).decode().splitlines():
            # 2026-01-31T12:00:00.000Z	1	"etag"	5242880
            fields = line.split("\t")
            if len(fields) == 4 and fields[1].isdigit():
                out[int(fields[1])] = int(fields[3])
        return out
