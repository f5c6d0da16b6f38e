/*
 * Puts the escape character 0x1B before a literal, in one string or in two Print calls.
 */
#include "Literals.h"

namespace xpft {
namespace ast {

const std::string EscLiter::ESC("\x1B");

void EscLiter::GetStrVal(IPftContext*, std::string& out) { out = ESC + text_; }

void EscLiter::DoCmd(IPftContext* ctx) {
  ctx->Print(ESC);
  ctx->Print(text_);
}

}  // namespace ast
}  // namespace xpft
