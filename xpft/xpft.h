// Entry points of the XPFT runtime that the rest of the system calls: the
// host-hook setters through which the PHP layer installs its callbacks in an
// application context for the duration of one call, and the small services
// for the PHP layer.
#pragma once

#include "app.h"
#include "kavro_space.h"

namespace xpft {

using kavro_01::TKavroSpace;

// A malloc'd copy of the space's database name (the name its locks use),
// with "--text" appended for a full-text companion space; "" for a space
// without a master-file path; null for a null space or when memory fails.
// The caller frees it.
char* Kavro_DbName(TKavroSpace* space);

// Sets the error code and replaces the error text of the space's XPFT
// context; nothing for a null space or a space without an XPFT context.
void Kavro_XPFTSetError(TKavroSpace* space, int code, const char* text);
// Adds a line to the error text of the space's XPFT context (the text
// alone when the error text is empty, else after CR LF); the code stays.
// Nothing for a null space or a space without an XPFT context.
void Kavro_XPFTAppendError(TKavroSpace* space, const char* text);
// The target's XPFT error code and text become the source's; nothing when
// either space or either XPFT context is missing.
void Kavro_XPFTCopyError(TKavroSpace* source, TKavroSpace* target);

// Hook setters. Each stores {callback, user} in the application context of
// the space, where every space of that context sees it; a null callback
// removes the hook. The space and its application context must exist.
void Kavro_SetExtFuncHandler(TKavroSpace* space, app::ExtFuncHook* callback, void* user);
void Kavro_SetKavroReadVersionHandler(TKavroSpace* space, app::ReadVersionHook* callback, void* user);
void Kavro_SetKavroRecordHandler(TKavroSpace* space, app::RecordHook* callback, void* user);
void Kavro_SetKavroRecordBackHandler(TKavroSpace* space, app::RecordBackHook* callback, void* user);
void Kavro_SetKavroFindHandler(TKavroSpace* space, app::TermHook* callback, void* user);
void Kavro_SetKavroNxtTermHandler(TKavroSpace* space, app::TermHook* callback, void* user);
void Kavro_SetKavroPrevTermHandler(TKavroSpace* space, app::TermHook* callback, void* user);
void Kavro_SetKavroNPostsHandler(TKavroSpace* space, app::NPostsHook* callback, void* user);
void Kavro_SetKavroNxtPostHandler(TKavroSpace* space, app::NextPostHook* callback, void* user);
void Kavro_SetKavroPostingHandler(TKavroSpace* space, app::PostingHook* callback, void* user);
void Kavro_SetKavroRecUpdateTimeHandler(TKavroSpace* space, app::RecUpdateHook* callback, void* user);
void Kavro_SetKavroRecIfUpdateTimeHandler(TKavroSpace* space, app::RecIfUpdateHook* callback, void* user);

}  // namespace xpft
