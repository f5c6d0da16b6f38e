// Fields of the current record and the global variables: selection,
// existence, counts and assignment. The occurrences come from the shelf
// (or the field cache); the selection module applies the rules; changes go
// back into the shelf record entry by entry.

#include <algorithm>
#include <cstring>

#include "Kavro64Context.h"
#include "app_context.h"
#include "ast/CommandList.h"
#include "ast/PftExpr.h"
#include "fields.h"
#include "record_read.h"
#include "space.h"

namespace xpft {

// Takes the work lists of the next nesting depth for the length of a scope.
class Kavro64Context::Scratch {
 public:
  // Scopes nest: a format evaluated during a selection may select again, and it then gets the next
  // level instead of overwriting the lists its caller is still reading. The lists are cleared on
  // entry, so a level may hold old contents between uses.
  explicit Scratch(Kavro64Context& ctx) : ctx_(ctx) {
    if (ctx_.scratch_.size() <= ctx_.scratchDepth_) ctx_.scratch_.emplace_back();
    // The address is kept while deeper scopes may append a level, so scratch_ has to be a
    // container whose growth does not move its elements.
    level_ = &ctx_.scratch_[ctx_.scratchDepth_++];
    level_->occurrences.clear();
    level_->nonEmpty.clear();
    level_->values.clear();
  }
  // Levels are given back in reverse order of taking, which automatic objects ensure even when an
  // exception unwinds the stack.
  ~Scratch() { --ctx_.scratchDepth_; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  ScratchLevel* operator->() { return level_; }

 private:
  Kavro64Context& ctx_;
  ScratchLevel* level_;
};

namespace {

// A null pointer means that part was not written. Without a selector, counting can skip the
// selection module, and an assignment outside a group replaces the whole field.
bool HasSelector(ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment) {
  return range || subfield || fragment;
}

int CountWithText(const ValueList& values) {
  return static_cast<int>(
      std::count_if(values.begin(), values.end(), [](const ast::FieldSelectValue& v) { return v.Exists(false); }));
}

bool AnyExists(const ValueList& values, bool presentCounts) {
  for (const ast::FieldSelectValue& v : values) {
    if (v.Exists(presentCounts)) return true;
  }
  return false;
}

}  // namespace

// ---- Engine shelf readers ----

void Kavro64Context::GetField(TKavroSpace* space, int shelf, int tag, std::vector<std::string>& out) {
  // Entries are numbered from 1 over the whole record, not per tag. Values are appended to out
  // without clearing it, and empty occurrences are kept, because WriteOccurrences pairs the i-th
  // value with the i-th position from GetFieldNum.
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int entryTag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, entryTag, length);
    if (entryTag == tag && value) out.emplace_back(value, static_cast<size_t>(length));
  }
}

void Kavro64Context::GetFieldNonEmpty(TKavroSpace* space, int shelf, int tag, std::vector<std::string>& out) {
  const int n = kavro_32::Kavronfields(space, shelf);
  // An upper bound: n counts the entries of every tag, not just the wanted one.
  if (n > 0) out.reserve(out.size() + static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    int entryTag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, entryTag, length);
    if (entryTag == tag && value && length > 0) out.emplace_back(value, static_cast<size_t>(length));
  }
}

// Collects record positions rather than values. They are valid only until an entry before them is
// deleted, since that shifts the later ones.
void Kavro64Context::GetFieldNum(TKavroSpace* space, int shelf, int tag, std::vector<int>& out) {
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    if (kavro_32::Kavrofldtag(space, shelf, i) == tag) out.push_back(i);
  }
}

// ---- The field cache ----

bool Kavro64Context::UseFieldCache() const { return app_ && app_->xpftCacheMode != app::RecordCacheOpt::kNone; }

// Loads the whole record of the current shelf on first use. Code that changes the shelf must
// afterwards refresh or clear the cache, or later reads return the old values.
Record& Kavro64Context::FieldCache() {
  if (!fieldCache_) fieldCache_ = std::make_unique<Record>();
  if (!fieldCache_->GetLoaded()) fieldCache_->Load(space_, currShelf_);
  return *fieldCache_;
}

void Kavro64Context::RefreshCachedTag(int tag) {
  // An unloaded cache needs nothing here: the next FieldCache() call reads the record with the
  // change already in it. Call this after the shelf was written, not before.
  if (fieldCache_ && fieldCache_->GetLoaded()) fieldCache_->Load(space_, currShelf_, tag);
}

void Kavro64Context::ClearFieldCache() {
  if (fieldCache_) fieldCache_->Clear();
}

// ---- Selection ----

void Kavro64Context::NoteSelection(int tag, int taken, bool yielded) {
  // Outside a group, or when nothing was taken, the group state stays as it is. Otherwise tag_
  // names the last field selected in this pass, which GetSubfieldRepeatCount relies on.
  if (!inGroup_ || taken == 0) return;
  tag_ = tag;
  // The field with the most occurrences decides how long the group runs. With taken = 3 the limit
  // is 4, so NextRepGroup clears hasMore_ once occurrence_ reaches 4.
  limit_ = std::max(limit_, taken + 1);
  if (yielded) hasMore_ = true;
}

SelectionResult Kavro64Context::Select(const std::vector<std::string>& occurrences,
                                       const std::vector<uint32_t>* nonEmpty, ast::FieldRepeat* range,
                                       ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, bool withEmpty,
                                       ValueList& out) {
  // Without empty occurrences every occurrence is taken directly.
  const bool all = withEmpty || !nonEmpty;
  // A null index list tells the selection to use the occurrences as they stand; otherwise only the
  // listed positions take part.
  return SelectValues(this, occurrences, all ? nullptr : nonEmpty, Pass(), range, subfield, fragment, all, out);
}

void Kavro64Context::GetValues(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                               ast::FieldFragment* fragment, ValueList& out, bool withEmpty) {
  // Both branches feed the same selection: the cache supplies a ready index of non-empty
  // occurrences, while the shelf branch builds one in a single walk. A missing field returns
  // early, before NoteSelection, and so leaves the group state alone.
  SelectionResult result;
  if (UseFieldCache()) {
    // Held for the selection: a nested format may change the tag meanwhile.
    const std::shared_ptr<RecordField> field = FieldCache().ShareField(tag);
    if (!field) return;
    const std::vector<std::string>& occurrences = field->GetOcc();
    result = Select(occurrences, field->GetNonEmptyPositions(), range, subfield, fragment, withEmpty, out);
  } else {
    // A level of its own, because out may be the values list of the caller's level, as in
    // ExistsField.
    Scratch scratch(*this);
    std::vector<std::string>& occurrences = scratch->occurrences;
    std::vector<uint32_t>& nonEmpty = scratch->nonEmpty;
    const int n = kavro_32::Kavronfields(space_, currShelf_);
    for (int i = 1; i <= n; ++i) {
      int entryTag = 0;
      int length = 0;
      const char* value = kavro_32::Kavrofield(space_, currShelf_, i, entryTag, length);
      if (entryTag != tag || !value) continue;
      // Taken before the append, so it is the 0-based index of the occurrence about to be added.
      // The values "a", "", "b" give the indexes 0 and 2.
      if (length > 0) nonEmpty.push_back(static_cast<uint32_t>(occurrences.size()));
      occurrences.emplace_back(value, static_cast<size_t>(length));
    }
    if (occurrences.empty()) return;
    // In that example 2 < 3, so the index list is passed on. When the sizes are equal there is
    // nothing to skip and the list is left out.
    const bool hasEmpty = nonEmpty.size() < occurrences.size();
    result = Select(occurrences, hasEmpty ? &nonEmpty : nullptr, range, subfield, fragment, withEmpty, out);
  }
  NoteSelection(tag, result.taken, result.yielded);
}

void Kavro64Context::GetValues(const std::vector<std::string>& occurrences, int tag, ast::FieldRepeat* range,
                               ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, ValueList& out) {
  // The occurrences come from the caller, and empty ones take part. The tag plays no role in the
  // selection; it is only recorded for the group.
  const SelectionResult result = SelectValues(this, occurrences, Pass(), range, subfield, fragment, true, out);
  NoteSelection(tag, result.taken, result.yielded);
}

void Kavro64Context::GetRecordField(int tag, std::vector<std::string>& out) {
  // Needed because GetField appends.
  out.clear();
  if (!UseFieldCache()) {
    GetField(space_, currShelf_, tag, out);
    return;
  }
  if (RecordField* field = FieldCache().GetField(tag)) out = field->GetOcc();
}

bool Kavro64Context::ExistsField(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                 ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  Scratch scratch(*this);
  // Goes through GetValues, so inside a group even a test for existence records the tag and can
  // keep the group going.
  GetValues(tag, range, subfield, fragment, scratch->values, withEmpty);
  return AnyExists(scratch->values, presentCounts);
}

int Kavro64Context::GetRepeatCount(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                   ast::FieldFragment* fragment, bool withEmpty) {
  // Without a selector the entries are counted directly, with no values copied and no regard to
  // the group's pass.
  if (!HasSelector(range, subfield, fragment)) {
    if (UseFieldCache()) {
      Record& cache = FieldCache();
      return withEmpty ? cache.GetFieldCount(tag) : cache.GetFieldCountNonEmpty(tag);
    }
    int count = 0;
    const int n = kavro_32::Kavronfields(space_, currShelf_);
    for (int i = 1; i <= n; ++i) {
      int entryTag = 0;
      int length = 0;
      kavro_32::Kavrofield(space_, currShelf_, i, entryTag, length);
      if (entryTag == tag && (withEmpty || length > 0)) ++count;
    }
    return count;
  }
  std::vector<std::string> occurrences;
  GetRecordField(tag, occurrences);
  Scratch scratch(*this);
  // Calls the selection directly and not through GetValues, so that counting does not reach
  // NoteSelection and extend the group.
  SelectValues(this, occurrences, Pass(), range, subfield, fragment, withEmpty, scratch->values);
  return withEmpty ? static_cast<int>(scratch->values.size()) : CountWithText(scratch->values);
}

int Kavro64Context::GetSubfieldRepeatCount(char code) {
  // The field of the group's pass: the occurrence of its tag that the pass
  // selects.
  if (!inGroup_ || tag_ == 0) return 0;
  // tag_ is set when a field is selected and zeroed by NextRepGroup, so the count is 0 until the
  // current pass has selected a field.
  std::vector<std::string> occurrences;
  GetRecordField(tag_, occurrences);
  // occurrence_ counts only occurrences with text. For "", "x", "y" in pass 1 the list shrinks to
  // "x", "y" and the pass means "y"; without this step it would be "x".
  occurrences.erase(std::remove(occurrences.begin(), occurrences.end(), std::string()), occurrences.end());
  if (occurrence_ < 0 || static_cast<size_t>(occurrence_) >= occurrences.size()) return 0;
  return CountSubfields(occurrences[static_cast<size_t>(occurrence_)], code);
}

int Kavro64Context::GetSubfieldRepeatCount(const std::string& value, char code) { return CountSubfields(value, code); }

// ---- The whole record ----

void Kavro64Context::GetRecord(ValueList& out) {
  // The GUID first, then every field with a value, in directory order.
  const char* guid = space_ ? kavro_32::KavroGetGuid(space_, currShelf_) : nullptr;
  const int n = kavro_32::Kavronfields(space_, currShelf_);
  // Numbers the candidates from 0 on each call. Outside a group all of them are appended; inside
  // one, pass k yields only candidate k.
  int element = 0;
  // Returns true when the walk can stop, which happens only inside a group once the pass has its
  // element.
  auto take = [&](const char* text, size_t length, int tag) {
    if (!inGroup_) {
      out.Append().Reset(std::string(text, length), true);
      return false;
    }
    if (element++ != occurrence_) return false;
    out.Append().Reset(std::string(text, length), true);
    hasMore_ = true;
    // NextRepGroup increments occurrence_ before comparing, so two more are needed to allow one
    // further pass. In pass 2 the limit is 4, and 3 >= 4 is false. A pass beyond the last element
    // appends nothing and leaves hasMore_ and limit_ untouched.
    limit_ = std::max(limit_, occurrence_ + 2);
    tag_ = tag;
    return true;
  };
  // A null GUID uses up no number, so the fields then start at element 0.
  if (guid && take(guid, std::strlen(guid), kGuidTag)) return;
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space_, currShelf_, i, tag, length);
    // Skipped entries take no number either; otherwise a pass could land on an entry without text
    // and end the group early.
    if (!value || length <= 0 || value[0] == '\0') continue;
    if (take(value, static_cast<size_t>(length), tag)) return;
  }
}

bool Kavro64Context::ExistsRecord() {
  // Inside a group the question is whether this pass still has an element, and asking it updates
  // hasMore_ and limit_ as GetRecord does. Outside a group one entry in the record is enough, even
  // an empty one, and the GUID does not count.
  if (inGroup_) {
    Scratch scratch(*this);
    GetRecord(scratch->values);
    return !scratch->values.empty();
  }
  return space_ && space_->mst && space_->shelfCount >= 1 && kavro_32::Kavronfields(space_, currShelf_) > 0;
}

int Kavro64Context::GetFieldCount() {
  int count = 0;
  const int n = kavro_32::Kavronfields(space_, currShelf_);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space_, currShelf_, i, tag, length);
    // Unlike GetRecord, this leaves out the GUID and looks only at the length, not at the first
    // character.
    if (tag > 0 && value && length > 0) ++count;
  }
  return count;
}

// ---- Global variables ----

void Kavro64Context::GetGlobalVar(ValueList& out) {
  Record* store = InitGlobalVar();
  if (!store) return;
  std::vector<int> tags;
  store->GetFieldTags(tags);
  // Each pass walks the store anew and counts up to its own element, so the order must be the same
  // every time or elements would be repeated or missed.
  std::sort(tags.begin(), tags.end());
  int element = 0;
  for (int tag : tags) {
    // The shared pointer keeps the field alive while its occurrences are being walked.
    const std::shared_ptr<RecordField> field = store->ShareField(tag);
    for (const std::string& text : field->GetOcc()) {
      if (text.empty()) continue;
      if (!inGroup_) {
        out.Append().Reset(text, true);
        continue;
      }
      // Same numbering as in GetRecord: non-empty occurrences are counted across all variables, so
      // a variable with two values takes two passes.
      if (element++ != occurrence_) continue;
      out.Append().Reset(text, true);
      hasMore_ = true;
      limit_ = std::max(limit_, occurrence_ + 2);
      tag_ = tag;
      return;
    }
  }
}

bool Kavro64Context::ExistsGlobalVar() {
  // As with ExistsRecord, the test inside a group concerns the element of this pass and updates
  // the group state.
  if (inGroup_) {
    Scratch scratch(*this);
    GetGlobalVar(scratch->values);
    return !scratch->values.empty();
  }
  Record* store = InitGlobalVar();
  return store && store->GetFieldCountNonEmpty() > 0;
}

void Kavro64Context::GetGlobalVarValues(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                        ast::FieldFragment* fragment, ValueList& out, bool withEmpty) {
  // The counterpart of GetValues for a variable: the store takes the place of the shelf, and the
  // variable's number is recorded as the group's tag.
  Record* store = InitGlobalVar();
  if (!store) return;
  const std::shared_ptr<RecordField> field = store->ShareField(number);
  if (!field) return;
  const std::vector<std::string>& occurrences = field->GetOcc();
  const SelectionResult result =
      Select(occurrences, field->GetNonEmptyPositions(), range, subfield, fragment, withEmpty, out);
  NoteSelection(number, result.taken, result.yielded);
}

void Kavro64Context::GetGlobalVarField(int number, std::vector<std::string>& out) {
  out.clear();
  Record* store = InitGlobalVar();
  if (!store) return;
  if (RecordField* field = store->GetField(number)) out = field->GetOcc();
}

bool Kavro64Context::ExistsGlobalVar(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                     ast::FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  Scratch scratch(*this);
  GetGlobalVarValues(number, range, subfield, fragment, scratch->values, withEmpty);
  return AnyExists(scratch->values, presentCounts);
}

int Kavro64Context::GetGlobalVarRepeatCount(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                            ast::FieldFragment* fragment, bool withEmpty) {
  Record* store = InitGlobalVar();
  if (!store) return 0;
  // As in GetRepeatCount, the group's pass matters only when there is a selector, and the count
  // does not reach NoteSelection.
  if (!HasSelector(range, subfield, fragment)) {
    return withEmpty ? store->GetFieldCount(number) : store->GetFieldCountNonEmpty(number);
  }
  std::vector<std::string> occurrences;
  GetGlobalVarField(number, occurrences);
  Scratch scratch(*this);
  SelectValues(this, occurrences, Pass(), range, subfield, fragment, withEmpty, scratch->values);
  return withEmpty ? static_cast<int>(scratch->values.size()) : CountWithText(scratch->values);
}

// ---- Assignment ----

void Kavro64Context::ReportAssignError(const std::string& message) {
  // Whatever code the assignment returned, it is reported as kErrorLimit and without a position in
  // the format; only the message tells the cases apart.
  ast::PftExpr::LogError(this, "", message, 0, 0, ast::kErrorLimit);
}

void Kavro64Context::WriteOccurrences(int tag, const std::vector<std::string>& before,
                                      const std::vector<std::string>& after, bool whole) {
  // Existing occurrences keep their places in the record; added ones go
  // after the last field. A whole field is replaced by new fields at the
  // end. An occurrence that becomes empty leaves the record, unless it was
  // empty already (an added one stays as an empty field).
  if (whole) RemoveField(tag);
  // Stays empty for a whole field, so kept is 0 below and every value is treated as added.
  std::vector<int> positions;
  if (!whole) GetFieldNum(space_, currShelf_, tag, positions);
  const size_t kept = positions.size();
  int rc = 0;
  while (positions.size() < after.size() && rc == 0) {
    // Added occurrences first get empty entries at the end. With positions 3 and 5 in a record of
    // 6 entries and three values to write, the new entry is 7 and the positions become 3, 5, 7.
    const int position = kavro_32::Kavronfields(space_, currShelf_) + 1;
    rc = kavro_32::Kavrofldaddempty(space_, currShelf_, tag, position);
    positions.push_back(position);
  }
  // From the last to the first, so that a deletion never moves an entry
  // still to be written.
  for (size_t i = after.size(); i-- > 0 && rc == 0;) {
    // Skips unchanged occurrences. This is also what keeps an occurrence that was empty before and
    // still is.
    if (i < kept && i < before.size() && after[i] == before[i]) continue;
    rc = kavro_32::Kavrofldrep(space_, currShelf_, positions[i], after[i].data(), static_cast<int>(after[i].size()));
  }
  if (rc != 0) Fail(rc, "field " + std::to_string(tag) + " cannot be written: " + std::to_string(rc));
  // Done after a failure too, since some entries may already have changed and the cache must match
  // the shelf.
  RefreshCachedTag(tag);
}

void Kavro64Context::RemoveField(int tag) {
  // Runs backwards because a deletion moves later entries down. With the tag at 2 and 3, deleting
  // 2 first would move the other to 2, and the step to 3 would miss it. The cache is left to the
  // caller.
  for (int i = kavro_32::Kavronfields(space_, currShelf_); i >= 1; --i) {
    if (kavro_32::Kavrofldtag(space_, currShelf_, i) == tag) kavro_32::Kavrofldrep(space_, currShelf_, i, nullptr);
  }
}

void Kavro64Context::SetRecordFieldValue(int tag, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                         ast::FieldFragment* fragment, const std::string& text) {
  std::vector<std::string> before;
  // Read from the shelf even when the cache is in use, as the values must match the positions that
  // WriteOccurrences looks up there.
  GetField(space_, currShelf_, tag, before);
  std::vector<std::string> after = before;
  // Edits a copy, so a refused assignment leaves the record as it was.
  const AssignResult r = AssignText(this, after, text, Pass(), range, subfield, fragment);
  if (r.code != 0) {
    ReportAssignError(r.message);
    return;
  }
  // Inside a group a pass deals with one occurrence, so the field must not be replaced as a whole:
  // that would move occurrences written by earlier passes.
  WriteOccurrences(tag, before, after, !HasSelector(range, subfield, fragment) && !inGroup_);
}

void Kavro64Context::SetRecordFieldValue(const std::vector<std::string>& occurrences, ast::FieldAssignSpec* source,
                                         ast::FieldAssignSpec* target) {
  const int tag = target->GetTag();
  std::vector<std::string> before;
  GetField(space_, currShelf_, tag, before);
  std::vector<std::string> after = before;
  const AssignResult r = AssignCopy(this, after, occurrences, Pass(), *source, *target);
  if (r.code != 0) {
    ReportAssignError(r.message);
    return;
  }
  // Only a successful copy may keep the group going. The count is that of the source, not of the
  // target.
  NoteCopy(static_cast<int>(occurrences.size()));
  WriteOccurrences(tag, before, after,
                   !HasSelector(target->GetFieldRepeatition(), target->GetSubfield(), target->GetFieldFragment()) &&
                       !inGroup_);
}

void Kavro64Context::NoteCopy(int sourceCount) {
  // Inside a group a copy takes one occurrence a pass and keeps the group
  // going while the source has more.
  if (!inGroup_ || sourceCount == 0) return;
  limit_ = std::max(limit_, sourceCount);
  // With three source occurrences the limit is 3: passes 0 and 1 set hasMore_, pass 2 clears it.
  // This assigns the flag, so it also overrides what an earlier selection in the pass had set.
  hasMore_ = occurrence_ < limit_ - 1;
}

void Kavro64Context::WriteGlobal(int number, const std::vector<std::string>& occurrences) {
  Record* store = InitGlobalVar();
  if (!store) return;
  // An empty list removes the variable's field instead of storing one without occurrences.
  if (occurrences.empty()) {
    store->Clear(number);
  } else {
    store->PutField(number, occurrences);
  }
}

void Kavro64Context::SetGlobalVarValue(int number, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                                       ast::FieldFragment* fragment, const std::string& text) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(number, occurrences);
  // The list is edited locally and stored as a whole, so no positions are needed and an error
  // leaves the variable unchanged.
  const AssignResult r = AssignText(this, occurrences, text, Pass(), range, subfield, fragment);
  if (r.code != 0) {
    ReportAssignError(r.message);
    return;
  }
  WriteGlobal(number, occurrences);
}

void Kavro64Context::SetGlobalVarValue(const std::vector<std::string>& source, ast::FieldAssignSpec* from,
                                       ast::FieldAssignSpec* to) {
  std::vector<std::string> occurrences;
  GetGlobalVarField(to->GetTag(), occurrences);
  const AssignResult r = AssignCopy(this, occurrences, source, Pass(), *from, *to);
  if (r.code != 0) {
    ReportAssignError(r.message);
    return;
  }
  NoteCopy(static_cast<int>(source.size()));
  WriteGlobal(to->GetTag(), occurrences);
}

void Kavro64Context::AddRecordField(int tag, const std::string& text) {
  // The engine adds nothing for an empty text.
  const int rc =
      kavro_32::Kavrofldadd(space_, currShelf_, tag, -1, text.data(), static_cast<int>(text.size()));
  // For an empty text a nonzero result is therefore not an error.
  if (rc != 0 && !text.empty()) Fail(rc, "field " + std::to_string(tag) + " cannot be added: " + std::to_string(rc));
  RefreshCachedTag(tag);
}

void Kavro64Context::RemoveRecordField(int tag) {
  // Dropping the tag is enough here, with no reload, because RemoveField leaves no entry of it on
  // the shelf.
  if (fieldCache_) fieldCache_->Clear(tag);
  RemoveField(tag);
}

void Kavro64Context::RemoveRecordField(int tag, int occurrence) {
  if (occurrence < 1) return;
  std::vector<int> positions;
  GetFieldNum(space_, currShelf_, tag, positions);
  if (static_cast<size_t>(occurrence) > positions.size()) return;
  // The occurrence is 1-based and counts empty ones too: with positions 2 and 5, occurrence 2
  // deletes entry 5. Numbers out of range are ignored above.
  kavro_32::Kavrofldrep(space_, currShelf_, positions[static_cast<size_t>(occurrence - 1)], nullptr);
  RefreshCachedTag(tag);
}

void Kavro64Context::RemoveRecordFields() {
  ClearFieldCache();
  kavro_32::Kavrofldempty(space_, currShelf_);
}

}  // namespace xpft
