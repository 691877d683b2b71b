#!/usr/bin/env python3
"""End to end: a script stops capture and starts it again over a program that keeps sending.

Usage: restart_e2e.py PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home: the script starts a client under capture ("AttachNewProcess", "Start"); the client
sends a request every 12 ms. Four times the script calls "Stop", waits, attaches the same process by
its id and calls "Start" again. Every request the client sent once "Start" had returned is reported
(OnNewEntry), and none it sent while capture was stopped.
"""
import os
import subprocess
import sys
import time

PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, automation_pids, enter_private_home, wait_for  # noqa: E402


def main():
    home = enter_private_home("ombrix-rs-")
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([PROGRAM, "--regserver"], check=True)
    server = TestServer(home, SERVER_SCRIPT)
    pid = None
    try:
        url = server.base + "/hello.txt"
        sent, pid_file = os.path.join(home, "sent.txt"), os.path.join(home, "client.pid")
        # Each request's number and the clock (CLOCK_MONOTONIC, as here) when it was sent, written once
        # its answer came.
        client = os.path.join(home, "every12ms.py")
        with open(client, "w") as f:
            f.write("#!%s\n"
                    "import os, time, urllib.request\n"
                    "open(%r, 'w').write(str(os.getpid()))\n"
                    "log = open(%r, 'w', buffering=1)\n"
                    "end = time.monotonic() + 7\n"
                    "n = 0\n"
                    "while time.monotonic() < end:\n"
                    "    t = time.monotonic()\n"
                    "    urllib.request.urlopen(%r + '?n=%%d' %% n).read()\n"
                    "    log.write('%%d %%r\\n' %% (n, t))\n"
                    "    n += 1\n"
                    "    time.sleep(0.012)\n" % (sys.executable, pid_file, sent, url))
        os.chmod(client, 0o700)

        app = oa.create_object("OmbrixStd.OmbrixStandAlone")
        seen = set()

        class Sink:
            def OnNewEntry(self, entry, discard):
                seen.add(entry.URL)

            def OnUpdateEntry(self, entry):
                pass

        app.advise(Sink())
        app.AttachNewProcess(client)
        app.Start()
        wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read(), 20, "the client to start")
        pid = int(open(pid_file).read())
        app.pump_events(1.2)
        cycles = []  # (Stop called, Stop returned, Start returned)
        for _ in range(4):
            stopping = time.monotonic()
            app.Stop()
            stopped = time.monotonic()
            app.pump_events(0.3)
            app.AttachProcessByID(pid)
            app.Start()
            cycles.append((stopping, stopped, time.monotonic()))
            app.pump_events(0.9)

        def client_ended():
            # (The client is the program's child: it may wait as a zombie until the program reaps it.)
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                return True
        app.pump_events(15, client_ended)
        app.pump_events(1)
        app.Stop()

        after_start, missing, while_stopped = 0, [], []
        with open(sent) as log:
            for line in log:
                n, t = line.split()
                n, t = int(n), float(t)
                shown = "%s?n=%d" % (url, n) in seen
                for k, (_, stopped, started) in enumerate(cycles):
                    next_stop = cycles[k + 1][0] if k + 1 < len(cycles) else float("inf")
                    if started <= t and t + 0.1 < next_stop:  # sent after Start, answered before the next Stop
                        after_start += 1
                        if not shown:
                            missing.append(n)
                    if stopped < t and t + 0.05 < started and shown:
                        while_stopped.append(n)
        assert after_start > 100, "the client sent too little to tell: %d" % after_start
        assert not missing, "sent after Start and not reported: %s" % missing
        assert not while_stopped, "sent while capture was stopped and reported: %s" % while_stopped

        app.disconnect()
        del app
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")
        print("restart e2e: ok (%d requests after Start)" % after_start)
        return 0
    finally:
        if pid:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        server.stop()
        for p in automation_pids(PROGRAM):
            os.kill(p, 9)


if __name__ == "__main__":
    sys.exit(main())
