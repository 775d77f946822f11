#!/usr/bin/env python3
"""Real power cuts: every change of vexlo-param cut at every call that changes or syncs something,
and right after it exits, on file systems of loop devices; then the file system is mounted again
(its journal replays) and what it kept is checked, and the next write of each kind of writer made.

The cut is the kernel's own: the preloaded recorder stops the program after the N-th such call,
and the file system is shut down there (FS_IOC_SHUTDOWN without a log flush), so that nothing more
reaches the device, and the program is killed; the cut after exit is the same ioctl. What the
image file behind the loop device holds at that moment is what the disk would hold after the power
went: a copy of it is what is mounted next (see Device).

Checked in every state, as the explorer checks its states: the target holds exactly the old bytes
with the old mode and owner or exactly the new ones (a target that did not exist may still be
absent), the new ones when the call had exited with status 0; the other file of the directory is
as it was; nothing else is there but the lock and temporary files of the target. Then each next
writer (root, the file's owner, a member of its group, which may write it) changes the file: the
write succeeds, and leaves neither the lock nor the temporary file the lock recorded, nor anything
new.

Usage: real_cuts.py --tool VEXLO_PARAM --recorder LIBPOWER_CUT_RECORDER.so [--work DIR]
                    [--results JSON_LINES] [--only FS[,FS...]] [--scenario NAME[,NAME...]]
Prints one line per file system and scenario, the skips with their reason, and a closing line
"N passed, N failed, N skipped" (one count per file system and scenario). Exits 1 when one failed.
"""
import argparse
import collections
import ctypes
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

LIBC = ctypes.CDLL(None, use_errno=True)
FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
FS_SHUTDOWN_FLAG_NOLOGFLUSH = 2

OWNER = (2001, 2000, [2000])  # uid, gid, groups
MEMBER = (2002, 2002, [2000])  # a member of the owner's group, not its owner
ROOT = (0, 0, [0])
WRITERS = {"root": ROOT, "owner": OWNER, "member": MEMBER}

# Every configuration of a file system that is cut: its name here, the file system, its mkfs
# arguments, its mount options, the image size in MiB (XFS wants 300 at least), which next writers
# follow a cut ("all", or "one": one in turn, to keep the stage short), and whether its checker runs
# before every mount after a cut, as a device's boot runs it: ext4 without a journal has nothing to
# replay, and the mount of a file system that was not unmounted cleanly would find its directories
# pointing at inodes that never reached the disk.
FileSystem = collections.namedtuple(
    "FileSystem", "label fs mkfs options size writers checked_first")
FILE_SYSTEMS = [
    FileSystem("ext4-ordered", "ext4", ["-q"], "data=ordered", 64, "all", False),
    FileSystem("ext4-writeback", "ext4", ["-q"], "data=writeback", 64, "all", False),
    FileSystem("ext4-fast_commit", "ext4", ["-q", "-O", "fast_commit"], "", 64, "all", False),
    FileSystem("ext4-nojournal", "ext4", ["-q", "-O", "^has_journal"], "", 64, "all", True),
    FileSystem("xfs", "xfs", ["-q", "-f"], "", 320, "all", False),
    FileSystem("btrfs", "btrfs", ["-q", "-f"], "", 256, "all", False),
]

SMALL = b"[network]\nhost=sensor-1\nport=80\ndhcp=true\n\n[log]\nlevel=3\n"


def big_text():
    lines = [b"[network]\nhost=sensor-1\nport=80\n"]
    for group in range(3):
        lines.append(b"\n[block-%d]\n" % group)
        for key in range(60):
            lines.append(b"key-%02d=%s\n" % (key, b"v" * 56))
    lines.append(b"\n[log]\nlevel=3\n")
    return b"".join(lines)


BIG = big_text()
BATCH = b"set network --int port=9\nremove log\nset wifi ssid=home\n"
SET = ["set", "{F}", "network", "host=sensor-9", "--int", "port=9090", "--bool", "dhcp=false"]

# name, the target's initial contents (None: absent), the writer cut, its command, its standard
# input, and a call made first that fails ("KIND:NTH", the recorder's injected failure), whose
# retry is the call cut.
SCENARIOS = [
    ("set of a new file", None, "owner", SET, None, None),
    ("set of an existing file", SMALL, "root", SET, None, None),
    ("set of an existing file by a group member", SMALL, "member", SET, None, None),
    ("big set with a mode", BIG, "root",
     ["set", "--mode=0664", "{F}", "network", "host=" + "x" * 3000], None, None),
    ("key removal", BIG, "root", ["remove", "{F}", "block-1", "key-07"], None, None),
    ("group removal", BIG, "root", ["remove", "{F}", "block-2"], None, None),
    ("batch", SMALL, "root", ["batch", "{F}"], BATCH, None),
    ("mode-only change", SMALL, "root",
     ["set", "--mode=0664", "{F}", "network", "host=sensor-1"], None, None),
    ("retry after a failed directory sync", SMALL, "root", SET, None, "fsync:2"),
    ("retry after a failed mode sync", SMALL, "root",
     ["set", "--mode=0664", "{F}", "network", "host=sensor-1"], None, "fsync:1"),
    ("retry after a failed rename", SMALL, "root", SET, None, "rename:1"),
    ("removal by the owner", SMALL, "owner", ["remove", "{F}", "log"], None, None),
]

NAME = "params.conf"
OTHER = "other.conf"
LEFTOVER = re.compile(r"^\.%s\.mirelo-(lock|tmp\.[0-9a-f]{18})$" % re.escape(NAME))
TMP = re.compile(rb"\.%s\.mirelo-tmp\.[0-9a-f]{18}" % re.escape(NAME).encode())


class Skip(Exception):
    pass


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          **kwargs)


def as_user(writer, argv):
    uid, gid, groups = WRITERS[writer]
    if uid == 0:
        return argv
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
            "--groups=" + ",".join(map(str, groups)), "--"] + argv


def shutdown(mount):
    import fcntl
    fd = os.open(mount, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", FS_SHUTDOWN_FLAG_NOLOGFLUSH))
    finally:
        os.close(fd)


def syncfs(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if LIBC.syncfs(fd) != 0:
            raise RuntimeError("syncfs failed: " + os.strerror(ctypes.get_errno()))
    finally:
        os.close(fd)


def image(path):
    """What the checks compare: bytes, mode and owner, or None when absent."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(status.st_mode):
        return ("not a regular file", stat.S_IFMT(status.st_mode))
    with open(path, "rb") as f:
        data = f.read()
    return (data, stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid)


def describe(state):
    if state is None:
        return "absent"
    if isinstance(state[0], str):
        return state[0]
    return "%d bytes, mode %04o, owner %d:%d" % (len(state[0]), state[1], state[2], state[3])


def describe_kind(state, old, new):
    if state == new:
        return "new"
    if state == old:
        return "old" if old is not None else "absent"
    return "other"


class Device:
    """A file system in an image file, mounted through a loop device, whose power is cut.

    The disk a cut leaves is a copy of the image made right after the shutdown, before anything
    else touches the file system: unmounting a shut-down file system still writes what it had
    buffered in the device's cache (ext4 without a journal writes its metadata so), which a power
    cut would have lost. That copy is then mounted on a loop device of its own (`mount -o loop`,
    which also detaches it at the unmount), so no state of the shut-down file system or of its
    device can reach the next mount: a device still held by the shut-down superblock (a mount
    namespace made meanwhile keeps a copy of the mount) would give that superblock back, and
    every read would fail with EIO."""

    def __init__(self, work, config):
        self.config = config
        self.label, self.fs = config.label, config.fs
        self.writers = config.writers
        self.work = work
        self.image = os.path.join(work, self.label + ".img")
        self.mount = os.path.join(work, self.label)
        self.cuts = 0
        self.mounted = False
        self.repairs = 0  # mounts that needed the file system's checker first
        self.mended = 0  # runs of the checker that mended something

    def __enter__(self):
        with open(self.image, "wb") as f:
            f.truncate(self.config.size << 20)
        made = run(["mkfs." + self.fs] + self.config.mkfs + [self.image])
        if made.returncode != 0:
            raise Skip("mkfs.%s failed: %s" % (self.fs, made.stderr.decode().strip()))
        os.makedirs(self.mount, exist_ok=True)
        mounted = self.mount_once()
        if mounted.returncode != 0:
            raise Skip("cannot mount a loop device: " + mounted.stderr.decode().strip())
        self.mounted = True
        try:
            shutdown(self.mount)
        except OSError as error:
            raise Skip("this kernel cannot shut %s down (FS_IOC_SHUTDOWN: %s)" %
                       (self.fs, error.strerror))
        self.remount()
        return self

    def mount_once(self):
        options = ",".join(["loop"] + ([self.config.options] if self.config.options else []))
        return run(["mount", "-t", self.fs, "-o", options, self.image, self.mount])

    def check(self):
        """Runs e2fsck over the disk, as a boot would: it replays a journal and mends what it
        finds (exit 1); anything worse fails the cut."""
        checked = run(["e2fsck", "-fy", self.image])
        if checked.returncode not in (0, 1):
            raise RuntimeError("e2fsck exited %d: %s" %
                               (checked.returncode, checked.stdout.decode().strip()[-500:]))
        self.mended += checked.returncode

    def mount_it(self):
        if self.config.checked_first:
            self.check()
        mounted = self.mount_once()
        if mounted.returncode != 0 and self.fs == "ext4" and b"needs cleaning" in mounted.stderr:
            # With fast_commit, the kernel's replay of the journal after a shutdown often fails
            # on this kernel ("JBD2: journal recovery failed"): e2fsck replays it instead, as a
            # device's boot would, and the file's state is then judged as after any other cut.
            self.check()
            self.repairs += 1
            mounted = self.mount_once()
        if mounted.returncode != 0:
            raise RuntimeError("mount failed: " + mounted.stderr.decode().strip())
        self.mounted = True

    def unmount(self):
        unmounted = run(["umount", self.mount])
        if unmounted.returncode != 0:
            raise RuntimeError("umount failed: " + unmounted.stderr.decode().strip())
        self.mounted = False

    def remount(self):
        """After a cut: keeps the disk as the cut left it, unmounts the shut-down file system and
        mounts that disk, which replays its journal."""
        self.cuts += 1
        kept = os.path.join(self.work, "%s.%d.img" % (self.label, self.cuts))
        copied = run(["cp", "--sparse=always", self.image, kept])
        if copied.returncode != 0:
            raise RuntimeError("copy of the disk failed: " + copied.stderr.decode().strip())
        self.unmount()
        os.unlink(self.image)
        self.image = kept
        self.mount_it()

    def __exit__(self, *exc):
        if self.repairs:
            print("note %s: %d mounts after a cut needed e2fsck first" % (self.label, self.repairs))
        if self.mended:
            print("note %s: e2fsck mended the file system after %d cuts" % (self.label, self.mended))
        if self.mounted and run(["umount", self.mount]).returncode != 0:
            print("umount %s failed; detaching it lazily" % self.mount)
            run(["umount", "-l", self.mount])
        if os.path.exists(self.image):
            os.unlink(self.image)
        return False


class Driver:
    def __init__(self, tool, recorder):
        self.tool = tool
        self.recorder = recorder
        self.failures = []

    def environment(self, extra):
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        if extra is not None:
            env.update({"LD_PRELOAD": self.recorder, "POWER_CUT_LOG": "/dev/null"})
            env.update(extra)
        return env

    def tool_run(self, writer, argv, target, stdin=None, env_extra=None):
        argv = [a.replace("{F}", target) for a in argv]
        return run(as_user(writer, [self.tool] + argv), input=stdin or b"",
                   env=self.environment(env_extra), cwd="/")

    def cut_run(self, writer, argv, target, stdin, point, mount):
        """Runs the call until the recorder stops it after its @point-th call that changes or
        syncs something, and cuts the power there; or to its end. Whether it was cut, and its
        exit status when it was not."""
        argv = [a.replace("{F}", target) for a in argv]
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as errors:
            given.write(stdin or b"")
            given.seek(0)
            child = subprocess.Popen(as_user(writer, [self.tool] + argv), stdin=given,
                                     stdout=subprocess.DEVNULL, stderr=errors, cwd="/",
                                     env=self.environment({"POWER_CUT_STOP": str(point)}))
            deadline = time.monotonic() + 120
            while True:
                pid, status = os.waitpid(child.pid, os.WUNTRACED | os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    child.kill()
                    raise RuntimeError("the call hung")
                time.sleep(0.002)
            if os.WIFSTOPPED(status):
                shutdown(mount)
                os.kill(child.pid, 9)
                os.waitpid(child.pid, 0)
                child.returncode = -9
                return True, None
            child.returncode = os.waitstatus_to_exitcode(status)
            errors.seek(0)
            return False, (child.returncode, errors.read().decode(errors="replace").strip())

    def prepare(self, directory, initial):
        """The directory as each run starts: the owner's group-writable directory, the target
        and another file, all on the device before the call starts."""
        if os.path.lexists(directory):
            shutil.rmtree(directory)
        os.mkdir(directory)
        os.chown(directory, OWNER[0], OWNER[1])
        os.chmod(directory, 0o770)
        for name, data in ((OTHER, SMALL), (NAME, initial)):
            if data is None:
                continue
            path = os.path.join(directory, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chown(path, OWNER[0], OWNER[1])
            os.chmod(path, 0o660)
        syncfs(directory)

    def first_call(self, scenario, directory):
        """The call that fails first, when the scenario has one."""
        _, _, writer, argv, stdin, first = scenario
        if first:
            failed = self.tool_run(writer, argv, os.path.join(directory, NAME), stdin,
                                   {"POWER_CUT_FAIL": first + ":5"})
            if failed.returncode == 0:
                raise RuntimeError("the call meant to fail (%s) succeeded" % first)

    def explore(self, device, scenario, report):
        name, initial, writer, _, _, _ = scenario
        if not device.mounted:
            raise RuntimeError("the file system is no longer mounted after an earlier failure")
        directory = os.path.join(device.mount, "dir")
        reference = os.path.join(device.mount, "reference")
        # The new version, as the call leaves it uncut.
        self.prepare(reference, initial)
        self.first_call(scenario, reference)
        done = self.tool_run(writer, scenario[3], os.path.join(reference, NAME), scenario[4])
        if done.returncode != 0:
            raise RuntimeError("the call failed uncut: " + done.stderr.decode().strip())
        old = None if initial is None else (initial, 0o660, OWNER[0], OWNER[1])
        new = image(os.path.join(reference, NAME))
        leftovers = [n for n in os.listdir(reference) if n not in (NAME, OTHER)]
        if leftovers:
            raise RuntimeError("the call uncut left " + ", ".join(leftovers))
        shutil.rmtree(reference)
        other = (SMALL, 0o660, OWNER[0], OWNER[1])
        point = 0
        while True:
            point += 1
            self.prepare(directory, initial)
            self.first_call(scenario, directory)
            cut, status = self.cut_run(writer, scenario[3], os.path.join(directory, NAME),
                                       scenario[4], point, device.mount)
            exited = not cut
            if exited:
                if status[0] != 0:
                    raise RuntimeError("the call failed: exit %d: %s" % status)
                shutdown(device.mount)
            device.remount()
            where = "after exit" if exited else "after call %d" % point
            self.check_state(report, where, directory, old, new, other, exited)
            writers = list(WRITERS) if device.writers == "all" else \
                [list(WRITERS)[point % len(WRITERS)]]
            snapshot = os.path.join(device.mount, "snapshot")
            if len(writers) > 1:
                if os.path.lexists(snapshot):
                    shutil.rmtree(snapshot)
                run(["cp", "-a", directory, snapshot])
            for index, next_writer in enumerate(writers):
                if index:
                    shutil.rmtree(directory)
                    run(["cp", "-a", snapshot, directory])
                self.check_next_write(report, where, directory, next_writer)
            if os.path.lexists(snapshot):
                shutil.rmtree(snapshot)
            report.points += 1
            if exited:
                return

    def check_state(self, report, where, directory, old, new, other, exited):
        target = image(os.path.join(directory, NAME))
        allowed = [new] if exited else [old, new]
        report.seen[describe_kind(target, old, new)] = \
            report.seen.get(describe_kind(target, old, new), 0) + 1
        if target not in allowed:
            report.fail("%s: the target is %s; expected %s" %
                        (where, describe(target), " or ".join(describe(s) for s in allowed)))
        if image(os.path.join(directory, OTHER)) != other:
            report.fail("%s: the other file is %s" %
                        (where, describe(image(os.path.join(directory, OTHER)))))
        for entry in os.listdir(directory):
            if entry in (NAME, OTHER) or entry == "lost+found":
                continue
            if not LEFTOVER.match(entry):
                report.fail("%s: %s appeared" % (where, entry))
        status = os.stat(directory)
        if (stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid) != (0o770,) + OWNER[:2]:
            report.fail("%s: the directory changed" % where)

    def check_next_write(self, report, where, directory, writer):
        before = set(os.listdir(directory))
        lock = os.path.join(directory, ".%s.mirelo-lock" % NAME)
        recorded = set()
        if os.path.lexists(lock):
            with open(lock, "rb") as f:
                recorded = set(m.decode() for m in TMP.findall(f.read()))
            report.locks += 1
        target = os.path.join(directory, NAME)
        done = self.tool_run(writer, ["set", "{F}", "next", "writer=" + writer], target)
        if done.returncode != 0:
            report.fail("%s, next write by the %s: exit %d: %s" %
                        (where, writer, done.returncode, done.stderr.decode().strip()))
            return
        after = set(os.listdir(directory))
        for entry in sorted(after - {NAME, OTHER}):
            if entry == os.path.basename(lock) or entry in recorded or entry not in before:
                report.fail("%s, next write by the %s: %s left behind" % (where, writer, entry))
        got = run([self.tool, "get", target, "next", "writer"])
        if got.stdout.decode().strip() != writer:
            report.fail("%s, next write by the %s: the file does not hold it" % (where, writer))


class Report:
    def __init__(self):
        self.problems = []
        self.points = 0
        self.locks = 0
        self.seen = {}

    def fail(self, text):
        self.problems.append(text)


def own_mount_namespace():
    """Gives this process and its children a mount namespace of their own, so that nobody else
    holds the loop mounts made here (a program that makes a mount namespace, as a test does
    as root, copies every mount of the one it starts in) and they go with this process should it
    die. None when done, or why not."""
    clone_newns, ms_rec, ms_private = 0x20000, 0x4000, 0x40000
    if LIBC.unshare(clone_newns) != 0:
        return "unshare: " + os.strerror(ctypes.get_errno())
    if LIBC.mount(b"none", b"/", None, ctypes.c_ulong(ms_rec | ms_private), None) != 0:
        return "mount --make-rprivate /: " + os.strerror(ctypes.get_errno())
    return None


def missing(config):
    fs = config.fs
    if os.geteuid() != 0:
        return "needs root (loop devices, mount, other users)"
    if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
        return "no loop devices on this machine"
    for program in ("mount", "umount", "setpriv", "cp", "mkfs." + fs) + \
            (("e2fsck",) if fs == "ext4" else ()):
        if shutil.which(program) is None:
            return program + " is not installed"
    with open("/proc/filesystems") as f:
        if fs not in f.read().split():
            return "the kernel has no %s (not in /proc/filesystems)" % fs
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--work")
    parser.add_argument("--results")
    parser.add_argument("--only")
    parser.add_argument("--scenario")
    args = parser.parse_args()
    configs = [c for c in FILE_SYSTEMS if not args.only or c.label in args.only.split(",")]
    scenarios = [s for s in SCENARIOS if not args.scenario or s[0] in args.scenario.split(",")]
    driver = Driver(os.path.abspath(args.tool), os.path.abspath(args.recorder))
    work = tempfile.mkdtemp(prefix="real-cuts-", dir=args.work)
    os.chmod(work, 0o755)
    passed = failed = skipped = 0
    results = open(args.results, "a") if args.results else None

    def record(name, result):
        if results:
            results.write(json.dumps({"name": name, "result": result}) + "\n")

    started = time.monotonic()
    if os.geteuid() == 0:
        alone = own_mount_namespace()
        if alone:
            print("note: the loop mounts are in this machine's mount namespace (%s)" % alone)
    unreadable = None
    if os.geteuid() == 0 and shutil.which("setpriv"):
        tried = run(as_user("member", [driver.tool, "--version"]), env=driver.environment(None))
        if tried.returncode != 0:
            unreadable = "other users cannot run the tool where it was built: " + \
                tried.stderr.decode(errors="replace").strip()
    try:
        for config in configs:
            reason = missing(config) or unreadable
            try:
                if reason:
                    raise Skip(reason)
                with Device(work, config) as device:
                    for scenario in scenarios:
                        report = Report()
                        name = "%s: %s" % (config.label, scenario[0])
                        clock = time.monotonic()
                        try:
                            driver.explore(device, scenario, report)
                        except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                            report.fail("stopped: %s" % error)
                        if report.problems:
                            failed += 1
                            print("FAIL %s (%d cuts)" % (name, report.points))
                            for problem in report.problems[:20]:
                                print("    " + problem)
                            record(name, "FAIL")
                        else:
                            passed += 1
                            kept = ", ".join("%s %d" % kind for kind in sorted(report.seen.items()))
                            print("ok   %s: %d cuts (%s), %d locks left and taken over, %.1f s" %
                                  (name, report.points, kept, report.locks,
                                   time.monotonic() - clock))
                            record(name, "OK")
                        sys.stdout.flush()
            except Skip as why:
                skipped += len(scenarios)
                print("SKIPPED %s: %s" % (config.label, why))
                for scenario in scenarios:
                    record("%s: %s" % (config.label, scenario[0]), "SKIP")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if results:
            results.close()
    print("real power cuts took %.0f s" % (time.monotonic() - started))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
