// Cells of a database (internal to the maintenance library; the public
// entry points are in kavroa_bulk.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavroa_context.h"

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

}  // namespace kavroa
