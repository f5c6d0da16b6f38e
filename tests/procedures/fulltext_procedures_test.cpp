// The full-text procedures: index actualisation of listed, ranged and
// flagged records, catalogue records for document files, the page cache of
// selected documents and PDF cleaning; their protocol lines and what they
// leave on disk.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "ProcessSync.h"
#include "Lists.h"
#include "PathUtil.h"
#include "fields.h"
#include "fulltext_cache.h"
#include "fulltext_entry.h"
#include "fulltext_procedures.h"
#include "locks.h"
#include "pdf_utils.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using Result = std::pair<std::string, int>;

class FullTextProceduresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recif::InstallIndexServices();
    pdfutils::InstallPdfServices();
  }
  void TearDown() override { app::StopProcess = 0; }

  // "books", a plus catalogue; its companion indexes GUID= of page records.
  std::string Books(const std::vector<std::string>& extra = {}, const std::string& sections = "") {
    std::vector<std::string> main = {"LIBDIR=" + proctest::PdfLibDir()};
    main.insert(main.end(), extra.begin(), extra.end());
    env_.Configure(main, sections);
    const std::string path = env_.MakeDb("books", true);
    proctest::WriteFile(path + ".fst", "200 0 v200\r\n");
    proctest::WriteFile(path + "--text/text.fst", "999 0 'GUID='v999\r\n");
    ::mkdir((env_.data() + "books/docs").c_str(), 0755);
    return path;
  }
  std::string Doc(const std::string& rel, const std::vector<std::string>& pages) {
    const std::string file = env_.data() + "books/" + rel;
    proctest::WriteFile(file, proctest::MakePdf(pages));
    return file;
  }
  Result Run(const std::function<int(std::ostream&)>& procedure) { return env_.Run(procedure); }

  proctest::ProcEnv env_;
};

TEST_F(FullTextProceduresTest, ActualIfFlagScanStopsAtALockedRecord) {
  const std::string path = Books();
  env_.AddRecords(path, {{{200, "a"}}, {{200, "b"}}});
  {
    testdb::SpacePtr sp = env_.Open(path);
    ASSERT_EQ(kavro_32::KavroRecLockTime(sp.get(), 0, 2, 5), 0);
  }
  const Result r = Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "Books", 0, 0, "", out); });
  EXPECT_EQ(r.second, 4);
  EXPECT_EQ(r.first, "OpenDB books - Done\nActualIf\nRequesting record status list\nresult 4\nError 4\n");
}

// A range rebuilds the records' index entries without new versions; the
// terms are the same afterwards.
TEST_F(FullTextProceduresTest, ActualIfRangeRebuildsWithoutVersions) {
  const std::string path = Books();
  env_.AddRecords(path, {{{200, "alpha"}}, {{200, "beta"}}, {{200, "gamma"}}});
  const int64_t bytes = testdb::FileSize(path + ".mst");
  const Result r = Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 9, "", out); });
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(r.first,
            "OpenDB books - Done\nActualIf\nUsing mfn range from 1 to 3\nActualizing list\nNot actual count 3\n"
            "Not actual full texts count 0\nDone\n");
  EXPECT_EQ(testdb::FileSize(path + ".mst"), bytes);
  testdb::SpacePtr sp = env_.Open(path);
  for (const char* term : {"ALPHA", "BETA", "GAMMA"})
    EXPECT_EQ(kavroa::PostedMfns(sp.get(), term).size(), 1u) << term;
  EXPECT_EQ(kavro_32::KavroIsRealyActualized(sp.get(), 2), 0);

  // A deleted record is skipped with its line, the others are rebuilt.
  testdb::FillShelf(sp.get(), 0, {});
  kavro_32::KavroRecord(sp.get(), 0, 2);
  kavro_32::Kavrorecdel(sp.get(), 0);
  int w = 0, i = 0;
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, w, i), 0);
  const Result again =
      Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 1, 3, "", out); });
  EXPECT_EQ(again.second, 0);
  EXPECT_NE(again.first.find("Skipped mfn 2 deleted record -603\n"), std::string::npos) << again.first;
  EXPECT_NE(again.first.find("Not actual count 2\n"), std::string::npos) << again.first;

  // A stop ends the run with its code.
  app::StopProcess = 1;
  const Result stopped =
      Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 1, 3, "", out); });
  EXPECT_EQ(stopped.second, -999);
  EXPECT_NE(stopped.first.find("Error -999\n"), std::string::npos) << stopped.first;
}

TEST_F(FullTextProceduresTest, ActualIfListFileEntriesOutsideTheDatabase) {
  const std::string path = Books();
  env_.AddRecords(path, {{{200, "a"}}});
  const std::string list = env_.exec() + "mfns.txt";
  proctest::WriteFile(list, "0\r\n-3\r\n99\r\n");
  const Result r = Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 0, list, out); });
  EXPECT_NE(r.first.find("Loading mfn list from file " + list + "\n3 items loaded\nActualizing list\n"
                         "Not actual count 3\n"),
            std::string::npos)
      << r.first;
  // The three entries fail in the actualisation, and the run says so.
  EXPECT_NE(r.second, 0);
  EXPECT_NE(r.first.find("Failed count 3\n"), std::string::npos) << r.first;
}

// Records waiting for their full text are extracted, and only a complete
// extraction clears their flag.
TEST_F(FullTextProceduresTest, ActualIfExtractsWaitingFullTexts) {
  const std::string path = Books();
  Doc("docs/a.pdf", {"alpha one", "beta two"});
  proctest::WriteFile(env_.data() + "books/shablon.pft", "'#955: ^A'v955/");
  proctest::WriteFile(env_.data() + "books/dbnflc.pft", "'0'");
  const Result added = Run([&](std::ostream& out) {
    return ksp::KavroAddText(env_.app(), "books", env_.data() + "books/docs/a.pdf", out);
  });
  ASSERT_EQ(added.second, 0) << added.first;
  {
    testdb::SpacePtr sp = env_.Open(path);
    ASSERT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), 1), 1);
  }
  const Result r = Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 0, "", out); });
  EXPECT_EQ(r.second, 0) << r.first;
  EXPECT_NE(r.first.find("Not actual full texts count 1\n"), std::string::npos) << r.first;
  testdb::SpacePtr sp = env_.Open(path);
  EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), 1), 0);
  kavro_32::KavroRecord(sp.get(), 0, 1);
  std::string guid = kavro_32::KavroGetGuid(sp.get(), 0);
  for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "GUID=" + guid).size(), 2u)
      << kavro_32::Kavromaxmfn(sp->ftSpace) << " " << kavro_32::Kavrofield(sp.get(), 0, 1, "") << " "
      << proctest::ReadFile(env_.work() + "_protokol.txt");
}

// A killed extraction leaves its folder in the work folder; the next run
// removes it, and never the folder of a run that is still going: one whose
// process lives, or whose lock is held (a process this one cannot see).
TEST_F(FullTextProceduresTest, AnExtractionRemovesTheFoldersOfRunsThatAreGone) {
  Books();
  Doc("docs/a.pdf", {"alpha one"});
  proctest::WriteFile(env_.data() + "books/shablon.pft", "'#955: ^A'v955/");
  proctest::WriteFile(env_.data() + "books/dbnflc.pft", "'0'");
  ASSERT_EQ(Run([&](std::ostream& out) {
              return ksp::KavroAddText(env_.app(), "books", env_.data() + "books/docs/a.pdf", out);
            }).second,
            0);
  ::mkdir(env_.work().c_str(), 0755);
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string prefix = env_.work() + "ftjob-";
  const std::string left = prefix + std::to_string(gone) + "-Left01";
  const std::string locked = prefix + std::to_string(gone) + "-Lockd1";
  const std::string older = prefix + "Older1";  // no process named: kept
  for (const std::string& folder : {left, locked, older}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    proctest::WriteFile(folder + "/page.txt", "x");
  }
  testutil::Pipe ready, done;
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string own = prefix + std::to_string(::getpid()) + "-Alive1";
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::mkdir(own.c_str(), 0700) != 0) _exit(1);
    ready.Send();
    done.Receive();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  ASSERT_EQ(ready.Receive(), 'x');
  const std::string alive = prefix + std::to_string(holder) + "-Alive1";

  const Result r = Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 0, "", out); });
  EXPECT_EQ(r.second, 0) << r.first;
  EXPECT_FALSE(proctest::Exists(left));
  EXPECT_TRUE(proctest::Exists(locked + "/page.txt"));
  EXPECT_TRUE(proctest::Exists(alive));
  EXPECT_TRUE(proctest::Exists(older));
  done.Send();
  int status = -1;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  // Gone too, the process's and the lock's folders go with the next run.
  testdb::SpacePtr sp = env_.Open(env_.data() + "books/books");
  ASSERT_EQ(kavro_32::KavroSetFullTextActualizedBitTime(sp.get(), 1, false, 5), 0);
  sp.reset();
  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 0, "", out); }).second, 0);
  EXPECT_FALSE(proctest::Exists(locked));
  EXPECT_FALSE(proctest::Exists(alive));
  EXPECT_TRUE(proctest::Exists(older));
}

// A dictionary build meets a document in a field-selection line of method 9:
// its pages become page records and their words reach the companion's index.
TEST_F(FullTextProceduresTest, BulkBuildExtractsMethodNineDocuments) {
  const std::string path = Books();
  proctest::WriteFile(path + ".fst", "200 0 v200\r\n955 9 v955^A\r\n");
  Doc("docs/a.pdf", {"alpha one", "beta two"});
  env_.AddRecords(path, {{{200, "title"}, {955, "^Adocs/a.pdf"}}});
  ::mkdir(env_.work().c_str(), 0755);
  const Result r = Run([&](std::ostream& out) {
    return ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out);
  });
  ASSERT_EQ(r.second, 0) << r.first;
  testdb::SpacePtr sp = env_.Open(path);
  kavro_32::KavroRecord(sp.get(), 0, 1);
  std::string guid = kavro_32::KavroGetGuid(sp.get(), 0);
  for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<int> pages = kavroa::PostedMfns(sp->ftSpace, "GUID=" + guid);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=ALPHA"), std::vector<int>{pages[0]});
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=BETA"), std::vector<int>{pages[1]});
  EXPECT_EQ(kavroa::PostedMfns(sp.get(), "TITLE"), std::vector<int>{1});
  EXPECT_EQ(kavro_32::Kavrofield(sp.get(), 0, kavro_32::Kavrofieldn(sp.get(), 0, 955, 1), ""),
            std::string("^Adocs\\a.pdf^N2"));
}

// A rebuild that extracts a record's new document removes the pages of its
// old one: their own terms do not come back with the companion's final load
// (which takes the lines its page records gave before the catalogue's
// extraction), so the next extraction finds the record's pages once each.
TEST_F(FullTextProceduresTest, ARebuildThatReplacesADocumentKeepsNoTermOfItsOldPages) {
  const std::string path = Books();
  proctest::WriteFile(path + ".fst", "200 0 v200\r\n955 9 v955^A\r\n");
  Doc("docs/a.pdf", {"alpha one", "beta two"});
  Doc("docs/b.pdf", {"gamma three"});
  env_.AddRecords(path, {{{200, "title"}, {955, "^Adocs/a.pdf"}}});
  ::mkdir(env_.work().c_str(), 0755);
  auto rebuild = [&] {
    const Result r = Run([&](std::ostream& out) {
      return ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out);
    });
    EXPECT_EQ(r.second, 0) << r.first;
  };
  auto guidTerm = [&](kavro_01::TKavroSpace* sp) {
    kavro_32::KavroRecord(sp, 0, 1);
    std::string guid = kavro_32::KavroGetGuid(sp, 0);
    for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "GUID=" + guid;
  };
  rebuild();
  {
    // The record given another document, written without its extraction.
    testdb::SpacePtr sp = env_.Open(path);
    kavro_32::KavroRecord(sp.get(), 0, 1);
    kavro_32::Kavrofldrep(sp.get(), 0, kavro_32::Kavrofieldn(sp.get(), 0, 955, 1), "^Adocs/b.pdf", 12);
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed), 0);
  }
  rebuild();
  testdb::SpacePtr sp = env_.Open(path);
  const std::vector<int> pages = kavroa::PostedMfns(sp->ftSpace, guidTerm(sp.get()));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(kavro_32::KavroRecord(sp->ftSpace, 0, pages[0]), 0);
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=GAMMA"), pages);
  EXPECT_TRUE(kavroa::PostedMfns(sp->ftSpace, "KT=ALPHA").empty());
}

// A rebuild marks as done only the records whose documents it extracted:
// one whose extraction it refused (a document outside the document
// folders, a companion table without the GUID= line) stays marked, so
// that the actualisation does it once the cause is mended. The rebuild
// itself goes on and answers 0, as before.
struct RefusedCase {
  const char* name;
  const char* table;        // the companion's
  std::vector<int> marked;  // after the rebuild, of the sound record 1 and the other 2
  bool rebuild;             // the remedy rebuilds first, as for pages it cannot find
  bool workers;             // the extraction runs in worker processes
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RebuildRefusedTest : public FullTextProceduresTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RebuildRefusedTest, LeavesTheRecordsItDidNotExtractMarked) {
  const std::string path = GetParam().workers ? Books({"MULTILOAD=2"}) : Books();
  proctest::WriteFile(path + ".fst", "200 0 v200\r\n955 9 v955^A\r\n");
  proctest::WriteFile(path + "--text/text.fst", GetParam().table);
  Doc("docs/a.pdf", {"alpha one", "beta two"});
  // b.pdf lies in a folder outside, reached through a link below docs/.
  const std::string elsewhere = env_.exec() + "elsewhere";
  ::mkdir(elsewhere.c_str(), 0755);
  proctest::WriteFile(elsewhere + "/b.pdf", proctest::MakePdf({"gamma three"}));
  ASSERT_EQ(::symlink(elsewhere.c_str(), (env_.data() + "books/docs/shelf").c_str()), 0);
  env_.AddRecords(path, {{{200, "one"}, {955, "^Adocs/a.pdf"}}, {{200, "two"}, {955, "^Adocs/shelf/b.pdf"}}});
  // Workers take a catalogue of more than 15 records.
  if (GetParam().workers) env_.AddRecords(path, std::vector<testdb::Fields>(16, {{200, "more"}}));
  ::mkdir(env_.work().c_str(), 0755);
  auto rebuild = [&] {
    const Result r = Run([&](std::ostream& out) {
      return ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out);
    });
    EXPECT_EQ(r.second, 0) << r.first;
  };
  rebuild();
  {
    testdb::SpacePtr sp = env_.Open(path);
    for (int mfn : {1, 2}) {
      const std::vector<int>& marked = GetParam().marked;
      EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn),
                std::find(marked.begin(), marked.end(), mfn) != marked.end() ? 1 : 0)
          << mfn;
    }
  }
  // Mended: the companion's table, and the document in a folder inside.
  // The actualisation of the marked records does them.
  proctest::WriteFile(path + "--text/text.fst", "999 0 'GUID='v999\r\n");
  ASSERT_EQ(::unlink((env_.data() + "books/docs/shelf").c_str()), 0);
  ::mkdir((env_.data() + "books/docs/shelf").c_str(), 0755);
  Doc("docs/shelf/b.pdf", {"gamma three"});
  if (GetParam().rebuild) rebuild();
  const Result actualised =
      Run([&](std::ostream& out) { return ksp::KavroActualIf(env_.app(), "books", 0, 0, "", out); });
  EXPECT_EQ(actualised.second, 0) << actualised.first;
  testdb::SpacePtr sp = env_.Open(path);
  for (int mfn : {1, 2}) EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn), 0) << mfn;
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=GAMMA").size(), 1u);
  EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=ALPHA").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RebuildRefusedTest,
                         ::testing::Values(RefusedCase{"Outside", "999 0 'GUID='v999\r\n", {2}, false, false},
                                           RefusedCase{"OutsideInWorkers", "999 0 'GUID='v999\r\n", {2}, false, true},
                                           RefusedCase{"NoGuidLine", "26 0 'N='v26\r\n", {1, 2}, true, false}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A rebuild whose catalogue table hands no document to the extraction
// drops the words of the pages the companion holds: it says so, as a
// protocol line and a warning. A companion without pages, or a table whose
// method-9 line reaches the documents, gives no word of it.
TEST_F(FullTextProceduresTest, ARebuildThatLeavesExtractedPagesOutSaysSo) {
  const std::string path = Books();
  Doc("docs/a.pdf", {"alpha one", "beta two"});
  env_.AddRecords(path, {{{200, "title"}, {955, "^Adocs/a.pdf"}}});
  ::mkdir(env_.work().c_str(), 0755);
  const std::string noLine = "no line of the index table of books hands a document to the extraction";
  const std::string noDocument = "the method-9 lines of the index table of books named no document that was found";
  struct Case {
    const char* table;
    std::string warning;  // empty: none
    bool words;           // the pages' words in the rebuilt index
  } cases[] = {
      {"200 0 v200\r\n", "", false},  // nothing extracted yet
      {"200 0 v200\r\n955 9 v955^A\r\n", "", true},
      {"200 0 v200\r\n", noLine, false},
      {"200 0 v200\r\n955 9 '/P=/'v955^A\r\n", noDocument, false},
      {"200 0 v200\r\n955 9 v955^A\r\n", "", true},
  };
  for (const Case& c : cases) {
    proctest::WriteFile(path + ".fst", c.table);
    const Result r = Run([&](std::ostream& out) {
      return ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out);
    });
    ASSERT_EQ(r.second, 0) << r.first;
    for (const std::string& w : {noLine, noDocument})
      EXPECT_EQ(r.first.find(w) != std::string::npos, w == c.warning) << c.table << r.first;
    testdb::SpacePtr sp = env_.Open(path);
    EXPECT_EQ(kavroa::PostedMfns(sp->ftSpace, "KT=ALPHA").size(), c.words ? 1u : 0u) << c.table;
  }
  // The extraction's protocol names the document the prefixed line gave (the
  // field as the first extraction wrote it).
  EXPECT_NE(proctest::ReadFile(env_.work() + "_protokol.txt").find("/p=/docs\\a.pdf = PDF_FileName file not exists!"),
            std::string::npos);
  // The extraction stage alone says the same.
  proctest::WriteFile(path + ".fst", "200 0 v200\r\n");
  const Result r = Run([&](std::ostream& out) {
    return ksp::KavroRecTerms(env_.app(), "books", ksp::DictOption::Both, out);
  });
  EXPECT_NE(r.first.find(noLine + " (indexing method 9, the field of the document's name with no prefix: 9 9 v955^a)"),
            std::string::npos)
      << r.first;
}

TEST_F(FullTextProceduresTest, AddTextTakesFolderPdfsOrAMask) {
  const std::string path = Books();
  proctest::WriteFile(env_.data() + "books/shablon.pft", "'#955: ^A'v955/'#200: 'v955/");
  proctest::WriteFile(env_.data() + "books/dbnflc.pft", "'0'");
  const std::string dir = env_.exec() + "in";
  ::mkdir(dir.c_str(), 0755);
  proctest::WriteFile(dir + "/a.pdf", proctest::MakePdf({"a"}));
  proctest::WriteFile(dir + "/B.PDF", proctest::MakePdf({"b"}));
  const Result folder = Run([&](std::ostream& out) { return ksp::KavroAddText(env_.app(), "books", dir, out); });
  EXPECT_EQ(folder, (Result{"OpenDB books - Done\nAddText\n" + dir + "/a.pdf ok\nDone\n", 0}));
  const Result mask =
      Run([&](std::ostream& out) { return ksp::KavroAddText(env_.app(), "books", dir + "/*", out); });
  EXPECT_EQ(mask.second, 0);
  EXPECT_NE(mask.first.find(dir + "/B.PDF ok\n"), std::string::npos) << mask.first;
  testdb::SpacePtr sp = env_.Open(path);
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()) - 1, 3);

  // Refused inputs, and a refused record among good ones: the first failure.
  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroAddText(env_.app(), "books", "", out); }),
            (Result{"pdf directory not set\n", -404}));
  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroAddText(env_.app(), "books", "nowhere/x", out); }),
            (Result{"pdf directory not found: nowhere/x\n", -404}));
  proctest::WriteFile(env_.data() + "books/dbnflc.pft", "if v955:'a.pdf' then '1 refused' fi");
  const Result refused =
      Run([&](std::ostream& out) { return ksp::KavroAddText(env_.app(), "books", dir + "/*", out); });
  EXPECT_EQ(refused.second, -603);
  EXPECT_NE(refused.first.find(dir + "/a.pdf error: FLC failure, record deleted\n"), std::string::npos)
      << refused.first;
  EXPECT_NE(refused.first.find(dir + "/B.PDF ok\n"), std::string::npos) << refused.first;
}

TEST_F(FullTextProceduresTest, FTCacheFillsAndDeletesExactlyTheSelectedDocuments) {
  const std::string path = Books({}, "[FullText]\r\nSTORE_TXT_PAGES_IN_CASH=1\r\n");
  const std::string a = Doc("docs/a.pdf", {"alpha", "beta"});
  const std::string b = Doc("docs/b.pdf", {"gamma"});
  env_.AddRecords(path, {{{955, "^Adocs/A.PDF"}}, {{955, "^Adocs/b.pdf"}}});
  auto dirOf = [&](const std::string& doc) {
    kavrofulltextcache::TKavroFulltextCache cache(false);
    kavrofulltextcache::InitDocumentCache(cache, env_.work() + "cashdir", doc, "books");
    return utils::PathUtil::GetDirectoryName(cache.GetCommonCacheItemPath(doc, false, 1));
  };
  ksp::KavroFTCacheContext options;
  options.mfnFrom = 0;
  options.mfnTo = 0;
  const Result fill = Run([&](std::ostream& out) { return ksp::KavroFTCache(env_.app(), "books", options, out); });
  EXPECT_EQ(fill, (Result{"OpenDB books - Done\nKavroFTCache\nDone\n", 0}));
  EXPECT_EQ(proctest::ReadFile(dirOf(a) + "/00002.txt").find("beta"), 0u);
  EXPECT_TRUE(proctest::Exists(dirOf(b) + "/00001.txt"));

  options.deleteItems = true;
  options.mfnFrom = options.mfnTo = 1;
  const Result del = Run([&](std::ostream& out) { return ksp::KavroFTCache(env_.app(), "books", options, out); });
  EXPECT_EQ(del.second, 0);
  EXPECT_FALSE(proctest::Exists(dirOf(a)));
  EXPECT_TRUE(proctest::Exists(dirOf(b) + "/00001.txt"));
}

TEST_F(FullTextProceduresTest, PdfCleanLinesAndRefusals) {
  Books();
  const std::string in = env_.exec() + "in";
  const std::string outDir = env_.exec() + "out";
  ::mkdir(in.c_str(), 0755);
  ::mkdir(outDir.c_str(), 0755);
  proctest::WriteFile(in + "/1.pdf", proctest::MakePdf({"one"}));
  proctest::WriteFile(in + "/2.pdf", "not a document");
  proctest::WriteFile(in + "/3.pdf", proctest::MakePdf({"three"}));
  const Result r = Run([&](std::ostream& out) { return ksp::KavroPdfClean(env_.app(), in, outDir + "/", out); });
  EXPECT_EQ(r.first.substr(0, 9), "PdfClean\n");
  for (const char* line : {"1 of 3 1.pdf OK\n", "2 of 3 2.pdf ERROR\n", "3 of 3 3.pdf OK\n"})
    EXPECT_NE(r.first.find(line), std::string::npos) << r.first;
  EXPECT_NE(r.second, 0);
  EXPECT_GT(testdb::FileSize(outDir + "/1.pdf"), 0);
  EXPECT_FALSE(proctest::Exists(outDir + "/2.pdf"));

  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroPdfClean(env_.app(), in, in, out); }),
            (Result{"PdfClean\noutput directory is the input directory: " + in + "\n", -404}));
  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroPdfClean(env_.app(), in + "/1.pdf", env_.exec() + "no", out); }),
            (Result{"output directory not found: " + env_.exec() + "no\n", -404}));
  proctest::WriteFile(in + "/x.txt", "x");
  EXPECT_EQ(Run([&](std::ostream& out) { return ksp::KavroPdfClean(env_.app(), in + "/x.txt", outDir, out); }),
            (Result{"PdfClean\nno input files by path " + in + "/x.txt\n", -404}));
}

}  // namespace
