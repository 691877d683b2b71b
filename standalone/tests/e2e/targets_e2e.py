#!/usr/bin/env python3
"""End to end: what a script's Start captures, by the target its Attach calls chose.

Usage: targets_e2e.py CASE PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR POLL_CLIENT

POLL_CLIENT is a plain HTTP client that waits in poll and fetches "<port> <path>" when told. Each
case runs in a private home (runtime, settings and data folders of its own):
  current-session  a new object with no Attach call: Start captures the current session, here a
                   client that runs already and that no call named
  session-shell    the same with a shell that reads its commands from a pipe (`bash -s`), started
                   before Start and waiting in that read: Start returns long before the injection's
                   time-out, and the three curl commands the shell then runs are all captured
  all-sessions     AttachAllSessions by a user who is not root, with no injection service to ask:
                   Start returns, nothing is captured, and the program says why on its standard error
                   (its window is hidden); AttachCurrentSession then captures again
  newest-by-name   AttachProcessByName while two instances of one program run: the one started last
                   is captured, the other is not

The session cases run under a user id of their own (root only), so that the session they capture is
this run's processes and no other program on the machine.
"""
import os
import shutil
import subprocess
import sys
import time

CASE, PROGRAM, SERVER_SCRIPT, CLIENT_DIR, POLL_CLIENT = sys.argv[1:6]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
sys.path.insert(0, CLIENT_DIR)
from e2e_support import (TestServer, as_user_of_its_own, automation_pids, enter_private_home,  # noqa: E402
                          may_trace_running_processes, wait_for, watch_for_stall)
import ombrix_automation as oa  # noqa: E402

PROGID = "OmbrixStd.OmbrixStandAlone"
SKIP = 77  # ctest's SKIP_RETURN_CODE
# The capture controller's message when a session may not be captured (verbatim), as the program
# writes it to its standard error: "<program>: <caption>: <text>".
REFUSED = ('OmbrixStdV3: information...: InjectLibrary Failed..., "Current Sessions" or "All Sessions" options '
           "can't run in under-privileges user accounts")


class PollClient:
    """A running instance of POLL_CLIENT (or of a copy of it under another name)."""

    def __init__(self, program=POLL_CLIENT):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.process.stdout.readline() == b"ready\n", "the client did not start"

    def fetch(self, port, path):
        self.process.stdin.write(b"%d %s\n" % (port, path.encode()))
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        assert answer == b"200 hello\n", answer

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Recorder:
    """The event sink: the URL of each new request."""

    def __init__(self):
        self.urls = []

    def OnNewEntry(self, entry, discard):
        self.urls.append(entry.URL)

    def OnUpdateEntry(self, entry):
        pass


def paths(urls):
    """The last part of each URL: the client sends no port in its Host line, so the URL has none."""
    return [u.rsplit("/", 1)[-1] for u in urls]


def start_and_capture(app, seen, port, captured, uncaptured=None):
    """Start, then each (client, path) fetches its path, the uncaptured one first; after Stop the
    events and the program's log both hold the captured one's request and nothing else."""
    app.Start()
    assert app.IsLogging is True
    client, path = captured
    if uncaptured:
        uncaptured[0].fetch(port, "/" + uncaptured[1])
    client.fetch(port, "/" + path)
    app.pump_events(20, lambda: path in paths(seen.urls))
    if uncaptured:
        app.pump_events(0.5)  # what the other client sent would be here by now
    app.Stop()
    assert paths(seen.urls) == [path], seen.urls
    log = app.Log
    logged = paths(log.get("Item", i).URL for i in range(log.Count))
    assert logged == [path], logged


def start_program(prefix):
    home = enter_private_home(prefix)
    watch_for_stall(45, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    return home


def end_program(app):
    app.disconnect()
    wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")


def current_session(port):
    start_program("otc-")
    client = PollClient()
    try:
        app = oa.create_object(PROGID)
        seen = Recorder()
        app.advise(seen)
        start_and_capture(app, seen, port, (client, "hello.txt?session"))  # no Attach call: the current session
        end_program(app)
    finally:
        client.end()
    return 0


def waits_in_read(pid):
    """Whether the process waits in read(), as /proc shows it."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] == "0"
    except (OSError, IndexError):
        return False


def session_shell(port):
    start_program("otp-")
    shell = subprocess.Popen(["bash", "-s"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        wait_for(lambda: waits_in_read(shell.pid), 10, "the shell to wait for its commands")
        app = oa.create_object(PROGID)
        seen = Recorder()
        app.advise(seen)
        start = time.monotonic()
        app.Start()  # no Attach call: the current session, the shell among it
        took = time.monotonic() - start
        print("Start of the session with a shell reading a pipe took %.2f s" % took)
        assert app.IsLogging is True
        # The injection's time-out is 7 s: a Start that returns well before it waited for nothing.
        assert took < 5, "Start took %.2f s" % took
        names = ["hello.txt?shell%d" % i for i in (1, 2, 3)]
        commands = b"".join(b"curl -s http://127.0.0.1:%d/%s\n" % (port, name.encode()) for name in names)
        out, _ = shell.communicate(commands, timeout=30)
        assert out == b"hello\n" * 3, out
        app.pump_events(20, lambda: len(seen.urls) >= 3)
        app.Stop()
        assert sorted(paths(seen.urls)) == names, seen.urls
        end_program(app)
    finally:
        if shell.poll() is None:
            shell.kill()
        shell.wait()
    return 0


def all_sessions(port):
    home = start_program("ota-")
    client = PollClient()
    errors = os.path.join(home, "program-stderr.txt")
    try:
        # The program started for the script writes to the script's standard error: here a file.
        own = os.dup(2)
        written = os.open(errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(written, 2)
        os.close(written)
        try:
            app = oa.create_object(PROGID)
        finally:
            os.dup2(own, 2)
        seen = Recorder()
        app.advise(seen)
        app.AttachAllSessions()
        app.Start()  # returns: the refusal is the program's message, capture is stopped again
        assert app.IsLogging is False
        with open(errors) as f:
            said = f.read()
        assert REFUSED + "\n" in said, said
        client.fetch(port, "/hello.txt?all")

        app.AttachCurrentSession()
        start_and_capture(app, seen, port, (client, "hello.txt?current"))
        end_program(app)
    finally:
        client.end()
    return 0


def newest_by_name(port):
    if not may_trace_running_processes():
        return SKIP
    home = start_program("otn-")
    # A name no other process on the machine has; each instance's name is its program file's.
    name = "ombrix-twin-%d" % os.getpid()
    twin = os.path.join(home, name)
    shutil.copy(POLL_CLIENT, twin)
    older = PollClient(twin)
    newer = None
    try:
        time.sleep(0.05)  # start times count in 10 ms ticks: the second starts ticks later
        newer = PollClient(twin)
        app = oa.create_object(PROGID)
        seen = Recorder()
        app.advise(seen)
        app.AttachProcessByName(name)
        start_and_capture(app, seen, port, (newer, "hello.txt?newer"), uncaptured=(older, "hello.txt?older"))
        end_program(app)
    finally:
        older.end()
        if newer:
            newer.end()
    return 0


CASES = {"current-session": current_session, "session-shell": session_shell, "all-sessions": all_sessions,
         "newest-by-name": newest_by_name}
AS_USER_OF_ITS_OWN = ("current-session", "session-shell", "all-sessions")


def run(port):
    """The case in a private home of its own, which goes with the programs it started."""
    try:
        return CASES[CASE](port)
    finally:
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
        shutil.rmtree(os.path.dirname(os.environ["HOME"]), ignore_errors=True)


def main():
    if CASE in AS_USER_OF_ITS_OWN and os.geteuid() != 0:
        print("needs root to run a session under a user of its own")
        return SKIP
    # The server runs as the caller, outside the session under test.
    home = enter_private_home("ots-")
    server = TestServer(home, SERVER_SCRIPT)
    try:
        port = server.ports[0]
        code = as_user_of_its_own(lambda: run(port)) if CASE in AS_USER_OF_ITS_OWN else run(port)
        if code == 0:
            print("targets e2e %s: ok" % CASE)
        return code
    finally:
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
