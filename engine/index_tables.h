// The index-update context of a space: the field-selection table (.fst, or
// .ifs with trigger tags), the stop words (.stw) and the character tables
// that the indexing library uses to compute a record's terms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
class TList;
}  // namespace kavro_01

namespace kavro_32 {

// Loads the index-update context: the character tables, the table named by
// fstBase (".ifs", else ".fst") and the stop words named by stwBase + ".stw"
// (either base may be null), and the word switch. The two further texts play
// no part. Nothing happens for a space without a master-file block.
void KavroInitInvContext(kavro_01::TKavroSpace* space, const char* fstBase, const char* stwBase, const char* unused1,
                         const char* unused2, bool deflex);

// The lines of the field-selection table of fstBase as the index update
// reads them: fstBase + ".ifs" with its include lines expanded and the
// trigger lists cut from its first tokens, or, when that gives no lines,
// fstBase + ".fst" with its include lines expanded; looked up in the
// folder of fstBase and the deposits of the space's context. Lines are
// raw: "tag method format", or anything else where the file has it.
void LoadIndexTable(const kavro_01::TKavroSpace* space, const char* fstBase, kavro_01::TStringList* lines);
// The files that lookup tries, in its order (the ".ifs" ones, then the
// ".fst" ones): where a table was looked for.
std::vector<std::string> IndexTableCandidates(const kavro_01::TKavroSpace* space, const char* fstBase);
// Splits a table line "tag method format" (one space between the parts):
// true when the tag is a number above 0 and the method one of 0 to 9.
bool ParseIndexTableLine(std::string_view line, int& tag, int& method, std::string_view& format);

}  // namespace kavro_32

// Loads and parses the field-selection table of fstBase into lines (text =
// format, int object = field tag; "" for an invalid line) and methods (0 for
// an invalid line). When the four .ifs containers are given they receive
// copies of lines and methods and the trigger groups; they may all be null.
void FSTforInvContext(kavro_01::TKavroSpace* space, const char* db, const char* fstBase, kavro_01::TStringList* lines,
                      kavro_01::TIntList* methods, kavro_01::TStringList* ifsLines, kavro_01::TIntList* ifsMethods,
                      kavro_01::TIntList* triggerTags, kavro_01::TList* triggerLists);
// Processes .ifs lines in place: cuts the comma lists of trigger tags out of
// the first tokens and, when both lists are given, builds the groups: for
// each trigger tag (triggerTags) the indexes of the lines it triggers
// (triggerLists, owned TIntList* per tag).
void FSTforInvContext_NEW(kavro_01::TStringList* lines, kavro_01::TIntList* triggerTags,
                          kavro_01::TList* triggerLists);
