// KAVRO_ASSERT(condition): checks an invariant that the code itself keeps
// (never one of outside input, which gets a result code). Active in Debug
// and sanitizer builds (KAVRO_ASSERTIONS, set by foundation/CMakeLists.txt);
// there a false condition prints the file, the line and the condition on
// stderr and aborts. Elsewhere it compiles to nothing and the condition is
// not evaluated, so it may cost what it likes but must change nothing.
#pragma once

namespace utils {
[[noreturn]] void AssertionFailed(const char* file, int line, const char* condition);
}  // namespace utils

#ifdef KAVRO_ASSERTIONS
#define KAVRO_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::utils::AssertionFailed(__FILE__, __LINE__, #condition))
#else
#define KAVRO_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
