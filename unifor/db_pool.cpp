// The pool of databases opened by the UNIFOR members, one per application
// context (its dbPool list: upper-cased names, each with the spaces opened
// for that database and its folder list). Entries and items are never
// removed before the context closes, so an entry and an item index stay
// valid while a member holds them.

#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "inv_format.h"
#include "Lists.h"
#include "index_tables.h"
#include "master_file.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kPoolShelves = 5;
constexpr int kClientPaths = 11;

// Pooled spaces held by the call stack of this thread.
thread_local int g_poolDepth = 0;

// True while the open file still has a name: a restore or a bulk load
// renames new files over the database's names, which leaves the files
// opened before without any (one fstat, no path to walk).
bool Named(int fd) {
  struct stat st {};
  return fd < 0 || (::fstat(fd, &st) == 0 && st.st_nlink > 0);
}

// True while the files the space holds open are still the database's files.
// A restore switches the master and cross-reference files together, a load
// every file of the inverted file: one of each tells.
bool FilesCurrent(const TKavroSpace* s) {
  if (s->app->clientMode || !s->mst) return true;
  if (!Named(s->mst->mstHandle)) return false;
  if (s->trm && !Named(s->trm->ifpFile)) return false;
  for (const kavro_01::TSpaceTrm* part : s->trmPart)
    if (part && !Named(part->ifpFile)) return false;
  return !s->ftSpace || FilesCurrent(s->ftSpace);
}

// Opens database `file` (its files named by the folder list) in a new space
// of the context; null when that fails (logged in local mode).
TKavroSpace* OpenSpace(app::KavroAppContext* ctx, const kavro_01::TStringList& paths, const std::string& file) {
  TKavroSpace* space = kavro_32::Kavroinit(ctx);
  if (!space) return nullptr;
  if (ctx->clientMode) {
    if (kavro_32::KavroInitSpace_client(space, file.c_str(), kPoolShelves) + kavro_32::Kavroinitterm(space, "") !=
        kOk) {
      kavro_32::Kavroclose(space);
      return nullptr;
    }
    return space;
  }
  const std::string inv = std::string(paths.Get(1) ? paths.Get(1) : "") + file;
  const std::string mst = std::string(paths.Get(0) ? paths.Get(0) : "") + file;
  int rc = kavro_32::Kavroinitterm(space, inv.c_str());
  const std::string* failed = &inv;
  if (rc == kOk) {
    rc = kavro_32::Kavroinitmst(space, mst.c_str(), kPoolShelves);
    failed = &mst;
  }
  if (rc != kOk) {
    kavro_32::Kavroclose(space);
    LogLine("database init failed: " + std::to_string(rc) + " " + *failed);
    return nullptr;
  }
  // The index-update context: a member may write records of this database.
  const std::string tables = backup::IndexTableBase(paths, file);
  kavro_32::KavroInitInvContext(space, tables.c_str(), tables.c_str(), "", "", false);
  return space;
}

}  // namespace

namespace {

struct SpaceCloser {
  void operator()(TKavroSpace* space) const { kavro_32::Kavroclose(space); }
};
using SpaceHolder = std::unique_ptr<TKavroSpace, SpaceCloser>;

}  // namespace

PooledDb::PooledDb(TKavroSpace* caller, const std::string& name) : name_(name) {
  app::KavroAppContext* ctx = caller ? caller->app : nullptr;
  utils::StringUtils::ToLower(name_);
  if (!ctx || !ctx->dbPool) return;
  if (!backup::IsSafeDbName(name_)) {
    LogLine("database name refused: " + name_);
    return;
  }
  if (g_poolDepth >= kMaxPoolDepth) {
    LogLine("databases opened by formats nested too deep: " + name_);
    code_ = kNestedTooDeep;
    return;
  }
  std::string poolName = name;
  utils::StringUtils::ToUpper(poolName);
  try {
    int at = -1;
    if (ctx->dbPool->Find(poolName.c_str(), at))
      TakeFrom(ctx, static_cast<app::KavroDbPoolEntry*>(ctx->dbPool->GetObject(at)));
    else
      AddEntry(ctx, poolName);
  } catch (const std::bad_alloc&) {
    entry_ = nullptr;
    space_ = nullptr;
  }
  if (space_) ++g_poolDepth;
}

void PooledDb::TakeFrom(app::KavroAppContext* ctx, app::KavroDbPoolEntry* entry) {
  std::vector<app::KavroDbCacheListItem>& items = *entry->items;
  // Spaces of an entry are composed like its first one: for a companion
  // ("<db>--text") the parameter-file step rewrote the name to "text".
  const char* first = items.empty() ? nullptr : items[0].space->mstPath;
  const std::string file = first ? utils::PathUtil::GetFileName(first) : name_;
  size_t free = 0;
  while (free < items.size() && items[free].busy) ++free;
  if (free < items.size() && FilesCurrent(items[free].space)) {
    items[free].busy = true;
  } else {
    SpaceHolder fresh(OpenSpace(ctx, *entry->parLines, file));
    if (!fresh) return;
    if (free < items.size()) {
      // A search may have left this space attached as the morphology database.
      if (ctx->morphSpace == items[free].space) ctx->morphSpace = fresh.get();
      kavro_32::Kavroclose(items[free].space);
      items[free] = {fresh.release(), true};
    } else {
      items.push_back({fresh.get(), true});
      fresh.release();
    }
  }
  entry_ = entry;
  index_ = static_cast<int>(free);
  space_ = items[free].space;
}

void PooledDb::AddEntry(app::KavroAppContext* ctx, const std::string& poolName) {
  auto paths = std::make_unique<kavro_01::TStringList>();
  std::string file = name_;
  if (ctx->clientMode) {
    for (int i = 0; i < kClientPaths; ++i) paths->Add("");
  } else if (const int rc = backup::OpenDb(ctx->execDir, ctx->dataPath, file, paths.get()); rc != kOk) {
    if (rc == kParFileMissing) LogLine(name_ + ".par not found");
    return;
  }
  SpaceHolder fresh(OpenSpace(ctx, *paths, file));
  if (!fresh) return;
  auto items = std::make_unique<std::vector<app::KavroDbCacheListItem>>();
  items->push_back({fresh.get(), true});
  auto entry = std::make_unique<app::KavroDbPoolEntry>();
  entry->items = items.get();
  entry->parLines = paths.get();
  ctx->dbPool->AddObject(poolName.c_str(), entry.get());
  items.release();
  paths.release();
  entry_ = entry.release();
  index_ = 0;
  space_ = fresh.release();
}

PooledDb::~PooledDb() {
  if (!space_) return;
  --g_poolDepth;
  if (entry_ && index_ >= 0 && index_ < static_cast<int>(entry_->items->size()))
    (*entry_->items)[static_cast<size_t>(index_)].busy = false;
}

std::string PooledDb::Path(int i) const {
  const char* path = entry_ && entry_->parLines ? entry_->parLines->Get(i) : nullptr;
  return path ? path : "";
}

std::string PooledDb::TableBase() const {
  return entry_ && entry_->parLines ? backup::IndexTableBase(*entry_->parLines, name_) : "";
}

}  // namespace fmt_64::unifor
