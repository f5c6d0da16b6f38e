// The XPFT context over the engine: it binds a format run to a database
// space and its application context. Output, run state, repeat groups and
// nested output are kept here; fields are read from the space's shelves
// (or from a field cache, when the application's record-cache option is
// on) and written back into them; variables live in the application
// context, so every format of an application sees the same ones.
//
// Selection and assignment rules come from the language's selection module
// (FieldSelection.h); this class only supplies the occurrences and writes
// the results into the shelf record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "IPftContext.h"
#include "FieldSelection.h"
#include "Record.h"
#include "ast/FieldModel.h"

namespace app {
struct KavroAppContext;
}
namespace client {
class KavroClient;
}
namespace kavro_01 {
struct TKavroSpace;
}

namespace xpft {

using kavro_01::TKavroSpace;

// One saved output state (PushState).
struct BufferStackItem {
  std::string* buffer = nullptr;
  bool ownsBuffer = false;
  int line = 0;
  int col = 0;
  std::shared_ptr<client::KavroClient> client;
  bool clientMode = false;
  TKavroSpace* space = nullptr;
  int currShelf = 0;
  int altShelf = 0;
};

// One saved repeat-group state (PushRepGrpState).
struct RepGroupStackItem {
  bool hasMore = false;
  bool inGroup = false;
  int tag = 0;
  int occurrence = 0;
  int limit = 0;
  int errorCode = 0;
};

// The tag that stands for the record's GUID in a pass over the whole record.
constexpr int kGuidTag = 2147483647;
// The longest output a run may write, in bytes.
constexpr size_t kMaxOutput = 100000000;
// Result code of a run whose output would pass kMaxOutput.
constexpr int kErrorOutputFull = 56;
// Result code of a repeat group or loop that passed the loop limit.
constexpr int kErrorLoopLimit = 57;
// Result code of an operation that is not available in this runtime.
constexpr int kErrorNotAvailable = -404;

class Kavro64Context : public IPftContext {
 public:
  // A context on an open space (not owned).
  explicit Kavro64Context(TKavroSpace* space);
  ~Kavro64Context() override;
  Kavro64Context(const Kavro64Context&) = delete;
  Kavro64Context& operator=(const Kavro64Context&) = delete;

  TKavroSpace* GetSpace() const { return space_; }
  app::KavroAppContext* GetApp() const { return app_; }

  // One run of a compiled format over the record of shelf (the caller has
  // reset the context with Clear): the output starts empty, the commands
  // run. The run's result: its error code, or else the first error that a
  // nested run (FMT, REF, NEWREC, NOCC, an R function) dropped; a run that
  // a loop limit ended gets the limit's message at the end of its output.
  int Run(const XpftFormatter& formatter, int shelf, int altShelf);

  // ---- Run state ----
  int GetCurrShelf() override { return currShelf_; }
  void SetCurrShelf(int shelf) override { currShelf_ = shelf; }
  int GetAltShelf() override { return altShelf_; }
  void SetAltShelf(int shelf) override { altShelf_ = shelf; }
  void Start() override;
  using IPftContext::Clear;
  void Clear(bool dropFieldCache) override;
  bool GetBreak() override { return break_; }
  void SetBreak(bool flag) override { break_ = flag; }
  bool GetIfThenElse() override { return ifThenElse_; }
  void SetIfThenElse(bool flag) override { ifThenElse_ = flag; }
  bool GetWhile() override { return while_; }
  void SetWhile(bool flag) override { while_ = flag; }
  bool GetContinue() override { return continue_; }
  void SetContinue(bool flag) override { continue_ = flag; }
  bool GetExit() override { return exit_; }
  void SetExit(bool flag) override { exit_ = flag; }
  int GetUniCount() override;
  void SetUniCount(int count) override;
  bool GetExtFmt() override { return extFmt_; }
  void SetExtFmt(bool flag) override { extFmt_ = flag; }
  const ArgList* GetArgs() override { return args_; }
  void SetArgs(const ArgList* args) override { args_ = args; }
  int GetErrorCode() override { return errorCode_; }
  void SetErrorCode(int code) override { errorCode_ = code; }
  int GetDiscardedErrorCode() override { return discardedCode_; }
  const std::string& GetErrorText() override { return errorText_; }
  void SetErrorText(const std::string& text) override { errorText_ = text; }
  // The error text becomes text, or gains CR LF and text when it had one.
  void AppendErrorText(const std::string& text);
  std::shared_ptr<XpftFormatter> GetPrintFormat(const std::string& spec) override;
  std::string GetAppPrefix() override;

  // ---- Output ----
  void SetFieldIndent(ast::FieldIndent* indent) override;
  void SetMargin(int first, int next) override;
  int GetLine() override { return line_; }
  void SetLine(int line) override { line_ = line; }
  int GetCol() override { return col_; }
  void SetCol(int col) override { col_ = col; }
  int GetModeType() override { return mode_; }
  void SetModeType(int mode) override { mode_ = mode; }
  bool GetIsUpperCase() override { return upper_; }
  void SetIsUpperCase(bool upper) override { upper_ = upper; }
  void Print(const std::string& text) override { Print(text.data(), text.size()); }
  void Print(const char* text, size_t length) override;
  void PrintWithRepeatIncrement(const std::string& text) override {
    PrintWithRepeatIncrement(text.data(), text.size());
  }
  void PrintWithRepeatIncrement(const char* text, size_t length) override;
  void InsertSpaces(int n) override;
  void SetPrintPosition(int column) override;
  void NewLine() override;
  void UnconditionalBlankLine() override;
  void SuppressBlanks() override;
  void GetText(std::string& out) override;
  const char* GetBuffer(size_t& size) override;
  // Appends without moving the column.
  void AppendBuffer(const char* bytes, size_t length);
  void AppendBuffer(const std::string& text) { AppendBuffer(text.data(), text.size()); }
  void AppendBuffer(char c, size_t count);

  // ---- Output post-processing (the clean-ups UNIFOR functions ask for) ----
  // The index just after the first "&&&&&", or 0 without one: text up to
  // there is never changed by the passes.
  static size_t GetStartIndex(const std::string& text);
  static void CleanupText(std::string& text);
  static void CleanupDoubleDots(std::string& text);
  static void CleanupContextMarkup(std::string& text);
  static void StripRichTextFormat(std::string& text);
  static void ReplaceLinks(int mfn, std::string& text);
  // Applies the passes the application requests (consuming the requests)
  // and prints the text (the external-function node that called makes it
  // display text outside mode 'p').
  void PrintWithPostProcessing(std::string& text);

  // ---- Output states and repeat groups ----
  void PushState() override;
  void PushState(std::string* buffer) override;
  void ResetBuffer() override;
  void PopState() override;
  void PushRepGrpState() override;
  void PopRepGrpState() override;
  bool GetIsRepGroupContext() override { return inGroup_; }
  void BeginRepGroup() override;
  void EndRepGroup() override;
  void StartRepGroup() override;
  int NextRepGroup() override;
  bool GetHasMoreOccurrence() override { return hasMore_; }
  void SetHasMoreOccurrence(bool flag) override { hasMore_ = flag; }
  int GetStringOccurrence() override { return occurrence_ + 1; }
  int GetTag() override { return tag_; }
  int GetCurrentOccurrence() override { return occurrence_; }
  int GetRepGrpMaxOccNumber() override { return limit_; }
  int GetGroupMaxOccurrence() override;
  std::string GetRepGroupError() override;

  // ---- Variables ----
  long double GetNumVar(int n) override;
  void SetNumVar(int n, long double value) override;
  std::string GetStrVar(int n) override;
  void SetStrVar(int n, const std::string& text) override;
  // The application's global-variable store, made and loaded on first use;
  // null without an application context.
  Record* InitGlobalVar();

  // ---- Field selection, existence and counts ----
  void GetValues(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  void GetValues(const std::vector<std::string>& occurrences, int tag, ast::FieldRepeat* range,
                 ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, ValueList& out) override;
  void GetRecordField(int tag, std::vector<std::string>& out) override;
  bool ExistsField(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  int GetRepeatCount(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                     bool withEmpty) override;
  int GetSubfieldRepeatCount(char code) override;
  int GetSubfieldRepeatCount(const std::string& value, char code) override;
  void GetRecord(ValueList& out) override;
  bool ExistsRecord() override;
  int GetFieldCount() override;
  void GetGlobalVar(ValueList& out) override;
  bool ExistsGlobalVar() override;
  void GetGlobalVarValues(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                          ast::FieldFragment* fragment, ValueList& out, bool withEmpty) override;
  void GetGlobalVarField(int number, std::vector<std::string>& out) override;
  bool ExistsGlobalVar(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                       bool withEmpty, bool presentCounts) override;
  int GetGlobalVarRepeatCount(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                              ast::FieldFragment* fragment, bool withEmpty) override;

  // Readers of an engine shelf: the values of every entry with the tag, in
  // directory order (appended; empty ones too, or only non-empty ones), and
  // the 1-based directory positions of those entries.
  static void GetField(TKavroSpace* space, int shelf, int tag, std::vector<std::string>& out);
  static void GetFieldNonEmpty(TKavroSpace* space, int shelf, int tag, std::vector<std::string>& out);
  static void GetFieldNum(TKavroSpace* space, int shelf, int tag, std::vector<int>& out);

  // ---- Field assignment ----
  void SetRecordFieldValue(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                           ast::FieldFragment* fragment, const std::string& text) override;
  void SetRecordFieldValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                           ast::FieldAssignSpec* target) override;
  void SetGlobalVarValue(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                         ast::FieldFragment* fragment, const std::string& text) override;
  void SetGlobalVarValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                         ast::FieldAssignSpec* target) override;
  void AddRecordField(int tag, const std::string& text) override;
  void RemoveRecordField(int tag) override;
  void RemoveRecordField(int tag, int occurrence) override;
  void RemoveRecordFields() override;
  void ClearFieldCache() override;

  // ---- The current record and database ----
  int GetMfn() override;
  int GetVersion() override;
  int GetMaxMfn() override;
  std::string GetDbName() override;
  std::string GetDbFullName() override;

  // ---- Records and shelves ----
  bool LoadRecord(int mfn) override;
  bool LoadAltRecord(int mfn) override;
  void CloseAltRecord() override;
  int NewRecord() override;
  int NewAltRecord() override;
  // Writes and deletes need the application's XPFT record-update switch
  // (-403 while it is off).
  int DeleteRecord(bool invert) override;
  int WriteRecord(bool master, bool invert) override;

  // ---- Other databases ----
  bool OpenDb(std::string name) override;
  bool OpenAltDb(std::string name) override;
  void CloseAltDb() override;
  // Opens the database on a new space (kavro_32::OpenDbByName with three
  // shelves; without a parameter file it is looked for in the data folder);
  // the space, or null. Names are checked: a plain safe name, optionally
  // with "--text" or a forwarding key "%KEY%".
  TKavroSpace* OpenNewSpace(std::string name);
  // The location entries of the database's parameter file (entry N is item
  // N - 1, corrected; the data path where the file sets nothing; eleven
  // items when the file sets entry 11). name is lower-cased and becomes
  // "text" for a full-text companion. False without a readable file.
  bool OpenDbPar(std::string& name, std::vector<std::string>& entries);
  void SearchMfn(std::string db, std::string query, size_t from, size_t count, QueryType type,
                 std::vector<int>& out) override;

  // ---- Files of a database ----
  std::string LookupFile(KavroPath kind, std::string db, std::string name, bool skipDeposit) override;
  char* ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string& path, size_t& size) override;
  void ReadFileDate(KavroPath kind, std::string name, bool skipDeposit, long& date) override;
  // 0 when copied, else negative (the destination exists, the name is
  // refused, the file is missing).
  int ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string destination) override;
  std::string FileMd5(KavroPath kind, std::string name, bool skipDeposit) override;

  // ---- The shell ----
  // Runs a program of the executables folder (no shell: the first word is
  // the program, the rest its arguments), or sends the command to the
  // server in client mode.
  void ExecuteShellCommand(std::string command) override;

  // ---- External functions ----
  void ExtFunc(const std::string& name, std::string& argument) override;
  void DoUnifor(const std::string& argument);
  void DoDarove(const std::string& argument);
  // Prints a result of the runtime's own UNIFOR functions as it is: the
  // external-function node makes display text outside mode 'p'.
  void PrintUnifor(std::string text);
  void UNIFOR_A_P(const std::string& argument);
  void OriginValue(int tag, char code, int index, int offset, int length);
  void UNIFOR_1(const std::string& argument);
  void UNIFOR_6(const std::string& argument);
  // What '+1' and '+7' start from: the global-variable store (made on first
  // use), the group of the current repeat, the operation letter in upper
  // case and the rest of the argument, also split at its first '#'.
  struct GlobalOperation {
    Record* store = nullptr;
    int group = 0;
    char op = 0;
    std::string rest;  // after the operation letter
    std::string before, after;
    bool found = false;
  };
  // False when there is nothing to do: no application, or an argument
  // without an operation, which empties the store.
  bool StartGlobalOperation(const std::string& argument, GlobalOperation& operation);
  void UNIFOR_PLUS_1(const std::string& argument);
  void UNIFOR_PLUS_7(const std::string& argument);
  void UNIFOR_PLUS_9_9(const std::string& argument);
  void UNIFOR_PLUS_PLUS_B(const std::string& argument);
  // Parses a global-variable reference of '+1' (n, *, *+k, *-k, each with
  // an optional ",count"); first -1 when it names nothing.
  static void ReadGlobalParams(const std::string& reference, int group, int& first, int& count);
  void ReadGlobal(const std::string& reference, int group, std::vector<std::string>& out);

 private:
  // Sets the code, appends the message to the error text and logs it once
  // a run.
  void Fail(int code, const std::string& message);
  void MakeMargin();
  // Room for length more output bytes; false (and error kErrorOutputFull)
  // when the output would pass kMaxOutput.
  bool MakeRoom(size_t length);
  bool UseFieldCache() const;
  // The field cache, made and loaded from the current shelf when needed.
  Record& FieldCache();
  // After a change of tag in the shelf record: the cache's entry is read
  // again when the cache is loaded.
  void RefreshCachedTag(int tag);
  // Selects from the occurrences of a field (empty ones included); the
  // positions of the non-empty ones, null when there is no empty one.
  SelectionResult Select(const std::vector<std::string>& occurrences, const std::vector<uint32_t>* nonEmpty,
                         ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                         bool withEmpty, ValueList& out);
  SelectionPass Pass() const { return SelectionPass{inGroup_, occurrence_}; }
  void NoteSelection(int tag, int taken, bool yielded);
  // Work lists of one nesting depth of selections (a range expression may
  // select again while the outer lists are in use); taken and given back
  // by Scratch.
  struct ScratchLevel {
    std::vector<std::string> occurrences;
    std::vector<uint32_t> nonEmpty;
    ValueList values;
  };
  class Scratch;
  // Writes the tag's new occurrences into the shelf record (whole: the
  // field is replaced rather than changed in place).
  void WriteOccurrences(int tag, const std::vector<std::string>& before, const std::vector<std::string>& after,
                        bool whole);
  // Deletes every entry of the tag from the shelf record.
  void RemoveField(int tag);
  // The group state after a field-to-field copy of sourceCount occurrences.
  void NoteCopy(int sourceCount);
  void WriteGlobal(int number, const std::vector<std::string>& occurrences);
  void ReportAssignError(const std::string& message);

  // The 1-based occurrence of the running repeat group, 0 outside one.
  int GroupDefault() const { return inGroup_ ? occurrence_ + 1 : 0; }
  // Loads the field cache when the record-cache option is on.
  void PrepareFieldCache();
  // After the current record changed: the cache reloads itself on first use.
  void DropFieldCache();
  bool Updates() const;
  // Adds a message to the error text, logs it and sets the code.
  void Report(int code, const std::string& message);
  // The classic library's argument and result buffers, ready for a call;
  // false when memory fails.
  bool PrepareUniforBuffers(const std::string& argument);
  void PrintLibraryResult(const char* text);
  // Closes a space that this context opened.
  void CloseOwnSpace(TKavroSpace* space);

  TKavroSpace* space_;
  app::KavroAppContext* app_;
  int baseShelves_ = 0;
  bool ownsSpace_ = false;
  // The morphology database of expression searches, opened once (opening
  // it costs more than a search) and closed with the context.
  TKavroSpace* morph_ = nullptr;
  std::string morphName_;
  char* ufArg_ = nullptr;
  int ufArgCap_ = 0;
  char* ufOut_ = nullptr;
  int ufOutCap_ = 0;
  std::unique_ptr<Record> fieldCache_;
  int altShelf_ = 1;
  int currShelf_ = 0;

  std::string* out_;
  bool ownsOut_ = true;
  std::deque<BufferStackItem> states_;
  std::deque<RepGroupStackItem> repStates_;
  bool extFmt_ = false;
  int mode_ = kModeProof;
  bool upper_ = false;
  ast::FieldIndent* indent_ = nullptr;
  bool inGroup_ = false;
  bool hasMore_ = false;
  int occurrence_ = 0;
  int tag_ = 0;
  int line_ = 0;
  int col_ = 0;
  int limit_ = 0;
  int firstMargin_ = 0;
  int nextMargin_ = 0;
  int errorCode_ = 0;
  int discardedCode_ = 0;
  std::string errorText_;
  bool break_ = false;
  bool ifThenElse_ = false;
  bool while_ = false;
  bool continue_ = false;
  bool exit_ = false;
  const ArgList* args_ = nullptr;

  std::deque<ScratchLevel> scratch_;  // never moved: a deque keeps its elements in place
  size_t scratchDepth_ = 0;
};

}  // namespace xpft
