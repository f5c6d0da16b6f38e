// UNIFOR members that pick values out of the fields of the record being
// formatted and out of the format's global variables: "1", "A", "P", "+E",
// "+N" and "+4".

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "fields.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_record_util.h"

namespace fmt_64 {
namespace unifor {

// The result of Kavronfields is raised to at least 0, so callers can use it directly as a loop
// bound or a reserve size. A null space counts as a record with no fields.
int FieldCount(TKavroSpace* space, int shelf) {
  return space ? std::max(0, kavro_32::Kavronfields(space, shelf)) : 0;
}

int OccurrenceCount(TKavroSpace* space, int shelf, int tag) {
  return space ? std::max(0, kavro_32::Kavronocc(space, shelf, tag)) : 0;
}

// The value is copied by its reported length, so it does not depend on a terminating zero. A null
// space leaves the tag at 0 and gives an empty string.
std::string RawField(TKavroSpace* space, int shelf, int n, int* tagOut) {
  int tag = 0, length = 0;
  const char* value = space ? kavro_32::Kavrofield(space, shelf, n, tag, length) : nullptr;
  if (tagOut) *tagOut = tag;
  return value && length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

// Field numbers n start at 1. With code 0 a null pointer is passed in place of a one-letter
// subfield string. The result is copied up to its first zero byte.
std::string FieldText(TKavroSpace* space, int shelf, int n, char code) {
  if (!space || n < 1) return std::string();
  const char codes[2] = {code, '\0'};
  const char* text = kavro_32::Kavrofield(space, shelf, n, code ? codes : nullptr);
  return text ? std::string(text) : std::string();
}

// Works in two steps: Kavrofieldn turns tag and occurrence into a field number, then FieldText
// reads that field. An absent occurrence and an empty one both come back as an empty string, so
// callers that must tell them apart need OccurrenceCount.
std::string OccurrenceText(TKavroSpace* space, int shelf, int tag, int occ, char code) {
  if (!space || occ < 1) return std::string();
  const int n = kavro_32::Kavrofieldn(space, shelf, tag, occ);
  return n > 0 ? FieldText(space, shelf, n, code) : std::string();
}

// The splitting is left to TStringList::SetText. A null entry becomes an empty line instead of
// being skipped, so that line numbers stay in step with the list.
std::vector<std::string> TextLines(const std::string& text) {
  kavro_01::TStringList list;
  list.SetText(text.c_str(), static_cast<int>(text.size()));
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(list.GetCount()));
  for (int i = 0; i < list.GetCount(); ++i) lines.emplace_back(list.Get(i) ? list.Get(i) : "");
  return lines;
}

// The variable number counts from 0 but the line number occ counts from 1, so variable 5 with occ
// 2 reads lines[1] of entry 5. Anything outside these ranges gives an empty string.
std::string GlobalLine(TKavroSpace* space, int variable, int occ, char code) {
  const kavro_01::TStringList* vars = space && space->app ? space->app->globalVars : nullptr;
  if (!vars || variable < 0 || variable >= vars->GetCount() || occ < 1) return std::string();
  const std::vector<std::string> lines = TextLines(vars->Get(variable) ? vars->Get(variable) : "");
  if (occ > static_cast<int>(lines.size())) return std::string();
  const std::string& line = lines[static_cast<size_t>(occ - 1)];
  if (!code) return line;
  // One byte more than the line leaves room for a subfield as long as the whole line plus its
  // terminating zero. The buffer is cut back to the real length afterwards.
  std::string sub(line.size() + 1, '\0');
  if (!kavro_32::getsubfield(line.c_str(), static_cast<int>(line.size()), sub.data(),
                             static_cast<int>(sub.size()), code)) {
    return std::string();
  }
  sub.resize(std::strlen(sub.c_str()));
  return sub;
}

// Offset and length count wide characters, not UTF-8 bytes, hence the conversion both ways.
// "abcde" with offset 1 and length 3 gives "bcd". A length of 0 means no limit, and when neither
// is positive the bytes are returned untouched.
std::string CutCharacters(const std::string& value, int offset, int length) {
  if (offset <= 0 && length <= 0) return value;
  std::wstring wide;
  utils::TextUtil::ReadUTF8(value.data(), static_cast<int>(value.size()), wide);
  if (offset > 0) wide.erase(0, std::min(wide.size(), static_cast<size_t>(offset)));
  if (length > 0 && wide.size() > static_cast<size_t>(length)) wide.resize(static_cast<size_t>(length));
  std::string text;
  utils::TextUtil::ConvertToUTF8(wide, text);
  return text;
}

namespace {

constexpr size_t npos = std::string::npos;

// The number in text[from, to) by the fast grammar, or `def`.
int NumberIn(const std::string& text, size_t from, size_t to, int def) {
  // An empty range arises when a marker is followed at once by another marker or by the end of the
  // text. It must be caught here, before the unsigned subtraction below.
  if (from >= to || from >= text.size()) return def;
  return utils::TextUtil::Int32ParseFast(text, static_cast<int>(from), static_cast<int>(to - from), def);
}

// The smallest of the marker positions above `pos` (or the text's end).
size_t NextMarker(const std::vector<size_t>& markers, size_t pos, size_t end) {
  // Picking the nearest marker by position lets the parts stand in any order. In "V910^A*2.5" the
  // star is at 6 and the dot at 8, so the offset is read from index 7 alone and is 2.
  size_t next = end;
  for (size_t m : markers)
    if (m != npos && m > pos && m < next) next = m;
  return next;
}

// The parts of a field reference "letter tag [^code] [*offset] [.length]
// [#occurrence]" whose markers are found at the given positions.
struct FieldSpec {
  int tag = 0;
  char code = 0;
  // Zero in offset and length means "not given", which is also the value CutCharacters treats as
  // no cut.
  int offset = 0;
  int length = 0;
  bool hasOcc = false;
  std::string occText;  // the text after "#" up to the next marker
};

// Needs tagFrom of at least 1, because tagFrom - 1 is used as a position. Starting the search one
// place early lets a marker standing right at tagFrom end the tag, which then becomes 0.
FieldSpec ParseSpec(const std::string& s, size_t tagFrom, size_t hash, size_t dot, size_t star, size_t caret) {
  FieldSpec spec;
  const std::vector<size_t> markers = {hash, dot, star, caret};
  spec.tag = NumberIn(s, tagFrom, NextMarker(markers, tagFrom - 1, s.size()), 0);
  // Callers drop a "^" that ends the text, so a character follows here. Only that single character
  // is used as the code.
  if (caret != npos) spec.code = s[caret + 1];
  if (star != npos) spec.offset = NumberIn(s, star + 1, NextMarker(markers, star, s.size()), 0);
  if (dot != npos) spec.length = NumberIn(s, dot + 1, NextMarker(markers, dot, s.size()), 0);
  if (hash != npos) {
    spec.hasOcc = true;
    // Kept as text because the fallback for an unreadable number is the repeat index, which is
    // known to the callers but not here.
    spec.occText = s.substr(hash + 1, NextMarker(markers, hash, s.size()) - hash - 1);
  }
  return spec;
}

// Extraction of member "1": a selector letter L, R or D with its number
// and delimiters. False when the selector asks for none.
bool Extract(const std::string& selector, int repeatIndex, const std::string& value, std::string& result) {
  // The first such letter splits the selector, so delimiters after it may contain L, R or D
  // themselves. "2D()" gives number 2, left delimiter "(" and right delimiter ")".
  const size_t letterPos = selector.find_first_of("LRDlrd");
  if (letterPos == npos) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(selector[letterPos])));
  const std::string before = selector.substr(0, letterPos);
  const int n = before == "*" ? (repeatIndex > 0 ? repeatIndex : 1)
                              : utils::TextUtil::Int32ParseExact(before.c_str(), 0);
  const std::string delims = selector.substr(letterPos + 1);
  std::string left, right;
  if (letter == 'L') {
    left = delims;
  } else if (letter == 'R') {
    right = delims;
  } else {
    // For D the first half of the delimiters is the left one and the second half the right one,
    // which needs an even count.
    if (delims.size() % 2 != 0) return false;
    left = delims.substr(0, delims.size() / 2);
    right = delims.substr(delims.size() / 2);
  }
  if (left.empty() && right.empty()) return false;
  int length = 0;
  const char* piece = MyGetSubString(value.c_str(), letter, left, right, n, length);
  result = length > 0 && piece ? std::string(piece, static_cast<size_t>(length)) : std::string();
  return true;
}

}  // namespace

// The argument is one skipped character, the selector, "?", then the source. In "1*L;?V910^A" the
// selector is "*L;" and the source "V910^A". A source starting with G reads a global variable, one
// with "@" is literal text, and other first letters read the record.
void UNIFOR_1(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap) {
  const std::string all(arg);
  const size_t question = all.find('?', 1);
  if (question == npos) return;
  const std::string selector = all.substr(1, question - 1);
  const std::string source = all.substr(question + 1);

  if (!source.empty() && source[0] == '@') {
    std::string extracted;
    // For literal text a selector without a usable extraction writes nothing, whereas a field or
    // variable is then written whole.
    if (Extract(selector, repeatIndex, source.substr(1), extracted)) SetOut(out, outCap, extracted);
    return;
  }
  if (source.empty()) return;
  std::string spec0 = source;
  // When there is no "^", find gives npos and adding 1 wraps to 0, which cannot equal the size of
  // this non-empty text.
  if (spec0.find('^', 1) + 1 == spec0.size()) spec0.pop_back();  // a final "^" is ignored
  const FieldSpec spec =
      ParseSpec(spec0, 1, spec0.find('#', 1), spec0.find('.', 1), spec0.find('*', 1), spec0.find('^', 1));
  int occ = repeatIndex > 0 ? repeatIndex : 1;
  // Without "#" the occurrence is at least 1. With "#" and no readable number it is the plain
  // repeat index, so outside a repeat it can be 0 and select nothing.
  if (spec.hasOcc) occ = NumberIn(spec.occText, 0, spec.occText.size(), repeatIndex);

  std::string value;
  if (source[0] == 'G' || source[0] == 'g') {
    value = GlobalLine(space, spec.tag, occ, spec.code);
  } else {
    value = OccurrenceText(space, shelf, spec.tag, occ, spec.code);
  }
  if (value.empty()) return;
  // The cut comes before the extraction, so delimiters are searched and counted in the shortened
  // value.
  value = CutCharacters(value, spec.offset, spec.length);
  std::string extracted;
  SetOut(out, outCap, Extract(selector, repeatIndex, value, extracted) ? extracted : value);
}

// Translate gets the caller's buffer itself, so arg must be writable and s is copied from it
// afterwards. s[0] selects P or the other member, s[1] the kind of source, and the tag starts at
// index 2.
void UNIFOR_A_P(TKavroSpace* space, int shelf, int repeatIndex, char* arg, int argCap, char*& out, int& outCap) {
  backup::Translate(arg, argCap, nullptr);
  std::string s(arg);
  if (s.size() < 2) return;
  if (s.find('^', 2) + 1 == s.size()) s.pop_back();  // a final "^" names no subfield
  const size_t hash = s.rfind('#');
  const bool lastOcc = hash != npos && hash + 1 < s.size() && s[hash + 1] == '*';
  const size_t dot = s.rfind('.');
  size_t star = npos;
  // The loop runs from the last character down to index 2, so s[i - 1] always exists and the last
  // plain star wins.
  for (size_t i = s.size(); i-- > 2;) {
    // "#*" asks for the last occurrence; "^*" is the head subfield.
    if (s[i] == '*' && s[i - 1] != '^' && !(lastOcc && i == hash + 1)) {
      star = i;
      break;
    }
  }
  const FieldSpec spec = ParseSpec(s, 2, hash, dot, star, s.find('^', 2));
  int occ = repeatIndex;
  if (spec.hasOcc) {
    // "#*" becomes the number of occurrences in the record, which is 0 when the field is absent.
    occ = lastOcc ? OccurrenceCount(space, shelf, spec.tag)
                  : NumberIn(spec.occText, 0, spec.occText.size(), repeatIndex);
  }

  std::string value;
  // Values are compared by their upper-cased form, but the first spelling is kept. "Abc", "ABC",
  // "xyz" leave "Abc" and "xyz": occurrence 0 writes "Abc, xyz" and occurrence 2 writes "xyz".
  if (s[0] == 'P') {
    std::vector<std::string> distinct;
    std::unordered_set<std::wstring> seen;
    const int count = OccurrenceCount(space, shelf, spec.tag);
    for (int k = 1; k <= count; ++k) {
      std::string v = OccurrenceText(space, shelf, spec.tag, k, spec.code);
      if (v.empty()) continue;
      std::wstring form;
      utils::TextUtil::ReadUTF8(v.data(), static_cast<int>(v.size()), form);
      utils::StringUtils::ToUpper(form);
      if (seen.insert(std::move(form)).second) distinct.push_back(std::move(v));
    }
    if (distinct.empty()) return;
    if (occ == 0) {
      for (size_t i = 0; i < distinct.size(); ++i) value += (i ? ", " : "") + distinct[i];
    } else if (occ >= 1 && occ <= static_cast<int>(distinct.size())) {
      value = distinct[static_cast<size_t>(occ - 1)];
    } else {
      return;
    }
  } else {
    switch (s[1]) {
      case 'V':
        value = OccurrenceText(space, shelf, spec.tag, occ, spec.code);
        break;
      case 'G':
        value = GlobalLine(space, spec.tag, occ, spec.code);
        break;
      case 'I':
      case 'D': {
        const int count = OccurrenceCount(space, shelf, spec.tag);
        std::vector<std::pair<std::wstring, std::string>> values;  // upper-cased form, value
        // Empty values are kept here, unlike in P, so they take up places in the sorted order that
        // occ counts through.
        for (int k = 1; k <= count; ++k) {
          std::string v = OccurrenceText(space, shelf, spec.tag, k, spec.code);
          std::wstring form;
          utils::TextUtil::ReadUTF8(v.data(), static_cast<int>(v.size()), form);
          utils::StringUtils::ToUpper(form);
          values.emplace_back(std::move(form), std::move(v));
        }
        std::stable_sort(values.begin(), values.end(),
                         [](const auto& a, const auto& b) { return app::LocaleLessThanW(a.first, b.first); });
        if (occ < 1 || occ > static_cast<int>(values.size())) return;
        // D reads the ascending list from its end: of three values, occurrence 1 is index 2.
        // Values with equal forms therefore appear in reverse record order under D and in record
        // order under I.
        value = s[1] == 'I' ? values[static_cast<size_t>(occ - 1)].second
                            : values[values.size() - static_cast<size_t>(occ)].second;
        break;
      }
      default:
        return;
    }
  }
  SetOut(out, outCap, CutCharacters(value, spec.offset, spec.length));
}

// Writes the position in the record of an occurrence of a tag. If fields 3 and 7 carry tag 910,
// "910#2" gives 7. "*" takes the repeat index, 0 is raised to 1, and nothing is written when the
// occurrence does not exist.
void UNIFOR_PLUS_E(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap) {
  const std::string text(arg + 2);
  const size_t hash = text.find('#');
  if (hash == npos) return;
  const int tag = utils::TextUtil::Int32ParseExact(text.substr(0, hash).c_str(), 0);
  if (tag <= 0) return;
  const std::string occText = text.substr(hash + 1);
  int occ = occText == "*" ? repeatIndex : utils::TextUtil::Int32ParseExact(occText.c_str(), 1);
  if (occ == 0) occ = 1;
  const int n = space ? kavro_32::Kavrofieldn(space, shelf, tag, occ) : 0;
  if (n > 0) SetOut(out, outCap, std::to_string(n));
}

// Without "#" this is the plain occurrence count. With text after it, only occurrences containing
// that text are counted, both sides upper-cased first. An empty search text leaves the full count,
// and a number is written in every case, 0 included.
void UNIFOR_PLUS_N(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap) {
  const std::string text(arg + 2);
  const size_t hash = text.find('#');
  const int tag = utils::TextUtil::Int32ParseExact(text.substr(0, hash).c_str(), 0);
  int count = OccurrenceCount(space, shelf, tag);
  if (hash != npos) {
    std::string needle;
    backup::Utf8UpperCase(text.data() + hash + 1, static_cast<int>(text.size() - hash - 1), needle);
    if (!needle.empty()) {
      const int all = count;
      count = 0;
      for (int k = 1; k <= all; ++k) {
        std::string value = OccurrenceText(space, shelf, tag, k, 0);
        backup::Utf8UpperCase(value);
        if (value.find(needle) != npos) ++count;
      }
    }
  }
  SetOut(out, outCap, std::to_string(count));
}

// Works on shelf 0 whatever shelf the format runs on. The first letter chooses tag, field text or
// field number, and "1" after it makes the entries run in tag order instead of record order.
void UNIFOR_PLUS_4(TKavroSpace* space, int repeatIndex, const char* arg, char*& out, int& outCap) {
  std::string text(arg + 2);
  utils::StringUtils::ToUpper(text);
  const int count = FieldCount(space, 0);
  if (text.size() < 2 || count < repeatIndex) return;
  // With repeat index 0 an empty record passes the test above, so e can be 1 while count is 0. The
  // checks of e against count below keep index at 0 in that case.
  const int e = repeatIndex > 0 ? repeatIndex : 1;
  const char kind = text[0];
  if (kind != 'T' && kind != 'F' && kind != 'N') return;

  int index = 0;  // field of the e-th entry, 0 when there is none
  if (text[1] == '1') {
    // Ascending tag order, fields of one tag in record order.
    std::vector<std::pair<int, int>> order;  // tag, index
    order.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) order.emplace_back(kavro_32::Kavrofldtag(space, 0, i), i);
    // The sort must be stable to keep fields of one tag in record order. Tags 700, 200, 910, 200
    // give field numbers 2, 4, 1, 3, so the second entry is field 4.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (e <= count) index = order[static_cast<size_t>(e - 1)].second;
    if (kind == 'N') {
      if (index > 0) SetOut(out, outCap, std::to_string(index));
      return;
    }
  } else {
    if (e <= count) index = e;
    if (kind == 'N') {
      SetOut(out, outCap, std::to_string(e));
      return;
    }
  }
  if (kind == 'T') {
    // Without an entry T still writes "0", while F writes nothing.
    SetOut(out, outCap, std::to_string(index > 0 ? kavro_32::Kavrofldtag(space, 0, index) : 0));
  } else if (index > 0) {
    SetOut(out, outCap, RawField(space, 0, index, nullptr));
  }
}

}  // namespace unifor
}  // namespace fmt_64
