// The full and the quick check of master and cross-reference files.

#include <arpa/inet.h>

#include <cstdint>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "Lists.h"
#include "locks.h"
#include "run_settings.h"
#include "maint_runs.h"
#include "maint_fixture.h"
#include "testutil/TestDb.h"
#include "record_index.h"
#include "record_versions.h"
#include "settled_tails.h"

namespace {

using maint::ReadFile;

class DiagMstTest : public maint::MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    MakeMaintCtx();
    path_ = Create("books");
    sp_ = Open(path_);
  }
  kavro_01::TKavroSpace* sp() { return sp_.get(); }
  // Runs the full check; the stream text and the report file's text.
  int Full(bool fix, std::string& stream, std::string& file) {
    const std::string reportPath = dir_.file("report.txt");
    const int fd = ::open(reportPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    std::ostringstream out;
    const int rc = kavroa::KavroDiagMstXrf(mctx_.get(), sp(), fix, out, fd);
    ::close(fd);
    stream = out.str();
    file = ReadFile(reportPath);
    return rc;
  }
  int32_t XrfWord(int mfn, int word, const std::string& ext = ".xrf") {
    const std::string x = ReadFile(path_ + ext);
    uint32_t w = 0;
    std::memcpy(&w, x.data() + (mfn - 1) * 12 + word * 4, 4);
    return static_cast<int32_t>(ntohl(w));
  }
  void PutWord(const std::string& file, int64_t offset, int32_t value) { testdb::WriteWord(file, offset, value); }
  void Update(int mfn, const char* more) {
    kavro_32::KavroRecord(sp(), 0, mfn);
    kavro_32::Kavrofldadd(sp(), 0, 2, 0, more, static_cast<int>(std::strlen(more)));
    ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  }
  // Writes record mfn twice from its current version: two versions follow it.
  void UpdateTwiceFromOneVersion(int mfn) {
    const size_t at = static_cast<size_t>(mfn - 1) * 12;
    const std::string entry = ReadFile(path_ + ".xrf").substr(at, 12);
    Update(mfn, "one");
    std::string xrf = ReadFile(path_ + ".xrf");
    xrf.replace(at, 12, entry);
    testdb::WriteFile(path_ + ".xrf", xrf);
    Update(mfn, "other");
  }

  std::string path_;
  maint::SpacePtr sp_;
};

TEST_F(DiagMstTest, SoundDatabase) {
  for (int i = 0; i < 300; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  Update(7, "v2");
  std::string stream;
  std::string file;
  EXPECT_EQ(Full(false, stream, file), 0);
  EXPECT_EQ(file, "");
  EXPECT_EQ(stream.substr(stream.size() - 5), "100%\n");
  EXPECT_EQ(stream.find("errors"), std::string::npos);
  kavro_01::TIntList bad;
  std::string message;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 100, 200, bad, message), 0);
  EXPECT_EQ(bad.GetCount(), 0);
  EXPECT_EQ(message, "");  // the padded master file is sound
}

TEST_F(DiagMstTest, OlderVersionAndMissingLeader) {
  AddRecord(sp(), {{1, "one"}});
  AddRecord(sp(), {{1, "two"}});
  AddRecord(sp(), {{1, "three"}});
  const int32_t firstOfOne = XrfWord(1, 0);
  Update(1, "v2");
  Update(1, "v3");
  const int32_t newest = XrfWord(1, 0);
  PutWord(path_ + ".xrf", 0, firstOfOne);                     // record 1 at its first version
  PutWord(path_ + ".mst", XrfWord(2, 0), 99);                 // no leader carries MFN 2
  std::string stream;
  std::string file;
  EXPECT_EQ(Full(false, stream, file), 0);
  const std::string lost = "record offset not found hense must be physically deleted";
  EXPECT_EQ(file, "leader mfn 99 at offset " + std::to_string(XrfWord(2, 0)) + " out of range\r\nerrors found\r\n" +
                      "mfn 1 mst offset " + std::to_string(newest) + " xrf offset: " +
                      std::to_string(firstOfOne) + "\r\n" + lost + "\r\nmfn 2 mst offset 0 xrf offset: " +
                      std::to_string(XrfWord(2, 0)) + "\r\n");
  EXPECT_NE(stream.find(lost), std::string::npos);

  EXPECT_EQ(Full(true, stream, file), 0);
  EXPECT_NE(file.find("mfn 1 xrf offset fixed\r\n"), std::string::npos);
  EXPECT_NE(file.find("mfn 2 xrf offset fixed\r\n"), std::string::npos);
  EXPECT_EQ(XrfWord(1, 0), newest);
  EXPECT_EQ(XrfWord(1, 2) & 8, 8);
  EXPECT_EQ(XrfWord(2, 0), 0);
  EXPECT_EQ(XrfWord(2, 2), 2);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), 0);
  EXPECT_EQ(Full(false, stream, file), 0);
  EXPECT_EQ(file.find("errors"), std::string::npos);
}

TEST_F(DiagMstTest, IncompleteScanRewritesNothingPastTheFailure) {
  AddRecord(sp(), {{1, "one"}});
  AddRecord(sp(), {{1, "two"}});
  AddRecord(sp(), {{1, "three"}});
  Update(1, "v2");
  PutWord(path_ + ".mst", XrfWord(2, 0) + 4, -5);  // record 2's length
  const std::string xrfBefore = ReadFile(path_ + ".xrf");
  std::string stream;
  std::string file;
  EXPECT_EQ(Full(true, stream, file), -141);
  EXPECT_NE(file.find("reclider.mfrl <= 0"), std::string::npos);
  EXPECT_EQ(file.find("fixed"), std::string::npos);
  EXPECT_EQ(ReadFile(path_ + ".xrf"), xrfBefore);
  EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), 0);
}

// After a power cut that kept an older control record: entries past its
// free end, where the next write goes, are reported by both checks and
// never rewritten; records whose versions share bytes by the quick check.
TEST_F(DiagMstTest, EntriesPastTheFreeEndAndRecordsThatOverlap) {
  for (int i = 1; i <= 300; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  const std::string control = ReadFile(path_ + ".mst").substr(0, 36);
  const std::string freeEnd = std::to_string(testdb::ReadWord(path_ + ".mst", 8));
  for (int mfn = 1; mfn <= 3; ++mfn) Update(mfn, "v2");
  // The page that held record 1's new version is lost too: padding at the
  // free end.
  std::string mst = ReadFile(path_ + ".mst");
  mst.replace(0, 36, control);
  const size_t at = static_cast<size_t>(std::stoll(freeEnd));
  mst.replace(at, static_cast<size_t>(XrfWord(2, 0)) - at, static_cast<size_t>(XrfWord(2, 0)) - at, '\0');
  testdb::WriteFile(path_ + ".mst", mst);
  kavro_32::settled::Forget(path_ + ".mst");
  std::string lines = "errors found\r\n";
  for (int mfn = 1; mfn <= 3; ++mfn)
    lines += "mfn " + std::to_string(mfn) + " xrf offset " + std::to_string(XrfWord(mfn, 0)) +
             " at or past the free end " + freeEnd + "\r\n";
  const std::string xrfBefore = ReadFile(path_ + ".xrf");
  std::string stream;
  std::string file;
  EXPECT_EQ(Full(false, stream, file), 0);
  EXPECT_EQ(file, lines);

  // Record 10's version is made to reach over record 11's leader, as if
  // record 11 had been written over its end.
  const std::string mstBefore = ReadFile(path_ + ".mst");
  PutWord(path_ + ".mst", XrfWord(10, 0) + 4, XrfWord(11, 0) - XrfWord(10, 0) + 1);
  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message, &findings), 4);
  EXPECT_EQ(findings.PastFreeEnd(), 3);
  std::vector<int> badMfns;
  for (int i = 0; i < bad.GetCount(); ++i) badMfns.push_back(bad.Get(i));
  EXPECT_EQ(badMfns, (std::vector<int>{1, 2, 3, 10}));
  EXPECT_EQ(message, "Entries at or past the free end " + freeEnd +
                         " of the master file: MFN 1, 2, 3; Records that overlap in the master file: MFN 10 and 11");
  testdb::WriteFile(path_ + ".mst", mstBefore);

  // Fixing rewrites none of them: that would put back older versions.
  EXPECT_EQ(Full(true, stream, file), 0);
  EXPECT_EQ(file, lines);
  EXPECT_EQ(ReadFile(path_ + ".xrf"), xrfBefore);
}

// After a power cut that kept an older page of the cross-reference file,
// entries name versions that later ones replaced: those lost the
// latest-version mark, and the later ones point back at them. The quick
// check names them and settling points them at the newest version. A
// version that claims to follow the current one while that keeps its mark
// (a writer killed before its switch) replaced nothing; where two versions
// follow the same one, the newest cannot be told, and the entry stays.
TEST_F(DiagMstTest, EntriesThatNameAReplacedVersion) {
  for (int i = 1; i <= 300; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  const std::string page = ReadFile(path_ + ".xrf").substr(0, 4096);
  for (int mfn = 1; mfn <= 20; ++mfn) Update(mfn, "v2");
  for (int mfn = 1; mfn <= 5; ++mfn) Update(mfn, "v3");
  std::vector<int32_t> newest;
  for (int mfn = 1; mfn <= 20; ++mfn) newest.push_back(XrfWord(mfn, 0));
  UpdateTwiceFromOneVersion(40);
  // Record 50's current version keeps its mark before one that points back.
  const int32_t current50 = XrfWord(50, 0);
  Update(50, "unswitched");
  PutWord(path_ + ".xrf", 49 * 12, current50);
  PutWord(path_ + ".mst", current50 + 28, kavro_01::ST_LAST);
  // The older page comes back.
  std::string xrf = ReadFile(path_ + ".xrf");
  xrf.replace(0, page.size(), page);
  testdb::WriteFile(path_ + ".xrf", xrf);

  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  std::string listed;
  for (int mfn = 1; mfn <= 20; ++mfn) listed += (mfn == 1 ? "" : ", ") + std::to_string(mfn);
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message, &findings), 21);
  EXPECT_EQ(message, "Entries that name a version a later one replaced: MFN " + listed + " and 1 more");
  ASSERT_EQ(findings.replaced.size(), 21u);
  for (int mfn = 1; mfn <= 20; ++mfn) EXPECT_EQ(findings.replaced[mfn - 1].newest, newest[mfn - 1]) << mfn;
  EXPECT_EQ(findings.replaced[20].mfn, 40);
  EXPECT_EQ(findings.replaced[20].newest, 0);
  EXPECT_TRUE(findings.Unsure());

  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
  EXPECT_EQ(settled.outcome, kavroa::MfnSettlement::Outcome::kDone);
  EXPECT_EQ(settled.repointed.size(), 20u);
  EXPECT_EQ(settled.notRepointed, std::vector<int>{40});
  EXPECT_FALSE(settled.moved);
  for (int mfn = 1; mfn <= 20; ++mfn) {
    EXPECT_EQ(XrfWord(mfn, 0), newest[mfn - 1]) << mfn;
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, mfn), 0);
    EXPECT_STREQ(kavro_32::Kavrofield(sp(), 0, mfn <= 5 ? 3 : 2, ""), mfn <= 5 ? "v3" : "v2") << mfn;
    EXPECT_NE(XrfWord(mfn, 2) & kavro_01::XRF_NOTACT, 0) << mfn;
  }
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message), 1);
  EXPECT_EQ(message, "Entries that name a version a later one replaced: MFN 40");
}

// After a power cut that kept an older cross-reference file, the records
// written after it have empty entries while their versions lie in the
// master file. The quick check names those records and settling points
// each at its newest version: the last in the file, carrying the mark,
// with every later one pointing back at the one before. A record none of
// whose versions is left, or whose versions do not follow one another,
// stays bad; a record deleted physically before the page was kept stays
// deleted.
TEST_F(DiagMstTest, EmptyEntriesOfRecordsTheMasterFileHolds) {
  for (int i = 1; i <= 300; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  ASSERT_EQ(kavro_32::KavroRecPhysDel0(sp(), 10, true), 0);
  const std::string older = ReadFile(path_ + ".xrf");
  for (int i = 301; i <= 305; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  Update(302, "v2");
  Update(302, "v3");
  PutWord(path_ + ".mst", XrfWord(303, 0), 999);  // no version of record 303 is left
  UpdateTwiceFromOneVersion(304);
  kavro_32::KavroRecord(sp(), 0, 305);
  kavro_32::Kavrorecdel(sp(), 0);
  ASSERT_EQ(kavro_32::KavroRecUpdate0(sp(), 0, false, true), 0);
  const int32_t newest302 = XrfWord(302, 0);
  testdb::WriteFile(path_ + ".xrf", older);

  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message, &findings), 5);
  EXPECT_EQ(message, "Entries that name no version of a record the master file holds: MFN 301, 302, 304, 305");
  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
  EXPECT_EQ(settled.pointed, (std::vector<int>{301, 302, 305}));
  EXPECT_EQ(settled.notPointed, std::vector<int>{304});
  EXPECT_EQ(XrfWord(302, 0), newest302);
  const struct {
    int mfn;
    int rc;
    const char* more;
  } reads[] = {{301, 0, nullptr}, {302, 0, "v3"}, {303, -141, nullptr}, {304, -141, nullptr},
               {305, -603, nullptr}, {10, -605, nullptr}};
  for (const auto& r : reads) {
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, r.mfn), r.rc) << r.mfn;
    if (r.rc == 0 || r.rc == -603) {
      EXPECT_STREQ(kavro_32::Kavrofield(sp(), 0, 1, ""), ("record " + std::to_string(r.mfn)).c_str()) << r.mfn;
      EXPECT_NE(XrfWord(r.mfn, 2) & kavro_01::XRF_NOTACT, 0) << r.mfn;
    }
    if (r.more != nullptr) {
      EXPECT_STREQ(kavro_32::Kavrofield(sp(), 0, 3, ""), r.more);
    }
  }
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message), 2);
  EXPECT_EQ(message, "Entries that name no version of a record the master file holds: MFN 304");
}

// After a power cut that kept neither the control record of the day (in
// the master file's first page) nor its cross-reference file, the day's
// versions lie past the free end and no entry names them. The quick check
// names the records whose newest versions they are (edits, and with the
// range reaching the last record the new records past the count), and
// settling brings each back to its newest version, the new ones counted.
TEST_F(DiagMstTest, NewestVersionsPastTheFreeEndThatNoEntryNames) {
  for (int i = 1; i <= 300; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  const std::string mst = ReadFile(path_ + ".mst");
  const std::string xrf = ReadFile(path_ + ".xrf");
  const std::string freeEnd = std::to_string(testdb::ReadWord(path_ + ".mst", 8));
  Update(250, "v2");
  for (int i = 301; i <= 303; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  Update(2, "v2");
  Update(250, "v3");
  std::string now = ReadFile(path_ + ".mst");
  now.replace(0, 4096, mst.substr(0, 4096));
  testdb::WriteFile(path_ + ".mst", now);
  testdb::WriteFile(path_ + ".xrf", xrf);
  kavro_32::settled::Forget(path_ + ".mst");

  kavro_01::TIntList bad;
  std::string message;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 1, 260, bad, message), 2);
  EXPECT_EQ(message,
            "Newest versions past the free end " + freeEnd + " of the master file that no entry names: MFN 2, 250");
  kavroa::MfnFindings findings;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message, &findings), 5);
  EXPECT_EQ(message, "Newest versions past the free end " + freeEnd +
                         " of the master file that no entry names: MFN 2, 250, 301, 302, 303");
  EXPECT_TRUE(findings.Unsure());

  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
  EXPECT_EQ(settled.outcome, kavroa::MfnSettlement::Outcome::kDone);
  EXPECT_TRUE(settled.moved);
  EXPECT_EQ(settled.nextMfn, 304);
  EXPECT_EQ(settled.broughtBack, (std::vector<int>{2, 250, 301, 302, 303}));
  const struct {
    int mfn;
    int field;
    const char* value;
  } reads[] = {{2, 2, "v2"}, {250, 3, "v3"}, {301, 1, "record 301"}, {303, 1, "record 303"}};
  for (const auto& r : reads) {
    ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, r.mfn), 0) << r.mfn;
    EXPECT_STREQ(kavro_32::Kavrofield(sp(), 0, r.field, ""), r.value) << r.mfn;
    EXPECT_NE(XrfWord(r.mfn, 2) & kavro_01::XRF_NOTACT, 0) << r.mfn;
  }
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message), 0);
  EXPECT_EQ(message, "");
}

// A record written without index update reads; the check names it apart,
// over the range asked, and it is never bad.
TEST_F(DiagMstTest, RecordsMarkedNotActualisedAreNotBad) {
  for (int i = 1; i <= 30; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  kavro_01::TIntList indexed;
  for (int mfn = 1; mfn <= 30; ++mfn)
    if (mfn % 3 != 0) indexed.Add(mfn);
  ASSERT_EQ(kavro_32::KavroActualizeRecords(sp(), indexed), 0);
  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 10, 20, bad, message, &findings), 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(findings.notActualised, (std::vector<int>{12, 15, 18}));
  EXPECT_TRUE(findings.Unsure());
  // Read again under the mutex, as the files stand.
  PutWord(path_ + ".xrf", 14 * 12 + 8, 0);
  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
  EXPECT_EQ(settled.outcome, kavroa::MfnSettlement::Outcome::kDone);
  EXPECT_EQ(findings.notActualised, (std::vector<int>{12, 18}));
  EXPECT_EQ(kavroa::MfnReport(findings, bad, message), 0);
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 1, 1000, bad, message, &findings), 0);
  EXPECT_EQ(findings.notActualised, (std::vector<int>{3, 6, 9, 12, 18, 21, 24, 27, 30}));
}

// A control record whose count of records no file holds (below 1, or past
// the entries of the cross-reference file) is named at once: the check
// looks only at the entries that hold anything, and writes nothing on such
// a count, not even where it would otherwise move the free end.
TEST_F(DiagMstTest, ACountNoFileHoldsIsNamedAndNeverWalked) {
  for (int i = 1; i <= 100; ++i) AddRecord(sp(), {{1, "record " + std::to_string(i)}});
  const std::string mst = path_ + ".mst";
  const int32_t count = testdb::ReadWord(mst, 4);
  const int64_t entries = static_cast<int64_t>(ReadFile(path_ + ".xrf").size()) / 12;
  ASSERT_EQ(count, 101);
  // The last two records past the free end: a sound count would move it.
  PutWord(mst, 8, XrfWord(99, 0));
  const std::string before = ReadFile(mst) + ReadFile(path_ + ".xrf");
  const std::string past = "lies past the " + std::to_string(entries) + " entries of the cross-reference file";
  const struct {
    int32_t next;
    std::string said;
  } cases[] = {
      {INT32_MIN, "is no count of records"},
      {0, "is no count of records"},
      {INT32_MAX, past},
      {static_cast<int32_t>(entries + 2), past},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    PutWord(mst, 4, c.next);
    EXPECT_EQ(kavroa::CheckedHighest(sp()), 100);
    kavro_01::TIntList bad;
    std::string message;
    kavroa::MfnFindings findings;
    EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 1, INT32_MAX, bad, message, &findings), kavroa::kXrfSizeInconsistent);
    const std::string named = "Next MFN " + std::to_string(c.next) + " of the control record " + c.said +
                              ": the check looks at the 100 entries that hold anything";
    EXPECT_EQ(message.substr(0, named.size()), named) << message;
    EXPECT_EQ(findings.last, 100);
    EXPECT_EQ(findings.notActualised.size(), 100u);
    kavroa::MfnSettlement settled;
    ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
    EXPECT_TRUE(settled.countDamaged);
    EXPECT_EQ(findings.notActualised.size(), 100u);
    PutWord(mst, 4, count);
    EXPECT_EQ(ReadFile(mst) + ReadFile(path_ + ".xrf"), before);
  }
  // The sound count again: the free end moves.
  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 1, 1000, bad, message, &findings), 2);
  kavroa::MfnSettlement settled;
  ASSERT_EQ(kavroa::MfnSettle(sp(), 1, findings, settled), 0);
  EXPECT_FALSE(settled.countDamaged);
  EXPECT_TRUE(settled.moved);
}

TEST_F(DiagMstTest, FragmentsStopsAndLocks) {
  recif::InstallIndexServices(ctx_.get());
  for (int i = 1; i <= 90; ++i) AddRecord(sp(), {{1, "r" + std::to_string(i)}});
  // Three fragments of 29, 29 and 32 records through backup and restore.
  ASSERT_EQ(kavroa::KavroCreateBKP(mctx_.get(), sp(), dir_.file("b.bkp").c_str()), 0);
  ctx_->mainIni = utils::IniFile::Parse({"[MAIN]", "MST_NUM_FRAGMENTS=3"}, dir_.path(), "");
  ASSERT_EQ(kavroa::KavroRestoreBKP(mctx_.get(), sp(), dir_.file("b.bkp").c_str()), 0);
  std::string stream;
  std::string file;
  ASSERT_EQ(Full(false, stream, file), 0);
  EXPECT_EQ(file, "fragment 1\r\nfragment 2\r\n");
  // Local MFN 5 of the third volume is MFN 63; point it at local MFN 4.
  PutWord(path_ + ".xrf2", 4 * 12 + 4, XrfWord(4, 1, ".xrf2"));
  PutWord(path_ + ".xrf2", 4 * 12, XrfWord(4, 0, ".xrf2"));
  kavro_01::TIntList bad;
  std::string message;
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 0, 1000, bad, message), 1);
  ASSERT_EQ(bad.GetCount(), 1);
  EXPECT_EQ(bad.Get(0), 63);
  EXPECT_EQ(Full(false, stream, file), 0);
  EXPECT_NE(file.find("fragment 2\r\nerrors found\r\nmfn 63 mst offset "), std::string::npos) << file;

  app::StopProcess = 1;
  EXPECT_EQ(Full(false, stream, file), -999);
  EXPECT_EQ(kavroa::kavrodiagmfn(sp(), 1, 90, bad, message), -999);
  app::StopProcess = 0;

  ASSERT_EQ(kavro_32::KavroLockDBTime(sp(), 1), 0);
  EXPECT_EQ(Full(true, stream, file), -300);
  EXPECT_EQ(file, "Db is locked\r\n");
  EXPECT_EQ(kavro_32::KavroIsDBLocked(sp()), -300);
  kavro_32::KavroUnLockDBTime(sp(), 1);
}

}  // namespace
