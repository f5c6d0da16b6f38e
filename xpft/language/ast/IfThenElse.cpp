/*
 * Evaluates the condition once and runs the matching branch; a missing branch prints nothing.
 */
#include "Control.h"

namespace xpft {
namespace ast {

void IfThenElse::DoCmd(IPftContext* ctx) {
  if (!condition_) return;
  CommandList* chosen = condition_->GetBoolVal(ctx) ? then_.get() : else_.get();
  if (chosen) RunBranch(ctx, chosen);
}

}  // namespace ast
}  // namespace xpft
