// An in-memory implementation of the XPFT context for tests: databases,
// records, files, formats and variables live in a TestApp shared by the
// contexts of one test "application"; writes, deletes, external functions,
// shell commands and searches are recorded. Selection and assignment go
// through the shared selection module, as in the engine's context.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FieldSelection.h"
#include "IPftContext.h"
#include "Kavro64Cache.h"
#include "XpftFormatter.h"
#include "ast/CommandList.h"
#include "ast/FieldModel.h"

namespace xpft {
namespace test {

// Fields are one flat list of (tag, text) pairs, so a tag may appear many times. The relative
// order of the pairs with one tag is the order of its occurrences, and pairs of other tags may lie
// between them.
struct TestRecord {
  int mfn = 0;  // 0: a new record
  int version = 0;
  std::string guid;
  bool deleted = false;
  std::vector<std::pair<int, std::string>> fields;  // in record order

  // Appends without looking for an existing tag and returns the record itself, so calls chain:
  // Add(10, "a").Add(10, "b") leaves two occurrences of tag 10, not one replaced value.
  TestRecord& Add(int tag, const std::string& text) {
    fields.emplace_back(tag, text);
    return *this;
  }
  // Returns copies, so the result stays valid when the fields change afterwards, but changing it
  // does not change the record.
  std::vector<std::string> Occurrences(int tag) const;
};

// Numbering starts at 1 because mfn 0 in a TestRecord marks a record that has no number yet.
struct TestDatabase {
  std::map<int, TestRecord> records;
  int nextMfn = 1;
  bool keepsGuid = false;
};

// The int and bool members have no default values, so build an entry with all of them in braces. A
// plain local variable of this type would hold indeterminate values.
struct WriteCall {
  std::string db;
  int mfn;
  bool master;
  bool invert;
};

struct DeleteCall {
  std::string db;
  int mfn;
  bool invert;
};

struct ExtFuncCall {
  std::string name;
  std::string argument;
};

struct SearchCall {
  std::string db;
  std::string query;
  size_t from;
  size_t count;
  QueryType type;
};

// Declared ahead because the callback type below takes a reference to the context, while the class
// itself can only be defined after TestApp.
class TestPftContext;

// The host's external-function callback: true when it handled the call;
// result is printed (display-converted outside proof mode).
using ExtFuncHandler =
    std::function<bool(TestPftContext& ctx, const std::string& name, const std::string& argument, std::string& result)>;

// What the contexts of one application share.
struct TestApp {
  // A std::map does not move its elements when others are added, so a pointer to one database
  // survives the adding of another. Erasing the entry ends the life of that pointer.
  std::map<std::string, TestDatabase> databases;
  std::map<std::string, std::string> files;  // file name -> bytes
  std::map<std::string, std::shared_ptr<XpftFormatter>> formats;  // spec ("@name") -> format
  // When set, formats come from this cache (compiled from files) instead.
  std::shared_ptr<Kavro64Cache> cache;
  std::map<std::string, long> fileDates;  // last-write dates (default 1)
  // Has the same element type as TestRecord::fields, with the variable number in the place of the
  // tag. Code that works on a list of fields can therefore work on the global variables too.
  std::vector<std::pair<int, std::string>> globals;  // the global variables, as a record
  std::map<int, long double> numVars;
  std::map<int, std::string> strVars;
  std::map<std::string, std::vector<int>> searchResults;  // query -> MFNs
  // GetUniCount and SetUniCount go straight to this value, so a second context over the same
  // application goes on counting from where the first one stopped.
  int uniCount = 0;
  // Handed out as is by GetGroupMaxOccurrence. A test can lower it through App() to reach the
  // limit of a repeatable group after a few repeats instead of 5000.
  int loopLimit = 5000;
  bool updatesAllowed = true;
  int writeResult = 0;  // what the engine answers to a write or delete
  std::string prefix;
  // Empty unless a test sets it. Calling an empty std::function throws std::bad_function_call, so
  // it has to be tested before the call.
  ExtFuncHandler extFunc;

  // This log and the four lists after it belong to the application, not to a context. They remain
  // readable after a context is gone, and contexts that share the application share the lists.
  std::vector<WriteCall> writes;
  std::vector<DeleteCall> deletes;
  std::vector<ExtFuncCall> extCalls;
  std::vector<std::string> shellCommands;
  std::vector<SearchCall> searches;
};

class TestPftContext : public IPftContext {
 public:
  // A context over database db of the application; the current shelf holds
  // record mfn when it exists, else a new record.
  TestPftContext(std::shared_ptr<TestApp> app, const std::string& db, int mfn = 0);
  ~TestPftContext() override;

  // Runs a tree the way the runtime does (Clear, Start, DoCmd) and returns
  // the output; a test fails when a state stack is left unbalanced.
  std::string Run(ast::ICommand* root);
  // The cast selects the ICommand overload. Without it the call would resolve to this same
  // function and recurse without end.
  std::string Run(ast::CommandList* root) { return Run(static_cast<ast::ICommand*>(root)); }

  TestApp& App() { return *app_; }
  // The record of the current shelf, for a test to inspect or change (the
  // field cache is dropped, as a change through the engine would).
  TestRecord& Current() {
    // The cache is dropped before the reference is handed out, not after the change. Call
    // Current() again for each later change instead of keeping the reference, or texts cached in
    // between stay stale. Every call also raises the count in CacheDrops(), even when the test
    // only reads the record.
    ClearFieldCache();
    return Rec();
  }
  // Zero means that each PushState had its PopState. Group states are counted apart in
  // RepStateDepth().
  size_t StateDepth() const { return states_.size(); }
  size_t RepStateDepth() const { return repStates_.size(); }

  // ---- IPftContext ----
  int GetCurrShelf() override { return curShelf_; }
  // The number becomes an index into shelves_ that Rec() uses without a range check, so it must
  // name an existing shelf.
  void SetCurrShelf(int shelf) override;
  int GetAltShelf() override { return altShelf_; }
  void SetAltShelf(int shelf) override;
  void Start() override;
  void SetFieldIndent(ast::FieldIndent* indent) override;
  void SetMargin(int first, int next) override;
  int GetLine() override { return line_; }
  // Only moves the counter and prints nothing. The same holds for SetCol.
  void SetLine(int line) override { line_ = line; }
  int GetCol() override { return col_; }
  void SetCol(int col) override { col_ = col; }
  bool GetIsRepGroupContext() override { return inGroup_; }
  int GetModeType() override { return mode_; }
  void SetModeType(int mode) override { mode_ = mode; }
  bool GetIsUpperCase() override { return upper_; }
  void SetIsUpperCase(bool upper) override { upper_ = upper; }
  bool ExistsRecord() override;
  bool ExistsGlobalVar() override;
  bool ExistsField(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  void GetValues(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  // Works on occurrences supplied by the caller, where the overload above has only a tag to find
  // them by.
  void GetValues(const std::vector<std::string>& occurrences, int tag, ast::FieldRepeat* range,
                 ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, ValueList& out) override;
  void GetRecordField(int tag, std::vector<std::string>& out) override;
  void GetGlobalVarField(int number, std::vector<std::string>& out) override;
  void GetRecord(ValueList& out) override;
  void GetGlobalVar(ValueList& out) override;
  // Passes the length along, so a zero byte inside the text does not cut the output short.
  void Print(const std::string& text) override { Print(text.data(), text.size()); }
  void Print(const char* text, size_t length) override;
  void PrintWithRepeatIncrement(const std::string& text) override {
    PrintWithRepeatIncrement(text.data(), text.size());
  }
  void PrintWithRepeatIncrement(const char* text, size_t length) override;
  using IPftContext::Clear;
  // Declaring this overload would hide the Clear overloads of the base class. The using
  // declaration above keeps them callable on this type.
  void Clear(bool dropFieldCache) override;
  void ClearFieldCache() override {
    // Counts requests, not effects: the number goes up even when the cache is already empty.
    ++cacheDrops_;
    cache_.clear();
  }
  int GetMfn() override { return Rec().mfn; }
  int GetVersion() override { return Rec().version; }
  int GetMaxMfn() override;
  void InsertSpaces(int n) override;
  void SetPrintPosition(int column) override;
  void NewLine() override;
  void SuppressBlanks() override;
  void BeginRepGroup() override;
  void EndRepGroup() override;
  bool GetHasMoreOccurrence() override { return hasMore_; }
  void SetHasMoreOccurrence(bool flag) override { hasMore_ = flag; }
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
  int GetUniCount() override { return app_->uniCount; }
  void SetUniCount(int count) override { app_->uniCount = count; }
  // Occurrences are held from zero and reported here from one. In the first repeat occ_ is 0, so
  // this returns 1 while GetCurrentOccurrence returns 0.
  int GetStringOccurrence() override { return occ_ + 1; }
  int GetTag() override { return tag_; }
  void GetText(std::string& out) override;
  const char* GetBuffer(size_t& size) override;
  int GetCurrentOccurrence() override { return occ_; }
  int GetRepeatCount(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                     bool withEmpty) override;
  int GetFieldCount() override;
  std::string GetDbName() override { return db_; }
  // The databases live in memory and have no path, so the full name equals the short one.
  std::string GetDbFullName() override { return db_; }
  long double GetNumVar(int n) override;
  void SetNumVar(int n, long double value) override;
  std::string GetStrVar(int n) override;
  void SetStrVar(int n, const std::string& text) override;
  void UnconditionalBlankLine() override;
  int NextRepGroup() override;
  void StartRepGroup() override;
  int GetSubfieldRepeatCount(char code) override;
  int GetSubfieldRepeatCount(const std::string& value, char code) override;
  int GetRepGrpMaxOccNumber() override { return mark_; }
  bool ExistsGlobalVar(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                       bool withEmpty, bool presentCounts) override;
  void GetGlobalVarValues(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                          ast::FieldFragment* fragment, ValueList& out, bool withEmpty) override;
  void SetGlobalVarValue(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                         ast::FieldFragment* fragment, const std::string& text) override;
  void SetRecordFieldValue(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                           ast::FieldFragment* fragment, const std::string& text) override;
  void SetRecordFieldValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                           ast::FieldAssignSpec* target) override;
  void SetGlobalVarValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                         ast::FieldAssignSpec* target) override;
  void AddRecordField(int tag, const std::string& text) override;
  void RemoveRecordField(int tag) override;
  void RemoveRecordField(int tag, int occurrence) override;
  void RemoveRecordFields() override;
  int GetGlobalVarRepeatCount(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                              ast::FieldFragment* fragment, bool withEmpty) override;
  bool OpenDb(std::string name) override;
  bool OpenAltDb(std::string name) override;
  void CloseAltDb() override;
  bool LoadRecord(int mfn) override;
  bool LoadAltRecord(int mfn) override;
  void CloseAltRecord() override;
  int NewRecord() override;
  int NewAltRecord() override;
  int DeleteRecord(bool invert) override;
  int WriteRecord(bool master, bool invert) override;
  bool GetExtFmt() override { return extFmt_; }
  void SetExtFmt(bool flag) override { extFmt_ = flag; }
  std::shared_ptr<XpftFormatter> GetPrintFormat(const std::string& spec) override;
  void PushState() override;
  void PushState(std::string* buffer) override;
  void ResetBuffer() override;
  void PopState() override;
  void PushRepGrpState() override;
  void PopRepGrpState() override;
  const ArgList* GetArgs() override { return args_; }
  // Keeps the bare pointer without copying the list, so the arguments must outlive their use
  // through GetArgs.
  void SetArgs(const ArgList* args) override { args_ = args; }
  void ExtFunc(const std::string& name, std::string& argument) override;
  // Reading the code does not reset it. It stays until SetErrorCode or another method of the class
  // changes it.
  int GetErrorCode() override { return errorCode_; }
  void SetErrorCode(int code) override { errorCode_ = code; }
  int GetDiscardedErrorCode() override { return discardedCode_; }
  const std::string& GetErrorText() override { return errorText_; }
  void SetErrorText(const std::string& text) override { errorText_ = text; }
  void SearchMfn(std::string db, std::string query, size_t from, size_t count, QueryType type,
                 std::vector<int>& out) override;
  std::string LookupFile(KavroPath kind, std::string db, std::string name, bool skipDeposit) override;
  char* ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string& path, size_t& size) override;
  void ReadFileDate(KavroPath kind, std::string name, bool skipDeposit, long& date) override;
  int ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string destination) override;
  std::string FileMd5(KavroPath kind, std::string name, bool skipDeposit) override;
  int GetGroupMaxOccurrence() override { return app_->loopLimit; }
  std::string GetRepGroupError() override;
  std::string GetAppPrefix() override { return app_->prefix; }
  void ExecuteShellCommand(std::string command) override;

  // Lets a test compare the count before and after a step to see whether the step dropped the
  // field cache.
  int CacheDrops() const { return cacheDrops_; }

 private:
  // One entry of states_. The database name and both shelf numbers are kept beside the buffer and
  // the position, so a nested format may switch them and the outer one can still get its own back.
  // Mode, margins and the loop flags have no place here and cannot be restored from it.
  struct OutputState {
    std::string* buffer;
    bool owned;
    int line;
    int col;
    std::string db;
    int curShelf;
    int altShelf;
  };
  // One entry of repStates_, holding the group position and the error code. Break and continue
  // flags are not part of it.
  struct RepState {
    bool hasMore;
    bool inGroup;
    int tag;
    int occ;
    int mark;
    int errorCode;
  };

  // The index is unchecked, and a negative shelf would turn into a huge number in the cast. The
  // reference dies when shelves_ is resized or replaced, so fetch it again after opening a
  // database.
  TestRecord& Rec() { return shelves_[static_cast<size_t>(curShelf_)]; }
  // Occurrences of a tag of the current record, grouped once per tag until
  // the record changes (the engine's context keeps the same kind of cache).
  struct CachedField {
    std::vector<std::string> texts;
    // For the texts "a", "" and "c" this lists the positions of "a" and "c". A selection that
    // ignores empty occurrences can use it without scanning the texts again.
    std::vector<uint32_t> nonEmpty;  // positions of the non-empty texts
  };
  // The reference points into the cache and ends with the next ClearFieldCache. Caching a further
  // tag leaves it valid, as a std::map does not move its elements.
  const CachedField& CachedOccurrences(int tag);
  TestDatabase* Db();
  // A copy of the group position at this moment. It does not follow later changes of occ_, so take
  // a new one for each repeat.
  SelectionPass Pass() const { return SelectionPass{inGroup_, occ_}; }
  void NoteSelection(int tag, int taken, bool yielded);
  void Append(const char* text, size_t length);
  void ReportLimit(const std::string& message);
  // Takes the list by reference instead of using the current record, so it fits both
  // TestRecord::fields and TestApp::globals.
  void WriteOccurrences(std::vector<std::pair<int, std::string>>& fields, int tag,
                        const std::vector<std::string>& occurrences);

  // Shared ownership keeps the application alive as long as some context uses it, even if the test
  // lets go of its own pointer.
  std::shared_ptr<TestApp> app_;
  std::string db_;
  std::vector<TestRecord> shelves_;
  // The shelves of the spaces under an open OpenAltDb space, innermost last.
  std::vector<std::vector<TestRecord>> outerShelves_;
  // The current and alternate shelves start as 0 and 1, so shelves_ needs at least two entries
  // before both can be used.
  int curShelf_ = 0;
  int altShelf_ = 1;

  std::string main_;
  // Points at the buffer that takes the output, at first the member main_. Because it points into
  // the object itself, pass a context by reference: a memberwise copy would go on writing into the
  // buffer of the original.
  std::string* out_ = &main_;
  // False at the start because main_ is a member and must not be deleted.
  bool owned_ = false;
  int line_ = 0;
  int col_ = 0;
  int firstMargin_ = 0;
  int nextMargin_ = 0;
  // Borrowed from the format tree and null while no indent is set.
  ast::FieldIndent* indent_ = nullptr;
  int mode_ = kModeProof;
  bool upper_ = false;
  // Reading this flag or the ones below does not clear it. Whoever consumes a break or continue
  // has to reset it, or the next loop sees it too.
  bool break_ = false;
  bool ifThenElse_ = false;
  bool while_ = false;
  bool continue_ = false;
  bool exit_ = false;
  bool inGroup_ = false;
  bool hasMore_ = false;
  int occ_ = 0;
  int tag_ = 0;
  int mark_ = 0;
  bool extFmt_ = false;
  const ArgList* args_ = nullptr;
  int errorCode_ = 0;
  int discardedCode_ = 0;
  std::string errorText_;
  // Output states and group states have separate stacks, so each push must be undone by the pop of
  // its own kind.
  std::vector<OutputState> states_;
  std::vector<RepState> repStates_;
  int cacheDrops_ = 0;
  // Keyed by tag alone, although tag 10 may exist on several shelves with different texts. The
  // entries are therefore good for one shelf at a time, the one noted in cacheShelf_.
  std::map<int, CachedField> cache_;
  // Growing a deque at its end leaves references to its elements valid. In a vector, a deeper
  // level could reallocate the storage while an outer level is still walking through its list.
  std::deque<ValueList> scratch_;  // one value list per nesting level, never moved
  // Kept apart from scratch_.size(), so a finished level can leave its list in place for the next
  // one.
  size_t scratchDepth_ = 0;
  // Shelf numbers start at 0, so -1 matches none of them and the cache starts out belonging to no
  // shelf.
  int cacheShelf_ = -1;
};

}  // namespace test
}  // namespace xpft
