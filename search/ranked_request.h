// Words of a ranked request: the splitter that turns free request text into
// distinct upper-cased search words.
#pragma once

#include <string>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
}  // namespace kavro_01

namespace RangSearch {

// Clears `words` and fills it with the words of `text` (UTF-8, or CP1251
// when it is not valid UTF-8), upper-cased UTF-8, each once in the order of
// first occurrence, with the running word counter of that occurrence as the
// item's int. Word characters are letters and digits by the splitters' fixed
// table and the characters whose CP1251 code is marked in `alphaTab`; a
// single word written between double quotes or vertical bars comes out in
// double quotes. Stop words of the space are dropped and not counted.
void TextToWords_Range(const kavro_01::TKavroSpace* space, const std::string& text, const unsigned char* alphaTab,
                       bool unused, kavro_01::TStringList* words);

}  // namespace RangSearch
