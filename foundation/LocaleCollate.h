// Text order by the collation of the locale the host process has set
// (LC_COLLATE); the system never sets a locale itself.
#pragma once

#include <string>

namespace app {

// True when a sorts before b by wcscoll.
bool LocaleLessThanW(const std::wstring& a, const std::wstring& b);

}  // namespace app
