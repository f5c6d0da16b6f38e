/*
 * True when the left string follows the right in byte order; a missing operand gives false.
 */
#include "Expressions.h"

namespace xpft {
namespace ast {

bool Sgt::GetBoolVal(IPftContext* ctx) {
  bool ok = false;
  const int order = CompareStrings(ctx, ops_.Left(), ops_.Right(), ok);
  return ok && order > 0;
}

}  // namespace ast
}  // namespace xpft
