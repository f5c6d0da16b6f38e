#!/usr/bin/env python3
"""Loopback HTTP/HTTPS server for the HTTP tests and benchmark.

Usage: http_server.py [--tls DIR]
Prints the port on the first line of stdout once it listens on 127.0.0.1.
With --tls, a self-signed certificate for 127.0.0.1 is made in DIR
(DIR/cert.pem, DIR/key.pem) by openssl and the server speaks HTTPS.

Paths:
  /hello              200, "hello body"
  /redirect/N         302 to /redirect/N-1; /redirect/0 answers "final after redirects"
  /status/N           status N, body "status N body"
  /cut                announces 1000 bytes, sends 100 "x" and closes
  /silent             reads the request and never answers
  /to-file            302 to file:///etc/hostname
  /bytes/N            N bytes of a fixed pattern holding 0x00, CR and LF
  /body/TEXT          200, the percent-decoded TEXT as the body
"""
import argparse
import socket
import ssl
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_certificate import make_certificate


def pattern(n):
    unit = bytes(range(256))
    return (unit * (n // 256 + 1))[:n]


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
        if self.command != "HEAD":
            self.wfile.write(body)

    def route(self):
        parts = self.path.strip("/").split("/")
        if parts[0] == "hello":
            return self.answer(200, b"hello body", [("Content-Type", "text/plain")])
        if parts[0] == "redirect":
            n = int(parts[1])
            if n <= 0:
                return self.answer(200, b"final after redirects")
            return self.answer(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        if parts[0] == "status":
            n = int(parts[1])
            return self.answer(n, b"status %d body" % n)
        if parts[0] == "cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(b"x" * 100)
                self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return None
        if parts[0] == "silent":
            time.sleep(3600)
            return None
        if parts[0] == "to-file":
            return self.answer(302, b"", [("Location", "file:///etc/hostname")])
        if parts[0] == "body":
            body = urllib.parse.unquote_to_bytes(self.path[len("/body/"):])
            return self.answer(200, body, [("Content-Type", "text/plain")])
        if parts[0] == "bytes":
            return self.answer(200, pattern(int(parts[1])), [("Content-Type", "application/octet-stream")])
        return self.answer(404, b"not here")

    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early (time-outs, size limits) are expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        cert, key = make_certificate(args.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # Runs until the test stops the process.
    server.serve_forever()


if __name__ == "__main__":
    main()
