#!/usr/bin/env python3
"""Helpers of the printer application's test step (scripts/test.d/55-printer-app.sh).

  helpers.py free-port
  helpers.py check-stream INKBAND STREAM --config C --page-size WxH --pages N
             --planes LETTERS [--ink PLANE=AMOUNT ...] [--tolerance T]
  helpers.py lie IN OUT height|bytes-per-line VALUE   PWG raster whose first header lies
  helpers.py short-post PORT RESOURCE URI FILE   Print-Job whose Content-Length covers half the document
  helpers.py web-pages PORT VERSION PRINTER=INKS...   the web pages' name, icons and supplies
  helpers.py web-action SOCKET PRINTER ACTION   a printer page's button pressed over the local socket
  helpers.py exif-orientation IN OUT N   the JPEG with an EXIF APP1 marker giving orientation N
  helpers.py bomb-png OUT gray|rgb-interlaced   a 30000 x 30000 PNG of zeros (gray: whole, a few MB;
             rgb-interlaced: its header and first data only, 2.7 GB to hold)
  helpers.py garbage PORT RESOURCE URI COUNT     IPP requests cut short or with bytes flipped; prints
                                                 how many the server answered
"""
import http.client
import json
import random
import re
import socket
import struct
import subprocess
import sys
import urllib.parse
import zlib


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


def png_pixels(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG; fails on a bad CRC or stream."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0], "bad CRC"
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev, i = zlib.decompress(idat), width * 4, [], bytearray(width * 4), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a, b = line[x - 4] if x >= 4 else 0, prev[x]
            c = prev[x - 4] if x >= 4 else 0
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)  # the Paeth predictor's distances
            guess = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c]
            line[x] = (line[x] + guess[kind]) & 255
        rows.append([tuple(line[x:x + 4]) for x in range(0, stride, 4)])
        prev = line
    return width, height, rows


def web_pages(args):
    port, version, printers = args[0], args[1], dict(a.split("=") for a in args[2:])
    faults = []

    def get(path):
        connection = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
        connection.request("GET", path)
        reply = connection.getresponse()
        body = reply.read()
        if reply.status != 200:
            faults.append("%s: HTTP %d" % (path, reply.status))
        return reply.getheader("Content-Type", ""), body

    def expect(path, text, *needles):
        for needle in needles:
            if needle not in text:
                faults.append("%s lacks %r" % (path, needle))

    _, home = get("/")
    home = home.decode()
    expect("/", home, "<title>inkband printer application</title>", "<span class=\"active\">inkband</span>",
           "Version " + version, "<b>inkband</b> printer application " + version)
    ink_names = {"K": "Black ink", "C": "Cyan ink", "M": "Magenta ink", "Y": "Yellow ink"}
    # An ink is in an icon when some opaque pixel is near its colour.
    ink_colours = {"C": (0, 168, 235), "M": (232, 0, 140), "Y": (255, 222, 0)}
    icons = {}
    for printer, inks in printers.items():
        expect("/", home, "src=\"/%s/icon-md.png\"" % printer)
        expect("/%s/" % printer, get("/%s/" % printer)[1].decode(), "Print Test Page")
        for name, size in (("sm", 48), ("md", 128), ("lg", 512)):
            path = "/%s/icon-%s.png" % (printer, name)
            kind, png = get(path)
            try:
                width, height, rows = png_pixels(png)
            except (AssertionError, zlib.error, struct.error) as error:
                faults.append("%s: %s" % (path, error))
                continue
            if kind != "image/png" or (width, height) != (size, size):
                faults.append("%s: %s %dx%d, expected image/png %dx%d" % (path, kind, width, height, size, size))
            seen = {ink for ink, rgb in ink_colours.items() for row in rows for px in row
                    if px[3] == 255 and all(abs(px[j] - rgb[j]) < 40 for j in range(3))}
            if seen != set(inks) - {"K"}:
                faults.append("%s shows inks %s, the driver has %s" % (path, "".join(sorted(seen)), inks))
            icons.setdefault(png, set()).add(inks)
        supplies = get("/%s/supplies" % printer)[1].decode()
        body = supplies.partition("<tbody>")[2].partition("</tbody>")[0]
        rows = re.findall(r"<tr[^>]*><th>([^<]*)</th><td[^>]*>(.*?)</td></tr>", body)
        if [name for name, _ in rows] != [ink_names[ink] for ink in inks]:
            faults.append("/%s/supplies lists %s, expected the inks %s" % (printer, [n for n, _ in rows], inks))
        for name, cell in rows:
            if "level unknown" not in cell or "%\"" in cell:
                faults.append("/%s/supplies: %s is not shown as unknown: %s" % (printer, name, cell))
    if any(len(sets) > 1 for sets in icons.values()):
        faults.append("printers of different inks share an icon")
    for path in ("/favicon.png", "/navicon.png"):
        kind, png = get(path)
        if kind != "image/png" or png not in icons:
            faults.append("%s is not one of the application's icons" % path)
    if faults:
        print("web pages: " + "; ".join(faults))
        sys.exit(1)


class LocalConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=60)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(60)
        self.sock.connect(self.path)


def web_action(args):
    path, printer, action = args
    connection = LocalConnection(path)
    connection.request("GET", "/%s/" % printer)
    page = connection.getresponse().read().decode()
    token = re.search(r'name="session" value="([0-9a-f]+)"', page)
    form = urllib.parse.urlencode({"session": token.group(1) if token else "", "action": action})
    connection = LocalConnection(path)
    connection.request("POST", "/%s/" % printer, form, {"Content-Type": "application/x-www-form-urlencoded"})
    reply = connection.getresponse().read().decode()
    banner = re.search(r'<div class="banner">([^<]*)</div>', reply)
    print(banner.group(1) if banner else "(no banner)")


def exif_orientation(args):
    source, target, orientation = args[0], args[1], int(args[2])
    data = open(source, "rb").read()
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    # A big-endian TIFF header and one IFD entry: 0x0112 SHORT 1 = N.
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + \
        struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    body = b"Exif\x00\x00" + tiff
    marker = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    open(target, "wb").write(data[:2] + marker + data[2:])


def bomb_png(args):
    import zlib
    target, kind = args[0], args[1]
    size = 30000

    def chunk(kind_, data):
        return struct.pack(">I", len(data)) + kind_ + data + struct.pack(">I", zlib.crc32(kind_ + data))

    interlaced = kind == "rgb-interlaced"
    header = struct.pack(">IIBBBBB", size, size, 8, 2 if interlaced else 0, 0, 0, 1 if interlaced else 0)
    packer = zlib.compressobj(1)
    rows = 20 if interlaced else size
    line = b"\0" * (1 + (size * 3 // 8 + 1 if interlaced else size))
    data = b"".join(packer.compress(line) for _ in range(rows)) + packer.flush(zlib.Z_SYNC_FLUSH if interlaced else zlib.Z_FINISH)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data)
    open(target, "wb").write(body if interlaced else body + chunk(b"IEND", b""))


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
     "short-post": short_post, "web-pages": web_pages, "web-action": web_action,
     "exif-orientation": exif_orientation, "bomb-png": bomb_png,
     "garbage": garbage}[verb](rest)
