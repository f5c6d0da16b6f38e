// The server client against a minimal C++ responder on the loopback: record
// reads per second with their latency spread, beside a bare socket loop that
// does the same exchange with no client code, and the record text of a
// 10 000-field record. A second responder serves the bulk commands: a
// search of 1 000 000 MFNs (32 pages; target under 1 s) and a 200 MiB file
// (target at least 100 MB/s, resident growth under 2 MiB, into a file and
// through a callback).
//
//   build-bench/bench/client_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FdIO.h"
#include "KavroClient.h"
#include "ClientContext.h"
#include "fields.h"
#include "terms.h"
#include "Lists.h"
#include "space.h"

namespace {

// A child process serving a free loopback port with `serve(listener)`;
// killed when the object goes.
struct ServerChild {
  pid_t pid = -1;
  int port = 0;

  explicit ServerChild(void (*serve)(int listener)) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener, 128);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    pid = fork();
    if (pid == 0) {
      serve(listener);
      _exit(0);
    }
    close(listener);
  }
  ~ServerChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// One request as it came: the length line and the body.
std::string ReadRequest(int s) {
  char buf[4096];
  std::string got;
  size_t need = std::string::npos;
  while (need == std::string::npos || got.size() < need) {
    const ssize_t r = read(s, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
    const size_t lf = got.find('\n');
    if (need == std::string::npos && lf != std::string::npos) need = lf + 1 + std::stoul(got.substr(0, lf));
  }
  return got;
}

// Answers every request with one fixed record answer.
[[noreturn]] void ServeRecord(int listener) {
  const std::string payload = "0\r\n5#0\r\n0#3\r\n200#^aTitle of the book^bsubtitle\r\n700#^aAuthor^bA.B.";
  const std::string head = "0\r\n\r\n\r\n";
  std::string rest = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + payload;
  const size_t n = head.size() + rest.size();
  const std::string answer = head + std::to_string(n) + rest;
  for (;;) {
    const int s = accept(listener, nullptr, nullptr);
    if (s < 0) continue;
    ReadRequest(s);
    (void)!write(s, answer.data(), answer.size());
    close(s);
  }
}

ServerChild& TheResponder() {
  static ServerChild r(&ServeRecord);
  return r;
}

// Ten answer header lines (line 4 the size) before `payloadSize` bytes.
std::string AnswerHead(size_t payloadSize) {
  const std::string head = "0\r\n\r\n\r\n";
  const std::string rest = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
  return head + std::to_string(head.size() + rest.size() + payloadSize) + rest;
}

constexpr int kSearchTotal = 1000000;
constexpr int kPageSize = 32000;
constexpr size_t kFileSize = 200u << 20;

// Serves "K" (pages of a 1 000 000-MFN result) and "L" (a 200 MiB file of
// every byte value, written in 1 MiB pieces).
[[noreturn]] void ServeBulk(int listener) {
  signal(SIGPIPE, SIG_IGN);
  // Every page of the search, by its first position.
  std::map<int, std::string> pages;
  for (int first = 1; first <= kSearchTotal; first += kPageSize) {
    std::string payload = "0\r\n" + std::to_string(kSearchTotal);
    for (int m = first; m < first + kPageSize && m <= kSearchTotal; ++m) payload += "\r\n" + std::to_string(m * 3);
    pages[first] = AnswerHead(payload.size()) + payload;
  }
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + (i >> 10)) & 0xFF);
  const std::string filePrefix = "0\r\nKAVRO_BINARY_DATA";
  const std::string fileHead = AnswerHead(filePrefix.size() + kFileSize) + filePrefix;
  for (;;) {
    const int s = accept(listener, nullptr, nullptr);
    if (s < 0) continue;
    const std::string got = ReadRequest(s);
    // Body lines: 0 is the command, 13 the first position of a search.
    std::vector<std::string> lines;
    size_t pos = got.find('\n') + 1;
    while (pos < got.size()) {
      const size_t end = got.find("\r\n", pos);
      if (end == std::string::npos) break;
      lines.push_back(got.substr(pos, end - pos));
      pos = end + 2;
    }
    if (!lines.empty() && lines[0] == "K" && lines.size() > 13) {
      const auto it = pages.find(std::atoi(lines[13].c_str()));
      const std::string answer = it != pages.end() ? it->second : AnswerHead(3) + "-1\r\n";
      utils::WriteFully(s, answer.data(), answer.size());
    } else if (!lines.empty() && lines[0] == "L") {
      utils::WriteFully(s, fileHead.data(), fileHead.size());
      for (size_t sent = 0; sent < kFileSize; sent += block.size()) utils::WriteFully(s, block.data(), block.size());
    }
    close(s);
  }
}

ServerChild& TheBulkResponder() {
  static ServerChild r(&ServeBulk);
  return r;
}

// Resident set size in KiB.
long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void ReportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  state.counters["over_100ms"] = static_cast<double>(std::count_if(us.begin(), us.end(), [](double v) {
    return v > 100000.0;
  }));
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

void BM_ClientReadRecord(benchmark::State& state) {
  const std::string host = "127.0.0.1:" + std::to_string(TheResponder().port);
  app::KavroAppContext* ctx = app::kavro_app_init_client_nologin("", host.c_str(), "1", "u", "pw", 'C');
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(ctx);
  kavro_32::KavroInitSpace_client(space, "cat", 5);
  kavro_32::Kavroinitterm(space, "");
  std::vector<double> us;
  us.reserve(20000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = ctx->client->ReadRecord(space, 0, 5);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (rc != 0) state.SkipWithError("read failed");
  }
  ReportLatency(state, us);
  kavro_32::Kavroclose(space);
  app::kavro_app_close(ctx);
}
BENCHMARK(BM_ClientReadRecord)->Iterations(20000)->UseRealTime();

// The same exchange with nothing but system calls.
void BM_BareSocketLoop(benchmark::State& state) {
  const std::string body = "C\r\nC\r\nC\r\n1\r\n1\r\npw\r\nu\r\n\r\n\r\n\r\ncat\r\n5\r\n0\r\n";
  const std::string request = std::to_string(body.size()) + "\n" + body;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(TheResponder().port));
  char buf[1024];
  std::vector<double> us;
  us.reserve(20000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    (void)!write(s, request.data(), request.size());
    size_t total = 0;
    ssize_t r;
    while ((r = read(s, buf, sizeof buf)) > 0) total += static_cast<size_t>(r);
    close(s);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(total);
  }
  ReportLatency(state, us);
}
BENCHMARK(BM_BareSocketLoop)->Iterations(20000)->UseRealTime();

void BM_RecordText10000Fields(benchmark::State& state) {
  app::KavroAppContext* ctx = app::kavro_app_init_client_nologin("", "127.0.0.1:1", "1", "u", "pw", 'C');
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(ctx);
  kavro_32::KavroInitSpace_client(space, "cat", 5);
  kavro_32::Kavronewrec(space, 0);
  for (int i = 0; i < 10000; ++i) {
    const std::string value = "^aValue number " + std::to_string(i) + "^bКириллица";
    kavro_32::Kavrofldadd(space, 0, 100 + i % 900, 0, value.c_str());
  }
  std::string text;
  for (auto _ : state) {
    client::KavroClient::EncodeRecord(space, 0, true, true, text);
    client::KavroClient::DecodeRecord(space, 1, text.data(), text.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["fields_back"] = kavro_32::Kavronfields(space, 1);
  kavro_32::Kavroclose(space);
  app::kavro_app_close(ctx);
}
BENCHMARK(BM_RecordText10000Fields)->Unit(benchmark::kMillisecond);

// 1 000 000 MFNs in 32 pages of one search (target: under 1 s a search).
void BM_ClientSearchMillion(benchmark::State& state) {
  const std::string host = "127.0.0.1:" + std::to_string(TheBulkResponder().port);
  app::KavroAppContext* ctx = app::kavro_app_init_client_nologin("", host.c_str(), "1", "u", "pw", 'C');
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(ctx);
  kavro_32::KavroInitSpace_client(space, "cat", 5);
  for (auto _ : state) {
    kavro_01::TIntList mfns;
    const int rc = ctx->client->Search(space, "ALL", &mfns, false);
    if (rc != 0 || mfns.GetCount() != kSearchTotal || mfns.Get(kSearchTotal - 1) != kSearchTotal * 3)
      state.SkipWithError("search incomplete");
  }
  state.counters["mfns"] = kSearchTotal;
  kavro_32::Kavroclose(space);
  app::kavro_app_close(ctx);
}
BENCHMARK(BM_ClientSearchMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 200 MiB into a file (arg 0) or through a callback (arg 1): MB/s and the
// growth of the resident set (target: at least 100 MB/s, under 2 MiB).
void BM_ClientLoadFile200MiB(benchmark::State& state) {
  client::KavroClient c;
  c.InitClient("", "127.0.0.1:" + std::to_string(TheBulkResponder().port), "u", "pw", "1", "C");
  char dir[] = "/tmp/kavro64-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temp dir");
    return;
  }
  const std::string target = std::string(dir) + "/big.bin";
  const bool toFile = state.range(0) == 0;
  // One warm-up transfer so that the allocator's and the loader's first
  // touches are not counted as growth.
  uint64_t sink = 0;
  const auto callback = [&](const char* d, int n) {
    sink += static_cast<unsigned char>(d[0]) + static_cast<uint64_t>(n);
    return true;
  };
  if (toFile) {
    c.LoadFile(2, "DB", "big", target);
  } else {
    c.LoadFile(2, "DB", "big", callback);
  }
  const long rssBefore = ResidentKiB();
  long rssMax = rssBefore;
  for (auto _ : state) {
    const bool ok = toFile ? c.LoadFile(2, "DB", "big", target) : c.LoadFile(2, "DB", "big", callback);
    if (!ok) state.SkipWithError("transfer failed");
    rssMax = std::max(rssMax, ResidentKiB());
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  state.counters["rss_growth_kib"] = static_cast<double>(rssMax - rssBefore);
  std::remove(target.c_str());
  rmdir(dir);
}
BENCHMARK(BM_ClientLoadFile200MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
