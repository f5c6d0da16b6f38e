// Record selection of the batch procedures: the kinds of selection, the
// sequential-search condition, the filter format and stops.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedure_frame.h"
#include "record_index.h"
#include "record_selection.h"
#include "testutil/ProcEnv.h"
#include "Xpft.h"

namespace {

using kavro_server_proc::MakeProcText;
using kavro_server_proc::RecordSelection;
using Mfns = std::vector<int>;

// The expectations fix how markers are taken off the front: "?", then "!", then "|", in that order
// and at most one of each. So "||x" keeps its second bar, and "!?x" keeps the "?" because its turn
// had passed. What is left is wrapped into a format that yields '1', unless it already starts with
// "if" in either letter case; empty text is wrapped too.
TEST(SequentialCondition, MarksDroppedAndWrapped) {
  const std::pair<const char*, const char*> cases[] = {
      {"?!|v200='a'", "(IF v200='a' then '1' FI)"},
      {"||x", "(IF |x then '1' FI)"},
      {"!?x", "(IF ?x then '1' FI)"},
      {"if v1='a' then '1' fi", "if v1='a' then '1' fi"},
      {"?If p(v1) then '1' fi", "If p(v1) then '1' fi"},
      {"?", "(IF  then '1' FI)"},
      {"", "(IF  then '1' FI)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kavro_server_proc::SequentialConditionText(c.first), c.second) << c.first;
}

// Each test gets a new five-record database with the values a, b, a, c, a in field 200, and
// compares the MFNs that Walk collects. The expected lists below depend on this order and on
// record 2 being deleted, so a change to SetUp changes nearly all of them.
class SelectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }

  void SetUp() override {
    path_ = env_.MakeDb("books");
    // The index table has to be there before the first write: the records are indexed as they are
    // written, and the search test finds them through that index.
    proctest::WriteFile(path_ + ".fst", "1 0 v200\r\n");
    // Records 1 to 5; 2 is deleted, 4 locked by another holder.
    testdb::SpacePtr space = Open();
    for (const char* value : {"a", "b", "a", "c", "a"}) {
      testdb::FillShelf(space.get(), 0, {{200, value}});
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
      ASSERT_EQ(indexed, 0);
    }
    ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 2), 0);
    kavro_32::Kavrorecdel(space.get(), 0);
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
    // The range tests still expect record 4, so a lock must not keep a record out of the
    // selection.
    ASSERT_EQ(kavro_32::KavroRecLockTime(space.get(), 1, 4, 5), 0);
  }
  // The stop flag is global to the process; left set by StopEndsTheWalk, it would end the walks of
  // later tests too.
  void TearDown() override { app::StopProcess = 0; }

  testdb::SpacePtr Open() {
    std::ostringstream out;
    int rc = 0;
    return testdb::SpacePtr(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
  }

  // The MFNs handed to the procedure; the result and the protocol after
  // the "OpenDB" line.
  Mfns Walk(const RecordSelection& selection, int& rc, std::string* protocol = nullptr) {
    // Runs a selection as a procedure does: open the database by name, Prepare, then Walk. Walk is
    // entered only when Prepare gives 0, so after a format error rc holds the error of Prepare and
    // the list stays empty. The callback returns 0 to let the walk go on.
    std::ostringstream out;
    std::string name = "books";
    kavro_server_proc::ProcedureRun run(env_.app(), name, out);
    EXPECT_TRUE(run.opened());
    kavro_server_proc::RecordWalk walk(run, selection, "Test");
    Mfns seen;
    rc = walk.Prepare();
    if (rc == 0) rc = walk.Walk([&](int mfn) {
      seen.push_back(mfn);
      return 0;
    });
    // Cuts through the first line break. If there is none, npos + 1 wraps to 0 and the whole text
    // is kept.
    if (protocol) *protocol = out.str().substr(out.str().find('\n') + 1);
    return seen;
  }

  RecordSelection Range(int first, int last) {
    RecordSelection s;
    s.firstMfn = first;
    s.lastMfn = last;
    return s;
  }

  proctest::ProcEnv env_;
  std::string path_;
};

TEST_F(SelectionTest, RangesAreClampedAndDeletedRecordsSkipped) {
  // With five records, a last MFN of 0 or below means up to the end and 99 becomes 5. A first MFN
  // beyond the last is drawn back to it, so 9..3 gives just 3. The range 2..2 holds only the
  // deleted record and gives an empty list, still with result 0.
  const std::pair<std::pair<int, int>, Mfns> cases[] = {
      {{0, 0}, {1, 3, 4, 5}}, {{4, 99}, {4, 5}}, {{9, 3}, {3}}, {{-5, -1}, {1, 3, 4, 5}}, {{2, 2}, {}},
  };
  for (const auto& c : cases) {
    int rc = 1;
    EXPECT_EQ(Walk(Range(c.first.first, c.first.second), rc), c.second) << c.first.first << ".." << c.first.second;
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(SelectionTest, ListsAndOtherKinds) {
  kavro_01::TIntList list;
  // The list's order and its repeated 5 are kept; 2 is deleted, and 99 and 0 lie outside the
  // database, so these three drop out without an error.
  for (int mfn : {5, 1, 5, 2, 99, 0}) list.Add(mfn);
  RecordSelection s;
  s.kind = kavro_server_proc::kSelectList;
  s.mfnList = &list;
  int rc = 1;
  EXPECT_EQ(Walk(s, rc), (Mfns{5, 1, 5}));
  s.mfnList = nullptr;
  EXPECT_EQ(Walk(s, rc), Mfns{});
  EXPECT_EQ(rc, 0);
  s.kind = 3;
  EXPECT_EQ(Walk(s, rc), Mfns{});
  EXPECT_EQ(rc, 0);
}

TEST_F(SelectionTest, SearchSelectsWhatItFinds) {
  RecordSelection s;
  s.kind = kavro_server_proc::kSelectSearch;
  const std::string expression = "a";
  s.searchExpression = MakeProcText(expression);
  int rc = 1;
  std::string protocol;
  EXPECT_EQ(Walk(s, rc, &protocol), (Mfns{1, 3, 5}));
  EXPECT_EQ(rc, 0);
  // Without a morphology database the search goes on without one.
  EXPECT_EQ(protocol, "OpenDB MORPH -400\n");
  // A search that finds nothing is a success with an empty selection, not an error.
  const std::string nothing = "zzz";
  s.searchExpression = MakeProcText(nothing);
  EXPECT_EQ(Walk(s, rc), Mfns{});
  EXPECT_EQ(rc, 0);
}

TEST_F(SelectionTest, ConditionAndFilterChooseRecords) {
  RecordSelection s = Range(0, 0);
  const std::string condition = "?!|v200='a'";
  s.condition = MakeProcText(condition);
  int rc = 1;
  EXPECT_EQ(Walk(s, rc), (Mfns{1, 3, 5}));
  const std::string unwrapped = "if v200='c' then '1' fi";
  s.condition = MakeProcText(unwrapped);
  EXPECT_EQ(Walk(s, rc), Mfns{4});

  // Condition and filter must both accept a record. The condition still set passes only record 4,
  // whose value is "c", and this filter turns it down, so nothing is left. With the condition
  // cleared, the filter alone passes 1, 3 and 5.
  proctest::WriteFile(env_.data() + "books/sel.pft", "if v200<>'c' then '1' fi /* not c */");
  const std::string filter = "sel";
  s.filter = MakeProcText(filter);
  EXPECT_EQ(Walk(s, rc), Mfns{});
  s.condition = {};
  EXPECT_EQ(Walk(s, rc), (Mfns{1, 3, 5}));
  EXPECT_EQ(rc, 0);
}

TEST_F(SelectionTest, WithXpftTheCompiledFormatsAreKeptForTheRun) {
  xpft::InstallRuntimeServices(env_.app());
  fmt_64::kavro_enable_xpft(env_.app(), true, 0);
  RecordSelection s = Range(0, 0);
  // "[1]" is XPFT only.
  const std::string condition = "?v200[1]<>'b'";
  s.condition = MakeProcText(condition);
  proctest::WriteFile(env_.data() + "books/sel.pft", "IF v200[1]='a' THEN '1' FI");
  const std::string filter = "sel";
  s.filter = MakeProcText(filter);
  int rc = 1;
  EXPECT_EQ(Walk(s, rc), (Mfns{1, 3, 5}));
  EXPECT_EQ(rc, 0);
  // The closing FI is left out to make the format fail. As the text starts with IF it is not
  // wrapped, and the protocol shows it unchanged.
  const std::string bad = "IF P(V1) THEN 'x'";
  s.condition = MakeProcText(bad);
  std::string protocol;
  EXPECT_EQ(Walk(s, rc, &protocol), Mfns{});
  EXPECT_NE(rc, 0);
  EXPECT_EQ(protocol, "sequential search format error IF P(V1) THEN 'x'\n");
  fmt_64::kavro_enable_xpft(env_.app(), false, 0);
}

TEST_F(SelectionTest, FormatErrorsEndTheProcedureBeforeAnyRead) {
  RecordSelection s = Range(0, 0);
  // The explicit length of 10 keeps the zero byte and the "x" after it; without it the string
  // would end at eight characters and be a valid condition. The protocol must show the zero byte
  // as \x00 instead of being cut there.
  const std::string bad("v200='a'\0x", 10);
  s.condition = MakeProcText(bad);
  int rc = 0;
  std::string protocol;
  EXPECT_EQ(Walk(s, rc, &protocol), Mfns{});
  EXPECT_NE(rc, 0);
  EXPECT_EQ(protocol, "sequential search format error (IF v200='a'\\x00x then '1' FI)\n");

  s.condition = {};
  // The fixture writes no x.pft, so this filter name has no format behind it.
  const std::string filter = "x";
  s.filter = MakeProcText(filter);
  EXPECT_EQ(Walk(s, rc, &protocol), Mfns{});
  EXPECT_EQ(rc, kNotApplicable);
  EXPECT_EQ(protocol, "filter format error x\n");
}

TEST_F(SelectionTest, StopEndsTheWalk) {
  // Set before the walk starts, so not even the first record may reach the callback.
  app::StopProcess = 1;
  int rc = 0;
  EXPECT_EQ(Walk(Range(0, 0), rc), Mfns{});
  EXPECT_EQ(rc, kStoppedByUser);
}

TEST_F(SelectionTest, AnEmptyDatabaseSelectsNothing) {
  env_.MakeDb("empty");
  std::ostringstream out;
  std::string name = "empty";
  kavro_server_proc::ProcedureRun run(env_.app(), name, out);
  kavro_server_proc::RecordWalk walk(run, Range(0, 0), "Test");
  ASSERT_EQ(walk.Prepare(), 0);
  int visits = 0;
  EXPECT_EQ(walk.Walk([&](int) { return ++visits; }), 0);
  EXPECT_EQ(visits, 0);
}

}  // namespace
