/*
 * Moves the print position to a fixed column, or logs a limit error when it exceeds
 * kMaxOutputColumn.
 */
#include "CommandList.h"
#include "Literals.h"

namespace xpft {
namespace ast {

void CmdC::DoCmd(IPftContext* ctx) {
  if (column_ > kMaxOutputColumn) {
    LogError(ctx, pos_.name, "column " + std::to_string(column_) + " too large", pos_.line, pos_.column,
             kErrorLimit);
    return;
  }
  ctx->SetPrintPosition(column_);
}

}  // namespace ast
}  // namespace xpft
