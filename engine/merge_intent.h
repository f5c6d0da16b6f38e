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
// kill), which removes it.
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

}  // namespace kavro_32
