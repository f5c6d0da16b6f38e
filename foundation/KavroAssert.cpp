/*
 * Reports a failed check on stderr and aborts, flushing first so the message survives.
 */
#include "KavroAssert.h"

#include <cstdio>
#include <cstdlib>

namespace utils {

void AssertionFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace utils
