#!/usr/bin/env python3
"""Reference model of the field commands of global correction (ADD, DEL,
REP, CHA, CHAC) with literal formats, written from their description alone.

Input (stdin): a JSON list of cases {"record": [[tag, value], ...],
"program": [[command, spec, selector, format1, format2], ...]}. Output: one
line per case, the error text, a tab, then the record as TAG=VALUE| items.
"""
import json
import re
import sys


def format_output(fmt):
    # Literal formats only: 'text' pieces joined by '#' (a line break).
    out = []
    for piece in re.findall(r"'([^']*)'|(#)", fmt):
        out.append(piece[0] if piece[1] == '' else '\r')
    return ''.join(out)


def lines_of(text):
    return text.splitlines() if text else []


def is_int(text):
    return re.fullmatch(r'\s*[+-]?\d+', text) is not None


def selector(sel, n, for_add, whole_line_error):
    """(first, last, line_wise, error_text or None)"""
    if sel == '*' or (not for_add and sel == '') or (for_add and sel == ' '):
        return 1, n, False, None
    if (for_add and sel == 'F') or (not for_add and 'F' in sel):
        return 1, n, True, None
    if 'L' in sel and '-' in sel:
        p = sel.index('-') + 1
        for _ in range(3):
            if p < len(sel) and sel[p] == ' ':
                p += 1
        rest = sel[p:]
        if not is_int(rest):
            return 0, 0, False, (sel if whole_line_error else rest)
        occ = max(n - int(rest), 1)
        return occ, occ, False, None
    if 'L' in sel:
        return n, n, False, None
    if not is_int(sel):
        return 0, 0, False, sel
    m = int(sel)
    return m, m, False, None


def find_sub(v, code):
    p = v.find('^' + code.upper())
    mark = '^' + code.upper()
    if p < 0:
        mark = '^' + code.lower()
        p = v.find(mark)
    return p, mark


def get_sub(v, code):
    p, _ = find_sub(v, code)
    if p < 0:
        return ''
    end = v.find('^', p + 2)
    return v[p + 2:] if end < 0 else v[p + 2:end]


def del_sub(v, code):
    p, _ = find_sub(v, code)
    if p < 0:
        return v
    end = v.find('^', p + 2)
    return v[:p] if end < 0 else v[:p] + v[end:]


def replace_all(src, search, repl, ignore_case):
    work = src.upper() if ignore_case else src
    pat = search.upper() if ignore_case else search
    out, start = [], 0
    while True:
        p = work.find(pat, start)
        if p < 0:
            break
        out.append(src[start:p])
        out.append(repl)
        start = p + len(pat)
    out.append(src[start:])
    return ''.join(out)


def drop_empty_subfields(t):
    r, i = [], 0
    while i < len(t):
        if t[i] == '^':
            if i + 1 == len(t):
                i += 1
                continue
            if i + 2 < len(t) and t[i + 2] == '^':
                i += 2
                continue
        r.append(t[i])
        i += 1
    return ''.join(r)


def occurrences(rec, tag):
    return [v for t, v in rec if t == tag]


def write_back(rec, tag, values, drop_subfields):
    rest = [(t, v) for t, v in rec if t != tag]
    for v in values:
        if v == '' or (drop_subfields and len(v) == 2 and v[0] == '^'):
            continue
        rest.append((tag, v))
    rec[:] = rest


class Run:
    def __init__(self, rec):
        self.rec = rec
        self.err = ''
        self.stop = False

    def error(self, word, text):
        self.err += word + '=' + text + '@@@'
        self.stop = True

    def add(self, tag, sf, sel, f1):
        rec = self.rec
        m = int(sel) if is_int(sel) else 0
        n = len(occurrences(rec, tag))
        out = lines_of(format_output(f1))
        if sf == '' or n < 1 or sel == '' or m > n:
            if not out:
                return
            values = out if sf == '' else ['^' + sf + out[0]]
            for v in values:
                if v == '' or (len(v) == 2 and v[0] == '^'):
                    continue
                rec.append((tag, v))
            return
        first, last, line_wise, error = selector(sel, n, True, False)
        if error is not None:
            self.error('REP_ERROR', error)
            return
        if last < 1 or not out or first > last:
            return
        idx = [i for i, (t, _) in enumerate(rec) if t == tag]
        for i in range(first, min(last, n) + 1):
            if not line_wise:
                piece = '^' + sf + out[0]
            elif i <= len(out):
                piece = '^' + sf + out[i - 1]
            else:
                piece = ''
            old = rec[idx[i - 1]][1]
            if old != '' and piece != '^' + sf:
                rec[idx[i - 1]] = (tag, old + piece)

    def dele(self, tag, sf, sel, f1):
        values = occurrences(self.rec, tag)
        n = len(values)
        if n < 1:
            return
        first, last, line_wise, error = selector(sel, n, False, True)
        if error is not None:
            self.error('REP_ERROR', error)
            return
        out = lines_of(format_output(f1)) if line_wise else []
        if last < 1 or last > n or last < first:
            return
        changed = False
        for i in range(first, last + 1):
            if line_wise and (i > len(out) or out[i - 1] != '1'):
                continue
            if sf:
                if values[i - 1] == '':
                    continue
                values[i - 1] = del_sub(values[i - 1], sf[0])
            else:
                values[i - 1] = ''
            changed = True
        if changed:
            write_back(self.rec, tag, values, False)

    def rep(self, tag, sf, sel, f1):
        values = occurrences(self.rec, tag)
        n = len(values)
        if n < 1:
            return
        first, last, line_wise, error = selector(sel, n, False, False)
        if error is not None:
            self.error('REP_ERROR', error)
        out = lines_of(format_output(f1)) if (line_wise or f1 != '') else []
        new_text = out[0] if (not line_wise and out) else ''
        if error is not None or last < 1 or last > n or last < first:
            return
        changed = False
        for i in range(first, last + 1):
            text = new_text
            if line_wise:
                if i > len(out):
                    continue
                text = out[i - 1]
            if sf:
                u = values[i - 1]
                p, mark = find_sub(u, sf[0])
                if p >= 0:
                    u = del_sub(u, sf[0])
                    code = mark[1]
                else:
                    p, code = 0, sf[0].upper()
                if text:
                    u = u[:p] + '^' + code + sf[1:] + text + u[p:]
                values[i - 1] = u
            else:
                values[i - 1] = text
            changed = True
        if changed:
            write_back(self.rec, tag, values, True)

    def cha(self, tag, sf, sel, f1, f2, case_sensitive):
        values = occurrences(self.rec, tag)
        n = len(values)
        if n < 1:
            return
        first, last, line_wise, error = selector(sel, n, False, False)
        if error is not None:
            self.error('REP_ERROR', error)
        out1 = lines_of(format_output(f1))
        out2 = lines_of(format_output(f2))
        if error is not None or last < 1 or last > n or last < first:
            return
        changed = False
        for i in range(first, last + 1):
            v = values[i - 1]
            p = -1
            if sf:
                sub = get_sub(v, sf[0])
                if sub == '':
                    continue
                t = '^' + sf + sub
                p, _ = find_sub(v, sf[0])
                u = del_sub(v, sf[0])
            else:
                t, u = v, ''
            k = i if line_wise else 1
            search = out1[k - 1] if k <= len(out1) else ''
            repl = out2[k - 1] if k <= len(out2) else ''
            t = replace_all(t, search, repl, not case_sensitive) if search else t + repl
            t = drop_empty_subfields(t)
            if not (len(t) == 2 and t[0] == '^'):
                u = u + t if (p < 0 or p > len(u)) else u[:p] + t + u[p:]
            values[i - 1] = u
            changed = True
        if changed:
            write_back(self.rec, tag, values, True)


def run_case(case):
    r = Run([(t, v) for t, v in case['record']])
    line = 1
    for cmd, spec, sel, f1, f2 in case['program']:
        tag_text, _, sf = spec.partition('^')
        tag = int(tag_text)
        if cmd == 'ADD':
            r.add(tag, sf, sel, f1)
        elif cmd == 'DEL':
            r.dele(tag, sf, sel, f1)
        elif cmd == 'REP':
            r.rep(tag, sf, sel, f1)
        else:
            r.cha(tag, sf, sel, f1, f2, cmd == 'CHAC')
        line += 5
        if r.stop:
            r.err += 'IND_ERROR=%d@@@' % line
            break
    return r.err + '\t' + ''.join('%d=%s|' % (t, v) for t, v in r.rec)


def main():
    cases = json.load(sys.stdin)
    sys.stdout.write(''.join(run_case(c) + '\n' for c in cases))


if __name__ == '__main__':
    main()
