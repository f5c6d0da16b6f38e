#include "Literals.h"

namespace xpft {
namespace ast {

void RepLiter::DoCmd(IPftContext* ctx) { ctx->Print(text_); }

}  // namespace ast
}  // namespace xpft
