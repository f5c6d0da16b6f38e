/*
 * Runs formats against in-memory databases, files and variables, with no engine behind it.
 * Commands select values, which move the repeat-group counters, and print into the buffer that
 * out_ points to; nested formats redirect that buffer through a stack of output states. Records
 * are copied to shelves, edited there and stored back by WriteRecord. The shared TestApp keeps
 * what outlives a context and logs searches, writes and external calls for tests to look at. Each
 * push needs its pop, which Run verifies at the end.
 */
#include "TestPftContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "MD5.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "XpftLog.h"
#include "ast/CommandList.h"
#include "ast/Field.h"

namespace xpft {
namespace test {

namespace {
// A context starts with this many shelves; more are added on demand, and CloseAltRecord shrinks
// back to this number.
constexpr int kShelves = 5;
// Largest margin, column or space count a format may ask for: 32000 passes, 32001 is reported and
// ignored. Without it a single number could demand a huge output.
constexpr int kMaxLayout = 32000;

// As the runtime does: only relative names inside their kind's folder, no
// "..", no NUL or control bytes.
bool IsSafeFileName(const std::string& name) {
  // Two dots are refused anywhere, so a name such as a..b fails as well.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string::npos) return false;
  // Refuses drive prefixes such as C:x, which do not begin with a slash.
  if (name.size() > 1 && name[1] == ':') return false;
  // Read as unsigned, so bytes of UTF-8 letters are above 0x7F rather than negative and pass the
  // control test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
}  // namespace

std::vector<std::string> TestRecord::Occurrences(int tag) const {
  std::vector<std::string> out;
  for (const auto& f : fields) {
    if (f.first == tag) out.push_back(f.second);
  }
  return out;
}

// A missing record is no error here: LoadRecord then leaves the first shelf empty.
TestPftContext::TestPftContext(std::shared_ptr<TestApp> app, const std::string& db, int mfn)
    : app_(std::move(app)), db_(db), shelves_(kShelves) {
  if (mfn > 0) LoadRecord(mfn);
}

TestPftContext::~TestPftContext() {
  // Owned buffers of states a broken test left pushed.
  if (owned_) delete out_;
  for (OutputState& s : states_) {
    if (s.owned) delete s.buffer;
  }
}

// Clear resets the run state and Start empties the output, so one context can run several formats
// in turn. The final expectations do not stop the test, so each broken balance is reported.
std::string TestPftContext::Run(ast::ICommand* root) {
  Clear();
  Start();
  root->DoCmd(this);
  EXPECT_EQ(states_.size(), 0u) << "output state stack unbalanced after the run";
  EXPECT_EQ(repStates_.size(), 0u) << "repeat-group state stack unbalanced after the run";
  EXPECT_FALSE(inGroup_) << "repeat group left open after the run";
  EXPECT_EQ(out_, &main_) << "output buffer not restored after the run";
  return main_;
}

// Looked up by name on each call because db_ changes with OpenDb and PopState. Null when the name
// is unknown, so callers test it.
TestDatabase* TestPftContext::Db() {
  auto it = app_->databases.find(db_);
  return it == app_->databases.end() ? nullptr : &it->second;
}

// Grows the shelves as needed, and a negative number is ignored. Growing may move the records, so
// don't hold a reference to one across this call.
void TestPftContext::SetCurrShelf(int shelf) {
  if (shelf >= 0) {
    if (static_cast<size_t>(shelf) >= shelves_.size()) shelves_.resize(static_cast<size_t>(shelf) + 1);
    curShelf_ = shelf;
  }
}

void TestPftContext::SetAltShelf(int shelf) {
  if (shelf >= 0) {
    if (static_cast<size_t>(shelf) >= shelves_.size()) shelves_.resize(static_cast<size_t>(shelf) + 1);
    altShelf_ = shelf;
  }
}

// ---- Output ----

void TestPftContext::Start() {
  if (out_) out_->clear();
  line_ = 0;
  // An external format continues the caller's line, so its column must survive the start.
  if (!extFmt_) col_ = 0;
}

void TestPftContext::ReportLimit(const std::string& message) {
  ast::PftExpr::LogError(this, "", message, 0, 0, ast::kErrorLimit);
}

void TestPftContext::SetFieldIndent(ast::FieldIndent* indent) {
  indent_ = indent;
  if (indent) {
    SetMargin(indent->GetIndentFirstLine(), indent->GetIndentNextLines());
  } else {
    SetMargin(0, 0);
  }
}

void TestPftContext::SetMargin(int first, int next) {
  // Both values are tested before either is stored, so a refused call leaves the old pair intact.
  if (first > kMaxLayout || next > kMaxLayout) {
    ReportLimit("margin too large");
    return;
  }
  firstMargin_ = first;
  nextMargin_ = next;
}

void TestPftContext::Append(const char* text, size_t length) {
  if (!out_) return;
  out_->append(text, length);
}

void TestPftContext::Print(const char* text, size_t length) {
  if (!text || length == 0 || !out_) return;
  if (col_ == 0) {
    const int margin = (line_ == 0 && firstMargin_ >= 1) ? firstMargin_ : nextMargin_;
    if (margin > 0) out_->append(static_cast<size_t>(margin), ' ');
  }
  if (upper_) {
    std::wstring chars;
    // Upper case is made on wide characters, since a Cyrillic letter takes several UTF-8 bytes and
    // cannot be changed byte by byte.
    utils::TextUtil::ReadAllText(text, static_cast<int>(length), chars);
    utils::StringUtils::ToUpper(chars);
    std::string upper;
    utils::TextUtil::ConvertToUTF8(chars, upper);
    out_->append(upper);
  } else {
    out_->append(text, length);
  }
  // Counts the bytes passed in; the margin spaces added above are left out.
  col_ += static_cast<int>(length);
}

void TestPftContext::PrintWithRepeatIncrement(const char* text, size_t length) {
  if (!text || length == 0) return;
  Print(text, length);
  if (inGroup_) {
    hasMore_ = true;
    // NextRepGroup raises occ_ by one and keeps hasMore_ while occ_ is below the mark. In pass 0
    // the mark becomes 2, and 1 < 2 allows another pass.
    mark_ = occ_ + 2;
  }
}

void TestPftContext::InsertSpaces(int n) {
  if (n <= 0) return;
  if (n > kMaxLayout) {
    ReportLimit("space count too large");
    return;
  }
  // The column moves even without a buffer, so layout goes on as if the text had been kept.
  if (out_) out_->append(static_cast<size_t>(n), ' ');
  col_ += n;
}

void TestPftContext::SetPrintPosition(int column) {
  if (column > kMaxLayout) {
    ReportLimit("column too large");
    return;
  }
  // At column 7 with target 5 the line ends first, then 5 - 0 - 1 = 4 spaces follow. A target of 0
  // or less ends the line and adds no spaces.
  if (col_ >= column) UnconditionalBlankLine();
  InsertSpaces(column - col_ - 1);
}

void TestPftContext::NewLine() {
  if (col_ == 0) return;
  UnconditionalBlankLine();
}

void TestPftContext::UnconditionalBlankLine() {
  Append("\r", 1);
  col_ = 0;
  ++line_;
}

void TestPftContext::SuppressBlanks() {
  if (!out_) return;
  // Each removed \r takes back one line count, which stops at 0 because the buffer may hold line
  // ends from before a reset.
  while (!out_->empty() && out_->back() == '\r') {
    out_->pop_back();
    if (line_ > 0) --line_;
  }
  const size_t cr = out_->rfind('\r');
  // The column was 0 after the removed line ends, so it is measured again from the last \r left.
  // This counts all bytes of the line, margin spaces included.
  col_ = static_cast<int>(cr == std::string::npos ? out_->size() : out_->size() - cr - 1);
}

void TestPftContext::GetText(std::string& out) { out = out_ ? *out_ : std::string(); }

// The pointer leads into the live buffer, so it holds only until the next change of the output.
const char* TestPftContext::GetBuffer(size_t& size) {
  size = out_ ? out_->size() : 0;
  return out_ ? out_->data() : "";
}

// Leaves the text, line, column and pushed states alone. It drops the discarded error code too,
// which makes it the boundary between runs.
void TestPftContext::Clear(bool dropFieldCache) {
  inGroup_ = false;
  hasMore_ = false;
  mode_ = kModeProof;
  upper_ = false;
  occ_ = 0;
  tag_ = 0;
  mark_ = 0;
  SetMargin(0, 0);
  if (dropFieldCache) ClearFieldCache();
  errorCode_ = 0;
  discardedCode_ = 0;
  errorText_.clear();
  break_ = ifThenElse_ = while_ = continue_ = exit_ = false;
}

// ---- Output states ----

void TestPftContext::PushState() {
  // Line and column are saved but not reset, so the caller uses Start for a fresh layout. Database
  // and shelves are saved too, since a nested format may switch them.
  states_.push_back({out_, owned_, line_, col_, db_, curShelf_, altShelf_});
  out_ = new std::string();
  owned_ = true;
}

void TestPftContext::PushState(std::string* buffer) {
  states_.push_back({out_, owned_, line_, col_, db_, curShelf_, altShelf_});
  out_ = buffer;
  owned_ = false;
}

// Lets go of the buffer without deleting it. Printing is dropped until the next push or pop, and
// PopState then has nothing to free.
void TestPftContext::ResetBuffer() {
  out_ = nullptr;
  owned_ = false;
}

void TestPftContext::PopState() {
  if (states_.empty()) {
    ADD_FAILURE() << "PopState without PushState";
    return;
  }
  // Must come before the restore, which overwrites out_ and owned_. A caller's string is not owned
  // and keeps its text.
  if (owned_) delete out_;
  const OutputState s = states_.back();
  states_.pop_back();
  out_ = s.buffer;
  owned_ = s.owned;
  line_ = s.line;
  col_ = s.col;
  db_ = s.db;
  curShelf_ = s.curShelf;
  altShelf_ = s.altShelf;
}

// ---- Repeat groups ----

void TestPftContext::BeginRepGroup() {
  inGroup_ = true;
  hasMore_ = false;
  occ_ = tag_ = mark_ = 0;
}

void TestPftContext::EndRepGroup() {
  inGroup_ = false;
  hasMore_ = false;
  occ_ = tag_ = mark_ = 0;
}

// Begins a pass: what the previous pass selected is forgotten, while occ_ stays because it tells
// which occurrence this pass takes.
void TestPftContext::StartRepGroup() {
  tag_ = 0;
  mark_ = 0;
  hasMore_ = false;
}

int TestPftContext::NextRepGroup() {
  tag_ = 0;
  ++occ_;
  // With three occurrences the mark is 4, so occ_ 1, 2 and 3 keep hasMore_. The fourth pass
  // selects nothing, so hasMore_ stays false and the group ends.
  if (occ_ >= mark_) hasMore_ = false;
  mark_ = 0;
  return occ_;
}

void TestPftContext::PushRepGrpState() { repStates_.push_back({hasMore_, inGroup_, tag_, occ_, mark_, errorCode_}); }

void TestPftContext::PopRepGrpState() {
  if (repStates_.empty()) {
    ADD_FAILURE() << "PopRepGrpState without PushRepGrpState";
    return;
  }
  const RepState s = repStates_.back();
  repStates_.pop_back();
  hasMore_ = s.hasMore;
  inGroup_ = s.inGroup;
  tag_ = s.tag;
  occ_ = s.occ;
  mark_ = s.mark;
  // The restore below would lose a code raised since the push. The first such code is kept: push
  // at 0, error 62, pop leaves errorCode_ 0 and discardedCode_ 62. A code equal to the saved one
  // is not lost and is not noted.
  if (errorCode_ != 0 && errorCode_ != s.errorCode && discardedCode_ == 0) discardedCode_ = errorCode_;
  errorCode_ = s.errorCode;
}

std::string TestPftContext::GetRepGroupError() {
  return " !!БЕСКОНЕЧНЫЙ ЦИКЛ!! (более " + std::to_string(app_->loopLimit) + ")";
}

// ---- Selection ----

void TestPftContext::NoteSelection(int tag, int taken, bool yielded) {
  if (!inGroup_) return;
  tag_ = tag;
  mark_ = std::max(mark_, taken + 1);
  if (yielded) hasMore_ = true;
}

void TestPftContext::GetRecordField(int tag, std::vector<std::string>& out) {
  out.clear();
  for (const auto& f : Rec().fields) {
    if (f.first == tag) out.push_back(f.second);
  }
}

void TestPftContext::GetGlobalVarField(int number, std::vector<std::string>& out) {
  out.clear();
  for (const auto& f : app_->globals) {
    if (f.first == number) out.push_back(f.second);
  }
}

// Gives a tag's occurrences from an index built over the whole record on first use. The index
// belongs to one shelf and is rebuilt when curShelf_ differs; code that changes the record's
// fields has to call ClearFieldCache. The returned reference is good until the cache is cleared.
const TestPftContext::CachedField& TestPftContext::CachedOccurrences(int tag) {
  if (cacheShelf_ != curShelf_) {
    cache_.clear();
    cacheShelf_ = curShelf_;
  }
  if (cache_.empty()) {
    for (const auto& f : Rec().fields) {
      CachedField& c = cache_[f.first];
      // Taken before the push below, so it is the position of this text. Field 10 with a, "", b
      // gets positions 0 and 2.
      if (!f.second.empty()) c.nonEmpty.push_back(static_cast<uint32_t>(c.texts.size()));
      c.texts.push_back(f.second);
    }
  }
  static const CachedField kNone;
  auto it = cache_.find(tag);
  return it == cache_.end() ? kNone : it->second;
}

void TestPftContext::GetValues(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                               ast::FieldFragment* fragment, ValueList& out, bool withEmpty) {
  const CachedField& field = CachedOccurrences(tag);
  const SelectionResult r =
      SelectValues(this, field.texts, &field.nonEmpty, Pass(), range, subfield, fragment, withEmpty, out);
  NoteSelection(tag, r.taken, r.yielded);
}

void TestPftContext::GetValues(const std::vector<std::string>& occurrences, int tag, ast::FieldRepeat* range,
                               ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, ValueList& out) {
  const SelectionResult r = SelectValues(this, occurrences, Pass(), range, subfield, fragment, true, out);
  NoteSelection(tag, r.taken, r.yielded);
}

bool TestPftContext::ExistsField(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                 ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  // A value list per nesting level (a range expression may select again).
  if (scratch_.size() <= scratchDepth_) scratch_.emplace_back();
  // Takes the list of this depth and moves one deeper, so a selection nested in a range expression
  // fills another list and not this one.
  ValueList& values = scratch_[scratchDepth_++];
  values.clear();
  // Lowers the depth on each way out, exceptions included; otherwise later calls would keep taking
  // deeper lists.
  struct Depth {
    size_t& depth;
    ~Depth() { --depth; }
  } depth{scratchDepth_};
  GetValues(tag, range, subfield, fragment, values, withEmpty);
  for (const auto& v : values) {
    if (v.Exists(presentCounts)) return true;
  }
  return false;
}

int TestPftContext::GetRepeatCount(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                   ast::FieldFragment* fragment, bool withEmpty) {
  const CachedField& field = CachedOccurrences(tag);
  // Without a selector the cached sizes answer the question and no values are built.
  if (!range && !subfield && !fragment) {
    return static_cast<int>(withEmpty ? field.texts.size() : field.nonEmpty.size());
  }
  ValueList values;
  SelectValues(this, field.texts, &field.nonEmpty, Pass(), range, subfield, fragment, withEmpty, values);
  if (withEmpty) return static_cast<int>(values.size());
  return static_cast<int>(
      std::count_if(values.begin(), values.end(), [](const ast::FieldSelectValue& v) { return v.Exists(false); }));
}

void TestPftContext::GetRecord(ValueList& out) {
  std::vector<const std::string*> entries;
  const TestDatabase* db = Db();
  if (db && db->keepsGuid && !Rec().guid.empty()) entries.push_back(&Rec().guid);
  for (const auto& f : Rec().fields) {
    if (!f.second.empty()) entries.push_back(&f.second);
  }
  if (inGroup_) {
    // Inside a group, pass n yields entry n; outside, all entries come at once. The total is noted
    // as taken, so with 3 entries the mark is 4 and a last empty pass ends the group.
    const bool yielded = static_cast<size_t>(occ_) < entries.size();
    if (yielded) out.emplace_back(*entries[static_cast<size_t>(occ_)], true);
    NoteSelection(0, static_cast<int>(entries.size()), yielded);
    return;
  }
  for (const std::string* e : entries) out.emplace_back(*e, true);
}

bool TestPftContext::ExistsRecord() {
  if (inGroup_) {
    // Goes through GetRecord so that a mere test also moves the group's counters and can keep it
    // running.
    ValueList values;
    GetRecord(values);
    return !values.empty();
  }
  return !Rec().fields.empty();
}

int TestPftContext::GetFieldCount() {
  int n = 0;
  for (const auto& f : Rec().fields) {
    // Counts occurrences, so a repeated tag counts several times; tags of 0 or less and empty
    // texts are left out.
    if (f.first > 0 && !f.second.empty()) ++n;
  }
  return n;
}

int TestPftContext::GetSubfieldRepeatCount(char code) {
  // The field of the group's pass: the occurrence of its tag the pass selects.
  if (!inGroup_ || tag_ == 0) return 0;
  const CachedField& field = CachedOccurrences(tag_);
  // The pass number indexes the non-empty occurrences: for field 10, pass 1 means position 2, the
  // text b.
  if (occ_ < 0 || static_cast<size_t>(occ_) >= field.nonEmpty.size()) return 0;
  return CountSubfields(field.texts[field.nonEmpty[static_cast<size_t>(occ_)]], code);
}

int TestPftContext::GetSubfieldRepeatCount(const std::string& value, char code) {
  return CountSubfields(value, code);
}

// ---- Global variables ----

void TestPftContext::GetGlobalVarValues(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                        ast::FieldFragment* fragment, ValueList& out, bool withEmpty) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(number, occurrences);
  const SelectionResult r = SelectValues(this, occurrences, Pass(), range, subfield, fragment, withEmpty, out);
  NoteSelection(number, r.taken, r.yielded);
}

bool TestPftContext::ExistsGlobalVar(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                     ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  ValueList values;
  GetGlobalVarValues(number, range, subfield, fragment, values, withEmpty);
  for (const auto& v : values) {
    if (v.Exists(presentCounts)) return true;
  }
  return false;
}

int TestPftContext::GetGlobalVarRepeatCount(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                            ast::FieldFragment* fragment, bool withEmpty) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(number, occurrences);
  if (!range && !subfield && !fragment) {
    if (withEmpty) return static_cast<int>(occurrences.size());
    return static_cast<int>(std::count_if(occurrences.begin(), occurrences.end(),
                                          [](const std::string& s) { return !s.empty(); }));
  }
  ValueList values;
  SelectValues(this, occurrences, Pass(), range, subfield, fragment, withEmpty, values);
  return static_cast<int>(values.size());
}

void TestPftContext::GetGlobalVar(ValueList& out) {
  std::vector<std::pair<int, std::string>> sorted;
  for (const auto& g : app_->globals) {
    if (!g.second.empty()) sorted.push_back(g);
  }
  // Globals are kept in the order they were set. The stable sort orders them by number and leaves
  // the occurrences of one number in their order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (inGroup_) {
    const bool yielded = static_cast<size_t>(occ_) < sorted.size();
    if (yielded) out.emplace_back(sorted[static_cast<size_t>(occ_)].second, true);
    NoteSelection(0, static_cast<int>(sorted.size()), yielded);
    return;
  }
  for (const auto& g : sorted) out.emplace_back(g.second, true);
}

bool TestPftContext::ExistsGlobalVar() {
  if (inGroup_) {
    ValueList values;
    GetGlobalVar(values);
    return !values.empty();
  }
  for (const auto& g : app_->globals) {
    if (!g.second.empty()) return true;
  }
  return false;
}

// ---- Changing fields ----

void TestPftContext::WriteOccurrences(std::vector<std::pair<int, std::string>>& fields, int tag,
                                      const std::vector<std::string>& occurrences) {
  // Existing occurrences keep their place in the record; extra ones go to
  // the end; missing ones are removed.
  size_t next = 0;
  // Example: 10:a, 20:x, 10:b with the list c, d, e becomes 10:c, 20:x, 10:d, 10:e; with the list
  // c alone it becomes 10:c, 20:x.
  std::vector<std::pair<int, std::string>> result;
  result.reserve(fields.size() + occurrences.size());
  for (auto& f : fields) {
    if (f.first != tag) {
      result.push_back(std::move(f));
    } else if (next < occurrences.size()) {
      result.emplace_back(tag, occurrences[next++]);
    }
  }
  for (; next < occurrences.size(); ++next) result.emplace_back(tag, occurrences[next]);
  fields.swap(result);
}

void TestPftContext::SetRecordFieldValue(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                         ast::FieldFragment* fragment, const std::string& text) {
  std::vector<std::string> occurrences;
  GetRecordField(tag, occurrences);
  // The change is made on a copy of the occurrences, so a failed assignment reports its message
  // and leaves the record as it was.
  const AssignResult r = AssignText(this, occurrences, text, Pass(), range, subfield, fragment);
  if (r.code != 0) {
    ReportLimit(r.message);
    return;
  }
  WriteOccurrences(Rec().fields, tag, occurrences);
  // The index still holds the old texts; without this the next selection would read them.
  ClearFieldCache();
}

void TestPftContext::SetGlobalVarValue(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                       ast::FieldFragment* fragment, const std::string& text) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(number, occurrences);
  const AssignResult r = AssignText(this, occurrences, text, Pass(), range, subfield, fragment);
  if (r.code != 0) {
    ReportLimit(r.message);
    return;
  }
  // Globals are not part of the field index, so no cache needs clearing here.
  WriteOccurrences(app_->globals, number, occurrences);
}

void TestPftContext::SetRecordFieldValue(const std::vector<std::string>& source, ast::FieldAssignSpec* from,
                                         ast::FieldAssignSpec* to) {
  std::vector<std::string> occurrences;
  GetRecordField(to->GetTag(), occurrences);
  // The two specs say which part of the source is taken and where it lands; as with a text, the
  // record changes only on success.
  const AssignResult r = AssignCopy(this, occurrences, source, Pass(), *from, *to);
  if (r.code != 0) {
    ReportLimit(r.message);
    return;
  }
  WriteOccurrences(Rec().fields, to->GetTag(), occurrences);
  ClearFieldCache();
}

void TestPftContext::SetGlobalVarValue(const std::vector<std::string>& source, ast::FieldAssignSpec* from,
                                       ast::FieldAssignSpec* to) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(to->GetTag(), occurrences);
  const AssignResult r = AssignCopy(this, occurrences, source, Pass(), *from, *to);
  if (r.code != 0) {
    ReportLimit(r.message);
    return;
  }
  WriteOccurrences(app_->globals, to->GetTag(), occurrences);
}

void TestPftContext::AddRecordField(int tag, const std::string& text) {
  Rec().fields.emplace_back(tag, text);
  ClearFieldCache();
}

void TestPftContext::RemoveRecordField(int tag) {
  auto& f = Rec().fields;
  f.erase(std::remove_if(f.begin(), f.end(), [tag](const auto& p) { return p.first == tag; }), f.end());
  ClearFieldCache();
}

void TestPftContext::RemoveRecordField(int tag, int occurrence) {
  if (occurrence < 1) return;
  auto& f = Rec().fields;
  int seen = 0;
  for (auto it = f.begin(); it != f.end(); ++it) {
    // The counter rises only on a matching tag, because && stops before it otherwise. The loop
    // must end after the erase, which makes the iterator invalid.
    if (it->first == tag && ++seen == occurrence) {
      f.erase(it);
      ClearFieldCache();
      return;
    }
  }
}

void TestPftContext::RemoveRecordFields() {
  Rec().fields.clear();
  ClearFieldCache();
}

// ---- Variables ----

long double TestPftContext::GetNumVar(int n) {
  if (n < 0) return 0;
  // Looked up with find, so reading an unset variable creates no entry.
  auto it = app_->numVars.find(n);
  return it == app_->numVars.end() ? 0 : it->second;
}

void TestPftContext::SetNumVar(int n, long double value) {
  if (n >= 0) app_->numVars[n] = value;
}

std::string TestPftContext::GetStrVar(int n) {
  if (n < 0) return std::string();
  auto it = app_->strVars.find(n);
  return it == app_->strVars.end() ? std::string() : it->second;
}

void TestPftContext::SetStrVar(int n, const std::string& text) {
  if (n >= 0) app_->strVars[n] = text;
}

// ---- Records and databases ----

int TestPftContext::GetMaxMfn() {
  const TestDatabase* db = Db();
  return db ? db->nextMfn : 1;
}

// Switches the name only; the shelf keeps its record until another one is loaded.
bool TestPftContext::OpenDb(std::string name) {
  if (app_->databases.find(name) == app_->databases.end()) return false;
  db_ = name;
  ClearFieldCache();
  return true;
}

bool TestPftContext::OpenAltDb(std::string name) {
  // A failed open returns before the shelves are touched, so CloseAltDb must not be called for it.
  if (!OpenDb(name)) return false;
  // A space of its own: the caller's shelves are untouched.
  outerShelves_.push_back(std::move(shelves_));
  shelves_.assign(kShelves, TestRecord());
  // Shelf 0 becomes current and shelf 1 the next for LoadAltRecord. The caller's database name and
  // shelf numbers are not kept here; PushState before the open and PopState after the close bring
  // them back.
  curShelf_ = 0;
  altShelf_ = 1;
  return true;
}

void TestPftContext::CloseAltDb() {
  if (outerShelves_.empty()) return;
  shelves_ = std::move(outerShelves_.back());
  outerShelves_.pop_back();
  ClearFieldCache();
}

bool TestPftContext::LoadRecord(int mfn) {
  TestDatabase* db = Db();
  if (!db) return false;
  auto it = db->records.find(mfn);
  if (it == db->records.end()) return false;
  // The shelf gets a copy, so edits reach the database only through WriteRecord or DeleteRecord.
  Rec() = it->second;
  ClearFieldCache();
  return true;
}

bool TestPftContext::LoadAltRecord(int mfn) {
  const int saved = curShelf_;
  SetCurrShelf(altShelf_);
  if (!LoadRecord(mfn)) {
    // A missing record must leave the caller on its own shelf.
    curShelf_ = saved;
    return false;
  }
  // The next alternate load goes one shelf further: from current 0 and alternate 1 to 1 and 2.
  // CloseAltRecord takes the same step back.
  SetAltShelf(altShelf_ + 1);
  return true;
}

void TestPftContext::CloseAltRecord() {
  // The alternate shelf does not go below 1, so the current one does not go below 0, even after
  // one close too many.
  if (altShelf_ > 1) --altShelf_;
  curShelf_ = altShelf_ - 1;
  if (shelves_.size() > static_cast<size_t>(kShelves) && static_cast<size_t>(altShelf_) < kShelves) {
    shelves_.resize(kShelves);
  }
}

int TestPftContext::NewRecord() {
  // As the engine does, a new record reports version 1.
  Rec() = TestRecord();
  Rec().version = 1;
  ClearFieldCache();
  return 1;
}

int TestPftContext::NewAltRecord() {
  SetCurrShelf(altShelf_);
  SetAltShelf(altShelf_ + 1);
  return NewRecord();
}

int TestPftContext::WriteRecord(bool master, bool invert) {
  if (!app_->updatesAllowed) return -403;
  if (!master && !invert) return 0;
  // Noted before the forced result is looked at, so tests also see failed attempts. A new record
  // is noted with the number it had before one is assigned.
  app_->writes.push_back({db_, Rec().mfn, master, invert});
  if (app_->writeResult != 0) return app_->writeResult;
  TestDatabase* db = Db();
  if (master && db) {
    TestRecord& rec = Rec();
    // A record without a number takes the next free one: with nextMfn 200 it becomes 200 and the
    // database moves on to 201. The shelf copy is updated first, so it agrees with the stored
    // record.
    if (rec.mfn <= 0) rec.mfn = db->nextMfn++;
    ++rec.version;
    db->records[rec.mfn] = rec;
  }
  return 0;
}

int TestPftContext::DeleteRecord(bool invert) {
  if (!app_->updatesAllowed) return -403;
  app_->deletes.push_back({db_, Rec().mfn, invert});
  if (app_->writeResult != 0) return app_->writeResult;
  // Deletion is a mark: the record stays in the database under its number and can still be loaded.
  Rec().deleted = true;
  TestDatabase* db = Db();
  if (db && Rec().mfn > 0) db->records[Rec().mfn] = Rec();
  return 0;
}

std::shared_ptr<XpftFormatter> TestPftContext::GetPrintFormat(const std::string& spec) {
  // Once a cache is set it answers alone; the format map is not tried after it.
  if (app_->cache) return app_->cache->GetFormat(this, spec);
  auto it = app_->formats.find(spec);
  return it == app_->formats.end() ? nullptr : it->second;
}

void TestPftContext::ExtFunc(const std::string& name, std::string& argument) {
  while (!argument.empty() && (argument.back() == '\r' || argument.back() == '\n')) argument.pop_back();
  // Noted after the line ends are trimmed and before the handler is looked up, so a test without a
  // handler still sees the call. The trimming changes the caller's string.
  app_->extCalls.push_back({name, argument});
  if (!app_->extFunc) return;
  std::string result;
  if (!app_->extFunc(*this, name, argument, result)) return;
  // Outside proof mode the result is converted before printing, and printing it in a group asks
  // for another pass.
  if (mode_ != kModeProof) ast::Field::ReplaceValue(result, false);
  PrintWithRepeatIncrement(result);
}

void TestPftContext::SearchMfn(std::string db, std::string query, size_t from, size_t count, QueryType type,
                               std::vector<int>& out) {
  if (db.empty() || query.empty()) return;
  app_->searches.push_back({db, query, from, count, type});
  auto it = app_->searchResults.find(query);
  if (it == app_->searchResults.end()) return;
  // Results count from 0 and are appended: from 2 and count 3 give positions 2, 3 and 4. Comparing
  // i - from avoids an overflow of from + count when count is very large.
  for (size_t i = from; i < it->second.size() && i - from < count; ++i) out.push_back(it->second[i]);
}

// ---- Files ----

std::string TestPftContext::LookupFile(KavroPath, std::string, std::string name, bool) {
  // Folder kind and database are ignored; files are known by name alone, and an empty result means
  // not found.
  return IsSafeFileName(name) && app_->files.count(name) ? "/mem/" + name : std::string();
}

char* TestPftContext::ReadFile(KavroPath, std::string name, bool, std::string& path, size_t& size) {
  path.clear();
  size = 0;
  if (!IsSafeFileName(name)) return nullptr;
  auto it = app_->files.find(name);
  if (it == app_->files.end()) return nullptr;
  // Allocated with malloc and not kept here, so the caller has to release it with free. The extra
  // byte keeps an empty file from asking for 0 bytes, where malloc may return null as if the file
  // were missing.
  char* bytes = static_cast<char*>(std::malloc(it->second.size() + 1));
  if (!bytes) return nullptr;
  std::memcpy(bytes, it->second.data(), it->second.size());
  path = "/mem/" + name;
  size = it->second.size();
  return bytes;
}

void TestPftContext::ReadFileDate(KavroPath, std::string name, bool, long& date) {
  date = 0;
  if (!IsSafeFileName(name) || !app_->files.count(name)) return;
  auto it = app_->fileDates.find(name);
  // A file without a set date reports 1, so that 0 can mean it is missing.
  date = it == app_->fileDates.end() ? 1 : it->second;
}

int TestPftContext::ReadFile(KavroPath, std::string name, bool, std::string destination) {
  if (!IsSafeFileName(name) || !IsSafeFileName(destination)) return -1;
  auto it = app_->files.find(name);
  if (it == app_->files.end()) return -1;
  // Copies within the in-memory files and overwrites an existing destination.
  app_->files[destination] = it->second;
  return 0;
}

std::string TestPftContext::FileMd5(KavroPath, std::string name, bool) {
  if (!IsSafeFileName(name)) return std::string();
  auto it = app_->files.find(name);
  if (it == app_->files.end()) return std::string();
  utils::MD5 md5(it->second.data(), it->second.size());
  return md5.hexdigest();
}

// ---- Shell ----

void TestPftContext::ExecuteShellCommand(std::string command) {
  if (!Db()) return;
  // Two dots anywhere refuse the command. The message is added to earlier error text after a line
  // end, while the code replaces the earlier one.
  if (command.find("..") != std::string::npos) {
    const std::string message = "changing directory forbidden in shell command: " + command;
    errorCode_ = -500;
    errorText_ = errorText_.empty() ? message : errorText_ + "\r\n" + message;
    WriteLog(LogChannel::kError, app_->prefix, message);
    return;
  }
  // The command is only noted for the test; nothing is executed.
  app_->shellCommands.push_back(command);
}

}  // namespace test
}  // namespace xpft
