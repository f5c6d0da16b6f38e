// '+9': files and paths. One sub-code character and its argument: parts of
// a path, access and size, text files, a file written from the record, files
// read into record form, deleting files, existence and URL checks, and the
// page count, page check, table of contents and page links of PDF documents.
// The sub-codes that work on the argument alone are in plus9_text.cpp.
//
// Files named by formats stay inside the installation: a path with a ".."
// step is refused, links are resolved, readers reach only the executables,
// data, deposit, database and work folders, and writers ('D', 'K') only the
// work folder and the folders [MAIN] WRITEDIRS lists. A path outside gets the
// answer of a missing file and a log line. Text files and files read in
// record form are never ini files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "NetUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "pdf_utils.h"
#include "extract_job.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kUrlKind = 11;
constexpr int kDefaultResourceTag = 953;
constexpr int kDefaultDpi = 200;
// Sub-codes that run on the connected server in client mode.
constexpr std::string_view kServerCodes = "ACDGJKLNPUY";

using IniPtr = std::shared_ptr<utils::IniFile>;

std::string Setting(const app::KavroAppContext* a, const char* section, const char* key, const char* fallback) {
  return a && a->mainIni ? a->mainIni->Get(section, key, fallback) : std::string(fallback);
}

// ---- folders ------------------------------------------------------------------------

// A path without a trailing "/" (the root stays "/").
std::string NoSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path with its links resolved as far as it exists; the part that does
// not exist yet follows as written.
std::string Resolved(const std::string& path) {
  std::string head = NoSlash(path);
  std::string tail;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string resolved = NoSlash(real);
      std::free(real);
      return tail.empty() ? resolved : NoSlash(resolved) + (resolved == "/" ? "" : "/") + tail;
    }
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || head.empty()) return NoSlash(path);
    const std::string component = head.substr(slash + 1);
    if (!component.empty() && component != ".") tail = tail.empty() ? component : component + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool Inside(const std::string& folder, const std::string& path) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// A step to a parent folder anywhere in the path.
bool HasParentStep(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (path.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

// The work folder: [MAIN] workdir when it names a folder, else "workdir/"
// in the executables folder; absolute, with a trailing "/".
std::string WorkFolder(const app::KavroAppContext* a) {
  const std::string exec = GetExecDir(a);
  std::string work = Setting(a, "MAIN", "workdir", "");
  if (work.empty() || !utils::PathUtil::DirectoryExists(work)) work = exec + "workdir/";
  for (char& c : work)
    if (c == '\\') c = '/';
  backup::CorPath(exec, work);
  if (!work.empty() && work.back() != '/') work += '/';
  return work;
}

// The folders of one call that files may be read from and written to.
class FileFolders {
 public:
  explicit FileFolders(TKavroSpace* space) {
    const app::KavroAppContext* a = space ? space->app : nullptr;
    const std::string work = WorkFolder(a);
    const std::string deposit = GetDepositPath(a);
    for (const std::string& folder : {GetExecDir(a), GetDataPath(a), deposit, backup::ConcatDepositPath(deposit), work})
      AddReadable(folder);
    if (space && space->mstPath && space->mst) AddReadable(utils::PathUtil::GetDirectoryName(space->mstPath));
    writable_.push_back(Resolved(work));
    std::vector<std::string> listed;
    utils::StringUtils::Split(Setting(a, "MAIN", "WRITEDIRS", ""), ";", listed, 0);
    for (std::string folder : listed) {
      utils::StringUtils::Trim(folder);
      if (utils::PathUtil::IsPathRooted(folder)) writable_.push_back(Resolved(folder));
    }
  }

  void AddReadable(const std::string& folder) {
    if (utils::PathUtil::IsPathRooted(folder)) readable_.push_back(Resolved(folder));
  }

  // The existing object the path names, links resolved, when readers may
  // use it. A path outside is logged.
  bool Readable(const std::string& path, std::string& resolved) const {
    if (path.empty()) return false;
    if (HasParentStep(path)) return Refused(path);
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    for (const std::string& folder : readable_)
      if (Inside(folder, resolved)) return true;
    return Refused(path);
  }

  // The path with the links of its existing part resolved, when writers may
  // use it (the caller reports a refusal).
  bool Writable(const std::string& path, std::string& resolved) const {
    if (path.empty() || HasParentStep(path) || !utils::PathUtil::IsPathRooted(path)) return false;
    resolved = Resolved(path);
    for (const std::string& folder : writable_)
      if (Inside(folder, resolved)) return true;
    return false;
  }

  // Logs the refusal of a path; false.
  static bool Refused(const std::string& path) {
    LogLine("file outside the folders of formats refused: " + path);
    return false;
  }

 private:
  std::vector<std::string> readable_;
  std::vector<std::string> writable_;
};

bool IsIniFile(const std::string& path) {
  return utils::StringUtils::EqualsNoCase(utils::PathUtil::GetExtension(path), ".ini");
}

// The regular file the path names, as given or converted from CP1251 to
// UTF-8, inside the folders readers may use.
bool ReadableFile(const FileFolders& folders, const std::string& path, std::string& resolved) {
  std::string candidate = path;
  if (!utils::PathUtil::IsFile(candidate)) {
    backup::AnsiToUtf8(candidate);
    if (!utils::PathUtil::IsFile(candidate)) return false;
  }
  return folders.Readable(candidate, resolved) && utils::PathUtil::IsFile(resolved);
}

// ---- one call -----------------------------------------------------------------------

struct Plus9 {
  UniforCall& call;
  app::KavroAppContext* app;
  std::string rest;
  std::string result;
  int code = kOk;

  Plus9(UniforCall& c, std::string r) : call(c), app(c.space ? c.space->app : nullptr), rest(std::move(r)) {}

  // The folders of the call, found on first use.
  FileFolders& folders() {
    if (!folders_) folders_ = std::make_unique<FileFolders>(call.space);
    return *folders_;
  }

  std::string ExecDir() const { return GetExecDir(app); }
  std::string Password() const { return Setting(app, "MAIN", "PDFPassword", ""); }
  // A failed write, deletion or URL check: the message as the XPFT error
  // and in the log; the call's code -1.
  void Fail(const std::string& what) {
    ReportError(call.space, call.shelf, what + "\r\n ", call.arg);
    code = kUniforBadArgument;
  }

 private:
  std::unique_ptr<FileFolders> folders_;
};

// "[kind,]rest": the kind is the number before the first comma (0 without
// one); a negative kind sets the contents flag.
int TakeKind(std::string& text, bool* contents) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return 0;
  int kind = utils::TextUtil::Int32ParseFast(text.c_str(), static_cast<int>(comma), 0);
  text.erase(0, comma + 1);
  if (contents && kind < 0) {
    *contents = true;
    kind = -kind;
  }
  return kind;
}

// "[db,]rest": the database name, the current one when empty or missing.
std::string TakeDatabase(const Plus9& p, std::string& text) {
  std::string db;
  if (const size_t comma = text.find(','); comma != std::string::npos) {
    db = text.substr(0, comma);
    text.erase(0, comma + 1);
  }
  return DbToOpen(p.call.space, db);
}

// Puts the folder of the path kind in front of the path: 0 the executables
// folder, 1 the data folder, 2, 3, 10 and 12 lines 1, 2, 10 and 11 of the
// database's parameter file (when it has that line); others nothing.
void CorrectKavroPath(Plus9& p, std::string db, int kind, std::string& path) {
  if (kind == 0) {
    path = p.ExecDir() + path;
    return;
  }
  if (kind == 1) {
    path = GetDataPath(p.app) + path;
    return;
  }
  int line = 0, needed = 0;
  switch (kind) {
    case 2: line = 1, needed = 9; break;
    case 3: line = 2, needed = 9; break;
    case 10: line = 10, needed = 10; break;
    case 12: line = 11, needed = 11; break;
    default: return;
  }
  if (!p.app) return;
  kavro_01::TStringList lines;
  if (backup::OpenDb(p.app->execDir, p.app->dataPath, db, &lines) != kOk || lines.GetCount() < needed) return;
  const std::string folder = lines.Get(line - 1) ? lines.Get(line - 1) : "";
  p.folders().AddReadable(folder);
  path = folder + path;
}

// ---- the sub-codes --------------------------------------------------------------------

// '2': the directory part with the separator that ends it; "" for a bare
// name, "/" for a file in the root folder.
std::string DirectoryPart(const std::string& path) {
  const std::string dir = utils::PathUtil::GetDirectoryName(path);
  if (dir.empty() || dir == "/") return dir;
  return dir + (path.size() > dir.size() ? path[dir.size()] : '/');
}

void Access(Plus9& p) {
  std::string resolved;
  p.result = std::to_string(p.folders().Readable(p.rest, resolved) ? backup::KavroFileAccess(resolved.c_str()) : 2);
}

void Size(Plus9& p) {
  std::string path = p.rest;
  if (!utils::PathUtil::IsPathRooted(path)) {
    if (path.compare(0, 2, ".\\") == 0) {
      const size_t slash = path.find('/');
      path = "./" + (slash == std::string::npos ? path : path.substr(slash + 1));
    } else {
      const size_t back = path.find('\\');
      path = ".\\" + (back == std::string::npos ? path : path.substr(back + 1));
    }
  }
  if (!path.empty() && path[0] == '.') path = GetDataPath(p.app) + DbNameOf(p.call.space) + "/" + path.substr(1);
  backup::CorrectUnixPath(p.ExecDir(), path);
  std::string resolved;
  p.result = ReadableFile(p.folders(), path, resolved) ? std::to_string(utils::PathUtil::GetFileSize(resolved)) : "0";
}

void TextFile(Plus9& p) {
  std::string text = p.rest;
  const int kind = TakeKind(text, nullptr);
  CorrectKavroPath(p, TakeDatabase(p, text), kind, text);
  // A step up is refused whether or not a file is found that way.
  if (HasParentStep(text)) {
    FileFolders::Refused(text);
    return;
  }
  // The first of the user deposit, the path's folder and the deposit that
  // holds the file (the deposit before the folder by [MAIN] DepositPriority).
  std::string folder, name;
  utils::PathUtil::GetFileName(text, folder, name);
  name = backup::LowerDbName(name);
  const std::string deposit = GetDepositPath(p.app);
  const bool depositFirst = Setting(p.app, "MAIN", "DepositPriority", "0") == "1";
  const std::string own = folder + "/" + name;
  const std::string shared = deposit + name;
  std::string resolved;
  bool found = false;
  for (const std::string& candidate : {backup::ConcatDepositPath(deposit) + name, depositFirst ? shared : own,
                                       depositFirst ? own : shared}) {
    if (!utils::PathUtil::IsFile(candidate)) continue;
    found = !IsIniFile(candidate) && ReadableFile(p.folders(), candidate, resolved);
    break;
  }
  if (!found) return;
  kavro_01::TStringList lines;
  lines.LoadFromFile(resolved.c_str());
  const int line = p.call.repeatIndex;
  if (line > 0) {
    if (line > lines.GetCount()) return;
    p.result = lines.Get(line - 1) ? lines.Get(line - 1) : "";
  } else {
    for (int i = 0; i < lines.GetCount(); ++i) p.result += std::string(lines.Get(i) ? lines.Get(i) : "") + "\r\n";
  }
  backup::AnsiToUtf8(p.result);
}

// Writes the bytes beside the target under a name of its own, then renames
// it over the target: the target never holds a partial file, and no link is
// followed. The folder must exist.
bool WriteBeside(const std::string& target, const std::string& bytes, std::string& error) {
  std::string temp = target + ".kavro-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file in the folder of " + target + ": " + std::strerror(errno);
    return false;
  }
  // Created as a new file is: 0664 less the process's mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool written = utils::WriteFully(fd, bytes.data(), bytes.size()) && ::fchmod(fd, 0664 & ~mask) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    error = "cannot write " + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// 'D': the file resource of field [MAIN] TAGINTERNALRESOURCE (953): subfield
// A the extension, B the URL-encoded content; "[occurrence or *]#path".
void WriteFromRecord(Plus9& p) {
  const size_t hash = p.rest.find('#');
  if (hash == std::string::npos) return;
  std::string target = p.rest.substr(hash + 1);
  const std::string number = p.rest.substr(0, hash);
  int occurrence = number.empty() ? 1 : utils::TextUtil::Int32ParseExact(number.c_str(), 1);
  if (!number.empty() && number[0] == '*') occurrence = p.call.repeatIndex;
  bool ok = false;
  int tag = utils::TextUtil::Int32ParseExact(Setting(p.app, "MAIN", "TAGINTERNALRESOURCE", "").c_str(), ok);
  if (!ok) tag = kDefaultResourceTag;
  const int n = kavro_32::Kavrofieldn(p.call.space, p.call.shelf, tag, occurrence);
  auto subfield = [&](const char* code) {
    const char* text = n > 0 ? kavro_32::Kavrofield(p.call.space, p.call.shelf, n, code) : nullptr;
    return std::string(text ? text : "");
  };
  if (utils::PathUtil::GetExtension(target).empty()) target += "." + subfield("A");
  std::string content;
  backup::URLDecode(subfield("B"), content);

  std::string resolved;
  if (!p.folders().Writable(target, resolved)) {
    p.Fail("File error: writing outside the folders of formats refused: " + target);
    return;
  }
  const std::string folder = utils::PathUtil::GetDirectoryName(resolved);
  std::string error;
  if (!utils::PathUtil::DirectoryCreate(folder)) {
    p.Fail("File error: cannot create the folder " + folder);
  } else if (std::string again; !p.folders().Writable(folder, again) || again != folder) {
    p.Fail("File error: the folder of " + target + " changed");
  } else if (!WriteBeside(resolved, content, error)) {
    p.Fail("File error: " + error);
  }
}

// 'J': "^A" extension "^B" the URL-encoded content of the first entry of
// the folder matching the mask.
void ReadInRecordForm(Plus9& p) {
  std::string path = p.rest;
  backup::CorrectUnixPath(p.ExecDir(), path);
  std::string folder, mask;
  utils::PathUtil::GetFileName(path, folder, mask);
  std::vector<std::string> entries;
  utils::PathUtil::DirectoryGetFiles(folder, mask, 1, entries);
  if (entries.empty()) return;
  std::string resolved;
  if (IsIniFile(entries[0]) || !p.folders().Readable(entries[0], resolved)) return;
  std::string extension, content;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    extension = utils::PathUtil::GetExtension(entries[0]);
    if (!extension.empty()) extension.erase(0, 1);
    size_t size = 0;
    if (char* bytes = utils::TextUtil::FileReadAllBytes(resolved, size)) {
      content.assign(bytes, size);
      std::free(bytes);
    }
  }
  std::string encoded;
  backup::URLEncode(content, encoded);
  p.result = "^A" + extension + "^B" + encoded;
}

// 'K': removes the regular files of the folder that match the mask; no link
// is followed, neither the folder nor an entry.
void DeleteFiles(Plus9& p) {
  std::string path = p.rest;
  backup::CorrectUnixPath(p.ExecDir(), path);
  std::string folder, mask;
  utils::PathUtil::GetFileName(path, folder, mask);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return;  // nothing there to delete
  std::string resolved;
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || !p.folders().Writable(folder, resolved)) {
    p.Fail("File error: deleting outside the folders of formats refused: " + path);
    return;
  }
  const int dirFd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
  if (!dir) {
    if (dirFd >= 0) ::close(dirFd);
    p.Fail("File error: cannot open the folder " + folder);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (utils::PathUtil::FNMatch(mask, entry->d_name)) names.emplace_back(entry->d_name);
  std::string failed;
  for (const std::string& name : names) {
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && failed.empty()) failed = name;
  }
  ::closedir(dir);
  if (!failed.empty()) p.Fail("File error: cannot delete " + folder + "/" + failed);
}

// The page record the full-text processing stored for a file of a
// database: its links (mode 1) or table of contents (mode 2).
std::string GetDataFromRecord(Plus9& p, const std::string& db, const std::string& fileName, int mode, int page,
                              int dpi, bool& found) {
  PooledDb pooled(p.call.space, db);
  TKavroSpace* text = pooled ? pooled.space()->ftSpace : nullptr;
  if (!text) {
    found = false;
    return "";
  }
  std::string number = std::to_string(page);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  std::string key =
      "TXT=" + (fileName.size() > 3 ? fileName.substr(0, fileName.size() - 4) : fileName) + "__" + number + ".pdf";
  if (key.size() > 254) key.resize(254);
  backup::Translate(key, nullptr);
  Posting posting;
  if (!FirstPosting(text, key, posting)) {
    found = false;
    return "";
  }
  std::string out;
  if (kavro_32::KavroRecord(text, 0, posting.mfn) != kOk) return "";
  if (mode == 1)
    pdfutils::GetJpgPageLinksWeb(text, 0, dpi, out);
  else
    pdfutils::GetTOCEx(text, 0, out);
  found = true;
  return out;
}

bool CheckUrl(Plus9& p, std::string& url, std::string& error) {
  if (url.empty()) return false;
  std::string lower = url;
  utils::StringUtils::ToLower(lower);
  if (lower.compare(0, 7, "http://") != 0 && lower.compare(0, 8, "https://") != 0) url.insert(0, "http://");
  return utils::NetUtil::CurlHttpHead(app::AppPrefixText(), Setting(p.app, "MAIN", "LIBDIR", ""), url, error);
}

// 'L': "1"/"0" for a file, the check of a URL (kind 11), or with a negative
// kind the table of contents of a PDF.
void Exists(Plus9& p) {
  std::string path = p.rest;
  bool contents = false;
  const int kind = TakeKind(path, &contents);
  const std::string db = TakeDatabase(p, path);
  const std::string fileName = path;
  CorrectKavroPath(p, db, kind, path);
  if (kind == kUrlKind && path.compare(0, 2, "\\\\") != 0 && path.compare(0, 2, "//") != 0 &&
      !utils::PathUtil::IsPathRooted(path)) {
    std::string error;
    p.result = CheckUrl(p, path, error) ? "1" : "0";
    if (!error.empty()) p.Fail("URL error: " + error);
    return;
  }
  backup::CorrectUnixPath(p.ExecDir(), path);
  std::string resolved;
  const bool exists = ReadableFile(p.folders(), path, resolved);
  if (!contents) {
    p.result = exists ? "1" : "0";
    return;
  }
  bool found = false;
  p.result = GetDataFromRecord(p, db, fileName, 2, 0, 0, found);
  if (!found && exists) {
    p.result.clear();
    pdfutils::GetPDFTOCExWeb(p.app, resolved, p.Password(), p.result);
  }
}

// 'U': the links of a PDF page as JSON.
void PageLinks(Plus9& p) {
  std::string path = p.rest;
  bool contents = false;
  const int kind = TakeKind(path, &contents);
  const std::string db = TakeDatabase(p, path);
  int dpi = kDefaultDpi, page = 1;
  if (const size_t comma = path.find(','); comma != std::string::npos) {
    dpi = utils::TextUtil::Int32ParseFast(path.c_str(), static_cast<int>(comma), kDefaultDpi);
    path.erase(0, comma + 1);
    if (const size_t second = path.find(','); second != std::string::npos) {
      page = utils::TextUtil::Int32ParseFast(path.c_str(), static_cast<int>(second), 1);
      path.erase(0, second + 1);
    }
  }
  const std::string fileName = path;
  CorrectKavroPath(p, db, kind, path);
  backup::CorrectUnixPath(p.ExecDir(), path);
  if (contents) {
    bool found = true;
    std::string text = GetDataFromRecord(p, db, fileName, 1, page, dpi, found);
    if (found) {
      p.result = text;
      return;
    }
  }
  std::string resolved;
  if (ReadableFile(p.folders(), path, resolved))
    pdfutils::GetPDFPageLinksWeb(p.app, resolved, p.Password(), page, dpi, p.result);
}

// 'Y': the page count ("+"), or the check that a page of the PDF can be
// written out: "0", "-1" when it cannot, "-2" for a missing file.
void PageCheck(Plus9& p) {
  std::string path = p.rest;
  const bool count = !path.empty() && path[0] == '+';
  if (count) path.erase(0, 1);
  const int kind = TakeKind(path, nullptr);
  CorrectKavroPath(p, TakeDatabase(p, path), kind, path);
  backup::CorrectUnixPath(p.ExecDir(), path);
  std::string resolved;
  if (path.empty() || !ReadableFile(p.folders(), path, resolved)) {
    p.result = "-2";
    return;
  }
  const std::string password = p.Password();
  if (count) {
    p.result = std::to_string(pdfutils::PDFGetNumPages(p.app, resolved, password));
    return;
  }
  // The check the full-text extraction makes of a document before its
  // pages are extracted.
  p.result =
      std::to_string(pdfutils::PdfPageCheck(p.app, resolved, password, Setting(p.app, "MAIN", "workdir", "")));
}

}  // namespace

int UNIFOR_PLUS_9(UniforCall& call) {
  char& selector = call.arg[2];
  if (selector == '\0') return kOk;
  selector = utils::StringUtils::ToUpper(selector);
  const char sub = selector;
  if (call.space && call.space->app && call.space->app->clientMode &&
      kServerCodes.find(sub) != std::string_view::npos)
    return UniforRemote(call, true);

  Plus9 p(call, call.arg + 3);
  switch (sub) {
    case '1': p.result = utils::PathUtil::GetFileName(p.rest); break;
    case '2': p.result = DirectoryPart(p.rest); break;
    case '3': p.result = utils::PathUtil::GetExtension(p.rest); break;
    case '4': p.result = utils::PathUtil::GetPathRoot(p.rest); break;
    case '?': Access(p); break;
    case 'A': Size(p); break;
    case 'C': TextFile(p); break;
    case 'D': WriteFromRecord(p); break;
    case 'J': ReadInRecordForm(p); break;
    case 'K': DeleteFiles(p); break;
    case 'L': Exists(p); break;
    case 'U': PageLinks(p); break;
    case 'Y': PageCheck(p); break;
    case 'N':
    case 'P': p.result = NextPrevTermin(call, p.rest, sub == 'N' ? 0 : 1, p.code); break;
    default: p.result = Plus9Text(call, sub, p.rest); break;
  }
  if (!p.result.empty()) SetOut(call.out, call.outCap, p.result);
  return p.code;
}

}  // namespace fmt_64::unifor
