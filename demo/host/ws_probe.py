#!/usr/bin/env python3
"""A small WebSocket client (Python standard library only) for trying the stand-in host:
handshake, masked frames, and the bad frames the host must answer with a close code.

  ws_probe.py [--port N] text 'JSON'     send one text message, print the text answer
  ws_probe.py [--port N] fragmented 'JSON'  the same message in three fragments
  ws_probe.py [--port N] ping            ping; expects a pong with the same payload
  ws_probe.py [--port N] binary          binary frame; expects close 1003
  ws_probe.py [--port N] oversize        header claims 2^40 bytes, no payload; expects close 1009
  ws_probe.py [--port N] unmasked        unmasked text frame; expects close 1002
  ws_probe.py [--port N] http            plain HTTP GET; expects HTTP 400

Prints one line per step and exits 0 when the host answered as expected, 1 otherwise.
"""
import argparse
import base64
import hashlib
import os
import socket
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload, fin=True, mask=True, claim=None):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload) if claim is None else claim
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n <= 0xFFFF:
        head += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_frame(s):
    b0, b1 = recv_exact(s, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", recv_exact(s, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", recv_exact(s, 8))[0]
    if b1 & 0x80:
        raise ValueError("the server masked its frame")
    return b0 & 0x0F, recv_exact(s, n)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
              % (port, key))
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed during the handshake: %r" % head)
        head += chunk
    head, _, rest = head.partition(b"\r\n\r\n")
    if rest:
        raise ValueError("bytes after the handshake answer: %r" % rest)
    lines = head.split(b"\r\n")
    if not lines[0].startswith(b"HTTP/1.1 101"):
        raise ValueError("handshake answer: %r" % lines[0])
    expected = base64.b64encode(hashlib.sha1(key + GUID).digest())
    got = [l.split(b":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(b"sec-websocket-accept:")]
    if got != [expected]:
        raise ValueError("Sec-WebSocket-Accept %r, expected %r" % (got, expected))
    print("handshake ok (Sec-WebSocket-Accept %s)" % expected.decode())
    return s


def expect_close(s, code):
    op, payload = read_frame(s)
    got = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
    print("close frame: code=%s reason=%r" % (got, payload[2:].decode("utf-8", "replace")))
    return op == 0x8 and got == code


def close_normally(s):
    s.sendall(frame(0x8, struct.pack("!H", 1000)))
    ok = expect_close(s, 1000)
    s.close()
    return ok


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=18765)
    p.add_argument("what", choices=["text", "fragmented", "ping", "binary", "oversize", "unmasked", "http"])
    p.add_argument("message", nargs="?", default='{"method":"ping"}')
    a = p.parse_args()
    if a.what == "http":
        s = socket.create_connection(("127.0.0.1", a.port), timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        print("answer: %r" % answer.split(b"\r\n")[0])
        return 0 if answer.startswith(b"HTTP/1.1 400") else 1
    s = connect(a.port)
    ok = True
    if a.what in ("text", "fragmented"):
        data = a.message.encode("utf-8")
        if a.what == "text":
            s.sendall(frame(0x1, data))
        else:
            third = max(1, len(data) // 3)
            s.sendall(frame(0x1, data[:third], fin=False) + frame(0x0, data[third:2 * third], fin=False)
                      + frame(0x0, data[2 * third:]))
        op, payload = read_frame(s)
        print("answer (opcode %d): %s" % (op, payload.decode("utf-8", "replace")))
        ok = op == 0x1 and close_normally(s)
    elif a.what == "ping":
        s.sendall(frame(0x9, b"are you there"))
        op, payload = read_frame(s)
        print("pong (opcode %d): %r" % (op, payload))
        ok = op == 0xA and payload == b"are you there" and close_normally(s)
    elif a.what == "binary":
        s.sendall(frame(0x2, b"\x00\x01\x02"))
        ok = expect_close(s, 1003)
    elif a.what == "oversize":
        s.sendall(frame(0x1, b"", claim=1 << 40))
        ok = expect_close(s, 1009)
    elif a.what == "unmasked":
        s.sendall(frame(0x1, b'{"method":"ping"}', mask=False))
        ok = expect_close(s, 1002)
    print("ok" if ok else "UNEXPECTED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
