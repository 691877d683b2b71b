#!/usr/bin/env python3
"""A local HTTP/1.1 and HTTPS test server on 127.0.0.1 for the capture tests.

    https_server.py --dir DIR [--timeout SECONDS] [--files] [--ready-fd FD]

Makes a throwaway self-signed certificate in DIR (openssl req), listens for plain HTTP and for
HTTPS (HTTP/1.1 only: no h2 is offered in ALPN) on free ports, and for redirections to another
port and another host plain HTTP on a second port of 127.0.0.1 and on a port of 127.0.0.2, and writes
"<http> <https> <http2> <other-host-http>" to DIR/ports once all listen (0 for 127.0.0.2 where it
cannot be had); with --ready-fd it also writes that line to the inherited descriptor FD
and closes it, so the starter waits on a pipe rather than polling for the file. Every exchange is appended to DIR/exchanges.jsonl as one JSON line
{"tls": bool, "request": ..., "response": ...} holding the exact bytes (as Latin-1 text) the
server received and sent. GET answers "hello from <path>\n"; POST answers the request body;
paths under /builder/ answer the HTTP client's tests (builder_route); /hello.txt, /data.json and
/echo answer the end-to-end capture tests (e2e_route).
Connections are kept alive until the client closes. The server exits after the time-out, when
DIR/stop appears, on SIGTERM, or when the process that started it ends.

With --files, GET /files/NAME answers the bytes of DIR/files/NAME (200, application/octet-stream),
or 404 when there is no such file (NAME holds no "/"); a file named NAME.redirect answers 302 with
its first line as Location. Every other request is answered as above.
Paths under /__addon/ give scripted answers (addon_route) for the tests of the HTTP client layer.
Paths under /__web/ serve small pages with sub-resources and frames (web_route) for the browser host.
"""
import argparse
import base64
import gzip
import json
import os
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse


def make_certificate(directory):
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Log:
    def __init__(self, path):
        self.path, self.lock = path, threading.Lock()

    def add(self, tls, request, response):
        line = json.dumps({"tls": tls, "request": request.decode("latin-1"), "response": response.decode("latin-1")})
        with self.lock, open(self.path, "a") as f:
            f.write(line + "\n")


def read_request(conn, pending):
    """One request (head and Content-Length body) from conn; None at the end of the connection."""
    while b"\r\n\r\n" not in pending[0]:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        pending[0] += chunk
    head_end = pending[0].index(b"\r\n\r\n") + 4
    addon_interim(conn, pending[0][:head_end])
    length = 0
    for line in pending[0][:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(pending[0]) < head_end + length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        pending[0] += chunk
    request, pending[0] = pending[0][:head_end + length], pending[0][head_end + length:]
    return request


def answer(status, body=b"", content_type=b"text/plain", extra=b"", close=False, head_only=False):
    """A whole response: the status line, Content-Type (none when content_type is None), the extra
    header lines (each ending in CR LF), Content-Length, "Connection: close" when close, then the
    body (left out for a HEAD request)."""
    return (b"HTTP/1.1 " + status + b"\r\n" + (b"Content-Type: " + content_type + b"\r\n" if content_type else b"") +
            extra + b"Content-Length: " + str(len(body)).encode() + (b"\r\nConnection: close" if close else b"") +
            b"\r\n\r\n" + (b"" if head_only else body))


def file_response(files, path):
    """The answer of --files for path, or None when path is not under /files/."""
    if files is None or not path.startswith(b"/files/"):
        return None
    name = path[len(b"/files/"):].decode("latin-1")
    not_found = answer(b"404 Not Found", content_type=None)
    if not name or "/" in name or name in (".", ".."):
        return not_found
    full = os.path.join(files, name)
    if name.endswith(".redirect") and os.path.isfile(full):
        with open(full, "rb") as f:
            target = f.read().splitlines()[0]
        return answer(b"302 Found", content_type=None, extra=b"Location: " + target + b"\r\n")
    if not os.path.isfile(full):
        return not_found
    with open(full, "rb") as f:
        return answer(b"200 OK", f.read(), b"application/octet-stream")


def e2e_route(method, path, request):
    """The answer to the end-to-end capture tests' requests (each closes the connection), else None.

    GET /hello.txt   "hello\n" (text/plain)
    GET /data.json   a small JSON document (application/json)
    POST /echo       the request body (application/x-www-form-urlencoded)
    A query after the path is ignored.
    """
    route = path.partition(b"?")[0]
    if method == b"GET" and route == b"/hello.txt":
        return answer(b"200 OK", b"hello\n", close=True)
    if method == b"GET" and route == b"/data.json":
        return answer(b"200 OK", b'{"name":"ombrix","items":[1,2,3]}', b"application/json", close=True)
    if method == b"POST" and route == b"/echo":
        body = request[request.index(b"\r\n\r\n") + 4:]
        return answer(b"200 OK", body, b"application/x-www-form-urlencoded", close=True)
    return None


def builder_route(conn, tls, log, request, method, path):
    """The routes under /builder/ for the HTTP client's tests. None when the path is not one of
    them; else True when the connection must close.

    /builder/echo          200, the whole request (head and body) as text/plain
    /builder/redirect      302 to /builder/echo
    /builder/status/<n>    status n with a short body
    /builder/cookie        200 with "Set-Cookie: session=abc; Path=/"
    /builder/hop?to=URL&set=NAME=VALUE
                           302 to URL (percent-decoded), with "Set-Cookie: NAME=VALUE; Path=/" when
                           set is given
    /builder/slow          announces 1,000,000 bytes and sends 100 every 50 ms (for aborts)
    /builder/short         announces 100 bytes, sends 10 and closes
    A HEAD request gets the head only.
    """
    if not path.startswith(b"/builder/"):
        return None
    route = path[len(b"/builder/"):].partition(b"?")[0]
    status, extra, body = b"200 OK", b"", b""
    if route == b"echo":
        body = request
    elif route == b"redirect":
        status, extra, body = b"302 Found", b"Location: /builder/echo\r\n", b"moved\n"
    elif route.startswith(b"status/") and route[7:].isdigit():
        status, body = route[7:] + b" Status", b"status " + route[7:] + b"\n"
    elif route == b"cookie":
        extra, body = b"Set-Cookie: session=abc; Path=/\r\n", b"cookie set\n"
    elif route == b"hop":
        query = urllib.parse.parse_qs(path.partition(b"?")[2].decode("latin-1"))
        status, body = b"302 Found", b"moved\n"
        extra = b"Location: " + query.get("to", ["/builder/echo"])[0].encode("latin-1") + b"\r\n"
        if "set" in query:
            extra += b"Set-Cookie: " + query["set"][0].encode("latin-1") + b"; Path=/\r\n"
    elif route in (b"slow", b"short"):
        size = 1000000 if route == b"slow" else 100
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + str(size).encode() +
                     b"\r\n\r\n" + b"x" * 10)
        log.add(tls, request, b"")
        deadline = time.monotonic() + 30
        while route == b"slow" and time.monotonic() < deadline:
            time.sleep(0.05)
            conn.sendall(b"x" * 100)
        return True
    else:
        status, body = b"404 Not Found", b"no such route\n"
    close = b"connection: close" in request.lower()
    response = answer(status, body, extra=extra, close=close, head_only=method == b"HEAD")
    # Logged before it is sent, so a client that has the answer finds the exchange in the log.
    log.add(tls, request, response)
    conn.sendall(response)
    return close


def serve_connection(conn, tls, log, files=None):
    pending = [b""]
    try:
        while True:
            request = read_request(conn, pending)
            if request is None:
                break
            line = request.split(b"\r\n", 1)[0].split(b" ")
            method, path = line[0], line[1] if len(line) > 1 else b"/"
            routed = builder_route(conn, tls, log, request, method, path)
            if routed is not None:
                if routed:
                    break
                continue
            close = b"connection: close" in request.lower()
            served = file_response(files, path) if method == b"GET" else None
            if served is not None:
                log.add(tls, request, served)
                conn.sendall(served)
                if close:
                    break
                continue
            served = e2e_route(method, path, request)
            if served is not None:
                log.add(tls, request, served)
                conn.sendall(served)
                break
            scripted = addon_route(method, path, request)
            if scripted is None:
                scripted = web_route(method, path)
            if scripted is not None:
                response, close = scripted[0], close or scripted[1]
                log.add(tls, request, response)
                conn.sendall(response)
                if close:
                    break
                continue
            body = request[request.index(b"\r\n\r\n") + 4:] if method == b"POST" else b"hello from " + path + b"\n"
            response = answer(b"200 OK", body, close=close)
            # Logged before it is sent: a client that has the answer finds the exchange in the log.
            log.add(tls, request, response)
            conn.sendall(response)
            if close:
                break
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            if tls:
                conn.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        conn.close()


def addon_interim(conn, head):
    """Answers "100 Continue" to a request head under /__addon/ that asks for it."""
    lower = head.lower()
    if b" /__addon/" in head.split(b"\r\n", 1)[0] and b"expect: 100-continue" in lower:
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")


def addon_route(method, path, request):
    """The scripted answer (bytes, close) to a request under /__addon/, else None.

    redirect/N   a 302 chain of N steps ending in "arrived\n"
    auth         401 with a Basic challenge, 200 with "Authorization: Basic dXNlcjpwYXNz" (user:pass)
    chunked      a chunked body with a trailer
    gzip         a gzip-encoded body
    slow/MS      the answer after MS milliseconds
    status/NNN   the status NNN with the text "Custom Status"
    cache        an answer fresh for 10 minutes that sets a persistent cookie
    raw          bytes without a status line, then the end of the connection
    barecr       an answer with a header line holding a bare CR in its value ("X-Bare: a\\rb")
    to?URL       302 to URL
    authto?URL   401 as auth; with the credentials 302 to URL
    """
    if not path.startswith(b"/__addon/"):
        return None
    route = path[len(b"/__addon/"):].split(b"?", 1)[0]
    if route in ADDON_TRANSFER_ROUTES:
        return (ADDON_TRANSFER_ROUTES[route](), False)
    head = b"HTTP/1.1 200 OK\r\n"
    extra = b""
    body = b"hello from " + path + b"\n"
    if method == b"POST":
        body = request[request.index(b"\r\n\r\n") + 4:]
    target = path.split(b"?", 1)[1] if b"?" in path else b"/"
    authorized = b"authorization: basic " + base64.b64encode(b"user:pass").lower() in request.lower()
    if route == b"to" or (route == b"authto" and authorized):
        return (b"HTTP/1.1 302 Found\r\nLocation: " + target + b"\r\nContent-Length: 6\r\n\r\nmoved\n", False)
    if route == b"authto":
        route = b"auth"
    if route.startswith(b"redirect/"):
        steps = int(route[len(b"redirect/"):] or b"0")
        if steps > 0:
            head = b"HTTP/1.1 302 Found\r\n"
            extra = b"Location: /__addon/redirect/" + str(steps - 1).encode() + b"\r\n"
            body = b"moved\n"
        else:
            body = b"arrived\n"
    elif route == b"auth":
        expected = b"authorization: basic " + base64.b64encode(b"user:pass").lower()
        if expected not in request.lower():
            head = b"HTTP/1.1 401 Unauthorized\r\n"
            extra = b'WWW-Authenticate: Basic realm="addon"\r\n'
            body = b"who are you\n"
        else:
            body = b"welcome\n"
    elif route == b"chunked":
        chunks = b"6\r\nhello \r\n8\r\nchunked \r\n6\r\nworld\n\r\n0\r\nX-Trailer: yes\r\n\r\n"
        return (head + b"Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, False)
    elif route == b"gzip":
        body = gzip.compress(b"hello gzip\n", mtime=0)
        extra = b"Content-Encoding: gzip\r\n"
    elif route.startswith(b"slow/"):
        time.sleep(int(route[len(b"slow/"):]) / 1000.0)
    elif route.startswith(b"status/"):
        code = route[len(b"status/"):]
        head = b"HTTP/1.1 " + code + b" Custom Status\r\n"
        body = b"status " + code + b"\n"
    elif route == b"cache":
        extra = b"Cache-Control: max-age=600\r\nSet-Cookie: visit=42; Max-Age=86400; Path=/__addon\r\n"
        body = b"cached\n"
    elif route == b"raw":
        return (b"no status line here\n", True)
    elif route == b"barecr":
        extra = b"X-Bare: a\rb\r\n"
    return (head + extra + b"Content-Type: text/plain\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n\r\n" + body, False)


def web_route(method, path):
    """The answer (bytes, close) to a request under /__web/ for the browser host's tests, else None.

    page/N       an HTML page titled "Page N" with an image, a script, a style sheet and a frame
                 (/__web/frame/N); its resources are relative to the page
    frame/N      an HTML page titled "Frame N" with one image
    slow/MS      an HTML page titled "Slow" after MS milliseconds
    mirror       an HTML page whose frame is itself
    fetch        an HTML page titled "Fetch" with an image and a script that fetches /__web/data.txt
                 and shows its text in the paragraph "out"
    NAME.png, NAME.js, NAME.css, NAME.txt  a small resource of that type anywhere below /__web/
    """
    if not path.startswith(b"/__web/"):
        return None
    route = path[len(b"/__web/"):].split(b"?", 1)[0]
    kind, body = b"text/html", None
    if route.endswith(b".png"):
        kind, body = b"image/png", b"\x89PNG\r\n\x1a\n" + b"\x00" * 24
    elif route.endswith(b".js"):
        kind, body = b"text/javascript", b"var loaded = true;\n"
    elif route.endswith(b".css"):
        kind, body = b"text/css", b"body { color: black; }\n"
    elif route.endswith(b".txt"):
        kind, body = b"text/plain", b"fetched " + route + b"\n"
    elif route.startswith(b"page/"):
        n = route[len(b"page/"):]
        body = (b"<!DOCTYPE html>\n<html><head><title>Page " + n + b"</title>\n"
                b"<link rel=\"stylesheet\" href=\"style" + n + b".css\">\n"
                b"<script src='script" + n + b".js'></script></head>\n"
                b"<body><h1>Page " + n + b"</h1><p>A page with an image and a frame.</p>\n"
                b"<img src=\"/__web/img/picture" + n + b".png\" alt=\"picture\">\n"
                b"<iframe src=\"../frame/" + n + b"\"></iframe>\n</body></html>\n")
    elif route.startswith(b"frame/"):
        n = route[len(b"frame/"):]
        body = (b"<html><head><title>Frame " + n + b"</title></head><body><p>Frame " + n + b"</p>"
                b"<IMG SRC=/__web/img/inframe" + n + b".png></body></html>\n")
    elif route == b"fetch":
        body = (b"<!DOCTYPE html>\n<html><head><title>Fetch</title></head><body>\n"
                b"<img src=\"/__web/img/pixel.png\" alt=\"pixel\">\n<p id=\"out\">waiting</p>\n"
                b"<script>fetch('/__web/data.txt').then(r => r.text())"
                b".then(t => { document.getElementById('out').textContent = t; });</script>\n</body></html>\n")
    elif route == b"mirror":
        body = b"<html><head><title>Mirror</title></head><body><iframe src=mirror></iframe></body></html>\n"
    elif route.startswith(b"slow/"):
        time.sleep(int(route[len(b"slow/"):] or b"0") / 1000.0)
        body = b"<html><head><title>Slow</title></head><body>slow</body></html>\n"
    if body is None:
        return (b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\nmissing\n", False)
    return (b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n\r\n" + body, False)


# ---- Routes of the browser add-on's request-transfer tests ------------------------------------------
def addon_chunked_gzip():
    """A gzip-encoded body in chunked coding: two chunks, no trailer."""
    body = gzip.compress(b"hello chunked gzip\n", mtime=0)
    half = len(body) // 2
    chunks = b"".join(b"%x\r\n%s\r\n" % (len(part), part) for part in (body[:half], body[half:])) + b"0\r\n\r\n"
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n" + chunks)


def addon_big_cookie():
    """A 20 KB Set-Cookie header."""
    body = b"big cookie\n"
    return (b"HTTP/1.1 200 OK\r\nSet-Cookie: big=" + b"c" * 20480 + b"; Path=/\r\n"
            b"Content-Type: text/plain\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


ADDON_TRANSFER_ROUTES = {b"chunked-gzip": addon_chunked_gzip, b"big-cookie": addon_big_cookie}
# ---- end of the request-transfer routes -------------------------------------------------------------


def accept_loop(listener, context, log, files=None):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        def run(conn=conn):
            if context:
                try:
                    conn = context.wrap_socket(conn, server_side=True)
                except (OSError, ssl.SSLError):
                    conn.close()
                    return
            serve_connection(conn, context is not None, log, files)
        threading.Thread(target=run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--files", action="store_true")
    parser.add_argument("--ready-fd", type=int)
    args = parser.parse_args()
    files = os.path.join(args.dir, "files") if args.files else None
    cert, key = make_certificate(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    log = Log(os.path.join(args.dir, "exchanges.jsonl"))
    numbers = []
    for host, tls_context in (("127.0.0.1", None), ("127.0.0.1", context), ("127.0.0.1", None), ("127.0.0.2", None)):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, 0))
        except OSError:
            if host == "127.0.0.1":
                raise
            numbers.append(0)
            continue
        s.listen(64)
        numbers.append(s.getsockname()[1])
        threading.Thread(target=accept_loop, args=(s, tls_context, log, files), daemon=True).start()
    line = " ".join(str(n) for n in numbers) + "\n"
    ports = os.path.join(args.dir, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write(line)
    os.rename(ports + ".tmp", ports)
    if args.ready_fd is not None:
        with os.fdopen(args.ready_fd, "w") as ready:
            ready.write(line)
    deadline = time.monotonic() + args.timeout
    stop = os.path.join(args.dir, "stop")
    parent = os.getppid()
    # A server whose test ended without stopping it (a crash, a kill at the time limit) goes too.
    while time.monotonic() < deadline and not os.path.exists(stop) and os.getppid() == parent:
        time.sleep(0.05)


if __name__ == "__main__":
    main()
