// Transport of the request protocol: one request per connection (connect,
// send the whole request, read until the server closes), the answer handed
// back in memory, into a file or piece by piece; the escaping of line breaks
// inside one request line; and the forwarding form NAME%KEY% of database
// names resolved through the [REDIRECT] section of the main ini.
//
// The password travels in request line 6 (and line 12 of a login) and is
// never written to a log: the time-out message writes those lines empty.
// The protocol itself is plain text; keep it to loopback, private networks
// or tunnels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class IniFile;

struct RedirectResult {
  char* data = nullptr;         // payload, malloc'd, owned by the caller; null when spilled or failed
  uint64_t size = 0;            // payload bytes (in data or in the file)
  std::string tempFileName;     // spill file holding the whole answer, when spilled
  uint64_t payloadOffset = 0;   // payload offset in the spill file
};

class RedirectUtil {
 public:
  using Callback = std::function<bool(const char* data, int count)>;

  // The lines, each followed by CR LF, in a malloc'd buffer with one NUL
  // after the last byte (not counted); null when it cannot be allocated.
  static char* RequestBuffer(std::string_view prefix, const std::vector<std::string>& lines, bool inFormat,
                             uint64_t& length);

  // Base form: true when a complete answer arrived; the payload is in
  // result.data, or (answers above 30 MiB) in result.tempFileName, a
  // private file that the caller removes.
  static bool RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                              const std::string& host, int timeout, bool inFormat, RedirectResult& result);
  // Memory form: the payload (malloc'd, NUL after it) and its size, or null.
  // Never reads past 30 MiB.
  static char* RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                               const std::string& host, int timeout, bool inFormat, uint64_t& size);
  // File form: the delivered bytes are written beside `path` and renamed
  // onto it when the answer is complete; a failure leaves `path` as it was.
  static bool RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                              const std::string& host, int timeout, bool binary, bool inFormat,
                              const std::string& path);
  // Callback form: the delivered bytes are handed on piece by piece.
  static bool RedirectRequest(std::string_view prefix, const char* request, uint64_t length,
                              const std::string& host, int timeout, bool binary, bool inFormat,
                              const Callback& callback);

  // CR <-> 0x1F, LF <-> 0x1E. The text forms stop at the first NUL.
  static void EncodeNewLines(char* text);
  static void EncodeNewLines(std::string& text);
  static void DecodeNewLines(char* text);
  static void DecodeNewLines(std::string& text);

  // NAME%KEY%: start and length of KEY, both -1 when the text has no such form.
  static bool CheckRedirectDb(std::string_view spec, int& start, int& length);
  // True when the database is served by another server: name = NAME,
  // address, login and password from [REDIRECT].
  static bool GetRedirectDb(const std::shared_ptr<IniFile>& ini, const std::string& spec, std::string& name,
                            std::string& address, std::string& login, std::string& password);
};

}  // namespace utils
