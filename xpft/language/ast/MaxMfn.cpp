#include "RecordFunctions.h"

namespace xpft {
namespace ast {

void MaxMfn::DoCmd(IPftContext* ctx) { ctx->Print(std::to_string(ctx->GetMaxMfn())); }

}  // namespace ast
}  // namespace xpft
