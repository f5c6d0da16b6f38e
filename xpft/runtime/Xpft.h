// Entry points of the XPFT runtime that the rest of the system calls:
// preparing and running XPFT formats in a space, the error state of the
// space's XPFT context, the host-hook setters through which the PHP layer
// installs its callbacks in an application context for the duration of one
// call, and the small services for the PHP layer.
#pragma once

#include <string>

#include "app_context.h"
#include "space.h"

namespace xpft {

using kavro_01::TKavroSpace;

// Installs the runtime's services (format cache, global-variable store,
// the formatter's hand-over while XPFT is on) for every application context
// made from now on, and in ctx when given.
void InstallRuntimeServices(app::KavroAppContext* ctx = nullptr);

// Prepares a format in the space: "@" and a format file name, "!" and a
// UTF-8 text, or a CP1251 text. The space's XPFT context is made on first
// use and reset otherwise. 0, the parser's code for a text that does not
// compile (no format prepared then), -404 for a missing format file, 99 for
// a text with more text after a NUL byte, -100 without a space.
int Kavro_InitXPFT(TKavroSpace* space, const char* text, int length);
// Runs the prepared format over the record of shelf (altShelf the second
// record) into the space's output buffer, growing it in steps of 32000
// bytes. The run's error code (the output is copied whatever it is), -1
// without a prepared format (empty output), -100 when the buffer cannot
// grow.
int Kavro_FormatXPFT(TKavroSpace* space, int shelf, int altShelf);
// The space's output buffer; null for a null space.
const char* Kavro_FormatResult(TKavroSpace* space);
// Drops the field cache of the space's XPFT context (after the shelf record
// was changed behind the format's back); nothing without a context.
void Kavro_ClearXPFTFieldCache(TKavroSpace* space);

// A malloc'd copy of the space's database name (the name its locks use),
// with "--text" appended for a full-text companion space; "" for a space
// without a master-file path; null for a null space or when memory fails.
// The caller frees it.
char* Kavro_DbName(TKavroSpace* space);

// Copies a file of the space's database (location kind, name) to
// destination, found as formats find files (deposits allowed; from the
// server in client mode). 0 when copied; a negative code when the name is
// refused, the file is missing, or destination exists (never overwritten).
// The space's XPFT context is made when it has none; -100 without a space.
int KavroGetFile(TKavroSpace* space, int kind, const std::string& name, const std::string& destination);

// The error code and text of the space's XPFT context; 0 and null for a
// null space or a space without an XPFT context. The text belongs to the
// context and lasts until the text changes.
int Kavro_XPFTErrorCode(TKavroSpace* space);
const char* Kavro_XPFTError(TKavroSpace* space);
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
