// Database creation: a copy of the empty template's files under the new
// name and of the model's description files, built under a temporary name
// in the data folder and put in place whole; then the parameter file, the
// name menus and the web interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "IniFile.h"
#include "IniFiles.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "database_files.h"
#include "Lists.h"
#include "master_file.h"
#include "replaced_files.h"
#include "index_switch.h"
#include "result_codes.h"
#include "procedures.h"
#include "name_menus.h"
#include "procedure_frame.h"

using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

// Description files a model lends a new database, in copying order, and
// the model's own files that take the new name.
const char* const kDescriptionMasks[20] = {"*.fst", "*.mnu", "*.pft", "*.hdr", "*.par", "*.tbu", "*.srt",
                                           "*.ws",  "*.wss", "*.gbl", "*.srw", "*.opt", "*.tre", "*.ilf",
                                           "*.ini", "*.stf", "*.xlt", "*.tbg", "*.smf", "*.ibf"};
const char* const kModelOwnExtensions[8] = {".fst", ".pft", ".stw", ".sch", ".ws", ".ini", ".ifs", ".cells"};
const char* const kMenuKeys[3] = {"DBNNAMECAT", "DBNNAMECAT2", "DBNNAMECAT3"};
const char* const kMenuDefaults[3] = {"dbnam1.mnu", "dbnam2.mnu", "dbnam3.mnu"};

std::string Lower(std::string text) {
  StringUtils::ToLower(text);
  return text;
}

std::string Upper(std::string text) {
  StringUtils::ToUpper(text);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A name pattern applied to a source name: "*" takes the rest of the
// source from there, "?" the source's character at the same place (nothing
// when the source is shorter); other characters stay.
std::string ApplyPattern(const std::string& pattern, const std::string& source) {
  if (pattern == "*") return source;
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i < source.size()) out += source.substr(i);
      break;
    }
    if (pattern[i] == '?') {
      if (i < source.size()) out += source[i];
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The parameter-file folder of the new database: relative to the
// executable folder (".\DATAI\NEWDB\") when the data folder lies below it,
// else the absolute folder as it was made.
std::string ParFolder(const ProcFolders& folders, const std::string& name) {
  const std::string folder = folders.data + name + "/";
  const std::string below = backup::ParFolderBelow(folders.exec, folder);
  return below.empty() ? folder : Upper(below);
}

// The parameter file's text: the model's "0=" line, then lines 1 to 11.
std::string ParText(const ProcFolders& folders, const std::string& model, const std::string& name, bool texts) {
  std::string text;
  TStringList modelPar;
  modelPar.LoadFromFile((folders.data + model + ".par").c_str());
  for (int i = 0; i < modelPar.GetCount(); ++i) {
    const char* line = modelPar.Get(i);
    if (line && StringUtils::StartsWith(line, "0=")) {
      text += std::string(line) + "\r\n";
      break;
    }
  }
  return text + backup::ParFileLines(ParFolder(folders, name), texts);
}

// The model's master file opens; plus tells its layout.
bool OpenModel(app::KavroAppContext* ctx, const ProcFolders& folders, const std::string& model, bool& plus,
               std::string& descriptionFolder) {
  std::string name = model;
  TStringList paths;
  backup::OpenDb(folders.exec.c_str(), folders.data.c_str(), name, &paths);
  // The model's description files lie where its index table does.
  descriptionFolder = PathUtil::GetDirectoryName(backup::IndexTableBase(paths, name)) + "/";
  SpacePtr space(kavro_32::Kavroinit(ctx));
  const std::string mstPath = std::string(paths.Get(0) ? paths.Get(0) : "") + name;
  if (!space || kavro_32::Kavroinitmst(space.get(), mstPath.c_str(), 1) != kOk) return false;
  plus = space->isPlus;
  return true;
}

// A parameter file that names a master file: a database of that name
// lives elsewhere.
bool ParNamesDatabase(const ProcFolders& folders, const std::string& name) {
  if (!PathUtil::IsFile(folders.data + name + ".par")) return false;
  std::string n = name;
  TStringList paths;
  backup::OpenDb(folders.exec.c_str(), folders.data.c_str(), n, &paths);
  return PathUtil::IsFile(std::string(paths.Get(0) ? paths.Get(0) : "") + n + ".mst");
}

// The files of the new database in `build`, named after it.
void BuildFiles(const ProcFolders& folders, const std::string& build, const std::string& name,
                const std::string& model, const std::string& blank, const std::string& descriptionFolder, bool plus,
                bool free) {
  const std::string blankFolder = folders.data + blank + "/";
  if (plus && !free) ::mkdir((build + "/texts").c_str(), 0775);
  MyCopyFile(blankFolder + blank + ".*", build + "/" + name + ".*");
  if (free) WriteText(build + "/brief.pft", "MFN");
  if (plus) {
    const std::string companion = build + "/" + name + "--text";
    ::mkdir(companion.c_str(), 0775);
    MyCopyFile(blankFolder + "text.*", companion + "/text.*");
    // A plus template keeps them in its own companion folder.
    MyCopyFile(blankFolder + blank + "--text/text.*", companion + "/text.*");
  }
  for (const char* ext : {".n01", ".l01"})
    if (!Exists(build + "/" + name + ext)) WriteText(build + "/" + name + ext, "");
  if (!free) {
    for (const char* mask : kDescriptionMasks) MyCopyFile(descriptionFolder + mask, build + "/*.*");
    for (const char* ext : kModelOwnExtensions)
      PathUtil::FileCopy(descriptionFolder + model + ext, build + "/" + name + ext);
  } else {
    for (const char* ext : {".fst", ".pft"})
      if (!Exists(build + "/" + name + ext)) WriteText(build + "/" + name + ext, "");
  }
  // The model's own table came in under the model's name with the masks.
  if (model != name) ::unlink((build + "/" + model + ".fst").c_str());
}

void ListInMenus(app::KavroAppContext* ctx, const ProcFolders& folders, const std::string& upper,
                 const std::string& description, bool reader, bool plus) {
  for (int i = 0; i < (reader ? 3 : 2); ++i) {
    std::string menu, tree;
    MenuAndTree(Lower(ctx->mainIni->Get("Main", kMenuKeys[i], kMenuDefaults[i])), menu, tree);
    MenuInsertPair(folders.data + menu, upper, description, false);
    if (plus) TreeAppendLine(folders.data + tree, upper + " - " + description);
  }
}

// The web interface lists a database that is not free: its name menu and
// its sections (a free database is not registered).
void RegisterOnWeb(const ProcFolders& folders, const std::string& upper, const std::string& description, bool plus) {
  WebInterface web;
  if (FindWebInterface(folders.exec, plus ? "kavro_server_ft.ini" : "kavro_server.ini",
                       plus ? "dbn_web_ft.mnu" : "dbn_web.mnu", true, web) != WebFound::kFound)
    return;
  if (!web.menu.empty()) MenuInsertPair(web.menu, upper, description, false);
  std::vector<std::string> suffixes{""};
  for (const char* s : kWebSectionSuffixes) {
    const std::string suffix = s;
    const bool plusOnly = suffix != "_EX" && suffix != "_PROF" && suffix != "_PRINT" && suffix != "_ZAKAZ";
    if (!plusOnly || plus) suffixes.push_back(suffix);
  }
  ChangeWebIni(web.ini, [&](IniFiles::TMemIniFile& ini) { CopyWebSections(ini, upper, suffixes); });
}

}  // namespace

int KavroNewDB(app::KavroAppContext* ctx, std::string name, KavroNewDBContext options, std::ostream& out) {
  ProcFolders folders;
  if (!GetProcFolders(ctx, folders) || name.empty()) return kOk;
  Protocol protocol(out);
  const utils::IniFile& ini = *ctx->mainIni;
  const std::string model = Lower(options.etalon.empty() ? ini.Get("Main", "EtalonDBN", "UKSO") : options.etalon.str());
  const std::string blank = Lower(ini.Get("Main", "EmptyDBN", "BLANK"));
  const std::string description = DescriptionCp1251(options.description.str());

  protocol.Line("NewDB " + LineText(name));
  // The name becomes folders, files and menu lines: plain names only.
  if (!IsPlainDbName(name)) {
    protocol.Line("DB create failed");
    return kNameRefused;
  }
  name = Lower(name);
  const std::string upper = Upper(name);
  if (!IsPlainDbName(model) || !IsPlainDbName(blank) || !PathUtil::DirectoryExists(folders.data + model) ||
      !PathUtil::DirectoryExists(folders.data + blank)) {
    protocol.Line("No etalon DB");
    return kNoModelDb;
  }
  const std::string target = folders.data + name;
  if (Exists(target) || ParNamesDatabase(folders, name)) {
    protocol.Line("DB already created");
    return kDbExists;
  }
  if (IsReservedDbName(name)) {
    protocol.Line("DB create failed");
    return kNameRefused;
  }

  // One creation or deletion of a name at a time.
  utils::NamedMutexGuard guard;
  if (!AcquireDatabaseMutex(ctx, guard, DatabaseNamePath(folders, name), protocol)) return kDbLocked;
  if (Exists(target)) {
    protocol.Line("DB already created");
    return kDbExists;
  }
  bool plus = false;
  std::string descriptionFolder;
  if (!OpenModel(ctx, folders, model, plus, descriptionFolder)) {
    protocol.Line("DB create failed");
    return kNameRefused;
  }

  // What a killed creation left under the temporary name goes first.
  const std::string build = target + kBuildingSuffix;
  RemoveTree(build);
  if (::mkdir(build.c_str(), 0775) != 0) {
    protocol.Line("DB create failed");
    return kNameRefused;
  }
  BuildFiles(folders, build, name, model, blank, descriptionFolder, plus, options.free);

  // The parameter file first: until the folder is in place it names nothing,
  // and a retry writes it again.
  const std::string par = folders.data + name + ".par";
  if (!utils::ini_detail::WriteFileAtomically(par, ParText(folders, model, name, plus && !options.free)) ||
      ::renameat2(AT_FDCWD, build.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    ::unlink(par.c_str());
    RemoveTree(build);
    protocol.Line("DB create failed");
    return kNameRefused;
  }
  kavro_32::SyncFolderOf(target);
  // Spaces still open on a database of the name that was here look at the
  // paths again.
  kavro_32::replaced::Note();

  ListInMenus(ctx, folders, upper, description, options.reader, plus);
  if (options.readerweb && !options.free) RegisterOnWeb(folders, upper, description, plus);
  protocol.Line("DB create done");
  return kOk;
}

}  // namespace kavro_server_proc

void MyCopyFile(const std::string& sourceMask, const std::string& targetMask) {
  std::string sourceFolder, pattern, targetFolder, targetName;
  PathUtil::GetFileName(sourceMask, sourceFolder, pattern);
  PathUtil::GetFileName(targetMask, targetFolder, targetName);
  const std::string basePattern = PathUtil::GetFileNameWithoutExtension(targetName);
  const std::string extPattern = PathUtil::GetExtension(targetName);
  std::vector<std::string> files;
  PathUtil::DirectoryGetFiles(sourceFolder, pattern, files);
  for (const std::string& file : files) {
    if (!PathUtil::IsFile(file)) continue;
    const std::string name = PathUtil::GetFileName(file);
    const std::string ext = PathUtil::GetExtension(name);
    const std::string base = name.substr(0, name.size() - ext.size());
    const std::string newExt = extPattern == ".*" ? ext : kavro_server_proc::ApplyPattern(extPattern, ext);
    PathUtil::FileCopy(file, targetFolder + "/" + kavro_server_proc::ApplyPattern(basePattern, base) + newExt);
  }
}
