/*
 * Implements text commands that evaluate their argument lists into strings, transform them and
 * print the result. Functions that cut by position count decoded characters, not bytes, so they
 * decode to wide characters first and convert back to UTF-8 for printing. A missing argument ends
 * a command without output.
 */
#include "TextFunctions.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "Field.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

void Decode(const std::string& text, std::wstring& out) {
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), out);
}

void PrintChars(IPftContext* ctx, const std::wstring& chars) {
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  ctx->Print(out);
}

bool AllSpace(const std::string& text) {
  // The unsigned type matters: isspace is undefined for negative values, which bytes above 127
  // would be with a signed char.
  for (unsigned char c : text) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

}  // namespace

// Cuts toward zero and clamps to the int range, since casting a value outside it is undefined:
// -2.7 gives -2 and 1e12 gives INT32_MAX. The negated comparison also catches NaN, which gives 0.
int TruncToInt(long double value) {
  if (!(value > -2147483648.0L)) return value != value ? 0 : INT32_MIN;
  if (value >= 2147483647.0L) return INT32_MAX;
  return static_cast<int>(value);
}

void SfncS::DoCmd(IPftContext* ctx) {
  if (!format_) return;
  std::string text;
  GetArguments(ctx, format_.get(), text);
  if (ctx->GetModeType() != kModeProof) Field::ReplaceValue(text, false);
  ctx->PrintWithRepeatIncrement(text);
}

void SfncLeftRight::DoCmd(IPftContext* ctx) {
  if (!text_ || !count_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return;
  const int n = TruncToInt(count_->GetNumVal(ctx));
  if (n <= 0) return;
  std::wstring chars;
  Decode(text, chars);
  // A count that covers the whole text prints the original bytes without a round trip through wide
  // characters. It also keeps the subtraction below from wrapping.
  if (static_cast<size_t>(n) >= chars.size()) {
    ctx->Print(text);
    return;
  }
  // For ABCDE and n = 2 the right form takes substr(3), DE, and the left form AB.
  PrintChars(ctx, right_ ? chars.substr(chars.size() - static_cast<size_t>(n)) : chars.substr(0, static_cast<size_t>(n)));
}

void SfncMidBase::DoCmd(IPftContext* ctx) {
  if (!text_ || !start_ || !length_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return;
  // The start expression runs before the length expression, and it runs even when the length then
  // ends the command.
  const long double startValue = start_->GetNumVal(ctx);
  const int length = TruncToInt(length_->GetNumVal(ctx));
  if (length <= 0) return;
  const int start = TruncToInt(startValue);
  // The start counts from 1, and smaller values act as 1 without shortening the length. Start 3
  // with length 2 on ABCDE skips 2 characters and prints CD.
  const size_t skip = start > 1 ? static_cast<size_t>(start) - 1 : 0;
  std::wstring chars;
  Decode(text, chars);
  // substr throws when its position lies beyond the end, so this test must come first.
  if (chars.size() <= skip) return;
  if (start <= 1 && chars.size() <= static_cast<size_t>(length)) {
    ctx->Print(text);
    return;
  }
  PrintChars(ctx, chars.substr(skip, static_cast<size_t>(length)));
}

void SfncTrim::DoCmd(IPftContext* ctx) {
  if (!text_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return;
  if (set_ && !set_->GetList().empty()) {
    std::string set;
    GetArguments(ctx, set_.get(), set);
    // A set that evaluates to nothing leaves the text untouched; it does not fall back to trimming
    // white space.
    if (set.empty()) {
      ctx->Print(text);
      return;
    }
    // Both sides are decoded so that a multi-byte character in the set is matched whole, not byte
    // by byte.
    std::wstring chars;
    std::wstring setChars;
    Decode(text, chars);
    Decode(set, setChars);
    if (left_) utils::StringUtils::TrimLeft(chars, setChars.c_str());
    if (right_) utils::StringUtils::TrimRight(chars, setChars.c_str());
    PrintChars(ctx, chars);
    return;
  }
  // A text of white space alone stays as it is.
  if (!AllSpace(text)) {
    if (left_) utils::StringUtils::TrimLeft(text);
    if (right_) utils::StringUtils::TrimRight(text);
  }
  ctx->Print(text);
}

void SfncReplace::DoCmd(IPftContext* ctx) {
  if (!text_ || !from_ || !to_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return;
  std::string from;
  std::string to;
  GetArguments(ctx, from_.get(), from);
  GetArguments(ctx, to_.get(), to);
  DoReplace(ctx, text, from, to);
}

void SfncReplace::DoReplace(IPftContext* ctx, std::string& text, std::string& from, std::string& to) {
  // Rescanning could not finish if each replacement brought from back, so that case goes to
  // StringUtils::Replace. An empty from is found in any text, lands in the other branch and leaves
  // the text as it is.
  if (to.find(from) == std::string::npos) {
    if (!ReplaceRescanning(text, from, to)) {
      LogError(ctx, name_, "REPLACE limit exceeded", line_, column_, kErrorLimit);
      return;
    }
  } else if (!from.empty()) {
    utils::StringUtils::Replace(text, from, to);
  }
  ctx->Print(text);
}

// Replaces until no occurrence is left, including those a replacement forms with its neighbours.
// With text aab, from ab and to b, the first replacement leaves ab, which matches again, and the
// result is b. On false, text is unchanged because the swap comes last.
bool ReplaceRescanning(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return true;
  // The leftmost occurrence is always the first one to end, so a stream
  // that appends one byte at a time to a prefix free of occurrences and
  // replaces as soon as the prefix ends with from finds the same
  // occurrences as searching again from the start. The replacement text
  // goes back in front of the unread input, where it is read again.
  const size_t limit = text.size() * 10 + kReplaceExtraBytes;
  const size_t m = from.size();
  const char last = from.back();
  std::string out;
  out.reserve(text.size());
  std::string pending;  // replacement bytes still to read, in reverse order
  size_t next = 0;
  size_t count = 0;
  for (;;) {
    char c;
    if (!pending.empty()) {
      c = pending.back();
      pending.pop_back();
    } else if (next < text.size()) {
      c = text[next++];
    } else {
      break;
    }
    out.push_back(c);
    // Comparing the last byte first avoids most memcmp calls; the size test keeps the pointer
    // inside out.
    if (c != last || out.size() < m || std::memcmp(out.data() + out.size() - m, from.data(), m) != 0) continue;
    out.resize(out.size() - m);
    if (++count > kReplaceMaxCount) return false;
    // The sum is the full text length after this replacement: finished prefix, waiting replacement
    // bytes, unread input and the new replacement.
    if (out.size() + pending.size() + (text.size() - next) + to.size() > limit) return false;
    // The first byte of to ends up at the back, so it is read next, ahead of older pending bytes.
    pending.append(to.rbegin(), to.rend());
  }
  text.swap(out);
  return true;
}

void SubString::DoCmd(IPftContext* ctx) {
  if (!value_ || !fragment_) return;
  const int offset = fragment_->GetOffset();
  const int length = fragment_->GetLength();
  std::string value;
  value_->GetStrVal(ctx, value);
  if (value.empty()) return;
  std::wstring chars;
  Decode(value, chars);
  if (offset < 0 || static_cast<size_t>(offset) >= chars.size()) return;
  const size_t from = static_cast<size_t>(offset);
  // The offset counts from 0, and a negative length means up to the end. On ABCD, offset 1 with
  // length 2 gives BC, with length 3 or -1 BCD.
  if (length < 0 || from + static_cast<size_t>(length) >= chars.size()) {
    PrintChars(ctx, chars.substr(from));
  } else {
    PrintChars(ctx, chars.substr(from, static_cast<size_t>(length)));
  }
}

void SfncEscNewLine::DoCmd(IPftContext* ctx) {
  if (!text_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return;
  for (size_t p = 0; !text.empty() && p + 1 < text.size(); ++p) {
    if (text[p] != '\\') continue;
    char produced = 0;
    switch (text[p + 1]) {
      case '0':
        // The text ends before the backslash, and the shorter size also ends the loop.
        text.resize(p);
        continue;
      case 'b':
        produced = 8;
        break;
      case 'n':
        produced = 10;
        break;
      case 'r':
        produced = 13;
        break;
      case 't':
        produced = 9;
        break;
      default:
        continue;
    }
    // Two bytes become one, so the loop's increment steps past the produced character.
    text.replace(p, 2, 1, produced);
  }
  ctx->Print(text);
}

// Prints N when the numeric scan covers the whole text, A when it holds only letters and spaces,
// and X otherwise, also for an empty text. Spaces alone give A.
void SfncCitype::DoCmd(IPftContext* ctx) {
  if (!text_) return;
  std::string text;
  GetArguments(ctx, text_.get(), text);
  const char* result = "X";
  size_t pos = 0;
  std::string candidate;
  AbstractNumeric::FindNumericString(text, pos, candidate);
  if (!candidate.empty() && candidate.size() == text.size()) {
    result = "N";
  } else {
    std::wstring chars;
    utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, chars);
    bool letters = true;
    if (!chars.empty()) {
      for (wchar_t c : chars) {
        if (c != L' ' && !std::iswalpha(static_cast<wint_t>(c))) letters = false;
      }
    } else {
      // No characters were decoded, so the text is empty or not valid UTF-8, and its single bytes
      // are classified instead.
      letters = !text.empty();
      for (unsigned char c : text) {
        if (c != ' ' && !std::isalpha(c)) letters = false;
      }
    }
    if (letters) result = "A";
  }
  ctx->Print(result);
}

}  // namespace ast
}  // namespace xpft
