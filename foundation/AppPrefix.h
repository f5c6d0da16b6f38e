// The process-wide name prefix put in front of every named-mutex, log and
// temporary-file name. It lives here, below everything that builds such
// names, so that the foundation and the engine read one variable.
#pragma once

#include <cstring>
#include <string_view>

namespace app {

// Up to ten bytes, NUL-padded; empty at load and never written by the engine
// (a host that shares one machine between installations sets it).
extern char AppPrefix[10];

// The prefix as text: AppPrefix need not be NUL-terminated when full.
inline std::string_view AppPrefixText() { return {AppPrefix, strnlen(AppPrefix, sizeof AppPrefix)}; }

}  // namespace app
