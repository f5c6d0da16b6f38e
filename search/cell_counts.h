// Cell (facet) counts over a set of records.
#pragma once

#include <string>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01

namespace Search18 {

// Counts, for each cell of the space's cell names (or only `cellName` when it
// is not empty), how often each value occurs among the records of `mfns`
// (a record with two values counts for both), orders the values by count
// (ascending, or descending with the switch; equal counts by value number)
// and appends the first `count` of them to `out`: the cell name followed by
// the value's text, with the count as the item's int. Values whose cell term
// is missing are skipped. Nothing for a client-mode space (the server
// counts there), a database without cells, or count < 1.
void SearchCell(kavro_01::TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* out, int count,
                const std::string& cellName, bool descending);
// Every cell, ascending.
void SearchCells(kavro_01::TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* out, int count);

}  // namespace Search18
