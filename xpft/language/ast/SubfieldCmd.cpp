/*
 * Passes queries about a subfield on to the context. Existence and values are looked up under the
 * context's current tag with the caller's range, subfield and fragment, while the repeat count
 * depends on this object's own code alone.
 */
#include "FieldModel.h"

namespace xpft {
namespace ast {

SubfieldCmd::SubfieldCmd(char code, std::unique_ptr<SubfieldRepeat> range) : code_(code), range_(std::move(range)) {}

bool SubfieldCmd::ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield,
                              FieldFragment* fragment, bool withEmpty, bool presentCounts) {
  return ctx->ExistsField(ctx->GetTag(), range, subfield, fragment, withEmpty, presentCounts);
}

void SubfieldCmd::GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                            ValueList& out, bool withEmpty) {
  ctx->GetValues(ctx->GetTag(), range, subfield, fragment, out, withEmpty);
  // Filters the list itself, in addition to passing withEmpty to the context.
  if (!withEmpty) DropEmptyValues(out);
}

int SubfieldCmd::GetRepeatCount(IPftContext* ctx, FieldRepeat*, SubfieldCmd*, FieldFragment*, bool) {
  return ctx->GetSubfieldRepeatCount(code_);
}

}  // namespace ast
}  // namespace xpft
