/*
 * Shared steps of the record updates: Mode settles and checks the mode, and Report turns a result
 * code into a logged error.
 */
#include <cmath>

#include "CommandList.h"
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

int RecordUpdate::Mode(IPftContext* ctx, const char* function) {
  long double mode = modeConst_;
  // An expression overrides the constant and loses its fraction: 2.9 is mode 2, while 0.9 becomes
  // 0 and is refused.
  if (modeExpr_) mode = std::trunc(modeExpr_->GetNumVal(ctx));
  // Written as a negation so that NaN is refused too.
  if (!(mode >= kUpdMst && mode <= kUpdAll)) {
    // An unknown mode does nothing rather than something unintended.
    const std::string shown = std::isfinite(static_cast<double>(mode))
                                  ? std::to_string(static_cast<long long>(mode))
                                  : std::string("?");
    LogError(ctx, name_, std::string("invalid ") + function + " mode " + shown, line_, column_, kErrorLimit);
    return 0;
  }
  return static_cast<int>(mode);
}

void RecordUpdate::Report(IPftContext* ctx, int code, const char* notAllowed) {
  if (code == 0) return;
  LogError(ctx, name_, code == kUpdatesNotAllowed ? notAllowed : "Record update error", line_, column_, code);
}

}  // namespace ast
}  // namespace xpft
