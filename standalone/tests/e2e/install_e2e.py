#!/usr/bin/env python3
"""End to end: an installation captures as the build does, with nothing of the build tree.

Usage: install_e2e.py CASE CMAKE BUILD_DIR SOURCE_DIR BINDIR LIBDIR SERVER_SCRIPT CLIENT_MODULE_DIR

Each case installs the build (`cmake --install BUILD_DIR --prefix <new folder>`, BINDIR and LIBDIR
the installation's folders relative to the prefix) and checks the installed files first: no ELF
file names a folder of the build or source tree in its RUNPATH or RPATH, and the loader finds every
library each one needs (ldd, with no LD_LIBRARY_PATH). Then, in a private home (runtime, settings and
data folders of its own):
  console  console mode of the installed program captures a script that runs curl over HTTP and
           HTTPS against the local test server: its URL list (/fURL) holds what the server saw, and
           the program and the captured processes mapped no file of the build tree
  webhost  the installed web host and add-on are registered with their own --regserver; a script
           creates "IEOmbrix.OmbrixAddOn" (the installed server starts, and the installed web host
           with the band), starts capture and navigates a page: the band's log holds the page and
           its resources as the server saw them, and neither program mapped a file of the build tree
"""
import json
import os
import shutil
import subprocess
import sys

CASE, CMAKE, BUILD_DIR, SOURCE_DIR, BINDIR, LIBDIR, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:9]
BUILD_DIR, SOURCE_DIR = os.path.realpath(BUILD_DIR), os.path.realpath(SOURCE_DIR)
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, automation_pids, enter_private_home, wait_for, watch_for_stall  # noqa: E402

TREES = (BUILD_DIR + "/", SOURCE_DIR + "/")


def in_trees(path):
    path = os.path.realpath(path)
    return any((path + "/").startswith(tree) for tree in TREES)


def install(home):
    prefix = os.path.realpath(os.path.join(home, "prefix"))
    assert not in_trees(prefix), "the installation must lie outside the build: " + prefix
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    return prefix


def elf_files(prefix):
    for folder, _, names in os.walk(prefix):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def check_installed_files(prefix):
    """No RUNPATH or RPATH into the trees; every needed library found without the build's help."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    files = list(elf_files(prefix))
    assert any(f.endswith("/libTaplinV3.so") for f in files), files
    for path in files:
        dynamic = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
        for line in dynamic.splitlines():
            if "(RUNPATH)" in line or "(RPATH)" in line:
                entries = line[line.index("[") + 1:line.rindex("]")].split(":")
                for entry in entries:
                    assert entry and not in_trees(entry.replace("$ORIGIN", os.path.dirname(path))), \
                        "%s: %s" % (path, line.strip())
        needs = subprocess.run(["ldd", path], env=env, capture_output=True, text=True).stdout
        for line in needs.splitlines():
            assert "not found" not in line, "%s: %s" % (path, line.strip())
            target = line.split("=>")[-1].split("(")[0].strip()
            assert not (target.startswith("/") and in_trees(target)), "%s: %s" % (path, line.strip())


def mapped_files(maps):
    """The files a process maps, from its maps (/proc/PID/maps or a copy)."""
    with open(maps) as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def check_maps(what, files, prefix, expected):
    from_trees = sorted(f for f in files if f.startswith("/") and in_trees(f))
    assert not from_trees, "%s mapped files of the build: %s" % (what, from_trees)
    for name in expected:
        assert os.path.join(prefix, LIBDIR, "ombrix", name) in files, "%s did not map the installed %s: %s" % (
            what, name, sorted(f for f in files if "ombrix" in f or "Taplin" in f))


def seen_by_server(server):
    """The URLs of the exchanges the test server answered, in order."""
    urls = []
    with open(os.path.join(server.dir, "exchanges.jsonl")) as f:
        for line in f:
            exchange = json.loads(line)
            path = exchange["request"].split(" ", 2)[1]
            port = server.ports[1] if exchange["tls"] else server.ports[0]
            urls.append("%s://127.0.0.1:%d%s" % ("https" if exchange["tls"] else "http", port, path))
    return urls


def console(home, prefix):
    # Console mode without a display, as a user runs it in a terminal.
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(key, None)
    server = TestServer(home)
    try:
        http, https = server.base, "https://127.0.0.1:%d" % server.ports[1]
        maps = os.path.join(home, "maps")
        job = os.path.join(home, "job.sh")
        with open(job, "w") as f:
            f.write("#!/bin/sh\n"
                    "curl -q -sS --http1.1 -o /dev/null '%s/hello.txt'\n"
                    "curl -q -sS --http1.1 -k -o /dev/null -d a=b '%s/echo'\n"
                    # The program's files and this captured shell's, while both run.
                    "cat /proc/$PPID/maps > '%s.program'\n"
                    "cat /proc/$$/maps > '%s.captured'\n" % (http, https, maps, maps))
        os.chmod(job, 0o700)
        out = os.path.join(home, "urls.txt")
        run = subprocess.run([os.path.join(prefix, BINDIR, "OmbrixStdV3"), "/p" + job, "/d" + out, "/fURL"],
                             capture_output=True, text=True, timeout=40)
        assert run.returncode == 0, (run.returncode, run.stderr)
        assert " ended " not in run.stderr, run.stderr
        with open(out) as f:
            captured = f.read().split()
        expected = seen_by_server(server)
        assert expected == [http + "/hello.txt", https + "/echo"], expected
        assert sorted(captured) == sorted(expected), (captured, expected, run.stderr)
        check_maps("the program", mapped_files(maps + ".program"), prefix, [])
        check_maps("the captured shell", mapped_files(maps + ".captured"), prefix, ["libTaplinV3.so"])
        print("install console: ok")
    finally:
        server.stop()


def webhost(home, prefix):
    web_host = os.path.join(prefix, BINDIR, "OmbrixWebHost")
    addon_server = os.path.join(prefix, LIBDIR, "ombrix", "IEOmbrixServer")
    watch_for_stall(int(os.environ.get("OMBRIX_E2E_STALL_SECONDS", "40")), (addon_server, web_host))
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa

    subprocess.run([web_host, "--regserver"], check=True)
    subprocess.run([addon_server, "--regserver"], check=True)
    server = TestServer(home, timeout=60)
    try:
        base = server.base
        addon = oa.create_object("IEOmbrix.OmbrixAddOn")
        assert automation_pids(addon_server), "the installed add-on's server was not started"
        ie = addon.IE  # the web host starts hidden with the band
        hosts = automation_pids(web_host)
        assert hosts, "the installed web host was not started"
        addon.Start()
        assert addon.NavigateAndWait(base + "/__web/page/1", 30) is True, "the page did not complete"
        expected = {base + p for p in ("/__web/page/1", "/__web/page/style1.css", "/__web/page/script1.js",
                                       "/__web/img/picture1.png", "/__web/frame/1", "/__web/img/inframe1.png")}
        log = addon.Log

        def band_urls():
            return {log.get("Item", i).get("URL") for i in range(log.get("Count"))}

        wait_for(lambda: expected <= band_urls(), 15, "the band to show the page")
        assert band_urls() <= set(seen_by_server(server)), (band_urls(), seen_by_server(server))
        check_maps("the web host", mapped_files("/proc/%d/maps" % hosts[0]), prefix,
                   ["libIEOmbrixV3.so", "libombrix_wininet.so", "libombrix_sspi.so", "libombrix_browserwin.so",
                    "libvxidentity.so"])
        check_maps("the add-on's server", mapped_files("/proc/%d/maps" % automation_pids(addon_server)[0]), prefix, [])
        del log, ie
        addon.disconnect()
        del addon
        wait_for(lambda: not automation_pids(web_host), 20, "the web host to quit with its object")
        wait_for(lambda: not automation_pids(addon_server), 20, "the add-on's server to end with its last client")
        print("install webhost: ok")
    finally:
        server.stop()
        for program in (web_host, addon_server):
            for pid in automation_pids(program):
                os.kill(pid, 9)


def main():
    home = enter_private_home("oin-")
    os.environ.pop("LD_LIBRARY_PATH", None)
    try:
        prefix = install(home)
        check_installed_files(prefix)
        {"console": console, "webhost": webhost}[CASE](home, prefix)
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
