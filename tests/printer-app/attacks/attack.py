#!/usr/bin/env python3
"""Clients that attack the printer application (tests/printer-app/attacks/*.sh).

  attack.py hold ADDRESS PORT COUNT      COUNT idle connections from ADDRESS, held until stdin closes;
                                         prints how many were accepted and not refused, once all are open
  attack.py slow-body ADDRESS PORT LIMIT  a POST announcing 100000 bytes that sends 2; prints "closed"
                                         when the server ends it within LIMIT seconds, "held" otherwise
  attack.py slow-headers ADDRESS PORT LIMIT   request headers one byte a second; the same answer
  attack.py pause-request URI              a Pause-Printer request for URI on standard output
  attack.py jobs-request URI USER          a Get-Jobs request (all jobs, their names) as USER, the same
  attack.py create-job PORT URI USER:PASSWORD JOBNAME   a Create-Job with the credentials sent at once (as
                                         USER); prints the job-id
  attack.py create-jobs ADDRESS PORT URI COUNT   COUNT Create-Jobs from ADDRESS; prints each status
                                         code (hex) and status-message, one a line
"""
import re
import select
import socket
import struct
import sys
import time


def connect(address, port):
    s = socket.socket()
    s.bind((address, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def hold(args):
    address, port, count = args[0], int(args[1]), int(args[2])
    held = []
    for _ in range(count):
        try:
            held.append(connect(address, port))
        except OSError:
            pass
    time.sleep(1)  # the server has answered what it refuses
    open_ones = 0
    for s in held:
        r, _, _ = select.select([s], [], [], 0)
        if not r:
            open_ones += 1  # neither refused nor closed
    print(open_ones, flush=True)
    sys.stdin.read()


def wait_closed(s, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        r, _, _ = select.select([s], [], [], 0.5)
        if r:
            try:
                if not s.recv(65536):
                    return True
            except OSError:
                return True
    return False


def slow_body(args):
    address, port, limit = args[0], int(args[1]), float(args[2])
    s = connect(address, port)
    s.sendall(b"POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
              b"Content-Length: 100000\r\n\r\n\x02\x00")
    print("closed" if wait_closed(s, limit) else "held")


def slow_headers(args):
    address, port, limit = args[0], int(args[1]), float(args[2])
    s = connect(address, port)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            s.sendall(b"X")
        except OSError:
            print("closed")
            return
        if wait_closed(s, 1):
            print("closed")
            return
    print("held")


def ipp_string(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def pause_request(args):
    body = struct.pack(">BBHI", 2, 0, 0x0010, 1) + b"\x01"
    body += ipp_string(0x47, b"attributes-charset", b"utf-8")
    body += ipp_string(0x48, b"attributes-natural-language", b"en")
    body += ipp_string(0x45, b"printer-uri", args[0].encode())
    sys.stdout.buffer.write(body + b"\x03")


def jobs_request(args):
    body = struct.pack(">BBHI", 2, 0, 0x000A, 1) + b"\x01"
    body += ipp_string(0x47, b"attributes-charset", b"utf-8")
    body += ipp_string(0x48, b"attributes-natural-language", b"en")
    body += ipp_string(0x45, b"printer-uri", args[0].encode())
    body += ipp_string(0x42, b"requesting-user-name", args[1].encode())
    body += ipp_string(0x44, b"which-jobs", b"all")
    body += ipp_string(0x44, b"requested-attributes", b"job-name")
    sys.stdout.buffer.write(body + b"\x03")


def read_answer(s):
    """The body of the HTTP answer on socket s (its Content-Length long)."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, ipp = data.split(b"\r\n\r\n", 1)
    length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
    while len(ipp) < length:
        ipp += s.recv(65536)
    return ipp


def create_job(args):
    import base64
    port, uri, userinfo, name = int(args[0]), args[1].encode(), args[2], args[3].encode()
    body = struct.pack(">BBHI", 2, 0, 0x0005, 1) + b"\x01"
    body += ipp_string(0x47, b"attributes-charset", b"utf-8")
    body += ipp_string(0x48, b"attributes-natural-language", b"en")
    body += ipp_string(0x45, b"printer-uri", uri)
    body += ipp_string(0x42, b"requesting-user-name", userinfo.split(":")[0].encode())
    body += ipp_string(0x42, b"job-name", name) + b"\x03"
    path = b"/" + uri.split(b"/", 3)[3]
    s = connect("127.0.0.1", port)
    s.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
              b"Authorization: Basic " + base64.b64encode(userinfo.encode()) +
              b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    ipp = read_answer(s)
    at = ipp.find(b"job-id")
    if at > 0:
        print(struct.unpack(">i", ipp[at + 8:at + 12])[0])


def create_jobs(args):
    address, port, uri, count = args[0], int(args[1]), args[2].encode(), int(args[3])
    for n in range(count):
        body = struct.pack(">BBHI", 2, 0, 0x0005, n + 1) + b"\x01"
        body += ipp_string(0x47, b"attributes-charset", b"utf-8")
        body += ipp_string(0x48, b"attributes-natural-language", b"en")
        body += ipp_string(0x45, b"printer-uri", uri)
        body += ipp_string(0x42, b"requesting-user-name", b"holder")
        body += b"\x03"
        s = connect(address, port)
        path = b"/" + uri.split(b"/", 3)[3]
        s.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
                  b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        ipp = read_answer(s)
        s.close()
        status = struct.unpack(">H", ipp[2:4])[0]
        message = b""
        at = ipp.find(b"status-message")
        if at > 0:
            length = struct.unpack(">H", ipp[at + 14:at + 16])[0]
            message = ipp[at + 16:at + 16 + length]
        print("0x%04x %s" % (status, message.decode(errors="replace")), flush=True)


if __name__ == "__main__":
    {"hold": hold, "slow-body": slow_body, "slow-headers": slow_headers,
     "pause-request": pause_request, "jobs-request": jobs_request, "create-job": create_job, "create-jobs": create_jobs}[sys.argv[1]](sys.argv[2:])
