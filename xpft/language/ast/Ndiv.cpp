/*
 * Divides left by right; a missing operand logs an error and gives 0, while a zero divisor logs
 * one and gives the left value, so 7/0 is 7.
 */
#include "Expressions.h"

namespace xpft {
namespace ast {

long double Ndiv::GetNumVal(IPftContext* ctx) {
  if (!ops_.Left() || !ops_.Right()) {
    LogError(ctx, name_, "div command parse error", line_, column_, 62);
    return 0;
  }
  const long double left = ops_.Left()->GetNumVal(ctx);
  const long double right = ops_.Right()->GetNumVal(ctx);
  if (right == 0) {
    LogError(ctx, name_, "division by zero", line_, column_, 62);
    return left;
  }
  return left / right;
}

}  // namespace ast
}  // namespace xpft
