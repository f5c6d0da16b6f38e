// UNIFOR members over the whole record of a shelf: its texts ("0", "+0",
// "+@"), its state ("+6"), the next MFN ("2"), and the record edits and the
// change report ("M", "+M", "+?").

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_record_util.h"

namespace fmt_64 {
namespace unifor {

namespace {

// This is the largest signed 32-bit value. "+0" uses it as the tag of the GUID line, which it
// writes after the header and before the fields.
constexpr int kGuidTag = 2147483647;
// "0" prints a placeholder instead of this field's value, but the value still counts in the
// reported data size.
constexpr int kInternalResourceTag = 953;
// "+M" deletes the fields with this tag and then adds one for each non-empty line of its argument,
// so their earlier content does not survive the call.
constexpr int kFieldReplacedByPlusM = 991;
// This is counted once per field, and the leader once per record, in the "record size" of "0".
// Three fields with 100 bytes of data give 100 + 36 + 32 = 168.
constexpr int kDirEntryBytes = 12;
constexpr int kLeaderBytes = 32;

// Cross-reference flag values that the status word reuses.
constexpr int kStatusDeleted = 1;
// The status values are separate bits that GetStatusRecord joins with "or", so a new one must not
// overlap those in use. A record that is locked and not actualised gives 0x40 + 8 = 72.
constexpr int kStatusNotActualised = 8;
constexpr int kStatusLocked = 0x40;
constexpr int kStatusFtNotActualised = 0x100;

// A value in an RTF listing: "\", "{" and "}" would otherwise be read as
// RTF control words and groups.
std::string RtfEscape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The backslash goes in ahead of the character, so "a{b" becomes "a\{b". Braces left bare
    // would open or close groups in the listing.
    if (c == '\\' || c == '{' || c == '}') out += '\\';
    out += c;
  }
  return out;
}

// A JSON string body: quotes, backslashes and every control byte escaped.
void JsonEscape(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  // The byte is read as unsigned. With a signed char, the bytes of non-ASCII characters would be
  // negative and fall into the control branch below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// The three header lines of "+0" and "+@".
std::string Header(TKavroSpace* space, int shelf) {
  // Lines end in a bare CR. For MFN 5 with status 0 and version 2 the header is "0", "5#0" and
  // "0#2", each followed by CR.
  std::string out = "0\r";
  out += std::to_string(kavro_32::Kavromfn(space, shelf)) + "#" + std::to_string(GetStatusRecord(space, shelf)) + "\r";
  out += "0#" + std::to_string(kavro_32::Kavroversion(space, shelf)) + "\r";
  return out;
}

// The value of "+@" with empty subfields and lone codes dropped; empty when
// nothing is left.
std::string PrepareJsonValue(const std::string& value) {
  if (value.find('^') == std::string::npos) return value;
  std::string result;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t caret = value.find('^', start);
    const std::string part = value.substr(start, caret == std::string::npos ? std::string::npos : caret - start);
    // The piece before the first "^" has no code, so it is kept whatever its length. Later pieces
    // start with their code and need at least one more byte: "x^a^bfoo" becomes "x^bfoo".
    if (first) {
      result += part;
      first = false;
    } else if (part.size() >= 2) {
      result += '^';
      result += part;
    }
    if (caret == std::string::npos) break;
    start = caret + 1;
  }
  return result;
}

// The subfields of one prepared value as JSON members.
std::string JsonSubfields(const std::string& value) {
  std::string out;
  // Text ahead of the first "^" is written under the key "*". With this start value "x^bfoo" gives
  // "*":"x","b":"foo".
  std::string key = "*";
  std::string gathered;
  bool any = false;
  auto flush = [&] {
    // A subfield without text writes nothing and leaves `any` alone, so no stray comma appears.
    // The key is replaced by the caller after each flush, which is why the flush must come first.
    if (gathered.empty()) return;
    if (any) out += ',';
    out += '"';
    JsonEscape(key, out);
    out += "\":\"";
    JsonEscape(gathered, out);
    out += '"';
    any = true;
    gathered.clear();
  };
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '^') {
      gathered += value[i++];
      continue;
    }
    flush();
    if (i + 1 >= value.size()) break;  // a final "^" is ignored
    // The code is taken as a whole UTF-8 character. Taking one byte would split a non-ASCII code
    // between the key and the text and break the JSON.
    const size_t next = utils::utf8::NextChar(value, i + 1);
    key = value.substr(i + 1, next - (i + 1));
    i = next;
  }
  flush();
  return out;
}

// Lets a unique_ptr own a space, so that the early returns of WhatChanged close it as well.
struct SpaceDeleter {
  void operator()(TKavroSpace* space) const { kavro_32::Kavroclose(space); }
};

}  // namespace

// Builds the word from separate queries on the shelf; 0 means that none of the reported states
// applies. The header of "+0" and "+@" prints it in decimal after the MFN.
int GetStatusRecord(TKavroSpace* space, int shelf) {
  int status = 0;
  if (kavro_32::KavroIsLocked(space, shelf) != 0) status |= kStatusLocked;
  if (kavro_32::KavroIsActualized(space, shelf) == 0) status |= kStatusNotActualised;
  if (kavro_32::KavroIsDeleted(space, shelf) != 0) status |= kStatusDeleted;
  // The full-text state is queried only for a space with isPlus set; for others the bit stays
  // clear.
  if (space->isPlus && kavro_32::KavroIsActualizedFT(space, shelf) == 0) status |= kStatusFtNotActualised;
  return status;
}

void UNIFOR_0(TKavroSpace* space, int shelf, char*& out, int& outCap) {
  if (!space) return;
  const int count = FieldCount(space, shelf);
  // Holds the running count per tag, so the occurrence numbers come out of a single pass. Tags
  // 700, 200, 700 are listed as 700/1, 200/1 and 700/2.
  std::unordered_map<int, int> occurrences;
  std::string text;
  long long dataSize = 0;
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    const std::string value = RawField(space, shelf, i, &tag);
    // The size is taken from the raw value, before RTF escaping makes it longer.
    dataSize += static_cast<long long>(value.size());
    const int occ = ++occurrences[tag];
    text += "\\b #" + std::to_string(tag) + "/" + std::to_string(occ) + ":_\\b0 ";
    text += tag == kInternalResourceTag ? std::string("[Internal Resource]") : RtfEscape(value);
    text += "\\par ";
  }
  text += "\\par fields: " + std::to_string(count) + "  data size: " + std::to_string(dataSize) +
          "  record size: " + std::to_string(dataSize + static_cast<long long>(kDirEntryBytes) * count + kLeaderBytes);
  SetOut(out, outCap, text);
}

void UNIFOR_PLUS_0(TKavroSpace* space, int shelf, char*& out, int& outCap) {
  if (!space) return;
  std::string text = Header(space, shelf);
  app::KavroAppContext* a = space->app;
  const int guidOption = a ? a->guidOption : 0;
  // Option 2 suppresses the GUID line and option 1 asks for it in any space. With other values, or
  // without an application context, isPlus decides.
  if (guidOption != 2 && (space->isPlus || guidOption == 1)) {
    char guid[39] = {};
    // The GUID held by the shelf's record comes first. Only when it is absent is one read by MFN,
    // and that read is skipped in client mode.
    const char* own = kavro_32::KavroGetGuid(space, shelf);
    if (own && *own) {
      // At most 38 characters go into the zeroed 39-byte buffer. strncpy adds no terminator to a
      // source of that length or longer, so the last byte must stay zero.
      std::strncpy(guid, own, 38);
    } else if (!(a && a->clientMode)) {
      kavro_32::KavroReadGuid(space, kavro_32::Kavromfn(space, shelf), guid);
    }
    if (guid[0]) text += std::to_string(kGuidTag) + "#" + std::string(guid, strnlen(guid, 38)) + "\r";
  }
  const int count = FieldCount(space, shelf);
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    const std::string value = RawField(space, shelf, i, &tag);
    text += std::to_string(tag) + "#" + value + "\r";
  }
  SetOut(out, outCap, text);
}

void UNIFOR_PLUS_AT(TKavroSpace* space, int shelf, char*& out, int& outCap) {
  if (!space) return;
  std::vector<std::pair<int, std::string>> fields;
  const int count = FieldCount(space, shelf);
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    std::string value = PrepareJsonValue(RawField(space, shelf, i, &tag));
    // Values left empty are dropped before numbering, so the occurrence numbers in the JSON count
    // kept values only and can differ from those in the record.
    if (!value.empty()) fields.emplace_back(tag, std::move(value));
  }
  // Sorting brings the repeats of a tag together, which the grouping loop below depends on. It
  // must be stable, or the repeats would lose their record order and get the wrong numbers.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string json = "{";
  // The loop has no step of its own: the inner loop moves `i` past the whole group of one tag.
  // Tags 200, 100, 200 give "100" with occurrence "0", then "200" with "0" and "1". Occurrences
  // count from 0 here, but from 1 in "0".
  for (size_t i = 0; i < fields.size();) {
    if (i > 0) json += ',';
    const int tag = fields[i].first;
    json += "\"" + std::to_string(tag) + "\":{";
    for (int occ = 0; i < fields.size() && fields[i].first == tag; ++i, ++occ) {
      if (occ > 0) json += ',';
      json += "\"" + std::to_string(occ) + "\":{" + JsonSubfields(fields[i].second) + "}";
    }
    json += '}';
  }
  json += '}';
  SetOut(out, outCap, Header(space, shelf) + json);
}

void UNIFOR_PLUS_6(TKavroSpace* space, const char* arg, char*& out, int& outCap) {
  if (!space) return;
  // The number after "+6" picks the state to query. The state is read from shelf 0, whichever
  // shelf the format is running on.
  const int n = utils::TextUtil::Int32ParseExact(arg + 2, 0);
  int answer;
  switch (n) {
    // The answer is inverted: "1" means the state was not reported. "+60" on a deleted record
    // therefore gives "0".
    case 0: answer = kavro_32::KavroIsDeleted(space, 0) != 1; break;
    case 1: answer = kavro_32::KavroIsActualized(space, 0) != 1; break;
    case 2: answer = kavro_32::KavroIsLocked(space, 0) != 1; break;
    case 3:
      // Without isPlus there is no answer, so the output stays empty rather than "0". An unknown
      // number ends the same way.
      if (!space->isPlus) return;
      answer = kavro_32::KavroIsActualizedFT(space, 0) != 1;
      break;
    default:
      return;
  }
  SetOut(out, outCap, answer ? "1" : "0");
}

int UNIFOR_2(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap) {
  constexpr int kMaxPadding = 50;
  const int n = utils::TextUtil::Int32ParseExact(arg + 1, 10);
  const std::string s = std::to_string(space ? kavro_32::Kavromaxmfn(space) : 0);
  const int length = static_cast<int>(s.size());
  // A width within the number's length keeps its leading digits: with 1234, width 2 gives "12" and
  // width 0 gives empty text.
  if (n >= 0 && n <= length) {
    SetOut(out, outCap, s.substr(0, static_cast<size_t>(n)));
    return 0;
  }
  // Wider requests are filled with zeros on the left, so 1234 at width 6 gives "001234". The limit
  // applies to the added zeros, not to the width: four digits allow widths up to 54. A negative
  // width falls through to the error.
  if (n > length && n - length <= kMaxPadding) {
    SetOut(out, outCap, std::string(static_cast<size_t>(n - length), '0') + s);
    return 0;
  }
  ReportError(space, shelf, "Parameter error: padding length too long ", arg);
  return kUniforBadArgument;
}

// ---- record edits ----------------------------------------------------------

void UNIFOR_M(TKavroSpace* space, int shelf, char* arg, int argCap) {
  if (!space) return;
  // The upper-cased argument is worked on in a buffer of its own; it goes
  // back into the argument only when it fits there.
  std::string s;
  backup::Utf8UpperCase(arg, static_cast<int>(std::strlen(arg)), s);
  // Upper-casing can change the byte length of UTF-8 text, so the copy back is checked against the
  // buffer. The buffer holds argCap + 1 bytes, which leaves room for the terminator.
  if (static_cast<int>(s.size()) <= argCap) std::memcpy(arg, s.c_str(), s.size() + 1);
  if (s.size() < 2) return;
  const char direction = s[1];
  // The argument is the code, a direction, the tag and optionally "^" with subfield codes.
  // "MD700^AB" sorts field 700 in descending order by subfield A, then B.
  const size_t caret = s.find('^');
  int tag = 0;
  std::string codes;
  if (caret == std::string::npos) {
    tag = s.size() > 2 ? utils::TextUtil::Int32ParseFast(s, 2, static_cast<int>(s.size() - 2), 0) : 0;
  } else {
    tag = caret > 2 ? utils::TextUtil::Int32ParseFast(s, 2, static_cast<int>(caret - 2), 0) : 0;
    codes = s.substr(caret + 1);
  }

  struct Entry {
    std::string key;
    int index;
  };
  std::vector<Entry> entries;
  const int count = FieldCount(space, shelf);
  for (int i = 1; i <= count; ++i) {
    if (kavro_32::Kavrofldtag(space, shelf, i) != tag) continue;
    std::string key;
    if (codes.empty()) {
      key = FieldText(space, shelf, i, 0);
    } else {
      // The chosen subfields are joined without a separator, in the order of the codes, and the
      // joined text is compared as one key.
      for (char c : codes) key += FieldText(space, shelf, i, c);
    }
    entries.push_back({std::move(key), i});
  }
  // Nothing has been changed up to here, so a tag that the record lacks leaves it untouched.
  if (entries.empty()) return;
  // Stable in both directions: equal keys keep their record order.
  if (direction == 'D') {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });
  } else {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }
  // The raw values are copied before any field is deleted, because the indexes kept in `entries`
  // no longer hold once the deletion starts.
  std::vector<std::string> values;
  values.reserve(entries.size());
  for (const Entry& e : entries) values.push_back(RawField(space, shelf, e.index, nullptr));
  // Runs from the end, so deleting a field does not shift those still to be visited.
  for (int i = count; i >= 1; --i) {
    if (kavro_32::Kavrofldtag(space, shelf, i) == tag) kavro_32::Kavrofldrep(space, shelf, i, nullptr);
  }
  for (const std::string& v : values) {
    // Empty values are not added back, so an empty repeat of the field is gone after the sort.
    if (!v.empty()) kavro_32::Kavrofldadd(space, shelf, tag, 0, v.data(), static_cast<int>(v.size()));
  }
}

void UNIFOR_PLUS_M(TKavroSpace* space, int shelf, const char* arg) {
  if (!space) return;
  // Old fields are removed even when the argument brings no lines, so an empty "+M" clears them.
  // Going backwards keeps the remaining indexes valid.
  for (int i = FieldCount(space, shelf); i >= 1; --i) {
    if (kavro_32::Kavrofldtag(space, shelf, i) == kFieldReplacedByPlusM) kavro_32::Kavrofldrep(space, shelf, i, nullptr);
  }
  for (const std::string& line : TextLines(arg + 2)) {
    if (!line.empty())
      kavro_32::Kavrofldadd(space, shelf, kFieldReplacedByPlusM, 0, line.data(), static_cast<int>(line.size()));
  }
}

int Kavrofldocc(TKavroSpace* space, int shelf, int n) {
  const int tag = kavro_32::Kavrofldtag(space, shelf, n);
  // A negative tag is taken to mean there is no such field, and 0 marks that; real occurrences
  // count from 1.
  if (tag < 0) return 0;
  int occ = 1;
  for (int i = 1; i < n; ++i)
    if (kavro_32::Kavrofldtag(space, shelf, i) == tag) ++occ;
  return occ;
}

std::string CompareRec(TKavroSpace* a, int shelfA, TKavroSpace* b, int shelfB) {
  std::string lines;
  // Names the occurrences in `b` that are already paired with a field of `a`. Each can be used
  // once: if `a` holds "x" twice in field 700 and `b` once, the second is reported as 700_2.
  std::vector<std::string> matched;
  const int count = FieldCount(a, shelfA);
  for (int i = 1; i <= count; ++i) {
    int tag = 0;
    const std::string value = RawField(a, shelfA, i, &tag);
    const int inB = OccurrenceCount(b, shelfB, tag);
    bool present = false;
    for (int k = 1; k <= inB && !present; ++k) {
      const std::string name = std::to_string(tag) + "_" + std::to_string(k);
      if (std::find(matched.begin(), matched.end(), name) != matched.end()) continue;
      const int n = kavro_32::Kavrofieldn(b, shelfB, tag, k);
      // Values are compared raw and at any occurrence of the tag, so a mere change of order among
      // repeats is not reported.
      if (n > 0 && RawField(b, shelfB, n, nullptr) == value) {
        matched.push_back(name);
        present = true;
      }
    }
    // The number is the occurrence in `a`. Fields found only in `b` do not show up, so a caller
    // that wants both directions must call twice with the records swapped.
    if (!present) lines += std::to_string(tag) + "_" + std::to_string(Kavrofldocc(a, shelfA, i)) + "\r\n";
  }
  return lines;
}

void WhatChanged(TKavroSpace* space, int shelf, char*& out, int& outCap) {
  if (!space || !space->app) return;
  const int mfn = kavro_32::Kavromfn(space, shelf);
  // Without a positive MFN there is no stored version to compare with, and the output stays empty.
  if (mfn <= 0) return;
  // The stored version goes into a space of its own: the caller's other
  // shelves stay as they were.
  std::unique_ptr<TKavroSpace, SpaceDeleter> stored(kavro_32::Kavroinit(space->app));
  if (!stored) return;
  int opened;
  if (space->app->clientMode) {
    opened = kavro_32::KavroInitSpace_client(stored.get(), space->mstPath ? space->mstPath : "", 1);
  } else {
    opened = space->mstPath ? kavro_32::Kavroinitmst(stored.get(), space->mstPath, 1) : kNotOpen;
  }
  if (opened != kOk) return;
  const int read = kavro_32::KavroRecord(stored.get(), 0, mfn);
  // A record read as deleted is still compared; other results end the call with no output.
  if (read != kOk && read != kRecordDeleted) return;

  std::vector<std::string> names;
  // The first pass finds values that are in the current record but not in the stored one; the
  // second pass finds the reverse.
  for (const std::string& line : TextLines(CompareRec(space, shelf, stored.get(), 0))) names.push_back(line);
  // Marks the end of the names from the first pass. A value changed in place is found by both
  // passes under the same name, such as 200_1, and is listed once.
  const size_t fromCurrent = names.size();
  for (const std::string& line : TextLines(CompareRec(stored.get(), 0, space, shelf))) {
    if (std::find(names.begin(), names.begin() + static_cast<long>(fromCurrent), line) ==
        names.begin() + static_cast<long>(fromCurrent)) {
      names.push_back(line);
    }
  }
  if (names.empty()) return;
  // The names are sorted as text, not as numbers, so 1000_1 comes before 200_1.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ";" : "") + names[i];
  std::string stamp;
  utils::DateTime::Now(false).ToString("HH:mm:ss", stamp);
  // The result is the time, a hyphen and the names joined by semicolons, for example
  // 12:30:05-200_1;700_2. Equal records return earlier and write nothing.
  SetOut(out, outCap, stamp + "-" + joined);
}

}  // namespace unifor
}  // namespace fmt_64
