// UNIFOR "+1" and "+7": reading, combining, sorting and writing the
// format's global variables; "++B": cleaning a variable that holds a log
// of time-stamped lines.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DateTime.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "fmt_interp.h"
#include "Lists.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_services.h"
#include "unifor_record_util.h"

namespace fmt_64 {
namespace unifor {

namespace {

constexpr size_t npos = std::string::npos;

// Null when the space, its app or the variable list is absent, so the result has to be tested
// before use.
kavro_01::TStringList* Store(TKavroSpace* space) {
  return space && space->app ? space->app->globalVars : nullptr;
}

bool Exists(TKavroSpace* space, int n) {
  const kavro_01::TStringList* vars = Store(space);
  return vars && n >= 0 && n < vars->GetCount();
}

// A variable that does not exist and one that is empty both read as an empty string. Code that
// must tell them apart calls Exists first.
std::string Value(TKavroSpace* space, int n) {
  if (!Exists(space, n)) return std::string();
  const char* v = Store(space)->Get(n);
  return v ? std::string(v) : std::string();
}

// Pads the store with empty variables up to n; false when n is out of reach.
bool Pad(TKavroSpace* space, int n) {
  // After success index n is valid. A store of two variables padded to 5 gets four empty entries,
  // 2 to 5. The upper limit keeps one large number from growing the list without bound.
  kavro_01::TStringList* vars = Store(space);
  if (!vars || n < 0 || n > kMaxGlobalVar) return false;
  while (vars->GetCount() <= n) {
    const int before = vars->GetCount();
    vars->Add("");
    if (vars->GetCount() == before) return false;  // no memory
  }
  return true;
}

// Changes the store alone. Callers follow it with one of the GlobalVarListAsRecord calls, which is
// a separate step that new code writing variables has to take as well.
bool SetValue(TKavroSpace* space, int n, const std::string& text) {
  if (!Pad(space, n)) return false;
  Store(space)->Put(n, text.c_str(), static_cast<int>(text.size()));
  return true;
}

void Clear(TKavroSpace* space) {
  if (kavro_01::TStringList* vars = Store(space)) vars->Clear();
  GlobalVarListAsRecord0(space);
}

std::string Read(TKavroSpace* space, const std::string& reference, int current) {
  std::string result;
  ReadGlobal(space, reference, current, result);
  return result;
}

// text before and after the first "#"; `found` tells whether there is one.
void SplitHash(const std::string& text, std::string& before, std::string& after, bool& found) {
  // The split is at the first "#", so later ones stay in the second part: "5#a#b" gives "5" and
  // "a#b".
  const size_t hash = text.find('#');
  found = hash != npos;
  before = found ? text.substr(0, hash) : text;
  after = found ? text.substr(hash + 1) : std::string();
}

int Fast(const std::string& text, int def) {
  return utils::TextUtil::Int32ParseFast(text.c_str(), static_cast<int>(text.size()), def);
}

// A variable number relative to the repeat index: "*", "*+k", "*-k".
int Relative(const std::string& target, int repeatIndex) {
  // Expects "*" at target[0], which is not checked here. "*+2" at repeat index 3 gives 5. "*-k"
  // can go below 0, so the caller has to check the range.
  if (target.size() > 1 && target[1] == '+') return repeatIndex + Fast(target.substr(2), 0);
  if (target.size() > 1 && target[1] == '-') return repeatIndex - Fast(target.substr(2), 0);
  return repeatIndex;
}

// Sorts the lines as SortGlobal does; a text that is not valid UTF-8 is
// read leniently first (a stray byte as the character of its value), so
// that sorting never turns a text into nothing.
void LenientSort(const std::string& text, bool descending, std::string& result) {
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, wide);
  // An empty result from a non-empty text is the sign that strict decoding failed. Valid text goes
  // to SortGlobal unchanged, and other text is re-encoded first.
  if (!wide.empty() || text.empty()) {
    SortGlobal(text, descending, result);
    return;
  }
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), false, wide);
  std::string valid;
  utils::TextUtil::ConvertToUTF8(wide, valid);
  SortGlobal(valid, descending, result);
}

// Lines joined with CR LF after each.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// With a count variable the text is spread over consecutive variables. "5,9#" followed by two
// lines stores them in 5 and 6 and puts "2" in variable 9. Bad numbers end quietly with 0, and an
// oversized text returns an error code.
int PlusOneWrite(TKavroSpace* space, int repeatIndex, const std::string& rest) {
  std::string target, text;
  bool found = false;
  SplitHash(rest, target, text, found);
  if (!found) return 0;
  int countVar = -1;
  const size_t comma = target.find(',');
  const bool withCount = comma != npos;
  if (withCount) {
    countVar = Fast(target.substr(comma + 1), 0);
    target.resize(comma);
  }
  // The default of -1 makes an unreadable number fail the range test below instead of writing to
  // variable 0.
  const int n = !target.empty() && target[0] == '*' ? Relative(target, repeatIndex) : Fast(target, -1);
  if (n < 0 || n > kMaxGlobalVar) return 0;
  if (text == "*") text = std::to_string(repeatIndex);
  if (text.size() > static_cast<size_t>(kMaxWka)) return kFmtErrOutputFull;
  if (!withCount) {
    if (SetValue(space, n, text)) GlobalVarListAsRecord1(space, n, text);
    return 0;
  }
  const std::vector<std::string> lines = TextLines(text);
  // Computed in a wider type so that a large line count cannot overflow before it is compared with
  // the limit.
  const long long last = static_cast<long long>(n) + static_cast<long long>(lines.size()) - 1;
  if (countVar < 0 || countVar > kMaxGlobalVar || last > kMaxGlobalVar) return 0;
  // All variables are created before the first write, so running out of room cannot leave half the
  // lines stored. With no lines, last is n - 1, hence the inner maximum with n.
  if (!Pad(space, std::max<int>(countVar, static_cast<int>(std::max<long long>(last, n))))) return 0;
  for (size_t i = 0; i < lines.size(); ++i) SetValue(space, n + static_cast<int>(i), lines[i]);
  // Written after the lines, so a count variable lying inside their range ends up holding the
  // count and not its line.
  SetValue(space, countVar, std::to_string(lines.size()));
  GlobalVarListAsRecord0(space);
  return 0;
}

}  // namespace

// The operation letter is at arg[2], and without one all variables are cleared. Apart from that
// and W, the operations write their result to the output and leave the variables as they are.
int UNIFOR_PLUS_1(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap) {
  const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[2])));
  if (op == '\0') {
    Clear(space);
    return 0;
  }
  // Reached only when arg[2] is not the terminator, so arg + 3 still lies inside the string or on
  // its end.
  const std::string rest(arg + 3);
  std::string before, after, result;
  bool found = false;
  SplitHash(rest, before, after, found);
  switch (op) {
    case 'R':
      result = Read(space, rest, repeatIndex);
      break;
    case 'A':
    case 'M':
    case 'S': {
      if (!found) return 0;
      const std::string a = Read(space, before, repeatIndex), b = Read(space, after, repeatIndex);
      if (op == 'A') AdditGlobal(a, b, result);
      if (op == 'M') MultiplGlobal(a, b, result);
      if (op == 'S') SubstrGlobal(a, b, result);
      break;
    }
    case 'G':
      OriginGlobal(Read(space, before, repeatIndex), found ? Fast(after, -1) : -1, result);
      break;
    case 'I':
      OriginGlobal(before, found ? Fast(after, -1) : -1, result);
      break;
    case 'T':
      LenientSort(Read(space, rest, repeatIndex), false, result);
      break;
    case 'V':
      LenientSort(rest, false, result);
      break;
    case 'K':
    case 'O': {
      // Every item decoded by the menu of the services, one line each.
      size_t sep = rest.find('|');
      if (sep == npos) sep = rest.find('\\');
      if (sep == npos) return 0;
      const UniforMenuLookup lookup = GetUniforServices().menu;
      if (!lookup) return NotAvailable(space, shelf, std::string("+1") + op, arg);
      const std::string menu = rest.substr(0, sep);
      std::vector<std::string> items;
      if (op == 'K') {
        items = TextLines(Read(space, rest.substr(sep + 1), repeatIndex));
      } else {
        items = TextLines(rest.substr(sep + 1));
      }
      for (size_t i = 0; i < items.size(); ++i) {
        std::string decoded;
        lookup(space, menu, items[i], false, true, decoded);
        // A single CR goes between entries and none after the last. An item that decodes to
        // nothing still keeps its place, so output lines match item numbers.
        if (i) result += '\r';
        result += decoded;
      }
      break;
    }
    case 'W':
      return PlusOneWrite(space, repeatIndex, rest);
    default:
      return 0;
  }
  SetOut(out, outCap, result);
  return 0;
}

int UNIFOR_PLUS_7(TKavroSpace* space, int repeatIndex, const char* arg, char*& out, int& outCap) {
  const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[2])));
  if (op == '\0') {
    Clear(space);
    return 0;
  }
  const std::string rest(arg + 3);
  std::string before, after;
  bool found = false;
  SplitHash(rest, before, after, found);
  switch (op) {
    case 'A':
    case 'M':
    case 'S':
    case 'G':
    case 'T': {
      const int n = Fast(before, -1);
      if (!Exists(space, n)) return 0;
      std::string result;
      if (op == 'G') {
        OriginGlobal(Value(space, n), found ? Fast(after, -1) : -1, result);
      } else if (op == 'T') {
        // The sort flag counts modulo 256: 1 sorts descending, while 0, 256 and a missing flag
        // sort ascending.
        LenientSort(Value(space, n), (found ? Fast(after, 0) : 0) % 256 != 0, result);
      } else {
        const int m = found ? Fast(after, -1) : -1;
        if (!Exists(space, m)) return 0;
        const std::string a = Value(space, n), b = Value(space, m);
        if (op == 'A') AdditGlobal(a, b, result);
        if (op == 'M') MultiplGlobal(a, b, result);
        if (op == 'S') SubstrGlobal(a, b, result);
      }
      // Tested before the store, so an oversized result leaves the variable with its old content.
      if (result.size() > static_cast<size_t>(kMaxWka)) return kFmtErrOutputFull;
      SetValue(space, n, result);
      GlobalVarListAsRecord1(space, n, result);
      return 0;
    }
    case 'R': {
      const size_t comma = rest.find(',');
      const int n = Fast(rest.substr(0, comma), -1);
      int k = repeatIndex;
      if (comma != npos && comma + 1 < rest.size()) k = Fast(rest.substr(comma + 1), -1);
      const std::string value = Value(space, n);
      if (value.empty()) return 0;
      if (k == 0) {
        SetOut(out, outCap, value);
        return 0;
      }
      const std::vector<std::string> lines = TextLines(value);
      if (k == -1 && !lines.empty()) SetOut(out, outCap, lines.back());
      if (k >= 1 && k <= static_cast<int>(lines.size())) SetOut(out, outCap, lines[static_cast<size_t>(k - 1)]);
      return 0;
    }
    case 'I': {
      if (!found || after.empty()) return 0;
      const int n = Fast(before, -1);
      const std::string value = Value(space, n);
      if (value.empty()) return 0;
      std::string needle, upper;
      backup::Utf8UpperCase(after.data(), static_cast<int>(after.size()), needle);
      backup::Utf8UpperCase(value.data(), static_cast<int>(value.size()), upper);
      const std::vector<std::string> lines = TextLines(upper);
      for (size_t i = 0; i < lines.size(); ++i) {
        // The whole line has to match, not a part of it, after both sides are upper-cased. The
        // first match gives its number counted from 1, and nothing is written when there is none.
        if (lines[i] == needle) {
          SetOut(out, outCap, std::to_string(i + 1));
          break;
        }
      }
      return 0;
    }
    case 'U': {
      const size_t comma = before.find(',');
      const int n = Fast(before.substr(0, comma), -1);
      const int p = comma != npos ? Fast(before.substr(comma + 1), -1) : -1;
      if (n < 0 || n > kMaxGlobalVar || !Pad(space, n)) return 0;
      const std::string value = Value(space, n);
      std::string updated;
      // An empty variable takes the new text as it stands, with no line end added. Otherwise the
      // whole value is rebuilt with CR LF after each line.
      if (value.empty()) {
        updated = after;
      } else {
        std::vector<std::string> lines = TextLines(value);
        // The new line goes before line p: "a", "b" with p 2 and new line "x" gives "a", "x", "b".
        // A missing or out-of-range p appends instead.
        if (p < 1 || p > static_cast<int>(lines.size())) {
          lines.push_back(after);
        } else {
          lines.insert(lines.begin() + (p - 1), after);
        }
        updated = JoinCrLf(lines);
      }
      if (updated.size() > static_cast<size_t>(kMaxWka)) return kFmtErrOutputFull;
      SetValue(space, n, updated);
      GlobalVarListAsRecord2(space, n, after, p);
      return 0;
    }
    case 'W': {
      const int n = Fast(before, -1);
      if (n < 0 || n > kMaxGlobalVar) return 0;
      std::string text = after;
      // One CR directly after the "#" is not part of the value. Further ones are kept.
      if (!text.empty() && text[0] == '\r') text.erase(0, 1);
      if (text.size() > static_cast<size_t>(kMaxWka)) return kFmtErrOutputFull;
      if (SetValue(space, n, text)) GlobalVarListAsRecord1(space, n, text);
      return 0;
    }
    default:
      return 0;
  }
}

// Drops repeated log lines that follow an equal one within a window of minutes, then removes the
// time from the rest and stores the list back sorted. The argument is "variable#minutes", and
// without "#" variable 0 and 30 minutes are used.
int Special01(TKavroSpace* space, int shelf, const char* text) {
  const std::string argument(text);
  const size_t hash = argument.find('#');
  int number = 0, window = 30;
  if (hash != npos) {
    number = utils::TextUtil::Int32ParseExact(argument.substr(0, hash).c_str(), 0);
    window = utils::TextUtil::Int32ParseExact(argument.substr(hash + 1).c_str(), 30);
  }
  constexpr int kMinutesPerDay = 1440;
  if (number < 0 || window >= kMinutesPerDay || !Exists(space, number)) return 0;
  const int64_t windowTicks = static_cast<int64_t>(window) * utils::DateTime::TicksPerMinute;

  kavro_01::TStringList list;
  const std::string value = Value(space, number);
  list.SetText(value.c_str(), static_cast<int>(value.size()));
  // The stamp leads each line with its digits from year down to second, so text order is time
  // order for lines with valid stamps. The early exit from the comparison loop depends on this.
  list.SortAnsi(kavro_01::stAscending);
  const int count = list.GetCount();

  struct Line {
    std::string text;
    bool valid = false;
    // Meaningful only when valid is true. Otherwise it stays 0 and must not be compared.
    int64_t ticks = 0;
    bool deleted = false;
  };
  std::vector<Line> lines(static_cast<size_t>(count));
  // Lines of equal content, in sorted order: only they are compared.
  std::map<std::string, std::vector<int>> groups;
  for (int i = 0; i < count; ++i) {
    Line& line = lines[static_cast<size_t>(i)];
    line.text = list.Get(i) ? list.Get(i) : "";
    auto part = [&](int from, int length) { return utils::TextUtil::Int32ParseFast(line.text, from, length, 0); };
    // The stamp takes the first 15 characters: eight date digits, one separator at index 8, then
    // six time digits.
    const int y = part(0, 4), mo = part(4, 2), d = part(6, 2), h = part(9, 2), mi = part(11, 2), s = part(13, 2);
    line.valid = utils::DateTime::ValidDateTime(y, mo, d, h, mi, s, 0);
    if (line.valid) line.ticks = utils::DateTime(y, mo, d, h, mi, s, 0).GetTicks();
    // The key is what follows the stamp. Lines of 15 characters or fewer share the empty key and
    // are compared with each other.
    groups[line.text.size() > 15 ? line.text.substr(15) : std::string()].push_back(i);
  }
  auto report = [&](int bad) {
    // The number reported is the position in the sorted list, counted from 1, not the position in
    // the variable as it was before.
    std::string extra = "\r\ng" + std::to_string(number) + "[" + std::to_string(bad + 1) +
                        "]=" + lines[static_cast<size_t>(bad)].text;
    ReportError(space, shelf, "DateTime error ", argument, extra);
  };
  for (const auto& group : groups) {
    const std::vector<int>& members = group.second;
    for (size_t a = 0; a + 1 < members.size(); ++a) {
      const Line& first = lines[static_cast<size_t>(members[a])];
      // The window is measured from the last line kept, not from a deleted one. With 30 minutes
      // and equal lines at 10:00, 10:20 and 10:40, the second goes and the third stays, because it
      // is 40 minutes after the first.
      if (first.deleted) continue;
      for (size_t b = a + 1; b < members.size(); ++b) {
        Line& later = lines[static_cast<size_t>(members[b])];
        if (later.deleted) continue;
        if (!first.valid || !later.valid) {
          // Each pair with an invalid stamp is reported and deletes neither line. An invalid line
          // whose content occurs once forms no pair, so it is kept without a report.
          report(first.valid ? members[b] : members[a]);
          continue;
        }
        // Later members are further away still, so the search can stop. A distance exactly equal
        // to the window still counts as a repeat.
        if (later.ticks - first.ticks > windowTicks) break;
        later.deleted = true;
      }
    }
  }
  std::string result;
  for (Line& line : lines) {
    if (line.deleted) continue;
    // The size test keeps erase from starting beyond the end of a short line. What remains is the
    // date followed directly by the content, so stored lines no longer carry the time this routine
    // reads.
    if (line.text.size() > 8) line.text.erase(8, 7);  // " HHmmss"
    result += line.text + "\r\n";
  }
  SetValue(space, number, result);
  GlobalVarListAsRecord1(space, number, result);
  return 0;
}

}  // namespace unifor
}  // namespace fmt_64
