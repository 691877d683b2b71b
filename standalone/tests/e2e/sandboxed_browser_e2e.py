#!/usr/bin/env python3
"""End to end: a browser whose renderers run in its own seccomp sandbox, under console capture.

Usage: sandboxed_browser_e2e.py PROGRAM SERVER_SCRIPT

Debian's Chromium (the test says it is skipped, status 77, when it is not installed) loads a local
page with an image and a fetch (/__web/fetch of the test server), headless, as an ordinary user with
its own sandbox on: alone and under console capture as a user runs it
(`OmbrixStdV3 /p"chromium ..." /d<urls> /fURL`), side by side. Under capture it must end as alone,
print the same DOM (the fetched text in it) and write no sandbox failure line; the URL list must
hold the page, the image and the fetched text. Run as root, both runs are made under a user id of
its own.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

PROGRAM, SERVER_SCRIPT = sys.argv[1:3]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, as_user_of_its_own, enter_private_home  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE
SANDBOX_FAILURE = "seccomp-bpf failure"


def browser_command(browser, url):
    # A fresh profile each run; nothing reaches out (the network outside is closed anyway).
    profile = tempfile.mkdtemp(prefix="profile-", dir=os.environ["HOME"])
    return [browser, "--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
            "--virtual-time-budget=5000", "--dump-dom", url]


def run_together(commands, seconds):
    """Runs the commands side by side (the browser's start dominates each run); their results."""
    started = [subprocess.Popen(c, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for c in commands]
    results = []
    for command, process in zip(commands, started):
        try:
            out, err = process.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            for p in started:
                p.kill()
            raise AssertionError("did not end within %d s: %s" % (seconds, command[0])) from None
        results.append(subprocess.CompletedProcess(command, process.returncode, out, err))
    return results


def body(browser, server):
    home = enter_private_home("browser-e2e-")
    # Console mode without a display, as a user runs it in a terminal.
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
        os.environ.pop(key, None)
    url = server.base + "/__web/fetch"
    urls = os.path.join(home, "urls.txt")
    job = shlex.join(browser_command(browser, url))
    alone, captured = run_together([browser_command(browser, url), [PROGRAM, "/p" + job, "/d" + urls, "/fURL"]], 150)
    assert alone.returncode == 0, (alone.returncode, alone.stderr[-2000:])
    assert "fetched data.txt" in alone.stdout, alone.stdout
    failures = [line for line in captured.stderr.splitlines() if SANDBOX_FAILURE in line]
    assert not failures, "%d sandbox failure lines, the first: %s" % (len(failures), failures[0])
    assert captured.returncode == 0, (captured.returncode, captured.stderr[-2000:])
    assert " ended " not in captured.stderr, captured.stderr[-2000:]
    assert captured.stdout == alone.stdout, (captured.stdout, alone.stdout)
    with open(urls) as f:
        recorded = f.read().split()
    for path in ("/__web/fetch", "/__web/img/pixel.png", "/__web/data.txt"):
        assert server.base + path in recorded, (path, recorded)
    print("sandboxed browser: the same page under capture, %d requests recorded" % len(recorded))
    return 0


def main():
    browser = shutil.which("chromium")
    if not browser:
        print("skipped: chromium is not installed")
        return SKIP
    server = TestServer(enter_private_home("browser-server-"))
    try:
        # As root, an ordinary user of its own: the browser's sandbox is its own, and the capture
        # holds this run's processes alone.
        if os.geteuid() == 0:
            return as_user_of_its_own(lambda: body(browser, server), seconds=200)
        return body(browser, server)
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
