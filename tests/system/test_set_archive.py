"""The set archive of a remote backup, read by other zip readers: unzip and
Python's zipfile, on sets a remote backup meets (many files, odd names)."""
import os
import subprocess
import zipfile

import pytest


def make_set(root, files):
    for name, content, mode, mtime in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, mode)
        os.utime(path, (mtime, mtime))


FILES = [
    ("db/shop.sql", b"INSERT INTO t VALUES (1,'a');\n" * 50000, 0o600, 1600000000),
    ("etc/apache2/sites/caf\u00e9.conf", b"ServerName x\n", 0o644, 1500000002),
    ("etc/odd name [1] {2} #3.conf", b"", 0o640, 1400000004),
    ("etc/\u65e5\u672c.conf", b"\xff\x00binary", 0o755, 1300000006),
]


@pytest.mark.parametrize("extra_files", [0, 70000], ids=["small", "past-65535-entries"])
def test_archive_reads_back_in_other_readers(tmp_path, program, extra_files):
    tool = program("setarchive_tool")
    location = tmp_path / "location"
    make_set(location / "set", FILES)
    many = location / "set" / "many"
    if extra_files:
        many.mkdir()
        for i in range(extra_files):
            (many / ("f%05d" % i)).write_bytes(b"%d\n" % i)
    archive = tmp_path / "set.zip"
    subprocess.run([str(tool), str(location), "set", str(archive)], check=True)
    subprocess.run(["unzip", "-tq", str(archive)], check=True, stdout=subprocess.DEVNULL)

    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None
        names = z.namelist()
        assert all(name == "set/" or name.startswith("set/") for name in names)
        for name, content, mode, mtime in FILES:
            info = z.getinfo("set/" + name)
            assert z.read(info) == content
            assert info.external_attr >> 16 == 0o100000 | mode
            assert info.create_system == 3
        if extra_files:
            assert len([n for n in names if n.startswith("set/many/f")]) == extra_files
            assert z.read("set/many/f69999") == b"69999\n"

    out = tmp_path / "out"
    subprocess.run(["unzip", "-q", str(archive), "-d", str(out)], check=True)
    for name, content, mode, mtime in FILES:
        st = os.lstat(out / "set" / name)
        assert (st.st_mode & 0o7777, int(st.st_mtime)) == (mode, mtime), name
        assert (out / "set" / name).read_bytes() == content


def test_failure_leaves_nothing_and_planted_link_is_refused(tmp_path, program):
    tool = program("setarchive_tool")
    location = tmp_path / "location"
    make_set(location / "set", FILES[:1])
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    archive = tmp_path / "set.zip"
    archive.symlink_to(victim)
    result = subprocess.run([str(tool), str(location), "set", str(archive)],
                            capture_output=True, text=True)
    assert result.returncode != 0 and "exists" in result.stderr
    assert victim.read_bytes() == b"keep"
    archive.unlink()
    result = subprocess.run([str(tool), str(location), "missing", str(archive)],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert not os.path.lexists(archive)
