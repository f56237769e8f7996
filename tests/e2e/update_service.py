#!/usr/bin/env python3
"""A stand-in for the maker's update service on loopback, for tests.

Serves the files under --root as they are (the executable, its .sig, the DUK
versions file and archives) and answers the version query
[/PREFIX]/services/update/getversion.php?filename=NAME with the content of
ROOT[/PREFIX]/versions/NAME (404 when there is none), so that one service can
stand for several, each under a path of its own. Every request line is appended
to ROOT/requests.log. Prints "PORT n" once it listens, then serves until
SIGTERM.

Usage: update_service.py --root DIR [--port N] [--throttle MS]
--throttle sends files in 64 KiB pieces MS milliseconds apart (a slow line).
A POST is answered with "POST " and the form it carried. A file asked for with
the query "?unsized" goes without its length, ended by closing the connection.

A file's download can be broken from the test, by marker files beside it:
FILE.cut sends the full length in the header but only the first half of the
body, then closes the connection; FILE.hold sends the first half, then waits
until the marker is removed before sending the rest.
"""
import argparse
import http.server
import os
import signal
import sys
import time
import urllib.parse

PIECE = 64 * 1024
QUERY = "/services/update/getversion.php"


def make_handler(root, throttle_ms):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def record(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(f"{self.command} {self.path}\n")

        def send_body(self, status, body, path=None, sized=True):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            if sized:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.close_connection = True  # the body ends with the connection
            self.end_headers()
            if path and (os.path.exists(path + ".cut") or os.path.exists(path + ".hold")):
                return self.send_broken(body, path)
            if not throttle_ms:
                self.wfile.write(body)
                return
            for start in range(0, len(body), PIECE):
                self.wfile.write(body[start:start + PIECE])
                self.wfile.flush()
                time.sleep(throttle_ms / 1000)

        def send_broken(self, body, path):
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            if os.path.exists(path + ".cut"):
                self.close_connection = True
                return
            deadline = time.monotonic() + 60
            while os.path.exists(path + ".hold") and time.monotonic() < deadline:
                time.sleep(0.02)
            self.wfile.write(body[half:])

        def do_GET(self):
            self.record()
            url = urllib.parse.urlsplit(self.path)
            if url.path.endswith(QUERY):
                name = urllib.parse.parse_qs(url.query).get("filename", [""])[0]
                prefix = url.path[:-len(QUERY)].strip("/")
                path = os.path.join(root, prefix, "versions", os.path.basename(name))
            else:
                path = os.path.normpath(os.path.join(root, urllib.parse.unquote(url.path).lstrip("/")))
                if not path.startswith(os.path.abspath(root) + os.sep):
                    return self.send_body(403, b"")
            if not os.path.isfile(path):
                return self.send_body(404, b"not found")
            with open(path, "rb") as f:
                self.send_body(200, f.read(), path, sized=url.query != "unsized")

        def do_POST(self):
            self.record()
            length = int(self.headers.get("Content-Length", "0"))
            self.send_body(200, b"POST " + self.rfile.read(length))

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--throttle", type=int, default=0)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(root, args.throttle))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
