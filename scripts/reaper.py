#!/usr/bin/env python3
"""Runs a command, then waits until every process it started has ended, within a bound.

  reaper.py [--whole-prefix] SECONDS LEFTOVERS -- COMMAND [ARG...]

Exits with the command's exit status (128 + N for a signal N). Wine's CreateProcess forks twice, so a
process that a Wine program starts is no child of that program: as the command's child subreaper this
script is the parent of every such orphan. With --whole-prefix it also waits for the processes of
$WINEPREFIX that were not there when the command started (what the prefix's services started), for a
prefix that only this command uses. Wine's own session programs serve the whole session and end with
it: they are not waited for. A process still running SECONDS after the command ended is killed and
named in LEFTOVERS, one line each: its pid and command line.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no compiled copy of the module below in the source tree
from proctree import command_line, environment_value, name, reap, send, stat_fields, wait_for_an_end  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
# By the name Wine gives the process (the Linux command name); Wine's are those in system32.
SESSION_PROGRAMS = {"services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe", "rpcss.exe", "svchost.exe"}
SESSION_HOLDER = "desktophold.exe"  # scripts/wine-server.sh's window for the whole session


def serves_the_session(pid):
    program = name(pid)
    if program in ("wineserver", SESSION_HOLDER):
        return True
    return program in SESSION_PROGRAMS and command_line(pid).lower().startswith("c:\\windows\\system32\\")


def in_prefix(pid, prefix):
    return environment_value(pid, "WINEPREFIX") == prefix


# A Wine program of the prefix: Wine names the process after its .exe (the scripts' own shells and
# sleeps carry the prefix in their environment too).
def wine_program_of(pid, prefix):
    return name(pid).endswith(".exe") and in_prefix(pid, prefix)


def prefix_processes(prefix):
    if prefix is None:
        return set()
    return {int(d) for d in os.listdir("/proc") if d.isdigit() and wine_program_of(d, prefix)}


def still_running(prefix, before):
    """The processes left as (pid, start time): the start time tells a process from a later one that
    the system gives the same number."""
    me = os.getpid()
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == me:
            continue
        pid = int(d)
        fields = stat_fields(pid)
        if fields is None or fields[0] == b"Z":
            continue
        ours = int(fields[1]) == me or (prefix is not None and pid not in before and wine_program_of(pid, prefix))
        if ours and not serves_the_session(pid):
            found.append((pid, fields[19]))
    return found


def main(argv):
    whole_prefix = argv[:1] == ["--whole-prefix"]
    if whole_prefix:
        argv = argv[1:]
    if len(argv) < 4 or argv[2] != "--":
        print("reaper: usage: reaper.py [--whole-prefix] SECONDS LEFTOVERS -- COMMAND [ARG...]", file=sys.stderr)
        return 2
    bound, leftovers, command = float(argv[0]), argv[1], argv[3:]
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("reaper: this system has no child subreapers", file=sys.stderr)
        return 2
    prefix = os.environb.get(b"WINEPREFIX") if whole_prefix else None
    before = prefix_processes(prefix)
    try:
        child = subprocess.Popen(command)
    except OSError as e:
        print(f"reaper: {command[0]}: {e.strerror}", file=sys.stderr)
        return 127
    # Orphans that end meanwhile are reaped on the way.
    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == child.pid:
            break
    code = os.waitstatus_to_exitcode(status)
    code = 128 - code if code < 0 else code
    deadline = time.monotonic() + bound
    while True:
        reap()
        running = still_running(prefix, before)
        left = deadline - time.monotonic()
        if not running or left <= 0:
            break
        wait_for_an_end([pid for pid, _ in running], left)
    with open(leftovers, "w") as f:
        for pid, started in running:
            f.write(f"{pid} {command_line(pid)}\n")
            send(pid, started, signal.SIGKILL)
    reap()
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
