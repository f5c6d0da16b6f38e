// The procedure every format-test kind shares, and the kinds whose files
// are plain lists of lines: statistics forms, sort descriptions, table
// descriptions, header files, field-selection tables and global-correction
// tasks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "LogUtil.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "Xpft.h"
#include "app_context.h"
#include "format_test.h"
#include "formatter.h"
#include "result_codes.h"
#include "unifor_services.h"

using utils::PathUtil;
using utils::StringUtils;
using utils::TextUtil;

namespace kavro_server_proc {

// Closes each log entry that Fail and FailWithoutLine write, so neighbouring entries can be told
// apart.
const char* const kFormatTestRule = "====================================================";

namespace {

constexpr int kFormatSize = 32000;
const char* const kCallerTag = "KAVRO64";

// The file path is appended straight after these prefixes, which is why each one ends in a colon
// and a space.
const char* const kStatLog = "format error in stat form: ";
const char* const kSortLog = "format error in sort file: ";
const char* const kTbuLog = "format error in tbu file: ";
const char* const kHdrLog = "format error in hdr file: ";
const char* const kFstLog = "format error in fst: ";
const char* const kGblLog = "format error in global correction: ";

// Index of the first line equal to text, or -1.
int FindLine(const Lines& lines, const char* text) {
  // The comparison covers the whole line, so a marker with a trailing blank or different case is
  // not found. With duplicates the first wins. The index counts from 0, while the grammars report
  // lines from 1.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool ReadDescriptionFile(const std::string& path, std::string& text) {
  size_t size = 0;
  // The buffer belongs to this function from here on and has to be released with free once the
  // text is copied.
  char* bytes = TextUtil::FileReadAllBytes(path, size);
  if (!bytes) {
    // An empty file reads as nothing: it is a file all the same.
    if (!PathUtil::IsFile(path)) return false;
    text.clear();
    return true;
  }
  // A byte order mark left in place would stick to the first line, and a marker, a '!' or a number
  // there would no longer be recognised.
  const size_t bom = size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  text.assign(bytes + bom, size - bom);
  std::free(bytes);
  return true;
}

// Null or zero-length text gives an empty list. The line numbers in logs and reports are positions
// in this list counted from 1.
Lines SplitFormatLines(const char* text, size_t length) {
  Lines lines;
  if (text && length) StringUtils::AppendList(text, static_cast<int>(length), lines, true);
  return lines;
}

// ---- the common procedure ------------------------------------------------------

FormatFileTest::FormatFileTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                               KavroFormatReport* report, const char* logText)
    : space_(space), shelf_(shelf), file_(file), prepareOnly_(prepareOnly), report_(report), logText_(logText) {
  // Without a space or a master path the database name stays empty, and report entries carry it
  // that way.
  if (space && space->mstPath) db_ = PathUtil::GetFileName(space->mstPath);
}

// The order of the checks matters, since each pointer is tested before it is followed. A false
// result turns off only the report entries; failures still go to the log.
bool FormatFileTest::reporting() const { return report_ && space_ && space_->app && space_->app->xpftEnabled; }

// Returns the code of the first step that fails. The format is run only after Kavro_InitPFT
// succeeded and only if prepareOnly is off. The run is handed three consecutive shelves: with
// shelf 5 it gets 5, 6 and 7.
int FormatFileTest::Exec(TKavroSpace* space, int shelf, const std::string& text, bool prepareOnly) {
  int rc = fmt_64::Kavro_InitPFT(space, text.data(), static_cast<int>(text.size()));
  if (rc == kOk && !prepareOnly) rc = fmt_64::Kavro_Format(space, shelf, shelf + 1, shelf + 2, kFormatSize, kCallerTag);
  return rc;
}

int FormatFileTest::Exec(const std::string& text) { return Exec(space_, shelf_, text, prepareOnly_); }

// A failure is recorded through Fail and does not stop anything by itself. The loops over found
// formats ignore the result, so one bad line does not hide later ones.
bool FormatFileTest::Test(const std::string& text, int line) {
  if (Exec(text) == kOk) return true;
  Fail(line);
  return false;
}

// The error text is taken from the space given as `in`, or from the test's own space when that is
// null. Whether a report entry is made still depends on the test's own space.
void FormatFileTest::Fail(int line, TKavroSpace* in, const std::string& xpftNote) {
  TKavroSpace* space = in ? in : space_;
  const std::string where = file_ + "\r\nline: " + std::to_string(line);
  if (reporting()) {
    // The note and the file position must be appended before AppendFormatReport runs, because that
    // function copies the error text of the space as it stands at the call.
    if (!xpftNote.empty()) xpft::Kavro_XPFTAppendError(space, xpftNote.c_str());
    xpft::Kavro_XPFTAppendError(space, ("file: " + where).c_str());
    AppendFormatReport(space, db_, file_, line, report_);
  }
  // Written even when reporting is off, so the log is complete without a report map.
  utils::LogUtil::XpftErrorLog(app::AppPrefixText(),
                               logText_ + where + "\r\n" + kFormatTestRule + "\r\n");
  passed_ = false;
}

void FormatFileTest::FailWithoutLine() {
  if (reporting()) {
    xpft::Kavro_XPFTAppendError(space_, ("file: " + file_).c_str());
    AppendFormatReport(space_, db_, file_, 0, report_);
  }
  utils::LogUtil::XpftErrorLog(app::AppPrefixText(), logText_ + file_ + "\r\n" + kFormatTestRule + "\r\n");
  passed_ = false;
}

// Call it once, after the last test. A file that passed gets a single success entry here; a file
// that failed gets none, since each failure has already added its own.
bool FormatFileTest::Finish() {
  if (passed_ && reporting()) {
    // A success entry carries no error text: the last run's text must not
    // be taken for one.
    xpft::Kavro_XPFTSetError(space_, 0, "");
    AppendFormatReport(space_, db_, file_, 0, report_);
  }
  return passed_;
}

// ---- grammars -------------------------------------------------------------------

FoundFormats StatFormats(const Lines& lines) {
  FoundFormats found;
  // The positions are fixed and count from 1. A shorter file simply yields fewer formats: with 9
  // lines only 2, 4 and 8 are considered. Empty lines are skipped.
  for (int n : {2, 4, 8, 10, 11})
    if (static_cast<int>(lines.size()) >= n && !lines[n - 1].empty()) found.push_back({lines[n - 1], n});
  return found;
}

// The header and key sections are looked up independently, so a file lacking one still has the
// other tested.
FoundFormats SortFormats(const Lines& lines) {
  FoundFormats found;
  const int count = static_cast<int>(lines.size());
  const int number = FindLine(lines, "[HeaderNumber]");
  if (number >= 0 && number + 1 < count) {
    const std::string& n = lines[number + 1];
    const int headers = TextUtil::Int32ParseFast(n.c_str(), static_cast<int>(n.size()), 0);
    const int header = FindLine(lines, "[HeaderFormat]");
    if (header >= 0 && headers > 0)
      for (int i = header + 1; i <= header + headers && i < count; ++i) found.push_back({lines[i], i + 1});
  }
  const int keys = FindLine(lines, "[KeyOptions]");
  if (keys >= 0) {
    const int after = count - keys - 1;
    for (int j = 1; j <= (after - 1) / 3; ++j) found.push_back({lines[keys + 3 * j], keys + 3 * j + 1});
  }
  return found;
}

namespace {

// One section of a table description from line index `from`.
void TbuScan(const Lines& lines, int from, FoundFormats& found) {
  const int count = static_cast<int>(lines.size());
  for (int i = from; i < count; ++i) {
    // Up to the '#' line each non-empty line is a format of its own. If there is no '#', the scan
    // runs to the end of the file.
    if (lines[i] != "#") {
      if (!lines[i].empty()) found.push_back({lines[i], i + 1});
      continue;
    }
    // The lines between '#' and '*****' form one format, joined without separators. It is reported
    // under the number of the '#' line, as an error can lie in any of the joined lines. The
    // section ends here.
    std::string joined;
    for (int k = i + 1; k < count && lines[k] != "*****"; ++k) joined += lines[k];
    if (!joined.empty()) found.push_back({joined, i + 1});
    return;
  }
}

}  // namespace

FoundFormats TbuFormats(const Lines& lines) {
  FoundFormats found;
  const int sum = FindLine(lines, "[Sum]");
  if (sum >= 0) TbuScan(lines, sum + 1, found);
  const int page = FindLine(lines, "[SumPage]");
  // Two lines after the [SumPage] marker are passed over, whereas the [Sum] scan begins right
  // below its marker. A start beyond the end of the file finds nothing.
  if (page >= 0) TbuScan(lines, page + 3, found);
  return found;
}

// Returns false only for an empty list. The output is cleared first, so formats from an earlier
// call do not survive.
bool FstFormats(const Lines& lines, FoundFormats& formats) {
  formats.clear();
  if (lines.empty()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int number = static_cast<int>(i) + 1;
    if (!line.empty() && line[0] == '@') continue;
    std::string format;
    const size_t first = line.find(' ');
    // The line is cut at its first two spaces only, so the format may contain spaces. "200,1 0
    // v200, v210" gives tag 200, method 0 and the format "v200, v210".
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      std::string tagWord = line.substr(0, first);
      const size_t comma = tagWord.find(',');
      if (comma != std::string::npos) tagWord.erase(comma);
      const std::string methodWord = line.substr(first + 1, second - first - 1);
      // The fallbacks 0 and -1 lie outside the accepted ranges, so an empty word rejects the line.
      // In "10  v10" the double space makes the method word empty, and no format is taken. Method
      // 0 is valid, tag 0 is not.
      const int tag = tagWord.empty() ? 0 : TextUtil::Int32ParseExact(tagWord.c_str(), 0);
      const int method = methodWord.empty() ? -1 : TextUtil::Int32ParseExact(methodWord.c_str(), -1);
      if (tag > 0 && method >= 0) format = line.substr(second + 1);
    }
    // A line that does not parse is still added, with an empty format, and so is tested under its
    // own number.
    formats.push_back({format, number});
  }
  return true;
}

namespace {

// Tells GblFormats how far to step for an operator and which of the lines stepped over hold
// formats.
struct GblOperator {
  const char* name;
  int lines;          // lines taken, the operator line included
  int formatLines[3]; // the 1-based positions of its format lines, 0 ends
};

// Positions not given are zero and end the list; CORREC fills all three slots and ends with the
// array. Operators without formats are listed too, so that their parameter lines are stepped over
// and not read as operators. Names are matched as whole lines, so CHA and CHAC cannot be confused.
const GblOperator kGblOperators[] = {
    {"ADD", 5, {4}},     {"DEL", 5, {4}},     {"REP", 5, {4}},     {"CHA", 5, {4, 5}}, {"CHAC", 5, {4, 5}},
    {"DELR", 5, {}},     {"IF", 2, {2}},      {"UNTIL", 2, {2}},   {"NEWREC", 2, {2}}, {"NEWMFN", 2, {2}},
    {"UNDOR", 2, {2}},   {"PUTFLD", 2, {2}},  {"PUTLOG", 2, {2}},  {"DEFFLD", 2, {}},  {"GETFLD", 2, {}},
    {"CORREC", 4, {2, 3, 4}},
};

}  // namespace

// Takes the lines by value because it rewrites them. The first line gives the number of
// parameters, two lines per parameter follow, then the operators. Parameter values replace %1, %2
// and so on in the formats found.
FoundFormats GblFormats(Lines lines, const MenuLookup& menu) {
  FoundFormats found;
  const int count = static_cast<int>(lines.size());
  if (count == 0) return found;
  int params = 0;
  const std::string& head = lines[0];
  // A leading '!' on the first line means that the whole file is left unconverted. Otherwise each
  // line is converted to UTF-8 on its own, except those with their own '!', which only lose that
  // mark.
  if (!head.empty() && head[0] == '!') {
    params = TextUtil::Int32ParseFast(head.c_str() + 1, static_cast<int>(head.size()) - 1, 0);
  } else {
    params = TextUtil::Int32ParseFast(head.c_str(), static_cast<int>(head.size()), 0);
    for (int i = 1; i < count; ++i) {
      std::string& line = lines[i];
      if (line.empty()) continue;
      if (line[0] == '!')
        line.erase(0, 1);
      else
        backup::AnsiToUtf8(line);
    }
  }
  // A negative count would make the operator scan below start before the first line.
  if (params < 0) return found;

  std::vector<std::string> values;
  // The 64-bit product keeps a huge count from overflowing. With 2 parameters the names are at
  // indexes 1 and 3, the codes at 2 and 4, and the operators start at 5. If the file is too short
  // for its count, no operators are reached either.
  if (2LL * params < count) {
    for (int k = 1; k <= params; ++k) {
      const std::string& name = lines[2 * k - 1];
      // An empty value is stored when there is no name or no lookup, so that value k still belongs
      // to mark %k.
      values.push_back(name.empty() || !menu ? std::string() : menu(name, lines[2 * k]));
    }
  }

  FoundFormats raw;
  for (long long i = 2LL * params + 1; i < count;) {
    const std::string& line = lines[static_cast<size_t>(i)];
    // A line that is no known operator is stepped over alone, so the scan picks up again at the
    // next operator name.
    int taken = 1;
    for (const GblOperator& op : kGblOperators) {
      if (line != op.name) continue;
      taken = op.lines;
      for (int position : op.formatLines) {
        if (position == 0) break;
        const long long at = i + position - 1;
        if (at >= count) continue;
        std::string format = lines[static_cast<size_t>(at)];
        if (format.empty() || format[0] == 'X') continue;
        // Only the last line of CORREC loses a closing '$', and only one of them.
        if (line == "CORREC" && position == 4 && format.back() == '$') format.pop_back();
        raw.push_back({format, static_cast<int>(at) + 1});
      }
      break;
    }
    i += taken;
  }

  for (FoundFormat& f : raw) {
    // Runs from the highest number down, or %1 would match the start of %10 and leave a stray 0. A
    // lower mark brought in by a value is itself replaced in a later pass; a higher one stays.
    for (int k = static_cast<int>(values.size()); k >= 1; --k) {
      const std::string mark = "%" + std::to_string(k);
      const std::string& value = values[k - 1];
      if (value.find(mark) != std::string::npos)
        StringUtils::Replace(f.text, mark, value);
      else
        StringUtils::ReplaceAll(f.text, mark, value);
    }
    // The added '!' is the same mark that exempts a line of a task file from conversion. The line
    // number is still that of the source line.
    found.push_back({"!" + f.text, f.line});
  }
  return found;
}

MenuLookup GblMenuLookup(TKavroSpace* space) {
  // The menu lookup of the UNIFOR services, when they are installed.
  const fmt_64::UniforMenuLookup lookup = fmt_64::GetUniforServices().menu;
  // An empty lookup is a valid answer: GblFormats then uses empty parameter values.
  if (!lookup) return MenuLookup();
  // The space is captured as a bare pointer, so the returned function must not be used after the
  // space is gone.
  return [space, lookup](const std::string& menu, const std::string& code) {
    std::string text;
    lookup(space, menu, code, false, false, text);
    return text;
  };
}

// ---- the kinds ----------------------------------------------------------------------

namespace {

// Reads the file and tests the formats the grammar finds in it.
bool TestLines(TKavroSpace* space, int shelf, const std::string& file, const char* text, size_t length,
               bool prepareOnly, KavroFormatReport* report, const char* logText,
               FoundFormats (*grammar)(const Lines&)) {
  FormatFileTest test(space, shelf, file, prepareOnly, report, logText);
  for (const FoundFormat& f : grammar(SplitFormatLines(text, length))) test.Test(f.text, f.line);
  return test.Finish();
}

// A file that cannot be read returns false without a log line or a report entry, as no test object
// exists yet.
bool TestFile(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly, KavroFormatReport* report,
              const char* logText, FoundFormats (*grammar)(const Lines&)) {
  std::string text;
  if (!ReadDescriptionFile(file, text)) return false;
  return TestLines(space, shelf, file, text.data(), text.size(), prepareOnly, report, logText, grammar);
}

}  // namespace

bool StatFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                    KavroFormatReport* report) {
  return TestFile(space, shelf, file, prepareOnly, report, kStatLog, StatFormats);
}

// A negative length counts as zero; cast directly to size_t it would become a huge size.
bool SortFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                    bool prepareOnly, KavroFormatReport* report) {
  return TestLines(space, shelf, file, text, length > 0 ? static_cast<size_t>(length) : 0, prepareOnly, report,
                   kSortLog, SortFormats);
}

bool SortFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                    KavroFormatReport* report) {
  return TestFile(space, shelf, file, prepareOnly, report, kSortLog, SortFormats);
}

bool TbuFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report) {
  return TestFile(space, shelf, file, prepareOnly, report, kTbuLog, TbuFormats);
}

// The whole file is one format or names one, so a failure is reported without a line.
bool HdrFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report) {
  std::string text;
  if (!ReadDescriptionFile(file, text)) return false;
  // A NUL byte ends the text, as for every other kind.
  text.resize(std::strlen(text.c_str()));
  // The text after the first '!' is taken as a format name and cut at ".pft": "x!sheet.pft,1"
  // becomes "@sheet". Without a '!' the text itself is the format.
  const size_t mark = text.find('!');
  if (mark != std::string::npos) {
    text.erase(0, mark + 1);
    const size_t ext = text.find(".pft");
    if (ext != std::string::npos) text.erase(ext);
    text = "@" + text;
  }
  FormatFileTest test(space, shelf, file, prepareOnly, report, kHdrLog);
  // Empty text runs nothing and goes straight to Finish. The early return below bypasses Finish,
  // so such a file gets no success entry.
  if (!text.empty()) {
    // A named format file with its extension is not tested here.
    if (text[0] == '@' && !PathUtil::GetExtension(text).empty()) return true;
    if (test.Exec(text) != kOk) test.FailWithoutLine();
  }
  return test.Finish();
}

bool FstFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                   bool prepareOnly, KavroFormatReport* report) {
  FoundFormats formats;
  // An empty table is a failure here, but it leaves neither a log line nor a report entry.
  if (!FstFormats(SplitFormatLines(text, length > 0 ? static_cast<size_t>(length) : 0), formats)) return false;
  FormatFileTest test(space, shelf, file, prepareOnly, report, kFstLog);
  for (const FoundFormat& f : formats) test.Test(f.text, f.line);
  return test.Finish();
}

bool FstFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report) {
  std::string text;
  if (!ReadDescriptionFile(file, text)) return false;
  return FstFormatTest(space, shelf, file, text.data(), static_cast<int>(text.size()), prepareOnly, report);
}

bool GblFormatTest(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                   bool prepareOnly, KavroFormatReport* report) {
  const Lines lines = SplitFormatLines(text, length > 0 ? static_cast<size_t>(length) : 0);
  // An empty task counts as passed, unlike an empty field-selection table, and adds no success
  // entry.
  if (lines.empty()) return true;
  FormatFileTest test(space, shelf, file, prepareOnly, report, kGblLog);
  for (const FoundFormat& f : GblFormats(lines, GblMenuLookup(space))) test.Test(f.text, f.line);
  return test.Finish();
}

bool GblFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report) {
  std::string text;
  if (!ReadDescriptionFile(file, text)) return false;
  return GblFormatTest(space, shelf, file, text.data(), static_cast<int>(text.size()), prepareOnly, report);
}

}  // namespace kavro_server_proc
