#!/usr/bin/python3
"""The mail role's copy of the mail store against the tools it is measured by.

Generates a spool of MESSAGES messages in MAILBOXES Maildirs (ten domains;
each mailbox a Postfix home with cur, new, tmp and a sent-mail folder
.Sent with its own cur, new and tmp; 70 % of a mailbox's messages in cur,
10 % in new, 20 % in .Sent/cur; sizes of a few KB, one in a hundred with
an attachment of up to 2 MB), then, in one run and on a warm page cache:

- first copy into an empty mailspace: the daemon's copy (mail_copy_tool,
  which calls the same function as a backup run) against `cp -a` and,
  for reference, `rsync -a`;
- a rerun with no change, and after 1 % new messages (delivered into new/
  of mailboxes picked at random, different ones each round): the daemon's
  copy against `rsync -a` on a copy that rsync made itself;
- peak memory of the daemon's copy.

Every timing is the wall time of the whole process, the best of ROUNDS
rounds; in each round every tool runs once, in turn (the first place
rotates), so that all of them see the same load of a shared machine (the
helpers of bench/webspace_copy.py). Needs cp and rsync, and the tool built
(build/bin/mail_copy_tool). The work folder is removed at the end.

Usage: bench/mail_copy.py [--messages 100000] [--mailboxes 1000] [--rounds 3]
                          [--build build] [--work /var/tmp]
"""

import os
import random
import shutil
import subprocess
import tempfile
import time

from webspace_copy import (built_tool, fresh, interleaved, parse_arguments, print_table, timed,
                           write_random)

DOMAINS = 10
FOLDERS = ("cur", "new", "tmp", ".Sent", ".Sent/cur", ".Sent/new", ".Sent/tmp")


def message_name(rng, serial, size, folder):
    """A Maildir file name as delivery agents write it; cur/ ones carry flags."""
    unique = f"M{rng.randrange(10**6)}P{rng.randrange(1, 65536)}"
    name = f"{1700000000 + serial}.{unique}.oldhost,S={size}"
    return name + (":2,S" if folder.endswith("cur") else "")


def generate(root, messages, mailboxes, seed):
    """The spool; returns the list of mailbox folders and the bytes written."""
    rng = random.Random(seed)
    pool = os.urandom(8 << 20)
    boxes = []
    for i in range(mailboxes):
        box = os.path.join(root, f"domain{i % DOMAINS:02d}.test", f"user{i // DOMAINS:04d}")
        for folder in FOLDERS:
            os.makedirs(os.path.join(box, folder), mode=0o700)
        boxes.append(box)
    total = 0
    for serial in range(messages):
        box = boxes[serial % mailboxes]
        place = serial // mailboxes % 10
        folder = "cur" if place < 7 else ("new" if place == 7 else ".Sent/cur")
        # Mostly text of a few KB; one message in a hundred with an
        # attachment of up to 2 MB.
        size = int(min(rng.lognormvariate(8.3, 1.0), 1 << 20))
        if rng.random() < 0.01:
            size += int(rng.uniform(0.1, 2) * (1 << 20))
        write_random(os.path.join(box, folder, message_name(rng, serial, size, folder)), size,
                      rng, pool)
        total += size
    return boxes, total


def ours(tool, source, destination):
    """What the tool reports of one copy."""
    out = subprocess.run([tool, source, destination], check=True, capture_output=True,
                         text=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def main():
    args = parse_arguments(__doc__, (("--messages", 100000), ("--mailboxes", 1000)))
    tool = built_tool(args.build, "mail_copy_tool", ("rsync", "cp"))

    work = tempfile.mkdtemp(prefix="ovix-mail-bench-", dir=args.work)
    try:
        spool = os.path.join(work, "spool")
        print(f"generating {args.messages} messages in {args.mailboxes} Maildirs ...",
              flush=True)
        boxes, total = generate(spool, args.messages, args.mailboxes, 1)
        dst = {n: os.path.join(work, n) for n in ("ours", "cp", "rsync")}
        reports = []

        def run_ours():
            # The wall time of the whole process, as for the other tools.
            start = time.monotonic()
            reports.append(ours(tool, spool, dst["ours"]))
            return time.monotonic() - start

        def first_ours():
            fresh(dst["ours"])
            return run_ours()

        def first_cp():
            shutil.rmtree(dst["cp"], ignore_errors=True)
            return timed(["cp", "-a", spool, dst["cp"]])

        def rsync():
            return timed(["rsync", "-a", spool + "/", dst["rsync"] + "/"])

        def first_rsync():
            fresh(dst["rsync"])
            return rsync()

        print("first copies ...", flush=True)
        first = interleaved([("ours", first_ours), ("cp -a", first_cp),
                             ("rsync -a", first_rsync)], args.rounds)
        shutil.rmtree(dst["cp"], ignore_errors=True)
        first_peak = max(int(r["peak_rss_kib"]) for r in reports)

        print("reruns, no change ...", flush=True)
        reports.clear()
        same = interleaved([("ours", run_ours), ("rsync -a", rsync)], args.rounds)
        unchanged = reports[-1]

        rng = random.Random(3)
        pool = os.urandom(1 << 20)
        serial = [args.messages]

        def deliver(_round):
            # 1 % new messages, into new/ of mailboxes picked at random.
            for _ in range(max(1, args.messages // 100)):
                size = int(min(rng.lognormvariate(8.3, 1.0), 1 << 20))
                folder = os.path.join(rng.choice(boxes), "new")
                write_random(os.path.join(folder, message_name(rng, serial[0], size, "new")),
                              size, rng, pool)
                serial[0] += 1

        print("reruns, 1 % new messages ...", flush=True)
        reports.clear()
        changed = interleaved([("ours", run_ours), ("rsync -a", rsync)], args.rounds,
                              before=deliver)
        delivered = reports[-1]

        check = subprocess.run(["diff", "-r", "--no-dereference", spool, dst["ours"]],
                               capture_output=True)
        load = os.getloadavg()
        print(f"spool: {args.messages} messages in {len(boxes)} Maildirs of {DOMAINS} domains, "
              f"{total / (1 << 20):.0f} MB; best of {args.rounds} interleaved rounds (every "
              f"round in brackets); load average at the end {load[0]:.2f}; copy identical to "
              f"the spool: {check.returncode == 0}")
        print_table([("first copy", first, "cp -a", "`cp -a`", "at most 1.1x"),
                     ("first copy", first, "rsync -a", "`rsync -a`", ""),
                     ("rerun, no change", same, "rsync -a", "`rsync -a`", "at most 0.5x"),
                     ("rerun, 1 % new messages", changed, "rsync -a", "`rsync -a`",
                      "at most 0.5x")])
        print(f"rerun, no change: {unchanged['files_unchanged']} files unchanged, "
              f"{unchanged['files_copied']} copied; after new messages: "
              f"{delivered['files_copied']} copied")
        print(f"peak memory: {first_peak / 1024:.1f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
