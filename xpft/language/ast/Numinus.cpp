#include "Expressions.h"

namespace xpft {
namespace ast {

long double Numinus::GetNumVal(IPftContext* ctx) { return operand_ ? -operand_->GetNumVal(ctx) : 0; }

}  // namespace ast
}  // namespace xpft
