// HTTP through the run-time libcurl binding beside a plain libcurl easy-handle
// loop, against the loopback server of the HTTP tests.
//
// Targets: a HEAD, loading and unloading libcurl included, under 5 ms per
// call; a 1 MiB GET within 1.5 times the plain loop's time.
//
// The plain loop loads libcurl once, on its first run, and keeps it; the
// binding's benchmarks are registered first so that they run while libcurl
// is not resident and every call pays for loading it.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "KavroCurl.h"
#include "KavroHttp.h"
#include "NetUtil.h"
#include "../tests/client/testutil/PyServer.h"

namespace {

constexpr const char* kPrefix = "krbench_";
constexpr int kMiB = 1 << 20;

void ClearProxies() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
}

// The loopback server of the HTTP tests, started once and stopped at exit.
class Server {
 public:
  Server() : server_("http_server.py", {}) {
    if (server_.port() <= 0) throw std::runtime_error("server did not start");
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

 private:
  clienttest::PyServer server_;
};

Server& TheServer() {
  ClearProxies();
  static Server server;
  return server;
}

// libcurl loaded once and kept for the plain loop.
const utils::CurlSpace& Plain() {
  static utils::CurlSpace space = [] {
    utils::CurlSpace s;
    if (!utils::CurlInit(kPrefix, "", s)) throw std::runtime_error("no libcurl");
    return s;
  }();
  return space;
}

size_t Keep(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One request on a fresh easy handle, the body kept in memory, as an
// application would write it.
size_t PlainRequest(const std::string& url, bool head) {
  const utils::CurlSpace& curl = Plain();
  CURL* h = curl.easy_init();
  std::string body;
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  if (head) curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Keep);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&body));
  const CURLcode code = curl.easy_perform(h);
  curl.easy_cleanup(h);
  return code == CURLE_OK ? body.size() : static_cast<size_t>(-1);
}

void BM_KavroHead(benchmark::State& state) {
  const std::string url = TheServer().Url("/hello");
  for (auto _ : state) {
    std::string error;
    if (!utils::NetUtil::CurlHttpHead(kPrefix, "", url, error)) state.SkipWithError(error.c_str());
  }
}

void BM_KavroGet1MiB(benchmark::State& state) {
  const std::string url = TheServer().Url("/bytes/" + std::to_string(kMiB));
  for (auto _ : state) {
    std::string body, error;
    if (!utils::NetUtil::CurlHttpGet(kPrefix, "", url, body, error) || body.size() != kMiB)
      state.SkipWithError("GET failed");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

void BM_PlainHead(benchmark::State& state) {
  const std::string url = TheServer().Url("/hello");
  for (auto _ : state) {
    if (PlainRequest(url, true) != 0) state.SkipWithError("HEAD failed");
  }
}

void BM_PlainGet1MiB(benchmark::State& state) {
  const std::string url = TheServer().Url("/bytes/" + std::to_string(kMiB));
  for (auto _ : state) {
    if (PlainRequest(url, false) != static_cast<size_t>(kMiB)) state.SkipWithError("GET failed");
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}

}  // namespace

BENCHMARK(BM_KavroHead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KavroGet1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainHead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGet1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
