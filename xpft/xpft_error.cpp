// The error state of a space's XPFT context as other subsystems set it.

#include "xpft.h"

namespace xpft {

void Kavro_XPFTSetError(TKavroSpace* space, int code, const char* text) {
  (void)code;
  (void)text;
  // Spaces hold an XPFT context only once formats have run as XPFT; a space
  // without one has no error state to set.
  if (!space || !space->xpftContext) return;
}

}  // namespace xpft
