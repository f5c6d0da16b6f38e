// UNIFOR members that edit the text of their argument: words and
// characters, parts around a delimiter, quotes, tags and markers, case and
// code page, repetition, backslashes, compressed codes and hidden links.

#include <algorithm>
#include <cstring>
#include <string>

#include "StringUtils.h"
#include "TextUtil.h"
#include "TextHelpers.h"
#include "fmt_interp.h"
#include "unifor_members.h"
#include "word_chars.h"

namespace fmt_64 {
namespace unifor {

namespace {

// Members that cut at a position or a length work on wide characters, so that a cut does not fall
// inside a UTF-8 sequence. Encode turns the result back.
std::wstring Decode(std::string_view text) {
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, wide);
  return wide;
}

std::string Encode(const std::wstring& wide) {
  std::string text;
  utils::TextUtil::ConvertToUTF8(wide, text);
  return text;
}

// The text after a code of `codeLength` characters (shorter arguments give
// the empty text).
std::string_view After(const char* arg, size_t codeLength) {
  const size_t n = std::strlen(arg);
  // The view points into the argument itself, so it is valid only while that buffer is unchanged.
  // Members that edit the text copy it into a string first.
  return n > codeLength ? std::string_view(arg + codeLength, n - codeLength) : std::string_view();
}

// Position of the n-th blank (n >= 1), npos when there are fewer.
size_t NthBlank(std::string_view text, int n) {
  size_t pos = std::string_view::npos;
  for (int k = 0; k < n; ++k) {
    // The first round starts at 0 and later ones just after the blank last found. Blanks in a row
    // count separately: in "a  b" the second blank is at position 2.
    pos = text.find(' ', pos == std::string_view::npos ? 0 : pos + 1);
    if (pos == std::string_view::npos) return pos;
  }
  return pos;
}

// Drops the bytes at positions 4, 8, 12 ... (from 1); counts the groups of
// four taken, the last shorter one included.
std::string Zipmesh(std::string_view text, int* groups = nullptr) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Counted from 0 these are positions 3, 7, 11 and so on: "ABCDE" becomes "ABCE".
    if (i % 4 != 3) out += text[i];
  }
  // The division rounds up, so five bytes count as two groups.
  if (groups) *groups = static_cast<int>((text.size() + 3) / 4);
  return out;
}

}  // namespace

void UNIFOR_E(const char* arg, char*& out, int& outCap) {
  // The word count is the single character after the code. A missing character gives -1, which
  // returns the text whole, as "0" does.
  const int n = arg[0] && arg[1] ? static_cast<unsigned char>(arg[1]) - '0' : -1;
  const std::string_view text = After(arg, 2);
  if (n < 1) {
    SetOut(out, outCap, text);
    return;
  }
  const size_t blank = NthBlank(text, n);
  // The text up to the n-th blank holds the first n words: "E2one two three" gives "one two". With
  // fewer blanks the whole text is returned.
  SetOut(out, outCap, blank == std::string_view::npos ? text : text.substr(0, blank));
}

void UNIFOR_F(const char* arg, char*& out, int& outCap) {
  const int n = arg[0] && arg[1] ? static_cast<unsigned char>(arg[1]) - '0' : -1;
  // Unlike "E", a count below 1 gives nothing here, and so does a text with too few blanks.
  if (n < 1) return;
  const std::string_view text = After(arg, 2);
  const size_t blank = NthBlank(text, n);
  // Returns what "E" would cut off, without the blank: "F2one two three" gives "three".
  if (blank != std::string_view::npos) SetOut(out, outCap, text.substr(blank + 1));
}

void UNIFOR_G(const char* arg, char*& out, int& outCap) {
  const std::wstring all = Decode(arg);
  if (all.size() < 3) return;  // no text: every mode gives nothing
  // Modes 0 to 4 and A to E do the same cuts; they differ when nothing is found, where the digit
  // returns the whole text and the letter returns nothing. Mode 5 has no letter twin.
  const wchar_t mode = all[1];
  const wchar_t delim = all[2];
  const std::wstring text = all.substr(3);
  const std::wstring::size_type npos = std::wstring::npos;

  size_t first = npos;
  // "#" stands for the first digit and "$" for the first letter instead of a literal character.
  // "G2#a1b" finds the digit at position 1 and gives "b".
  if (delim == L'#') {
    for (size_t i = 0; i < text.size() && first == npos; ++i)
      if (text[i] >= L'0' && text[i] <= L'9') first = i;
  } else if (delim == L'$') {
    for (size_t i = 0; i < text.size() && first == npos; ++i)
      if (backup::IsWordLetter(text[i])) first = i;  // any script, whatever the host's locale
  } else {
    first = text.find(delim);
  }
  // The modes that look for the last delimiter compare with the character itself.
  const size_t last = text.rfind(delim);

  std::wstring result;
  switch (mode) {
    case L'0': case L'A':
      // For "ab,cd,ef" with a comma, mode 0 gives "ab", 1 gives ",cd,ef", 2 gives "cd,ef", 3 gives
      // "ef", 4 gives "ab,cd," and 5 gives "ab,cd".
      if (first != npos) result = text.substr(0, first);
      else if (mode == L'0') result = text;
      break;
    case L'1': case L'B':
      if (first != npos) result = text.substr(first);
      else if (mode == L'1') result = text;
      break;
    case L'2': case L'C':
      if (first != npos) result = text.substr(first + 1);
      else if (mode == L'2') result = text;
      break;
    case L'3': case L'D':
      if (first == npos) {
        if (mode == L'3') result = text;
      } else if (last != npos) {
        result = text.substr(last + 1);
      }
      break;
    case L'4': case L'E':
      if (first == npos) {
        if (mode == L'4') result = text;
      } else if (last != npos) {
        result = text.substr(0, last + 1);
      }
      break;
    case L'5':
      if (first != npos && last != npos) result = text.substr(0, last);
      break;
    default:
      break;
  }
  SetOut(out, outCap, Encode(result));
}

void UNIFOR_PLUS_V(const char* arg, char*& out, int& outCap) {
  const std::string text(After(arg, 2));
  const size_t hash = text.find('#');
  // Without "#", or with a limit that is not positive, nothing is written.
  if (hash == std::string::npos) return;
  const int n = utils::TextUtil::Int32ParseExact(text.substr(0, hash).c_str(), 0);
  if (n <= 0) return;
  std::wstring wide = Decode(std::string_view(text).substr(hash + 1));
  // The limit counts wide characters, not bytes, and a shorter text is left as it is. "+V3#abcdef"
  // gives "abc".
  if (wide.size() > static_cast<size_t>(n)) wide.resize(static_cast<size_t>(n));
  SetOut(out, outCap, Encode(wide));
}

int UNIFOR_PLUS_U(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 2);
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) return 0;
  const int n = utils::TextUtil::Int32ParseExact(std::string(text.substr(0, hash)).c_str(), 0);
  const std::string_view piece = text.substr(hash + 1);
  if (n <= 0 || piece.empty()) return 0;
  // The product is checked in 64 bits before memory is reserved, so a large count cannot overflow
  // or exhaust memory. "+U3#ab" gives "ababab"; a result above kMaxWka returns the error code and
  // writes nothing.
  if (static_cast<long long>(n) * static_cast<long long>(piece.size()) > kMaxWka) return kFmtErrOutputFull;
  std::string result;
  result.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) result.append(piece);
  SetOut(out, outCap, result);
  return 0;
}

void UNIFOR_9(const char* arg, char*& out, int& outCap) {
  std::string text(After(arg, 1));
  // Removing single bytes is harmless to UTF-8 text, because an ASCII quote does not occur inside
  // a longer sequence.
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  SetOut(out, outCap, text);
}

void UNIFOR_X(const char* arg, char*& out, int& outCap) {
  std::string text(After(arg, 1));
  std::string result;
  result.reserve(text.size());
  // Equivalent to removing the first "<...>" again and again from the start:
  // each removal leaves the text before the "<" unchanged.
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find('<', pos);
    const size_t close = open == std::string::npos ? open : text.find('>', open);
    // A "<" that is never closed is ordinary text, and the rest is copied with it: "a<b>c<d" gives
    // "ac<d".
    if (close == std::string::npos) {
      result.append(text, pos, std::string::npos);
      break;
    }
    result.append(text, pos, open - pos);
    pos = close + 1;
  }
  SetOut(out, outCap, result);
}

void UNIFOR_PLUS_S(const char* arg, char*& out, int& outCap) {
  const std::string_view rest = After(arg, 2);
  if (rest.empty()) return;
  const char mode = rest[0];
  std::string text(rest.substr(1));
  std::string euro, permille;
  backup::AnsiToUtf8("\x88", 1, euro);
  backup::AnsiToUtf8("\x89", 1, permille);
  // Each round replaces the first marker and starts again on the changed text. The part between
  // the brackets holds no ">", so every round uses one up and the loop must end.
  for (;;) {
    const size_t open = text.find('<');
    const size_t close = text.find('>');
    // A ">" ahead of the first "<" stops the work, and the remaining markers stay as they are.
    if (open == std::string::npos || close == std::string::npos || open > close) break;
    const std::string inner = text.substr(open + 1, close - open - 1);
    const size_t eq = inner.find('=');
    std::string replacement;
    // For "<a=b>" mode 0 gives "b", mode 1 gives "a" and other modes give "a=b". Without "=", mode
    // 0 drops the marker, and mode 1 keeps its text between the two converted characters.
    if (mode == '0') {
      if (eq != std::string::npos) replacement = inner.substr(eq + 1);
    } else if (mode == '1') {
      replacement = eq != std::string::npos ? inner.substr(0, eq) : euro + inner + permille;
    } else {
      replacement = inner;
    }
    text.replace(open, close - open + 1, replacement);
  }
  SetOut(out, outCap, text);
}

void UNIFOR_Q(const char* arg, char*& out, int& outCap) {
  std::wstring wide = Decode(After(arg, 1));
  utils::StringUtils::ToLower(wide);
  SetOut(out, outCap, Encode(wide));
}

void UNIFOR_PLUS_Z(const char* arg, char*& out, int& outCap) {
  const std::string_view rest = After(arg, 2);
  // Needs the direction digit and at least one byte of text. The conversion works in place on a
  // copy, so the argument is not altered.
  if (rest.size() < 2) return;
  std::string text(rest.substr(1));
  if (rest[0] == '0') {
    backup::windosp(text);
  } else if (rest[0] == '1') {
    backup::doswinp(text);
  } else {
    return;
  }
  SetOut(out, outCap, text);
}

std::string DoubleSlashInPath(const std::string& path, int mode) {
  // Set when some backslash has no partner. Pairs are taken from the left, so a run of three
  // counts as a pair and a single one.
  bool single = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    if (i + 1 < path.size() && path[i + 1] == '\\') {
      ++i;  // a pair
    } else {
      single = true;
    }
  }
  std::string result;
  // Every backslash is doubled, including those already in pairs. A path made up of pairs comes
  // back unchanged, so applying mode 0 twice does no harm.
  if (mode == 0 && single) {
    for (char c : path) {
      result += c;
      if (c == '\\') result += '\\';
    }
    return result;
  }
  if (mode == 1 && !single) {
    for (size_t i = 0; i < path.size(); ++i) {
      result += path[i];
      // Skipping a byte is correct only because the scan above found each backslash to have a
      // partner.
      if (path[i] == '\\') ++i;  // the second of the pair
    }
    return result;
  }
  return path;
}

void UNIFOR_PLUS_BACK_SLASH(const char* arg, char*& out, int& outCap) {
  const std::string_view rest = After(arg, 2);
  if (rest.size() < 2) return;
  const int mode = utils::TextUtil::Int32ParseExact(std::string(rest.substr(0, 1)).c_str(), 0);
  SetOut(out, outCap, DoubleSlashInPath(std::string(rest.substr(1)), mode));
}

void UNIFOR_H(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 1);
  std::string result;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find('<', from);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('>', open);
    if (close == std::string_view::npos || close == open + 1) break;  // an empty item ends the work
    // Only the bracketed items reach the output; text between them is dropped. "a<12345>b" gives
    // "<1235>".
    result += '<';
    result += Zipmesh(text.substr(open + 1, close - open - 1));
    result += '>';
    from = open + 1;  // the next item begins at the next "<"
  }
  SetOut(out, outCap, result);
}

std::string zipmesh0(std::string_view code) {
  int groups = 0;
  const std::string z = Zipmesh(code, &groups);
  if (z.empty()) return z;
  // The count of four-byte groups goes in front as one character: "ABCDEFG" has two groups and
  // becomes "2ABCEFG". Codes up to 36 bytes keep it within the digits. One or two bytes get "0"
  // instead, and an empty code stays empty.
  if (z.size() > 2) return std::string(1, static_cast<char>('0' + groups)) + z;
  return "0" + z;
}

void UNIFOR_PLUS_I(const char* arg, char*& out, int& outCap) {
  const std::string_view text = After(arg, 2);
  if (text.size() <= 2) return;
  // The first byte of the text is the delimiter, and the link runs to its next appearance. Without
  // a second one nothing is written.
  const char delim = text[0];
  const size_t second = text.find(delim, 1);
  if (second == std::string_view::npos) return;
  // The link keeps both delimiters, so its type character stays at index 1. For types 0 and 3
  // single backslashes are doubled, as RTF would otherwise read them as control words.
  std::string link(text.substr(0, second + 1));
  if (text[1] == '0' || text[1] == '3') link = DoubleSlashInPath(link, 0);
  // The link goes into a hidden RTF group opened with byte 0x1A. The visible text follows
  // unchanged, and a second hidden group with byte 0x1B marks its end.
  std::string result = "{\\v ";
  result += '\x1A';
  result += link;
  result += '}';
  result.append(text.substr(second + 1));
  result += "{\\v ";
  result += '\x1B';
  result += '}';
  SetOut(out, outCap, result);
}

}  // namespace unifor
}  // namespace fmt_64
