#!/usr/bin/env python3
"""End to end: the stand-alone program and the add-on registered and unregistered from their command
lines, in every order; then what stays in the registration store and the data folder.

Usage: registration_e2e.py OMBRIX_STD ADDON_SERVER SUPPORT_DIR

In a private home. Each order registers both (or one) and unregisters them one by one: while one is
registered the shared type library stays registered (its objects are described by it); once none is,
none of the classes, type libraries (the program's, the add-on's and the shared one) and description
files is left.
"""
import os
import shutil
import subprocess
import sys

OMBRIX_STD, ADDON_SERVER, SUPPORT_DIR = sys.argv[1:4]
sys.path.insert(0, SUPPORT_DIR)
from e2e_support import enter_private_home  # noqa: E402

PROGRAMS = {"program": OMBRIX_STD, "add-on": ADDON_SERVER}
SHARED_LIBID = "3DC6CED6-CFF7-448E-B50D-78A2F5F072AB"
# What each one registers: its library id, its class ids and ProgIDs (upper case, as searched).
MARKS = {
    "program": ("BBA2B4A5-9CF6-482B-9598-F470F7C2FF78", "OMBRIXSTD."),
    "add-on": ("A845C3E9-9C88-4EDE-8994-E3648C4F462B", "IEOMBRIX.", "38C13A04-1317-4C7F-ADC6-4C565D650A44"),
}
FILES = {"program": "OmbrixStd.tlb", "add-on": "IEOmbrix.tlb"}

# (why, the steps: + registers, - unregisters)
ORDERS = [
    ("the program unregistered first", ["+program", "+add-on", "-program", "-add-on"]),
    ("the add-on unregistered first", ["+program", "+add-on", "-add-on", "-program"]),
    ("the add-on registered first", ["+add-on", "+program", "-program", "-add-on"]),
    ("the program alone", ["+program", "-program"]),
    ("the add-on alone", ["+add-on", "-add-on"]),
]


def store_text():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "ombrix", "classes-root.settings")
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1").upper()


def main():
    home = enter_private_home("oreg-")
    failures = []
    try:
        for why, steps in ORDERS:
            # Each order starts from nothing registered.
            for folder in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
                shutil.rmtree(os.path.join(os.environ[folder], "ombrix"), ignore_errors=True)
            registered = set()
            for step in steps:
                who = step[1:]
                result = subprocess.run([PROGRAMS[who], "--regserver" if step[0] == "+" else "--unregserver"],
                                        capture_output=True, text=True)
                if result.returncode != 0:
                    failures.append("%s: %s gave %d: %s" % (why, step, result.returncode, result.stderr))
                (registered.add if step[0] == "+" else registered.discard)(who)
                text = store_text()
                shared = SHARED_LIBID in text
                if shared != bool(registered):
                    failures.append("%s: after %s the shared library is %sregistered" %
                                    (why, step, "" if shared else "not "))
            text = store_text()
            for who, marks in MARKS.items():
                for mark in marks:
                    if mark in text:
                        failures.append("%s: %s's %s stayed in the store" % (why, who, mark))
            for who, name in FILES.items():
                if os.path.exists(os.path.join(os.environ["XDG_DATA_HOME"], "ombrix", name)):
                    failures.append("%s: %s's %s stayed" % (why, who, name))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("registration e2e: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
