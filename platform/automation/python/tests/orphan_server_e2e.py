#!/usr/bin/env python3
"""End to end: a program started for automation whose starter dies before it connects ends.

Usage: orphan_server_e2e.py PROGRAM SUPPORT_DIR

In a private home (see e2e_support.enter_private_home): a starter (a shell) starts PROGRAM
--automation as a client's activation does, waits until it serves, and is killed before it ever
connected; the program must then end by itself instead of serving nobody for ever.
"""
import os
import signal
import subprocess
import sys

PROGRAM, SUPPORT_DIR = sys.argv[1:3]
sys.path.insert(0, SUPPORT_DIR)
from e2e_support import automation_pids, enter_private_home, wait_for  # noqa: E402


def running(pid):
    """pid runs and has not ended (an ended process not yet reaped by its new parent counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return False
    return text[text.rindex(")") + 2] not in "ZX"


def main():
    enter_private_home("oso-")
    socket_dir = os.path.join(os.environ["XDG_RUNTIME_DIR"], "ombrix")
    # The shell starts the program, says its id and then waits, as a client before it connects.
    starter = subprocess.Popen(["/bin/sh", "-c", '"$0" --automation & echo $!; exec sleep 600', PROGRAM],
                               stdout=subprocess.PIPE, start_new_session=True)
    try:
        pid = int(starter.stdout.readline())
        wait_for(lambda: os.path.isdir(socket_dir) and any(n.endswith(".sock") for n in os.listdir(socket_dir)), 20,
                 "the program to serve automation")
        assert running(pid), "the program ended before its starter"
        starter.kill()
        starter.wait()
        wait_for(lambda: not running(pid), 30, "the program to end after its starter died")
        print("orphan server e2e: ok")
        return 0
    finally:
        if starter.poll() is None:
            starter.kill()
            starter.wait()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    sys.exit(main())
