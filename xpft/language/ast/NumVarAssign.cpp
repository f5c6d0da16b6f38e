#include "Variables.h"

namespace xpft {
namespace ast {

void NumVarAssign::DoCmd(IPftContext* ctx) {
  if (value_) ctx->SetNumVar(number_, value_->GetNumVal(ctx));
}

}  // namespace ast
}  // namespace xpft
