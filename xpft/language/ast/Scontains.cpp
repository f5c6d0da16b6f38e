/*
 * Tests whether one string contains another, first byte for byte and then with both sides in upper
 * case.
 */
#include "Expressions.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {

bool ContainsText(const std::string& left, const std::string& right) {
  if (left.size() < right.size()) return false;
  // An empty text is contained only in another empty one, whereas find would report it at position
  // 0 of any text.
  if (right.empty()) return left.empty();
  if (left.find(right) != std::string::npos) return true;
  // Decoding and upper-casing are needed only when the exact search has missed.
  std::wstring l;
  std::wstring r;
  utils::TextUtil::ReadUTF8(left.data(), static_cast<int>(left.size()), l);
  utils::TextUtil::ReadUTF8(right.data(), static_cast<int>(right.size()), r);
  utils::StringUtils::ToUpper(l);
  utils::StringUtils::ToUpper(r);
  return l.find(r) != std::wstring::npos;
}

bool Scontains::GetBoolVal(IPftContext* ctx) {
  if (!ops_.Left() || !ops_.Right()) return false;
  std::string left;
  std::string right;
  ops_.Left()->GetStrVal(ctx, left);
  ops_.Right()->GetStrVal(ctx, right);
  return ContainsText(left, right);
}

}  // namespace ast
}  // namespace xpft
