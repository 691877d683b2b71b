#!/usr/bin/env python3
"""End to end: a script drives the web host with the capture band through "IEOmbrix.OmbrixAddOn".

Usage: addon_e2e.py ADDON_SERVER WEB_HOST TEST_SERVER_SCRIPT CLIENT_MODULE_DIR

In a private home (runtime, settings and data folders of its own), offscreen: registers the web host
and the add-on library; shows the band in a browser of the script's own (ShowBrowserBar) and reads
that it captures, hides it; creates the add-on object (its server starts), asks for its browser (the
host starts hidden with the band shown), starts capture, navigates two pages with sub-resources and
a frame on the local test server and waits for them, receives OnNewEntry for their requests
(discarding one, which then is missing from the band's log), checks the band's log and its page
groups, releases the object and checks that the host and the add-on's server ended; unregisters the
add-on and checks that none of its keys and type libraries stayed.
"""
import os
import subprocess
import sys
import time

ADDON_SERVER, WEB_HOST, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, automation_pids, enter_private_home, wait_for, watch_for_stall  # noqa: E402

BAND_CLSID = "{38C13A04-1317-4C7F-ADC6-4C565D650A44}"
SCRIPT_OBJECT = "VX_Ombrix_AddOn_Obj_2007"  # the band's capture object on the page's window object


def main():
    home = enter_private_home("oae-")
    # A step that never answers shows where it and the programs wait, before the time limit ends it.
    watch_for_stall(int(os.environ.get("OMBRIX_E2E_STALL_SECONDS", "40")), (ADDON_SERVER, WEB_HOST))
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([WEB_HOST, "--regserver"], check=True)
    subprocess.run([ADDON_SERVER, "--regserver"], check=True)
    server = TestServer(home, SERVER_SCRIPT, timeout=60)
    try:
        base = server.base

        # A script shows the band in a browser of its own, as the toolbar button does: capture runs
        # at once; hiding the band stops it.
        browser = oa.create_object("InternetExplorer.Application")
        assert automation_pids(WEB_HOST), "the web host was not started"
        browser.Navigate2(base + "/__web/page/1")
        browser.pump_events(20, lambda: not browser.Busy and browser.ReadyState == 4)
        browser.ShowBrowserBar(BAND_CLSID, True)
        band = browser.Document.parentWindow.get(SCRIPT_OBJECT)
        assert band.get("IsLogging") is True, "a band shown by a script does not capture"
        browser.ShowBrowserBar(BAND_CLSID, False)
        assert band.get("IsLogging") is False, "a band hidden by a script goes on capturing"
        del band
        browser.Quit()
        del browser
        wait_for(lambda: not automation_pids(WEB_HOST), 20, "the web host to quit with its last window")

        addon = oa.create_object("IEOmbrix.OmbrixAddOn")
        assert automation_pids(ADDON_SERVER), "the add-on's server was not started"
        ie = addon.IE  # the host starts hidden, the band is shown and found
        assert automation_pids(WEB_HOST), "the web host was not started"
        assert ie.get("Visible") is False, "a browser made for a script shows"

        entries = []  # every new request's entry, in order

        class Sink:
            def OnNewEntry(self, entry, discard):
                entries.append(entry)
                if len(entries) == 3:
                    discard.value = True  # the band's log drops the third request

            def OnUpdateEntry(self, entry):
                pass

        addon.advise(Sink())
        addon.Start()
        assert addon.IsLogging is True
        for n in (1, 2):
            assert addon.NavigateAndWait(base + "/__web/page/%d" % n, 30) is True, "page %d did not complete" % n
        expected = set()
        for n in (1, 2):
            expected |= {base + p % n for p in ("/__web/page/%d", "/__web/page/style%d.css", "/__web/page/script%d.js",
                                                "/__web/img/picture%d.png", "/__web/frame/%d", "/__web/img/inframe%d.png")}
        addon.pump_events(15, lambda: len(entries) >= len(expected))
        # Objects of the band reach the script through two connections (the add-on's server holds
        # the host's): their members are named explicitly (get), as no type description travels
        # with them.
        seen = [e.get("URL") for e in entries]
        assert expected <= set(seen), "missing %s" % sorted(expected - set(seen))
        discarded = seen[2]

        # The band's view: every request but the discarded one, grouped by page. Each entry joins
        # the view once its OnNewEntry was answered; the view is read until all have (bounded).
        log = addon.Log

        def band_urls():
            return {log.get("Item", i).get("URL") for i in range(log.get("Count"))}

        urls = band_urls()
        end = time.monotonic() + 10
        while not (expected - {discarded}) <= urls and time.monotonic() < end:
            addon.pump_events(0.05)
            urls = band_urls()
        assert discarded not in urls, "the discarded request stayed in the band's view"
        assert (expected - {discarded}) <= urls, sorted((expected - {discarded}) - urls)
        groups = log.get("PageGroups")
        names = [groups.get("Item", i).get("Name") for i in range(groups.get("Count"))]
        assert any(name in ("Page 1", base + "/__web/page/1") for name in names), names
        assert any(name in ("Page 2", base + "/__web/page/2") for name in names), names
        del log, groups

        # A slow page with no time to wait: not complete, and no error.
        assert addon.NavigateAndWait(base + "/__addon/slow/3000", 0) is False

        del ie
        addon.disconnect()
        del addon
        wait_for(lambda: not automation_pids(WEB_HOST), 20, "the web host to quit with its object")
        wait_for(lambda: not automation_pids(ADDON_SERVER), 20, "the add-on's server to end with its last client")
        # Unregistering leaves none of the add-on's keys behind: no class, no type library (the
        # add-on's own and the shared one it registered: no stand-alone program is registered here).
        subprocess.run([ADDON_SERVER, "--unregserver"], check=True)
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "ombrix", "classes-root.settings"), "rb") as f:
            left = f.read().decode("latin-1").upper()
        for mark in ("A845C3E9-9C88-4EDE-8994-E3648C4F462B", "3DC6CED6-CFF7-448E-B50D-78A2F5F072AB", "IEOMBRIX",
                     "38C13A04-1317-4C7F-ADC6-4C565D650A44"):
            assert mark not in left, "unregistering left %s behind" % mark
        assert not os.path.exists(os.path.join(os.environ["XDG_DATA_HOME"], "ombrix", "IEOmbrix.tlb"))
        print("add-on e2e: ok")
        return 0
    finally:
        server.stop()
        for program in (WEB_HOST, ADDON_SERVER):
            for pid in automation_pids(program):
                os.kill(pid, 9)


if __name__ == "__main__":
    sys.exit(main())
