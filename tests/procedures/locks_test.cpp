// Locks, unlocks, emptying, cells and backup as procedures: their protocol
// lines and what they leave in the database.

#include <string>

#include <gtest/gtest.h>

#include "app_context.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedures.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using Result = std::pair<std::string, int>;

// Runs each maintenance procedure against a small database made for the test and compares its
// whole protocol text and return code, then looks into the database for the effect. Books builds
// the records, Run collects the output, and a space opened beside the procedure reads lock words,
// record marks and the next free MFN. Several tests are sequences in which a later call relies on
// the state an earlier one left, such as lock, refused lock and unlock.
class LocksTest : public ::testing::Test {
 protected:
  // A backup actualises records first.
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  // The stop flag is global to the process, so a test that sets it would otherwise stop the
  // procedures of the tests after it.
  void TearDown() override { app::StopProcess = 0; }

  // A database of `count` records, field 200 holding the MFN.
  std::string Books(int count, bool plus = false) {
    const std::string path = env_.MakeDb("books", plus);
    std::vector<testdb::Fields> records;
    // Counting starts at 1 because a new database numbers its records from 1, which keeps field
    // 200 equal to the MFN.
    for (int i = 1; i <= count; ++i) records.push_back({{200, std::to_string(i)}});
    env_.AddRecords(path, records);
    return path;
  }
  // Returns protocol and code as one pair, so a single comparison checks both.
  Result Run(const std::function<int(std::ostream&)>& procedure) { return env_.Run(procedure); }

  proctest::ProcEnv env_;
};

TEST_F(LocksTest, LockAndUnlockTheDatabase) {
  Books(1, true);
  // The name is given as "Books" but the protocol shows it in lower case.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "Books", o); }),
            Result("OpenDB books - Done\nLockDB\nDone\n", 0));
  testdb::SpacePtr space = env_.Open(env_.data() + "books/books");
  // One lock call sets the words of both the catalogue and its full-text companion, and the unlock
  // below must clear both.
  EXPECT_EQ(kavro_32::KavroIsDBLocked(space.get()), kDbLocked);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(space->ftSpace), kDbLocked);
  // A second lock is refused while the first stands: the code appears in the protocol in place of
  // Done and is also the return value.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nLockDB\nError -300\n", kDbLocked));
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroUnlockDB(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nUnlockDB\nDone\n", 0));
  EXPECT_EQ(kavro_32::KavroIsDBLocked(space.get()), 0);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(space->ftSpace), 0);
  // A database that does not open: its line is all.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "nosuch", o); }),
            Result("OpenDB nosuch -400\n", kFileError));
}

TEST_F(LocksTest, UnlockRecordsOfARangeOrAList) {
  const std::string path = Books(20);
  testdb::SpacePtr space = env_.Open(path);
  // A failed ASSERT leaves only this lambda, not the test that calls it.
  auto lock = [&](int mfn) { ASSERT_EQ(kavro_32::KavroRecLockTime(space.get(), 1, mfn, 5), 0); };
  auto unlockMfn = [&](int first, int last, const std::string& file) {
    return Run([&](std::ostream& o) { return ksp::KavroUnlockMfn(env_.app(), "books", first, last, file, o); });
  };
  lock(10);
  // A first number above the last is lowered to it, so 30 to 10 runs as 10 to 10 and touches one
  // record.
  EXPECT_EQ(unlockMfn(30, 10, ""),
            Result("OpenDB books - Done\nUnlockMFN\nUsing mfn range from 10 to 10\nRecord unlocked MFN 10\nDone\n", 0));
  EXPECT_EQ(kavro_32::KavroIsRealyLocked(space.get(), 10), 0);
  // Without a range or a list there is nothing to unlock, and that still counts as success.
  EXPECT_EQ(unlockMfn(0, 0, ""), Result("OpenDB books - Done\nUnlockMFN\nDone\n", 0));

  // A last number of 0 means up to the end, here 20. Records in the range get their line even when
  // they were not locked, as none of these is now.
  const Result range = unlockMfn(5, 0, "");
  EXPECT_EQ(range.first.rfind("OpenDB books - Done\nUnlockMFN\nUsing mfn range from 5 to 20\nRecord unlocked MFN 5\n", 0),
            0u);
  EXPECT_NE(range.first.find("Record unlocked MFN 20\nDone\n"), std::string::npos);

  // Entries out of range are skipped without a line; a range wins over the list.
  const std::string list = env_.exec() + "mfns.txt";
  // With 20 records only 7 is a valid entry: 0 and -3 lie below the first MFN and 99 above the
  // last.
  proctest::WriteFile(list, "0\r\n-3\r\n7\r\n99\r\n");
  lock(7);
  EXPECT_EQ(unlockMfn(0, 0, list), Result("OpenDB books - Done\nUnlockMFN\nLoading mfn list from file " + list +
                                              "\nRecord unlocked MFN 7\nDone\n",
                                          0));
  EXPECT_EQ(kavro_32::KavroIsRealyLocked(space.get(), 7), 0);
  // The list is still announced as loaded, yet only record 3 of the range is unlocked and 7 gets
  // no line.
  EXPECT_EQ(unlockMfn(3, 3, list), Result("OpenDB books - Done\nUnlockMFN\nUsing mfn range from 3 to 3\nLoading mfn "
                                          "list from file " + list + "\nRecord unlocked MFN 3\nDone\n",
                                          0));

  // The flag is set before the call, so the run ends after announcing its range, with no record
  // line and no Done.
  app::StopProcess = 1;
  EXPECT_EQ(unlockMfn(1, 2, ""),
            Result("OpenDB books - Done\nUnlockMFN\nUsing mfn range from 1 to 2\nError -999\n", kStoppedByUser));
}

TEST_F(LocksTest, UnlockEveryLockedRecord) {
  const std::string path = Books(8);
  {
    testdb::SpacePtr space = env_.Open(path);
    for (int mfn : {3, 7}) ASSERT_EQ(kavro_32::KavroRecLockTime(space.get(), 1, mfn, 5), 0);
  }
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroUnlockAllMfn(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nUnlockAllMFN\nRecord unlocked MFN 3\nRecord unlocked MFN 7\nDone\n", 0));
  // The first run left no locks, so this one reports that and still answers 0.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroUnlockAllMfn(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nUnlockAllMFN\nNo locked records\nDone\n", 0));
  // The counts go to the database's log in the work folder, not to the protocol.
  const std::string log = proctest::ReadFile(env_.work() + "books_procedures.log");
  // The first run logs its count of 2; the second, which unlocked nothing, goes straight from the
  // name to the time.
  EXPECT_NE(log.find(" UnlockAllMFN: unlocked 2 in "), std::string::npos) << log;
  EXPECT_NE(log.find(" UnlockAllMFN: in "), std::string::npos) << log;
}

TEST_F(LocksTest, EmptyTheCatalogueAndItsCompanion) {
  const std::string path = Books(3, true);
  // The companion needs a record of its own, or its check below would hold without any emptying.
  env_.AddRecords(path + "--text/text", {{{1, "page"}}});
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroEmptyDB(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nEmptyDB\nDone\n", 0));
  testdb::SpacePtr space = env_.Open(path);
  // This is the next free MFN, so 1 means empty; before the call the catalogue's three records
  // made it 4.
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 1);
  EXPECT_EQ(kavro_32::Kavromaxmfn(space->ftSpace), 1);
  EXPECT_FALSE(proctest::Exists(path + ".emptying"));
}

TEST_F(LocksTest, EmptyingTheCompanionMarksDocumentsForExtraction) {
  const std::string path = env_.MakeDb("books", true);
  // Makes 951 the field that names a document, which decides the marks expected below.
  env_.Configure({"PDF_FileName_Tag=951"});
  env_.AddRecords(path, {{{951, "^Aa.pdf"}}, {{200, "no document"}}, {{951, "^Ab.pdf"}}, {{955, "^Ac.pdf"}}});
  env_.AddRecords(path + "--text/text", {{{1, "page"}}, {{1, "page"}}});
  testdb::SpacePtr space = env_.Open(path);
  // Record 3 names a document but is deleted here, so it must stay unmarked.
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 3), 0);
  kavro_32::Kavrorecdel(space.get(), 0);
  int written = 0, indexed = 0;
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, false, 5, written, indexed), 0);

  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroEmptyFTDB(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nEmptyFTDB\nDone\n", 0));
  EXPECT_EQ(kavro_32::Kavromaxmfn(space->ftSpace), 1);
  // Record 2 has no document, 3 is deleted, and 4 names its file in 955 instead of the configured
  // 951, which leaves record 1.
  const int expected[] = {1, 0, 0, 0};  // only the live record naming a document
  for (int mfn = 1; mfn <= 4; ++mfn) EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(space.get(), mfn), expected[mfn - 1]) << mfn;

  // A database without a companion has nothing to empty, and the procedure still ends with Done.
  env_.MakeDb("plain");
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroEmptyFTDB(env_.app(), "plain", o); }),
            Result("OpenDB plain - Done\nEmptyFTDB\nDone\n", 0));
}

TEST_F(LocksTest, CellsAndBackupEndWithTheirResult) {
  const std::string path = Books(3);
  // The lock is there to make the cell build fail with -300; it is taken off again before the
  // steps that must succeed.
  Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "books", o); });
  // A failing cell build says so.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateCells(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nCreateCells\nError -300\n", kDbLocked));
  Run([&](std::ostream& o) { return ksp::KavroUnlockDB(env_.app(), "books", o); });
  proctest::WriteFile(path + ".cells", "X\r\n");
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroDeleteCells(env_.app(), "books", o); }),
            Result("OpenDB books - Done\nDeleteCells\nDone\n", 0));

  const std::string backup = env_.exec() + "books.bkp";
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateBKP(env_.app(), "books", backup, o); }),
            Result("OpenDB books - Done\nKavroCreateBKP\nDone\n", 0));
  // Emptying in between proves the restore: the next free MFN of 4 can then only come from the
  // three records in the backup.
  Run([&](std::ostream& o) { return ksp::KavroEmptyDB(env_.app(), "books", o); });
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroRestoreBKP(env_.app(), "books", backup, o); }),
            Result("OpenDB books - Done\nKavroRestoreBKP\nDone\n", 0));
  testdb::SpacePtr space = env_.Open(path);
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 4);
  // No backup exists under this name, so the restore ends with its own error code although the
  // database itself opens.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroRestoreBKP(env_.app(), "books", backup + "x", o); }),
            Result("OpenDB books - Done\nKavroRestoreBKP\nError -701\n", -701));
}

}  // namespace
