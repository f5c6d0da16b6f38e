// From a search operand to postings: the search objects of a context, the
// operand language (quotes, qualifiers, truncation, ranges, morphology), the
// cache-aware dictionary reads, the postings collected for the positional
// operators, the morphology database of a context, and the search terms of
// a free text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01
namespace app {
struct KavroAppContext;
}
namespace Bitarr {
class TBitList;
}

namespace Tmthrd_32 {

using kavro_01::TKavroSpace;

// Makes the term cache, the page lists and the page filter of the context,
// each only when it is missing.
void Tmthrd_32_init(app::KavroAppContext* ctx);

// Marks in `mfns` the records where the operand occurs (and, when given, the
// tags and occurrences in `tags` / `occs`), reading no posting beyond the
// limits (-1: none; 0: nothing can match). `boolean` is set for Boolean
// search: it decides how a trailing "@" is read.
void TrmPostProc_Range(TKavroSpace* space, const char* dbName, const std::string& operand, int op,
                       Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                       int tagLimit, int occLimit, bool boolean);
void TrmPostProc_Range(TKavroSpace* space, const char* dbName, const std::string& operand, int op,
                       Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                       int tagLimit, int occLimit);
void TrmPostProc_RangeNew(TKavroSpace* space, const char* dbName, const std::string& operand, int op,
                          Bitarr::TBitList* mfns, Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit,
                          int tagLimit, int occLimit);

// TrmPostProc_Range that also appends every posting it marks, as (MFN, tag,
// occurrence, position), to `marked` (in reading order; may hold repeats).
void TrmPostProc_Collect(TKavroSpace* space, const std::string& operand, Bitarr::TBitList* mfns,
                         Bitarr::TBitList* tags, Bitarr::TBitList* occs, int mfnLimit, int tagLimit, int occLimit,
                         bool boolean, std::vector<std::array<int, 4>>* marked);

// Appends to `list` (groups of MFN, tag, occurrence, position; kept sorted
// and without repeats) the postings of the operand that lie in the candidate
// records, tags and occurrences (null sets admit everything).
void TrmPostCash(TKavroSpace* space, const std::string& operand, const Bitarr::TBitList* candidates,
                 const Bitarr::TBitList* tags, const Bitarr::TBitList* occs, kavro_01::TIntList* list);

// The same postings as groups of four, sorted and without repeats, for the
// positional pass of the step evaluation.
void CollectPostings(TKavroSpace* space, const std::string& operand, const Bitarr::TBitList* candidates,
                     const Bitarr::TBitList* tags, const Bitarr::TBitList* occs,
                     std::vector<std::array<int, 4>>& groups);

// Marks, from an operand's postings list, the tags of record `mfn` (tag 0),
// the occurrences of one tag (occ 0) or the word positions of one
// occurrence. Positions are marked as the operator asks: 5, a window of
// `number` positions ending at each posting; 6, the start of a sequence of
// which the operand is element `number` (from 0). A bound of -1 means none,
// 0 marks nothing; values above the bound are not read.
void TrmPostCashProc(const kavro_01::TIntList* list, Bitarr::TBitList* out, int bound, int mfn, int tag, int occ,
                     int unused, int number, unsigned char op);

// Attaches a morphology database to its own application context with the
// term prefix of searched terms (an empty prefix keeps the context's).
void InitMorph(TKavroSpace* morph, const char* prefix);
void InitMorphPrefix(TKavroSpace* space, const char* prefix);
// The context of the space has no morphology database any more (the space
// is not closed; the switch and the prefix stay).
void ClearMorph(TKavroSpace* space);
// Cuts a term right after its first "$" and lists the comma-separated
// endings written after it. `endings` may be null.
void InitFlexList(std::string& term, kavro_01::TStringList* endings);

// The search words of a UTF-8 text, upper-cased, widened by the forms of the
// morphology database (may be null) or, with `stem`, by their stems.
void ExtractTermsFromText(TKavroSpace* space, TKavroSpace* morph, const std::string& text, bool stem,
                          kavro_01::TStringList* out);

// Postings read from inverted files by searches of this process (for tests
// that check how far a search reads).
int64_t PostingsRead();

}  // namespace Tmthrd_32

// A place in a search operand that the operand language reads otherwise
// than its writer may expect: the byte of the operand where it starts and
// what happens there.
struct OperandNote {
  size_t offset = 0;
  std::string reason;
};

// A search operand taken apart. ReadOperand is the one reading of the
// operand language: the term look-up searches what it gives, and the check
// of an expression warns with its notes.
struct OperandParts {
  std::string term;          // quotes, qualifier and suffix taken off; NFC, cut as index terms are
  std::string upper;         // a range's upper bound, likewise
  bool range = false;        // "[...]": every term from `term` to `upper`
  bool prefixBound = false;  // the upper bound ended in "$": the terms that begin with it count too
  bool trunc = false;        // a trailing "$": every term that begins with `term`
  bool morph = false;        // a trailing "@", read as a morphology request
  std::vector<int> tags;     // the qualifier's field tags; empty admits every tag
  std::vector<OperandNote> notes;
};

// Reads an operand as written in a step: a range "[...]", quotes and a
// qualifier "/(...)" (FindEndQuote), then a trailing "@" (when
// `morphAllowed`, not in a range) or "$". The qualifier of an upper bound
// has no effect.
OperandParts ReadOperand(const std::string& operand, bool morphAllowed);

// Takes quotes and a qualifier "/(...)" off the term; the qualifier's inside
// (without the closing parenthesis) goes to `qualifier`.
void FindEndQuote(std::string& term, std::string& qualifier);
// Appends the tags of a qualifier text ("200,210"): the comma-separated
// pieces that are whole decimal numbers from 1 to the largest int. Any
// other piece counts for nothing; a number never wraps into a tag.
void ParseQualification(const std::string& text, kavro_01::TIntList* tags);
// Stem fallback of a word the morphology database does not know: true when
// the (possibly shortened) term is to be searched by truncation.
bool Trunc(std::string& term, const char* prefix);
// Cuts a search term as index terms are cut: at a character boundary, never
// longer than an index term.
void CutSearchTerm(std::string& term);

// Dictionary reads that serve a term from the context's term cache, or
// (bypass, or the cache switched off) from the inverted file. `buffer` is the
// context's term buffer (kInvTermBufSize bytes) holding the term.
int kavrofindNew(kavro_01::TKavroSpace* space, char* buffer, const std::string& term, const std::string& cacheName,
                 bool bypass);
int kavronpostsnew(kavro_01::TKavroSpace* space, bool bypass);
int kavronxtpostnew(kavro_01::TKavroSpace* space, bool bypass);
int kavropostingnew(kavro_01::TKavroSpace* space, int word, bool bypass);
// Page bookkeeping of ranked search over plus databases: true when the
// current posting is to be skipped.
bool AddMfnPage(kavro_01::TKavroSpace* space, int mfn, bool boolean, bool bypass);
