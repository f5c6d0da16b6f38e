// The inverted-file check (KavroLnk_Diagnostik) over a catalogue of
// 100 000 records: once as every record was indexed when it was written
// (lists that are chains of many short segments), once after a rebuild
// (each list in one segment or behind its index). The files are in the
// system's cache after the first run.
//
//   build-bench/bench/diag_links_bench --benchmark_repetitions=7
//
// KAVRO_BENCH_CATALOGUE=<folder> builds the two catalogues there and keeps
// them, so that a later run, under callgrind for one, opens them as they
// are and counts the check's instructions alone:
//
//   valgrind --tool=callgrind --toggle-collect='kavroa::KavroLnk_Diagnostik*' build-bench/bench/diag_links_bench
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app_context.h"
#include "bulk_build.h"
#include "db_files.h"
#include "fields.h"
#include "formatter.h"
#include "index_tables.h"
#include "maint_runs.h"
#include "master_file.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

namespace {

constexpr int kRecords = 100000;

// Title words (one term each) and the author (one term).
const char* const kFst = "1 4 v200\r\n2 0 v700\r\n";

// The folder of the catalogues: KAVRO_BENCH_CATALOGUE's, kept, or a
// scratch folder removed at the end.
struct Folder {
  std::string dir;
  bool kept = false;
  Folder() {
    const char* given = getenv("KAVRO_BENCH_CATALOGUE");
    if (given != nullptr && *given != '\0') {
      dir = given;
      kept = true;
      ::mkdir(dir.c_str(), 0755);
      return;
    }
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavro64-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~Folder() {
    if (kept || dir.empty()) return;
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// A title of 25 words of a skewed vocabulary of 60 000 (a few words stand
// in thousands of titles, most in a handful) and an author of 20 000.
class Values {
 public:
  std::string Title() {
    std::string title;
    for (int i = 0; i < 25; ++i) {
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
      (title += i > 0 ? " " : "") += Word(static_cast<uint32_t>(u * u * 60000));
    }
    return title;
  }
  std::string Author() { return "Author " + Word(rng_() % 20000); }

 private:
  // Word n spelled in letters, which the words method keeps whole.
  static std::string Word(uint32_t n) {
    std::string word = "w";
    for (uint32_t v = n + 26; v > 0; v /= 26) word += static_cast<char>('a' + v % 26);
    return word;
  }
  std::mt19937 rng_{5};
};

// A catalogue of kRecords records in `dir`: indexed as each record is
// written, or written without index update and then rebuilt. One that is
// there already is opened as it is.
class Catalogue {
 public:
  Catalogue(const std::string& dir, bool rebuilt) : path_(dir + (rebuilt ? "/rebuilt" : "/indexed")) {
    app_.reset(app::kavro_app_init());
    fmt_64::kavro_uatab_init(app_.get(), "", "", "", "", "");
    recif::InstallIndexServices(app_.get());
    const bool made = kavro_32::KavroinitNewDB(path_.c_str()) == 1;
    std::ofstream(path_ + ".fst", std::ios::binary) << kFst;
    std::ofstream(path_ + ".stw", std::ios::binary) << "A\r\n";
    space_.reset(kavro_32::Kavroinit(app_.get()));
    ok_ = kavro_32::Kavroinitterm(space_.get(), path_.c_str()) == kOk &&
          kavro_32::Kavroinitmst(space_.get(), path_.c_str(), 5) == kOk;
    if (!ok_) return;
    kavro_32::KavroInitInvContext(space_.get(), path_.c_str(), path_.c_str(), nullptr, nullptr, false);
    ctx_.reset(kavroa::KavroA_init(app_.get()));
    ctx_->lockWait = 5;
    if (made) ok_ = Fill(rebuilt);
  }

  bool ok() const { return ok_; }
  kavroa::KavroaCtx* ctx() const { return ctx_.get(); }
  kavro_01::TKavroSpace* space() const { return space_.get(); }

 private:
  bool Fill(bool rebuilt) {
    Values values;
    for (int i = 0; i < kRecords; ++i) {
      kavro_32::Kavronewrec(space(), 0);
      const std::string title = values.Title(), author = values.Author();
      kavro_32::Kavrofldadd(space(), 0, 200, 0, title.data(), static_cast<int>(title.size()));
      kavro_32::Kavrofldadd(space(), 0, 700, 0, author.data(), static_cast<int>(author.size()));
      int written = 0, indexed = 0;
      if (kavro_32::KavroRecUpdateTime(space(), 0, false, !rebuilt, 5, written, indexed) != kOk || indexed != kOk)
        return false;
    }
    if (!rebuilt) return true;
    ctx_->mode = 0;
    ctx_->processCount = 1;
    const std::string base = path_ + "-links";
    const bool built = kavroa::Multi_KavroRecTerms(ctx(), space(), path_, base) == kOk &&
                       kavroa::KavroLnkSort(ctx(), base) == kOk && kavroa::KavroLnk_Load(ctx(), space(), base) == kOk;
    for (const char* ext : {".lk1", ".ln1"}) ::unlink((base + ext).c_str());
    return built;
  }

  std::string path_;
  bool ok_ = false;
  std::unique_ptr<app::KavroAppContext, decltype(&app::kavro_app_close)> app_{nullptr, app::kavro_app_close};
  std::unique_ptr<kavro_01::TKavroSpace, decltype(&kavro_32::Kavroclose)> space_{nullptr, kavro_32::Kavroclose};
  std::unique_ptr<kavroa::KavroaCtx, decltype(&kavroa::KavroA_close)> ctx_{nullptr, kavroa::KavroA_close};
};

Folder& TheFolder() {
  static Folder folder;
  return folder;
}

Catalogue& TheCatalogue(bool rebuilt) {
  static std::unique_ptr<Catalogue> catalogues[2];
  std::unique_ptr<Catalogue>& c = catalogues[rebuilt ? 1 : 0];
  if (!c) c = std::make_unique<Catalogue>(TheFolder().dir, rebuilt);
  return *c;
}

// The whole check, the lists walked and read by the engine: arg 0 the
// catalogue indexed record by record, 1 the rebuilt one.
void BM_InvertedFileCheck(benchmark::State& state) {
  Catalogue& c = TheCatalogue(state.range(0) == 1);
  if (!c.ok()) {
    state.SkipWithError("catalogue not built");
    return;
  }
  for (auto _ : state) {
    std::string message;
    if (kavroa::KavroLnk_Diagnostik(c.ctx(), c.space(), message) != kOk) {
      state.SkipWithError(("check failed: " + message).c_str());
      return;
    }
  }
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_InvertedFileCheck)
    ->ArgName("rebuilt")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
