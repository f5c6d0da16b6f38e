// Keeping the inverted file in step: the index update of one record write on
// a catalogue of 100 000 records, the application of a link-line file, and
// the cost a term of one large indexed field beside that of many small
// records.
//
// The catalogue is built once per run through the engine's locked write with
// index update, so its dictionary and posting lists have the shape that
// everyday writes leave behind. The record-write benchmark reports the
// median and the 99th percentile of single writes besides the mean: single
// writes vary widely with the lengths of the posting lists they touch.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "record_index.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kLinkLines = 100000;  // one full batch of the bulk update

// Title words (line 1, one term per word), authors (line 2, one term per
// occurrence), subject headings (line 3, one term per field) and the year.
const char* const kFst = "1 4 v200\r\n2 0 (v700'%')\r\n3 0 (v606'%')\r\n4 0 v210\r\n";

struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro64-bench-XXXXXX";
    if (mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Scratch() {
    if (dir.empty()) return;
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Random catalogue values. Title words are skewed over 20000 words, so that
// the most common one stands in about 4% of the titles and the rare ones in
// a handful, as content words do in a real catalogue; authors come from a
// large uniform pool, subject headings (skewed) from 500, years from 75.
class Catalogue {
 public:
  explicit Catalogue(uint32_t seed) : rng_(seed) {
    static const char* const syllables[] = {"ка", "ло", "ри", "ta", "ne", "mo", "вер", "сан",
                                            "dor", "lin", "ро", "ми", "ga", "tu", "зе", "bel"};
    // Word i spells i in base 16 with at least three syllables.
    auto word = [&](int i) {
      std::string w;
      for (int k = i, parts = 0; parts < 3 || k > 0; ++parts, k /= 16) w += syllables[k % 16];
      return w;
    };
    for (int i = 0; i < 20000; ++i) words_.push_back(word(i));
    for (int i = 0; i < 500; ++i) subjects_.push_back("Тема " + word(i * 7 + 3));
  }

  std::string Title() {
    std::string t;
    for (int n = 3 + Below(6), i = 0; i < n; ++i) (t += i ? " " : "") += Skewed(words_, 2);
    return t;
  }
  std::string Author() { return "Автор " + std::to_string(Below(40000)) + " " + words_[Below(16)]; }

  std::vector<std::pair<int, std::string>> Record() {
    std::vector<std::pair<int, std::string>> f;
    f.emplace_back(200, Title());
    for (int a = 1 + Below(2); a > 0; --a) f.emplace_back(700, Author());
    for (int s = Below(3); s > 0; --s) f.emplace_back(606, Skewed(subjects_, 2));
    f.emplace_back(210, std::to_string(1950 + Below(75)));
    return f;
  }

  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  // Index u^power of the list for u uniform in [0, 1): low indices far more often.
  const std::string& Skewed(const std::vector<std::string>& list, int power) {
    double x = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    const double u = x;
    for (int i = 1; i < power; ++i) x *= u;
    return list[std::min(static_cast<size_t>(static_cast<double>(list.size()) * x), list.size() - 1)];
  }

  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<std::string> subjects_;
};

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

// A database with a field-selection table (the one above unless given),
// open for writing.
class Db {
 public:
  Db(const std::string& dir, const std::string& name, const char* fst = kFst) : path_(dir + "/" + name) {
    app_.reset(app::kavro_app_init());
    fmt_64::kavro_uatab_init(app_.get(), "", "", "", "", "");
    recif::InstallIndexServices(app_.get());
    kavro_32::KavroinitNewDB(path_.c_str());
    WriteText(path_ + ".fst", fst);
    WriteText(path_ + ".stw", "A\r\nTHE\r\n");
    space_.reset(kavro_32::Kavroinit(app_.get()));
    ok_ = kavro_32::Kavroinitterm(space_.get(), path_.c_str()) == kOk &&
          kavro_32::Kavroinitmst(space_.get(), path_.c_str(), 5) == kOk;
    if (ok_) kavro_32::KavroInitInvContext(space_.get(), path_.c_str(), path_.c_str(), nullptr, nullptr, false);
  }

  bool ok() const { return ok_; }
  kavro_01::TKavroSpace* space() const { return space_.get(); }
  const std::string& path() const { return path_; }

  // Writes the fields as a new record (mfn 0) or as the new version of
  // record mfn; with updateIndex the index update's result (or the write's
  // when that failed), else the write's.
  int Write(const std::vector<std::pair<int, std::string>>& fields, int mfn, bool updateIndex) {
    if (mfn == 0) {
      kavro_32::Kavronewrec(space(), 0);
    } else {
      const int read = kavro_32::KavroRecord(space(), 0, mfn);
      if (read != kOk) return read;
      kavro_32::Kavrofldempty(space(), 0);
    }
    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space(), 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    int written = 0, indexed = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space(), 0, false, updateIndex, 5, written, indexed);
    return rc != kOk || !updateIndex ? rc : indexed;
  }

  // The fields of record mfn.
  std::vector<std::pair<int, std::string>> Read(int mfn) {
    std::vector<std::pair<int, std::string>> out;
    if (kavro_32::KavroRecord(space(), 0, mfn) != kOk) return out;
    for (int i = 1, n = kavro_32::Kavronfields(space(), 0); i <= n; ++i) {
      int tag = 0, len = 0;
      const char* v = kavro_32::Kavrofield(space(), 0, i, tag, len);
      out.emplace_back(tag, std::string(v != nullptr ? v : "", v != nullptr ? static_cast<size_t>(len) : 0));
    }
    return out;
  }

 private:
  std::string path_;
  bool ok_ = false;
  std::unique_ptr<app::KavroAppContext, AppCloser> app_;
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> space_;
};

// The catalogue of kRecords records, built on first use and shared by the
// benchmarks of this run: every record is added through the engine's write
// with index update, as a catalogue grows, so the posting lists have the
// layout that single inserts in MFN order leave. (Indexing from the highest
// MFN down is much faster but leaves the long lists as chains of
// tiny segments, which makes every later update many times slower than in
// a real database.) About four minutes on the development machine.
struct Fixture {
  Scratch scratch;
  std::unique_ptr<Db> db;
  double buildSeconds = 0;
  Fixture() {
    db = std::make_unique<Db>(scratch.dir, "cat");
    if (!db->ok()) return;
    Catalogue values(1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i)
      if (db->Write(values.Record(), 0, true) != kOk) {
        db.reset();
        return;
      }
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// One record write with index update, timed alone: with the argument 0 a
// cataloguer's edit (a random record gets a new title: the words that left
// it are deleted, the new ones inserted), with 1 a new record.
void BM_RecordWriteWithIndexUpdate(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.db) {
    state.SkipWithError("catalogue not built");
    return;
  }
  const bool add = state.range(0) == 1;
  Catalogue values(add ? 3 : 2);
  std::vector<double> ms;
  for (auto _ : state) {
    std::vector<std::pair<int, std::string>> fields;
    int mfn = 0;
    if (add) {
      fields = values.Record();
    } else {
      mfn = 1 + values.Below(kRecords);
      fields = f.db->Read(mfn);
      for (auto& field : fields)
        if (field.first == 200) field.second = values.Title();
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = f.db->Write(fields, mfn, true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (rc != kOk) {
      state.SkipWithError("write with index update failed");
      break;
    }
  }
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["build_s"] = f.buildSeconds;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordWriteWithIndexUpdate)
    ->ArgName("new")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1000);

// Applies a link file of kLinkLines postings to the catalogue's inverted
// file: cell-like terms (a prefix and a title word, so the catalogue's own
// lists stay as they are) for random records, in random order as the cell
// functions and the full-text extraction write them. Each iteration inserts
// them and deletes them again, leaving the postings as it found them.
void BM_BulkPostingUpdate(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.db) {
    state.SkipWithError("catalogue not built");
    return;
  }
  Catalogue values(4);
  std::string text;
  for (int i = 0; i < kLinkLines; ++i) {
    const std::string title = values.Title();
    text += std::to_string(1 + values.Below(kRecords)) + " 1 " + std::to_string(1 + values.Below(400)) + " 1 K=" +
            title.substr(0, title.find(' ')) + "\n";
  }
  const std::string file = f.db->path() + ".lnk";
  for (auto _ : state) {
    for (const bool del : {false, true}) {
      state.PauseTiming();
      WriteText(file, text);
      state.ResumeTiming();
      if (recif::KavroRecIfUpdateFullText(f.db->space(), file.c_str(), del) != kOk) {
        state.SkipWithError("bulk update failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * kLinkLines);
}
BENCHMARK(BM_BulkPostingUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);

// N title words written with index update into a fresh database two ways:
// as records of a few words each, as a catalogue is built record by record,
// and as one record whose single title holds all N. The words are drawn
// uniformly from 50 000 random words of 3 to 9 letters, the same sequence
// for both. The counters us_per_term (wall clock) and cpu_us_per_term set
// the two side by side: one large field should cost a term about what a
// record of a few words does.
// $KAVRO_BENCH_FIELD_WORDS sets N (default 300 000; 1 500 000 makes a field
// of about 10 MB).
const int kFieldWords = [] {
  const char* v = getenv("KAVRO_BENCH_FIELD_WORDS");
  const int n = v != nullptr ? atoi(v) : 0;
  return n > 0 ? n : 300000;
}();

// CPU time of this process (user and system), which a loaded machine
// stretches less than the wall clock.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<std::string> FieldWords(int n) {
  std::mt19937 rng(1);
  std::vector<std::string> pool(50000);
  for (auto& w : pool)
    for (int k = 3 + static_cast<int>(rng() % 7); k > 0; --k) w += static_cast<char>('A' + rng() % 26);
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) words.push_back(pool[rng() % pool.size()]);
  return words;
}

void BM_IndexedWordsPerRecord(benchmark::State& state) {
  const int perRecord = state.range(0) > 0 ? static_cast<int>(state.range(0)) : kFieldWords;
  const std::vector<std::string> words = FieldWords(kFieldWords);
  std::vector<std::string> titles;
  for (size_t i = 0; i < words.size(); i += static_cast<size_t>(perRecord)) {
    std::string title;
    for (size_t k = i; k < std::min(words.size(), i + static_cast<size_t>(perRecord)); ++k)
      (title += k > i ? " " : "") += words[k];
    titles.push_back(std::move(title));
  }
  double seconds = 0, cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    auto db = std::make_unique<Db>(scratch->dir, "big", "1 4 v200\r\n");
    if (!db->ok()) {
      state.SkipWithError("database not made");
      return;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    for (const std::string& title : titles)
      if (db->Write({{200, title}}, 0, true) != kOk) {
        state.SkipWithError("write with index update failed");
        return;
      }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += CpuSeconds() - cpuStart;
    state.PauseTiming();
    db.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(titles.size());
  const double terms = static_cast<double>(state.iterations()) * kFieldWords;
  state.counters["us_per_term"] = seconds * 1e6 / terms;
  state.counters["cpu_us_per_term"] = cpuSeconds * 1e6 / terms;
}
// 0: all words in one record.
BENCHMARK(BM_IndexedWordsPerRecord)
    ->ArgName("words_per_record")
    ->Arg(10)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
