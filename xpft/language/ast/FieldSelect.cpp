/*
 * Answers the v selector's questions by asking the context for the tag's values. Tag 0 means the
 * record as a whole, and there the range, subfield and fragment are ignored.
 */
#include "Field.h"

namespace xpft {
namespace ast {

bool FieldSelect::ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                              bool withEmpty, bool presentCounts) {
  if (tag_ == 0) return ctx->ExistsRecord();
  return ctx->ExistsField(tag_, range, subfield, fragment, withEmpty, presentCounts);
}

void FieldSelect::GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                            ValueList& out, bool withEmpty) {
  if (tag_ == 0) {
    ctx->GetRecord(out);
  } else {
    ctx->GetValues(tag_, range, subfield, fragment, out, withEmpty);
  }
  // This filter covers both branches, so a value that is present but has no text is dropped too.
  if (!withEmpty) DropEmptyValues(out);
}

int FieldSelect::GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                                bool withEmpty) {
  // With tag 0 the result counts fields, not occurrences of one field.
  if (tag_ == 0) return ctx->GetFieldCount();
  return ctx->GetRepeatCount(tag_, range, subfield, fragment, withEmpty);
}

}  // namespace ast
}  // namespace xpft
