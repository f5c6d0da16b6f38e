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

#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "inv_format.h"
#include "Lists.h"
#include "master_file.h"
#include "open_db.h"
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

// Opens database `name` in a new space of the context, its folder list
// into `paths` when given; null when that fails (logged in local mode: the
// missing parameter file, or the code and the files that did not open).
TKavroSpace* OpenSpace(app::KavroAppContext* ctx, const std::string& name, kavro_01::TStringList* paths) {
  kavro_32::OpenDbOptions options;
  options.shelves = kPoolShelves;
  options.invertedFirst = true;
  const kavro_32::DbFolders folders{ctx->execDir ? ctx->execDir : "", ctx->dataPath ? ctx->dataPath : ""};
  int rc = kOk;
  std::string failed;
  TKavroSpace* space = kavro_32::OpenDbByName(ctx, name, folders, options, rc, paths, &failed);
  if (!space && !ctx->clientMode) {
    if (rc == kParFileMissing) LogLine(name + ".par not found");
    else if (!failed.empty()) LogLine("database init failed: " + std::to_string(rc) + " " + failed);
  }
  return space;
}

using SpaceHolder = kavro_32::SpacePtr;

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
  size_t free = 0;
  while (free < items.size() && items[free].busy) ++free;
  if (free < items.size() && FilesCurrent(items[free].space)) {
    items[free].busy = true;
  } else {
    SpaceHolder fresh(OpenSpace(ctx, name_, nullptr));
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
  SpaceHolder fresh(OpenSpace(ctx, name_, paths.get()));
  if (!fresh) return;
  // A client-mode entry composes bare names.
  if (ctx->clientMode)
    for (int i = 0; i < kClientPaths; ++i) paths->Add("");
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
