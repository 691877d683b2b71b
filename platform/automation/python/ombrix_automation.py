#!/usr/bin/env python3
"""Scripting client of the program's automation server (Python standard library only).

    import ombrix_automation as oa
    app = oa.create_object("OmbrixStd.OmbrixStandAlone")   # starts the program hidden if needed
    app.AttachProcessByID(pid); app.Start()
    print(app.Log.Count)
    app.SaveLog("/tmp/log.xml", 2)

Objects are late-bound: `obj.Name` reads a property, `obj.Name = v` writes it, `obj.Method(a, b)`
calls a method (explicitly: obj.get/put/call). Events: `obj.advise(handler)` connects an object
whose methods are named after the events (`OnNewEntry(self, entry, discard)`); a by-reference
argument arrives as a `ByRef` whose `.value` the handler may set. Events are delivered while a call
waits for its answer and while `obj.pump_events(seconds)` runs.

The protocol (length-prefixed JSON over the user's private Unix socket, tagged values, handles per
connection) is the one of platform/automation/src/RemoteWire.h. The server must run as this user.

Command line:
    ombrix_automation.py create PROGID                 describe the new object's members
    ombrix_automation.py get PROGID NAME [ARGS...]     print a property
    ombrix_automation.py put PROGID NAME VALUE         set a property
    ombrix_automation.py call PROGID NAME [ARGS...]    call a method, print its result
    ombrix_automation.py events PROGID [--seconds S]   print each event as a JSON line
Arguments are JSON literals when they parse as such (42, true, "text"), else text.
"""

import base64
import datetime
import json
import math
import os
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import weakref

__all__ = ["AutomationError", "ByRef", "Variant", "Null", "RemoteObject", "Connection", "create_object",
           "connect_class", "socket_path", "user_socket_folder"]

DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
IID_IDISPATCH = "{00020400-0000-0000-C000-000000000046}"
RPC_E_DISCONNECTED = -2147417848  # 0x80010108
REGDB_E_CLASSNOTREG = -2147221164  # 0x80040154
CO_E_SERVER_EXEC_FAILURE = -2146959355  # 0x80080005
E_ACCESSDENIED = -2147024891  # 0x80070005
_MAX_FRAME = 64 << 20
_OLE_EPOCH = datetime.datetime(1899, 12, 30)


class AutomationError(Exception):
    """A failed call: hr (signed 32-bit), description, the interface GUID and the source."""

    def __init__(self, hr, description="", guid="", source="", scode=None):
        self.hr, self.description, self.guid, self.source = hr, description, guid, source
        self.scode = hr if scode is None else scode
        super().__init__("%s (0x%08X)" % (description or "automation error", hr & 0xFFFFFFFF))


class ByRef:
    """A by-reference argument: the callee's final value is in .value after the call."""

    def __init__(self, value=None):
        self.value = value

    def __repr__(self):
        return "ByRef(%r)" % (self.value,)


class Variant:
    """A value with an explicit type code, for types Python has no own type for (16-bit: vt 2)."""

    def __init__(self, vt, value):
        self.vt, self.value = vt, value

    def __eq__(self, other):
        return isinstance(other, Variant) and (self.vt, self.value) == (other.vt, other.value)

    def __repr__(self):
        return "Variant(%d, %r)" % (self.vt, self.value)


class _NullType:
    def __repr__(self):
        return "Null"


Null = _NullType()


# ---- Where the server is --------------------------------------------------------------------------

def _private_folder(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid() and (st.st_mode & 0o7777) == 0o700


def user_socket_folder():
    """The user's socket folder, chosen by the same rule as the program's."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime and _private_folder(runtime):
        return runtime + "/ombrix"
    home = os.environ.get("HOME", "")
    if len(home) > 1:
        folder = home + "/.cache/ombrix"
        try:
            st = os.stat(home)
            if (stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid() and not st.st_mode & 0o022
                    and len(folder) + 1 + 48 <= 107):
                return folder
        except OSError:
            pass
    return "/tmp/ombrix-%d" % os.geteuid()


def socket_path(clsid, folder=None):
    return "%s/automation-%s.sock" % (folder or user_socket_folder(), clsid.upper())


def _settings_folder():
    if os.environ.get("OMBRIX_SETTINGS_DIR"):
        return os.environ["OMBRIX_SETTINGS_DIR"]
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    return config + "/ombrix"


def _unquote(text):
    """A quoted settings text ("..." with backslash escapes) and what follows it."""
    assert text[0] == '"'
    out, i = bytearray(), 1
    while i < len(text):
        c = text[i]
        if c == '"':
            return out.decode("utf-8", "replace"), text[i + 1:]
        if c == "\\":
            n = text[i + 1]
            if n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(n, n.encode())
            i += 2
            continue
        out += c.encode("utf-8")
        i += 1
    raise ValueError("unterminated text")


def _read_classes_root(key):
    """The default value of a key of the user's class registrations, or None."""
    try:
        with open(_settings_folder() + "/classes-root.settings", encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return None
    want, current = key.strip("\\").lower(), None
    for line in lines:
        if line.startswith("["):
            path = line[1:line.rfind("]")]
            path = "".join(chr(int(p[:2], 16)) + p[2:] if i else p for i, p in enumerate(path.split("%")))
            current = path.strip("\\").lower()
        elif current == want and line.startswith('""=str:'):
            return _unquote(line[len('""=str:'):])[0]
    return None


def _clsid_of(name):
    text = name.strip()
    if text.startswith("{") and text.endswith("}") and len(text) == 38:
        return text.upper()
    clsid = _read_classes_root(text + "\\CLSID")
    if not clsid:
        raise AutomationError(-2147221005, "Invalid class string: " + name)  # CO_E_CLASSSTRING
    return clsid.upper()


# ---- Values ---------------------------------------------------------------------------------------

def _encode(value, conn):
    if value is None:
        return None
    if value is Null:
        return {"vt": 1}
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        if -2**31 <= value < 2**31:
            return value
        return {"vt": 20, "v": value}
    if isinstance(value, float):
        if math.isnan(value):
            return {"vt": 5, "v": "NaN"}
        if math.isinf(value):
            return {"vt": 5, "v": "Infinity" if value > 0 else "-Infinity"}
        return {"vt": 5, "v": value} if value == int(value) else value
    if isinstance(value, str):
        return value
    if isinstance(value, (bytes, bytearray)):
        return {"vt": 0x2011, "lo": 0, "b64": base64.b64encode(bytes(value)).decode()}
    if isinstance(value, datetime.datetime):
        return {"vt": 7, "v": (value - _OLE_EPOCH) / datetime.timedelta(days=1)}
    if isinstance(value, Variant):
        return {"vt": value.vt, "v": value.value}
    if isinstance(value, (list, tuple)):
        return {"vt": 0x200C, "bounds": [[0, len(value) - 1]], "items": [_encode(v, conn) for v in value]}
    if isinstance(value, RemoteObject) and value._conn is conn:
        return {"vt": 9, "yours": value._handle}
    return {"vt": 9, "obj": conn._export(value)}


def _decode(value, conn, depth=0):
    if depth > 32:
        raise AutomationError(-2147352568, "Malformed value: nested too deep")
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if not isinstance(value, dict):
        raise AutomationError(-2147352568, "Malformed value")
    vt = value.get("vt")
    if vt == 1:
        return Null
    if vt in (2, 3, 6, 10, 16, 17, 18, 19, 20):
        return value["v"] if vt != 6 else value["v"] / 10000.0
    if vt in (4, 5):
        v = value["v"]
        return float(v.replace("Infinity", "inf")) if isinstance(v, str) else float(v)
    if vt == 7:
        v = value["v"]
        try:
            return _OLE_EPOCH + datetime.timedelta(days=float(v))
        except (OverflowError, ValueError):
            return Variant(7, v)
    if vt in (8,):
        return value["v"]
    if vt == 11:
        return bool(value["v"])
    if vt == 256:
        return base64.b64decode(value["b64"])
    if vt in (9, 13):
        if "obj" in value:
            return conn._proxy(value["obj"])
        if "yours" in value:
            return conn._exports[value["yours"]][0]
        return None
    if isinstance(vt, int) and vt & 0x2000:
        if "b64" in value:
            return base64.b64decode(value["b64"])
        items = [_decode(v, conn, depth + 1) for v in value["items"]]
        return items if len(value["bounds"]) <= 1 else Variant(vt, items)
    raise AutomationError(-2147352568, "Malformed value: type %r" % (vt,))


# ---- Objects --------------------------------------------------------------------------------------

class RemoteObject:
    """A proxy of an object in the server; released when the last Python reference goes."""

    def __init__(self, conn, handle):
        object.__setattr__(self, "_conn", conn)
        object.__setattr__(self, "_handle", handle)
        object.__setattr__(self, "_count", 1)
        object.__setattr__(self, "_members", None)

    def __del__(self):
        try:
            self._conn._release(self._handle, self._count)
        except Exception:
            pass

    def _describe(self):
        if self._members is None:
            answer = self._conn.request({"op": "describe", "obj": self._handle})
            members = {}
            for m in answer.get("members", []):
                members.setdefault(m["name"].lower(), {})[m["kind"]] = m
            object.__setattr__(self, "_members", members)
            object.__setattr__(self, "_events", answer.get("events", []))
        return self._members

    def _dispid(self, name):
        m = self._describe().get(name.lower())
        if m:
            return next(iter(m.values()))["dispid"]
        ids = self._conn.request({"op": "names", "obj": self._handle, "names": [name]})
        if ids.get("hr", 0) < 0:
            raise AttributeError(name)
        return ids["ids"][0]

    def invoke(self, name, flags, *args):
        """Calls member name with the flags; ByRef arguments receive their final values."""
        dispid = name if isinstance(name, int) else self._dispid(name)
        named = []
        wire = [{"ref": _encode(a.value, self._conn)} if isinstance(a, ByRef) else _encode(a, self._conn) for a in args]
        if flags & DISPATCH_PROPERTYPUT:
            named = [DISPID_PROPERTYPUT]
        answer = self._conn.request({"op": "invoke", "obj": self._handle, "dispid": dispid, "flags": flags,
                                     "args": wire, "named": named})
        for i, v in answer.get("refs", []):
            if 0 <= i < len(args) and isinstance(args[i], ByRef):
                args[i].value = _decode(v, self._conn)
        return _decode(answer.get("value"), self._conn)

    def call(self, name, *args):
        return self.invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, *args)

    def get(self, name, *args):
        return self.invoke(name, DISPATCH_PROPERTYGET, *args)

    def put(self, name, value, *args):
        return self.invoke(name, DISPATCH_PROPERTYPUT, *(list(args) + [value]))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        kinds = self._describe().get(name.lower())
        if kinds and "propget" in kinds and "method" not in kinds:
            if not any(not p["optional"] for p in kinds["propget"]["params"]):
                return self.get(name)
        if kinds is None:
            self._dispid(name)  # AttributeError when the object has no such member
        return lambda *args: self.call(name, *args)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self.put(name, value)

    def __eq__(self, other):
        return isinstance(other, RemoteObject) and other._conn is self._conn and other._handle == self._handle

    def __hash__(self):
        return hash((id(self._conn), self._handle))

    def advise(self, handler, iid=None):
        """Connects handler to the object's events (its first event interface unless iid is given);
        answers the cookie for unadvise."""
        self._describe()
        if iid is None:
            if not self._events:
                raise AutomationError(-2147220992, "The object fires no events")  # CONNECT_E_NOCONNECTION
            iid = self._events[0]
        desc = self._conn.request({"op": "describe", "obj": self._handle, "iid": iid})
        sink = _Sink(handler, iid, {m["dispid"]: m["name"] for m in desc.get("members", [])})
        answer = self._conn.request({"op": "advise", "obj": self._handle, "iid": iid,
                                     "sink": {"vt": 9, "obj": self._conn._export(sink)}})
        return (iid, answer["cookie"])

    def unadvise(self, cookie):
        iid, number = cookie
        self._conn.request({"op": "unadvise", "obj": self._handle, "iid": iid, "cookie": number})

    def pump_events(self, seconds, until=None):
        """Delivers events for up to seconds, or until until() answers true; False once closed."""
        return self._conn.pump(seconds, until)

    def disconnect(self):
        self._conn.close()


class _Sink:
    """A Python event handler as the server sees it: an object answering the event interface."""

    def __init__(self, handler, iid, names):
        self.handler, self.iid, self.names = handler, iid.upper(), names

    def invoke(self, dispid, args):
        name = self.names.get(dispid)
        method = getattr(self.handler, name, None) if name else None
        if method is None:
            method = getattr(self.handler, "on_event", None)
            return method(name or dispid, *args) if method else None
        return method(*args)


# ---- The connection -------------------------------------------------------------------------------

class Connection:
    """One connection to a server: calls wait for their answers while serving the server's calls."""

    def __init__(self, sock):
        self._sock = sock
        self._buf = bytearray()
        self._next_id = 1
        self._answers = {}
        self._exports = {}      # handle -> [object, count]
        self._export_ids = {}   # id(object) -> handle
        self._next_handle = 1
        self._proxies = weakref.WeakValueDictionary()
        self._serving = 0       # the server's calls being served (their handlers may call back)
        self.closed = False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self._sock.close()
            finally:
                self._exports.clear()
                self._export_ids.clear()

    def _send(self, message):
        if self.closed:
            raise AutomationError(RPC_E_DISCONNECTED, "The automation connection is closed")
        data = json.dumps(message, separators=(",", ":")).encode()
        try:
            self._sock.sendall(struct.pack("<I", len(data)) + data)
        except OSError:
            self.close()
            raise AutomationError(RPC_E_DISCONNECTED, "The automation connection is closed")

    def _read(self, timeout):
        """Reads what arrives within timeout (None: no limit); False on time-out."""
        self._sock.settimeout(timeout)
        try:
            chunk = self._sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            chunk = b""
        if not chunk:
            self.close()
            return True
        self._buf += chunk
        return True

    def _next_frame(self):
        if len(self._buf) < 4:
            return None
        (length,) = struct.unpack_from("<I", self._buf)
        if length > _MAX_FRAME:
            self.close()
            return None
        if len(self._buf) < 4 + length:
            return None
        frame = bytes(self._buf[4:4 + length])
        del self._buf[:4 + length]
        return frame

    def request(self, message):
        """Sends a request, serves the peer until its answer is there; raises AutomationError."""
        message = dict(message)
        ident = self._next_id
        self._next_id += 1
        message["id"] = ident
        if not self._serving:
            # Made outside any call of the server: a server waiting for this client's answer to an
            # event serves it after that wait, not inside it.
            message["fresh"] = True
        self._send(message)
        while ident not in self._answers:
            frame = self._next_frame()
            if frame is not None:
                self._handle(frame)
                continue
            if self.closed:
                raise AutomationError(RPC_E_DISCONNECTED, "The automation connection is closed")
            self._read(None)
        answer = self._answers.pop(ident)
        error = answer.get("error")
        if error is not None:
            raise AutomationError(error.get("hr", -2147467259), error.get("description", ""), error.get("guid", ""),
                                  error.get("source", ""), error.get("scode"))
        return answer

    def pump(self, seconds, until=None):
        deadline = time.monotonic() + seconds
        while not self.closed:
            frame = self._next_frame()
            if frame is not None:
                self._handle(frame)
                if until and until():
                    return True
                continue
            if until and until():
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            self._read(left)
        return False

    def _handle(self, frame):
        try:
            message = json.loads(frame)
        except ValueError:
            self.close()
            return
        if not isinstance(message, dict):
            self.close()
            return
        if "re" in message:
            self._answers[message["re"]] = message
            return
        self._serving += 1
        try:
            reply = self._serve(message)
        except AutomationError as e:
            reply = {"error": {"hr": e.hr, "description": e.description}}
        except Exception as e:  # a handler's failure goes back to the caller as an automation error
            reply = {"error": {"hr": -2147418113, "description": "%s: %s" % (type(e).__name__, e)}}
        finally:
            self._serving -= 1
        if "id" in message and not self.closed:
            reply["re"] = message["id"]
            self._send(reply)

    def _serve(self, message):
        op = message.get("op")
        if op == "release":
            entry = self._exports.get(message.get("obj"))
            if entry:
                entry[1] -= message.get("count", 1)
                if entry[1] <= 0:
                    del self._exports[message["obj"]]
                    self._export_ids.pop(id(entry[0]), None)
            return {}
        entry = self._exports.get(message.get("obj"))
        if entry is None:
            raise AutomationError(RPC_E_DISCONNECTED, "Unknown object handle")
        target = entry[0]
        if op == "query":
            iid = message.get("iid", "").upper()
            return {"ok": iid == IID_IDISPATCH or (isinstance(target, _Sink) and iid == target.iid)}
        if op == "names" and isinstance(target, _Sink):
            by_name = {n.lower(): d for d, n in target.names.items()}
            ids = [by_name.get(n.lower(), -1) for n in message.get("names", [])]
            return {"hr": 0 if -1 not in ids else -2147352570, "ids": ids}
        if op == "invoke" and isinstance(target, _Sink):
            args = []
            for a in message.get("args", []):
                if isinstance(a, dict) and "ref" in a and "vt" not in a:
                    args.append(ByRef(_decode(a["ref"], self)))
                else:
                    args.append(_decode(a, self))
            result = target.invoke(message.get("dispid"), args)
            refs = [[i, _encode(a.value, self)] for i, a in enumerate(args) if isinstance(a, ByRef)]
            answer = {"value": _encode(result, self)}
            if refs:
                answer["refs"] = refs
            return answer
        raise AutomationError(-2147467263, "Not served by this client: %s" % (op,))  # E_NOTIMPL

    def _export(self, obj):
        handle = self._export_ids.get(id(obj))
        if handle is not None:
            self._exports[handle][1] += 1
            return handle
        handle = self._next_handle
        self._next_handle += 1
        self._exports[handle] = [obj, 1]
        self._export_ids[id(obj)] = handle
        return handle

    def _proxy(self, handle):
        proxy = self._proxies.get(handle)
        if proxy is not None:
            object.__setattr__(proxy, "_count", proxy._count + 1)
            return proxy
        proxy = RemoteObject(self, handle)
        self._proxies[handle] = proxy
        return proxy

    def _release(self, handle, count):
        if not self.closed:
            try:
                self._send({"op": "release", "obj": handle, "count": count})
            except AutomationError:
                pass

    def create(self, clsid):
        return _decode(self.request({"op": "create", "clsid": clsid})["value"], self)




def _connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(path)
    except OSError:
        sock.close()
        return None
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _, uid, _ = struct.unpack("3i", creds)
    if uid != os.geteuid():
        sock.close()
        raise AutomationError(E_ACCESSDENIED, "The automation server at %s runs as another user" % path)
    return sock


def _reap_when_ended(child):
    """The server outlives its start (it ends with its last client): a thread waits for it, so it is
    reaped when it ends instead of staying a zombie while this client runs. Started only once the
    start is over: a waiting thread holds the lock that child.poll() needs."""
    threading.Thread(target=child.wait, name="reap-%d" % child.pid, daemon=True).start()


def connect_class(progid_or_clsid, start_wait=10.0):
    """A connection to the class's server; starts its registered program (hidden, with
    --automation, never through a shell) when none listens, waiting at most start_wait seconds."""
    clsid = _clsid_of(progid_or_clsid)
    path = socket_path(clsid)
    sock = _connect(path)
    if sock is None:
        program = _read_classes_root("CLSID\\%s\\LocalServer32" % clsid)
        if not program:
            raise AutomationError(REGDB_E_CLASSNOTREG, "Class not registered: " + clsid)
        try:
            child = subprocess.Popen([program, "--automation"], stdin=subprocess.DEVNULL, start_new_session=True)
        except OSError as e:
            raise AutomationError(CO_E_SERVER_EXEC_FAILURE, "Cannot start %s: %s" % (program, e))
        deadline = time.monotonic() + start_wait
        while sock is None:
            sock = _connect(path)
            if sock is not None:
                break
            if child.poll() is not None:
                raise AutomationError(CO_E_SERVER_EXEC_FAILURE,
                                      "%s ended before it served automation (status %s)" % (program, child.returncode))
            if time.monotonic() >= deadline:
                _reap_when_ended(child)
                raise AutomationError(CO_E_SERVER_EXEC_FAILURE,
                                      "%s did not serve automation within %.0f s" % (program, start_wait))
            time.sleep(0.01)
        _reap_when_ended(child)
    return Connection(sock), clsid


def create_object(progid_or_clsid, start_wait=10.0):
    """A new object of the class (ProgID or braced CLSID) in its server."""
    conn, clsid = connect_class(progid_or_clsid, start_wait)
    try:
        return conn.create(clsid)
    except AutomationError as e:
        # A server ending with its last client may take a connection just before it closes;
        # nothing was made on it, so the class is activated once more.
        if e.hr != RPC_E_DISCONNECTED:
            raise
    conn, clsid = connect_class(progid_or_clsid, start_wait)
    return conn.create(clsid)


# ---- Command line ---------------------------------------------------------------------------------

def _arg(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def _show(value):
    if isinstance(value, RemoteObject):
        return "<object %d>" % value._handle
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode()
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, list):
        return [_show(v) for v in value]
    if value is Null:
        return None
    return value


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(description="Script the program's automation objects.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("create", help="create an object and list its members")
    p.add_argument("progid")
    for name in ("get", "call"):
        p = sub.add_parser(name, help="%s a member" % name)
        p.add_argument("progid")
        p.add_argument("member")
        p.add_argument("args", nargs="*")
    p = sub.add_parser("put", help="set a property")
    p.add_argument("progid")
    p.add_argument("member")
    p.add_argument("value")
    p = sub.add_parser("events", help="print events as JSON lines")
    p.add_argument("progid")
    p.add_argument("--seconds", type=float, default=60.0)
    options = parser.parse_args(argv)
    try:
        obj = create_object(options.progid)
        if options.command == "create":
            for name, kinds in sorted(obj._describe().items()):
                for kind, m in kinds.items():
                    print("%s %s(%s)" % (kind, m["name"], ", ".join(p["name"] for p in m["params"])))
        elif options.command == "get":
            print(json.dumps(_show(obj.get(options.member, *map(_arg, options.args)))))
        elif options.command == "call":
            print(json.dumps(_show(obj.call(options.member, *map(_arg, options.args)))))
        elif options.command == "put":
            obj.put(options.member, _arg(options.value))
        elif options.command == "events":
            class Printer:
                def on_event(self, name, *args):
                    print(json.dumps({"event": name, "args": [_show(a.value if isinstance(a, ByRef) else a)
                                                              for a in args]}), flush=True)
            obj.advise(Printer())
            obj.pump_events(options.seconds)
    except AutomationError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
