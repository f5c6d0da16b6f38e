/*
 * Turns a command list's output into a string: a lone unconditional literal is copied directly,
 * while other lists run with upper case off into a captured buffer.
 */
#include "CommandList.h"
#include "Guards.h"
#include "Literals.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

void ICommand::GetArguments(IPftContext* ctx, CommandList* list, std::string& out) {
  out.clear();
  if (!list) return;
  const auto& commands = list->GetList();
  if (commands.size() == 1 && commands[0]->GetType() == kKindUncondLiter) {
    out = static_cast<const UncondLiter*>(commands[0].get())->GetText();
    return;
  }
  CaptureInto capture(ctx, &out, true);
  list->DoCmd(ctx);
}

}  // namespace ast
}  // namespace xpft
