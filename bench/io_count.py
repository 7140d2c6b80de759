#!/usr/bin/env python3
"""Counts, from an `strace -f -y -s 0` log, the calls, bytes read and bytes written per file of a
folder (the database's): every call on one of its files is a round trip when the folder lies on a
file server.

    python3 bench/io_count.py STRACE_LOG FOLDER [--json]

A call is counted on the file its descriptor names (strace -y) or, for openat, the file it opens.
Reads and writes count the bytes the call returned. The log lines an update prints go to its
standard output, not to the folder, and are not counted.
"""
import json
import re
import sys
from collections import defaultdict

CALL = re.compile(r'^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)')
FD_PATH = re.compile(r'^\d+<([^>]*)>')
OPEN_PATH = re.compile(r'^[^,]*,\s*"([^"]*)"')
READS = {"read", "pread64", "preadv", "preadv2", "readv"}
WRITES = {"write", "pwrite64", "pwritev", "pwritev2", "writev"}


def count(log_path, folder):
    folder = folder.rstrip("/") + "/"
    files = defaultdict(lambda: {"calls": defaultdict(int), "read": 0, "written": 0})
    with open(log_path, errors="replace") as log:
        for line in log:
            match = CALL.match(line.strip())
            if not match:
                continue
            name, args, result = match.group(1), match.group(2), int(match.group(3))
            if name in ("openat", "open"):
                path = OPEN_PATH.match(args)
                path = path.group(1) if path else ""
            else:
                path = FD_PATH.match(args)
                path = path.group(1) if path else ""
            if not path.startswith(folder):
                continue
            entry = files[path[len(folder):] or "."]
            entry["calls"][name] += 1
            if result > 0 and name in READS:
                entry["read"] += result
            if result > 0 and name in WRITES:
                entry["written"] += result
    return files


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    files = count(sys.argv[1], sys.argv[2])
    if "--json" in sys.argv[3:]:
        print(json.dumps({k: {"calls": dict(v["calls"]), "read": v["read"], "written": v["written"]}
                          for k, v in sorted(files.items())}, indent=1))
        return
    names = sorted({n for v in files.values() for n in v["calls"]})
    print("%-12s %7s %12s %12s  %s" % ("file", "calls", "read B", "written B", " ".join(names)))
    total = {"calls": 0, "read": 0, "written": 0, "by": defaultdict(int)}
    for path, v in sorted(files.items()):
        calls = sum(v["calls"].values())
        total["calls"] += calls
        total["read"] += v["read"]
        total["written"] += v["written"]
        for n in names:
            total["by"][n] += v["calls"].get(n, 0)
        print("%-12s %7d %12d %12d  %s" % (path, calls, v["read"], v["written"],
                                           " ".join("%s=%d" % (n, v["calls"][n]) for n in names
                                                    if v["calls"].get(n))))
    print("%-12s %7d %12d %12d  %s" % ("total", total["calls"], total["read"], total["written"],
                                       " ".join("%s=%d" % (n, total["by"][n]) for n in names)))


if __name__ == "__main__":
    main()
