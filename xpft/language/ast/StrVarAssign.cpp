/*
 * Runs a command list into a fresh output and stores its text in a numbered string variable. The
 * variable is set only after the list has run, so the list can still read the old value.
 */
#include "Guards.h"
#include "Variables.h"

namespace xpft {
namespace ast {

void CaptureValue(IPftContext* ctx, CommandList* list, std::string& out) {
  FreshOutput fresh(ctx);
  if (list) list->DoCmd(ctx);
  ctx->GetText(out);
}

void StrVarAssign::DoCmd(IPftContext* ctx) {
  std::string text;
  CaptureValue(ctx, value_.get(), text);
  ctx->SetStrVar(number_, text);
}

}  // namespace ast
}  // namespace xpft
