// Full-text record diagnostics: the page records of each catalogue record
// in the full-text companion are held against the record and its document.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "inv_format.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "maint_runs.h"
#include "document_paths.h"
#include "fulltext_entry.h"
#include "PathUtil.h"
#include "StringUtils.h"

namespace kavroa {

namespace {

constexpr int kDefaultDocTag = 955;
constexpr int kPageTag = 952;         // page record: its page name in subfield B
constexpr char kPageNameCode = 'B';
constexpr char kPageCountCode = 'N';  // page count of the document field
constexpr int kSaveWait = 5;
constexpr int kCatalogueWait = 50;

struct Settings {
  int docTag = kDefaultDocTag;
  char pathCode = 'A';
  char rightsCode = 'B';
  std::string guidPrefix = "GUID=";
};

Settings ReadSettings(app::KavroAppContext* ctx) {
  Settings s;
  if (ctx == nullptr || !ctx->mainIni) return s;
  const auto& ini = ctx->mainIni;
  s.docTag = utils::TextUtil::Int32ParseExact(ini->Get("MAIN", "PDF_FileName_Tag", "").c_str(), kDefaultDocTag);
  const std::string path = ini->Get("MAIN", "PDF_FileName_Tag_Subfield", "A");
  const std::string rights = ini->Get("MAIN", "PDF_RIGHTS_SUBFIELD", "B");
  if (!path.empty()) s.pathCode = path[0];
  if (!rights.empty()) s.rightsCode = rights[0];
  s.guidPrefix = ini->Get("MAIN", "PDF_GUID_PREFIX", "GUID=");
  return s;
}

// Subfields of a field value: (code, value) in order; code 0 for the head.
std::vector<std::pair<char, std::string>> Subfields(const std::string& value) {
  std::vector<std::pair<char, std::string>> out;
  size_t i = value.find('^');
  if (i != 0) out.emplace_back('\0', value.substr(0, i));
  while (i != std::string::npos && i + 1 < value.size()) {
    const size_t next = value.find('^', i + 2);
    out.emplace_back(value[i + 1], value.substr(i + 2, next == std::string::npos ? std::string::npos : next - i - 2));
    i = next;
  }
  return out;
}

std::string Subfield(const std::vector<std::pair<char, std::string>>& subs, char code) {
  for (const auto& s : subs)
    if (s.first != '\0' && std::toupper(static_cast<unsigned char>(s.first)) ==
                               std::toupper(static_cast<unsigned char>(code)))
      return s.second;
  return std::string();
}

// The field with subfield `code` set to value (added at the end when absent).
void SetSubfield(std::vector<std::pair<char, std::string>>& subs, char code, const std::string& value) {
  for (auto& s : subs)
    if (s.first != '\0' && std::toupper(static_cast<unsigned char>(s.first)) ==
                               std::toupper(static_cast<unsigned char>(code))) {
      s.second = value;
      return;
    }
  subs.emplace_back(code, value);
}

std::string Join(const std::vector<std::pair<char, std::string>>& subs) {
  std::string out;
  for (const auto& s : subs) {
    if (s.first != '\0') {
      out += '^';
      out += s.first;
    }
    out += s.second;
  }
  return out;
}

// The plain name: every "__" goes with the character after it (when one
// more follows that one), so doc__1.pdf becomes doc.pdf.
std::string PlainName(std::string path) {
  for (size_t at = path.find("__"); at != std::string::npos; at = path.find("__")) {
    const size_t take = at + 3 < path.size() ? 3 : 2;
    path.erase(at, take);
  }
  return path;
}

// Copies from into a new file `to`; an existing file is never replaced.
bool CopyToNew(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!utils::WriteFully(out, buf, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int KavroDiagRecordsFT(TKavroSpace* space, int firstMfn, int lastMfn, kavro_01::TStringList& report) {
  if (space == nullptr || space->mst == nullptr || !space->isPlus || space->ftSpace == nullptr) return kOk;
  TKavroSpace* ft = space->ftSpace;
  if (kavro_32::Kavromaxmfn(ft) <= 1) return kOk;
  app::KavroAppContext* ctx = space->app;
  const Settings settings = ReadSettings(ctx);

  // The database's folders, from its parameter file.
  kavro_01::TStringList folders;
  std::string dataPath = ctx != nullptr && ctx->mainIni ? ctx->mainIni->Get("Main", "Datapath", "") : "";
  const std::string execDir = fmt_64::GetExecDir(ctx);
  if (dataPath.empty()) dataPath = execDir + "datai/";
  backup::CorPath(execDir, dataPath);
  std::string dbDir;
  std::string dbName;
  utils::PathUtil::GetFileName(space->mstPath, dbDir, dbName);
  backup::OpenDb(execDir.c_str(), dataPath.c_str(), dbName, &folders);

  auto line = [&](const std::string& text, int mfn) { report.AddObject(text.c_str(), mfn); };
  for (int mfn = firstMfn; mfn <= lastMfn; ++mfn) {
    if (app::CheckStopProcess(ctx)) return kStoppedByUser;
    if (kavro_32::KavroRecord(space, 0, mfn) != kOk) continue;
    const char* guidText = kavro_32::KavroGetGuid(space, 0);
    if (!IsStrictGuid(guidText)) {
      line("Record " + std::to_string(mfn) + " GUID is not valid, pages not checked", mfn);
      continue;
    }
    const std::string guid = guidText;
    std::string term = settings.guidPrefix + guid;
    utils::StringUtils::ToUpper(term);

    // The record's pages and page count: page records without a name, or
    // with a name met before, go (with `act`; else only told), and a count
    // that differs from the pages left is named and the record marked for
    // its extraction. True when there was anything to do.
    int docField = 0;
    int stored = 0;
    std::vector<std::pair<char, std::string>> doc;
    auto pagesOf = [&](bool act) {
      std::vector<int> pages = PostedMfns(ft, term);
      std::set<std::string> names;
      bool deleted = false;
      for (int page : pages) {
        if (kavro_32::KavroRecord(ft, 0, page) != kOk) continue;
        const std::string name = Subfield(Subfields(kavro_32::FirstFieldValue(ft, 0, kPageTag)), kPageNameCode);
        if (!name.empty() && names.insert(name).second) continue;
        deleted = true;
        if (!act) continue;
        line("Record " + std::to_string(page) + " in FT BASE deleted. TextPageName: " + name, page);
        kavro_32::Kavrorecdel(ft, 0);
        int updated = 0;
        int indexed = 0;
        kavro_32::KavroRecUpdateTime(ft, 0, false, true, kSaveWait, updated, indexed);
        if (updated != kOk || indexed != kOk)
          line("Record " + std::to_string(page) + " in FT BASE not saved: " + std::to_string(updated) + " " +
                   std::to_string(indexed),
               page);
      }
      if (deleted && act) pages = PostedMfns(ft, term);

      // The stored page count against the page records.
      doc = Subfields(kavro_32::FirstFieldValue(space, 0, settings.docTag, &docField));
      stored = utils::TextUtil::Int32ParseExact(Subfield(doc, kPageCountCode).c_str(), 0);
      const bool differs = stored != static_cast<int>(pages.size());
      if (differs && act) {
        line("Record " + std::to_string(mfn) + " NumPage not corresponds postings in FT", mfn);
        kavro_32::KavroSetFullTextActualizedBitTime(space, mfn, false, kCatalogueWait);
      }
      return deleted || differs;
    };
    // An extraction of the record at work writes its page count and its
    // pages one after the other, holding the record's full-text mutex: what
    // looks wrong is looked at again, and put right, only once that mutex is
    // held and the record read anew, so that no step of an extraction is
    // taken for damage.
    if (pagesOf(false)) {
      utils::NamedMutex extraction;
      const bool made = kavro_32::CreateFullTextMutex(extraction, kavro_32::SharedObjectBase(space), guid);
      bool held = false;
      try {
        held = made && extraction.WaitTime(kCatalogueWait);
      } catch (const std::exception&) {
        held = false;
      }
      if (!held) {
        if (made) extraction.Close();
        line("Record " + std::to_string(mfn) + " pages not checked: the extraction of its document did not end", mfn);
        continue;
      }
      const bool read = kavro_32::KavroRecord(space, 0, mfn) == kOk;
      if (read) pagesOf(true);
      extraction.ReleaseAndRemove();
      extraction.Close();
      if (!read) continue;
    }

    // A document stored under a name with "__" goes back to its plain name.
    std::string path = Subfield(doc, settings.pathCode);
    for (char& c : path)
      if (c == '\\') c = '/';
    std::wstring chars;
    utils::TextUtil::ReadAllText(path.data(), static_cast<int>(path.size()), chars);
    utils::StringUtils::ToLower(chars);
    utils::TextUtil::ConvertToUTF8(chars, path);
    if (path.find("__") == std::string::npos) continue;
    std::string name = path, back, oldResolved, slash;
    kavroextractfulltext64::ConvertPDFPath(&folders, name, back, oldResolved, slash);
    if (!IsFile(oldResolved) || !kavroextractfulltext64::PathInsideFolders(&folders, oldResolved, true)) {
      line("Record " + std::to_string(mfn) + " document not found inside the document folders: " + path, mfn);
      continue;
    }
    const std::string plain = PlainName(path);
    std::string newName = plain, newBack, newResolved, newSlash;
    kavroextractfulltext64::ConvertPDFPath(&folders, newName, newBack, newResolved, newSlash);
    if (newResolved.empty() || !kavroextractfulltext64::PathInsideFolders(&folders, newResolved, false)) {
      line("Record " + std::to_string(mfn) + " new document name outside the document folders: " + plain, mfn);
      continue;
    }
    struct stat st;
    if (::lstat(newResolved.c_str(), &st) == 0) {
      line("Record " + std::to_string(mfn) + " document not renamed, the name is taken: " + plain, mfn);
      continue;
    }
    if (!CopyToNew(oldResolved, newResolved)) {
      line("Record " + std::to_string(mfn) + " document not copied to " + plain, mfn);
      continue;
    }
    // A page count that cannot be read (or no full-text library to read
    // it) keeps the stored one.
    const int counted =
        ctx && ctx->services.pdfPageCount ? ctx->services.pdfPageCount(ctx, oldResolved, "") : 0;
    SetSubfield(doc, settings.pathCode, plain);
    SetSubfield(doc, kPageCountCode, std::to_string(counted > 0 ? counted : stored));
    const std::string value = Join(doc);
    kavro_32::Kavrofldrep(space, 0, docField, value.data(), static_cast<int>(value.size()));
    int updated = 0;
    int indexed = 0;
    kavro_32::KavroRecUpdateTime(space, 0, false, false, kCatalogueWait, updated, indexed);
    if (updated != kOk) {
      line("Record " + std::to_string(mfn) + " not saved: " + std::to_string(updated), mfn);
      continue;
    }
    line("Text renamed: " + plain, mfn);
  }
  return kOk;
}

}  // namespace kavroa
