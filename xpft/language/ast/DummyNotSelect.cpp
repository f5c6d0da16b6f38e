/*
 * Mirrors DummySelect for absent fields: existence is negated and, unless empty values are wanted,
 * only values without text are kept.
 */
#include <algorithm>

#include "Field.h"

namespace xpft {
namespace ast {

bool DummyNotSelect::ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield,
                                 FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  return !ctx->ExistsField(tag_, range, subfield, fragment, withEmpty, presentCounts);
}

void DummyNotSelect::GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                               ValueList& out, bool withEmpty) {
  SelectDummy(ctx, tag_, range, subfield, fragment, out, withEmpty);
  if (!withEmpty) {
    // The test is the reverse of dropping empty values, and it must come before the texts are
    // cleared below.
    out.erase(std::remove_if(out.begin(), out.end(), [](const FieldSelectValue& v) { return v.HasText(); }),
              out.end());
  }
  for (FieldSelectValue& v : out) v.ClearTextOnly();
}

int DummyNotSelect::GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield,
                                   FieldFragment* fragment, bool withEmpty) {
  // Not negated: this passes on the context's own count, just as DummySelect does.
  return ctx->GetRepeatCount(tag_, range, subfield, fragment, withEmpty);
}

}  // namespace ast
}  // namespace xpft
