/*
 * Compares two wide strings by locale collation, up to their first NUL.
 */
#include "LocaleCollate.h"

#include <cwchar>

namespace app {

bool LocaleLessThanW(const std::wstring& a, const std::wstring& b) { return std::wcscoll(a.c_str(), b.c_str()) < 0; }

}  // namespace app
