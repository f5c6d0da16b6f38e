#!/usr/bin/env python3
"""Oracle of the serials tests: 'U', 'V' and 'W' on lists of numbers and
number ranges, written from their descriptions.

Items are cut at "," and ";". A single item is a number (blanks around it
allowed); a range is two numbers around one '-'. Numbers from 9999998 up are
kept as written, as are items that are neither. 'U' makes runs of three or
more numbers into ranges, lets numbers join the ranges they touch and merges
ranges; 'V' expands ranges into numbers, up to 501 entries; 'W' tells
whether a number is one of the items a list stands for.

Input: one case a line, "U <hex>", "V <hex>" or "W <hex>" (the argument
after the selector, "-" when empty); output: one line a case, the result in hex, "-" for
empty."""

import sys

MARK = 9999998
LIMIT = 500


def trim(text):
    return text.strip(" ")


def number(digits):
    """The value of a run of digits below the marks, else None."""
    if not digits or not digits.isdigit():
        return None
    value = int(digits)
    return value if value < MARK else None


def items(text):
    out, current = [], ""
    for c in text:
        if c in ",;":
            if current:
                out.append(current)
            current = ""
        else:
            current += c
    if current:
        out.append(current)
    return out


def side_is_number(side):
    return side != "" and side.isdigit()


def read(text):
    """Singles (numbers), ranges ([from, to]) and other items."""
    singles, ranges, others = [], [], []
    for item in items(text):
        dashes = item.count("-")
        if dashes == 0:
            t = trim(item)
            digits = "".join(c for c in t if c.isdigit())
            if not digits:
                others.append(t)
                continue
            n = number(t) if t.isdigit() else None
            if n is None:
                others.append(t)
            elif n not in singles:
                singles.append(n)
            continue
        left, right = item.split("-", 1) if dashes == 1 else ("", "")
        left, right = trim(left), trim(right)
        if dashes == 1 and side_is_number(left) and side_is_number(right):
            a, b = number(left), number(right)
            if a is not None and b is not None:
                ranges.append([a, b])
                continue
        others.append(item)
    return singles, ranges, others


def cumulate(singles, ranges):
    # Runs of at least three numbers become ranges; what is left stays.
    group = sorted(singles)
    left = []
    s = 0
    while s < len(group):
        k, steps = s, 1
        while k + 1 < len(group) and group[k + 1] <= group[k] + 1:
            if group[k + 1] == group[k] + 1:
                steps += 1
            k += 1
        if steps >= 3:
            ranges.append([group[s], group[k]])
        else:
            left.extend(group[s:k + 1])
        s = k + 1
    singles = [[n, True] for n in left]
    ranges = [[a, b, True] for a, b in ranges]

    def fill():
        for single in singles:
            for r in ranges:
                if not single[1]:
                    break
                if not r[2]:
                    continue
                n = single[0]
                if r[0] <= n <= r[1]:
                    single[1] = False
                elif r[0] == n + 1:
                    r[0] = n
                    single[1] = False
                elif n == r[1] + 1:
                    r[1] = n
                    single[1] = False

    def merge():
        for a in ranges:
            for b in ranges:
                if not a[2]:
                    break
                if not b[2]:
                    continue
                sa, ea, sb, eb = a[0], a[1], b[0], b[1]
                if sa == sb and ea == eb:
                    if b is not a:
                        b[2] = False
                elif sb <= sa and ea <= eb:
                    a[2] = False
                elif sa <= sb and eb <= ea:
                    b[2] = False
                elif sa > sb and ea > eb:
                    if sa <= eb + 1:
                        a[0] = sb
                        b[2] = False
                elif sa < sb and ea < eb:
                    if ea >= sb - 1:
                        a[1] = eb
                        b[2] = False

    fill()
    merge()
    fill()
    return [n for n, alive in singles if alive], [[a, b] for a, b, alive in ranges if alive]


def expand(singles, ranges):
    """Ranges into numbers while the list holds at most 500 entries: the
    range being expanded past that is cut, later ones stay as ranges."""
    singles = list(singles)
    kept = []
    full = False
    for a, b in ranges:
        if a > b:
            kept.append([a, b])
            continue
        if full or len(singles) > LIMIT:
            full = True
            kept.append([a, b])
            continue
        for n in range(a, b + 1):
            if n not in singles:
                singles.append(n)
            if len(singles) > LIMIT and n < b:
                full = True
                break
    return singles, kept


def mix(singles, ranges, others, had_ranges):
    out = []
    if had_ranges:
        members = [(a, 0, i, "%d-%d" % (a, b)) for i, (a, b) in enumerate(ranges)]
        members += [(n, 1, i, str(n)) for i, n in enumerate(singles)]
        out += [m[3] for m in sorted(members)]
    else:
        out += [str(n) for n in sorted(singles)]
    out += others
    return ",".join(out)


def run_uv(text, cumulating):
    singles, ranges, others = read(text)
    had = bool(ranges)
    if cumulating:
        singles, ranges = cumulate(singles, ranges)
        had = had or bool(ranges)
    else:
        singles, ranges = expand(singles, ranges)
    return mix(singles, ranges, others, had)


def decummulation(text):
    pieces = []
    for piece in text.replace(" ", "").split(","):
        if not piece:
            continue
        if piece.count("-") != 1 or piece[0] == "-" or piece[-1] == "-":
            pieces.append(piece)
            continue
        left, right = piece.split("-")

        def split(side):
            i = 0
            while i < len(side) and not side[i].isdigit():
                i += 1
            return side[:i], side[i:]

        lp, ln = split(left)
        rp, rn = split(right)
        if lp != rp:
            pieces.append(piece)
        elif not ln and not rn:
            pieces.append(left)
        elif not ln or not rn or not ln.isdigit() or not rn.isdigit() or int(ln) > 2 ** 31 - 1 \
                or int(rn) > 2 ** 31 - 1 or int(ln) > int(rn):
            pieces.append(piece)
        else:
            pieces.extend(lp + str(n) for n in range(int(ln), int(rn) + 1))
    return ",".join(pieces)


def run_w(arg):
    arg = arg.upper()
    if "," not in arg:
        return "0"
    probe, rest = arg.split(",", 1)
    return "1" if "," + probe + "," in "," + decummulation(rest) + "," else "0"


def main():
    for line in open(sys.argv[1]):
        code, hexarg = line.split()
        arg = "" if hexarg == "-" else bytes.fromhex(hexarg).decode()
        if code == "W":
            result = run_w(arg)
        else:
            result = run_uv(arg, code == "U")
        print(result.encode().hex() or "-")


if __name__ == "__main__":
    main()
