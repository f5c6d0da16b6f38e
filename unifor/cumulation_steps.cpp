// The steps of 'U' and 'V' over the lists of a CumulationCtx: cumulation
// (KUMUL), decumulation (DEKUMUL) and the result text (MIX), and the driver
// CUMMULATION. Matching texts are compared by their match keys, computed
// once per text.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "cumulation.h"

namespace fmt_64::unifor {

namespace {

// Entries an expansion may bring a list to: past it, the range being
// expanded is cut and later ranges stay as written.
constexpr size_t kExpansionLimit = 500;

// ---- cumulation -------------------------------------------------------------------

// Singles with the same prefix and suffix that form runs of at least three
// numbers become "9-9" ranges; the numbers left over go back to the first
// singles of the group, in ascending order.
void GroupSingles(CumulationCtx& ctx) {
  std::vector<int>& numbers = ctx.singleNumbers;
  const size_t count = numbers.size();
  std::vector<bool> processed(count, false);
  auto open = [&](size_t i) { return !ctx.Removed(numbers[i]) && numbers[i] != ctx.markNumber && !processed[i]; };
  std::vector<size_t> members;
  // A single once taken or processed never becomes open again.
  for (size_t first = 0;; ++first) {
    while (first < count && !open(first)) ++first;
    if (first == count) break;
    const Word prefix = ctx.singlePrefixes[first];
    const Word suffix = ctx.singleSuffixes[first];
    ctx.groupNumbers.clear();
    members.clear();
    for (size_t i = first; i < count; ++i) {
      if (!open(i) || ctx.singlePrefixes[i].key != prefix.key || ctx.singleSuffixes[i].key != suffix.key) continue;
      ctx.groupNumbers.push_back(numbers[i]);
      members.push_back(i);
      numbers[i] = ctx.markNumber;
    }
    std::vector<int>& g = ctx.groupNumbers;
    std::sort(g.begin(), g.end());
    for (size_t s = 0; s < g.size();) {
      size_t k = s;
      int steps = 1;
      while (k + 1 < g.size() && g[k + 1] <= g[k] + 1) {
        if (g[k + 1] == g[k] + 1) ++steps;
        ++k;
      }
      if (steps >= 3) {
        std::string trimmed = suffix.text;
        TrimDoubleSpaceStart(trimmed);
        ctx.range99From.push_back(g[s]);
        ctx.range99To.push_back(g[k]);
        ctx.range99Prefixes.push_back(prefix);
        ctx.range99Suffixes.push_back(ctx.MakeWord(trimmed));
        std::fill(g.begin() + static_cast<long>(s), g.begin() + static_cast<long>(k) + 1, ctx.markNumber);
      }
      s = k + 1;
    }
    // The taken singles of the group, in list order, receive what is left.
    size_t next = 0;
    for (int n : g) {
      if (n == ctx.markNumber) continue;
      numbers[members[next]] = n;
      processed[members[next]] = true;
      ++next;
    }
  }
  for (int& n : numbers)
    if (n == ctx.markNumber) n = ctx.maxNumber;
}

// Singles that the predicate lets join a range of a kind join it: inside
// it, right before its start or right after its end.
template <class Fits>
void Fill(CumulationCtx& ctx, std::vector<int>& from, std::vector<int>& to, Fits fits) {
  std::vector<int>& numbers = ctx.singleNumbers;
  for (size_t i = 0; i < numbers.size(); ++i) {
    for (size_t r = 0; r < from.size() && !ctx.Removed(numbers[i]); ++r) {
      if (ctx.Removed(from[r]) || !fits(i, r)) continue;
      const int n = numbers[i];
      if (from[r] <= n && n <= to[r]) {
        numbers[i] = ctx.maxNumber;
      } else if (from[r] == n + 1) {
        from[r] = n;
        numbers[i] = ctx.maxNumber;
      } else if (n == to[r] + 1) {
        to[r] = n;
        numbers[i] = ctx.maxNumber;
      }
    }
  }
}

// Keys of a text of each range followed directly by another.
std::vector<int> JoinedKeys(CumulationCtx& ctx, const std::vector<Word>& a, const std::vector<Word>& b) {
  std::vector<int> keys(a.size());
  for (size_t r = 0; r < a.size(); ++r) keys[r] = ctx.keys.Of(a[r].text + b[r].text);
  return keys;
}

void FillInt(CumulationCtx& ctx) {
  Fill(ctx, ctx.range99From, ctx.range99To, [&](size_t i, size_t r) {
    return ctx.singlePrefixes[i].key == ctx.range99Prefixes[r].key &&
           ctx.singleSuffixes[i].key == ctx.range99Suffixes[r].key;
  });
}

void FillSuf9A(CumulationCtx& ctx) {
  const std::vector<int> suffixAndTail = JoinedKeys(ctx, ctx.range9AFromSuffixes, ctx.range9ATails);
  Fill(ctx, ctx.range9AFrom, ctx.range9ATo, [&](size_t i, size_t r) {
    const Word& prefix = ctx.singlePrefixes[i];
    const Word& suffix = ctx.singleSuffixes[i];
    return (prefix.text.empty() || prefix.key == ctx.range9ALabels[r].key) &&
           (suffix.key == suffixAndTail[r] ||
            (!suffix.text.empty() && suffix.key == ctx.range9AFromSuffixes[r].key));
  });
}

void FillPrefA9(CumulationCtx& ctx) {
  const std::vector<int> labelAndPrefix = JoinedKeys(ctx, ctx.rangeA9Labels, ctx.rangeA9FromPrefixes);
  Fill(ctx, ctx.rangeA9From, ctx.rangeA9To, [&](size_t i, size_t r) {
    const Word& prefix = ctx.singlePrefixes[i];
    const Word& suffix = ctx.singleSuffixes[i];
    return (suffix.text.empty() || suffix.key == ctx.rangeA9Tails[r].key) &&
           (prefix.key == ctx.rangeA9FromPrefixes[r].key || prefix.key == labelAndPrefix[r]);
  });
}

void FillA9A(CumulationCtx& ctx) {
  const std::vector<int> labelAndPrefix = JoinedKeys(ctx, ctx.rangeA9ALabels, ctx.rangeA9AFromPrefixes);
  const std::vector<int> suffixAndTail = JoinedKeys(ctx, ctx.rangeA9AToSuffixes, ctx.rangeA9ATails);
  const int empty = ctx.keys.Of("");
  Fill(ctx, ctx.rangeA9AFrom, ctx.rangeA9ATo, [&](size_t i, size_t r) {
    const Word& prefix = ctx.singlePrefixes[i];
    const Word& suffix = ctx.singleSuffixes[i];
    return prefix.key == ctx.rangeA9AFromPrefixes[r].key && suffix.key == ctx.rangeA9AToSuffixes[r].key &&
           (!prefix.text.empty() || labelAndPrefix[r] == empty) &&
           (!suffix.text.empty() || suffixAndTail[r] == empty);
  });
}

// Merges the ranges of one kind whose words agree (`same`): overlapping or
// touching ranges become one, a range inside another goes. `removed` marks
// a range that is gone (its start).
template <class Same>
void MergeRanges(std::vector<int>& from, std::vector<int>& to, int removed, Same same) {
  for (size_t a = 0; a < from.size(); ++a) {
    for (size_t b = 0; b < from.size() && from[a] != removed; ++b) {
      if (from[b] == removed || !same(a, b)) continue;
      const int sa = from[a], ea = to[a], sb = from[b], eb = to[b];
      if (sa == sb && ea == eb) {
        if (b != a) from[b] = removed;
      } else if (sb <= sa && ea <= eb) {
        from[a] = removed;
      } else if (sa <= sb && eb <= ea) {
        from[b] = removed;
      } else if (sa > sb && ea > eb) {
        if (sa <= eb + 1) {
          from[a] = sb;
          from[b] = removed;
        }
      } else if (sa < sb && ea < eb) {
        if (ea >= sb - 1) {
          to[a] = eb;
          from[b] = removed;
        }
      }
    }
  }
}

void CumulateInt(int removed, std::vector<int>& from, std::vector<int>& to, const std::vector<Word>& w1,
                 const std::vector<Word>& w2, const std::vector<Word>* w3, const std::vector<Word>* w4) {
  MergeRanges(from, to, removed, [&](size_t a, size_t b) {
    return w1[a].key == w1[b].key && w2[a].key == w2[b].key &&
           (!w3 || !w4 || ((*w3)[a].key == (*w3)[b].key && (*w4)[a].key == (*w4)[b].key));
  });
}

// A "9-9" range with a prefix or a suffix moves to the kind that prints it:
// the prefix splits after its first blank into label and prefix, the suffix
// at its first blank into suffix and tail.
void MoveTextRanges(CumulationCtx& ctx) {
  for (size_t r = 0; r < ctx.range99From.size(); ++r) {
    if (ctx.Removed(ctx.range99From[r])) continue;
    const std::string& p = ctx.range99Prefixes[r].text;
    const std::string& s = ctx.range99Suffixes[r].text;
    if (p.empty() && s.empty()) continue;
    std::string label, prefix = p, suffix = s, tail;
    if (const size_t blank = p.find(' '); blank != std::string::npos) {
      label = p.substr(0, blank + 1);
      prefix = p.substr(blank + 1);
    }
    if (const size_t blank = s.find(' '); blank != std::string::npos) {
      suffix = s.substr(0, blank);
      tail = s.substr(blank);
      TrimDoubleSpaceStart(tail);
    }
    const int from = ctx.range99From[r], to = ctx.range99To[r];
    if (p.empty()) {
      ctx.range9AFrom.push_back(from);
      ctx.range9ATo.push_back(to);
      ctx.range9ALabels.push_back(ctx.MakeWord(""));
      ctx.range9AFromSuffixes.push_back(ctx.MakeWord(suffix));
      ctx.range9AToSuffixes.push_back(ctx.MakeWord(suffix));
      ctx.range9ATails.push_back(ctx.MakeWord(tail));
    } else if (s.empty()) {
      ctx.rangeA9From.push_back(from);
      ctx.rangeA9To.push_back(to);
      ctx.rangeA9Labels.push_back(ctx.MakeWord(label));
      ctx.rangeA9FromPrefixes.push_back(ctx.MakeWord(prefix));
      ctx.rangeA9ToPrefixes.push_back(ctx.MakeWord(prefix));
      ctx.rangeA9Tails.push_back(ctx.MakeWord(""));
    } else {
      ctx.rangeA9AFrom.push_back(from);
      ctx.rangeA9ATo.push_back(to);
      ctx.rangeA9ALabels.push_back(ctx.MakeWord(label));
      ctx.rangeA9AFromPrefixes.push_back(ctx.MakeWord(prefix));
      ctx.rangeA9AToPrefixes.push_back(ctx.MakeWord(prefix));
      ctx.rangeA9AFromSuffixes.push_back(ctx.MakeWord(suffix));
      ctx.rangeA9AToSuffixes.push_back(ctx.MakeWord(suffix));
      ctx.rangeA9ATails.push_back(ctx.MakeWord(tail));
    }
    ctx.range99From[r] = ctx.maxNumber;
  }
}

// The first (or last) line of the month list the word names; -1 for none.
int MonthOf(const CumulationCtx& ctx, std::string_view word, bool last) {
  int found = -1;
  for (size_t m = 0; m < ctx.months->size(); ++m) {
    if (!MatchesMonth(ctx, word, m)) continue;
    found = static_cast<int>(m);
    if (!last) break;
  }
  return found;
}

// Month ranges written as names become positions when both names are months.
void ReadMonthRanges(CumulationCtx& ctx) {
  for (size_t i = 0; i < ctx.monthRangeFrom.size(); ++i) {
    const int from = MonthOf(ctx, ctx.monthRangeFrom[i], true);
    const int to = MonthOf(ctx, ctx.monthRangeTo[i], true);
    if (from < 0 || to < 0) continue;
    ctx.monthRangeConverted[i] = true;
    ctx.monthFromIndexes.push_back(from);
    ctx.monthToIndexes.push_back(to);
  }
}

// Other items that name a month become single months (the first line).
void ReadMonthItems(CumulationCtx& ctx) {
  for (size_t i = 0; i < ctx.otherItems.size(); ++i) {
    if (ctx.otherConverted[i]) continue;
    const int m = MonthOf(ctx, ctx.otherItems[i], false);
    if (m < 0) continue;
    ctx.otherConverted[i] = true;
    ctx.monthIndexes.push_back(m);
  }
}

void CumulateMonths(CumulationCtx& ctx) {
  const int converted = ctx.markNumber;
  const int absorbed = ctx.maxNumber;
  ReadMonthItems(ctx);
  std::vector<int>& single = ctx.monthIndexes;
  if (!single.empty()) {
    std::sort(single.begin(), single.end());
    for (size_t s = 0; s < single.size();) {
      size_t k = s;
      int steps = 1;
      while (k + 1 < single.size() && single[k + 1] <= single[k] + 1) {
        if (single[k + 1] == single[k] + 1) ++steps;
        ++k;
      }
      if (steps >= 3) {
        ctx.monthFromIndexes.push_back(single[s]);
        ctx.monthToIndexes.push_back(single[k]);
        std::fill(single.begin() + static_cast<long>(s), single.begin() + static_cast<long>(k) + 1, converted);
      }
      s = k + 1;
    }
  }
  ReadMonthRanges(ctx);
  // Single months join the ranges they lie in or touch, in two passes.
  for (int pass = 0; pass < 2; ++pass) {
    for (int& m : single) {
      for (size_t r = 0; r < ctx.monthFromIndexes.size() && m != converted && m != absorbed; ++r) {
        int& from = ctx.monthFromIndexes[r];
        int& to = ctx.monthToIndexes[r];
        if (from == absorbed) continue;
        if (from <= m && m <= to) {
          m = absorbed;
        } else if (from == m + 1) {
          from = m;
          m = absorbed;
        } else if (m == to + 1) {
          to = m;
          m = absorbed;
        }
      }
    }
  }
  MergeRanges(ctx.monthFromIndexes, ctx.monthToIndexes, absorbed, [](size_t, size_t) { return true; });
}

// ---- decumulation ------------------------------------------------------------------

// Expands the ranges of one kind: for each range i still there, every range
// j whose words agree (i itself included) adds its numbers to `list` by
// `add`. A list grown past the limit cuts the range being expanded there
// (logged by the caller); a range that cannot start stays as written.
template <class Same, class Add>
void ExpandRanges(CumulationCtx& ctx, std::vector<int>& from, std::vector<int>& to, size_t& listSize, Same same,
                  Add add) {
  for (size_t i = 0; i < from.size(); ++i) {
    if (ctx.Removed(from[i])) continue;
    for (size_t j = 0; j < from.size(); ++j) {
      if (ctx.Removed(from[j]) || !same(i, j) || from[j] > to[j]) continue;
      if (listSize > kExpansionLimit) {
        ctx.cut = true;
        return;
      }
      for (int n = from[j]; n <= to[j]; ++n) {
        add(i, n);
        if (listSize > kExpansionLimit && n < to[j]) {
          ctx.cut = true;
          break;
        }
      }
      from[j] = ctx.maxNumber;
    }
  }
}

// The label of a written item: followed by one blank unless it ends with one.
std::string LabelText(const std::string& label) {
  return label.empty() || label.back() == ' ' ? label : label + " ";
}

// The start prefix of an "A9A-A9A" range read from an item keeps the blank
// that followed its label; without it, it compares with the end prefix.
std::string_view WithoutLabelBlank(std::string_view prefix) {
  return !prefix.empty() && prefix[0] == ' ' ? prefix.substr(1) : prefix;
}

}  // namespace

bool MatchesMonth(const CumulationCtx& ctx, std::string_view word, size_t line) {
  if (word.empty()) return false;
  std::string_view text = (*ctx.months)[line];
  if (text.size() > word.size()) text = text.substr(0, word.size());
  return EQW(word, text) == 0;
}

void KUMUL(CumulationCtx& ctx) {
  GroupSingles(ctx);
  FillInt(ctx);
  CumulateInt(ctx.maxNumber, ctx.range99From, ctx.range99To, ctx.range99Prefixes, ctx.range99Suffixes, nullptr,
              nullptr);
  FillInt(ctx);
  MoveTextRanges(ctx);
  FillSuf9A(ctx);
  MergeRanges(ctx.range9AFrom, ctx.range9ATo, ctx.maxNumber, [&](size_t a, size_t b) {
    return ctx.range9ALabels[a].key == ctx.range9ALabels[b].key &&
           ctx.range9ATails[a].key == ctx.range9ATails[b].key &&
           ctx.range9AFromSuffixes[a].text == ctx.range9AFromSuffixes[b].text &&
           ctx.range9AToSuffixes[a].text == ctx.range9AToSuffixes[b].text;
  });
  FillSuf9A(ctx);
  FillPrefA9(ctx);
  CumulateInt(ctx.maxNumber, ctx.rangeA9From, ctx.rangeA9To, ctx.rangeA9Labels, ctx.rangeA9Tails,
              &ctx.rangeA9FromPrefixes, &ctx.rangeA9ToPrefixes);
  FillPrefA9(ctx);
  FillA9A(ctx);
  CumulateInt(ctx.maxNumber, ctx.rangeA9AFrom, ctx.rangeA9ATo, ctx.rangeA9ALabels, ctx.rangeA9ATails,
              &ctx.rangeA9AFromPrefixes, &ctx.rangeA9AToPrefixes);
  FillA9A(ctx);
  if (ctx.months) CumulateMonths(ctx);
}

void DEKUMUL(CumulationCtx& ctx) {
  // "9-9" ranges become singles with the range's prefix and suffix.
  {
    std::unordered_set<std::string> have;
    auto singleKey = [](int n, const std::string& p, const std::string& s) {
      return std::to_string(n) + '\0' + p + '\0' + s;
    };
    for (size_t i = 0; i < ctx.singleNumbers.size(); ++i)
      have.insert(singleKey(ctx.singleNumbers[i], ctx.singlePrefixes[i].text, ctx.singleSuffixes[i].text));
    size_t size = ctx.singleNumbers.size();
    ExpandRanges(
        ctx, ctx.range99From, ctx.range99To, size,
        [&](size_t a, size_t b) {
          return ctx.range99Prefixes[a].key == ctx.range99Prefixes[b].key &&
                 ctx.range99Suffixes[a].key == ctx.range99Suffixes[b].key;
        },
        [&](size_t r, int n) {
          const Word& p = ctx.range99Prefixes[r];
          const Word& s = ctx.range99Suffixes[r];
          if (!have.insert(singleKey(n, p.text, s.text)).second) return;
          std::string suffix = s.text;
          TrimDoubleSpaceStart(suffix);
          ctx.singleNumbers.push_back(n);
          ctx.singlePrefixes.push_back(p);
          ctx.singleSuffixes.push_back(ctx.MakeWord(suffix));
          size = ctx.singleNumbers.size();
        });
  }

  // The other kinds become finished other items.
  std::unordered_set<std::string> items(ctx.otherItems.begin(), ctx.otherItems.end());
  size_t others = ctx.otherItems.size();
  auto addItem = [&](std::string text) {
    if (!items.insert(text).second) return;
    ctx.otherItems.push_back(std::move(text));
    ctx.otherConverted.push_back(false);
    others = ctx.otherItems.size();
  };
  ExpandRanges(
      ctx, ctx.range9AFrom, ctx.range9ATo, others,
      [&](size_t a, size_t b) {
        return ctx.range9AFromSuffixes[a].text == ctx.range9AToSuffixes[a].text &&
               ctx.range9ALabels[a].key == ctx.range9ALabels[b].key &&
               ctx.range9ATails[a].key == ctx.range9ATails[b].key &&
               ctx.range9AFromSuffixes[b].text == ctx.range9AFromSuffixes[a].text &&
               ctx.range9AToSuffixes[b].text == ctx.range9AToSuffixes[a].text;
      },
      [&](size_t r, int n) {
        addItem(LabelText(ctx.range9ALabels[r].text) + std::to_string(n) + ctx.range9AFromSuffixes[r].text +
                ctx.range9ATails[r].text);
      });
  ExpandRanges(
      ctx, ctx.rangeA9From, ctx.rangeA9To, others,
      [&](size_t a, size_t b) {
        return ctx.rangeA9FromPrefixes[a].text == ctx.rangeA9ToPrefixes[a].text &&
               ctx.rangeA9Labels[a].key == ctx.rangeA9Labels[b].key &&
               ctx.rangeA9Tails[a].key == ctx.rangeA9Tails[b].key &&
               ctx.rangeA9FromPrefixes[a].key == ctx.rangeA9FromPrefixes[b].key &&
               ctx.rangeA9ToPrefixes[a].key == ctx.rangeA9ToPrefixes[b].key;
      },
      [&](size_t r, int n) {
        addItem(LabelText(ctx.rangeA9Labels[r].text) + ctx.rangeA9FromPrefixes[r].text + std::to_string(n) +
                ctx.rangeA9Tails[r].text);
      });
  ExpandRanges(
      ctx, ctx.rangeA9AFrom, ctx.rangeA9ATo, others,
      [&](size_t a, size_t b) {
        return WithoutLabelBlank(ctx.rangeA9AFromPrefixes[a].text) == ctx.rangeA9AToPrefixes[a].text &&
               ctx.rangeA9AFromSuffixes[a].text == ctx.rangeA9AToSuffixes[a].text &&
               ctx.rangeA9ALabels[a].key == ctx.rangeA9ALabels[b].key &&
               ctx.rangeA9ATails[a].key == ctx.rangeA9ATails[b].key &&
               ctx.rangeA9AFromPrefixes[a].key == ctx.rangeA9AFromPrefixes[b].key &&
               ctx.rangeA9AToPrefixes[a].key == ctx.rangeA9AToPrefixes[b].key &&
               ctx.rangeA9AFromSuffixes[b].text == ctx.rangeA9AFromSuffixes[a].text &&
               ctx.rangeA9AToSuffixes[b].text == ctx.rangeA9AToSuffixes[a].text;
      },
      [&](size_t r, int n) {
        addItem(ctx.rangeA9ALabels[r].text + ctx.rangeA9AFromPrefixes[r].text + std::to_string(n) +
                ctx.rangeA9AFromSuffixes[r].text + ctx.rangeA9ATails[r].text);
      });

  if (!ctx.months) return;
  // Month ranges become their single months.
  ReadMonthRanges(ctx);
  std::vector<int>& single = ctx.monthIndexes;
  std::unordered_set<int> months(single.begin(), single.end());
  for (size_t r = 0; r < ctx.monthFromIndexes.size(); ++r) {
    int& from = ctx.monthFromIndexes[r];
    const int to = ctx.monthToIndexes[r];
    if (from == ctx.markNumber || from > to) continue;
    if (single.size() > kExpansionLimit) {
      ctx.cut = true;
      break;
    }
    for (int m = from; m <= to; ++m) {
      if (months.insert(m).second) single.push_back(m);
      if (single.size() > kExpansionLimit && m < to) {
        ctx.cut = true;
        break;
      }
    }
    from = ctx.markNumber;
  }
  ReadMonthItems(ctx);
}

std::string MIX(CumulationCtx& ctx) {
  std::string text;
  bool first = true;
  auto put = [&](const std::string& item) {
    if (!first) text += ',';
    text += item;
    first = false;
  };
  std::vector<int>& numbers = ctx.singleNumbers;
  auto single = [&](size_t i) {
    return ctx.singlePrefixes[i].text + std::to_string(numbers[i]) + ctx.singleSuffixes[i].text;
  };

  // 1. Numbers: "9-9" ranges and singles, by groups of prefix and suffix.
  if (!ctx.range99From.empty()) {
    std::vector<int>& from = ctx.range99From;
    for (;;) {
      int prefix = -1, suffix = -1;
      for (size_t r = 0; r < from.size() && prefix < 0; ++r)
        if (!ctx.Removed(from[r])) prefix = ctx.range99Prefixes[r].key, suffix = ctx.range99Suffixes[r].key;
      for (size_t i = 0; i < numbers.size() && prefix < 0; ++i)
        if (!ctx.Removed(numbers[i])) prefix = ctx.singlePrefixes[i].key, suffix = ctx.singleSuffixes[i].key;
      if (prefix < 0) break;
      // Members by start; a range before a single, the earlier first.
      std::vector<std::tuple<int, int, size_t>> members;
      for (size_t r = 0; r < from.size(); ++r)
        if (!ctx.Removed(from[r]) && ctx.range99Prefixes[r].key == prefix && ctx.range99Suffixes[r].key == suffix)
          members.emplace_back(from[r], 0, r);
      for (size_t i = 0; i < numbers.size(); ++i)
        if (!ctx.Removed(numbers[i]) && ctx.singlePrefixes[i].key == prefix && ctx.singleSuffixes[i].key == suffix)
          members.emplace_back(numbers[i], 1, i);
      std::sort(members.begin(), members.end());
      for (const auto& [start, isSingle, at] : members) {
        if (isSingle) {
          put(single(at));
          numbers[at] = ctx.maxNumber;
        } else {
          const std::string& p = ctx.range99Prefixes[at].text;
          const std::string& s = ctx.range99Suffixes[at].text;
          put(p + std::to_string(start) + s + "-" + p + std::to_string(ctx.range99To[at]) + s);
          from[at] = ctx.maxNumber;
        }
      }
    }
  } else {
    // Passes over the singles: each single still there writes the smallest
    // of its group, so that groups interleave.
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> groupOf(numbers.size());
    std::map<std::pair<int, int>, size_t> groupIndex;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (ctx.Removed(numbers[i])) continue;
      const auto [at, added] =
          groupIndex.emplace(std::make_pair(ctx.singlePrefixes[i].key, ctx.singleSuffixes[i].key), groups.size());
      if (added) groups.emplace_back();
      groups[at->second].push_back(i);
      groupOf[i] = at->second;
    }
    // Each group by number, the earlier first on equal numbers; the
    // smallest last, so that it is taken first.
    for (auto& members : groups) {
      std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
      std::reverse(members.begin(), members.end());
    }
    for (bool wrote = true; wrote;) {
      wrote = false;
      for (size_t i = 0; i < numbers.size(); ++i) {
        if (ctx.Removed(numbers[i])) continue;
        std::vector<size_t>& members = groups[groupOf[i]];
        const size_t smallest = members.back();
        members.pop_back();
        put(single(smallest));
        numbers[smallest] = ctx.maxNumber;
        wrote = true;
      }
    }
  }

  // 2. Months.
  if (ctx.months) {
    const std::vector<std::string>& lines = *ctx.months;
    auto printable = [&](int m) { return m != ctx.markNumber && m != ctx.maxNumber; };
    if (!ctx.monthFromIndexes.empty() && !ctx.monthToIndexes.empty())
      for (size_t r = 0; r < ctx.monthFromIndexes.size(); ++r)
        if (printable(ctx.monthFromIndexes[r]))
          put(lines[static_cast<size_t>(ctx.monthFromIndexes[r])] + "-" +
              lines[static_cast<size_t>(ctx.monthToIndexes[r])]);
    for (int m : ctx.monthIndexes)
      if (printable(m)) put(lines[static_cast<size_t>(m)]);
    for (size_t i = 0; i < ctx.monthRangeFrom.size(); ++i)
      if (!ctx.monthRangeConverted[i]) put(ctx.monthRangeFrom[i] + "-" + ctx.monthRangeTo[i]);
  }

  // 3. Other items.
  for (size_t i = 0; i < ctx.otherItems.size(); ++i)
    if (!ctx.otherConverted[i]) put(ctx.otherItems[i]);

  // 4-6. The ranges with text, by groups of label and tail, smallest start
  // first. A text of exactly one blank is left out where it would show.
  auto shown = [](const std::string& t) { return t == " " ? std::string() : t; };
  auto byGroups = [&](std::vector<int>& from, const std::vector<Word>& labels, const std::vector<Word>& tails,
                      auto write) {
    for (size_t g = 0; g < from.size(); ++g) {
      if (ctx.Removed(from[g])) continue;
      std::vector<std::pair<int, size_t>> members;
      for (size_t r = g; r < from.size(); ++r)
        if (!ctx.Removed(from[r]) && labels[r].key == labels[g].key && tails[r].key == tails[g].key)
          members.emplace_back(from[r], r);
      std::sort(members.begin(), members.end());
      for (const auto& [start, r] : members) {
        put(write(r));
        from[r] = ctx.maxNumber;
      }
    }
  };
  byGroups(ctx.range9AFrom, ctx.range9ALabels, ctx.range9ATails, [&](size_t r) {
    const std::string& tail = ctx.range9ATails[r].text;
    return LabelText(shown(ctx.range9ALabels[r].text)) + std::to_string(ctx.range9AFrom[r]) +
           shown(ctx.range9AFromSuffixes[r].text) + "-" + std::to_string(ctx.range9ATo[r]) +
           shown(ctx.range9AToSuffixes[r].text) + (tail.empty() || tail[0] == ' ' ? "" : " ") + tail;
  });
  byGroups(ctx.rangeA9From, ctx.rangeA9Labels, ctx.rangeA9Tails, [&](size_t r) {
    return LabelText(shown(ctx.rangeA9Labels[r].text)) + shown(ctx.rangeA9FromPrefixes[r].text) +
           std::to_string(ctx.rangeA9From[r]) + "-" + shown(ctx.rangeA9ToPrefixes[r].text) +
           std::to_string(ctx.rangeA9To[r]) + shown(ctx.rangeA9Tails[r].text);
  });
  byGroups(ctx.rangeA9AFrom, ctx.rangeA9ALabels, ctx.rangeA9ATails, [&](size_t r) {
    const std::string& tail = ctx.rangeA9ATails[r].text;
    const std::string& prefix = ctx.rangeA9AFromPrefixes[r].text;
    const std::string label = shown(ctx.rangeA9ALabels[r].text);
    return (prefix.empty() || prefix[0] != ' ' ? LabelText(label) : label) + prefix +
           std::to_string(ctx.rangeA9AFrom[r]) + ctx.rangeA9AFromSuffixes[r].text + "-" +
           ctx.rangeA9AToPrefixes[r].text + std::to_string(ctx.rangeA9ATo[r]) + ctx.rangeA9AToSuffixes[r].text +
           (tail.empty() || tail[0] == ' ' ? "" : " ") + tail;
  });
  return text;
}

std::string CUMMULATION(const std::vector<std::string>* months, std::string_view text, std::string_view text2,
                        int mode, bool* cut) {
  CumulationCtx ctx;
  ctx.months = months;
  TOARRAY(ctx, text);
  TOARRAY(ctx, text2);
  if (mode == 1)
    KUMUL(ctx);
  else
    DEKUMUL(ctx);
  if (cut) *cut = ctx.cut;
  return MIX(ctx);
}

}  // namespace fmt_64::unifor
