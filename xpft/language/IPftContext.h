// The execution context of the XPFT language. Syntax-tree nodes reach the
// output, the run state, the record, other databases, files, external
// functions and the shell only through this interface, so a compiled tree
// holds no run state and can be run by any implementation.
//
// The operation order is part of the contract (the runtime and the tests
// implement the same table); do not reorder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace xpft {

class XpftFormatter;

namespace ast {
class FieldRepeat;
class SubfieldCmd;
class FieldFragment;
class FieldIndent;
class FieldSelectValue;
struct FieldAssignSpec;
}  // namespace ast

// Where a file is looked for.
enum KavroPath : int {
  kPathExecutable = 0,
  kPathData = 1,
  kPathParEntry1 = 2,
  kPathParEntry2 = 3,
  kPathParEntry10 = 10,
  kPathLocal = 11,
  kPathParEntry11 = 12,
};

// How L, LR, NPOST and NPST look records up.
enum QueryType : int {
  kQueryTerm = 0,            // a dictionary term; a trailing '$' scans a prefix
  kQuerySearch = 1,          // a search expression
  kQuerySearchExtended = 2,  // a search expression with the extended flag
};

// Selected values (defined with FieldSelectValue in ast/FieldModel.h).
class ValueList;
// The argument texts of an external-format call.
using ArgList = std::vector<std::string>;

// Output modes (the mode letter).
constexpr int kModeProof = 'p';
constexpr int kModeHeading = 'h';
constexpr int kModeData = 'd';

class IPftContext {
 public:
  static constexpr char SUBFIELD_SEPARATOR = '^';

  virtual ~IPftContext() = default;

  virtual int GetCurrShelf() = 0;
  virtual void SetCurrShelf(int shelf) = 0;
  virtual int GetAltShelf() = 0;
  virtual void SetAltShelf(int shelf) = 0;
  virtual void Start() = 0;
  virtual void SetFieldIndent(ast::FieldIndent* indent) = 0;
  virtual void SetMargin(int first, int next) = 0;
  virtual int GetLine() = 0;
  virtual void SetLine(int line) = 0;
  virtual int GetCol() = 0;
  virtual void SetCol(int col) = 0;
  virtual bool GetIsRepGroupContext() = 0;
  virtual int GetModeType() = 0;
  virtual void SetModeType(int mode) = 0;
  virtual bool GetIsUpperCase() = 0;
  virtual void SetIsUpperCase(bool upper) = 0;
  virtual bool ExistsRecord() = 0;
  virtual bool ExistsGlobalVar() = 0;
  virtual bool ExistsField(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                           ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) = 0;
  virtual void GetValues(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                         ast::FieldFragment* fragment, ValueList& out, bool withEmpty) = 0;
  virtual void GetValues(const std::vector<std::string>& occurrences, int tag, ast::FieldRepeat* range,
                         ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, ValueList& out) = 0;
  virtual void GetRecordField(int tag, std::vector<std::string>& out) = 0;
  virtual void GetGlobalVarField(int number, std::vector<std::string>& out) = 0;
  virtual void GetRecord(ValueList& out) = 0;
  virtual void GetGlobalVar(ValueList& out) = 0;
  virtual void Print(const std::string& text) = 0;
  virtual void Print(const char* text, size_t length) = 0;
  virtual void PrintWithRepeatIncrement(const std::string& text) = 0;
  virtual void PrintWithRepeatIncrement(const char* text, size_t length) = 0;
  virtual void Clear(bool dropFieldCache) = 0;
  virtual void Clear() { Clear(true); }
  virtual void ClearFieldCache() = 0;
  virtual int GetMfn() = 0;
  virtual int GetVersion() = 0;
  virtual int GetMaxMfn() = 0;
  virtual void InsertSpaces(int n) = 0;
  virtual void SetPrintPosition(int column) = 0;
  virtual void NewLine() = 0;
  virtual void SuppressBlanks() = 0;
  virtual void BeginRepGroup() = 0;
  virtual void EndRepGroup() = 0;
  virtual bool GetHasMoreOccurrence() = 0;
  virtual void SetHasMoreOccurrence(bool flag) = 0;
  virtual bool GetBreak() = 0;
  virtual void SetBreak(bool flag) = 0;
  virtual bool GetIfThenElse() = 0;
  virtual void SetIfThenElse(bool flag) = 0;
  virtual bool GetWhile() = 0;
  virtual void SetWhile(bool flag) = 0;
  virtual bool GetContinue() = 0;
  virtual void SetContinue(bool flag) = 0;
  virtual bool GetExit() = 0;
  virtual void SetExit(bool flag) = 0;
  virtual int GetUniCount() = 0;
  virtual void SetUniCount(int count) = 0;
  virtual int GetStringOccurrence() = 0;
  virtual int GetTag() = 0;
  virtual void GetText(std::string& out) = 0;
  virtual const char* GetBuffer(size_t& size) = 0;
  virtual int GetCurrentOccurrence() = 0;
  virtual int GetRepeatCount(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                             ast::FieldFragment* fragment, bool withEmpty) = 0;
  virtual int GetFieldCount() = 0;
  // The name of the database a format prints (DB, MSTNAME): "text" for a
  // full-text companion, whichever catalogue it belongs to.
  virtual std::string GetDbName() = 0;
  // The name that opens the database again and tells it apart from every
  // other: a full-text companion's is its catalogue's name and "--text".
  // Formats compare database names, search, find their files and key their
  // compiled formats by it.
  virtual std::string GetDbFullName() = 0;
  // True when `name` (any case) names the context's database: its full name,
  // or on a full-text companion also the name it prints. Any other database
  // answers to its full name only, so a catalogue called "text" stays apart
  // from the companions.
  bool IsCurrentDb(std::string name);
  virtual long double GetNumVar(int n) = 0;
  virtual void SetNumVar(int n, long double value) = 0;
  virtual std::string GetStrVar(int n) = 0;
  virtual void SetStrVar(int n, const std::string& text) = 0;
  virtual void UnconditionalBlankLine() = 0;
  virtual int NextRepGroup() = 0;
  virtual void StartRepGroup() = 0;
  virtual int GetSubfieldRepeatCount(char code) = 0;
  virtual int GetSubfieldRepeatCount(const std::string& value, char code) = 0;
  virtual int GetRepGrpMaxOccNumber() = 0;
  virtual bool ExistsGlobalVar(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                               ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) = 0;
  virtual void GetGlobalVarValues(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                  ast::FieldFragment* fragment, ValueList& out, bool withEmpty) = 0;
  virtual void SetGlobalVarValue(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                 ast::FieldFragment* fragment, const std::string& text) = 0;
  virtual void SetRecordFieldValue(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                   ast::FieldFragment* fragment, const std::string& text) = 0;
  virtual void SetRecordFieldValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                                   ast::FieldAssignSpec* target) = 0;
  virtual void SetGlobalVarValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                                 ast::FieldAssignSpec* target) = 0;
  virtual void AddRecordField(int tag, const std::string& text) = 0;
  virtual void RemoveRecordField(int tag) = 0;
  virtual void RemoveRecordField(int tag, int occurrence) = 0;
  virtual void RemoveRecordFields() = 0;
  virtual int GetGlobalVarRepeatCount(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                      ast::FieldFragment* fragment, bool withEmpty) = 0;
  virtual bool OpenDb(std::string name) = 0;
  virtual bool OpenAltDb(std::string name) = 0;
  virtual void CloseAltDb() = 0;
  virtual bool LoadRecord(int mfn) = 0;
  virtual bool LoadAltRecord(int mfn) = 0;
  virtual void CloseAltRecord() = 0;
  virtual int NewRecord() = 0;
  virtual int NewAltRecord() = 0;
  virtual int DeleteRecord(bool invert) = 0;
  virtual int WriteRecord(bool master, bool invert) = 0;
  virtual bool GetExtFmt() = 0;
  virtual void SetExtFmt(bool flag) = 0;
  virtual std::shared_ptr<XpftFormatter> GetPrintFormat(const std::string& spec) = 0;
  virtual void PushState() = 0;
  virtual void PushState(std::string* buffer) = 0;
  virtual void ResetBuffer() = 0;
  virtual void PopState() = 0;
  virtual void PushRepGrpState() = 0;
  virtual void PopRepGrpState() = 0;
  virtual const ArgList* GetArgs() = 0;
  virtual void SetArgs(const ArgList* args) = 0;
  virtual void ExtFunc(const std::string& name, std::string& argument) = 0;
  virtual int GetErrorCode() = 0;
  virtual void SetErrorCode(int code) = 0;
  // The first non-zero error code of this run that PopRepGrpState dropped
  // when it brought back the code saved at the push (an error inside FMT,
  // REF, NEWREC, NOCC or an R function, after which the outer run went on);
  // 0 when none was dropped. Clear resets it. The runtime reports it when
  // the run itself ends without an error of its own.
  virtual int GetDiscardedErrorCode() = 0;
  virtual const std::string& GetErrorText() = 0;
  virtual void SetErrorText(const std::string& text) = 0;
  virtual void SearchMfn(std::string db, std::string query, size_t from, size_t count, QueryType type,
                         std::vector<int>& out) = 0;
  virtual std::string LookupFile(KavroPath kind, std::string db, std::string name, bool skipDeposit) = 0;
  // Bytes from malloc (the caller frees them), or null.
  virtual char* ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string& path,
                         size_t& size) = 0;
  virtual void ReadFileDate(KavroPath kind, std::string name, bool skipDeposit, long& date) = 0;
  virtual int ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string destination) = 0;
  virtual std::string FileMd5(KavroPath kind, std::string name, bool skipDeposit) = 0;
  virtual int GetGroupMaxOccurrence() = 0;
  virtual std::string GetRepGroupError() = 0;
  virtual std::string GetAppPrefix() = 0;
  virtual void ExecuteShellCommand(std::string command) = 0;
};

}  // namespace xpft
