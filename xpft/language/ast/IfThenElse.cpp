#include "Control.h"

namespace xpft {
namespace ast {

IfThenElse::~IfThenElse() {
  delete condition_;
  delete then_;
  delete else_;
}

void IfThenElse::DoCmd(IPftContext* ctx) {
  if (!condition_) return;
  CommandList* chosen = condition_->GetBoolVal(ctx) ? then_ : else_;
  if (chosen) RunBranch(ctx, chosen);
}

}  // namespace ast
}  // namespace xpft
