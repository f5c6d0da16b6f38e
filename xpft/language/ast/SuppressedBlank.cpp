#include "Literals.h"

namespace xpft {
namespace ast {

void SuppressedBlank::DoCmd(IPftContext* ctx) { ctx->SuppressBlanks(); }

}  // namespace ast
}  // namespace xpft
