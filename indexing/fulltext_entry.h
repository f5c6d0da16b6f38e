// The entry of the full-text extraction of one catalogue record's PDF
// document, and what the extraction shares with the full-text diagnostics.
// The extraction itself lives in the full-text library, which installs it
// here at module start (SetFullTextJob); this library calls it for
// field-selection method 9 and the full-text actualisation.
#pragma once

#include <string>
#include <vector>

#include "space.h"

namespace app {
struct KavroAppContext;
}

namespace kavroa {

// The extraction job: reads its parameters from [MAIN] of the context's
// main ini and returns 0, -999 when stopped, else its first failure.
using FullTextJob = int (*)(app::KavroAppContext* ctx, int linkFile);
void SetFullTextJob(FullTextJob job);
FullTextJob GetFullTextJob();

// Puts the parameters of one extraction into [MAIN] of the context's main
// ini (PDF_FileName lower-cased, PDF_MFN, PDF_MFN_DEL, PDF_EK lower-cased,
// PDF_ACTUALIZE, PDF_GUID) and runs the job: its result, or -404 when no
// job is installed or the context has no main ini.
int KavroExtractFullTextInServer64(app::KavroAppContext* ctx, int mfn, bool del, std::string document,
                                   std::string dbName, const char* guid, bool actualise, int linkFile);

// "{" 8-4-4-4-12 hexadecimal digits "}": the only GUID that may become part
// of a search term or a mutex name.
bool IsStrictGuid(const char* text);
// The MFNs posted under the term in the space's inverted file, ascending,
// each once.
std::vector<int> PostedMfns(kavro_01::TKavroSpace* space, const std::string& term);

}  // namespace kavroa
