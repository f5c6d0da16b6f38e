// The full-text extraction of one catalogue record's PDF document into the
// catalogue's full-text companion: one page record per page, their
// postings, the record's document field and its full-text status bit.
#pragma once

#include <string>

#include "space.h"

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
class TStringList;
}

namespace kavroextractfulltext64 {

// Runs one extraction with the parameters in [MAIN] of the context's main
// ini (kavroa::KavroExtractFullTextInServer64 puts them there). linkFile:
// an open link file that receives the link lines of every page (a bulk
// index build), or -1. Returns 0; -999 when a stop ended it; else its
// first failure (-609 a GUID that is not one, -404 a refused parameter, a
// catalogue that is not a plus database with a companion, or a companion
// whose index table makes no term of a page's field 999 by which earlier
// pages are found, -400 a missing document, one outside the document
// folders or a failed page extraction, -300 the document is being
// extracted by another process, or the code of a failed open or write).
// With the delete flag and no document name the record's pages go.
int KavroExtractFullText(app::KavroAppContext* ctx, int linkFile);

// The page number stored in subfield U (":db:name:page") of the first field
// `tag` of shelf 0, or `def`.
int ParseRecPageNum(kavro_01::TKavroSpace* space, int tag, int def);

// ConvertPDFPath, and when that names no file, the same candidates with
// each missing path component matched without regard to case (document
// names reach the job lower-cased); only a file inside the folders is taken.
// When none is, `outside` (if given) gets the first candidate that is a
// file whose real path lies outside the folders, else the empty text.
void ResolveDocument(const kavro_01::TStringList* folders, std::string name, std::string& backslashForm,
                     std::string& resolved, std::string& slashForm, std::string* outside = nullptr);

// Installs the extraction as the maintenance library's full-text job.
void InstallFullTextJob();

// Test seam: the wait for the per-document mutex in seconds (0: 1 s).
void SetDocumentWaitForTesting(int seconds);
// Test seam: called with -p once page p's record is written, and with p
// once its postings are in place too (null: none).
void SetAfterPageForTesting(void (*hook)(int page));

}  // namespace kavroextractfulltext64

namespace pdfutils {

// Whether a page of the document can be split off (the check of a document
// before its pages are extracted): 0 yes, -1 no, -2 the file is missing.
// The page is [FullText] PDFPageNumber (default 1, at most the page count);
// it is written into a folder of its own below workParent (or /tmp), which
// goes afterwards.
int PdfPageCheck(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                 const std::string& workParent);

// Copies a file to a new name in one step for its readers: an existing
// target is left alone (false).
bool PublishCopy(const std::string& from, const std::string& to);

}  // namespace pdfutils
