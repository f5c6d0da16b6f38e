// Compiles each text given on the command line again and again, making its
// first, second, third, ... allocation fail, until a compilation gets
// through without a failure, and checks each time that a failed compilation
// gave back every allocation it made. Prints one line per leak and exits 1
// when there was one, 0 otherwise.
//
// It replaces the global operator new and delete, which is why it is a
// program of its own: the test program keeps the sanitizer's allocator.
//
//   alloc_driver <text>...

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "XpftFormatter.h"

namespace {

bool g_armed = false;
long g_failAt = 0;  // the allocation (counted from 0 while armed) that fails
long g_count = 0;   // allocations while armed
long g_live = 0;    // allocations not yet freed

// Compiles text with its failAt-th allocation failing (none when failAt is
// negative); false when the compilation got through. kept tells how many
// allocations it left behind.
bool CompileFailing(const std::string& text, long failAt, long& kept) {
  const long before = g_live;
  bool failed = false;
  g_failAt = failAt;
  g_count = 0;
  g_armed = true;
  try {
    int code = 0;
    std::string description;
    std::shared_ptr<xpft::XpftFormatter> f = xpft::XpftFormatter::GetFormatter("f", text, false, code, description);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  g_armed = false;
  kept = g_live - before;
  return failed;
}

}  // namespace

void* operator new(std::size_t size) {
  if (g_armed && g_count++ == g_failAt) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++g_live;
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  --g_live;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  int leaks = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string text = argv[i];
    long kept = 0;
    // A first compilation without failures fills what the parser keeps for
    // good (tables built on first use).
    CompileFailing(text, -1, kept);
    for (long failAt = 0;; ++failAt) {
      const bool failed = CompileFailing(text, failAt, kept);
      if (kept != 0) {
        std::printf("leak of %ld allocations when allocation %ld fails: %s\n", kept, failAt, text.c_str());
        ++leaks;
      }
      if (!failed) break;
    }
  }
  std::printf("%d leaks in %d texts\n", leaks, argc - 1);
  return leaks == 0 ? 0 : 1;
}
