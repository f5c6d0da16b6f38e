// Boolean search on a generated catalogue of 100 000 records of about 30
// terms each, drawn from a Zipf vocabulary of 200 000 terms, with the term
// cache off and the files warm. Targets: a single term of 10 000 postings
// <= 5 ms; AND of two 50 000-posting terms <= 20 ms; OR of 10 terms <= 30 ms;
// truncation over 5 000 terms <= 100 ms; (F) and a distance operator over
// 10 000 candidates <= 50 ms.
//
// The same term lists are loaded into SQLite FTS5 (and Xapian when it was
// found at configure time): before the benchmarks run, every query is
// answered by each engine, the answers must be identical, and the median
// latencies and their ratios are printed.
//
// The catalogue is built once and kept (KAVRO64_SEARCH_BENCH_DIR, default
// /tmp/kavro64-search-bench): the first run loads it through the indexing
// library's link-file update, later runs reuse it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef KAVRO_BENCH_XAPIAN
#include <xapian.h>
#endif

#include "app_context.h"
#include "db_files.h"
#include "Lists.h"
#include "master_file.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "record_index.h"
#include "boolean_search.h"

namespace {

// Record numbers (MFN) and term ranks both start at 1, so vectors indexed by them have one element
// more than the count and leave element 0 unused. With 30 draws a record the catalogue holds 3 000
// 000 postings.
constexpr int kRecords = 100000;
constexpr int kTermsPerRecord = 30;
constexpr int kVocabulary = 200000;
constexpr int kTruncFirst = 150000;  // ranks kTruncFirst .. +5000 are spelled "Z..."
constexpr int kTruncCount = 5000;
// Name of the marker file that a finished build leaves in the folder. The term lists are drawn
// again on every run while the stored indexes are kept, so a change to the constants, the seed or
// the term spelling needs a new value here; otherwise the queries would be chosen from data the
// stored indexes do not hold.
constexpr const char* kVersion = "search-bench-1";

// The zero padding makes text order equal rank order within a letter: rank 42 gives "T000042",
// rank 150000 gives "Z150000". As ranks 150000 to 154999 alone get the "Z", the truncated query
// "Z$" covers that block and nothing else.
std::string TermName(int rank) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%06d", rank >= kTruncFirst && rank < kTruncFirst + kTruncCount ? 'Z' : 'T',
                rank);
  return buf;
}

// The catalogue as ranks per record, position = index + 1 (one field, one
// occurrence), regenerated from the seed on every run.
struct Data {
  std::vector<std::vector<int>> records;
  // Counts occurrences, not records: a term drawn twice in one record adds two, so a search for it
  // can find fewer records than this number.
  std::vector<int> postings;  // per rank

  Data() {
    std::vector<double> cdf(kVocabulary + 1, 0.0);
    // Rank r weighs 1/r, and the running sums turn an evenly drawn x into a rank: the sums start
    // 1, 1.5, 1.83, so x = 1.2 gives rank 2, the first whose sum is not below x. The whole sum is
    // about 12.8, so rank r can expect about 235 000 / r postings.
    for (int r = 1; r <= kVocabulary; ++r) cdf[static_cast<size_t>(r)] = cdf[static_cast<size_t>(r - 1)] + 1.0 / r;
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> u(0.0, cdf.back());
    postings.assign(kVocabulary + 1, 0);
    records.resize(kRecords + 1);
    for (int m = 1; m <= kRecords; ++m) {
      auto& rec = records[static_cast<size_t>(m)];
      for (int k = 0; k < kTermsPerRecord; ++k) {
        const double x = u(rng);
        int rank = static_cast<int>(std::lower_bound(cdf.begin() + 1, cdf.end(), x) - cdf.begin());
        // For an x above the last sum lower_bound answers the end, which would be rank 200001, one
        // past the counters; the clamp keeps the index inside them.
        rank = std::min(std::max(rank, 1), kVocabulary);
        rec.push_back(rank);
        ++postings[static_cast<size_t>(rank)];
      }
    }
  }

  // On a tie the lower rank stays, because only a strictly smaller distance replaces it. By the
  // 1/r weights, 10 000 postings are to be expected near rank 23 and 50 000 near rank 5.
  int Nearest(int count, int skip = 0) const {
    int best = 1;
    for (int r = 1; r <= kVocabulary; ++r)
      if (r != skip && std::abs(postings[static_cast<size_t>(r)] - count) <
                           std::abs(postings[static_cast<size_t>(best)] - count))
        best = r;
    return best;
  }

  // One flag per MFN, so a term repeated in a record still counts as one record. Each call walks
  // all 3 000 000 postings.
  std::vector<bool> Has(int rank) const {
    std::vector<bool> out(kRecords + 1, false);
    for (int m = 1; m <= kRecords; ++m)
      for (int r : records[static_cast<size_t>(m)])
        if (r == rank) out[static_cast<size_t>(m)] = true;
    return out;
  }
};

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// One query in the three languages.
struct Query {
  std::string name;
  std::string kavro;
  std::string fts;
#ifdef KAVRO_BENCH_XAPIAN
  std::function<Xapian::Query()> xapian;
#endif
  // Limit for Kavro's median alone. Compare prints OVER beyond it, but the run does not fail.
  double targetMs;
};

// Keeps the engines open and the queries ready for the whole run. The term lists are needed even
// when the stored catalogue is reused, since MakeQueries picks its terms by their posting counts.
struct Fixture {
  std::string dir;
  Data data;
  std::unique_ptr<app::KavroAppContext, AppCloser> app;
  // Declared after the context because members are destroyed in reverse order: the space is closed
  // first, while the context it was made from still exists.
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> space;
  sqlite3* fts = nullptr;
#ifdef KAVRO_BENCH_XAPIAN
  std::unique_ptr<Xapian::Database> xdb;
#endif
  std::vector<Query> queries;
  // Stays false on each early return of the constructor. The object then still exists, but with an
  // empty query list, so the benchmarks must look at this flag before they touch queries.
  bool ok = false;

  Fixture() {
    const char* env = std::getenv("KAVRO64_SEARCH_BENCH_DIR");
    dir = env && *env ? env : "/tmp/kavro64-search-bench";
    // Fails on later runs because the folder is already there, which is the expected case. Only
    // the last path component is made, so its parent must exist.
    mkdir(dir.c_str(), 0700);
    const std::string base = dir + "/cat";
    if (!Exists(dir + "/" + kVersion)) {
      std::fprintf(stderr, "building the catalogue in %s (once)...\n", dir.c_str());
      if (!Build(base)) return;
      // Written after Build has succeeded, so a build that was broken off leaves no marker and the
      // next run builds again.
      std::ofstream(dir + "/" + kVersion) << "complete\n";
    }
    app.reset(app::kavro_app_init());
    space.reset(kavro_32::Kavroinit(app.get()));
    if (kavro_32::Kavroinitterm(space.get(), base.c_str()) != kOk ||
        kavro_32::Kavroinitmst(space.get(), base.c_str(), 5) != kOk)
      return;
    if (sqlite3_open_v2((dir + "/fts.db").c_str(), &fts, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return;
#ifdef KAVRO_BENCH_XAPIAN
    xdb = std::make_unique<Xapian::Database>(dir + "/xapian");
#endif
    MakeQueries();
    ok = true;
    // Runs inside the constructor and so inside the static initialisation in Get. Compare has to
    // work on the members directly: a call of Get from there would enter that initialisation
    // again.
    Compare();
  }
  // An early return still leaves a constructed object, so this also runs when fts was never
  // opened; sqlite3_close accepts the null pointer.
  ~Fixture() { sqlite3_close(fts); }

  // Each engine gets the MFN as its document number and the terms in record order, so that the
  // answers can be compared number by number.
  bool Build(const std::string& base) {
    const auto t0 = std::chrono::steady_clock::now();
    if (kavro_32::KavroinitNewDB(base.c_str()) != 1) return false;
    // The build has its own context and space, closed when Build returns; the constructor then
    // opens the finished database with a new pair.
    std::unique_ptr<app::KavroAppContext, AppCloser> a(app::kavro_app_init());
    recif::InstallIndexServices(a.get());
    std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> s(kavro_32::Kavroinit(a.get()));
    if (kavro_32::Kavroinitterm(s.get(), base.c_str()) != kOk || kavro_32::Kavroinitmst(s.get(), base.c_str(), 5) != kOk)
      return false;
    // Link lines in batches, in term order and MFN order inside a term, as a
    // bulk load would bring them.
    std::vector<std::vector<std::pair<int, int>>> byTerm(kVocabulary + 1);
    // Turns the records into one list per term: record 7 with ranks 3, 9, 3 adds (7, 1) and (7, 3)
    // to rank 3 and (7, 2) to rank 9. As m and k only grow, each list is sorted by MFN and
    // position without a sort.
    for (int m = 1; m <= kRecords; ++m) {
      const auto& rec = data.records[static_cast<size_t>(m)];
      for (size_t k = 0; k < rec.size(); ++k) byTerm[static_cast<size_t>(rec[k])].emplace_back(m, static_cast<int>(k + 1));
    }
    std::vector<std::pair<std::string, int>> order;
    // The rarest ranks can expect little more than one draw, so some may have no posting and must
    // not get a name in the order.
    for (int r = 1; r <= kVocabulary; ++r)
      if (!byTerm[static_cast<size_t>(r)].empty()) order.emplace_back(TermName(r), r);
    // Rank order is not text order here: "Z150000" to "Z154999" have to follow "T199999".
    std::sort(order.begin(), order.end());
    const std::string link = base + ".bench.lnk";
    std::ofstream out;
    long lines = 0;
    // The file is closed first so that its buffered lines are written out before the update opens
    // it by name. The line count runs over all batches, so zero means that nothing was written at
    // all.
    auto flush = [&]() -> bool {
      out.close();
      return lines == 0 || recif::KavroRecIfUpdateFullText(s.get(), link.c_str(), false) == kOk;
    };
    out.open(link, std::ios::binary | std::ios::trunc);
    for (const auto& [name, rank] : order) {
      for (const auto& [m, pos] : byTerm[static_cast<size_t>(rank)]) {
        // One posting a line: MFN, tag, occurrence, position, term. If the second term of record 7
        // has rank 9, the line is "7 200 1 2 T000009".
        out << m << " 200 1 " << pos << ' ' << name << "\n";
        if (++lines % 500000 == 0) {
          if (!flush()) return false;
          out.open(link, std::ios::binary | std::ios::trunc);
        }
      }
    }
    // Loads what follows the last full batch. 3 000 000 lines are exactly six batches of 500 000,
    // so the file is empty here, and the build goes on only if the update answers kOk for it.
    if (!flush()) return false;
    // Taken before the other engines load, so it covers the grouping, the sort and the link files
    // only.
    const double kavroSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    sqlite3* db = nullptr;
    // A build that was broken off may have left this file, and creating the table again in it
    // would fail.
    std::remove((dir + "/fts.db").c_str());
    if (sqlite3_open((dir + "/fts.db").c_str(), &db) != SQLITE_OK) return false;
    // BEGIN puts all inserts into one transaction; without it each of the 100 000 would be
    // committed on its own. The one-character prefix index serves the query "Z*".
    sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='ascii', prefix='1'); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES(?, ?)", -1, &st, nullptr);
    for (int m = 1; m <= kRecords; ++m) {
      std::string body;
      for (int r : data.records[static_cast<size_t>(m)]) (body += body.empty() ? "" : " ") += TermName(r);
      sqlite3_bind_int(st, 1, m);
      // SQLITE_TRANSIENT makes SQLite copy the text: the binding outlives the reset, while body
      // ends with this turn of the loop.
      sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    // Has to come before sqlite3_close, which refuses a connection that still has an open
    // statement.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
#ifdef KAVRO_BENCH_XAPIAN
    {
      Xapian::WritableDatabase x(dir + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
      for (int m = 1; m <= kRecords; ++m) {
        Xapian::Document doc;
        const auto& rec = data.records[static_cast<size_t>(m)];
        for (size_t k = 0; k < rec.size(); ++k) doc.add_posting(TermName(rec[k]), static_cast<Xapian::termpos>(k + 1));
        x.replace_document(static_cast<Xapian::docid>(m), doc);
      }
      x.commit();
    }
#endif
    std::fprintf(stderr, "catalogue loaded in %.1f s (kavro); all engines %.1f s\n", kavroSec,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return true;
  }

  void MakeQueries() {
    const int single = data.Nearest(10000);
    const int a50 = data.Nearest(50000);
    const int b50 = data.Nearest(50000, a50);
    std::vector<int> ten;
    for (int r = 60; r < 70; ++r) ten.push_back(r);
    // A pair of frequent terms that meet in about 10 000 records.
    int pa = 2, pb = 3;
    long bestDiff = 1L << 40;
    std::vector<std::vector<bool>> has;
    // Element r - 1 belongs to rank r. With the flags at hand the 435 pairs are compared without
    // walking the term lists again.
    for (int r = 1; r <= 30; ++r) has.push_back(data.Has(r));
    for (int x = 1; x <= 30; ++x)
      for (int y = x + 1; y <= 30; ++y) {
        long both = 0;
        for (int m = 1; m <= kRecords; ++m)
          both += has[static_cast<size_t>(x - 1)][static_cast<size_t>(m)] && has[static_cast<size_t>(y - 1)][static_cast<size_t>(m)];
        // The three assignments joined by commas all belong to the if. The first of equally good
        // pairs stays.
        if (std::labs(both - 10000) < bestDiff) bestDiff = std::labs(both - 10000), pa = x, pb = y;
      }
    const std::string s = TermName(single), a = TermName(a50), b = TermName(b50);
    const std::string x = TermName(pa), y = TermName(pb);
    std::string orK, orF;
    for (int r : ten) {
      orK += (orK.empty() ? "" : " + ") + TermName(r);
      orF += (orF.empty() ? "" : " OR ") + TermName(r);
    }
#ifdef KAVRO_BENCH_XAPIAN
    // The lambdas below capture by value because they are called after this method's strings have
    // gone.
    auto xq = [](const std::string& t) { return Xapian::Query(t); };
    queries = {
        {"single term", s, s, [=] { return xq(s); }, 5},
        {"AND of two 50k terms", a + " * " + b, a + " AND " + b,
         [=] { return Xapian::Query(Xapian::Query::OP_AND, xq(a), xq(b)); }, 20},
        {"AND NOT", a + " ^ " + b, a + " NOT " + b,
         [=] { return Xapian::Query(Xapian::Query::OP_AND_NOT, xq(a), xq(b)); }, 20},
        {"OR of 10 terms", orK, orF,
         [=] {
           std::vector<Xapian::Query> qs;
           for (int r : ten) qs.push_back(xq(TermName(r)));
           return Xapian::Query(Xapian::Query::OP_OR, qs.begin(), qs.end());
         },
         30},
        {"truncation over 5k terms", "Z$", "Z*", [] { return Xapian::Query(Xapian::Query::OP_WILDCARD, "Z"); }, 100},
        {"(F) over 10k candidates", x + " (F) " + y, x + " AND " + y,
         [=] { return Xapian::Query(Xapian::Query::OP_AND, xq(x), xq(y)); }, 50},
        {"window over 10k candidates", x + " . " + y, "NEAR(" + x + " " + y + ", 0)",
         [=] {
           const std::vector<Xapian::Query> pair = {xq(x), xq(y)};
           // A window of 2 positions means neighbouring words in either order, as NEAR with
           // distance 0 does in FTS5.
           return Xapian::Query(Xapian::Query::OP_NEAR, pair.begin(), pair.end(), 2);
         },
         50},
    };
#else
    // The position in this list is the benchmark argument, so its length and DenseRange(0, 6) must
    // change together, and entry 0 must stay a single term for BM_StrayParenChainSearch. All terms
    // lie in one field, so a plain AND can stand for (F) in FTS5.
    queries = {
        {"single term", s, s, 5},
        {"AND of two 50k terms", a + " * " + b, a + " AND " + b, 20},
        {"AND NOT", a + " ^ " + b, a + " NOT " + b, 20},
        {"OR of 10 terms", orK, orF, 30},
        {"truncation over 5k terms", "Z$", "Z*", 100},
        {"(F) over 10k candidates", x + " (F) " + y, x + " AND " + y, 50},
        {"window over 10k candidates", x + " . " + y, "NEAR(" + x + " " + y + ", 0)", 50},
    };
#endif
  }

  // The list is copied as it comes, without sorting, so Compare also checks that the MFNs ascend.
  std::vector<int> Kavro(const std::string& expr) {
    kavro_01::TIntList list;
    Search18::KavroFreeKavroSearch(space.get(), expr, &list);
    std::vector<int> out;
    out.reserve(static_cast<size_t>(list.GetCount()));
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
    return out;
  }

  std::vector<int> Fts(const std::string& match) {
    std::vector<int> out;
    sqlite3_stmt* st = nullptr;
    // Prepared anew on every call, so the time measured for FTS5 includes parsing the query, as
    // the time for Kavro does.
    sqlite3_prepare_v2(fts, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return out;
  }

#ifdef KAVRO_BENCH_XAPIAN
  std::vector<int> Xap(const Xapian::Query& q) {
    Xapian::Enquire e(*xdb);
    e.set_query(q);
    // Switches ranking off, so that Xapian too only decides which records match.
    e.set_weighting_scheme(Xapian::BoolWeight());
    e.set_docid_order(Xapian::Enquire::ASCENDING);
    Xapian::MSet ms = e.get_mset(0, xdb->get_doccount());
    std::vector<int> out;
    for (auto it = ms.begin(); it != ms.end(); ++it) out.push_back(static_cast<int>(*it));
    std::sort(out.begin(), out.end());
    return out;
  }
#endif

  static double MedianMs(const std::function<void()>& run) {
    std::vector<double> t;
    run();  // warm
    for (int i = 0; i < 15; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run();
      t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    // With 15 timed runs this is element 7, the middle one, so a few slow runs do not move the
    // result.
    return t[t.size() / 2];
  }

  void Compare() {
    std::fprintf(stderr, "%-28s %8s %6s %9s %9s %7s", "query", "hits", "same", "kavro ms", "fts5 ms", "fts5/k");
#ifdef KAVRO_BENCH_XAPIAN
    std::fprintf(stderr, " %9s %7s", "xapian ms", "xap/k");
#endif
    std::fprintf(stderr, " %7s\n", "target");
    for (const Query& q : queries) {
      const std::vector<int> k = Kavro(q.kavro);
      bool same = k == Fts(q.fts);
#ifdef KAVRO_BENCH_XAPIAN
      same = same && k == Xap(q.xapian());
#endif
      const double tk = MedianMs([&] { Kavro(q.kavro); });
      const double tf = MedianMs([&] { Fts(q.fts); });
      // A ratio above 1 means that Kavro was faster: 6 ms against 3 ms prints 2.00.
      std::fprintf(stderr, "%-28s %8zu %6s %9.2f %9.2f %7.2f", q.name.c_str(), k.size(), same ? "yes" : "NO", tk, tf,
                   tf / tk);
#ifdef KAVRO_BENCH_XAPIAN
      const Xapian::Query xq = q.xapian();
      const double tx = MedianMs([&] { Xap(xq); });
      std::fprintf(stderr, " %9.2f %7.2f", tx, tx / tk);
#endif
      std::fprintf(stderr, " %5.0f ms%s\n", q.targetMs, tk <= q.targetMs ? "" : "  OVER");
    }
  }
};

// Built on the first call. The benchmarks call it before their timed loops, so loading and
// comparing stay out of the measured time.
Fixture& Get() {
  static Fixture f;
  return f;
}

// The query of the benchmark's argument, or null after marking the run failed.
const Query* QueryOf(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("the catalogue could not be built or opened");
    return nullptr;
  }
  const Query* q = &f.queries[static_cast<size_t>(state.range(0))];
  state.SetLabel(q->name);
  return q;
}

void BM_Search(benchmark::State& state) {
  const Query* q = QueryOf(state);
  if (q == nullptr) return;
  size_t hits = 0;
  // Keeping the size for the counter also keeps the search from being optimised away.
  for (auto _ : state) hits = Get().Kavro(q->kavro).size();
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Search)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_Fts5(benchmark::State& state) {
  const Query* q = QueryOf(state);
  if (q == nullptr) return;
  for (auto _ : state) benchmark::DoNotOptimize(Get().Fts(q->fts));
}
BENCHMARK(BM_Fts5)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A search box that receives a long chain of stray ")(" between two words:
// each ")" closes the top level and each "(" opens a new, empty top-level
// text, whose step finds nothing, and the last text (the single term, 10 000
// postings) is the answer. The time should grow with the chain's length,
// not faster (BigO).
void BM_StrayParenChainSearch(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("the catalogue could not be built or opened");
    return;
  }
  const std::string& term = f.queries[0].kavro;
  std::string chain = term;
  for (int64_t i = 0; i < state.range(0); ++i) chain += ")(";
  // For two pairs and the term T000023 the text is "T000023)()(T000023".
  chain += term;
  size_t hits = 0;
  for (auto _ : state) hits = f.Kavro(chain).size();
  state.counters["hits"] = static_cast<double>(hits);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StrayParenChainSearch)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
