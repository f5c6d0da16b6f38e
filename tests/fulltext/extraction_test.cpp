// The full-text extraction of a catalogue record's PDF document into the
// companion of a plus catalogue: page records, postings, the document
// field, the full-text bit, reruns, changes, the page cache and exclusion.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include "locks.h"
#include "Lists.h"
#include "NamedMutex.h"
#include "ProcessSync.h"
#include "document_records.h"
#include "extract_job.h"
#include "run_settings.h"
#include "fulltext_entry.h"
#include "pdf_utils.h"
#include "testutil/Catalogue.h"

namespace {

using cattest::Catalogue;
using cattest::Posting;

std::string Read(const std::string& path) { return testdb::ReadFile(path); }
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string FieldOf(const testdb::Fields& fields, int tag) {
  for (const auto& f : fields)
    if (f.first == tag) return f.second;
  return "";
}

// Page numbers of the document's page records (952 ^U), in MFN order.
std::vector<int> PageNumbers(const Catalogue& cat, int mfn) {
  std::vector<int> out;
  for (int page : cat.Pages(mfn)) {
    const std::string u = FieldOf(cat.PageFields(page), 952);
    out.push_back(std::stoi(u.substr(u.rfind(':') + 1)));
  }
  return out;
}

char g_stop = 0;
int g_stopAfter = 0;
void StopAfter(int page) {
  if (page == g_stopAfter) g_stop = 1;
}

class ExtractionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kavroextractfulltext64::SetAfterPageForTesting(nullptr);
    g_stop = 0;
  }
};

// The full-text actualisation keeps the catalogue's inverted file on line 3
// of the parameter file: the job's catalogue writes and the actualisation
// of record lists update the inverted file there, and nothing is made in
// line 2's folder.
TEST_F(ExtractionTest, FullTextActualisationUpdatesTheInvertedFileOfLineThree) {
  Catalogue cat;
  testdb::WriteFile(cat.path() + ".fst", "200 0 v200\r\n955 0 'N='v955^N\r\n");
  const std::string line2 = cat.data() + "line2/";
  ::mkdir(line2.c_str(), 0755);
  std::string par;
  for (int n = 1; n <= 11; ++n) par += std::to_string(n) + "=" + (n == 2 ? line2 : cat.folder()) + "\r\n";
  testdb::WriteFile(cat.data() + "books.par", par);
  auto posted = [&](const std::string& term) {
    testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path(), 1);
    return sp ? kavroa::PostedMfns(sp.get(), term) : std::vector<int>{-1};
  };

  cat.Numbered("docs/a.pdf", 2);
  const int mfn = cat.AddRecord({{200, "Title"}, {955, "^Adocs/a.pdf"}});
  ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  EXPECT_EQ(cat.Pages(mfn).size(), 2u);
  EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\a.pdf^N2");
  EXPECT_EQ(posted("N=2"), std::vector<int>{mfn});

  // A record written without its index update, actualised from a list.
  const int written = cat.AddRecord({{200, "Later"}});
  EXPECT_TRUE(posted("LATER").empty());
  std::unique_ptr<kavroa::KavroaCtx, void (*)(kavroa::KavroaCtx*)> maint(kavroa::KavroA_init(cat.app()),
                                                                       kavroa::KavroA_close);
  kavro_01::TIntList mfns;
  mfns.Add(written);
  EXPECT_EQ(kavroa::ActualIfFTMfnList(maint.get(), "books", &mfns, nullptr), 0);
  EXPECT_EQ(posted("LATER"), std::vector<int>{written});

  DIR* dir = ::opendir(line2.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> made;
  while (const dirent* e = ::readdir(dir))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") made.push_back(e->d_name);
  ::closedir(dir);
  EXPECT_TRUE(made.empty()) << made.front();
}

TEST_F(ExtractionTest, FirstRunMakesPagesAndRerunChangesNothing) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 3);
  const int mfn = cat.AddRecord({{200, "Title"}, {955, "^Adocs/a.pdf^Bfree"}});
  const std::string guid = cat.Guid(mfn);
  ASSERT_EQ(cat.Extract(mfn, "docs\\A.pdf"), 0);

  const std::vector<int> pages = cat.Pages(mfn);
  ASSERT_EQ(pages.size(), 3u);
  const testdb::Fields second = cat.PageFields(pages[1]);
  EXPECT_EQ(FieldOf(second, 952), "^Bdocs\\a__0002.pdf^Cdocs\\a.pdf^U:books:docs\\a.pdf:2");
  EXPECT_EQ(FieldOf(second, 27), "page2 alpha beta");
  EXPECT_EQ(FieldOf(second, 22), "page2 alpha beta ");
  EXPECT_EQ(FieldOf(second, 20), "3");
  EXPECT_EQ(FieldOf(second, 26), "3");
  EXPECT_EQ(FieldOf(second, 999), guid);
  EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\a.pdf^N3^Bfree");
  EXPECT_EQ(cat.FullTextPending(mfn), 0);
  EXPECT_FALSE(Exists(cat.work() + "_protokol.txt"));

  // Every word: page record, first page, catalogue record, position in the
  // page, words of its sentence, page, sentence, position in it.
  std::vector<Posting> alpha = cat.Postings("KT=ALPHA");
  ASSERT_EQ(alpha.size(), 3u);
  for (int p = 1; p <= 3; ++p)
    EXPECT_EQ(alpha[static_cast<size_t>(p - 1)], (Posting{{pages[static_cast<size_t>(p - 1)], pages[0], mfn, 2, 3, p, 1, 2}}));
  // Page 1 answers to page 0 too, where the document's outline is asked for.
  ASSERT_EQ(cat.Postings("TXT=DOCS\\A__0000.PDF").size(), 1u);
  EXPECT_EQ(cat.Postings("TXT=DOCS\\A__0000.PDF")[0].words[0], pages[0]);

  const int64_t bytes = cat.MasterBytes();
  ASSERT_EQ(cat.Extract(mfn, "docs\\a.pdf"), 0);
  EXPECT_EQ(cat.MasterBytes(), bytes) << "an unchanged document writes no version";
  EXPECT_EQ(cat.Postings("KT=ALPHA"), alpha);
  const std::string protocol = Read(cat.work() + "_protokol.txt");
  EXPECT_NE(protocol.find("Terms removed form data base index\r\n"), std::string::npos) << protocol;
  EXPECT_NE(protocol.find("Create terms end\r\n"), std::string::npos) << protocol;
  EXPECT_EQ(cat.FullTextPending(mfn), 0);
}

TEST_F(ExtractionTest, StoppedRunLeavesTheBitAndTheRerunGoesOn) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 5);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  cat.app()->externalStop = &g_stop;
  g_stopAfter = 2;
  kavroextractfulltext64::SetAfterPageForTesting(&StopAfter);
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), -999);
  EXPECT_EQ(PageNumbers(cat, mfn), (std::vector<int>{1, 2}));
  EXPECT_EQ(cat.FullTextPending(mfn), 1);

  g_stop = 0;
  kavroextractfulltext64::SetAfterPageForTesting(nullptr);
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  EXPECT_EQ(PageNumbers(cat, mfn), (std::vector<int>{1, 2, 3, 4, 5}));
  const std::vector<int> pages = cat.Pages(mfn);
  const std::vector<Posting> alpha = cat.Postings("KT=ALPHA");
  ASSERT_EQ(alpha.size(), 5u);
  for (const Posting& p : alpha) EXPECT_EQ(p.words[1], pages[0]);
  EXPECT_EQ(cat.FullTextPending(mfn), 0);
}

int g_killAt = 0;
void KillAt(int point) {
  if (point == g_killAt) ::raise(SIGKILL);
}

// A run killed between any two steps of its pages leaves the full-text bit
// set; the next run completes the document: every page once, postings as a
// run without a kill makes them, and the bit cleared.
TEST_F(ExtractionTest, KilledRunIsCompletedByTheNext) {
  for (int point : {-1, 1, -2, 3, -4}) {
    SCOPED_TRACE(point);
    Catalogue cat;
    cat.Numbered("docs/a.pdf", 4);
    const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
    const pid_t child = ::fork();
    if (child == 0) {
      g_killAt = point;
      kavroextractfulltext64::SetAfterPageForTesting(&KillAt);
      cat.Extract(mfn, "docs/a.pdf");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(cat.FullTextPending(mfn), 1);

    ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
    EXPECT_EQ(PageNumbers(cat, mfn), (std::vector<int>{1, 2, 3, 4}));
    const std::vector<int> pages = cat.Pages(mfn);
    std::vector<Posting> expected;
    for (int p = 1; p <= 4; ++p) expected.push_back({{pages[static_cast<size_t>(p - 1)], pages[0], mfn, 2, 3, p, 1, 2}});
    EXPECT_EQ(cat.Postings("KT=ALPHA"), expected);
    EXPECT_EQ(cat.Postings("KT=BETA").size(), 4u);
    EXPECT_EQ(cat.FullTextPending(mfn), 0);
  }
}

// A document renamed, or changed under its name, loses its old pages and
// their postings; the new pages start at 1 and take nothing from the cache
// of the old content.
TEST_F(ExtractionTest, ChangedDocumentReplacesItsPages) {
  struct Case {
    const char* name;
    bool md5;
    bool rename;
  };
  for (const Case& c : {Case{"renamed", false, true}, Case{"size", false, false}, Case{"md5", true, false}}) {
    SCOPED_TRACE(c.name);
    Catalogue cat({}, std::string("[FullText]\r\nSTORE_TXT_PAGES_IN_CASH=1\r\n") +
                          (c.md5 ? "USE_PDF_MD5_IN_CASH=1\r\n" : ""));
    const std::string before = cat.Pdf("docs/a.pdf", {{"oldword one"}, {"oldword two"}});
    const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
    ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
    ASSERT_EQ(cat.Pages(mfn).size(), 2u);
    std::string doc = "docs/a.pdf";
    if (c.rename) {
      doc = "docs/b.pdf";
      cat.Pdf(doc, {{"newword one"}, {"newword two"}});
    } else if (c.md5) {
      cat.Pdf(doc, {{"newwor1 one"}, {"newwor1 two"}});  // the same size
      ASSERT_EQ(testdb::FileSize(before), testdb::FileSize(cat.folder() + doc));
    } else {
      cat.Pdf(doc, {{"newword one"}, {"newword two"}, {"newword three"}});
    }
    ASSERT_EQ(cat.Extract(mfn, doc), 0);
    EXPECT_TRUE(cat.Postings("KT=OLDWORD").empty());
    const std::string fresh = c.md5 ? "KT=NEWWOR1" : "KT=NEWWORD";
    const std::vector<int> pages = cat.Pages(mfn);
    EXPECT_EQ(cat.Postings(fresh).size(), pages.size());
    EXPECT_EQ(PageNumbers(cat, mfn).front(), 1);
    EXPECT_EQ(cat.FullTextPending(mfn), 0);
  }
}

// Names reach the job lower-cased; the document is found as it is written.
TEST_F(ExtractionTest, LowerCasedNameFindsTheDocumentAsWritten) {
  Catalogue cat;
  ::mkdir((cat.folder() + "docs/Scans").c_str(), 0755);
  cat.Numbered("docs/Scans/War.PDF", 2);
  const int mfn = cat.AddRecord({{955, "^Adocs/Scans/War.PDF"}});
  EXPECT_EQ(cat.Extract(mfn, "docs/Scans/War.PDF"), 0);
  EXPECT_EQ(PageNumbers(cat, mfn), (std::vector<int>{1, 2}));
  EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\scans\\war.pdf^N2");
}

TEST_F(ExtractionTest, DeleteFlagAndMissingDocument) {
  Catalogue cat;
  const std::string a = cat.Numbered("docs/a.pdf", 2);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);

  // A missing document keeps the pages of its name; the field shows 0.
  ASSERT_EQ(::unlink(a.c_str()), 0);
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  EXPECT_EQ(cat.Pages(mfn).size(), 2u);
  EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\a.pdf^N0");

  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf", true), 0);
  EXPECT_TRUE(cat.Pages(mfn).empty());
  EXPECT_TRUE(cat.Postings("KT=ALPHA").empty());
}

TEST_F(ExtractionTest, RefusedParametersOpenNothing) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 1);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  const std::string guid = cat.Guid(mfn);
  struct Case {
    std::string db;
    std::string guid;
    int rc;
  };
  const std::vector<Case> cases = {
      {"books", guid.substr(0, 37), -609},
      {"books", "{0000000\"-0000-0000-0000-000000000000}", -609},
      {"books", "{ZZZZZZZZ-0000-0000-0000-000000000000}", -609},
      {"../x", guid, -404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavroa::KavroExtractFullTextInServer64(cat.app(), mfn, false, "docs/a.pdf", c.db, c.guid.c_str(),
                                                     true, -1),
              c.rc)
        << c.db << " " << c.guid;
  }
  EXPECT_TRUE(cat.Pages(mfn).empty());
  EXPECT_NE(Read(cat.work() + "_protokol.txt").find("ERROR! NOT AVAILABLE PARAMETR!"), std::string::npos);
}

// Without actualising, the lines of every page go to the run's link file:
// the ordinary terms with four zeros and the text words with eight numbers.
TEST_F(ExtractionTest, DescriptorRunWritesLinesAndLeavesTheIndex) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 2);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  const std::string guid = cat.Guid(mfn);
  const std::string file = cat.work() + "run.ln1";
  ::mkdir(cat.work().c_str(), 0755);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kavroa::KavroExtractFullTextInServer64(cat.app(), mfn, false, "docs/a.pdf", "books", guid.c_str(),
                                                   false, fd),
            0);
  ::close(fd);
  EXPECT_TRUE(cat.Postings("KT=ALPHA").empty());
  const int first = cat.CompanionMaxMfn() - 1;
  std::string upper = guid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string lines = Read(file);
  const std::string f = std::to_string(first), s = std::to_string(first + 1), m = std::to_string(mfn);
  for (const std::string& line : {f + " 999 1 1 0 0 0 0 GUID=" + upper + "\r\n",
                                  f + " " + f + " " + m + " 2 3 1 1 2 KT=ALPHA\r\n",
                                  s + " " + f + " " + m + " 3 3 2 1 3 KT=BETA\r\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
}

TEST_F(ExtractionTest, CachedTextsServeARemovedDocument) {
  Catalogue cat({}, "[FullText]\r\nSTORE_TXT_PAGES_IN_CASH=1\r\nUSE_TXT_CACHE_IF_PDF_NOT_FOUND=1\r\n");
  const std::string a = cat.Numbered("docs/a.pdf", 3);
  const int first = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  ASSERT_EQ(cat.Extract(first, "docs/a.pdf"), 0);
  ASSERT_EQ(::unlink(a.c_str()), 0);
  // The rendering library that counts the documents it opens.
  cat.Configure({"LIBDIR=" + std::string(KAVRO_PDFLIB_SHORT_DIR)},
                "[FullText]\r\nSTORE_TXT_PAGES_IN_CASH=1\r\nUSE_TXT_CACHE_IF_PDF_NOT_FOUND=1\r\n");
  ASSERT_TRUE(pdfutils::LoadMupdf(cat.app()));
  auto opens = reinterpret_cast<int (*)()>(::dlsym(cat.app()->mupdfLib, "mupdf_open_count"));
  ASSERT_NE(opens, nullptr);
  const int before = opens();
  const int second = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  EXPECT_EQ(cat.Extract(second, "docs/a.pdf"), 0);
  EXPECT_EQ(opens(), before);
  ASSERT_EQ(PageNumbers(cat, second), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(FieldOf(cat.PageFields(cat.Pages(second)[2]), 27), "page3 alpha beta");
  EXPECT_EQ(FieldOf(cat.PageFields(cat.Pages(second)[2]), 25), "0");
}

// Another process extracting the same document holds its mutex: the second
// gives up after a second and touches nothing.
TEST_F(ExtractionTest, SecondProcessOnTheDocumentGivesUp) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 1);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  const std::string name = kavro_32::FullTextMutexName(cat.path(), cat.Guid(mfn));
  testutil::Pipe held, done;
  const pid_t child = ::fork();
  if (child == 0) {
    utils::NamedMutex m;
    if (m.Create(name) && m.WaitTime(5)) held.Send();
    done.Receive();
    m.Release();
    ::_exit(0);
  }
  ASSERT_EQ(held.Receive(), 'x');
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), -300);
  EXPECT_TRUE(cat.Pages(mfn).empty());
  EXPECT_NE(Read(cat.work() + "_protokol.txt").find("mutex wait failed, if no concurrent load then clear /dev/shm"),
            std::string::npos);
  done.Send();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  EXPECT_EQ(cat.Pages(mfn).size(), 1u);
  // The extraction removes the record's mutex when it is done with it.
  EXPECT_NE(::access(("/dev/shm/" + name).c_str(), F_OK), 0);
}

// x.pdf in two folders, extracted at the same time with the page cache on:
// each record gets the text of its own document.
TEST_F(ExtractionTest, SameNameInTwoFoldersKeepsItsOwnText) {
  Catalogue cat({}, "[FullText]\r\nSTORE_TXT_PAGES_IN_CASH=1\r\nSTORE_PAGES_IN_CASH=1\r\n");
  ::mkdir((cat.folder() + "other").c_str(), 0755);
  cat.Pdf("docs/x.pdf", {{"first folder"}});
  cat.Pdf("other/x.pdf", {{"second folder"}});
  const int one = cat.AddRecord({{955, "^Adocs/x.pdf"}});
  const int two = cat.AddRecord({{955, "^Aother/x.pdf"}});
  std::vector<pid_t> children;
  for (const auto& [mfn, doc] : {std::pair<int, std::string>{one, "docs/x.pdf"}, {two, "other/x.pdf"}}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      testdb::AppPtr app = cat.NewApp();
      const std::string guid = cat.Guid(mfn);
      ::_exit(kavroa::KavroExtractFullTextInServer64(app.get(), mfn, false, doc, "books", guid.c_str(), true, -1) ==
                      0
                  ? 0
                  : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(cat.Pages(one).size(), 1u);
  ASSERT_EQ(cat.Pages(two).size(), 1u);
  EXPECT_EQ(FieldOf(cat.PageFields(cat.Pages(one)[0]), 27), "first folder");
  EXPECT_EQ(FieldOf(cat.PageFields(cat.Pages(two)[0]), 27), "second folder");
}

}  // namespace
