// Resolving the document name of a catalogue record against the document
// folders of its database (parameters 10 and 11 of its parameter file,
// items 9 and 10 of the list backup::OpenDb reads).
#pragma once

#include <string>
#include <vector>

namespace kavro_01 {
class TStringList;
}

namespace kavroextractfulltext64 {

// Resolves `name` against the folders of `list`: a name beginning with "."
// loses ".\" (or its first character) and is tried under folder 10, then
// folder 11; any other name is used as it stands when it is a file inside
// the folders, else tried under them. On return: `backslashForm` and
// `slashForm` the name in both spellings (without the leading "." part),
// `resolved` and `name` the first candidate that is a regular file, else
// the last candidate tried. A document is only ever taken from inside the
// folders: a name with a ".." component, or one whose real path lies
// outside them, resolves to the empty text.
void ConvertPDFPath(const kavro_01::TStringList* list, std::string& name, std::string& backslashForm,
                    std::string& resolved, std::string& slashForm);

// True when path (existing or, with mustExist false, to be created: then
// its folder must exist) has its real path inside one of the document
// folders of list.
bool PathInsideFolders(const kavro_01::TStringList* list, const std::string& path, bool mustExist);

// The document folders of list (items 9 and 10), each once, in that order.
std::vector<std::string> DocumentFolders(const kavro_01::TStringList* list);

// The first symbolic link on `path` below one of the document folders of
// list whose real path lies outside them: the link by which a document
// that exists was refused; empty when there is none (path itself names a
// place outside).
std::string LinkOutsideFolders(const kavro_01::TStringList* list, const std::string& path);

}  // namespace kavroextractfulltext64
