#!/usr/bin/env python3
"""A local HTTP/1.1 and HTTPS test server on 127.0.0.1 for the capture tests.

    https_server.py --dir DIR [--timeout SECONDS]

Makes a throwaway self-signed certificate in DIR (openssl req), listens for plain HTTP and for
HTTPS (HTTP/1.1 only: no h2 is offered in ALPN) on free ports and writes "<http> <https>" to
DIR/ports once both listen. Every exchange is appended to DIR/exchanges.jsonl as one JSON line
{"tls": bool, "request": ..., "response": ...} holding the exact bytes (as Latin-1 text) the
server received and sent. GET answers "hello from <path>\n"; POST answers the request body;
paths under /builder/ answer the HTTP client's tests (builder_route).
Connections are kept alive until the client closes. The server exits after the time-out or when
DIR/stop appears.
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import threading
import time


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


def builder_route(conn, tls, log, request, method, path):
    """The routes under /builder/ for the HTTP client's tests. None when the path is not one of
    them; else True when the connection must close.

    /builder/echo          200, the whole request (head and body) as text/plain
    /builder/redirect      302 to /builder/echo
    /builder/status/<n>    status n with a short body
    /builder/cookie        200 with "Set-Cookie: session=abc; Path=/"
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
    response = (b"HTTP/1.1 " + status + b"\r\nContent-Type: text/plain\r\n" + extra + b"Content-Length: " +
                str(len(body)).encode() + (b"\r\nConnection: close" if close else b"") + b"\r\n\r\n" +
                (b"" if method == b"HEAD" else body))
    # Logged before it is sent, so a client that has the answer finds the exchange in the log.
    log.add(tls, request, response)
    conn.sendall(response)
    return close


def serve_connection(conn, tls, log):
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
            body = request[request.index(b"\r\n\r\n") + 4:] if method == b"POST" else b"hello from " + path + b"\n"
            close = b"connection: close" in request.lower()
            response = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + str(len(body)).encode() +
                        (b"\r\nConnection: close" if close else b"") + b"\r\n\r\n" + body)
            conn.sendall(response)
            log.add(tls, request, response)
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


def accept_loop(listener, context, log):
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
            serve_connection(conn, context is not None, log)
        threading.Thread(target=run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    cert, key = make_certificate(args.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    log = Log(os.path.join(args.dir, "exchanges.jsonl"))
    listeners = []
    for tls_context in (None, context):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        listeners.append(s)
        threading.Thread(target=accept_loop, args=(s, tls_context, log), daemon=True).start()
    ports = os.path.join(args.dir, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d\n" % (listeners[0].getsockname()[1], listeners[1].getsockname()[1]))
    os.rename(ports + ".tmp", ports)
    deadline = time.monotonic() + args.timeout
    stop = os.path.join(args.dir, "stop")
    while time.monotonic() < deadline and not os.path.exists(stop):
        time.sleep(0.05)


if __name__ == "__main__":
    main()
