// Character classes of the word splitters, independent of the process
// locale: what counts as a letter or a digit must not change with the host.
#pragma once

#include <string>

namespace backup {

// True for an ASCII letter and for every character from U+0080 up that a
// UTF-8 locale classes as alphabetic (Latin, Cyrillic, Greek, CJK, ...).
bool IsWordLetter(wchar_t c);
// True for the ASCII digits only, as the C library's iswdigit answers.
bool IsWordDigit(wchar_t c);
// True for a combining mark (Unicode categories Mn, Mc, Me): it belongs to
// the character before it, so inside a word it continues the word.
bool IsCombiningMark(wchar_t c);

// Brings a UTF-8 text to Unicode normalisation form C, so that a letter
// written with a combining mark (I and U+0308) and its precomposed form (Ï)
// make the same term. A text that is not valid UTF-8 (a CP1251 word, say)
// keeps its bytes.
void ComposeNfc(std::string& text);

}  // namespace backup
