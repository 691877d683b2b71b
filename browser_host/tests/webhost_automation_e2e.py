#!/usr/bin/env python3
"""End to end: a script drives the web host program through automation.

Usage: webhost_automation_e2e.py PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home (runtime, settings, data and cache folders of its own): registers the program,
creates "InternetExplorer.Application" (the program starts hidden, offscreen), receives the browser's
events while it navigates a page with sub-resources and a frame on the local test server, reads the
document and its window object, shows and hides the window, and checks that Quit ends the program;
then that a host a script made visible outlives the script and opens the window of a second start.
"""
import json
import os
import shutil
import subprocess
import sys

PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, automation_pids, enter_private_home, wait_for  # noqa: E402


def server_requests(server):
    """The requests the test server received so far, as Latin-1 bytes."""
    requests = []
    with open(os.path.join(server.dir, "exchanges.jsonl"), encoding="utf-8") as f:
        for line in f:
            try:
                requests.append(json.loads(line)["request"].encode("latin-1"))
            except ValueError:
                pass
    return requests


def main():
    home = enter_private_home("owh-")
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([PROGRAM, "--regserver"], check=True)
    server = TestServer(home, SERVER_SCRIPT, timeout=60)
    try:
        base = server.base

        browser = oa.create_object("InternetExplorer.Application")
        assert automation_pids(PROGRAM), "the program was not started for automation"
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
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end after Quit")

        # A host a script made visible outlives the script. A second start opens its window in that
        # host, where scripts reach it, and ends.
        browser = oa.create_object("InternetExplorer.Application")
        browser.Visible = True
        browser.disconnect()
        del browser
        host = automation_pids(PROGRAM)
        assert host, "the host the script made visible ended with the script"
        page = "/__web/page/2?second-start"
        second = subprocess.run([PROGRAM, base + page], capture_output=True, text=True, timeout=30)
        assert second.returncode == 0 and second.stderr == "", (second.returncode, second.stderr)
        assert automation_pids(PROGRAM) == host, "the script's host did not stay, or another one started"
        wait_for(lambda: any(("GET " + page + " ").encode("latin-1") in e for e in server_requests(server)), 20,
                 "the serving host to load the second start's page")
        print("web host automation e2e: ok")
        return 0
    finally:
        server.stop()
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
