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
import tempfile
import time
import xml.etree.ElementTree as ET

PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:4]
SKIP = 77  # ctest's SKIP_RETURN_CODE


def wait_for(predicate, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def program_pids():
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].decode(errors="replace") == PROGRAM and b"--automation" in argv:
            pids.append(int(name))
    return pids


def main():
    if os.geteuid() != 0:
        try:
            with open("/proc/sys/kernel/yama/ptrace_scope") as f:
                if f.read().strip() != "0":
                    print("ptrace of a running process is not permitted here (kernel.yama.ptrace_scope)")
                    return SKIP
        except OSError:
            pass
    home = tempfile.mkdtemp(prefix="ombrix-auto-e2e-")
    env = dict(os.environ)
    for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        folder = os.path.join(home, key.lower())
        os.makedirs(folder, mode=0o700)
        env[key] = folder
    env.update(QT_QPA_PLATFORM="offscreen", http_proxy="", HTTP_PROXY="", no_proxy="*", LD_PRELOAD="")
    os.environ.clear()
    os.environ.update(env)
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([PROGRAM, "--regserver"], check=True)
    server_dir = os.path.join(home, "server")
    os.makedirs(server_dir)
    server = subprocess.Popen([sys.executable, SERVER_SCRIPT, "--dir", server_dir])
    client = None
    try:
        ports = os.path.join(server_dir, "ports")
        wait_for(lambda: os.path.exists(ports) and os.path.getsize(ports) > 0, 20, "the test server")
        http_port = int(open(ports).read().split()[0])
        base = "http://127.0.0.1:%d" % http_port
        go = os.path.join(home, "go")
        # The client idles in sleep (a safe point for the injector) until told to fetch. It fetches
        # itself: a process attached by its id is captured, not the children it starts afterwards.
        fetch = ("import os, sys, time, urllib.request\n"
                 "end = time.time() + 30\n"
                 "while not os.path.exists(sys.argv[1]) and time.time() < end: time.sleep(0.02)\n"
                 "for url in sys.argv[2:]: sys.stdout.write(urllib.request.urlopen(url).read().decode())\n")
        client = subprocess.Popen([sys.executable, "-c", fetch, go, base + "/hello.txt", base + "/data.json"],
                                  stdout=subprocess.PIPE)
        time.sleep(0.3)

        app = oa.create_object("OmbrixStd.OmbrixStandAlone")
        assert program_pids(), "the program was not started for automation"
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
        wait_for(lambda: not program_pids(), 20, "the program to end with its last client")
        print("automation e2e: ok")
        return 0
    finally:
        if client and client.poll() is None:
            client.kill()
        open(os.path.join(server_dir, "stop"), "w").close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        for pid in program_pids():
            os.kill(pid, 9)


if __name__ == "__main__":
    sys.exit(main())
