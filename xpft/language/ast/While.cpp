#include "Control.h"

namespace xpft {
namespace ast {
namespace {

// Puts back the while flag and clears EXIT and CONTINUE however the loop
// ends.
class WhileScope {
 public:
  explicit WhileScope(IPftContext* ctx) : ctx_(ctx), saved_(ctx->GetWhile()) {
    ctx_->SetWhile(true);
    ctx_->SetExit(false);
  }
  ~WhileScope() {
    ctx_->SetWhile(saved_);
    ctx_->SetExit(false);
    ctx_->SetContinue(false);
  }
  WhileScope(const WhileScope&) = delete;
  WhileScope& operator=(const WhileScope&) = delete;

 private:
  IPftContext* ctx_;
  bool saved_;
};

}  // namespace

void While::DoCmd(IPftContext* ctx) {
  if (!condition_ || !body_) return;
  const int limit = ctx->GetGroupMaxOccurrence();
  WhileScope scope(ctx);
  for (int i = 0;; ++i) {
    if (!condition_->GetBoolVal(ctx)) break;
    if (ctx->GetBreak() || ctx->GetExit()) break;
    ctx->SetContinue(false);
    body_->DoCmd(ctx);
    if (ctx->GetBreak() || ctx->GetExit()) break;
    // An error in the condition or the body ends the loop too: the lists
    // would stop at once on every further pass.
    if (ctx->GetErrorCode() != 0) break;
    if (i >= limit) {
      LogError(ctx, name_, "infinite loop detected", line_, column_, 57);
      break;
    }
  }
}

}  // namespace ast
}  // namespace xpft
