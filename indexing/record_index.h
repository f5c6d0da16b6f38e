// Keeping the inverted file in step with record writes: the terms a record
// contributes by its field-selection table, the update of one record's
// index entries after a write, and the application of link-line files.
#pragma once

#include <cstdint>

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIfpPostingList;
}  // namespace kavro_01

namespace recif {

using kavro_01::TIfpPostingList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

// Work area of one index update (also of term extraction and the full-text
// extraction, which use only its lists). Everything is made by
// IfUpdateGetMem_new and released by IfUpdateFreeMem_new.
struct RecIfContext {
  TKavroSpace* writeSpace = nullptr;   // second space on the same files, for writing
  TStringList* newTerms = nullptr;     // terms of the new version; int object = index in postings
  TStringList* oldTerms = nullptr;     // terms of the old version
  TStringList* ftNewTerms = nullptr;   // full-text terms; int object = index in ftPostings
  TStringList* ftOldTerms = nullptr;
  TIfpPostingList* ftPostings = nullptr;  // int object: 0 new version, 1 old version
  TIfpPostingList* postings = nullptr;    // the same for the ordinary terms
  TStringList* lines = nullptr;        // scratch: occurrences of one line's output
  TStringList* words = nullptr;        // scratch: words of one occurrence
  // Result code of the first field-selection line whose format failed to
  // prepare or run (0 none). MyKavroRecTerm sets it, keeps an earlier code
  // and adds no terms of the failing line; the terms are then incomplete
  // and must not be applied as the record's terms.
  int fstError = 0;
  // Result code of the extraction of the record's PDF document (method 9
  // in a run with options; 0 none or done): MyKavroRecTerm keeps the first
  // failure, and the caller clears it before each record.
  int documentError = 0;
};

// Options of a term run.
struct KavroaRecTermParams {
  bool skipFullText = false;  // no full-text words (method 5), no PDF extraction (method 9)
  int32_t methodFilter = 0;   // 0 all lines, 1 all but methods 5 and 9, 2 only methods 5 and 9
  int32_t linkFile = -1;      // descriptor for the PDF extraction's link lines; -1 none
};

// ---- the field-selection table -------------------------------------------

// Runs every current line of the space's field-selection table over the
// record in `shelf` and appends each term (with the index of its posting as
// int object) and posting (int object 1 when `old`, else 0) to the lists.
// Full-text words go to the full-text lists when both are given.
void MyKavroRecTerm(RecIfContext* ctx, TKavroSpace* space, int shelf, TStringList* terms, TStringList* ftTerms,
                    TIfpPostingList* postings, TIfpPostingList* ftPostings, bool old,
                    const KavroaRecTermParams* params);
void MyKavroRecTerm(RecIfContext* ctx, TKavroSpace* space, int shelf, TStringList* terms,
                    TIfpPostingList* postings, bool old);

// Line splitters: each adds the words of an occurrence with their positions
// as int objects. Lines (0); texts between "<" and ">" (2); texts between
// "/" and "/" (3).
void StrToTerms0(const char* text, TStringList* words);
void StrToTerms2(const char* text, TStringList* words);
void StrToTerms3(const char* text, TStringList* words);

// ---- the record index update ---------------------------------------------

// Brings the inverted file up to date for the record `mfn`, using `shelf`
// (and in dependency mode the next two shelves). The caller holds the
// database's named mutex. 0; -102; -301; -300/-400/-100 (database lock
// state); -605; -140/-400/-100/-609/-141 (reading the indexed version);
// -100/-401 an index change failed. The record's not-actualised marks are
// cleared only when the index change succeeded; a failed change is undone.
int KavroRecIfUpdate0(TKavroSpace* space, int shelf, int mfn);

// Makes the work area: an unopened writing space of `app` and empty lists.
// False when memory runs out (everything made is released).
bool IfUpdateGetMem_new(RecIfContext* ctx, app::KavroAppContext* app);
// Closes the writing space and deletes the lists.
void IfUpdateFreeMem_new(RecIfContext* ctx);

// Applies a file of link lines (four numbers, eight in a plus database, a
// blank and the term) to the inverted file: inserts every posting, or
// deletes them with `del`. 0, and the file is deleted (also when it could
// not be opened); -301 the writing space could not be opened; the database
// lock state; or the code of the first insertion or deletion that failed,
// in which case the file is kept, holding exactly the lines not applied.
int KavroRecIfUpdateFullText(TKavroSpace* space, const char* path, bool del);

// Test seam: the number of link lines KavroRecIfUpdateFullText reads and
// applies per batch, so that batch boundaries can be crossed with small
// files; 0 or less restores the production size of 100000.
void SetLinkBatchForTesting(int lines);

// Installs the two functions above, and the restore of a backup
// (kavroa::KavroRestoreBKP), as the index services of the engine: for
// every context made from now on and, when given, for `ctx` too. The host
// calls it once before opening applications.
void InstallIndexServices(app::KavroAppContext* ctx = nullptr);

}  // namespace recif

// Internal steps of the record index update, exposed for the engine's
// neighbours and for tests.

// Fills the work area for the space's context and opens the writing space
// (master file read-write with one shelf, inverted file for writing); the
// writing space, or null with everything released.
kavro_01::TKavroSpace* KavroInitExclusive_new(recif::RecIfContext* ctx, kavro_01::TKavroSpace* space);

// Applies the difference of two term lists, which share one posting list
// (int object 0 insert, 1 delete), to the inverted file of `target`. Equal
// (term, posting) pairs cancel out. 0, or the code of the failing change,
// after which the changes already made are undone.
int Insert_and_Delete_Terms(kavro_01::TKavroSpace* target, kavro_01::TStringList* newTerms,
                            kavro_01::TStringList* oldTerms, kavro_01::TIfpPostingList* postings);

// Replaces the current field-selection lines of the space by the full lines
// that depend on the fields that differ between the records in `newShelf`
// and `oldShelf`.
void SpecialFSTModify_NEW(kavro_01::TKavroSpace* space, int newShelf, int oldShelf);
