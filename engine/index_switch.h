// Replacing the files of an inverted file by a set built beside them, so
// that a process killed at any moment leaves the old set or the new one.
//
// The writer builds the new files under a staged name (base + stem + suffix),
// makes them durable, and writes a switch-intent file (base + ".isw") that
// lists the renames and removals; only then does it rename and remove. The
// intent goes when the switch is complete. Whoever opens the inverted file
// next finds a leftover intent and completes it first, so readers never see
// a part-way switch.
#pragma once

#include <string>
#include <vector>

namespace kavro_32 {

constexpr const char* kExtIndexSwitch = ".isw";

struct IndexSwitchPlan {
  // Stem of the staged names: base + stem + suffix replaces base + suffix.
  std::string stem;
  // Suffixes (".ifp", ".n01_3", ...) renamed into place, in this order.
  std::vector<std::string> renames;
  // Suffixes removed after the renames, in this order.
  std::vector<std::string> removals;
};

// What a switch could not write or make durable: the file and errno's
// code; error 0 when nothing was noted.
struct SwitchFailure {
  std::string path;
  int error = 0;
};
// Notes `path` with errno (EIO when errno is 0) in *failure, when given and
// nothing is noted yet.
void NoteSwitchFailure(SwitchFailure* failure, const std::string& path);

// Performs the plan. 0 done; -400 when the staged files or the intent could
// not be made durable (nothing was changed, the staged files remain; the
// file that failed is noted in *failure when given, unless an earlier switch
// that could not be completed was the cause); -401 when a rename failed
// after the intent was written (the next open or the next switch completes
// it).
int SwitchIndexFiles(const std::string& base, const IndexSwitchPlan& plan, SwitchFailure* failure = nullptr);

// Completes a switch that a killed process left behind at base. True when
// none is pending or it is now complete; false when it could not be
// completed (the inverted file must not be used as it stands).
bool CompleteIndexSwitch(const std::string& base);

// The folder holding the files at `base`, locked as `how` (LOCK_SH,
// LOCK_EX): opening a database's files holds it shared, a switch of them
// exclusive. -1 when the folder cannot be opened (the work then goes on
// unlocked); UnlockFolder(-1) does nothing.
int LockFolderOf(const std::string& base, int how);
void UnlockFolder(int fd);

// Makes the entries of the folder holding `path` durable (new files,
// renames). False when the folder cannot be opened or synced.
bool SyncFolderOf(const std::string& path);

// Held while the files of a database are opened: a pending switch of them
// (`pending` tells) is completed first (`complete`, under the exclusive
// lock), and the folder stays shared until Release or the end of scope, so
// the files opened belong to one set. Not ok when a pending switch could
// not be completed: the files must not be used as they stand.
class SwitchOpenGuard {
 public:
  using Check = bool (*)(const std::string& base);
  SwitchOpenGuard(const std::string& base, Check pending, Check complete);
  ~SwitchOpenGuard() { Release(); }
  SwitchOpenGuard(const SwitchOpenGuard&) = delete;
  SwitchOpenGuard& operator=(const SwitchOpenGuard&) = delete;
  bool ok() const { return !failed_; }
  void Release();

 private:
  int fd_ = -1;
  bool failed_ = false;
};

// The guard of an inverted file's files (a pending index switch).
class IndexOpenGuard : public SwitchOpenGuard {
 public:
  explicit IndexOpenGuard(const std::string& base);
};

// Removes a file of an inverted file that nobody will open again (a staged
// file of a load that failed), with the change counters named after it.
void RemoveIndexFile(const std::string& path);
// The same for the file `name` of the folder open as `dirFd`; true when it
// is gone (also when it was not there).
bool RemoveIndexFileAt(int dirFd, const char* name);

// Test seam: called before each step of a switch (0, 1, ...: the renames,
// then the removals, then the removal of the intent).
using IndexSwitchHook = void (*)(int step);
void SetIndexSwitchHookForTesting(IndexSwitchHook hook);

}  // namespace kavro_32
