// The full-text extraction job and its page-group worker.
//
// Order matters for a run cut short at any moment: the document field of
// the catalogue record is written first; a stale page record loses its
// text postings before the record itself goes; a new page record is
// written (with its ordinary terms) before its text postings are added.
// The catalogue record carries "full text not actualised" (0x100) from
// before the first change until a run has reached the last page without a
// failed write; a run that finds the bit set adds the text postings of the
// pages it keeps again (adding a posting that is there changes nothing).

#include "extract_job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "IniFile.h"
#include "LogUtil.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "document_paths.h"
#include "fields.h"
#include "formatter.h"
#include "fulltext_cache.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "link_lines.h"
#include "locks.h"
#include "master_file.h"
#include "open_db.h"
#include "pdf_utils.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "terms.h"
#include "text_parser.h"

namespace kavroextractfulltext64 {

namespace {

constexpr int kWait = 300;
constexpr int kPageTag = 952;
constexpr int kMinGroup = 20;
int g_documentWait = 1;
void (*g_afterPage)(int) = nullptr;

bool Switch(const utils::IniFile& ini, const char* section, const char* key) {
  return ini.Get(section, key, "0") == "1";
}
int Number(const utils::IniFile& ini, const char* section, const char* key, int def) {
  return utils::TextUtil::Int32ParseExact(ini.Get(section, key, "").c_str(), def);
}

// Decoded (UTF-8, else CP1251), case changed as wide text, UTF-8 again.
std::string Recased(const std::string& text, bool upper) {
  std::wstring chars;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), chars);
  if (upper)
    utils::StringUtils::ToUpper(chars);
  else
    utils::StringUtils::ToLower(chars);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool IsFile(const std::string& path) { return !path.empty() && utils::PathUtil::IsFile(path); }

// The absolute path with every component that does not exist as written
// matched without regard to case in its folder (document names come
// lower-cased from catalogues kept on file systems that ignore case); empty
// when a component matches nothing.
std::string NoCasePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  std::string out;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();
    std::string next = out + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      const std::string folder = out.empty() ? "/" : out;
      std::string found;
      utils::PathUtil::DirectoryGetFiles(folder, [&](const std::string& name) {
        if (found.empty() && name != "." && name != ".." && Recased(name, false) == Recased(part, false))
          found = name;
      });
      if (found.empty()) return std::string();
      next = out + "/" + found;
    }
    out = next;
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The first subfield `code` of a field value (codes match without case).
std::string Subfield(const std::string& value, char code) {
  const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(code)));
  for (size_t i = value.find('^'); i != std::string::npos && i + 1 < value.size(); i = value.find('^', i + 1)) {
    if (std::toupper(static_cast<unsigned char>(value[i + 1])) != want) continue;
    const size_t end = value.find('^', i + 2);
    return value.substr(i + 2, end == std::string::npos ? std::string::npos : end - i - 2);
  }
  return std::string();
}

using kavro_32::FirstFieldValue;

struct Settings {
  bool md5InCache = false;
  int txtCacheMode = 0;
  std::string work;
  std::string cacheRoot;
  bool storePages = false;
  bool storeJpg = false;
  int jpgDpi = 200;
  bool storeTxt = false;
  bool storeStxt = false;
  std::string dataPath;
  bool deflex = false;
  int group = kMinGroup;
  std::string fileName;
  std::string password;
  int mfn = 0;
  bool del = false;
  int docTag = 955;
  char nameCode = 'A';
  char countCode = 'N';
  char rightsCode = 'B';
  std::string ek;
  std::string prefix;
  int textTag = 27;
  std::string guid;
  std::string guidPrefix;
  bool actualise = false;
  bool debug = false;
  bool extractLinks = false;
};

char Code(const std::string& text, char def) { return text.empty() ? def : text[0]; }

Settings ReadSettings(const utils::IniFile& ini, const std::string& exec) {
  Settings s;
  s.md5InCache = Switch(ini, "FullText", "USE_PDF_MD5_IN_CASH");
  s.txtCacheMode = Number(ini, "FullText", "USE_TXT_CACHE_IF_PDF_NOT_FOUND", 0);
  if (s.txtCacheMode != 1 && s.txtCacheMode != 2) s.txtCacheMode = 0;
  s.work = Slashes(ini.Get("Main", "Workdir", exec + "workdir"));
  backup::CorPath(exec, s.work);
  while (s.work.size() > 1 && s.work.back() == '/') s.work.pop_back();
  s.cacheRoot = s.work + "/cashdir";
  s.storePages = Switch(ini, "FullText", "STORE_PAGES_IN_CASH");
  s.storeJpg = Switch(ini, "FullText", "STORE_JPG_PAGES_IN_CASH");
  s.jpgDpi = Number(ini, "FullText", "JPG_PAGES_IN_CASH_DPI", 200);
  s.storeTxt = Switch(ini, "FullText", "STORE_TXT_PAGES_IN_CASH");
  s.storeStxt = Switch(ini, "FullText", "STORE_STXT_PAGES_IN_CASH");
  s.dataPath = Slashes(ini.Get("Main", "Datapath", exec + "datai/"));
  backup::CorPath(exec, s.dataPath);
  s.deflex = Switch(ini, "Main", "DeflexInv");
  s.group = std::max(kMinGroup, Number(ini, "FullText", "PDF_SPLITMERGE_EXTRACT_PAGE_COUNT", kMinGroup));
  const std::string name = ini.Get("MAIN", "PDF_FileName", "");
  s.fileName = Recased(name, false);
  s.password = ini.Get("MAIN", "PDFPassword", "");
  s.mfn = Number(ini, "MAIN", "PDF_MFN", 0);
  s.del = Switch(ini, "MAIN", "PDF_MFN_DEL");
  s.docTag = Number(ini, "MAIN", "PDF_FileName_Tag", 955);
  s.nameCode = Code(ini.Get("MAIN", "PDF_FileName_Tag_Subfield", "A"), 'A');
  s.countCode = Code(ini.Get("MAIN", "PDF_FileName_Tag_Subfield", "N"), 'N');
  s.rightsCode = Code(ini.Get("MAIN", "PDF_RIGHTS_SUBFIELD", "B"), 'B');
  s.ek = ini.Get("MAIN", "PDF_EK", "");
  s.prefix = ini.Get("MAIN", "PDF_FT_PREFIX", "KT=");
  s.textTag = Number(ini, "MAIN", "PDF_TAG", 27);
  s.guid = ini.Get("MAIN", "PDF_GUID", "");
  s.guidPrefix = ini.Get("MAIN", "PDF_GUID_PREFIX", "GUID=");
  s.actualise = Switch(ini, "MAIN", "PDF_ACTUALIZE");
  s.debug = Switch(ini, "MAIN", "PDF_DEBUG");
  s.extractLinks = Switch(ini, "FullText", "ExtractPDFLink");
  return s;
}

struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

// A folder of one run below the work folder, removed with what it holds.
// A run killed before it could remove its folder leaves it behind, so every
// run first removes the folders of runs that are gone. A folder is named
// "ftjob-<pid>-XXXXXX" by the process of its run, which also holds a lock on
// it for as long as it lives: a folder counts as left behind only when its
// process no longer exists and nobody holds its lock, so the folder of a
// running job (in this process namespace or another) is never touched.
class RunFolder {
 public:
  explicit RunFolder(const std::string& parent) {
    utils::PathUtil::DirectoryCreate(parent);
    RemoveLeftBehind(parent);
    std::string pattern = parent + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    lock_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
      path_ = pattern;
    } else {
      utils::rmtree(pattern.c_str());
    }
  }
  ~RunFolder() {
    if (!path_.empty()) utils::rmtree(path_.c_str());
    if (lock_ >= 0) ::close(lock_);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* kPrefix = "ftjob-";

  // The process id in a folder name "ftjob-<pid>-XXXXXX", or 0.
  static pid_t OwnerOf(const std::string& name) {
    const size_t prefix = std::strlen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0) return 0;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 10) return 0;
    long long pid = 0;
    for (size_t i = prefix; i < dash; ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
  }

  static void RemoveLeftBehind(const std::string& parent) {
    std::vector<std::string> names;
    utils::PathUtil::DirectoryGetFiles(parent, [&names](const std::string& name) { names.push_back(name); });
    for (const std::string& name : names) {
      const pid_t owner = OwnerOf(name);
      if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
      const std::string folder = parent + "/" + name;
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) utils::rmtree(folder.c_str());
      ::close(fd);
    }
  }

  std::string path_;
  int lock_ = -1;
};

class Job {
 public:
  Job(app::KavroAppContext* ctx, std::shared_ptr<utils::IniFile> ini, int linkFile)
      : ctx_(ctx), ini_(std::move(ini)), fd_(linkFile), cache_(true) {}

  int Run();

 private:
  void Debug(const std::string& line) const {
    if (s_.debug) utils::LogUtil::LogPid(app::AppPrefixText(), line);
  }
  void Protocol(const std::string& line) {
    protocol_.AddString(line);
    Debug(line);
  }
  void WriteProtocol() {
    if (protocol_.GetCount() == 0) return;
    utils::PathUtil::DirectoryCreate(s_.work);
    int size = 0;
    char* text = protocol_.GetTextWithSize(size);
    if (text != nullptr) {
      kavroextractfulltextcommon::WriteBufferToFile(s_.work + "/_protokol.txt",
                                                    std::string(app::AppPrefixText()) + "KAVRO_FT", text, size);
      std::free(text);
    }
    protocol_.Clear();
  }
  void Fail(int rc) {
    if (firstFailure_ == kOk && rc != kOk) firstFailure_ = rc;
  }
  bool Stop() {
    if (app::CheckStopProcess(ctx_)) stopped_ = true;
    return stopped_;
  }
  // Sets (actualised false) or clears the catalogue's full-text bit. The
  // catalogue space passes a lock word that a task set (passesTaskLock), in
  // the one hold of the mutex that writes: the word is never cleared and set
  // again around it, which an unlock of its owner in between would turn
  // into a word set for good; a job at work (a rebuild, a reorganisation)
  // refuses it with -300.
  int MarkCatalogue(bool actualised) {
    return kavro_32::KavroSetFullTextActualizedBitTime(cat_.get(), s_.mfn, actualised, kWait);
  }
  // Sets the bit before the run's first change; false when it cannot be
  // set (a job holds the catalogue). The run then changes nothing: a later
  // run takes the pages it finds unmarked as whole, and would never bring
  // back the text postings of a page whose update this one lost.
  bool MarkNotActualised() {
    if (!marked_) {
      const int rc = MarkCatalogue(false);
      Fail(rc);
      marked_ = rc == kOk;
    }
    return marked_;
  }
  void UpdateCatalogue();
  bool TableFindsPages(kavro_01::TKavroSpace* ft, std::string& table);
  void Refuse(const std::string& subject, const std::string& text);
  std::string OutsideText(const std::string& path) const;
  std::vector<int> PagesToKeep(kavro_01::TKavroSpace* ft, const std::vector<int>& pages, std::vector<int>& firsts);
  std::string ContentKey();
  bool SameContent(kavro_01::TKavroSpace* ft);
  bool RemovePage(kavro_01::TKavroSpace* ft, int mfn, int position, int firstHit);
  void EmitKept(kavro_01::TKavroSpace* ft, const std::vector<int>& pages, bool actualising);
  void RepairPending(kavro_01::TKavroSpace* ft);
  int TextCachePageCount();
  void Worker(int first, int last);
  int ApplyLinkFile(kavro_01::TKavroSpace* ft, const std::string& file, bool del);

  std::string ActualisingLinkFile() const { return runDir_ + "/" + s_.ek + "--text" + std::to_string(s_.mfn) + ".ln1"; }
  std::string PlainLinkFile() const { return s_.work + "/" + s_.ek + "--text.ln1"; }
  // A link file's appends are serialised by the mutex of the file's writers
  // (WriteBufferToFile, given no name of its own for it).
  static std::string LinkFileMutex() { return std::string(); }

  app::KavroAppContext* ctx_;
  std::shared_ptr<utils::IniFile> ini_;
  int fd_;
  Settings s_;
  std::string exec_;
  kavro_01::TStringList protocol_;
  kavrofulltextcache::TKavroFulltextCache cache_;
  kavro_01::TStringList folders_;
  std::string e_;       // document name, backslash form
  std::string d_;       // resolved path
  std::string n_;       // file name of d_
  std::string runDir_;  // work folder of this run
  int pageCount_ = 0;
  bool textCache_ = false;
  bool md5Done_ = false;
  std::string md5_;
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> cat_;
  int firstPageMfn_ = 0;
  int currentPage_ = 0;
  bool keepUnactual_ = false;
  bool marked_ = false;
  bool stopped_ = false;
  bool lastPageReached_ = false;
  bool wasPending_ = false;
  int firstFailure_ = kOk;
};

std::string Job::ContentKey() {
  if (!s_.md5InCache) return std::to_string(std::max<int64_t>(0, utils::PathUtil::GetFileSize(d_)));
  if (!md5Done_) {
    md5Done_ = true;
    utils::TextUtil::FileMd5(d_, md5_);
  }
  return md5_;
}

// A kept page record must be of the document as it is now: the same size,
// or with the content hash switched on the same MD5. A missing document
// (pages served from the cache) is not compared.
bool Job::SameContent(kavro_01::TKavroSpace* ft) {
  if (!IsFile(d_)) return true;
  if (s_.md5InCache) return Subfield(FirstFieldValue(ft, 0, kPageTag), 'M') == ContentKey();
  return FirstFieldValue(ft, 0, 25) == ContentKey();
}

int Job::ApplyLinkFile(kavro_01::TKavroSpace* ft, const std::string& file, bool del) {
  if (!IsFile(file)) return kOk;
  const int rc = kavro_32::KavroRecIfUpdateFullTextTime(ft, kWait, file.c_str(), del);
  Debug("KavroRecIfUpdateFullTextTime" + std::string(del ? " with delete" : "") + " term file " + file);
  Debug("result " + std::to_string(rc));
  ::unlink(file.c_str());
  return rc;
}

void Job::UpdateCatalogue() {
  kavro_01::TKavroSpace* sp = cat_.get();
  const int rc = kavro_32::KavroRecord(sp, 0, s_.mfn);
  Debug("KavroRecord " + std::to_string(rc));
  if (rc != kOk && rc != kRecordDeleted) return;
  int n = 0;
  const std::string field = FirstFieldValue(sp, 0, s_.docTag, &n);
  const std::string oldName = Subfield(field, s_.nameCode);
  const std::string oldCount = Subfield(field, s_.countCode);
  const std::string rights = Subfield(field, s_.rightsCode);
  const std::string count = std::to_string(pageCount_);
  if (count == oldCount && Recased(e_, true) == Recased(oldName, true)) return;
  if (!textCache_) {
    // The document must let a page be split off, else no page is extracted.
    const int check = pdfutils::PdfPageCheck(ctx_, d_, s_.password, runDir_);
    Debug("FLC via unifor");
    Debug("result " + std::to_string(check));
    if (check != 0) pageCount_ = 0;
  }
  if (n <= 0) return;
  std::string value = "^" + std::string(1, s_.nameCode) + e_ + "^" + std::string(1, s_.countCode) + count;
  if (!rights.empty()) value += "^" + std::string(1, s_.rightsCode) + rights;
  kavro_32::Kavrofldrep(sp, 0, n, value.data(), static_cast<int>(value.size()));
  Debug("Updating catalog database. file name: num pages = " + oldName + ":" + oldCount + " -> " + e_ + ":" + count);
  int written = 0;
  int indexed = 0;
  const int w = kavro_32::KavroRecUpdateTime(sp, 0, false, true, kWait, written, indexed);
  Debug("Update result " + std::to_string(w) + " res_upd=" + std::to_string(written) +
        " res_updif=" + std::to_string(indexed));
  Fail(w);
}

// Whether the companion's index table makes, of a page record's field 999,
// the term by which a run finds the pages that earlier runs wrote for the
// record: the table is run over a scratch page record. `table` is the
// table's file (the one looked up, or where it belongs).
bool Job::TableFindsPages(kavro_01::TKavroSpace* ft, std::string& table) {
  const std::string base = ft->fstName != nullptr ? ft->fstName : "";
  for (const std::string& file : kavro_32::IndexTableCandidates(ft, base.c_str()))
    if (table.empty() && IsFile(file)) table = file;
  if (table.empty()) table = base + ".fst";
  std::string want = s_.guidPrefix + s_.guid;
  utils::StringUtils::ToUpper(want);
  recif::RecIfContext rc;
  if (!recif::IfUpdateGetMem_new(&rc, ctx_)) return true;  // nothing to tell by
  kavro_32::Kavronewrec(ft, 0);
  const std::string id = "^Bx__0001.pdf^Cx.pdf^U:" + s_.ek + ":x.pdf:1";
  kavro_32::Kavrofldadd(ft, 0, kPageTag, 0, id.c_str());
  kavro_32::Kavrofldadd(ft, 0, 999, 0, s_.guid.c_str());
  recif::KavroaRecTermParams params;
  params.skipFullText = true;
  recif::MyKavroRecTerm(&rc, ft, 0, rc.newTerms, nullptr, rc.postings, nullptr, false, &params);
  bool found = false;
  for (int i = 0; i < rc.newTerms->GetCount() && !found; ++i) {
    std::string term = rc.newTerms->Get(i) != nullptr ? rc.newTerms->Get(i) : "";
    utils::StringUtils::ToUpper(term);
    found = term == want;
  }
  recif::IfUpdateFreeMem_new(&rc);
  kavro_32::Kavronewrec(ft, 0);
  return found;
}

// A run that cannot do what it was asked says why: in the protocol (or the
// debug log) and as a warning of the host, once per context and subject.
void Job::Refuse(const std::string& subject, const std::string& text) {
  if (s_.debug)
    Debug(text);
  else
    protocol_.AddString(text);
  WriteProtocol();
  app::Warn(ctx_, subject, text);
}

// Why the document at `path`, a file, is not taken: its real path lies
// outside the document folders, most often through a symbolic link below
// one of them.
std::string Job::OutsideText(const std::string& path) const {
  const std::string link = LinkOutsideFolders(&folders_, path);
  std::string folders;
  for (const std::string& f : DocumentFolders(&folders_)) folders += (folders.empty() ? "" : ", ") + f;
  char real[PATH_MAX];
  const std::string target = !link.empty() && ::realpath(link.c_str(), real) != nullptr ? real : "";
  const std::string par = backup::ParFilePath(s_.dataPath, s_.ek);
  std::string text = "Document " + s_.fileName + " of " + s_.ek + " is not extracted: ";
  text += link.empty() ? path + " lies outside" : link + " is a symbolic link to " + target + ", outside";
  text += " the document folders of " + s_.ek + " (" + folders + ", lines 10 and 11 of " + par +
          "), and a document is read only from inside them by its real path";
  if (!link.empty()) text += "; name the folder it leads to in line 11 of " + par + " instead";
  return text;
}

// The page records of the search to keep, ascending: with the delete flag
// none; otherwise those of the document's name and content that make its
// pages 1, 2, ..., k, each once (of two records of one page the older), so
// that the run goes on at page k + 1 and no page stands twice. `firsts`
// gets, for each hit, the first-page MFN its text postings were made with:
// the page-1 record of its name and content at or before it (a run numbers
// them from the page-1 record it started from), else the first such record.
std::vector<int> Job::PagesToKeep(kavro_01::TKavroSpace* ft, const std::vector<int>& pages, std::vector<int>& firsts) {
  struct Hit {
    std::string group;
    int page = 0;
    bool current = false;
  };
  std::vector<Hit> hits(pages.size());
  std::map<std::string, std::vector<int>> pageOnes;  // by group, ascending
  std::map<std::string, int> groupFirst;
  std::map<int, int> current;                       // page -> oldest record
  const std::string lowerE = Recased(e_, false);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (kavro_32::KavroRecord(ft, 0, pages[i]) != kOk) continue;
    const std::string id = FirstFieldValue(ft, 0, kPageTag);
    const std::string name = Recased(Subfield(id, 'C'), false);
    Hit& h = hits[i];
    h.group = name + "\n" + FirstFieldValue(ft, 0, 25) + "\n" + Subfield(id, 'M');
    h.page = ParseRecPageNum(ft, kPageTag, static_cast<int>(i) + 1);
    h.current = !s_.del && name == lowerE && SameContent(ft);
    groupFirst.emplace(h.group, pages[i]);
    if (h.page == 1) pageOnes[h.group].push_back(pages[i]);
    if (h.current) current.emplace(h.page, pages[i]);
  }
  firsts.assign(pages.size(), 0);
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto first = groupFirst.find(hits[i].group);
    if (first == groupFirst.end()) continue;
    firsts[i] = first->second;
    for (int one : pageOnes[hits[i].group])
      if (one <= pages[i]) firsts[i] = one;
  }
  std::vector<int> keep;
  for (int p = 1; current.count(p) > 0; ++p) keep.push_back(current[p]);
  std::sort(keep.begin(), keep.end());
  return keep;
}

// A stale page: its text postings go first, then the record (its
// ordinary terms with it). Run again, both steps find nothing to do.
// False when a step failed: the page stays for the next run.
bool Job::RemovePage(kavro_01::TKavroSpace* ft, int mfn, int position, int firstHit) {
  if (s_.actualise) {
    if (!MarkNotActualised()) return false;
    kavro_01::TStringList lines;
    int words = 0;
    std::string lead;
    const std::string file = ActualisingLinkFile();
    kavroextractfulltextcommon::PDF_RecTerms(true, true, firstHit, ParseRecPageNum(ft, kPageTag, position + 1), ft, 0,
                                             s_.mfn, s_.textTag, s_.prefix, &lines, file, LinkFileMutex(), words,
                                             lead, -1);
    const int rc = ApplyLinkFile(ft, file, true);
    if (rc != kOk) {
      keepUnactual_ = true;
      Fail(rc);
      return false;  // the page stays: the next run removes it
    }
  }
  kavro_32::Kavrorecdel(ft, 0);
  int written = 0;
  int indexed = 0;
  const int rc = kavro_32::KavroRecUpdateTime(ft, 0, false, true, kWait, written, indexed);
  Debug("Kavrorecdel " + std::to_string(mfn));
  if (rc != kOk || indexed != kOk) {
    Debug("Keep main record unactual");
    keepUnactual_ = true;
    Fail(rc != kOk ? rc : indexed);
    return false;
  }
  return true;
}

// The text postings of the pages kept: to the run's link file (a bulk
// build), or, after a run that did not finish, added again to the index.
void Job::EmitKept(kavro_01::TKavroSpace* ft, const std::vector<int>& pages, bool actualising) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (Stop()) return;
    if (kavro_32::KavroRecord(ft, 0, pages[i]) != kOk) continue;
    kavro_01::TStringList lines;
    int words = 0;
    std::string lead;
    const int page = ParseRecPageNum(ft, kPageTag, static_cast<int>(i) + 1);
    if (actualising) {
      const std::string file = ActualisingLinkFile();
      kavroextractfulltextcommon::PDF_RecTerms(true, true, pages[0], page, ft, 0, s_.mfn, s_.textTag, s_.prefix,
                                               &lines, file, LinkFileMutex(), words, lead, -1);
      const int rc = ApplyLinkFile(ft, file, false);
      if (rc != kOk) {
        keepUnactual_ = true;
        Fail(rc);
      }
    } else {
      const int rc = kavroextractfulltextcommon::PDF_RecTerms(false, true, pages[0], page, ft, 0, s_.mfn, s_.textTag,
                                                              s_.prefix, &lines, PlainLinkFile(), LinkFileMutex(), words,
                                                              lead, fd_);
      Fail(rc);
    }
  }
}

// Page records of this document written by a run that was cut short before
// their index update: brought into the index, so they are found and kept.
void Job::RepairPending(kavro_01::TKavroSpace* ft) {
  const int last = kavro_32::Kavromaxmfn(ft) - 1;
  for (int mfn = 1; mfn <= last; ++mfn) {
    if (kavro_32::KavroIsRealyActualized(ft, mfn) != 1) continue;
    if (kavro_32::KavroRecord(ft, 0, mfn) != kOk) continue;
    if (FirstFieldValue(ft, 0, 999) != s_.guid) continue;
    Fail(kavro_32::KavroRecIfUpdateTime(ft, 0, mfn, kWait));
  }
}

int Job::TextCachePageCount() {
  kavrofulltextcache::TKavroFulltextCache probe(false);
  kavrofulltextcache::InitDocumentCache(probe, s_.cacheRoot, d_, s_.ek);
  // The digest of this run, not a second read of the document.
  if (md5Done_) probe.SeedContentHash(d_, md5_);
  const std::string dir = utils::PathUtil::GetDirectoryName(probe.GetCommonCacheItemPath(d_, s_.md5InCache, 1));
  std::vector<std::string> files;
  utils::PathUtil::DirectoryGetFiles(dir, "*.txt", files);
  std::vector<int> numbers;
  for (const std::string& f : files) {
    const std::string name = utils::PathUtil::GetFileName(f);
    const int v = utils::TextUtil::Int32ParseFast(name, 0, static_cast<int>(name.size()) - 4, 0);
    if (v > 0) numbers.push_back(v);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  int n = 0;
  while (static_cast<size_t>(n) < numbers.size() && numbers[static_cast<size_t>(n)] == n + 1) ++n;
  return n;
}

void Job::Worker(int first, int last) {
  if (s_.del) return;
  Debug("ActualizeFTPages " + std::to_string(first) + " " + std::to_string(last));
  Debug("file exists ? " + d_);
  if (!IsFile(d_) && !textCache_) {
    Debug("not exists");
    return;
  }
  Debug(IsFile(d_) ? "exists" : "no, but text cache found");
  kavro_01::TKavroSpace* ft = cat_->ftSpace;
  kavrotextparser::TKavroTextParser parser;
  const std::string s = n_.size() >= 4 ? n_.substr(0, n_.size() - 4) : n_;
  const std::string pdfTemplate = runDir_ + "/" + n_;
  const std::string txtTemplate = runDir_ + "/" + s + ".txt";
  const std::string stxtTemplate = runDir_ + "/" + s + ".stxt";
  const std::string stem = e_.size() >= 4 ? e_.substr(0, e_.size() - 4) : e_;
  const int64_t size = std::max<int64_t>(0, utils::PathUtil::GetFileSize(d_));
  int pagesVar = 0;
  // Cached items of an older content of the document are not used.
  if (IsFile(d_))
    kavrofulltextcache::KeepContent(utils::PathUtil::GetDirectoryName(cache_.GetCommonCacheItemPath(d_, s_.md5InCache, 1)),
                                    s_.md5InCache ? ContentKey() : std::to_string(size));
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;
  bool ended = false;
  for (int p = first; p <= last; ++p) {
    if (Stop()) break;
    const std::string cachePdf = cache_.GetCommonCacheItemPath(d_, s_.md5InCache, p);
    const std::string cacheTxt = kavrofulltextcache::ReplaceLastFour(cachePdf, ".txt");
    const std::string cacheStxt = kavrofulltextcache::ReplaceLastFour(cachePdf, ".stxt");
    const std::string workPdf = runDir_ + "/" + std::to_string(p) + n_;
    const std::string workTxt = kavrofulltextcache::ReplaceLastFour(workPdf, ".txt");
    const std::string workStxt = kavrofulltextcache::ReplaceLastFour(workPdf, ".stxt");
    bool removePdf = false;
    if (s_.storePages || s_.storeJpg) {
      if (IsFile(cachePdf)) {
        ::symlink(cachePdf.c_str(), workPdf.c_str());
        removePdf = true;
      } else {
        if (!IsFile(workPdf)) {
          if (Stop()) break;
          const int rc = pdfutils::ExtractPDFPageGroup(ctx_, d_, s_.password, p, pdfTemplate, s_.group, pagesVar);
          Debug("ExtractPDFPageGroup " + d_ + " " + std::to_string(p) + " " + std::to_string(s_.group) +
                " result=" + std::to_string(rc));
          if (rc < 0) {
            Protocol("Error extracting PDF file " + d_);
            ended = true;
            break;
          }
          if (!IsFile(workPdf)) {
            Protocol("Error extracting PDF page " + std::to_string(p) + " of file " + d_);
            keepUnactual_ = true;
            Fail(kFileError);
            continue;
          }
        }
        if (s_.storePages) pdfutils::PublishCopy(workPdf, cachePdf);
        removePdf = true;
      }
    }
    if (Stop()) break;
    if (s_.storeJpg && IsFile(workPdf))
      utils::PathUtil::DirectoryCreate(utils::PathUtil::GetDirectoryName(cachePdf) + "/" + std::to_string(s_.jpgDpi) +
                                       "/");
    std::string text;
    if (IsFile(cacheTxt)) {
      text = ReadWhole(cacheTxt);
    } else {
      if (!IsFile(workTxt)) {
        const int rc = pdfutils::PDF_TXTGroup(ctx_, d_, s_.password, p, txtTemplate, s_.group, pagesVar);
        Debug("PDF_TXTGroup " + d_ + " " + std::to_string(p) + " " + std::to_string(s_.group) +
              " result=" + std::to_string(rc));
        if (rc < 0) {
          Protocol("Error extracting PDF -> TXT file " + d_);
          ended = true;
          break;
        }
      }
      if (IsFile(workTxt)) {
        text = ReadWhole(workTxt);
        if (s_.storeTxt) pdfutils::PublishCopy(workTxt, cacheTxt);
        ::unlink(workTxt.c_str());
      }
    }
    if (removePdf) ::unlink(workPdf.c_str());
    if (Stop()) break;
    kavro_32::Kavronewrec(ft, 0);
    if (s_.extractLinks) {
      if (IsFile(cacheStxt)) {
        pdfutils::PDFPageRecAdvLoad(cacheStxt, ft, 0, false);
      } else {
        if (!IsFile(workStxt)) {
          const int rc = pdfutils::PDF_RecAdvGroup(ctx_, d_, s_.password, p, stxtTemplate, s_.group, pagesVar);
          Debug("PDF_RecAdvGroup " + d_ + " " + std::to_string(p) + " " + std::to_string(s_.group) +
                " result=" + std::to_string(rc));
          if (rc < 0) {
            Protocol("Error extracting PDF -> STXT file " + d_);
            ended = true;
            break;
          }
        }
        if (IsFile(workStxt)) {
          pdfutils::PDFPageRecAdvLoad(workStxt, ft, 0, false);
          if (s_.storeStxt) pdfutils::PublishCopy(workStxt, cacheStxt);
          ::unlink(workStxt.c_str());
        }
      }
    }
    if (Stop()) break;
    const kavrotextparser::TKavroText* sentences = parser.DivideTextIntoSentence(text);
    for (int i = 0; i < sentences->sentences.GetCount(); ++i) {
      const char* v = sentences->sentences.Get(i);
      if (v != nullptr && *v != '\0') kavro_32::Kavrofldadd(ft, 0, s_.textTag, 0, v);
    }
    currentPage_ = p;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", p);
    std::string id = "^B" + stem + "__" + number + ".pdf^C" + e_ + "^U:" + s_.ek + ":" + e_ + ":" + std::to_string(p);
    if (s_.md5InCache) id += "^M" + ContentKey();
    kavro_32::Kavrofldadd(ft, 0, kPageTag, 0, id.c_str());
    // Page 1 also answers to page 0, under which the document's outline
    // is looked up.
    if (p == 1) kavro_32::Kavrofldadd(ft, 0, kPageTag, 0, ("^B" + stem + "__0000.pdf").c_str());
    kavro_01::TStringList lines;
    int words = 0;
    std::string lead;
    kavroextractfulltextcommon::PDF_RecTerms(true, false, 0, p, ft, 0, s_.mfn, s_.textTag, s_.prefix, &lines, "", "",
                                             words, lead, -1);
    if (!lead.empty()) kavro_32::Kavrofldadd(ft, 0, 22, 0, lead.c_str());
    kavro_32::Kavrofldadd(ft, 0, 20, 0, std::to_string(words).c_str());
    kavro_32::Kavrofldadd(ft, 0, 25, 0, std::to_string(size).c_str());
    kavro_32::Kavrofldadd(ft, 0, 26, 0, std::to_string(pageCount_).c_str());
    kavro_32::Kavrofldadd(ft, 0, 999, 0, s_.guid.c_str());
    if (Stop()) break;
    int written = 0;
    int indexed = 0;
    const int w = kavro_32::KavroRecUpdateTime(ft, 0, false, s_.actualise, kWait, written, indexed);
    if (p == first && firstPageMfn_ == 0) firstPageMfn_ = kavro_32::Kavromfn(ft, 0);
    if (w != kOk || (s_.actualise && indexed != kOk)) {
      Debug("Error writing record to FT database result=" + std::to_string(w) + " res_upd=" + std::to_string(written) +
            " res_updif=" + std::to_string(indexed));
      Debug("file " + d_ + " page " + std::to_string(p));
      Debug("Keep main record unactual");
      keepUnactual_ = true;
      Fail(w != kOk ? w : indexed);
      if (w != kOk) continue;
    }
    if (g_afterPage != nullptr) g_afterPage(-p);
    if (Stop()) break;
    const std::string file = s_.actualise ? ActualisingLinkFile() : PlainLinkFile();
    const int rc = kavroextractfulltextcommon::PDF_RecTerms(s_.actualise, true, firstPageMfn_, p, ft, 0, s_.mfn,
                                                            s_.textTag, s_.prefix, &lines, file, LinkFileMutex(), words, lead,
                                                            s_.actualise ? -1 : fd_);
    if (rc != kOk) {
      keepUnactual_ = true;
      Fail(rc);
    }
    if (s_.actualise) {
      if (Stop()) break;
      const int u = ApplyLinkFile(ft, file, false);
      if (u != kOk) {
        Debug("page " + std::to_string(p) + " KavroRecIfUpdateFullTextTime " + std::to_string(u));
        Debug("Keep main record unactual");
        keepUnactual_ = true;
        Fail(u);
      }
    }
    if (p == last) lastPageReached_ = true;
    if (g_afterPage != nullptr) g_afterPage(p);
    const auto now = std::chrono::steady_clock::now();
    const int done = p - first + 1;
    if (done % 100 == 0 || now - lastReport >= std::chrono::seconds(10)) {
      lastReport = now;
      const double secs = std::chrono::duration<double>(now - start).count();
      char buf[160];
      std::snprintf(buf, sizeof buf, "pages %d/%d, %.1f pages/s", done, last - first + 1,
                    secs > 0 ? done / secs : 0.0);
      utils::LogUtil::LogPid(app::AppPrefixText(), std::string(buf) + " " + e_);
    }
  }
  if (ended) {
    keepUnactual_ = true;
    Fail(kFileError);
  }
  if (protocol_.GetCount() > 0) protocol_.AddString("Create terms from text end");
  Debug("Page loop done");
}

int Job::Run() {
  exec_ = fmt_64::GetExecDir(ctx_);
  s_ = ReadSettings(*ini_, exec_);
  Debug("KavroExtractFullText");
  Debug("PDF_FileName " + s_.fileName);
  Debug("PDF_ACTUALIZE " + std::string(s_.actualise ? "1" : "0"));
  Debug("PDF_MFN " + std::to_string(s_.mfn));
  Debug("PDF_MFN_DEL " + std::string(s_.del ? "1" : "0"));
  Debug("PDF_EK " + s_.ek);
  Debug("GUID_EK " + s_.guid);

  // Names that become terms, paths and mutex names are checked first.
  if (s_.mfn == 0 || s_.ek.empty() || !kavroa::IsStrictGuid(s_.guid.c_str()) || !backup::IsSafeDbName(s_.ek)) {
    protocol_.AddString("ERROR! NOT AVAILABLE PARAMETR! PDF_MFN = " + std::to_string(s_.mfn) + "PDF_EK = " +
                        s_.ek + "GUID_EK = " + s_.guid);
    Debug(protocol_.Get(0));
    WriteProtocol();
    return kavroa::IsStrictGuid(s_.guid.c_str()) ? kNotApplicable : kBadGuid;
  }
  // A record that names no document keeps no pages: asked to delete them,
  // the run removes them without a document.
  const bool named = !(s_.del && s_.fileName.empty());
  std::string ext = utils::PathUtil::GetExtension(s_.fileName);
  utils::StringUtils::ToUpper(ext);
  if (named && ext != ".PDF") {
    Debug("Not a PDF file, ignored");
    return kOk;
  }
  std::string dbName = s_.ek;
  backup::OpenDb(exec_.c_str(), s_.dataPath.c_str(), dbName, &folders_);
  std::string name = s_.fileName;
  std::string slash;
  std::string outside;
  if (named) ResolveDocument(&folders_, name, e_, d_, slash, &outside);
  n_ = utils::PathUtil::GetFileName(d_);
  Debug("PDF_FileName0 " + e_);
  Debug("PDF_FileName " + d_);
  // A document that is there but outside the folders is not read, and its
  // record is left as it is: the run must not pass for one of a missing
  // document.
  if (!IsFile(d_) && !outside.empty()) {
    Refuse("document outside the folders\n" + outside, OutsideText(outside));
    return kFileError;
  }
  if (named && !IsFile(d_) && !s_.actualise && s_.txtCacheMode == 0) {
    if (s_.debug) {
      Debug("file not exists " + d_);
    } else {
      // A name that resolves to nothing inside the document folders is
      // named as it was given.
      protocol_.AddString("ERROR! NOT AVAILABLE PARAMETR! " + (d_.empty() ? s_.fileName : d_) +
                          " = PDF_FileName file not exists!");
      WriteProtocol();
    }
    return kFileError;
  }
  RunFolder run(s_.work);
  runDir_ = run.path();
  if (runDir_.empty()) return kFileError;
  if (named) kavrofulltextcache::InitDocumentCache(cache_, s_.cacheRoot, d_, s_.ek);

  if (s_.md5InCache && IsFile(d_)) {
    ContentKey();
    cache_.SeedContentHash(d_, md5_);
  }
  if (!named) {
    pageCount_ = 0;
  } else if (s_.txtCacheMode == 2) {
    pageCount_ = TextCachePageCount();
    textCache_ = pageCount_ > 0;
  } else {
    pageCount_ = IsFile(d_) ? pdfutils::PDFGetNumPages(ctx_, d_, s_.password) : 0;
    if (pageCount_ <= 0 && s_.txtCacheMode == 1) {
      pageCount_ = TextCachePageCount();
      textCache_ = pageCount_ > 0;
    }
  }
  if (pageCount_ < 0) pageCount_ = 0;
  Debug("NUM_PAGES " + std::to_string(pageCount_));

  // Named by the catalogue's files (its master file lies where the open
  // below finds it), so that only jobs on this very catalogue wait here.
  const std::string catalogueBase = (folders_.Get(0) ? std::string(folders_.Get(0)) : s_.dataPath) + dbName;
  utils::NamedMutex mutex;
  if (!kavro_32::CreateFullTextMutex(mutex, catalogueBase, s_.guid)) {
    if (s_.debug)
      Debug("Failed to create mutex " + kavro_32::FullTextMutexName(catalogueBase, s_.guid));
    else
      protocol_.AddString("ERROR! NOT AVAILABLE DATA BASE EXCLUSIVE!");
    WriteProtocol();
    return kDbLocked;
  }
  Debug("Wait mutex");
  if (!mutex.WaitTime(g_documentWait)) {
    if (s_.debug)
      Debug("Mutex wait failed");
    else
      protocol_.AddString("mutex wait failed, if no concurrent load then clear /dev/shm");
    WriteProtocol();
    mutex.Close();
    return kDbLocked;
  }
  Debug("Wait mutex done");
  // Released on every way out, an exception included; the record's mutex
  // is removed with it, so that one per record does not stay behind.
  struct Held {
    utils::NamedMutex& m;
    ~Held() {
      m.ReleaseAndRemove();
      m.Close();
    }
  } held{mutex};
  const int rc = [&]() {
    // The catalogue with its companion, whose index update runs the
    // companion's own field-selection table; a database without a
    // parameter file is looked for in the data folder. The catalogue's
    // record writes update the inverted file of the parameter file's line 3,
    // as the actualisation of record lists does.
    kavro_32::OpenDbOptions options;
    options.shelves = 3;
    options.parFileRequired = false;
    options.invertedFileLine = backup::kFullTextInvertedFileLine;
    options.deflex = s_.deflex;
    options.companionFieldSelection = true;
    int open = kOk;
    cat_.reset(kavro_32::OpenDbByName(ctx_, s_.ek, kavro_32::DbFolders{exec_, s_.dataPath}, options, open));
    if (!cat_) {
      protocol_.AddString("ERROR! NOT AVAILABLE PARAMETR! " + s_.ek + " data base not exists!");
      Debug("Failed to open database " + s_.ek + " result=" + std::to_string(open));
      return open;
    }
    if (!cat_->isPlus) {
      protocol_.AddString("ERROR! DATABASE FORMAT NOT PLUS! " + s_.ek);
      Debug("Database format not plus " + s_.ek);
      return kNotApplicable;
    }
    cat_->passesTaskLock = true;
    kavro_01::TKavroSpace* ft = cat_->ftSpace;
    if (ft == nullptr) {
      Debug("Full text database not exists " + s_.ek);
      return kNotApplicable;
    }
    // Pages that a run cannot find again would stay beside the pages of
    // every later document of the record: an actualising run writes none
    // then. A bulk build's run goes on, as the build makes the companion's
    // index anew from the lines of its runs (refusing would drop the words
    // of every document), and says so too.
    std::string table;
    if (!TableFindsPages(ft, table)) {
      const std::string text = "Index table " + table + " of the full-text companion of " + s_.ek + " makes no " +
                               s_.guidPrefix + " term of a page record's field 999, by which an extraction finds " +
                               "the pages of a record's earlier documents: add the line 999 0 '" + s_.guidPrefix +
                               "'v999 to it and rebuild the dictionary of " + s_.ek + " (kavrotool_dict); " +
                               (s_.actualise ? "nothing was extracted" : "the pages extracted now are not found again");
      Refuse("companion table without the page term\n" + table, text);
      if (s_.actualise) return kNotApplicable;
      Fail(kNotApplicable);
    }
    wasPending_ = kavro_32::KavroIsRealyNotActualizedFT(cat_.get(), s_.mfn) == 1;
    if (named) UpdateCatalogue();

    if (wasPending_ && s_.actualise) RepairPending(ft);
    std::string term = s_.guidPrefix + s_.guid;
    utils::StringUtils::ToUpper(term);
    std::vector<int> pages = kavroa::PostedMfns(ft, term);
    Debug("Search pages " + term);
    Debug("result " + std::to_string(pages.size()));
    if (!pages.empty()) {
      Debug("Deleting old pages if exist");
      std::vector<int> firsts;
      const std::vector<int> keep = PagesToKeep(ft, pages, firsts);
      bool deleted = false;
      bool failed = false;
      for (int i = static_cast<int>(pages.size()) - 1; i >= 0 && !failed; --i) {
        if (Stop()) break;
        const size_t at = static_cast<size_t>(i);
        if (std::binary_search(keep.begin(), keep.end(), pages[at])) continue;
        if (kavro_32::KavroRecord(ft, 0, pages[at]) != kOk) continue;
        // A failed removal ends the walk: the older pages, a document's
        // first page last, stay for the next run to remove.
        failed = !RemovePage(ft, pages[at], i, firsts[at]);
        deleted = true;
      }
      if (deleted) {
        const std::vector<int> left = kavroa::PostedMfns(ft, term);
        Debug("CHANGE_FT_RECORDS search pages again " + term + " " + std::to_string(left.size()));
      }
      protocol_.AddString("Terms removed form data base index");
      // No page of the document is written beside pages of another one.
      if (failed) return kOk;
      pages = keep;
    }
    if (stopped_) return kStoppedByUser;
    const int k = static_cast<int>(pages.size());
    if (pageCount_ > k && !s_.del && s_.actualise && !MarkNotActualised()) return kOk;
    if (k > 0) {
      firstPageMfn_ = pages.front();
      if (!s_.actualise)
        EmitKept(ft, pages, false);
      else if (wasPending_)
        EmitKept(ft, pages, true);
      protocol_.AddString("Create terms end");
      if (pageCount_ > k)
        Worker(k + 1, pageCount_);
      else
        lastPageReached_ = true;
    } else if (!s_.del && pageCount_ > 0) {
      Worker(1, pageCount_);
    } else {
      lastPageReached_ = true;
    }
    return kOk;
  }();
  Fail(rc);
  if (!s_.debug) WriteProtocol();
  if (rc == kOk && !Stop() && !keepUnactual_ && lastPageReached_ && firstFailure_ == kOk)
    Fail(MarkCatalogue(true));
  cat_.reset();
  if (stopped_) return kStoppedByUser;
  return firstFailure_;
}

}  // namespace

int KavroExtractFullText(app::KavroAppContext* ctx, int linkFile) {
  if (ctx == nullptr || !ctx->mainIni) return kNotOpen;
  try {
    Job job(ctx, ctx->mainIni, linkFile);
    return job.Run();
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int ParseRecPageNum(kavro_01::TKavroSpace* space, int tag, int def) {
  const std::string u = Subfield(FirstFieldValue(space, 0, tag), 'U');
  const size_t colon = u.rfind(':');
  const std::string tail = colon == std::string::npos ? u : u.substr(colon + 1);
  return utils::TextUtil::Int32ParseExact(tail.c_str(), def);
}

void ResolveDocument(const kavro_01::TStringList* folders, std::string name, std::string& backslashForm,
                     std::string& resolved, std::string& slashForm, std::string* outside) {
  if (outside != nullptr) outside->clear();
  ConvertPDFPath(folders, name, backslashForm, resolved, slashForm);
  if (IsFile(resolved)) return;
  auto item = [&](int i) {
    return folders != nullptr && folders->GetCount() > i && folders->Get(i) ? std::string(folders->Get(i))
                                                                             : std::string();
  };
  for (const std::string& candidate : {slashForm, item(9) + slashForm, item(10) + slashForm}) {
    const std::string found = NoCasePath(candidate);
    if (!IsFile(found)) continue;
    if (PathInsideFolders(folders, found, true)) {
      resolved = found;
      if (outside != nullptr) outside->clear();
      return;
    }
    if (outside != nullptr && outside->empty()) *outside = found;
  }
}

void InstallFullTextJob() { kavroa::SetFullTextJob(&KavroExtractFullText); }

void SetDocumentWaitForTesting(int seconds) { g_documentWait = seconds > 0 ? seconds : 1; }
void SetAfterPageForTesting(void (*hook)(int page)) { g_afterPage = hook; }

}  // namespace kavroextractfulltext64
