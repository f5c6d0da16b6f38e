// One fuzz input: the bytes are compiled as XPFT text and, when they
// compile, run on an in-memory context over R1 with its files and records.
// Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xpft {
namespace test {

void CompileAndRun(const uint8_t* data, size_t size);
// A random text of XPFT tokens (deterministic for a seed).
std::string RandomFormatText(uint32_t seed);

}  // namespace test
}  // namespace xpft
