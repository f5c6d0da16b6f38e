// The format tests' own services: where their output files go, the
// procedure every file kind shares (prepare, run, log and report a failure
// with the file's line), and the grammars that find the formats in the
// line-based file kinds.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "procedures.h"

namespace kavro_server_proc {

// "<folder>/<prefix><executable name><suffix>"; the folder given (relative:
// below the executable folder) or the work folder. Empty when there is none.
std::string FormatTestOutputPath(app::KavroAppContext* ctx, const std::string& folder, const char* suffix);
// Writes the text beside path; with commit also renames it over path.
bool WriteFileReplacing(const std::string& path, const std::string& text, bool commit);
// Renames what WriteFileReplacing left beside path over it / removes it.
bool CommitReplacing(const std::string& path);
void DropReplacing(const std::string& path);

// The separator of the log records: 52 "=".
extern const char* const kFormatTestRule;

// A format found in a file, with the file's line it stands on.
struct FoundFormat {
  std::string text;
  int line = 0;
  bool operator==(const FoundFormat& o) const { return text == o.text && line == o.line; }
};
using FoundFormats = std::vector<FoundFormat>;
using Lines = std::vector<std::string>;

// The whole file without a leading UTF-8 byte-order mark; false when it
// cannot be read.
bool ReadDescriptionFile(const std::string& path, std::string& text);
// Lines ending at CR, LF or CR LF, no empty last line after a final break;
// a NUL byte ends the text.
Lines SplitFormatLines(const char* text, size_t length);

// The grammars.
FoundFormats StatFormats(const Lines& lines);
FoundFormats SortFormats(const Lines& lines);
FoundFormats TbuFormats(const Lines& lines);
// Field-selection table: the format of each line (empty for a malformed
// line); include lines ("@") are left out. False for a table without lines.
bool FstFormats(const Lines& lines, FoundFormats& formats);
// Global-correction task: the format lines, converted to UTF-8 and with the
// parameters filled in, each with the "!" mark in front. menu(name, code)
// gives the text of a menu code.
using MenuLookup = std::function<std::string(const std::string& menu, const std::string& code)>;
FoundFormats GblFormats(Lines lines, const MenuLookup& menu);
// The menus of the space's database (its folder, then the deposit).
MenuLookup GblMenuLookup(TKavroSpace* space);

// The frame test of a frame's text; page (when not null) receives the
// lines of the page as the expansion built it.
bool FrameFormatTestPage(TKavroSpace* space, int shelf, const std::string& file, const char* text, int length,
                         bool prepareOnly, KavroFormatReport* report, Lines* page);

// The procedure every kind shares over one file.
class FormatFileTest {
 public:
  // logText: the kind's words before the file in the error log record.
  FormatFileTest(TKavroSpace* space, int shelf, const std::string& file, bool prepareOnly, KavroFormatReport* report,
                 const char* logText);

  // Prepares the text and, unless only preparing, runs it over the shelf:
  // 0 or the failing code.
  int Exec(const std::string& text);
  // Exec in another space over its shelf s (base s + 1, UNIFOR s + 2).
  static int Exec(TKavroSpace* space, int shelf, const std::string& text, bool prepareOnly);
  // Exec, and a failure reported with the line.
  bool Test(const std::string& text, int line);
  // Reports a failure at line (in the space given, default the tested one).
  void Fail(int line, TKavroSpace* in = nullptr, const std::string& xpftNote = "");
  // The hdr form: no line in the texts, line 0 in the entry.
  void FailWithoutLine();
  // The success entry when nothing failed; the result.
  bool Finish();

  bool passed() const { return passed_; }
  bool reporting() const;
  TKavroSpace* space() const { return space_; }
  int shelf() const { return shelf_; }
  bool prepareOnly() const { return prepareOnly_; }
  const std::string& file() const { return file_; }
  const std::string& db() const { return db_; }

 private:
  TKavroSpace* space_;
  int shelf_;
  std::string file_;
  bool prepareOnly_;
  KavroFormatReport* report_;
  const char* logText_;
  std::string db_;
  bool passed_ = true;
};

// What the dictionary lookup of a worksheet row (input mode 2) tested: the
// database, the format (its "***" filled in), the record and tag found.
struct WssLookup {
  bool tested = false;
  bool passed = false;
  std::string db;
  std::string format;
  int mfn = 0;
  int tag = 920;
};
WssLookup WssLookupTest(FormatFileTest& test, const std::string& parameter, int line);

}  // namespace kavro_server_proc
