#include "Literals.h"

namespace xpft {
namespace ast {

void NewLine::DoCmd(IPftContext* ctx) { ctx->NewLine(); }

}  // namespace ast
}  // namespace xpft
