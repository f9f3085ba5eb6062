#!/usr/bin/env python3
"""A small WebSocket client (RFC 6455, standard library only) for the rehearsal's checks.
Prints one JSON object on standard output and exits 0 when the exchange itself worked (the
caller judges the answers).

    ws_client.py PORT requests TEXT...   send each text, wait for one answer to each
                                         -> {"answers": [...]}
    ws_client.py PORT huge BYTES         send one text message of BYTES bytes
                                         -> {"close_code": N, "reason": "..."} or {"error": ...}
    ws_client.py PORT binary             send one binary message -> as for huge
"""
import base64
import json
import os
import socket
import struct
import sys
import threading

TIMEOUT_S = 30


class Closed(Exception):
    def __init__(self, code, reason):
        super().__init__("closed %s %s" % (code, reason))
        self.code = code
        self.reason = reason


def connect(port, path="/"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    key = base64.b64encode(os.urandom(16)).decode("ascii")
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key))
    sock.sendall(request.encode("ascii"))
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise ConnectionError("connection closed during the handshake: %r" % head)
        head += chunk
    status = head.split(b"\r\n", 1)[0]
    if b" 101 " not in status + b" ":
        raise ConnectionError("handshake refused: %r" % status)
    return sock


def frame(opcode, payload):
    """One final, masked frame (a client always masks)."""
    header = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        header += bytes([0x80 | n])
    elif n < 65536:
        header += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack("!Q", n)
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if n < 65536 else \
        (int.from_bytes(payload, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")
         ).to_bytes(n, "big")
    return header + mask + masked


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed without a close frame")
        data += chunk
    return data


def read_message(sock):
    """The next data message as (opcode, bytes); answers pings; raises Closed on a close frame."""
    message, opcode = b"", None
    while True:
        b0, b1 = read_exact(sock, 2)
        op, n = b0 & 0x0F, b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", read_exact(sock, 2))[0]
        elif n == 127:
            n = struct.unpack("!Q", read_exact(sock, 8))[0]
        mask = read_exact(sock, 4) if b1 & 0x80 else None
        payload = read_exact(sock, n)
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        if op == 8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
            raise Closed(code, payload[2:].decode("utf-8", "replace"))
        if op == 9:
            sock.sendall(frame(10, payload))
            continue
        if op == 10:
            continue
        if op != 0:
            opcode = op
        message += payload
        if b0 & 0x80:
            return opcode, message


def close(sock):
    try:
        sock.sendall(frame(8, struct.pack("!H", 1000)))
        while True:
            read_message(sock)
    except (Closed, OSError, ConnectionError):
        pass
    sock.close()


def requests(port, texts):
    sock = connect(port)
    answers = []
    for text in texts:
        sock.sendall(frame(1, text.encode("utf-8")))
        opcode, data = read_message(sock)
        answers.append({"sent": text, "opcode": opcode, "answer": data.decode("utf-8", "replace")})
    close(sock)
    return {"answers": answers}


def provoke_close(port, opcode, payload):
    """Sends one message the host must refuse and reads until its close frame. The message is
    sent from a second thread, so that a close sent while the payload is still going out is
    read all the same."""
    sock = connect(port)
    sender = threading.Thread(target=lambda: _send_quietly(sock, frame(opcode, payload)))
    sender.start()
    try:
        while True:
            read_message(sock)
    except Closed as closed:
        result = {"close_code": closed.code, "reason": closed.reason}
    except (OSError, ConnectionError) as error:
        result = {"error": "no close frame: %s" % error}
    sender.join(TIMEOUT_S)
    sock.close()
    return result


def _send_quietly(sock, data):
    try:
        sock.sendall(data)
    except OSError:
        pass  # the host may close before it has read everything


def main():
    port, command, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    try:
        if command == "requests":
            result = requests(port, args)
        elif command == "huge":
            result = provoke_close(port, 1, b"a" * int(args[0]))
        elif command == "binary":
            result = provoke_close(port, 2, bytes(range(256)) * 4)
        else:
            raise SystemExit("unknown command %s" % command)
    except (OSError, ConnectionError, Closed) as error:
        print(json.dumps({"error": str(error)}))
        return 1
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
