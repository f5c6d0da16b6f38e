// The full-text extraction beside its peers: a dense 100-page document made
// page records with their postings (actualising) beside pdftotext of the
// same file; an unchanged rerun; KT= word and two-word searches over the
// pages beside SQLite FTS5 on the same page texts; link lines per second;
// the hyphenation repair on 1 MB with 10 000 joins.
//
//   build-x/bench/fulltext_extract_bench --benchmark_min_time=1x

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "extract_job.h"
#include "fields.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "link_lines.h"
#include "pdf_utils.h"
#include "record_read.h"
#include "testutil/Catalogue.h"
#include "testutil/pdfgen.h"

namespace {

// Measures the extraction of a generated PDF into page records, searches over those pages, and two
// text routines on input of their own. Setup makes a catalogue, writes the PDF into its folder and
// adds the record that names it; Extract then turns the document into pages. SearchSetup starts
// from an extracted Setup and copies the page texts into an in-memory SQLite table, so both
// engines are asked about the same text. The four search benchmarks share that one SearchSetup and
// step through its word list in the same order.
constexpr int kPages = 100;

// A catalogue whose record 1 names a dense document of 100 pages.
struct Setup {
  std::unique_ptr<cattest::Catalogue> cat;
  int mfn = 0;
  std::string pdf;
  // With extract false only the PDF and its record exist, so the caller can time the extraction
  // itself; with true it has already run. The catalogue comes first because the PDF goes into its
  // folder.
  explicit Setup(bool extract) {
    cat = std::make_unique<cattest::Catalogue>();
    pdf = cat->folder() + "docs/dense.pdf";
    pdfgen::WriteFile(pdfgen::Dense(kPages, 40), pdf);
    mfn = cat->AddRecord({{955, "^Adocs/dense.pdf"}});
    if (extract) cat->Extract(mfn, "docs/dense.pdf");
  }
};

void BM_ExtractActualising(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a new catalogue, because a second Extract on the same one would meet a
    // document already extracted, the case that BM_UnchangedRerun times.
    Setup s(false);
    state.ResumeTiming();
    if (s.cat->Extract(s.mfn, "docs/dense.pdf") != 0) state.SkipWithError("extraction failed");
    state.PauseTiming();
    if (s.cat->Pages(s.mfn).size() != static_cast<size_t>(kPages)) state.SkipWithError("pages missing");
    state.ResumeTiming();
  }
  state.counters["pages"] = kPages;
}
BENCHMARK(BM_ExtractActualising)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Pdftotext(benchmark::State& state) {
  Setup s(false);
  // The text goes to /dev/null, so no output file is written. pdftotext runs in a child process,
  // so the wall time is the figure to read: the CPU column covers the benchmark's own process.
  const std::string cmd = "pdftotext -enc UTF-8 '" + s.pdf + "' /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftotext failed");
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnchangedRerun(benchmark::State& state) {
  Setup s(true);
  for (auto _ : state)
    if (s.cat->Extract(s.mfn, "docs/dense.pdf") != 0) state.SkipWithError("rerun failed");
}
BENCHMARK(BM_UnchangedRerun)->Unit(benchmark::kMillisecond)->Iterations(5);

// The words of the pages and a SQLite FTS5 table over the same page texts.
struct SearchSetup {
  Setup s{true};
  std::vector<std::string> words;
  sqlite3* db = nullptr;
  SearchSetup() {
    testdb::SpacePtr sp = testdb::OpenDb(s.cat->app(), s.cat->path() + "--text/text", 3);
    sqlite3_open(":memory:", &db);
    // One transaction spans the inserts up to COMMIT, which spares a commit per page.
    sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(body, tokenize='ascii'); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO pages(rowid, body) VALUES(?, ?)", -1, &st, nullptr);
    for (int page : s.cat->Pages(s.mfn)) {
      std::string text;
      for (const auto& [tag, value] : s.cat->PageFields(page))
        if (tag == 27) text += value + " ";
      sqlite3_bind_int(st, 1, page);
      sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
      // Takes the first word of a page, so 100 pages give no more than 100 words. The search
      // benchmarks index modulo words.size(), so at least one word has to be found.
      if (words.size() < 200) {
        size_t a = text.find(' ');
        const std::string w = text.substr(0, a);
        if (!w.empty()) words.push_back(w);
      }
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~SearchSetup() { sqlite3_close(db); }
  static std::string Upper(std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  }
};

SearchSetup& Search() {
  static SearchSetup s;
  return s;
}

int Fts(sqlite3* db, const std::string& query) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM pages WHERE pages MATCH ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_finalize(st);
  return n;
}

void BM_KtWord(benchmark::State& state) {
  SearchSetup& s = Search();
  testdb::SpacePtr sp = testdb::OpenDb(s.s.cat->app(), s.s.cat->path() + "--text/text", 3);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& w = s.words[i++ % s.words.size()];
    benchmark::DoNotOptimize(kavroa::PostedMfns(sp.get(), "KT=" + SearchSetup::Upper(w)));
  }
}
BENCHMARK(BM_KtWord);

void BM_KtTwoWords(benchmark::State& state) {
  SearchSetup& s = Search();
  testdb::SpacePtr sp = testdb::OpenDb(s.s.cat->app(), s.s.cat->path() + "--text/text", 3);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = s.words[i++ % s.words.size()];
    // i has already moved on here, so with 100 words the first pass pairs word 0 with word 7 and
    // the second pairs word 1 with word 14. BM_Fts5TwoWords takes the same steps and so asks for
    // the same pairs.
    const std::string& b = s.words[(i * 7) % s.words.size()];
    const std::vector<int> x = kavroa::PostedMfns(sp.get(), "KT=" + SearchSetup::Upper(a));
    const std::vector<int> y = kavroa::PostedMfns(sp.get(), "KT=" + SearchSetup::Upper(b));
    std::vector<int> both;
    // set_intersection needs both lists in ascending order.
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(both));
    benchmark::DoNotOptimize(both);
  }
}
BENCHMARK(BM_KtTwoWords);

void BM_Fts5Word(benchmark::State& state) {
  SearchSetup& s = Search();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Fts(s.db, s.words[i++ % s.words.size()]));
}
BENCHMARK(BM_Fts5Word);

void BM_Fts5TwoWords(benchmark::State& state) {
  SearchSetup& s = Search();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = s.words[i++ % s.words.size()];
    const std::string& b = s.words[(i * 7) % s.words.size()];
    // FTS5 reads two words with a space between them as AND, which matches the intersection taken
    // in BM_KtTwoWords.
    benchmark::DoNotOptimize(Fts(s.db, a + " " + b));
  }
}
BENCHMARK(BM_Fts5TwoWords);

// Link lines of one page record of 4000 words written to /dev/null.
void BM_LinkLines(benchmark::State& state) {
  cattest::Catalogue cat;
  testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path() + "--text/text", 3);
  testdb::Fields fields;
  for (int s = 0; s < 400; ++s) {
    std::string sentence;
    // Words repeat every 997, so the 4000 words give word0 to word11 five times each and the rest
    // four times.
    for (int w = 0; w < 10; ++w) sentence += "word" + std::to_string((s * 10 + w) % 997) + " ";
    fields.push_back({27, sentence});
  }
  testdb::FillShelf(sp.get(), 0, fields);
  const int fd = ::open("/dev/null", O_WRONLY);
  kavro_01::TStringList lines;
  int words = 0;
  std::string lead;
  for (auto _ : state)
    kavroextractfulltextcommon::PDF_RecTerms(true, true, 1, 1, sp.get(), 0, 1, 27, "KT=", &lines, "", "", words,
                                             lead, fd);
  ::close(fd);
  state.counters["words/s"] = benchmark::Counter(static_cast<double>(words) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinkLines)->Unit(benchmark::kMillisecond);

// 1 MB of text with 10 000 words broken by a hyphen at a line end.
void BM_FixWordBreaks(benchmark::State& state) {
  std::string text;
  while (text.size() < (1 << 20)) text += "plain words of a line ";
  // The filler has 22 characters, so the text ends at 1 048 586 bytes and step is 104. Breaks then
  // fall at 94, 198 and so on up to 1 039 990, inside the text, and each overwrites two
  // characters, so the length stays the same.
  const size_t step = text.size() / 10000;
  for (size_t k = 1; k <= 10000; ++k) {
    const size_t at = k * step - 10;
    text[at] = '-';
    text[at + 1] = '\n';
  }
  for (auto _ : state) {
    state.PauseTiming();
    // fix_word_breaks works on the buffer in place, so each pass needs a copy that still has its
    // breaks.
    std::string copy = text;
    state.ResumeTiming();
    pdfutils::fix_word_breaks(copy.data());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_FixWordBreaks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
