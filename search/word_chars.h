// Character classes of the word splitters, independent of the process
// locale: what counts as a letter or a digit must not change with the host.
#pragma once

namespace backup {

// True for an ASCII letter and for every character from U+0080 up that a
// UTF-8 locale classes as alphabetic (Latin, Cyrillic, Greek, CJK, ...).
bool IsWordLetter(wchar_t c);
// True for the ASCII digits only, as the C library's iswdigit answers.
bool IsWordDigit(wchar_t c);

}  // namespace backup
