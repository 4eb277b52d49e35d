#!/usr/bin/env python3
"""Helpers of the printer application's test step (scripts/test.d/55-printer-app.sh).

  helpers.py free-port
  helpers.py check-stream INKBAND STREAM --config C --page-size WxH --pages N
             --planes LETTERS [--ink PLANE=AMOUNT ...] [--tolerance T]
  helpers.py lie IN OUT height|bytes-per-line VALUE   PWG raster whose first header lies
  helpers.py short-post PORT RESOURCE URI FILE   Print-Job whose Content-Length covers half the document
  helpers.py garbage PORT RESOURCE URI COUNT     IPP requests cut short or with bytes flipped; prints
                                                 how many the server answered
"""
import random
import json
import socket
import struct
import subprocess
import sys


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])


def check_stream(args):
    inkband, stream = args[0], args[1]
    opts = {"--config": None, "--page-size": None, "--pages": None, "--planes": None, "--tolerance": "0.03"}
    inks = {}
    i = 2
    while i < len(args):
        if args[i] == "--ink":
            plane, amount = args[i + 1].split("=")
            inks[plane] = float(amount)
        else:
            opts[args[i]] = args[i + 1]
        i += 2
    width, height = (int(v) for v in opts["--page-size"].split("x"))
    out = subprocess.run([inkband, "stats", "--json", "--config", opts["--config"], "--width", str(width), stream],
                         check=True, capture_output=True, text=True).stdout
    stats = json.loads(out)
    faults = []
    if stats["pages"] != int(opts["--pages"]):
        faults.append("%d pages, expected %s" % (stats["pages"], opts["--pages"]))
    tolerance = float(opts["--tolerance"])
    for page in stats["pageFigures"]:
        # The last band is sent whole: up to bandHeight - 1 lines past the page.
        if page["lines"] > height + page["bandHeight"] - 1:
            faults.append("page %d: %d lines, the page has %d" % (page["page"], page["lines"], height))
        inked = "".join(p["plane"] for p in page["planes"] if p["inkedLines"] > 0)
        if inked != opts["--planes"]:
            faults.append("page %d: planes with ink %r, expected %r" % (page["page"], inked, opts["--planes"]))
        for plane in page["planes"]:
            # Ink as a share of the whole page: coverage is over the lines sent.
            share = plane["coverage"] * page["lines"] / height
            expected = inks.get(plane["plane"])
            if expected is not None and abs(share - expected) > tolerance:
                faults.append("page %d: plane %s ink %.4f of the page, expected %.4f" %
                              (page["page"], plane["plane"], share, expected))
    if faults:
        print("%s: %s" % (stream, "; ".join(faults)))
        sys.exit(1)


def lie(args):
    source, target, field, value = args[0], args[1], args[2], int(args[3])
    data = bytearray(open(source, "rb").read())
    # Offsets into the big-endian PWG header, behind the 4-byte sync word.
    offset = {"height": 376, "bytes-per-line": 392, "color-space": 400}[field]
    struct.pack_into(">I", data, 4 + offset, value)
    open(target, "wb").write(data)


def ipp_attr(tag, name, value):
    value = value.encode() if isinstance(value, str) else value
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def short_post(args):
    port, resource, uri, path = int(args[0]), args[1], args[2], args[3]
    document = open(path, "rb").read()
    request = struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01"
    request += ipp_attr(0x47, "attributes-charset", "utf-8")
    request += ipp_attr(0x48, "attributes-natural-language", "en")
    request += ipp_attr(0x45, "printer-uri", uri)
    request += ipp_attr(0x42, "requesting-user-name", "test")
    request += ipp_attr(0x42, "job-name", "short-post")
    request += ipp_attr(0x49, "document-format", "image/pwg-raster")
    request += b"\x03"
    announced = len(request) + len(document) // 2
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/ipp\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (resource, port, announced)).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(head + request)
        try:
            s.sendall(document)  # twice what the header announced
        except OSError:
            pass
        s.settimeout(30)
        reply = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except OSError:
            pass
    print(reply.split(b"\r\n", 1)[0].decode(errors="replace"))


def garbage(args):
    port, resource, uri, count = int(args[0]), args[1], args[2], int(args[3])
    request = struct.pack(">BBHI", 2, 0, 0x000B, 1) + b"\x01"  # Get-Printer-Attributes
    request += ipp_attr(0x47, "attributes-charset", "utf-8")
    request += ipp_attr(0x48, "attributes-natural-language", "en")
    request += ipp_attr(0x45, "printer-uri", uri)
    request += b"\x03"
    rng = random.Random(57)
    answered = 0
    for _ in range(count):
        body = bytearray(request)
        if rng.random() < 0.5:
            body = body[:rng.randrange(len(body))]
        for _ in range(rng.randrange(1, 6)):
            if body:
                body[rng.randrange(len(body))] = rng.randrange(256)
        head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/ipp\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n" % (resource, port, len(body))).encode()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(head + bytes(body))
                if s.recv(16).startswith(b"HTTP/1.1"):
                    answered += 1
        except OSError:
            pass
    print(answered)


if __name__ == "__main__":
    verb, rest = sys.argv[1], sys.argv[2:]
    {"free-port": lambda a: free_port(), "check-stream": check_stream, "lie": lie,
     "short-post": short_post, "garbage": garbage}[verb](rest)
