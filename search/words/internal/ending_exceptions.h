// Built-in exception tables of the Russian ending stripper
// (backup::FLEXMN). Constant data; both tables are sorted ascending by
// character code without duplicates so that a lookup is a binary search.
#pragma once

namespace flexwin {

constexpr int kDiagWrdCount = 1986;
constexpr int kDiagFlxCount = 519;

// Whole word forms (upper-case Cyrillic, 3 to 17 letters) whose apparent
// ending is part of the stem or must be removed only in part.
extern const wchar_t* const Diag_Wrd[kDiagWrdCount];
// Final letter sequences (upper-case Cyrillic, 3 to 10 letters, ending in
// ИЙ, ИЕ, ЕЕ, ЕМУ or ЕВ) after which only the last letter is an ending.
extern const wchar_t* const Diag_Flx[kDiagFlxCount];

}  // namespace flexwin
