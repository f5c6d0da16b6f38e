// The format test: every description file named by a path (one file, a
// folder or a mask), sorted into nine kinds by extension, is tested against
// the selected records of a database (an empty database: against a record
// of 1000 test fields). Each test adds a block to the format-test log and,
// with a report map, entries to it. Formats under test cannot change
// records: record updates from formats stay off during the run, so a format
// that writes fails (-403), which is what the test reports.
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "Lists.h"
#include "LogUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "Xpft.h"
#include "app_context.h"
#include "fields.h"
#include "format_test.h"
#include "formatter.h"
#include "procedure_frame.h"
#include "record_read.h"
#include "record_selection.h"
#include "result_codes.h"

using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

// The test record carries one field for each tag from 1 to this number, so a format finds a value
// under any tag of that range.
constexpr int kDummyFields = 1000;

// The order is the order in which a record's files are tested and the index into the files and
// kPatterns arrays of KavroFormatTest. kKinds sizes those arrays, so a new kind goes before it and
// needs its pattern at the same place, as well as an entry in KindOf and a case in KindTest.
enum Kind { kPft, kFrm, kStf, kSrw, kFst, kGbl, kTbu, kHdr, kWss, kKinds };

// The kind of a lower-cased extension, or -1.
int KindOf(const std::string& path) {
  // Only this copy of the extension is lowered; the path keeps its case, so "Brief.PFT" counts as
  // kPft and is still opened under its own name.
  std::string ext = PathUtil::GetExtension(path);
  StringUtils::ToLower(ext);
  static const std::pair<const char*, Kind> kExt[] = {{".pft", kPft}, {".frm", kFrm}, {".stf", kStf},
                                                      {".srw", kSrw}, {".fst", kFst}, {".ifs", kFst},
                                                      {".gbl", kGbl}, {".tbu", kTbu}, {".hdr", kHdr},
                                                      {".wss", kWss}};
  for (const auto& e : kExt)
    if (ext == e.first) return e.second;
  // Callers use the result as an array index, so they must drop -1 first.
  return -1;
}

using KindTestFn = bool (*)(TKavroSpace*, int, const std::string&, bool, KavroFormatReport*);

// Gives the test function for a kind. Print formats have none: KavroFormatTest runs them itself,
// and must not call the null pointer returned for kPft.
KindTestFn KindTest(int kind) {
  switch (kind) {
    // The lambda picks the overload that takes a file name and reads the file itself.
    case kFrm: return [](TKavroSpace* s, int sh, const std::string& f, bool p, KavroFormatReport* r) {
        return FrameFormatTest(s, sh, f, p, r);
      };
    case kStf: return StatFormatTest;
    case kSrw: return [](TKavroSpace* s, int sh, const std::string& f, bool p, KavroFormatReport* r) {
        return SortFormatTest(s, sh, f, p, r);
      };
    case kFst: return [](TKavroSpace* s, int sh, const std::string& f, bool p, KavroFormatReport* r) {
        return FstFormatTest(s, sh, f, p, r);
      };
    case kGbl: return [](TKavroSpace* s, int sh, const std::string& f, bool p, KavroFormatReport* r) {
        return GblFormatTest(s, sh, f, p, r);
      };
    case kTbu: return TbuFormatTest;
    case kHdr: return HdrFormatTest;
    case kWss: return WssFormatTest;
    default: return nullptr;
  }
}

// Puts back what the run changes in the application: the record-update
// switch of formats and [MAIN] DepositPriority.
class SettingsGuard {
 public:
  // The switch is remembered before the body turns it off, so the destructor puts back the
  // caller's setting rather than a fixed one.
  explicit SettingsGuard(app::KavroAppContext* ctx) : ctx_(ctx), update_(ctx->xpftUpdate) {
    if (ctx->mainIni) {
      bool found = false;
      priority_ = ctx->mainIni->Get("MAIN", "DepositPriority", "0", found);
      // Absent, the key already reads as "0".
      if (found && priority_ != "0") {
        ctx->mainIni->Put("MAIN", "DepositPriority", "0");
        // Set only when a value was really replaced, so the destructor never adds a key that the
        // settings did not have.
        restore_ = true;
      }
    }
    fmt_64::kavro_enable_xpft_update(ctx, false);
  }
  // Runs on every return after the guard is made, the early ones included. The guard is declared
  // after the ProcedureRun, so the settings are back before the run object is destroyed.
  ~SettingsGuard() {
    fmt_64::kavro_enable_xpft_update(ctx_, update_);
    if (restore_ && ctx_->mainIni) ctx_->mainIni->Put("MAIN", "DepositPriority", priority_);
  }
  // A copy would put the settings back a second time, possibly while the run still needs them
  // changed.
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  app::KavroAppContext* ctx_;
  bool update_;
  std::string priority_;
  bool restore_ = false;
};

// Fills shelf 0, the shelf the tests read, with field n holding "TEST" and its own number: tag 200
// gives "TEST200". The output of a format then shows which tags it took.
void MakeDummyRecord(TKavroSpace* space) {
  kavro_32::Kavronewrec(space, 0);
  for (int n = 1; n <= kDummyFields; ++n) {
    const std::string value = "TEST" + std::to_string(n);
    kavro_32::Kavrofldadd(space, 0, n, 0, value.c_str(), static_cast<int>(value.size()));
  }
}

// The format-test log, written beside its name and put in place at the end.
class TestLog {
 public:
  explicit TestLog(std::string path) : path_(std::move(path)) {}
  // An open descriptor here means Close was not reached, so the unfinished log is dropped instead
  // of being put in place.
  ~TestLog() {
    if (fd_ >= 0) {
      ::close(fd_);
      DropReplacing(path_);
    }
  }
  bool Create() {
    // Clears what an earlier run may have left under this name before the new ".part" file is
    // opened.
    DropReplacing(path_);
    fd_ = OpenReportFile(path_ + ".part", false);
    return fd_ >= 0;
  }
  // Buffered: one write per 256 KB, not one per test.
  void Write(std::initializer_list<std::string_view> pieces) {
    // The pieces are copied at once, so a view of the space's output may be passed even though the
    // next test overwrites that output.
    for (std::string_view piece : pieces) buffer_.append(piece.data(), piece.size());
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  // True when every byte was written and the log put in place.
  bool Close() {
    // Needs a successful Create before it. The rest of the buffer goes out first, because the
    // verdict must cover the last bytes too.
    Flush();
    const int fd = fd_;
    // Cleared before the close, so the destructor finds nothing to close or drop.
    fd_ = -1;
    // The close comes first in the condition so that it happens even after a failed write; a
    // failure of either one drops the log.
    bool good = ::close(fd) == 0 && good_;
    if (!good) {
      DropReplacing(path_);
      return false;
    }
    return CommitReplacing(path_);
  }
  const std::string& path() const { return path_; }

 private:
  static constexpr size_t kFlushBytes = 262144;

  void Flush() {
    // After one failed write good_ stays false and nothing more is written, so a log with a gap in
    // it is never put in place. The buffer is emptied all the same and cannot grow without end.
    if (fd_ >= 0 && good_ && !buffer_.empty()) good_ = utils::WriteFully(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  std::string buffer_;
  std::string path_;
  int fd_ = -1;
  bool good_ = true;
};

}  // namespace

// Checks the path, opens the database, then settles the records, the condition and the files
// before it creates the log, so a run that stops on any of these makes no log. Then each selected
// record is read into shelf 0 and every file is tested against it, kind by kind. A failed test
// does not fail the run: it shows in the log, the counts and the report, while the result code
// tells of the run itself.
int KavroFormatTest(app::KavroAppContext* ctx, std::string name, std::string path, KavroFormatTestContext options,
                    KavroFormatReport* report, std::ostream& out, const std::string& folder) {
  Protocol protocol(out);
  if (path.empty()) {
    protocol.Line("format directory not set");
    return kNotApplicable;
  }
  // A path that is neither a mask nor found as it stands is tried once more under the program's
  // own folder.
  if (path.find('*') == std::string::npos && !PathUtil::DirectoryExists(path) && !PathUtil::IsFile(path)) {
    const std::string joined = PathUtil::Combine(fmt_64::GetExecDir(ctx), path);
    if (!PathUtil::DirectoryExists(joined) && !PathUtil::IsFile(joined)) {
      protocol.Line("format directory not found: " + LineText(path));
      return kNotApplicable;
    }
    path = joined;
  }
  enum { kSingle, kMask, kDirectory } mode = kDirectory;
  // Asked before the search for '*', so an existing file with a star in its name is tested as that
  // one file.
  if (PathUtil::IsFile(path)) {
    mode = kSingle;
    if (!PathUtil::IsPathRooted(path)) path = PathUtil::GetFullPath(path);
  } else if (path.find('*') != std::string::npos) {
    mode = kMask;
  }

  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  protocol.Line("FormatTest");
  SettingsGuard settings(ctx);
  const bool xpft = ctx->xpftEnabled;

  // The records.
  bool dummy = false;
  int first = options.firstMfn, last = options.lastMfn;
  // Owns the hits of a search; list only points to them, or to the caller's list, and must not
  // outlive either.
  std::unique_ptr<kavro_01::TIntList> found;
  const kavro_01::TIntList* list = nullptr;
  if (options.kind == kSelectRange) {
    if (first < 1) first = 1;
    const int highest = kavro_32::Kavromaxmfn(space) - 1;
    // A missing or too high end becomes the highest MFN, and a start beyond the end is pulled down
    // to it. With 100 records, 50 to 0 becomes 50 to 100, 200 to 300 becomes 100 to 100, and 40 to
    // 10 becomes 10 to 10.
    if (last < 1 || last > highest) {
      last = highest;
      if (highest == 0 && first == 1) dummy = true;
      if (first > last) first = last;
    } else if (first > last) {
      first = last;
    }
    if (dummy) {
      first = last = 1;
      protocol.Line("using dummy record");
    } else {
      protocol.Line("using mfn range " + std::to_string(first) + " - " + std::to_string(last));
    }
  } else if (options.kind == kSelectList) {
    list = options.mfnList;
  } else if (options.kind == kSelectSearch) {
    found = std::make_unique<kavro_01::TIntList>();
    std::string expression = options.searchExpression.str();
    FreeSearchWithMorph(space, expression, found.get(), out);
    list = found.get();
  }

  // The condition, compiled once.
  std::string condition;
  std::shared_ptr<xpft::XpftFormatter> compiled;
  if (!options.condition.empty()) {
    condition = SequentialConditionText(options.condition.str());
    const std::string text = xpft ? condition : "!" + condition;
    // Prepared before any file is looked at, so a condition with an error ends the run at once,
    // even where the dummy record makes the condition itself unused.
    const int rc = fmt_64::Kavro_InitPFT(space, text.c_str(), static_cast<int>(text.size()));
    if (rc != kOk) {
      protocol.Line("sequential search format error " + LineText(condition));
      return rc;
    }
    // Kept because preparing a print format later replaces the space's format; the shared pointer
    // holds the condition until the next record needs it.
    if (xpft) compiled = space->xpftFormat;
    if (dummy) {
      protocol.Line("sequential search will be ignored for empty database " + LineText(condition));
      condition.clear();
    }
  }

  // The files, by kind.
  std::vector<std::string> files[kKinds];
  if (mode == kSingle) {
    const int kind = KindOf(path);
    if (kind >= 0) files[kind].push_back(path);
  } else if (mode == kDirectory) {
    // Entries stand in the order of Kind. The second extension of kFst, ".ifs", is listed
    // separately below.
    static const char* const kPatterns[kKinds] = {"*.pft", "*.frm", "*.stf", "*.srw", "*.fst",
                                                  "*.gbl", "*.tbu", "*.hdr", "*.wss"};
    for (int kind = 0; kind < kKinds; ++kind) {
      std::vector<std::string> entries;
      PathUtil::DirectoryGetFiles(path, kPatterns[kind], entries);
      if (kind == kFst) {
        std::vector<std::string> ifs;
        PathUtil::DirectoryGetFiles(path, "*.ifs", ifs);
        entries.insert(entries.end(), ifs.begin(), ifs.end());
      }
      for (std::string& entry : entries)
        if (PathUtil::IsFile(entry)) files[kind].push_back(std::move(entry));
    }
  } else {
    std::string mask = PathUtil::IsPathRooted(path) ? path : PathUtil::Combine(fmt_64::GetExecDir(ctx), path);
    std::string directory, pattern;
    PathUtil::GetFileName(mask, directory, pattern);
    std::vector<std::string> entries;
    PathUtil::DirectoryGetFiles(directory.empty() ? "/" : directory, pattern, entries);
    for (std::string& entry : entries) {
      // A mask such as "*.*" also matches files of no known kind; these are left out without a
      // message.
      const int kind = KindOf(entry);
      if (kind >= 0 && PathUtil::IsFile(entry)) files[kind].push_back(std::move(entry));
    }
  }
  size_t fileCount = 0;
  // A single file with an unknown extension also ends up here with a count of zero.
  for (const auto& kind : files) fileCount += kind.size();
  if (fileCount == 0) {
    protocol.Line("no input files by path " + LineText(path));
    return kNotApplicable;
  }

  TestLog log(FormatTestOutputPath(ctx, folder, ".format.log"));
  if (log.path().empty() || !log.Create()) {
    protocol.Line("failed to create output file " + LineText(log.path()));
    return kNoServerAnswer;
  }

  // The print formats, read once for the run. Those that name their field
  // "***" are tested with field 920. The files are read here: the formatter
  // takes "@" names only from the database's own folders, and the files
  // under test may lie anywhere.
  std::vector<std::string> pftTexts(files[kPft].size());
  std::vector<bool> marked(files[kPft].size(), false);
  for (size_t i = 0; i < files[kPft].size(); ++i) {
    const std::string& file = files[kPft][i];
    std::string text;
    if (ReadDescriptionFile(file, text) && text.find("v***") != std::string::npos) {
      StringUtils::Replace(text, "***", "920");
      pftTexts[i] = text;
      marked[i] = true;
      continue;
    }
    text = file;
    // The lookup replaces text with the format it finds. Otherwise the name without its
    // four-character extension is used, so "/f/brief.pft" becomes "@/f/brief".
    pftTexts[i] = LookupFormat(ctx, "", "", "", text) ? text : "@" + file.substr(0, file.size() >= 4 ? file.size() - 4 : 0);
  }

  auto progressOwner = std::make_unique<ProcLog>(run.folders(), run.name(), "FormatTest");
  ProcLog& progress = *progressOwner;
  for (const char* count : {"records", "files", "tests passed", "tests failed", "records skipped"})
    progress.Count(count, 0);
  const std::string rule = std::string(kFormatTestRule) + "\r\n";
  const std::string conditionText = "!" + condition;
  // Both ends of a range count, so 10 to 12 gives 3. A list selection without a list gives 0 and
  // the loop does not run.
  const int total = options.kind == kSelectRange ? last - first + 1
                    : list                       ? list->GetCount()
                                                 : 0;
  const bool walks = options.kind == kSelectRange || options.kind == kSelectList || options.kind == kSelectSearch;
  // Doubles as the stop flag of both loops: 0 means go on, another value is the MFN named in the
  // final message.
  int stoppedAt = 0;
  for (int i = 0; walks && i < total && stoppedAt == 0; ++i) {
    const int mfn = options.kind == kSelectRange ? first + i : list->Get(i);
    if (run.StopRequested()) {
      stoppedAt = mfn;
      break;
    }
    progress.Progress(i, total);
    if (dummy) {
      MakeDummyRecord(space);
    } else {
      const int read = kavro_32::KavroRecord(space, 0, mfn, true);
      if (read == kRecordPhysDeleted) {
        // A physically deleted record has no fields to test with, so the test fields stand in for
        // it; the condition still applies to them.
        MakeDummyRecord(space);
      } else if (read != kOk && read != kRecordLocked && read != kRecordDeleted) {
        progress.Count("records skipped");
        continue;
      }
      if (!condition.empty()) {
        if (compiled)
          space->xpftFormat = compiled;
        else
          fmt_64::Kavro_InitPFT(space, conditionText.c_str(), static_cast<int>(conditionText.size()));
        // Emptied first, so that a '1' left by an earlier format cannot pass for the answer. The
        // first output character alone decides.
        if (space->out) space->out[0] = '\0';
        fmt_64::Kavro_Format(space, 0, 1, 2, 32000, "KAVRO64");
        if (!space->out || space->out[0] != '1') {
          progress.Count("records skipped");
          continue;
        }
      }
    }
    progress.Count("records");
    const std::string head = "mfn " + std::to_string(dummy ? 1 : mfn) + "\r\n";

    for (int kind = 0; kind < kKinds && stoppedAt == 0; ++kind) {
      for (size_t f = 0; f < files[kind].size(); ++f) {
        // Asked before each file, so a stop takes effect within a record; the blocks already
        // written stay in the log.
        if (run.StopRequested()) {
          stoppedAt = dummy ? 1 : mfn;
          break;
        }
        const std::string& file = files[kind][f];
        bool passed = false;
        std::string_view output;
        if (kind == kPft) {
          const std::string base = file.substr(0, file.size() >= 4 ? file.size() - 4 : 0);
          const std::string& text = pftTexts[f];
          int rc = fmt_64::Kavro_InitPFT(space, text.c_str(), static_cast<int>(text.size()));
          const bool prepared = rc == kOk;
          if (!prepared) {
            // A format that could not be prepared makes no output, and without this the log would
            // show the output of the test before it.
            if (space->out) space->out[0] = '\0';
          } else {
            rc = fmt_64::Kavro_Format(space, 0, 1, 2, 32000, "KAVRO64");
          }
          passed = rc == kOk;
          const bool reporting = report && xpft;
          bool templateRecord = false;
          // A format with the "***" mark was changed before the test, so its failure is logged
          // with the file's name; other failures add only a blank line and the rule.
          if (!passed && marked[f]) {
            if (prepared && reporting) xpft::Kavro_XPFTAppendError(space, ("format path: @" + base).c_str());
            utils::LogUtil::XpftErrorLog(app::AppPrefixText(), "Template format error: @" + base + "\r\n" + rule);
            templateRecord = true;
          }
          if (reporting) {
            // The error state is reset before the entry is made, so a passed format is not
            // reported with an earlier failure.
            if (passed) xpft::Kavro_XPFTSetError(space, 0, "");
            AppendFormatReport(space, run.name(), file, 0, report);
          }
          if (!passed && !templateRecord) utils::LogUtil::XpftErrorLog(app::AppPrefixText(), "\r\n" + rule);
          output = space->out ? space->out : "";
        } else {
          passed = KindTest(kind)(space, 0, file, false, report);
        }
        progress.Count(passed ? "tests passed" : "tests failed");
        if (kind == kPft)
          log.Write({head, file, passed ? ": OK\r\n" : ": ERROR\r\n", output, "\r\n", rule});
        else
          log.Write({head, file, passed ? ": OK\r\n" : ": ERROR\r\n", rule});
      }
    }
  }
  progress.Count("files", static_cast<int64_t>(fileCount));
  progressOwner.reset();

  // A stopped run also puts its log in place, and the stop is then the result even if the log
  // could not be written.
  const bool written = log.Close();
  if (stoppedAt != 0) {
    protocol.Line("Stopped at mfn " + std::to_string(stoppedAt));
    return protocol.End(kStoppedByUser);
  }
  if (!written) {
    protocol.Line("failed to write output file " + LineText(log.path()));
    return protocol.End(kFileError);
  }
  return protocol.End(kOk);
}

}  // namespace kavro_server_proc
