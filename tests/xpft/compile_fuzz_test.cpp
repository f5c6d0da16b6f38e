// Replays the compile fuzzer's corpus and a fixed-seed set of random token
// texts: every text compiles or fails with a parse error, and what
// compiles runs to its end.

#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/CompileFuzz.h"

namespace xpft {
namespace test {
namespace {

TEST(CompileFuzz, CorpusReplays) {
  const std::string dir = KAVRO_TEST_DATA_DIR "/compile_corpus";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    CompileAndRun(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ++count;
  }
  closedir(d);
  EXPECT_GT(count, 0);
}

TEST(CompileFuzz, FixedSeedTexts) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string text = RandomFormatText(seed);
    SCOPED_TRACE(text);
    CompileAndRun(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

}  // namespace
}  // namespace test
}  // namespace xpft
