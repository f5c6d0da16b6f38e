/*
 * Reads a string variable by its number, either into a string or straight to the output.
 */
#include "Variables.h"

namespace xpft {
namespace ast {

void SVar::GetStrVal(IPftContext* ctx, std::string& out) { out = ctx->GetStrVar(number_); }

void SVar::DoCmd(IPftContext* ctx) { ctx->Print(ctx->GetStrVar(number_)); }

}  // namespace ast
}  // namespace xpft
