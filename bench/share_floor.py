#!/usr/bin/python3
"""The share benchmark's floor: what an update cannot do with less on FOLDER. Reads every file of
the two tables once, front to back, in the update's read size (256 KiB), then writes back once the
files a first update changes (CADPRO.DB, CADNCM.DB, CADNCM.PX), in its write size (1 MiB), each
flushed once. With --read-only (a second update with the same table) nothing is written.

    python3 bench/share_floor.py FOLDER [--read-only]
"""
import os
import sys

READ = 256 << 10
WRITE = 1 << 20
TABLE_FILES = ("CADPRO.", "CADNCM.")
WRITTEN = ("CADPRO.DB", "CADNCM.DB", "CADNCM.PX")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    read_only = "--read-only" in sys.argv[2:]
    names = sorted(n for n in os.listdir(folder) if n.upper().startswith(TABLE_FILES))
    kept = {}
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_RDONLY)
        parts, offset = [], 0
        while True:
            data = os.pread(fd, READ, offset)
            if not data:
                break
            parts.append(data)
            offset += len(data)
        os.close(fd)
        if name.upper() in WRITTEN:
            kept[name] = b"".join(parts)
    if read_only:
        return
    for name, data in kept.items():
        fd = os.open(os.path.join(folder, name), os.O_WRONLY)
        for at in range(0, len(data), WRITE):
            os.pwrite(fd, data[at:at + WRITE], at)
        os.fsync(fd)
        os.close(fd)


if __name__ == "__main__":
    main()
