/*
 * Adds two numeric operands, left evaluated first; a missing operand gives 0, not the other
 * operand's value.
 */
#include "Expressions.h"

namespace xpft {
namespace ast {

long double Nplus::GetNumVal(IPftContext* ctx) {
  if (!ops_.Left() || !ops_.Right()) return 0;
  const long double left = ops_.Left()->GetNumVal(ctx);
  const long double right = ops_.Right()->GetNumVal(ctx);
  return left + right;
}

}  // namespace ast
}  // namespace xpft
