/*
 * Compares two numeric operands, left evaluated first; a missing operand makes the test false
 * without logging.
 */
#include "Expressions.h"

namespace xpft {
namespace ast {

bool Nlt::GetBoolVal(IPftContext* ctx) {
  if (!ops_.Left() || !ops_.Right()) return false;
  const long double left = ops_.Left()->GetNumVal(ctx);
  const long double right = ops_.Right()->GetNumVal(ctx);
  return left < right;
}

}  // namespace ast
}  // namespace xpft
