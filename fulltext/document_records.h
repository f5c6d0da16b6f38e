// Catalogue records made for document files, and the index and full-text
// actualisation of a list of catalogue records.
#pragma once

#include <string>

#include "Lists.h"
#include "run_settings.h"
#include "space.h"

namespace kavroa {

// Makes a new catalogue record for the document: field 955 holds its path
// (with a "\" in front when it has a folder part), the database's template
// format ([Main] AddText_ShablonPFT, default "shablon") makes the fields
// from it, and the check format ([Main] DBNFLC, default "dbnflc") may
// refuse it. 0 and the record written (marked full text not actualised in
// a plus database); -603 refused by the check; -100 without a space ready
// for index updates; else the write's code. `message` tells why no record
// was written, or that the check format is missing.
int KavroAddText(kavro_01::TKavroSpace* space, const std::string& path, std::string& message);

// Counts of one actualisation.
struct ActualIfCounts {
  int indexed = 0;     // index updates that succeeded
  int extracted = 0;   // full-text extractions run
  int failed = 0;      // index updates and extractions that failed
};

// Opens the database, updates the index of every MFN of `mfns` and, in a
// plus database, extracts the full text of every MFN of `ftMfns` (of
// `mfns` when ftMfns is null or empty), each once, when its document (955
// ^A) is a PDF; a record without a document loses the pages it still has.
// Returns 0, the code of the open, -999 when a stop ended it, else the
// first failure (a record that does not read is one); counts go to
// `counts` when given.
int ActualIfFTMfnList(KavroaCtx* ctx, const std::string& dbName, const kavro_01::TIntList* mfns,
                      const kavro_01::TIntList* ftMfns, ActualIfCounts* counts = nullptr);

}  // namespace kavroa
