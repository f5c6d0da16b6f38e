// The name prefix of a test process. The system names its shared objects
// (a database's named mutex, log appends, the full-text job's mutex) by the
// process's prefix, then by what they guard; some (log appends) by names
// that every test run repeats, so test runs side by side would meet on
// them: every test program takes a prefix of its own, and removes its
// shared objects when it ends. A program
// that a test starts (a driver, a worker) takes its parent's prefix, handed
// down in the environment, so that both still meet on the same objects.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "AppPrefix.h"
#include "TempDir.h"

namespace testutil {

// The environment variable that hands the prefix to the programs a test starts.
constexpr const char* kPrefixVariable = "KAVRO64_TEST_PREFIX";

// For the main of a program that a test starts: the prefix of its parent,
// when it was given one.
inline void AdoptParentPrefix() {
  const char* inherited = getenv(kPrefixVariable);
  if (inherited == nullptr) return;
  memset(app::AppPrefix, 0, sizeof app::AppPrefix);
  memcpy(app::AppPrefix, inherited, strnlen(inherited, sizeof app::AppPrefix));
}

// For the main of a test program: a prefix of its own ("t<pid>_"), handed
// to every program it starts; its shared objects are removed when it ends.
// A test program started by another test takes its parent's prefix instead,
// and leaves the objects to it.
inline void UseProcessPrefix() {
  if (getenv(kPrefixVariable) != nullptr) {
    AdoptParentPrefix();
    return;
  }
  snprintf(app::AppPrefix, sizeof app::AppPrefix, "t%d_", static_cast<int>(getpid()));
  const std::string prefix(app::AppPrefixText());
  setenv(kPrefixVariable, prefix.c_str(), 1);
  static const pid_t owner = getpid();
  static const std::string* const removed = new std::string(prefix);
  // Forked children that call exit() leave the objects to their parent.
  atexit([] {
    if (getpid() == owner) RemoveSharedObjects(*removed);
  });
}

}  // namespace testutil
