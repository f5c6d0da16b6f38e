// Word functions of the search subsystem: cutting a text into index or
// full-text words, finding the inflectional ending of a Russian word, and
// the small mask matcher of the formatting language.
#pragma once

#include <string>

namespace kavro_01 {
class TStringList;
struct TKavroSpace;
}  // namespace kavro_01

namespace backup {

// The longest index term in bytes. Index terms are cut to it at a character
// boundary wherever they are made (field-selection table, link lines), and
// search terms must be cut by the same rule (CutTerm), or an exact search
// for a long term would miss it. It stays below the dictionary's key limit.
constexpr int kMaxTermBytes = 253;
// Cuts a UTF-8 term to kMaxTermBytes without splitting a character (a term
// longer than that which is not valid UTF-8 becomes empty).
void CutTerm(std::string& term);

// Word limit of TextToWords2014: longer texts are cut after this many words.
constexpr int kMaxFullTextWords = 100000;

// Splits a NUL-terminated text into index words and appends them, upper-cased
// UTF-8, to `words` in text order with the word position (from 1) as the
// item's int object; the list is not cleared and repeats are kept. A byte
// below 128 whose alphabet entry (alphaTab[byte - 1]) is not 1 ends a word;
// bytes from 128 up always belong to one. A word that is valid UTF-8 is
// brought to NFC before it is upper-cased (a letter written with a combining
// mark gives the term of its precomposed form). Inside a word every character
// that is neither marked in the alphabet nor a letter splits it into pieces,
// except a combining mark that follows a letter: it continues the piece. A
// piece in `stopWords` (sorted, upper-cased UTF-8; may be null) is dropped
// but still takes its position. With `deflex`, pieces of more than four
// characters lose the ending FLEXMN finds. With `checkUtf8`, a word that is
// not valid UTF-8 is dropped (its position is used up). `ucTab` does not
// change the result. A null alphaTab marks the ASCII letters and digits.
void StringToWords_new2(const char* text, const unsigned char* ucTab, const kavro_01::TStringList* stopWords,
                        kavro_01::TStringList* words, const unsigned char* alphaTab, bool deflex, bool checkUtf8);

// Splits a UTF-8 text into full-text words: letters, digits and characters
// marked in the alphabet, and combining marks inside a word; a hyphen right
// before a line break joins a word across it. Words are brought to NFC
// before they are upper-cased. `words` is cleared first and receives the upper-cased words in
// text order with their positions: 1, 2, 3 over the kept words, one extra
// step after the first ".", "!" or "?" that follows a kept word. Stop words
// of the space (null: none) are dropped without using a position. A text
// with any invalid or 4-byte UTF-8 sequence gives no words; at most
// kMaxFullTextWords words are produced.
void TextToWords2014(const kavro_01::TKavroSpace* space, const std::string& text, const unsigned char* alphaTab,
                     kavro_01::TStringList* words);

// The number of trailing characters (0 to 6) that form the Russian
// inflectional ending of the word, reflexive -СЯ included. Case does not
// matter; a word with any character other than the capital Cyrillic letters
// А..Я and the hyphen (after upper-casing) has no ending.
int FLEXMN(const std::wstring& word);

// True when the text matches one of the masks of the list, which are
// separated by "|": "?" stands for any one character (or the end of the
// text), "*" ends the comparison with a match, an empty mask matches
// anything. Case-sensitive.
bool maskcompare(const std::wstring& masks, const std::wstring& text);

}  // namespace backup
