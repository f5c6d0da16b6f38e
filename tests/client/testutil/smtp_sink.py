#!/usr/bin/env python3
"""Loopback SMTP sink for the mail tests.

Usage: smtp_sink.py --dir DIR [--tls]
Prints the port on the first line of stdout once it listens on 127.0.0.1.
With --tls, a self-signed certificate for 127.0.0.1 is made in DIR
(DIR/cert.pem) and STARTTLS is offered. AUTH PLAIN and LOGIN are always
offered and always accepted.

DIR/events.log gets one line per event of every session:
  TLS                    STARTTLS completed
  AUTH tls=<0|1> user=U  a login (the password is never recorded)
  MAIL <argument>        the MAIL FROM argument as sent
  RCPT <argument>        the RCPT TO argument as sent
  DATA N                 a message; its bytes (dot-stuffing undone) are in DIR/data-N.eml
"""
import argparse
import base64
import os
import socketserver
import ssl
import threading

from test_certificate import make_certificate

lock = threading.Lock()
counter = [0]


class Session(socketserver.StreamRequestHandler):
    def event(self, text):
        with lock:
            with open(os.path.join(self.server.dir, "events.log"), "a") as log:
                log.write(text + "\n")

    def send(self, line):
        self.wfile.write(line.encode() + b"\r\n")
        self.wfile.flush()

    def readline(self):
        line = self.rfile.readline(100000)
        if not line:
            raise EOFError
        return line

    def login_user(self, mechanism, initial):
        if mechanism == "PLAIN":
            if not initial:
                self.send("334 ")
                initial = self.readline().strip().decode()
            fields = base64.b64decode(initial).split(b"\0")
            return fields[1].decode(errors="replace") if len(fields) > 1 else ""
        self.send("334 VXNlcm5hbWU6")
        user = base64.b64decode(self.readline().strip()).decode(errors="replace")
        self.send("334 UGFzc3dvcmQ6")
        self.readline()
        return user

    def handle(self):
        tls = False
        self.send("220 sink ESMTP")
        try:
            while True:
                line = self.readline().decode("latin-1").rstrip("\r\n")
                verb = line.split(" ", 1)[0].upper()
                rest = line[len(verb):].strip()
                if verb in ("EHLO", "HELO"):
                    caps = ["250-sink"]
                    if self.server.context and not tls:
                        caps.append("250-STARTTLS")
                    caps.append("250 AUTH PLAIN LOGIN")
                    for c in caps:
                        self.send(c)
                elif verb == "STARTTLS" and self.server.context and not tls:
                    self.send("220 go ahead")
                    self.connection = self.server.context.wrap_socket(self.connection, server_side=True)
                    self.rfile = self.connection.makefile("rb")
                    self.wfile = self.connection.makefile("wb")
                    tls = True
                    self.event("TLS")
                elif verb == "AUTH":
                    words = rest.split(" ", 1)
                    user = self.login_user(words[0].upper(), words[1] if len(words) > 1 else "")
                    self.event("AUTH tls=%d user=%s" % (1 if tls else 0, user))
                    self.send("235 ok")
                elif verb == "MAIL":
                    self.event("MAIL " + line.split(":", 1)[1])
                    self.send("250 ok")
                elif verb == "RCPT":
                    self.event("RCPT " + line.split(":", 1)[1])
                    self.send("250 ok")
                elif verb == "DATA":
                    self.send("354 go")
                    data = bytearray()
                    while True:
                        raw = self.readline()
                        if raw == b".\r\n":
                            break
                        if raw.startswith(b"."):
                            raw = raw[1:]
                        data += raw
                    with lock:
                        counter[0] += 1
                        n = counter[0]
                    with open(os.path.join(self.server.dir, "data-%d.eml" % n), "wb") as out:
                        out.write(bytes(data))
                    self.event("DATA %d" % n)
                    self.send("250 queued")
                elif verb == "QUIT":
                    self.send("221 bye")
                    return
                else:
                    self.send("250 ok")
        except (EOFError, ConnectionError, ssl.SSLError, OSError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Session)
    server.dir = args.dir
    server.context = None
    if args.tls:
        cert, key = make_certificate(args.dir)
        server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.context.load_cert_chain(cert, key)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
