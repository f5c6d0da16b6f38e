// The load driver: builds the new inverted file beside the live one,
// switches it in when it is complete, and marks every record actualised.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "inv_format.h"
#include "Lists.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_versions.h"
#include "index_switch.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "maintenance.h"
#include "inv_coding.h"
#include "IniFile.h"
#include "bulk_build.h"
#include "cells.h"
#include "bulk_loader.h"
#include "bulk_split.h"
#include "work_files.h"
#include "mst_format.h"

namespace kavroa {

namespace {

LoadedHook g_loadedHook = nullptr;

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An inverted file without terms: the control record alone.
int EmptyIndex(const KavroaCtx* ctx, const std::string& base) {
  kavro_01::Tifp_MaxFileSize control{kavro_01::kIfpControlSize, 0, 0, 0, kavro_01::kIfpPreallocMarker}, disk;
  kavro_32::inv::ControlToDisk(control, disk);
  int rc = work::WriteNewFile(ctx, base + kavro_01::kExtIfp, &disk, sizeof disk, kFileError);
  if (rc == kOk) rc = work::WriteNewFile(ctx, base + kavro_01::kExtL01, nullptr, 0, kFileError);
  if (rc == kOk) rc = work::WriteNewFile(ctx, base + kavro_01::kExtN01, nullptr, 0, kFileError);
  return rc;
}

// Files a load staged beside the live ones: every name that begins with
// the staged base and a dot.
void RemoveStaged(const std::string& fresh) {
  const std::string dir = work::DirOf(fresh);
  const size_t slash = fresh.rfind('/');
  const std::string prefix = (slash == std::string::npos ? fresh : fresh.substr(slash + 1)) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& n : names) kavro_32::RemoveIndexFile(dir + "/" + n);
}

struct SpaceCloser {
  void operator()(TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

// Switches the files staged at p + plan.stem in (all or none, also when this
// process is killed meanwhile) and opens the new files in the space as it
// had the old ones, for writing or for reading. 0; -400 when nothing was
// switched (the run's warning names the file, the staged files go); -401
// when the switch stays pending and the files could not be opened.
int SwitchIn(const KavroaCtx* ctx, TKavroSpace* space, const std::string& p, const kavro_32::IndexSwitchPlan& plan) {
  const bool writable = space->trm != nullptr && space->trm->ifpFile >= 0 &&
                        (::fcntl(space->trm->ifpFile, F_GETFL) & O_ACCMODE) != O_RDONLY;
  kavro_32::SwitchFailure failure;
  int rc = kavro_32::SwitchIndexFiles(p, plan, &failure);
  if (rc == kFileError) {
    if (failure.error != 0) app::WarnWriteFailed(ctx->app, failure.path, failure.error);
    RemoveStaged(p + plan.stem);
    return rc;
  }
  if (rc != kOk) Protocol(ctx, "index switch not completed: " + p + kavro_32::kExtIndexSwitch);
  kavro_32::Kavrocloseterm(space);
  const int reopen = writable ? kavro_32::Kavroinitterm_write(space, p.c_str()) : kavro_32::Kavroinitterm(space, p.c_str());
  if (reopen != kOk) Protocol(ctx, "inverted file not reopened: " + p);
  // The reopen completes a switch that a failed rename interrupted.
  return rc != kOk && reopen == kOk ? kOk : rc;
}

const char* const kMainSuffixes[] = {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp};

// A file of an inverted file by what follows its path: the dictionary and
// the postings (".n01", ".l01", ".ifp"), the partition list (".inv") and
// the partitions (".n01_3"), the cell files (".cell2").
bool IsIndexSuffix(const std::string& s) {
  auto digitsFrom = [&s](size_t at) {
    return s.size() > at && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
  };
  if (s == kavro_01::kExtInv || std::find(std::begin(kMainSuffixes), std::end(kMainSuffixes), s) != std::end(kMainSuffixes))
    return true;
  for (const char* part : {kavro_01::kExtN01Part, kavro_01::kExtL01Part, kavro_01::kExtIfpPart})
    if (s.rfind(part, 0) == 0) return digitsFrom(std::strlen(part));
  return s.rfind(".cell", 0) == 0 && digitsFrom(5);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The suffixes of the files of the inverted file at `base`, in byte order.
std::vector<std::string> IndexSuffixes(const std::string& base) {
  const std::string name = FileNameOf(base);
  std::vector<std::string> suffixes;
  DIR* d = ::opendir(work::DirOf(base).c_str());
  if (d == nullptr) return suffixes;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && IsIndexSuffix(entry.substr(name.size())))
      suffixes.push_back(entry.substr(name.size()));
  }
  ::closedir(d);
  std::sort(suffixes.begin(), suffixes.end());
  return suffixes;
}

std::pair<dev_t, ino_t> FileId(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// What the loads of the ten parts gave their files, in memory that the
// worker processes loading them share with this process.
class PartSummaries {
 public:
  PartSummaries() {
    void* m = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) at_ = new (m) LoadSummary[kavro_01::kInvPartitionCount]();
  }
  ~PartSummaries() {
    if (at_ != nullptr) ::munmap(at_, kBytes);
  }
  PartSummaries(const PartSummaries&) = delete;
  PartSummaries& operator=(const PartSummaries&) = delete;
  bool ok() const { return at_ != nullptr; }
  LoadSummary* part(int i) const { return &at_[i - 1]; }
  LoadSummary Sum() const {
    LoadSummary all;
    for (int i = 1; i <= kavro_01::kInvPartitionCount; ++i) all.Add(*part(i));
    return all;
  }

 private:
  static constexpr size_t kBytes = sizeof(LoadSummary) * kavro_01::kInvPartitionCount;
  LoadSummary* at_ = nullptr;
};

}  // namespace

void SetLoadedHookForTesting(LoadedHook hook) { g_loadedHook = hook; }

int KavroLnk_Load(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells, LinkSource source) {
  if (ctx == nullptr || space == nullptr) return kInvertedFileError;
  work::DbLock lock(space, ctx->lockWait);
  // Outside a load run alone the extraction of this build took the lock and
  // the load ends the build: every exit releases it, a refusal too.
  if (ctx->mode != 3) lock.Adopt();
  if (path.empty()) return kInvertedFileError;
  std::string link = path;
  if (!IsFile(link)) {
    if (!IsFile(path + ".lk1")) return kInvertedFileError;
    link = path + ".lk1";
  }
  if (space->trmPath == nullptr || *space->trmPath == '\0') return kInvertedFileError;
  const std::string p = space->trmPath;

  if (ctx->mode == 3) {
    if (kavro_32::LockedAgainst(space) != kOk) return kInvertedFileError;
    if (lock.Take() != kOk) return kDbLocked;
  }

  // A switch that a killed load left half done is completed before
  // anything else; staged files of a load killed earlier go.
  if (!kavro_32::CompleteIndexSwitch(p)) {
    Protocol(ctx, "index switch not completed: " + p + kavro_32::kExtIndexSwitch);
    return kInvertedFileError;
  }
  const std::string stem = kStagedStem;
  const std::string fresh = p + stem;
  RemoveStaged(fresh);

  // Build beside the live files: the whole index, or ten partitions.
  const int words = space->isPlus ? 8 : 4;
  work::WorkDir dir(link);
  if (!dir.ok()) return work::WriteFailed(ctx, work::DirOf(link), kFileError);
  std::vector<std::string> parts, bounds;
  int rc = SplitLkFile(ctx, link, words, dir.path(), parts, bounds);
  const bool split = rc == 1;
  kavro_32::IndexSwitchPlan plan;
  plan.stem = stem;
  LoadSummary given;  // what the load gave the staged files
  if (split) {
    ctx->mode = 3;
    PartSummaries sums;
    auto loadPart = [&](int i) {
      return LoadStagedPart(ctx, parts[static_cast<size_t>(i - 1)], p, i, space->isPlus, sums.part(i));
    };
    if (!sums.ok()) {
      rc = kNoMemory;
    } else if (ctx->processCount > 1) {
      rc = work::RunWorkers(ctx, kavro_01::kInvPartitionCount, kavro_01::kInvPartitionCount, loadPart);
    } else {
      rc = kOk;
      for (int i = 1; i <= kavro_01::kInvPartitionCount && rc == kOk; ++i) rc = loadPart(i);
    }
    if (sums.ok()) given = sums.Sum();
    // The main files of a partitioned index hold no terms.
    if (rc == kOk) rc = EmptyIndex(ctx, fresh);
    if (rc == kOk) {
      std::string inv;
      for (const auto& b : bounds) inv += b + "\r\n";
      rc = work::WriteNewFile(ctx, fresh + kavro_01::kExtInv, inv.data(), inv.size(), kFileError);
    }
    for (int i = 1; i <= kavro_01::kInvPartitionCount; ++i)
      for (const char* ext : {kavro_01::kExtN01Part, kavro_01::kExtL01Part, kavro_01::kExtIfpPart})
        plan.renames.push_back(ext + std::to_string(i));
    // The new partition list switches to the new parts at once; from then
    // on the main files are not used and can be replaced.
    plan.renames.push_back(kavro_01::kExtInv);
    for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp}) plan.renames.push_back(ext);
  } else if (rc == 0) {
    rc = LoadLinkFileTo(ctx, link, fresh + kavro_01::kExtIfp, fresh + kavro_01::kExtL01, fresh + kavro_01::kExtN01,
                        space->isPlus, &given);
    for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp}) plan.renames.push_back(ext);
    // The partition list goes first: without it the engine ignores the parts.
    plan.removals.push_back(kavro_01::kExtInv);
    for (int i = 1; i <= kavro_01::kInvPartitionCount; ++i)
      for (const char* ext : {kavro_01::kExtN01Part, kavro_01::kExtL01Part, kavro_01::kExtIfpPart})
        plan.removals.push_back(ext + std::to_string(i));
  }
  // The new files go in only when every list reads back as it was loaded.
  if (rc == kOk && g_loadedHook != nullptr) g_loadedHook(fresh);
  if (rc == kOk) rc = ReadBackCheck(ctx, fresh, space->isPlus, given);
  if (rc == kStageStopped) rc = kLoadFailed;
  // Cells come from the new index and go in with it: the cell terms into
  // the staged files, the cell index files staged beside them.
  if (!cells && ctx->app != nullptr && ctx->app->mainIni)
    cells = ctx->app->mainIni->Get("Main", "CREATE_CELLS_ON_IF_REORGANIZATION", "0") == "1";
  const std::vector<std::string> cellNames = cells && IsFile(p + ".cells") ? ReadCellNames(p) : std::vector<std::string>();
  std::string cellLines;
  if (rc == kOk && !cellNames.empty()) {
    std::unique_ptr<TKavroSpace, SpaceCloser> staged(kavro_32::Kavroinit(space->app));
    if (!staged) {
      rc = kNoMemory;
    } else {
      staged->isPlus = space->isPlus;
      staged->isFtCompanion = space->isFtCompanion;
      std::vector<std::string> files;
      rc = kavro_32::Kavroinitterm_write(staged.get(), fresh.c_str());
      if (rc == kOk) rc = StageCells(ctx, staged.get(), fresh, cellNames, files, cellLines);
      for (const auto& f : files) plan.renames.push_back(f);
    }
    if (rc == kStageStopped) rc = kLoadFailed;
  }
  if (rc == kOk && app::CheckStopProcess(ctx->app)) rc = kLoadFailed;
  if (rc != kOk) {
    RemoveStaged(fresh);
    if (rc == kWorkerFailed) rc = kLoadFailed;
    return rc;  // the live index is untouched
  }

  // The new files take the access rights of the live ones.
  struct stat live;
  if (::stat((p + kavro_01::kExtIfp).c_str(), &live) == 0)
    for (const auto& s : plan.renames) ::chmod((fresh + s).c_str(), live.st_mode & 07777);

  rc = SwitchIn(ctx, space, p, plan);
  if (rc != kOk) return rc;

  RemoveStaged(fresh);  // the emptied journal of the staged files
  if (!cellNames.empty()) KeepCellLinkCopy(ctx, p + ".cell", cellLines);

  // Every record is now indexed as it stands; from a dump, as it was.
  return source == LinkSource::kRecords && !ctx->marksLater ? ActualiseRecords(space) : kOk;
}

int ActualiseRecords(TKavroSpace* space) {
  // Not of physically deleted entries: the leader's status bit, then the entry.
  kavro_01::TIntList notActualised, physDeleted;
  kavroxrfinfo(space, nullptr, &physDeleted, &notActualised, nullptr, nullptr);
  return kavro_32::KavroActualizeRecords(space, notActualised);
}

KeptIndex::KeptIndex() = default;
KeptIndex::~KeptIndex() = default;

int KeptIndex::Keep(const KavroaCtx* ctx, TKavroSpace* space) {
  if (kept() || space == nullptr || space->trmPath == nullptr || *space->trmPath == '\0') return kOk;
  const std::string base = space->trmPath;
  auto dir = std::make_unique<work::WorkDir>(base);
  if (!dir->ok()) return work::WriteFailed(ctx, work::DirOf(base), kFileError);
  const std::string name = FileNameOf(base);
  for (const std::string& s : IndexSuffixes(base)) {
    // A link costs nothing until a load replaces the file; where the file
    // system has none, a copy.
    const std::string from = base + s, to = dir->File(name + s);
    std::error_code error;
    if (::link(from.c_str(), to.c_str()) != 0 && !std::filesystem::copy_file(from, to, error)) {
      errno = error.value();
      return work::WriteFailed(ctx, to, kFileError);
    }
    suffixes_.push_back(s);
    ids_.push_back(FileId(from));
  }
  base_ = base;
  dir_ = std::move(dir);
  space_ = space;
  return kOk;
}

bool KeptIndex::Replaced() const {
  if (!kept()) return false;
  for (size_t i = 0; i < suffixes_.size(); ++i)
    if (FileId(base_ + suffixes_[i]) != ids_[i]) return true;
  return IndexSuffixes(base_) != suffixes_;
}

int KeptIndex::PutBack(const KavroaCtx* ctx) {
  if (!kept()) return kOk;
  const std::string staged = base_ + kStagedStem;
  RemoveStaged(staged);
  const std::string name = FileNameOf(base_);
  kavro_32::IndexSwitchPlan plan;
  plan.stem = kStagedStem;
  // As a load switches a partitioned index in: the partitions first, then
  // the partition list, which makes them the index, then the main files;
  // a whole one: its main files, then what it has not goes, the partition
  // list first.
  const auto has = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  std::vector<std::string> mains, others;
  for (const char* main : kMainSuffixes)
    if (has(suffixes_, main)) mains.push_back(main);
  for (const std::string& s : suffixes_) {
    if (::rename(dir_->File(name + s).c_str(), (staged + s).c_str()) != 0)
      return work::WriteFailed(ctx, staged + s, kFileError);
    if (!has(mains, s) && s != kavro_01::kExtInv) others.push_back(s);
  }
  if (has(suffixes_, kavro_01::kExtInv)) {
    plan.renames = others;
    plan.renames.push_back(kavro_01::kExtInv);
    plan.renames.insert(plan.renames.end(), mains.begin(), mains.end());
  } else {
    plan.renames = mains;
    plan.renames.insert(plan.renames.end(), others.begin(), others.end());
  }
  std::vector<std::string> now = IndexSuffixes(base_);
  std::stable_partition(now.begin(), now.end(), [](const std::string& s) { return s == kavro_01::kExtInv; });
  for (const std::string& s : now)
    if (!has(suffixes_, s)) plan.removals.push_back(s);
  const int rc = SwitchIn(ctx, space_, base_, plan);
  if (rc == kOk) Protocol(ctx, "index put back as it was: " + base_);
  space_ = nullptr;
  dir_.reset();
  return rc;
}

}  // namespace kavroa
