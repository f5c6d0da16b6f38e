/*
 * Tests whether a field is present, with one helper for the plain and the negated form; without a
 * field both are false.
 */
#include "Field.h"
#include "Guards.h"

namespace xpft {
namespace ast {

bool PresenceTest(IPftContext* ctx, Field* field, bool group, bool negate) {
  if (!field) return false;
  bool exists;
  if (!group) {
    exists = field->Exists(ctx, false);
  } else if (ctx->GetIsRepGroupContext() || field->GetFieldRepeatition()) {
    exists = field->Exists(ctx, true);
  } else {
    // Must stay alive during the Exists call below.
    TemporaryRepGroup temporary(ctx);
    exists = field->Exists(ctx, true);
  }
  return negate ? !exists : exists;
}

bool BfncP::GetBoolVal(IPftContext* ctx) { return PresenceTest(ctx, field_.get(), group_, false); }

}  // namespace ast
}  // namespace xpft
