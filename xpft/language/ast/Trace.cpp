/*
 * Runs a format under a FreshOutput guard, takes the text it printed and logs it on the trace
 * channel, after an optional name and before the line and column.
 */
#include "External.h"
#include "Guards.h"
#include "XpftLog.h"

namespace xpft {
namespace ast {

void RunIntoText(IPftContext* ctx, CommandList* list, std::string& out) {
  FreshOutput fresh(ctx);
  if (list) list->DoCmd(ctx);
  // Read while the guard is still in scope.
  ctx->GetText(out);
}

void Trace::DoCmd(IPftContext* ctx) {
  std::string text;
  RunIntoText(ctx, text_.get(), text);
  std::string message;
  if (!name_.empty()) {
    message = name_;
    message += ": ";
  }
  message += text;
  message += " at line ";
  message += std::to_string(line_);
  message += ", column ";
  message += std::to_string(column_);
  WriteLog(LogChannel::kTrace, ctx->GetAppPrefix(), message);
}

}  // namespace ast
}  // namespace xpft
