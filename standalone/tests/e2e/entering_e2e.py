#!/usr/bin/env python3
"""End to end: a script attaches by id to a running process that must not be harmed by the attach.

Usage: entering_e2e.py CASE PROGRAM CLIENT_MODULE_DIR TEST_CLIENT SLOW_INIT

TEST_CLIENT is the injection tests' client program (its modes are listed at its top), SLOW_INIT a
library whose constructor reads descriptor 3. In a private home, the client is run as CASE says,
once alone and once with a script's AttachProcessByID + Start in the middle of its run: Start returns
within 2 s, with the program's true reason on its standard error when it refuses, and the client's
output and exit status are those of its run alone.
  loader-busy    a thread holds the loader in a library constructor that reads a pipe; the main
                 thread reads its input: refused (the loader is busy), and the library loads once
                 the pipe is written
  handler        a signal handler, which interrupted the allocator, reads a pipe: refused
  vfork-child    the child of vfork waits before its exec: refused (it runs on its parent's memory),
                 and the parent never gets the library
  traced         a process another tracer holds: refused with that tracer named
  main-exited    the main thread called pthread_exit, a worker reads the input: captured
  many-threads   200 threads and the main one on a mutex: refused in one short line
  exec-main      the main thread starts another program once it is traced (as a program may at any
                 time): refused as such; the new program runs untouched (there is no run alone to
                 compare with: only the attach makes it start it)
  session        (root: under a user of its own) twenty clients waiting in poll and one that spins,
                 and a session Start: it is not held by the spinner, which the program names on its
                 standard error; the others are captured
and with the injection tests' waiter (inject_test_waiter beside TEST_CLIENT), which waits once and
prints how its call ended:
  signal-pause   pause() woken by SIGUSR1, which comes while the program holds it: captured, and the
                 handler runs once and pause ends with EINTR, as alone
  signal-sigtimedwait  sigtimedwait() for SIGUSR1, which comes while the program holds it: captured,
                 and the call takes the signal, as alone
  sandboxed      read() under a seccomp filter: refused with that reason; it reads its line as alone
  killed         read(), pause() and nanosleep(); the program is killed at a random moment of Start,
                 a few times over (OMBRIX_E2E_KILL_RUNS, 3 by default): the waiter's call ends and the
                 waiter ends as alone every time
"""
import re
import ctypes
import os
import random
import select
import signal
import subprocess
import sys
import threading
import time

CASE, PROGRAM, CLIENT_DIR, TEST_CLIENT, SLOW_INIT = sys.argv[1:6]
sys.path.insert(0, CLIENT_DIR)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "capture_hook", "tests",
                                "support"))
from e2e_support import (as_user_of_its_own, automation_pids, enter_private_home,  # noqa: E402
                          may_trace_running_processes, wait_for, watch_for_stall)
import ombrix_automation as oa  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE
PROGID = "OmbrixStd.OmbrixStandAlone"
START_BOUND = 2.0  # seconds: Start returns within this for every case
REFUSED = b"OmbrixStdV3: information...: InjectLibrary Failed:"
SYS_READ, SYS_FUTEX, SYS_PAUSE, SYS_RT_SIGTIMEDWAIT = 0, 202, 34, 128
WAITER = os.path.join(os.path.dirname(TEST_CLIENT), "inject_test_waiter")


def waits_in(pid, number, threads=1):
    """Whether at least that many threads of the process wait in that system call."""
    count = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                    count += f.read().split()[0] == str(number)
            except (OSError, IndexError):
                pass
    except OSError:
        return False
    return count >= threads


def maps_library(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libTaplinV3.so" in f.read()
    except OSError:
        return False


class Client:
    """The test client on pipes, with a pipe of the test's as its descriptor 3 when asked."""

    def __init__(self, args, fd3=None, program=TEST_CLIENT):
        def give_fd3():
            if fd3 is not None:
                os.dup2(fd3, 3)
        # Only descriptor 3 is inherited besides the pipes (Python's own are not inheritable).
        self.process = subprocess.Popen([program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        preexec_fn=give_fd3, close_fds=False)
        self.pid = self.process.pid
        self.output = b""
        self.expect(b"ready\n")

    def expect(self, line):
        """Reads the next line, which must be that one."""
        fd = self.process.stdout.fileno()
        got = b""
        while not got.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], 10)
            assert ready, "no line from the client (had %r; expected %r)" % (got, line)
            byte = os.read(fd, 1)
            assert byte, "the client ended (had %r; expected %r)" % (got, line)
            got += byte
        self.output += got
        assert got == line, (got, line)

    def ping(self):
        self.process.stdin.write(b"ping\n")
        self.process.stdin.flush()
        self.expect(b"pong\n")

    def finish(self, sig=None):
        """Ends the client (its input closed, or that signal): its whole output and exit status."""
        if sig is not None:
            self.process.send_signal(sig)
        out, _ = self.process.communicate(timeout=20)
        return self.output + out, self.process.returncode


class Tracer:
    """Another tracer of a process (as strace is): a child of ours that seized it and waits."""

    def __init__(self, pid):
        libc = ctypes.CDLL(None, use_errno=True)
        ready_r, ready_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            ok = libc.ptrace(0x4206, pid, None, None) == 0  # PTRACE_SEIZE
            os.write(ready_w, b"1" if ok else b"0")
            while True:
                time.sleep(1)
        self.seized = os.read(ready_r, 1) == b"1"
        os.close(ready_r)
        os.close(ready_w)

    def end(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


class Attacher:
    """The script's side: AttachProcessByID + Start, with the program's standard error in a file."""

    def __init__(self, home):
        self.errors = os.path.join(home, "program-stderr.txt")
        own = os.dup(2)
        written = os.open(self.errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(written, 2)
        os.close(written)
        try:
            self.app = oa.create_object(PROGID)
        finally:
            os.dup2(own, 2)
            os.close(own)
        self.seen = 0

    def attach(self, pid):
        """Attaches and starts: whether capture runs, how long Start took, what the program said.
        Without a process id: the current session."""
        if pid is None:
            self.app.AttachCurrentSession()
        else:
            self.app.AttachProcessByID(pid)
        start = time.monotonic()
        self.app.Start()
        took = time.monotonic() - start
        logging = self.app.IsLogging
        if logging:
            self.app.Stop()
        with open(self.errors, "rb") as f:
            said = f.read()[self.seen:]
        self.seen += len(said)
        print("Start for %s took %.2f s; capture %s; the program said %r" % (CASE, took, logging, said))
        return logging, took, said

    def end(self):
        self.app.disconnect()
        del self.app
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")


def loader_busy(attacher):
    r, w = os.pipe()
    client = Client(["dlopen-ctor", SLOW_INIT], fd3=r)
    os.close(r)
    wait_for(lambda: waits_in(client.pid, SYS_READ, threads=2), 10, "both threads to wait in read")
    answer = attacher.attach(client.pid) if attacher else None
    client.ping()
    os.write(w, b"x")
    client.expect(b"dlopen done\n")
    client.ping()
    os.close(w)
    return client.finish(), answer


def handler(attacher):
    r, w = os.pipe()
    client = Client(["handler-read"], fd3=r)
    os.close(r)
    os.kill(client.pid, signal.SIGUSR1)
    client.expect(b"in handler\n")
    wait_for(lambda: waits_in(client.pid, SYS_READ), 10, "the handler to wait in read")
    answer = attacher.attach(client.pid) if attacher else None
    os.write(w, b"x")
    client.expect(b"handler got x\n")
    os.close(w)
    return client.finish(signal.SIGTERM), answer


def vfork_child(attacher):
    client = Client(["vfork"])
    child = [0]

    def find_child():
        try:
            with open("/proc/%d/task/%d/children" % (client.pid, client.pid)) as f:
                child[0] = int(f.read().split()[0])
            return waits_in(child[0], SYS_PAUSE)
        except (OSError, IndexError, ValueError):
            return False
    wait_for(find_child, 10, "the vfork child to wait")
    answer = attacher.attach(child[0]) if attacher else None
    assert not maps_library(client.pid), "the parent got the library"
    os.kill(child[0], signal.SIGKILL)
    client.expect(b"vfork done\n")
    client.ping()
    return client.finish(), answer


def traced(attacher):
    client = Client(["poll"])
    tracer = Tracer(client.pid)
    try:
        assert tracer.seized, "could not trace the client"
        answer = attacher.attach(client.pid) if attacher else None
    finally:
        tracer.end()
    client.ping()
    return client.finish(), answer


def main_exited(attacher):
    client = Client(["exit-main"])
    wait_for(lambda: waits_in(client.pid, SYS_READ), 10, "the worker to wait in read")
    answer = attacher.attach(client.pid) if attacher else None
    client.ping()
    client.ping()
    return client.finish(), answer


def many_threads(attacher):
    client = Client(["threads-lock", "200"])
    wait_for(lambda: waits_in(client.pid, SYS_FUTEX, threads=201), 20, "201 threads to wait on the mutex")
    answer = attacher.attach(client.pid) if attacher else None
    return client.finish(signal.SIGKILL), answer


def exec_main(attacher):
    client = Client(["exec-traced", TEST_CLIENT, "poll"])
    answer = attacher.attach(client.pid)
    client.expect(b"ready\n")  # the new program
    client.ping()
    return client.finish(), answer


def session(attacher):
    waiting = [Client(["poll"]) for _ in range(20)]
    spinner = Client(["busy"])
    answer = None
    if attacher:
        answer = attacher.attach(None)
        for client in waiting:
            assert maps_library(client.pid), "a waiting client did not get the library"
        assert not maps_library(spinner.pid)
    outputs = []
    for client in waiting:
        client.ping()
        outputs.append(client.finish())
    outputs.append(spinner.finish(signal.SIGKILL))
    return outputs, answer


def held_by_tracer(pid):
    """Whether the process is traced and stopped for its tracer (a waiter waiting in an idle call is
    held at the first such stop)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
        return re.search(r"\nTracerPid:\s*[1-9]", status) is not None and "\nState:\tt" in status
    except OSError:
        return False


def when_traced(pid, action):
    """Runs action on a thread of its own once the process is held by a tracer (or after 2 s)."""
    def run():
        end = time.monotonic() + 2
        while not held_by_tracer(pid) and time.monotonic() < end:
            time.sleep(0.0002)
        action()
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def signal_during_start(attacher, kind, call):
    waiter = Client([kind], program=WAITER)
    wait_for(lambda: waits_in(waiter.pid, call), 10, "the waiter to wait")
    answer = None
    if attacher:
        sender = when_traced(waiter.pid, lambda: os.kill(waiter.pid, signal.SIGUSR1))
        answer = attacher.attach(waiter.pid)
        sender.join()
    else:
        os.kill(waiter.pid, signal.SIGUSR1)
    return waiter.finish(), answer


def sandboxed(attacher):
    waiter = Client(["read-restart", "filter"], program=WAITER)
    wait_for(lambda: waits_in(waiter.pid, SYS_READ), 10, "the waiter to wait")
    answer = attacher.attach(waiter.pid) if attacher else None
    waiter.process.stdin.write(b"line\n")
    waiter.process.stdin.flush()
    return waiter.finish(), answer


# The waits the program is killed in: the waiter's kind, its call, and how it is woken (a line, a
# signal once it waits in its call again, or nothing: the sleep ends).
KILLED_KINDS = (("read-restart", SYS_READ, "line"), ("pause", SYS_PAUSE, "signal"), ("nanosleep", 230, None))


def killed(attacher, kind, call, wake):
    """The program killed at a random moment once it holds the waiter; no Start answer to judge."""
    waiter = Client([kind], program=WAITER)
    wait_for(lambda: waits_in(waiter.pid, call), 10, "the waiter to wait")
    if attacher:
        delay = random.uniform(0, 0.02)

        def kill_program():
            time.sleep(delay)
            for pid in automation_pids(PROGRAM):
                os.kill(pid, signal.SIGKILL)
        killer = when_traced(waiter.pid, kill_program)
        try:
            attacher.attach(waiter.pid)
        except Exception as e:  # the program is gone: so is its answer
            print("killed after %.1f ms: %s" % (delay * 1000, type(e).__name__))
        killer.join()
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end")
    if wake == "line":
        waiter.process.stdin.write(b"line\n")
        waiter.process.stdin.flush()
    elif wake == "signal":
        wait_for(lambda: waits_in(waiter.pid, call), 10, "the waiter to wait in its call again")
        os.kill(waiter.pid, signal.SIGUSR1)
    return waiter.finish(), None


# Per case: the run, whether capture runs after Start, and what the program says (None: nothing).
CASES = {
    "loader-busy": (loader_busy, False, b"target did not reach a safe point: the program loader is busy in thread "),
    "handler": (handler, False, b" waits in read inside a signal handler"),
    "vfork-child": (vfork_child, False, b"(a child of vfork that has not started its program yet)"),
    "traced": (traced, False, b") already; a process has one tracer"),
    "main-exited": (main_exited, True, None),
    # (On a busy machine the time may run out before every thread was looked at: those looked at count.)
    "many-threads": (many_threads, False, re.compile(rb" waits in futex, and \d+ other threads likewise\n$")),
    "exec-main": (exec_main, False, b"started another program while it was being attached; it was let go untouched"),
    "session": (session, True, b"target did not reach a safe point"),
    "signal-pause": (lambda a: signal_during_start(a, "pause", SYS_PAUSE), True, None),
    "signal-sigtimedwait": (lambda a: signal_during_start(a, "sigtimedwait", SYS_RT_SIGTIMEDWAIT), True, None),
    "sandboxed": (sandboxed, False, b"runs under a system-call filter (thread "),
}
KILL_RUNS = int(os.environ.get("OMBRIX_E2E_KILL_RUNS", "3"))


def main():
    if CASE == "session":
        if os.geteuid() != 0:
            print("needs root to run a session under a user of its own")
            return SKIP
        return as_user_of_its_own(run_case)
    if not may_trace_running_processes():
        return SKIP
    return run_case()


def run_case():
    home = enter_private_home("oen-")
    watch_for_stall(50, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    if CASE == "killed":
        for kind in KILLED_KINDS:
            alone = killed(None, *kind)[0]
            for run in range(KILL_RUNS):
                attached = killed(Attacher(home), *kind)[0]
                assert attached == alone, "%s, run %d: with the attach %r, alone %r" % (kind[0], run, attached, alone)
        print("entering e2e %s: ok" % CASE)
        return 0
    run, captures, reason = CASES[CASE]
    alone = None if CASE == "exec-main" else run(None)[0]
    attacher = Attacher(home)
    try:
        attached, (logging, took, said) = run(attacher)
        assert took < START_BOUND, "Start took %.2f s" % took
        assert logging is captures, "capture %s after Start" % logging
        if reason is None:
            assert said == b"", said
        elif CASE == "session":
            # The one left out is named, with its reason, in one line; capture goes on with the others.
            # (This script's own process, which changed its user, is not dumpable: refused too.)
            assert re.match(rb"OmbrixStdV3: information\.\.\.: capture of the session left out \d+ of \d+ processes; ",
                            said), said
            assert said.count(b"(inject_test_client): target did not reach a safe point") == 1, said
            assert said.count(b"\n") == 1, said
        else:
            assert said.startswith(REFUSED), said
            assert reason.search(said) if isinstance(reason, re.Pattern) else reason in said, said
            assert said.count(b"\n") == 1 and len(said) < 400, "not one short line: %r" % said
        if alone is not None:
            assert attached == alone, "with the attach %r, alone %r" % (attached, alone)
        attacher.end()
        print("entering e2e %s: ok" % CASE)
        return 0
    finally:
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)


if __name__ == "__main__":
    sys.exit(main())
