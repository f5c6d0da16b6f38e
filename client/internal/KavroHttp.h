// HTTP GET into memory or a file and HEAD checks through libcurl
// (utils::NetUtil::CurlHttpGet, CurlHttpGetFile, CurlHttpHead).
//
// Only http and https are fetched, also as redirect targets; the peer's
// certificate and host name are always verified. A status of 400 or more is
// a failure ("HTTP response code said error"), with the body kept.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace utils {

// Sent as the User-Agent of every request.
inline constexpr const char* kCurlUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:87.0) Gecko/20100101 Firefox/87.0";
inline constexpr long kCurlTimeoutSeconds = 30;  // whole transfer, GET and HEAD
inline constexpr long kCurlMaxRedirects = 10;
// A GET into memory stops with a write error beyond this many bytes.
inline constexpr size_t kCurlMaxBodyBytes = 30u * 1024 * 1024;

// What a GET into memory has received.
struct CurlStream {
  std::string data;
  size_t limit = kCurlMaxBodyBytes;
};

// libcurl write callbacks: into a CurlStream (a short count once the limit
// is passed ends the transfer) and into an open FILE.
size_t CurlStreamWriteFunc(char* data, size_t size, size_t count, void* stream);
size_t CurlFileWriteFunc(char* data, size_t size, size_t count, void* file);

}  // namespace utils
