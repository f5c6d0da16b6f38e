/*
 * Turns an occurrence expression into an int by cutting its fraction: no expression gives -1,
 * while NaN or an out-of-range value gives INT32_MIN.
 */
#include <climits>
#include <cmath>

#include "FieldModel.h"

namespace xpft {
namespace ast {

int RangeIndex(INumeric* expr, IPftContext* ctx) {
  if (!expr) return -1;
  const long double v = std::trunc(expr->GetNumVal(ctx));
  if (!(v >= static_cast<long double>(INT32_MIN) && v <= static_cast<long double>(INT32_MAX))) return INT32_MIN;
  return static_cast<int>(v);
}

}  // namespace ast
}  // namespace xpft
