// A job that changes a database (a dictionary build, a reorganisation, a
// merge, a backup and restore) or must see it still (a check) holds it from
// its first step to its last. Its steps are library functions that, run
// alone, each take the database's lock word and give it back; between two
// of them a writer would get in, and the next step would throw its work
// away. So a job takes the word once and its steps join that hold:
//
// - the word is set in one hold of the database's mutex, beside a claim,
//   the file <master>.job, which the job's process holds (flock) while the
//   job lasts and which names the job: writers of other processes are
//   refused with -300 by the word, as by any lock word;
// - an unlock of the word, from any process, is refused while a live job
//   holds it, with a warning that names the job (JobAtWork); a job that
//   ended without giving the word back (killed) leaves the word set and its
//   claim unheld, and the word is then a word left set, which an unlock
//   clears as before;
// - a step of the job (a JobHold of the same process on the same database)
//   joins the hold: it neither refuses on the job's word nor clears it, and
//   the job's own changes pass the word (LockWordTest).
//
// Worker processes that a job forks share its claim (the descriptor is
// shared) and count as the job.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "mst_format.h"
#include "space.h"

namespace kavro_32 {

constexpr const char* kExtJobClaim = ".job";

// What a job is, in the words of the warning of a refused unlock: "The lock
// word of <db> is held by <what> at work (<detail>): it is cleared when
// <the> ends".
struct JobKind {
  std::string_view what;
  std::string_view the;
};
inline constexpr JobKind kJobMerge{"a merge", "the merge"};
inline constexpr JobKind kJobDictionaryBuild{"a dictionary build", "the build"};
inline constexpr JobKind kJobReorganisation{"a reorganisation", "the reorganisation"};
inline constexpr JobKind kJobBackup{"a backup", "the backup"};
inline constexpr JobKind kJobRestore{"a restore", "the restore"};
inline constexpr JobKind kJobCheck{"a check", "the check"};
inline constexpr JobKind kJobCells{"a cell build", "the cell build"};
inline constexpr JobKind kJobDump{"a dictionary dump", "the dump"};

class JobHold {
 public:
  // `detail` goes into the warning's brackets; empty: the process id.
  explicit JobHold(JobKind kind, std::string detail = {});
  ~JobHold();  // Release()
  JobHold(const JobHold&) = delete;
  JobHold& operator=(const JobHold&) = delete;

  // Holds `space`'s database for the job: sets its lock word with the
  // claim, in one hold of the database's mutex (waiting at most `wait`
  // seconds), or joins the hold of this process that has it already. 0;
  // -300 when the word is set by anyone else (another job at work, a
  // task's lock, a word left set) or the mutex is not obtained; -400 when
  // the word or the claim cannot be written (with the host's warning);
  // -100 without a master file.
  int Take(TKavroSpace* space, int wait);
  // A catalogue and its full-text companion (or null) in one hold of their
  // shared mutex: both or neither. A step that opens the catalogue's master
  // file anew opens its companion anew: the companion's word is given back
  // through the companion the catalogue has then.
  int Take(TKavroSpace* catalogue, TKavroSpace* companion, int wait);
  // Takes over a word that was set and left for a later step (Keep): the
  // claim is made without a test of the word. 0 or -400 as Take.
  int Adopt(TKavroSpace* space, int wait);
  // Gives back what this hold took (the words it set are cleared and their
  // claims removed in one hold of the mutex); what it joined stays with the
  // hold it joined. In a process forked from the holder, nothing.
  void Release();
  // Lets the words this hold set stay set for a later step of another hold
  // (Adopt), and drops their claims.
  void Keep();
  // True when the hold has (or joined) a database.
  bool held() const { return !taken_.empty(); }

 private:
  struct Taken;
  int TakeAll(const std::vector<TKavroSpace*>& spaces, int wait, bool adopt);
  void Let(bool clear);
  static void Let(Taken& taken);

  JobKind kind_;
  std::string detail_;
  std::vector<Taken> taken_;
  pid_t pid_;
};

// True when a JobHold of this process holds the space's database: the
// job's own steps and changes.
bool HeldByThisProcess(TKavroSpace* space);
// The warning of a lock word that a live job holds (of any process, this
// one too), as above; empty when none does. A claim that no live job holds
// is removed.
std::string JobAtWork(TKavroSpace* space);
// Removes a claim that no live job holds (in a hold of the database's
// mutex, where no job takes a word meanwhile).
void RemoveDeadClaim(TKavroSpace* space);
// The lock-word test of a change of the database whose main control
// record has `word`: -300 when the word is set and the change is not the
// holding job's own (nor, with the space's passesTaskLock, a change through
// a word that no job at work holds); 0 otherwise.
int LockWordTest(TKavroSpace* space, int32_t word);
// The same test, reading the main control record: 0, -300, -400, -100.
int LockedAgainst(TKavroSpace* space);

}  // namespace kavro_32
