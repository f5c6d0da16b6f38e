// Removal of file trees, the database's mutex for creation and deletion,
// and the web interface's settings (see the header).
#include "database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "IniFiles.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "db_files.h"
#include "Lists.h"
#include "app_context.h"
#include "index_switch.h"

using utils::PathUtil;

namespace kavro_server_proc {

// RegisterOnWeb uses "_EX", "_PROF", "_PRINT" and "_ZAKAZ" for either layout and the other
// thirteen only for a plus database. The size must match the list: a place left over would hold a
// null pointer, which that loop turns into a std::string.
const char* const kWebSectionSuffixes[17] = {
    "_FULLTEXT", "_READER", "_PAGE_ACCESS", "_AUTHOR", "_DOWNLOAD", "_EX", "_PROF", "_PRINT", "_ZAKAZ",
    "_FULLTEXT_SELECTED", "_NOFRAME", "_FULLTEXT_SIDE", "_REC", "_TBSPEC", "_TBLIST", "_KO", "_QUERY_CONSTRUCTOR"};

namespace {

constexpr int kDatabaseMutexWait = 300;
// Zero means no override, and AcquireDatabaseMutex then waits kDatabaseMutexWait.
int g_mutexWaitForTesting = 0;

// Removes what the open directory holds; entries are looked at without
// following links, and folders are entered only as themselves.
bool RemoveEntries(int fd) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and fd stays open
  // for the calls relative to it below.
  const int listFd = ::dup(fd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  // The names are gathered before anything is removed, because what readdir returns while entries
  // disappear is not defined.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished meanwhile counts as removed; another failure is remembered, but the
      // remaining entries are still tried.
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has taken the folder's place since fstatat, so
      // the recursion cannot leave the tree.
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = false;
        continue;
      }
      ok = RemoveEntries(sub) && ok;
      ::close(sub);
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ifp") == 0) {
      // An inverted file's change counters go with it.
      ok = kavro_32::RemoveIndexFileAt(fd, name.c_str()) && ok;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

// A folder setting of the web interface: "\" becomes "/", a relative value
// is taken below the executable folder.
std::string Folder(std::string value, const std::string& execDir) {
  utils::StringUtils::Trim(value);
  std::replace(value.begin(), value.end(), '\\', '/');
  backup::CorPath(execDir, value);
  return value;
}

std::string Setting(IniFiles::TMemIniFile& ini, const char* key, const std::string& fallback) {
  std::string value = ini.ReadString("MAIN", key, fallback);
  utils::StringUtils::Trim(value);
  return value;
}

}  // namespace

// Succeeds for a path that does not exist. With keepRoot only the contents go, so a path that is
// not a folder gives false and stays; without it a link is removed as a link. KavroDeleteDB0 keeps
// the root because the folder marks an unfinished deletion until the menus are done.
bool RemoveTree(const std::string& path, bool keepRoot) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return !keepRoot && (::unlink(path.c_str()) == 0 || errno == ENOENT);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = RemoveEntries(fd);
  ::close(fd);
  // rmdir works only on an empty folder, so it is not tried after a failure inside.
  if (ok && !keepRoot) ok = ::rmdir(path.c_str()) == 0 || errno == ENOENT;
  return ok;
}

void SetDeleteWaitForTesting(int seconds) { g_mutexWaitForTesting = seconds > 0 ? seconds : 0; }

std::string DatabaseNamePath(const ProcFolders& folders, const std::string& name) { return folders.data + name; }

// Returns the path without an extension; KavroDeleteDB0 appends ".mst". OpenDb gets a copy of the
// name, and the caller's paths keep the folders, which TakeFiles needs later.
std::string DatabaseMasterBase(const ProcFolders& folders, const std::string& name, kavro_01::TStringList& paths) {
  std::string dbName = name;
  backup::OpenDb(folders.exec.c_str(), folders.data.c_str(), dbName, &paths);
  return std::string(paths.Get(0) ? paths.Get(0) : folders.data) + name;
}

bool AcquireDatabaseMutex(app::KavroAppContext* ctx, utils::NamedMutexGuard& guard, const std::string& path,
                          Protocol& protocol) {
  // For "/data/abc" this is "abc"; without a slash npos + 1 wraps to 0 and the whole path is
  // taken.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (!guard.Get().CreateWriter(path)) {
    protocol.Line("mutex error");
    app::WarnMutexRefused(ctx, name, guard.Get(), false);
    return false;
  }
  if (!guard.Get().WaitTime(g_mutexWaitForTesting > 0 ? g_mutexWaitForTesting : kDatabaseMutexWait)) {
    protocol.Line("Database locked");
    app::WarnMutexRefused(ctx, name, guard.Get());
    return false;
  }
  return true;
}

// kFound promises only that web.ini exists. web.menu stays empty when no DepositPath is set or the
// menu file is missing, so callers test it before editing the menu.
WebFound FindWebInterface(const std::string& execDir, const std::string& defaultIni, const std::string& defaultMenu,
                          bool lowerMenuName, WebInterface& web) {
  web = WebInterface{};
  const std::string serverIni = execDir + "kavro_server.ini";
  if (!PathUtil::IsFile(serverIni)) return WebFound::kNoServerIni;
  IniFiles::TMemIniFile server(serverIni);
  const std::string folder = Setting(server, "WEBKAVRO", "");
  if (folder.empty()) return WebFound::kNoWebIni;
  web.ini = PathUtil::Combine(Folder(folder, execDir), Setting(server, "WEBKAVRO_INI_NAME", defaultIni));
  if (!PathUtil::IsFile(web.ini)) return WebFound::kNoWebIni;

  IniFiles::TMemIniFile webIni(web.ini);
  const std::string deposit = Setting(webIni, "DepositPath", "");
  std::string menu = Setting(webIni, "DBNNAMECAT", defaultMenu);
  if (lowerMenuName) utils::StringUtils::ToLower(menu);
  if (!deposit.empty()) {
    const std::string path = PathUtil::Combine(Folder(deposit, execDir), menu);
    if (PathUtil::IsFile(path)) web.menu = path;
  }
  return WebFound::kFound;
}

}  // namespace kavro_server_proc
