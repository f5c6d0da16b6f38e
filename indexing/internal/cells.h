// Cells of a database (internal to the maintenance library; the public
// entry points are in bulk_build.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run_settings.h"

namespace kavro_01 {
struct TKavroSpace;
}

namespace kavroa {

// The cell names of the inverted file at trmPath (trmPath + ".cells"),
// sorted in byte order, a first empty line dropped.
std::vector<std::string> ReadCellNames(const std::string& trmPath);
// Index (from 0) of the first name that is a byte prefix of the term; -1.
int CellOf(const std::vector<std::string>& names, std::string_view term);
// Builds the cell index files and cell terms from the space's inverted
// file (see KavroCreateCells).
int BuildCells(KavroaCtx* ctx, kavro_01::TKavroSpace* space);
// Builds the cells of an inverted file staged by a load (`staged` opened
// for writing on it, at stagedBase): the cell terms go into the staged
// files (cell terms the link file held give way), the cell index files are
// written as stagedBase + ".cell" k, and `files` receives their suffixes,
// `lines` the link lines of the cell terms. 0; -999 stopped; -401, -400.
int StageCells(KavroaCtx* ctx, kavro_01::TKavroSpace* staged, const std::string& stagedBase,
               const std::vector<std::string>& names, std::vector<std::string>& files, std::string& lines);
// Keeps a copy of the cell terms' link lines as linkPath + "0" unless one
// exists.
void KeepCellLinkCopy(KavroaCtx* ctx, const std::string& linkPath, const std::string& lines);

}  // namespace kavroa
