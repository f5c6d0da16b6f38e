// Ranked search over a generated full-text companion: pages of about 100
// words drawn from a Zipf vocabulary of 50 000 words, ten pages per
// catalogue record, postings of eight words as the companion keeps them.
// Targets: a 3-word request <= 200 ms p95; the 7-word worst case (no two
// words on one page, every subset searched) <= 1 s; 8 or more words (the
// counting road) <= 500 ms; peak extra memory of one search <= 64 MB.
//
// Side by side, latency only (the rankings differ): SQLite FTS5 bm25 and,
// when found at configure time, Xapian BM25 with OP_NEAR, over the same
// texts.
//
// The collection is built once and kept (KAVRO64_RANKED_BENCH_DIR, default
// /tmp/kavro64-ranked-bench; KAVRO64_RANKED_BENCH_PAGES pages, default
// 100 000): the first run inserts its postings in term order in write
// transactions, later runs reuse it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef KAVRO_BENCH_XAPIAN
#include <xapian.h>
#endif

#include "app_context.h"
#include "db_files.h"
#include "Lists.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_search.h"
#include "term_insert.h"

namespace {

constexpr int kWordsPerPage = 100;
constexpr int kVocabulary = 50000;
constexpr int kPagesPerRecord = 10;
constexpr const char* kVersion = "ranked-bench-1";

int Pages() {
  const char* v = std::getenv("KAVRO64_RANKED_BENCH_PAGES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100000;
}

std::string Word(int rank) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "W%05d", rank);
  return buf;
}

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

long PeakRssKb() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Fixture {
  int pages = Pages();
  std::string dir;
  std::vector<std::vector<int>> texts;  // per page, word ranks by position
  std::unique_ptr<app::KavroAppContext, AppCloser> app;
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> space;
  sqlite3* fts = nullptr;
#ifdef KAVRO_BENCH_XAPIAN
  std::unique_ptr<Xapian::Database> xdb;
#endif
  std::string three, seven, eight;
  bool ok = false;

  Fixture() {
    const char* d = std::getenv("KAVRO64_RANKED_BENCH_DIR");
    dir = d ? d : "/tmp/kavro64-ranked-bench";
    Generate();
    const std::string base = dir + "/ft";
    const std::string stamp = dir + "/" + kVersion + "-" + std::to_string(pages);
    if (!Exists(stamp)) {
      std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
      if (!Build(base)) return;
      std::ofstream(stamp) << "built\n";
    }
    app.reset(app::kavro_app_init());
    space.reset(kavro_32::Kavroinit(app.get()));
    if (kavro_32::Kavroinitterm(space.get(), base.c_str()) != kOk ||
        kavro_32::Kavroinitmst(space.get(), base.c_str(), 5) != kOk)
      return;
    space->isPlus = true;
    if (sqlite3_open((dir + "/fts.db").c_str(), &fts) != SQLITE_OK) return;
#ifdef KAVRO_BENCH_XAPIAN
    xdb = std::make_unique<Xapian::Database>(dir + "/xapian");
#endif
    MakeRequests();
    ok = true;
  }
  ~Fixture() { sqlite3_close(fts); }

  void Generate() {
    std::vector<double> cdf(kVocabulary + 1, 0.0);
    for (int r = 1; r <= kVocabulary; ++r) cdf[static_cast<size_t>(r)] = cdf[static_cast<size_t>(r - 1)] + 1.0 / r;
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> u(0.0, cdf.back());
    texts.resize(static_cast<size_t>(pages) + 1);
    for (int p = 1; p <= pages; ++p)
      for (int k = 0; k < kWordsPerPage; ++k) {
        int rank = static_cast<int>(std::lower_bound(cdf.begin() + 1, cdf.end(), u(rng)) - cdf.begin());
        texts[static_cast<size_t>(p)].push_back(std::min(std::max(rank, 1), kVocabulary));
      }
  }

  bool Build(const std::string& base) {
    const auto t0 = std::chrono::steady_clock::now();
    if (kavro_32::KavroinitNewDB(base.c_str()) != 1) return false;
    std::unique_ptr<app::KavroAppContext, AppCloser> a(app::kavro_app_init());
    std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> s(kavro_32::Kavroinit(a.get()));
    if (kavro_32::Kavroinitterm_write(s.get(), base.c_str()) != kOk ||
        kavro_32::Kavroinitmst(s.get(), base.c_str(), 5) != kOk)
      return false;
    // The companion's inverted file holds postings of eight words.
    s->isPlus = true;
    for (int p = 1; p <= pages; ++p) {
      kavro_32::Kavronewrec(s.get(), 0);
      kavro_32::Kavrofldadd(s.get(), 0, 1, 0, "p", 1);
      if (kavro_32::KavroRecUpdate0(s.get(), 0, false, false) != kOk) return false;
    }
    // Postings in term order, as a bulk load brings them: page record,
    // first page of its document, catalogue record, position, words of the
    // page, page number, occurrence, position in it.
    std::vector<std::vector<std::pair<int, int>>> byWord(kVocabulary + 1);
    for (int p = 1; p <= pages; ++p)
      for (size_t k = 0; k < texts[static_cast<size_t>(p)].size(); ++k)
        byWord[static_cast<size_t>(texts[static_cast<size_t>(p)][k])].emplace_back(p, static_cast<int>(k + 1));
    constexpr long kTxnPostings = 100000;
    long inTxn = 0;
    kavro_32::BeginTermTxn(s.get());
    for (int r = 1; r <= kVocabulary; ++r) {
      const std::string term = "W=" + Word(r);
      for (const auto& [p, pos] : byWord[static_cast<size_t>(r)]) {
        const int catalogue = (p - 1) / kPagesPerRecord + 1;
        const int first = (catalogue - 1) * kPagesPerRecord + 1;
        const kavro_01::TifpItemPosting posting{static_cast<uint32_t>(p),           static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(catalogue),   static_cast<uint32_t>(pos),
                                                kWordsPerPage,                      static_cast<uint32_t>(p - first + 1),
                                                1,                                  static_cast<uint32_t>(pos)};
        if (kavro_32::InsertTermOnce(s.get(), term.c_str(), posting) != kOk) return false;
        if (++inTxn == kTxnPostings) {
          if (!kavro_32::CommitTermTxn(s.get())) return false;
          kavro_32::BeginTermTxn(s.get());
          inTxn = 0;
        }
      }
    }
    if (!kavro_32::CommitTermTxn(s.get())) return false;
    const double kavroSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/fts.db").c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(body, tokenize='ascii'); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO pages(rowid, body) VALUES(?, ?)", -1, &st, nullptr);
    for (int p = 1; p <= pages; ++p) {
      std::string body;
      for (int r : texts[static_cast<size_t>(p)]) (body += body.empty() ? "" : " ") += Word(r);
      sqlite3_bind_int(st, 1, p);
      sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
#ifdef KAVRO_BENCH_XAPIAN
    {
      Xapian::WritableDatabase x(dir + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
      for (int p = 1; p <= pages; ++p) {
        Xapian::Document doc;
        const auto& t = texts[static_cast<size_t>(p)];
        for (size_t k = 0; k < t.size(); ++k) doc.add_posting(Word(t[k]), static_cast<Xapian::termpos>(k + 1));
        x.replace_document(static_cast<Xapian::docid>(p), doc);
      }
      x.commit();
    }
#endif
    std::fprintf(stderr, "collection of %d pages loaded in %.1f s (kavro); all engines %.1f s\n", pages, kavroSec,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return true;
  }

  void MakeRequests() {
    // Three words of middling frequency; seven rare words of which no two
    // share a page (every subset is searched); eight frequent words.
    three = Word(200) + " " + Word(300) + " " + Word(400);
    // Rare words: the pages of each; seven of them whose pages are disjoint.
    constexpr int kRareFrom = kVocabulary - 5000;
    std::vector<std::vector<int>> pagesOf(kVocabulary + 1);
    for (int p = 1; p <= pages; ++p)
      for (int r : texts[static_cast<size_t>(p)])
        if (r > kRareFrom) pagesOf[static_cast<size_t>(r)].push_back(p);
    std::vector<int> used;
    std::vector<bool> taken(static_cast<size_t>(pages) + 1, false);
    for (int r = kVocabulary; r > kRareFrom && used.size() < 7; --r) {
      const auto& ps = pagesOf[static_cast<size_t>(r)];
      if (ps.empty() || std::any_of(ps.begin(), ps.end(), [&](int p) { return taken[static_cast<size_t>(p)]; }))
        continue;
      for (int p : ps) taken[static_cast<size_t>(p)] = true;
      used.push_back(r);
    }
    for (int r : used) seven += Word(r) + " ";
    for (int r = 20; r < 28; ++r) eight += Word(r) + " ";
  }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

void Ranked(benchmark::State& state, const std::string Fixture::*request, double targetMs) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("collection not available");
    return;
  }
  std::vector<double> ms;
  long extraKb = 0;
  size_t found = 0;
  for (auto _ : state) {
    const long before = PeakRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    kavro_01::TIntList result;
    RangSearch::KavroRangeSearchContext(f.space.get(), f.*request, false, "W=", -1, nullptr, 1000, nullptr, &result);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    extraKb = std::max(extraKb, PeakRssKb() - before);
    found = static_cast<size_t>(result.GetCount());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["target_ms"] = targetMs;
  state.counters["peak_extra_MB"] = static_cast<double>(extraKb) / 1024;
  state.counters["found"] = static_cast<double>(found);
}

void BM_Ranked3Words(benchmark::State& s) { Ranked(s, &Fixture::three, 200); }
void BM_Ranked7WordsWorst(benchmark::State& s) { Ranked(s, &Fixture::seven, 1000); }
void BM_Ranked8Words(benchmark::State& s) { Ranked(s, &Fixture::eight, 500); }
BENCHMARK(BM_Ranked3Words)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ranked7WordsWorst)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ranked8Words)->Iterations(10)->Unit(benchmark::kMillisecond);

// FTS5 bm25 of the same three words (latency only).
void BM_Fts5Bm25(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("collection not available");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.fts, "SELECT rowid FROM pages WHERE pages MATCH ? ORDER BY bm25(pages) LIMIT 1000", -1, &st,
                     nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, f.three.c_str(), -1, SQLITE_TRANSIENT);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_reset(st);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_Fts5Bm25)->Unit(benchmark::kMillisecond);

#ifdef KAVRO_BENCH_XAPIAN
// Xapian BM25 with OP_NEAR (window 10) of the same three words.
void BM_XapianBm25Near(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("collection not available");
    return;
  }
  const std::vector<Xapian::Query> words = {Xapian::Query(Word(200)), Xapian::Query(Word(300)),
                                            Xapian::Query(Word(400))};
  const Xapian::Query q(Xapian::Query::OP_NEAR, words.begin(), words.end(), 10);
  for (auto _ : state) {
    Xapian::Enquire e(*f.xdb);
    e.set_query(q);
    e.set_weighting_scheme(Xapian::BM25Weight());
    benchmark::DoNotOptimize(e.get_mset(0, 1000).size());
  }
}
BENCHMARK(BM_XapianBm25Near)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
