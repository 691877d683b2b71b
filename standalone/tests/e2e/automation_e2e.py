#!/usr/bin/env python3
"""End to end: a script drives the stand-alone program through automation.

Usage: automation_e2e.py PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home (runtime, settings and data folders of its own): registers the program, creates
"OmbrixStd.OmbrixStandAlone" (the program starts hidden, offscreen), attaches to a running client by
its id, receives OnNewEntry for the client's requests against the local test server, reads URL,
status and content, discards one, saves a compact XML log, releases, and checks that the program
ended with its last client.
"""
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import (TestServer, automation_pids, enter_private_home, may_trace_running_processes,  # noqa: E402
                          wait_for)
SKIP = 77  # ctest's SKIP_RETURN_CODE


def main():
    if not may_trace_running_processes():
        return SKIP
    home = enter_private_home("ombrix-auto-e2e-")
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([PROGRAM, "--regserver"], check=True)
    server = TestServer(home, SERVER_SCRIPT)
    client = None
    try:
        base = server.base
        go = os.path.join(home, "go")
        # The client idles in sleep (a safe point for the injector) until told to fetch, and says so
        # on its standard output once it is there. It fetches itself: a process attached by its id
        # is captured, not the children it starts afterwards.
        fetch = ("import os, sys, time, urllib.request\n"
                 "end = time.time() + 30\n"
                 "print('ready', flush=True)\n"
                 "while not os.path.exists(sys.argv[1]) and time.time() < end: time.sleep(0.02)\n"
                 "for url in sys.argv[2:]: sys.stdout.write(urllib.request.urlopen(url).read().decode())\n")
        client = subprocess.Popen([sys.executable, "-c", fetch, go, base + "/hello.txt", base + "/data.json"],
                                  stdout=subprocess.PIPE)
        assert client.stdout.readline() == b"ready\n", "the client did not start"

        app = oa.create_object("OmbrixStd.OmbrixStandAlone")
        assert automation_pids(PROGRAM), "the program was not started for automation"
        assert app.Visible is False, "the window of a program started for automation shows"

        seen = []

        class Sink:
            def OnNewEntry(self, entry, discard):
                url = entry.URL  # read back from the program while it waits for this event
                seen.append(url)
                if url.endswith("/data.json"):
                    discard.value = True  # kept out of the log

            def OnUpdateEntry(self, entry):
                pass

        app.advise(Sink())
        app.AttachProcessByID(client.pid)
        app.Start()
        open(go, "w").close()
        out, _ = client.communicate(timeout=30)
        assert client.returncode == 0 and out.startswith(b"hello\n"), "the client failed: %r" % out
        app.pump_events(10, lambda: len(seen) >= 2)
        assert sorted(seen) == [base + "/data.json", base + "/hello.txt"], seen

        app.Stop()
        log = app.Log
        assert log.Count == 1, log.Count
        entry = log.get("Item", 0)
        assert entry.URL == base + "/hello.txt", entry.URL
        assert entry.StatusCode == 200, entry.StatusCode
        assert bytes(entry.ResponseContent.Data) == b"hello\n", entry.ResponseContent.Data
        del entry, log
        log_file = os.path.join(home, "capture.xml")
        app.SaveLog(log_file, 1)  # the compact XML log
        root = ET.parse(log_file).getroot()
        text = ET.tostring(root, encoding="unicode")
        assert "/hello.txt" in text and "/data.json" not in text, text[:2000]

        app.disconnect()
        del app
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")
        print("automation e2e: ok")
        return 0
    finally:
        if client and client.poll() is None:
            client.kill()
        server.stop()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)


if __name__ == "__main__":
    sys.exit(main())
