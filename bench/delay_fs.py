#!/usr/bin/python3
"""A file server stand-in for the share benchmark: mounts SOURCE at MOUNT through FUSE, passing
every operation through to SOURCE after a delay of one round trip, and reads and writes after the
time their bytes take at BANDWIDTH. The kernel keeps nothing (direct I/O, no attribute or entry
cache), so every system call of a program on MOUNT reaches this process, as every call on a
share's file reaches the server.

    python3 bench/delay_fs.py SOURCE MOUNT --delay-ms 0.5 --mb-per-s 100

Runs in the foreground until unmounted (fusermount3 -u MOUNT) or killed. POSIX and OFD locks are
left to the kernel, which keeps them for the mount as a server would. Operations are served one
at a time, as one client's requests on one connection are.
"""
import argparse
import errno
import os
import time

try:
    from fuse import FUSE, FuseOSError, Operations
except ImportError:  # Debian's python3-fusepy names the module after the package
    from fusepy import FUSE, FuseOSError, Operations


class DelayedPassthrough(Operations):
    def __init__(self, root, delay_s, bytes_per_s):
        self.root = os.path.realpath(root)
        self.delay = delay_s
        self.rate = bytes_per_s

    def _wait(self, size=0):
        time.sleep(self.delay + (size / self.rate if self.rate > 0 else 0))

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def __call__(self, op, *args):
        self._wait()
        try:
            return super().__call__(op, *args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    # -- names
    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._path(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                "st_uid", "st_blocks")
        out = {k: getattr(st, k) for k in keys}
        for k in ("st_atime", "st_ctime", "st_mtime"):
            out[k.replace("time", "time_ns")] = getattr(st, k + "_ns", None)
        return {k: v for k, v in out.items() if v is not None}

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

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=times) if times else os.utime(self._path(path))

    # -- files
    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        data = os.pread(fh, size, offset)
        self._wait(len(data))
        return data

    def write(self, path, data, offset, fh):
        self._wait(len(data))
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("mount")
    parser.add_argument("--delay-ms", type=float, default=0.5)
    parser.add_argument("--mb-per-s", type=float, default=100.0)
    args = parser.parse_args()
    FUSE(DelayedPassthrough(args.source, args.delay_ms / 1000.0, args.mb_per_s * 1e6), args.mount,
         foreground=True, nothreads=True, direct_io=True, attr_timeout=0, entry_timeout=0,
         negative_timeout=0, max_read=1 << 20, big_writes=True, max_write=1 << 20,
         fsname="pelmarin-delay")


if __name__ == "__main__":
    main()
