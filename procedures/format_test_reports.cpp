// The report map of the format tests: results grouped by the digest of the
// tested file, written as CSV and as JSON, one file for the failures and
// one for the successes. Each file is built in memory, written beside its
// name and renamed over it, so a reader never sees half a report.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FdIO.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "Xpft.h"
#include "app_context.h"
#include "format_test.h"
#include "formatter.h"
#include "procedure_frame.h"
#include "result_codes.h"

using utils::PathUtil;
using utils::StringUtils;

namespace {

// The number formed by the digits at pos (0 when there is none).
int DigitsAt(const std::string& text, size_t pos) {
  long long n = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && n < 1000000000) n = n * 10 + (text[pos++] - '0');
  return static_cast<int>(n);
}

// The copy is released with free, by FreeKavroFormatReport or by the cleanup in
// AppendFormatReport. A null result is checked for there.
char* Copy(const std::string& s) { return StringUtils::Duplicate(s.c_str(), static_cast<int>(s.size())); }

}  // namespace

// Takes the error from the space, so callers must have completed or cleared that text beforehand.
// An empty text makes the entry a success.
void AppendFormatReport(kavro_01::TKavroSpace* space, const std::string& db, const std::string& file, int line,
                        kavro_server_proc::KavroFormatReport* report) {
  if (!space || !report) return;
  const char* xpftError = xpft::Kavro_XPFTError(space);
  const std::string error = xpftError ? xpftError : "";
  int column = 0;
  // Only a caller that knows no line gets one from the text. Finish also passes 0, but it has
  // cleared the error, so nothing is searched.
  if (line == 0 && !error.empty()) {
    const size_t at = error.find(" at line ");
    if (at != std::string::npos) {
      const size_t col = error.find(", column ", at + 1);
      if (col != std::string::npos) {
        line = DigitsAt(error, at + 9);
        column = DigitsAt(error, col + 9);
      }
    }
  }
  std::string key;
  // Files with identical content share a digest, so their results fall into one group even under
  // different names.
  utils::TextUtil::FileMd5(file, key);
  kavro_server_proc::KavroFormatTestReport entry;
  entry.db = Copy(db);
  entry.file = Copy(file);
  // The null pointer is what the dump functions test to tell a success from a failure.
  entry.error = error.empty() ? nullptr : Copy(error);
  // If one copy failed, the others are freed and the entry is dropped, so the map never holds a
  // half-filled one.
  if (!entry.db || !entry.file || (!error.empty() && !entry.error)) {
    std::free(entry.db);
    std::free(entry.file);
    std::free(entry.error);
    return;
  }
  entry.line = line;
  entry.column = column;
  (*report)[key].push_back(entry);
}

namespace kavro_server_proc {

namespace {

const char kCrLf[] = "\r\n";

// Doubles inner quotes and wraps the result, so separators and line breaks in an error text stay
// inside the field: a"b becomes "a""b". Null gives an empty quoted field.
std::string CsvField(const char* text) {
  std::string s = text ? text : "";
  StringUtils::Replace(s, "\"", "\"\"");
  return "\"" + s + "\"";
}

// An unknown line or column, stored as 0, is shown as blank.
std::string Number(int n) { return n >= 1 ? std::to_string(n) : ""; }

// A JSON string body: escapes by the JSON rules, and every byte that does
// not start a well-formed UTF-8 sequence becomes U+FFFD.
std::string JsonText(const char* text) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The view ends with the text, so a sequence cut off at the end is not read past it.
    const size_t len = utils::utf8::SequenceLength(std::string_view(text + i, n - i));
    if (len > 0) {
      out.append(text + i, len);
      i += len;
    } else {
      // Only one byte is skipped, so a valid character right after a bad byte is kept. Two bad
      // bytes in a row give two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The name is written unescaped and must be a plain literal. Values are always strings, line and
// column included.
std::string JsonField(const char* name, const char* text, bool first = false) {
  return std::string(first ? "" : ", ") + "\"" + name + "\": \"" + JsonText(text) + "\"";
}

// The keys of the map in sorted order.
std::vector<const KavroFormatReport::value_type*> SortedKeys(const KavroFormatReport& report) {
  // The pointers refer to entries inside the map, so the report must not change while the list is
  // in use.
  std::vector<const KavroFormatReport::value_type*> keys;
  keys.reserve(report.size());
  for (const auto& item : report) keys.push_back(&item);
  // Sorting makes the output order independent of the map's own iteration order.
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return keys;
}

// Writes both files or neither is replaced; a line for each that failed.
int WritePair(app::KavroAppContext* ctx, const std::string& folder, const char* errSuffix, const char* okSuffix,
              const std::string& errText, const std::string& okText, const char* what, std::ostream& out) {
  const std::string errPath = FormatTestOutputPath(ctx, folder, errSuffix);
  const std::string okPath = FormatTestOutputPath(ctx, folder, okSuffix);
  // With commit off the text goes only to the temporary file. The second file is not attempted if
  // the first failed, so both are then named in the output.
  const bool errDone = !errPath.empty() && WriteFileReplacing(errPath, errText, false);
  const bool okDone = errDone && !okPath.empty() && WriteFileReplacing(okPath, okText, false);
  if (errDone && okDone) {
    // Renaming waits until both temporary files are complete, so a failed write leaves the earlier
    // pair of reports in place.
    CommitReplacing(errPath);
    CommitReplacing(okPath);
    return kOk;
  }
  DropReplacing(errPath);
  DropReplacing(okPath);
  if (!errDone) out << "failed to create output " << what << " file " << LineText(errPath) << std::endl;
  if (!okDone) out << "failed to create output " << what << " file " << LineText(okPath) << std::endl;
  return kFileError;
}

}  // namespace

int KavroFormatTestDumpReportCsv(app::KavroAppContext* ctx, KavroFormatReport* report, std::ostream& out,
                                 const std::string& folder) {
  // No report map means nothing to write, which counts as success. An empty map still produces
  // both files, with headers only.
  if (!report) return kOk;
  std::string err = "\"HASH\";\"DB\";\"FILE\";\"LINE\";\"COLUMN\";\"ERROR\"\r\n";
  std::string ok = "\"HASH\";\"DB\";\"FILE\"\r\n";
  for (const auto* item : SortedKeys(*report)) {
    const std::string key = CsvField(item->first.c_str());
    bool anyErr = false, anyOk = false;
    for (const KavroFormatTestReport& e : item->second) {
      if (e.error) {
        err += key + ";" + CsvField(e.db) + ";" + CsvField(e.file) + ";\"" + Number(e.line) + "\";\"" +
               Number(e.column) + "\";" + CsvField(e.error) + kCrLf;
        anyErr = true;
      } else {
        ok += key + ";" + CsvField(e.db) + ";" + CsvField(e.file) + kCrLf;
        anyOk = true;
      }
    }
    // A row of empty fields closes each digest group. A group with both failures and successes
    // appears in both files, each with its own closing row.
    if (anyErr) err += "\"\";\"\";\"\";\"\";\"\";\"\"\r\n";
    if (anyOk) ok += "\"\";\"\";\"\"\r\n";
  }
  return WritePair(ctx, folder, ".format_err.csv", ".format_ok.csv", err, ok, "csv", out);
}

int KavroFormatTestDumpReportJson(app::KavroAppContext* ctx, KavroFormatReport* report, std::ostream& out,
                                  const std::string& folder) {
  if (!report) return kOk;
  std::string err = "[\r\n", ok = "[\r\n";
  bool firstErr = true, firstOk = true;
  for (const auto* item : SortedKeys(*report)) {
    const char* key = item->first.c_str();
    for (const KavroFormatTestReport& e : item->second) {
      const std::string head = JsonField("hash", key, true) + JsonField("db", e.db) + JsonField("file", e.file);
      if (e.error) {
        // The comma goes before each object except the first, so the array never ends in a
        // trailing comma.
        err += std::string(firstErr ? "" : ", ") + "{" + head + JsonField("line", Number(e.line).c_str()) +
               JsonField("column", Number(e.column).c_str()) + JsonField("error", e.error) + "}" + kCrLf;
        firstErr = false;
      } else {
        ok += std::string(firstOk ? "" : ", ") + "{" + head + "}" + kCrLf;
        firstOk = false;
      }
    }
  }
  err += "]\r\n";
  ok += "]\r\n";
  return WritePair(ctx, folder, ".format_err.json", ".format_ok.json", err, ok, "json", out);
}

// Frees the strings with free and the map with delete, so the map must come from new. The pointer
// is invalid afterwards; null is accepted.
void FreeKavroFormatReport(KavroFormatReport* report) {
  if (!report) return;
  for (auto& item : *report) {
    for (KavroFormatTestReport& e : item.second) {
      std::free(e.db);
      std::free(e.file);
      std::free(e.error);
    }
  }
  delete report;
}

// ---- output files ------------------------------------------------------------

std::string FormatTestOutputPath(app::KavroAppContext* ctx, const std::string& folder, const char* suffix) {
  std::string dir = folder;
  // An empty folder means the work folder, and a relative one is placed under the execution
  // directory. Without a context a relative folder is used as given. An empty result tells the
  // caller that no path could be formed.
  if (dir.empty()) {
    ProcFolders folders;
    if (!GetProcFolders(ctx, folders)) return "";
    dir = folders.work;
  } else if (!PathUtil::IsPathRooted(dir) && ctx) {
    dir = fmt_64::GetExecDir(ctx) + dir;
  }
  if (dir.empty()) return "";
  if (dir.back() != '/') dir += '/';
  std::string exe = PathUtil::GetFileName(PathUtil::GetExePathA());
  if (exe.empty()) exe = "kavro64";
  // With folder "/tmp/r", program kavro64 and suffix ".format_ok.csv" the path is "/tmp/r/", the
  // application prefix, then "kavro64.format_ok.csv".
  return dir + std::string(app::AppPrefixText()) + exe + suffix;
}

namespace {
// The temporary file lies in the same directory as its target, because rename cannot move a file
// across file systems.
std::string Beside(const std::string& path) { return path + ".part"; }
}  // namespace

bool WriteFileReplacing(const std::string& path, const std::string& text, bool commit) {
  const std::string temp = Beside(path);
  ::unlink(temp.c_str());
  const int fd = OpenReportFile(temp, false);
  if (fd < 0) return false;
  bool good = utils::WriteFully(fd, text.data(), text.size());
  // close stands first so that it runs even after a failed write; it can also be the call that
  // reports a write error.
  good = ::close(fd) == 0 && good;
  if (!good) {
    ::unlink(temp.c_str());
    return false;
  }
  // Without commit the temporary file stays, and the caller must finish with CommitReplacing or
  // DropReplacing.
  return !commit || CommitReplacing(path);
}

bool CommitReplacing(const std::string& path) {
  const std::string temp = Beside(path);
  // rename swaps the file in one step, so readers see the old or the new content. If it fails, the
  // old file remains and the temporary one is removed.
  if (::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// An empty path has to be skipped, since it would name a file ".part" in the current directory. A
// temporary file that does not exist is no error.
void DropReplacing(const std::string& path) {
  if (!path.empty()) ::unlink(Beside(path).c_str());
}

}  // namespace kavro_server_proc
