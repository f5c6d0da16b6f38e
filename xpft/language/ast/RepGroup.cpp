/*
 * Runs a group's commands once per occurrence until the context reports no further occurrence, an
 * error or too many passes. A scope object pairs the Begin and End calls, so each way out of the
 * loop closes the group.
 */
#include "Control.h"

namespace xpft {
namespace ast {
namespace {

class GroupScope {
 public:
  explicit GroupScope(IPftContext* ctx) : ctx_(ctx) { ctx_->BeginRepGroup(); }
  ~GroupScope() { ctx_->EndRepGroup(); }
  GroupScope(const GroupScope&) = delete;
  GroupScope& operator=(const GroupScope&) = delete;

 private:
  IPftContext* ctx_;
};

}  // namespace

void RepGroup::DoCmd(IPftContext* ctx) {
  if (!commands_) return;
  if (ctx->GetIsRepGroupContext()) {
    LogError(ctx, name_, "nested repeatable group not allowed", line_, column_, 2);
    return;
  }
  GroupScope scope(ctx);
  for (;;) {
    ctx->StartRepGroup();
    commands_->DoCmd(ctx);
    ctx->NextRepGroup();
    const int limit = ctx->GetGroupMaxOccurrence();
    // A limit of 0 or less turns this check off.
    if (limit > 0 && limit < ctx->GetCurrentOccurrence()) {
      LogError(ctx, name_, "infinite repeatable group detected", line_, column_, 57);
      break;
    }
    if (ctx->GetErrorCode() != 0) break;
    if (!ctx->GetHasMoreOccurrence()) break;
  }
}

}  // namespace ast
}  // namespace xpft
