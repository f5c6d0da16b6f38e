/*
 * Keeps a selected value's text in step with its flags, and filters lists of such values. The text
 * flag is stored apart from the text, so it can outlive a text cleared by ClearTextOnly.
 */
#include "FieldModel.h"

#include <algorithm>

namespace xpft {
namespace ast {

void FieldSelectValue::Reset() {
  text_.clear();
  present_ = false;
  hasText_ = false;
  occurrence_ = 0;
}

void FieldSelectValue::Reset(const std::string& text) { Reset(text, false); }

void FieldSelectValue::Reset(const std::string& text, bool present) {
  text_ = text;
  present_ = present;
  hasText_ = !text_.empty();
  occurrence_ = 0;
}

void FieldSelectValue::Reset(const std::string& source, size_t pos, size_t count, bool present) {
  text_.assign(source, pos, count);
  present_ = present;
  hasText_ = !text_.empty();
  occurrence_ = 0;
}

// Unlike the other resets this one keeps the text and derives hasText_ from it.
void FieldSelectValue::Reset(bool present) {
  present_ = present;
  hasText_ = !text_.empty();
  occurrence_ = 0;
}

// The flags are ORed, not derived from the joined text, so a value whose text was cleared still
// counts as having some. With no values the result is empty.
void FieldSelectValue::Reset(const std::vector<FieldSelectValue>& values) {
  std::string joined;
  bool present = false;
  bool hasText = false;
  for (const FieldSelectValue& v : values) {
    if (v.IsEmpty()) continue;
    joined += v.text_;
    present = present || v.present_;
    hasText = hasText || v.hasText_;
  }
  text_ = std::move(joined);
  present_ = present;
  hasText_ = hasText;
  occurrence_ = 0;
}

// The presence flag and occurrence number stay as they were.
void FieldSelectValue::SetValue(const std::string& text) {
  text_ = text;
  hasText_ = !text_.empty();
}

void DropEmptyValues(ValueList& values) {
  values.erase(std::remove_if(values.begin(), values.end(),
                              [](const FieldSelectValue& v) { return v.IsEmpty() || !v.Exists(false); }),
               values.end());
}

}  // namespace ast
}  // namespace xpft
