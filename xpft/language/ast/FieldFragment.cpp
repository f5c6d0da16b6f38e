/*
 * Classifies a fragment by which of its two numbers are given, a negative one counting as not
 * given.
 */
#include "FieldModel.h"

namespace xpft {
namespace ast {

// For example (5, -1) is kind 2, from character 5 to the end; two negatives leave kind 0.
FieldFragment::FieldFragment(int offset, int length) {
  if (offset >= 0 && length >= 0) {
    kind_ = 1;
    offset_ = offset;
    length_ = length;
  } else if (offset >= 0) {
    kind_ = 2;
    offset_ = offset;
    length_ = -1;
  } else if (length >= 0) {
    kind_ = 3;
    offset_ = 0;
    length_ = length;
  }
}

std::unique_ptr<FieldFragment> FieldFragment::Clone() const { return std::make_unique<FieldFragment>(*this); }

}  // namespace ast
}  // namespace xpft
