// libcurl bound at run time: HTTP and mail load it at the start of every
// operation, look up the functions they use by name and unload it at the
// end. Nothing is linked, so a machine without libcurl still loads the
// module; the operations then fail with one "curl load failed" log line.
#pragma once

// The headers give the option and code numbers only; no libcurl symbol is
// referenced (decltype names the function types).
#define CURL_DISABLE_TYPECHECK 1
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

// The loaded library of one operation; every field starts as null.
struct CurlSpace {
  void* handle = nullptr;
  decltype(&curl_global_init) global_init = nullptr;  // looked up, never called
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;  // looked up, never called
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Loads libcurl ("libcurl.so.4", else "libcurl.so" in the library directory
// when that is an absolute folder, else along the system's library path) and
// finds its functions. False after logging to the XPFT error log; the space
// then holds nothing to release.
bool CurlInit(std::string_view prefix, std::string_view libraryDirectory, CurlSpace& space);
// Unloads what CurlInit loaded; the space is empty afterwards.
void CurlDone(CurlSpace& space);

// A CA file trusted besides the system store (php.ini kavro64.curl_cainfo);
// empty: the system store alone. Certificates are always verified.
void SetCurlCaFile(std::string_view path);
std::string CurlCaFile();

// The URL as it may appear in an error text or a log: user name and password
// before the host become "***".
std::string CurlMaskUrl(std::string_view url);

// "curl error " + masked url + " " + libcurl's text of the code.
std::string CurlErrorText(const CurlSpace& space, std::string_view url, CURLcode code);

// Limits the transfer to the protocols listed ("http,https", "smtp"), also on
// redirects; false when this libcurl accepts neither form of the option.
bool CurlRestrictProtocols(const CurlSpace& space, CURL* curl, const char* protocols, long mask);

// Sets the CA file of SetCurlCaFile on the handle, when there is one.
void CurlApplyCaFile(const CurlSpace& space, CURL* curl);

namespace curltest {
// Test seam: the library names CurlInit tries ("libcurl.so.4" and the
// fallback file "libcurl.so"); empty texts restore them.
void SetLibraryNames(std::string primary, std::string fallbackFile);
}  // namespace curltest

}  // namespace utils
