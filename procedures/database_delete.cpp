// Database deletion. The database stops opening in one step: its own
// folder is renamed, or (in a folder it shares) its master file is moved
// away first; everything goes to "<data>/<name>.kavro-del", which stays
// until the parameter file and the menu entries are gone too. A deletion
// cut short is finished by the next one, which finds that folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "IniFile.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "app_context.h"
#include "StringUtils.h"
#include "db_files.h"
#include "database_files.h"
#include "Lists.h"
#include "master_file.h"
#include "replaced_files.h"
#include "result_codes.h"
#include "procedures.h"
#include "name_menus.h"
#include "procedure_frame.h"

using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

const char* const kMenuKeys[3] = {"DBNNAMECAT", "DBNNAMECAT2", "DBNNAMECAT3"};
const char* const kMenuDefaults[3] = {"dbnam1.mnu", "dbnam2.mnu", "dbnam3.mnu"};

struct stat Lstat(const std::string& path, bool& exists) {
  struct stat st {};
  exists = ::lstat(path.c_str(), &st) == 0;
  return st;
}

// Moves an entry into the folder `away` (created when missing); where it
// cannot be moved (another file system) it is removed in place. Links move
// as links.
bool MoveAway(const std::string& folder, const std::string& entry, const std::string& away) {
  bool exists = false;
  Lstat(folder + entry, exists);
  if (!exists) return true;
  if (::mkdir(away.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::rename((folder + entry).c_str(), (away + "/" + entry).c_str()) == 0) return true;
  return errno == EXDEV && RemoveTree(folder + entry);
}

// The database's entries in a folder it may share with others: "<name>.*"
// (the master file first, so that it stops opening) and "<name>--text",
// never the parameter file or a creation's or deletion's folder.
bool TakeFromSharedFolder(const std::string& folder, const std::string& name, const std::string& away) {
  bool exists = false;
  const struct stat st = Lstat(PathUtil::CleanPath(folder), exists);
  // Nothing is removed through a link.
  if (!exists || !S_ISDIR(st.st_mode)) return true;
  if (!MoveAway(folder, name + ".mst", away)) return false;
  std::vector<std::string> entries;
  PathUtil::DirectoryGetFiles(folder, name + ".*", entries);
  bool ok = true;
  for (const std::string& path : entries) {
    const std::string entry = PathUtil::GetFileName(path);
    if (entry == name + ".par" || entry.find(".kavro-") != std::string::npos) continue;
    ok = MoveAway(folder, entry, away) && ok;
  }
  return MoveAway(folder, name + "--text", away) && ok;
}

// Takes the database's files out of the folders of its parameter file.
bool TakeFiles(const ProcFolders& folders, const std::string& name, const TStringList& paths,
               const std::string& away) {
  const std::string own = PathUtil::CleanPath(folders.data + name);
  std::vector<std::string> done;
  bool ok = true;
  for (int i : {0, 1}) {
    const std::string folder = PathUtil::CleanPath(paths.Get(i) ? paths.Get(i) : folders.data);
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    if (folder != own) {
      ok = TakeFromSharedFolder(folder + "/", name, away) && ok;
      continue;
    }
    // Its own folder goes in one rename; a link in its place is removed as
    // a link.
    bool exists = false;
    const struct stat st = Lstat(own, exists);
    if (!exists) continue;
    if (!S_ISDIR(st.st_mode)) {
      ok = ::unlink(own.c_str()) == 0 && ok;
    } else if (::rename(own.c_str(), away.c_str()) != 0) {
      ok = MoveAway(folders.data, name, away) && ok;
    }
  }
  return ok;
}

void RemoveFromMenus(app::KavroAppContext* ctx, const ProcFolders& folders, const std::string& upper, bool trees,
                     bool plus) {
  for (int i = 0; i < 3; ++i) {
    std::string configured = ctx->mainIni->Get("Main", kMenuKeys[i], kMenuDefaults[i]);
    StringUtils::ToLower(configured);
    std::string menu, tree;
    MenuAndTree(configured, menu, tree);
    MenuRemovePair(folders.data + menu, upper);
    if (trees) TreeRemoveLine(folders.data + tree, upper + " - ");
  }
  WebInterface web;
  if (FindWebInterface(folders.exec, plus ? "kavro_server_ft.ini" : "kavro_server.ini",
                       plus ? "dbn_web_ft.mnu" : "dbn_web.mnu", false, web) == WebFound::kFound &&
      !web.menu.empty())
    MenuRemovePair(web.menu, upper);
}

}  // namespace

int KavroDeleteDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcFolders folders;
  if (!GetProcFolders(ctx, folders)) return kParFileMissing;
  Protocol protocol(out);
  protocol.Line("Delete DB " + LineText(name));
  if (name.empty()) return kOk;
  if (!IsPlainDbName(name) || IsReservedDbName(name)) {
    protocol.Line("DB drop failed");
    return kDbRefused;
  }
  std::string lower = name;
  StringUtils::ToLower(lower);
  // No creation or deletion of the name meanwhile, and nobody writes the
  // database while it goes: the database's own mutex is named by its
  // files, where they are (one in the data folder has the name's).
  utils::NamedMutexGuard nameGuard, writerGuard;
  const std::string namePath = DatabaseNamePath(folders, lower);
  if (!AcquireDatabaseMutex(ctx, nameGuard, namePath, protocol)) return kDbLocked;
  TStringList paths;
  const std::string writerPath = DatabaseMasterBase(folders, lower, paths);
  if (utils::NamedMutex::WriterMutexName(writerPath) != nameGuard.Get().Name() &&
      !AcquireDatabaseMutex(ctx, writerGuard, writerPath, protocol))
    return kDbLocked;
  return KavroDeleteDB0(ctx, name, out);
}

}  // namespace kavro_server_proc

int KavroDeleteDB0(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  using namespace kavro_server_proc;
  ProcFolders folders;
  if (!GetProcFolders(ctx, folders)) return kParFileMissing;
  Protocol protocol(out);
  if (name.empty()) return kOk;
  if (!IsPlainDbName(name) || IsReservedDbName(name)) {
    protocol.Line("DB drop failed");
    return kDbRefused;
  }
  StringUtils::ToLower(name);
  std::string upper = name;
  StringUtils::ToUpper(upper);

  TStringList paths;
  const std::string mstPath = DatabaseMasterBase(folders, name, paths);
  const std::string away = folders.data + name + kDeletingSuffix;
  bool resuming = false;
  Lstat(away, resuming);
  bool plus = false;
  if (PathUtil::IsFile(mstPath + ".mst")) {
    SpacePtr space(kavro_32::Kavroinit(ctx));
    if (!space || kavro_32::Kavroinitmst(space.get(), mstPath.c_str(), 1) != kOk) {
      protocol.Line("DB not available");
      return kDbRefused;
    }
    plus = space->isPlus;
  } else if (!resuming) {
    protocol.Line("DB does not exist");
    return kDbRefused;
  }

  TakeFiles(folders, name, paths, away);
  // Spaces that still have the files open look at the paths again.
  kavro_32::replaced::Note();
  RemoveTree(away, true);
  ::unlink((folders.data + name + ".par").c_str());
  // A resumed deletion no longer knows the layout: the tree twins are
  // looked at too.
  RemoveFromMenus(ctx, folders, upper, plus || resuming, plus);
  // Last: until here a killed deletion is finished by the next one.
  ::rmdir(away.c_str());
  protocol.Line("Delete DB done");
  return kOk;
}
