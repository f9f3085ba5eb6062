#!/usr/bin/env python3
"""The rehearsal's sync endpoint: an HTTP server on 127.0.0.1 that receives the plug-in's two
reports, checks them as the sync server does (path, client id, timestamp, signature, body) and
answers {"method": <the report's method>, "data": <accepted>}. Every POST is recorded as one JSON
line (Host header, path with query, body, the checks and the answer) in the records file.

    sync_server.py --port-file FILE --records FILE --path /kova/sync
"""
import argparse
import hashlib
import http.server
import json
import threading
import time
import urllib.parse

CLIENT_ID = "7B19D0E6A2C84F53B07E6A1D9C24F815"
SIGNING_KEY = "C5A87E2019BD4F6E83D7A0B2E49C1F70"
KNOWN_METHODS = ("SyncSocketState", "SyncRegisterInfo")


def check_report(path, query, body_bytes, expected_path):
    """Returns (method, problems): what is wrong with one report, empty when it is well formed."""
    problems = []
    if path != expected_path:
        problems.append("path %r, expected %r" % (path, expected_path))
    params = urllib.parse.parse_qs(query, keep_blank_values=True)
    client_id = params.get("clientId", [""])[0]
    timestamp = params.get("timestamp", [""])[0]
    sign = params.get("sign", [""])[0]
    if client_id != CLIENT_ID:
        problems.append("clientId %r" % client_id)
    if not timestamp.isdigit():
        problems.append("timestamp %r" % timestamp)
    elif abs(int(timestamp) - time.time()) > 300:
        problems.append("timestamp %s is more than 5 minutes off" % timestamp)
    expected_sign = hashlib.md5((SIGNING_KEY + timestamp).encode("ascii")).hexdigest().upper()
    if sign != expected_sign:
        problems.append("sign %r, expected %r" % (sign, expected_sign))
    method = ""
    try:
        body = json.loads(body_bytes.decode("utf-8"))
        method = body.get("method", "") if isinstance(body, dict) else ""
        data = body.get("data") if isinstance(body, dict) else None
        if method not in KNOWN_METHODS:
            problems.append("method %r" % method)
        if not isinstance(data, dict):
            problems.append("data is not an object")
        elif data.get("timeStamp") != timestamp:
            problems.append("body timeStamp %r differs from the URL's" % data.get("timeStamp"))
    except (UnicodeDecodeError, ValueError) as error:
        problems.append("body is not JSON in UTF-8: %s" % error)
    return method, problems


def make_handler(records_path, expected_path, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            url = urllib.parse.urlsplit(self.path)
            method, problems = check_report(url.path, url.query, body, expected_path)
            answer = json.dumps({"method": method, "data": not problems}, separators=(",", ":"))
            record = {
                "time": time.time(),
                "host": self.headers.get("Host", ""),
                "url": self.path,
                "body": body.decode("utf-8", "replace"),
                "method": method,
                "problems": problems,
                "answer": answer,
            }
            with lock, open(records_path, "a", encoding="utf-8") as records:
                records.write(json.dumps(record, ensure_ascii=False) + "\n")
            reply = answer.encode("ascii")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--path", default="/kova/sync")
    args = parser.parse_args()
    open(args.records, "w").close()
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), make_handler(args.records, args.path, threading.Lock()))
    with open(args.port_file, "w") as port_file:
        port_file.write("%d\n" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
