// Shared set-up of the full-text tests: a scratch folder, an application
// context whose [MAIN] LIBDIR names the run-time PDF libraries, and helpers
// that write documents with the tests' PDF writer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "TempDir.h"
#include "app_context.h"
#include "pdfgen.h"

namespace pdftest {

struct AppDeleter {
  void operator()(app::KavroAppContext* ctx) const { app::kavro_app_close(ctx); }
};
using AppPtr = std::unique_ptr<app::KavroAppContext, AppDeleter>;

inline AppPtr MakeApp(const std::string& libdir) {
  AppPtr ctx(app::kavro_app_init());
  ctx->mainIni = utils::IniFile::Parse({"[MAIN]", "LIBDIR=" + libdir}, "", "");
  return ctx;
}

class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = MakeApp(KAVRO_PDFLIB_DIR); }
  app::KavroAppContext* ctx() { return ctx_.get(); }

  std::string Write(const std::string& name, const pdfgen::Document& doc) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(pdfgen::WriteFile(doc, path));
    return path;
  }
  std::string WriteScript(const std::string& name, const std::string& script) {
    return Write(name, pdfgen::Parse(script));
  }
  // A document of n pages whose page p holds the line "page p text".
  std::string Numbered(const std::string& name, int n) {
    pdfgen::Document doc;
    for (int p = 1; p <= n; ++p) doc.pages.push_back({{"page " + std::to_string(p) + " text"}, {}});
    return Write(name, doc);
  }

  testutil::TempDir dir_;
  AppPtr ctx_;
};

// Whitespace-separated words of a text.
std::vector<std::string> Words(const std::string& text);
using testutil::ReadFile;
// Output of a shell command; empty when it fails.
std::string Run(const std::string& command);

}  // namespace pdftest
