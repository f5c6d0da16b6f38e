#!/usr/bin/env python3
"""Reference model of ranked search for the differential test.

Reads one JSON object per line on standard input, each a small fixture and
one question about it, and writes one JSON line per case: the expected
records as a list of groups. Records within a group may come in any order
(their scores are equal up to rounding); the groups come in order.

A fixture: "next" (the database's next MFN), "texts" ({MFN: [word or "" per
position from 1]}). Questions ("kind"):
  sort   - rank "candidates" by "words" with "weights", "distance", "chain"
  rank   - the ranked search of "request" words with "distance", "limit",
           "filter" and "cache" (word weights on or off)
  near   - records near record "mfn" for "dictionary", "limit",
           "context_share" and "text_share", within "filter"
Standard library only.
"""

import json
import math
import sys

REGION = 100000
MAX_COMBINATIONS = 100000
REL = 1e-9


class Fixture:
    def __init__(self, case):
        self.next = case["next"]
        self.pos = {}  # word -> {mfn: sorted positions}
        for mfn, words in case["texts"].items():
            for p, w in enumerate(words, start=1):
                if w:
                    self.pos.setdefault(w, {}).setdefault(int(mfn), []).append(p)

    def records(self, word):
        return sorted(self.pos.get(word, {}))

    def records_prefix(self, prefix):
        out = set()
        for w, recs in self.pos.items():
            if w.startswith(prefix):
                out.update(recs)
        return sorted(out)

    def positions(self, word, mfn):
        return self.pos.get(word, {}).get(mfn, [])


def groups_of(scored):
    """[(score, mfn)] sorted by score descending -> groups of equal scores."""
    out = []
    last = None
    for s, m in scored:
        if last is not None and abs(s - last) <= REL * max(abs(s), abs(last)):
            out[-1].append(m)
        else:
            out.append([m])
            last = s
    return out


def score_record(fx, mfn, words, q, distance, chain):
    chain_on = chain and distance >= 0
    region = set()
    score = 0.0
    n = len(words)
    for j in range(n):
        for h in range(j + 1, n):
            pw = q[j] * q[h]
            pj = fx.positions(words[j], mfn)
            ph = fx.positions(words[h], mfn)
            met = False
            nxt = set()
            if pj and ph:
                owner = {}
                for p in pj:
                    owner[p] = owner.get(p, 0) | 1
                for p in ph:
                    owner[p] = owner.get(p, 0) | 2
                merged = sorted(owner)
                smallest = None
                for a, b in zip(merged, merged[1:]):
                    jh = owner[a] & 1 and owner[b] & 2
                    hj = owner[a] & 2 and owner[b] & 1
                    if not (jh or hj):
                        continue
                    d = b - a
                    smallest = d if smallest is None else min(smallest, d)
                    if distance < 0 or d > distance + (h - j):
                        continue
                    score += pw / d if pw > 0 else 1.0 / d
                    if not chain or j != 0:
                        met = True
                    elif h == 1:
                        lim = distance + 1
                        for c in (a, b):
                            region.update(range(max(c - lim, 0), min(c + lim, REGION - 1) + 1))
                        met = True
                    else:
                        z = b if jh else a
                        reach = distance + h + 1
                        lo, hi = max(z - reach, 0), min(z + reach, REGION - 1)
                        if lo > hi or not any(p in region for p in range(lo, hi + 1)):
                            continue
                        region.update(range(lo, hi + 1))
                        p = lo
                        while p >= 0 and p in region:
                            nxt.add(p)
                            p -= 1
                        p = hi
                        while p < REGION and p in region:
                            nxt.add(p)
                            p += 1
                        met = True
                if distance < 0 and smallest is not None and smallest < REGION:
                    score += pw / (smallest * smallest) if pw > 0 else 1.0 / (smallest * smallest)
            if chain_on:
                if not met:
                    return 0.0
                if j == 0 and h >= 2:
                    region = nxt
    return score


def sort_by_positions(fx, candidates, words, weights, distance, chain):
    """Groups of the ranked candidates, or None when ranking is skipped."""
    if len(words) * len(candidates) > MAX_COMBINATIONS:
        return None
    c = 2.0 / math.log2(max(fx.next, 1) + 1)
    scored = []
    for mfn in sorted(set(candidates)):
        q = []
        for w, weight in zip(words, weights):
            f = 2 if mfn in fx.pos.get(w, {}) else 1
            q.append(c * math.log2(weight * f + 1) if weight >= 1 else 0.0)
        s = score_record(fx, mfn, words, q, distance, chain)
        if s > 0:
            scored.append((s, mfn))
    scored.sort(key=lambda t: -t[0])
    return groups_of(scored)


def flat(groups):
    return [m for g in groups for m in g]


class Result:
    def __init__(self):
        self.groups = []
        self.n = None  # records kept by the last cut (None: all)

    def count(self):
        return sum(len(g) for g in self.groups)

    def members(self):
        return set(flat(self.groups))

    def cut(self, limit):
        """Keeps the first `limit` records; the group the cut falls in is
        kept whole, since any of its equal records may be the ones kept."""
        limit = max(limit, 0)
        out, n = [], 0
        for g in self.groups:
            if n >= limit:
                break
            out.append(g)
            n += len(g)
        self.groups = out
        self.n = min(n, limit)

    def answer(self):
        n = self.count() if self.n is None else self.n
        return {"g": self.groups, "n": n}


def weigh(fx, word, cache):
    """(weight-list integer, word integer) of a found word."""
    if not cache:
        return 0, 1
    d = min(len(fx.records(word)), fx.next)
    w = fx.next // d if d >= 1 else 0
    return w, w


def single_search(fx, words, weights, distance, flt, result):
    hits = set(fx.records(words[0]))
    for w in words[1:]:
        hits &= set(fx.records(w))
    if not hits:
        return 0
    if flt:
        hits &= flt
    hits = sorted(hits - result.members())
    added = len(hits)
    if added and len(words) >= 2:
        if distance < 0:
            if len(hits) >= 2:
                ranked = sort_by_positions(fx, hits, words, weights, distance, True)
                if ranked is None:
                    ranked = [[h] for h in hits]
                elif not ranked:
                    ranked = sort_by_positions(fx, hits, words, weights, distance, False)
                groups = ranked
            else:
                groups = [[h] for h in hits]
        else:
            ranked = sort_by_positions(fx, hits, words, weights, distance, True)
            groups = [[h] for h in hits] if ranked is None else ranked
    else:
        groups = [[h] for h in hits]
    result.groups.extend(g for g in groups if g)
    return added


def rank(fx, case):
    distance = min(case["distance"], 10)
    limit = case["limit"]
    flt = set(case["filter"])
    cache = case["cache"]
    found = []
    for w in case["request"]:
        if fx.records(w) and w not in found:
            found.append(w)
    result = Result()
    if not found:
        return result.answer()
    wl = [weigh(fx, w, cache) for w in found]
    list_weights = [a for a, _ in wl]
    word_weights = [b for _, b in wl]
    n = len(found)
    if n < 8:
        total = single_search(fx, found, word_weights, distance, flt, result)
        if result.count() > 0 or limit <= 0:
            result.cut(limit)
            return result.answer()
        for k in range(n - 1, 0, -1):
            subsets = []
            s = list(range(k))
            while True:
                subsets.append(list(s))
                i = k - 1
                while i >= 0 and s[i] == n - k + i:
                    i -= 1
                if i < 0:
                    break
                s[i] += 1
                for m in range(i + 1, k):
                    s[m] = s[m - 1] + 1
            subsets.sort(key=lambda sub: -sum(list_weights[i] for i in sub))
            for sub in subsets:
                total += single_search(fx, [found[i] for i in sub], [word_weights[i] for i in sub], distance, flt,
                                       result)
                if result.count() > limit:
                    break
            c = result.count()
            if not (c < limit and not (k == 2 and c > 0) and not (n >= 5 and c > 0)
                    and not (k == 2 and distance >= 0 and c == 0 and total > 0) and k - 1 >= 1):
                break
        result.cut(limit)
        return result.answer()
    # Counting road.
    counts = {}
    best, best_count = 0, 0
    for w in found:
        hits = set(fx.records(w))
        if flt:
            hits &= flt
        for m in sorted(hits):
            if m < 1 or m >= fx.next:
                continue
            counts[m] = counts.get(m, 0) + 1
            if counts[m] > best_count:
                best, best_count = m, counts[m]
    cands = sorted(((c, m) for m, c in counts.items() if c > 1), key=lambda t: (-t[0], t[1]))
    picked = []
    if len(cands) > 1:
        floor = 0.75 * cands[1][0]
        for c, m in cands[1:]:
            if c < floor or len(picked) >= limit:
                break
            picked.append(m)
    if best and best not in picked:
        picked.append(best)
    ranked = sort_by_positions(fx, picked, found, word_weights, distance, True)
    if ranked is None:
        ranked = [[m] for m in picked]
    elif not ranked and case["distance"] < 0:
        ranked = sort_by_positions(fx, picked, found, word_weights, distance, False)
    result.groups = [g for g in ranked if g]
    result.cut(limit)
    return result.answer()


def near(fx, case):
    mfn = case["mfn"]
    dictionary = sorted(set(case["dictionary"]))
    if not dictionary:
        return None
    flt = set(case["filter"])
    own = [w for w in dictionary if len(w) > 3 and mfn in fx.records_prefix(w)]
    if len(own) * 100 < case["context_share"] * len(dictionary):
        return {"g": [], "n": 0}
    counts = {}
    best, best_count = 0, 0
    for w in own:
        for m in fx.records_prefix(w):
            if m == mfn or m < 1 or m >= fx.next or (flt and m not in flt):
                continue
            counts[m] = counts.get(m, 0) + 1
            if counts[m] > best_count:
                best, best_count = m, counts[m]
    cands = []
    for m in range(1, fx.next):
        if m == mfn or (flt and m not in flt):
            continue
        c = counts.get(m, 0)
        if c * 100 >= case["text_share"] * len(own):
            cands.append((c, m))
    cands.sort(key=lambda t: -t[0])
    result = Result()
    for c, m in cands:
        if result.groups and result.groups[-1][0][0] == c:
            result.groups[-1].append((c, m))
        else:
            result.groups.append([(c, m)])
    result.groups = [[m for _, m in g] for g in result.groups]
    result.cut(case["limit"])
    if result.n == 0 and best:
        return {"g": [[best]], "n": 1}
    return result.answer()


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        fx = Fixture(case)
        kind = case["kind"]
        if kind == "sort":
            groups = sort_by_positions(fx, case["candidates"], case["words"], case["weights"], case["distance"],
                                       case["chain"])
            if groups is None:
                groups = [[m] for m in case["candidates"]]
            out = {"g": groups, "n": sum(len(g) for g in groups)}
        elif kind == "rank":
            out = rank(fx, case)
        else:
            out = near(fx, case)
        print(json.dumps(out))


if __name__ == "__main__":
    main()
