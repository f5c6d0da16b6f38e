// A merge's intent: a small file beside the master file that a merge of
// another database's records appends to (<base>.merging), written whole
// and made durable before the first byte is appended, and held (flock) by
// the merging process while it runs. It gives the destination part's next
// MFN and free end as the merge found them, so that what a merge that no
// longer runs left behind can be told: until its control record went in,
// nothing it appended is the database's, and the clearing of the lock word
// that it held takes it back (the versions and the entries past the count);
// once it went in, the records are the database's and the intent stays for
// the caller that needs to know (the merge procedure, run again after a
// kill), which removes it. Right before its control record the merge
// writes the intent again with what it wrote (the MFNs it gave, the free
// end after them, a digest of their entries) and the source as it read it,
// so that a run again can tell whether the target and the source still
// hold what the merge found and left.
//
// While a merge runs, its target and its sources are held by it
// (kavro_32::JobHold): no other process clears their lock words.
#pragma once

#include <cstdint>
#include <string>

#include "space.h"

namespace kavro_32 {

constexpr const char* kExtMergeIntent = ".merging";

struct MergeIntent {
  int part = 0;              // the destination's part that takes the records
  int32_t nextMfn = 0;       // its control record before the merge
  int64_t freeEnd = 0;
  int32_t shift = 0;         // of the source's MFNs
  std::string source;        // the source's master-file path
  // What the merge wrote; known (`written`) in an intent written again right
  // before the control record.
  bool written = false;
  int32_t count = 0;         // the destination MFNs it gave, from nextMfn on
  int64_t end = 0;           // the part's free end after them
  uint64_t entries = 0;      // EntriesDigest of their entries as it wrote them
  std::string file;          // FileIdentity of the part's master file
  std::string sourceStamp;   // MasterStamp of the source as it read it
};

// What became of a merge's intent found beside a master file.
enum class MergeState {
  kNone,         // no intent (or one that does not read as ours)
  kRunning,      // its merge holds it
  kPublished,    // its merge ended after its control record went in
  kUnpublished,  // its merge ended before: what it appended is nobody's
};

// Writes the intent beside the destination's master file, whole and
// durable, and holds it for this process: the descriptor that holds it, -1
// when it could not be written (nothing is left then).
int BeginMergeIntent(TKavroSpace* destination, const MergeIntent& intent);
// Puts `intent` in the place of the one that `held` holds, held from
// before it has the name: the new descriptor, after `held` is closed; -1
// when it could not be written, and `held` still holds the one in place.
int RenewMergeIntent(TKavroSpace* destination, const MergeIntent& intent, int held);
// Lets the intent go: removes it when `remove`, closes `held`.
void EndMergeIntent(TKavroSpace* destination, int held, bool remove);
// The intent beside the destination's master file and what became of its
// merge (the control record of its part, read now, against the one it
// noted).
MergeState FindMergeIntent(TKavroSpace* destination, MergeIntent& intent);
// Takes back what a merge that no longer runs appended without its control
// record going in (zeros over the master file from the noted free end on
// and over the entries from the noted next MFN on) and removes its intent;
// a published intent, or one a live merge holds, stays. Called under the
// database's mutex, while the lock word that the merge held is still set:
// nobody else appended meanwhile. False when the files could not be
// written (the intent then stays for the next try).
bool SettleDeadMerge(TKavroSpace* destination);
// Removes the intent beside the destination's master file.
void RemoveMergeIntent(TKavroSpace* destination);

// The identity of an open file in one word (device and inode): a file put
// in the place of another has another. Empty when it cannot be told.
std::string FileIdentity(int fd);
// The master file as it stands, in one word: its identity and each part's
// next MFN and free end. Any record written, emptying, restore or
// rewrite changes it; a lock does not. Empty when it cannot be read.
std::string MasterStamp(TKavroSpace* space);
// A digest of the positions that the entries of `count` local MFNs from
// `first` on of part `part` name: a write of any of those records, or
// files put in their place, changes it. False when they cannot be read.
bool EntriesDigest(TKavroSpace* space, int part, int32_t first, int32_t count, uint64_t& digest);
// The same digest of entries as they are stored (in the file's byte
// order).
uint64_t DigestOfEntries(const kavro_01::TXrfEntry* stored, size_t n);
// True when the destination still holds what the written merge of `intent`
// left there: its part's master file is the one the merge wrote (not
// emptied and written again, restored or rewritten since), counts the MFNs
// it gave, its free end lies past what it wrote, and their entries name
// the versions it wrote. Else false, with what differs in `why`.
bool MergeStillHeld(TKavroSpace* destination, const MergeIntent& intent, std::string& why);

}  // namespace kavro_32
