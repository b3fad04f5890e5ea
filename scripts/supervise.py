#!/usr/bin/env python3
"""Runs a command of scripts/ as the one owner of everything it starts, for the command's whole life.

  supervise.py NAME -- COMMAND [ARG...]    (scripts/command.sh starts a command again under it)
  supervise.py --note-prefix               (inside a run: $WINEPREFIX is put back as it is now)

As the command's child subreaper this process is the parent of every orphan of the run (Wine starts
its programs and servers through forks whose parents leave), and the command runs in a session of its
own: a terminal's Ctrl-C, a SIGTERM or a closed terminal's SIGHUP reaches this process alone. The
first one is passed on once, as a terminal's Ctrl-C to the command's process group, so that its
scripts clean up after what they started; every later one is only noted. Once the command has ended
(or GRACE_SECONDS after the interrupt), every process of the run that still runs is ended, the
prefixes the run noted get back their settings (the registry files) and lose the scratch it left in
them, and the run's temporary folder goes (the command's TMPDIR: work folders, prefix copies, the Wine
servers' sockets). Then it exits with the command's exit status, or after an interrupt with 130, 143
or 129 and one line, "NAME: interrupted during STAGE" (the stage the command wrote last into
$HALVANE_STAGE_FILE when the interrupt came).

A lock file open on descriptor 9 (scripts/command.sh) is passed to the command and held here until
all that is done: no other run takes the prefix or the build folder while this one still ends.
A Wine session the command keeps up for later commands (scripts/service.sh) names its prefix in
$HALVANE_RUN_DIR/keep: the processes of that prefix are left running.
"""
import contextlib
import ctypes
import glob
import hashlib
import json
import os
import select
import shutil
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no compiled copy of the module below in the source tree
import proctree  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
CODES = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}
# The command's own clean-up after an interrupt: its scripts wait up to 20 s for what they started.
GRACE_SECONDS = 30
# Programs that tidy up after themselves when ended (Xvfb its lock file, socat its link, the Wine
# server its socket) are asked first, then killed; everything else of a run left over is killed.
POLITE = {"Xvfb", "socat", "wineserver", "wineserver64"}
POLITE_SECONDS = 5
SWEEP_SECONDS = 30
REGISTRY = ("system.reg", "user.reg", "userdef.reg")

noted = {"signal": None, "stage": None}


def say(text):
    # After a hang-up the terminal is gone: a line that cannot be written is dropped.
    try:
        os.write(2, (text + "\n").encode())
    except OSError:
        pass


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def note_signal(signum, _frame):
    if noted["signal"] is None:
        noted["signal"] = signum
        noted["stage"] = read_text(os.environ.get("HALVANE_STAGE_FILE", "")) or "the start"


def scratch_folders(prefix):
    """The folders of a prefix whose new entries are a run's own, with the start of the names that
    count: the bench's COM ports and their claims (scripts/with-simmodem.sh), the users' temporary
    folders (the programs' scratch)."""
    found = {"dosdevices": "com", ".halvane-com": ""}
    for temp in glob.glob(os.path.join(glob.escape(prefix), "drive_c", "users", "*", "Temp")):
        found[os.path.relpath(temp, prefix)] = ""
    return found


def entries(folder):
    try:
        return os.listdir(folder)
    except OSError:
        return []


def note_prefix():
    """Keeps the registry files of $WINEPREFIX and the names in its scratch folders in the run's
    folder, once per prefix and run."""
    run, prefix = os.environ.get("HALVANE_RUN_DIR"), os.environ.get("WINEPREFIX")
    if not run or not prefix:
        return 0
    prefix = os.path.abspath(prefix)
    try:
        note(run, prefix)
    except OSError as e:
        # What could not be noted could not be put back: the run stops.
        say(f"supervise: the prefix {prefix} cannot be noted ({e.strerror})")
        return 1
    return 0


def note(run, prefix):
    notes = os.path.join(run, "notes")
    os.makedirs(notes, exist_ok=True)
    final = os.path.join(notes, hashlib.sha1(prefix.encode()).hexdigest())
    if os.path.exists(final):
        return
    new = tempfile.mkdtemp(prefix=".new-", dir=notes)
    for name in REGISTRY:
        if os.path.isfile(os.path.join(prefix, name)):
            shutil.copy2(os.path.join(prefix, name), os.path.join(new, name))
    folders = {rel: entries(os.path.join(prefix, rel)) for rel in scratch_folders(prefix)}
    with open(os.path.join(new, "note.json"), "w") as f:
        json.dump({"prefix": prefix, "entries": folders}, f)
    try:
        os.rename(new, final)
    except OSError:
        shutil.rmtree(new, ignore_errors=True)  # noted meanwhile


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.unlink(path)
        except OSError:
            pass


def put_back(note):
    with open(os.path.join(note, "note.json")) as f:
        kept = json.load(f)
    prefix = kept["prefix"]
    if not os.path.isdir(prefix):
        return
    for name in REGISTRY:
        saved = os.path.join(note, name)
        if os.path.isfile(saved):
            # Whole or not at all: a copy beside it, moved over it.
            beside = os.path.join(prefix, f".{name}.halvane")
            shutil.copy2(saved, beside)
            os.replace(beside, os.path.join(prefix, name))
    for rel, start in scratch_folders(prefix).items():
        before = set(kept["entries"].get(rel, []))
        for name in entries(os.path.join(prefix, rel)):
            if name not in before and name.lower().startswith(start):
                remove(os.path.join(prefix, rel, name))


def put_back_prefixes(run):
    notes = os.path.join(run, "notes")
    for note in entries(notes):
        if not note.startswith("."):
            try:
                put_back(os.path.join(notes, note))
            except (OSError, ValueError, KeyError) as e:
                say(f"supervise: a prefix was not put back: {e}")


def kept_prefixes(run):
    return {line.encode() for line in read_text(os.path.join(run, "keep")).splitlines() if line}


def sweep(run):
    """Ends every process below this one but a kept session's; the polite ones are asked first."""
    me = os.getpid()
    asked = {}
    deadline = time.monotonic() + SWEEP_SECONDS
    while True:
        proctree.reap()
        kept = kept_prefixes(run)
        left = [(pid, started) for pid, started in proctree.descendants(me)
                if not kept or proctree.environment_value(pid, "WINEPREFIX") not in kept]
        now = time.monotonic()
        if not left or now > deadline:
            break
        for pid, started in left:
            if proctree.name(pid) in POLITE and now - asked.setdefault(pid, now) < POLITE_SECONDS:
                if asked[pid] == now:
                    proctree.send(pid, started, signal.SIGTERM)
            else:
                proctree.send(pid, started, signal.SIGKILL)
        proctree.wait_for_an_end([pid for pid, _ in left], 0.5)
    for pid, _ in left:
        say(f"supervise: process {pid} did not end: {proctree.command_line(pid)}")


def start(command, env):
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            # As a command started from a terminal has them (Python ignores SIGPIPE).
            for sig in (*CODES, signal.SIGPIPE):
                signal.signal(sig, signal.SIG_DFL)
            signal.set_wakeup_fd(-1)
            os.execvpe(command[0], command, env)
        except OSError as e:
            say(f"supervise: {command[0]}: {e.strerror}")
        os._exit(127)
    return pid


def supervise(child, wakeup):
    """Waits for the command's end, passing the first interrupt on; returns its exit code, or None
    when it still ran GRACE_SECONDS after the interrupt."""
    try:
        child_fd = os.pidfd_open(child)
    except OSError:
        child_fd = None
    poller = select.poll()
    poller.register(wakeup, select.POLLIN)
    if child_fd is not None:
        poller.register(child_fd, select.POLLIN)
    passed = None
    try:
        while True:
            status = proctree.reap().get(child)
            if status is not None:
                code = os.waitstatus_to_exitcode(status)
                return 128 - code if code < 0 else code
            if noted["signal"] is not None and passed is None:
                try:
                    os.killpg(child, signal.SIGINT)
                except OSError:
                    pass
                passed = time.monotonic()
            if passed is not None and time.monotonic() - passed > GRACE_SECONDS:
                return None
            # Orphans that end meanwhile are reaped at least once a second.
            poller.poll(1000)
            with contextlib.suppress(BlockingIOError):
                os.read(wakeup, 512)
    finally:
        if child_fd is not None:
            os.close(child_fd)


def main(argv):
    if argv == ["--note-prefix"]:
        return note_prefix()
    if len(argv) < 3 or argv[1] != "--":
        say("supervise: usage: supervise.py NAME -- COMMAND [ARG...] | supervise.py --note-prefix")
        return 2
    name, command = argv[0], argv[2:]
    # Ignored on entry stays ignored (nohup, a background job of a script).
    for sig in CODES:
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, note_signal)
    wakeup, wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        say(f"{name}: this system has no child subreapers")
        return 1
    outer = os.environ.get("TMPDIR") or "/tmp"
    try:
        run = tempfile.mkdtemp(prefix="halvane-run.", dir=outer)
        os.mkdir(os.path.join(run, "tmp"))
    except OSError as e:
        say(f"{name}: the temporary folder {outer} cannot be written ({e.strerror})")
        return 1
    env = dict(os.environ)
    env.update(HALVANE_SUPERVISOR=str(os.getpid()), HALVANE_SUPERVISED="1", HALVANE_RUN_DIR=run,
               HALVANE_STAGE_FILE=os.path.join(run, "stage"), HALVANE_OUTER_TMPDIR=outer,
               TMPDIR=os.path.join(run, "tmp"))
    os.environ["HALVANE_STAGE_FILE"] = env["HALVANE_STAGE_FILE"]
    code = 127
    if noted["signal"] is None:
        code = supervise(start(command, env), wakeup)
    # Each step runs whatever the one before it met: the line and the exit code come in any case.
    for step in (sweep, put_back_prefixes, lambda folder: shutil.rmtree(folder, ignore_errors=True)):
        try:
            step(run)
        except Exception as e:
            say(f"supervise: {e!r}")
    if noted["signal"] is not None:
        say(f"{name}: interrupted during {noted['stage']}")
        return CODES[noted["signal"]]
    return 1 if code is None else code


if __name__ == "__main__":
    os._exit(main(sys.argv[1:]))
