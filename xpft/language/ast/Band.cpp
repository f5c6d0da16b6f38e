#include "Expressions.h"

namespace xpft {
namespace ast {

bool Band::GetBoolVal(IPftContext* ctx) {
  if (!ops_.Left() || !ops_.Right()) return false;
  // Both sides run: the right one may print, assign or save.
  const bool left = ops_.Left()->GetBoolVal(ctx);
  const bool right = ops_.Right()->GetBoolVal(ctx);
  return left && right;
}

}  // namespace ast
}  // namespace xpft
