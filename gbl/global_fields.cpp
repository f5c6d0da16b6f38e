// The field commands ADD, DEL, REP, CHA and CHAC: the occurrence selector,
// the collection of a field's occurrences and their write-back.

#include <string>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "global_ctx.h"
#include "fields.h"

namespace global::detail {

namespace {

using utils::TextUtil;

// The command word, the field selector, the occurrence selector and two format lines;
// ReadFieldSpec reads them at the same offsets.
constexpr int kFieldCommandLines = 5;
// How many bytes of a failed format its error entry quotes.
constexpr int kFormatCut = 100;

// A range of occurrence numbers counted from 1, both ends included. With lineWise set, line i of
// the format output governs occurrence i. When ok is false the range means nothing and errorText
// holds the text to report.
struct Selection {
  int first = 0;
  int last = 0;
  bool lineWise = false;
  bool ok = true;
  std::string errorText;
};

// Reads the occurrence selector against n occurrences. `forAdd` selects the
// rules of ADD's existing-occurrence path; `wholeLineInError` makes a bad
// number after "L-" report the whole line (DEL) instead of its rest.
Selection ReadSelector(const std::string& sel, int n, bool forAdd, bool wholeLineInError) {
  Selection s;
  // An empty selector means the whole field for DEL, REP and CHA. ADD does not bring one here,
  // because ADDF has already turned it into new occurrences.
  if (sel == "*" || (!forAdd && sel.empty()) || (forAdd && sel == " ")) {
    s.first = 1;
    s.last = n;
    return s;
  }
  // ADD wants exactly "F", while the other commands accept an F anywhere in the text. For them
  // this test wins over those for L below.
  if ((forAdd && sel == "F") || (!forAdd && sel.find('F') != std::string::npos)) {
    s.first = 1;
    s.last = n;
    s.lineWise = true;
    return s;
  }
  const size_t dash = sel.find('-');
  if (sel.find('L') != std::string::npos && dash != std::string::npos) {
    size_t p = dash + 1;
    for (int i = 0; i < 3 && p < sel.size() && sel[p] == ' '; ++i) ++p;
    const std::string rest = sel.substr(p);
    bool ok = false;
    const int k = TextUtil::Int32ParseExact(rest.c_str(), ok);
    if (!ok) {
      s.ok = false;
      s.errorText = wholeLineInError ? sel : rest;
      return s;
    }
    // Counts back from the last occurrence: with n = 5, "L-2" gives 3 and "L-9" is raised to 1.
    // The subtraction is done in 64 bits because a negative k could carry it past the int range.
    const long long occ = static_cast<long long>(n) - k;
    s.first = s.last = occ < 1 ? 1 : (occ > 0x7fffffff ? 0x7fffffff : static_cast<int>(occ));
    return s;
  }
  if (sel.find('L') != std::string::npos) {
    s.first = s.last = n;
    return s;
  }
  bool ok = false;
  // The number is not compared with n here: CollectRange turns away one outside 1..n, and ADDF
  // checks its own bounds.
  const int m = TextUtil::Int32ParseExact(sel.c_str(), ok);
  if (!ok) {
    s.ok = false;
    s.errorText = sel;
    return s;
  }
  s.first = s.last = m;
  return s;
}

// ReadFieldSpec has already stopped the run on a tag text that is not a number, so the commands
// come here with one that parses.
int TagOf(const std::string& tagText) { return TextUtil::Int32ParseExact(tagText.c_str(), 0); }

// Occurrences 1..n of the tag, in record order.
void Collect(TKavroSpace* space, int shelf, int tag, int n, std::vector<std::string>& values) {
  values.clear();
  const int count = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= count && static_cast<int>(values.size()) < n; ++i) {
    int t = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, t, length);
    // A field without a value is kept as an empty string, so that values[i - 1] remains occurrence
    // i.
    if (t == tag) values.emplace_back(value && length > 0 ? std::string(value, static_cast<size_t>(length)) : "");
  }
}

// A subfield with nothing in it: "^" and one code character (of any
// length in UTF-8, so that a Cyrillic code counts like a Latin one).
bool EmptySubfield(const std::string& v) {
  // "^a" is empty, "^ab" is not: the character after "^" must end exactly at the end of the value.
  return v.size() >= 2 && v[0] == '^' && utils::utf8::NextChar(v, 1) == v.size();
}

// Every field with the tag goes; the items come back after the last field.
void WriteBack(TKavroSpace* space, int shelf, int tag, const std::vector<std::string>& values, bool dropEmptySubfields) {
  // Runs from the last field to the first, because removing a field shifts the numbers of those
  // behind it.
  for (int i = kavro_32::Kavronfields(space, shelf); i >= 1; --i)
    if (kavro_32::Kavrofldtag(space, shelf, i) == tag) kavro_32::Kavrofldrep(space, shelf, i, nullptr);
  for (const auto& v : values) {
    // Leaving out empty values is what deletes an occurrence: DEL and REP only blank its entry in
    // the list.
    if (v.empty() || (dropEmptySubfields && EmptySubfield(v))) continue;
    kavro_32::Kavrofldadd(space, shelf, tag, 0, v.data(), static_cast<int>(v.size()));
  }
}

// The occurrences DEL, REP or CHA works on.
struct Occurrences {
  int tag = 0;
  int n = 0;
  Selection sel;
};

// Clears the lists of the previous command and reads the selector against
// the tag's occurrences; false when the tag has none.
bool Select(GblCtx& g, TKavroSpace* space, int shelf, bool wholeLineInError, Occurrences& o) {
  g.values.clear();
  g.outLines.clear();
  o.tag = TagOf(g.tagText);
  o.n = kavro_32::Kavronocc(space, shelf, o.tag);
  if (o.n < 1) return false;
  o.sel = ReadSelector(g.occText, o.n, false, wholeLineInError);
  return true;
}

// Collects the occurrences; false when the selected range does not fit them.
bool CollectRange(GblCtx& g, TKavroSpace* space, int shelf, const Occurrences& o) {
  Collect(space, shelf, o.tag, o.n, g.values);
  // The lower end needs no check of its own, since ReadSelector sets first either to 1 or to last.
  // Past this test the callers index values with i - 1 directly.
  return o.sel.last >= 1 && o.sel.last <= o.n && o.sel.last >= o.sel.first;
}

// Line i counted from 1, or an empty text outside the output. DEL reads that as "do not delete",
// CHA as an empty search or replacement.
std::string Line(const std::vector<std::string>& lines, int i) {
  return (i >= 1 && i <= static_cast<int>(lines.size())) ? lines[i - 1] : std::string();
}

// Adds new occurrences, or appends a subfield to existing ones. The format runs on fmtSpace, which
// differs from the target in a new-record block, where the run's own record supplies the data. The
// result 0 makes RunFieldCommand count a change, -1 does not.
int ADDF(GblCtx& g, TKavroSpace* target, int tshelf, TKavroSpace* fmtSpace, int fmtShelf) {
  g.outLines.clear();
  g.values.clear();
  bool ok = false;
  const int m0 = TextUtil::Int32ParseExact(g.occText.c_str(), ok);
  const int m = ok ? m0 : 0;
  const int tag = TagOf(g.tagText);
  const int n = kavro_32::Kavronocc(target, tshelf, tag);
  // With two occurrences and a subfield given, selector "3" makes a new field while "2" appends to
  // the second one. A selector that is not a number, such as "*", leaves m at 0 and so does not
  // force a new field.
  const bool newOccurrences = g.sfText.empty() || n < 1 || g.occText.empty() || m > n;

  std::string output;
  if (!RunFormat(g, fmtSpace, fmtShelf, g.fmt1, kFormatCut, false, output)) return -1;
  SplitLines(output.c_str(), g.outLines);

  if (newOccurrences) {
    if (g.outLines.empty()) return -1;
    std::vector<std::string> add;
    // Without a subfield the output lines become separate occurrences; with one, just the first
    // line is used, behind its "^" mark.
    if (g.sfText.empty())
      add = g.outLines;
    else
      add.push_back("^" + g.sfText + g.outLines[0]);
    for (const auto& v : add) {
      if (v.empty() || EmptySubfield(v)) continue;
      kavro_32::Kavrofldadd(target, tshelf, tag, 0, v.data(), static_cast<int>(v.size()));
    }
    return 0;
  }

  const Selection sel = ReadSelector(g.occText, n, true, false);
  if (!sel.ok) {
    ErrorEntry(g, "REP_ERROR", sel.errorText);
    return -1;
  }
  Collect(target, tshelf, tag, n, g.values);
  if (sel.last < 1 || g.outLines.empty() || sel.first > sel.last) return -1;
  const std::string mark = "^" + g.sfText;
  std::vector<bool> touched(g.values.size(), false);
  bool changed = false;
  for (int i = sel.first; i <= sel.last && i <= n; ++i) {
    std::string piece;
    if (!sel.lineWise)
      piece = mark + g.outLines[0];
    else if (i <= static_cast<int>(g.outLines.size()))
      piece = mark + g.outLines[i - 1];
    const std::string& old = g.values[i - 1];
    // An empty occurrence gets no subfield, and an empty output line adds nothing, since the piece
    // is then the bare mark.
    if (!old.empty() && piece != mark) {
      g.values[i - 1] = old + piece;
      touched[i - 1] = true;
      changed = true;
    }
  }
  if (!changed) return -1;
  // In place: the occurrences keep their places among the other fields.
  for (int k = 1; k <= n; ++k) {
    const std::string& v = g.values[k - 1];
    if (!touched[k - 1] || EmptySubfield(v)) continue;
    // Kavrofldrep wants the number of the field in the record, so occurrence k is looked up first.
    // The values written are not empty, so no field disappears and the later occurrence numbers
    // hold.
    const int field = kavro_32::Kavrofieldn(target, tshelf, tag, k);
    if (field > 0) kavro_32::Kavrofldrep(target, tshelf, field, v.data(), static_cast<int>(v.size()));
  }
  return 0;
}

int DEL(GblCtx& g, TKavroSpace* space, int shelf) {
  Occurrences o;
  if (!Select(g, space, shelf, true, o)) return -1;
  const Selection& sel = o.sel;
  if (!sel.ok) {
    ErrorEntry(g, "REP_ERROR", sel.errorText);
    return -1;
  }
  // Only the "F" selector needs the format here: its output has one line per occurrence, and "1"
  // marks those to delete from.
  if (sel.lineWise) {
    std::string output;
    if (!RunFormat(g, space, shelf, g.fmt1, kFormatCut, false, output)) return -1;
    SplitLines(output.c_str(), g.outLines);
  }
  if (!CollectRange(g, space, shelf, o)) return -1;
  bool changed = false;
  // Just the first character of the subfield text is the code; 0 stands for deleting the whole
  // occurrence.
  const wchar_t code = g.sfText.empty() ? 0 : Wide(g.sfText).c_str()[0];
  for (int i = sel.first; i <= sel.last; ++i) {
    if (sel.lineWise && Line(g.outLines, i) != "1") continue;
    if (!g.sfText.empty()) {
      if (g.values[i - 1].empty()) continue;
      std::wstring v = Wide(g.values[i - 1]);
      delsubfield(v, code);
      g.values[i - 1] = Utf8(v);
    } else {
      g.values[i - 1].clear();
    }
    changed = true;
  }
  if (!changed) return -1;
  // With false, an occurrence reduced to a bare mark such as "^a" is still written back; REP and
  // CHA drop it.
  WriteBack(space, shelf, o.tag, g.values, false);
  return 0;
}

int REP(GblCtx& g, TKavroSpace* space, int shelf) {
  Occurrences o;
  if (!Select(g, space, shelf, false, o)) return -1;
  const Selection& sel = o.sel;
  // A bad selector is reported at once, but the format still runs before the command gives up, so
  // a format error can follow in the same error text.
  if (!sel.ok) ErrorEntry(g, "REP_ERROR", sel.errorText);
  std::string newText;
  // With no format and no "F" the new text stays empty, which removes the chosen subfield or
  // occurrence.
  if (sel.lineWise || !g.fmt1.empty()) {
    std::string output;
    if (!RunFormat(g, space, shelf, g.fmt1, kFormatCut, false, output)) return -1;
    SplitLines(output.c_str(), g.outLines);
    if (!sel.lineWise && !g.outLines.empty()) newText = g.outLines[0];
  }
  if (!sel.ok) return -1;
  if (!CollectRange(g, space, shelf, o)) return -1;
  bool changed = false;
  const std::wstring s = Wide(g.sfText);
  for (int i = sel.first; i <= sel.last; ++i) {
    std::string text = newText;
    if (sel.lineWise) {
      // Occurrences beyond the last output line keep their value.
      if (i > static_cast<int>(g.outLines.size())) continue;
      text = g.outLines[i - 1];
    }
    if (!s.empty()) {
      std::wstring u = Wide(g.values[i - 1]);
      // The insertion point and the removed subfield come from one match.
      std::wstring found;
      size_t p = findsubfield(u, s[0], &found);
      wchar_t code = 0;
      if (p != std::wstring::npos) {
        // The code is taken from the value, so its letter case survives. Replacing b by "Z" in
        // "^aX^bY" finds position 3, leaves "^aX" and inserts "^bZ" there.
        code = found[1];
        delsubfield(u, s[0]);
      } else {
        // A subfield that was absent goes to the front of the value under an upper-case code.
        std::wstring upper = s;
        utils::StringUtils::ToUpper(upper);
        code = upper[0];
        p = 0;
      }
      if (!text.empty()) u.insert(p, L"^" + std::wstring(1, code) + s.substr(1) + Wide(text));
      g.values[i - 1] = Utf8(u);
    } else {
      g.values[i - 1] = text;
    }
    changed = true;
  }
  if (!changed) return -1;
  WriteBack(space, shelf, o.tag, g.values, true);
  return 0;
}

// Drops empty subfields: a final "^", and "^" + code directly before "^".
std::wstring DropEmptySubfields(const std::wstring& t) {
  // "^a^bX^" becomes "^bX". A lone "^a" passes through unchanged, which is why CHA tests for that
  // form afterwards.
  std::wstring r;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == L'^') {
      if (i + 1 == t.size()) continue;
      if (i + 2 < t.size() && t[i + 2] == L'^') {
        // Steps over the code as well; the loop then continues at the next "^".
        ++i;
        continue;
      }
    }
    r += t[i];
  }
  return r;
}

// Replaces text within a subfield or a whole occurrence. The first format gives the search texts
// and the second the replacements; both are run before any value changes, so they see the record
// as it was.
int CHA(GblCtx& g, TKavroSpace* space, int shelf) {
  const std::wstring s = Wide(g.sfText);
  g.changes.clear();
  Occurrences o;
  if (!Select(g, space, shelf, false, o)) return -1;
  const Selection& sel = o.sel;
  if (!sel.ok) ErrorEntry(g, "REP_ERROR", sel.errorText);
  std::string output;
  if (!RunFormat(g, space, shelf, g.fmt1, kFormatCut, false, output)) return -1;
  SplitLines(output.c_str(), g.outLines);
  if (!RunFormat(g, space, shelf, g.fmt2, kFormatCut, false, output)) return -1;
  SplitLines(output.c_str(), g.changes);
  if (!sel.ok) return -1;
  if (!CollectRange(g, space, shelf, o)) return -1;
  const bool ignoreCase = g.caseFlag == 0;
  bool changed = false;
  for (int i = sel.first; i <= sel.last; ++i) {
    const std::wstring v = Wide(g.values[i - 1]);
    std::wstring t, u;
    size_t p = std::wstring::npos;
    if (!s.empty()) {
      const std::wstring sub = getsubfield(v, s[0]);
      // An occurrence without the subfield, or with nothing in it, is left alone and does not
      // count as changed.
      if (sub.empty()) continue;
      t = L"^" + s + sub;
      // The same match gives the text, the place and the removed subfield.
      p = findsubfield(v, s[0]);
      u = v;
      delsubfield(u, s[0]);
    } else {
      t = v;
    }
    const int lineNo = sel.lineWise ? i : 1;
    // An empty search text turns the command into an append of the replacement.
    const std::wstring search = Wide(Line(g.outLines, lineNo));
    const std::wstring repl = Wide(Line(g.changes, lineNo));
    if (!search.empty())
      t = WideStringReplace(t, search, repl, true, ignoreCase);
    else
      t += repl;
    t = DropEmptySubfields(t);
    // A result reduced to a bare mark is not put back, so the subfield vanishes. For a whole
    // occurrence u is empty and p is npos, and the result becomes the entire value.
    if (!(t.size() == 2 && t[0] == L'^')) {
      if (p == std::wstring::npos || p > u.size())
        u += t;
      else
        u.insert(p, t);
    }
    g.values[i - 1] = Utf8(u);
    changed = true;
  }
  if (!changed) return -1;
  WriteBack(space, shelf, o.tag, g.values, true);
  return 0;
}

// Shared frame of the field commands: whether the command is skipped, cut short by the end of the
// program or carried out, the run goes on five lines further.
template <class Worker>
int RunFieldCommand(GblCtx& g, int line, const char* handler, Worker worker) {
  const int next = line + kFieldCommandLines;
  if (g.skip) return next;
  if (line + kFieldCommandLines > static_cast<int>(g.lines.size())) return next;
  Guarded(g, handler, [&]() {
    if (worker() == 0) CountChange(g);
  });
  return next;
}

}  // namespace

int ExecuteADD(GblCtx& g, TKavroSpace* space, int shelf, int line) {
  return RunFieldCommand(g, line, "ExecuteADD", [&]() {
    // The CORREC block is tested first: there the target record also feeds the format. In a
    // new-record block the format reads the run's own record instead.
    if (g.correcBlock) {
      TKavroSpace* s = nullptr;
      int sh = 0;
      if (!FieldTarget(g, s, sh)) return -1;
      return ADDF(g, s, sh, s, sh);
    }
    if (g.newBlock) {
      if (!g.newRec || g.spaces.empty()) return -1;
      return ADDF(g, g.spaces.back(), 0, space, shelf);
    }
    return ADDF(g, space, shelf, space, shelf);
  });
}

// The space and shelf passed in are not used: FieldTarget picks the record from the block state,
// and that record also feeds the formats.
int ExecuteDEL(GblCtx& g, TKavroSpace*, int, int line) {
  return RunFieldCommand(g, line, "ExecuteDEL", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    return FieldTarget(g, s, sh) ? DEL(g, s, sh) : -1;
  });
}

int ExecuteREP(GblCtx& g, TKavroSpace*, int, int line) {
  return RunFieldCommand(g, line, "ExecuteREP", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    return FieldTarget(g, s, sh) ? REP(g, s, sh) : -1;
  });
}

int ExecuteCHA(GblCtx& g, TKavroSpace*, int, int line, const std::string& word) {
  // CHAC respects letter case, CHA ignores it; CHA() reads the flag when it replaces.
  g.caseFlag = word == "CHAC" ? 1 : 0;
  return RunFieldCommand(g, line, "ExecuteCHA", [&]() {
    TKavroSpace* s = nullptr;
    int sh = 0;
    return FieldTarget(g, s, sh) ? CHA(g, s, sh) : -1;
  });
}

}  // namespace global::detail
