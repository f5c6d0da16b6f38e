// Menus and hierarchical lists: codes translated through menu files, author
// tables, parent chains of codes and the n-th entry of a list file.
#pragma once

#include <string>

#include "space.h"
#include "unifor_services.h"

namespace fmt_64::unifor {

// The menu lookup: the text of the first pair of `menu` whose code is
// `code` (UTF-8), or with `all` every matching text joined by CR; result
// is replaced, "" when nothing matches. Case-insensitive lookups compare
// upper-cased copies; a cached menu stays as it was loaded.
void convmnu(TKavroSpace* space, const std::string& menu, const std::string& code, bool caseInsensitive, bool all,
             std::string& result);
// The text form "menu|code" (exact), "menu\code" (exact) or "menu!code"
// (case-insensitive); without a separator result is left untouched.
void convmnu(TKavroSpace* space, const std::string& text, bool all, std::string& result);
// '+K': the code whose range of texts in a sorted author table holds the key.
void havmnu(TKavroSpace* space, const std::string& text, std::string& result);
// The parent chain of a code in a hierarchical list: "^A01%^B0102%...".
void rubush(TKavroSpace* space, const std::string& text, std::string& result);

// Puts 'K', '+K', '+L', '+O', '+5' and the menu lookup into the table.
void InstallMenuMembers(UniforServiceTable& table);

}  // namespace fmt_64::unifor
