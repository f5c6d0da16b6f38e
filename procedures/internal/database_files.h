// What creation, deletion and the web lists share: the names of a database
// in the making or being taken away, the removal of file trees, the
// database's writer mutex, and the web interface's settings.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "procedure_frame.h"

namespace utils {
class NamedMutexGuard;
}
namespace IniFiles {
class TMemIniFile;
}
namespace kavro_01 {
class TStringList;
}

namespace kavro_server_proc {

// A database is built in the data folder under its name and this suffix and
// put in place whole; a deletion moves its files under the name and the
// other suffix before removing them. Database names hold no ".", so no
// database is ever called so.
constexpr const char* kBuildingSuffix = ".kavro-new";
constexpr const char* kDeletingSuffix = ".kavro-del";

// Removes a directory tree without following links (a link is removed as
// such); with keepRoot only what is inside. True when nothing is left.
bool RemoveTree(const std::string& path, bool keepRoot = false);

// The path whose writers' mutex creation and deletion of database `name`
// (lower case) in the data folder take, so that one of them at a time works
// on the name: a database that is not made yet has no files to name it, so
// it is named by the data folder and the name, as a database's mutex is by
// the folder of its master file and the file's name
// (utils::NamedMutex::FileMutexName).
std::string DatabaseNamePath(const ProcFolders& folders, const std::string& name);
// The master-file path (without extension) of database `name` (lower
// case) by its parameter file, as deletion takes it away; the list of its
// folders goes to paths.
std::string DatabaseMasterBase(const ProcFolders& folders, const std::string& name, kavro_01::TStringList& paths);

// Waits for the mutex of the writers of `path` (utils::NamedMutex::
// CreateWriter) as creation and deletion do: up to 300 seconds, or the wait
// a test set. False with "mutex error" or "Database locked" written (and
// the host told who holds it, or what keeps it: app::WarnMutexRefused).
bool AcquireDatabaseMutex(app::KavroAppContext* ctx, utils::NamedMutexGuard& guard, const std::string& path,
                          Protocol& protocol);

// The web interface as "kavro_server.ini" in the executable folder names
// it: its ini file and the file of its name menu (empty when the menu's
// folder is not set or the menu is missing).
struct WebInterface {
  std::string ini;
  std::string menu;
};
enum class WebFound { kNoServerIni, kNoWebIni, kFound };
WebFound FindWebInterface(const std::string& execDir, const std::string& defaultIni, const std::string& defaultMenu,
                          bool lowerMenuName, WebInterface& web);

// The web sections of a database: the section of its upper-case name and
// the name followed by each suffix, in copying order.
extern const char* const kWebSectionSuffixes[17];

// Changes the web ini under its mutex and writes it back whole. False when
// it is not readable and writable or could not be written.
bool ChangeWebIni(const std::string& iniPath, const std::function<void(IniFiles::TMemIniFile&)>& change);
// Copies the template section "UKSO" and "UKSO" with each suffix ("" for
// the plain one) to the sections of the database, each ending with its
// DBNAME.
void CopyWebSections(IniFiles::TMemIniFile& ini, const std::string& upperName,
                     const std::vector<std::string>& suffixes);

// A description for the menus: UTF-8 or CP1251 text as CP1251.
std::string DescriptionCp1251(std::string_view text);

}  // namespace kavro_server_proc
