#!/usr/bin/env python3
"""Loopback database server speaking the request protocol, for the client tests.

It shares no code with the client: requests and answers are built here from
the protocol's rules alone.

    kavro_test_server.py --log FILE (--script FILE | --state FILE)

Prints the port it listens on (127.0.0.1, chosen by the system) as the first
line of standard output, then serves until killed.

Every request is logged as one JSON line: the command, the request number,
the client id, the forwarding mark, the parameter lines and the exact request
bytes, with the password (line 6, and line 12 of a login) masked.

Scripted mode (--script): a JSON object {"answers": [...]}; request k gets
answer k (the last one repeats). An answer is an object:
    payload   text sent after a correct ten-line header
    raw       text sent as it stands (no header added)
    declared  text of header line 4 instead of the correct size
    oversize  a payload of that many bytes
    binary    payload is the marker and these bytes (for "L")
    delay     seconds to wait before answering
    silent    never answer (the connection stays open until the client goes)
    chunks    sizes of the pieces the answer is sent in (cycled)
    seed      random piece sizes 1..7 from this seed
    cut       send only this many bytes, then close
    noclose   keep the connection open this many seconds after sending
    generated a binary "L" answer ("0", the marker, then that many bytes of
              generated_bytes()), streamed without holding it in memory
    pause_at  with generated: after this many file bytes, wait `pause` seconds
Texts are taken as Latin-1, so every byte value can be written.

Stateful mode (--state): a JSON object with "users" ({name: {"password",
"ini"}}), "databases" ({name: {"guid": bool, "records": {mfn: [[tag,
value], ...]}, "terms": {term: [[mfn, tag, occ, cnt], ...]}}}) and "files"
({path code: folder}). Lines 6 and 7 are checked on every command; a
forwarded request is checked the same way. "L" serves only plain file names
inside the path code's folder ("/name" is the plain name); "<code>/<page>"
serves the file "<name>.<page>" of that folder. A database may hold
"searches" ({expression: [mfn, ...]}, served by "K" page by page) and
"cells" ({cell name: [[count, value], ...]}, served by "$"). "pdfpages"
({file name: count}) answers the page-count format of "G"; "formats"
({format text: answer}) answers "G" of those format texts with code 0 and
the answer; any other "G" answers with the record text it was sent, decoded.
"J" runs nothing: a forwarded block ("0", command, 'name', ..., "END") on a
database of the state is answered with one GBL_PROTOCOL line describing
what came; an unknown database or a malformed block with -8888 and a text.
"""

import argparse
import json
import os
import random
import socket
import socketserver
import sys
import threading
import time

MARKER = b"KAVRO_BINARY_DATA"
GUID_TAG = 2147483647
BAD_LOGIN = -3337


def generated_bytes(block):
    """Block k (65536 bytes) of a generated file: byte j is
    ((j + k % 251) % 65536 * 31) & 0xFF, so every value (NUL, CR, LF) occurs."""
    base = generated_bytes.base
    r = block % 251
    return base[r:] + base[:r]


generated_bytes.base = bytes((j * 31) & 0xFF for j in range(65536))


def answer_head(total_payload):
    """The ten header lines of an answer whose payload has this many bytes."""
    def head(n):
        return ("\r\n".join(["0", "", "", n, "", "", "", "", "", ""]) + "\r\n").encode("latin-1")
    return head(str(len(head("")) + total_payload))


def answer_bytes(payload, declared=None):
    """Ten header lines (line 4 the declared size) and the payload."""
    def head(n):
        lines = ["0", "", "", n, "", "", "", "", "", ""]
        return ("\r\n".join(lines) + "\r\n").encode("latin-1")
    if declared is not None:
        return head(declared) + payload
    # Line 4 holds N such that N plus the length of line 4 is the whole
    # answer's length: N is the length of everything else.
    n = len(head("")) + len(payload)
    return head(str(n)) + payload


def read_request(sock):
    """The body of one request (length, LF, body), or None."""
    digits = b""
    while True:
        c = sock.recv(1)
        if not c:
            return None
        if c == b"\n":
            break
        digits += c
        if len(digits) > 12:
            return None
    length = int(digits or b"0")
    body = b""
    while len(body) < length:
        piece = sock.recv(length - len(body))
        if not piece:
            return None
        body += piece
    return digits + b"\n" + body, body


def masked(raw, lines):
    """The request bytes with the password lines masked."""
    head, _, body = raw.partition(b"\n")
    parts = body.split(b"\r\n")
    secret = {5}
    if parts and parts[0] == b"A":
        secret.add(11)
    for i in secret:
        if i < len(parts) and parts[i]:
            parts[i] = b"***"
    return (head + b"\n" + b"\r\n".join(parts)).decode("latin-1")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Handler)
        self.args = args
        self.lock = threading.Lock()
        self.count = 0
        self.log = open(args.log, "a", buffering=1, encoding="utf-8")
        self.script = None
        self.state = None
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)["answers"]
        if args.state:
            with open(args.state, encoding="utf-8") as f:
                self.state = State(json.load(f))


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        srv = self.server
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        got = read_request(sock)
        if got is None:
            return
        raw, body = got
        lines = [l.decode("latin-1") for l in body.split(b"\r\n")]
        if lines and lines[-1] == "":
            lines.pop()
        with srv.lock:
            index = srv.count
            srv.count += 1
            srv.log.write(json.dumps({
                "n": index,
                "command": lines[0] if lines else "",
                "arm": lines[1] if len(lines) > 1 else "",
                "client": lines[3] if len(lines) > 3 else "",
                "request": lines[4] if len(lines) > 4 else "",
                "user": lines[6] if len(lines) > 6 else "",
                "forwarded": lines[8] if len(lines) > 8 else "",
                "params": [l for i, l in enumerate(lines[10:])
                           if not (lines[0] == "A" and i == 1)],
                "raw": masked(raw, lines),
            }) + "\n")
        if srv.script is not None:
            spec = srv.script[min(index, len(srv.script) - 1)]
            self.scripted(sock, spec)
        else:
            with srv.lock:
                payload = srv.state.serve(lines)
            sock.sendall(answer_bytes(payload))

    def generated(self, sock, spec):
        size = spec["generated"]
        prefix = b"0\r\n" + MARKER
        try:
            sock.sendall(answer_head(len(prefix) + size) + prefix)
            sent, k = 0, 0
            pause_at = spec.get("pause_at", -1)
            while sent < size:
                block = generated_bytes(k)[:size - sent]
                if sent <= pause_at < sent + len(block):
                    cut = pause_at - sent
                    sock.sendall(block[:cut])
                    time.sleep(spec.get("pause", 0))
                    block = block[cut:]
                    sent += cut
                sock.sendall(block)
                sent += len(block)
                k += 1
        except OSError:
            pass

    def scripted(self, sock, spec):
        time.sleep(spec.get("delay", 0))
        if spec.get("silent"):
            try:
                while sock.recv(1024):
                    pass
            except OSError:
                pass
            return
        if "generated" in spec:
            self.generated(sock, spec)
            return
        if "raw" in spec:
            data = spec["raw"].encode("latin-1")
        else:
            if "oversize" in spec:
                payload = b"0\r\n" + b"x" * spec["oversize"]
            elif "binary" in spec:
                payload = spec.get("before", "").encode("latin-1") + MARKER + spec["binary"].encode("latin-1")
            else:
                payload = spec.get("payload", "").encode("latin-1")
            data = answer_bytes(payload, spec.get("declared"))
        if "cut" in spec:
            data = data[:spec["cut"]]
        sizes = spec.get("chunks")
        rng = random.Random(spec["seed"]) if "seed" in spec else None
        pos = 0
        k = 0
        try:
            while pos < len(data):
                if rng is not None:
                    size = rng.randint(1, 7)
                elif sizes:
                    size = sizes[k % len(sizes)]
                else:
                    size = len(data)
                sock.sendall(data[pos:pos + size])
                pos += size
                k += 1
                if rng is not None or sizes:
                    time.sleep(0.001)
            if spec.get("noclose"):
                time.sleep(spec["noclose"])
        except OSError:
            pass


def wire(text):
    """A text of the state file as the bytes it travels as (UTF-8), one char per byte."""
    return text.encode("utf-8").decode("latin-1")


class State:
    def __init__(self, data):
        self.users = {wire(n): {"password": wire(u["password"]), "ini": wire(u.get("ini", ""))}
                      for n, u in data.get("users", {}).items()}
        self.files = data.get("files", {})
        self.pdfpages = data.get("pdfpages", {})
        self.formats = {wire(f): wire(a) for f, a in data.get("formats", {}).items()}
        self.dbs = {}
        for name, db in data.get("databases", {}).items():
            records = {}
            for mfn, fields in db.get("records", {}).items():
                records[int(mfn)] = {"versions": [[(int(t), wire(v)) for t, v in fields]], "deleted": False,
                                     "locked": None, "guid": "{%08X-0000-0000-0000-000000000000}" % int(mfn)}
            terms = {wire(t): [tuple(p) for p in ps] for t, ps in db.get("terms", {}).items()}
            self.dbs[name.upper()] = {"records": records, "terms": terms, "guid": db.get("guid", False),
                                      "searches": {wire(e): m for e, m in db.get("searches", {}).items()},
                                      "cells": {wire(c): v for c, v in db.get("cells", {}).items()}}

    # ---- record text (the server's own reading and writing) ----
    def record_text(self, db, mfn, rec, back=0):
        versions = rec["versions"]
        fields = versions[len(versions) - 1 - back]
        status = []
        if rec["locked"] is not None:
            status.append(64)
        if rec["deleted"]:
            status.append(1)
        out = [str(mfn) + "".join("#%d" % s for s in status) + ("" if status else "#0"),
               "0#%d" % (len(versions) - back)]
        if db["guid"]:
            out.append("%d#%s" % (GUID_TAG, rec["guid"]))
        out += ["%d#%s" % (t, v) for t, v in fields]
        return "\r\n".join(out)

    @staticmethod
    def parse_record(text):
        text = text.replace("\x1f", "\r").replace("\x1e", "\n")
        lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
        mfn, version, status, fields, guid = 0, 0, 0, [], None
        for i, line in enumerate(lines):
            if "#" not in line or line.startswith("#"):
                continue
            head, rest = line.split("#", 1)
            try:
                number = int(head)
            except ValueError:
                number = 0
            if i == 0:
                mfn = max(number, 0)
                for s in rest.split("#"):
                    try:
                        status |= int(s)
                    except ValueError:
                        pass
            elif i == 1 and number == 0:
                version = int(rest or 0)
            elif number == GUID_TAG:
                guid = rest[:38]
            elif number > 0:
                fields.append((number, rest))
        return mfn, version, status, fields, guid

    def serve(self, lines):
        cmd = lines[0]
        params = lines[10:]
        client = lines[3]
        user = self.users.get(lines[6])
        if cmd == "A":
            if user is None or len(params) < 2 or params[0] != lines[6] or params[1] != user["password"] \
                    or lines[5] != user["password"]:
                return b"%d\r\n" % BAD_LOGIN
            return ("0\r\n\r\n" + user["ini"]).encode("latin-1")
        if user is None or lines[5] != user["password"]:
            return b"%d\r\n" % BAD_LOGIN
        if cmd == "B":
            return b"0\r\n"
        if cmd == "L":
            return self.load_file(params[0] if params else "")
        if cmd == "J":
            return self.gbl(params)
        db = self.dbs.get(params[0].upper()) if params else None
        if db is None:
            return b"-1\r\n"
        recs = db["records"]
        if cmd == "O":
            return b"%d\r\n" % (max(recs.keys(), default=0) + 1)
        if cmd in ("C", "E", "F"):
            mfn = int(params[1])
            rec = recs.get(mfn)
            if rec is None:
                return b"-140\r\n"
            if cmd == "E":
                rec["locked"] = None
                return b"0\r\n"
            if cmd == "F":
                return b"0\r\n"
            mode = int(params[2])
            back = mode - 1 if mode > 1 else 0
            if back >= len(rec["versions"]):
                return b"-201\r\n"
            if mode == 1:
                if rec["locked"] not in (None, client):
                    return ("-602\r\n" + self.record_text(db, mfn, rec)).encode("latin-1")
                rec["locked"] = client
            code = "-603" if rec["deleted"] and back == 0 else "0"
            return (code + "\r\n" + self.record_text(db, mfn, rec, back)).encode("latin-1")
        if cmd == "D":
            keep = params[1] == "1"
            mfn, version, status, fields, guid = self.parse_record(params[3])
            if mfn == 0:
                mfn = max(recs.keys(), default=0) + 1
                recs[mfn] = {"versions": [], "deleted": False, "locked": None,
                             "guid": guid or "{%08X-0000-0000-0000-000000000000}" % mfn}
            rec = recs.get(mfn)
            if rec is None:
                return b"-140\r\n"
            if rec["locked"] not in (None, client):
                return b"-602\r\n"
            if rec["versions"] and version != len(rec["versions"]):
                return b"-608\r\n"
            rec["versions"].append(fields)
            rec["deleted"] = bool(status & 1)
            rec["locked"] = client if keep else None
            return ("0\r\n" + self.record_text(db, mfn, rec)).encode("latin-1")
        if cmd in ("H", "P"):
            return self.terms(db, cmd, params[1], int(params[2]))
        if cmd == "K":
            return self.search(db, params)
        if cmd == "$":
            return self.cells(db, params)
        if cmd == "G":
            return self.format(params)
        if cmd == "I":
            last, first, term = int(params[1]), int(params[2]), params[4]
            postings = db["terms"].get(term, [])
            out = ["0"] + ["%d#%d#%d#%d#" % p for p in postings[first - 1:last]]
            return "\r\n".join(out).encode("latin-1")
        return b"-1\r\n"

    def terms(self, db, cmd, term, count):
        keys = sorted(db["terms"].keys(), key=lambda t: t.encode("latin-1"))
        enc = term.encode("latin-1")
        at = 0
        while at < len(keys) and keys[at].encode("latin-1") < enc:
            at += 1
        if cmd == "H":
            if at >= len(keys):
                return b"-203\r\n"
            code = "0" if keys[at] == term else "-202"
            chosen = keys[at:at + max(count, 1)]
        else:
            start = at if at < len(keys) and keys[at] == term else at - 1
            if start < 0:
                return b"-204\r\n"
            chosen = list(reversed(keys[max(0, start - count + 1):start + 1]))
            code = "0"
        if cmd == "H" and count >= 2 and len(chosen) < 2:
            return b"-203\r\n"
        if cmd == "P" and count >= 2 and len(chosen) < 2:
            return b"-204\r\n"
        out = [code] + ["%d#%s" % (len(db["terms"][t]), t) for t in chosen]
        return "\r\n".join(out).encode("latin-1")

    def gbl(self, params):
        """A forwarded correction block: the server checks its shape and the
        database it names and reports what it was given; it runs nothing."""
        if len(params) < 4:
            return b"-1\r\n"
        text = params[2].replace("\x1f", "\r").replace("\x1e", "\n")
        program = text.encode("latin-1").decode("cp1251").split("\r\n")
        if program and program[-1] == "":
            program.pop()
        mfn, _, _, fields, _ = self.parse_record(params[3])
        if len(program) < 4 or program[0] != "0" or program[-1] != "END" \
                or len(program[2]) < 2 or program[2][0] != "'" or program[2][-1] != "'":
            return b"-8888\r\nmalformed block"
        name = program[2][1:-1]
        if name.upper() not in self.dbs:
            return ("-8888\r\nno database " + wire(name)).encode("latin-1")
        flags = "".join(params[4:])
        return ("0\r\nGBL_PROTOCOL=%s %s %d lines, record %d of %s with %d fields, ifupdate %s%s#" % (
            program[1], wire(name), len(program), mfn, params[0], len(fields), params[1],
            (", flags " + flags) if flags else "")).encode("latin-1")

    @staticmethod
    def search(db, params):
        mfns = db["searches"].get(params[1], [])
        size, first = int(params[2]), int(params[3])
        page = mfns[first - 1:first - 1 + size]
        return "\r\n".join(["0", str(len(mfns))] + [str(m) for m in page]).encode("latin-1")

    @staticmethod
    def cells(db, params):
        listed = params[4].replace("\x1f", "\r").replace("\x1e", "\n").split("\r\n") if params[4] else []
        values = db["cells"].get(params[2], [])[:int(params[3])]
        out = ["0", str(len(listed))] + ["%d#%s" % (n, wire(v)) for n, v in values]
        return "\r\n".join(out).encode("latin-1")

    def format(self, params):
        text, record = params[1], params[3].replace("\x1f", "\r").replace("\x1e", "\n")
        if text in self.formats:
            return ("0\r\n" + self.formats[text]).encode("latin-1")
        if text.startswith("!&uf('+9Y+") and text.endswith("')"):
            code, _, rest = text[len("!&uf('+9Y+"):-2].partition(",")
            _, _, name = rest.partition(",")
            if name not in self.pdfpages:
                return b"-1\r\n"
            return ("0\r\n %d \r\n" % self.pdfpages[name]).encode("latin-1")
        return ("0\r\n" + record).encode("latin-1")

    def load_file(self, spec):
        code, _, rest = spec.partition(".")
        _, _, name = rest.partition(".@")
        code, _, page = code.partition("/")
        if page:
            name += "." + page
        if name.startswith("/"):  # a bare format name: the top of the folder
            name = name[1:]
        folder = self.files.get(code)
        if folder is None or not name or "/" in name or name in (".", ".."):
            return b"-1\r\n"
        path = os.path.realpath(os.path.join(folder, name))
        if os.path.dirname(path) != os.path.realpath(folder) or not os.path.isfile(path):
            return b"-1\r\n"
        with open(path, "rb") as f:
            return b"0\r\n" + MARKER + f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--script")
    parser.add_argument("--state")
    args = parser.parse_args()
    server = Server(args)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
