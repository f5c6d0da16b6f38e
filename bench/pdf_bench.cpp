// PDF layer: page text of a dense 1000-page document through the text range
// (PDFToTXT) and page by page as the PHP page functions read it, beside
// poppler's pdftotext on the same file; splitting into one-page files
// beside pdfseparate; the hyphenation repair (1 MB, 10 000 joins, target
// <= 20 ms) and the word search (10 000 word-list lines, target <= 5 ms).
// Items per second are pages per second.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IniFile.h"
#include "app_context.h"
#include "pdfgen.h"
#include "pdf_utils.h"

namespace {

constexpr int kPages = 1000;

// Owns what the file-based benchmarks share: a scratch folder, one generated document of kPages
// pages inside it, and the application context passed to the PDF calls.
struct Fixture {
  std::string dir, pdf;
  app::KavroAppContext* ctx = nullptr;
  Fixture() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kavro64-pdfbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    pdf = dir + "/dense.pdf";
    pdfgen::WriteFile(pdfgen::Dense(kPages, 40), pdf);
    ctx = app::kavro_app_init();
    // The settings are parsed from memory, so no ini file is read here; the library folder is
    // fixed at compile time.
    ctx->mainIni = utils::IniFile::Parse({"[MAIN]", std::string("LIBDIR=") + KAVRO_PDFLIB_DIR}, "", "");
  }
  ~Fixture() {
    app::kavro_app_close(ctx);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Built on the first call and destroyed at normal exit. The word-break and word-search benchmarks
// never call it, so running only those generates no document.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_PDFToTXT(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    pdfutils::PDFToTXT(F().ctx, F().pdf, "", 1, 0, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PDFToTXT)->Unit(benchmark::kMillisecond)->UseRealTime();

// What webkavro_pdf_page_text does for each page of a run.
void BM_PageTextRun(benchmark::State& state) {
  app::KavroAppContext* ctx = F().ctx;
  for (auto _ : state) {
    // Opening and dropping the document inside the loop makes each iteration pay for them, as well
    // as for its pages.
    mupdf_document* doc = pdfutils::mupdf_open_document(ctx, F().pdf.c_str(), "");
    std::string joined;
    // Page numbers are zero-based here, 0 to 999.
    for (int p = 0; p < kPages; ++p) {
      mupdf_page* page = pdfutils::mupdf_load_page(ctx, doc, p);
      char* text = pdfutils::mupdf_page_text(ctx, page, 0);
      // The text is a separate heap buffer: it is still edited and copied after its page is
      // dropped, and must be freed once per page.
      pdfutils::mupdf_drop_page(ctx, page);
      pdfutils::fix_word_breaks(text);
      // The separator goes before every page but the first, so 1000 pages get 999 of them.
      if (p) joined += "\r\n";
      joined += text;
      std::free(text);
    }
    pdfutils::mupdf_drop_document(ctx, doc);
    benchmark::DoNotOptimize(joined.data());
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PageTextRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State& state) {
  const std::string cmd = "pdftotext -enc UTF-8 '" + F().pdf + "' /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftotext failed");
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
// The work happens in a child process, whose CPU time is not counted as this one's; wall time is
// what makes the two tools comparable.
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractPageGroup(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    // Each round writes to a new folder, split0, split1 and so on, so no round meets files of an
    // earlier one.
    const std::string out = F().dir + "/split" + std::to_string(round++);
    ::mkdir(out.c_str(), 0755);
    int total = 0;
    pdfutils::ExtractPDFPageGroup(F().ctx, F().pdf, "", 1, out + "/p.pdf", kPages, total);
    // Deleting the output is not part of splitting, so it is kept off the clock.
    state.PauseTiming();
    std::system(("rm -rf '" + out + "'").c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
// With the count fixed at three, the reported total is 3 * 1000 = 3000 pages.
BENCHMARK(BM_ExtractPageGroup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Pdfseparate(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const std::string out = F().dir + "/sep" + std::to_string(round++);
    ::mkdir(out.c_str(), 0755);
    // The %d reaches pdfseparate unchanged, which replaces it with the page number.
    if (std::system(("pdfseparate '" + F().pdf + "' '" + out + "/%d.pdf'").c_str()) != 0)
      state.SkipWithError("pdfseparate failed");
    state.PauseTiming();
    std::system(("rm -rf '" + out + "'").c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_Pdfseparate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FixWordBreaks(benchmark::State& state) {
  std::string text;
  // The first 10000 pieces take 43 bytes each, 430000 in all; 22911 plain pieces of 27 bytes then
  // carry the text just past 1 MiB, to 1048597 bytes.
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += i < 10000 ? "библио-\nтека and more words here " : "plain words without breaks ";
  std::vector<char> buf(text.size() + 1);
  for (auto _ : state) {
    // The repair edits the buffer in place, so the broken text is copied back, with its final
    // zero, before each pass; otherwise later passes would find the joins already made.
    state.PauseTiming();
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    state.ResumeTiming();
    pdfutils::fix_word_breaks(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FixWordBreaks)->Unit(benchmark::kMillisecond);

void BM_FindWords(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 10000; ++i)
    list += "0,0," + std::to_string(i) + ",5,12.000,72.000,72.000,108.000,75.804,72.000,60.816,\"" +
            (i % 50 == 0 ? "Statistics" : i % 7 == 0 ? "infor-" : "word") + "\"\n";
  std::string a = "stat$", b = "information";
  char* words[] = {&a[0], &b[0]};
  for (auto _ : state) {
    float* rects = nullptr;
    int count = 0;
    // The call hands back a heap array through rects, which the caller frees in each iteration;
    // freeing null is harmless.
    pdfutils::find_words(list.data(), static_cast<int>(list.size()), words, 2, &rects, &count);
    std::free(rects);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_FindWords)->Unit(benchmark::kMillisecond);

}  // namespace
