/*
 * Gives the keyword spellings that ReadWord compares with a collected word; the slot where it
 * matches becomes the symbol code.
 */
#include "XpftSymbol.h"

namespace xpft {

// Position is meaning: slot 7 holds IF because kSymIF is 7, so an entry inserted or removed shifts
// all later codes. Spellings must be upper case, as ReadWord converts its letters before
// comparing. Null slots belong to codes that are not spelled as keywords, such as punctuation and
// literals, and the search skips them.
const char* const kKeywordTable[kKeywordSlots] = {
    nullptr, "C", "X", "D", "N", "V",
    "G", "IF", "FI", "THEN", "ELSE", "OR",
    "AND", "NOT", "MFN", "MPL", "MPU", "MHL",
    "MHU", "MDL", "MDU", "F", "S", nullptr,
    nullptr, nullptr, "VER", "GETENV", "PUTENV", "REF",
    "A", "P", "RAVR", "VAL", "L", "LR",
    "PROC", "SYSTEM", "TRACE", "MAXMFN", "SECONDS", "RSUM",
    "RMIN", "RMAX", "FMT", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "NOCC", "NPOST", "IOCC", "CONTINUE", "BREAK", "EXIT",
    "SIZE", "TYPE", "TAG", "MD5", "FILEMD5", "REGMATCH",
    "FILENAME", "FILEPATH", "FILEEXT", "ARG", "ARGN", "NEWREC",
    "SAVE", "DELETE", "UPDMST", "UPDIF", "UPDALL", "MSTNAME",
    "DATE", "DATETIME", "DATEONLY", "SELECT", "CASE", "ELSECASE",
    "ENDSEL", "INSTR", "LEFT", "DATEX", "RIGHT", "MID",
    "CAT", "REPLACE", "REGREPLACE", "LTRIM", "RTRIM", "TRIM",
    "NEWLINE", "LAST", nullptr, nullptr, "WHILE", "OCC",
    nullptr, "DB", "SS", "SRTCASE", "SRTNOCASE", "SRTNUM",
    "SRTASC", "SRTDESC", "SORT", "NPST", "CITYPE", nullptr,
};

}  // namespace xpft
