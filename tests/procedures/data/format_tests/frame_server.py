#!/usr/bin/env python3
"""Loopback web server of the frame tests.

Usage: frame_server.py LOGFILE
Prints its port on the first line of stdout once it listens on 127.0.0.1,
and appends the path of every request it receives to LOGFILE.

Paths:
  /body/TEXT     200, the percent-decoded TEXT as the body
  /away/PORT     302 to http://127.0.0.1:PORT/stolen
  /here/TEXT     302 to /body/TEXT on this server
"""
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(sys.argv[1], "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/body/"):
            return self.answer(200, urllib.parse.unquote_to_bytes(self.path[len("/body/"):]))
        if self.path.startswith("/away/"):
            port = int(self.path[len("/away/"):])
            return self.answer(302, b"", [("Location", "http://127.0.0.1:%d/stolen" % port)])
        if self.path.startswith("/here/"):
            return self.answer(302, b"", [("Location", "/body/" + self.path[len("/here/"):])])
        return self.answer(404, b"not here")


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
