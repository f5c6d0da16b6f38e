// The server client against a minimal C++ responder on the loopback: record
// reads per second with their latency spread, beside a bare socket loop that
// does the same exchange with no client code, and the record text of a
// 10 000-field record.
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
#include <cstring>
#include <string>
#include <vector>

#include "KavroClient.h"
#include "client_context.h"
#include "kavro_32_field.h"
#include "kavro_32_term.h"
#include "kavro_space.h"

namespace {

// A responder child: answers every request with one fixed record answer.
struct Responder {
  pid_t pid = -1;
  int port = 0;

  Responder() {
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
    if (pid == 0) Serve(listener);
    close(listener);
  }
  ~Responder() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  [[noreturn]] static void Serve(int listener) {
    const std::string payload = "0\r\n5#0\r\n0#3\r\n200#^aTitle of the book^bsubtitle\r\n700#^aAuthor^bA.B.";
    const std::string head = "0\r\n\r\n\r\n";
    std::string rest = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + payload;
    const size_t n = head.size() + rest.size();
    const std::string answer = head + std::to_string(n) + rest;
    char buf[4096];
    for (;;) {
      const int s = accept(listener, nullptr, nullptr);
      if (s < 0) continue;
      // Read the length line and the body, then answer and close.
      std::string got;
      size_t need = std::string::npos;
      while (need == std::string::npos || got.size() < need) {
        const ssize_t r = read(s, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
        const size_t lf = got.find('\n');
        if (need == std::string::npos && lf != std::string::npos) need = lf + 1 + std::stoul(got.substr(0, lf));
      }
      (void)!write(s, answer.data(), answer.size());
      close(s);
    }
  }
};

Responder& TheResponder() {
  static Responder r;
  return r;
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

}  // namespace
