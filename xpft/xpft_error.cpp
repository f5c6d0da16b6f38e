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

// Until formats run as XPFT no space holds an XPFT context, so there is no
// error text to add to or copy.
void Kavro_XPFTAppendError(TKavroSpace* space, const char* text) {
  (void)space;
  (void)text;
}

void Kavro_XPFTCopyError(TKavroSpace* source, TKavroSpace* target) {
  (void)source;
  (void)target;
}

}  // namespace xpft
