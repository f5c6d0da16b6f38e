#include "Field.h"

namespace xpft {
namespace ast {

bool GVarSelect::ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                             bool withEmpty, bool presentCounts) {
  if (tag_ == 0) return ctx->ExistsGlobalVar();
  return ctx->ExistsGlobalVar(tag_, range, subfield, fragment, withEmpty, presentCounts);
}

void GVarSelect::GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                           ValueList& out, bool withEmpty) {
  if (tag_ == 0) {
    ctx->GetGlobalVar(out);
  } else {
    ctx->GetGlobalVarValues(tag_, range, subfield, fragment, out, withEmpty);
  }
  if (!withEmpty) DropEmptyValues(out);
}

int GVarSelect::GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield,
                               FieldFragment* fragment, bool withEmpty) {
  if (tag_ == 0) {
    // G0 counts the values it selects: every non-empty value of every
    // global variable (one or none inside a group).
    ValueList all;
    ctx->GetGlobalVar(all);
    return static_cast<int>(all.size());
  }
  return ctx->GetGlobalVarRepeatCount(tag_, range, subfield, fragment, withEmpty);
}

}  // namespace ast
}  // namespace xpft
