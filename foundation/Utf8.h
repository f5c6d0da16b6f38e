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

// True when the whole text is well-formed UTF-8.
bool IsValid(std::string_view text);

// The longest length up to `limit` at which the text can be cut without
// splitting a character: `text.size()` when it is no longer than `limit`,
// otherwise `limit` moved back over at most three continuation bytes to the
// start of the character it falls in. Where more continuation bytes stand in
// a row the text is not UTF-8, and the cut stays at `limit`.
size_t CutPoint(std::string_view text, size_t limit);

// `text` without a character left incomplete at its end (the result of
// cutting a longer text anywhere): the length before the last lead byte
// when fewer bytes follow it than it announces, otherwise `text.size()`.
size_t CompleteLength(std::string_view text);

}  // namespace utils::utf8
