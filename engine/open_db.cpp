// Opening a database by name (see the header).
#include "open_db.h"

#include "Lists.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "file_layer.h"
#include "index_tables.h"
#include "master_file.h"
#include "reorg_switch.h"
#include "result_codes.h"
#include "terms.h"

namespace kavro_32 {

namespace {

using backup::kCompanionMark;

std::string Item(const kavro_01::TStringList& list, int i) { return list.Get(i) ? list.Get(i) : ""; }

// The client-mode space of the server's database `name`.
int OpenClientSpace(TKavroSpace* space, const std::string& name, int shelves) {
  const int rc = KavroInitSpace_client(space, name.c_str(), shelves);
  if (rc != kOk) return rc;
  return Kavroinitterm(space, "");
}

}  // namespace

TKavroSpace* OpenDbByName(app::KavroAppContext* ctx, std::string_view requested, const DbFolders& folders,
                          const OpenDbOptions& options, int& rc, kavro_01::TStringList* paths,
                          std::string* failedBase) {
  rc = kOk;
  backup::ClearOpenFailure();
  if (failedBase) failedBase->clear();
  if (!ctx) {
    rc = kNotOpen;
    return nullptr;
  }
  // The name becomes part of paths and mutex names: nothing that could
  // leave the data folder.
  if (!backup::IsSafeDbName(requested)) {
    rc = kNotApplicable;
    return nullptr;
  }
  SpacePtr space(Kavroinit(ctx));
  if (!space) {
    rc = kNoMemory;
    return nullptr;
  }
  std::string name(requested);
  if (ctx->clientMode) {
    rc = OpenClientSpace(space.get(), name, options.shelves);
    return rc == kOk ? space.release() : nullptr;
  }

  // Its reads follow the files at the database's paths, as its writes do
  // (the companion's too).
  space->followsPaths = true;

  kavro_01::TStringList ownPaths;
  kavro_01::TStringList& list = paths ? *paths : ownPaths;
  const int par = backup::OpenDb(folders.exec.c_str(), folders.data.c_str(), name, &list);
  const backup::OpenFailure parFailure = backup::LastOpenFailure();
  if (par != kOk && options.parFileRequired) {
    rc = par;
    return nullptr;
  }
  const std::string mstBase = Item(list, 0) + name;
  const std::string invBase = backup::InvertedFileFolder(list, options.invertedFileLine) + name;
  auto openMaster = [&] {
    return Kavroinitmst_mode(space.get(), mstBase.c_str(), options.shelves, backup::kModeReadDenyNone,
                             options.invertedFileToRemake);
  };
  auto openInverted = [&] {
    return options.invertedFileToRemake ? KavroInitTermToRemake(space.get(), invBase.c_str())
                                        : Kavroinitterm(space.get(), invBase.c_str());
  };
  const std::string* failed = options.invertedFirst ? &invBase : &mstBase;
  rc = options.invertedFirst ? openInverted() : openMaster();
  if (rc == kOk) {
    failed = options.invertedFirst ? &mstBase : &invBase;
    rc = options.invertedFirst ? openMaster() : openInverted();
  }
  if (rc != kOk) {
    if (failedBase) *failedBase = *failed;
    // A database found neither by a parameter file nor in the data folder:
    // the missing parameter file is what the caller needs to hear.
    if (par != kOk && failed == &mstBase) backup::SetOpenFailure(parFailure);
    // A folder that a line of the parameter file names and that is not
    // there (the database was moved, or the file came from another place):
    // the caller hears which file names it.
    const int line = failed == &mstBase ? 1 : options.invertedFileLine;
    backup::OpenFailure why = backup::LastOpenFailure();
    if (par == kOk && list.GetCount() >= line && list.GetNumObject(line - 1) == backup::kGivenByParFile &&
        why.reason == backup::kNoSuchFolder && why.path == Item(list, line - 1)) {
      why.namedBy = "line " + std::to_string(line) + " of " + backup::ParFilePath(folders.data, std::string(requested));
      backup::SetOpenFailure(why);
    }
    return nullptr;
  }

  // A catalogue rewrite that committed its switch and was cut short is
  // completed before anybody reads the database (the switch reopens the
  // master file, so the index-update context comes after it).
  if (!CompleteReorgSwitch(space.get())) {
    rc = kDbLocked;
    return nullptr;
  }

  std::string lower(requested);
  utils::StringUtils::ToLower(lower);
  if (space->isPlus && utils::StringUtils::EndsWith(lower, kCompanionMark))
    space->isFtCompanion = true;

  const std::string tables = backup::IndexTableBase(list, name);
  KavroInitInvContext(space.get(), tables.c_str(), tables.c_str(), "", "", options.deflex);
  TKavroSpace* ft = space->ftSpace;
  if (space->isPlus && ft && ft->isFtCompanion) {
    const std::string ftTables = tables + kCompanionMark + "/text";
    KavroInitInvContext(ft, options.companionFieldSelection ? ftTables.c_str() : "", ftTables.c_str(), "", "",
                        options.deflex);
  }
  return space.release();
}

}  // namespace kavro_32
