"""What scripts/reaper.py and scripts/supervise.py read of the system's processes, from /proc."""
import os
import select
import signal


def read(pid, entry):
    try:
        with open(f"/proc/{pid}/{entry}", "rb") as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, which may hold blanks and parentheses."""
    stat = read(pid, "stat")
    return None if stat is None else stat.rsplit(b")", 1)[1].split()


def command_line(pid):
    line = read(pid, "cmdline") or b""
    return line.replace(b"\0", b" ").decode(errors="replace").strip()


def name(pid):
    return (read(pid, "comm") or b"").decode(errors="replace").strip()


def environment_value(pid, variable):
    environ = read(pid, "environ")
    if environ is None:
        return None
    start = variable.encode() + b"="
    for entry in environ.split(b"\0"):
        if entry.startswith(start):
            return entry[len(start):]
    return None


def descendants(root):
    """Every living process below ROOT as (pid, start time): the start time tells a process from a
    later one that the system gives the same number."""
    kids = {}
    alive = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        fields = stat_fields(d)
        if fields is None:
            continue
        kids.setdefault(int(fields[1]), []).append(int(d))
        if fields[0] != b"Z":
            alive[int(d)] = fields[19]
    found = []
    queue = list(kids.get(root, []))
    while queue:
        pid = queue.pop()
        queue.extend(kids.get(pid, []))
        if pid in alive:
            found.append((pid, alive[pid]))
    return found


def send(pid, started, sig):
    """Signals PID only while it is the process that was listed (its number is not reused yet)."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    except OSError:
        fd = None
    try:
        fields = stat_fields(pid)
        if fields is None or fields[19] != started:
            return
        if fd is None:
            os.kill(pid, sig)
        else:
            signal.pidfd_send_signal(fd, sig)
    except OSError:
        pass
    finally:
        if fd is not None:
            os.close(fd)


def reap():
    """Collects every child that has ended; returns {pid: wait status}."""
    ended = {}
    try:
        while True:
            pid, status = os.waitpid(-1, os.WNOHANG)
            if pid == 0:
                break
            ended[pid] = status
    except ChildProcessError:
        pass
    return ended


def wait_for_an_end(pids, seconds):
    """Waits until one of the processes has ended, for `seconds` and a second at most: a process that
    runs another program in its place is looked at again under its new name."""
    poller = select.poll()
    descriptors = []
    seconds = min(seconds, 1.0)
    try:
        for pid in pids:
            descriptors.append(os.pidfd_open(pid))
            poller.register(descriptors[-1], select.POLLIN)
    except ProcessLookupError:
        seconds = 0  # one has ended already
    except OSError:
        seconds = min(seconds, 0.1)  # no pidfd here: look again soon
    try:
        poller.poll(1000 * seconds)
    finally:
        for fd in descriptors:
            os.close(fd)
