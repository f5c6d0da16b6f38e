#include "Literals.h"

namespace xpft {
namespace ast {

// Argument capture calls this without a context: it must not touch one.
void UncondLiter::GetStrVal(IPftContext*, std::string& out) { out = text_; }

void UncondLiter::DoCmd(IPftContext* ctx) { ctx->Print(text_); }

}  // namespace ast
}  // namespace xpft
