"""Pieces shared by the end-to-end scripts that drive our programs through automation: a private home
for the run, the local test server, waiting, and finding the programs started for automation."""
import faulthandler
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

TEST_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "https_server.py")


def wait_for(predicate, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class UrlSink:
    """Takes a scripting object's events (its advise): the URL of every new entry, in order (urls),
    and the set of them (seen)."""

    def __init__(self):
        self.urls = []

    @property
    def seen(self):
        return set(self.urls)

    def OnNewEntry(self, entry, discard):
        self.urls.append(entry.URL)

    def OnUpdateEntry(self, entry):
        pass


def new_scripted_program(progid):
    """A new instance of the program for a script (the Python client's create_object), its events
    taken by a UrlSink: (object, sink). The script has put the client's folder on its path."""
    import ombrix_automation as oa
    app = oa.create_object(progid)
    sink = UrlSink()
    app.advise(sink)
    return app, sink


def release_program(app, program):
    """Lets the scripted instance of PROGRAM go and waits until it ended with its last client."""
    app.disconnect()
    wait_for(lambda: not automation_pids(program), 20, "the program to end with its last client")


def may_trace_running_processes():
    """Whether this process may inject into a running process of its user: as root, or where Yama's
    ptrace_scope is 0 or Yama is absent. Prints why not."""
    if os.geteuid() == 0:
        return True
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as f:
            if f.read().strip() != "0":
                print("ptrace of a running process is not permitted here (kernel.yama.ptrace_scope)")
                return False
    except OSError:
        pass
    return True


def automation_pids(program):
    """The processes of PROGRAM that were started for automation in this run: those whose HOME is
    this process's (see enter_private_home), so another test's programs are neither waited for nor
    ended."""
    pids = []
    home = ("HOME=" + os.environ.get("HOME", "")).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or argv[0].decode(errors="replace") != program or b"--automation" not in argv:
                continue
            with open("/proc/%s/environ" % name, "rb") as f:
                if home not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        pids.append(int(name))
    return pids


def watch_for_stall(seconds, programs):
    """When the run is not over after SECONDS (a step that never answers), writes where this script
    and each of this run's PROGRAMS (see automation_pids) wait: every thread's stack, the programs'
    through gdb when it is installed. The test's time limit then ends the run as before."""
    def dump():
        sys.stderr.write("== no end after %d s: where each process waits\n" % seconds)
        faulthandler.dump_traceback(all_threads=True)
        gdb = shutil.which("gdb")
        for program in programs:
            for pid in automation_pids(program):
                sys.stderr.write("== %s (%d)\n" % (program, pid))
                sys.stderr.flush()
                if gdb:
                    subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                                   stdout=sys.stderr, stderr=subprocess.DEVNULL, timeout=60, check=False)
        sys.stderr.flush()
    timer = threading.Timer(seconds, dump)
    timer.daemon = True
    timer.start()
    return timer


def enter_private_home(prefix):
    """Gives this process (and what it starts) runtime, settings, data and cache folders of its own, an
    offscreen display and no proxy; returns the home folder."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        folder = os.path.join(home, key.lower())
        os.makedirs(folder, mode=0o700)
        env[key] = folder
    env.pop("OMBRIX_SETTINGS_DIR", None)
    env.update(QT_QPA_PLATFORM="offscreen", http_proxy="", HTTP_PROXY="", no_proxy="*", LD_PRELOAD="")
    os.environ.clear()
    os.environ.update(env)
    return home


class TestServer:
    """The local test server in a folder below HOME; `base` is its plain HTTP address, `ports` its ports.
    The server tells its ports through a pipe once it listens, so the wait ends at that moment."""

    def __init__(self, home, script=TEST_SERVER, timeout=None):
        self.dir = os.path.join(home, "server")
        os.makedirs(self.dir)
        read_end, write_end = os.pipe()
        command = [sys.executable, script, "--dir", self.dir, "--ready-fd", str(write_end)]
        if timeout is not None:
            command += ["--timeout", str(timeout)]
        try:
            self.process = subprocess.Popen(command, pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as ready:
            ready_fd = ready.fileno()
            line = b""
            end = time.time() + 20
            while not line.endswith(b"\n"):
                left = end - time.time()
                if left <= 0 or not select.select([ready_fd], [], [], left)[0]:
                    break
                chunk = os.read(ready_fd, 64)
                if not chunk:
                    break
                line += chunk
        if not line.endswith(b"\n"):
            self.stop()
            raise AssertionError("timed out waiting for the test server")
        self.ports = [int(p) for p in line.split()]
        self.base = "http://127.0.0.1:%d" % self.ports[0]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def write_script(path, text, **values):
    """A Python script of the text, each @name@ in it replaced by the value given (a literal)."""
    for name, value in values.items():
        text = text.replace("@%s@" % name, repr(value))
    with open(path, "w") as f:
        f.write("#!%s\n%s" % (sys.executable, text))
    os.chmod(path, 0o700)
    return path


def read_log(path):
    """The lines of a client's log "TAG SENT ANSWERED": (tag, sent, answered)."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [(tag, float(t), float(answered)) for tag, t, answered in (line.split() for line in f if line.strip())]


def unused_uid():
    """A user id that no process has."""
    used = set()
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/status" % name) as f:
                used.update(int(line.split()[1]) for line in f if line.startswith("Uid:"))
        except (OSError, ValueError, IndexError):
            pass
    uid = 200000 + (os.getpid() % 100000) * 4
    while uid in used:
        uid += 1
    return uid


def as_user_of_its_own(body, seconds=50):
    """Runs body() in a child process under an unused user id with no groups (root only), so that a
    session it captures holds this run's processes and no other program on the machine; its exit
    status."""
    uid = unused_uid()
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            code = body()
        except BaseException:
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(code)
    end = time.time() + seconds
    while time.time() < end:
        pid, status = os.waitpid(child, os.WNOHANG)
        if pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(child, 9)
    os.waitpid(child, 0)
    raise AssertionError("the run under its own user did not end within %d s" % seconds)
