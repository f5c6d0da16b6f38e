#include "Literals.h"

namespace xpft {
namespace ast {

void BlankLine::DoCmd(IPftContext* ctx) { ctx->UnconditionalBlankLine(); }

}  // namespace ast
}  // namespace xpft
