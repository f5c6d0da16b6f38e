// Field and variable access shared by the UNIFOR record members.
#pragma once

#include <string>
#include <vector>

#include "space.h"

namespace fmt_64 {
namespace unifor {

using kavro_01::TKavroSpace;

// Counts; 0 when the shelf or its record is not there.
int FieldCount(TKavroSpace* space, int shelf);
int OccurrenceCount(TKavroSpace* space, int shelf, int tag);
// Field n's value as stored; its tag through tagOut.
std::string RawField(TKavroSpace* space, int shelf, int n, int* tagOut);
// Field n's text form: the whole value (code 0), the head ("*") or the
// first subfield with the code (either case).
std::string FieldText(TKavroSpace* space, int shelf, int n, char code);
// The same for occurrence occ of the tag; empty when there is none.
std::string OccurrenceText(TKavroSpace* space, int shelf, int tag, int occ, char code);
// Lines as a string list splits them (a final line break adds none).
std::vector<std::string> TextLines(const std::string& text);
// Line occ of global variable `variable`, or its subfield `code`.
std::string GlobalLine(TKavroSpace* space, int variable, int occ, char code);
// Drops `offset` characters, then keeps `length` (each only when above 0).
std::string CutCharacters(const std::string& value, int offset, int length);

}  // namespace unifor
}  // namespace fmt_64
