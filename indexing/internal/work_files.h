// Helpers shared by the bulk stages: private work folders, files created
// without following links, whole writes and reads, and the database lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "run_settings.h"

namespace kavro_01 {
struct TKavroSpace;
}

namespace kavroa::work {

// Creates `path` anew for writing: an old file (or link) of that name is
// removed first, then the file is made with O_CREAT|O_EXCL|O_NOFOLLOW and
// mode 0600, so a link planted at the name changes no other file. -1 on
// failure.
int CreateNew(const std::string& path);
// Writes all n bytes; false on a short or failed write (errno kept).
bool WriteAll(int fd, const void* data, size_t n);
bool PWriteAll(int fd, const void* data, size_t n, int64_t pos);
// read(2) that goes on after a signal: bytes read, 0 at the end, -1.
ssize_t ReadSome(int fd, void* data, size_t n);
// Reads exactly n bytes at pos; false otherwise.
bool PReadAll(int fd, void* data, size_t n, int64_t pos);
// -516 when the last failed write ran out of room, else `other`.
int WriteFailureCode(int other);

// A private folder (mode 0700, mkdtemp) beside `nearPath`, removed with
// everything in it when the object goes.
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
  std::string path_;
};

// Runs body(1) .. body(count) in forked worker processes, at most `batch`
// at a time, and waits for them in start order (a stop request is passed on
// as SIGINT). A worker ends with its result's low byte as exit status;
// statuses are mapped back to the original codes. 0 when every worker gave
// 0, else the first failure; -1 when a fork failed (the workers already
// started are stopped and reaped first) or a worker died of a signal.
int RunWorkers(kavroa::KavroaCtx* ctx, int count, int batch, const std::function<int(int)>& body);

// The sort mode of the worker processes: sorts the link file named by
// [MULTILOAD] SortFileName; with [MAIN] MULTISORT_STRICT "1" the sort starts
// no workers of its own.
int SortNamedFile(kavroa::KavroaCtx* ctx);

// The folder part of a path ("." when it has none).
std::string DirOf(const std::string& path);

// The database lock of a maintenance run: Take answers true when the lock
// word is ours (taken now, or 0 / -301 as the engine reports it); the lock is
// released when the object goes, if it was taken.
class DbLock {
 public:
  DbLock(kavro_01::TKavroSpace* space, int wait) : space_(space), wait_(wait) {}
  ~DbLock() { Release(); }
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  int Take();
  void Release();
  // Takes over a lock the caller's earlier stage took.
  void Adopt() { held_ = true; }
  // Keeps the lock past this object (a complete build hands it on).
  void Keep() { held_ = false; }
  bool held() const { return held_; }

 private:
  kavro_01::TKavroSpace* space_;
  int wait_;
  bool held_ = false;
};

}  // namespace kavroa::work
