// Binding the run-time PDF libraries: complete libraries bind once per
// context, the rendering library may lack its cleaning entry point, and a
// library that lacks any other name leaves the context unbound (retried on
// every call), which every operation reports as its empty result.
#include <dlfcn.h>

#include "testutil/PdfFixture.h"
#include "pdf_utils.h"

namespace {

using pdftest::MakeApp;
using pdftest::PdfTest;

class BindingTest : public PdfTest {};

TEST_F(BindingTest, CompleteLibrariesBindOnceAndStayBound) {
  ASSERT_TRUE(pdfutils::LoadMupdf(ctx()));
  ASSERT_TRUE(pdfutils::LoadQpdf(ctx()));
  for (void* f : ctx()->mupdfFuncs) EXPECT_NE(f, nullptr);
  for (void* f : ctx()->qpdfFuncs) EXPECT_NE(f, nullptr);
  // A bound context does not go back to the library cache: even a context
  // whose library folder is gone and whose cache is empty stays bound.
  ctx()->mainIni = utils::IniFile::Parse({"[MAIN]", "LIBDIR=/nonexistent/"}, "", "");
  void* mupdf = ctx()->mupdfLib;
  EXPECT_TRUE(pdfutils::LoadMupdf(ctx()));
  EXPECT_TRUE(pdfutils::LoadQpdf(ctx()));
  EXPECT_EQ(ctx()->mupdfLib, mupdf);
}

TEST_F(BindingTest, WithoutCleaningEverythingElseWorks) {
  auto ctx = MakeApp(KAVRO_PDFLIB_NOCLEAN_DIR);
  const std::string pdf = Numbered("a.pdf", 2);
  ASSERT_TRUE(pdfutils::LoadMupdf(ctx.get()));
  EXPECT_EQ(pdfutils::PdfClean(ctx.get(), pdf, dir_.file("clean.pdf"), ""), -1);
  std::string text;
  pdfutils::PDFToTXT(ctx.get(), pdf, "", 1, 0, text);
  EXPECT_EQ(text, "page 1 text\n\r\npage 2 text\n\r\n");
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx.get(), pdf, ""), 2);
  // The complete library cleans.
  EXPECT_EQ(pdfutils::PdfClean(this->ctx(), pdf, dir_.file("clean.pdf"), ""), 0);
  EXPECT_EQ(pdfutils::PDFGetNumPages(this->ctx(), dir_.file("clean.pdf"), ""), 2);
}

TEST_F(BindingTest, MissingNameLeavesContextUnboundAndIsRetried) {
  auto ctx = MakeApp(KAVRO_PDFLIB_SHORT_DIR);
  const std::string pdf = Numbered("a.pdf", 3);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(pdfutils::LoadQpdf(ctx.get()));
    EXPECT_EQ(ctx->qpdfLib, nullptr);
    EXPECT_EQ(pdfutils::PDFGetNumPages(ctx.get(), pdf, ""), 0);
    int total = 7;
    EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx.get(), pdf, "", 1, dir_.file("p.pdf"), 3, total), 0);
    EXPECT_EQ(total, 7);
  }
  EXPECT_EQ(ctx->qpdfFuncs[0], nullptr);
  // The rendering library of that folder is complete.
  EXPECT_TRUE(pdfutils::LoadMupdf(ctx.get()));
}

TEST_F(BindingTest, EachOperationOpensTheDocumentOnce) {
  auto ctx = MakeApp(KAVRO_PDFLIB_SHORT_DIR);
  ASSERT_TRUE(pdfutils::LoadMupdf(ctx.get()));
  auto opens = reinterpret_cast<int (*)()>(::dlsym(ctx->mupdfLib, "mupdf_open_count"));
  ASSERT_NE(opens, nullptr);
  const std::string pdf = WriteScript("a.pdf", "page\ntext a\npage\ntext b\noutline 1 1 A\n");
  int total = 0;
  std::string text;
  const int before = opens();
  pdfutils::PDFToTXT(ctx.get(), pdf, "", 1, 0, text);
  EXPECT_EQ(opens(), before + 1);
  EXPECT_EQ(pdfutils::PDF_RecAdvGroup(ctx.get(), pdf, "", 1, dir_.file("p.stxt"), 0, total), 0);
  EXPECT_EQ(opens(), before + 2);
  // A present first file: nothing is opened.
  EXPECT_EQ(pdfutils::PDF_RecAdvGroup(ctx.get(), pdf, "", 1, dir_.file("p.stxt"), 0, total), 0);
  EXPECT_EQ(opens(), before + 2);
}

TEST_F(BindingTest, UnboundLibrariesGiveEmptyResults) {
  auto ctx = MakeApp(dir_.path() + "/");  // no libraries there
  const std::string pdf = Numbered("a.pdf", 2);
  int total = 0;
  std::string text = "x";
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx.get(), pdf, ""), 0);
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx.get(), pdf, "", 1, dir_.file("p.pdf"), 2, total), 0);
  EXPECT_EQ(pdfutils::PDF_TXTGroup(ctx.get(), pdf, "", 1, dir_.file("p.txt"), 2, total), -1);
  EXPECT_EQ(pdfutils::PDF_RecAdvGroup(ctx.get(), pdf, "", 1, dir_.file("p.stxt"), 2, total), -1);
  EXPECT_EQ(pdfutils::PdfClean(ctx.get(), pdf, dir_.file("c.pdf"), ""), -1);
  pdfutils::PDFToTXT(ctx.get(), pdf, "", 1, 0, text);
  EXPECT_EQ(text, "");
  text = "x";
  pdfutils::GetPDFTOCExWeb(ctx.get(), pdf, "", text);
  EXPECT_EQ(text, "");
  text = "x";
  pdfutils::GetPDFPageLinksWeb(ctx.get(), pdf, "", 1, 72, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(pdfutils::mupdf_open_document(ctx.get(), pdf.c_str(), ""), nullptr);
}

}  // namespace
