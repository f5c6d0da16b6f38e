#include "CommandList.h"
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

long double SaveRec::GetNumVal(IPftContext* ctx) {
  const int mode = Mode(ctx, "SAVE");
  if (mode == 0) return kErrorLimit;
  // An index-only update needs a record that has a number.
  if (mode == kUpdIf && ctx->GetMfn() <= 0) {
    Report(ctx, kBadMfn, "Function save not allowed here");
    return kBadMfn;
  }
  const int code = ctx->WriteRecord(mode != kUpdIf, mode != kUpdMst);
  Report(ctx, code, "Function save not allowed here");
  return code;
}

}  // namespace ast
}  // namespace xpft
