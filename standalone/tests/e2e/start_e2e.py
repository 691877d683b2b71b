#!/usr/bin/env python3
"""End to end: starting the stand-alone program and programs under it, as a user and a script do.

Usage: start_e2e.py CASE PROGRAM SERVER_SCRIPT CLIENT_MODULE_DIR

Each case runs in a private home (runtime, settings and data folders of its own):
  new-process    a script's AttachNewProcess + Start returns and captures the program's requests; a
                 program that cannot start is an automation error, and Start returns
  headless       without any display (no DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM) a script still
                 creates the object
  headless-shown without any display a script that shows the window: the window is drawn offscreen,
                 so a message goes to standard error (no box waits unseen) and the program still ends
                 with its last client; a program it starts under capture inherits neither Qt's
                 offscreen platform nor the raised soft descriptor limit
  relative-save  SaveLog with a relative name writes below ~/Documents/Kestrova/OmbrixV3, made 0700
  hand-over      "OmbrixStdV3 log.xml" in one folder hands the window, started in another, that
                 folder's log.xml
"""
import os
import resource
import shutil
import stat
import subprocess
import sys

CASE, PROGRAM, SERVER_SCRIPT, CLIENT_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(os.path.abspath(SERVER_SCRIPT)))
from e2e_support import TestServer, automation_pids, enter_private_home, wait_for, watch_for_stall  # noqa: E402

PROGID = "OmbrixStd.OmbrixStandAlone"
XML_LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "model", "tests", "data",
                       "xmllog", "compact.xml")


def client():
    sys.path.insert(0, CLIENT_DIR)
    import ombrix_automation as oa
    return oa


def urls_of(log):
    return [log.get("Item", i).URL for i in range(log.Count)]


def new_process(home, oa):
    server = TestServer(home, SERVER_SCRIPT)
    try:
        base = server.base
        job = os.path.join(home, "job.sh")
        with open(job, "w") as f:
            f.write("#!/bin/sh\ncurl -s -o /dev/null '%s/hello.txt'\nsleep 1\n" % base)
        os.chmod(job, 0o700)
        app = oa.create_object(PROGID)
        seen = []

        class Sink:
            def OnNewEntry(self, entry, discard):
                seen.append(entry.URL)

            def OnUpdateEntry(self, entry):
                pass

        app.advise(Sink())
        app.AttachNewProcess(job)
        app.Start()  # returns: the program started and is captured
        assert app.IsLogging is True
        app.pump_events(20, lambda: base + "/hello.txt" in seen)
        assert seen == [base + "/hello.txt"], seen

        # A file that is no program: an automation error with the reason, no dialog waiting unseen.
        data = os.path.join(home, "notes.txt")
        with open(data, "w") as f:
            f.write("text\n")
        app.AttachNewProcess(data)
        try:
            app.Start()
            raise AssertionError("a file that cannot start started")
        except oa.AutomationError as e:
            assert e.description.startswith('Can\'t find File"%s".' % data), e.description
            assert "Permission denied" in e.description, e.description
        app.disconnect()
        del app
        wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")
    finally:
        server.stop()


def headless(home, oa):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(name, None)
    app = oa.create_object(PROGID)
    assert app.Visible is False
    assert app.IsLogging is False
    del app
    wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")


def headless_shown(home, oa):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(name, None)
    # A soft descriptor limit below the hard one: the program raises its own, not its programs'.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 512:
        raise AssertionError("the hard descriptor limit %d leaves no room to raise" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
    app = oa.create_object(PROGID)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    app.Visible = True
    assert app.Visible is True

    seen = os.path.join(home, "seen.txt")
    job = os.path.join(home, "job.sh")
    with open(job, "w") as f:
        f.write("#!/bin/sh\n{ ulimit -Sn; echo \"${QT_QPA_PLATFORM-unset}\"; grep '^Max open files' /proc/$PPID/limits; }"
                " > '%s.part'\nmv '%s.part' '%s'\n" % (seen, seen, seen))
    os.chmod(job, 0o700)
    app.AttachNewProcess(job)
    app.Start()
    wait_for(lambda: os.path.exists(seen), 20, "the started program to write what it sees")
    app.Stop()
    with open(seen) as f:
        limit, platform, program = f.read().splitlines()
    assert limit == "256", limit
    assert platform == "unset", platform
    program_soft = program.split()[3]
    assert program_soft == ("unlimited" if hard == resource.RLIM_INFINITY else str(hard)), program

    # A capture that cannot start (an ended process, not yet reaped, takes no library) is a message:
    # on standard error, while Start returns.
    ended = subprocess.Popen(["true"])
    wait_for(lambda: open("/proc/%d/stat" % ended.pid).read().rsplit(")", 1)[1].split()[0] == "Z", 20,
             "the process to end")
    app.AttachProcessByID(ended.pid)
    app.Start()
    app.Stop()
    ended.wait()
    del app
    wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")


def relative_save(home, oa):
    documents = os.path.join(home, "xdg_config_home")  # no user-dirs.dirs: the default ~/Documents
    assert not os.path.exists(os.path.join(documents, "user-dirs.dirs"))
    app = oa.create_object(PROGID)
    app.OpenLog(os.path.abspath(XML_LOG))  # something to save
    wait_for(lambda: app.Log.Count > 0, 20, "the log to load")
    app.SaveLog("capture.xml", 1)
    folder = os.path.join(os.environ["HOME"], "Documents", "Kestrova", "OmbrixV3")
    listing = [os.path.join(d, f) for d, _, fs in os.walk(os.environ["HOME"]) for f in fs]
    assert os.path.isfile(os.path.join(folder, "capture.xml")), listing
    for made in (folder, os.path.dirname(folder), os.path.dirname(os.path.dirname(folder))):
        assert stat.S_IMODE(os.stat(made).st_mode) == 0o700, (made, oct(os.stat(made).st_mode))
    del app
    wait_for(lambda: not automation_pids(PROGRAM), 20, "the program to end with its last client")


def hand_over(home, oa):
    with open(XML_LOG, encoding="windows-1252") as f:
        text = f.read()
    folders = {}
    for name in ("a", "b"):
        folders[name] = os.path.join(home, name)
        os.makedirs(folders[name])
        with open(os.path.join(folders[name], "log.xml"), "w", encoding="windows-1252") as f:
            f.write(text.replace("example.com", "%s.example" % name))
    window = subprocess.Popen([PROGRAM], cwd=folders["a"])
    try:
        socket = oa.socket_path(oa._clsid_of(PROGID))
        wait_for(lambda: os.path.exists(socket), 20, "the window to serve automation")
        second = subprocess.run([PROGRAM, "log.xml"], cwd=folders["b"], timeout=40)
        assert second.returncode == 0, second.returncode
        app = oa.create_object(PROGID)
        wait_for(lambda: app.Log.Count > 0, 20, "the handed log to load")
        urls = urls_of(app.Log)
        assert urls and all("//b.example" in u for u in urls), urls
        del app
    finally:
        window.terminate()
        window.wait(timeout=20)


CASES = {"new-process": new_process, "headless": headless, "headless-shown": headless_shown, "relative-save": relative_save, "hand-over": hand_over}


def main():
    home = enter_private_home("ose-")
    watch_for_stall(45, (PROGRAM,))
    oa = client()
    subprocess.run([PROGRAM, "--regserver"], check=True)
    try:
        CASES[CASE](home, oa)
        print("start e2e %s: ok" % CASE)
        return 0
    finally:
        for pid in automation_pids(PROGRAM):
            os.kill(pid, 9)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
