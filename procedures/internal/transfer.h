// What the record transfer procedures share: files written under a
// temporary name and renamed when complete, the reformatting table, copying
// a record into another space, the write counts of a run, the worksheet of
// record merging and the CSV row reader.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "procedure_frame.h"
#include "procedures.h"
#include "record_selection.h"

namespace xpft {
class XpftFormatter;
}
namespace kavro_01 {
class TList;
class TStringList;
}  // namespace kavro_01

namespace kavro_server_proc {

// A file made beside its final path under a name nobody else holds
// (O_CREAT|O_EXCL|O_NOFOLLOW, never through a link) and renamed over the
// final path when complete. Dropped unless committed.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // False when no temporary file could be made (the folder missing or not
  // writable).
  bool Create(const std::string& finalPath);
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes all bytes; false (and failed() from then on) on an error.
  bool Write(std::string_view bytes);
  // A write made on fd() failed with errno `error`.
  void MarkFailed(int error) {
    failed_ = true;
    error_ = error;
  }
  bool failed() const { return failed_; }
  // The errno of the write that failed.
  int error() const { return error_; }
  // Closes and renames; false when that fails (the temporary file is gone).
  bool Commit();
  void Discard();
  const std::string& finalPath() const { return final_; }
  const std::string& tempPath() const { return temp_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  std::string final_;
  std::string temp_;
};

// Removes a file when it goes out of scope.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit();
};

// The reformatting table named by fst: looked up in the database, deposit
// and work folders (".fst" added to a name without extension) and parsed.
// An empty or missing table writes "File not found " + name and leaves the
// list empty. marc: the name holds [MAIN] PRMARCFORMAT (default "MARC"),
// letter case ignored. 0, unless `then` is given (the words that end a
// warning: what the run did not do): the table is then checked before the
// run writes anything, and a table found nowhere is named as a warning
// ("Reformatting table not found: <name> in <folders>; <then>") and
// answers -5555, a line that cannot be prepared is named as CheckFormatTable
// names it and answers the format's code.
int LoadReformatTable(ProcedureRun& run, const std::string& fst, kavro_01::TStringList& table, bool& marc,
                      std::string_view then = {});

// Makes shelf 0 of `to` an empty new record holding every field of the
// shelf record of `from`, in order.
void CopyRecordFields(TKavroSpace* from, int shelf, TKavroSpace* to);

// The database name of a space: the last component of its master file.
std::string SpaceDbName(const TKavroSpace* space);
// The folder an FLC format of the space's database lies in, without "/".
std::string FlcFolder(const TKavroSpace* space);
// The folder of a space's description files (line 10 of its parameter
// file), with "/".
std::string DescriptionFolder(const TKavroSpace* space);

// Records written per database (upper-cased names), in first-written order.
class WriteCounts {
 public:
  void Add(const std::string& db);
  const std::vector<std::pair<std::string, int64_t>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, int64_t>> items_;
};

// A count of records or fields with the first few numbers that name them,
// for the closing lines an operator must see: "MFN 3, 8, 12, 14, 20, ...".
struct NamedCount {
  static constexpr size_t kShown = 5;
  int64_t count = 0;
  std::vector<int64_t> numbers;
  // Adds n under a number; a number is named once.
  void Add(int64_t number, int64_t n = 1);
  // The unit and the numbers named, with ", ..." when there are more.
  std::string Names(std::string_view unit) const;
};

// The first failing code of a run and the number of failures.
struct Failures {
  int first = 0;
  int64_t count = 0;
  void Note(int code) {
    if (code == 0) return;
    if (first == 0) first = code;
    ++count;
  }
};

// Writes and closes the spaces a correction task handed back; every
// result is passed to report (the space, its MFN before the write, the
// write's code). The list is emptied.
void WriteHandedBack(kavro_01::TList& spaces, bool updateIndex, int wait,
                     const std::function<void(TKavroSpace*, int, int)>& report);
void CloseHandedBack(kavro_01::TList& spaces);

// ---- record merging ---------------------------------------------------------

// Loads the worksheet field list ([MAIN] WSFDT + ".ws" from the description
// folder, else the deposit folder): one item per field, the first line of
// its group with the tag as int object, the group's third line its
// repeatability.
void LoadWorksheet(app::KavroAppContext* ctx, const std::string& descriptionFolder, const std::string& deposit,
                   kavro_01::TStringList& worksheet);

// The merge key of import's merge mode 1: "@" + text is the key itself,
// any other spec names a key format file whose first output line is a
// dictionary term or "@" + MFN.
class MergeKey {
 public:
  MergeKey();
  ~MergeKey();
  // 0, or the code that ends the import ("merge format error " written):
  // -404 for a format file found nowhere, else the prepare code.
  int Prepare(ProcedureRun& run, const std::string& spec);
  // The MFN of the record the record in shelf r merges into; 0 for none.
  int Target(TKavroSpace* space, int r);

 private:
  std::string spec_;
  bool literal_ = false;
  std::shared_ptr<xpft::XpftFormatter> compiled_;
};

// ---- CSV --------------------------------------------------------------------

enum class CsvRead { kRow, kEnd, kMalformed, kStopped, kReadError };

// Reads the rows of a CSV file one at a time; values are built in one pass
// over each line.
class CsvReader {
 public:
  CsvReader(app::KavroAppContext* ctx, std::istream& in) : ctx_(ctx), in_(in) {}
  CsvRead Next(std::vector<std::string>& values);
  // The number of the line the last row started on, and of the line read last.
  int64_t rowLine() const { return rowLine_; }
  int64_t line() const { return lineNo_; }

 private:
  // The next non-empty line, its CR removed; false at the end or on a stop.
  bool ReadLine(bool skipEmpty, CsvRead& why);

  app::KavroAppContext* ctx_;
  std::istream& in_;
  std::string line_;
  int64_t lineNo_ = 0;
  int64_t rowLine_ = 0;
  bool first_ = true;
};

// CSVtoTXT with the reason of a failure ("line 7: ..."), for import.
bool ConvertCsv(app::KavroAppContext* ctx, const std::string& csvPath, const std::string& textPath,
                std::string& error);

// A value of the main ini, or def when there is none.
std::string Setting(app::KavroAppContext* ctx, const char* section, const char* key, const char* def);
// The text in lower case: the names of task and format files as the
// engine's lookups take them.
std::string Lower(std::string text);

// The records a transfer's context selects (its range, list, search and
// condition; the filter, where the context has one, is the caller's to add).
template <class Options>
RecordSelection SelectionOf(const Options& options) {
  RecordSelection selection;
  selection.kind = options.selectionKind;
  selection.firstMfn = options.firstMfn;
  selection.lastMfn = options.lastMfn;
  selection.mfnList = options.mfnList;
  selection.searchExpression = options.searchExpression;
  selection.condition = options.condition;
  return selection;
}

}  // namespace kavro_server_proc
