/*
 * Keeps a record in memory as lists of occurrences keyed by tag, and computes sums, differences,
 * intersections and orderings of string lists. Load walks the entries of a shelf and makes one
 * RecordField per tag; in lazy mode the field stays unfilled until a method first needs its
 * values, and then it rereads the shelf itself. The field map is null until something is loaded or
 * written, so readers test it and writers create it. Adding, replacing or inserting occurrences
 * goes through NoteChange, which stops the cached positions of non-empty occurrences from going
 * stale.
 */
#include "Record.h"

#include <algorithm>
#include <utility>

#include "FieldSelection.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "space.h"

namespace xpft {

namespace {

// Without a space or an application context the answer is false, so such fields are filled at
// once.
bool LazyOption(const kavro_01::TKavroSpace* space) {
  return space != nullptr && space->app != nullptr && space->app->xpftCacheMode == app::RecordCacheOpt::kLazy;
}

// Marks the values of b that a value of a matched; calls keep(value of a,
// matched) for each value of a in order.
template <class Keep>
void MatchAgainst(const std::vector<std::string>& a, const std::vector<std::string>& b, Keep keep) {
  // Each element of b can be used up by one value of a only, so duplicates are counted, not
  // merged. With a = x, x, y and b = x, z, the first x matches and the second x and y do not.
  std::vector<bool> used(b.size(), false);
  for (const std::string& value : a) {
    bool matched = false;
    for (size_t j = 0; j < b.size(); ++j) {
      if (!used[j] && b[j] == value) {
        used[j] = true;
        matched = true;
        break;
      }
    }
    keep(value, matched);
  }
}

std::wstring UpperWide(const std::string& text) {
  std::wstring wide;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), wide);
  utils::StringUtils::ToUpper(wide);
  return wide;
}

}  // namespace

// ---- RecordField ----

RecordField::RecordField(int tag, kavro_01::TKavroSpace* space, int shelf)
    : lazy_(LazyOption(space)), tag_(tag), space_(space), shelf_(shelf) {}

// Fills the field from its shelf on first use. The values are read now, not at Load time, so the
// shelf must still hold the same record when a lazy field is first touched.
void RecordField::LazyLoad() {
  if (!lazy_) return;
  // Must be cleared before the loop: AddOcc calls LazyLoad again, and a flag still set would
  // recurse without end.
  lazy_ = false;
  const int n = kavro_32::Kavronfields(space_, shelf_);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space_, shelf_, i, tag, length);
    if (tag == tag_ && value != nullptr) AddOcc(value, static_cast<size_t>(length));
  }
}

// Called after a change to the occurrences. hasEmpty_ stays set even when the last empty text is
// overwritten; that costs only a rebuilt position list, not a wrong result. While it is unset no
// positions have been built through GetNonEmptyPositions, so there is nothing to drop.
void RecordField::NoteChange(bool empty) {
  if (empty) hasEmpty_ = true;
  if (hasEmpty_) {
    nonEmptyBuilt_ = false;
    nonEmpty_.clear();
  }
}

void RecordField::Clear() {
  // Turning lazy_ off keeps a cleared field empty; otherwise the next access would load the
  // shelf's values again.
  lazy_ = false;
  occurrences_.clear();
  nonEmpty_.clear();
  nonEmptyBuilt_ = false;
  hasEmpty_ = false;
}

void RecordField::AddOcc(const char* bytes, size_t length) {
  LazyLoad();
  if (occurrences_.empty()) occurrences_.reserve(10);
  occurrences_.emplace_back(bytes, length);
  // The length is tested first, so bytes is not read for a zero-length value.
  NoteChange(length == 0 || bytes[0] == '\0');
}

void RecordField::AddOcc(const std::vector<std::string>& occurrences) {
  LazyLoad();
  occurrences_.insert(occurrences_.end(), occurrences.begin(), occurrences.end());
  NoteChange(std::any_of(occurrences.begin(), occurrences.end(), [](const std::string& s) { return s.empty(); }));
}

void RecordField::PutOcc(int index, const std::string& text) {
  LazyLoad();
  // An index outside the list is ignored; replacing never lengthens the list.
  if (index < 0 || static_cast<size_t>(index) >= occurrences_.size()) return;
  occurrences_[static_cast<size_t>(index)] = text;
  NoteChange(text.empty());
}

// An index at or past the end appends and a negative one does nothing. Even a non-empty text
// shifts the later occurrences, so cached positions have to be rebuilt.
void RecordField::InsertOcc(int index, const std::string& text) {
  LazyLoad();
  if (index < 0) return;
  if (static_cast<size_t>(index) < occurrences_.size()) {
    occurrences_.insert(occurrences_.begin() + index, text);
  } else {
    occurrences_.push_back(text);
  }
  NoteChange(text.empty());
}

const std::vector<std::string>& RecordField::GetOcc() {
  LazyLoad();
  return occurrences_;
}

void RecordField::FillNonEmpty() {
  LazyLoad();
  if (nonEmptyBuilt_) return;
  nonEmpty_.clear();
  for (size_t i = 0; i < occurrences_.size(); ++i) {
    if (!occurrences_[i].empty()) nonEmpty_.push_back(static_cast<uint32_t>(i));
  }
  nonEmptyBuilt_ = true;
}

// Null means that no empty occurrence was noted and all of them count, not that there are none.
// For "a", "", "b" the result is 0 and 2. The list belongs to the field and is outdated by its
// next change.
const std::vector<uint32_t>* RecordField::GetNonEmptyPositions() {
  LazyLoad();
  if (!hasEmpty_) return nullptr;
  FillNonEmpty();
  return &nonEmpty_;
}

std::vector<std::string> RecordField::GetOccNonEmpty() {
  const std::vector<uint32_t>* positions = GetNonEmptyPositions();
  // Without noted empties the whole list is copied and no positions are built.
  if (!positions) return occurrences_;
  std::vector<std::string> out;
  out.reserve(positions->size());
  for (uint32_t i : *positions) out.push_back(occurrences_[i]);
  return out;
}

int RecordField::GetCount() {
  LazyLoad();
  return static_cast<int>(occurrences_.size());
}

int RecordField::GetCountNonEmpty() {
  const std::vector<uint32_t>* positions = GetNonEmptyPositions();
  return static_cast<int>(positions ? positions->size() : occurrences_.size());
}

// ---- Record ----

void Record::Clear() { fields_.reset(); }

void Record::Clear(int tag) {
  if (fields_) fields_->erase(tag);
}

// Finds the field or creates it, so calling this for a missing tag adds the tag to the record.
RecordField& Record::Field(int tag) {
  if (!fields_) fields_ = std::make_unique<FieldMap>();
  std::shared_ptr<RecordField>& field = (*fields_)[tag];
  if (!field) field = std::make_shared<RecordField>();
  return *field;
}

// Adds the shelf's entries to the map, skipping tags below 1 and null values. An onlyTag of 0
// takes all tags. The map must already exist.
void Record::ReadEntries(kavro_01::TKavroSpace* space, int shelf, int onlyTag) {
  const bool lazy = LazyOption(space);
  const int n = kavro_32::Kavronfields(space, shelf);
  RecordField* field = nullptr;
  int fieldTag = 0;
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (tag < 1 || value == nullptr || (onlyTag != 0 && tag != onlyTag)) continue;
    // The field is looked up again only when the tag changes, which spares a map search for runs
    // of the same tag. A tag that returns later finds its existing field.
    if (field == nullptr || tag != fieldTag) {
      std::shared_ptr<RecordField>& slot = (*fields_)[tag];
      if (!slot) slot = std::make_shared<RecordField>(tag, space, shelf);
      field = slot.get();
      fieldTag = tag;
    }
    // In lazy mode creating the field is enough. Adding here would first trigger its LazyLoad and
    // then store the value a second time.
    if (!lazy) field->AddOcc(value, static_cast<size_t>(length));
  }
}

void Record::Load(kavro_01::TKavroSpace* space, int shelf) {
  if (fields_) {
    fields_->clear();
  } else {
    fields_ = std::make_unique<FieldMap>();
  }
  ReadEntries(space, shelf, 0);
}

// Replaces one tag and leaves the others as they are. A tag below 1 is only erased, never read,
// since 0 would make ReadEntries take every tag.
void Record::Load(kavro_01::TKavroSpace* space, int shelf, int tag) {
  if (fields_) {
    fields_->erase(tag);
  } else {
    fields_ = std::make_unique<FieldMap>();
  }
  if (tag >= 1) ReadEntries(space, shelf, tag);
}

RecordField* Record::GetField(int tag) {
  if (!fields_) return nullptr;
  auto it = fields_->find(tag);
  return it == fields_->end() ? nullptr : it->second.get();
}

// The returned pointer keeps the field alive after the record drops or replaces it, which the
// plain pointer from GetField does not.
std::shared_ptr<RecordField> Record::ShareField(int tag) {
  if (!fields_) return nullptr;
  auto it = fields_->find(tag);
  return it == fields_->end() ? nullptr : it->second;
}

// Counts tags, whereas the overload with a tag counts that field's occurrences.
int Record::GetFieldCount() const { return fields_ ? static_cast<int>(fields_->size()) : 0; }

int Record::GetFieldCount(int tag) {
  RecordField* field = GetField(tag);
  return field ? field->GetCount() : 0;
}

// Sums occurrences over all tags, which makes every lazy field load.
int Record::GetFieldCountNonEmpty() {
  if (!fields_) return 0;
  int count = 0;
  for (auto& entry : *fields_) count += entry.second->GetCountNonEmpty();
  return count;
}

int Record::GetFieldCountNonEmpty(int tag) {
  RecordField* field = GetField(tag);
  return field ? field->GetCountNonEmpty() : 0;
}

// Appends to tags without clearing it first.
void Record::GetFieldTags(std::vector<int>& tags) const {
  if (!fields_) return;
  for (const auto& entry : *fields_) tags.push_back(entry.first);
}

// Puts a new field in the map instead of changing the old one, so a holder from ShareField keeps
// the old values. An empty list still leaves the tag present, with no occurrences.
void Record::PutField(int tag, const std::vector<std::string>& occurrences) {
  if (!fields_) fields_ = std::make_unique<FieldMap>();
  auto field = std::make_shared<RecordField>();
  field->AddOcc(occurrences);
  (*fields_)[tag] = std::move(field);
}

void Record::PutField(int tag, const std::string& text) {
  std::vector<std::string> lines;
  SplitLines(text, lines);
  PutField(tag, lines);
}

void Record::AddField(int tag, const std::vector<std::string>& occurrences) { Field(tag).AddOcc(occurrences); }

void Record::AddField(int tag, const std::string& text) {
  std::vector<std::string> lines;
  SplitLines(text, lines);
  AddField(tag, lines);
}

// Each value goes one place further, which keeps their order: x, y inserted at 1 into a, b gives
// a, x, y, b. A position past the end appends them in order.
void Record::InsertField(int tag, int position, const std::vector<std::string>& occurrences) {
  RecordField& field = Field(tag);
  for (size_t i = 0; i < occurrences.size(); ++i) field.InsertOcc(position + static_cast<int>(i), occurrences[i]);
}

void Record::InsertField(int tag, int position, const std::string& text) {
  std::vector<std::string> lines;
  SplitLines(text, lines);
  InsertField(tag, position, lines);
}

void Record::AddEmptyField(int tag) { Field(tag).AddOcc("", 0); }

// ---- List operations ----

void Record::Add(const std::vector<std::string>& a, const std::vector<std::string>& b,
                 std::vector<std::string>& out) {
  // Starts from all of b and appends the values of a left unmatched: a = x, x, y and b = x, z give
  // x, z, x, y. As in Subtract and Multiply, out must be neither a nor b, because it is
  // overwritten before they are read.
  out = b;
  MatchAgainst(a, b, [&out](const std::string& value, bool matched) {
    if (!matched) out.push_back(value);
  });
}

void Record::Subtract(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      std::vector<std::string>& out) {
  out.clear();
  MatchAgainst(a, b, [&out](const std::string& value, bool matched) {
    if (!matched) out.push_back(value);
  });
}

void Record::Multiply(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      std::vector<std::string>& out) {
  out.clear();
  MatchAgainst(a, b, [&out](const std::string& value, bool matched) {
    if (matched) out.push_back(value);
  });
}

// Reduces the list to distinct values, ignoring case, and orders them by mode. The first spelling
// seen represents its value, so "Ab", "AB" gives "Ab" with one repeat. Entries point into list, so
// out must be another vector.
void Record::Origin(const std::vector<std::string>& list, OriginSortMode mode, std::vector<std::string>& out) {
  out.clear();
  // First string of each value (by its upper-cased wide form), in input
  // order, with the count of the later strings of the same value.
  struct Distinct {
    const std::string* text;
    std::wstring upper;
    int repeats;
  };
  std::vector<Distinct> distinct;
  std::unordered_map<std::wstring, size_t> seen;
  for (const std::string& text : list) {
    std::wstring upper = UpperWide(text);
    auto it = seen.find(upper);
    if (it != seen.end()) {
      ++distinct[it->second].repeats;
      continue;
    }
    // The map takes its copy of the key before the next line moves upper away; the stored index is
    // where that entry is about to land.
    seen.emplace(upper, distinct.size());
    distinct.push_back({&text, std::move(upper), 0});
  }
  switch (mode) {
    case kOriginInputOrder:
      for (const Distinct& d : distinct) out.push_back(*d.text);
      return;
    case kOriginAscending:
    case kOriginDescending: {
      std::vector<std::pair<std::wstring, std::wstring>> pairs;
      pairs.reserve(distinct.size());
      // Pairs the original wide text, which is output, with its upper-cased form for the
      // comparison.
      for (Distinct& d : distinct) {
        std::wstring wide;
        utils::TextUtil::ReadUTF8(d.text->data(), static_cast<int>(d.text->size()), wide);
        pairs.emplace_back(std::move(wide), std::move(d.upper));
      }
      std::stable_sort(pairs.begin(), pairs.end(), app::LocaleLessThanPairSecondW);
      if (mode == kOriginDescending) std::reverse(pairs.begin(), pairs.end());
      for (const auto& p : pairs) {
        std::string text;
        utils::TextUtil::ConvertToUTF8(p.first, text);
        out.push_back(std::move(text));
      }
      return;
    }
    case kOriginRarestFirst:
    case kOriginMostFrequentFirst:
      // A stable order by count: equal counts keep their first-seen order.
      std::stable_sort(distinct.begin(), distinct.end(),
                       [](const Distinct& x, const Distinct& y) { return x.repeats < y.repeats; });
      // Reversing turns ties round as well: x, y, y, z is first ordered x, z, y and then becomes
      // y, z, x.
      if (mode == kOriginMostFrequentFirst) std::reverse(distinct.begin(), distinct.end());
      for (const Distinct& d : distinct) out.push_back(*d.text);
      return;
  }
}

// Keeps duplicates, unlike Origin. The input is fully converted before out is cleared, so both may
// be the same vector.
void Record::Sort(const std::vector<std::string>& list, bool descending, std::vector<std::string>& out) {
  std::vector<std::wstring> wide(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    utils::TextUtil::ReadUTF8(list[i].data(), static_cast<int>(list[i].size()), wide[i]);
  }
  std::sort(wide.begin(), wide.end(), app::LocaleLessThanW);
  if (descending) std::reverse(wide.begin(), wide.end());
  out.clear();
  out.reserve(wide.size());
  for (const std::wstring& w : wide) {
    std::string text;
    utils::TextUtil::ConvertToUTF8(w, text);
    out.push_back(std::move(text));
  }
}

}  // namespace xpft
