"""A folder without locks, as an NFSv3 home whose lock service is not running: every flock() and
fcntl() lock on it fails with ENOLCK ("No locks available"), or with the error named as the third
argument (EOPNOTSUPP: a file system that has no such locks at all; "-": none, the kernel keeps
flock() locks as on a local disk); everything else passes through to the backing folder (inode
numbers included). Other users may use it too.

    nolock_fs.py BACKING MOUNTPOINT [ERRNO|-] [--eio CONTROL]

With --eio, while the file CONTROL (outside the mount) holds a name ("settings.lock", a path
inside the mount), getting the attributes of that name (stat, fstat, and so the lookup of an
open) fails with EIO, as a network or FUSE folder failing for a moment does; "NAME SECONDS" fails
it for that long from when it is first seen, and CONTROL is then removed.

Runs in the foreground, prints READY once the kernel has mounted it, and ends when the mount is
taken away (fusermount -u / umount)."""
import ctypes
import errno
import os
import sys
import time

import fusepy


class LockOperations(ctypes.Structure):
    # libfuse 2.9's operations: those fusepy knows, then the members after ioctl up to flock.
    _fields_ = fusepy.fuse_operations._fields_ + [
        ('poll', ctypes.c_voidp),
        ('write_buf', ctypes.c_voidp),
        ('read_buf', ctypes.c_voidp),
        ('flock', ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p,
                                   ctypes.POINTER(fusepy.fuse_file_info), ctypes.c_int)),
    ]


fusepy.fuse_operations = LockOperations


class Fuse(fusepy.FUSE):
    def flock(self, path, fip, op):
        return self.operations('flock', self._decode_optional_path(path), fip.contents.fh, op)


class NoLocks(fusepy.Operations):
    use_ns = True

    def __init__(self, root, error, control):
        self.root = root
        self.error = error
        self.control = control
        self.failing_until = None
        if error is None:
            # Left to the kernel.
            self.lock = self.flock = None

    def _at(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def _failing(self, path):
        if not self.control:
            return False
        try:
            with open(self.control) as f:
                words = f.read().split()
        except FileNotFoundError:
            self.failing_until = None
            return False
        if not words:
            return False
        if len(words) > 1:
            now = time.monotonic()
            if self.failing_until is None:
                self.failing_until = now + float(words[1])
            if now >= self.failing_until:
                self.failing_until = None
                try:
                    os.unlink(self.control)
                except FileNotFoundError:
                    pass
                return False
        return path.strip('/') == words[0].strip('/')

    def init(self, path):
        print('READY', flush=True)

    def getattr(self, path, fh=None):
        if self._failing(path):
            raise fusepy.FuseOSError(errno.EIO)
        st = os.fstat(fh) if fh is not None else os.lstat(self._at(path))
        keys = ('st_mode', 'st_ino', 'st_nlink', 'st_uid', 'st_gid', 'st_size')
        out = {k: getattr(st, k) for k in keys}
        out.update(st_atime=st.st_atime_ns, st_mtime=st.st_mtime_ns, st_ctime=st.st_ctime_ns)
        return out

    def access(self, path, mode):
        if not os.access(self._at(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._at(path))

    def readlink(self, path):
        return os.readlink(self._at(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._at(path), mode, dev)

    def mkdir(self, path, mode):
        os.mkdir(self._at(path), mode)

    def rmdir(self, path):
        os.rmdir(self._at(path))

    def symlink(self, target, source):
        os.symlink(source, self._at(target))

    def unlink(self, path):
        os.unlink(self._at(path))

    def rename(self, old, new):
        os.rename(self._at(old), self._at(new))

    def link(self, target, source):
        os.link(self._at(source), self._at(target))

    def chmod(self, path, mode):
        os.chmod(self._at(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._at(path), uid, gid, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._at(path), length)

    def utimens(self, path, times=None):
        os.utime(self._at(path), ns=times, follow_symlinks=False)

    def statfs(self, path):
        st = os.statvfs(self._at(path))
        keys = ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag',
                'f_frsize', 'f_namemax')
        return {k: getattr(st, k) for k in keys}

    def open(self, path, flags):
        return os.open(self._at(path), flags | os.O_CLOEXEC)

    def create(self, path, mode, fi=None):
        return os.open(self._at(path), os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def lock(self, path, fh, cmd, lock):
        raise fusepy.FuseOSError(self.error)

    def flock(self, path, fh, op):
        raise fusepy.FuseOSError(self.error)


if __name__ == '__main__':
    args = sys.argv[1:]
    control = None
    if '--eio' in args:
        at = args.index('--eio')
        control = os.path.realpath(args[at + 1])
        del args[at:at + 2]
    name = args[2] if len(args) > 2 else 'ENOLCK'
    error = None if name == '-' else getattr(errno, name)
    Fuse(NoLocks(os.path.realpath(args[0]), error, control), args[1], foreground=True, nothreads=True,
         use_ino=True, allow_other=True, attr_timeout=0, entry_timeout=0, negative_timeout=0)
