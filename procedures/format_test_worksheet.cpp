// The worksheet test: the formats of a data-entry worksheet (ten lines a
// row): default values that look like formats, the parameter of input mode
// 15, and the format of a dictionary lookup (input mode 2), which runs over
// the record the lookup finds in the looked-up database.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "format_test.h"
#include "formatter.h"
#include "postings.h"
#include "procedure_frame.h"
#include "record_read.h"
#include "result_codes.h"
#include "terms.h"

using utils::StringUtils;

// Guesses from the text alone whether a default value is really a format, so that WssFormatTest
// runs only likely ones. The text is lowercased and any keyword found anywhere in it is enough,
// even inside a word: "Author" passes because it contains "or". Failing that, a \x1C with a \x1D
// somewhere after it passes, or a digit right after the first v or the first g, as in "v200". An
// empty text is not a format.
bool WssGuessFormat(std::string text) {
  if (text.empty()) return false;
  StringUtils::ToLower(text);
  static const char* const kKeywords[] = {"if",   "then", "else", "fi",   "break", "&uf(", "&unifor(",
                                          "&umarci(", "a(", "p(",  "mfn",  "mhl",   "mdl",  "mpl",
                                          "mhu",  "mdu",  "mpu",  "val(", "f(",    "rmin(", "rmax(",
                                          "ravr(", "s(",  "ref(", "l(",   "not",   "or",   "and"};
  for (const char* keyword : kKeywords)
    if (text.find(keyword) != std::string::npos) return true;
  const size_t fs = text.find('\x1C');
  if (fs != std::string::npos && text.find('\x1D', fs + 1) != std::string::npos) return true;
  auto digitAfter = [&](char c) {
    const size_t at = text.find(c);
    return at != std::string::npos && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
  };
  return digitAfter('v') || digitAfter('g');
}

namespace kavro_server_proc {

namespace {

// Handed to FormatFileTest as the text of its log lines for worksheets.
const char* const kWssLog = "format error in wss file: ";
// Caps the search prefix, so that it fits the 1024-byte term buffer of WssLookupTest and still
// leaves a terminating zero behind it.
constexpr size_t kMaxTerm = 253;

// The codes on which the dictionary walk goes on. Any other code from the first search or from a
// step to the next term ends it.
bool IsPosting(int code) { return code == 0 || code == -202 || code == -203 || code == -204; }

}  // namespace

// The dictionary lookup of input mode 2 with parameter line n.
WssLookup WssLookupTest(FormatFileTest& test, const std::string& parameter, int n) {
  // Every early return below hands this back as constructed. The tested flag is set only at the
  // end, once the format has been prepared.
  WssLookup result;
  // The line is split at its first two commas only, so the format keeps its own:
  // "BOOKS,K=,v200,v210" gives database BOOKS, prefix "K=" and format "v200,v210".
  const size_t first = parameter.find(',');
  const size_t second = first == std::string::npos ? first : parameter.find(',', first + 1);
  if (second == std::string::npos) return result;
  std::string dbPart = parameter.substr(0, first);
  const std::string prefix = parameter.substr(first + 1, second - first - 1).substr(0, kMaxTerm);
  const std::string formatPart = parameter.substr(second + 1);
  if (formatPart.empty() || formatPart == "*") return result;

  TKavroSpace* tested = test.space();
  // Owns the looked-up database when it is another one and releases it on every return, while
  // space merely points at the database in use.
  SpacePtr opened;
  TKavroSpace* space = tested;
  int shelf = test.shelf();
  std::string dbName = test.db();
  if (!dbPart.empty()) {
    const size_t slash = dbPart.find_last_of('/');
    // Only the name after the last slash is used, so "data/BOOKS" opens BOOKS.
    if (slash != std::string::npos) dbPart.erase(0, slash + 1);
    // Messages from opening the database go into this local stream and are dropped.
    std::ostringstream quiet;
    int rc = 0;
    opened.reset(KavroOpenDb(tested->app, dbPart, quiet, rc));
    if (rc != kOk || !opened) return result;
    space = opened.get();
    // The newly opened space has its own shelves, so the copy of the tested record starts at shelf
    // 0 there.
    shelf = 0;
    if (space->mstPath) dbName = utils::PathUtil::GetFileName(space->mstPath);
    if (kavro_32::Kavronewrec(space, 0) == kOk) {
      // The copy keeps the tested record's MFN and field order, so the format sees the same record
      // in the other database.
      kavro_32::Kavrochangemfn(space, 0, kavro_32::Kavromfn(tested, test.shelf()));
      const int fields = kavro_32::Kavronfields(tested, test.shelf());
      for (int i = 1; i <= fields; ++i) {
        int tag = 0, length = 0;
        const char* value = kavro_32::Kavrofield(tested, test.shelf(), i, tag, length);
        if (value) kavro_32::Kavrofldadd(space, 0, tag, 0, value, length);
      }
    }
  }

  // These defaults stand when no term is found. The MFN then equals that of shelf 0, which
  // switches off the second format pass below, and 920 still replaces the *** marks.
  int foundMfn = kavro_32::Kavromfn(space, 0);
  int foundTag = 920;
  bool found = false;
  std::string term;
  // Zero-filled because the memcpy below brings no terminator of its own.
  char buffer[1024] = {};
  std::memcpy(buffer, prefix.data(), prefix.size());
  for (int code = kavro_32::Kavrofind(space, buffer); IsPosting(code); code = kavro_32::Kavronxtterm(space, buffer)) {
    // The walk ends at the first term that no longer starts with the prefix. With an empty prefix
    // every term matches.
    if (std::strncmp(buffer, prefix.c_str(), prefix.size()) != 0) break;
    // Terms without postings are passed over; the first one that has any supplies the MFN and tag.
    if (kavro_32::Kavronxtpost(space) == 0 && kavro_32::Kavronposts(space) > 0) {
      foundMfn = kavro_32::Kavroposting(space, 1);
      foundTag = kavro_32::Kavroposting(space, 2);
      term = buffer;
      found = true;
      break;
    }
  }

  std::string format;
  // "@name" means the file name.pft in the database folder, anything else is the format itself.
  // The first character can be read because an empty part has already returned.
  const bool fromFile = formatPart[0] == '@';
  if (fromFile) {
    app::KavroAppContext* ctx = space->app;
    kavro_01::TStringList lines;
    const int priority = ctx && ctx->mainIni && ctx->mainIni->Get("MAIN", "DepositPriority", "0") == "1" ? 1 : 0;
    const std::string path = DatabaseFolder(space) + formatPart.substr(1) + ".pft";
    const std::string deposit = fmt_64::GetDepositPath(ctx);
    backup::LoadFromLibFile(dbName.c_str(), path.c_str(), deposit.c_str(), priority, &lines);
    // A format file that yields no lines counts as not tested rather than as failed.
    if (lines.GetCount() == 0) return result;
    for (int i = 0; i < lines.GetCount(); ++i) format += std::string(lines.Get(i)) + "\r\n";
  } else {
    format = formatPart;
    if (found && !test.prepareOnly()) {
      std::string rest = term.substr(std::min(term.size(), prefix.size()));
      // The rest of the term goes into a quoted literal, so each apostrophe has to close it, add a
      // call and open it again: O'Neil becomes O',&uf('+9F39'),'Neil.
      StringUtils::Replace(rest, "'", "',&uf('+9F39'),'");
      FormatFileTest::Exec(space, 0, "!&uf('+7W1#" + rest + "')", false);
    }
  }
  // Done for inline and file formats alike, and before preparation: "v***" becomes "v920" when
  // nothing was found.
  StringUtils::Replace(format, "***", std::to_string(foundTag));

  int rc = fmt_64::Kavro_InitPFT(space, format.data(), static_cast<int>(format.size()));
  if (rc == kOk && !test.prepareOnly()) {
    // The first pass runs over the tested record. The second runs over the found record, loaded
    // one shelf higher, and only if it is a different one. If that record cannot be read, the
    // first result stands.
    rc = fmt_64::Kavro_Format(space, shelf, shelf + 1, shelf + 2, 32000, "KAVRO64");
    if (rc == kOk && foundMfn > 0 && foundMfn != kavro_32::Kavromfn(space, 0) &&
        kavro_32::KavroRecord(space, shelf + 1, foundMfn) == kOk)
      rc = fmt_64::Kavro_Format(space, shelf + 1, shelf + 2, shelf + 3, 32000, "KAVRO64");
  }
  if (rc != kOk)
    test.Fail(n, space, fromFile ? "format name " + formatPart + ", db name " + dbName : std::string());
  result.tested = true;
  result.db = dbName;
  result.format = format;
  result.mfn = foundMfn;
  result.tag = foundTag;
  result.passed = rc == kOk;
  return result;
}

// Returns false when the file cannot be read; otherwise the outcome is whatever test.Finish()
// makes of the failures gathered on the way.
bool WssFormatTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly,
                   KavroFormatReport* report) {
  std::string text;
  if (!ReadDescriptionFile(file, text)) return false;
  const Lines lines = SplitFormatLines(text.data(), text.size());
  FormatFileTest test(space, shelf, file, prepareOnly, report, kWssLog);
  // Index 0 is skipped because the rows begin on the second line of the file.
  for (size_t i = 1; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const int position = (number - 2) % 10 + 1;
    const std::string& line = lines[i];
    if (position == 10) {
      // Default values starting with D, L or R in either case are not tested.
      if (!line.empty() && std::strchr("DLRdlr", line[0])) continue;
      if (WssGuessFormat(line)) test.Test(line, number);
    } else if (position == 5 && i + 1 < lines.size()) {
      // Position 5 holds the input mode and the line after it the parameter, hence number + 1,
      // which makes a failure point at the parameter line.
      if (line == "15")
        test.Test(lines[i + 1], number + 1);
      else if (line == "2")
        WssLookupTest(test, lines[i + 1], number + 1);
    }
  }
  return test.Finish();
}

}  // namespace kavro_server_proc
