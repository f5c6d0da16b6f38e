/*
 * Selects field values for their presence rather than their text, which is cleared before the list
 * is returned. SelectDummy is shared with DummyNotSelect.
 */
#include "Field.h"
#include "Guards.h"

namespace xpft {
namespace ast {

void SelectDummy(IPftContext* ctx, int tag, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty) {
  if (ctx->GetIsRepGroupContext()) {
    ctx->GetValues(tag, range, subfield, fragment, out, withEmpty);
  } else {
    // Outside a repeat group a temporary one is opened, and its scope lasts just for this call;
    // inside one, the group already running is used.
    TemporaryRepGroup group(ctx);
    ctx->GetValues(tag, range, subfield, fragment, out, withEmpty);
  }
}

bool DummySelect::ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                              bool withEmpty, bool presentCounts) {
  return ctx->ExistsField(tag_, range, subfield, fragment, withEmpty, presentCounts);
}

void DummySelect::GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                            ValueList& out, bool withEmpty) {
  SelectDummy(ctx, tag_, range, subfield, fragment, out, withEmpty);
  // The empty values must go first: once the texts are cleared, this test could no longer tell
  // them apart.
  if (!withEmpty) DropEmptyValues(out);
  for (FieldSelectValue& v : out) v.ClearTextOnly();
}

int DummySelect::GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                                bool withEmpty) {
  return ctx->GetRepeatCount(tag_, range, subfield, fragment, withEmpty);
}

}  // namespace ast
}  // namespace xpft
