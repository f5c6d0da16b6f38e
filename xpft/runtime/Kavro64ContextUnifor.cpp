// External functions of XPFT formats: the host hook, the UNIFOR functions
// the runtime answers itself (they see the field cache, the repeat group,
// the global variables and the output stack) and the classic UNIFOR and
// DAROVE libraries for the rest.

#include "Kavro64Context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "LogUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "XpftFormatter.h"
#include "XpftLog.h"
#include "app_context.h"
#include "ast/CommandList.h"
#include "ast/External.h"
#include "fields.h"
#include "formatter.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_services.h"

namespace xpft {

namespace {

constexpr size_t npos = std::string::npos;
// The classic library's buffers grow in steps of this many bytes.
constexpr int kBufferStep = 32000;
// The fourth argument of the classic library (unused by it).
constexpr int kUniforValue = 100000000;

// Folds ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Reads the half-open range [from, to). An empty range or a start past the end gives def, so
// callers can pass marker positions straight from a search: in "5." the range after the dot is
// empty and needs no check of its own.
int NumberIn(const std::string& text, size_t from, size_t to, int def) {
  if (from >= to || from >= text.size()) return def;
  return utils::TextUtil::Int32ParseFast(text, static_cast<int>(from), static_cast<int>(to - from), def);
}

int Exact(const std::string& text, int def) { return utils::TextUtil::Int32ParseExact(text.c_str(), def); }

// The element of an occurrence for a subfield code: none (0 or ' ') the
// whole text, '*' the text before the first '^', another code the first
// subfield with that code in either case.
std::string Element(const std::string& occurrence, char code) {
  if (code == 0 || code == ' ') return occurrence;
  // With no '^' the search gives npos, and substr then returns the whole text.
  if (code == '*') return occurrence.substr(0, occurrence.find('^'));
  const char wanted = Upper(code);
  // For "^aOne^bTwo" and code 'B' the first stop at 0 holds 'a' and is skipped. The next at 5
  // holds 'b' and gives "Two". A '^' as the last byte ends the loop, because no code byte follows
  // it.
  for (size_t p = occurrence.find('^'); p != npos && p + 1 < occurrence.size(); p = occurrence.find('^', p + 1)) {
    if (Upper(occurrence[p + 1]) != wanted) continue;
    // The search starts right after the code byte, so in "^a^b" subfield a is found and is empty.
    // Callers get an empty string both for an empty subfield and for a missing one.
    const size_t end = occurrence.find('^', p + 2);
    return occurrence.substr(p + 2, end == npos ? npos : end - p - 2);
  }
  return std::string();
}

// Failure shows as an empty result for a text that was not empty. Empty input therefore has to be
// answered first, or it would count as invalid.
bool DecodeStrict(const std::string& text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, out);
  return !out.empty();
}

// The offset is taken off first and the length counts what remains: "abcdef" with offset 2 and
// length 3 gives "cde". Zero or a negative number means no cut on that side, and an offset past
// the end leaves nothing. Units are wchar_t elements, not bytes.
std::string CutChars(std::wstring chars, int offset, int length) {
  if (offset > 0) chars.erase(0, std::min(chars.size(), static_cast<size_t>(offset)));
  if (length > 0 && chars.size() > static_cast<size_t>(length)) chars.resize(static_cast<size_t>(length));
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

// The text cut by characters; an invalid UTF-8 text gives nothing.
std::string Cut(const std::string& text, int offset, int length) {
  // With nothing to cut the bytes are returned undecoded, so the check for valid UTF-8 applies
  // only to texts that are really cut.
  if (offset <= 0 && length <= 0) return text;
  std::wstring chars;
  if (!DecodeStrict(text, chars)) return std::string();
  return CutChars(std::move(chars), offset, length);
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

// ---- The bridge ----

void Kavro64Context::ExtFunc(const std::string& name, std::string& argument) {
  while (!argument.empty() && (argument.back() == '\r' || argument.back() == '\n')) argument.pop_back();
  // Inside a repeat group this number makes an external function work on the current repeat. The
  // host hook and both libraries receive the same value.
  const int occurrence = GroupDefault();
  // The host hook is asked first and can replace a built-in function. Its result is printed even
  // when it reports the call as not handled, and the built-in function then runs as well and adds
  // its own output.
  if (app_ && app_->hooks.externalFunction) {
    std::string result;
    bool handled = false;
    app_->hooks.externalFunction.function(app_->hooks.externalFunction.userData, space_, currShelf_, occurrence,
                                          name, argument, result, handled);
    if (!result.empty()) PrintUnifor(result);
    if (handled) return;
  }
  if (name == "UF" || name == "UNIFOR") {
    DoUnifor(argument);
  } else if (name == "DAROVE") {
    DoDarove(argument);
  }
}

void Kavro64Context::PrintUnifor(std::string text) { PrintWithRepeatIncrement(text); }

// Chooses the function from the first three characters, a missing one being read as '\0'.
// Functions answered by the context return at once. The others go to the classic library through
// the shared buffers, and afterwards the field cache is brought into line with the shelf for the
// functions that change the record.
void Kavro64Context::DoUnifor(const std::string& argument) {
  const char first = argument.empty() ? '\0' : argument[0];
  const char second = argument.size() > 1 ? Upper(argument[1]) : '\0';
  const char third = argument.size() > 2 ? Upper(argument[2]) : '\0';
  if (first == '.') {
    // On such a space the clean-up is only requested through clearDots, and the output is left
    // untouched here.
    if (space_ && space_->isPlus) {
      if (app_) app_->clearDots = true;
      return;
    }
    // The run's own output, not the capture of the calling node.
    std::string* run = states_.empty() ? out_ : states_.front().buffer;
    if (!run) return;
    // The column moves back by the bytes removed, but only if the cleaned buffer is the one being
    // written to: at column 20, with 3 bytes removed, it becomes 17. It does not go below 0.
    const size_t before = run->size();
    CleanupDoubleDots(*run);
    if (run == out_) col_ = std::max(0, col_ - static_cast<int>(before - run->size()));
    return;
  }
  if (first == '6') return UNIFOR_6(argument);
  if (first == '1') return UNIFOR_1(argument);
  // Without the field cache these two letters fall through to the classic library. A second letter
  // 'G' is taken here regardless, since global variables live in the application's store and not
  // in the cache.
  if ((Upper(first) == 'A' || Upper(first) == 'P') && (UseFieldCache() || second == 'G'))
    return UNIFOR_A_P(argument);
  if (first == '+' && second == '1') return UNIFOR_PLUS_1(argument);
  if (first == '+' && second == '7') return UNIFOR_PLUS_7(argument);
  if (first == '+' && second == '9' && third == '9') return UNIFOR_PLUS_9_9(argument);
  if (first == '+' && second == '+' && third == 'B') return UNIFOR_PLUS_PLUS_B(argument);

  if (!PrepareUniforBuffers(argument)) return;
  const int code = fmt_64::UNIFOR(space_, currShelf_, currShelf_, kUniforValue, GroupDefault(), ufArg_, ufArgCap_,
                                   ufOut_, ufOutCap_);
  // A failure shows in two ways: the message becomes part of the formatted output, and the code is
  // kept through SetErrorCode.
  if (code != 0) {
    const std::string message = "Format error " + std::to_string(code);
    PrintLibraryResult(message.c_str());
    SetErrorCode(code);
  } else {
    PrintLibraryResult(ufOut_);
  }
  // Functions that change the record: the cache follows the shelf.
  if (!fieldCache_ || !fieldCache_->GetLoaded()) return;
  int tag = 0;
  // Field 991 is dropped from the cache in either case, but read again at once only if something
  // follows "+M".
  if (first == '+' && second == 'M') {
    tag = 991;
    fieldCache_->Clear(tag);
    if (argument.size() > 2 && UseFieldCache()) fieldCache_->Load(space_, currShelf_, tag);
    return;
  }
  if (Upper(first) == 'M') {
    // The tag starts at position 2 and runs to the '^' or the end: in "MX700^a" the caret is at 5
    // and the tag is 700. A caret before position 3 leaves no room for a digit, so there is no tag
    // to refresh.
    const size_t caret = argument.find('^');
    if (caret != npos && caret < 3) return;
    tag = NumberIn(argument, 2, caret == npos ? argument.size() : caret, 0);
    if (tag < 1) return;
  } else if (Upper(first) == 'Z') {
    tag = 910;
  } else {
    return;
  }
  // Only the changed tag is cleared and read again. Without this step later reads through the
  // cache would still see the value from before the library call.
  fieldCache_->Clear(tag);
  if (UseFieldCache()) fieldCache_->Load(space_, currShelf_, tag);
}

// Makes the argument and output buffers ready for one library call and copies the argument in.
// Both are kept between calls. A false result means memory ran out, and the callers then print
// nothing.
bool Kavro64Context::PrepareUniforBuffers(const std::string& argument) {
  const int n = static_cast<int>(argument.size());
  // Rounds up to whole steps with at least one: 0 bytes need 32000, and 32001 bytes need 64000.
  // The capacity leaves out the terminator, which is why each allocation asks for one byte more.
  const int need = std::max(1, (n + kBufferStep - 1) / kBufferStep) * kBufferStep;
  if (!ufArg_ || ufArgCap_ < need) {
    // The result goes to a separate pointer because realloc keeps the old block on failure. ufArg_
    // then still points to valid memory with its old capacity.
    char* grown = static_cast<char*>(std::realloc(ufArg_, static_cast<size_t>(need) + 1));
    if (!grown) return false;
    ufArg_ = grown;
    ufArgCap_ = need;
  }
  if (!ufOut_) {
    ufOut_ = static_cast<char*>(std::malloc(kBufferStep + 1));
    if (!ufOut_) return false;
    ufOutCap_ = kBufferStep;
  }
  // Emptied before each call, so that a library function that writes nothing does not print the
  // text of the previous one.
  ufOut_[0] = '\0';
  std::memcpy(ufArg_, argument.data(), argument.size());
  ufArg_[argument.size()] = '\0';
  return true;
}

void Kavro64Context::PrintLibraryResult(const char* text) {
  if (text) PrintWithRepeatIncrement(text, std::strlen(text));
}

// Shares the buffers with DoUnifor, so each call overwrites the previous argument and result. The
// result must be printed before another library call prepares them again.
void Kavro64Context::DoDarove(const std::string& argument) {
  if (!PrepareUniforBuffers(argument)) return;
  fmt_64::DAROVE(space_, currShelf_, currShelf_, kUniforValue, GroupDefault(), ufArg_, ufOut_, ufOutCap_);
  PrintLibraryResult(ufOut_);
  // For arguments starting with '0' the whole cache is dropped, with no attempt to work out which
  // tag was touched.
  if (!argument.empty() && argument[0] == '0' && fieldCache_) fieldCache_->Clear();
}

// ---- 'A' and 'P' ----

void Kavro64Context::UNIFOR_A_P(const std::string& argument) {
  // The argument is two letters, a tag and optional markers: '^' code, '*' offset, '.' length, '#'
  // occurrence. "AV200^A*2.5#3" reads as tag 200, code 'A', offset 2, length 5, occurrence 3.
  // Upper-casing the whole text first lets letters be compared in one case.
  std::string s;
  backup::Utf8UpperCase(argument.data(), static_cast<int>(argument.size()), s);
  if (s.size() < 2) return;
  PrepareFieldCache();
  const int def = GroupDefault();
  const size_t hash = s.rfind('#');
  // "#*" asks for the last occurrence, whose number is worked out below from the field's count.
  const bool last = hash != npos && hash + 1 < s.size() && s[hash + 1] == '*';
  const size_t end = hash == npos ? s.size() : hash;
  // The search starts before the '#', so a dot in the occurrence part is not taken for a length. A
  // dot within the two leading letters is rejected as well.
  size_t dot = s.rfind('.', end == 0 ? 0 : end - 1);
  if (dot != npos && (dot >= end || dot < 2)) dot = npos;
  size_t star = npos;
  // Searches backwards and skips a '*' that directly follows '^', because there it is the subfield
  // code for the text before the first subfield. In "AV200^*#1" the code is '*' and no offset is
  // found.
  for (size_t i = end; i-- > 2;) {
    if (s[i] == '*' && s[i - 1] != '^') {
      star = i;
      break;
    }
  }
  size_t caret = s.find('^', 2);
  if (caret != npos && caret + 1 >= s.size()) caret = npos;
  const char code = caret != npos ? s[caret + 1] : 0;
  const int length = dot != npos ? NumberIn(s, dot + 1, end, 0) : 0;
  const int offset = star != npos ? NumberIn(s, star + 1, dot != npos && dot > star ? dot : end, 0) : 0;
  size_t tagEnd = end;
  for (size_t m : {caret, star, dot})
    if (m != npos && m < tagEnd) tagEnd = m;
  const int tag = NumberIn(s, 2, tagEnd, 0);
  const char letter = s[1];
  Record* store = app_ ? app_->globalRecord.get() : nullptr;
  // Without a '#' the occurrence is that of the current repeat group.
  int occ = def;
  if (last) {
    // Occurrences count from 1, so the count is also the number of the last one. It has to come
    // from the same store the value is read from; a missing field gives 0, which the range checks
    // below turn into no output.
    if (s[0] == 'A' && letter == 'G') {
      occ = store ? store->GetFieldCount(tag) : 0;
    } else if (UseFieldCache()) {
      occ = FieldCache().GetFieldCount(tag);
    } else {
      occ = space_ ? kavro_32::Kavronocc(space_, currShelf_, tag) : 0;
    }
  } else if (hash != npos) {
    occ = NumberIn(s, hash + 1, s.size(), def);
  }

  if (s[0] == 'P') {
    if (UseFieldCache()) OriginValue(tag, code, occ, offset, length);
    return;
  }
  std::string text;
  if (letter == 'V' || letter == 'G') {
    RecordField* field = nullptr;
    if (letter == 'G') {
      field = store ? store->GetField(tag) : nullptr;
    } else if (UseFieldCache()) {
      field = FieldCache().GetField(tag);
    }
    // Occurrence numbers count from 1 here and the vector from 0. Anything outside the range
    // prints nothing.
    if (!field || occ < 1 || occ > field->GetCount()) return;
    const std::string element = Element(field->GetOcc()[static_cast<size_t>(occ - 1)], code);
    if (element.empty()) return;
    text = Cut(element, offset, length);
  } else if ((letter == 'I' || letter == 'D') && UseFieldCache()) {
    // 'I' and 'D' choose by sorted position instead of record order. All occurrences take part,
    // including duplicates and those whose element is empty.
    RecordField* field = FieldCache().GetField(tag);
    if (!field) return;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (const std::string& o : field->GetOcc()) {
      std::wstring chars;
      // The result is not checked: an element that cannot be decoded stays in the list as an empty
      // text and still takes up a position.
      DecodeStrict(Element(o, code), chars);
      std::wstring key = chars;
      utils::StringUtils::ToUpper(key);
      pairs.emplace_back(std::move(chars), std::move(key));
    }
    // Keys are upper-cased, so case does not affect the order, and they are compared by the
    // collation of the current locale. Occurrences with equal keys have no guaranteed order among
    // themselves.
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return std::wcscoll(a.second.c_str(), b.second.c_str()) < 0; });
    if (occ < 1 || occ > static_cast<int>(pairs.size())) return;
    // 'D' counts from the end of the ascending list. With "b", "A", "c" sorted as A, b, c,
    // occurrence 1 gives "A" for 'I' and "c" for 'D', at index 3 - 1 = 2.
    const size_t at = letter == 'I' ? static_cast<size_t>(occ - 1) : pairs.size() - static_cast<size_t>(occ);
    text = CutChars(pairs[at].first, offset, length);
  }
  if (!text.empty()) PrintUnifor(text);
}

// Prints from the field's distinct non-empty values, compared without case and kept in record
// order with the first spelling. From "Tea", "tea", "Milk", index 0 prints "Tea, Milk", index 2
// prints "Milk" and index 3 prints nothing.
void Kavro64Context::OriginValue(int tag, char code, int index, int offset, int length) {
  RecordField* field = UseFieldCache() ? FieldCache().GetField(tag) : nullptr;
  if (!field) return;
  const char lowered = static_cast<char>(std::tolower(static_cast<unsigned char>(code)));
  std::vector<std::string> distinct;
  std::unordered_set<std::wstring> seen;
  for (const std::string& o : field->GetOcc()) {
    const std::string value = Element(o, lowered);
    if (value.empty()) continue;
    std::wstring key;
    DecodeStrict(value, key);
    utils::StringUtils::ToUpper(key);
    if (seen.insert(key).second) distinct.push_back(value);
  }
  if (distinct.empty() || index < 0 || index > static_cast<int>(distinct.size())) return;
  // The cut applies to the text as printed, so for index 0 offset and length count across the
  // joined list and its separators, not within each value.
  const std::string text = Cut(index == 0 ? Join(distinct, ", ") : distinct[static_cast<size_t>(index - 1)],
                               offset, length);
  if (!text.empty()) PrintUnifor(text);
}

// ---- '1' and '6' ----

void Kavro64Context::UNIFOR_1(const std::string& argument) {
  // The part before the '?' selects a piece and the part after it names the source. whole is the
  // text that gets split and text is what is printed at the end. Without a '?' nothing is printed.
  const size_t question = argument.find('?', 1);
  if (question == npos) return;
  PrepareFieldCache();
  const int def = GroupDefault();
  const std::string selector = argument.substr(1, question - 1);
  const std::string source = argument.substr(question + 1);
  std::string text;
  std::string whole;
  // A literal source fills only whole, so it prints something only when the selector picks a piece
  // out of it. A field source fills both, and its value is printed uncut if no piece is selected.
  if (!source.empty() && source[0] == '@') {
    whole = source.substr(1);
  } else if (!source.empty()) {
    const size_t hash = source.find('#', 1);
    const size_t end = hash == npos ? source.size() : hash;
    // Dots and stars after the '#' belong to the occurrence and are ignored as markers. The
    // searches start at 1 because position 0 holds the source letter.
    const size_t dot = source.find('.', 1) < end ? source.find('.', 1) : npos;
    const size_t star = source.find('*', 1) < end ? source.find('*', 1) : npos;
    size_t caret = source.find('^', 1);
    if (caret != npos && (caret >= end || caret + 1 >= source.size())) caret = npos;
    size_t tagEnd = end;
    for (size_t m : {caret, star, dot})
      if (m != npos && m < tagEnd) tagEnd = m;
    const int tag = NumberIn(source, 1, tagEnd, 0);
    const char code = caret != npos ? Upper(source[caret + 1]) : 0;
    // Ends a number at the next marker, so offset and length may come in either order. In
    // "v200.5*2" the length runs from 5 to the star at 6 and is 5, and the offset after the star
    // is 2.
    auto until = [&](size_t from) {
      size_t next = end;
      for (size_t m : {dot, star})
        if (m != npos && m > from && m < next) next = m;
      return next;
    };
    const int offset = star != npos ? NumberIn(source, star + 1, until(star), 0) : 0;
    const int length = dot != npos ? NumberIn(source, dot + 1, until(dot), 0) : 0;
    // Without a '#' the group's occurrence is used, or the first one if the group gives no number
    // above 0.
    int occ = def > 0 ? def : 1;
    if (hash != npos) occ = Exact(source.substr(hash + 1), def);
    std::string value;
    if (source[0] == 'g' || source[0] == 'G') {
      Record* store = app_ ? app_->globalRecord.get() : nullptr;
      RecordField* field = store ? store->GetField(tag) : nullptr;
      if (field && occ >= 1 && occ <= field->GetCount())
        value = Element(field->GetOcc()[static_cast<size_t>(occ - 1)], code);
    } else if (UseFieldCache()) {
      RecordField* field = FieldCache().GetField(tag);
      if (field && occ >= 1 && occ <= field->GetCount())
        value = Element(field->GetOcc()[static_cast<size_t>(occ - 1)], code);
    } else if (space_ && occ >= 1) {
      // Without the cache the field is read straight from the shelf, first its index and then its
      // bytes. The length is passed on explicitly, so the bytes need no terminator.
      const int index = kavro_32::Kavrofieldn(space_, currShelf_, tag, occ);
      if (index > 0) {
        int t = 0;
        int len = 0;
        const char* raw = kavro_32::Kavrofield(space_, currShelf_, index, t, len);
        if (raw && len > 0) value = Element(std::string(raw, static_cast<size_t>(len)), code);
      }
    }
    if (!value.empty()) value = Cut(value, offset, length);
    text = value;
    whole = value;
  }
  // The first of these letters divides the selector into a piece number before it and delimiters
  // after it. "2D()" asks for piece 2 between "(" and ")".
  const size_t letterPos = selector.find_first_of("LRDlrd");
  if (letterPos != npos) {
    const char letter = selector[letterPos];
    const std::string before = selector.substr(0, letterPos);
    // A '*' takes the group's occurrence as the piece number, so that each repeat prints the next
    // piece, with 1 as the least.
    const int n = before == "*" ? std::max(def, 1) : Exact(before, 0);
    const std::string delims = selector.substr(letterPos + 1);
    std::string left, right;
    const char upper = Upper(letter);
    bool apply = true;
    if (upper == 'L') {
      left = delims;
    } else if (upper == 'R') {
      // 'D' needs a left and a right delimiter of equal length in bytes: "<<>>" splits into "<<"
      // and ">>". An odd number of bytes cannot be halved, and the selection is then skipped.
      right = delims;
    } else if (delims.size() % 2 == 0) {
      left = delims.substr(0, delims.size() / 2);
      right = delims.substr(delims.size() / 2);
    } else {
      apply = false;
    }
    if (apply && !(left.empty() && right.empty())) {
      // Cleared before the search, so that a missing piece or a number below 1 prints nothing
      // instead of the whole value.
      text.clear();
      if (n > 0) {
        int len = 0;
        const char* piece = fmt_64::MyGetSubString(whole.c_str(), letter, left, right, n, len);
        if (piece && len > 0) text.assign(piece, static_cast<size_t>(len));
      }
    }
  }
  if (!text.empty()) PrintUnifor(text);
}

// Runs another format within the current one, collects its output in a string and prints that as
// the result. The nested run uses this same context, so everything it could disturb is put aside
// first and put back afterwards.
void Kavro64Context::UNIFOR_6(const std::string& argument) {
  std::string spec = argument.substr(1);
  if (spec.empty()) return;
  if (spec[0] != '@') spec.insert(0, "@");
  // '6' counts towards the nesting of external formats.
  if (ast::FormatNestingScope::Exceeded()) {
    Fail(kErrorLoopLimit, "format nesting too deep: &uf('" + argument + "')");
    return;
  }
  // Counts one nesting level for as long as this object lives, which is until the method returns
  // by any path. The limit is tested before it is created.
  ast::FormatNestingScope nesting;
  std::shared_ptr<XpftFormatter> formatter = GetPrintFormat(spec);
  // Checked before any state is pushed, so this early return has nothing to undo.
  if (!formatter || !formatter->GetCmdList()) return;
  std::string nested;
  // From here the output goes to nested. PopState has to come before the final print, or the text
  // would be written into the string it is read from. The group state is pushed separately and
  // needs its own PopRepGrpState.
  PushState(&nested);
  Start();
  PushRepGrpState();
  EndRepGroup();
  // Clean-up requests start out unset, so that any found set afterwards come from the nested run.
  if (app_) app_->clearRtf = app_->clearDots = app_->clearContextCommands = false;
  // These values are saved by hand before Clear and the nested commands can change them. A new
  // control flag that must survive a nested format has to be saved here and restored below.
  const int uniCount = GetUniCount();
  const int mode = mode_;
  const bool upper = upper_;
  const bool ifThenElse = ifThenElse_, whileFlag = while_, continueFlag = continue_, exitFlag = exit_;
  Clear(false);
  formatter->GetCmdList()->DoCmd(this);
  ResetBuffer();
  mode_ = mode;
  upper_ = upper;
  PopState();
  PopRepGrpState();
  SetUniCount(uniCount);
  // Set to false instead of being restored, so a break inside the nested format does not end a
  // loop of the calling one.
  break_ = false;
  ifThenElse_ = ifThenElse;
  while_ = whileFlag;
  continue_ = continueFlag;
  exit_ = exitFlag;
  PrintWithPostProcessing(nested);
}

// ---- Global-variable lists ----

void Kavro64Context::ReadGlobalParams(const std::string& reference, int group, int& first, int& count) {
  // A reference is "first,count", where first is a number or '*' for the group's occurrence, with
  // an optional "+n" or "-n". With group 4, "*+2,3" gives first 6 and count 3. Without a comma the
  // count is 1, and an unreadable number leaves first at -1.
  first = -1;
  count = 1;
  std::string ref = reference;
  const size_t comma = ref.find(',');
  if (comma != npos) {
    count = Exact(ref.substr(comma + 1), 1);
    ref.resize(comma);
  }
  if (!ref.empty() && ref[0] == '*') {
    first = group;
    if (ref.size() > 1 && ref[1] == '+') first = group + Exact(ref.substr(2), 0);
    if (ref.size() > 1 && ref[1] == '-') first = group - Exact(ref.substr(2), 0);
  } else {
    bool ok = false;
    const int n = utils::TextUtil::Int32ParseExact(ref.c_str(), ok);
    first = ok ? n : -1;
  }
}

// Joins the occurrences of count consecutive variables into one flat list; variables that do not
// exist are skipped. A negative first, whether from an unreadable number or from a "*-n" that goes
// below zero, gives an empty list.
void Kavro64Context::ReadGlobal(const std::string& reference, int group, std::vector<std::string>& out) {
  out.clear();
  int first = -1;
  int count = 0;
  ReadGlobalParams(reference, group, first, count);
  Record* store = app_ ? app_->globalRecord.get() : nullptr;
  if (!store || first < 0 || count < 1) return;
  for (int n = first; n < first + count && n >= first; ++n) {
    if (RecordField* field = store->GetField(n)) {
      const std::vector<std::string>& occ = field->GetOcc();
      out.insert(out.end(), occ.begin(), occ.end());
    }
  }
}

namespace {

// No '#', an unreadable number and a number outside 0 to 3 all mean input order.
OriginSortMode SortMode(const std::string& after, bool found) {
  if (!found) return kOriginInputOrder;
  switch (utils::TextUtil::Int32ParseFast(after.c_str(), static_cast<int>(after.size()), -1)) {
    case 0: return kOriginAscending;
    case 1: return kOriginDescending;
    case 2: return kOriginRarestFirst;
    case 3: return kOriginMostFrequentFirst;
    default: return kOriginInputOrder;
  }
}

// Splits at the first '#', so later ones stay in the second part. "5" and "5#" both give an empty
// after, and only found tells them apart.
void SplitHash(const std::string& text, std::string& before, std::string& after, bool& found) {
  const size_t hash = text.find('#');
  found = hash != npos;
  before = found ? text.substr(0, hash) : text;
  after = found ? text.substr(hash + 1) : std::string();
}

void Lines(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  utils::StringUtils::AppendList(text, out);
}

}  // namespace

// Shared start of '+1' and '+7'. It creates the variable store on first use and splits the
// argument: "+1W5#abc" gives op 'W', before "5" and after "abc". A false result means there is
// nothing left to do. operation.store is a plain pointer; the application's globalRecord keeps the
// object alive.
bool Kavro64Context::StartGlobalOperation(const std::string& argument, GlobalOperation& operation) {
  if (!app_) return false;
  if (!app_->globalRecord) app_->globalRecord = std::make_shared<Record>();
  operation.store = app_->globalRecord.get();
  operation.group = GroupDefault();
  // With no operation letter the function clears all the variables.
  if (argument.size() < 3) {
    operation.store->Clear();
    return false;
  }
  operation.op = argument[2];
  utils::StringUtils::ToUpper(&operation.op, 1);
  operation.rest = argument.substr(3);
  SplitHash(operation.rest, operation.before, operation.after, operation.found);
  return true;
}

// Works on lists taken from global variables or from the argument itself and prints the result.
// Only 'W' writes to the store. UNIFOR_PLUS_7 has similar operations but mostly saves the result
// back into a variable.
void Kavro64Context::UNIFOR_PLUS_1(const std::string& argument) {
  GlobalOperation operation;
  if (!StartGlobalOperation(argument, operation)) return;
  Record& store = *operation.store;
  const int g = operation.group;
  const char op = operation.op;
  const std::string& rest = operation.rest;
  const std::string& before = operation.before;
  const std::string& after = operation.after;
  const bool found = operation.found;
  std::vector<std::string> a, b, result;
  std::string text;
  switch (op) {
    case 'A':
    case 'S':
    case 'M':
      if (!found) return;
      ReadGlobal(before, g, a);
      ReadGlobal(after, g, b);
      if (op == 'A') Record::Add(a, b, result);
      if (op == 'S') Record::Subtract(a, b, result);
      if (op == 'M') Record::Multiply(a, b, result);
      text = Join(result, "\r");
      break;
    // 'G' takes its list from variables and 'I' from the lines of the argument itself; after that
    // they are the same. 'T' with 'V' and 'K' with 'O' are paired in the same way.
    case 'G':
    case 'I':
      if (op == 'G') {
        ReadGlobal(before, g, a);
      } else {
        Lines(before, a);
      }
      Record::Origin(a, SortMode(after, found), result);
      text = Join(result, "\r");
      break;
    case 'R':
      ReadGlobal(rest, g, a);
      text = Join(a, "\r");
      break;
    case 'T':
    case 'V':
      if (op == 'T') {
        ReadGlobal(rest, g, a);
      } else {
        Lines(rest, a);
      }
      Record::Sort(a, false, result);
      // Here each line ends with a line break, the last one included, whereas the other operations
      // only put '\r' between items.
      for (const std::string& line : result) text += line + "\r\n";
      break;
    case 'K':
    case 'O': {
      size_t sep = rest.find('|');
      // The backslash counts as the separator only if there is no '|' at all, so a menu name may
      // contain one when '|' is used.
      if (sep == npos) sep = rest.find('\\');
      if (sep == npos) return;
      const std::string menu = rest.substr(0, sep);
      if (op == 'K') {
        ReadGlobal(rest.substr(sep + 1), g, a);
      } else {
        Lines(rest.substr(sep + 1), a);
      }
      const fmt_64::UniforMenuLookup lookup = fmt_64::GetUniforServices().menu;
      for (size_t i = 0; i < a.size(); ++i) {
        std::string decoded;
        // With no lookup service installed an entry decodes to an empty text. Its '\r' is still
        // written, so the output keeps one position per input entry.
        if (lookup) lookup(space_, menu, a[i], false, true, decoded);
        if (i) text += '\r';
        text += decoded;
      }
      break;
    }
    case 'W': {
      if (!found) return;
      std::string target = before;
      int m = -1;
      const size_t comma = target.find(',');
      if (comma != npos) {
        // The number after the comma names the variable that receives the line count. With nothing
        // after the comma it is variable 0, while m stays at -1 if there is no comma.
        m = NumberIn(target, comma + 1, target.size(), 0);
        target.resize(comma);
      }
      int t = -1;
      if (!target.empty() && target[0] == '*') {
        int count = 0;
        // Only the first number is used: the comma part was cut off above and the count is
        // ignored.
        ReadGlobalParams(target, g, t, count);
      } else if (!target.empty()) {
        t = NumberIn(target, 0, target.size(), -1);
      }
      if (t < 0) return;
      // A value of just "*" stands for the number of the current repeat.
      std::string value = after == "*" ? std::to_string(g) : after;
      // Without a count variable the whole value goes into one variable, and an empty value clears
      // it.
      if (m < 0) {
        if (value.empty()) {
          store.Clear(t);
        } else {
          store.PutField(t, value);
        }
        return;
      }
      std::vector<std::string> lines;
      Lines(value, lines);
      // One line goes to each variable in turn: three lines with target "10,5" fill 10, 11 and 12,
      // and 5 receives "3". An empty line clears its variable but still counts.
      for (size_t i = 0; i < lines.size(); ++i) {
        const int n = t + static_cast<int>(i);
        if (lines[i].empty()) {
          store.Clear(n);
        } else {
          store.PutField(n, std::vector<std::string>{lines[i]});
        }
      }
      // Written last, so if m lies within the filled range, the count replaces the line stored
      // there.
      store.PutField(m, std::to_string(lines.size()));
      return;
    }
    default:
      return;
  }
  if (!text.empty()) PrintUnifor(text);
}

// Treats the occurrences of one variable as a list. The set, sort and write operations change the
// store and print nothing; 'I' and 'R' print and leave the store as it is.
void Kavro64Context::UNIFOR_PLUS_7(const std::string& argument) {
  GlobalOperation operation;
  if (!StartGlobalOperation(argument, operation)) return;
  Record& store = *operation.store;
  const int g = operation.group;
  const char op = operation.op;
  const std::string& rest = operation.rest;
  const std::string& before = operation.before;
  const std::string& after = operation.after;
  const bool found = operation.found;
  auto number = [](const std::string& text) { return NumberIn(text, 0, text.size(), -1); };
  // Returns a copy, so a list stays valid while the variable it came from is being replaced. A
  // missing variable gives an empty list.
  auto occurrences = [&store](int n) -> std::vector<std::string> {
    RecordField* field = store.GetField(n);
    return field ? field->GetOcc() : std::vector<std::string>();
  };
  // An empty result clears the variable instead of storing a field without occurrences.
  auto storeResult = [&store](int n, const std::vector<std::string>& list) {
    if (list.empty()) {
      store.Clear(n);
    } else {
      store.PutField(n, list);
    }
  };
  std::vector<std::string> result;
  switch (op) {
    case 'A':
    case 'S':
    case 'M': {
      const int n = number(before);
      const int m = found ? number(after) : -1;
      if (n < 0 || m < 0) return;
      // The variable with the higher number must exist; the other is created with one empty
      // occurrence. For "+7A3#8" a missing 8 ends the call, while a missing 3 is created first.
      // The result always goes to the first one named, here 3.
      const int larger = std::max(n, m);
      if (!store.GetField(larger)) return;
      const int other = larger == n ? m : n;
      if (!store.GetField(other)) store.PutField(other, std::vector<std::string>{std::string()});
      const std::vector<std::string> a = occurrences(n), b = occurrences(m);
      if (op == 'A') Record::Add(a, b, result);
      if (op == 'S') Record::Subtract(a, b, result);
      if (op == 'M') Record::Multiply(a, b, result);
      storeResult(n, result);
      return;
    }
    case 'G': {
      bool ok = false;
      const int n = utils::TextUtil::Int32ParseExact(before.c_str(), ok);
      if (!ok || !store.GetField(n)) return;
      Record::Origin(occurrences(n), SortMode(after, found), result);
      storeResult(n, result);
      return;
    }
    case 'T': {
      const int n = number(before);
      if (n < 0 || !store.GetField(n)) return;
      // A number above 0 after the '#' sets the second argument of Sort, which '+1' always passes
      // as false.
      Record::Sort(occurrences(n), found && NumberIn(after, 0, after.size(), 0) > 0, result);
      storeResult(n, result);
      return;
    }
    // Prints the position, counted from 1, of the first occurrence equal to the text after the
    // '#', ignoring case. If there is no match it prints nothing, not 0.
    case 'I': {
      const int n = number(before);
      if (!found || after.empty() || n < 0) return;
      std::string needle;
      backup::Utf8UpperCase(after.data(), static_cast<int>(after.size()), needle);
      const std::vector<std::string> list = occurrences(n);
      for (size_t i = 0; i < list.size(); ++i) {
        std::string upper;
        backup::Utf8UpperCase(list[i].data(), static_cast<int>(list[i].size()), upper);
        if (upper == needle) {
          PrintUnifor(std::to_string(i + 1));
          return;
        }
      }
      return;
    }
    case 'R': {
      const size_t comma = rest.find(',');
      const int n = number(rest.substr(0, comma));
      if (n < 0) return;
      // Without a number after the comma the group's occurrence decides. For a variable holding A,
      // B, C, 0 prints all joined by '\r', 2 prints B, -1 prints C and 4 prints nothing.
      int k = g;
      if (comma != npos && comma + 1 < rest.size()) k = NumberIn(rest, comma + 1, rest.size(), -1);
      const std::vector<std::string> list = occurrences(n);
      std::string text;
      if (k == 0) {
        text = Join(list, "\r");
      } else if (k == -1 && !list.empty()) {
        text = list.back();
      } else if (k >= 1 && k <= static_cast<int>(list.size())) {
        text = list[static_cast<size_t>(k - 1)];
      }
      if (!text.empty()) PrintUnifor(text);
      return;
    }
    case 'U': {
      const size_t comma = before.find(',');
      const int n = number(before.substr(0, comma));
      if (n < 0) return;
      const int k = comma != npos ? NumberIn(before, comma + 1, before.size(), -1) : -1;
      std::vector<std::string> lines;
      Lines(after, lines);
      const std::vector<std::string> list = occurrences(n);
      // A variable that is missing or holds a single empty occurrence counts as empty and is
      // replaced, so no blank entry is left in front of the new lines.
      if (list.empty() || (list.size() == 1 && list[0].empty())) {
        store.PutField(n, lines);
      } else if (k >= 1 && k <= static_cast<int>(list.size())) {
        // k counts from 1 and InsertField gets the position from 0. A k that is absent or out of
        // range adds the lines to the list instead.
        store.InsertField(n, k - 1, lines);
      } else {
        store.AddField(n, lines);
      }
      return;
    }
    case 'W': {
      const int n = number(before);
      if (n < 0) return;
      std::string text = after;
      // One leading '\r' is removed before the text is split into lines.
      if (!text.empty() && text[0] == '\r') text.erase(0, 1);
      std::vector<std::string> lines;
      Lines(text, lines);
      store.PutField(n, lines);
      return;
    }
    default:
      return;
  }
}

// ---- '+99' and '++B' ----

void Kavro64Context::UNIFOR_PLUS_9_9(const std::string& argument) {
  // The argument after "+99" holds URL-encoded lines of the form "number#value". Decoding comes
  // before splitting, so encoded line breaks and '#' signs act as separators too.
  if (!app_ || argument.size() <= 2 || argument[1] != '9' || argument[2] != '9') return;
  if (!app_->globalRecord) app_->globalRecord = std::make_shared<Record>();
  Record& store = *app_->globalRecord;
  std::string decoded;
  backup::URLDecode(argument.substr(3), decoded);
  std::vector<std::string> lines;
  Lines(decoded, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t hash = lines[i].find('#');
    if (hash == npos) continue;
    const int t = Exact(lines[i].substr(0, hash), 0);
    // Variables below 1 cannot be set this way; such lines are passed over, as are lines without a
    // '#'.
    if (t < 1) continue;
    const std::string value = lines[i].substr(hash + 1);
    RecordField* field = store.GetField(t);
    if (field && field->GetCount() > 0) {
      if (static_cast<int>(i) < field->GetCount())
        field->PutOcc(static_cast<int>(i), field->GetOcc()[i] + value);
    } else if (!value.empty()) {
      store.PutField(t, std::vector<std::string>{value});
    } else {
      store.Clear(t);
    }
  }
}

// Thins out a variable whose entries are a date, a time and a content, as in "20240105 101500X".
// Entries with the same content that follow within the given minutes are dropped, and the time is
// then cut from the rest. The argument after "++B" is "number#minutes"; without a '#' it means
// variable 0 and 30 minutes.
void Kavro64Context::UNIFOR_PLUS_PLUS_B(const std::string& argument) {
  if (!app_ || !app_->globalRecord) return;
  Record& store = *app_->globalRecord;
  const std::string rest = argument.size() > 3 ? argument.substr(3) : std::string();
  int number = 0;
  int minutes = 30;
  const size_t hash = rest.find('#');
  if (hash != npos) {
    number = Exact(rest.substr(0, hash), 0);
    minutes = Exact(rest.substr(hash + 1), 30);
  }
  constexpr int kMinutesPerDay = 1440;
  if (number < 0 || minutes >= kMinutesPerDay) return;
  RecordField* field = store.GetField(number);
  if (!field) return;
  std::vector<std::string> list = field->GetOcc();
  // Entries begin with the date and time, so sorting brings them into time order, which the early
  // break in the loop below relies on.
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  // A minute is 600,000,000 ticks. 30 minutes make 18,000,000,000, more than 32 bits hold, so the
  // minutes are widened before multiplying.
  const int64_t window = static_cast<int64_t>(minutes) * 600000000LL;
  auto parse = [](const std::string& e, int64_t& ticks) {
    auto part = [&](int from, int len) { return utils::TextUtil::Int32ParseFast(e, from, len, 0); };
    // Fixed positions: date in 0 to 7, one separator at 8, time in 9 to 14, content from 15.
    // Unreadable parts count as 0, and a month or day of 0 then fails the validity check.
    const int y = part(0, 4), mo = part(4, 2), d = part(6, 2), h = part(9, 2), mi = part(11, 2), s = part(13, 2);
    if (!utils::DateTime::ValidDateTime(y, mo, d, h, mi, s, 0)) return false;
    ticks = utils::DateTime(y, mo, d, h, mi, s, 0).GetTicks();
    return true;
  };
  auto content = [](const std::string& e) { return e.size() > 15 ? e.substr(15) : std::string(); };
  auto report = [&](size_t position, const std::string& entry) {
    const std::string message = "DateTime error &uf(" + argument + ") db " + GetDbFullName() + " mfn " +
                                std::to_string(GetMfn()) + "\r\ng" + std::to_string(number) + "[" +
                                std::to_string(position + 1) + "]=" + entry;
    utils::LogUtil::XpftErrorLog(GetAppPrefix(), message);
  };
  // Each entry is measured against the kept entry a, not against the last one dropped. With a 30
  // minute window, 10:00, 10:20 and 10:40 become 10:00 and 10:40. Writing the bound as a + 1 keeps
  // the unsigned size of an empty list from wrapping.
  for (size_t a = 0; a + 1 < list.size(); ++a) {
    for (size_t b = a + 1; b < list.size();) {
      if (content(list[a]) != content(list[b])) {
        ++b;
        continue;
      }
      int64_t ta = 0, tb = 0;
      // An entry whose date cannot be read is logged and kept. The position in the log refers to
      // the sorted list as it stands at that moment, not to the order in the variable.
      if (!parse(list[a], ta)) {
        report(a, list[a]);
        ++b;
        continue;
      }
      if (!parse(list[b], tb)) {
        report(b, list[b]);
        ++b;
        continue;
      }
      if (tb - ta > window) break;
      // b is not advanced, because the next entry moves into the freed place.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }
  for (std::string& entry : list) {
    // Removes the separator and the six time digits: "20240105 101500X" becomes "20240105X".
    if (entry.size() > 8) entry.erase(8, 7);
  }
  // list is a copy, so the field can be emptied before it is refilled. The entries go back in
  // sorted order.
  field->Clear();
  field->AddOcc(list);
}

}  // namespace xpft
