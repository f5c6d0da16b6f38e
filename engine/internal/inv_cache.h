// The inverted file's page cache and write transactions.
//
// Reads of the dictionary and posting files go through a process-wide cache
// of 4096-byte pages, shared by every open space of the same files. Other
// processes may write at any moment, so each group of files (one database's
// inverted file with its partitions) has a generation counter pair in shared
// memory: a writer raises `begin` before it touches the files and sets `end`
// to it afterwards. Cached pages are used only while begin == end == the
// generation they were read under, so a cache never outlives a change made
// elsewhere, and nothing is cached while a change is being applied. Each
// change also leaves a note of the pages it touched beside the counters, so
// a process that finds the generation moved forgets only those pages; when
// the notes cannot tell (too many changes came since, or one left none) it
// forgets everything. The cache is capped; at its cap it evicts the pages
// and blocks not used lately (a clock with small use counts) and keeps the
// ones every look-up passes.
//
// Writers change the files in transactions: every write lands in private
// page images, reads inside the transaction see them, and nothing reaches
// the files before Commit. Commit writes all changed byte runs to a redo
// journal beside the inverted file (one write, with a checksum), applies them
// to the files, then marks the journal empty. A writer killed at any moment
// leaves either the old state, or a complete journal that completes the
// change: the index moves from one whole state to the next, never into half
// of a change.
//
// Beside the counters lies a robust lock that every changer holds while
// `begin` is ahead of `end`. A process that finds the counters apart and can
// take the lock knows the changer died: reader or writer, it replays the
// journal (or, without one, settles the counters) before it reads on, so
// readers are neither left on half of a change nor slowed down by one. The
// lock is set up by the first process that needs it, under a file lock of
// the counters' object that dies with its holder: a set-up that a killed
// process left unfinished, or bytes that are no lock, are set up anew by
// the next process, and no state of the object keeps the files busy once
// no live process is in them.
//
// A change never half reaches the files for want of room: the files grow
// first, and when they cannot, nothing of the change is written (a commit
// then fails as if aborted; a replay leaves the files and the counters as
// they are). A replay that failed so is not tried again at every read: the
// process waits for the counters to move, or for a pause, and meanwhile
// reads answer that the files hold half a change (HalfMade).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_32::inv {

constexpr int kPageSize = 4096;
// Extension of the redo journal, after the inverted file's path.
constexpr const char* kExtJournal = ".ijn";

// Registers the open descriptors of one group of inverted files (the main
// files and the partitions of one database); `groupFd` is the main ".ifp",
// `base` the path of the files without extension. Registered descriptors
// are read through the cache and written through the active transaction.
// Unregistered descriptors are read and written plainly. A change that a
// process died in is completed here, when it can be.
void Attach(const std::string& base, int groupFd, const std::vector<int>& fds);
// Forgets a descriptor before it is closed. When it is a main ".ifp" that
// has been removed, its counters go too.
void Detach(int fd);

// Cached reads and plain-or-transactional writes of registered descriptors;
// plain positioned I/O otherwise. ReadSome gives the bytes read (0 at the
// end), -1 on error.
int64_t CachedRead(int fd, int64_t pos, void* buf, size_t n);
bool CachedWrite(int fd, int64_t pos, const void* buf, size_t n);
// Bytes in place, for the few that an insertion reads and changes: both
// stay inside one page. CachedPeek gives the bytes [pos, pos + n) where the
// page is at hand (the transaction's image, or a page kept in the cache),
// valid until the next read or write of the group; null otherwise (a miss,
// the file's end), and the caller reads them as usual. CachedSpan, inside a
// transaction of the descriptor only, gives those bytes in the
// transaction's image to be changed there, as CachedWrite would change
// them; valid until the transaction ends. Null when the bytes leave the
// page, outside a transaction, or when the page cannot be read.
const unsigned char* CachedPeek(int fd, int64_t pos, size_t n);
// The header of a posting list's first segment (20 bytes, inside one
// page), which is what a look-up wants, outside a transaction: from the
// headers kept earlier, else from a page at hand, else read alone and
// kept, without its page, under the pages' rules (forgotten with its
// page). Inside a transaction, or for other bytes, as CachedRead. False
// when fewer than n bytes could be read.
bool CachedHeadRead(int fd, int64_t pos, void* buf, size_t n);
// Look-ups to come: a dictionary leaf names the posting lists of its
// terms, and a look-up that passes it is often followed by others of
// them. ExpectHeads tells the cache of a ".ifp" where the first segments'
// headers of the lists that `leaf` names lie; a header read then brings
// those near it in the same read (CachedHeadRead). HeadsExpected says
// whether the leaf was told already (true also for unregistered files).
bool HeadsExpected(int fd, int32_t leaf);
void ExpectHeads(int fd, int32_t leaf, const int64_t* pos, size_t n);
unsigned char* CachedSpan(int fd, int64_t pos, size_t n);
// Asks the processor to fetch the line of byte `pos` where a later read
// will find it: in the cached page, or, for a page another process changed,
// in the file's mapping. Nothing else changes, and a stale or absent page
// costs nothing. Gives where the byte lies in the cached page, or null
// (also for the mapping, which is read only under the database's mutex):
// bytes that may be stale, good only for guessing what to fetch next.
const unsigned char* Prefetch(int fd, int64_t pos);
// The size of the file; inside a transaction, the size it will have.
int64_t CachedSize(int fd);
// Grows the file with zero bytes up to `size` (inside a transaction only
// when it commits).
bool Extend(int fd, int64_t size);

// Dictionary blocks in host order, kept beside the pages under the same
// rules (and never from a transaction's unsaved changes), so that a
// look-up copies blocks instead of converting them. CachedBlock gives null
// when the block is not kept.
const void* CachedBlock(int fd, int32_t number, size_t size);
// Keeps a block read while the group stood at `generation` (Generation()
// before the read); nothing is kept when a change came in between.
void KeepBlock(int fd, int32_t number, const void* block, size_t size, uint64_t generation);

// A write transaction over registered descriptors of one group.
class Txn;
// Starts a transaction over `fds` (their files are named base + suffix in
// the journal, so that replay needs no open space). Null when a descriptor
// is not registered or already in a transaction.
Txn* Begin(const std::string& base, const std::vector<std::pair<int, std::string>>& fds);
// How long a change waits for the change lock while another live process
// holds it, in seconds: a number, or a function of `arg` that is asked only
// when the lock is not free at once (a setting costs more to read than a
// free lock to take, and most changes find it free).
class ChangeWait {
 public:
  ChangeWait(int seconds) : seconds_(seconds) {}  // NOLINT(google-explicit-constructor): a plain wait
  ChangeWait(int (*ask)(const void* arg), const void* arg) : ask_(ask), arg_(arg) {}
  int Seconds() const { return ask_ != nullptr ? ask_(arg_) : seconds_; }

 private:
  int seconds_ = 0;
  int (*ask_)(const void*) = nullptr;
  const void* arg_ = nullptr;
};

// Makes the changes durable against a killed process and applies them;
// false when the journal or a file write failed (the files may then be
// part-way, and the journal, when it was written, completes them at the next
// Recover), or when another live process held the change lock for
// `waitSeconds` (nothing was written). Ends the transaction either way.
bool Commit(Txn* txn, const ChangeWait& waitSeconds);
// Why the last Commit failed when a file of the change or the journal could
// not be written or grown (a full disk above all): that file's path and
// errno. Error 0 when the last Commit succeeded or failed for another
// reason: `busy` when the change lock was not had in time, else memory.
struct CommitFailure {
  std::string path;
  int error = 0;
  bool busy = false;
};
const CommitFailure& LastCommitFailure();
// Drops every change; the files were never touched.
void Abort(Txn* txn);
bool InTxn(int fd);

// Replays a complete journal left by a killed writer and empties it, and
// settles counters that a killed changer left apart. Called by writers,
// under the database's mutex, before their first change; `groupFd` (a
// registered main ".ifp", or -1) lets the group keep the journal open.
// False when a complete journal could not be applied, or when another live
// process held the change lock for `waitSeconds` (then `busy` is set).
bool Recover(const std::string& base, int groupFd, const ChangeWait& waitSeconds, bool* busy = nullptr);
// Empties the journal of the inverted file at base (it is never removed:
// processes keep it open), once no one completes a change from it.
bool ClearJournalFile(const std::string& base);
// Forgets cached pages of the group and tells other processes to do the
// same: for changes made to the files behind the cache's back (truncation).
void Invalidate(int groupFd);
// Forgets what this process holds of the group's files, telling nobody: its
// next reads take them as they stand in the files.
void ForgetPages(int groupFd);

// Removes the name of the change counters of the inverted file whose main
// posting file had this identity: once that file is replaced or removed no
// process can open it again. Processes that still hold it keep their mapping.
void DropCounters(dev_t dev, ino_t ino);

// Readers that combine several reads (a lookup descends the tree) check
// that no change came in between: true when no change is being applied to
// the descriptor's group, with `generation` counting the changes applied so
// far; false while one is applied. Files without counters always answer
// true with generation 0.
bool Generation(int fd, uint64_t& generation);
// Waits until the change that a live process is applying to the
// descriptor's group ends, at most until `deadlineNanos` (CLOCK_REALTIME):
// the wait is on the lock its changer holds, taken and given back at once,
// so that nothing spins (setting the lock up first when it is not, within
// the same deadline). Without a usable lock it pauses `pauseMicros`
// (doubled at each call, up to 10 ms) instead. False when the deadline
// passed first. A changer that died meanwhile leaves its change to the next
// read (Generation completes it), which waits for nothing: every wait of a
// read is this one.
bool AwaitChange(int fd, int64_t deadlineNanos, int& pauseMicros);
// True when the descriptor's group holds a change that a dead process left
// half-made and that this process could not complete (the files could not
// grow, or be written): what they hold is no state of the index, and
// reading again will not change that before the next try.
bool HalfMade(int fd);

// How long a process waits before it tries again to complete a dead
// process's change that it failed to complete, unless the counters move.
constexpr int kHealRetrySeconds = 1;
// Test seam: that pause, in seconds (0: at every read).
void SetHealRetryPauseForTesting(int seconds);
// Test seam: called while this process sets up a change lock, after it
// took the set-up (a test kills the process there); null for none.
void SetLockSetUpHookForTesting(void (*hook)());

// How many changes back a process can learn which pages another process
// changed; one that missed more forgets all it cached of those files.
constexpr uint64_t kChangesNoted = 64;

// The cap of the cached pages and blocks of a process.
constexpr size_t kDefaultCacheBytes = size_t{128} << 20;
// Caps the bytes of cached pages per process (tests use a small cap). At
// the cap the cache evicts what was not used lately and keeps the rest.
void SetCacheLimitForTesting(size_t bytes);

// Test seam: the bytes the cache holds now, how many pages it has read
// from the files (its misses) since the process started, and how many
// reads of the files it made in all (pages, headers, reads past the cache).
struct CacheStats {
  size_t bytes = 0;
  uint64_t pagesRead = 0;
  uint64_t reads = 0;
};
CacheStats CacheStatsForTesting();

// Test seam: how often this process found a change in progress where it
// wanted settled files (each time a reader runs again or reads past the
// cache), and how often it completed a change that another process died in.
// `cleared` counts the times a change elsewhere could not be told page by
// page (too many came since, or one left no note) and the whole cache of
// its files was dropped; `partial` the pages a transaction changed from
// partial images (pages another process changed since this one had them);
// `failed` the times it tried to complete a dead process's change and could
// not.
struct ChangeStats {
  uint64_t met = 0;
  uint64_t completed = 0;
  uint64_t cleared = 0;
  uint64_t partial = 0;
  uint64_t failed = 0;
};
ChangeStats ChangeStatsForTesting();
// Test seam: whether the counters of the files whose main ".ifp" had this
// identity are in shared memory.
bool CountersExistForTesting(dev_t dev, ino_t ino);

}  // namespace kavro_32::inv
