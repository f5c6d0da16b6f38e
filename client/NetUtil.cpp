/*
 * Offers TCP client calls that wait in short polls, so that a time-out or a stop request can end
 * them. GetTcpClient resolves the host, opens a socket and connects it through ConnectTimeout;
 * Write and ReadLoop then move the bytes. Both ReadToEnd forms with a time-out wrap ReadLoop and
 * translate its ReadEnd into their own results. Nothing is remembered here between calls: the
 * caller owns the descriptor from GetTcpClient and closes it with CloseSocket.
 */
#include "NetUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LogUtil.h"
#include "app_context.h"

namespace utils {

namespace {

// The steady clock is not moved by changes of the system time, so deadlines built on it keep their
// length.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Stopped() { return app::CheckStopProcess(nullptr); }

// One poll of at most `ms` milliseconds: 1 ready, 0 nothing (time-out or an
// interruption), -1 failure.
int PollOnce(int socket, short events, int ms) {
  pollfd p{};
  p.fd = socket;
  p.events = events;
  const int r = ::poll(&p, 1, ms);
  // An interruption counts as "nothing yet", which sends the caller back through its stop and
  // deadline checks before the next poll.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  return 1;  // readable, writable, or hung up: the next read or write tells
}

}  // namespace

int NetUtil::CloseSocket(int socket) { return ::close(socket); }

uint32_t NetUtil::ResolveHost(std::string_view prefix, const std::string& host, bool inFormat) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  // getaddrinfo reports through its result and sets errno only for some failures; clearing it
  // keeps a stale value out of the log.
  errno = 0;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    LogUtil::LogBy(prefix, inFormat,
          "getaddrinfo error " + host + " result " + std::to_string(rc) + " errno " + std::to_string(errno));
    return 0;
  }
  uint32_t address = 0;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // The hints admit any family, so IPv6 entries may come first and are passed over. A host that
    // has no IPv4 entry gives 0.
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(list);
  return address;
}

// The socket is non-blocking during the connect and blocking again on success. After false it may
// still be non-blocking, so it should be closed, as GetTcpClient does. error is written only where
// a system call supplied a code, so the caller sets it beforehand.
bool NetUtil::ConnectTimeout(int socket, const sockaddr* address, unsigned length, int timeout, int& error) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = errno;
    return false;
  }
  if (::connect(socket, address, length) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; other codes are final.
    if (errno != EINPROGRESS) {
      error = errno;
      return false;
    }
    // Wait for the connection in one-second steps so that a stop request
    // is seen; the whole wait is bounded by the time-out.
    const int64_t deadline = NowMs() + static_cast<int64_t>(timeout) * 1000;
    for (;;) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return false;  // timed out: error untouched
      pollfd p{};
      p.fd = socket;
      p.events = POLLOUT;
      // The last step is cut to the time that remains: with 300 ms left the poll lasts 300 ms, not
      // a full second.
      const int r = ::poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (r < 0) {
        if (errno == EINTR && !Stopped()) continue;
        error = errno;
        return false;
      }
      if (r > 0) break;
      if (Stopped()) return false;
    }
    // poll reports a failed connect as ready too, so SO_ERROR has to tell success (0) from
    // failure.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      error = errno;
      return false;
    }
    if (pending != 0) {
      error = pending;
      return false;
    }
  }
  // The flags are read afresh and only O_NONBLOCK is removed, which keeps the others.
  const int now = ::fcntl(socket, F_GETFL, 0);
  if (now < 0) return false;
  if (::fcntl(socket, F_SETFL, now & ~O_NONBLOCK) < 0) {
    error = errno;
    return false;
  }
  return true;
}

int NetUtil::GetTcpClient(std::string_view prefix, const std::string& host, uint16_t port, bool inFormat) {
  if (host.empty()) return -1;
  uint32_t address = ResolveHost(prefix, host, inFormat);
  // When the resolver gives nothing, the host text is tried as a dotted IPv4 address.
  if (address == 0) address = ::inet_addr(host.c_str());
  // SOCK_CLOEXEC keeps the connection from being inherited by a program started through exec.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    LogUtil::LogBy(prefix, inFormat,
          "socket error " + host + ":" + std::to_string(port) + " errno " + std::to_string(errno));
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  int one = 1;
  int error = 0;
  bool ok = ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  if (ok) ok = ConnectTimeout(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, kConnectTimeout, error);
  if (!ok) {
    LogUtil::XpftErrorLog(prefix, "socket error " + host + ":" + std::to_string(port) + " errno " +
                                      std::to_string(error));
    ::close(s);
    return -1;
  }
  return s;
}

// An interrupted poll uses up a tick like a silent second does. A count of 3 thus means about
// three seconds, or less when signals arrive.
bool NetUtil::WaitRead(int socket, int count) {
  int tries = 0;
  for (;;) {
    pollfd p{};
    p.fd = socket;
    p.events = POLLIN;
    errno = 0;
    const int r = ::poll(&p, 1, 1000);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++tries;
      if (count > 0 && tries >= count) return false;
      if (Stopped()) return false;
      continue;
    }
    if (r < 0) {
      if (!Stopped()) std::perror("Select error");
      return false;
    }
    // A stop request wins even when data are ready.
    if (Stopped()) return false;
    return true;  // data, or a close / error that the next read reports
  }
}

bool NetUtil::Write(int socket, const char* data, uint64_t length, int timeout) {
  uint64_t sent = 0;
  while (sent < length) {
    errno = 0;
    // MSG_DONTWAIT makes a full send buffer return at once, so the waiting happens in the poll
    // loop below, where a stop is seen. MSG_NOSIGNAL turns a broken connection into an error
    // instead of a SIGPIPE.
    const ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send may take just a part; the next round continues after it.
      sent += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // No room: wait for it, one second at a time, at most `timeout` seconds.
    const int64_t deadline = timeout > 0 ? NowMs() + static_cast<int64_t>(timeout) * 1000 : 0;
    // The deadline is set anew for each shortage of room, so a long transfer may last longer than
    // `timeout` as long as bytes keep going out.
    for (;;) {
      if (Stopped()) return false;
      const int r = PollOnce(socket, POLLOUT, 1000);
      if (r < 0) return false;
      if (r > 0) break;
      if (deadline != 0 && NowMs() >= deadline) return false;
    }
  }
  return true;
}

ReadEnd NetUtil::ReadLoop(int socket, int timeout, int deadlineSeconds, const ChunkCallback& callback) {
  // The first wait is counted in WaitRead ticks. The whole-answer deadline starts only after it,
  // so the server's time to begin answering is not charged to it.
  if (!WaitRead(socket, timeout)) return Stopped() ? ReadEnd::kStopped : ReadEnd::kTimedOut;
  const int64_t deadline = deadlineSeconds > 0 ? NowMs() + static_cast<int64_t>(deadlineSeconds) * 1000 : 0;
  char buffer[kChunkSize];
  for (;;) {
    // Wait for the next chunk: at most `timeout` seconds of silence, in
    // one-second polls with a stop check after each.
    int64_t silentSince = NowMs();
    for (;;) {
      const int r = PollOnce(socket, POLLIN, 1000);
      if (r < 0) return ReadEnd::kError;
      if (r > 0) break;
      if (Stopped()) return ReadEnd::kStopped;
      const int64_t now = NowMs();
      if (timeout > 0 && now - silentSince >= static_cast<int64_t>(timeout) * 1000) return ReadEnd::kTimedOut;
      if (deadline != 0 && now >= deadline) return ReadEnd::kTimedOut;
    }
    ssize_t n;
    do {
      n = ::recv(socket, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR && !Stopped());
    // recv returns 0 when the peer has closed its side in an orderly way.
    if (n == 0) return ReadEnd::kClosed;
    if (n < 0) {
      if (errno == EINTR) return ReadEnd::kStopped;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) return ReadEnd::kTimedOut;
      return ReadEnd::kError;
    }
    // An empty callback is allowed; the bytes are then read and dropped.
    if (callback && !callback(buffer, static_cast<int>(n))) return ReadEnd::kRefused;
    if (Stopped()) return ReadEnd::kStopped;
    // Steady small chunks never reach the checks in the silent poll above. With a timeout of 30
    // and a deadline of 90, a byte every 5 seconds is ended here.
    if (deadline != 0 && NowMs() >= deadline) return ReadEnd::kTimedOut;
  }
}

bool NetUtil::ReadToEnd(int socket, int timeout, bool& timedOut, const ChunkCallback& callback) {
  const ReadEnd end = ReadLoop(socket, timeout, 0, callback);
  // The flag is set but never cleared, so the caller starts it at false.
  if (end == ReadEnd::kTimedOut && timeout > 0) timedOut = true;
  // A refusal is judged first; otherwise a stop arriving at the same time would turn it into true.
  if (end == ReadEnd::kRefused) return false;
  if (end == ReadEnd::kClosed) return true;
  return Stopped();
}

char* NetUtil::ReadToEnd(int socket, uint32_t& size, int timeout, bool& timedOut) {
  size = 0;
  std::vector<char> all;
  const ReadEnd end = ReadLoop(socket, timeout, 0, [&](const char* data, int count) {
    all.insert(all.end(), data, data + count);
    return true;
  });
  if (end == ReadEnd::kTimedOut && timeout > 0) timedOut = true;
  // The size is returned in 32 bits, so an answer that does not fit is refused.
  if (Stopped() || all.size() > UINT32_MAX) return nullptr;
  // The extra byte holds a NUL that size does not count, so an empty answer still gives a non-null
  // buffer. The caller releases it with free. Bytes that came before a time-out are returned as
  // well, which makes timedOut worth checking.
  char* out = static_cast<char*>(std::malloc(all.size() + 1));
  if (out == nullptr) return nullptr;
  if (!all.empty()) std::memcpy(out, all.data(), all.size());
  out[all.size()] = '\0';
  size = static_cast<uint32_t>(all.size());
  return out;
}

char* NetUtil::ReadToEnd(int socket, uint32_t& size) {
  // With a timeout of 0 the flag cannot be set, so there is nothing to pass on.
  bool flag = false;
  return ReadToEnd(socket, size, 0, flag);
}

}  // namespace utils
