// UTF-8 byte sequences: where text may be cut, and whether it is well formed.
//
// Unlike TextUtil's readers, these know all of Unicode: a well-formed
// sequence is 1 to 4 bytes, never overlong, never a surrogate, never above
// U+10FFFF. A zero byte is a character like any other. Cutting looks only at
// the bytes' shapes, so it also gives sensible cuts in text that is not
// UTF-8 at all (CP1251 text is cut as bytes).
#pragma once

#include <cstddef>
#include <string_view>

namespace utils::utf8 {

// True for 10xxxxxx, a byte that continues a character.
constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at the start of `text`, 0 when the bytes
// there start none (an empty text included).
size_t SequenceLength(std::string_view text);

// Decode's work for the sequences it does not tell itself.
size_t DecodeLong(std::string_view text, char32_t& cp);

// SequenceLength, and the code point of that sequence in `cp` (left as it was
// when the length is 0). ASCII and two-byte characters (Cyrillic and the
// other alphabets of catalogues), the bulk of every word loop, are told here.
inline size_t Decode(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && text.size() >= 2 && IsContinuation(static_cast<unsigned char>(text[1]))) {
    cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[1]) & 0x3F);
    return 2;
  }
  return DecodeLong(text, cp);
}

// True when the whole text is well-formed UTF-8.
bool IsValid(std::string_view text);

// The longest length up to `limit` at which the text can be cut without
// splitting a character: `text.size()` when it is no longer than `limit`,
// otherwise `limit` moved back over at most three continuation bytes to the
// start of the character it falls in. Where more continuation bytes stand in
// a row the text is not UTF-8, and the cut stays at `limit`.
size_t CutPoint(std::string_view text, size_t limit);

// Where the character after the one at `pos` starts: `pos + 1` moved over at
// most three continuation bytes, never past the end (`text.size()` for a `pos`
// at or past it). Like the cuts it looks only at the bytes' shapes, so it
// steps through any text: in text that is not UTF-8 a byte that continues no
// character is one.
size_t NextChar(std::string_view text, size_t pos);

// `text` without a character left incomplete at its end (the result of
// cutting a longer text anywhere): the length before the last lead byte
// when fewer bytes follow it than it announces, otherwise `text.size()`.
size_t CompleteLength(std::string_view text);

}  // namespace utils::utf8
