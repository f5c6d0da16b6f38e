/*
 * Captures what DoCmd prints as the string value, with upper case off.
 */
#include "Guards.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

void IStringCommand::GetStrVal(IPftContext* ctx, std::string& out) {
  CaptureInto capture(ctx, &out, true);
  DoCmd(ctx);
}

}  // namespace ast
}  // namespace xpft
