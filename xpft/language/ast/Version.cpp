#include "RecordFunctions.h"

namespace xpft {
namespace ast {

void Version::DoCmd(IPftContext* ctx) { ctx->Print(std::to_string(ctx->GetVersion())); }

}  // namespace ast
}  // namespace xpft
