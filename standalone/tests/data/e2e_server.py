#!/usr/bin/env python3
"""HTTP and HTTPS test server on 127.0.0.1 for the end-to-end capture tests.

Usage: e2e_server.py DIR
Makes a self-signed certificate in DIR (openssl, valid one day), serves HTTP/1.1 on one port and
HTTPS on another, writes "<http port> <https port>" to DIR/ports once both listen, and exits by
itself after two minutes, or when DIR/stop appears.

GET /hello.txt answers "hello\\n" (text/plain), GET /data.json a small JSON document, POST /echo
answers the request body back (application/x-www-form-urlencoded). Every answer closes the
connection.
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/hello.txt":
            self.answer(b"hello\n", "text/plain")
        elif self.path == "/data.json":
            self.answer(b'{"name":"ombrix","items":[1,2,3]}', "application/json")
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.answer(body, "application/x-www-form-urlencoded")

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = os.path.join(folder, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d\n" % (plain.server_address[1], secure.server_address[1]))
    os.rename(ports + ".tmp", ports)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.05)


if __name__ == "__main__":
    main()
