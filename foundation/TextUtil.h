// Moving text between its three forms -- UTF-8 bytes, CP1251 bytes and wide
// text (one 32-bit code point per wchar_t) -- plus whole-file reads and writes,
// number parsing and printing, Base64 and a command-line splitter.
//
// Only the Basic Multilingual Plane exists here: readers produce code points
// up to U+FFFF and never decode a 4-byte UTF-8 sequence; writers produce at
// most 3 bytes per character. Unless a comment says otherwise, whole-text
// readers stop at a zero byte and skip a leading EF BB BF when the length is
// more than 2. Functions returning a buffer return it malloc'd; the caller
// frees it with free(). Everything is stateless and reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// Reads one long double from the whole text in the "C" locale (leading white
// space, sign, digits, optional fraction and exponent; no inf/nan/hex).
// ok is true when a number was read and the whole text consumed; the value
// is 0 when no number was read.
long double strtold_l(const char* text, bool& ok);

class TextUtil {
 public:
  // EF BB BF.
  static const unsigned char _utf8Preamble[3];
  // Code points of the CP1251 bytes 0x80..0xFF (0x98, undefined, -> U+0098).
  static const wchar_t _cp1251Chars[128];
  // RFC 4648 alphabet followed by '=' (65 characters and a terminator).
  static const char _base64Table[66];

  // ---- UTF-8 reading ----
  // `work` must hold at least `length` code points. Strict: the output is
  // empty at the first invalid sequence. Lenient: an invalid first byte
  // becomes the code point of its value and decoding goes on.
  static void ReadUTF8(const char* bytes, int length, wchar_t* work, bool strict, std::wstring& out);
  static void ReadUTF8(const char* bytes, int length, bool strict, std::wstring& out);
  static void ReadUTF8(const char* bytes, int length, std::wstring& out);  // lenient
  // Characters the text decodes to; strict: 0 when any sequence is invalid.
  static int GetUTF16Length(const char* bytes, int length, bool strict);
  // True when every sequence up to the length or a zero byte is well formed.
  static bool CheckUTF8(const char* bytes, int length);
  // 3 when the zero-terminated text starts with EF BB BF, else 0.
  static int CheckUTF8Bom(const char* text);
  // In place over the whole length (zero bytes do not stop it): each byte that
  // starts no well-formed sequence, and every byte of a well-formed 4-byte
  // sequence, becomes `replacement`.
  static void FilterUTF8(char* bytes, int length, char replacement);
  static void FilterUTF8(std::string& text, char replacement);

  // ---- Single characters ----
  // Length 0: returns 0, `used` unchanged. Zero byte: 0, used 0. A well-formed
  // 2/3-byte sequence: its value (C0 80 excepted: 0xC0, used 1). Otherwise
  // the first byte's value, used 1.
  static wchar_t ReadCharUTF8(const char* bytes, int length, int& used);
  // As ReadCharUTF8, but C0 80 gives 0 with used 2 and a stray byte gives its
  // CP1251 code point.
  static wchar_t ReadCharUTF8CP1251(const char* bytes, int length, int& used);
  static wchar_t ReadCharCP1251(const char* byte);
  // Writes the UTF-8 form and a zero byte into buf (4 bytes); U+0000 -> C0 80.
  static int ConvertCharToUTF8(wchar_t c, char* buf);
  static int GetUTF8Length(wchar_t c);
  static int GetUTF8Length(const wchar_t* chars, int count);
  // The CP1251 byte of a code point; 0 when there is none.
  static char WideCharToCP1251(wchar_t c);

  // ---- Whole texts ----
  // `buffer` must hold the encoded bytes (3 per character suffices).
  // U+0000 is written as one zero byte in the string forms.
  static void ConvertToUTF8(const wchar_t* chars, int count, char* buffer, std::string& out);
  static void ConvertToUTF8(const wchar_t* chars, int count, std::string& out);
  static void ConvertToUTF8(const std::wstring& text, std::string& out);
  // Zero-terminated malloc'd copy (U+0000 as C0 80); count excludes the
  // terminator; null and 0 when allocation fails.
  static char* ConvertToUTF8(const std::wstring& text, int& count);
  // Every byte (zero bytes included) becomes its CP1251 code point.
  static void ReadCP1251(const char* bytes, int length, wchar_t* work, std::wstring& out);
  static void ReadCP1251(const char* bytes, int length, std::wstring& out);
  // Characters without a CP1251 byte (U+0000 included) become '?'.
  static char* ConvertToCP1251(const std::wstring& text, int& count);
  static void ConvertToCP1251(const std::wstring& text, char* buffer, std::string& out);
  static void ConvertToCP1251(const std::wstring& text, std::string& out);
  // Text from outside: strict UTF-8, or CP1251 when that gives nothing for a
  // non-empty input.
  static void ReadAllText(const char* bytes, int length, std::wstring& out);
  static void ReadAllLines(const char* bytes, int length, std::vector<std::wstring>& lines);  // appends

  // ---- Files ----
  // The whole file, malloc'd, no terminator; null and size 0 on failure.
  static char* FileReadAllBytes(const std::string& path, size_t& size);
  // Creates or truncates; false when the file cannot be opened or the bytes
  // cannot all be written.
  static bool FileWriteAllBytes(const std::string& path, const char* bytes, size_t count);
  static void FileReadAllLines(const std::string& path, std::vector<std::wstring>& lines);
  // 32 lower-case hex digits; `out` unchanged when the file cannot be opened
  // or is no regular file (a pipe, a device).
  static void FileMd5(const std::string& path, std::string& out);

  // ---- Numbers from text ----
  // Leading number in base 10 (white space and sign allowed, rest ignored).
  static int Int32Parse(const char* text, int def);
  // The whole text must be the number (leading white space and sign allowed).
  static int Int32ParseExact(const char* text, bool& ok);
  static int Int32ParseExact(const char* text, int def);
  static unsigned int UInt32ParseExact(const char* text, bool& ok);
  static unsigned int UInt32ParseExact(const char* text, unsigned int def);
  static int64_t Int64Parse(const char* text, int64_t def);
  static int64_t Int64ParseExact(const char* text, bool& ok);
  static int64_t Int64ParseExact(const char* text, int64_t def);
  // Fast grammar: blanks, optional '-', digits, end. Wraps without checks.
  // Blanks only -> def; empty text -> 0; lone '-' -> 0; anything else -> def.
  static int Int32ParseFast(const char* text, int length, int def);
  static int Int32ParseFast(const std::string& text, int start, int count, int def);
  // As above; returns 0 with ok false where the others return the default.
  static int Int32ParseFast(const std::string& text, int start, int count, bool& ok);
  static long double DoubleParseExact(const char* text, bool& ok);
  static long double DoubleParseExact(const char* text, long double def);
  static long double DoubleParse(const char* text, long double def);

  // ---- Numbers to text ----
  // buffer holds 34 bytes; radix 2..36 (else empty text, length unchanged).
  static void Int32ToString(int value, char* buffer, int radix, int& length);
  static void UInt32ToString(unsigned int value, char* buffer, int radix, int& length);
  // Lowest-valued byte first: an address in network byte order prints as usual.
  static void IPv4ToString(uint32_t address, std::string& out);

  // ---- Base64 ----
  static int Base64EncodeString(const char* bytes, int count, std::string& out);
  // The decoded size the text announces; -1 when malformed.
  static int Base64Length(const char* text, int length);
  // Bytes written, or -1 for malformed text or too small a buffer.
  static int Base64Decode(const char* text, int length, char* buffer, int bufferSize);
  // Appends the decoded bytes to `out` (emptied first); returns the count or -1.
  static int Base64DecodeString(const char* text, int length, std::string& out);

  // ---- Other ----
  // First position below count where the zero-terminated pattern's bytes
  // follow; -1 when none. The comparison may read up to the pattern's length
  // past count.
  static int ASCIIIndexOf(const char* pattern, const char* bytes, int count);
  // Program and arguments of a command line; double quotes group blanks.
  static void SplitCommandLine(const std::string& commandLine, std::string& program,
                               std::vector<std::string>& arguments);
};

}  // namespace utils
