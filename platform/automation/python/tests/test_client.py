"""The Python client against a real server program: activation, late binding, values, errors,
events with a by-reference result and re-entrant calls, the command line.

Environment: AUTOMATION_TEST_LOCAL_SERVER (the test server program), AUTOMATION_TEST_LIBRARY (its
type description). Each test gets a private settings folder and runtime folder."""

import datetime
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ombrix_automation as oa  # noqa: E402

CLSID = "{2F7C9E14-0B3A-4D58-A6E1-8C4B2D7F0E93}"
LIBID = "{0C2E7B8D-1F6A-4B35-9E42-7D1A5C3B9F01}"
PROGID = "AutomationTest.EventObject"
ITESTOBJ = "{5E8A3C21-77B4-4D0E-A1F9-2B6C4D8E0A12}"


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def children_named(program):
    """Children of this process, ended ones not yet reaped included, whose command name is program's
    (the kernel keeps its first 15 characters)."""
    comm = os.path.basename(program)[:15]
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[1]) == os.getpid() and text[text.index("(") + 1:text.rindex(")")] == comm:
            found.append(int(name))
    return found


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp()
        os.chmod(self.temp, 0o700)
        settings = os.path.join(self.temp, "settings")
        os.mkdir(settings, 0o700)
        keys = {
            "TypeLib\\%s\\1.0\\0\\linux64" % LIBID: os.environ["AUTOMATION_TEST_LIBRARY"],
            "CLSID\\%s\\LocalServer32" % CLSID: os.environ["AUTOMATION_TEST_LOCAL_SERVER"],
            "CLSID\\%s\\ProgID" % CLSID: PROGID,
            "%s\\CLSID" % PROGID: CLSID,
        }
        with open(os.path.join(settings, "classes-root.settings"), "w") as f:
            f.write("; ombrix settings 1\n")
            for key, value in keys.items():
                f.write("[%s]\n\"\"=str:%s\n" % (key, quoted(value)))
        self.env = {k: os.environ.get(k) for k in ("OMBRIX_SETTINGS_DIR", "XDG_RUNTIME_DIR")}
        os.environ["OMBRIX_SETTINGS_DIR"] = settings
        os.environ["XDG_RUNTIME_DIR"] = self.temp

    def tearDown(self):
        for k, v in self.env.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        # The server ends with its last client and removes its socket.
        path = oa.socket_path(CLSID, self.temp + "/ombrix")
        for _ in range(500):
            if not os.path.exists(path):
                break
            time.sleep(0.01)
        self.assertFalse(os.path.exists(path), "the server did not end with its last client")
        shutil.rmtree(self.temp, ignore_errors=True)

    def test_late_bound_calls_and_values(self):
        obj = oa.create_object(PROGID)
        self.assertEqual(obj.Add(40, 2), 42)
        self.assertEqual(obj.Add(5), 4, "the default of B is -1")
        obj.Name = "n\u00e4me \u20ac"
        self.assertEqual(obj.Name, "n\u00e4me \u20ac")
        flag = oa.ByRef(False)
        obj.Toggle(flag)
        self.assertIs(flag.value, True)
        when = datetime.datetime(2026, 12, 15, 2, 30)
        for value in [None, oa.Null, True, -7, 2**40, 2.5, 3.0, "text", b"\x00\x01\xff", when, [1, "a"],
                      oa.Variant(2, -3)]:
            got = obj.Echo(value)
            if isinstance(value, oa.Variant):
                self.assertEqual(got, value.value)
            else:
                self.assertEqual(got, value, repr(value))
        self.assertIsInstance(obj.Echo(3.0), float)
        self.assertEqual(obj.Data, b"\x01\x02\x03")
        child = obj.Child
        self.assertIs(child, obj.Child, "one proxy per object")
        self.assertIs(obj.Echo(child), child, "handed back, the server sees its own object")
        self.assertEqual(child.Add(1, 1), 2)

    def test_errors_carry_code_description_and_interface(self):
        obj = oa.create_object(PROGID)
        with self.assertRaises(oa.AutomationError) as caught:
            obj.Fail(-2147024891)
        self.assertEqual(caught.exception.scode, -2147024891)
        self.assertEqual(caught.exception.description, "automation failure")
        self.assertEqual(caught.exception.guid, ITESTOBJ)
        with self.assertRaises(AttributeError):
            obj.NoSuchMember

    def test_events_call_back_and_discard_travels_back(self):
        obj = oa.create_object(PROGID)
        obj.Name = "entry"
        seen = []

        class Handler:
            def OnItem(self, item, discard):
                seen.append(item.Name)  # re-entrant: read from the server while it waits
                discard.value = True

        cookie = obj.advise(Handler())
        self.assertEqual(obj.Echo(1), 1)
        self.assertEqual(seen, ["entry"])
        second = []

        class Second:
            def OnItem(self, item, discard):
                second.append(1)

        obj.advise(Second())
        obj.Echo(2)
        self.assertEqual(second, [], "the first sink discarded, so the firing stopped")
        obj.unadvise(cookie)
        obj.Echo(3)
        self.assertEqual(second, [1])

    def test_command_line(self):
        out = io.StringIO()
        with redirect_stdout(out):
            self.assertEqual(oa.main(["call", PROGID, "Add", "2", "3"]), 0)
            self.assertEqual(oa.main(["get", PROGID, "Data"]), 0)
        self.assertEqual(out.getvalue().split(), ["5", '"AQID"'])
        result = subprocess.run([sys.executable, oa.__file__, "call", PROGID, "Fail", "0"], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("plain failure", result.stderr)

    def test_a_started_server_is_reaped_when_it_ends(self):
        program = os.environ["AUTOMATION_TEST_LOCAL_SERVER"]
        obj = oa.create_object(PROGID)
        self.assertEqual(obj.Add(1, 2), 3)
        self.assertEqual(len(children_named(program)), 1, "the client started its server")
        del obj
        deadline = time.monotonic() + 20
        while children_named(program) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(children_named(program), [], "the ended server stays a zombie of the client")

    def test_unknown_class(self):
        with self.assertRaises(oa.AutomationError) as caught:
            oa.create_object("No.Such.Class")
        self.assertEqual(caught.exception.hr, -2147221005)


if __name__ == "__main__":
    unittest.main()
