// The descriptors every field reference carries (occurrence range, subfield
// selector with its own range, character fragment, output indent), the
// selected value and the two sides of an occurrence-wise assignment. The
// parser builds them; the selection engine reads them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PftExpr.h"

namespace xpft {
namespace ast {

// The index a range expression gives (see OccurrenceRange::GetStartIndex).
int RangeIndex(INumeric* expr, IPftContext* ctx);

// An occurrence range, [k], [k..m], [k..], [LAST], [k..LAST] or the empty
// [] of an assignment target; Kind tells field from subfield ranges. In the
// one-number forms [k] and [LAST] the end is the start's expression itself.
template <int Kind>
class OccurrenceRange : public PftExpr {
 public:
  OccurrenceRange(std::unique_ptr<INumeric> start, bool startLast, std::unique_ptr<INumeric> end, bool endLast)
      : start_(std::move(start)),
        startLast_(startLast),
        end_(std::move(end)),
        endLast_(endLast),
        append_(!start_ && !end_ && !startLast && !endLast) {}
  // The one-number form: [k], or [LAST] when last is set.
  OccurrenceRange(std::unique_ptr<INumeric> single, bool last)
      : start_(std::move(single)), startLast_(last), endIsStart_(true), append_(!start_ && !last) {}

  int GetType() const override { return Kind; }
  // The expression's value truncated toward zero; -1 without expression;
  // INT32_MIN when the value is outside the int32 range.
  int GetStartIndex(IPftContext* ctx) const { return RangeIndex(start_.get(), ctx); }
  int GetEndIndex(IPftContext* ctx) const { return RangeIndex(End(), ctx); }
  bool GetStartIndexLastOcc() const { return startLast_; }
  bool GetEndIndexLastOcc() const { return endLast_; }
  bool GetAppend() const { return append_; }
  bool HasEnd() const { return End() != nullptr; }

 private:
  INumeric* End() const { return endIsStart_ ? start_.get() : end_.get(); }
  std::unique_ptr<INumeric> start_;
  bool startLast_;
  std::unique_ptr<INumeric> end_;
  bool endLast_ = false;
  bool endIsStart_ = false;
  bool append_ = false;
};

class FieldRepeat : public OccurrenceRange<kKindFieldRepeat> {
 public:
  using OccurrenceRange::OccurrenceRange;
};

class SubfieldRepeat : public OccurrenceRange<kKindSubfieldRepeat> {
 public:
  using OccurrenceRange::OccurrenceRange;
};

// The ISelect overrides every concrete selector declares; each defines them
// in its own source file.
#define KAVRO_SELECT_OVERRIDES                                                                              \
  bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,  \
                   bool withEmpty, bool presentCounts) override;                                          \
  void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,    \
                 ValueList& out, bool withEmpty) override;                                                \
  int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment, \
                     bool withEmpty) override;

// The subfield selector ^x. Codes match in either case.
class SubfieldCmd : public ISelect {
 public:
  SubfieldCmd(char code, std::unique_ptr<SubfieldRepeat> range);

  int GetType() const override { return kKindSubfieldCmd; }
  char GetSubfield() const { return code_; }
  SubfieldRepeat* GetSubfieldRepeatition() const { return range_.get(); }
  int GetTag() const override { return 0; }
  KAVRO_SELECT_OVERRIDES

 private:
  char code_;
  std::unique_ptr<SubfieldRepeat> range_;
};

// A piece of a value counted in UTF-8 characters: *offset.length.
class FieldFragment : public PftExpr {
 public:
  FieldFragment() = default;
  FieldFragment(int offset, int length);
  int GetType() const override { return kKindFieldFragment; }
  int GetKind() const { return kind_; }
  int GetOffset() const { return offset_; }
  void SetOffset(int offset) { offset_ = offset; }
  int GetLength() const { return length_; }
  std::unique_ptr<FieldFragment> Clone() const;

 private:
  int32_t kind_ = 0;  // 0 none, 1 offset and length, 2 offset only, 3 length only
  int32_t offset_ = 0;
  int32_t length_ = 0;  // -1: to the end
};

class FieldIndent : public PftExpr {
 public:
  FieldIndent(int firstLine, int nextLines) : first_(firstLine), next_(nextLines) {}
  int GetType() const override { return kKindFieldIndent; }
  int GetIndentFirstLine() const { return first_; }
  int GetIndentNextLines() const { return next_; }

 private:
  int32_t first_;
  int32_t next_;
};

// One selected value.
class FieldSelectValue {
 public:
  FieldSelectValue() = default;
  explicit FieldSelectValue(const std::string& text) { Reset(text); }
  FieldSelectValue(const std::string& text, bool present) { Reset(text, present); }
  explicit FieldSelectValue(const std::vector<FieldSelectValue>& values) { Reset(values); }

  void Reset();
  void Reset(const std::string& text);
  void Reset(const std::string& text, bool present);
  void Reset(bool present);
  // Reset to count bytes of source from pos, reusing the text's buffer.
  void Reset(const std::string& source, size_t pos, size_t count, bool present);
  // Joins the non-empty values in order, ORing their flags.
  void Reset(const std::vector<FieldSelectValue>& values);
  void SetValue(const std::string& text);
  void ClearTextOnly() { text_.clear(); }
  void SetOcc(uint64_t occurrence) { occurrence_ = occurrence; }

  std::string& GetValue() { return text_; }
  const std::string& GetValue() const { return text_; }
  uint64_t GetOcc() const { return occurrence_; }
  bool IsPresent() const { return present_; }
  bool HasText() const { return hasText_; }
  bool Exists(bool presentCounts) const { return hasText_ || (presentCounts && present_); }
  bool IsEmpty() const { return text_.empty() && !hasText_ && !present_; }

 private:
  std::string text_;
  bool present_ = false;
  bool hasText_ = false;
  uint64_t occurrence_ = 0;
};

// One side of an occurrence-wise assignment; borrows its descriptors.
struct FieldAssignSpec {
  FieldAssignSpec(int tag, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment)
      : tag_(tag), range_(range), subfield_(subfield), fragment_(fragment) {}
  int GetTag() const { return tag_; }
  FieldRepeat* GetFieldRepeatition() const { return range_; }
  SubfieldCmd* GetSubfield() const { return subfield_; }
  FieldFragment* GetFieldFragment() const { return fragment_; }

  int32_t tag_;
  FieldRepeat* range_;
  SubfieldCmd* subfield_;
  FieldFragment* fragment_;
};

}  // namespace ast

// A list of selected values. clear() keeps the values and their text
// buffers for reuse, so a node that selects again and again allocates
// nothing once the list has grown.
class ValueList {
 public:
  using value_type = ast::FieldSelectValue;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.begin() + static_cast<std::ptrdiff_t>(size_); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.begin() + static_cast<std::ptrdiff_t>(size_); }
  value_type& operator[](size_t i) { return items_[i]; }
  const value_type& operator[](size_t i) const { return items_[i]; }
  value_type& front() { return items_[0]; }
  value_type& back() { return items_[size_ - 1]; }

  // A fresh (reset) value at the end.
  value_type& Append() {
    if (size_ < items_.size()) {
      items_[size_].Reset();
    } else {
      items_.emplace_back();
    }
    return items_[size_++];
  }
  void push_back(const value_type& v) { Append() = v; }
  void push_back(value_type&& v) { Append() = std::move(v); }
  value_type& emplace_back() { return Append(); }
  value_type& emplace_back(const std::string& text) {
    value_type& v = Append();
    v.Reset(text);
    return v;
  }
  value_type& emplace_back(const std::string& text, bool present) {
    value_type& v = Append();
    v.Reset(text, present);
    return v;
  }
  // Removes [first, last), keeping the order of the rest.
  iterator erase(iterator first, iterator last) {
    iterator e = end();
    iterator kept = std::move(last, e, first);
    size_ = static_cast<size_t>(kept - items_.begin());
    return first;
  }

 private:
  std::vector<value_type> items_;
  size_t size_ = 0;
};

namespace ast {

// Removes the values that are empty or have no text (the filter of the
// selectors when empty occurrences are not asked for).
void DropEmptyValues(ValueList& values);

}  // namespace ast
}  // namespace xpft
