/*
 * Deletes a record through the context, reports the result code and returns it; mode 0 stops
 * before the delete and returns 500.
 */
#include "CommandList.h"
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

long double DeleteRec::GetNumVal(IPftContext* ctx) {
  const int mode = Mode(ctx, "DELETE");
  if (mode == 0) return kErrorLimit;
  const int code = ctx->DeleteRecord(mode != kUpdMst);
  Report(ctx, code, "Function delete not allowed here");
  return code;
}

}  // namespace ast
}  // namespace xpft
