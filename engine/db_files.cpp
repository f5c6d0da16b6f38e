// Parameter files, paths, description files, lock names, ini flattening, and
// the creation and emptying of a database's data files.
#include "db_files.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IniFiles.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "master_io.h"
#include "result_codes.h"

using kavro_01::TKavroSpace;
using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace {

constexpr int kParPaths = 10;     // items the parameter list always has
constexpr int kMaxParPath = 11;   // highest path number read
constexpr int kMasterItem = 0;       // line 1: the master file's folder
constexpr int kDescriptionItem = 9;  // line 10: the description files' folder
// Includes nested deeper than this are taken for a cycle.
constexpr int kMaxIncludeDepth = 64;

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case of a name: Unicode for UTF-8 text, CP1251 pairs otherwise.
std::string LowerName(std::string name) {
  if (!IsAscii(name) && utils::TextUtil::CheckUTF8(name.data(), static_cast<int>(name.size()))) {
    std::wstring wide;
    utils::TextUtil::ReadUTF8(name.data(), static_cast<int>(name.size()), true, wide);
    StringUtils::ToLower(wide);
    std::string out;
    utils::TextUtil::ConvertToUTF8(wide, out);
    return out;
  }
  StringUtils::ToLower(name);
  return name;
}

bool LoadIfFile(const std::string& path, TStringList* list) {
  if (!PathUtil::IsFile(path)) return false;
  list->LoadFromFile(path.c_str());
  return true;
}

// Directory and lower-cased file name of a description-file path.
void SplitLibPath(const char* path, std::string& dir, std::string& file) {
  std::string name;
  PathUtil::GetFileName(path ? path : "", dir, name);
  file = LowerName(name);
}

struct Place {
  std::string folder, path;
};

// Where a description file is looked for, in order: user deposit + file,
// <dir of path>/file, deposit + file (the last two swapped when
// priority != 0). Each place names the folder a file must stay inside when
// the lookup is confined.
std::array<Place, 3> DescriptionPlaces(const std::string& path, const std::optional<std::string>& ownFolder,
                                       const std::string& deposit, int priority) {
  std::string dir, file;
  SplitLibPath(path.c_str(), dir, file);
  const std::string user = backup::ConcatDepositPath(deposit);
  const Place own{ownFolder.value_or(dir), dir + "/" + file};
  const Place shared{deposit, deposit + file};
  return {Place{user, user + file}, priority ? shared : own, priority ? own : shared};
}

// The first regular file of DescriptionPlaces. With an own folder (the
// database folder that holds <dir of path>), a file counts only while its
// real path stays inside the folder it is looked for in.
void LoadDescriptionFile(const std::string& path, const std::optional<std::string>& ownFolder,
                         const std::string& deposit, int priority, TStringList* list) {
  for (const Place& place : DescriptionPlaces(path, ownFolder, deposit, priority)) {
    if (ownFolder && (place.folder.empty() || !PathUtil::IsFileInside(place.folder, place.path))) continue;
    if (LoadIfFile(place.path, list)) return;
  }
  list->Clear();
}

void ExpandIncludes(TStringList* out, const char* path, const char* deposit, const std::string& dir,
                    const std::string& ext, std::vector<std::string>& chain) {
  TStringList lines;
  backup::LoadFromLibFile(nullptr, path, deposit, &lines);
  for (int i = 0; i < lines.GetCount(); ++i) {
    const char* line = lines.Get(i);
    if (!line || line[0] != '@') {
      out->Add(line);
      continue;
    }
    const std::string inc = dir + (line + 1) + ext;
    // A file already being expanded would include itself without end.
    if (std::find(chain.begin(), chain.end(), inc) != chain.end() || chain.size() >= kMaxIncludeDepth) continue;
    chain.push_back(inc);
    ExpandIncludes(out, inc.c_str(), deposit, dir, ext, chain);
    chain.pop_back();
  }
}

}  // namespace

namespace backup {

std::string LowerDbName(std::string name) { return LowerName(std::move(name)); }

bool IsSafeDbName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDbNameBytes) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

namespace {

// A path CorPath takes below its base: neither rooted nor too short.
bool BelowBase(const std::string& base, const std::string& path) {
  return !base.empty() && path.size() > 2 && path[0] != '/';
}

// "./x" and "x" both name x below base (which ends with "/").
std::string UnderBase(const std::string& base, const std::string& path) {
  return path[0] == '.' ? base.substr(0, base.size() - 1) + path.substr(1) : base + path;
}

}  // namespace

void CorPath(const std::string& base, std::string& path) {
  if (!BelowBase(base, path)) return;
  StringUtils::ToLower(path);
  path = UnderBase(base, path);
}

void CorrectUnixPath(const std::string& base, std::string& path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!base.empty() && path.compare(0, base.size(), base) == 0) {
    const std::string rest = path.substr(base.size());
    std::wstring wide;
    utils::TextUtil::ReadUTF8(rest.data(), static_cast<int>(rest.size()), true, wide);
    StringUtils::ToLower(wide);
    std::string lowered;
    utils::TextUtil::ConvertToUTF8(wide, lowered);
    path = base + lowered;
    return;
  }
  CorPath(base, path);
}

std::string ConcatDepositPath(const std::string& deposit) {
  if (deposit.empty()) return "";
  std::string d = deposit;
  if (d.back() == '/' || d.back() == '\\') d.pop_back();
  return d + "_user/";
}

int KavroFileAccess(const char* path) {
  if (!path || ::access(path, F_OK) != 0) return 2;
  const bool r = ::access(path, R_OK) == 0;
  const bool w = ::access(path, W_OK) == 0;
  if (r && w) return 0;
  return (r || w) ? 1 : 2;
}

namespace {
thread_local OpenFailure lastOpenFailure;
}  // namespace

const OpenFailure& LastOpenFailure() { return lastOpenFailure; }

std::string OpenFailureSource(const OpenFailure& failure) {
  return failure.namedBy.empty() ? std::string() : ", named by " + failure.namedBy;
}

void ClearOpenFailure() { lastOpenFailure = OpenFailure{}; }

void SetOpenFailure(const OpenFailure& failure) { lastOpenFailure = failure; }

void NoteOpenFailure(const std::string& path, std::string_view what, int mode) {
  auto note = [](std::string at, std::string reason) { lastOpenFailure = {std::move(at), std::move(reason), {}}; };
  // The open again, with this process's own rights, for its errno; it never
  // creates, truncates or waits for a writer.
  static const int kAccess[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  const int access = mode & 3;
  const int fd = ::open(path.c_str(), kAccess[access < 3 ? access : 0] | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) {
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    note(path, (regular ? "unreadable " : "no ") + std::string(what));
    return;
  }
  if (error == EACCES || error == EPERM) return note(path, "no permission");
  if (error != ENOENT && error != ENOTDIR) return note(path, std::strerror(error));
  // Missing: the file, or already the folder that should hold it (a wrong
  // data folder, or a parameter file naming a folder that is not there).
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  struct stat st {};
  if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return note(folder, kNoSuchFolder);
  note(path, "no " + std::string(what));
}

int OpenDb(const char* execDir, const char* dataPath, std::string& name, TStringList* list) {
  ClearOpenFailure();
  const std::string data = dataPath ? dataPath : "";
  const std::string exec = execDir ? execDir : "";
  if (!list) return kParFileMissing;
  list->Clear();
  for (int i = 0; i < kParPaths; ++i) list->Add(data.c_str());

  name = LowerName(name);
  const size_t mark = name.find(kCompanionMark);
  const bool companion = mark != std::string::npos;
  if (companion) name.resize(mark);
  // The name becomes part of a path: nothing that could leave the data folder.
  if (!IsSafeDbName(name)) return kParFileMissing;

  const std::string parFile = ParFilePath(data, name);
  // A parameter file that cannot be read is no parameter file: read as
  // empty, it would send the open to the data folder instead.
  if (!PathUtil::IsFile(parFile) || ::faccessat(AT_FDCWD, parFile.c_str(), R_OK, AT_EACCESS) != 0) {
    NoteOpenFailure(parFile, "parameter file", backup::kModeReadDenyNone);
    return kParFileMissing;
  }
  TStringList lines;
  lines.LoadFromFile(parFile.c_str());
  while (list->GetCount() < lines.GetCount()) list->Add(data.c_str());

  for (int i = 0; i < lines.GetCount(); ++i) {
    const char* line = lines.Get(i);
    const char* eq = line ? std::strchr(line, '=') : nullptr;
    if (!eq) continue;
    std::string number(line, eq - line);
    StringUtils::Trim(number);
    bool ok = false;
    const int n = utils::TextUtil::Int32ParseExact(number.c_str(), ok);
    if (!ok || n < 1 || n > kMaxParPath) continue;
    std::string value = eq + 1;
    if (companion) value += name + kCompanionMark + "\\";
    list->Put(n - 1, value.c_str());
    list->PutObject(n - 1, kGivenByParFile);
  }
  // Relative folders are read lower-cased, as the files were written for a
  // file system that ignores case. A folder a line gives that is missing in
  // lower case but there as written (a data folder "Data/" below the
  // executables folder) is taken as written; every folder that reads today
  // reads the same. Lines mostly repeat one folder: each is looked at once.
  std::vector<std::pair<std::string, std::string>> resolved;
  for (int i = 0; i < list->GetCount(); ++i) {
    std::string item = list->Get(i) ? list->Get(i) : "";
    std::replace(item.begin(), item.end(), '\\', '/');
    if (list->GetNumObject(i) == kGivenByParFile && BelowBase(exec, item)) {
      auto known = std::find_if(resolved.begin(), resolved.end(), [&](const auto& r) { return r.first == item; });
      if (known == resolved.end()) {
        std::string folder = item;
        CorPath(exec, folder);
        const std::string written = UnderBase(exec, item);
        if (written != folder && !PathUtil::DirectoryExists(folder) && PathUtil::DirectoryExists(written))
          folder = written;
        known = resolved.insert(resolved.end(), {item, folder});
      }
      item = known->second;
    } else {
      CorPath(exec, item);
    }
    list->Put(i, item.c_str());
  }
  if (companion) name = kCompanionName;
  return kOk;
}

std::string ParFilePath(const std::string& dataPath, const std::string& name) {
  std::string lower = LowerName(name);
  const size_t mark = lower.find(kCompanionMark);
  if (mark != std::string::npos) lower.resize(mark);
  return dataPath + lower + ".par";
}

std::string IndexTableBase(const TStringList& paths, const std::string& name) {
  // A parameter file without line 10 names no description folder: the
  // tables are then the ones beside the master file (parameter files of
  // two lines, as the database tool wrote them, keep their tables there).
  const int at = paths.GetCount() > kDescriptionItem && paths.GetNumObject(kDescriptionItem) == kGivenByParFile
                     ? kDescriptionItem
                     : kMasterItem;
  const char* folder = paths.GetCount() > at ? paths.Get(at) : nullptr;
  return std::string(folder ? folder : "") + name;
}

std::string InvertedFileFolder(const TStringList& paths, int line) {
  const char* folder = line >= 1 && line <= paths.GetCount() ? paths.Get(line - 1) : nullptr;
  return folder ? folder : "";
}

std::string ParFileLines(const std::string& folder, bool texts) {
  const bool backslashes = !folder.empty() && folder.back() == '\\';
  std::string text;
  for (int n = 1; n <= kMaxParPath; ++n) {
    std::string value = folder;
    if (n == kMaxParPath && texts) value += backslashes ? "texts\\" : "texts/";
    text += std::to_string(n) + "=" + value + "\r\n";
  }
  return text;
}

std::string ParFolderBelow(const std::string& exec, const std::string& folder) {
  if (folder.compare(0, exec.size(), exec) != 0) return "";
  std::string rest = folder.substr(exec.size());
  StringUtils::TrimLeft(rest, "/\\");
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return ".\\" + rest;
}

void LoadFromLibFile(const char* /*db*/, const char* path, TStringList* list) {
  if (!list) return;
  std::string dir, file;
  SplitLibPath(path, dir, file);
  if (!LoadIfFile(dir + "/" + file, list)) list->Clear();
}

void LoadFromLibFile(const char* db, const char* path, const char* deposit, TStringList* list) {
  LoadFromLibFile(db, path, deposit, 0, list);
}

std::vector<std::string> LibFileCandidates(const char* path, const char* deposit, int priority) {
  std::vector<std::string> paths;
  for (const Place& place : DescriptionPlaces(path ? path : "", std::nullopt, deposit ? deposit : "", priority))
    paths.push_back(place.path);
  return paths;
}

void LoadFromLibFile(const char* /*db*/, const char* path, const char* deposit, int priority, TStringList* list) {
  if (list) LoadDescriptionFile(path ? path : "", std::nullopt, deposit ? deposit : "", priority, list);
}

void LoadFromLibFileInside(const std::string& folder, const std::string& name, const std::string& deposit,
                           int priority, TStringList* list) {
  if (list) LoadDescriptionFile(folder + name, folder, deposit, priority, list);
}

void LoadEmbededResourse(TStringList* list, const char* /*db*/, const char* path, const char* deposit) {
  if (!list) return;
  list->Clear();
  const std::string p = path ? path : "";
  const std::string dir = PathUtil::GetDirectoryName(p) + "/";
  const std::string ext = PathUtil::GetExtension(p);
  std::vector<std::string> chain{dir + LowerName(PathUtil::GetFileName(p))};
  ExpandIncludes(list, p.c_str(), deposit, dir, ext, chain);
}

bool GetDbNameEK(const TKavroSpace* space, std::string& name) {
  name.clear();
  if (!space || !space->mstPath) return false;
  const std::string path = space->mstPath;
  const std::string dir = PathUtil::GetDirectoryName(path);
  // A companion lies at <catalogue dir>/<catalogue>--text/text: its lock name
  // is the catalogue's, taken from the "--text" directory's name. A client
  // space's path is its name alone, "<catalogue>--text".
  auto catalogue = [&] {
    std::string folder = PathUtil::GetFileName(dir.empty() ? path : dir);
    const std::string lower = LowerName(folder);
    if (lower.size() > std::strlen(kCompanionMark) &&
        lower.compare(lower.size() - std::strlen(kCompanionMark), std::string::npos, kCompanionMark) == 0)
      folder.resize(folder.size() - std::strlen(kCompanionMark));
    return folder;
  };
  if (space->isFtCompanion) {
    name = catalogue();
    return true;
  }
  name = PathUtil::GetFileName(path);
  const std::string lowerDir = LowerName(dir);
  if (LowerName(name) == kCompanionName && lowerDir.size() >= std::strlen(kCompanionMark) &&
      lowerDir.compare(lowerDir.size() - std::strlen(kCompanionMark), std::string::npos, kCompanionMark) == 0) {
    name = catalogue();
    return true;
  }
  return false;
}

std::string GetDbFullName(const TKavroSpace* space) {
  std::string name;
  if (GetDbNameEK(space, name)) name += kCompanionMark;
  return name;
}

}  // namespace backup

// ---- older ini files with include sections ---------------------------------------

namespace {

std::string KeyOf(const char* line) {
  const char* eq = line ? std::strchr(line, '=') : nullptr;
  std::string key = eq ? std::string(line, eq - line) : std::string();
  StringUtils::ToUpper(key);
  return key;
}

TIniSectionPair* NewPair() {
  auto* pair = new TIniSectionPair{new TStringList, new TStringList};
  return pair;
}

void FreePair(TIniSectionPair* pair) {
  if (!pair) return;
  delete pair->keys;
  delete pair->lines;
  delete pair;
}

void AddLine(TIniSectionPair* pair, const char* line) {
  pair->keys->Add(KeyOf(line).c_str());
  pair->lines->Add(line);
}

// Merges `inc` (included) into `own` (including) for one section.
TIniSectionPair* MergeSection(TIniSectionPair* own, TIniSectionPair* inc) {
  const bool ownFirst = own->keys->GetCount() >= inc->keys->GetCount();
  TIniSectionPair* first = ownFirst ? own : inc;
  TIniSectionPair* second = ownFirst ? inc : own;
  auto lineFor = [&](const std::string& key, TIniSectionPair* fallback, int index) -> const char* {
    for (int j = 0; j < own->keys->GetCount(); ++j)
      if (key == own->keys->Get(j)) return own->lines->Get(j);  // the including side wins
    return fallback->lines->Get(index);
  };
  TIniSectionPair* out = NewPair();
  std::set<std::string> seen;
  for (int i = 0; i < first->keys->GetCount(); ++i) {
    const std::string key = first->keys->Get(i);
    if (key.empty() || !seen.insert(key).second) continue;
    AddLine(out, lineFor(key, first, i));
  }
  for (int i = 0; i < second->keys->GetCount(); ++i) {
    const std::string key = second->keys->Get(i);
    if (key.empty() || !seen.insert(key).second) continue;
    AddLine(out, second->lines->Get(i));
  }
  return out;
}

TStringList* Resolve(TStringList* sections, const std::string& directory, std::vector<std::string>& chain);

// Section collection of an older ini file read from disk, includes resolved.
TStringList* LoadCollection(const std::string& file, const std::string& directory, std::vector<std::string>& chain) {
  IniFiles::TMemIniFile ini(file);
  auto* sections = new TStringList;
  InitIniObjectsCollection(&ini, sections);
  return Resolve(sections, directory, chain);
}

TStringList* Resolve(TStringList* sections, const std::string& directory, std::vector<std::string>& chain) {
  std::vector<std::string> files;
  for (int i = sections->GetCount() - 1; i >= 0; --i) {
    const char* name = sections->Get(i);
    if (!name || name[0] != '@') continue;
    std::string file = LowerName(name + 1);
    if (file.find('.') == std::string::npos) file += ".ini";
    files.insert(files.begin(), directory + file);
    FreePair(static_cast<TIniSectionPair*>(sections->GetObject(i)));
    sections->Delete(i);
  }
  sections->Sort(kavro_01::stAscending);
  for (const std::string& file : files) {
    if (std::find(chain.begin(), chain.end(), file) != chain.end() || chain.size() >= kMaxIncludeDepth)
      continue;  // an include cycle adds nothing
    chain.push_back(file);
    TStringList* inc = LoadCollection(file, directory, chain);
    chain.pop_back();
    auto* merged = new TStringList;
    int a = 0, b = 0;
    while (a < sections->GetCount() || b < inc->GetCount()) {
      const int cmp = a >= sections->GetCount() ? 1
                      : b >= inc->GetCount()    ? -1
                                                : std::strcmp(sections->Get(a), inc->Get(b));
      if (cmp < 0) {
        merged->AddObject(sections->Get(a), sections->GetObject(a));
        ++a;
      } else if (cmp > 0) {
        merged->AddObject(inc->Get(b), inc->GetObject(b));
        ++b;
      } else {
        auto* own = static_cast<TIniSectionPair*>(sections->GetObject(a));
        auto* other = static_cast<TIniSectionPair*>(inc->GetObject(b));
        merged->AddObject(sections->Get(a), MergeSection(own, other));
        FreePair(own);
        FreePair(other);
        ++a;
        ++b;
      }
    }
    delete inc;  // its pairs now belong to merged
    delete sections;
    sections = merged;
  }
  return sections;
}

void Flatten(const std::string& directory, TStringList* lines) {
  IniFiles::TMemIniFile ini("");
  ini.SetStrings(lines);
  auto* sections = new TStringList;
  InitIniObjectsCollection(&ini, sections);
  std::vector<std::string> chain;
  sections = Resolve(sections, directory, chain);
  lines->Clear();
  for (int i = 0; i < sections->GetCount(); ++i) {
    std::string header = sections->Get(i);
    StringUtils::ToUpper(header);
    lines->Add(("[" + header + "]").c_str());
    auto* pair = static_cast<TIniSectionPair*>(sections->GetObject(i));
    for (int j = 0; j < pair->lines->GetCount(); ++j) lines->Add(pair->lines->Get(j));
  }
  FreeIniObjectsCollection(sections);
  delete sections;
}

}  // namespace

void InitIniObjectsCollection(IniFiles::TMemIniFile* ini, TStringList* sections) {
  if (!ini || !sections) return;
  IniFiles::THashedStringList* all = ini->GetSections();
  if (!all) return;
  for (int i = 0; i < all->GetCount(); ++i) {
    std::string name = all->Get(i) ? all->Get(i) : "";
    StringUtils::ToUpper(name);
    TIniSectionPair* pair = NewPair();
    auto* lines = static_cast<TStringList*>(all->GetObject(i));
    for (int j = 0; lines && j < lines->GetCount(); ++j) AddLine(pair, lines->Get(j));
    sections->AddObject(name.c_str(), pair);
  }
}

void FreeIniObjectsCollection(TStringList* sections) {
  if (!sections) return;
  for (int i = 0; i < sections->GetCount(); ++i) FreePair(static_cast<TIniSectionPair*>(sections->GetObject(i)));
  sections->Clear();
}

TStringList* RecursivePreCompileIniFile(TStringList* sections, const std::string& directory) {
  if (!sections) return nullptr;
  std::vector<std::string> chain;
  return Resolve(sections, directory, chain);
}

namespace backup {

void PreCompileIniFile_New(const std::string& directory, TStringList* lines) {
  if (lines) Flatten(directory, lines);
}

void PreCompileIniFile(const std::string& directory, IniFiles::TMemIniFile* ini) {
  if (!ini) return;
  TStringList lines;
  ini->GetStrings(&lines);
  Flatten(directory, &lines);
  ini->SetStrings(&lines);
}

}  // namespace backup

// ---- creating and emptying -------------------------------------------------------

namespace {

const char* const kNewDbExtensions[] = {".mst", ".xrf", ".l01", ".n01", ".ifp"};

// A path that creates files must not climb out of the folder it names.
bool IsSafeDbPath(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  std::string normal = path;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  for (size_t start = 0; start <= normal.size();) {
    size_t end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    if (normal.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return backup::IsSafeDbName(PathUtil::GetFileName(path));
}

}  // namespace

namespace kavro_32 {

int KavroinitNewDB(const char* path) {
  if (!path || !IsSafeDbPath(path)) return 0;
  // Never truncate a database that is there: emptying is a separate, locked operation.
  for (const char* ext : kNewDbExtensions)
    if (::access((std::string(path) + ext).c_str(), F_OK) == 0) return 0;
  std::vector<std::string> made;
  for (const char* ext : kNewDbExtensions) {
    const std::string file = std::string(path) + ext;
    const int fd = backup::_lcreat(file.c_str(), 0);
    if (fd < 0) {
      for (const std::string& m : made) ::unlink(m.c_str());
      return 0;
    }
    bool ok = true;
    if (made.empty()) {
      // The master file starts with its control record so that the new
      // database opens at once.
      ok = kavro_32::mst::WriteControl(fd, kavro_32::mst::EmptyControl(kavro_01::kDbTypeOrdinary));
    }
    backup::_lclose(fd);
    made.push_back(file);
    if (!ok) {
      for (const std::string& m : made) ::unlink(m.c_str());
      return 0;
    }
  }
  return 1;
}

}  // namespace kavro_32
