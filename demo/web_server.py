#!/usr/bin/env python3
"""The rehearsal's web server: serves the files of demo/web on 127.0.0.1 and stores what a page
POSTs to /results/<name> as <results dir>/<name>.json (the browser's answers, for the checks).

    web_server.py --port-file FILE --root DIR --results DIR
"""
import argparse
import functools
import http.server
import os
import re


class Handler(http.server.SimpleHTTPRequestHandler):
    results_dir = "."

    def do_POST(self):
        match = re.fullmatch(r"/results/([A-Za-z0-9_-]+)", self.path)
        if not match:
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        final = os.path.join(self.results_dir, match.group(1) + ".json")
        with open(final + ".part", "wb") as out:
            out.write(body)
        os.replace(final + ".part", final)  # a reader never sees half a file
        self.send_response(204)
        self.end_headers()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()
    Handler.results_dir = args.results
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=args.root))
    with open(args.port_file, "w") as port_file:
        port_file.write("%d\n" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
