#!/usr/bin/python3
"""A disk that loses power: mounts SOURCE at MOUNT through FUSE and holds every write in memory
until the program flushes the file (fsync), as a disk's cache does; only then does SOURCE get the
bytes. Every write, truncation, flush and change of a name is one counted operation. At operation
N (--cut-at N) the power goes: before N is made, the layer writes to --image DIR the files a
reader would find once the machine is up again, and fails every later change with EIO. For each
4 KiB page written since its file's last flush it keeps the old bytes or the new at random
(seeded: --seed), so any order of write-back between two flushes can be met; a file whose
length changed since its flush keeps the old length or the new one, at random too.

    python3 power_cut_fs.py SOURCE MOUNT [--journal FILE] [--cut-at N --image DIR] [--seed S]

With --journal every counted operation is also recorded, with its bytes, so that the image of
every point of one run can be made afterwards from a copy of SOURCE as it was mounted
(PowerState.replay), without running the program once per point: power_cut_test.py does that.

Names (creating, removing, renaming a file or a folder) reach SOURCE at once: the tables whose
images matter are never created or renamed while they are written. Whole files are held in
memory, which suits the small databases of the tests. POSIX and OFD locks are left to the
kernel, which keeps them for the mount. Runs in the foreground until unmounted
(fusermount3 -u MOUNT) or killed.
"""
import argparse
import base64
import errno
import json
import os
import random
import shutil
import stat
import sys

PAGE = 4096


class PowerState:
    """The files as the program sees them (current) and as the disk holds them (durable), with
    the pages written since each file's last flush."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.files = {}  # relative path -> dict(current, durable, dirty pages)
        self.count = 0  # counted operations made

    def _load(self, rel):
        entry = self.files.get(rel)
        if entry is None:
            with open(os.path.join(self.root, rel), "rb") as f:
                data = f.read()
            entry = {"current": bytearray(data), "durable": bytes(data), "dirty": set()}
            self.files[rel] = entry
        return entry

    def current(self, rel):
        return self._load(rel)["current"]

    def size(self, rel):
        return len(self.current(rel))

    # ---- the counted operations
    def write(self, rel, offset, data):
        entry = self._load(rel)
        cur = entry["current"]
        end = offset + len(data)
        if len(cur) < end:
            cur.extend(bytes(end - len(cur)))
        cur[offset:end] = data
        if data:
            entry["dirty"].update(range(offset // PAGE, (end - 1) // PAGE + 1))

    def truncate(self, rel, length):
        entry = self._load(rel)
        cur = entry["current"]
        old = len(cur)
        if length < old:
            del cur[length:]
        else:
            cur.extend(bytes(length - old))
        # Every page from the new end on changed, as far as either length reaches.
        entry["dirty"].update(range(length // PAGE, max(old, length) // PAGE + 1))

    def fsync(self, rel):
        entry = self.files.get(rel)
        if entry is None:
            return
        entry["durable"] = bytes(entry["current"])
        entry["dirty"].clear()
        with open(os.path.join(self.root, rel), "r+b") as f:
            f.write(entry["durable"])
            f.truncate(len(entry["durable"]))
            f.flush()
            os.fsync(f.fileno())

    def created(self, rel):
        open(os.path.join(self.root, rel), "wb").close()
        self.files[rel] = {"current": bytearray(), "durable": b"", "dirty": set()}

    def unlinked(self, rel):
        os.unlink(os.path.join(self.root, rel))
        self.files.pop(rel, None)

    def renamed(self, old, new):
        os.rename(os.path.join(self.root, old), os.path.join(self.root, new))
        # A folder renamed carries the files under it.
        moved = {}
        for rel in list(self.files):
            if rel == old or rel.startswith(old + "/"):
                moved[new + rel[len(old):]] = self.files.pop(rel)
        for rel in list(self.files):
            if rel == new or rel.startswith(new + "/"):
                self.files.pop(rel)
        self.files.update(moved)

    def apply(self, op):
        """One counted operation, as the journal records it."""
        kind = op["op"]
        if kind == "write":
            self.write(op["path"], op["offset"], base64.b64decode(op["data"]))
        elif kind == "truncate":
            self.truncate(op["path"], op["length"])
        elif kind == "fsync":
            self.fsync(op["path"])
        elif kind == "create":
            self.created(op["path"])
        elif kind == "unlink":
            self.unlinked(op["path"])
        elif kind == "rename":
            self.renamed(op["path"], op["to"])
        elif kind == "mkdir":
            os.mkdir(os.path.join(self.root, op["path"]))
        elif kind == "rmdir":
            os.rmdir(os.path.join(self.root, op["path"]))
        self.count += 1

    # ---- the power cut
    def cut_image(self, out, seed):
        """Writes to `out` the whole tree as the disk holds it after a power cut now."""
        if os.path.exists(out):
            shutil.rmtree(out)
        shutil.copytree(self.root, out)
        rng = random.Random(f"{seed}:{self.count}")
        for rel in sorted(self.files):
            entry = self.files[rel]
            cur, durable = entry["current"], entry["durable"]
            if not entry["dirty"] and len(cur) == len(durable):
                continue
            length = len(durable) if len(cur) == len(durable) else rng.choice(
                (len(durable), len(cur)))
            image = bytearray(durable[:length])
            image.extend(bytes(length - len(image)))
            for page in sorted(entry["dirty"]):
                start = page * PAGE
                if start >= length or rng.random() < 0.5:
                    continue  # the old bytes stay
                end = min(start + PAGE, length)
                new = bytes(cur[start:end])
                image[start:end] = new + bytes(end - start - len(new))
            with open(os.path.join(out, rel), "wb") as f:
                f.write(image)

    @staticmethod
    def replay(source, journal, points, seed, image_dir, visit):
        """Replays a journal over a copy of `source` as it was mounted; for each operation number
        N in `points`, the image of a power cut just before N is made in `image_dir` and
        `visit(N, image_dir)` is called."""
        work = image_dir + ".disk"
        if os.path.exists(work):
            shutil.rmtree(work)
        shutil.copytree(source, work)
        state = PowerState(work)
        wanted = sorted(set(points))
        with open(journal) as f:
            ops = [json.loads(line) for line in f if line.strip()]
        for n in range(1, len(ops) + 2):
            if wanted and wanted[0] == n:
                wanted.pop(0)
                state.cut_image(image_dir, seed)
                visit(n, image_dir)
            if n <= len(ops):
                state.apply(ops[n - 1])
        shutil.rmtree(work)
        return len(ops)


def main():
    from fusepy import FUSE, FuseOSError, Operations

    class PowerCutLayer(Operations):
        def __init__(self, args):
            self.state = PowerState(args.source)
            self.root = self.state.root
            self.cut_at = args.cut_at
            self.image = args.image
            self.seed = args.seed
            self.down = False
            self.journal = open(args.journal, "w") if args.journal else None

        def _path(self, path):
            return os.path.join(self.root, path.lstrip("/"))

        def _rel(self, path):
            return path.lstrip("/")

        def _count(self, op):
            """Makes one counted operation, unless the power is off or goes now."""
            if self.down:
                raise FuseOSError(errno.EIO)
            if self.cut_at is not None and self.state.count + 1 == self.cut_at:
                self.state.cut_image(self.image, self.seed)
                self.down = True
                raise FuseOSError(errno.EIO)
            if self.journal:
                self.journal.write(json.dumps(op) + "\n")
                self.journal.flush()
            self.state.apply(op)

        def __call__(self, op, *args):
            try:
                return super().__call__(op, *args)
            except OSError as e:
                raise FuseOSError(e.errno or errno.EIO)

        # -- names
        def getattr(self, path, fh=None):
            st = os.lstat(self._path(path))
            out = {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode",
                                               "st_mtime", "st_nlink", "st_size", "st_uid")}
            if stat.S_ISREG(st.st_mode):
                out["st_size"] = self.state.size(self._rel(path))
            return out

        def access(self, path, mode):
            if not os.access(self._path(path), mode):
                raise FuseOSError(errno.EACCES)

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._path(path))

        def statfs(self, path):
            st = os.statvfs(self._path(path))
            return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize",
                                                "f_favail", "f_ffree", "f_files", "f_flag",
                                                "f_frsize", "f_namemax")}

        def chmod(self, path, mode):
            os.chmod(self._path(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self._path(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self._path(path), ns=times) if times else os.utime(self._path(path))

        def mkdir(self, path, mode):
            self._count({"op": "mkdir", "path": self._rel(path)})

        def rmdir(self, path):
            self._count({"op": "rmdir", "path": self._rel(path)})

        def unlink(self, path):
            self._count({"op": "unlink", "path": self._rel(path)})

        def rename(self, old, new):
            self._count({"op": "rename", "path": self._rel(old), "to": self._rel(new)})

        # -- files
        def open(self, path, flags):
            # O_TRUNC reaches the layer as a truncation of its own.
            self.state.current(self._rel(path))
            return 0

        def create(self, path, mode, fi=None):
            self._count({"op": "create", "path": self._rel(path)})
            os.chmod(self._path(path), mode)
            return 0

        def read(self, path, size, offset, fh):
            return bytes(self.state.current(self._rel(path))[offset:offset + size])

        def write(self, path, data, offset, fh):
            self._count({"op": "write", "path": self._rel(path), "offset": offset,
                         "data": base64.b64encode(data).decode("ascii")})
            return len(data)

        def truncate(self, path, length, fh=None):
            self._count({"op": "truncate", "path": self._rel(path), "length": length})

        def flush(self, path, fh):
            return 0

        def fsync(self, path, datasync, fh):
            self._count({"op": "fsync", "path": self._rel(path)})

        def fsyncdir(self, path, datasync, fh):
            return 0

        def release(self, path, fh):
            return 0

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("mount")
    parser.add_argument("--journal")
    parser.add_argument("--cut-at", type=int)
    parser.add_argument("--image")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.cut_at is not None and not args.image:
        parser.error("--cut-at needs --image")
    FUSE(PowerCutLayer(args), args.mount, foreground=True, nothreads=True, direct_io=True,
         attr_timeout=0, entry_timeout=0, negative_timeout=0, big_writes=True,
         max_write=1 << 20, fsname="pelmarin-power-cut")


if __name__ == "__main__":
    sys.exit(main())
