#include "Literals.h"

namespace xpft {
namespace ast {

void ModeCmd::DoCmd(IPftContext* ctx) {
  ctx->SetModeType(mode_);
  ctx->SetIsUpperCase(upper_);
}

}  // namespace ast
}  // namespace xpft
