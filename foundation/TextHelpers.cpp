#include "TextHelpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"

using utils::StringUtils;
using utils::TextUtil;

void ByteToHexU(unsigned char byte, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out[0] = kHex[byte >> 4];
  out[1] = kHex[byte & 0x0F];
}

namespace backup {

namespace {

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// One character of a key: a well-formed 2- or 3-byte sequence with a
// non-zero value gives its code point; any other byte (a zero byte and the
// C0 of C0 80 included) is a character of its own value, one byte long.
inline unsigned int KeyChar(const char* p, long n, int& used) {
  const unsigned char b0 = U8(p[0]);
  // Two-byte characters (Cyrillic keys are made of them) decoded here.
  if (b0 >= 0xC2 && b0 < 0xE0 && n >= 2 && (U8(p[1]) & 0xC0) == 0x80) {
    used = 2;
    return ((b0 & 0x1Fu) << 6) | (U8(p[1]) & 0x3Fu);
  }
  if (b0 >= 0xC0 && b0 < 0xF0 && n >= 2) {
    int u = 1;
    const wchar_t c = TextUtil::ReadCharUTF8(p, n > 3 ? 3 : static_cast<int>(n), u);
    used = u;
    return static_cast<unsigned int>(c);
  }
  used = 1;
  return b0;
}

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the common prefix of [a, a + n) and [b, b + n). Eight bytes at
// a time: the keys of a dictionary block share long prefixes with the key
// looked for, and the search compares several of them per step.
inline long CommonPrefix(const char* a, const char* b, long n) {
  long p = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; p + 8 <= n; p += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + p, 8);
    std::memcpy(&y, b + p, 8);
    if (x != y) return p + __builtin_ctzll(x ^ y) / 8;  // the first differing byte is the lowest
  }
#endif
  while (p < n && a[p] == b[p]) ++p;
  return p;
}

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Upper case of every two-byte character (U+0080..U+07FF), looked up
// rather than computed: words of Cyrillic text are made of them.
struct TwoByteUpper {
  wchar_t upper[0x800];
  TwoByteUpper() {
    for (int c = 0; c < 0x800; ++c) upper[c] = StringUtils::ToUpper(static_cast<wchar_t>(c));
  }
};

const TwoByteUpper& TwoByteUppers() {
  static const TwoByteUpper table;
  return table;
}

// Upper case of the character at p (n bytes left) into out (4 bytes);
// returns its byte count and sets `used` to the bytes it replaces.
inline int UpperStep(const char* p, long n, char* out, int& used) {
  const unsigned char b0 = U8(p[0]);
  if (b0 < 0x80) {
    out[0] = AsciiUpper(p[0]);
    used = 1;
    return 1;
  }
  if (b0 >= 0xC2 && b0 < 0xE0 && n >= 2 && (U8(p[1]) & 0xC0) == 0x80) {
    used = 2;
    const wchar_t u = TwoByteUppers().upper[((b0 & 0x1F) << 6) | (U8(p[1]) & 0x3F)];
    if (u >= 0x80 && u < 0x800) {
      out[0] = static_cast<char>(0xC0 | (u >> 6));
      out[1] = static_cast<char>(0x80 | (u & 0x3F));
      return 2;
    }
    return TextUtil::ConvertCharToUTF8(u, out);
  }
  used = 1;
  const wchar_t c = TextUtil::ReadCharUTF8(p, n > 3 ? 3 : static_cast<int>(n), used);
  return TextUtil::ConvertCharToUTF8(StringUtils::ToUpper(c), out);
}

// UTF-8 forms of the CP1251 bytes 0x80..0xFF.
struct Cp1251Utf8 {
  char bytes[128][3] = {};
  unsigned char len[128] = {};
  Cp1251Utf8() {
    for (int i = 0; i < 128; ++i) {
      char buf[4];
      len[i] = static_cast<unsigned char>(TextUtil::ConvertCharToUTF8(TextUtil::_cp1251Chars[i], buf));
      std::memcpy(bytes[i], buf, len[i]);
    }
  }
};

const Cp1251Utf8& Cp1251Forms() {
  static const Cp1251Utf8 forms;
  return forms;
}

// CP1251 -> UTF-8 of every byte of [p, p + n) into out (3 x n bytes).
size_t AnsiToUtf8Raw(const char* p, size_t n, char* out) {
  const Cp1251Utf8& forms = Cp1251Forms();
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = U8(p[i]);
    if (b < 0x80) {
      out[k++] = static_cast<char>(b);
    } else {
      // Always three bytes copied (a fixed-size copy), the count advanced
      // by the real length: out has 3 bytes for every input byte.
      std::memcpy(out + k, forms.bytes[b - 0x80], 3);
      k += forms.len[b - 0x80];
    }
  }
  return k;
}

// Lenient UTF-8 -> CP1251 of [p, p + n) into out; out may equal p since each
// character consumes at least the one byte it writes. Returns bytes written.
size_t Utf8ToAnsiRaw(const char* p, long n, char* out) {
  long i = 0;
  if (n > 2 && U8(p[0]) == 0xEF && U8(p[1]) == 0xBB && U8(p[2]) == 0xBF) i = 3;
  size_t k = 0;
  while (i < n && p[i] != 0) {
    wchar_t c;
    const unsigned char b = U8(p[i]);
    if (b < 0x80) {
      out[k++] = static_cast<char>(b);
      ++i;
      continue;
    }
    // Lenient whole-text reading: a well-formed sequence gives its value
    // (C0 80 included, as U+0000); any other byte stands for its own value.
    int used = 1;
    c = TextUtil::ReadCharUTF8CP1251(p + i, static_cast<int>(n - i > 3 ? 3 : n - i), used);
    if (used <= 1) {
      c = static_cast<wchar_t>(b);
      used = 1;
    }
    const char a = TextUtil::WideCharToCP1251(c);
    out[k++] = a ? a : '?';
    i += used;
  }
  return k;
}

}  // namespace

// ---- Key order ----

int keycmpUtf8(const char* a, const char* b, int lengthA, int lengthB) {
  const long la = lengthA > 0 ? lengthA : 0;
  const long lb = lengthB > 0 ? lengthB : 0;
  // Skip the common bytes, then step back to a position where a character
  // starts in both keys. A byte outside 80..BF always starts a character:
  // only bytes 80..BF are ever the tail of a decoded sequence.
  const long common = la < lb ? la : lb;
  long p = CommonPrefix(a, b, common);
  if (p == la && p == lb) return 0;
  if (p < common) {
    // The usual partings, settled by the parting bytes themselves: two
    // ASCII characters, or the second bytes of two two-byte characters
    // with the same first byte (the step back below would stop at it).
    const unsigned char x = U8(a[p]), y = U8(b[p]);
    if ((x < 0x80 && y < 0x80) ||
        (p > 0 && U8(a[p - 1]) >= 0xC2 && U8(a[p - 1]) < 0xE0 && IsContinuation(x) && IsContinuation(y)))
      return x < y ? -1 : 1;
  }
  while (p > 0 && ((p < la && IsContinuation(U8(a[p]))) || (p < lb && IsContinuation(U8(b[p]))))) --p;

  long ia = p, ib = p;
  while (ia < la && ib < lb) {
    int na, nb;
    const unsigned int ca = KeyChar(a + ia, la - ia, na);
    const unsigned int cb = KeyChar(b + ib, lb - ib, nb);
    if (ca != cb) return ca < cb ? -1 : 1;
    ia += na;
    ib += nb;
  }
  if (ia >= la && ib >= lb) return 0;
  return ia >= la ? -1 : 1;
}

int Utf8Compare0(const std::string& a, const std::string& b) {
  return keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size()));
}

// ---- Upper-casing ----

// Upper case of [p, p + n) into out, which has room for 2 x n bytes: no
// character grows by more than its own length (a stray byte becomes two
// bytes, a 2-byte character at most three). Returns the bytes written.
size_t UpperRaw(const char* p, long n, char* out) {
  size_t k = 0;
  long i = 0;
  while (i < n) {
    if (U8(p[i]) < 0x80) {  // runs of ASCII are the common case
      out[k++] = AsciiUpper(p[i++]);
      continue;
    }
    int used;
    k += static_cast<size_t>(UpperStep(p + i, n - i, out + k, used));
    i += used;
  }
  return k;
}

void Utf8UpperCase(const char* bytes, int length, std::string& out) {
  out.clear();
  if (!bytes || length <= 0) return;
  // Two spare bytes: UpperStep writes a terminator after the character.
  out.resize(static_cast<size_t>(length) * 2 + 2);
  out.resize(UpperRaw(bytes, length, &out[0]));
}

void Utf8UpperCase(std::string& text) {
  // In place while every character keeps its byte length; from the first
  // one that does not, the rest is rebuilt. Through a plain pointer: stores
  // of chars through the string could change the string itself, as far as
  // the compiler knows, and it would read its size and data again each time.
  const long n = static_cast<long>(text.size());
  if (n == 0) return;
  char* const d = &text[0];
  long i = 0;
  while (i < n) {
    const unsigned char b = U8(d[i]);
    if (b < 0x80) {
      d[i] = AsciiUpper(d[i]);
      ++i;
      continue;
    }
    char buf[4];
    int used;
    const int len = UpperStep(d + i, n - i, buf, used);
    if (len != used) {
      std::string tail;
      Utf8UpperCase(d + i, static_cast<int>(n - i), tail);
      text.replace(static_cast<size_t>(i), std::string::npos, tail);
      return;
    }
    if (len == 2) {  // two-byte letters, the usual case, without a copy call
      d[i] = buf[0];
      d[i + 1] = buf[1];
    } else {
      std::memcpy(d + i, buf, static_cast<size_t>(len));
    }
    i += used;
  }
}

char* Translate(char* text, int bufferSize, const void* /*table*/) {
  if (!text) return nullptr;
  long total = static_cast<long>(std::strlen(text));
  long i = 0;
  while (i < total) {
    if (U8(text[i]) < 0x80) {
      text[i] = AsciiUpper(text[i]);
      ++i;
      continue;
    }
    char buf[4];
    int used;
    const int len = UpperStep(text + i, total - i, buf, used);
    const long rest = total - i - used;  // bytes after the character
    if (len == used) {
      std::memcpy(text + i, buf, static_cast<size_t>(len));
    } else if (len < used) {
      std::memcpy(text + i, buf, static_cast<size_t>(len));
      std::memmove(text + i + len, text + i + used, static_cast<size_t>(rest) + 1);
      total -= used - len;
    } else if (i + len + rest + 1 < bufferSize) {
      // Grows only when the text, terminator included, still ends strictly
      // before the end of the buffer.
      std::memmove(text + i + len, text + i + used, static_cast<size_t>(rest) + 1);
      std::memcpy(text + i, buf, static_cast<size_t>(len));
      total += len - used;
    } else {
      i += used;  // no room: the character stays as it is
      continue;
    }
    i += len;
  }
  return text;
}

void Translate(std::string& text, const void* /*table*/) {
  if (!text.empty()) Utf8UpperCase(text);
}

char TranslateChar(char c, const void* /*table*/) {
  if (c == 0) return 0;
  if (U8(c) < 0x80) return AsciiUpper(c);
  char buf[4];
  TextUtil::ConvertCharToUTF8(StringUtils::ToUpper(static_cast<wchar_t>(U8(c))), buf);
  return buf[0];
}

// ---- Code pages ----

void AnsiToUtf8(const char* bytes, int length, std::string& out) {
  out.clear();
  if (!bytes || length <= 0 || bytes[0] == 0) return;
  out.resize(static_cast<size_t>(length) * 3);
  out.resize(AnsiToUtf8Raw(bytes, static_cast<size_t>(length), &out[0]));
}

void AnsiToUtf8(std::string& text) {
  if (text.empty()) return;
  size_t i = 0;
  while (i < text.size() && U8(text[i]) < 0x80) ++i;
  if (i == text.size()) {  // pure ASCII is its own UTF-8
    if (text[0] == 0) text.clear();
    return;
  }
  std::string out;
  AnsiToUtf8(text.data(), static_cast<int>(text.size()), out);
  text.swap(out);
}

void Utf8ToAnsi(const char* bytes, int length, std::string& out) {
  out.clear();
  if (!bytes || length <= 0 || bytes[0] == 0) return;
  out.resize(static_cast<size_t>(length));
  out.resize(Utf8ToAnsiRaw(bytes, length, &out[0]));
}

void Utf8ToAnsi(std::string& text) {
  if (text.empty()) return;
  if (text[0] == 0) {
    text.clear();
    return;
  }
  text.resize(Utf8ToAnsiRaw(text.data(), static_cast<long>(text.size()), &text[0]));
}

void windosp(std::string& text) {
  for (char& ch : text) {
    const unsigned char c = U8(ch);
    if (c >= 0xC0 && c <= 0xEF) ch = static_cast<char>(c - 0x40);
    else if (c >= 0xF0) ch = static_cast<char>(c - 0x10);
  }
}

void doswinp(std::string& text) {
  for (char& ch : text) {
    const unsigned char c = U8(ch);
    if (c >= 0x80 && c <= 0xAF) ch = static_cast<char>(c + 0x40);
    else if (c >= 0xE0 && c <= 0xEF) ch = static_cast<char>(c + 0x10);
  }
}

std::string& concatUtf8(std::string& text, int limit) {
  long count = static_cast<long>(text.size());
  if (count <= limit) return text;
  std::wstring chars;
  TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, chars);
  if (chars.empty()) {
    text.clear();
    return text;
  }
  // The count starts from the full byte length, so a skipped mark and any
  // bytes after a zero byte still count against the limit.
  size_t keep = chars.size();
  while (keep > 0 && count > limit) count -= TextUtil::GetUTF8Length(chars[--keep]);
  TextUtil::ConvertToUTF8(chars.data(), static_cast<int>(keep), text);
  return text;
}

// ---- URL and HTML ----

int URLEncode(const char* bytes, int length, char* out) {
  if (!bytes || !out) return 0;
  int k = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = U8(bytes[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out[k++] = static_cast<char>(c);
    } else if (c == ' ') {
      out[k++] = '%';
      out[k++] = '2';
      out[k++] = '0';
    } else {
      out[k++] = '%';
      ByteToHexU(c, out + k);
      k += 2;
    }
  }
  return k;
}

void URLEncode(const std::string& in, std::string& out) {
  if (in.empty()) return;
  std::vector<char> buf(in.size() * 3 + 1);
  out.assign(buf.data(), static_cast<size_t>(URLEncode(in.data(), static_cast<int>(in.size()), buf.data())));
}

void URLEncode0(const std::string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (char c : in) {
    if (c == ' ') out += "%20";
    else out += c;
  }
}

namespace {
// Upper-case hexadecimal digit; any other byte counts 0.
inline int HexU(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
}  // namespace

int URLDecode(const char* bytes, int length, char* out) {
  if (!out) return 0;
  int k = 0;
  bool escaped = false;
  for (int i = 0; bytes && i < length; ++i) {
    const char c = bytes[i];
    if (c == '%') {
      if (i + 2 < length) {
        out[k++] = static_cast<char>(HexU(bytes[i + 1]) * 16 + HexU(bytes[i + 2]));
        i += 2;
        escaped = true;
      }
      continue;  // a short "%" at the end is dropped
    }
    out[k++] = (c == '+' && escaped) ? ' ' : c;
  }
  out[k] = 0;
  return k;
}

void URLDecode(const std::string& in, std::string& out) {
  if (in.empty()) return;
  std::vector<char> buf(in.size() + 1);
  out.assign(buf.data(), static_cast<size_t>(URLDecode(in.data(), static_cast<int>(in.size()), buf.data())));
}

int URLDecodeBuffer(const char* bytes, int length, char* out) {
  if (!bytes || !out) return 0;
  int k = 0;
  for (int i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (c == '%') {
      if (i + 2 < length) {
        out[k++] = static_cast<char>(HexU(bytes[i + 1]) * 16 + HexU(bytes[i + 2]));
        i += 2;
      }
    } else if (c == '+') {
      out[k++] = ' ';
    } else if (c == '&') {
      out[k++] = '\r';
      out[k++] = '\n';
    } else {
      out[k++] = c;
    }
  }
  return k;
}

std::string SpecialHTMLEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- Other ----

int MyNotLiteralPos(const std::string& needle, const std::string& text) {
  if (needle.empty()) return -1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`' || c == '|') {
      const size_t close = text.find(c, i + 1);
      if (close == std::string::npos) return -1;
      i = close + 1;
      continue;
    }
    if (text.compare(i, needle.size(), needle) == 0) return static_cast<int>(i);
    ++i;
  }
  return -1;
}

bool ZaboyString(std::string& text, char replacement) {
  bool changed = false;
  for (char& c : text) {
    if (U8(c) < 0x20 && c != replacement) {
      c = replacement;
      changed = true;
    }
  }
  // Removing a run can join the text around it into a new run, which goes as well;
  // a new run must overlap the join, so the search resumes just before it.
  static const char kRun[] = "&&&&&";
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(kRun, from);
    if (at == std::string::npos) break;
    text.erase(at, 5);
    changed = true;
    from = at >= 4 ? at - 4 : 0;
  }
  return changed;
}

std::string IntToStrF(int64_t value, int width) {
  if (width <= 0) return std::string();
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  if (n >= width) return std::string(buf + (n - width), static_cast<size_t>(width));
  return std::string(static_cast<size_t>(width - n), '0') + buf;
}

}  // namespace backup
