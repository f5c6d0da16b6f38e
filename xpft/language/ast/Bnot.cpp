#include "Expressions.h"

namespace xpft {
namespace ast {

bool Bnot::GetBoolVal(IPftContext* ctx) { return operand_ ? !operand_->GetBoolVal(ctx) : false; }

}  // namespace ast
}  // namespace xpft
