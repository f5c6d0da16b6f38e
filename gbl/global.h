// Global correction: one program of the correction language run against the
// record in one shelf of an open database space. The run changes that record
// in place, makes or corrects records of other databases in spaces of their
// own and hands those back; it writes nothing to disk itself.
#pragma once

#include <string>
#include <vector>

#include "space.h"

namespace kavro_01 {
class TStringList;
class TList;
}  // namespace kavro_01

namespace global {

using kavro_01::TKavroSpace;

// Runs the program `lines` on the record of `shelf`. Spaces of other records
// the run changed are appended to outSpaces (changed record in shelf 0; the
// caller writes it and closes the space). outError and outProtocol receive
// the run's entries ("WORD=text@@@" each). An empty program changes nothing,
// the two texts included.
void KavroRecUpdateSpecial(TKavroSpace* space, int shelf, const kavro_01::TStringList* lines,
                           kavro_01::TList* outSpaces, std::string& outError, std::string& outProtocol);

// The implementation behind the PHP function: runs the program given as a
// list of lines and tells whether the shelf record changed (tags, values or
// cross-reference flags). Every space in `spaces` belongs to the caller.
void KavroGlobal(TKavroSpace* space, int shelf, const std::vector<std::string>& lines,
                 std::vector<TKavroSpace*>& spaces, std::string& err, std::string& log, bool& changed);

// ---- Text helpers of the field commands ----

// Text of the first subfield `code` ("^" + code, upper case sought first),
// empty when there is none.
std::wstring getsubfield(const std::wstring& value, wchar_t code);
// Removes the first subfield `code` (upper case sought first).
void delsubfield(std::wstring& value, wchar_t code);
// Position of the subfield `code` that getsubfield and delsubfield use, or
// npos; `found` receives the "^" + code text as it stands in the value.
size_t findsubfield(const std::wstring& value, wchar_t code, std::wstring* found = nullptr);
// Replaces the search text (never empty) by the replacement: once or
// everywhere, with or without regard to case. Replacements are not searched
// again; matched text keeps the source's case only where it is kept.
std::wstring WideStringReplace(const std::wstring& source, const std::wstring& search,
                               const std::wstring& replacement, bool all, bool ignoreCase);
// Replaces every marker by the replacement; a replacement holding the marker
// is inserted once per marker. Returns text.
std::string& ReplVal(std::string& text, const std::string& marker, const std::string& replacement);
// Replaces every marker by CR LF. Returns text.
std::string& RepToC0D0A(std::string& text, const std::string& marker);
// Opens the master file at path (no extension) read-only in the space, with
// 1 shelf under XPFT and 3 otherwise. 0 or the engine's code; -100 without
// a space or context.
int KavroInitMstGlobal(TKavroSpace* space, const char* path);

// Test seam: called with the command word before each command runs; a
// function that throws there takes the path of an exception in the
// interpreter. Null (the default) calls nothing.
using CommandObserver = void (*)(const std::string& command);
void SetCommandObserver(CommandObserver observer);

}  // namespace global
