// Inverted files for the tests: made through the engine's own insertion code
// (this file) or written byte by byte for layouts the engine only reads
// (inv_builder.h), and read back as plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inv_format.h"
#include "space.h"
#include "testutil/TestDb.h"

namespace invtest {

// A posting as its eight words, so that tests can compare and print them.
using Words = std::array<uint32_t, 8>;
struct TermPostings {
  std::string term;
  std::vector<Words> postings;
  bool operator==(const TermPostings& o) const { return term == o.term && postings == o.postings; }
};
using Index = std::vector<TermPostings>;

kavro_01::TifpItemPosting Posting(uint32_t mfn, uint32_t tag = 1, uint32_t occ = 1, uint32_t cnt = 1,
                                  uint32_t w5 = 0, uint32_t w6 = 0, uint32_t w7 = 0, uint32_t w8 = 0);
Words WordsOf(const kavro_01::TifpItemPosting& p);
kavro_01::TifpItemPosting PostingOf(const Words& w);

// Sorts terms by the key order and each term's postings by posting order.
void Normalize(Index& index);

// An application context and a space holding only an inverted file.
struct InvSpace {
  testdb::AppPtr app;
  testdb::SpacePtr space;
  kavro_01::TKavroSpace* get() const { return space.get(); }
};

// Creates (or empties) base + ".n01", ".l01", ".ifp".
void CreateEmptyInv(const std::string& base);
// Opens the inverted file at base on a new context; throws when it fails.
InvSpace OpenInv(const std::string& base, bool write, bool plus = false);
// Creates empty files, inserts every posting of the index through
// kavro_32::InsertTerm and returns the space, still open for writing.
InvSpace MakeIndex(const std::string& base, const Index& index, bool plus = false);

// The postings of the current term, read with the posting cursor.
std::vector<Words> CurrentPostings(kavro_01::TKavroSpace* space);
// Every term from the first, with its postings, by lookup and next-term steps.
Index DumpForward(kavro_01::TKavroSpace* space);
// From the given term (looked up) backwards to the first term.
Index DumpBackwardFrom(kavro_01::TKavroSpace* space, const std::string& last);
// The postings of one term (empty when it is absent).
std::vector<Words> PostingsOf(kavro_01::TKavroSpace* space, const std::string& term);


// ---- strict structural check from the bytes ---------------------------------

// What CheckInvFiles found: the problems (empty when the files are sound) and
// every term with its postings as the bytes hold them, in dictionary order,
// with the count stored in its first segment header.
struct InvCheckReport {
  std::vector<std::string> problems;
  Index index;
  std::vector<int32_t> storedTotals;  // parallel to index
  int nodeLevels = 0;                 // levels of node blocks above the leaves (deepest partition)
  int leaves = 0;                     // leaf blocks reached
};

// Reads base + ".n01", ".l01", ".ifp" (and the ten partitions when ".inv"
// names nine boundary terms) as plain bytes, without the engine's reader,
// and checks the whole structure: the control record against the file sizes;
// every block reached from the root once, with its own number, a sane item
// array and packed keys in strictly ascending key order; node levels of one
// height whose separators bound their children's keys and are the first
// key of the child they name, the leftmost block of each level starting
// with the low key; every level chained through prev and next in key
// order, the leaves from block 1; every term's segment chain (or
// special-layout index and its segments) inside the data, without cycles,
// postings strictly ascending across the chain, later segments' totals equal
// to their counts and the first segment's total equal to the postings of the
// whole chain; no two live segments overlapping.
InvCheckReport CheckInvFiles(const std::string& base, bool plus = false);

}  // namespace invtest
