// Helpers shared by the bulk stages: private work folders, whole reads and
// the database lock. Files created without following links and reads that
// go on after a signal (work::CreateNew, work::ReadSome) are declared in
// bulk_build.h, for the procedures use them too.
#pragma once

#include "job_hold.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bulk_build.h"
#include "run_settings.h"

namespace kavro_01 {
struct TKavroSpace;
}

namespace kavroa::work {

// Reads exactly n bytes at pos; false otherwise.
bool PReadAll(int fd, void* data, size_t n, int64_t pos);
// -516 when the last failed write ran out of room, else `other`.
int WriteFailureCode(int other);
// Writes `size` bytes as the new file `path` (CreateNew), whole; 0, or
// `code` with the run's warning (WriteFailed).
int WriteNewFile(const KavroaCtx* ctx, const std::string& path, const void* data, size_t size, int code);

// A private folder (mode 0700, mkdtemp) ".kavro-work-XXXXXX" beside
// `nearPath`, removed with everything in it when the object goes. It holds
// its owner file "owner" ("<pid>\n<stem>\n", the stem being the file name of
// `nearPath` up to its first dot, e.g. the database's name), locked
// (flock) for the folder's life by this process and the workers it forks:
// a folder whose owner file nobody holds was left by a run that was killed
// (RemoveDeadWorkDirs, bulk_build.h). The owner file is made as
// "owner.new", locked, and takes its name once it holds its text; a folder
// with no owner file that is empty, or holds only an "owner.new" that
// nobody holds, was left by a run killed while it made it, and goes too.
// A maker whose folder a cleaner took so (it found the folder or the file
// gone, or the file's lock taken) makes another.
class WorkDir {
 public:
  explicit WorkDir(const std::string& nearPath);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Makes the locked owner file; false when a cleaner took the folder
  // meanwhile.
  bool MakeOwner(const std::string& text);

  std::string path_;
  int owner_ = -1;  // the owner file, locked
};

// Runs body(1) .. body(count) in forked worker processes, at most `batch`
// at a time, and waits for them in start order (a stop request is passed on
// as SIGINT). A worker ends with its result's low byte as exit status;
// statuses are mapped back to the original codes. A worker's warnings
// (app::Warn) are the caller's: each is given to the host's warning hook of
// ctx->app in this process once the worker has ended, not in the worker.
// 0 when every worker gave 0, else the first failure; -1 when a fork failed
// (the workers already started are stopped and reaped first) or a worker
// died of a signal.
int RunWorkers(kavroa::KavroaCtx* ctx, int count, int batch, const std::function<int(int)>& body);

// The sort mode of the worker processes: sorts the link file named by
// [MULTILOAD] SortFileName; with [MAIN] MULTISORT_STRICT "1" the sort starts
// no workers of its own.
int SortNamedFile(kavroa::KavroaCtx* ctx);

// The folder part of a path ("." when it has none).
std::string DirOf(const std::string& path);

// The database lock of a maintenance run: the job's hold of the database
// (kavro_32::JobHold), joined when a job of this process (a procedure that
// holds the database for its whole run) has it already. Take answers 0 when
// the word is the run's (taken now or joined), -300 otherwise; the hold is
// given back when the object goes.
class DbLock {
 public:
  DbLock(kavro_01::TKavroSpace* space, int wait, kavro_32::JobKind kind = kavro_32::kJobDictionaryBuild)
      : space_(space), wait_(wait), hold_(kind) {}
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  int Take();
  void Release() { hold_.Release(); }
  // Takes over a lock the caller's earlier stage took and kept.
  void Adopt();
  // Keeps the lock past this object (a complete build hands it on).
  void Keep() { hold_.Keep(); }
  bool held() const { return hold_.held(); }

 private:
  kavro_01::TKavroSpace* space_;
  int wait_;
  kavro_32::JobHold hold_;
};

}  // namespace kavroa::work
