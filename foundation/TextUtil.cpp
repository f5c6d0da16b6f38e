#include "TextUtil.h"
#include "FdIO.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "MD5.h"
#include "StringUtils.h"

namespace utils {

const unsigned char TextUtil::_utf8Preamble[3] = {0xEF, 0xBB, 0xBF};

// 0x98 is undefined in the code page; it maps to U+0098 so that every
// non-zero byte survives a round trip through wide text.
const wchar_t TextUtil::_cp1251Chars[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

const char TextUtil::_base64Table[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace {

// Work buffers up to these sizes live on the stack.
constexpr int kStackDecode = 500;
constexpr int kStackEncode = 1000;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// Decodes one well-formed 1- to 3-byte sequence at p (n > 0 bytes available).
// Returns the byte count (1..3) and sets cp, or 0 when the bytes there start
// no well-formed sequence. A zero byte decodes as U+0000 of one byte.
inline int DecodeSeq(const char* p, long n, wchar_t& cp) {
  const unsigned char b0 = U8(p[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xC0) return 0;
  if (b0 < 0xE0) {
    if (n < 2) return 0;
    const unsigned char b1 = U8(p[1]);
    if ((b1 & 0xC0) != 0x80) return 0;
    cp = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
    return 2;
  }
  if (b0 < 0xF0) {
    if (n < 3) return 0;
    const unsigned char b1 = U8(p[1]);
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi) return 0;
    const unsigned char b2 = U8(p[2]);
    if ((b2 & 0xC0) != 0x80) return 0;
    cp = static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    return 3;
  }
  return 0;
}

// Length of a well-formed 4-byte sequence at p, or 0.
inline int FourByteSeq(const char* p, long n) {
  if (n < 4) return 0;
  const unsigned char b0 = U8(p[0]), b1 = U8(p[1]);
  bool ok;
  if (b0 == 0xF0) ok = b1 >= 0x90 && b1 <= 0xBF;
  else if (b0 >= 0xF1 && b0 <= 0xF3) ok = b1 >= 0x80 && b1 <= 0xBF;
  else if (b0 == 0xF4) ok = b1 >= 0x80 && b1 <= 0x8F;
  else ok = false;
  if (!ok) return 0;
  if ((U8(p[2]) & 0xC0) != 0x80 || (U8(p[3]) & 0xC0) != 0x80) return 0;
  return 4;
}

// Where the text proper starts: after EF BB BF when the length exceeds 2.
inline long SkipMark(const char* bytes, long length) {
  if (length > 2 && U8(bytes[0]) == 0xEF && U8(bytes[1]) == 0xBB && U8(bytes[2]) == 0xBF) return 3;
  return 0;
}

// Decodes into out[]; returns the number of characters, or -1 when strict
// and an invalid sequence is met. out must hold `length` code points.
long DecodeText(const char* bytes, long length, bool strict, wchar_t* out) {
  long k = 0;
  long i = SkipMark(bytes, length);
  while (i < length) {
    if (bytes[i] == 0) break;
    wchar_t cp;
    const int used = DecodeSeq(bytes + i, length - i, cp);
    if (used == 0) {
      if (strict) return -1;
      out[k++] = static_cast<wchar_t>(U8(bytes[i]));
      ++i;
    } else {
      out[k++] = cp;
      i += used;
    }
  }
  return k;
}

// A code point the 3-byte writers can represent. Values outside the Basic
// Multilingual Plane, surrogates and negative values have no 1- to 3-byte
// form that a reader would accept; they are written as U+FFFD so the output
// stays well-formed.
inline unsigned int Encodable(wchar_t c) {
  const unsigned int u = static_cast<unsigned int>(c);
  if (u > 0xFFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0xFFFD;
  return u;
}

// Writes cp (a value from Encodable) as UTF-8; U+0000 as one zero byte when
// zeroAsOne, else as C0 80. Returns the byte count.
inline int EncodeChar(unsigned int u, char* out, bool zeroAsOne) {
  if (u == 0 && !zeroAsOne) {
    out[0] = static_cast<char>(0xC0);
    out[1] = static_cast<char>(0x80);
    return 2;
  }
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

// Encodes count code points into buf (3 bytes each suffice); U+0000 as one byte.
long EncodeText(const wchar_t* chars, long count, char* buf) {
  long n = 0;
  for (long i = 0; i < count; ++i) n += EncodeChar(Encodable(chars[i]), buf + n, true);
  return n;
}

// Reverse of _cp1251Chars for the code points U+0400..U+045F, where almost
// every character of CP1251 text lies; 0 where the code page has no byte.
struct Cp1251Reverse {
  unsigned char cyrillic[0x60] = {};
  Cp1251Reverse() {
    for (int i = 0; i < 128; ++i) {
      const unsigned int u = static_cast<unsigned int>(TextUtil::_cp1251Chars[i]);
      if (u >= 0x400 && u < 0x460) cyrillic[u - 0x400] = static_cast<unsigned char>(0x80 + i);
    }
  }
};

char ToCp1251(wchar_t c) {
  const unsigned int u = static_cast<unsigned int>(c);
  if (u < 0x80) return static_cast<char>(u);
  if (u >= 0x400 && u < 0x460) {
    static const Cp1251Reverse reverse;
    return static_cast<char>(reverse.cyrillic[u - 0x400]);
  }
  for (int i = 0; i < 128; ++i)
    if (static_cast<unsigned int>(TextUtil::_cp1251Chars[i]) == u) return static_cast<char>(0x80 + i);
  return 0;
}

long EncodeCp1251(const std::wstring& text, char* buf) {
  const long n = static_cast<long>(text.size());
  for (long i = 0; i < n; ++i) {
    const char b = ToCp1251(text[i]);
    buf[i] = b ? b : '?';
  }
  return n;
}

// Sizes a wide output to n characters; false (output empty) when memory runs out.
bool Reserve(std::wstring& out, size_t n) {
  try {
    out.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

inline bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// ---- UTF-8 reading ----

void TextUtil::ReadUTF8(const char* bytes, int length, wchar_t* work, bool strict, std::wstring& out) {
  out.clear();
  if (!bytes || length <= 0 || !work) return;
  const long k = DecodeText(bytes, length, strict, work);
  if (k > 0) out.assign(work, static_cast<size_t>(k));
}

// The output string itself serves as the work buffer: a caller that reuses
// its string decodes without touching the heap.
void TextUtil::ReadUTF8(const char* bytes, int length, bool strict, std::wstring& out) {
  out.clear();
  if (!bytes || length <= 0) return;
  if (!Reserve(out, static_cast<size_t>(length))) return;
  const long k = DecodeText(bytes, length, strict, &out[0]);
  out.resize(k > 0 ? static_cast<size_t>(k) : 0);
}

void TextUtil::ReadUTF8(const char* bytes, int length, std::wstring& out) { ReadUTF8(bytes, length, false, out); }

int TextUtil::GetUTF16Length(const char* bytes, int length, bool strict) {
  if (!bytes || length <= 0) return 0;
  int count = 0;
  long i = SkipMark(bytes, length);
  while (i < length && bytes[i] != 0) {
    wchar_t cp;
    const int used = DecodeSeq(bytes + i, length - i, cp);
    if (used == 0) {
      if (strict) return 0;
      ++i;
    } else {
      i += used;
    }
    ++count;
  }
  return count;
}

bool TextUtil::CheckUTF8(const char* bytes, int length) {
  if (!bytes) return true;
  const long n = length;
  long i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time while there is no zero byte among them
    // (the text ends at one): every indexed word passes here.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
      if (((w & 0x8080808080808080ull) | zero) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = U8(bytes[i]);
    if (b0 == 0) break;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (Cyrillic and the other alphabets of catalogues)
    // without decoding them.
    if (b0 >= 0xC0 && b0 < 0xE0) {
      if (i + 1 >= n || (U8(bytes[i + 1]) & 0xC0) != 0x80) return false;
      i += 2;
      continue;
    }
    wchar_t cp;
    const int used = DecodeSeq(bytes + i, n - i, cp);
    if (used == 0) return false;
    i += used;
  }
  return true;
}

int TextUtil::CheckUTF8Bom(const char* text) {
  if (!text) return 0;
  return (U8(text[0]) == 0xEF && U8(text[1]) == 0xBB && U8(text[2]) == 0xBF) ? 3 : 0;
}

// Every byte of the length is examined, zero bytes included: the filter
// exists to make stored text safe, so nothing after a zero byte may escape it.
void TextUtil::FilterUTF8(char* bytes, int length, char replacement) {
  if (!bytes) return;
  long i = 0;
  while (i < length) {
    wchar_t cp;
    const int used = DecodeSeq(bytes + i, length - i, cp);
    if (used > 0) {
      i += used;
      continue;
    }
    const int four = FourByteSeq(bytes + i, length - i);
    if (four) {
      std::memset(bytes + i, replacement, 4);
      i += 4;
    } else {
      bytes[i++] = replacement;
    }
  }
}

void TextUtil::FilterUTF8(std::string& text, char replacement) {
  if (!text.empty()) FilterUTF8(&text[0], static_cast<int>(text.size()), replacement);
}

// ---- Single characters ----

wchar_t TextUtil::ReadCharUTF8(const char* bytes, int length, int& used) {
  if (!bytes || length <= 0) return 0;
  if (bytes[0] == 0) {
    used = 0;
    return 0;
  }
  wchar_t cp;
  const int n = DecodeSeq(bytes, length, cp);
  if (n >= 2 && cp != 0) {
    used = n;
    return cp;
  }
  used = 1;
  return static_cast<wchar_t>(U8(bytes[0]));
}

wchar_t TextUtil::ReadCharUTF8CP1251(const char* bytes, int length, int& used) {
  if (!bytes || length <= 0) return 0;
  if (bytes[0] == 0) {
    used = 0;
    return 0;
  }
  wchar_t cp;
  const int n = DecodeSeq(bytes, length, cp);
  if (n > 0) {
    used = n;
    return cp;
  }
  used = 1;
  return ReadCharCP1251(bytes);
}

wchar_t TextUtil::ReadCharCP1251(const char* byte) {
  const unsigned char b = U8(*byte);
  return b < 0x80 ? static_cast<wchar_t>(b) : _cp1251Chars[b - 0x80];
}

int TextUtil::ConvertCharToUTF8(wchar_t c, char* buf) {
  const int n = EncodeChar(Encodable(c), buf, false);
  buf[n] = 0;
  return n;
}

int TextUtil::GetUTF8Length(wchar_t c) {
  const unsigned int u = static_cast<unsigned int>(c);
  if (u >= 1 && u <= 0x7F) return 1;
  if (u <= 0x7FF) return 2;
  return 3;
}

int TextUtil::GetUTF8Length(const wchar_t* chars, int count) {
  if (!chars || count <= 0) return 0;
  int total = 0;
  for (int i = 0; i < count; ++i) total += GetUTF8Length(chars[i]);
  return total;
}

char TextUtil::WideCharToCP1251(wchar_t c) { return ToCp1251(c); }

// ---- Whole texts ----

void TextUtil::ConvertToUTF8(const wchar_t* chars, int count, char* buffer, std::string& out) {
  if (!chars || count <= 0 || !buffer) {
    out.clear();
    return;
  }
  out.assign(buffer, static_cast<size_t>(EncodeText(chars, count, buffer)));
}

void TextUtil::ConvertToUTF8(const wchar_t* chars, int count, std::string& out) {
  if (!chars || count <= 0 || chars[0] == 0) {
    out.clear();
    return;
  }
  const int size = GetUTF8Length(chars, count);
  if (size <= kStackEncode) {
    char buf[kStackEncode];
    out.assign(buf, static_cast<size_t>(EncodeText(chars, count, buf)));
    return;
  }
  std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(std::malloc(static_cast<size_t>(size))));
  if (!buf) return;  // the output is left as it was
  out.assign(buf.get(), static_cast<size_t>(EncodeText(chars, count, buf.get())));
}

void TextUtil::ConvertToUTF8(const std::wstring& text, std::string& out) {
  ConvertToUTF8(text.data(), static_cast<int>(text.size()), out);
}

char* TextUtil::ConvertToUTF8(const std::wstring& text, int& count) {
  const int size = GetUTF8Length(text.data(), static_cast<int>(text.size()));
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    count = 0;
    return nullptr;
  }
  int n = 0;
  for (wchar_t c : text) n += EncodeChar(Encodable(c), buf + n, false);
  buf[n] = 0;
  count = n;
  return buf;
}

void TextUtil::ReadCP1251(const char* bytes, int length, wchar_t* work, std::wstring& out) {
  out.clear();
  if (!bytes || length <= 0 || !work) return;
  for (int i = 0; i < length; ++i) work[i] = ReadCharCP1251(bytes + i);
  out.assign(work, static_cast<size_t>(length));
}

void TextUtil::ReadCP1251(const char* bytes, int length, std::wstring& out) {
  out.clear();
  if (!bytes || length <= 0) return;
  if (!Reserve(out, static_cast<size_t>(length))) return;
  for (int i = 0; i < length; ++i) out[static_cast<size_t>(i)] = ReadCharCP1251(bytes + i);
}

char* TextUtil::ConvertToCP1251(const std::wstring& text, int& count) {
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buf) {
    count = 0;
    return nullptr;
  }
  count = static_cast<int>(EncodeCp1251(text, buf));
  buf[count] = 0;
  return buf;
}

void TextUtil::ConvertToCP1251(const std::wstring& text, char* buffer, std::string& out) {
  if (!buffer) {
    out.clear();
    return;
  }
  out.assign(buffer, static_cast<size_t>(EncodeCp1251(text, buffer)));
}

void TextUtil::ConvertToCP1251(const std::wstring& text, std::string& out) {
  if (text.size() <= static_cast<size_t>(kStackEncode)) {
    char buf[kStackEncode];
    ConvertToCP1251(text, buf, out);
    return;
  }
  std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(std::malloc(text.size())));
  if (buf) ConvertToCP1251(text, buf.get(), out);
}

void TextUtil::ReadAllText(const char* bytes, int length, std::wstring& out) {
  ReadUTF8(bytes, length, true, out);
  if (out.empty() && bytes && length > 0) ReadCP1251(bytes, length, out);
}

void TextUtil::ReadAllLines(const char* bytes, int length, std::vector<std::wstring>& lines) {
  std::wstring text;
  ReadAllText(bytes, length, text);
  StringUtils::SplitLines(text, lines);
}

// ---- Files ----

char* TextUtil::FileReadAllBytes(const std::string& path, size_t& size) {
  size = 0;
  // Non-blocking, so that a pipe without a writer cannot stall the open; it
  // has no position to take as a size and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return nullptr;
  }
  const size_t want = static_cast<size_t>(end);
  // One byte at least, so that an empty file still gives a buffer.
  char* buf = static_cast<char*>(std::malloc(want > 0 ? want : 1));
  if (!buf) {
    ::close(fd);
    return nullptr;
  }
  size_t got = 0;
  while (got < want) {
    const ssize_t r = ::pread(fd, buf + got, want - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // a read error is not a short file: report failure
      std::free(buf);
      ::close(fd);
      return nullptr;
    }
    if (r == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  size = got;
  return buf;
}

// A failed write or close is reported as failure: the caller must not
// believe data was saved when it was not.
bool TextUtil::FileWriteAllBytes(const std::string& path, const char* bytes, size_t count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = !bytes || utils::WriteFully(fd, bytes, count);
  if (::close(fd) != 0) ok = false;
  return ok;
}

void TextUtil::FileReadAllLines(const std::string& path, std::vector<std::wstring>& lines) {
  lines.clear();
  size_t size = 0;
  std::unique_ptr<char, FreeDeleter> buf(FileReadAllBytes(path, size));
  if (buf) ReadAllLines(buf.get(), static_cast<int>(size), lines);
}

void TextUtil::FileMd5(const std::string& path, std::string& out) {
  // Only regular files have a digest: a pipe could stall the open and a
  // device such as /dev/zero never ends. Anything else counts as a file that
  // cannot be opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  MD5 digest;
  char block[1000];
  for (;;) {
    const ssize_t r = ::read(fd, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    digest.update(block, static_cast<size_t>(r));
  }
  ::close(fd);
  digest.finalize();
  out = digest.hexdigest();
}

// ---- Numbers from text ----

namespace {

// The C library's 64-bit conversion; digits tells whether any digit was read
// and whole whether the text ended right after the number.
long long ParseLL(const char* text, bool& digits, bool& whole) {
  digits = whole = false;
  if (!text || !*text) return 0;
  char* end = nullptr;
  const int saved = errno;
  const long long v = std::strtoll(text, &end, 10);
  errno = saved;
  digits = end != text;
  whole = digits && *end == 0;
  return v;
}

unsigned long long ParseULL(const char* text, bool& digits, bool& whole) {
  digits = whole = false;
  if (!text || !*text) return 0;
  char* end = nullptr;
  const int saved = errno;
  const unsigned long long v = std::strtoull(text, &end, 10);
  errno = saved;
  digits = end != text;
  whole = digits && *end == 0;
  return v;
}

// Low 32 bits of a 64-bit value, as a signed int.
inline int Low32(long long v) { return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v))); }

enum class FastResult { kValue, kDefault };

// The fast grammar over [p, p + n), cut at a zero byte.
FastResult ParseFast(const char* p, long n, int& value) {
  value = 0;
  long len = 0;
  while (len < n && p[len] != 0) ++len;
  if (len == 0) return FastResult::kValue;  // empty text: 0
  long i = 0;
  while (i < len && IsBlank(U8(p[i]))) ++i;
  if (i == len) return FastResult::kDefault;  // blanks only
  bool negative = false;
  if (p[i] == '-') {
    negative = true;
    if (++i == len) return FastResult::kValue;  // a lone minus: 0
  }
  if (p[i] < '0' || p[i] > '9') return FastResult::kDefault;
  uint32_t acc = 0;
  while (i < len && p[i] >= '0' && p[i] <= '9') acc = acc * 10u + static_cast<uint32_t>(p[i++] - '0');
  if (i != len) return FastResult::kDefault;
  if (negative) acc = 0u - acc;
  value = static_cast<int>(acc);
  return FastResult::kValue;
}

// The field [start, start + count) of text, or false when it is not inside.
bool Field(const std::string& text, int start, int count, const char*& p, long& n) {
  if (start < 0 || count <= 0 || static_cast<size_t>(start) >= text.size()) return false;
  p = text.data() + start;
  n = std::min(static_cast<long>(count), static_cast<long>(text.size()) - start);
  return true;
}

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

int TextUtil::Int32Parse(const char* text, int def) {
  bool digits, whole;
  const long long v = ParseLL(text, digits, whole);
  return digits ? Low32(v) : def;
}

int TextUtil::Int32ParseExact(const char* text, bool& ok) {
  bool digits;
  const long long v = ParseLL(text, digits, ok);
  return Low32(v);
}

int TextUtil::Int32ParseExact(const char* text, int def) {
  bool ok;
  const int v = Int32ParseExact(text, ok);
  return ok ? v : def;
}

unsigned int TextUtil::UInt32ParseExact(const char* text, bool& ok) {
  bool digits;
  const unsigned long long v = ParseULL(text, digits, ok);
  return static_cast<unsigned int>(v);
}

unsigned int TextUtil::UInt32ParseExact(const char* text, unsigned int def) {
  bool ok;
  const unsigned int v = UInt32ParseExact(text, ok);
  return ok ? v : def;
}

int64_t TextUtil::Int64Parse(const char* text, int64_t def) {
  bool digits, whole;
  const long long v = ParseLL(text, digits, whole);
  return digits ? static_cast<int64_t>(v) : def;
}

int64_t TextUtil::Int64ParseExact(const char* text, bool& ok) {
  bool digits;
  return static_cast<int64_t>(ParseLL(text, digits, ok));
}

int64_t TextUtil::Int64ParseExact(const char* text, int64_t def) {
  bool ok;
  const int64_t v = Int64ParseExact(text, ok);
  return ok ? v : def;
}

int TextUtil::Int32ParseFast(const char* text, int length, int def) {
  if (!text || length <= 0) return def;
  int v;
  return ParseFast(text, length, v) == FastResult::kValue ? v : def;
}

int TextUtil::Int32ParseFast(const std::string& text, int start, int count, int def) {
  const char* p;
  long n;
  if (!Field(text, start, count, p, n)) return def;
  int v;
  return ParseFast(p, n, v) == FastResult::kValue ? v : def;
}

int TextUtil::Int32ParseFast(const std::string& text, int start, int count, bool& ok) {
  const char* p;
  long n;
  ok = false;
  if (!Field(text, start, count, p, n)) return 0;
  int v;
  ok = ParseFast(p, n, v) == FastResult::kValue;
  return ok ? v : 0;
}

long double strtold_l(const char* text, bool& ok) {
  ok = false;
  if (!text) return 0;
  // Recognise exactly what a formatted stream extraction in the "C" locale
  // takes: white space, sign, digits with an optional point, and an
  // exponent whose digits must be present once "e" is seen.
  const char* p = text;
  while (IsBlank(U8(*p))) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return 0;  // an exponent without digits fails the read
    while (*p >= '0' && *p <= '9') ++p;
  }
  const std::string number(start, static_cast<size_t>(p - start));
  const int saved = errno;
  errno = 0;
  const locale_t c = CLocale();
  long double v = c ? ::strtold_l(number.c_str(), nullptr, c) : std::strtold(number.c_str(), nullptr);
  const bool overflow = errno == ERANGE && std::fabs(v) == HUGE_VALL;
  errno = saved;
  if (overflow) return v < 0 ? -LDBL_MAX : LDBL_MAX;  // out of range: not a read
  ok = *p == 0;
  return v;
}

long double TextUtil::DoubleParseExact(const char* text, bool& ok) {
  if (!text || !*text) {
    ok = false;
    return 0;
  }
  return utils::strtold_l(text, ok);
}

long double TextUtil::DoubleParseExact(const char* text, long double def) {
  bool ok;
  const long double v = DoubleParseExact(text, ok);
  return ok ? v : def;
}

long double TextUtil::DoubleParse(const char* text, long double def) { return DoubleParseExact(text, def); }

// ---- Numbers to text ----

namespace {
// Indexed by 35 + remainder; a remainder of a negative value is negative.
const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";

template <typename T>
void ToStringT(T value, char* buffer, int radix, int& length) {
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return;
  }
  char* p = buffer;
  bool negative = false;
  if constexpr (std::is_signed<T>::value) negative = value < 0;
  do {
    const int r = static_cast<int>(value % static_cast<T>(radix));
    *p++ = kDigits[35 + r];
    value /= static_cast<T>(radix);
  } while (value != 0);
  if (negative) *p++ = '-';
  length = static_cast<int>(p - buffer);
  *p = 0;
  for (char *a = buffer, *b = p - 1; a < b; ++a, --b) std::swap(*a, *b);
}
}  // namespace

void TextUtil::Int32ToString(int value, char* buffer, int radix, int& length) {
  ToStringT<int>(value, buffer, radix, length);
}

void TextUtil::UInt32ToString(unsigned int value, char* buffer, int radix, int& length) {
  ToStringT<unsigned int>(value, buffer, radix, length);
}

void TextUtil::IPv4ToString(uint32_t address, std::string& out) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                (address >> 24) & 0xFF);
  out = buf;
}

// ---- Base64 ----

int TextUtil::Base64EncodeString(const char* bytes, int count, std::string& out) {
  out.clear();
  if (!bytes || count <= 0) return 0;
  out.reserve(static_cast<size_t>((count + 2) / 3) * 4);
  int i = 0;
  for (; i + 2 < count; i += 3) {
    const uint32_t v = (static_cast<uint32_t>(U8(bytes[i])) << 16) | (static_cast<uint32_t>(U8(bytes[i + 1])) << 8) |
                       U8(bytes[i + 2]);
    out += _base64Table[(v >> 18) & 63];
    out += _base64Table[(v >> 12) & 63];
    out += _base64Table[(v >> 6) & 63];
    out += _base64Table[v & 63];
  }
  if (i < count) {
    uint32_t v = static_cast<uint32_t>(U8(bytes[i])) << 16;
    if (i + 1 < count) v |= static_cast<uint32_t>(U8(bytes[i + 1])) << 8;
    out += _base64Table[(v >> 18) & 63];
    out += _base64Table[(v >> 12) & 63];
    out += i + 1 < count ? _base64Table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return static_cast<int>(out.size());
}

int TextUtil::Base64Length(const char* text, int length) {
  if (!text || length < 1) return -1;
  int significant = 0, pads = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = U8(text[i]);
    if (c <= 0x20) continue;
    if (c == '=') ++pads;
    else ++significant;
  }
  if (pads >= 3) return -1;
  return significant / 4 * 3 + (pads == 1 ? 2 : pads == 2 ? 1 : 0);
}

namespace {
inline bool IsB64Space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
inline int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// A final group of three characters and "==" is refused: it announces one
// byte but carries two.
int TextUtil::Base64Decode(const char* text, int length, char* buffer, int bufferSize) {
  if (!text || !buffer || length < 1 || bufferSize < 1) return -1;
  int written = 0, pending = 0;
  uint32_t acc = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (IsB64Space(c)) continue;
    if (c == '=') {
      if (i == length - 1) {
        if (pending != 3 || bufferSize - written < 2) return -1;
        buffer[written++] = static_cast<char>(acc >> 10);
        buffer[written++] = static_cast<char>(acc >> 2);
        return written;
      }
      // Only blanks may follow, up to a second "=" as the last character.
      int j = i + 1;
      while (j < length - 1 && IsB64Space(text[j])) ++j;
      if (j != length - 1 || text[j] != '=') return -1;
      if (pending != 2 || bufferSize - written < 1) return -1;
      buffer[written++] = static_cast<char>(acc >> 4);
      return written;
    }
    const int s = Sextet(c);
    if (s < 0) return -1;
    acc = (acc << 6) | static_cast<uint32_t>(s);
    if (++pending == 4) {
      if (bufferSize - written < 3) return -1;
      buffer[written++] = static_cast<char>(acc >> 16);
      buffer[written++] = static_cast<char>(acc >> 8);
      buffer[written++] = static_cast<char>(acc);
      pending = 0;
      acc = 0;
    }
  }
  return pending == 0 ? written : -1;
}

int TextUtil::Base64DecodeString(const char* text, int length, std::string& out) {
  out.clear();
  if (!text || length < 1) return -1;
  while (length > 0 && IsB64Space(text[length - 1])) --length;
  const int size = Base64Length(text, length);
  if (size <= 0) return -1;
  char stackBuf[kStackDecode];
  std::unique_ptr<char, FreeDeleter> heapBuf;
  char* buf = stackBuf;
  if (size > kStackDecode) {
    heapBuf.reset(static_cast<char*>(std::malloc(static_cast<size_t>(size))));
    if (!heapBuf) return 0;
    buf = heapBuf.get();
  }
  const int n = Base64Decode(text, length, buf, size);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
  return n;
}

// ---- Other ----

int TextUtil::ASCIIIndexOf(const char* pattern, const char* bytes, int count) {
  if (!pattern || !bytes || count <= 0) return -1;
  const size_t rest = std::strlen(pattern);
  for (int i = 0; i < count; ++i) {
    if (bytes[i] != pattern[0]) continue;
    if (rest <= 1 || std::memcmp(bytes + i + 1, pattern + 1, rest - 1) == 0) return i;
  }
  return -1;
}

namespace {
// Position of the first blank outside double quotes, or npos.
size_t SplitPoint(const std::string& s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (s[i] == ' ' && !quoted) return i;
  }
  return std::string::npos;
}
void Unquote(std::string& s) {
  if (s.size() > 1 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
}
}  // namespace

void TextUtil::SplitCommandLine(const std::string& commandLine, std::string& program,
                                std::vector<std::string>& arguments) {
  std::string rest;
  const size_t cut = SplitPoint(commandLine);
  if (cut == std::string::npos) {
    program = commandLine;
  } else {
    program = commandLine.substr(0, cut);
    rest = commandLine.substr(cut + 1);
  }
  Unquote(program);
  arguments.clear();
  while (!rest.empty()) {
    const size_t at = SplitPoint(rest);
    std::string arg;
    if (at == std::string::npos) {
      arg.swap(rest);
    } else {
      arg = rest.substr(0, at);
      rest.erase(0, at + 1);
    }
    Unquote(arg);
    arguments.push_back(arg);
  }
}

}  // namespace utils
