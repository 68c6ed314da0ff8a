#!/usr/bin/env python3
"""The kill table: kills the installer (SIGKILL) at named points of an install and at random
times, starts it again in the same program folder, installs the same version and checks what
that run left: the setup program ran, the unpacked files are exactly the product's, nothing
outside download/ changed, and the run log is still whole lines. Prints one row per kill: the
point, what the killed run left in download/, the outcome of the next run. Last, a run killed
well into a slow download is started again against the same service: it must go on from the
bytes the killed run had on disk, not from the first byte.

The product is signed, so the signature check runs too. Killed runs download from
a slow service (a slow lookup, a throttled archive), the runs after them from a fast one.
Needs an X display (run it under xvfb-run), xdotool and the sample service.

With --wine, INSTALLER and PACKTOOL are the Windows build's, run through that build's wine-run,
and the product's setup program is the Windows one given with --setup. Killing a Wine program
with SIGKILL is what TerminateProcess does to it: Wine's server ends the process that way.

usage: kill_table.py INSTALLER PACKTOOL WORK_FOLDER [--random N] [--seed S]
                     [--wine WINE_RUN --setup SETUP_EXE]
"""

import argparse
import errno
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVICE = os.path.join(ROOT, "tools", "sample-service", "sample_service.py")
sys.path.insert(0, os.path.dirname(SERVICE))
sys.dont_write_bytecode = True  # nothing written into the source tree
from sample_service import build_archive  # noqa: E402  (the archive as the service makes it)
SETUP_SCRIPT = os.path.join(ROOT, "tools", "sample-service", "content", "product", "setup.sh")

ARCHIVE = "sample-product-101.zip"
UNPACKED = "sample-product-101"
MARKER = "setup-ran.txt"  # written by the setup program beside itself
BIG = os.path.join("data", "big.bin")
# Places in the window (client-area pixels): the version list and the install button.
COMBO = (209, 544)
BUTTON = (781, 541)
STAMP = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  ")


class Failed(Exception):
    pass


class System:
    """How this system's programs are run: directly, or the Windows build's through Wine."""

    def __init__(self, wine_run, setup):
        self.wine_run = wine_run
        self.setup = setup or SETUP_SCRIPT

    def command(self, program, *arguments):
        if not self.wine_run:
            return [program, *arguments]
        return [self.wine_run, program, *arguments]

    def path(self, path):
        """A path as the programs take it: Wine shows the host's root as drive Z:."""
        return "Z:" + path.replace("/", "\\") if self.wine_run else path

    def installer_name(self):
        return "Installer.exe" if self.wine_run else "Installer"


def make_product(folder, rng, setup):
    """A product whose archive takes a while to download (random bytes) and a while to unpack
    (a large, well compressed file), with the sample setup program."""
    os.makedirs(os.path.join(folder, "data"))
    shutil.copy2(setup, os.path.join(folder, os.path.basename(setup)))
    with open(os.path.join(folder, "说明.txt"), "w", encoding="utf-8") as f:
        f.write("示例软件\n")
    with open(os.path.join(folder, "data", "random.bin"), "wb") as f:
        f.write(rng.randbytes(3 << 20))
    block = rng.randbytes(4096)
    with open(os.path.join(folder, BIG), "wb") as f:
        for i in range(48 * 256):
            f.write(block[: 4096 - i % 7] + bytes([i & 0xFF]) * (i % 7))
    with open(os.path.join(folder, "data", "readme.txt"), "w", encoding="utf-8") as f:
        f.write("readme\n")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(folder, skip=()):
    """Relative path -> SHA-256 of every file below folder."""
    found = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            relative = os.path.relpath(os.path.join(base, name), folder)
            if relative not in skip:
                found[relative] = digest(os.path.join(base, name))
    return found


def extent(path, whole):
    """A file's size, and how far its data goes where it was made at full length first (the
    bytes after the last one that is not zero), as shares of the whole archive."""
    with open(path, "rb") as f:
        data = f.read()
    written = len(data.rstrip(b"\0"))
    if written == len(data):
        return "%d%%" % (len(data) * 100 // whole)
    return "%d%%, data to %d%%" % (len(data) * 100 // whole, written * 100 // whole)


class Service:
    def __init__(self, work, name, content, options):
        self.out = os.path.join(work, name + ".out")
        self.log = open(os.path.join(work, name + ".log"), "w")
        self.process = subprocess.Popen(
            [sys.executable, SERVICE, "--port", "0", "--content", content] + options,
            stdout=open(self.out, "w"), stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.out) as f:
                first = f.readline().strip()
            if first.endswith("/"):
                self.base = first
                return
            time.sleep(0.1)
        raise Failed("the sample service %s did not start" % name)

    def archive_requests(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read().count("GET /files/")

    def stop(self):
        self.process.kill()
        self.process.wait()


def xdotool(*arguments, timeout=30):
    return subprocess.run(["xdotool", *map(str, arguments)], capture_output=True, text=True,
                          timeout=timeout).stdout.strip()


class ProgramFolder:
    def __init__(self, work, installer, system):
        self.system = system
        self.folder = os.path.join(work, "program")
        self.download = os.path.join(self.folder, "download")
        self.unpacked = os.path.join(self.download, UNPACKED)
        self.log_path = os.path.join(self.download, "installer.log")
        self.cwd = os.path.join(work, "elsewhere")  # where the installer is started from
        os.makedirs(self.folder)
        os.makedirs(self.cwd)
        self.program = os.path.join(self.folder, system.installer_name())
        shutil.copy2(installer, self.program)
        self.output = open(os.path.join(work, "installer-output.txt"), "w")

    def use_package(self, package):
        shutil.copyfile(package, os.path.join(self.folder, "pack.db"))

    def outside_download(self):
        """What the program may not change: the program folder but download/, and the folder it
        is started from."""
        inside = {k: v for k, v in tree(self.folder, skip=("pack.db",)).items()
                  if not k.startswith("download" + os.sep)}
        return inside | {
            os.path.join("..", "elsewhere", k): v for k, v in tree(self.cwd).items()}

    def log_bytes(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def clear_download(self):
        """Everything of earlier runs but the run log."""
        if not os.path.isdir(self.download):
            return
        for name in os.listdir(self.download):
            path = os.path.join(self.download, name)
            if path == self.log_path:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def left(self, archive_size, product_files):
        """What a run left in download/, in a few words."""
        parts = []
        if os.path.isdir(self.download):
            for name in sorted(os.listdir(self.download)):
                path = os.path.join(self.download, name)
                if path == self.log_path:
                    continue
                if os.path.isdir(path):
                    files = tree(path, skip=(MARKER,))
                    whole = sum(1 for k, v in files.items() if product_files.get(k) == v)
                    parts.append("%s/ %d of %d whole%s%s" % (
                        name, whole, len(product_files),
                        ", %d other" % (len(files) - whole) if len(files) > whole else "",
                        ", setup ran" if os.path.exists(os.path.join(path, MARKER)) else ""))
                else:
                    parts.append("%s %s" % (name, extent(path, archive_size)))
        return "; ".join(parts) or "nothing"

    def start_install(self):
        """Starts the installer, waits for its version list, chooses the version and presses
        install. Returns the process, the window and the time of the press."""
        log_before = self.log_bytes().count(b"versions listed")
        process = subprocess.Popen(self.system.command(self.program),
                                   cwd=self.cwd, stdout=self.output, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        window = ""
        deadline = time.monotonic() + 30
        while not window and time.monotonic() < deadline:
            window = xdotool("search", "--onlyvisible", "--pid", process.pid).split("\n")[0]
            if process.poll() is not None:
                raise Failed("the installer ended at start with status %d" % process.returncode)
            time.sleep(0.1)
        if not window:
            process.kill()
            raise Failed("no window within 30 s")
        while self.log_bytes().count(b"versions listed") <= log_before:
            if time.monotonic() > deadline:
                process.kill()
                raise Failed("no version list within 30 s")
            time.sleep(0.05)
        time.sleep(0.2)
        xdotool("mousemove", "--window", window, *COMBO, "click", "1")
        time.sleep(0.3)
        xdotool("key", "Home")
        xdotool("key", "Return")
        time.sleep(0.2)
        xdotool("mousemove", "--window", window, *BUTTON, "click", "1")
        return process, window, time.monotonic()


class Run:
    """What a killed run has done so far, as its kill points see it."""

    def __init__(self, folder, service):
        self.folder = folder
        self.service = service
        self.log_start = len(folder.log_bytes())
        self.downloads_before = service.archive_requests()
        self.download_began = None
        self.pressed = None

    def log(self):
        return self.folder.log_bytes()[self.log_start:]

    def elapsed(self):
        return time.monotonic() - self.pressed

    def watch(self):
        self.downloading_for()

    def downloading_for(self):
        """Seconds since the service began to send the archive, or None before."""
        if self.download_began is None and self.service.archive_requests() > self.downloads_before:
            self.download_began = time.monotonic()
        return None if self.download_began is None else time.monotonic() - self.download_began


def named_points(folder, archive_size, big_size):
    """Each point: its name and a test on the run that is true from the moment it should be
    killed."""

    def partial_data():
        """How far the partial download's data goes: it is made at its full length first, so
        its size tells nothing, but the part not yet written is a hole."""
        written = 0
        for name in os.listdir(folder.download):
            path = os.path.join(folder.download, name)
            if name == ARCHIVE or path == folder.log_path or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    written = max(written, os.lseek(f.fileno(), 0, os.SEEK_HOLE))
            except FileNotFoundError:
                pass  # renamed into place meanwhile
            except OSError as error:
                if error.errno != errno.ENXIO:  # still empty
                    raise
        return written

    def downloaded(share):
        return lambda run: run.downloading_for() is not None and partial_data() >= share * archive_size

    def big_half_written(_):
        try:
            return 0 < os.path.getsize(os.path.join(folder.unpacked, BIG)) < big_size
        except FileNotFoundError:
            return False

    return [
        ("lookup waiting", lambda run: b"install version" in run.log()),
        ("download 5%", downloaded(0.05)),
        ("download 50%", downloaded(0.5)),
        ("download 95%", downloaded(0.95)),
        # The signature check only ends here: the download was hashed as it came.
        ("right after the rename", lambda run: os.path.exists(os.path.join(folder.download, ARCHIVE))),
        ("unpacking", lambda run: b"unpacking into" in run.log()),
        ("mid-file of the unpacking", big_half_written),
        ("pause before setup", lambda run: b"  unpacked\n" in run.log() and not os.path.exists(
            os.path.join(folder.unpacked, MARKER))),
    ]


def kill_run(folder, when, slow_package, service, limit):
    """Runs an install from the slow service and kills it once `when` says so. Returns the run
    and whether it was killed at its point (False: the run ended or ran past the limit first)."""
    folder.use_package(slow_package)
    run = Run(folder, service)
    process, _, run.pressed = folder.start_install()
    hit = False
    while run.elapsed() < limit:
        run.watch()
        if when(run):
            hit = True
            break
        if process.poll() is not None:
            break
        time.sleep(0.002)
    process.send_signal(signal.SIGKILL)
    process.wait()
    return run, hit


def check_install(folder, fast_package, product_files, outside_before):
    """Installs again from the fast service; returns what is wrong, or an empty list."""
    folder.use_package(fast_package)
    marker = os.path.join(folder.unpacked, MARKER)
    if os.path.exists(marker):
        os.remove(marker)  # the killed run's setup program may have written it
    process, window, pressed = folder.start_install()
    problems = []
    while not os.path.exists(marker) and time.monotonic() - pressed < 60:
        if process.poll() is not None:
            break
        time.sleep(0.05)
    time.sleep(0.3)  # the setup program has finished writing its marker
    if not os.path.exists(marker):
        problems.append("the setup program did not run")
    unpacked = tree(folder.unpacked, skip=(MARKER,)) if os.path.isdir(folder.unpacked) else {}
    for name, wanted in product_files.items():
        if unpacked.get(name) != wanted:
            problems.append("%s %s" % (name, "differs" if name in unpacked else "missing"))
    for name in set(unpacked) - set(product_files):
        problems.append("extra file %s" % name)
    subprocess.run([sys.executable, os.path.join(HERE, "close_window.py"), window], timeout=10)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        problems.append("the window's close did not end the installer")
    if folder.outside_download() != outside_before:
        problems.append("files outside download/ changed")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("installer")
    parser.add_argument("packtool")
    parser.add_argument("work")
    parser.add_argument("--random", type=int, default=10, help="kills at random times")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--wine", help="the Windows build's wine-run")
    parser.add_argument("--setup", help="the Windows setup program of the product")
    args = parser.parse_args()
    system = System(args.wine, args.setup)
    launcher = os.path.basename(system.setup)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print("seed %d (--seed %d repeats these times)" % (seed, seed), flush=True)
    began = time.monotonic()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    content = os.path.join(work, "content")
    product = os.path.join(work, "product")
    make_product(product, rng, system.setup)
    os.makedirs(content)
    build_archive(product, os.path.join(content, "product.zip"))
    with open(os.path.join(content, "service.json"), "w", encoding="utf-8") as f:
        f.write('{"package_id": "sample-product", "launcher": "%s", "versions": '
                '[{"id": "101", "title": "示例软件 1.0", "zip": "product.zip"}]}' % launcher)

    def packtool(*arguments):
        subprocess.run(system.command(args.packtool, *arguments), check=True,
                       stdout=subprocess.DEVNULL)

    packtool("keygen", "-o", system.path(os.path.join(work, "publisher")))
    packtool("sign", "--key", system.path(os.path.join(work, "publisher.key")),
             system.path(os.path.join(content, "product.zip")))
    archive_size = os.path.getsize(os.path.join(content, "product.zip"))
    product_files = tree(product)
    big_size = os.path.getsize(os.path.join(product, BIG))

    slow = Service(work, "slow", content, ["--throttle", "1500", "--lookup-delay", "1"])
    fast = Service(work, "fast", content, [])
    crawl = Service(work, "crawl", content, ["--throttle", "200"])  # seconds for the download
    packages = {}
    for name, service in (("slow", slow), ("fast", fast), ("crawl", crawl)):
        packages[name] = os.path.join(work, name + ".db")
        base = service.base
        packtool("write", "--pid", "sample-product", "--launcher", launcher,
                 "--banner", base + "banner", "--ad", base + "ad", "--notice", base + "notice",
                 "--versions", base + "versions", "--public-key",
                 system.path(os.path.join(work, "publisher.pub")), "-o", system.path(packages[name]))
    folder = ProgramFolder(work, args.installer, system)
    failures = 0
    rows = []
    try:
        # A whole slow run first, killed once its setup program ran: how long an install
        # takes, the span the random kills fall in.
        folder.use_package(packages["slow"])
        outside_before = folder.outside_download()
        marker = os.path.join(folder.unpacked, MARKER)
        whole, hit = kill_run(folder, lambda run: os.path.exists(marker), packages["slow"], slow, 60)
        if not hit:
            raise Failed("an install without a kill did not run its setup program")
        span = whole.elapsed()
        print("a whole install takes %.1f s" % span, flush=True)
        points = named_points(folder, archive_size, big_size)
        points += [("random %.2f s" % t, (lambda t: lambda run: run.elapsed() >= t)(t))
                   for t in sorted(rng.uniform(0, span) for _ in range(args.random))]
        for name, when in points:
            folder.clear_download()
            _, hit = kill_run(folder, when, packages["slow"], slow, span + 10)
            left = folder.left(archive_size, product_files)
            problems = check_install(folder, packages["fast"], product_files, outside_before)
            if not hit:
                problems.insert(0, "the run was not killed at its point")
            failures += bool(problems)
            rows.append((name, left, "; ".join(problems) or "installed, byte-exact"))
            print("  %s: %s -> %s" % rows[-1], flush=True)

        # The partial download's record is brought up to date about every second.
        folder.clear_download()
        _, hit = kill_run(folder, lambda run: (run.downloading_for() or 0) >= 2.5, packages["crawl"], crawl, 30)
        left = folder.left(archive_size, product_files)
        log_start = len(folder.log_bytes())
        problems = check_install(folder, packages["crawl"], product_files, outside_before)
        if not hit:
            problems.insert(0, "the run was not killed at its point")
        went_on = re.search(rb"going on from the record: (\d+) of \d+ bytes on disk",
                            folder.log_bytes()[log_start:])
        if not went_on or int(went_on.group(1)) == 0:
            problems.append("the next run did not go on from the bytes on disk")
        failures += bool(problems)
        rows.append(("2.5 s into a download, resumed", left, "; ".join(problems) or (
            "went on from %s bytes, installed, byte-exact" % went_on.group(1).decode())))
        print("  %s: %s -> %s" % rows[-1], flush=True)
    finally:
        slow.stop()
        fast.stop()
        crawl.stop()

    # The run log after all these kills: whole lines, each with its stamp.
    log = folder.log_bytes()
    cut = [line for line in log.split(b"\n")[:-1] if not STAMP.match(line)]
    try:
        log.decode("utf-8")
    except UnicodeDecodeError as error:
        cut.append(("not UTF-8: %s" % error).encode())
    if cut or not log.endswith(b"\n"):
        failures += 1
        print("run log: lines without their stamp: %r" % cut[:3])
    else:
        print("run log: %d lines, every one whole" % log.count(b"\n"))

    print("\n%-34s | %-78s | %s" % ("point", "left in download/", "next run"))
    print("-" * 34 + "-+-" + "-" * 78 + "-+-" + "-" * 21)
    for row in rows:
        print("%-34s | %-78s | %s" % row)
    print("\n%d kills, %d failed, %.0f s" % (len(rows), failures, time.monotonic() - began))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failed as error:
        print("FAILED: %s" % error)
        sys.exit(1)
