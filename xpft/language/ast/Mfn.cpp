/*
 * Prints the current record number, zero-padded to the requested width; number 0 is never padded.
 */
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

std::string Mfn::Format(int mfn, int width, bool cut) {
  if (mfn == 0) return "0";
  // Width 6 pads to ten digits, so 42 becomes 0000000042, while width 4 gives 0042.
  const int effective = width == 6 ? 10 : width;
  std::string text = std::to_string(mfn);
  if (effective > 0 && static_cast<int>(text.size()) < effective) {
    text.insert(0, static_cast<size_t>(effective - static_cast<int>(text.size())), '0');
  }
  // The leading digits are the ones kept: 12345 at width 3 becomes 123.
  if (cut && static_cast<int>(text.size()) > effective) text.resize(width < 0 ? 0 : static_cast<size_t>(width));
  return text;
}

void Mfn::DoCmd(IPftContext* ctx) { ctx->Print(Format(ctx->GetMfn(), width_, cut_)); }

}  // namespace ast
}  // namespace xpft
