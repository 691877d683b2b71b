#!/usr/bin/env python3
"""End to end: a capture takes every process of its target, from its Start on.

Usage: whole_target_e2e.py CASE PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR SHELL_RUNNER

SHELL_RUNNER runs the commands it reads through system() and popen(). Each case runs in a private
home. Clients tag their requests and write, once each answer came, the tag, the clock when it was
sent and when its answer came (CLOCK_MONOTONIC, as here); what was captured is what the script gets
as OnNewEntry.
  moved-at-once           a program started under capture starts a child while its capture is
                          stopped; the child sends from its birth (its library waits for a queue that
                          is not there) and is captured by its id 0.3 s after its birth: what it sends
                          after Start is shown within a 2 s capture, what it sent before is not
  exec-by-id              a running process captured by its id execs Python, which execs bash running
                          curl: what each of them sends after Start is shown
  session-shell-commands  a C program that ran before Start runs curl through system() and popen()
                          under a session capture: every request is shown, and the functions give the
                          commands' statuses and output as without capture (run under a user of its
                          own, so that the session is this run's processes: root only)
  killed-program          a program killed (SIGKILL) while its capture's queue was open leaves the
                          queue's socket; the next program started removes it, and leaves none
  by-id-no-runtime        a running process without XDG_RUNTIME_DIR and HOME captured by its id:
                          what it sends after Start is shown; as root, Start over another user's
                          process, which cannot reach the capture's queue, says so
  session-dropped-env     under a session capture, programs started with `env -i`, `env -u`,
                          Python's env= and Perl's %ENV (none keeps XDG_RUNTIME_DIR or HOME), by a
                          host that ran before Start without them and by shells started after Start:
                          every request is shown (a user of its own: root only)
  session-forking         shells fork a subshell every 10 ms (each runs curl 1 s later) while a
                          session capture starts: every request made after Start returned is shown,
                          those of subshells born during Start too (a user of its own: root only)
"""
import os
import re
import signal
import stat
import subprocess
import sys
import time

CASE, PROGRAM, SERVER_SCRIPT, CLIENT_DIR, SHELL_RUNNER = sys.argv[1:6]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
sys.path.insert(0, CLIENT_DIR)
from e2e_support import (TestServer, as_user_of_its_own, automation_pids, enter_private_home,  # noqa: E402
                          may_trace_running_processes, new_scripted_program, read_log, release_program,
                          unused_uid, wait_for, watch_for_stall, write_script)
# Loaded now, with what it imports: a case run under a user of its own may not read this Python's files.
import ombrix_automation  # noqa: E402,F401

PROGID = "OmbrixStd.OmbrixStandAlone"
SKIP = 77  # ctest's SKIP_RETURN_CODE
QUEUE_BASE = "Ombrix_StdV3"  # the capture queues' names start with it (road/Names.h)

# A parent started under capture: once the file `spawn` exists it starts CHILD and waits for it.
PARENT = """\
import os, subprocess, sys, time
spawn, child, url, logs = @spawn@, @child@, @url@, @logs@
end = time.monotonic() + 40
while not os.path.exists(spawn) and time.monotonic() < end:
    time.sleep(0.02)
subprocess.run([sys.executable, child, url, logs])
"""
# From its birth (told in `child.pid` with the clock) a request every 0.05 s until `stop` exists.
CHILD = """\
import os, sys, time, urllib.request
url, logs = sys.argv[1], sys.argv[2]
with open(os.path.join(logs, "child.pid.new"), "w") as f:
    f.write("%d %r" % (os.getpid(), time.monotonic()))
os.rename(os.path.join(logs, "child.pid.new"), os.path.join(logs, "child.pid"))
out = open(os.path.join(logs, "child"), "a", buffering=1)
end = time.monotonic() + 30
n = 0
while not os.path.exists(os.path.join(logs, "stop")) and time.monotonic() < end:
    t = time.monotonic()
    urllib.request.urlopen("%s?n=%d" % (url, n)).read()
    out.write("%d %r %r\\n" % (n, t, time.monotonic()))
    n += 1
    time.sleep(0.05)
"""
# A process captured by its id: requests every 0.05 s until `go` exists, then it execs SECOND.
FIRST = """\
import os, sys, time, urllib.request
url, logs, go, second = @url@, @logs@, @go@, @second@
out = open(os.path.join(logs, "first"), "a", buffering=1)
end = time.monotonic() + 30
n = 0
while not os.path.exists(go) and time.monotonic() < end:
    t = time.monotonic()
    urllib.request.urlopen("%s?n=a%d" % (url, n)).read()
    out.write("a%d %r %r\\n" % (n, t, time.monotonic()))
    n += 1
    time.sleep(0.05)
out.close()
os.execv(sys.executable, [sys.executable, second])
"""
# Python in the same process: five requests, then it execs bash, which runs curl three times.
SECOND = """\
import os, sys, time, urllib.request
url, logs = @url@, @logs@
out = open(os.path.join(logs, "second"), "a", buffering=1)
for n in range(5):
    t = time.monotonic()
    urllib.request.urlopen("%s?n=b%d" % (url, n)).read()
    out.write("b%d %r %r\\n" % (n, t, time.monotonic()))
out.close()
third = os.path.join(logs, "third")
os.execv("/bin/bash", ["bash", "-c", "for i in 0 1 2; do curl -q -sS --http1.1 -o /dev/null '%s?n=c'$i && "
                       "echo c$i >> '%s'; done; sleep 0.5" % (url, third)])
"""


def pump_until(app, predicate, seconds):
    """Delivers the program's events until predicate() (looked at between events and every 0.1 s), or
    for SECONDS at most."""
    end = time.monotonic() + seconds
    while not predicate() and time.monotonic() < end:
        app.pump_events(0.1, predicate)


def shown(sink, url, tags):
    return [tag for tag in tags if "%s?n=%s" % (url, tag) in sink.seen]


def moved_at_once(home, server):
    url = server.base + "/M"
    logs = os.path.join(home, "logs")
    os.makedirs(logs)
    spawn = os.path.join(home, "spawn")
    child = write_script(os.path.join(home, "child.py"), CHILD)
    parent = write_script(os.path.join(home, "parent.py"), PARENT, spawn=spawn, child=child, url=url, logs=logs)
    app, sink = new_scripted_program(PROGID)
    try:
        app.AttachNewProcess(parent)
        app.Start()
        app.pump_events(0.5)
        app.Stop()
        stopped = time.monotonic()
        open(spawn, "w").close()  # the child is born while the capture is stopped
        pid_file = os.path.join(logs, "child.pid")
        wait_for(lambda: os.path.exists(pid_file), 20, "the child to start")
        with open(pid_file) as f:
            pid, born = f.read().split()
        pid, born = int(pid), float(born)
        wait_for(lambda: read_log(os.path.join(logs, "child")), 20, "the child's first request")
        time.sleep(max(0.0, born + 0.3 - time.monotonic()))
        app.AttachProcessByID(pid)
        starting = time.monotonic()
        app.Start()
        started = time.monotonic()
        app.pump_events(2)
        stopping = time.monotonic()
        app.Stop()
        requests = read_log(os.path.join(logs, "child"))
        after = [tag for tag, t, answered in requests if t >= started and answered + 0.1 < stopping]
        before = [tag for tag, t, answered in requests if stopped < t and answered + 0.05 < starting]
        assert len(after) >= 5, "the child sent too little while captured to tell: %d" % len(after)
        missing = sorted(set(after) - set(shown(sink, url, after)), key=int)
        assert not missing, "sent after Start and not shown within the capture: %s of %d" % (missing, len(after))
        assert not shown(sink, url, before), "sent while stopped and shown: %s" % shown(sink, url, before)
        print("whole target e2e: moved-at-once ok (%d requests after Start, %d before)" % (len(after), len(before)))
    finally:
        open(os.path.join(logs, "stop"), "w").close()
        release_program(app, PROGRAM)


def exec_by_id(home, server):
    url = server.base + "/X"
    logs = os.path.join(home, "logs")
    os.makedirs(logs)
    go = os.path.join(home, "go")
    second = write_script(os.path.join(home, "second.py"), SECOND, url=url, logs=logs)
    first = write_script(os.path.join(home, "first.py"), FIRST, url=url, logs=logs, go=go, second=second)
    target = subprocess.Popen([first])  # runs already, not under capture
    app, sink = new_scripted_program(PROGID)
    try:
        wait_for(lambda: read_log(os.path.join(logs, "first")), 20, "the process to send")
        app.AttachProcessByID(target.pid)
        app.Start()
        started = time.monotonic()
        pump_until(app, lambda: any(t >= started and "%s?n=%s" % (url, tag) in sink.seen
                                    for tag, t, _ in read_log(os.path.join(logs, "first"))), 20)
        open(go, "w").close()
        pump_until(app, lambda: target.poll() is not None, 30)
        assert target.returncode == 0, "the process ended with %s" % target.returncode
        app.pump_events(1)
        app.Stop()
        firsts = [tag for tag, t, _ in read_log(os.path.join(logs, "first")) if t >= started]
        seconds = [tag for tag, _, _ in read_log(os.path.join(logs, "second"))]
        with open(os.path.join(logs, "third")) as f:
            thirds = f.read().split()
        assert len(seconds) == 5 and len(thirds) == 3, (seconds, thirds)
        for program, tags in (("the process", firsts), ("Python it execs", seconds), ("curl under bash", thirds)):
            missing = sorted(set(tags) - set(shown(sink, url, tags)))
            assert not missing, "%s: sent after Start and not shown: %s" % (program, missing)
        print("whole target e2e: exec-by-id ok (%d, %d and %d requests)" % (len(firsts), len(seconds), len(thirds)))
    finally:
        open(go, "w").close()
        if target.poll() is None:
            target.kill()
        target.wait()
        release_program(app, PROGRAM)


class ShellRunner:
    """A running SHELL_RUNNER: run(way, command) answers the command's output and the status."""

    def __init__(self):
        self.process = subprocess.Popen([SHELL_RUNNER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.process.stdout.readline() == b"ready\n", "the runner did not start"

    def run(self, way, command):
        self.process.stdin.write(("%s %s\n" % (way, command)).encode())
        self.process.stdin.flush()
        output = b""
        while True:
            line = self.process.stdout.readline()
            assert line, "the runner ended"
            if line.startswith(b"status "):
                return output, int(line.split()[1])
            output += line

    def end(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def session_shell_commands(port):
    enter_private_home("ows-")
    watch_for_stall(45, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    runner = ShellRunner()  # runs before Start
    try:
        app, sink = new_scripted_program(PROGID)
        app.Start()  # no Attach call: the current session
        base = "http://127.0.0.1:%d/hello.txt" % port
        tags = []
        for i in range(3):
            for way in ("system", "popen"):
                tag = "%s%d" % (way, i)
                out, status = runner.run(way, "curl -q -sS --http1.1 '%s?n=%s'" % (base, tag))
                assert (out, status) == (b"hello\n", 0), (way, out, status)
                tags.append(tag)
        # What the functions give is the command's, as without capture.
        assert runner.run("system", "exit 3") == (b"", 3 << 8)
        assert runner.run("popen", "echo \"it's\" \"$0\"; exit 5") == (b"it's sh\n", 5 << 8)
        # A command the shell reads as its options: as without capture (`sh -c -v` wants a command).
        assert runner.run("system", "-v") == (b"", 2 << 8)
        pump_until(app, lambda: len(shown(sink, base, tags)) == len(tags), 20)
        app.Stop()
        missing = sorted(set(tags) - set(shown(sink, base, tags)))
        assert not missing, "started through system() or popen() and not shown: %s" % missing
        release_program(app, PROGRAM)
    finally:
        runner.end()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
    print("whole target e2e: session-shell-commands ok")
    return 0


# A sender: a request every 0.05 s until `stop` exists, each logged with its clock once answered.
SENDER = """\
import os, sys, time, urllib.request
url, log, stop = sys.argv[1:4]
out = open(log, "a", buffering=1)
n = 0
while not os.path.exists(stop):
    t = time.monotonic()
    urllib.request.urlopen("%s?n=%d" % (url, n)).read()
    out.write("%d %r %r\\n" % (n, t, time.monotonic()))
    n += 1
    time.sleep(0.05)
"""
WITHOUT_RUNTIME = ("env", "-u", "XDG_RUNTIME_DIR", "-u", "HOME")


class ProgramErrors:
    """A scripted program whose standard error goes to a file: said() answers what it wrote since the
    last call."""

    def __init__(self, path):
        self.path = path
        own = os.dup(2)
        written = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(written, 2)
        os.close(written)
        try:
            self.app, self.sink = new_scripted_program(PROGID)
        finally:
            os.dup2(own, 2)
            os.close(own)
        self.seen = 0

    def said(self):
        with open(self.path, "rb") as f:
            text = f.read()[self.seen:]
        self.seen += len(text)
        return text


def by_id_no_runtime(home, server):
    url = server.base + "/R"
    log, stop = os.path.join(home, "sender.log"), os.path.join(home, "stop")
    sender = write_script(os.path.join(home, "sender.py"), SENDER)
    target = subprocess.Popen(WITHOUT_RUNTIME + (sys.executable, sender, url, log, stop))
    program = ProgramErrors(os.path.join(home, "program-stderr.txt"))
    app, sink = program.app, program.sink
    try:
        wait_for(lambda: read_log(log), 20, "the process to send")
        app.AttachProcessByID(target.pid)
        app.Start()
        started = time.monotonic()
        pump_until(app, lambda: sum(t >= started for _, t, _ in read_log(log)) >= 20, 20)
        stopping = time.monotonic()
        app.Stop()
        after = [tag for tag, t, answered in read_log(log) if t >= started and answered + 0.1 < stopping]
        assert len(after) >= 10, "the process sent too little while captured: %d" % len(after)
        missing = sorted(set(after) - set(shown(sink, url, after)), key=int)
        assert not missing, "sent after Start and not shown: %s of %d" % (missing, len(after))
        assert program.said() == b"", program.said()
        print("whole target e2e: by-id-no-runtime ok (%d requests)" % len(after))
        if os.geteuid() != 0:
            return
        # Another user's process (the program runs as root, so it may enter it): the capture's queue
        # folder is not that user's, and Start says so.
        uid = unused_uid()
        other = subprocess.Popen(["/usr/bin/python3", "-c", "import time\nwhile True: time.sleep(0.05)"],
                                 user=uid, group=uid, extra_groups=[], cwd="/")
        try:
            time.sleep(0.3)
            app.AttachProcessByID(other.pid)
            app.Start()
            logging = app.IsLogging
            said = program.said()
            assert not logging, "captures a process that cannot reach its queue"
            assert re.search(rb"process %d \(python3[.0-9]*\) cannot reach the capture's queue in /" % other.pid, said), said
            print("whole target e2e: another user's process: %r" % said)
        finally:
            other.kill()
            other.wait()
    finally:
        open(stop, "w").close()
        if target.poll() is None:
            target.wait(timeout=10)
        release_program(app, PROGRAM)


# Four ways of starting curl with an environment of its own (no XDG_RUNTIME_DIR, no HOME); TAG is
# replaced by the request's tag, URL by the address.
DROPPING_WAYS = {
    "env-i": "env -i PATH=/usr/bin:/bin curl -q -sS --http1.1 -o /dev/null 'URL?n=TAG'",
    "env-u": "env -u XDG_RUNTIME_DIR -u HOME curl -q -sS --http1.1 -o /dev/null 'URL?n=TAG'",
    "python": "/usr/bin/python3 -c 'import subprocess; subprocess.run([\"curl\", \"-q\", \"-sS\", "
              "\"--http1.1\", \"-o\", \"/dev/null\", \"URL?n=TAG\"], env={\"PATH\": \"/usr/bin:/bin\"})'",
    "perl": "perl -e '%ENV = (PATH => \"/usr/bin:/bin\"); system(\"curl\", \"-q\", \"-sS\", \"--http1.1\", "
            "\"-o\", \"/dev/null\", \"URL?n=TAG\")'",
}


def dropping_commands(url, prefix):
    """(tag, shell command) for each way, the tags starting with prefix."""
    return [(prefix + way, command.replace("URL", url).replace("TAG", prefix + way))
            for way, command in DROPPING_WAYS.items()]


def session_dropped_env(port):
    home = enter_private_home("owd-")
    watch_for_stall(45, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    url = "http://127.0.0.1:%d/hello.txt" % port
    go, done = os.path.join(home, "go"), os.path.join(home, "done")
    host_commands = dropping_commands(url, "host-")
    # A host that runs before Start without the variables; it starts its programs once `go` exists.
    host = subprocess.Popen(WITHOUT_RUNTIME + ("/bin/sh", "-c", "while [ ! -e '%s' ]; do sleep 0.02; done; %s; touch '%s'"
                                               % (go, "; ".join(c for _, c in host_commands), done)))
    runner = ShellRunner()  # runs before Start; the shells of its system() and popen() are born after
    try:
        app, sink = new_scripted_program(PROGID)
        app.Start()  # the current session
        open(go, "w").close()
        tags = [tag for tag, _ in host_commands]
        for way in ("system", "popen"):
            for tag, command in dropping_commands(url, way + "-"):
                assert runner.run(way, command)[1] == 0, (way, command)
                tags.append(tag)
        wait_for(lambda: os.path.exists(done), 20, "the host's programs to end")
        pump_until(app, lambda: len(shown(sink, url, tags)) == len(tags), 20)
        app.Stop()
        missing = sorted(set(tags) - set(shown(sink, url, tags)))
        assert not missing, "started without the runtime folder and not shown: %s of %d" % (missing, len(tags))
        release_program(app, PROGRAM)
    finally:
        runner.end()
        open(go, "w").close()
        host.wait(timeout=20)
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
    print("whole target e2e: session-dropped-env ok (%d requests)" % len(tags))
    return 0


def session_forking(port):
    home = enter_private_home("owf-")
    watch_for_stall(45, (PROGRAM,))
    subprocess.run([PROGRAM, "--regserver"], check=True)
    url = "http://127.0.0.1:%d/hello.txt" % port
    log, stop = os.path.join(home, "sent"), os.path.join(home, "stop")
    # Each subshell logs its tag and the boot-time clock when its curl began, once the answer came.
    # Two such shells, so that more subshells are born while Start runs.
    forking = subprocess.Popen(["/bin/bash", "-c", """\
for shell in 1 2; do
  i=0
  while [ ! -e '%s' ]; do
    (sleep 1; read t _ < /proc/uptime; curl -q -sS --http1.1 -o /dev/null '%s?n='$shell$i && echo "$shell$i $t" >> '%s') &
    i=$((i + 1))
    sleep 0.01
  done &
done
wait""" % (stop, url, log)])
    try:
        time.sleep(1.5)
        program = ProgramErrors(os.path.join(home, "program-stderr.txt"))
        app, sink = program.app, program.sink
        starting = time.clock_gettime(time.CLOCK_BOOTTIME)
        app.Start()  # the current session
        started = time.clock_gettime(time.CLOCK_BOOTTIME)
        app.pump_events(2)
        open(stop, "w").close()
        forking.wait(timeout=20)

        def after():
            with open(log) as f:
                return [tag for tag, t in (line.split() for line in f) if float(t) >= started + 0.01]
        pump_until(app, lambda: len(shown(sink, url, after())) == len(after()), 20)
        app.Stop()
        tags = after()
        with open(log) as f:
            print("whole target e2e: %d requests in all, %d after Start" % (len(f.readlines()), len(tags)))
        assert len(tags) >= 10, "too few requests after Start to tell: %d" % len(tags)
        missing = sorted(set(tags) - set(shown(sink, url, tags)), key=int)
        # Where the session's time-out (1.2 s) ran out before every process was entered (a machine too
        # busy for the shells to reach a safe point by then), Start says that it left processes out:
        # then, and only then, what their children sent may be missing.
        said = program.said()
        told = started - starting >= 1.2 and b"capture of the session left out" in said
        assert not missing or told, "sent after Start and not shown, within the time-out: %s of %d (Start took " \
            "%.2f s); it said %r" % (missing, len(tags), started - starting, said)
        if missing:
            print("whole target e2e: %s of %d not shown; Start said %r" % (missing, len(tags), said[:300]))
        release_program(app, PROGRAM)
    finally:
        open(stop, "w").close()
        if forking.poll() is None:
            forking.kill()
        forking.wait()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
    print("whole target e2e: session-forking ok (%d requests after Start, which took %.2f s)" % (
        len(tags), started - starting))
    return 0


def queue_sockets():
    """The capture queues' sockets in the queue folder (the runtime folder's, private here)."""
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "ombrix")
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if name.startswith(QUEUE_BASE) and
                  stat.S_ISSOCK(os.lstat(os.path.join(folder, name)).st_mode))


def killed_program(home, server):
    stop = os.path.join(home, "stop")
    client = write_script(os.path.join(home, "client.py"), """\
import os, time, urllib.request
url, stop = @url@, @stop@
end = time.monotonic() + 40
while not os.path.exists(stop) and time.monotonic() < end:
    urllib.request.urlopen(url).read()
    time.sleep(0.1)
""", url=server.base + "/K", stop=stop)
    try:
        app, sink = new_scripted_program(PROGID)
        app.AttachNewProcess(client)
        app.Start()
        app.pump_events(20, lambda: sink.urls)
        left = queue_sockets()
        assert left, "no capture queue while capturing"
        for pid in automation_pids(PROGRAM):
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the killed program to end")
        try:
            app.disconnect()
        except OSError:
            pass  # (its connection went with it)
        assert queue_sockets() == left, "the killed program's socket is the fixture: %s" % queue_sockets()

        app, sink = new_scripted_program(PROGID)
        assert not queue_sockets(), "left when the next program started: %s" % queue_sockets()
        app.AttachNewProcess(client)
        app.Start()
        app.pump_events(20, lambda: sink.urls)
        assert len(queue_sockets()) == 1, queue_sockets()
        app.Stop()
        release_program(app, PROGRAM)
        assert not queue_sockets(), "left when the program ended: %s" % queue_sockets()
        print("whole target e2e: killed-program ok (%s removed)" % left)
    finally:
        open(stop, "w").close()


def main():
    if CASE in ("moved-at-once", "exec-by-id") and not may_trace_running_processes():
        return SKIP
    if CASE == "by-id-no-runtime" and not may_trace_running_processes():
        return SKIP
    if CASE.startswith("session-") and os.geteuid() != 0:
        print("needs root to run a session under a user of its own")
        return SKIP
    home = enter_private_home("ombrix-whole-")
    server = TestServer(home, SERVER_SCRIPT)
    try:
        sessions = {"session-shell-commands": session_shell_commands, "session-dropped-env": session_dropped_env,
                    "session-forking": session_forking}
        if CASE in sessions:
            # The server runs as the caller, outside the session under test.
            return as_user_of_its_own(lambda: sessions[CASE](server.ports[0]))
        subprocess.run([PROGRAM, "--regserver"], check=True)
        watch_for_stall(50, [PROGRAM])
        {"moved-at-once": moved_at_once, "exec-by-id": exec_by_id, "killed-program": killed_program,
         "by-id-no-runtime": by_id_no_runtime}[CASE](home, server)
        return 0
    finally:
        server.stop()
        for p in automation_pids(PROGRAM):
            os.kill(p, 9)


if __name__ == "__main__":
    sys.exit(main())
