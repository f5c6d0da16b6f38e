// How a test waits for another process: the other side says it has reached a
// point (a one-byte message through a pipe), or the test polls a condition it
// can observe (a file, a log line) until it holds. A wait never decides the
// outcome by its length: the bounds below only end a hang, and are generous
// because a shared, loaded machine can stall any process for seconds.
#pragma once

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testutil {

// How long a test waits for an event before it gives up as hung.
constexpr int kEventWaitSeconds = 60;

// One-byte messages between a test and the child it forks, in either
// direction (both processes keep both ends).
class Pipe {
 public:
  Pipe() {
    if (::pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Pipe() {
    ::close(fd_[0]);
    ::close(fd_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Send(char c = 'x') { return ::write(fd_[1], &c, 1) == 1; }
  // The next byte, or 0 when none came within `seconds`.
  char Receive(int seconds = kEventWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      char c = 0;
      const ssize_t n = ::read(fd_[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? c : 0;
    }
  }

 private:
  int fd_[2] = {-1, -1};
};

// Polls `done` until it holds; false when it still does not after `seconds`.
template <typename Condition>
bool WaitUntil(Condition done, int seconds = kEventWaitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testutil
