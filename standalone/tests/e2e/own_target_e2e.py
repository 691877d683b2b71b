#!/usr/bin/env python3
"""End to end: a capture records its own target, and only what the target did between Start and Stop.

Usage: own_target_e2e.py CASE PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

Each case runs in a private home. Every client tags its requests and writes, once each answer came,
the request's number, the clock when it was sent and when its answer came (CLOCK_MONOTONIC, as
here); what was captured is what the script gets as OnNewEntry (or the URL list of a console run).
  other-process   a script starts program A under capture (AttachNewProcess), stops, attaches a
                  running process B by its id and starts: only B is recorded, none of A's requests
                  (A keeps sending); a console run made meanwhile records its own program only; a
                  new program instance capturing B records only B too
  born-stopped    program A, started under capture, starts a child every 0.25 s that sends three
                  requests at once and lingers 4 s; the script stops and starts again (same target)
                  0.05, 1 and 3 s later: what A and its children sent while capture was stopped is
                  not shown at the next Start, what they sent after it is
"""
import os
import subprocess
import sys
import time

CASE, PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
sys.path.insert(0, CLIENT_DIR)
from e2e_support import (TestServer, automation_pids, enter_private_home, may_trace_running_processes,  # noqa: E402
                          new_scripted_program, read_log, release_program, wait_for, watch_for_stall, write_script)

PROGID = "OmbrixStd.OmbrixStandAlone"
SKIP = 77  # ctest's SKIP_RETURN_CODE

# A client: until the file `stop` exists, a request to url?n=N every `every` seconds; each answered one
# is a line "N sent answered" in `log`. Started by the program (a script has no arguments) or by this
# script.
CLIENT = """\
import os, sys, time, urllib.request
url, log, stop, every = @url@, @log@, @stop@, @every@
out = open(log, "a", buffering=1)
end = time.monotonic() + 40
n = 0
while not os.path.exists(stop) and time.monotonic() < end:
    t = time.monotonic()
    urllib.request.urlopen("%s?n=%d" % (url, n)).read()
    out.write("%d %r %r\\n" % (n, t, time.monotonic()))
    n += 1
    time.sleep(every)
"""

# A parent that starts a child every 0.25 s besides its own requests; each child sends three requests
# at its start (tagged with its number) and lingers 4 s, so that one born while capture is stopped
# still runs when capture starts again.
PARENT = """\
import os, subprocess, sys, time, urllib.request
url, logs, stop, child = @url@, @logs@, @stop@, @child@
open(os.path.join(logs, "..", "parent.pid"), "w").write(str(os.getpid()))
out = open(os.path.join(logs, "parent"), "a", buffering=1)
children, n, born = [], 0, time.monotonic()
end = time.monotonic() + 40
while not os.path.exists(stop) and time.monotonic() < end:
    if time.monotonic() >= born:
        children.append(subprocess.Popen([sys.executable, child, url, logs, str(len(children))]))
        born += 0.25
    t = time.monotonic()
    urllib.request.urlopen("%s?n=%d" % (url, n)).read()
    out.write("%d %r %r\\n" % (n, t, time.monotonic()))
    n += 1
    time.sleep(0.02)
for c in children:
    c.wait()
"""
CHILD = """\
import os, sys, time, urllib.request
url, logs, k = sys.argv[1], sys.argv[2], sys.argv[3]
out = open(os.path.join(logs, "child" + k), "a", buffering=1)
for i in range(3):
    t = time.monotonic()
    urllib.request.urlopen("%s?n=c%s-%d" % (url, k, i)).read()
    out.write("c%s-%d %r %r\\n" % (k, i, t, time.monotonic()))
time.sleep(4)
"""


def capture_by_id(app, pid, seconds):
    """Captures the process with that id for SECONDS: when Start returned and when Stop was called."""
    app.AttachProcessByID(pid)
    app.Start()
    started = time.monotonic()
    app.pump_events(seconds)
    stopping = time.monotonic()
    app.Stop()
    return started, stopping


def console_run(home, command, out):
    """OmbrixStdV3 in console mode, without a display, over the command; its exit status."""
    env = dict(os.environ, DISPLAY="", WAYLAND_DISPLAY="", QT_QPA_PLATFORM="")
    return subprocess.run([PROGRAM, "/p" + command, "/d" + out, "/fURL"], env=env, timeout=40,
                          stdout=subprocess.DEVNULL).returncode


def other_process(home, server):
    url_a, url_b = server.base + "/A", server.base + "/B"
    log_a, log_b, stop = os.path.join(home, "a.log"), os.path.join(home, "b.log"), os.path.join(home, "stop")
    client_a = write_script(os.path.join(home, "a.py"), CLIENT, url=url_a, log=log_a, stop=stop, every=0.05)
    client_b = write_script(os.path.join(home, "b.py"), CLIENT, url=url_b, log=log_b, stop=stop, every=0.05)
    processes = []
    try:
        # B runs already, not under capture, and idles in sleep between its requests (a safe point).
        processes.append(subprocess.Popen([client_b]))
        app, sink = new_scripted_program(PROGID)
        app.AttachNewProcess(client_a)
        app.Start()
        wait_for(lambda: read_log(log_a), 20, "A to send")
        app.pump_events(1)
        app.Stop()
        a_stopped = time.monotonic()
        assert any(u.startswith(url_a + "?") for u in sink.seen), "A was not captured"

        started, stopping = capture_by_id(app, processes[0].pid, 2)

        # A console run while the scripted program is stopped: its own program only.
        out = os.path.join(home, "console.txt")
        assert console_run(home, "curl -q -sS --http1.1 -o /dev/null %s/C" % server.base, out) == 0
        with open(out) as f:
            listed = [line.strip() for line in f if line.strip()]
        assert listed == [server.base + "/C"], "the console run listed %s" % listed

        # Another program instance capturing B.
        release_program(app, PROGRAM)
        app, other = new_scripted_program(PROGID)
        started_again, stopping_again = capture_by_id(app, processes[0].pid, 2)
        release_program(app, PROGRAM)

        a_after = [n for n, t, _ in read_log(log_a) if t > a_stopped]
        assert len(a_after) > 20, "A sent too little after its capture stopped to tell: %d" % len(a_after)
        shown = sorted(n for n in a_after if "%s?n=%s" % (url_a, n) in sink.seen | other.seen)
        assert not shown, "A's requests recorded while another target was captured: %s" % shown
        for seen, since, until in ((sink.seen, started, stopping), (other.seen, started_again, stopping_again)):
            b = [n for n, t, answered in read_log(log_b) if since <= t and answered + 0.1 < until]
            assert len(b) > 10, "B sent too little while captured to tell: %d" % len(b)
            missing = [n for n in b if "%s?n=%s" % (url_b, n) not in seen]
            assert not missing, "B's requests sent after Start and not recorded: %s" % missing
        print("own target e2e: other-process ok (%d of A's requests left out)" % len(a_after))
    finally:
        open(stop, "w").close()
        for p in processes:
            p.wait(timeout=10)


def born_stopped(home, server):
    url = server.base + "/P"
    logs, stop = os.path.join(home, "logs"), os.path.join(home, "stop")
    os.makedirs(logs)
    child = write_script(os.path.join(home, "child.py"), CHILD)
    parent = write_script(os.path.join(home, "parent.py"), PARENT, url=url, logs=logs, stop=stop, child=child)
    app, sink = new_scripted_program(PROGID)
    try:
        app.AttachNewProcess(parent)
        app.Start()
        wait_for(lambda: read_log(os.path.join(logs, "parent")), 20, "the parent to send")
        with open(os.path.join(home, "parent.pid")) as f:
            pid = int(f.read())
        app.pump_events(1.5)
        cycles = []  # (Stop returned, Start returned, next Stop called)
        for delay in (0.05, 1, 3):
            app.Stop()
            stopped = time.monotonic()
            time.sleep(delay)
            app.AttachProcessByID(pid)
            app.Start()
            started = time.monotonic()
            app.pump_events(1.5)
            cycles.append([stopped, started, time.monotonic()])
        app.Stop()
        requests = []
        for name in os.listdir(logs):
            requests += read_log(os.path.join(logs, name))
        while_stopped, missing, after = [], [], 0
        for tag, t, answered in requests:
            shown = "%s?n=%s" % (url, tag) in sink.seen
            for stopped, started, next_stop in cycles:
                if stopped < t and answered + 0.05 < started and shown:
                    while_stopped.append(tag)
                if started <= t and answered + 0.1 < next_stop:
                    after += 1
                    if not shown:
                        missing.append(tag)
        stopped_children = [tag for tag, t, _ in requests if tag.startswith("c") and
                            any(s < t and t + 0.05 < st for s, st, _ in cycles)]
        assert len(stopped_children) > 10, "too few children sent while stopped to tell: %d" % len(stopped_children)
        assert after > 100, "too little was sent after Start to tell: %d" % after
        assert not while_stopped, "sent while capture was stopped and shown: %s" % sorted(while_stopped)
        assert not missing, "sent after Start and not shown: %s" % sorted(missing)
        print("own target e2e: born-stopped ok (%d requests after Start, %d of children while stopped)"
              % (after, len(stopped_children)))
    finally:
        open(stop, "w").close()
        release_program(app, PROGRAM)


def main():
    if CASE == "other-process" and not may_trace_running_processes():
        return SKIP
    home = enter_private_home("ombrix-own-")
    subprocess.run([PROGRAM, "--regserver"], check=True)
    watch_for_stall(50, [PROGRAM])
    server = TestServer(home, SERVER_SCRIPT)
    try:
        {"other-process": other_process, "born-stopped": born_stopped}[CASE](home, server)
        return 0
    finally:
        server.stop()
        for p in automation_pids(PROGRAM):
            os.kill(p, 9)


if __name__ == "__main__":
    sys.exit(main())
