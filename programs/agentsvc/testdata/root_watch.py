#!/usr/bin/env python3
# A watch over a test's machine root, for the end of a test that could not end what it started
# there itself (killed by CTest's time-out, say): the agent's service runs as a daemon of its own
# session, out of reach of a kill of the test and its children.
#   root_watch.py ROOT
# It leaves the test's process tree at once (a process of a session of its own whose parent is
# gone), prints "watching" and waits for its standard input to end: the test's end, whichever
# way it came. Then it kills (SIGKILL) every process whose environment names VELDRANE_ROOT=ROOT,
# waits for their end, removes ROOT when it is still there, and ends, closing its standard output.
# A test that ended everything itself and removed ROOT leaves the watch nothing to do.
import os
import shutil
import signal
import sys
import time

# The longest the watch waits for a killed process to go.
END_WAIT = 5


def start_of(pid):
    """The start time of the process (clock ticks after boot) while it runs; None once it has
    ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as source:
            fields = source.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in ("Z", "X") else int(fields[19])


def processes_of(roots):
    """The processes whose environment names one of the machine root's paths, but this one:
    (pid, start time) each, so that a process that ends meanwhile and whose number goes to another
    (process numbers wrap, at 32768 on many machines) is not taken for it."""
    marks = [b"\0VELDRANE_ROOT=" + os.fsencode(root) + b"\0" for root in roots]
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        pid = int(name)
        start = start_of(pid)
        try:
            with open("/proc/%s/environ" % name, "rb") as source:
                environment = b"\0" + source.read()
        except OSError:
            continue
        if any(mark in environment for mark in marks) and start is not None \
                and start_of(pid) == start:
            found.append((pid, start))
    return found


def end_processes(roots):
    """Kills the processes of the machine root until none is left (a dying service may still
    have started a worker)."""
    for _ in range(10):
        left = processes_of(roots)
        if not left:
            return
        for pid, start in left:
            # Through a descriptor of the process, taken before its start time is compared: the
            # signal reaches that process, never another that got its number since.
            try:
                handle = os.pidfd_open(pid)
            except OSError:
                continue
            try:
                if start_of(pid) == start:
                    signal.pidfd_send_signal(handle, signal.SIGKILL)
            except OSError:
                pass
            finally:
                os.close(handle)
        deadline = time.monotonic() + END_WAIT
        while any(start_of(pid) == start for pid, start in left) and \
                time.monotonic() < deadline:
            time.sleep(0.01)


def main():
    root = sys.argv[1]
    roots = {root, os.path.realpath(root)}
    # Out of the test's process tree: a kill of the test and its children does not reach the
    # watch once its first process has ended.
    if os.fork() != 0:
        os._exit(0)
    os.setsid()
    if os.fork() != 0:
        os._exit(0)
    sys.stdout.write("watching\n")
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    end_processes(roots)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
