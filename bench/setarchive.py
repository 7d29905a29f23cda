#!/usr/bin/python3
"""The set archive of a remote backup against `zip -r` at its default level.

Generates a backup set (SQL dumps and configuration files, about --megabytes
MB) in a folder of its own under /var/tmp, archives it with `zip -r -q` and
with build/bin/setarchive_tool (which calls archiveBackupSet, as a remote
backup does), best of --rounds each, checks both with `unzip -t` and prints
times, sizes and ratios. The folder is removed at the end.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ("alpha beta gamma delta customer order invoice payment status shipped "
         "pending London Paris Berlin admin user guest example.com mail web").split()


def sql_dump(path, size, rng):
    with open(path, "w") as out:
        out.write("-- MariaDB dump\nCREATE TABLE `orders` (\n  `id` int NOT NULL,\n"
                  "  `customer` varchar(64),\n  `note` text,\n  `amount` decimal(10,2),\n"
                  "  `created` datetime\n) ENGINE=InnoDB;\n")
        written = 0
        row = 0
        while written < size:
            rows = []
            for _ in range(200):
                row += 1
                note = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
                rows.append("(%d,'%s%d','%s',%d.%02d,'2024-%02d-%02d %02d:%02d:%02d')" % (
                    row, rng.choice(WORDS), rng.randint(1, 99999), note,
                    rng.randint(1, 99999), rng.randint(0, 99), rng.randint(1, 12),
                    rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59),
                    rng.randint(0, 59)))
            line = "INSERT INTO `orders` VALUES " + ",".join(rows) + ";\n"
            out.write(line)
            written += len(line)


def config_file(path, rng):
    with open(path, "w") as out:
        for i in range(rng.randint(10, 200)):
            out.write("%s_%d = %s%d\n" % (rng.choice(WORDS), i, rng.choice(WORDS),
                                          rng.randint(0, 9999)))


def generate(root, megabytes, rng):
    total = megabytes * 1000 * 1000
    dumps = os.path.join(root, "databases")
    os.makedirs(dumps)
    sizes = [0.40, 0.25, 0.15] + [0.20 / 20] * 20
    for i, share in enumerate(sizes):
        sql_dump(os.path.join(dumps, "db%02d.sql" % i), int(total * share), rng)
    for d in range(20):
        folder = os.path.join(root, "config", "service%02d" % d)
        os.makedirs(folder)
        for f in range(50):
            config_file(os.path.join(folder, "file%02d.conf" % f), rng)


def best(command, archive, rounds):
    times = []
    for _ in range(rounds):
        if os.path.exists(archive):
            os.unlink(archive)
        start = time.monotonic()
        subprocess.run(command, check=True)
        times.append(time.monotonic() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "bin", "setarchive_tool")
    work = tempfile.mkdtemp(prefix="setarchive-", dir="/var/tmp")
    try:
        location = os.path.join(work, "location")
        generate(os.path.join(location, "set"), args.megabytes, random.Random(7))
        subprocess.run(["sync"], check=True)
        size = sum(os.path.getsize(os.path.join(d, f))
                   for d, _, files in os.walk(location) for f in files)
        ours = os.path.join(work, "ours.zip")
        theirs = os.path.join(work, "zip.zip")
        t_zip = best(["sh", "-c", 'cd "$1" && zip -r -q "$2" set', "sh", location, theirs],
                     theirs, args.rounds)
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        t_ours = best([tool, location, "set", ours], ours, args.rounds)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        for archive in (theirs, ours):
            subprocess.run(["unzip", "-tq", archive], check=True, stdout=subprocess.DEVNULL)
        s_zip, s_ours = os.path.getsize(theirs), os.path.getsize(ours)
        print("set: %.1f MB" % (size / 1e6))
        print("zip -r:          %.2f s  %d bytes" % (t_zip, s_zip))
        print("archiveBackupSet: %.2f s  %d bytes" % (t_ours, s_ours))
        if peak > before:
            print("archiveBackupSet peak memory: %.1f MiB" % (peak / 1024))
        print("time ratio %.2fx, size ratio %.3fx" % (t_ours / t_zip, s_ours / s_zip))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
