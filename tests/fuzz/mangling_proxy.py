#!/usr/bin/env python3
"""A loopback proxy that damages what a server answers, for the client fuzzing.

    mangling_proxy.py <server port> <seed> [<share of answers damaged, default 0.5>]

Prints the port it listens on (127.0.0.1) as its first line, then serves
until killed. Each connection's request (its length, a line feed, the bytes)
is forwarded to the server; what the server sends back is collected whole, then (for the given share of connections)
damaged in one to four places before it goes to the client: a byte changed,
a digit or line break put in, a piece cut out or repeated, or the answer
cut short.
"""

import os
import random
import socket
import socketserver
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "testutil"))
from kavro_test_server import read_request  # noqa: E402  (the protocol's request framing)

SERVER_PORT = int(sys.argv[1])
RNG = random.Random(int(sys.argv[2]))
SHARE = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
LOCK = threading.Lock()


def damage(data: bytes) -> bytes:
    b = bytearray(data)
    with LOCK:
        if RNG.random() >= SHARE or not b:
            return bytes(b)
        for _ in range(RNG.randint(1, 4)):
            if not b:
                break
            p = RNG.randrange(len(b))
            kind = RNG.randrange(7)
            if kind == 0:
                b[p] = RNG.randrange(256)
            elif kind == 1:
                b[p:p] = str(RNG.choice([0, 1, 9, 99999, 2147483647, -1])).encode()
            elif kind == 2:
                b[p:p] = RNG.choice([b"\r\n", b"\n", b"\r", b"\x00", b"\x1f", b"#"])
            elif kind == 3:
                del b[p:p + RNG.randint(1, 40)]
            elif kind == 4:
                b[p:p] = b[p:p + RNG.randint(1, 200)] * RNG.randint(1, 20)
            elif kind == 5:
                del b[p:]
            else:
                b[p:p] = bytes(RNG.randrange(256) for _ in range(RNG.randint(1, 64)))
    return bytes(b)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(10)
        try:
            got = read_request(self.request)
            if got is None:
                return
            request = got[0]
            with socket.create_connection(("127.0.0.1", SERVER_PORT), timeout=10) as server:
                server.sendall(request)
                answer = b""
                while True:
                    chunk = server.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            self.request.sendall(damage(answer))
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    with Server(("127.0.0.1", 0), Handler) as srv:
        print(srv.server_address[1], flush=True)
        srv.serve_forever()
