#!/usr/bin/env python3
"""Python HTTPS test clients (any server certificate accepted; test servers use a throwaway one).

    https_clients.py urllib <port> <path>    urllib.request over an ssl socket
    https_clients.py asyncio <port> <path>   asyncio streams over TLS (a memory-BIO TLS object whose
                                             bytes the event loop sends itself)
    https_clients.py asyncio3 <port> <path>  the same, three requests one after another on one
                                             kept-alive connection
Each prints the response body.
"""
import asyncio
import ssl
import sys
import urllib.request


def context():
    c = ssl.create_default_context()
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    c.set_alpn_protocols(["http/1.1"])
    return c


def with_urllib(port, path):
    with urllib.request.urlopen("https://127.0.0.1:%d%s" % (port, path), context=context()) as r:
        sys.stdout.write(r.read().decode())


async def with_asyncio(port, path):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=context())
    writer.write(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: asyncio\r\nConnection: close\r\n\r\n"
                  % (path, port)).encode())
    await writer.drain()
    answer = await reader.read()
    writer.close()
    try:
        await writer.wait_closed()
    except (ssl.SSLError, ConnectionError):
        pass
    sys.stdout.write(answer.split(b"\r\n\r\n", 1)[1].decode())


async def with_asyncio_kept_alive(port, path, count=3):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=context())
    bodies = []
    for i in range(count):
        writer.write(("GET %s?%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: asyncio\r\n\r\n"
                      % (path, i, port)).encode())
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        bodies.append((await reader.readexactly(length)).decode())
    writer.close()
    try:
        await writer.wait_closed()
    except (ssl.SSLError, ConnectionError):
        pass
    sys.stdout.write("".join(bodies))


if __name__ == "__main__":
    kind, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == "urllib":
        with_urllib(port, path)
    elif kind == "asyncio3":
        asyncio.run(with_asyncio_kept_alive(port, path))
    else:
        asyncio.run(with_asyncio(port, path))
