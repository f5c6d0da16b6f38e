// The error state of a space's XPFT context as other subsystems read and
// set it. A space holds an XPFT context once a format was prepared in it as
// XPFT; without one there is no error state.

#include "Kavro64Context.h"
#include "Xpft.h"

namespace xpft {

int Kavro_XPFTErrorCode(TKavroSpace* space) {
  return space && space->xpftContext ? space->xpftContext->GetErrorCode() : 0;
}

const char* Kavro_XPFTError(TKavroSpace* space) {
  return space && space->xpftContext ? space->xpftContext->GetErrorText().c_str() : nullptr;
}

void Kavro_XPFTSetError(TKavroSpace* space, int code, const char* text) {
  if (!space || !space->xpftContext) return;
  space->xpftContext->SetErrorCode(code);
  space->xpftContext->SetErrorText(text ? text : "");
}

void Kavro_XPFTAppendError(TKavroSpace* space, const char* text) {
  if (space && space->xpftContext) space->xpftContext->AppendErrorText(text ? text : "");
}

void Kavro_XPFTCopyError(TKavroSpace* source, TKavroSpace* target) {
  if (!source || !target || !source->xpftContext || !target->xpftContext) return;
  target->xpftContext->SetErrorCode(source->xpftContext->GetErrorCode());
  target->xpftContext->SetErrorText(source->xpftContext->GetErrorText());
}

}  // namespace xpft
