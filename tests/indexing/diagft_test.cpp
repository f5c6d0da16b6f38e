// Full-text record diagnostics over a plus database with its companion, its
// page records and PDF documents written by the full-text tests' writer.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "TempDir.h"
#include "testutil/TestDb.h"
#include "app_context.h"
#include "index_tables.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "maint_runs.h"
#include "testutil/pdfgen.h"
#include "record_index.h"
#include "pdf_utils.h"

namespace {

// Checks the diagnosis run over catalogue records whose text pages sit as separate records in a
// companion full-text database. The fixture builds both databases in a temporary directory. Tests
// add catalogue records, page records tied to them by GUID, and PDF files, then compare the report
// lines and what the run left in the records and on disk. The setup must finish before records are
// added, because the page helper writes through the companion space that it opens.
constexpr const char* kGuid = "{11111111-2222-3333-4444-555555555555}";

// Pads the number to twelve digits, so 3 ends in 000000000003. The 38 characters and the
// terminator fit the 40-byte buffer.
std::string PageGuid(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{AAAAAAAA-0000-0000-0000-%012d}", i);
  return buf;
}

class DiagFtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.reset(app::kavro_app_init());
    docs_ = dir_.path() + "/lib/";
    ::mkdir(docs_.c_str(), 0755);
    ::mkdir((docs_ + "docs").c_str(), 0755);
    ctx_->mainIni = utils::IniFile::Parse(
        {"[MAIN]", "LIBDIR=" + std::string(KAVRO_PDFLIB_DIR), "Datapath=" + dir_.path() + "/"}, "", "");
    recif::InstallIndexServices(ctx_.get());
    pdfutils::InstallPdfServices(ctx_.get());
    path_ = testdb::CreateDb(dir_.path(), "books", true);
    {
      // Entries 1 to 9 point to the database directory, 10 and 11 to lib/, where the PDF files are
      // written.
      std::ofstream par(dir_.path() + "/books.par");
      for (int n = 1; n <= 9; ++n) par << n << "=" << dir_.path() << "/\r\n";
      par << "10=" << docs_ << "\r\n11=" << docs_ << "\r\n";
    }
    // The one index rule turns field 951 into a GUID= term, which ties a page to its catalogue
    // record. It is written before the companion's inverted file is opened below.
    std::ofstream(path_ + "--text/text.fst") << "951 0 'GUID='v951\r\n";
    sp_.reset(kavro_32::Kavroinit(ctx_.get()));
    ASSERT_EQ(kavro_32::Kavroinitterm(sp_.get(), path_.c_str()), 0);
    ASSERT_EQ(kavro_32::Kavroinitmst(sp_.get(), path_.c_str(), 3), 0);
    ASSERT_NE(sp_->ftSpace, nullptr);
    const std::string ftPath = path_ + "--text/text";
    kavro_32::KavroInitInvContext(ft(), ftPath.c_str(), ftPath.c_str(), nullptr, nullptr, false);
  }
  kavro_01::TKavroSpace* sp() { return sp_.get(); }
  kavro_01::TKavroSpace* ft() { return sp_->ftSpace; }

  int AddCatalogue(const char* guid, const std::string& docField) {
    testdb::FillShelf(sp(), 0, {{955, docField}});
    kavro_32::KavroSetGuid(sp(), 0, guid);
    int u = 0, i = 0;
    EXPECT_EQ(kavro_32::KavroRecUpdateTime(sp(), 0, false, false, 5, u, i), 0);
    return kavro_32::Kavromfn(sp(), 0);
  }
  // Field 951 holds the catalogue record's GUID, while the page gets its own from the counter, so
  // two pages with the same name still differ as records.
  void AddPage(const char* catalogueGuid, const std::string& name) {
    testdb::FillShelf(ft(), 0, {{951, catalogueGuid}, {952, "^B" + name}});
    kavro_32::KavroSetGuid(ft(), 0, PageGuid(++pages_).c_str());
    int u = 0, i = 0;
    EXPECT_EQ(kavro_32::KavroRecUpdateTime(ft(), 0, false, true, 5, u, i), 0);
    EXPECT_EQ(i, 0);
  }
  void Pdf(const std::string& rel, int n) {
    pdfgen::Document doc;
    for (int p = 1; p <= n; ++p) doc.pages.push_back({{"page " + std::to_string(p)}, {}});
    ASSERT_TRUE(pdfgen::WriteFile(doc, docs_ + rel));
  }
  // Pairs each report line with its number, which the tests expect to be the MFN of the record
  // concerned, in the companion for a deleted page.
  std::vector<std::pair<std::string, int>> Run(int first, int last) {
    kavro_01::TStringList report;
    EXPECT_EQ(kavroa::KavroDiagRecordsFT(sp(), first, last, report), 0);
    std::vector<std::pair<std::string, int>> out;
    for (int i = 0; i < report.GetCount(); ++i) out.emplace_back(report.Get(i), report.GetNumObject(i));
    return out;
  }
  // Reads the record again first, so the value is the stored one after a run has changed it.
  std::string Field955(int mfn) {
    kavro_32::KavroRecord(sp(), 0, mfn);
    return kavro_32::Kavrofield(sp(), 0, kavro_32::Kavrofieldn(sp(), 0, 955, 1), "");
  }

  // Members are destroyed in reverse order, so the space closes before the context it was made
  // from, and the directory goes last.
  testutil::TempDir dir_;
  testdb::AppPtr ctx_;
  std::string docs_;
  std::string path_;
  testdb::SpacePtr sp_;
  int pages_ = 0;
};

using Report = std::vector<std::pair<std::string, int>>;

TEST_F(DiagFtTest, RepeatedPagesCountAndRename) {
  Pdf("docs/doc__2.pdf", 3);
  const int mfn = AddCatalogue(kGuid, "^A./docs/doc__2.pdf^N3^Bfree^Xkeep");
  for (const char* name : {"p1", "p2", "p2"}) AddPage(kGuid, name);
  // The second p2 is page record 3 and is deleted. Two pages remain against ^N3, hence the count
  // line, and doc__2.pdf loses its __2 suffix.
  EXPECT_EQ(Run(1, 1), (Report{{"Record 3 in FT BASE deleted. TextPageName: p2", 3},
                               {"Record 1 NumPage not corresponds postings in FT", 1},
                               {"Text renamed: ./docs/doc.pdf", 1}}));
  EXPECT_EQ(kavro_32::KavroRecord(ft(), 0, 3), -603);
  EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp(), mfn), 1);
  // Only ^A changes: the mismatched ^N3 and the other subfields stay as they were.
  EXPECT_EQ(Field955(mfn), "^A./docs/doc.pdf^N3^Bfree^Xkeep");
  struct stat st;
  EXPECT_EQ(::stat((docs_ + "docs/doc.pdf").c_str(), &st), 0);
  // The old file name must still exist beside the new one.
  EXPECT_EQ(::stat((docs_ + "docs/doc__2.pdf").c_str(), &st), 0);
  // Sound now: nothing more to report.
  EXPECT_EQ(Run(1, 1), (Report{{"Record 1 NumPage not corresponds postings in FT", 1}}));
}

TEST_F(DiagFtTest, UnsafeNamesAndTakenNamesChangeNothing) {
  Pdf("docs/doc.pdf", 2);
  Pdf("docs/doc__3.pdf", 2);
  const std::string before = testdb::ReadFile(docs_ + "docs/doc.pdf");
  AddPage(kGuid, "p1");  // the companion holds a page of another record
  // This GUID has the usual 38 characters, but a quote and a space among them, so its length alone
  // would not show it as invalid.
  AddCatalogue("{1111111\"-2222-3333-4444-55555555555 }", "^A./docs/x__1.pdf^N0");
  AddCatalogue("{22222222-2222-3333-4444-555555555555}", "^A../../etc/passwd__x^N0");
  // Dropping __3 would give doc.pdf, which already exists with its own content, so the file and
  // the field must both stay unchanged.
  AddCatalogue("{33333333-2222-3333-4444-555555555555}", "^A./docs/doc__3.pdf^N0");
  const Report r = Run(1, 3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (std::pair<std::string, int>{"Record 1 GUID is not valid, pages not checked", 1}));
  EXPECT_EQ(r[1].second, 2);
  EXPECT_NE(r[1].first.find("not found inside the document folders"), std::string::npos) << r[1].first;
  EXPECT_EQ(r[2], (std::pair<std::string, int>{"Record 3 document not renamed, the name is taken: ./docs/doc.pdf", 3}));
  EXPECT_EQ(testdb::ReadFile(docs_ + "docs/doc.pdf"), before);
  EXPECT_EQ(Field955(3), "^A./docs/doc__3.pdf^N0");
}

TEST_F(DiagFtTest, EmptyCompanionGivesNothing) {
  // The ^N3 count and the __2 name would each give cause for a line if the companion held pages.
  AddCatalogue(kGuid, "^A./docs/doc__2.pdf^N3");
  EXPECT_TRUE(Run(1, 1).empty());  // the companion holds no page yet
}

}  // namespace
