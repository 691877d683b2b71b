#!/usr/bin/env python3
"""End to end: a script attaches by id to a process that waits in an ordinary blocking call.

Usage: waiting_e2e.py CASE PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home (runtime, settings and data folders of its own): a Python client is started and
left waiting in the call CASE names; the script attaches to it by its id and starts capture; the
client then gets the library at once (Start returns long before the injection's time-out), its
call gets exactly what the test sends, and the one request it makes once woken is captured:
  accept      accept() of a listening socket; woken by a connection that sends a byte
  stdin       read() of its standard input, a pipe; woken by a byte
  fifo-read   read() of a FIFO; woken by a byte
  fifo-open   open() of a FIFO that has no writer yet; woken by a writer that sends a byte
  lock        a lock's acquire(); woken by a signal whose handler releases it
"""
import os
import signal
import socket
import subprocess
import sys
import time

CASE, PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
sys.path.insert(0, CLIENT_DIR)
from e2e_support import (TestServer, UrlSink, automation_pids, enter_private_home, may_trace_running_processes,  # noqa: E402
                          wait_for, watch_for_stall)
import ombrix_automation as oa  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE
# What the injection waits at most for a process to reach a safe point (the program's kHookInjectTimeout):
# a Start that returns well before it found the client where it waits.
INJECT_TIMEOUT = 1.2

# The client: says "ready" (and the port it listens on), waits in its call, then says "woke " and
# what the call got, fetches the URL and says what it answered.
CLIENT = r"""
import os, signal, socket, sys, threading, urllib.request
mode, url, fifo = sys.argv[1:4]
if mode == "accept":
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    print("ready %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    got = conn.recv(1)
elif mode == "stdin":
    print("ready", flush=True)
    got = sys.stdin.buffer.read(1)
elif mode in ("fifo-read", "fifo-open"):
    print("ready", flush=True)
    fd = os.open(fifo, os.O_RDONLY)
    got = os.read(fd, 1)
elif mode == "lock":
    lock = threading.Lock()
    lock.acquire()
    signal.signal(signal.SIGUSR1, lambda *_: lock.release())
    print("ready", flush=True)
    lock.acquire()
    got = b"released"
print("woke " + got.decode(), flush=True)
sys.stdout.write(urllib.request.urlopen(url).read().decode())
"""

# The system call the client waits in, by case (x86-64 numbers): accept4, read, read, openat, futex.
WAITS_IN = {"accept": 288, "stdin": 0, "fifo-read": 0, "fifo-open": 257, "lock": 202}


def waits_in(pid, number):
    """Whether the process's main thread waits in that system call, as /proc shows it."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] == str(number)
    except (OSError, IndexError):
        return False


def maps_library(pid):
    with open("/proc/%d/maps" % pid) as f:
        return "libTaplinV3.so" in f.read()


def main():
    if not may_trace_running_processes():
        return SKIP
    home = enter_private_home("ombrix-wait-e2e-")
    watch_for_stall(45, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    server = TestServer(home, SERVER_SCRIPT)
    client = None
    keep = []
    try:
        url = server.base + "/hello.txt?" + CASE
        fifo = os.path.join(home, "fifo")
        os.mkfifo(fifo)
        if CASE == "fifo-read":
            # A writer of the test's (also a reader, so its open does not wait): the client's open
            # returns at once and its read waits.
            keep.append(os.open(fifo, os.O_RDWR))
        client = subprocess.Popen([sys.executable, "-c", CLIENT, CASE, url, fifo], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        ready = client.stdout.readline().split()
        assert ready[:1] == [b"ready"], "the client did not start: %r" % ready
        wait_for(lambda: waits_in(client.pid, WAITS_IN[CASE]), 10, "the client to wait in its call")

        app = oa.create_object("OmbrixStd.OmbrixStandAlone")
        sink = UrlSink()
        app.advise(sink)
        app.AttachProcessByID(client.pid)
        start = time.monotonic()
        app.Start()
        took = time.monotonic() - start
        print("Start with a client waiting in %s took %.2f s" % (CASE, took))
        assert app.IsLogging is True, "capture did not start"
        assert maps_library(client.pid), "the client did not get the library"
        assert took < INJECT_TIMEOUT * 0.7, "Start took %.2f s: the injection waited for its time-out" % took
        # Back in its call, as before: nothing it waits on was touched.
        wait_for(lambda: waits_in(client.pid, WAITS_IN[CASE]), 10, "the client to wait in its call again")

        if CASE == "accept":
            conn = socket.create_connection(("127.0.0.1", int(ready[1])))
            keep.append(conn)
            conn.sendall(b"x")
        elif CASE == "stdin":
            client.stdin.write(b"x")
            client.stdin.flush()
        elif CASE == "fifo-read":
            os.write(keep[0], b"x")
        elif CASE == "fifo-open":
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # the client's open waits as a reader
            keep.append(writer)
            os.write(writer, b"x")
        elif CASE == "lock":
            os.kill(client.pid, signal.SIGUSR1)
        out, _ = client.communicate(timeout=30)
        woke = b"woke released\n" if CASE == "lock" else b"woke x\n"
        assert client.returncode == 0 and out == woke + b"hello\n", "the client failed: %r" % out

        app.pump_events(10, lambda: sink.urls)
        app.Stop()
        assert sink.urls == [url], sink.urls
        app.disconnect()
        del app
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")
        print("waiting e2e %s: ok" % CASE)
        return 0
    finally:
        for item in keep:
            item.close() if hasattr(item, "close") else os.close(item)
        if client and client.poll() is None:
            client.kill()
        server.stop()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)


if __name__ == "__main__":
    sys.exit(main())
