/*
 * Compares two string operands and tests them for equality. With an operand missing, ok is false
 * and the returned 0 does not mean equal, so callers must check ok first.
 */
#include "Expressions.h"

namespace xpft {
namespace ast {

int CompareStrings(IPftContext* ctx, IString* left, IString* right, bool& ok) {
  ok = left && right;
  if (!ok) return 0;
  std::string a;
  std::string b;
  left->GetStrVal(ctx, a);
  right->GetStrVal(ctx, b);
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  return a.compare(b);
}

bool Seq::GetBoolVal(IPftContext* ctx) {
  bool ok = false;
  const int order = CompareStrings(ctx, ops_.Left(), ops_.Right(), ok);
  return ok && order == 0;
}

}  // namespace ast
}  // namespace xpft
