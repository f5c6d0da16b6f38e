/*
 * Runs the branch only when the condition holds, with the if-then-else flag set meanwhile and then
 * restored, so a nested branch leaves the outer one's setting alone.
 */
#include "Control.h"
#include "Guards.h"

namespace xpft {
namespace ast {

void RunBranch(IPftContext* ctx, CommandList* list) {
  FlagRestore restore(ctx, ctx->GetIfThenElse(), &IPftContext::SetIfThenElse);
  ctx->SetIfThenElse(true);
  list->DoCmd(ctx);
}

void IfThen::DoCmd(IPftContext* ctx) {
  if (!condition_) return;
  if (!condition_->GetBoolVal(ctx) || !then_) return;
  RunBranch(ctx, then_.get());
}

}  // namespace ast
}  // namespace xpft
