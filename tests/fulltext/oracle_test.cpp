// The PDF layer against poppler-utils on the same documents: page counts,
// the words of every page, and the word rectangles of the word list.
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "pdf_utils.h"
#include "testutil/PdfFixture.h"

namespace {

using pdftest::Run;
using pdftest::Words;

// The shell returns 0 only if the program was found and ran, so a machine without it skips the
// tests instead of failing them.
bool HavePoppler() { return std::system("pdftotext -v >/dev/null 2>&1") == 0; }

int PopplerPages(const std::string& pdf) {
  const std::string info = Run("pdfinfo '" + pdf + "' 2>/dev/null");
  std::smatch m;
  // Without a "Pages:" line the result is -1, which stops Check() at its first assertion.
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::atoi(m[1].str().c_str()) : -1;
}

// Text of every page (pdftotext separates pages by form feeds).
std::vector<std::string> PopplerTexts(const std::string& pdf, int pages) {
  const std::string all = Run("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null");
  std::vector<std::string> texts;
  size_t start = 0;
  // Returns exactly `pages` entries. Once the output is used up, start stays at its end and the
  // remaining pages get empty texts, so Check() can index by page number.
  for (int p = 0; p < pages; ++p) {
    const size_t ff = all.find('\f', start);
    texts.push_back(all.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
    start = ff == std::string::npos ? all.size() : ff + 1;
  }
  return texts;
}

struct Box {
  double x0, y0, x1, y1;
  std::string word;
};

std::vector<std::vector<Box>> PopplerBoxes(const std::string& pdf) {
  const std::string html = Run("pdftotext -bbox -enc UTF-8 '" + pdf + "' - 2>/dev/null");
  std::vector<std::vector<Box>> pages;
  // The word's text is taken as it stands in the markup, with entities left undecoded; it serves
  // only to label failures.
  static const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  size_t pos = 0;
  while ((pos = html.find("<page", pos)) != std::string::npos) {
    const size_t end = html.find("</page>", pos);
    const std::string body = html.substr(pos, end - pos);
    std::vector<Box> boxes;
    for (std::sregex_iterator it(body.begin(), body.end(), word), last; it != last; ++it)
      boxes.push_back({std::atof((*it)[1].str().c_str()), std::atof((*it)[2].str().c_str()),
                       std::atof((*it)[3].str().c_str()), std::atof((*it)[4].str().c_str()), (*it)[5].str()});
    // A page without words adds an empty list, which keeps the index equal to the page number
    // minus one.
    pages.push_back(boxes);
    pos = end;
  }
  return pages;
}

class OracleTest : public pdftest::PdfTest {
 protected:
  // Compares one document; `boxes` also checks the word rectangles.
  void Check(const std::string& pdf, bool boxes, bool perPageCalls) {
    SCOPED_TRACE(pdf);
    const int pages = PopplerPages(pdf);
    ASSERT_GT(pages, 0);
    EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), pdf, ""), pages);
    mupdf_document* doc = pdfutils::mupdf_open_document(ctx(), pdf.c_str(), "");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(pdfutils::mupdf_count_pages(ctx(), doc), pages);
    const auto texts = PopplerTexts(pdf, pages);
    const auto popplerBoxes = boxes ? PopplerBoxes(pdf) : std::vector<std::vector<Box>>();
    for (int p = 1; p <= pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      // Pages are numbered from 0 here, but from 1 in PDFToTXT below.
      mupdf_page* page = pdfutils::mupdf_load_page(ctx(), doc, p - 1);
      ASSERT_NE(page, nullptr);
      std::string text;
      GetPageText(ctx(), page, false, text);
      const auto expected = Words(texts[static_cast<size_t>(p - 1)]);
      // Both sides go through Words(), so the comparison is between word lists and not raw text.
      EXPECT_EQ(Words(text), expected);
      if (perPageCalls) {
        // This path gets the file name instead of the open document, and has to yield the same
        // words.
        pdfutils::PDFToTXT(ctx(), pdf, "", p, 1, text);
        EXPECT_EQ(Words(text), expected);
      }
      if (boxes) {
        std::string list;
        GetPageText(ctx(), page, true, list);
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);) {
          std::vector<std::string> values;
          extract_csv(line.data(), static_cast<int>(line.size()), values);
          rows.push_back(values);
        }
        const auto& want = popplerBoxes[static_cast<size_t>(p - 1)];
        // Rows and boxes are paired by index, so their number must match before the loop; this
        // also requires both tools to list words in the same order.
        ASSERT_EQ(rows.size(), want.size());
        for (size_t i = 0; i < rows.size(); ++i) {
          const auto& v = rows[i];
          ASSERT_EQ(v.size(), 12u);
          // Values 7 and 8 are the right and bottom edges, 9 and 10 the left and top. For a word
          // at 72 to 86.4 across and 60.816 to 75.804 down, the row holds 86.4, 75.804, 72, 60.816
          // in this order.
          const double x1 = std::atof(v[7].c_str()), y1 = std::atof(v[8].c_str());
          const double x0 = std::atof(v[9].c_str()), y0 = std::atof(v[10].c_str());
          EXPECT_NEAR(x0, want[i].x0, 0.5) << want[i].word;
          EXPECT_NEAR(x1, want[i].x1, 0.5) << want[i].word;
          // Only the vertical middle is compared, and more loosely, so the two tools may give a
          // word boxes of different heights.
          EXPECT_NEAR((y0 + y1) / 2, (want[i].y0 + want[i].y1) / 2, 3.0) << want[i].word;
        }
      }
      // The page goes before the document it was loaded from.
      pdfutils::mupdf_drop_page(ctx(), page);
    }
    pdfutils::mupdf_drop_document(ctx(), doc);
  }
};

TEST_F(OracleTest, TableOfDocuments) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
  Check(Numbered("one.pdf", 1), true, true);
  Check(Numbered("three.pdf", 3), true, true);
  Check(Numbered("twelve.pdf", 12), true, true);
  // For the 1000 pages only the words are compared, through the one open document.
  Check(Write("thousand.pdf", pdfgen::Dense(1000, 3)), false, false);
  // Empty pages at the start and at the end check that page numbers and texts stay in step.
  Check(WriteScript("empty.pdf", "page\npage\ntext between\npage\n"), true, true);
  Check(WriteScript("cyr.pdf", "page\ntext Съешь же ещё этих мягких французских булок\ntext да выпей чаю ЁЖ\n"),
        true, true);
}

TEST_F(OracleTest, SeededRandomDocuments) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
  // Seeds 1 to 20 get every check, 21 to 40 lose the calls by file name, and 41 to 200 compare
  // words only. The seed is in the file name, so the trace of a failure tells which one to repeat.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const std::string pdf = Write("r" + std::to_string(seed) + ".pdf", pdfgen::Random(seed, 5, 12));
    Check(pdf, seed <= 40, seed <= 20);
    // A failed ASSERT inside Check() leaves only Check(), so the loop has to stop by itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
