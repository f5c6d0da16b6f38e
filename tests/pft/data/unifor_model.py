#!/usr/bin/env python3
"""Oracles for the UNIFOR tests: a small model of the text members written
from their descriptions, MD5 digests, ISBN / ISSN numbers, JSON checks and
date arithmetic. Cases come and go as hexadecimal lines."""

import datetime
import hashlib
import json
import random
import sys
import codecs

codecs.register_error("latin1byte", lambda e: (e.object[e.start:e.start + 1].decode("latin-1"), e.start + 1))

EURO = "\u20ac".encode()
PERMILLE = "\u2030".encode()
BLANKS = b" \t\n\v\f\r"


def strtoll_exact(text):
    """Int32ParseExact: blanks, a sign, digits to the end; None when not."""
    s = text.lstrip(BLANKS)
    body = s[1:] if s[:1] in (b"+", b"-") else s
    if not body or not body.isdigit() or not all(48 <= c <= 57 for c in body):
        return None
    value = int(s)
    value = max(-(1 << 63), min((1 << 63) - 1, value))
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def decode(b):
    try:
        return b.decode("utf-8")
    except UnicodeDecodeError:
        return ""


def nth_blank(text, n):
    pos = -1
    for _ in range(n):
        pos = text.find(b" ", pos + 1)
        if pos < 0:
            return -1
    return pos


def m_E(arg):
    n = arg[1] - 48 if len(arg) > 1 else -1
    text = arg[2:]
    if n < 1:
        return text
    p = nth_blank(text, n)
    return text if p < 0 else text[:p]


def m_F(arg):
    n = arg[1] - 48 if len(arg) > 1 else -1
    if n < 1:
        return b""
    text = arg[2:]
    p = nth_blank(text, n)
    return b"" if p < 0 else text[p + 1:]


def m_G(arg):
    s = decode(arg)
    if len(s) < 3:
        return b""
    mode, d, text = s[1], s[2], s[3:]
    if d == "#":
        first = next((i for i, c in enumerate(text) if "0" <= c <= "9"), -1)
    elif d == "$":
        first = next((i for i, c in enumerate(text) if c.isalpha()), -1)
    else:
        first = text.find(d)
    last = text.rfind(d)
    r = ""
    if mode in "0A":
        r = text[:first] if first >= 0 else (text if mode == "0" else "")
    elif mode in "1B":
        r = text[first:] if first >= 0 else (text if mode == "1" else "")
    elif mode in "2C":
        r = text[first + 1:] if first >= 0 else (text if mode == "2" else "")
    elif mode in "3D":
        if first < 0:
            r = text if mode == "3" else ""
        elif last >= 0:
            r = text[last + 1:]
    elif mode in "4E":
        if first < 0:
            r = text if mode == "4" else ""
        elif last >= 0:
            r = text[:last + 1]
    elif mode == "5":
        if first >= 0 and last >= 0:
            r = text[:last]
    return r.encode()


def split_hash(arg):
    text = arg[2:]
    h = text.find(b"#")
    return (None, None) if h < 0 else (text[:h], text[h + 1:])


def m_PV(arg):
    head, tail = split_hash(arg)
    if head is None:
        return b""
    n = strtoll_exact(head) or 0
    if n <= 0:
        return b""
    return decode(tail)[:n].encode()


def m_PU(arg):
    head, tail = split_hash(arg)
    if head is None:
        return b""
    n = strtoll_exact(head) or 0
    return tail * n if n > 0 else b""


def m_9(arg):
    return arg[1:].replace(b'"', b"")


def m_X(arg):
    text = arg[1:]
    while True:
        o = text.find(b"<")
        c = text.find(b">", o) if o >= 0 else -1
        if c < 0:
            return text
        text = text[:o] + text[c + 1:]


def m_PS(arg):
    rest = arg[2:]
    if not rest:
        return b""
    mode, text = rest[:1], rest[1:]
    while True:
        o, c = text.find(b"<"), text.find(b">")
        if o < 0 or c < 0 or o > c:
            return text
        inner = text[o + 1:c]
        eq = inner.find(b"=")
        if mode == b"0":
            rep = inner[eq + 1:] if eq >= 0 else b""
        elif mode == b"1":
            rep = inner[:eq] if eq >= 0 else EURO + inner + PERMILLE
        else:
            rep = inner
        text = text[:o] + rep + text[c + 1:]


def m_Q(arg):
    return decode(arg[1:]).lower().encode()


def double_slash(path, mode):
    single, i = False, 0
    while i < len(path):
        if path[i:i + 1] == b"\\":
            if path[i + 1:i + 2] == b"\\":
                i += 1
            else:
                single = True
        i += 1
    if mode == 0 and single:
        return path.replace(b"\\", b"\\\\")
    if mode == 1 and not single:
        return path.replace(b"\\\\", b"\\")
    return path


def m_PBS(arg):
    rest = arg[2:]
    if len(rest) < 2:
        return b""
    mode = rest[0] - 48 if 48 <= rest[0] <= 57 else 0
    return double_slash(rest[1:], mode)


def zipmesh(b):
    return bytes(c for i, c in enumerate(b) if i % 4 != 3)


def m_H(arg):
    text = arg[1:]
    out, start = b"", 0
    while True:
        o = text.find(b"<", start)
        if o < 0:
            return out
        c = text.find(b">", o)
        if c < 0 or c == o + 1:
            return out
        out += b"<" + zipmesh(text[o + 1:c]) + b">"
        start = o + 1


def m_PH(arg):
    code = arg[2:]
    z = zipmesh(code)
    groups = (len(code) + 3) // 4
    if not z:
        return b""
    return bytes([48 + groups]) + z if len(z) > 2 else b"0" + z


def m_B(arg):
    words, cur = [], b""
    for c in arg[1:]:
        if c < 128 and not (chr(c).isascii() and chr(c).isalnum()):
            if cur:
                words.append(cur)
            cur = b""
        else:
            cur += bytes([c])
    if cur:
        words.append(cur)
    # The splitter upper-cases each word first, a stray byte counting as the
    # Latin-1 character of its value, then cuts it at characters that are
    # neither ASCII letters and digits nor letters.
    decoded = []
    for w in words:
        s = w.decode("utf-8", errors="latin1byte").upper()
        piece = ""
        for c in s:
            if (ord(c) < 128 and c.isalnum()) or (ord(c) >= 128 and c.isalpha()):
                piece += c
            elif piece:
                decoded.append(piece)
                piece = ""
        if piece:
            decoded.append(piece)
    code, k = "", 0
    while len(code) < 64:
        took = False
        for w in reversed(decoded):
            if len(code) >= 64:
                break
            if k < len(w):
                code += w[k]
                took = True
        if not took:
            break
        k += 1
    return code.encode()


def m_PB(arg):
    return str(int32(sum(arg[2:]))).encode()


def m_PC(arg):
    t = arg[2:]
    v = strtoll_exact(t)
    if not t or v is not None:
        return str(int32((v or 0) + 1)).encode()
    seps = [t.find(s) for s in (b"/", b"\\", b"|", b"-") if t.find(s) >= 0]
    digits = lambda s: all(48 <= c <= 57 for c in s)
    wrap = lambda s: int32(int(s) if s else 0)
    if seps:
        p = min(seps)
        tail = t[p + 1:]
        return t[:p + 1] + str(int32(wrap(tail) + 1)).encode() if digits(tail) else t
    runs, i = [], 0
    while i < len(t):
        j = i
        d = 48 <= t[i] <= 57
        while j < len(t) and (48 <= t[j] <= 57) == d:
            j += 1
        runs.append((d, t[i:j]))
        i = j
    if len(runs) == 2 and not runs[0][0] and runs[1][0]:
        return runs[0][1] + str(int32(wrap(runs[1][1]) + 1)).encode()
    if len(runs) == 2 and runs[0][0] and not runs[1][0]:
        return str(int32(wrap(runs[0][1]) + 1)).encode() + runs[1][1]
    return t


MEMBERS = {"E": m_E, "F": m_F, "G": m_G, "+V": m_PV, "+U": m_PU, "9": m_9, "X": m_X, "+S": m_PS,
           "Q": m_Q, "H": m_H, "+H": m_PH, "+\\": m_PBS, "B": m_B, "+B": m_PB, "+C": m_PC}


def member_of(arg):
    if arg[:1] == b"+":
        return MEMBERS[arg[:2].decode().upper()]
    return MEMBERS[arg[:1].decode().upper()]


def hex_lines(path):
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                yield bytes.fromhex(line)


def isbn_cases(count, seed):
    rnd = random.Random(seed)
    for i in range(count):
        kind = i % 3
        if kind == 0:  # ISBN-13
            body = "97" + rnd.choice("89") + "".join(rnd.choice("0123456789") for _ in range(9))
            s = sum(int(c) * (1 if k % 2 == 0 else 3) for k, c in enumerate(body))
            number = body + str((10 - s % 10) % 10)
            protected = 2
        else:  # ISBN-10 (kind 1) or ISSN (kind 2)
            length = 9 if kind == 1 else 7
            while True:
                body = "".join(rnd.choice("0123456789") for _ in range(length))
                if not body.startswith("97"):
                    break
            s = sum(int(c) * (length + 1 - k) for k, c in enumerate(body))
            check = (11 - s % 11) % 11
            number = body + ("X" if check == 10 else str(check))
            protected = 0
        hyphens = rnd.random() < 0.5
        def show(n):
            if not hyphens:
                return n
            if len(n) == 8:
                return n[:4] + "-" + n[4:]
            if len(n) == 10:
                return n[:1] + "-" + n[1:4] + "-" + n[4:9] + "-" + n[9:]
            return n[:3] + "-" + n[3:4] + "-" + n[4:7] + "-" + n[7:12] + "-" + n[12:]
        print(show(number) + "\t0")
        positions = [k for k, c in enumerate(number) if c.isdigit() and k >= protected]
        k = rnd.choice(positions)
        changed = number[:k] + rnd.choice([d for d in "0123456789" if d != number[k]]) + number[k + 1:]
        print(show(changed) + "\t1")


def json_check(path):
    """Each line: hex of the "+@" output; prints the values back as hex
    lines "tag occ key value", one per subfield, and "end" after a record."""
    for raw in hex_lines(path):
        body = raw.split(b"\r", 3)[3]
        pairs = json.loads(body.decode("utf-8"), object_pairs_hook=lambda p: p)
        for tag, occs in pairs:
            for occ, subs in occs:
                for key, value in subs:
                    print(" ".join(x.encode().hex() or "-" for x in (tag, occ, key, value)))
        print("end")


def dates(path):
    """Each line: "B yyyymmdd days", "C yyyymmdd yyyymmdd", "J yyyymmdd" or
    "M count"; prints the expected text."""
    with open(path) as f:
        for line in f:
            p = line.split()
            if p[0] == "B":
                d = datetime.date(int(p[1][:4]), int(p[1][4:6]), int(p[1][6:])) + datetime.timedelta(days=int(p[2]))
                print("%04d%02d%02d" % (d.year, d.month, d.day))
            elif p[0] == "C":
                a = datetime.date(int(p[1][:4]), int(p[1][4:6]), int(p[1][6:]))
                b = datetime.date(int(p[2][:4]), int(p[2][4:6]), int(p[2][6:]))
                print((a - b).days)
            elif p[0] == "J":
                y, m, d = int(p[1][:4]), int(p[1][4:6]), int(p[1][6:])
                a = (14 - m) // 12
                yy, mm = y + 4800 - a, m + 12 * a - 3
                jdn = d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - 32083
                g = datetime.date.fromordinal(jdn - 1721425)
                print("%04d%02d%02d" % (g.year, g.month, g.day))
            elif p[0] == "M":
                count = float(p[1])
                whole = int(count)
                frac = abs(count - whole)
                t = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=whole + frac)
                print("%04d%02d%02d %02d%02d%02d" % (t.year, t.month, t.day, t.hour, t.minute, t.second))


# ---- global variables -------------------------------------------------------

def set_text_lines(b):
    """A string list's SetText: CR LF, a lone CR and a lone LF end a line."""
    out, cur, i = [], b"", 0
    while i < len(b):
        c = b[i:i + 1]
        if c == b"\r" or c == b"\n":
            out.append(cur)
            cur = b""
            if c == b"\r" and b[i + 1:i + 2] == b"\n":
                i += 1
        else:
            cur += c
        i += 1
    if cur:
        out.append(cur)
    return out


def fast(b, default):
    """Int32ParseFast over the whole text."""
    if not b:
        return default
    s = b.lstrip(BLANKS)
    if not s:
        return default
    neg = s[:1] == b"-"
    if neg:
        s = s[1:]
        if not s:
            return 0
    if not s.isdigit() or not all(48 <= c <= 57 for c in s):
        return default
    v = int32(int(s))
    return int32(-v) if neg else v


class Store:
    def __init__(self):
        self.vars = []
        self.mirror = []  # (tag, value) fields in directory order

    def pad(self, n):
        if n < 0 or n > 1000000:
            return False
        while len(self.vars) <= n:
            self.vars.append(b"")
        return True

    def value(self, n):
        return self.vars[n] if 0 <= n < len(self.vars) else b""

    def exists(self, n):
        return 0 <= n < len(self.vars)

    def rec0(self):
        self.mirror = [(n, l) for n in range(1, len(self.vars)) for l in set_text_lines(self.vars[n]) if l]

    def rec1(self, tag, text):
        self.mirror = [f for f in self.mirror if f[0] != tag]
        self.mirror += [(tag, l) for l in set_text_lines(text) if l]

    def rec2(self, tag, text, pos):
        at = max(pos, 0)
        for l in set_text_lines(text):
            if not l:
                continue
            if at <= 0 or at > len(self.mirror):
                self.mirror.append((tag, l))
            else:
                self.mirror.insert(at - 1, (tag, l))
            if at > 0:
                at += 1

    def read(self, ref, cur):
        count = 1
        if b"," in ref:
            c = ref.index(b",")
            v = strtoll_exact(ref[c + 1:])
            count = 1 if v is None else v
            ref = ref[:c]
        if ref[:1] == b"*":
            k = strtoll_exact(ref[2:])
            k = 0 if k is None else k
            n = cur + k if ref[1:2] == b"+" else cur - k if ref[1:2] == b"-" else cur
        else:
            v = strtoll_exact(ref)
            n = -1 if v is None else v
        if n < 0 or n >= len(self.vars) or count <= 0:
            return b""
        count = min(count, len(self.vars) - n)
        return b"\r".join(self.vars[n:n + count])


def match_lines(a, b):
    right = set_text_lines(b)
    used = [False] * len(right)
    out = []
    for line in set_text_lines(a):
        found = False
        for j, r in enumerate(right):
            if not used[j] and r == line:
                used[j] = found = True
                break
        out.append((line, found))
    return out


def addit(a, b):
    out = b + b"\r" + b"".join(l + b"\r" for l, f in match_lines(a, b) if not f)
    return out[:-1]


def substr(a, b):
    return b"".join(l + b"\r" for l, f in match_lines(a, b) if not f)[:-1]


def multipl(a, b):
    return b"".join(l + b"\r" for l, f in match_lines(a, b) if f)[:-1]


def sort_global(text, desc, lenient=False):
    s = decode(text)
    if not s and text and lenient:
        s = text.decode("utf-8", errors="latin1byte")
    lines = [l.decode() for l in set_text_lines(s.encode())]
    lines.sort(key=lambda l: l.upper())
    if desc:
        lines.reverse()
    return "".join(l + "\r\n" for l in lines).encode()


def origin_global(text, mode):
    if not text:
        return b""
    kept, counts, seen = [], [], {}
    for line in set_text_lines(text):
        form = decode(line).upper()
        if form in seen:
            counts[seen[form]] += 1
            continue
        seen[form] = len(kept)
        kept.append(line)
        counts.append(0)
    if mode in (0, 1):
        return sort_global(b"".join(l + b"\r\n" for l in kept), mode == 1)
    order = list(range(len(kept)))
    if mode in (2, 3):
        order.sort(key=lambda i: counts[i])
        if mode == 3:
            order.reverse()
    return b"".join(kept[i] + b"\r\n" for i in order)


def split_hash_b(text):
    h = text.find(b"#")
    return (text, b"", False) if h < 0 else (text[:h], text[h + 1:], True)


def plus1(st, ri, arg):
    op = arg[2:3].upper()
    rest = arg[3:]
    if not op:
        st.vars = []
        st.rec0()
        return b""
    before, after, found = split_hash_b(rest)
    if op == b"R":
        return st.read(rest, ri)
    if op in (b"A", b"M", b"S"):
        if not found:
            return b""
        a, b = st.read(before, ri), st.read(after, ri)
        return {b"A": addit, b"M": multipl, b"S": substr}[op](a, b)
    if op == b"G":
        return origin_global(st.read(before, ri), fast(after, -1) if found else -1)
    if op == b"I":
        return origin_global(before, fast(after, -1) if found else -1)
    if op == b"T":
        return sort_global(st.read(rest, ri), False, True)
    if op == b"V":
        return sort_global(rest, False, True)
    if op == b"W":
        if not found:
            return b""
        target, text = before, after
        m, with_count = -1, b"," in target
        if with_count:
            c = target.index(b",")
            m = fast(target[c + 1:], 0)
            target = target[:c]
        if target[:1] == b"*":
            k = fast(target[2:], 0)
            n = ri + k if target[1:2] == b"+" else ri - k if target[1:2] == b"-" else ri
        else:
            n = fast(target, -1)
        if n < 0 or n > 1000000:
            return b""
        if text == b"*":
            text = str(ri).encode()
        if not with_count:
            st.pad(n)
            st.vars[n] = text
            st.rec1(n, text)
            return b""
        lines = set_text_lines(text)
        last = n + len(lines) - 1
        if m < 0 or m > 1000000 or last > 1000000:
            return b""
        st.pad(max(m, last, n))
        for i, l in enumerate(lines):
            st.vars[n + i] = l
        st.vars[m] = str(len(lines)).encode()
        st.rec0()
        return b""
    return b""


def plus7(st, ri, arg):
    op = arg[2:3].upper()
    rest = arg[3:]
    if not op:
        st.vars = []
        st.rec0()
        return b""
    before, after, found = split_hash_b(rest)
    if op in (b"A", b"M", b"S", b"G", b"T"):
        n = fast(before, -1)
        if not st.exists(n):
            return b""
        if op == b"G":
            r = origin_global(st.value(n), fast(after, -1) if found else -1)
        elif op == b"T":
            r = sort_global(st.value(n), (fast(after, 0) if found else 0) % 256 != 0, True)
        else:
            m = fast(after, -1) if found else -1
            if not st.exists(m):
                return b""
            r = {b"A": addit, b"M": multipl, b"S": substr}[op](st.value(n), st.value(m))
        st.vars[n] = r
        st.rec1(n, r)
        return b""
    if op == b"R":
        c = rest.find(b",")
        n = fast(rest if c < 0 else rest[:c], -1)
        k = ri if c < 0 or c + 1 >= len(rest) else fast(rest[c + 1:], -1)
        v = st.value(n)
        if not v:
            return b""
        if k == 0:
            return v
        lines = set_text_lines(v)
        if k == -1 and lines:
            return lines[-1]
        return lines[k - 1] if 1 <= k <= len(lines) else b""
    if op == b"I":
        if not found or not after:
            return b""
        v = st.value(fast(before, -1))
        if not v:
            return b""
        needle = after.decode("utf-8", errors="latin1byte").upper().encode()
        for i, l in enumerate(set_text_lines(v.decode("utf-8", errors="latin1byte").upper().encode())):
            if l == needle:
                return str(i + 1).encode()
        return b""
    if op == b"U":
        c = before.find(b",")
        n = fast(before if c < 0 else before[:c], -1)
        p = fast(before[c + 1:], -1) if c >= 0 else -1
        if not st.pad(n):
            return b""
        v = st.value(n)
        if not v:
            updated = after
        else:
            lines = set_text_lines(v)
            if p < 1 or p > len(lines):
                lines.append(after)
            else:
                lines.insert(p - 1, after)
            updated = b"".join(l + b"\r\n" for l in lines)
        st.vars[n] = updated
        st.rec2(n, after, p)
        return b""
    if op == b"W":
        n = fast(before, -1)
        if n < 0 or n > 1000000:
            return b""
        text = after[1:] if after[:1] == b"\r" else after
        st.pad(n)
        st.vars[n] = text
        st.rec1(n, text)
        return b""
    return b""


def globals_run(path):
    """Each line: repeat index and hex argument; prints the output, the
    store and the mirror after every step."""
    st = Store()
    with open(path) as f:
        for line in f:
            ri, hexarg = line.split()
            arg = bytes.fromhex(hexarg)
            out = plus1(st, int(ri), arg) if arg[:2] == b"+1" else plus7(st, int(ri), arg)
            print(out.hex() or "-")
            print(",".join(v.hex() or "-" for v in st.vars) or "=")
            print(",".join("%d:%s" % (t, v.hex()) for t, v in st.mirror) or "=")


def main():
    mode = sys.argv[1]
    if mode == "md5":
        for raw in hex_lines(sys.argv[2]):
            print(hashlib.md5(raw).hexdigest())
    elif mode == "text":
        for raw in hex_lines(sys.argv[2]):
            print(member_of(raw)(raw).hex() or "-")
    elif mode == "isbn":
        isbn_cases(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "json":
        json_check(sys.argv[2])
    elif mode == "dates":
        dates(sys.argv[2])
    elif mode == "globals":
        globals_run(sys.argv[2])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
