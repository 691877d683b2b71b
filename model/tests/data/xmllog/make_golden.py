#!/usr/bin/env python3
"""Writes the golden XML logs full.xml and compact.xml (run it from this folder).

The documents are written out by hand below, element by element, from the log's format; this
script only works out what a person would otherwise compute on paper: Base64 texts, the stored
(uncompressed) gzip member of the response body, and the compression figure. The requests they
describe are built in model/tests/xml_log_test.cpp (GoldenRequests).
"""
import base64
import struct
import zlib

CRLF = "\r\n"


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def stored_gzip(body: bytes) -> bytes:
    # 10-byte header without a name, one final stored deflate block, CRC-32 and size.
    header = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF])
    block = bytes([1]) + struct.pack("<HH", len(body), len(body) ^ 0xFFFF) + body
    return header + block + struct.pack("<II", zlib.crc32(body), len(body))


# ---- Entry 1: a finished TLS request with a form body, a gzip response and a cached copy --------
body = b"<html>Hello</html>\n"
gz = stored_gzip(body)
post = b"name=J%C3%BCrgen&note=x%26y"
request_head = (
    b"POST /cgi/form?q=caf%C3%A9&x=1 HTTP/1.1\r\n"
    b"Host: example.com\r\n"
    b"Cookie: a=1; b=2\r\n"
    b"Content-Type: application/x-www-form-urlencoded\r\n"
    b"Content-Length: 27\r\n\r\n"
)
send = request_head + post
response_head = (
    b"HTTP/1.1 200 OK\r\n"
    b"Content-Type: text/html; charset=iso-8859-1\r\n"
    b"Content-Encoding: gzip\r\n"
    b"Set-Cookie: sid=abc; Path=/; Domain=example.com\r\n"
    b"Content-Length: %d\r\n\r\n" % len(gz)
)
recv = response_head + gz
ratio = "%.6g" % ((len(body) - len(gz)) / len(body))
page_title = b"Caf\xe9 & more"

# ---- Entry 2: an unfinished request without socket data, a multipart body --------------------
multipart = (
    b"--XyZ\r\n"
    b'Content-Disposition: form-data; name="f"; filename="a.txt"\r\n'
    b"Content-Type: text/plain\r\n\r\n"
    b"hello\r\n"
    b"--XyZ\r\n"
    b'Content-Disposition: form-data; name="t"\r\n\r\n'
    b"v\r\n"
    b"--XyZ--\r\n"
)


def document(compact: bool) -> bytes:
    full = not compact
    lines = [
        '<?xml version="1.0" encoding="windows-1252"?>',
        '<log homepage="https://kestrova.example/ombrix" product="Ombrix" version="3">',
        '  <entry method="POST" url="http://example.com/cgi/form?q=caf%C3%A9&amp;x=1">',
        "    <timestart>2026-03-14T09:26:53.589Z</timestart>",
        "    <timeend>2026-03-14T09:26:54.036Z</timeend>",
        "    <duration>0.447 s</duration>",
        "    <processname>curl[4242]</processname>",
        "    <result>200 OK</result>",
        "    <size>400</size>",
        "    <stage>REQUEST_CLOSE</stage>",
        "    <mimetype>text/html</mimetype>",
        "    <redirecturl/>",
        "    <requestCamefromCache>False</requestCamefromCache>",
        "    <responseCamefromCache>False</responseCamefromCache>",
        "    <requestobjectname>/cgi/form?q=caf%C3%A9&amp;x=1</requestobjectname>",
        "    <winet_sr_result>True</winet_sr_result>",
        # CR and LF as references, the tab as it is, the 0x01 left out.
        "    <winet_sr_errormessage>line1&#13;&#10;\tline2</winet_sr_errormessage>",
        "    <bodySize>%d</bodySize>" % len(gz),
        "    <IE_PageID>7</IE_PageID>",
        "    <PageTitle>%s</PageTitle>" % b64(page_title),
        "    <Socket_SendSize>300</Socket_SendSize>",
        "    <Socket_RecvSize>400</Socket_RecvSize>",
        "    <headers>",
        "      <requestheaders>",
        "        <header>POST /cgi/form?q=caf%C3%A9&amp;x=1 HTTP/1.1</header>",
        "        <header>Host: example.com</header>",
        "        <header>Cookie: a=1; b=2</header>",
        "        <header>Content-Type: application/x-www-form-urlencoded</header>",
        "        <header>Content-Length: 27</header>",
        "      </requestheaders>",
        "      <responseheaders>",
        "        <header>HTTP/1.1 200 OK</header>",
        "        <header>Content-Type: text/html; charset=iso-8859-1</header>",
        "        <header>Content-Encoding: gzip</header>",
        "        <header>Set-Cookie: sid=abc; Path=/; Domain=example.com</header>",
        "        <header>Content-Length: %d</header>" % len(gz),
        "      </responseheaders>",
        "    </headers>",
        "    <content>",
        "      <contentLength>%d</contentLength>" % len(body),
        "      <mimetype>text/html</mimetype>",
        # The header's value as it stands after the colon.
        "      <encodingscheme> gzip</encodingscheme>",
        "      <compression>%s</compression>" % ratio,
    ]
    if full:
        lines.append("      <text><![CDATA[%s]]></text>" % b64(body))
    lines += [
        "    </content>",
        "    <cookies>",
        "      <sent>",
        # Cookie pieces keep the blank after each ';'.
        '        <cookie name=" a">1</cookie>',
        '        <cookie name=" b">2</cookie>',
        "      </sent>",
        "      <received>",
        '        <setcookie name="sid" path="/" domain="example.com" expires="">abc</setcookie>',
        "      </received>",
        "    </cookies>",
        "    <cache>",
        "      <BeforeRequest>",
        "        <UrlInCache>False</UrlInCache>",
        "      </BeforeRequest>",
        "      <AfterRequest>",
        "        <UrlInCache>True</UrlInCache>",
        "        <EntryType>1</EntryType>",
        "        <UseCount>2</UseCount>",
        "        <SourceUrlName>http://example.com/cgi/form</SourceUrlName>",
        "        <LocalFilename>/home/u/.cache/form[1].htm</LocalFilename>",
        "        <LastSyncTime>2025-01-02</LastSyncTime>",
        "        <LastModifiedTime>2025-01-01T08:00:00.000Z</LastModifiedTime>",
        "        <LastAccessTime>1899-12-30</LastAccessTime>",
        "        <HitRate>3</HitRate>",
        # Not Base64: the header text itself, its "]]>" split over two sections.
        "        <HeaderInfo><![CDATA[HTTP/1.1 200 OK\r\nX-Odd: a]]]]><![CDATA[>b\r\n\r\n]]></HeaderInfo>",
        "        <FileSize>19</FileSize>",
        "        <FileExtension>htm</FileExtension>",
        "        <ExpireTime>2026-04-01T12:30:15.250Z</ExpireTime>",
        "        <ExemptDelta>0</ExemptDelta>",
        "      </AfterRequest>",
        "    </cache>",
        "    <QueryString>",
        "      <param name=\"q\">caf\xe9</param>",
        '      <param name="x">1</param>',
        "    </QueryString>",
        "    <PostData>",
        "      <mimetype>application/x-www-form-urlencoded</mimetype>",
        "      <size>27</size>",
        "      <params>",
        '        <param name="name">J\xc3\xbcrgen</param>',
        '        <param name="note">x&amp;y</param>',
        "      </params>",
        "      <rawdata><![CDATA[%s]]></rawdata>" % b64(post),
        "    </PostData>",
        "    <stream>",
        "      <isencrypted>True</isencrypted>",
        "      <request>",
        "        <size>%d</size>" % len(send),
        "        <encryptedsize>300</encryptedsize>",
        "        <address>93.184.216.34:443</address>",
    ]
    if full:
        lines.append("        <rawdata><![CDATA[%s]]></rawdata>" % b64(send))
    lines += [
        "      </request>",
        "      <response>",
        "        <size>%d</size>" % len(recv),
        "        <encryptedsize>400</encryptedsize>",
        "        <address>192.168.1.20:50312</address>",
    ]
    if full:
        lines.append("        <rawdata><![CDATA[%s]]></rawdata>" % b64(recv))
    lines += [
        "      </response>",
        "    </stream>",
        # Offsets from RequestStart with 32-bit wrapping; the DNS lookup was not seen.
        '    <timing RequestStart="4294967000">',
        "      <DNSLookUpStart>0</DNSLookUpStart>",
        "      <ConnectStart>5</ConnectStart>",
        "      <SendFirstByte>10</SendFirstByte>",
        "      <SendLastByte>11</SendLastByte>",
        "      <ReceiveFirstByte>396</ReceiveFirstByte>",
        "      <ReceiveLastByte>446</ReceiveLastByte>",
        "      <RequestComplete>447</RequestComplete>",
        "    </timing>",
        "  </entry>",
        '  <entry method="GET" url="http://example.com/upload">',
        "    <timestart>1899-12-30</timestart>",
        "    <timeend>1899-12-30</timeend>",
        "    <duration>0.000 s</duration>",
        "    <processname/>",
        "    <result>Timed out</result>",
        "    <size>0</size>",
        "    <stage>REQUEST_OPEN</stage>",
        "    <mimetype>text/plain</mimetype>",
        "    <redirecturl/>",
        "    <requestCamefromCache>False</requestCamefromCache>",
        "    <responseCamefromCache>False</responseCamefromCache>",
        "    <requestobjectname>/upload</requestobjectname>",
        "    <winet_sr_result>False</winet_sr_result>",
        "    <winet_sr_errormessage>Timed out</winet_sr_errormessage>",
        "    <bodySize>0</bodySize>",
        "    <IE_PageID>0</IE_PageID>",
        "    <PageTitle/>",
        "    <Socket_SendSize>0</Socket_SendSize>",
        "    <Socket_RecvSize>0</Socket_RecvSize>",
        "    <headers>",
        "      <requestheaders>",
        "        <header>GET /upload HTTP/1.1</header>",
        "        <header>Content-Type: multipart/form-data; boundary=XyZ</header>",
        "      </requestheaders>",
        # The first response line is not a status line: no header is written.
        "      <responseheaders/>",
        "    </headers>",
        "    <content>",
        "      <contentLength>0</contentLength>",
        "      <mimetype>text/plain</mimetype>",
        "    </content>",
        "    <cookies>",
        "      <sent/>",
        "      <received/>",
        "    </cookies>",
        "    <cache>",
        "      <BeforeRequest>",
        "        <UrlInCache>False</UrlInCache>",
        "      </BeforeRequest>",
        "      <AfterRequest>",
        "        <UrlInCache>False</UrlInCache>",
        "      </AfterRequest>",
        "    </cache>",
        "    <QueryString/>",
        "    <PostData>",
        "      <mimetype>multipart/form-data</mimetype>",
        "      <size>%d</size>" % len(multipart),
        "      <params>",
        # A file part: the file name is its text; its further header lines are "attributes".
        '        <param name="f" filename="a.txt" attributes="Content-Type: text/plain&#13;&#10;&#13;&#10;">a.txt</param>',
        '        <param name="t" filename="">v</param>',
        "      </params>",
        "      <rawdata><![CDATA[%s]]></rawdata>" % b64(multipart),
        "    </PostData>",
        # No socket data: no stream element.
        '    <timing RequestStart="0">',
        "      <DNSLookUpStart>0</DNSLookUpStart>",
        "      <ConnectStart>0</ConnectStart>",
        "      <SendFirstByte>0</SendFirstByte>",
        "      <SendLastByte>0</SendLastByte>",
        "      <ReceiveFirstByte>0</ReceiveFirstByte>",
        "      <ReceiveLastByte>0</ReceiveLastByte>",
        "      <RequestComplete>0</RequestComplete>",
        "    </timing>",
        "  </entry>",
        "</log>",
    ]
    return (CRLF.join(lines) + CRLF).encode("latin-1")


if __name__ == "__main__":
    for name, compact in (("full.xml", False), ("compact.xml", True)):
        with open(name, "wb") as f:
            f.write(document(compact))
    # The byte fixtures the test builds its requests from.
    print("gzip body:", gz.hex(" "))
