#!/usr/bin/env python3
"""End to end: a script drives the web host program through automation.

Usage: webhost_automation_e2e.py PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home (runtime, settings, data and cache folders of its own): registers the program,
creates "InternetExplorer.Application" (the program starts hidden, offscreen), receives the browser's
events while it navigates a page with sub-resources and a frame on the local test server, reads the
document and its window object, shows and hides the window, and checks that Quit ends the program.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:4]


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
    home = tempfile.mkdtemp(prefix="owh-")
    env = dict(os.environ)
    for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        folder = os.path.join(home, key.lower())
        os.makedirs(folder, mode=0o700)
        env[key] = folder
    env.update(QT_QPA_PLATFORM="offscreen", http_proxy="", HTTP_PROXY="", no_proxy="*", LD_PRELOAD="")
    env.pop("OMBRIX_SETTINGS_DIR", None)
    os.environ.clear()
    os.environ.update(env)
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([PROGRAM, "--regserver"], check=True)
    server_dir = os.path.join(home, "server")
    os.makedirs(server_dir)
    server = subprocess.Popen([sys.executable, SERVER_SCRIPT, "--dir", server_dir, "--timeout", "60"])
    try:
        ports = os.path.join(server_dir, "ports")
        wait_for(lambda: os.path.exists(ports) and os.path.getsize(ports) > 0, 20, "the test server")
        base = "http://127.0.0.1:%d" % int(open(ports).read().split()[0])

        browser = oa.create_object("InternetExplorer.Application")
        assert program_pids(), "the program was not started for automation"
        assert browser.Visible is False, "a browser made for a client shows before it is told to"
        assert browser.ReadyState == 0 and browser.LocationURL == "", (browser.ReadyState, browser.LocationURL)

        seen = []

        class Events:
            def BeforeNavigate2(self, disp, url, flags, frame, post, headers, cancel):
                seen.append(("BeforeNavigate2", disp == browser, url))

            def NavigateComplete2(self, disp, url):
                seen.append(("NavigateComplete2", disp == browser, url))

            def DocumentComplete(self, disp, url):
                seen.append(("DocumentComplete", disp == browser, url))

            def TitleChange(self, text):
                seen.append(("TitleChange", True, text))

            def on_event(self, name, *args):
                pass  # progress and download events

        browser.advise(Events())
        page, frame = base + "/__web/page/2", base + "/__web/frame/2"
        browser.Navigate2(page)
        done = lambda: ("DocumentComplete", True, page) in seen
        browser.pump_events(20, done)
        assert done(), seen
        assert browser.Busy is False and browser.ReadyState == 4, (browser.Busy, browser.ReadyState)
        assert browser.LocationURL == page, browser.LocationURL
        top = [e for e in seen if e[1]]
        framed = [e for e in seen if not e[1]]
        assert top == [("BeforeNavigate2", True, page), ("NavigateComplete2", True, page), ("TitleChange", True, "Page 2"),
                       ("DocumentComplete", True, page)], top
        assert framed == [("BeforeNavigate2", False, frame), ("NavigateComplete2", False, frame),
                          ("DocumentComplete", False, frame)], framed

        document = browser.Document
        assert document.title == "Page 2", document.title
        window = document.parentWindow
        try:
            window.get("VX_Published")
            raise AssertionError("a name never put on the window exists")
        except oa.AutomationError:
            pass
        window.execScript("var VX_Published", "jscript")
        window.put("VX_Published", 42)
        assert window.get("VX_Published") == 42
        try:
            window.execScript("document.cookie", "jscript")
            raise AssertionError("the window ran script")
        except oa.AutomationError as e:
            assert e.hr & 0xFFFFFFFF in (0x80004001, 0x80020009), hex(e.hr & 0xFFFFFFFF)

        browser.Visible = True
        assert browser.Visible is True
        browser.Visible = False

        browser.Navigate2("about:blank")
        assert browser.ReadyState == 4 and browser.Busy is False
        del document, window

        browser.Quit()
        wait_for(lambda: not program_pids(), 20, "the program to end after Quit")
        print("web host automation e2e: ok")
        return 0
    finally:
        open(os.path.join(server_dir, "stop"), "w").close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        for pid in program_pids():
            os.kill(pid, 9)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
