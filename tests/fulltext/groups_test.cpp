// Page groups: single-page PDFs, page texts and advanced page records
// written one file per page, page counts, cleaning, and what stops, wrong
// passwords and a killed writer leave behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include "ProcessSync.h"
#include "pdf_utils.h"
#include "testutil/PdfFixture.h"
#include "testutil/TestDb.h"

namespace {

// Each test starts with a 12-page document whose page n reads "page n text", and with its own
// "out" folder, so several tests can compare the folder's whole contents with an exact list.
class GroupTest : public pdftest::PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    pdf_ = Numbered("doc.pdf", 12);
    ::mkdir(dir_.file("out").c_str(), 0755);
  }
  std::string Out(const std::string& name) { return dir_.file("out/" + name); }
  // Names in the output folder, sorted.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.file("out").c_str())) {
      // Skips "." and "..", and with them any other dot file, so such names never enter a
      // comparison.
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      ::closedir(d);
    }
    // readdir gives no fixed order. The sort is by characters, not by page number, so "10a.pdf"
    // comes before "5a.pdf"; the expected lists below are written in that order.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string pdf_;
};

using Writer = int (*)(app::KavroAppContext*, const std::string&, const std::string&, int, const std::string&, int,
                       int&);

TEST_F(GroupTest, PageRangesOfTheThreeWriters) {
  struct Case {
    Writer writer;
    const char* name;
    int first, count, result;
    std::vector<std::string> files;
  };
  // Page 5 with a count of 20 is clipped at page 12, giving eight files. A count of 0 differs by
  // writer: the PDF writer writes nothing, while the text writer goes on to the last page (10, 11,
  // 12). A first page past the end, 13, gives 0 from the PDF writer but -1 from the other two.
  const std::vector<Case> cases = {
      {pdfutils::ExtractPDFPageGroup, "a.pdf", 5, 20, 0, {"10a.pdf", "11a.pdf", "12a.pdf", "5a.pdf", "6a.pdf", "7a.pdf", "8a.pdf", "9a.pdf"}},
      {pdfutils::ExtractPDFPageGroup, "b.pdf", 13, 1, 0, {}},
      {pdfutils::ExtractPDFPageGroup, "c.pdf", 2, 0, 0, {}},
      {pdfutils::PDF_TXTGroup, "d.txt", 13, 1, -1, {}},
      {pdfutils::PDF_TXTGroup, "e.txt", 10, 0, 0, {"10e.txt", "11e.txt", "12e.txt"}},
      {pdfutils::PDF_RecAdvGroup, "f.stxt", 11, 5, 0, {"11f.stxt", "12f.stxt"}},
      {pdfutils::PDF_RecAdvGroup, "g.stxt", 13, 1, -1, {}},
  };
  for (const Case& c : cases) {
    std::string before = c.name;
    // No writer would report -5, so the check for 12 proves that the page count is filled in even
    // when the result is -1 or no file is written.
    int total = -5;
    EXPECT_EQ(c.writer(ctx(), pdf_, "", c.first, Out(c.name), c.count, total), c.result) << c.name;
    EXPECT_EQ(total, 12) << c.name;
    std::vector<std::string> mine;
    // All cases share one folder, so a case picks its files by suffix: "10a.pdf" ends in "a.pdf".
    // The size test keeps the subtraction from wrapping around and leaves out a file without a
    // page number.
    for (const std::string& f : Files())
      if (f.size() > before.size() && f.compare(f.size() - before.size(), before.size(), before) == 0)
        mine.push_back(f);
    EXPECT_EQ(mine, c.files) << c.name;
  }
  // Each page file holds one page with its original's text.
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), Out("7a.pdf"), ""), 1);
  std::string text;
  pdfutils::PDFToTXT(ctx(), Out("7a.pdf"), "", 1, 0, text);
  EXPECT_EQ(text, "page 7 text\n\r\n");
  EXPECT_EQ(pdftest::ReadFile(Out("11e.txt")), "page 11 text\r\n");
}

TEST_F(GroupTest, PresentFirstFileSkipsTheGroup) {
  // One byte that is no PDF is enough: the group is skipped because the first page's file exists,
  // whatever it holds. Pages 4 to 6 are then not written either.
  testdb::WriteFile(Out("3p.pdf"), "x");
  // The value stays 99 because a skipped group returns without setting the page count.
  int total = 99;
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), pdf_, "", 3, Out("p.pdf"), 4, total), 0);
  EXPECT_EQ(total, 99);
  EXPECT_EQ(Files(), std::vector<std::string>{"3p.pdf"});
  testdb::WriteFile(Out("3p.txt"), "");
  EXPECT_EQ(pdfutils::PDF_TXTGroup(ctx(), pdf_, "", 3, Out("p.txt"), 4, total), 0);
  EXPECT_EQ(total, 99);
}

TEST_F(GroupTest, WrongPasswordAndBrokenFiles) {
  const std::string locked = dir_.file("locked.pdf");
  ASSERT_TRUE(pdfgen::Encrypt(pdf_, locked, "user", "owner"));
  int total = 0;
  // A failed open shows up as 0 pages here, while the writers below report it as -1. Either of the
  // two passwords opens the document.
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), locked, ""), 0);
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), locked, "wrong"), 0);
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), locked, "user"), 12);
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), locked, "owner"), 12);
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), locked, "wrong", 1, Out("w.pdf"), 2, total), -1);
  EXPECT_EQ(pdfutils::PDF_TXTGroup(ctx(), locked, "wrong", 1, Out("w.txt"), 2, total), -1);
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), locked, "user", 1, Out("u.pdf"), 1, total), 0);
  std::string text;
  pdfutils::PDFToTXT(ctx(), Out("1u.pdf"), "", 1, 0, text);  // the page copy is not encrypted
  EXPECT_EQ(text, "page 1 text\n\r\n");
  EXPECT_EQ(pdfutils::PdfClean(ctx(), locked, Out("clean.pdf"), "wrong"), -1);
  EXPECT_EQ(pdfutils::PdfClean(ctx(), locked, Out("clean.pdf"), "user"), 0);

  const std::string bytes = pdftest::ReadFile(pdf_);
  // Half of the bytes keeps the PDF header but loses the end of the file, where a reader looks for
  // the cross-reference table.
  testdb::WriteFile(dir_.file("cut.pdf"), bytes.substr(0, bytes.size() / 2));
  testdb::WriteFile(dir_.file("junk.pdf"), "hello\n");
  for (const char* name : {"cut.pdf", "junk.pdf", "missing.pdf"}) {
    EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), dir_.file(name), ""), 0) << name;
    EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), dir_.file(name), "", 1, Out("x.pdf"), 1, total), -1) << name;
  }
  // Only the two successful calls left a file; no failed call created its target, not even an
  // empty one.
  EXPECT_EQ(Files(), (std::vector<std::string>{"1u.pdf", "clean.pdf"}));
}

TEST_F(GroupTest, StopRequestEndsTheWalkQuietly) {
  // The flag is already set before the first call, so no page may be written. The PDF writer
  // reports this as 0 and the text writer as -1.
  char stop = 1;
  ctx()->externalStop = &stop;
  int total = 0;
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), pdf_, "", 1, Out("s.pdf"), 12, total), 0);
  EXPECT_EQ(pdfutils::PDF_TXTGroup(ctx(), pdf_, "", 1, Out("s.txt"), 12, total), -1);
  EXPECT_EQ(total, 12);
  EXPECT_TRUE(Files().empty());
  // The flag is a local variable, so the context must let go of its address before the test
  // returns.
  ctx()->externalStop = nullptr;
}

TEST_F(GroupTest, TemplateWithoutFolderWritesBesideTheDocument) {
  // The page number goes in front of the file name. The template's own folder wins, then the
  // document's folder, then "./" when neither has one.
  EXPECT_EQ(pdfutils::PageFileName("/data/doc.pdf", "p.pdf", 4), "/data/4p.pdf");
  EXPECT_EQ(pdfutils::PageFileName("doc.pdf", "p.pdf", 4), "./4p.pdf");
  EXPECT_EQ(pdfutils::PageFileName("/data/doc.pdf", "/w/c/a.pdf", 12), "/w/c/12a.pdf");
  EXPECT_EQ(pdfutils::PageFileName("/data/doc.pdf", "/a.pdf", 2), "/2a.pdf");
  int total = 0;
  EXPECT_EQ(pdfutils::ExtractPDFPageGroup(ctx(), pdf_, "", 2, "x.pdf", 1, total), 0);
  EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), dir_.file("2x.pdf"), ""), 1);
}

TEST_F(GroupTest, KilledWriterLeavesNoPartialPageFile) {
  // A child writes the group again and again and is killed at a moment that
  // varies from round to round, once it has written one whole group; every
  // file under a page's name is a whole one-page PDF.
  for (int round = 0; round < 12; ++round) {
    // A new pipe for each round, so the answer can come only from that round's child.
    testutil::Pipe firstGroup;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child works through a context of its own, not the copy it inherited from the parent.
      auto child = pdftest::MakeApp(KAVRO_PDFLIB_DIR);
      // The loop has no exit: the child ends only by SIGKILL and so never runs on into the
      // parent's part of the test.
      for (int i = 0;; ++i) {
        int total = 0;
        // Round and pass make each name new, for example "3k2_5.pdf" for page 3. A repeated name
        // would make the writer skip the group.
        const std::string name = "k" + std::to_string(round) + "_" + std::to_string(i) + ".pdf";
        pdfutils::ExtractPDFPageGroup(child.get(), pdf_, "", 1, Out(name), 12, total);
        if (i == 0) firstGroup.Send();
      }
    }
    const bool wrote = firstGroup.Receive() != 0;
    // The delay runs from 0 to 11 * 1700 = 18700 microseconds.
    if (wrote) ::usleep(static_cast<useconds_t>(round * 1700));  // where the kill falls, not whether it passes
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked only after the kill and the wait, so a failed round leaves no child behind.
    ASSERT_TRUE(wrote) << "round " << round << ": the writer wrote no group";
  }
  int checked = 0;
  for (const std::string& f : Files()) {
    EXPECT_EQ(pdfutils::PDFGetNumPages(ctx(), Out(f), ""), 1) << f;
    ++checked;
  }
  // Each of the 12 rounds finished at least one group of 12 pages, hence at least 144 files.
  EXPECT_GE(checked, 12 * 12);
}

TEST_F(GroupTest, TruncatedAndDamagedDocumentsNeverCrash) {
  const std::string bytes = pdftest::ReadFile(
      WriteScript("full.pdf", "page\ntext a b\nuri 72 600 200 612 http://x\npage\ntext c\noutline 1 1 T\n"));
  // Starts with an empty file; the step is larger than a 23rd of the size, so there are at most 23
  // cuts.
  for (size_t cut = 0; cut < bytes.size(); cut += bytes.size() / 23 + 1) {
    for (int damaged = 0; damaged < 2; ++damaged) {
      std::string copy = bytes.substr(0, cut);
      // The second variant keeps all bytes but pushes those after the cut back by 64, so stored
      // offsets to them no longer fit.
      if (damaged) copy = bytes.substr(0, cut) + std::string(64, '\xFF') + bytes.substr(cut);
      const std::string path = dir_.file("t.pdf");
      testdb::WriteFile(path, copy);
      int total = 0;
      std::string text;
      const int pages = pdfutils::PDFGetNumPages(ctx(), path, "");
      EXPECT_GE(pages, 0) << cut;  // a repaired file may count its pages differently
      pdfutils::PDFToTXT(ctx(), path, "", 1, 0, text);
      pdfutils::GetPDFTOCExWeb(ctx(), path, "", text);
      pdfutils::GetPDFPageLinksWeb(ctx(), path, "", 1, 72, text);
      // The cut and the variant are part of the name, so no earlier output can make a writer skip
      // its work.
      const std::string out = dir_.file("out/c" + std::to_string(cut) + "_" + std::to_string(damaged) + ".x");
      // Success and failure both pass; what matters is that the call returns.
      EXPECT_GE(pdfutils::ExtractPDFPageGroup(ctx(), path, "", 1, out + "pdf", 2, total), -1);
      EXPECT_GE(pdfutils::PDF_RecAdvGroup(ctx(), path, "", 1, out + "stxt", 2, total), -1);
    }
  }
}

}  // namespace
