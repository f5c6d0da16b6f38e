// libFuzzer target: random texts are compiled as XPFT and what compiles
// runs on the in-memory context. Built with clang (-DKAVRO_FUZZ=ON); CI
// replays the corpus in tests/xpft/data/compile_corpus instead.

#include <cstddef>
#include <cstdint>

#include "testutil/CompileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  xpft::test::CompileAndRun(data, size);
  return 0;
}
