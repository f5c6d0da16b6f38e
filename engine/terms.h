// The term dictionary of a database space: opening and closing the inverted
// file (with its ten partitions when present), looking a term up and
// stepping to the next or previous term. Every step leaves the space on a
// term with the posting cursor before that term's first posting.
//
// Term buffers are the caller's: they are read as NUL-terminated text and
// receive at most kInvMaxKeyLen bytes plus a NUL (kInvTermBufSize bytes).
// Results: 0 found or positioned; -202 not found, the buffer holds the next
// term; -203 past the last term; -204 before the first term; -300 another
// process was changing the index for longer than the database's wait; -401
// inverted-file error; -100 out of memory.
#pragma once

#include <cstdint>
#include <string>

#include "app_context.h"
#include "inv_format.h"
#include "result_codes.h"
#include "space.h"

namespace kavro_32 {

using kavro_01::TKavroSpace;

// Opens path + ".n01", ".l01", ".ifp" read-only (and the partitions named by
// path + ".inv" when it lists exactly nine terms and all ten open). In client
// mode only the remote cursor is set up. 0, -401, -100; -300 when another
// process kept changing the dictionary's header for longer than the wait
// (the open failure then says so, and no file stays open).
int Kavroinitterm(TKavroSpace* space, const char* path);
// The same for writing (index update and load).
int Kavroinitterm_write(TKavroSpace* space, const char* path);
// Kavroinitterm for the dictionary rebuild, the one remedy of an inverted
// file that cannot be read: when the three main files open but the root
// word of ".n01" cannot be read (1 to 3 bytes, or a negative block
// number), the space keeps no open inverted file, only its path, and 0 is
// answered (InvertedFileToRemake then holds). Every other failure answers
// as Kavroinitterm does.
int KavroInitTermToRemake(TKavroSpace* space, const char* path);
// True when the space's inverted file was left closed by
// KavroInitTermToRemake: a load of a complete index replaces it.
bool InvertedFileToRemake(const TKavroSpace* space);
// Closes the main files, every partition and the client cursor.
void Kavrocloseterm(TKavroSpace* space);
// Opens the space's inverted file again, as it was opened (for reading, or
// for writing), when its ".ifp" is no longer the file at the path (a load,
// or the whole database, put other files there). 0 also when nothing is at
// the path; otherwise the open's result.
int ReopenTermFilesAtPath(TKavroSpace* space);
// Sets and returns the current partition of the term: 1 + the number of
// boundary terms sorting strictly below it; 0 when not partitioned.
int KavroGetTermInvIndex(TKavroSpace* space, const char* term);

// Looks a term up. Trailing blanks and control bytes are cut from the buffer
// first. With useHook and a find hook installed, the hook answers.
int Kavrofind_base(TKavroSpace* space, char* term, bool useHook);
int Kavrofind(TKavroSpace* space, char* term);
// Kavrofind for a walk that starts at the term: a term below the first one
// of a partitioned dictionary (-204) stands on that first term as a miss
// anywhere else does, and answers -202 as that miss does.
int KavrofindForWalk(TKavroSpace* space, char* term);
// Next / previous term after the current one, across partitions. The
// buffer only receives the answer: the step goes on from the space's
// position (after -203 the previous term is the last one again, after -204
// the next is the first), and after another process's change from the key
// it stood at, so that a walk never repeats a term or goes back.
int Kavronxtterm_base(TKavroSpace* space, char* term, bool useHook);
int Kavronxtterm(TKavroSpace* space, char* term);
int Kavroprevterm_base(TKavroSpace* space, char* term, bool useHook);
int Kavroprevterm(TKavroSpace* space, char* term);

// Binary search inside one block: pos = the first item whose key is not
// below the term, clamped to the item count. Returns 0 when that key equals
// the term, > 0 when it is above, < 0 when every key is below (pos 0 for a
// block without items).
int findterm_in_block(const kavro_01::TBlock& block, const char* term, int termLen, int& pos);

// Key i of a block as stored, whole (a term buffer may hold only a cut of
// it); empty when there is no item i.
std::string StoredKey(const kavro_01::TBlock& block, int i);

// The term context of the current partition, or the main one (then the
// current partition becomes 0); null when it is missing.
kavro_01::TSpaceTrm* CurrentTermContext(TKavroSpace* space);

// Reads n bytes at pos of one of a term context's files through the page
// cache that the engine's own reads of those files go through; false on a
// short read. For a reader beside the engine's walks (the inverted-file
// check): what one of them read, the other finds at hand.
bool ReadTermFile(int fd, int64_t pos, void* buf, size_t n);
// Forgets what this process's page cache holds of the space's inverted
// files (main and partitions), so that the reads after it see the files as
// they stand, whatever changed them behind the engine's back.
void ForgetTermFilePages(TKavroSpace* space);

// Another process may change the files between any two reads. A read that
// combines several (a lookup descends the tree, a walk moves to the next
// leaf or segment) is run again until it saw one state of the files; the
// context it leaves current then records that state (readGen). While a live
// writer is in the middle of a change the read waits for it to end (on the
// lock the writer holds, so a stalled writer costs no spinning) and runs
// again; when the database's wait for a writer ([MAIN] RELAY_RECTIME,
// kDefaultChangeWaitSeconds) runs out first, the read answers that the
// index is busy (-300), never what it read meanwhile. A writer killed while
// applying a change leaves the files unsettled until a reader or the next
// writer completes it; when it cannot be completed (a full disk), the first
// run stands and the read answers -401 (HalfMade). The usual read, which
// finds the files settled before and after, takes no lock and no clock.
class ConsistentRead {
 public:
  explicit ConsistentRead(TKavroSpace* space);
  // True on the first run when the current context's position was read in
  // the state the files are in now: a walk may go on from it. Otherwise the
  // run must find its place afresh.
  bool Fresh() const { return fresh_; }
  // After a run: true when it stands (it saw one state, the files hold half
  // of a change that cannot be completed, or the wait ran out); false when
  // it must run again.
  bool Done();
  // After Done: the files hold half of a change that cannot be completed
  // now, so that what the run read is no state of the index.
  bool HalfMade() const { return halfMade_; }
  // After Done: another process was still changing the index when the
  // wait ran out, so that what the run read is no state of the index.
  bool Busy() const { return busy_; }

 private:
  void Start();
  bool Await(bool changing);
  TKavroSpace* space_;
  int attempt_ = 0;
  uint64_t before_ = 0;
  bool settled_ = true;
  bool fresh_ = false;
  bool halfMade_ = false;
  bool busy_ = false;
  bool timed_ = false;    // deadline_ is set
  int64_t deadline_ = 0;  // CLOCK_REALTIME nanoseconds
  int pauseMicros_ = 0;   // of a wait without a usable lock
};

// Why an open failed with -300 (backup::LastOpenFailure's reason).
constexpr const char* kIndexBusyReason = "another process is changing the index (-300), try again";

// How long a reader waits for another process's change to the index when
// the main ini does not say ([MAIN] RELAY_RECTIME, 1 to 300 seconds): the
// wait that writers of the database give one another.
constexpr int kDefaultChangeWaitSeconds = 5;
// The wait of the space's database for another process's change, in
// seconds: a reader's for a writer in the middle of one, a writer's for the
// index's change lock.
int ChangeWaitSeconds(const TKavroSpace* space);
// The same for a space given as `const void*`: what a change of the index
// asks only when the change lock is not free at once (inv::ChangeWait).
int ChangeWaitSecondsOf(const void* space);

// The number of changes applied so far to the space's inverted file by the
// writers of every process: true with `generation` set while no change is
// being applied, false while one is (nothing read then may be kept). Files
// without a change counter always answer true with generation 0.
bool KavroInvGeneration(const TKavroSpace* space, uint64_t& generation);

// A search reads the dictionary through look-ups and steps that answer
// codes; one that fails (-401: a block that cannot be read or does not fit
// its place, or a term's list that cannot; -300: another process was
// changing the index for longer than the wait; -100) must not pass for a
// term that is not there, nor a list cut short for a shorter one.
// Kavrofind, Kavronxtterm and Kavroprevterm, and a posting step that fails
// otherwise than at the end of the list, note the first such code in the
// space's application context (and so may whoever replays their answers);
// a watch
// kept over a search gives the first one noted since it began. Watches
// nest: an outer one also sees what an inner one saw. A watch costs a few
// loads and stores (a posting walk keeps one over each of its steps).
void NoteDictionaryFault(TKavroSpace* space, int rc);
// The codes above: a read of the dictionary that failed, whose answer is no
// term and no end of a walk.
inline bool IsDictionaryFault(int rc) { return rc == kInvertedFileError || rc == kNoMemory || rc == kDbLocked; }
class DictionaryFaultWatch {
 public:
  explicit DictionaryFaultWatch(TKavroSpace* space) {
    if (space == nullptr || space->app == nullptr) return;
    app_ = space->app;
    saved_ = app_->dictionaryFault;
    app_->dictionaryFault = 0;
  }
  ~DictionaryFaultWatch() {
    if (app_ != nullptr && saved_ != 0) app_->dictionaryFault = saved_;
  }
  DictionaryFaultWatch(const DictionaryFaultWatch&) = delete;
  DictionaryFaultWatch& operator=(const DictionaryFaultWatch&) = delete;
  // The first failure code noted since the watch began, 0 when none.
  int Fault() const { return app_ != nullptr ? app_->dictionaryFault : 0; }

 private:
  app::KavroAppContext* app_ = nullptr;
  int saved_ = 0;
};

// Runs run(fresh) under a ConsistentRead and returns the result of the run
// that stands.
template <typename Run>
int Consistent(TKavroSpace* space, Run run) {
  ConsistentRead read(space);
  for (;;) {
    const int rc = run(read.Fresh());
    if (read.Done()) return read.HalfMade() ? kInvertedFileError : read.Busy() ? kDbLocked : rc;
  }
}

}  // namespace kavro_32

// Opens partition n (1..10) of the inverted file at path with the given open
// mode into its slot. 0, -401, -100.
int KavroInitTermIndex(kavro_01::TKavroSpace* space, const char* path, int n, int mode);
// Closes partition n; nothing when it is not open.
void KavroCloseTermIndex(kavro_01::TKavroSpace* space, int n);
// The local lookup with the partition choice (the buffer trimmed first), no
// hook and no server.
int Kavrofind00(kavro_01::TKavroSpace* space, char* term, bool stepToNextLeaf);
// The lookup in the current partition. With stepToNextLeaf a term that lies
// between two leaves is answered by stepping into the next leaf; without it
// the next leaf's first term is only copied into the buffer and the cursor
// is not positioned.
int Kavrofind0(kavro_01::TKavroSpace* space, char* term, bool stepToNextLeaf);
// Kavrofind0 for a caller that needs the term's place but not the posting
// cursor positioned (a writer, or a posting walk that finds its own place
// again): the cursor is left without a current posting.
int Kavrofind0ForWrite(kavro_01::TKavroSpace* space, char* term);
