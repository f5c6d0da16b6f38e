// Diagnostics as procedures: ranges, report files in the work folder,
// catalogue and companion, and their protocol lines.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppPrefix.h"
#include "PathUtil.h"
#include "ProcessSync.h"
#include "app_context.h"
#include "fields.h"
#include "locks.h"
#include "record_index.h"
#include "file_layer.h"
#include "maint_runs.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedures.h"
#include "term_insert.h"
#include "testutil/ProcEnv.h"
#include "testutil/mst_check.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using Result = std::pair<std::string, int>;

class DiagTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void SetUp() override {
    path_ = env_.MakeDb("books");
    proctest::WriteFile(path_ + ".fst", "200 0 v200\r\n");
    env_.AddRecords(path_, {{{200, "one"}}, {{200, "two"}}, {{200, "bad \xC3\x28"}, {210, "sound"}}, {{200, "four"}}});
    Actualise();
  }
  // Indexes the records written without index update, as a catalogue's
  // are: one whose index does not hold it as it stands is a finding.
  void Actualise() {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr sp(ksp::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(sp) << out.str();
    for (int mfn = 1; mfn < kavro_32::Kavromaxmfn(sp.get()); ++mfn) {
      if (kavro_32::KavroIsRealyActualized(sp.get(), mfn) == 1) {
        ASSERT_EQ(kavro_32::KavroRecIfUpdateTime(sp.get(), 0, mfn, 5), kOk);
      }
    }
  }
  void TearDown() override { app::StopProcess = 0; }

  int32_t XrfOffset(int mfn) {
    const std::string x = ReadFile(path_ + ".xrf");
    uint32_t w = 0;
    std::memcpy(&w, x.data() + (mfn - 1) * 12, 4);
    return static_cast<int32_t>(ntohl(w));
  }
  void PutWord(const std::string& file, int64_t offset, int32_t value) { testdb::WriteWord(file, offset, value); }
  Result DiagRec(int from, int to, const std::string& db = "books") {
    kavroa::KavroDiagContext options;
    options.mfnFrom = from;
    options.mfnTo = to;
    options.checkCoding = true;
    options.recordsExp = true;
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagRec(env_.app(), db, options, o); });
  }
  std::string PidReport() { return env_.work() + "books_protocol_" + std::to_string(::getpid()) + ".txt"; }

  proctest::ProcEnv env_;
  std::string path_;
};

TEST_F(DiagTest, RecordsWithFindingsGoToTheReportFiles) {
  // Record 1's leader no longer carries its MFN.
  PutWord(path_ + ".mst", XrfOffset(1), 9);
  EXPECT_EQ(DiagRec(0, 0), Result("OpenDB books - Done\nDiagRec\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(env_.work() + "books_protocol.txt"),
            "Record 1: Error read record.\r\nRecord 3 Error in encoding. \r\n");
  // The field that is no UTF-8 stays out of the export.
  EXPECT_EQ(ReadFile(env_.work() + "books_wrong_records.txt"), "#0: 3\r\n#210: sound\r\n*****\r\n");
  EXPECT_EQ(DiagRec(4, 99), Result("OpenDB books - Done\nDiagRec\nEverything ok\nDone\n", 0));
  // A report file is never written through a link: the findings it cannot
  // take fail the run.
  const std::string elsewhere = env_.exec() + "elsewhere.txt";
  proctest::WriteFile(elsewhere, "keep");
  ::unlink((env_.work() + "books_protocol.txt").c_str());
  ASSERT_EQ(::symlink(elsewhere.c_str(), (env_.work() + "books_protocol.txt").c_str()), 0);
  EXPECT_EQ(DiagRec(0, 0).second, kFileError);
  EXPECT_EQ(ReadFile(elsewhere), "keep");
  EXPECT_EQ(DiagRec(9, 2).second, 0);  // nothing to check
  app::StopProcess = 1;
  EXPECT_EQ(DiagRec(0, 0), Result("OpenDB books - Done\nDiagRec\nError -999\n", kStoppedByUser));
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// Findings that a full work disk keeps out of the report are no "Have
// report": the run answers -400 and the warning names the report and why.
TEST_F(DiagTest, AReportTheWorkDiskDoesNotTakeFailsTheRun) {
  PutWord(path_ + ".mst", XrfOffset(1), 9);    // record 1 unreadable
  PutWord(path_ + ".xrf", 12, XrfOffset(4));  // entry 2 points at record 4
  proctest::SmallDisk work(env_.work(), 64 << 10);
  if (!work.ok()) GTEST_SKIP() << work.why();
  work.Fill(0);
  env_.app()->services.hostWarning = CaptureWarning;
  const std::string mstXrfReport = env_.work() + std::string(app::AppPrefixText()) +
                                   utils::PathUtil::GetFileName(utils::PathUtil::GetExePathA()) + ".diagmstxrf.txt";
  struct Case {
    const char* what;
    std::function<int(std::ostream&)> run;
    std::string report;
  };
  const Case cases[] = {
      {"DiagRec", [&](std::ostream& o) { return ksp::KavroDiagRec(env_.app(), "books", {}, o); },
       env_.work() + "books_protocol.txt"},
      {"DiagMfn", [&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); }, PidReport()},
      {"DiagMstXrf", [&](std::ostream& o) { return ksp::KavroDiagMstXrf(env_.app(), "books", false, o); },
       mstXrfReport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_warnings.clear();
    const Result r = env_.Run(c.run);
    const std::string warning = "Write failed: " + c.report + " (" + std::strerror(ENOSPC) + ")";
    EXPECT_EQ(r.second, kFileError);
    EXPECT_EQ(r.first.find("Have report"), std::string::npos) << r.first;
    EXPECT_NE(r.first.find("\n" + warning + "\nError -400\n"), std::string::npos) << r.first;
    EXPECT_EQ(g_warnings, std::vector<std::string>{warning});
  }
}

TEST_F(DiagTest, TheCompanionIsCheckedAfterTheWholeCatalogue) {
  env_.MakeDb("plus", true);
  EXPECT_EQ(DiagRec(1, 0, "plus"), Result("OpenDB plus - Done\nDiagRec\nEverything ok\nFTDB. Everything ok\nDone\n", 0));
  EXPECT_EQ(DiagRec(2, 0, "plus"), Result("OpenDB plus - Done\nDiagRec\nEverything ok\nDone\n", 0));
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroDiagRecFT(env_.app(), "plus", 0, 0, o); }),
            Result("OpenDB plus - Done\nDiagRecFT\nEverything ok\nDone\n", 0));
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroDiagRecFT(env_.app(), "books", 0, 0, o); }),
            Result("OpenDB books - Done\nDatabase not plus format\n", kNotApplicable));
}

TEST_F(DiagTest, CrossReferenceEntriesAreCheckedAndMended) {
  const int32_t second = XrfOffset(2);
  PutWord(path_ + ".xrf", 12, XrfOffset(4));  // entry 2 points at record 4
  auto diagMfn = [&] {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  };
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), "bad mfns\r\n2\r\n");
  diagMfn();
  EXPECT_EQ(ReadFile(PidReport()), "bad mfns\r\n2\r\nbad mfns\r\n2\r\n");

  auto diagMstXrf = [&](bool fix) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMstXrf(env_.app(), "books", fix, o); });
  };
  const Result found = diagMstXrf(false);
  EXPECT_EQ(found.second, 0);
  EXPECT_EQ(found.first.rfind("OpenDB books - Done\nDiagMstXrf\n", 0), 0u);
  EXPECT_EQ(found.first.substr(found.first.size() - 5), "Done\n");
  const std::string report = env_.work() + std::string(app::AppPrefixText()) +
                             utils::PathUtil::GetFileName(utils::PathUtil::GetExePathA()) + ".diagmstxrf.txt";
  EXPECT_NE(ReadFile(report).find("errors found"), std::string::npos);
  EXPECT_EQ(diagMstXrf(true).second, 0);
  EXPECT_EQ(XrfOffset(2), second);
  // The entry mended is marked not actualised: its record is named until
  // it is indexed again.
  ::unlink(PidReport().c_str());
  const std::string notActualised =
      "Records marked not actualised (the index does not hold them as they stand): 1, MFN 2; kavrotool_actualif of "
      "books indexes them, and so does the dictionary rebuild of books (kavrotool_dict)";
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + notActualised + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), notActualised + "\r\nbad mfns\r\n");
  Actualise();
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
}

// An entry at or past the free end (a power cut kept an older control
// record): reported, and the free end moved past its version before
// anything writes there; not while the database is locked.
TEST_F(DiagTest, EntriesPastTheFreeEndMoveIt) {
  auto diagMfn = [&] {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  };
  const int32_t end = testdb::ReadWord(path_ + ".mst", 8);
  env_.Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "books", o); });
  PutWord(path_ + ".mst", 8, XrfOffset(4));
  const std::string past =
      "Entries at or past the free end " + std::to_string(XrfOffset(4)) + " of the master file: MFN 4\r\n";
  const std::string locked = "Free end not moved (-300): the database is locked; clear its lock word and run again";
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + locked + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), past + locked + "\r\nbad mfns\r\n4\r\n");
  ::unlink(PidReport().c_str());
  env_.Run([&](std::ostream& o) { return ksp::KavroUnlockDB(env_.app(), "books", o); });
  EXPECT_EQ(testdb::ReadWord(path_ + ".mst", 8), XrfOffset(4));

  const std::string moved = "Free end moved past every version an entry names: now " + std::to_string(end);
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + moved + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), past + moved + "\r\nbad mfns\r\n4\r\n");
  EXPECT_EQ(testdb::ReadWord(path_ + ".mst", 8), end);
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
}

// Versions that a later one replaced and that still carry the
// latest-version mark (a repair killed part-way, a page a power cut lost),
// right behind a record's current version or a run of them: reported, and
// every one of them loses the mark; not while the database is locked.
TEST_F(DiagTest, ReplacedVersionsStillMarkedLatestLoseTheMark) {
  std::vector<int32_t> replaced;
  {
    testdb::SpacePtr sp = env_.Open(path_);
    for (const int mfn : {2, 2, 4}) {
      replaced.push_back(XrfOffset(mfn));
      ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, mfn), kOk);
      kavro_32::Kavrofldrep(sp.get(), 0, 1, "edited");
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, false, 5, written, indexed), kOk);
    }
  }
  Actualise();
  const std::string mst = path_ + ".mst";
  for (const int32_t at : replaced) PutWord(mst, at + 28, testdb::ReadWord(mst, at + 28) | kavro_01::ST_LAST);
  ASSERT_EQ(testdb::MasterFileProblems(path_).size(), 3u);
  auto diagMfn = [&] {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  };
  const std::string found = "Versions a later one replaced that still carry the latest-version mark: MFN 2, 4\r\n";
  const std::string locked = "Latest-version marks not cleared (-300): the database is locked; clear its lock word and run again";
  env_.Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "books", o); });
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + locked + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), found + locked + "\r\nbad mfns\r\n2\r\n4\r\n");
  EXPECT_EQ(testdb::MasterFileProblems(path_).size(), 3u);
  ::unlink(PidReport().c_str());
  env_.Run([&](std::ostream& o) { return ksp::KavroUnlockDB(env_.app(), "books", o); });

  const std::string cleared = "Latest-version marks cleared from the versions a later one replaced";
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + cleared + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), found + cleared + "\r\nbad mfns\r\n2\r\n4\r\n");
  EXPECT_EQ(testdb::MasterFileProblems(path_), std::vector<std::string>{});
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
}

// A writer in another process, stopped between the switch of its entry and
// its control record: it holds the database's mutex, its entry names the
// new version past the free end, and nothing is damaged.
class ParkedWriter {
 public:
  // Starts the writer of a new version of record `mfn` (0: of a new
  // record) and waits until it stands there.
  // With `indexed` the write updates the index after it, in the same hold
  // of the database's mutex.
  ParkedWriter(const proctest::ProcEnv& env, const std::string& path, int mfn, bool indexed = false) {
    pid_ = ::fork();
    if (pid_ == 0) {
      g_parked = &parked_;
      g_go = &go_;
      testdb::AppPtr app = env.NewApp();
      std::ostringstream out;
      int opened = 0;
      testdb::SpacePtr sp = indexed ? testdb::SpacePtr(ksp::KavroOpenDb(app.get(), "books", out, opened))
                                    : testdb::OpenDb(app.get(), path, 1, testdb::kWriteMode);
      int rc = kOk;
      if (mfn > 0) {
        rc = kavro_32::KavroRecord(sp.get(), 0, mfn);
        kavro_32::Kavrofldrep(sp.get(), 0, 1, "written beside the diagnostics");
      } else {
        testdb::FillShelf(sp.get(), 0, {{200, "written beside the diagnostics"}});
      }
      backup::SetWriteFaultForTesting(ParkAtControlRecord);
      int written = 0, indexedRc = 0;
      if (rc == kOk) rc = kavro_32::KavroRecUpdateTime(sp.get(), 0, false, indexed, 60, written, indexedRc);
      ::_exit(rc == kOk && indexedRc == kOk ? 0 : 1);
    }
    parkedThere_ = pid_ > 0 && parked_.Receive() != 0;
  }
  ~ParkedWriter() { Finish(); }
  bool parked() const { return parkedThere_; }
  // Lets the write end; its exit status (0: written).
  int Finish() {
    if (pid_ <= 0) return status_;
    go_.Send();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  // The control record is the only 36-byte write at offset 0 of the write.
  static bool ParkAtControlRecord(int, int64_t pos, size_t n) {
    if (pos == 0 && n == 36 && g_parked) {
      g_parked->Send();
      g_go->Receive();
      g_parked = nullptr;
    }
    return true;
  }
  static testutil::Pipe* g_parked;
  static testutil::Pipe* g_go;

  testutil::Pipe parked_, go_;
  pid_t pid_ = -1;
  bool parkedThere_ = false;
  int status_ = -1;
};
testutil::Pipe* ParkedWriter::g_parked = nullptr;
testutil::Pipe* ParkedWriter::g_go = nullptr;

// The check beside a live writer reports no sound record as damaged and
// moves nothing: what a writer changes is read again under the database's
// mutex. While the writer keeps the mutex, the check says so, and names
// that as the cause, not a lock word nobody set.
TEST_F(DiagTest, ALiveWriterIsNoPowerCut) {
  env_.Configure({"RELAY_RECTIME=1"});
  auto diagMfn = [&] {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  };
  std::vector<std::string> warnings;
  static std::vector<std::string>* seen = nullptr;
  seen = &warnings;
  env_.app()->services.hostWarning = [](const char* text) { seen->emplace_back(text); };
  const std::string busy =
      "Entries not checked (-300): another process holds the database's mutex (a write under way); run the "
      "diagnostics again";
  for (const int mfn : {2, 0}) {
    SCOPED_TRACE(mfn == 0 ? "a new record" : "a record written again");
    warnings.clear();
    {
      ParkedWriter writer(env_, path_, mfn);
      ASSERT_TRUE(writer.parked());
      EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + busy + "\nError -300\n", kDbLocked));
      EXPECT_EQ(warnings, std::vector<std::string>{busy});
      EXPECT_FALSE(proctest::Exists(PidReport()));
      ASSERT_EQ(writer.Finish(), 0);
    }
    Actualise();
    EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
    EXPECT_FALSE(proctest::Exists(PidReport()));
    testdb::SpacePtr sp = env_.Open(path_);
    ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, mfn == 0 ? 5 : mfn), kOk);
    EXPECT_STREQ(kavro_32::Kavrofield(sp.get(), 0, 1, ""), "written beside the diagnostics");
  }
}

// The check read while the writer stood between its switch and its control
// record; the writer ends before the check takes the mutex: read again,
// nothing stands, nothing is reported or moved.
TEST_F(DiagTest, WhatAWriterFinishedMeanwhileIsNoFinding) {
  testdb::SpacePtr sp = env_.Open(path_);
  kavroa::MfnFindings findings;
  kavro_01::TIntList bad;
  std::string message;
  {
    ParkedWriter writer(env_, path_, 3);
    ASSERT_TRUE(writer.parked());
    EXPECT_EQ(kavroa::kavrodiagmfn(sp.get(), 1, 4, bad, message, &findings), 1);
    EXPECT_EQ(findings.PastFreeEnd(), 1);
    ASSERT_EQ(writer.Finish(), 0);
  }
  const std::string mst = ReadFile(path_ + ".mst");
  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp.get(), 5, findings, settled), kOk);
  EXPECT_EQ(settled.outcome, kavroa::MfnSettlement::Outcome::kDone);
  EXPECT_EQ(findings.PastFreeEnd(), 0);
  EXPECT_FALSE(settled.moved);
  EXPECT_EQ(kavroa::MfnReport(findings, bad, message), 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(ReadFile(path_ + ".mst"), mst);
}

// Records written without index update read, while searches do not find
// them as they stand: named with how many, the first ones and the remedy,
// until they are indexed. A record that a writer is writing with index
// update at that moment is not among them.
TEST_F(DiagTest, RecordsLeftUnindexedAreNamedUntilIndexed) {
  std::vector<testdb::Fields> more;
  for (int i = 5; i <= 26; ++i) more.push_back({{200, "record " + std::to_string(i)}});
  env_.AddRecords(path_, more);
  auto diagMfn = [&] {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  };
  const std::string named =
      "Records marked not actualised (the index does not hold them as they stand): 22, MFN 5, 6, 7, 8, 9, 10, 11, 12, "
      "13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24 and 2 more; kavrotool_actualif of books indexes them, and so "
      "does the dictionary rebuild of books (kavrotool_dict)";
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\n" + named + "\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()), named + "\r\nbad mfns\r\n");
  // Outside the range asked they are not named.
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 1, 4, o); }),
            Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
  Actualise();
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));

  testdb::SpacePtr sp = env_.Open(path_);
  kavroa::MfnFindings findings;
  kavro_01::TIntList bad;
  std::string message;
  {
    ParkedWriter writer(env_, path_, 3, true);
    ASSERT_TRUE(writer.parked());
    kavroa::kavrodiagmfn(sp.get(), 1, 26, bad, message, &findings);
    EXPECT_EQ(findings.notActualised, std::vector<int>{3});
    ASSERT_EQ(writer.Finish(), 0);
  }
  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp.get(), 5, findings, settled), kOk);
  EXPECT_EQ(findings.notActualised, std::vector<int>{});
  EXPECT_EQ(diagMfn(), Result("OpenDB books - Done\nDiagMfn\nEverything ok\nDone\n", 0));
}

// The companion of a plus database is checked after the whole catalogue,
// with its lines and report of its own, and says nothing while sound.
TEST_F(DiagTest, TheCompanionsEntriesAreCheckedAfterTheWholeCatalogue) {
  const std::string plus = env_.MakeDb("plus", true);
  auto diagMfn = [&](int from, int to) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "plus", from, to, o); });
  };
  EXPECT_EQ(diagMfn(0, 0), Result("OpenDB plus - Done\nDiagMfn\nEverything ok\nDone\n", 0));
  env_.AddRecords(plus + "--text/text", {{{1, "page"}}, {{1, "page"}}});
  const std::string named =
      "Records marked not actualised (the index does not hold them as they stand): 2, MFN 1, 2; kavrotool_actualif "
      "of plus--text indexes them, and so does the dictionary rebuild of plus (kavrotool_dict)";
  EXPECT_EQ(diagMfn(0, 0), Result("OpenDB plus - Done\nDiagMfn\nEverything ok\nFTDB. " + named +
                                      "\nFTDB. Have report\nDone\n",
                                  0));
  const std::string report = env_.work() + "plus--text_protocol_" + std::to_string(::getpid()) + ".txt";
  EXPECT_EQ(ReadFile(report), named + "\r\nbad mfns\r\n");
  EXPECT_FALSE(proctest::Exists(env_.work() + "plus_protocol_" + std::to_string(::getpid()) + ".txt"));
  // Not when only a part of the catalogue is checked.
  env_.AddRecords(plus, {{{200, "one"}}, {{200, "two"}}});
  const std::string catalogue =
      "Records marked not actualised (the index does not hold them as they stand): 1, MFN 2; kavrotool_actualif of "
      "plus indexes them, and so does the dictionary rebuild of plus (kavrotool_dict)";
  EXPECT_EQ(diagMfn(2, 0), Result("OpenDB plus - Done\nDiagMfn\n" + catalogue + "\nHave report\nDone\n", 0));
}

// A control record whose count of records no file holds is named at once,
// and no check walks it: the records check looks at the records the
// cross-reference file holds.
TEST_F(DiagTest, ACountNoFileHoldsIsNamedAtOnce) {
  PutWord(path_ + ".mst", 4, INT32_MAX);
  const Result r = env_.Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), "books", 0, 0, o); });
  EXPECT_EQ(r, Result("OpenDB books - Done\nDiagMfn\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(PidReport()).rfind("Next MFN 2147483647 of the control record lies past the ", 0), 0u)
      << ReadFile(PidReport());
  EXPECT_EQ(DiagRec(0, 0), Result("OpenDB books - Done\nDiagRec\nHave report\nDone\n", 0));
  EXPECT_EQ(ReadFile(env_.work() + "books_protocol.txt"), "Record 3 Error in encoding. \r\n");
}

TEST_F(DiagTest, InvertedFileCheckEndsWithItsResult) {
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroDiagLnk(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nDiagLnk\nEverything ok\nDone\n", 0));
  env_.Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "books", o); });
  EXPECT_EQ(env_.Run([&](std::ostream& o) { return ksp::KavroDiagLnk(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nDiagLnk\ndatabase locked\nError -1\n", -1));
}

// The companion of a plus database holds the words of the catalogue's
// full-text field under the catalogue's MFNs, past the companion's own
// end, which is sound, and its page records' terms under their own MFNs.
// An index whose master file was emptied (the catalogue's, the
// companion's, or both) names the records each of them does not hold.
TEST_F(DiagTest, ACompanionsPostingsAreHeldToTheMasterFilesTheyName) {
  const std::string plus = env_.MakeDb("plus", true);
  const std::string text = plus + "--text/text";
  // Full-text words, with no prefix between the bars.
  proctest::WriteFile(plus + ".fst", "1 5 '||'v300\r\n");
  proctest::WriteFile(text + ".fst", "1 0 v1\r\n");
  auto masterFiles = [](const std::string& path) {
    return std::array{ReadFile(path + ".mst"), ReadFile(path + ".xrf")};
  };
  const auto emptyCatalogue = masterFiles(plus), emptyCompanion = masterFiles(text);
  for (const char* words : {"page one", "page two", "two"}) ASSERT_EQ(env_.AddIndexed("plus", {{300, words}}), 0);
  ASSERT_EQ(env_.AddIndexed("plus--text", {{1, "page"}}), 0);
  const auto catalogue = masterFiles(plus), companion = masterFiles(text);
  auto diagLnk = [&] { return env_.Run([&](std::ostream& o) { return ksp::KavroDiagLnk(env_.app(), "plus", o); }); };
  EXPECT_EQ(diagLnk(), Result("OpenDB plus - Done\nDiagLnk\nEverything ok\nDone\n", 0));
  // Text postings of records the catalogue no longer holds name their remedy.
  const std::string remedy =
      " (text of records that plus no longer holds: empty plus--text and rebuild the dictionary of plus)";
  const std::string catalogueLines =
      "error in file IFP Key=ONE, 1 posting at or past the catalogue's next MFN 1: MFN 1" + remedy + "\n"
      "error in file IFP Key=PAGE, 2 postings at or past the catalogue's next MFN 1: MFN 1, 2" + remedy + "\n"
      "error in file IFP Key=TWO, 2 postings at or past the catalogue's next MFN 1: MFN 2, 3" + remedy + "\n";
  const struct {
    const char* what;
    std::array<std::string, 2> catalogue, companion;
    std::string lines;
  } cases[] = {
      {"the catalogue emptied", emptyCatalogue, companion, catalogueLines},
      {"the companion emptied", catalogue, emptyCompanion,
       "error in file IFP Key=PAGE, 1 posting at or past the master file's next MFN 1: MFN 1\n"},
      {"both emptied", emptyCatalogue, emptyCompanion,
       "error in file IFP Key=ONE, 1 posting at or past the catalogue's next MFN 1: MFN 1" + remedy + "\n"
       "error in file IFP Key=PAGE, 1 posting at or past the master file's next MFN 1: MFN 1; 2 postings at or past "
       "the catalogue's next MFN 1: MFN 1, 2" + remedy + "\n"
       "error in file IFP Key=TWO, 2 postings at or past the catalogue's next MFN 1: MFN 2, 3" + remedy + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, files] : {std::pair{plus, c.catalogue}, std::pair{text, c.companion}}) {
      proctest::WriteFile(path + ".mst", files[0]);
      proctest::WriteFile(path + ".xrf", files[1]);
    }
    EXPECT_EQ(diagLnk(), Result("OpenDB plus - Done\nDiagLnk\n" + c.lines + "Error -401\n", -401));
  }
}

// A page record keeps the GUID of the catalogue record whose document it
// holds (field 999), and its text postings name that record's MFN. After
// the catalogue was emptied alone and records were written again, those
// MFNs are other records, which a search finds by text they do not hold:
// the check names the pages, with the remedy. A logically deleted record
// keeps its GUID and is no such case.
TEST_F(DiagTest, ACompanionsPagesAreHeldToTheRecordsTheirTextNames) {
  const std::string plus = env_.MakeDb("plus", true);
  const std::string text = plus + "--text/text";
  env_.AddRecords(plus, {{{200, "one"}}, {{200, "two"}}});
  std::vector<std::string> guids;
  {
    testdb::SpacePtr sp = env_.Open(plus);
    for (int mfn = 1; mfn <= 2; ++mfn) {
      ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, mfn), 0);
      guids.push_back(kavro_32::KavroGetGuid(sp.get(), 0));
    }
  }
  env_.AddRecords(text, {{{999, guids[0]}}, {{999, guids[1]}}, {{999, guids[1]}}});
  {
    testdb::SpacePtr sp = env_.Open(plus);
    // Page record, then the catalogue record whose text it holds.
    for (const auto& [page, owner] : {std::pair{1u, 1u}, {2u, 2u}, {3u, 2u}}) {
      const kavro_01::TifpItemPosting word{page, 2, owner, 1, 1, page, 1, 1};
      ASSERT_EQ(kavro_32::InsertTerm(sp->ftSpace, "KT=RIVER", word), 0);
    }
  }
  auto diagLnk = [&] { return env_.Run([&](std::ostream& o) { return ksp::KavroDiagLnk(env_.app(), "plus", o); }); };
  EXPECT_EQ(diagLnk(), Result("OpenDB plus - Done\nDiagLnk\nEverything ok\nDone\n", 0));
  {
    testdb::SpacePtr sp = env_.Open(plus);
    ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, 2), 0);
    kavro_32::Kavrorecdel(sp.get(), 0);
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, false, 5, written, indexed), 0);
  }
  EXPECT_EQ(diagLnk(), Result("OpenDB plus - Done\nDiagLnk\nEverything ok\nDone\n", 0));
  {
    testdb::SpacePtr sp = env_.Open(plus);
    ASSERT_EQ(kavro_32::KavroDBEmptyTime(sp.get(), 5), 0);
  }
  env_.AddRecords(plus, {{{200, "new one"}}, {{200, "new two"}}, {{200, "new three"}}});
  EXPECT_EQ(diagLnk(),
            Result("OpenDB plus - Done\nDiagLnk\nerror in file IFP: the text postings of 3 page records name catalogue "
                   "records that do not hold their documents (another GUID, or the page record does not read): page "
                   "MFN 1, 2, 3 (text of records that plus no longer holds: empty plus--text and rebuild the "
                   "dictionary of plus)\nError -401\n",
                   -401));
}

}  // namespace
