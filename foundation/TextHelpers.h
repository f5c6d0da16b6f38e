// Text helpers of the engine and the formatter over UTF-8 text: the key
// order of the inverted file, UTF-8 upper-casing, code-page conversions,
// cutting to a byte limit, URL and HTML escaping, and a few scrubbers.
#pragma once

#include <cstdint>
#include <string>

// The byte as two upper-case hexadecimal digits, high digit first (no terminator).
void ByteToHexU(unsigned char byte, char* out);

namespace backup {

// ---- Key order and upper-casing ----
// The order of every key file: character by character by code point, a byte
// that starts no well-formed 2/3-byte sequence counting as a character of its
// own value (C0 80 counts as two), a proper prefix first. Returns -1, 0 or 1.
// Index files written by different processes depend on this order exactly.
int keycmpUtf8(const char* a, const char* b, int lengthA, int lengthB);
int Utf8Compare0(const std::string& a, const std::string& b);

// Upper case of UTF-8 text: ASCII by the ASCII rule, every other character
// decoded, mapped by the Unicode table and encoded again. A stray byte is
// taken as the Latin-1 character of its value. `out` is emptied first.
void Utf8UpperCase(const char* bytes, int length, std::string& out);
void Utf8UpperCase(std::string& text);
// Upper-cases a zero-terminated text in place inside a buffer of bufferSize
// bytes; a character whose upper case is longer is only grown when the
// whole text still fits. `table` is accepted for callers that pass their
// character table and does not affect the result. Returns text.
char* Translate(char* text, int bufferSize, const void* table);
void Translate(std::string& text, const void* table);
// Upper case of one byte: ASCII rule below 0x80; from 0x80 up the first byte
// of the UTF-8 form of the upper case of the Latin-1 character of that value.
char TranslateChar(char c, const void* table);

// ---- Code pages and byte limits ----
void AnsiToUtf8(const char* bytes, int length, std::string& out);
void AnsiToUtf8(std::string& text);
// Characters without a CP1251 byte become '?'.
void Utf8ToAnsi(const char* bytes, int length, std::string& out);
void Utf8ToAnsi(std::string& text);
// CP1251 <-> CP866 for the 64 letters A..ya; every other byte unchanged.
void windosp(std::string& text);
void doswinp(std::string& text);
// Cuts UTF-8 text to at most `limit` bytes by dropping whole characters from
// its end; a text longer than the limit that is not valid UTF-8 is emptied.
std::string& concatUtf8(std::string& text, int limit);

// ---- URL and HTML ----
// Letters and digits kept, blank -> %20, every other byte -> %XX. `out` holds
// 3 x length bytes; no terminator. Returns the bytes written.
int URLEncode(const char* bytes, int length, char* out);
void URLEncode(const std::string& in, std::string& out);
// Only blanks are encoded (as %20).
void URLEncode0(const std::string& in, std::string& out);
// Form decoding: %XX (upper-case digits) is a byte, and '+' is a blank once an
// escape has been seen. `out` holds length + 1 bytes; zero-terminated.
int URLDecode(const char* bytes, int length, char* out);
void URLDecode(const std::string& in, std::string& out);
// '+' -> blank, '&' -> CR LF, %XX -> byte everywhere. `out` holds 2 x length
// bytes; no terminator. Returns the bytes written.
int URLDecodeBuffer(const char* bytes, int length, char* out);
std::string SpecialHTMLEncode(const std::string& text);

// ---- Other ----
// First position of needle in text outside literals opened by ", ', ` or |;
// -1 when absent, when the needle is empty or a literal is not closed.
int MyNotLiteralPos(const std::string& needle, const std::string& text);
// Control bytes 0x00..0x1F -> replacement, then every "&&&&&" removed; true
// when anything changed.
bool ZaboyString(std::string& text, char replacement);
// The decimal value made exactly `width` characters: cut on the left, or
// padded on the left with '0'. Width <= 0 gives "".
std::string IntToStrF(int64_t value, int width);

}  // namespace backup
