// The full-text procedures of database administration: index and full-text
// actualisation of records, catalogue records for document files, the page
// cache of the documents of selected records, and cleaning PDF files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "procedures.h"

namespace kavro_server_proc {

// Actualises the index, and in a plus database the full texts, of the
// listed records (the list stays the caller's). Writes "ActualIf",
// "Actualizing list", then "Done" or "Error <code>"; returns 0 or the first
// failure.
int KavroActualIf(app::KavroAppContext* ctx, std::string name, kavro_01::TIntList* mfns, std::ostream& out);
// The records of an MFN range (either end above 0) or of an MFN list file
// get their index entries rebuilt: each is marked not actualised (no new
// version is written) and actualised with the others. Without range and
// file, the records waiting for actualisation (flag 8) and for their full
// text (flag 0x100) are actualised; a database with a locked record is not
// (code 4). Logically or physically deleted records are skipped with a
// line. Returns 0 or the first failure; the counts go to the database's
// procedure log.
int KavroActualIf(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::string listFile,
                  std::ostream& out);

// One catalogue record for each document of the input (a file, a folder's
// "*.pdf" files, or a mask), made from the database's template format; a
// line per file. Returns 0, -404 for an input that names nothing, or the
// first failure.
int KavroAddText(app::KavroAppContext* ctx, std::string name, std::string input, std::ostream& out);

struct KavroFTCacheContext {
  bool deleteItems = false;            // delete the documents' cache folders instead of filling them
  int32_t selection = 0;               // 0 MFN range, 1 MFN list, 2 search
  int32_t mfnFrom = 0;
  int32_t mfnTo = 0;                   // below 1 or beyond the last record: the last record
  kavro_01::TIntList* mfnList = nullptr;  // the caller's
  ProcText searchExpression;
  ProcText sequentialCondition;
};
// Fills the page cache of the PDF documents of the selected records as the
// [FullText] switches ask, or deletes their cache folders. Returns 0, the
// code of the last failing page group, or -999 when stopped.
int KavroFTCache(app::KavroAppContext* ctx, std::string name, KavroFTCacheContext options, std::ostream& out);

// Cleans every PDF file of the input into the output folder ("i of n name
// OK" or " ERROR" a line); the output folder must not be the input's.
// Returns 0, -404 for refused input or output, or the first failure.
int KavroPdfClean(app::KavroAppContext* ctx, std::string input, std::string outputDir, std::ostream& out);

}  // namespace kavro_server_proc
