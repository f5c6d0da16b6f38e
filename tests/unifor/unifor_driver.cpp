// Runs UNIFOR calls in a process of its own, for the tests that need other
// processes: two writers of one counter, a writer killed before each of its
// writes, the files a repeated call opens (with the crash-point shim
// preloaded).
//
//   unifor_driver ROOT PREFIX DB COUNT ARG
//
// Opens DB of the data folder ROOT as the calling space (record 1 in shelf
// 0) with the name prefix PREFIX (the test's, so that both share mutexes and
// the log), then makes the call ARG COUNT times. Prints "opens <n>" first,
// then one line per call: its code, the files opened so far, its text.
// "opens" is -1 without the shim.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppPrefix.h"
#include "record_read.h"
#include "testutil/UniforFixture.h"

namespace {

long Opens() {
  using Counter = long (*)();
  static const auto counter = reinterpret_cast<Counter>(::dlsym(RTLD_DEFAULT, "kavro_crash_shim_opens"));
  return counter ? counter() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: unifor_driver ROOT PREFIX DB COUNT ARG\n");
    return 2;
  }
  const std::string root = argv[1];
  std::snprintf(app::AppPrefix, sizeof app::AppPrefix, "%s", argv[2]);
  const int count = std::atoi(argv[4]);
  unifortest::AppPtr app = unifortest::LocalApp(root);
  unifortest::SpacePtr space = unifortest::OpenDb(app.get(), root, argv[3]);
  kavro_32::KavroRecord(space.get(), 0, 1);
  std::printf("opens %ld\n", Opens());
  for (int i = 0; i < count; ++i) {
    const unifortest::Result r = unifortest::Call(space.get(), argv[5]);
    std::printf("%d %ld %s\n", r.code, Opens(), r.text.c_str());
    std::fflush(stdout);
  }
  return 0;
}
