#include "Literals.h"

namespace xpft {
namespace ast {

void CondLiter::DoCmd(IPftContext* ctx) { ctx->Print(text_); }

}  // namespace ast
}  // namespace xpft
