// Plain IPv4 TCP sockets with time-outs: resolve, connect with a time-out,
// wait for data, send everything, read until the peer closes.
//
// Every wait is a poll of at most one second followed by a look at the
// process-wide stop flag (app::CheckStopProcess), so SIGINT, SIGUSR1 and
// SIGTERM end a wait within about a second, and an interrupted wait is
// retried only after that look. Descriptors of any number work (poll has no
// descriptor-set limit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sockaddr;

namespace utils {

struct CurlMailContext;  // KavroMail.h

// How a read loop ended.
enum class ReadEnd {
  kClosed,    // the peer closed the connection
  kTimedOut,  // no data within the time-out, or the whole-answer deadline passed
  kError,     // a read failed
  kStopped,   // a stop was requested
  kRefused,   // the chunk handler answered false
};

class NetUtil {
 public:
  using ChunkCallback = std::function<bool(const char* data, int count)>;

  static constexpr int kChunkSize = 1024;       // bytes handed on per read
  static constexpr int kConnectTimeout = 2;     // seconds

  static void Init() {}
  static void Close() {}
  static int CloseSocket(int socket);

  // First IPv4 address of the host in network byte order, or 0 (logged).
  static uint32_t ResolveHost(std::string_view prefix, const std::string& host, bool inFormat);
  // A connected blocking socket, or -1 (logged, except for an empty host).
  static int GetTcpClient(std::string_view prefix, const std::string& host, uint16_t port, bool inFormat);
  static bool ConnectTimeout(int socket, const struct sockaddr* address, unsigned length, int timeout,
                             int& error);

  // True when the socket can be read; `count` one-second ticks at most (0 or
  // less: until data come or a stop is requested).
  static bool WaitRead(int socket, int count);
  static bool WaitRead(int socket) { return WaitRead(socket, 0); }
  static bool WaitWrite(int /*socket*/, int /*timeout*/) { return true; }
  static bool WaitWrite(int socket) { return WaitWrite(socket, 0); }

  // Sends every byte; each wait for room is bounded by `timeout` seconds (0:
  // no bound). False when not everything was sent.
  static bool Write(int socket, const char* data, uint64_t length, int timeout);
  static bool Write(int socket, const char* data, uint64_t length) { return Write(socket, data, length, 0); }

  // Reads chunks of at most 1024 bytes until the peer closes, a read fails or
  // times out (`timeout` seconds between chunks, 0 unlimited), a stop is
  // requested or the callback answers false. True when the peer closed or a
  // stop was requested after a chunk; timedOut is set on a time-out.
  static bool ReadToEnd(int socket, int timeout, bool& timedOut, const ChunkCallback& callback);
  // The same, reporting how the loop ended; `deadlineSeconds` above 0 bounds
  // the whole reading (a server that drips bytes cannot hold it longer).
  static ReadEnd ReadLoop(int socket, int timeout, int deadlineSeconds, const ChunkCallback& callback);
  // All bytes up to the close in one malloc'd buffer, or null (size 0).
  static char* ReadToEnd(int socket, uint32_t& size, int timeout, bool& timedOut);
  static char* ReadToEnd(int socket, uint32_t& size);

  // HTTP and mail through libcurl loaded at run time (KavroHttp.cpp,
  // KavroMail.cpp); `libraryDirectory` is where libcurl.so may be found.
  static bool CurlHttpGet(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                          std::string& body, std::string& error);
  static bool CurlHttpGetFile(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                              const std::string& path, std::string& error);
  static bool CurlHttpHead(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                           std::string& error);
  static bool CurlMail(std::string_view prefix, std::string_view libraryDirectory, CurlMailContext mail,
                       std::string& error);
};

}  // namespace utils
