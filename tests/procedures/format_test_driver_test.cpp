// The format test over a database: which files and records it tests, the
// format-test log, the condition, stops, and that it changes nothing.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FdIO.h"
#include "IniFile.h"
#include "Lists.h"
#include "MD5.h"
#include "PathUtil.h"
#include "app_context.h"
#include "locks.h"
#include "procedures.h"
#include "record_read.h"
#include "record_update.h"
#include "testutil/ProcEnv.h"
#include "Kavro64Cache.h"
#include "Xpft.h"
#include "formatter.h"

namespace {

using kavro_server_proc::KavroFormatTestContext;
using kavro_server_proc::MakeProcText;

// Closes every log entry. Expected logs are compared byte for byte, so the count of 52 and the
// CRLF both matter.
const std::string kRule = std::string(52, '=') + "\r\n";

// The fixture builds the same ten records for each test, in a known mix of states. Run drives the
// procedure with Out() as the log folder, and LogPath, TestedMfns and State then read back what it
// left behind.
class FormatDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = env_.MakeDb("books");
    ::mkdir(env_.work().c_str(), 0755);
    // Records 1 to 10: 200 "T<n>", 300 "a" for odd MFNs, 920 "M<n>"; 4 is
    // locked by another holder, 5 deleted, 7 physically deleted.
    testdb::SpacePtr space = env_.Open(path_);
    // Odd MFNs get "a" in 300, so a condition on 300 can match 1, 3, 5, 7 and 9 at most.
    for (int n = 1; n <= 10; ++n)
      testdb::AddRecord(space.get(), {{200, "T" + std::to_string(n)}, {300, n % 2 ? "a" : "b"}, {920, "M" + std::to_string(n)}});
    // Logical deletion works through slot 0: the record has to be read there before it can be
    // marked and written back. The physical deletion below takes the MFN directly.
    ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 5), 0);
    kavro_32::Kavrorecdel(space.get(), 0);
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, false, 5, written, indexed), 0);
    ASSERT_EQ(kavro_32::KavroRecPhysDelTime(space.get(), 7, 5), 0);
    // The lock does not keep a record out of a run: the range cases below still expect 4 among the
    // tested records.
    ASSERT_EQ(kavro_32::KavroRecLockTime(space.get(), 1, 4, 5), 0);
  }
  // StopProcess is global to the process, so a value left at 1 would stop the first run of the
  // next test.
  void TearDown() override { app::StopProcess = 0; }

  // The returned path ends in a slash, so tests can append file names to it and reuse it as the
  // path prefix expected in the log.
  std::string Dir(const std::string& name) {
    const std::string dir = env_.work() + name + "/";
    ::mkdir(dir.c_str(), 0755);
    return dir;
  }
  std::string Out() const { return env_.work() + "out/"; }
  // The log is named after the running executable, not after the database or the path tested.
  // Every run of a test therefore writes to the same place, and the log has to be read before the
  // next Run replaces it.
  std::string LogPath() const {
    return Out() + std::string(app::AppPrefixText()) + utils::PathUtil::GetFileName(utils::PathUtil::GetExePathA()) +
           ".format.log";
  }

  // A last MFN of 0 leaves the end open, so Range(0, 0) covers the whole database. The other
  // options keep their defaults.
  static KavroFormatTestContext Range(int first, int last) {
    KavroFormatTestContext c;
    c.firstMfn = first;
    c.lastMfn = last;
    return c;
  }

  // The protocol and the result of a run over the path.
  std::pair<std::string, int> Run(const std::string& path, KavroFormatTestContext options,
                                  const std::string& db = "books",
                                  kavro_server_proc::KavroFormatReport* report = nullptr) {
    // The first of the pair is the text written to the stream, the second the return code of the
    // procedure.
    return env_.Run([&](std::ostream& out) {
      return kavro_server_proc::KavroFormatTest(env_.app(), db, path, options, report, out, Out());
    });
  }
  // The "mfn" lines of the log.
  std::string TestedMfns() {
    std::string mfns;
    std::istringstream log(proctest::ReadFile(LogPath()));
    // Splitting at the line feed leaves the carriage return on each line. For "mfn 10\r" the size
    // is 7, so substr(4, 2) gives "10". A record appears once per file tested, and each number is
    // followed by a space.
    for (std::string line; std::getline(log, line);)
      if (line.compare(0, 4, "mfn ") == 0) mfns += line.substr(4, line.size() - 5) + " ";
    return mfns;
  }
  // The digest of every record and of every file of the database.
  std::map<std::string, std::string> State() {
    // Two equal maps mean the same record contents and the same set of files with the same bytes,
    // since a file that is added or removed changes the keys.
    std::map<std::string, std::string> state;
    testdb::SpacePtr space = env_.Open(path_);
    for (int mfn = 1; mfn <= 10; ++mfn) {
      std::string digest;
      // The read code goes in front of the digest, so a record whose status changes shows up even
      // if its fields stay the same.
      const int rc = kavro_32::KavroRecord(space.get(), 0, mfn);
      kavro_server_proc::HashRecord(space.get(), 0, digest);
      state["mfn " + std::to_string(mfn)] = std::to_string(rc) + digest;
    }
    // This space is released before the files are listed and digested, so the reading above is
    // over by then.
    space.reset();
    std::vector<std::string> files;
    utils::PathUtil::DirectoryGetFiles(env_.data() + "books", "*", files);
    for (const std::string& f : files)
      if (utils::PathUtil::IsFile(f)) state[f] = md5(proctest::ReadFile(f));
    return state;
  }

  proctest::ProcEnv env_;
  std::string path_;
};

TEST_F(FormatDriverTest, OneFileOfEachKindInKindOrder) {
  const std::string dir = Dir("fmt");
  // Ten of the eleven files are tested. The letters a to j follow the expected order of the kinds,
  // and k.txt belongs to no kind, which is why the procedure log counts 10 files.
  const std::pair<const char*, const char*> files[] = {
      {"a.pft", "v200"},         {"b.frm", "<td><? v200 ?></td>"},   {"c.stf", "t\nv200"},
      {"d.srw", "[KeyOptions]\n\n\nv200\n\n"}, {"e.fst", "1 0 v200"}, {"f.ifs", "2 0 v210"},
      {"g.gbl", "0\nADD\n200\n*\nv200"},        {"h.tbu", "[Sum]\nv200"}, {"i.hdr", "v200"},
      {"j.wss", "one line"},      {"k.txt", "v200"},
  };
  for (const auto& f : files) proctest::WriteFile(dir + f.first, f.second);
  // The state is taken first because g.gbl holds an ADD statement, and testing it must not add
  // anything to the record.
  const auto before = State();
  EXPECT_EQ(Run(dir, Range(1, 1)), std::make_pair(std::string("OpenDB books - Done\nFormatTest\nusing mfn range 1 - 1\nDone\n"), 0));
  // Only the print format has its output in the log, here T1 from field 200 of record 1. The other
  // kinds leave just the verdict line and the rule.
  std::string want = "mfn 1\r\n" + dir + "a.pft: OK\r\nT1\r\n" + kRule;
  for (const char* f : {"b.frm", "c.stf", "d.srw", "e.fst", "f.ifs", "g.gbl", "h.tbu", "i.hdr", "j.wss"})
    want += "mfn 1\r\n" + dir + f + ": OK\r\n" + kRule;
  EXPECT_EQ(proctest::ReadFile(LogPath()), want);
  EXPECT_EQ(State(), before);
  // The counts of the run in the database's procedure log.
  EXPECT_NE(proctest::ReadFile(env_.work() + "books_procedures.log")
                .find("FormatTest: records 1, files 10, tests passed 10, tests failed 0, records skipped 0"),
            std::string::npos);
}

TEST_F(FormatDriverTest, WhatThePathSelects) {
  const std::string dir = Dir("sel");
  proctest::WriteFile(dir + "T.IFS", "1 0 v200");
  proctest::WriteFile(dir + "B.PFT", "v200");
  proctest::WriteFile(dir + "c.txt", "v200");
  proctest::WriteFile(dir + "d.pft", "v***");
  // A file named in full is tested even in upper case, while a bare folder finds lower-case
  // extensions only, so it picks d.pft and passes over T.IFS and B.PFT. The extension .txt is
  // refused even when the file is named.
  const struct {
    std::string path;
    int rc;
    std::string lastLine;
    std::string tested;  // "file: OK" lines of the log
  } cases[] = {
      {dir + "T.IFS", 0, "Done", dir + "T.IFS: OK|"},
      {dir + "c.txt", -404, "no input files by path " + dir + "c.txt", ""},
      {dir, 0, "Done", dir + "d.pft: OK|"},  // the patterns are case-sensitive
      {dir + "B*", 0, "Done", dir + "B.PFT: OK|"},
      {"", -404, "format directory not set", ""},
      {"nosuch", -404, "format directory not found: nosuch", ""},
  };
  // The log of the previous case is removed first. A refused path may make no log, and the check
  // would then read the old one.
  for (const auto& c : cases) {
    ::unlink(LogPath().c_str());
    const auto [protocol, rc] = Run(c.path, Range(1, 1));
    EXPECT_EQ(rc, c.rc) << c.path;
    EXPECT_NE(protocol.find(c.lastLine + "\n"), std::string::npos) << protocol;
    std::string tested;
    if (proctest::Exists(LogPath())) {
      std::istringstream log(proctest::ReadFile(LogPath()));
      // Keeps the verdict lines, drops the carriage return of each and joins them with "|", so a
      // single string shows both which files ran and in what order.
      for (std::string line; std::getline(log, line);)
        if (line.find(": OK") != std::string::npos || line.find(": ERROR") != std::string::npos)
          tested += line.substr(0, line.size() - 1) + "|";
    }
    EXPECT_EQ(tested, c.tested) << c.path;
  }
  // "v***" is tested as v920.
  Run(dir + "d.pft", Range(2, 2));
  EXPECT_EQ(proctest::ReadFile(LogPath()), "mfn 2\r\n" + dir + "d.pft: OK\r\nM2\r\n" + kRule);
  // A relative path is taken below the executable folder.
  const std::string rel = env_.exec() + "rel/";
  ::mkdir(rel.c_str(), 0755);
  // The folder is passed as "rel", without the executable path, so a result of 0 shows where it
  // was looked up.
  proctest::WriteFile(rel + "a.pft", "v200");
  EXPECT_EQ(Run("rel", Range(1, 1)).second, 0);
}

TEST_F(FormatDriverTest, RecordsOfRangesListsAndConditions) {
  const std::string dir = Dir("one");
  proctest::WriteFile(dir + "a.pft", "v200");
  kavro_01::TIntList list;
  // The list holds an MFN past the end and a repeated one. 99 is skipped, and 2 is tested once for
  // each time it is listed, giving "2 2 ".
  for (int mfn : {2, 99, 2}) list.Add(mfn);
  KavroFormatTestContext listed;
  // Kind 1 takes the records from mfnList, and no range line is then written to the protocol.
  listed.kind = 1;
  listed.mfnList = &list;
  // A missing list selects no records. The run still ends normally with 0.
  KavroFormatTestContext nullList = listed;
  nullList.mfnList = nullptr;
  // A kind without a selection of its own behaves like an empty one: nothing is tested and the
  // result is 0.
  KavroFormatTestContext seven;
  seven.kind = 7;
  // The same test in two spellings, one behind the "?!|" mark and one already a full IF. Both have
  // to select the same records.
  const std::string stripped = "?!|v300='a'", unwrapped = "if v300='a' then '1' fi";
  KavroFormatTestContext c1 = Range(0, 0), c2 = Range(0, 0);
  c1.condition = MakeProcText(stripped);
  c2.condition = MakeProcText(unwrapped);
  // An open end becomes the last record, so 3..0 runs as 3 - 10. A start past the end is pulled
  // back to it, so 12..0 runs as 10 - 10.
  const struct {
    const char* what;
    KavroFormatTestContext options;
    const char* range;
    const char* mfns;
  } cases[] = {
      {"3..0", Range(3, 0), "using mfn range 3 - 10", "3 4 5 6 7 8 9 10 "},
      {"12..0", Range(12, 0), "using mfn range 10 - 10", "10 "},
      {"list", listed, "", "2 2 "},
      {"null list", nullList, "", ""},
      {"kind 7", seven, "", ""},
      // The physically deleted record 7 becomes the test record, whose 300 is not "a".
      {"?!|", c1, "using mfn range 1 - 10", "1 3 5 9 "},
      {"if", c2, "using mfn range 1 - 10", "1 3 5 9 "},
  };
  for (const auto& c : cases) {
    const auto [protocol, rc] = Run(dir, c.options);
    EXPECT_EQ(rc, 0) << c.what;
    // The range line has to come right before "Done", which also shows that no stop or error line
    // was written between them.
    EXPECT_NE(protocol.find(std::string(c.range) + "\nDone\n"), std::string::npos) << c.what << ": " << protocol;
    EXPECT_EQ(TestedMfns(), c.mfns) << c.what;
  }
  // 5 (deleted) as read, 7 (physically deleted) as the test record.
  Run(dir, Range(5, 7));
  EXPECT_EQ(proctest::ReadFile(LogPath()), "mfn 5\r\n" + dir + "a.pft: OK\r\nT5\r\n" + kRule + "mfn 6\r\n" + dir +
                                               "a.pft: OK\r\nT6\r\n" + kRule + "mfn 7\r\n" + dir +
                                               "a.pft: OK\r\nTEST200\r\n" + kRule);
  // A condition that does not prepare ends the run.
  KavroFormatTestContext bad = Range(0, 0);
  // The explicit length of 6 keeps the zero byte and the "x" after it. Without it the string would
  // end at "v300" and the condition would be a different text.
  const std::string text("v300\0x", 6);
  bad.condition = MakeProcText(text);
  const auto [protocol, rc] = Run(dir, bad);
  EXPECT_NE(rc, 0);
  EXPECT_NE(protocol.find("sequential search format error "), std::string::npos);
}

TEST_F(FormatDriverTest, EmptyDatabaseUsesTheTestRecord) {
  env_.MakeDb("empty");
  const std::string dir = Dir("dummy");
  // The test record answers with "TEST" and the tag: v1 gives TEST1 and v1000 gives TEST1000. It
  // has no 1001, so the output ends at the second bar.
  proctest::WriteFile(dir + "a.pft", "v1,'|',v1000,'|',v1001");
  KavroFormatTestContext options = Range(0, 0);
  // Were this condition applied, the test record would not match it and the log would stay empty.
  // The entry expected below proves that it is ignored.
  const std::string condition = "v300='a'";
  options.condition = MakeProcText(condition);
  EXPECT_EQ(Run(dir, options, "empty"),
            std::make_pair(std::string("OpenDB empty - Done\nFormatTest\nusing dummy record\n"
                                       "sequential search will be ignored for empty database (IF v300='a' then '1' FI)\n"
                                       "Done\n"),
                           0));
  // The test record is logged as mfn 1 although the database has no records.
  EXPECT_EQ(proctest::ReadFile(LogPath()), "mfn 1\r\n" + dir + "a.pft: OK\r\nTEST1|TEST1000|\r\n" + kRule);
}

TEST_F(FormatDriverTest, FailuresStopsAndTheCallersSettings) {
  const std::string dir = Dir("fail");
  proctest::WriteFile(dir + "a.pft", "v200[");
  // The priority and the update flag are the caller's own settings. They are given recognizable
  // values here so that a run which leaves them altered is noticed.
  env_.Configure({"DepositPriority=1"});
  env_.app()->xpftUpdate = true;
  // Called after each way a run can end: normally with a failed format, early on a bad condition,
  // and on a stop.
  auto settingsBack = [&](const char* when) {
    EXPECT_TRUE(env_.app()->xpftUpdate) << when;
    EXPECT_EQ(env_.app()->mainIni->Get("MAIN", "DepositPriority", ""), "1") << when;
  };
  // A format that fails is a result of the test, not a failure of the run, so the code is still 0.
  EXPECT_EQ(Run(dir, Range(1, 2)).second, 0);
  const std::string log = proctest::ReadFile(LogPath());
  // Compares only the start of the log: 7 characters of "mfn 1" with its CRLF, the folder, and 14
  // of "a.pft: ERROR" with its CRLF. What follows the verdict is left unchecked.
  EXPECT_EQ(log.substr(0, 7 + dir.size() + 14), "mfn 1\r\n" + dir + "a.pft: ERROR\r\n");
  settingsBack("after a failing format");
  KavroFormatTestContext bad = Range(0, 0);
  const std::string text("v300\0x", 6);
  bad.condition = MakeProcText(text);
  EXPECT_NE(Run(dir, bad).second, 0);
  settingsBack("after a failing condition");
  // The flag is already up when the run begins, so it stops before the first record. The MFN in
  // the protocol is the one it did not get to.
  app::StopProcess = 1;
  const auto [protocol, rc] = Run(dir, Range(3, 0));
  EXPECT_EQ(rc, -999);
  EXPECT_NE(protocol.find("Stopped at mfn 3\nError -999\n"), std::string::npos) << protocol;
  settingsBack("after a stop");
  // The log holds what was tested before the stop: nothing.
  EXPECT_EQ(proctest::ReadFile(LogPath()), "");
  // A log that cannot be made.
  app::StopProcess = 0;
  // An ordinary file stands where the output folder is expected, so no log can be created there
  // and the run ends with -500.
  proctest::WriteFile(env_.work() + "file", "x");
  const auto made = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroFormatTest(env_.app(), "books", dir, Range(1, 1), nullptr, out, env_.work() + "file");
  });
  EXPECT_EQ(made.second, -500);
  EXPECT_NE(made.first.find("failed to create output file "), std::string::npos);
}

TEST_F(FormatDriverTest, ReportEntriesWithXpft) {
  const std::string dir = Dir("rep");
  proctest::WriteFile(dir + "a.pft", "v200");
  proctest::WriteFile(dir + "b.pft", "v200[");
  proctest::WriteFile(dir + "c.stf", "t\nv200");
  // The test owns the report and passes the same one to both runs. The checks below use EXPECT,
  // not ASSERT, so a mismatch does not skip the freeing at the end.
  auto* report = new kavro_server_proc::KavroFormatReport;
  // Without XPFT the tests add nothing to the report.
  EXPECT_EQ(Run(dir, Range(1, 1), "books", report).second, 0);
  EXPECT_TRUE(report->empty());
  xpft::InstallRuntimeServices(env_.app());
  fmt_64::kavro_enable_xpft(env_.app(), true, 0);
  EXPECT_EQ(Run(dir, Range(1, 2), "books", report).second, 0);
  fmt_64::kavro_enable_xpft(env_.app(), false, 0);
  // Entries are gathered by file name, so the result does not depend on the report's keys. Two
  // records give two entries per file, for example "books:E;books:E;" for b.pft.
  std::map<std::string, std::string> found;  // file name: entries
  for (const auto& [key, entries] : *report)
    for (const auto& e : entries)
      found[utils::PathUtil::GetFileName(e.file)] += std::string(e.db) + (e.error ? ":E" : ":ok") + ";";
  EXPECT_EQ(found, (std::map<std::string, std::string>{
                       {"a.pft", "books:ok;books:ok;"}, {"b.pft", "books:E;books:E;"}, {"c.stf", "books:ok;books:ok;"}}));
  kavro_server_proc::FreeKavroFormatReport(report);
}

TEST_F(FormatDriverTest, WithXpftTheConditionAndEachFormatCompileOnce) {
  const std::string dir = Dir("once");
  proctest::WriteFile(dir + "a.pft", "v200[1]");  // "[1]" is XPFT only
  KavroFormatTestContext options = Range(0, 0);
  // No record has this title, so the condition holds for all ten, including 7, which is read as
  // the test record.
  const std::string condition = "?v200[1]<>'never'";
  options.condition = MakeProcText(condition);
  xpft::InstallRuntimeServices(env_.app());
  fmt_64::kavro_enable_xpft(env_.app(), true, 0);
  // The counter is cumulative, so only the difference across the run is compared.
  const uint64_t before = env_.app()->xpftCache->GetCompileCount();
  EXPECT_EQ(Run(dir, options).second, 0);
  const uint64_t compiled = env_.app()->xpftCache->GetCompileCount() - before;
  fmt_64::kavro_enable_xpft(env_.app(), false, 0);
  EXPECT_EQ(TestedMfns(), "1 2 3 4 5 6 7 8 9 10 ");
  // The condition and the format, whatever the number of records.
  EXPECT_EQ(compiled, 2u);
}

TEST_F(FormatDriverTest, FormatsThatWriteChangeNothing) {
  const std::string dir = Dir("write");
  // Three ways to write: saving the record, deleting it, and saving from within the condition of
  // an IF in a global correction.
  proctest::WriteFile(dir + "s.pft", "V200[1]:=('CHANGED') F(SAVE,1,0)");
  proctest::WriteFile(dir + "d.pft", "F(DELETE,1,0)");
  proctest::WriteFile(dir + "g.gbl", "0\nIF\nV200[1]:=('CHANGED') F(SAVE,1,0)");
  const auto before = State();
  xpft::InstallRuntimeServices(env_.app());
  fmt_64::kavro_enable_xpft(env_.app(), true, 0);
  // The caller allows writes; the run does not.
  fmt_64::kavro_enable_xpft_update(env_.app(), true);
  EXPECT_EQ(Run(dir, Range(1, 3)).second, 0);
  EXPECT_TRUE(env_.app()->xpftUpdate);
  fmt_64::kavro_enable_xpft(env_.app(), false, 0);
  EXPECT_EQ(State(), before);
  // What the log reports: the refused writes.
  const std::string log = proctest::ReadFile(LogPath());
  for (const char* file : {"s.pft", "d.pft", "g.gbl"})
    EXPECT_NE(log.find(dir + file + ": ERROR"), std::string::npos) << file;
  // No entry may pass: each of the three files has to fail on each of the records 1 to 3.
  EXPECT_EQ(log.find(": OK"), std::string::npos);
}

// A host function that asks the process to stop.
void StopHook(void*, kavro_01::TKavroSpace*, int, int, std::string_view, std::string&, std::string& result,
              bool& handled) {
  // The flag goes up while a format is still being evaluated, so the test that called the function
  // can finish before the run looks at it.
  app::StopProcess = 1;
  result = "stop";
  handled = true;
}

TEST_F(FormatDriverTest, AStopInTheMiddleKeepsTheLogSoFar) {
  const std::string dir = Dir("stop");
  proctest::WriteFile(dir + "a.pft", "v200");
  proctest::WriteFile(dir + "b.stf", "t\n&uf('x')");  // statistics forms run after print formats
  // b.stf calls this function through &uf and is the last file tested on record 1. Its entry is
  // still logged as OK, and the stop then takes effect at mfn 2.
  env_.app()->hooks.externalFunction = {&StopHook, nullptr};
  const auto [protocol, rc] = Run(dir, Range(1, 3));
  env_.app()->hooks.externalFunction = {};
  EXPECT_EQ(rc, -999);
  EXPECT_EQ(protocol, "OpenDB books - Done\nFormatTest\nusing mfn range 1 - 3\nStopped at mfn 2\nError -999\n");
  EXPECT_EQ(proctest::ReadFile(LogPath()), "mfn 1\r\n" + dir + "a.pft: OK\r\nT1\r\n" + kRule + "mfn 1\r\n" + dir +
                                               "b.stf: OK\r\n" + kRule);
}

TEST_F(FormatDriverTest, ALogThatCannotBeWrittenKeepsTheOldOne) {
  const std::string dir = Dir("full");
  // Over ten records the rules alone take 10 times 54, or 540 bytes, so the full log cannot fit
  // within the limit of 300 set below.
  proctest::WriteFile(dir + "a.pft", "v200,' ',v200,' ',v200");
  ASSERT_EQ(Run(dir, Range(1, 1)).second, 0);
  const std::string old = proctest::ReadFile(LogPath());
  // A child whose files may not grow past 300 bytes runs over every record.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The size limit applies to a whole process, so the run happens in a child and later tests keep
  // writing freely.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the child,
    // which lets the run report it.
    struct rlimit limit {300, 300};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto [protocol, rc] = Run(dir, Range(0, 0));
    // The protocol travels through the pipe, which the file size limit does not cover. The child
    // then leaves with _exit, so it runs no destructors of the fixture it shares with the parent.
    utils::WriteFully(pipeFds[1], protocol.data(), protocol.size());
    ::_exit(-rc);
  }
  ::close(pipeFds[1]);
  std::string protocol;
  char buf[512];
  // Reads until end of file, which comes only because the parent has closed its own write end.
  // Draining the pipe before waitpid also keeps a long protocol from blocking the child.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) protocol.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status keeps only the low 8 bits, so 400 arrives as 144.
  EXPECT_EQ(WEXITSTATUS(status), 400 % 256);
  EXPECT_NE(protocol.find("failed to write output file " + LogPath() + "\nError -400\n"), std::string::npos)
      << protocol;
  // The earlier log has to survive whole, with neither a truncated nor a partly written one in its
  // place.
  EXPECT_EQ(proctest::ReadFile(LogPath()), old);
}

}  // namespace
