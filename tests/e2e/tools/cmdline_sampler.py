"""Records the command line of every process while one process lives.

    cmdline_sampler.py PID RECORD_DIR

Writes RECORD_DIR/sampler.ready after the first snapshot, then keeps
taking snapshots until PID has ended (or is a zombie), and finally writes
every distinct command line it saw to RECORD_DIR/cmdlines.json and creates
RECORD_DIR/sampler.done.
"""

import json
import os
import sys
import time

LIMIT_SECONDS = 120


def snapshot():
    seen = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                data = cmdline.read()
        except OSError:
            continue  # the process ended meanwhile
        if data:
            seen.add(data)
    return seen


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            state = stat.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in (b"Z", b"X")


def main(pid, record):
    seen = snapshot()
    passes = 1
    open(os.path.join(record, "sampler.ready"), "w").close()
    deadline = time.monotonic() + LIMIT_SECONDS
    while alive(pid) and time.monotonic() < deadline:
        seen |= snapshot()
        passes += 1
        time.sleep(0.005)
    with open(os.path.join(record, "cmdlines.json"), "w", encoding="ascii") as out:
        json.dump({"passes": passes,
                   "cmdlines": sorted(c.decode("latin-1").split("\0") for c in seen)}, out)
    open(os.path.join(record, "sampler.done"), "w").close()


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2])
