#include "CommandList.h"

#include <exception>
#include <new>

namespace xpft {
namespace ast {

std::vector<const PftExpr*> CommandList::GetOperands() const {
  std::vector<const PftExpr*> operands;
  operands.reserve(list_.size());
  for (const auto& command : list_) operands.push_back(command.get());
  return operands;
}

void CommandList::DoCmd(IPftContext* ctx) {
  for (const std::unique_ptr<ICommand>& command : list_) {
    const int kind = command->GetType();
    if (kind == kKindBreak) {
      if (ctx->GetIsRepGroupContext()) {
        ctx->SetHasMoreOccurrence(false);
        // Inside IF in a group BREAK only ends the branch and the pass.
        if (ctx->GetIfThenElse()) return;
      }
      ctx->SetBreak(true);
      return;
    }
    if (ctx->GetWhile()) {
      if (kind == kKindExit) {
        ctx->SetExit(true);
        return;
      }
      if (kind == kKindContinue) {
        ctx->SetContinue(true);
        return;
      }
      if (ctx->GetExit() || ctx->GetContinue()) return;
    }
    if (ctx->GetErrorCode() != 0) return;
    if (ctx->GetBreak()) return;
    // A node that fails unexpectedly ends the run with a runtime error; the
    // guards inside the node have restored the context's state by now.
    try {
      command->DoCmd(ctx);
    } catch (const std::bad_alloc&) {
      LogError(ctx, "", "out of memory", 0, 0, kErrorLimit);
      return;
    } catch (const std::exception& e) {
      LogError(ctx, "", std::string("internal error: ") + e.what(), 0, 0, kErrorLimit);
      return;
    }
  }
}

}  // namespace ast
}  // namespace xpft
