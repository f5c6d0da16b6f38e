/*
 * Runs a GET into memory, a GET into a file and a HEAD check, each with its own load of libcurl
 * and its own easy handle. A call sets the shared options, adds those of its request, performs it
 * and turns the result into a bool and an error text. The code of an early step is carried
 * forward, so a failed shared option skips the transfer and still reaches the error text. File
 * downloads go to a temporary file that takes the target's name at the end.
 */
#include "KavroHttp.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "GuidUtil.h"
#include "KavroCurl.h"
#include "NetUtil.h"

namespace utils {

namespace {

constexpr const char* kWebProtocols = "http,https";
constexpr long kWebProtocolMask = CURLPROTO_HTTP | CURLPROTO_HTTPS;

// One loaded library and one easy handle, released in reverse order.
class CurlCall {
 public:
  CurlCall(std::string_view prefix, std::string_view libraryDirectory) {
    loaded_ = CurlInit(prefix, libraryDirectory, space_);
    if (loaded_) curl_ = space_.easy_init();
  }
  // easy_cleanup is code inside the library, so it must run before CurlDone unloads it.
  ~CurlCall() {
    if (curl_) space_.easy_cleanup(curl_);
    if (loaded_) CurlDone(space_);
  }
  CurlCall(const CurlCall&) = delete;
  CurlCall& operator=(const CurlCall&) = delete;

  bool loaded() const { return loaded_; }
  CURL* curl() const { return curl_; }
  const CurlSpace& space() const { return space_; }

  // easy_setopt is variadic and converts nothing to the option's type, so the value must already
  // have it: 1L, not 1, for a long.
  template <typename T>
  bool Set(CURLoption option, T value) {
    return space_.easy_setopt(curl_, option, value) == CURLE_OK;
  }

  // Options every request shares: the URL, the protocols, the time bound,
  // the browser identification and the trusted CA file.
  CURLcode Common(const std::string& url) {
    if (!Set(CURLOPT_URL, url.c_str())) return CURLE_URL_MALFORMAT;
    if (!CurlRestrictProtocols(space_, curl_, kWebProtocols, kWebProtocolMask)) return CURLE_UNKNOWN_OPTION;
    Set(CURLOPT_TIMEOUT, kCurlTimeoutSeconds);
    Set(CURLOPT_USERAGENT, kCurlUserAgent);
    CurlApplyCaFile(space_, curl_);
    return CURLE_OK;
  }

  CURLcode FollowRedirects() {
    if (!Set(CURLOPT_FOLLOWLOCATION, 1L) || !Set(CURLOPT_MAXREDIRS, kCurlMaxRedirects)) return CURLE_UNKNOWN_OPTION;
    return CURLE_OK;
  }

  // Zero stands for no known status; being below 400, it does not make PerformGet report a
  // failure.
  long ResponseCode() const {
    long status = 0;
    if (space_.easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
    return status;
  }

  // perform, with an answer of 400 or more counted as a failure.
  CURLcode PerformGet() {
    CURLcode code = space_.easy_perform(curl_);
    if (code == CURLE_OK && ResponseCode() >= 400) code = CURLE_HTTP_RETURNED_ERROR;
    return code;
  }

 private:
  CurlSpace space_;
  bool loaded_ = false;
  CURL* curl_ = nullptr;
};

// A new file beside `path`, created exclusively: the download goes there and
// replaces the target only when it is complete.
FILE* OpenBeside(const std::string& path, std::string& tempPath) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char bytes[6] = {};
    GuidUtil::GetURandomBytes(bytes, sizeof bytes);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".part-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    tempPath = path + suffix;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a name collision is worth another try; an error such as a missing folder would recur
      // under a new name.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
      ::close(fd);
      ::unlink(tempPath.c_str());
    }
    return file;
  }
  return nullptr;
}

}  // namespace

// With a limit of 100, 90 bytes held and 20 arriving, room is 10: ten bytes are kept, 10 is
// returned instead of 20, and libcurl ends the transfer with a write error. The comparison before
// the subtraction keeps the unsigned room from wrapping.
size_t CurlStreamWriteFunc(char* data, size_t size, size_t count, void* stream) {
  auto* target = static_cast<CurlStream*>(stream);
  const size_t bytes = size * count;
  const size_t room = target->data.size() < target->limit ? target->limit - target->data.size() : 0;
  const size_t taken = bytes < room ? bytes : room;
  target->data.append(data, taken);
  return taken;  // short of `bytes` once the limit is reached: libcurl stops
}

// fwrite counts items, which equals bytes here because libcurl passes a size of 1.
size_t CurlFileWriteFunc(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

bool NetUtil::CurlHttpGet(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                          std::string& body, std::string& error) {
  CurlCall call(prefix, libraryDirectory);
  if (!call.loaded()) return false;
  if (!call.curl()) {
    body.clear();
    return false;
  }
  CurlStream stream;
  CURLcode code = call.Common(url);
  if (code == CURLE_OK) code = call.FollowRedirects();
  if (code == CURLE_OK) {
    call.Set(CURLOPT_WRITEFUNCTION, &CurlStreamWriteFunc);
    call.Set(CURLOPT_WRITEDATA, static_cast<void*>(&stream));
    code = call.PerformGet();
  }
  if (code != CURLE_OK) error = CurlErrorText(call.space(), url, code);
  // Handed over on failure too: after a 404 the body holds what the server sent with it.
  body = std::move(stream.data);
  return code == CURLE_OK;
}

bool NetUtil::CurlHttpGetFile(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                              const std::string& path, std::string& error) {
  CurlCall call(prefix, libraryDirectory);
  if (!call.loaded() || !call.curl()) return false;
  CURLcode code = call.Common(url);
  if (code == CURLE_OK) code = call.FollowRedirects();
  std::string tempPath;
  FILE* file = nullptr;
  if (code == CURLE_OK) {
    file = OpenBeside(path, tempPath);
    if (!file) return false;
    call.Set(CURLOPT_WRITEFUNCTION, &CurlFileWriteFunc);
    call.Set(CURLOPT_WRITEDATA, static_cast<void*>(file));
    code = call.PerformGet();
  }
  bool written = file != nullptr;
  if (file) {
    // The data is flushed and synced before the rename below, so the target's name is not moved
    // onto content still waiting in buffers.
    written = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    // fclose stands first in the condition so that it runs even when flushing failed; its own
    // failure also counts, as it can report a late write error.
    written = std::fclose(file) == 0 && written;
  }
  if (code != CURLE_OK) {
    error = CurlErrorText(call.space(), url, code);
    written = false;
  }
  if (written) written = std::rename(tempPath.c_str(), path.c_str()) == 0;
  // Removes the temporary file after a failed transfer, write or rename. The name is still empty
  // when an option failed before OpenBeside was reached.
  if (!written && !tempPath.empty()) ::unlink(tempPath.c_str());
  return written;
}

bool NetUtil::CurlHttpHead(std::string_view prefix, std::string_view libraryDirectory, const std::string& url,
                           std::string& error) {
  CurlCall call(prefix, libraryDirectory);
  if (!call.loaded() || !call.curl()) return false;
  CURLcode code = call.Common(url);
  if (code == CURLE_OK) {
    call.Set(CURLOPT_NOBODY, 1L);
    code = call.space().easy_perform(call.curl());
  }
  if (code != CURLE_OK) {
    error = CurlErrorText(call.space(), url, code);
    return false;
  }
  const long status = call.ResponseCode();
  // Redirects are not followed here, so 300 to 308 counts as success. Another status, such as 204
  // or 404, gives false and leaves the error text unchanged.
  return status == 200 || (status >= 300 && status <= 308);
}

}  // namespace utils
