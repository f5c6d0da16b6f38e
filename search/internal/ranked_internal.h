// Helpers shared by the ranked-search sources (not for other subsystems).
#pragma once

#include <string>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01

namespace RangSearch {

// The file of weighting list `name` beside the database: master-file path,
// name, ".dct". Empty for a name IsSafeListName refuses.
std::string ListPath(const kavro_01::TKavroSpace* space, const std::string& name);
// Adds the lines of that list (CP1251, converted to UTF-8) to `words`;
// false when the file does not exist or the name is refused.
bool LoadListWords(const kavro_01::TKavroSpace* space, const std::string& name, kavro_01::TStringList* words);
// One AND search of the terms (operator 1), counted by SetSearchesRun.
int SearchTerms(kavro_01::TKavroSpace* space, const kavro_01::TStringList* terms, kavro_01::TIntList* hits);

// The search form of a request word: a quoted word exact without its
// quotes; a word of more than 4 characters with "?" truncated; any other
// such word by FlexJ; a shorter word with "@" under morphology, else exact.
std::string RequestForm(const std::string& word, bool morphology);

}  // namespace RangSearch
