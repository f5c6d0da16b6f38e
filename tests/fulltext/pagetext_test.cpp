// Page text: the hyphenation repair, the text of a page range and the
// reversal of right-to-left words.
#include <clocale>
#include <cstring>

#include "Lists.h"
#include "pdf_utils.h"
#include "testutil/PdfFixture.h"
#include "testutil/TestDb.h"

namespace {

// The repair works in place on a writable, NUL-ended buffer, so the text is copied into one first;
// the result is read back up to its first NUL, as it may be shorter.
std::string Fixed(std::string text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  pdfutils::fix_word_breaks(buf.data());
  return buf.data();
}

struct BreakCase {
  const char* in;
  const char* out;
};

class FixWordBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(FixWordBreaks, Repairs) { EXPECT_EQ(Fixed(GetParam().in), GetParam().out); }

// The first case shows the rule: hyphen and LF go, and the space that ends the joined word becomes
// the LF, so "data-\nbase and more" (19 bytes) turns into "database\nand more" (17). In a chain
// such as "in-\nfor-\nmation x" the parts are joined first and one LF follows the whole word.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixWordBreaks,
    ::testing::Values(
        BreakCase{"data-\nbase and more", "database\nand more"},
        BreakCase{"infor-  \r\n\tmation next", "information\nnext"},
        BreakCase{"x data-\nbase", "x database"},                       // nothing after: no line break added
        BreakCase{"data-\nbase ", "database "},                          // the last character stays
        BreakCase{"page-\n12 x", "page-\n12 x"},                         // digit after the break
        BreakCase{"see-\n(x) y", "see-\n(x) y"},                         // bracket after the break
        BreakCase{"end-\n\nnext", "end-\n\nnext"},                       // empty line
        BreakCase{"ab-\rcd e", "ab-\rcd e"},                             // CR without LF
        BreakCase{"ab\xC2\xAD\ncd e", "ab\xC2\xAD\ncd e"},               // soft hyphen
        BreakCase{"ab\xE2\x80\x93\ncd e", "ab\xE2\x80\x93\ncd e"},       // en dash
        BreakCase{"- \nab", "- \nab"},                                   // no letter before
        BreakCase{"in-\nfor-\nmation x", "information\nx"},              // several lines
        BreakCase{"ин-\nформация далее", "информация\nдалее"},           // Cyrillic in UTF-8
        BreakCase{"\xE8\xED-\n\xF4\xEE\xF0\xEC\xE0 x", "\xE8\xED\xF4\xEE\xF0\xEC\xE0\nx"},  // CP1251
        BreakCase{"da-\nta\xE3\x80\x80next", "data\nnext"},              // ideographic space: one LF
        BreakCase{"da-\nta\xC2\xA0next y", "data\xC2\xA0next\ny"},       // a no-break space is no break
        BreakCase{"a- \t\n  b", "ab"},
        BreakCase{"", ""}));

// In the C locale the character functions know no letters above 0x7F, so the join must find its
// letters without them.
TEST(FixWordBreaksLocale, CyrillicJoinsInTheCLocale) {
  const char* saved = std::setlocale(LC_ALL, nullptr);
  // A later setlocale may overwrite the string it returned, so the name is copied before the
  // locale changes.
  const std::string keep = saved ? saved : "C";
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(Fixed("ин-\nформация далее"), "информация\nдалее");
  std::setlocale(LC_ALL, keep.c_str());
}

TEST(FixWordBreaksLocale, LongTextStaysValidUtf8) {
  std::string text;
  // The separator is the three-byte em space U+2003; replacing only part of it would leave invalid
  // UTF-8.
  for (int i = 0; i < 2000; ++i) text += "сло-\nво\xE2\x80\x83";
  const std::string fixed = Fixed(text);
  std::string expected;
  // The last em space stays because nothing follows it, as in the "database " case.
  for (int i = 0; i < 2000; ++i) expected += i + 1 < 2000 ? "слово\n" : "слово\xE2\x80\x83";
  EXPECT_EQ(fixed, expected);
}

// Whole UTF-8 characters change places, not bytes, and each result stays at its index in the list.
// The "$" inside the Arabic word is dropped.
TEST(InvertArabicHebrew, ReversesRightToLeftWordsOnly) {
  kavro_01::TStringList list;
  list.Add("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");  // shalom (Hebrew)
  list.Add("\xD8\xB3\xD9\x84$\xD8\xA7\xD9\x85");  // Arabic with "$"
  list.Add("hello");
  list.Add("a");
  list.Add("\xFF\xD7\xA9");  // invalid UTF-8 stays
  InvertArabicHebrewWords(&list);
  EXPECT_STREQ(list.Get(0), "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9");
  EXPECT_STREQ(list.Get(1), "\xD9\x85\xD8\xA7\xD9\x84\xD8\xB3");
  EXPECT_STREQ(list.Get(2), "hello");
  EXPECT_STREQ(list.Get(3), "a");
  EXPECT_STREQ(list.Get(4), "\xFF\xD7\xA9");
}

class PdfToTxt : public pdftest::PdfTest {};

TEST_F(PdfToTxt, PageRangesAndEmptyPages) {
  const std::string pdf = WriteScript("a.pdf",
                                      "page\ntext one infor-\ntext mation\npage\npage\ntext three\n");
  std::string text;
  pdfutils::PDFToTXT(ctx(), pdf, "", 1, 0, text);
  EXPECT_EQ(text, "one information\n\r\nthree\n\r\n");  // the empty page adds nothing
  // The document has three pages, so a range running past the end gives what there is.
  pdfutils::PDFToTXT(ctx(), pdf, "", 3, 5, text);
  EXPECT_EQ(text, "three\n\r\n");
  pdfutils::PDFToTXT(ctx(), pdf, "", 4, 1, text);
  EXPECT_EQ(text, "");
  pdfutils::PDFToTXT(ctx(), pdf, "", 2, 1, text);
  EXPECT_EQ(text, "");
}

TEST_F(PdfToTxt, UnreadableDocumentsGiveEmptyText) {
  const std::string pdf = Numbered("a.pdf", 3);
  const std::string bytes = pdftest::ReadFile(pdf);
  // The cut takes the end of the file, where a PDF keeps its cross-reference table and trailer.
  testdb::WriteFile(dir_.file("half.pdf"), bytes.substr(0, bytes.size() / 3));
  testdb::WriteFile(dir_.file("text.pdf"), "this is not a PDF at all\n");
  // The starting "x" shows that a failed call empties the text.
  std::string text = "x";
  for (const char* name : {"half.pdf", "text.pdf", "missing.pdf"}) {
    pdfutils::PDFToTXT(ctx(), dir_.file(name), "", 1, 0, text);
    EXPECT_EQ(text, "") << name;
  }
}

}  // namespace
