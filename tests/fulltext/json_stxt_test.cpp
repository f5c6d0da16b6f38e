// Outlines and page links as JSON, and advanced page records (.stxt): the
// bytes written for a page, and loading them back into a record whose
// links are then rebuilt as JSON.
#include <sstream>

#include "TextUtil.h"
#include "fields.h"
#include "pdf_utils.h"
#include "testutil/PdfFixture.h"
#include "testutil/TestDb.h"

namespace {

// \u escapes of an ASCII text.
std::string U(const std::string& ascii) {
  std::string out;
  char buf[8];
  for (unsigned char c : ascii) {
    std::snprintf(buf, sizeof buf, "\\u%04X", c);
    out += buf;
  }
  return out;
}

// The expected values below follow from this script. An outline line holds level, page and title,
// so "2 3" is a level 2 entry leading to page 3. Rectangles are measured from the bottom of the
// page, while the results count from the top. Page 2 is left empty on purpose for the cases
// without text or links.
const char kScript[] =
    "page\n"
    "text Hi there\n"
    "uri 72 600 200 612 http://example.com/a^b\n"
    "goto 72 580 200 592 2 10.5 700\n"
    "page\n"
    "page\n"
    "text third\n"
    "outline 1 1 Chapter A\n"
    "outline 2 3 Раздел B\n"
    "outline 1 2 C\n";

class JsonTest : public pdftest::PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    pdf_ = WriteScript("doc.pdf", kScript);
  }
  std::string pdf_;
};

// The Cyrillic part is spelled out because U() takes ASCII only.
const std::string kCyrTitle = "\\u0420\\u0430\\u0437\\u0434\\u0435\\u043B" + U(" B");

TEST_F(JsonTest, OutlineInBothForms) {
  std::string out;
  pdfutils::GetPDFTOCExWeb(ctx(), pdf_, "", out);
  EXPECT_EQ(out, "{\"id1\": {\"level\": \"1\",\"title\": \"" + U("Chapter A") +
                     "\", \"page\": 1},\"id2\": {\"level\": \"2\",\"title\": \"" + kCyrTitle +
                     "\", \"page\": 3},\"id3\": {\"level\": \"1\",\"title\": \"" + U("C") + "\", \"page\": 2}}");
  // With false, an entry names its parent by id instead of giving its level: the level 2 entry
  // points to "1", and top entries have an empty parent.
  GetPDFTOCEx_base(ctx(), pdf_, "", false, out);
  EXPECT_EQ(out, "{\"id1\": {\"parentID\": \"\",\"title\": \"" + U("Chapter A") +
                     "\", \"page\": 1},\"id2\": {\"parentID\": \"1\",\"title\": \"" + kCyrTitle +
                     "\", \"page\": 3},\"id3\": {\"parentID\": \"\",\"title\": \"" + U("C") + "\", \"page\": 2}}");
  // No outline, no file: empty, not "{}".
  GetPDFTOCEx_base(ctx(), Numbered("plain.pdf", 1), "", true, out);
  // The string still held the previous outline, so this also shows that the call clears it.
  EXPECT_EQ(out, "");
  GetPDFTOCEx_base(ctx(), dir_.file("missing.pdf"), "", true, out);
  EXPECT_EQ(out, "");
}

TEST(Coding, Cp1251AndUtf8TitlesGiveTheSameEscapes) {
  std::wstring fromUtf8, fromCp1251;
  // The same six letters take twelve bytes in UTF-8 and six in CP1251. No encoding is passed to
  // ReadAllText, so it has to tell them apart by the bytes: 0xD0 followed by 0xE0 is not valid
  // UTF-8.
  const std::string utf8 = "Раздел", cp1251 = "\xD0\xE0\xE7\xE4\xE5\xEB";
  utils::TextUtil::ReadAllText(utf8.data(), static_cast<int>(utf8.size()), fromUtf8);
  utils::TextUtil::ReadAllText(cp1251.data(), static_cast<int>(cp1251.size()), fromCp1251);
  std::ostringstream a, b;
  coding(fromUtf8, a);
  coding(fromCp1251, b);
  EXPECT_EQ(a.str(), "\\u0420\\u0430\\u0437\\u0434\\u0435\\u043B");
  EXPECT_EQ(a.str(), b.str());
}

TEST_F(JsonTest, PageLinksAtTwoResolutions) {
  const std::string uri = "\"type\": \"1\",\"par1\": \"" + U("http://example.com/a^b") + "\"}";
  std::string out;
  pdfutils::GetPDFPageLinksWeb(ctx(), pdf_, "", 1, 72, out);
  // At 72 dpi a point is a pixel. With a page height of 792 the first link has top 792 - 612 =
  // 180, width 200 - 72 = 128 and height 12. The second leads to page 2 at 792 - 700 = 92; the
  // 10.5 from the script does not appear.
  EXPECT_EQ(out,
            "{\"id1\": {\"left\": \"72\",\"top\": \"180\", \"width\": \"128\",\"height\": \"12\"," + uri +
                ",\"id2\": {\"left\": \"72\",\"top\": \"200\", \"width\": \"128\",\"height\": \"12\",\"type\": "
                "\"0\",\"par1\": \"2\",\"par2\": \"92\"}}");
  pdfutils::GetPDFPageLinksWeb(ctx(), pdf_, "", 1, 144, out);
  // rfind with position 0 tests the start of the string only. At 144 dpi every measure doubles,
  // the target height too: 92 becomes 184.
  EXPECT_EQ(out.rfind("{\"id1\": {\"left\": \"144\",\"top\": \"360\", \"width\": \"256\",\"height\": \"24\",\"type\": \"1\"", 0),
            0u);
  EXPECT_NE(out.find("\"par1\": \"2\",\"par2\": \"184\"}"), std::string::npos) << out;
  // Page 2 has no links and page 7 does not exist; both give empty text.
  pdfutils::GetPDFPageLinksWeb(ctx(), pdf_, "", 2, 72, out);
  EXPECT_EQ(out, "");
  pdfutils::GetPDFPageLinksWeb(ctx(), pdf_, "", 7, 72, out);
  EXPECT_EQ(out, "");
}

TEST_F(JsonTest, AdvancedRecordBytes) {
  int total = 0;
  ASSERT_EQ(pdfutils::PDF_RecAdvGroup(ctx(), pdf_, "", 1, dir_.file("p.stxt"), 0, total), 0);
  EXPECT_EQ(total, 3);
  std::string outline;
  GetPDFTOCEx_base(ctx(), pdf_, "", false, outline);
  // Each character is 7.2 wide, so "Hi" spans 72 to 86.4, and "there" starts one space later at
  // 93.6. In a link line a caret and one digit open each part: "^2180" is part 2 with the value
  // 180. That is why the caret inside the address is written as %5E.
  EXPECT_EQ(pdftest::ReadFile(dir_.file("1p.stxt")),
            "1: 0,0,0,2,12.000,72.000,72.000,86.400,75.804,72.000,60.816,\"Hi\"\r\n"
            "1: 0,0,1,5,12.000,93.600,72.000,129.600,75.804,93.600,60.816,\"there\"\r\n"
            "2: ^172^2180^3128^412^51^6http://example.com/a%5Eb\r\n"
            "2: ^172^2200^3128^412^50^62^792\r\n"
            "3: ^10^20\r\n"
            "4: " + outline + "\r\n");
  // A page without words or links still gets its "3:" line.
  EXPECT_EQ(pdftest::ReadFile(dir_.file("2p.stxt")), "3: ^10^20\r\n");
  // The outline goes with page 1 only, also when a group starts later.
  ASSERT_EQ(pdfutils::PDF_RecAdvGroup(ctx(), pdf_, "", 3, dir_.file("q.stxt"), 1, total), 0);
  EXPECT_EQ(pdftest::ReadFile(dir_.file("3q.stxt")),
            "1: 0,0,0,5,12.000,72.000,72.000,108.000,75.804,72.000,60.816,\"third\"\r\n3: ^10^20\r\n");
}

class RecordTest : public JsonTest {
 protected:
  void SetUp() override {
    JsonTest::SetUp();
    app_ = testdb::MakeApp();
    const std::string path = testdb::CreateDb(dir_.path(), "pages");
    space_ = testdb::OpenDb(app_.get(), path);
    ASSERT_TRUE(space_);
    ASSERT_EQ(kavro_32::Kavronewrec(space_.get(), 0), 0);
  }
  testdb::Fields Fields() { return testdb::ShelfFields(space_.get(), 0); }
  // Declared before space_ and therefore destroyed after it, since the space is opened through
  // this app.
  testdb::AppPtr app_;
  testdb::SpacePtr space_;
};

TEST_F(RecordTest, ParseKeepsValidLinesOnly) {
  EXPECT_EQ(pdfutils::PDFPageRecAdvParse("", space_.get(), 0, false), -1);
  // Dropped are the lines with an empty value, no separator, no tag, a tag that is not a number, a
  // negative tag, or bytes that are not UTF-8. CR LF, a lone LF and a lone CR all end a line.
  const char* text =
      "1: a\r\n1: \r\nno separator\r\n: 5\r\nx: 7\r\n-2: neg\r\n2: ^1\xFF\xFE\r\n3: ^10^20\n2: ^11\r4: {}\r\n";
  EXPECT_EQ(pdfutils::PDFPageRecAdvParse(text, space_.get(), 0, false), 0);
  EXPECT_EQ(Fields(), (testdb::Fields{{1, "a"}, {3, "^10^20"}, {2, "^11"}, {4, "{}"}}));
  // A new record drops the fields of the first parse. With true, the second parse then keeps only
  // fields 2 and 4.
  kavro_32::Kavronewrec(space_.get(), 0);
  EXPECT_EQ(pdfutils::PDFPageRecAdvParse(text, space_.get(), 0, true), 0);
  EXPECT_EQ(Fields(), (testdb::Fields{{2, "^11"}, {4, "{}"}}));
  EXPECT_EQ(pdfutils::PDFPageRecAdvLoad(dir_.file("missing.stxt"), space_.get(), 0, false), -1);
  testdb::WriteFile(dir_.file("empty.stxt"), "");
  EXPECT_EQ(pdfutils::PDFPageRecAdvLoad(dir_.file("empty.stxt"), space_.get(), 0, false), -1);
  EXPECT_EQ(pdfutils::PDFPageRecAdvLoad(dir_.path(), space_.get(), 0, false), -1);
  // The three failed loads left the record as it was.
  EXPECT_EQ(Fields(), (testdb::Fields{{2, "^11"}, {4, "{}"}}));
}

TEST_F(RecordTest, LinksAndOutlineFromTheLoadedRecord) {
  int total = 0;
  ASSERT_EQ(pdfutils::PDF_RecAdvGroup(ctx(), pdf_, "", 1, dir_.file("p.stxt"), 1, total), 0);
  ASSERT_EQ(pdfutils::PDFPageRecAdvLoad(dir_.file("1p.stxt"), space_.get(), 0, true), 0);
  std::string out, outline;
  pdfutils::GetJpgPageLinksWeb(space_.get(), 0, 72, out);
  EXPECT_EQ(out,
            "{\"id1\": {\"left\": \"72\",\"top\": \"180\", \"width\": \" 128\",\"height\": \"12\",\"type\": \"1\","
            "\"par1\": \"http://example.com/a%5Eb\",\"par2\": \"0\"},"
            "\"id2\": {\"left\": \"72\",\"top\": \"200\", \"width\": \" 128\",\"height\": \"12\",\"type\": \"0\","
            "\"par1\": \"2\",\"par2\": \"92\"}}");
  pdfutils::GetJpgPageLinksWeb(space_.get(), 0, 144, out);
  EXPECT_NE(out.find("\"left\": \"144\",\"top\": \"400\", \"width\": \" 256\",\"height\": \"24\",\"type\": \"0\","
                     "\"par1\": \"2\",\"par2\": \"184\""),
            std::string::npos)
      << out;
  // A negative resolution falls back to 72, so the top is 180 again.
  pdfutils::GetJpgPageLinksWeb(space_.get(), 0, -1, out);  // 72
  EXPECT_NE(out.find("\"top\": \"180\""), std::string::npos);
  pdfutils::GetTOCEx(space_.get(), 0, out);
  GetPDFTOCEx_base(ctx(), pdf_, "", false, outline);
  EXPECT_EQ(out, outline);
}

TEST_F(RecordTest, RecordTextsAreEscapedAndMissingFieldsGiveEmptyText) {
  std::string out;
  pdfutils::GetJpgPageLinksWeb(space_.get(), 0, 72, out);
  EXPECT_EQ(out, "");
  pdfutils::GetTOCEx(space_.get(), 0, out);
  EXPECT_EQ(out, "");
  // Part 5 is no number and is passed on as text. The quote, the backslash and the control byte
  // are escaped so that the JSON stays valid, and the absent part 7 becomes "0".
  kavro_32::Kavrofldadd(space_.get(), 0, 2, 0, "^11^21^31^41^5x\"y^6a\\b\x01");
  pdfutils::GetJpgPageLinksWeb(space_.get(), 0, 72, out);
  EXPECT_EQ(out, "{\"id1\": {\"left\": \"1\",\"top\": \"1\", \"width\": \" 1\",\"height\": \"1\",\"type\": "
                 "\"x\\\"y\",\"par1\": \"a\\\\b\\u0001\",\"par2\": \"0\"}}");
}

}  // namespace
