/*
 * Opens libcurl at run time, fills a table of function pointers for one operation and closes the
 * library again, with helpers that set options or build error texts through that table. Loading
 * tries a primary name, then a fallback path, and hands the table over only once each function was
 * found. Libraries that came in with libcurl are pinned before the caller gets the table, so the
 * later close can drop libcurl while they stay. The CA file and the test names are process-wide,
 * so they are read as copies taken under one mutex.
 */
#include "KavroCurl.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "LogUtil.h"

namespace utils {

namespace {

// Guards the three strings below. It is not recursive, so code holding it must not call
// LibraryName or CurlCaFile.
std::mutex g_mutex;
std::string g_caFile;
std::string g_primaryName;   // test seam; empty: "libcurl.so.4"
std::string g_fallbackName;  // test seam; empty: "libcurl.so"

std::string LibraryName(bool primary) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string& name = primary ? g_primaryName : g_fallbackName;
  if (!name.empty()) return name;
  return primary ? "libcurl.so.4" : "libcurl.so";
}

// The fallback: the library under the configured folder. A relative folder
// would depend on the process's working directory, so only an absolute one is
// used; otherwise the system's library path is searched by plain name.
std::string FallbackPath(std::string_view directory) {
  std::string path;
  // The test for empty comes first, since front() on an empty view is undefined. With the default
  // name, "/opt/lib" gives "/opt/lib/libcurl.so", while "lib" gives plain "libcurl.so".
  if (!directory.empty() && directory.front() == '/') {
    path.assign(directory);
    if (path.back() != '/' && path.back() != '\\') path += '/';
  }
  return path + LibraryName(false);
}

// Sorted, because KeepNewDependencies looks names up by binary search. Entries without a name,
// such as the main program, are left out.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  std::sort(names.begin(), names.end());
  return names;
}

// libcurl itself is unloaded after every operation, but the thirty-odd
// libraries it pulls in (TLS, compression, name encodings, ...) stay
// resident once loaded: loading them again would cost milliseconds per call.
void KeepNewDependencies(const std::vector<std::string>& before, void* curl) {
  Dl_info self{};
  // The address of a known function leads dladdr to the path the loader recorded, which the plain
  // name given to dlopen does not tell. That path keeps libcurl itself out of the pinning below.
  const void* probe = dlsym(curl, "curl_easy_init");
  std::string curlPath;
  if (probe && dladdr(probe, &self) && self.dli_fname) curlPath = self.dli_fname;
  for (const std::string& name : LoadedObjects()) {
    if (name == curlPath || std::binary_search(before.begin(), before.end(), name)) continue;
    // RTLD_NOLOAD opens the library only if it is still resident, and RTLD_NODELETE marks it to
    // stay. The dlclose gives back just the extra reference, not the mark.
    if (void* pinned = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
  }
}

template <typename F>
void Find(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

bool CurlInit(std::string_view prefix, std::string_view libraryDirectory, CurlSpace& space) {
  space = CurlSpace();
  // Must be taken before dlopen, or libcurl's dependencies would look as if they had been there
  // already.
  const std::vector<std::string> before = LoadedObjects();
  void* handle = dlopen(LibraryName(true).c_str(), RTLD_NOW);
  if (!handle) handle = dlopen(FallbackPath(libraryDirectory).c_str(), RTLD_NOW);
  if (!handle) {
    // dlerror reports the latest failure, so the logged reason is that of the fallback attempt.
    const char* why = dlerror();
    std::string message = "curl load failed";
    if (why && *why) {
      message += ' ';
      message += why;
    }
    LogUtil::XpftErrorLog(prefix, message);
    return false;
  }
  CurlSpace found;
  found.handle = handle;
  Find(handle, "curl_global_init", found.global_init);
  Find(handle, "curl_easy_init", found.easy_init);
  Find(handle, "curl_easy_setopt", found.easy_setopt);
  Find(handle, "curl_easy_perform", found.easy_perform);
  Find(handle, "curl_easy_cleanup", found.easy_cleanup);
  Find(handle, "curl_easy_strerror", found.easy_strerror);
  Find(handle, "curl_global_cleanup", found.global_cleanup);
  Find(handle, "curl_easy_getinfo", found.easy_getinfo);
  Find(handle, "curl_slist_append", found.slist_append);
  Find(handle, "curl_slist_free_all", found.slist_free_all);
  const std::pair<const char*, bool> present[] = {
      {"curl_global_init", found.global_init != nullptr},
      {"curl_easy_init", found.easy_init != nullptr},
      {"curl_easy_setopt", found.easy_setopt != nullptr},
      {"curl_easy_perform", found.easy_perform != nullptr},
      {"curl_easy_cleanup", found.easy_cleanup != nullptr},
      {"curl_easy_strerror", found.easy_strerror != nullptr},
      {"curl_global_cleanup", found.global_cleanup != nullptr},
      {"curl_easy_getinfo", found.easy_getinfo != nullptr},
      {"curl_slist_append", found.slist_append != nullptr},
      {"curl_slist_free_all", found.slist_free_all != nullptr},
  };
  bool complete = true;
  for (const auto& [name, ok] : present) {
    if (ok) continue;
    LogUtil::XpftErrorLog(prefix, name);
    complete = false;
  }
  if (!complete) {
    LogUtil::XpftErrorLog(prefix, "curl version error");
    dlclose(handle);
    return false;
  }
  KeepNewDependencies(before, handle);
  space = found;
  return true;
}

// A second call does nothing, since the handle is null by then. Easy handles must be cleaned up
// first, because the function for it lives in the library unloaded here.
void CurlDone(CurlSpace& space) {
  if (space.handle) dlclose(space.handle);
  space = CurlSpace();
}

void SetCurlCaFile(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_caFile.assign(path);
}

std::string CurlCaFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_caFile;
}

std::string CurlMaskUrl(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, start));
  masked += "***";
  masked += url.substr(start + at);
  return masked;
}

std::string CurlErrorText(const CurlSpace& space, std::string_view url, CURLcode code) {
  std::string text = "curl error ";
  text += CurlMaskUrl(url);
  text += ' ';
  const char* what = space.easy_strerror ? space.easy_strerror(code) : nullptr;
  text += what ? what : "";
  return text;
}

// Both options must be accepted in the same form: if either text option is refused, both limits
// are set again as masks.
bool CurlRestrictProtocols(const CurlSpace& space, CURL* curl, const char* protocols, long mask) {
  if (space.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      space.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK)
    return true;
  // libcurl before 7.85 knows only the bit masks.
  return space.easy_setopt(curl, CURLOPT_PROTOCOLS, mask) == CURLE_OK &&
         space.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, mask) == CURLE_OK;
}

void CurlApplyCaFile(const CurlSpace& space, CURL* curl) {
  const std::string file = CurlCaFile();
  // libcurl copies the text; the default CA folder stays in use beside it.
  if (!file.empty()) space.easy_setopt(curl, CURLOPT_CAINFO, file.c_str());
}

namespace curltest {
void SetLibraryNames(std::string primary, std::string fallbackFile) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_primaryName = std::move(primary);
  g_fallbackName = std::move(fallbackFile);
}
}  // namespace curltest

}  // namespace utils
