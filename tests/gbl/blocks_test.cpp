// Blocks over real databases: new records (NEWREC, NEWMFN, ALL, END), records
// found through the dictionary (CORREC), older versions (UNDOR) and the
// scratch field. Handed-back records are written and read back.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_context.h"
#include "global.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "testutil/gbl_db.h"

namespace {

using gbltest::DataFolder;
using gbltest::Fields;

// Joins the fields in record order: {{1, "A"}, {5, "five"}} gives "1=A|5=five|". Comparing these
// strings checks order and repeats as well as values.
std::string Show(const Fields& f) {
  std::string s;
  for (const auto& x : f) s += std::to_string(x.first) + "=" + x.second + "|";
  return s;
}

// Each test starts with four records in "books", none in "other", and the run's record own_ loaded
// in shelf 0 of books_. Run changes that shelf in memory. Records that blocks make or find come
// back in RunResult::spaces, and a test that wants them stored calls WriteBack.
class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.CreateDb("books", {"1 0 (v1/)"});
    data_.CreateDb("other");
    books_ = data_.Open("books");
    DataFolder::Add(books_.get(), {{1, "ALPHA"}});
    DataFolder::Add(books_.get(), {{1, "alpha"}, {3, "x"}});
    DataFolder::Add(books_.get(), {{1, "BETA"}, {1, "BETA"}});
    own_ = DataFolder::Add(books_.get(), {{1, "GAMMA"}, {5, "five"}});
    ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, own_), 0);
    // Counted after books_ is open and its record read, so a higher count later means that a run
    // or a test left something open.
    baseline_ = gbltest::OpenFdCount(data_.dir());
  }

  gbltest::RunResult Run(std::vector<std::string> body) {
    body.insert(body.begin(), "0");
    return gbltest::Run(books_.get(), 0, body);
  }

  // Writes the record of every handed-back space and closes the spaces.
  std::vector<int> WriteBack(gbltest::RunResult& r) {
    std::vector<int> mfns;
    for (auto& s : r.spaces) {
      EXPECT_EQ(DataFolder::Write(s.get(), 0), 0);
      mfns.push_back(kavro_32::Kavromfn(s.get(), 0));
    }
    r.spaces.clear();
    return mfns;
  }

  // Opens the database a second time and reads into shelf 1, so the result is the stored record
  // and not what books_ holds in memory. -603, the code for a record marked as deleted, is let
  // through. The space closes on return, before callers count descriptors.
  Fields Stored(const std::string& db, int mfn) {
    auto sp = data_.Open(db);
    const int rc = kavro_32::KavroRecord(sp.get(), 1, mfn);
    EXPECT_TRUE(rc == 0 || rc == -603) << rc;
    return gbltest::Read(sp.get(), 1);
  }

  DataFolder data_;
  gbltest::SpacePtr books_;
  int own_ = 0;
  int baseline_ = 0;
};

TEST_F(Blocks, NewrecMakesARecordFilledFromTheRunsRecord) {
  // v5 is formatted against the run's record, not the new one, and that is how "five" gets into
  // field 10. After END, ADD works on the run's record again.
  auto r = Run({"NEWREC", "'1'", "ADD", "10", "", "v5", "", "END", "ADD", "6", "", "'own'", ""});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 1u);
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{10, "five"}}));
  EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)), Show({{1, "GAMMA"}, {5, "five"}, {6, "own"}}));
  const auto mfns = WriteBack(r);
  EXPECT_EQ(mfns, std::vector<int>{own_ + 1});
  EXPECT_EQ(Show(Stored("books", own_ + 1)), Show({{10, "five"}}));
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, FalseNewrecAndUnchangedRecordsOpenNothing) {
  // '0' is a false condition, so the body is skipped up to END. Had ADD run, a changed record
  // would come back in spaces.
  auto r = Run({"NEWREC", "'0'", "ADD", "10", "", "'x'", "", "DEL", "1", "*", "", "", "END"});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.spaces.empty());
  EXPECT_EQ(gbltest::Read(books_.get(), 0).size(), 2u);
  // This body does run, as the log shows, but it changes no field of the new record, so no space
  // is handed back.
  r = Run({"NEWMFN", "'*'", "PUTLOG", "'in'", "END"});
  EXPECT_EQ(r.log, "GBL_PROTOCOL=in@@@");
  EXPECT_TRUE(r.spaces.empty());
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, NewmfnAllAndRepeatedBlocks) {
  // 'OTHER' finds the database created as "other". DELR takes the four lines after it, blank here,
  // so END is the next command read.
  auto r = Run({"NEWMFN", "'OTHER'", "ADD", "900", "", "'z'", "", "ALL", "DELR", "", "", "", "", "END"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 1u);
  // The fields copied by ALL stand before 900 although ADD ran first.
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{1, "GAMMA"}, {5, "five"}, {900, "z"}}));
  // DELR in a new-record block marks the run's record, not the new one.
  EXPECT_NE(kavro_32::Kavrorecstatus(books_.get(), 0, 1) & 1, 0);
  EXPECT_EQ(kavro_32::Kavrorecstatus(r.spaces[0].get(), 0, 1) & 1, 0);
  EXPECT_EQ(WriteBack(r), std::vector<int>{1});
  EXPECT_EQ(Show(Stored("other", 1)), Show({{1, "GAMMA"}, {5, "five"}, {900, "z"}}));

  // Reloading gives the next run the stored fields and drops the deletion mark set by DELR.
  kavro_32::KavroRecord(books_.get(), 0, own_);
  // UNTIL starts another pass while its format gives '1'. Each pass adds an 'x' to field 5, so
  // s(v5) is "fivex", "fivexx", then "fivexxx", and the loop ends after the third.
  r = Run({"REPEAT", "NEWMFN", "'other'", "ADD", "7", "", "'n'", "", "END", "ADD", "5", "", "'x'", "", "UNTIL",
           "if s(v5)<>'fivexxx' then '1' fi"});
  // Three passes, three new records.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.spaces.size(), 3u);
  r.spaces.clear();
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, BadDatabaseNames) {
  auto r = Run({"NEWMFN", "'nope'", "END"});
  EXPECT_EQ(r.err, "DBN_ERROR=-5555=nope@@@IND_ERROR=3@@@");
  // A name with a path in it gets -404, a different code from the -5555 of a plain name that has
  // no database.
  r = Run({"NEWMFN", "'../books'", "END"});
  EXPECT_EQ(r.err, "DBN_ERROR=-404=../books@@@IND_ERROR=3@@@");
  // The number is 5 because the three lines after CORREC have been read and the limit line has
  // not. NEWMFN has one line of its own, hence 3 above.
  r = Run({"CORREC", "'a/b'", "", "'alpha'", "", "END"});
  EXPECT_EQ(r.err, "DBN_ERROR=-404=a/b@@@IND_ERROR=5@@@");
  EXPECT_TRUE(r.spaces.empty());
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, CorrecExactKeysAndTwoPostingsIntoOneRecord) {
  // Each output line of the key format is one exact key. The 'note' text lands in field 1001 of a
  // target ahead of what the body adds. Both v*** and &&& expand to 1 here, so 'tv***o&&&' gives
  // "t1o1".
  auto r = Run({"CORREC", "'*'", "'note'", "'alpha'/'beta'", "", "ADD", "20", "", "'tv***o&&&'", "", "END"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 3u);
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{1, "ALPHA"}, {1001, "note"}, {20, "t1o1"}}));
  // Record 3 holds BETA twice and so has two postings: 1001 and the body are applied to it twice,
  // yet it takes one place in spaces.
  EXPECT_EQ(Show(gbltest::Read(r.spaces[2].get(), 0)),
            Show({{1, "BETA"}, {1, "BETA"}, {1001, "note"}, {20, "t1o1"}, {1001, "note"}, {20, "t1o1"}}));
  EXPECT_EQ(WriteBack(r), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Show(Stored("books", 2)), Show({{1, "alpha"}, {3, "x"}, {1001, "note"}, {20, "t1o1"}}));
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, TwoCorrecBlocksReachingOneRecordHandItBackOnce) {
  // Record 1 ("ALPHA") is a target of both blocks; record 2 of the first only.
  auto r = Run({"CORREC", "'*'", "", "'alpha'", "1", "ADD", "300", "", "'p1'", "", "END",  //
                "CORREC", "'*'", "", "'alpha'", "", "ADD", "301", "", "'p2'", "", "END"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 2u);
  // The second block goes on with the copy that the first one changed. With two separate copies,
  // neither would hold both additions.
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{1, "ALPHA"}, {300, "p1"}, {301, "p2"}}));
  EXPECT_EQ(Show(gbltest::Read(r.spaces[1].get(), 0)), Show({{1, "alpha"}, {3, "x"}, {301, "p2"}}));
  EXPECT_EQ(WriteBack(r), (std::vector<int>{1, 2}));
  EXPECT_EQ(Show(Stored("books", 1)), Show({{1, "ALPHA"}, {300, "p1"}, {301, "p2"}}));
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, CorrecPrefixLimitAndOwnRecord) {
  // Prefix: every term beginning with the key, whatever the limit line says.
  auto r = Run({"CORREC", "'*'", "", "'AL'$", "1", "ADD", "20", "", "'p'", "", "END"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.spaces.size(), 2u);
  // Exact key with limit 1: one target.
  r = Run({"CORREC", "'*'", "", "'alpha'", "1", "ADD", "20", "", "'p'", "", "END"});
  EXPECT_EQ(r.spaces.size(), 1u);
  // A limit line that is a command word is the body's first command.
  r = Run({"CORREC", "'*'", "", "'alpha'", "ADD", "20", "", "'q'", "", "END"});
  EXPECT_EQ(r.spaces.size(), 2u);
  // The run's own record is corrected in its own shelf, not handed back.
  r = Run({"CORREC", "'*'", "", "'gamma'", "", "ADD", "20", "", "'self'", "", "END"});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.spaces.empty());
  EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)), Show({{1, "GAMMA"}, {5, "five"}, {20, "self"}}));
  // No key found: the body finds no target.
  r = Run({"CORREC", "'*'", "", "'zzz'", "", "ADD", "21", "", "'none'", "", "END", "ADD", "22", "", "'after'", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)), Show({{1, "GAMMA"}, {5, "five"}, {20, "self"}, {22, "after"}}));
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, CorrecDeletedTargetAndLongKey) {
  const std::string longValue(300, 'k');
  const int longMfn = DataFolder::Add(books_.get(), {{1, longValue}});
  ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, 2), 0);
  kavro_32::Kavrorecdel(books_.get(), 0);
  // Written without index update, so its postings still lead to it.
  ASSERT_EQ(DataFolder::Write(books_.get(), 0, false), 0);
  // Shelf 0 was used to delete record 2, so the run's record has to be loaded again before Run.
  ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, own_), 0);

  auto r = Run({"CORREC", "'*'", "", "'" + longValue + "'", "", "ADD", "20", "", "'long'", "", "END"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 1u);
  EXPECT_EQ(kavro_32::Kavromfn(r.spaces[0].get(), 0), longMfn);

  r = Run({"CORREC", "'*'", "", "'alpha'", "", "ADD", "20", "", "'d'", "", "END"});
  EXPECT_EQ(r.err, "RECREAD_ERROR=-603=2@@@IND_ERROR=5@@@");
  r.spaces.clear();
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, UndorOverThreeVersions) {
  const int mfn = DataFolder::Add(books_.get(), {{1, "v1"}});
  for (const char* v : {"v2", "v3"}) {
    ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, mfn), 0);
    kavro_32::Kavrofldempty(books_.get(), 0);
    kavro_32::Kavrofldadd(books_.get(), 0, 1, 0, v);
    ASSERT_EQ(DataFolder::Write(books_.get(), 0), 0);
  }
  // The stored versions are v1, v2 and v3. '1' steps back one to v2 and '2' steps back two to v1;
  // '*' and '-1' give the oldest. '0', a text that is no number, and '9', which goes beyond the
  // history, leave the current v3.
  struct {
    const char* format;
    const char* value;
  } cases[] = {{"'1'", "v2"}, {"'2'", "v1"}, {"'*'", "v1"}, {"'-1'", "v1"}, {"'0'", "v3"}, {"'x'", "v3"}, {"'9'", "v3"}};
  for (const auto& c : cases) {
    // The previous case left an older version in the shelf. Nothing was written, so the stored
    // record is still v3.
    ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, mfn), 0);
    const auto r = Run({"UNDOR", c.format});
    EXPECT_EQ(r.err, "") << c.format;
    EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)), Show({{1, c.value}})) << c.format;
  }
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, ScratchField) {
  // GETFLD turns each line put by PUTFLD into one occurrence. Copying does not empty the scratch
  // field, as 701 shows, and its tag 900 does not appear in the record.
  auto r = Run({"DEFFLD", "900", "PUTFLD", "'a'//'b'", "GETFLD", "700", "GETFLD", "701"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)),
            Show({{1, "GAMMA"}, {5, "five"}, {700, "a"}, {700, "b"}, {701, "a"}, {701, "b"}}));
  kavro_32::KavroRecord(books_.get(), 0, own_);
  // The second DEFFLD 900 discards 'a', so GETFLD has nothing to copy. After DEFFLD with a bad
  // tag, 'b' is not kept either.
  r = Run({"DEFFLD", "900", "PUTFLD", "'a'", "DEFFLD", "900", "GETFLD", "700", "DEFFLD", "x", "PUTFLD", "'b'",
           "GETFLD", "700"});
  EXPECT_EQ(Show(gbltest::Read(books_.get(), 0)), Show({{1, "GAMMA"}, {5, "five"}}));
  r = Run({"DEFFLD", "900", "GETFLD", "bad", "PUTFLD", "'a'", "GETFLD", "bad"});
  EXPECT_EQ(r.err, "MET_ERROR=bad@@@IND_ERROR=9@@@");
  // Inside a NEWMFN block GETFLD fills the new record.
  kavro_32::KavroRecord(books_.get(), 0, own_);
  r = Run({"DEFFLD", "900", "PUTFLD", "v5", "NEWMFN", "'other'", "GETFLD", "30", "ADD", "31", "", "'y'", "", "END"});
  ASSERT_EQ(r.spaces.size(), 1u);
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{30, "five"}, {31, "y"}}));
  r.spaces.clear();
  EXPECT_EQ(gbltest::OpenFdCount(data_.dir()), baseline_);
}

TEST_F(Blocks, EmptyOnlyInCorrec) {
  auto r = Run({"CORREC", "'*'", "", "'beta'", "", "EMPTY", "ADD", "40", "", "'e'", "", "END"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.spaces.size(), 1u);
  EXPECT_EQ(Show(gbltest::Read(r.spaces[0].get(), 0)), Show({{40, "e"}}));
  r = Run({"NEWMFN", "'other'", "EMPTY", "END"});
  EXPECT_EQ(r.err, "GBL_ERROR=EMPTY@@@IND_ERROR=4@@@");
}

TEST(CorrecLimits, ThousandTargetsUnderADescriptorLimit) {
  DataFolder data;
  data.CreateDb("many");
  auto sp = data.Open("many");
  for (int i = 0; i < 1000; ++i) DataFolder::Add(sp.get(), {{1, "COMMON"}, {2, std::to_string(i)}});
  ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, 1), 0);
  const int baseline = gbltest::OpenFdCount(data.dir());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, so the process may raise it again. It is restored before the
  // checks, and a failing check cannot leave later tests with 256 descriptors.
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = gbltest::Run(sp.get(), 0, {"0", "CORREC", "'*'", "", "'common'", "", "ADD", "9", "", "'c'", "", "END"});
  setrlimit(RLIMIT_NOFILE, &old);
  // Either every target was reached or the run stopped before an open failed.
  if (r.err.empty()) {
    // One less than 1000, because record 1 is the run's own and is corrected in its shelf.
    EXPECT_EQ(r.spaces.size(), 999u);
  } else {
    EXPECT_EQ(r.err.rfind("MEMORY_ERROR=CORREC@@@IND_ERROR=", 0), 0u) << r.err;
  }
  r.spaces.clear();
  EXPECT_EQ(gbltest::OpenFdCount(data.dir()), baseline);
}

}  // namespace
