/*
 * Inserts a fixed number of spaces, or logs a limit error and inserts none when above
 * kMaxOutputColumn.
 */
#include "CommandList.h"
#include "Literals.h"

namespace xpft {
namespace ast {

void CmdX::DoCmd(IPftContext* ctx) {
  if (count_ > kMaxOutputColumn) {
    LogError(ctx, pos_.name, "space count " + std::to_string(count_) + " too large", pos_.line, pos_.column,
             kErrorLimit);
    return;
  }
  ctx->InsertSpaces(count_);
}

}  // namespace ast
}  // namespace xpft
