// Reorganisation and merging as procedures: what they leave of records,
// versions, GUIDs and index, their lines, and their failures.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "app_context.h"
#include "fields.h"
#include "locks.h"
#include "postings.h"
#include "terms.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "fulltext_entry.h"
#include "fulltext_procedures.h"
#include "procedures.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;

// The current state of a record: its MFN, version, digest and GUID.
struct RecordState {
  // Renumbering is visible here: States leaves deleted records out but stores the MFN read, so a
  // gap between two live records stays a gap in the list.
  int mfn = 0;
  // The tests overwrite this with 1 in the expected list, because both rewrites leave one version
  // of a record.
  int version = 0;
  std::string hash;
  std::string guid;
  // Lets EXPECT_EQ compare whole vectors of states, so a change in number, version, content or
  // GUID of one record fails the test.
  bool operator==(const RecordState& o) const {
    return mfn == o.mfn && version == o.version && hash == o.hash && guid == o.guid;
  }
};
// Found by googletest when a comparison fails; without it the message would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const RecordState& r) {
  return os << r.mfn << " v" << r.version << " " << r.hash << " " << r.guid;
}

// Global because hostWarning is given a plain function, which can carry no fixture pointer. It
// outlives a single run, so a test clears it before each run whose warnings it counts.
std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// Builds small databases in the environment's folders, runs a procedure on them through Run, and
// compares States and Dump taken before and after. Each helper opens the database anew and closes
// it on return, so what is compared was read back through a fresh opening and not from a space
// that was open during the procedure.
class ReorgTest : public ::testing::Test {
 protected:
  // Once for the suite, before the first database is written, as the driver program does before it
  // runs a procedure.
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void SetUp() override {
    ::mkdir(env_.work().c_str(), 0755);
    env_.Configure({"MULTILOAD=1", "MAX_POSTINGS_NUMBER_IN_CELL=0", "MAX_LENGTH_CELL_TERM=0"});
  }

  // Returns the database's path without extension, so that a caller can append ".cells" or
  // "--text/text.cells". The index rules read fields 200 and 210 of the catalogue and field 1 of
  // the companion; a field with another tag, such as 955, adds nothing to these indexes.
  std::string Make(const std::string& name, bool plus) {
    const std::string path = env_.MakeDb(name, plus);
    WriteFile(path + ".fst", "1 0 v200\r\n2 4 v210\r\n");
    if (plus) WriteFile(path + "--text/text.fst", "1 4 v1\r\n");
    return path;
  }
  // The pointer is null when the database does not open. The text and the code of the opening are
  // dropped, so a caller can test the pointer but not learn the reason.
  testdb::SpacePtr Open(const std::string& name) {
    std::ostringstream out;
    int rc = 0;
    return testdb::SpacePtr(ksp::KavroOpenDb(env_.app(), name, out, rc));
  }
  // Writes a new record (mfn 0), or adds the fields to record mfn, with
  // index update; its MFN.
  int Write(const std::string& name, int mfn, const testdb::Fields& fields) {
    testdb::SpacePtr space = Open(name);
    if (mfn > 0) {
      // Reading the record onto shelf 0 first makes the update below write a further version of
      // the same MFN, with the old fields kept and the new ones added.
      EXPECT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0);
      for (const auto& [tag, value] : fields)
        kavro_32::Kavrofldadd(space.get(), 0, tag, 0, value.data(), static_cast<int>(value.size()));
    } else {
      testdb::FillShelf(space.get(), 0, fields);
    }
    int written = 0, indexed = 0;
    // Two results come back: the return value for the record and "indexed" for its index update.
    // Both must be 0, or later comparisons of dumps would start from an incomplete index.
    EXPECT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
    EXPECT_EQ(indexed, 0);
    // Read from the shelf after the update, when a new record has been given its number.
    return kavro_32::Kavromfn(space.get(), 0);
  }
  std::vector<RecordState> States(const std::string& name, bool companion = false) {
    testdb::SpacePtr catalogue = Open(name);
    // The companion's space is reached through the catalogue's, so "catalogue" has to stay in
    // scope for as long as "space" is used.
    kavro_01::TKavroSpace* space = companion ? catalogue->ftSpace : catalogue.get();
    std::vector<RecordState> states;
    // The maximum MFN is one past the last record: three records give 4, and the loop reads 1 to
    // 3.
    for (int mfn = 1; mfn < kavro_32::Kavromaxmfn(space); ++mfn) {
      // A deleted record, logically or physically, answers a code other than 0 and is left out, so
      // the list holds live records.
      if (kavro_32::KavroRecord(space, 0, mfn) != 0) continue;
      RecordState s;
      s.mfn = mfn;
      s.version = kavro_32::KavroReadVersion(space, mfn);
      // Digests the record that the read above left on shelf 0; the GUID below comes from the same
      // shelf.
      ksp::HashRecord(space, 0, s.hash);
      const char* guid = kavro_32::KavroGetGuid(space, 0);
      // A record without a GUID gives a null pointer, from which a std::string must not be built;
      // it becomes an empty string.
      s.guid = guid ? guid : "";
      states.push_back(s);
    }
    return states;
  }
  // Gives the index as text, so that two indexes can be compared as strings. A failure comes back
  // as text too, which then differs from a good dump and shows its reason in the test's message.
  std::string Dump(const std::string& name, bool companion = false) {
    testdb::SpacePtr space = Open(name);
    if (!space) return "not open";
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
    std::string error;
    // Written in the main ini's folder and overwritten by each call, so it does not touch the
    // NAME.lk1 that KavroExportIf leaves in the work folder.
    const std::string file = env_.exec() + "dump.lk1";
    const int rc = kavroa::KavroLnk_Creat(ctx, companion ? space->ftSpace : space.get(), file, true, 0, 0, error);
    kavroa::KavroA_close(ctx);
    return rc == 0 ? ReadFile(file) : "dump failed " + std::to_string(rc) + " " + error;
  }
  // Gives what the procedure printed, paired with its return code, so one comparison with a Result
  // checks both.
  Result Run(const std::function<int(std::ostream&)>& procedure) { return env_.Run(procedure); }

  proctest::ProcEnv env_;
};

// Removes the lines of cell terms (" =" before the term) from a dump.
std::string WithoutCells(const std::string& dump) {
  // Every line kept ends in a newline again, so a dump without cell terms comes back unchanged and
  // can be compared with the original. The mark is searched in the whole line, so test terms must
  // not contain a blank followed by "=".
  std::istringstream in(dump);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find(" =") == std::string::npos) out += line + "\n";
  return out;
}

TEST_F(ReorgTest, ReorgIfDropsCellTermsUnlessAskedAndKeepsTheRest) {
  // With "0" the reorganised index must have lost its cell terms, with "1" it must equal the index
  // from before. The names cells0 and cells1 keep the two runs on separate databases.
  for (const char* keep : {"0", "1"}) {
    env_.Configure({"MULTILOAD=1", "MAX_POSTINGS_NUMBER_IN_CELL=0", "MAX_LENGTH_CELL_TERM=0",
                    std::string("CREATE_CELLS_ON_IF_REORGANIZATION=") + keep});
    const std::string name = std::string("cells") + keep;
    const std::string path = Make(name, false);
    WriteFile(path + ".cells", "T\r\n");
    // The values run T1, T0, T1, T0, so each title term has two postings.
    for (int i = 1; i <= 4; ++i) Write(name, 0, {{200, "T" + std::to_string(i % 2)}, {210, "a b"}});
    ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateCells(env_.app(), name, o); }).second, 0);
    const std::string before = Dump(name);
    // Proves that cell terms exist at all; without them both branches of the comparison below
    // would pass whatever the procedure did.
    ASSERT_NE(before, WithoutCells(before)) << before;
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgIf(env_.app(), name, o); }),
              Result("OpenDB " + name + " - Done\nReorgIf\nDone\n", 0));
    EXPECT_EQ(Dump(name), std::string(keep) == "1" ? before : WithoutCells(before));
  }
  // The dump keeps the cells, in the catalogue's file only.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroExportIf(env_.app(), "cells1", o); }),
            Result("OpenDB cells1 - Done\nExportIf\nDone\n", 0));
  // Run after the loop, on the database that kept its cells; the exported file must match the
  // helper's dump byte for byte.
  EXPECT_EQ(ReadFile(env_.work() + "cells1.lk1"), Dump("cells1"));
  // A locked database: the dump's own text and its code.
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "cells1", o); }).second, 0);
  // The exact code is not fixed here, just that it is not 0 and that the printed "Error" line
  // carries the same number.
  const Result locked = Run([&](std::ostream& o) { return ksp::KavroReorgIf(env_.app(), "cells1", o); });
  EXPECT_NE(locked.second, 0);
  EXPECT_NE(locked.first.find("Error " + std::to_string(locked.second) + "\n"), std::string::npos) << locked.first;
  EXPECT_EQ(locked.first.find("\nDone\n"), std::string::npos) << locked.first;
}

TEST_F(ReorgTest, ExportIfLeavesTheCompanionsCellsOut) {
  const std::string path = Make("p", true);
  WriteFile(path + "--text/text.cells", "P\r\n");
  // The companion is written under its own name, "p--text", like any other database. The pages
  // read page1, page0, page1.
  for (int i = 1; i <= 3; ++i) Write("p--text", 0, {{1, "page" + std::to_string(i % 2)}});
  Write("p", 0, {{200, "T"}});
  testdb::SpacePtr space = Open("p");
  kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
  // Called on the companion's space itself, so that the companion's index holds the cells that the
  // export must leave out.
  ASSERT_EQ(kavroa::KavroCreateCells(ctx, space->ftSpace), 0);
  kavroa::KavroA_close(ctx);
  space.reset();
  const std::string companion = Dump("p", true);
  // Without cells in the companion the last check would hold even if the export had copied
  // everything.
  ASSERT_NE(companion, WithoutCells(companion));
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroExportIf(env_.app(), "p", o); }).second, 0);
  EXPECT_EQ(ReadFile(env_.work() + "p--text.lk1"), WithoutCells(companion));
}

TEST_F(ReorgTest, ReorgMfKeepsOneVersionOfEachRecord) {
  Make("b", true);
  // Four records at version 1; the two rounds below bring each to version 3, which makes twelve
  // stored versions to shrink to four.
  for (int i = 1; i <= 4; ++i) Write("b", 0, {{200, "T" + std::to_string(i)}});
  for (int v = 2; v <= 3; ++v)
    for (int i = 1; i <= 4; ++i) Write("b", i, {{210, "v" + std::to_string(v)}});
  for (int i = 1; i <= 2; ++i) Write("b--text", 0, {{1, "p"}});
  // Brings the companion's record 1 to version 2, so that the companion too has an older version
  // to lose.
  Write("b--text", 1, {{1, "p2"}});
  // Taken before the run and then changed in the version alone: MFN, content and GUID must come
  // through the rewrite as they were.
  std::vector<RecordState> expected = States("b"), expectedFt = States("b", true);
  for (RecordState& s : expected) s.version = 1;
  for (RecordState& s : expectedFt) s.version = 1;
  // The rewrite keeps the MFNs, so the postings stay right and the index must be the same text
  // afterwards.
  const std::string index = Dump("b");
  const int64_t size = testdb::FileSize(env_.data() + "b/b.mst");
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgMf(env_.app(), "b", o); }),
            Result("OpenDB b - Done\nReorgMf\nDone\n", 0));
  EXPECT_EQ(States("b"), expected);
  EXPECT_EQ(States("b", true), expectedFt);
  EXPECT_EQ(Dump("b"), index);
  EXPECT_LE(testdb::FileSize(env_.data() + "b/b.mst"), size);
  // The procedure runs inside this process, so the backup's name carries this process's id. It
  // must be gone once the rewrite has succeeded.
  EXPECT_FALSE(proctest::Exists(env_.work() + "b" + std::to_string(::getpid()) + ".bkp"));
  // The closing count is of records, the catalogue's and the companion's.
  const std::string log = ReadFile(env_.work() + "b_procedures.log");
  // The four records had three versions each, and the count is still 4, not 12; the companion's
  // two records had three versions in all and count as 2.
  EXPECT_NE(log.find(" ReorgMf: rewritten 4, FTDB. rewritten 2 in "), std::string::npos) << log;
  // A locked database: the backup's code, nothing changed.
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "b", o); }).second, 0);
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgMf(env_.app(), "b", o); }),
            Result("OpenDB b - Done\nReorgMf\nError -300\n", kDbLocked));
}

// A logically deleted record, which KavroRecUndelete could bring back, is a
// physically deleted one after the rewrite; every record keeps its MFN.
TEST_F(ReorgTest, ReorgMfTurnsLogicallyDeletedRecordsIntoPhysicallyDeletedOnes) {
  Make("b", false);
  for (int i = 1; i <= 3; ++i) Write("b", 0, {{200, "T" + std::to_string(i)}});
  {
    testdb::SpacePtr space = Open("b");
    // Deletion takes three steps: read the record onto the shelf, mark it there, and write it
    // back. Without the update the mark would stay on the shelf.
    ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 2), 0);
    kavro_32::Kavrorecdel(space.get(), 0);
    int written = 0, indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
    // Checks the starting point: record 2 is logically deleted now, so the other code after the
    // rewrite comes from the rewrite.
    ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 2), kRecordDeleted);
  }
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgMf(env_.app(), "b", o); }),
            Result("OpenDB b - Done\nReorgMf\nDone\n", 0));
  testdb::SpacePtr space = Open("b");
  // Still one past 3: the deleted record's number is neither closed up nor given to another
  // record.
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 4);
  EXPECT_EQ(kavro_32::KavroRecord(space.get(), 0, 1), 0);
  EXPECT_EQ(kavro_32::KavroRecord(space.get(), 0, 2), kRecordPhysDeleted);
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 3), 0);
  // Record 3 still holds its own value, which shows that it did not move into the place of record
  // 2.
  EXPECT_STREQ(kavro_32::Kavrofield(space.get(), 0, 1, ""), "T3");
}

// A backup file, the whole database, is written fresh and private: a file
// linked in at its temporary name is not written through.
TEST_F(ReorgTest, ABackupNeverWritesThroughAPlantedLink) {
  Make("b", false);
  Write("b", 0, {{200, "T"}});
  const std::string victim = env_.exec() + "victim";
  WriteFile(victim, "keep");
  const std::string backup = env_.work() + "b.bkp";
  // A hard link, so the temporary name and "victim" are one file: opening that name and truncating
  // or writing it would change the victim's content.
  ASSERT_EQ(::link(victim.c_str(), (backup + ".tmp" + std::to_string(::getpid())).c_str()), 0);
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateBKP(env_.app(), "b", backup, o); }).second, 0);
  EXPECT_EQ(ReadFile(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  // Readable and writable by the owner alone, since the file holds the whole database.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full disk, for the work folder or for the database: the run answers the
// code of a failed write (not that of a damaged index) with the warning
// naming the file it could not write and the reason, keeps no backup of a
// restore that switched nothing, and the database is as it was.
TEST_F(ReorgTest, AFullDiskIsAFailedWriteAndChangesNothing) {
  // Set over the folder of "full" before that database is made, so its files lie on the small disk
  // while those of "b" do not. Where such a disk can't be had the test is skipped, not failed.
  proctest::SmallDisk disk(env_.data() + "full", 16 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  for (const char* name : {"b", "full"}) {
    Make(name, false);
    for (int i = 1; i <= 300; ++i)
      Write(name, 0, {{200, "Title " + std::to_string(i)}, {210, "words of record " + std::to_string(i)}});
  }
  const std::string backup = env_.work() + "full" + std::to_string(::getpid()) + ".bkp";
  const std::vector<RecordState> records = States("b"), fullRecords = States("full");
  const std::string index = Dump("b"), fullIndex = Dump("full");
  // The work folder below gets a disk of 16 KiB; an index dump larger than that can't fit, so the
  // write has to fail.
  ASSERT_GT(index.size(), 16u << 10);
  env_.app()->services.hostWarning = CaptureWarning;
  const std::string noRoom = std::string(" (") + std::strerror(ENOSPC) + ")";
  {
    // Covers the work folder for this block. The runs on "full" further down come after it has
    // gone out of scope and meet a full database disk instead.
    proctest::SmallDisk work(env_.work(), 16 << 10);
    ASSERT_TRUE(work.ok()) << work.why();
    g_warnings.clear();
    const Result r = Run([&](std::ostream& o) { return ksp::KavroReorgIf(env_.app(), "b", o); });
    EXPECT_EQ(r.second, kFileError);
    const std::string dump = env_.work() + "b" + std::to_string(::getpid());
    EXPECT_NE(r.first.find("File not written: " + dump + "\n"), std::string::npos) << r.first;
    // Exactly one warning is expected, naming the dump by its full path with the system's text for
    // ENOSPC.
    EXPECT_EQ(g_warnings, std::vector<std::string>{"Write failed: " + dump + noRoom});
  }
  // The new files of the load and of the restore, beside the database's.
  auto oneWarningOn = [&](const std::string& prefix, const std::vector<std::string>& suffixes) {
    // An ASSERT in a lambda leaves the lambda, not the test. It keeps the access to the first
    // element below from running on an empty vector, while the checks after the call still run.
    ASSERT_EQ(g_warnings.size(), 1u) << ::testing::PrintToString(g_warnings);
    const std::string& w = g_warnings[0];
    bool named = false;
    // Which of the new files is the first to find no room is left open; one of the names given
    // must match the warning in full.
    for (const std::string& suffix : suffixes) named = named || w == "Write failed: " + prefix + suffix + noRoom;
    EXPECT_TRUE(named) << w;
  };
  disk.Fill(4 << 10);
  g_warnings.clear();
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgIf(env_.app(), "full", o); }).second, kFileError);
  oneWarningOn(env_.data() + "full/full.kavro-load", {".ifp", ".l01", ".n01"});
  g_warnings.clear();
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgMf(env_.app(), "full", o); }),
            Result("OpenDB full - Done\nReorgMf\nError -400\n", kFileError));
  oneWarningOn(env_.data() + "full/full", {".mst.rst", ".xrf.rst"});
  EXPECT_FALSE(proctest::Exists(backup));
  // Compared after all three failed runs, for both databases, records and index alike.
  EXPECT_EQ(States("b"), records);
  EXPECT_EQ(Dump("b"), index);
  EXPECT_EQ(States("full"), fullRecords);
  EXPECT_EQ(Dump("full"), fullIndex);
}

// The parameter chooses the layout: false for a plain catalogue, true for a plus one with its
// full-text companion.
class ReorgExMfTest : public ReorgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReorgExMfTest, LiveRecordsComeBackNumberedFromOneWithAnEmptyIndex) {
  const bool plus = GetParam();
  Make("b", plus);
  for (int i = 1; i <= 6; ++i) Write("b", 0, {{200, "T" + std::to_string(i)}, {210, "w" + std::to_string(i)}});
  if (plus) {
    // Gives record 3 a document and a second version. After the rewrite it is record 2, the one
    // whose full text must count as not yet actualised.
    Write("b", 3, {{955, "^a/doc.pdf"}});
    Write("b--text", 0, {{1, "page"}});
  }
  {
    testdb::SpacePtr space = Open("b");
    // Records 2 and 5 are deleted logically and 4 physically, so the rewrite meets both kinds; 1,
    // 3 and 6 stay.
    for (int mfn : {2, 5}) {
      kavro_32::KavroRecord(space.get(), 0, mfn);
      kavro_32::Kavrorecdel(space.get(), 0);
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 5, written, indexed), 0);
    }
    ASSERT_EQ(kavro_32::KavroRecPhysDelTime(space.get(), 4, 5), 0);
  }
  std::vector<RecordState> live = States("b");
  ASSERT_EQ(live.size(), 3u);
  if (plus) {
    EXPECT_NE(live[0].guid, "");
    EXPECT_NE(live[0].guid, live[1].guid);
  }
  // The expected result is built from the old state: records 1, 3 and 6 become 1, 2 and 3 at
  // version 1, with content and GUID as before.
  for (size_t i = 0; i < live.size(); ++i) {
    live[i].mfn = static_cast<int>(i) + 1;
    live[i].version = 1;
  }
  const Result r = Run([&](std::ostream& o) { return ksp::KavroReorgExMf(env_.app(), "b", o); });
  EXPECT_EQ(r, Result("OpenDB b - Done\nReorgExMf\nDone\nDictionary rebuild is required\n", 0));
  EXPECT_EQ(States("b"), live);
  {
    testdb::SpacePtr space = Open("b");
    // Three live records, and the maximum is one past the last.
    EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 4);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(space.get()), 0);
    if (plus) {
      // The companion is empty: its page is gone and must come again from the documents, as the
      // old one belonged to the old numbering.
      EXPECT_EQ(kavro_32::Kavromaxmfn(space->ftSpace), 1);
      // Record 2 is the former 3, which has a document and now no page; record 1 never had a
      // document, so nothing is due for it.
      EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(space.get(), 2), 1);
      EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(space.get(), 1), 0);
    }
  }
  EXPECT_EQ(Dump("b"), "");
  EXPECT_TRUE(proctest::Exists(env_.data() + "b/b.mst"));
  EXPECT_FALSE(proctest::Exists(env_.data() + "b/b.rexcommit"));
  // The rebuild gives the index of the same records written one by one.
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateDict(env_.app(), "b", ksp::DictOption::CatalogOnly, o); })
                .second,
            0);
  Make("ref", plus);
  // The values of the survivors, written in the same order, get MFNs 1 to 3 here. The extra field
  // 955 of the plus layout makes no difference, since no index rule of the catalogue reads it.
  for (int i : {1, 3, 6}) Write("ref", 0, {{200, "T" + std::to_string(i)}, {210, "w" + std::to_string(i)}});
  EXPECT_EQ(Dump("b"), Dump("ref"));
}

// Bool() gives false and true, so the test runs once for each layout.
INSTANTIATE_TEST_SUITE_P(Layouts, ReorgExMfTest, ::testing::Bool());

TEST_F(ReorgTest, ReorgExMfChangesNothingWhenItCannotWorkOrTheDatabaseIsLocked) {
  Make("b", false);
  for (int i = 1; i <= 3; ++i) Write("b", 0, {{200, "T" + std::to_string(i)}});
  const std::vector<RecordState> before = States("b");
  const std::string index = Dump("b");
  // A work folder below a regular file: not even root can write there.
  WriteFile(env_.exec() + "plain", "x");
  // No folder can be made below a regular file, whatever the rights of the user running the test.
  env_.Configure({"MULTILOAD=1", "workdir=" + env_.exec() + "plain/work"});
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgExMf(env_.app(), "b", o); }),
            Result("OpenDB b - Done\nReorgExMf\nWork folder not available: " + env_.exec() + "plain/work/ (no such folder)\nError -400\n",
                   kFileError));
  EXPECT_EQ(States("b"), before);
  EXPECT_EQ(Dump("b"), index);
  // Brings back a usable work folder; otherwise the next run would stop at the folder and never
  // show the lock's own message.
  env_.Configure({"MULTILOAD=1"});
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "b", o); }).second, 0);
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroReorgExMf(env_.app(), "b", o); }),
            Result("OpenDB b - Done\nReorgExMf\nDatabase locked\nError -300\n", kDbLocked));
  EXPECT_EQ(States("b"), before);
}

// A committed rewrite cut short is completed by whatever opens the database
// by name next: an opening, the actualisation of a list of records, a
// worker of a parallel build.
TEST_F(ReorgTest, ACommittedRewriteIsCompletedByTheNextOpening) {
  struct Route {
    const char* name;
    std::function<int(const std::string&)> open;
  };
  // Each route returns kOk on success, so one check serves all of them. The first has no code of
  // its own and turns a null pointer into kNotOpen.
  const Route routes[] = {
      {"an opening", [&](const std::string& db) { return Open(db) ? kOk : kNotOpen; }},
      {"the actualisation of a list",
       [&](const std::string& db) {
         kavro_01::TIntList mfns;
         mfns.Add(1);
         std::ostringstream out;
         return ksp::KavroActualIf(env_.app(), db, &mfns, out);
       }},
      {"a worker by name",
       [&](const std::string& db) {
         kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
         ctx->mode = 1;
         const int rc = kavroa::Multiload(ctx, db, true, false, false, env_.work() + db, 1);
         kavroa::KavroA_close(ctx);
         return rc;
       }},
  };
  int n = 0;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // A database for each route: b1, b2 and b3. Once one route has completed a rewrite, nothing is
    // left in it for another to do.
    const std::string db = "b" + std::to_string(++n);
    Make(db, false);
    for (int i = 1; i <= 3; ++i) Write(db, 0, {{200, "T" + std::to_string(i)}});
    // The prepared records: a backup of the database as it stands.
    const std::string prepared = env_.work() + db + ".rex";
    {
      testdb::SpacePtr space = Open(db);
      // Made before T4 is written, so the prepared file holds three records and the database four
      // by the time the rewrite is completed.
      ASSERT_EQ(kavroa::KavroCreateBKP(nullptr, space.get(), prepared.c_str()), 0);
    }
    const std::vector<RecordState> expected = States(db);
    // Tells the two states apart: if the commit were ignored, this fourth record and its term
    // would still be there.
    Write(db, 0, {{200, "T4"}});
    // The commit note is a one-line file beside the database with the path of the prepared
    // records. Written by hand, it stands for a run that ended right after committing.
    WriteFile(env_.data() + db + "/" + db + ".rexcommit", prepared + "\n");
    EXPECT_EQ(route.open(db), kOk);
    // These two checks must come before States and Dump, which open the database themselves and
    // would complete the rewrite even if the route had not.
    EXPECT_FALSE(proctest::Exists(env_.data() + db + "/" + db + ".rexcommit"));
    EXPECT_FALSE(proctest::Exists(prepared));
    EXPECT_EQ(States(db), expected);
    // The index must follow the records, so the term of the dropped record is gone too.
    EXPECT_EQ(Dump(db).find("T4"), std::string::npos);
  }
}

TEST_F(ReorgTest, MergeAppendsTheSourcesAndTheirIndex) {
  Make("t", false);
  Make("s", false);
  for (int i = 1; i <= 5; ++i) Write("t", 0, {{200, "T" + std::to_string(i)}});
  // The source's second record has the value X, a term that occurs once, so that its posting can
  // be followed into the target.
  for (int i = 1; i <= 3; ++i) Write("s", 0, {{200, i == 2 ? "X" : "S" + std::to_string(i)}});
  // The source is given as "S" although it was made as "s"; the first line of the output shows the
  // name in lower case.
  const Result r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"S"}, "t", o); });
  ASSERT_EQ(r.second, 0) << r.first;
  EXPECT_EQ(r.first.find("OpenDB s - Done\nOpenDB t - Done\nMergeDb\nMerging catalog s -> t\n"), 0u) << r.first;
  EXPECT_NE(r.first.find("\nSorting terms catalog\n"), std::string::npos) << r.first;
  EXPECT_EQ(r.first.substr(r.first.size() - 5), "Done\n");
  testdb::SpacePtr space = Open("t");
  // Five records and three more, plus one: 9.
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 9);
  // A writable array, since Kavrofind takes a char pointer that a string literal can't be passed
  // to.
  char x[] = "X";
  ASSERT_EQ(kavro_32::Kavrofind(space.get(), x), 0);
  EXPECT_EQ(kavro_32::Kavronposts(space.get()), 1);
  ASSERT_EQ(kavro_32::Kavronxtpost(space.get()), 0);
  // The record was number 2 in the source and five records stood before it, so its posting must
  // say 7.
  EXPECT_EQ(kavro_32::Kavroposting(space.get(), 1), 7);
  // Merged and rebuilt: the index of the records themselves.
  const std::string merged = Dump("t");
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateDict(env_.app(), "t", ksp::DictOption::Both, o); }).second,
            0);
  // The merged index was put together from two existing ones; rebuilding it from the records must
  // give the same text.
  EXPECT_EQ(Dump("t"), merged);
}

TEST_F(ReorgTest, MergeOfPlusDatabasesShiftsThePageWords) {
  Make("t", true);
  Make("s", true);
  for (int i = 1; i <= 5; ++i) Write("t", 0, {{200, "T" + std::to_string(i)}});
  // Two pages against five records make the two shifts differ, so a mix-up of one with the other
  // would show.
  for (int i = 1; i <= 2; ++i) Write("t--text", 0, {{1, "tpage"}});
  for (int i = 1; i <= 3; ++i) Write("s", 0, {{200, "S" + std::to_string(i)}});
  Write("s--text", 0, {{1, "spage"}});
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s"}, "t", o); }).second, 0);
  // Words 1 and 2 by the companion's shift (2), word 3 by the catalogue's (5).
  std::string line;
  std::istringstream dump(Dump("t", true));
  // Stops at the first line of the companion's dump that names the source's page term, and leaves
  // that line in "line".
  while (std::getline(dump, line) && line.find("SPAGE") == std::string::npos) {
  }
  ASSERT_NE(line.find("SPAGE"), std::string::npos) << Dump("t", true);
  std::istringstream words(line);
  long w[8] = {};
  // Reads the numbers at the head of the line; the first three are compared below with the same
  // words of the posting in the source.
  for (long& x : w) words >> x;
  testdb::SpacePtr source = Open("s");
  char term[] = "SPAGE";
  ASSERT_EQ(kavro_32::Kavrofind(source->ftSpace, term), 0);
  ASSERT_EQ(kavro_32::Kavronxtpost(source->ftSpace), 0);
  EXPECT_EQ(w[0], kavro_32::Kavroposting(source->ftSpace, 1) + 2);
  EXPECT_EQ(w[1], kavro_32::Kavroposting(source->ftSpace, 2) + 2);
  EXPECT_EQ(w[2], kavro_32::Kavroposting(source->ftSpace, 3) + 5);
}

TEST_F(ReorgTest, OneSourceIntoAnEmptyTargetIsRenamedInPlace) {
  Make("t", false);
  Make("s", false);
  for (int i = 1; i <= 3; ++i) Write("s", 0, {{200, "S" + std::to_string(i)}});
  const Result r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s"}, "t", o); });
  ASSERT_EQ(r.second, 0) << r.first;
  EXPECT_NE(r.first.find("\nRenaming terms file catalog "), std::string::npos) << r.first;
  EXPECT_EQ(r.first.find("Sorting terms"), std::string::npos) << r.first;
  // With nothing in the target the shift is 0, so the source's postings are right as they are and
  // the two dumps must be equal.
  EXPECT_EQ(Dump("t"), Dump("s"));
}

TEST_F(ReorgTest, AFailedMergeOfMasterFilesStopsBeforeTheIndex) {
  Make("t", false);
  Make("s", false);
  Write("t", 0, {{200, "T"}});
  Write("s", 0, {{200, "S"}});
  const std::string index = Dump("t");
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "s", o); }).second, 0);
  const Result r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s"}, "t", o); });
  EXPECT_EQ(r.second, kDbLocked) << r.first;
  EXPECT_EQ(r.first.find("Copying dictionary"), std::string::npos) << r.first;
  // The last eleven characters are exactly "Error -300" and its newline: nothing is printed after
  // the error.
  EXPECT_EQ(r.first.substr(r.first.size() - 11), "Error -300\n") << r.first;
  EXPECT_EQ(Dump("t"), index);
  testdb::SpacePtr space = Open("t");
  // Only the target's own record is there, so none of the locked source's records went in.
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()), 2);
}

// A merge that did not end (here the second source was locked) keeps a note
// of the sources whose records went in: a run with other sources is
// refused, naming them, and a run with the same sources finishes it, each
// record once, with the index of the records.
TEST_F(ReorgTest, AMergeThatDidNotEndIsFinishedByARunWithTheSameSources) {
  for (const char* db : {"t", "s1", "s2", "s3"}) Make(db, false);
  for (int i = 1; i <= 5; ++i) Write("t", 0, {{200, "T" + std::to_string(i)}});
  for (int i = 1; i <= 3; ++i) Write("s1", 0, {{200, "A" + std::to_string(i)}});
  for (int i = 1; i <= 2; ++i) Write("s2", 0, {{200, "B" + std::to_string(i)}});
  Write("s3", 0, {{200, "C1"}});
  // The lock on the second source stops the merge halfway: s1 goes in as MFN 6 to 8, s2 does not.
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroLockDB(env_.app(), "s2", o); }).second, 0);
  Result r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s1", "s2"}, "t", o); });
  ASSERT_EQ(r.second, kDbLocked) << r.first;
  EXPECT_NE(r.first.find("Source db is locked\nresult -300\nError -300\nDictionary rebuild is required\n"),
            std::string::npos)
      << r.first;
  const std::string note = env_.work() + "t_merge.run";
  ASSERT_TRUE(proctest::Exists(note));

  r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s3"}, "t", o); });
  EXPECT_EQ(r.second, kDbLocked) << r.first;
  EXPECT_NE(r.first.find("A merge into t did not end (" + note + "): the records of s1 (MFN 6 to 8) went in; run it "
                         "again with the same sources to finish it\n"),
            std::string::npos)
      << r.first;
  // Five own records and three of s1: the refused run added neither s3 nor a second copy of s1.
  EXPECT_EQ(States("t").size(), 8u);

  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroUnlockDB(env_.app(), "s2", o); }).second, 0);
  r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"s1", "s2"}, "t", o); });
  ASSERT_EQ(r.second, 0) << r.first;
  // For s1 the shift of 5 is taken from the earlier run and its records are not copied again; s2
  // is merged as usual.
  EXPECT_NE(r.first.find("Merging catalog s1 -> t\nmerged before, shift 5\nMerging catalog s2 -> t\n"),
            std::string::npos)
      << r.first;
  EXPECT_FALSE(proctest::Exists(note));
  testdb::SpacePtr space = Open("t");
  // Five, three and two records make ten, and the maximum is one past them.
  ASSERT_EQ(kavro_32::Kavromaxmfn(space.get()), 11);
  // Indexed by MFN less one: the sources follow the target in the order they were named, each in
  // its own order.
  const std::vector<std::string> values = {"T1", "T2", "T3", "T4", "T5", "A1", "A2", "A3", "B1", "B2"};
  for (int mfn = 1; mfn <= 10; ++mfn) {
    ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), 0);
    EXPECT_EQ(testdb::ShelfFields(space.get(), 0), (testdb::Fields{{200, values[mfn - 1]}})) << mfn;
  }
  space.reset();
  const std::string merged = Dump("t");
  ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateDict(env_.app(), "t", ksp::DictOption::Both, o); }).second,
            0);
  EXPECT_EQ(Dump("t"), merged);
}

// A plain catalogue merged into a plus one: each of its records gets a GUID
// of its own (the target's keep theirs), the merged index finds them at
// their shifted MFNs, no full-text dump is made of the plain source, the
// target's companion keeps its own index (and gains a plus source's pages
// beside it), and the checks of both find nothing. Alone into an empty
// target (the rename), into a target with records and pages, and beside a
// plus source.
TEST_F(ReorgTest, APlainSourceMergesIntoAPlusTarget) {
  struct Case {
    const char* target;
    std::vector<std::string> sources;
    bool holds;  // the target has records and pages before
  };
  Make("p", false);
  Make("s", true);
  for (int i = 1; i <= 3; ++i) Write("p", 0, {{200, "P" + std::to_string(i)}, {210, "plain"}});
  // Gives record 2 a second version, so the merge has to carry an older version along and give it
  // the same GUID.
  Write("p", 2, {{210, "second"}});
  Write("s", 0, {{200, "S1"}});
  Write("s--text", 0, {{1, "spage"}});
  const std::vector<RecordState> plain = States("p");
  for (const Case& c : std::vector<Case>{{"t1", {"p"}, false}, {"t2", {"p"}, true}, {"t3", {"p", "s"}, true}}) {
    const std::string t = c.target;
    SCOPED_TRACE(t);
    Make(t, true);
    if (c.holds) {
      for (int i = 1; i <= 2; ++i) Write(t, 0, {{200, "T" + std::to_string(i)}});
      for (int i = 1; i <= 2; ++i) Write(t + "--text", 0, {{1, "tpage"}});
    }
    const std::vector<RecordState> own = States(t);
    const std::string pages = Dump(t, true);
    const Result r = Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), c.sources, t, o); });
    ASSERT_EQ(r.second, 0) << r.first;
    EXPECT_EQ(r.first.find("Copying dictionary full text p\n"), std::string::npos) << r.first;
    EXPECT_EQ(r.first.find("Merging dictionary full text p "), std::string::npos) << r.first;
    // The rename is expected exactly when the target was empty. With records in it, t2 and t3, the
    // postings need a shift and the index is loaded anew.
    EXPECT_EQ(r.first.find("Renaming terms file catalog ") != std::string::npos, !c.holds) << r.first;
    EXPECT_EQ(r.first.find("Loading dictionary fulltext\n") != std::string::npos, c.holds) << r.first;

    // Usable as the shift because the target has no deleted records: 0 for t1, 2 for t2 and t3.
    const int shift = static_cast<int>(own.size());
    const std::vector<RecordState> states = States(t);
    // The three plain records and, for t3, the one of "s": 3, 5 and 6 records in all.
    ASSERT_EQ(states.size(), own.size() + plain.size() + (c.sources.size() > 1 ? 1 : 0));
    std::set<std::string> guids;
    for (const RecordState& state : states) {
      EXPECT_TRUE(kavroa::IsStrictGuid(state.guid.c_str())) << state;
      // The insertion reports false for a value already in the set, so a GUID shared by two
      // records, from whichever database, fails here.
      EXPECT_TRUE(guids.insert(state.guid).second) << "a GUID twice: " << state;
    }
    for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(states[i], own[i]);
    testdb::SpacePtr space = Open(t);
    for (const RecordState& source : plain) {
      // The list starts at index 0 and MFNs at 1: with a shift of 2, source record 2 is states[3],
      // whose MFN must be 4.
      const RecordState& merged = states[static_cast<size_t>(shift + source.mfn - 1)];
      EXPECT_EQ(merged.mfn, shift + source.mfn);
      EXPECT_EQ(merged.version, source.version);
      EXPECT_EQ(merged.hash, source.hash) << merged;
      // Each version carries the record's GUID, and so does the next write.
      if (merged.version > 1) {
        // Reads the version before the current one; of the plain records only number 2 has one.
        ASSERT_EQ(kavro_32::KavroRecordBack(space.get(), 0, merged.mfn, 1), 0);
        EXPECT_EQ(std::string(kavro_32::KavroGetGuid(space.get(), 0)), merged.guid);
      }
      char term[8] = {};
      std::snprintf(term, sizeof term, "P%d", source.mfn);
      ASSERT_EQ(kavro_32::Kavrofind(space.get(), term), 0) << term;
      EXPECT_EQ(kavro_32::Kavronposts(space.get()), 1);
      ASSERT_EQ(kavro_32::Kavronxtpost(space.get()), 0);
      EXPECT_EQ(kavro_32::Kavroposting(space.get(), 1), merged.mfn) << term;
    }
    space.reset();
    if (c.sources.size() == 1) {
      // A plain source brings no pages, so the companion's index must be unchanged to the letter.
      EXPECT_EQ(Dump(t, true), pages);
    } else {
      const std::string now = Dump(t, true);
      for (const char* term : {"TPAGE", "SPAGE"}) EXPECT_NE(now.find(term), std::string::npos) << now;
    }
    const std::string open = "OpenDB " + t + " - Done\n";
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroDiagLnk(env_.app(), t, o); }),
              Result(open + "DiagLnk\nEverything ok\nDone\n", 0));
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroDiagMfn(env_.app(), t, 0, 0, o); }),
              Result(open + "DiagMfn\nEverything ok\nDone\n", 0));
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroDiagRec(env_.app(), t, {}, o); }),
              Result(open + "DiagRec\nEverything ok\nFTDB. Everything ok\nDone\n", 0));
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroDiagRecFT(env_.app(), t, 0, 0, o); }),
              Result(open + "DiagRecFT\nEverything ok\nDone\n", 0));
    // Writes a further version of the record that came from the source's number 2; the check below
    // compares its GUID with the one it got in the merge.
    const int edited = Write(t, shift + 2, {{210, "third"}});
    EXPECT_EQ(States(t)[static_cast<size_t>(edited - 1)].guid, states[static_cast<size_t>(edited - 1)].guid);
    // Merged, the catalogue's index is the one its records give.
    const std::string merged = Dump(t);
    ASSERT_EQ(Run([&](std::ostream& o) { return ksp::KavroCreateDict(env_.app(), t, ksp::DictOption::Both, o); }).second,
              0);
    EXPECT_EQ(Dump(t), merged);
  }
}

// A plain catalogue has no companion for a plus database's pages: the
// merge is refused, naming why, before anything changes, also when a plain
// source comes first.
TEST_F(ReorgTest, APlusSourceIsNotMergedIntoAPlainTarget) {
  Make("t", false);
  Make("p", false);
  Make("s", true);
  Write("t", 0, {{200, "T"}});
  Write("p", 0, {{200, "P"}});
  Write("s", 0, {{200, "S"}});
  const std::vector<RecordState> records = States("t");
  const std::string index = Dump("t");
  // The second list puts a permitted source first: its record must not have gone in by the time
  // "s" is refused.
  for (const std::vector<std::string>& sources : std::vector<std::vector<std::string>>{{"s"}, {"p", "s"}}) {
    std::string opened;
    for (const std::string& db : sources) opened += "OpenDB " + db + " - Done\n";
    EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), sources, "t", o); }),
              Result(opened + "OpenDB t - Done\nMerging a plus database into a plain one not allowed: s (t has no "
                              "full-text companion for the pages of its documents)\n",
                     -500));
    EXPECT_EQ(States("t"), records);
    EXPECT_EQ(Dump("t"), index);
    // No note is left either, so the refusal does not stand in the way of a later merge into the
    // same target.
    EXPECT_FALSE(proctest::Exists(env_.work() + "t_merge.run"));
  }
}

TEST_F(ReorgTest, MergeRefusesTheTargetAmongItsSources) {
  // "T" counts as the target "t" although the case differs. Source "a" was never made and no
  // "OpenDB" line is expected, so the names are compared before a database is opened.
  EXPECT_EQ(Run([&](std::ostream& o) { return ksp::KavroMergeDB(env_.app(), {"a", "T"}, "t", o); }),
            Result("Merging into same database not allowed\n", -500));
}

}  // namespace
