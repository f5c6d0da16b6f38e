// Adding and removing single postings of the inverted file, and the block
// primitives of the dictionary B-tree that the bulk loader shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inv_format.h"

namespace kavro_01 {
struct TKavroSpace;
}

namespace kavro_32 {

using kavro_01::TKavroSpace;

// Adds a posting to a term (adding the term when it is new), in the
// partition the term belongs to. The term is used as given (1 to
// kInvMaxKeyLen bytes). A posting whose MFN is negative is ignored. An equal
// posting already present is stored again, before it. 0; -100 memory; -401
// inverted-file error, an invalid term or position, or a failed write (the
// files are then left as they were).
int InsertTerm(TKavroSpace* space, const char* term, const kavro_01::TifpItemPosting& posting);
// InsertTerm that leaves the list alone when an equal posting is already
// there; *inserted (when given) tells which happened. Index changes made
// this way can be repeated without harm.
int InsertTermOnce(TKavroSpace* space, const char* term, const kavro_01::TifpItemPosting& posting,
                   bool* inserted = nullptr);
// Readies the memory that inserting postings of these terms will touch
// first (where the dictionary and the lists of terms seen before lie), so
// that a record's insertions wait for it together rather than one after
// another. Neither the files nor what a look-up finds change.
void PrefetchTerms(TKavroSpace* space, const std::vector<std::string_view>& terms);
// Removes one posting of a term; 0 also when the term or the posting is
// absent. The term stays in the dictionary when its last posting goes.
int DeleteTerm(TKavroSpace* space, const char* term, const kavro_01::TifpItemPosting& posting);

// Transactions over the space's inverted file (main and partitions): every
// insertion and deletion until Commit lands in the files together or not
// at all, also when the process is killed (see inv_cache.h). Without an
// open transaction each InsertTerm / DeleteTerm is a transaction of its
// own. Begin is false when the files are not open for writing through the
// engine (the changes then go straight to the files).
bool BeginTermTxn(TKavroSpace* space);
// False when the changes could not be made durable or applied; a journal
// that was written completes them at the next opening for writing.
bool CommitTermTxn(TKavroSpace* space);
// The same as a result code: 0; -400 when a file of the inverted file or
// its journal could not be written or grown (a full disk above all), with
// the warning "Write failed: <path> (<reason>)" (app::WarnWriteFailed):
// the index stays as it was, or its journal completes the change later;
// -300 when another process held the index's change lock for longer than
// the database's wait (ChangeWaitSeconds), and nothing was written; -401
// for any other failure.
int CommitTermChanges(TKavroSpace* space);
void AbortTermTxn(TKavroSpace* space);
// Completes a change that a writer killed while applying it left in the
// journal of the space's inverted file (main and partitions), or settles
// what it left otherwise; writers call it under the database's mutex before
// their first change. True for a space without an inverted file; false when
// a complete journal could not be applied.
bool RecoverTermTxn(TKavroSpace* space);

// Writes leaf block 1 (the first term, pointing at its segment) and node
// block 1 (the root, one item 0x01 -> leaf 1) of a new dictionary, built in
// the context's l01Block and n01Block. False when a write failed.
bool InitN_Base(kavro_01::TSpaceTrm* trm, int l01File, int n01File, std::string_view term, int64_t offset);
bool InitN(kavro_01::TSpaceTrm* trm, std::string_view term, int64_t offset);
// Writes block `root` as a new root with the items 0x01 -> left and key -> right.
bool InitN0(int n01File, kavro_01::TBlock& buffer, int32_t root, std::string_view key, int32_t left, int32_t right);
// Inserts an item {key, value} at position (1 .. terms + 1); with write the
// block is written as block `number`. It does not test for room.
bool Insert_Term_In_Block(int file, kavro_01::TBlock& block, int32_t number, std::string_view key, int64_t value,
                          int position, bool write);
// True when an item with this key fits into the block's free gap.
bool IsPlace_In_Block(const kavro_01::TBlock& block, std::string_view key);
// Splits a full block `number` into itself and the new block `newNumber`,
// inserting the item {key, value} at position; key receives the new block's
// first key (the separator for the parent). The right neighbour's prev is
// repointed. False, with nothing written, when the key is empty or longer
// than kInvMaxKeyLen or the item does not fit after the split; false also
// when a write failed.
bool Divide_Block(int file, kavro_01::TBlock& block, kavro_01::TBlock& newBlock, int32_t number, int32_t newNumber,
                  std::string& key, int64_t value, int position);
// Inserts an item into an in-memory special index: items holds n - 1 items
// in order of their first posting, with room for n. Returns the index (from
// 0) the item went to.
int insert_special(TKavroSpace* space, kavro_01::TifpSpecial* items, int n, const kavro_01::TifpSpecial& item);

}  // namespace kavro_32
