// A write with index update killed before each of its writes in turn - every
// write of the operation, the last one included - and then repaired by the
// user's means: the index must converge to the terms of the records as they
// stand, whole and without duplicates, nothing written before must be lost,
// and the master file must be back in the layout of a database at rest,
// read as bytes by a checker of its own.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "crash_check.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/mst_check.h"

namespace {

using crashfx::Problems;
using crashfx::RecordsAllowed;

// Each operation adds a run of 40 shelf marks (crash_fixture.h): the record
// rewritten has 4 in generation 0 and 40 in generation 1, the new record 40,
// and the one left not actualised 40 in each of its generations.
constexpr int kRecords = 30;
constexpr int kTarget = 8;     // the record rewritten
constexpr int kStale = 11;     // the record left not actualised
constexpr int kNew = kRecords + 1;

// The database an operation starts from.
enum class Base {
  kPlain,  // every record written with index update
  kStale,  // the same, then record kStale written twice more without index update
  kBulk,   // kPlain with its inverted file written whole, as a bulk load leaves it:
           // full blocks, and the longer lists in the special layout
};

// One operation under test: the driver's arguments, which records each
// state may hold, and the further write of repair (ii).
struct Operation {
  std::string name;
  Base base;
  std::vector<std::string> args;     // driver arguments after the database path
  RecordsAllowed afterKill;          // before any repair
  int repairMfn;                     // the record repair (ii) writes again
  int repairGen;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

std::vector<Operation> Operations() {
  std::vector<Operation> ops;
  {
    Operation o{"Rewrite", Base::kPlain, {"rewrite", std::to_string(kTarget), "1"}, {}, kTarget, 2};
    o.afterKill = {kRecords, kRecords, {{kTarget, {0, 1}}}};
    ops.push_back(o);
    o.name = "RewriteInBulkLoadedIndex";
    o.base = Base::kBulk;
    ops.push_back(o);
  }
  {
    Operation o{"NewRecord", Base::kPlain, {"new", std::to_string(kNew), "0"}, {}, kNew, 1};
    o.afterKill = {kRecords, kRecords + 1, {}};
    ops.push_back(o);
    o.name = "NewRecordInBulkLoadedIndex";
    o.base = Base::kBulk;
    ops.push_back(o);
  }
  {
    Operation o{"Reindex", Base::kStale, {"reindex", std::to_string(kStale)}, {}, kStale, 3};
    o.afterKill = {kRecords, kRecords, {{kStale, {2}}}};
    ops.push_back(o);
  }
  return ops;
}

// The three starting databases (see Base) are made once for all operations.
class CrashPoints : public ::testing::TestWithParam<Operation> {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new testutil::TempDir;
    db_ = "/" + crashfx::DbName("points");
    crashfx::CreateCatalogue(fixtures_->path() + "/plain", db_.substr(1), kRecords);
    crashfx::CopyFiles(fixtures_->path() + "/plain", fixtures_->path() + "/stale");
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), fixtures_->path() + "/stale" + db_);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(crashfx::RewriteRecord(sp.get(), kStale, 1, false).ok());
    ASSERT_TRUE(crashfx::RewriteRecord(sp.get(), kStale, 2, false).ok());
    // Splits must reach the node levels too.
    const invtest::InvCheckReport shape = invtest::CheckInvFiles(fixtures_->path() + "/plain" + db_);
    ASSERT_EQ(crashfx::Summary(shape.problems), "");
    ASSERT_GE(shape.nodeLevels, 2) << shape.leaves << " leaves";

    // The bulk-loaded copy: the same records, the inverted file written
    // afresh from their terms (and nothing else beside the records).
    const std::string bulk = fixtures_->path() + "/bulk";
    std::filesystem::create_directories(bulk);
    for (const char* ext : {".mst", ".xrf", ".fst", ".stw"})
      std::filesystem::copy_file(fixtures_->path() + "/plain" + db_ + ext, bulk + db_ + ext);
    invtest::Index index;
    crashfx::SpacePtr plain = crashfx::OpenSpace(app.get(), fixtures_->path() + "/plain" + db_);
    ASSERT_TRUE(plain);
    for (const auto& t : crashfx::ExpectedIndex(plain.get(), app.get())) index.push_back({t.first, t.second});
    invtest::Normalize(index);
    ASSERT_GT(std::count_if(index.begin(), index.end(),
                            [](const invtest::TermPostings& t) { return t.postings.size() >= 12; }),
              5);
    invtest::BuildOptions options;
    options.specialFrom = 12;     // lists this long and longer take the special layout,
    options.segmentPostings = 5;  // in segments of five postings
    invtest::BuildInv(bulk + db_, index, options);
    const invtest::InvCheckReport built = invtest::CheckInvFiles(bulk + db_);
    ASSERT_EQ(crashfx::Summary(built.problems), "");
    ASSERT_EQ(built.index, index);
    ASSERT_GE(built.nodeLevels, 2);
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static std::string Fixture(Base base) {
    return fixtures_->path() + (base == Base::kStale ? "/stale" : base == Base::kBulk ? "/bulk" : "/plain");
  }

  static testutil::TempDir* fixtures_;
  static std::string db_;  // "/" and the database name
};
testutil::TempDir* CrashPoints::fixtures_ = nullptr;
std::string CrashPoints::db_;

// The repair (ii): one further write of the record with index update (a new
// record that never got in is written again, one that did is written anew).
Problems RewriteAgain(const std::string& path, const Operation& op, RecordsAllowed& allowed) {
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  if (!sp) return {"the database does not open for the repair"};
  // A new record whose entry the killed write left is a finished write,
  // counted by the first change under the database's mutex: whether it got
  // in shows after one (here one that changes nothing else).
  if (kavro_32::KavroRecUnLockTime(sp.get(), 1, 5) != kOk) return {"the database does not take a change"};
  const bool exists = kavro_32::Kavromaxmfn(sp.get()) > op.repairMfn;
  const crashfx::WriteResult r = exists ? crashfx::RewriteRecord(sp.get(), op.repairMfn, op.repairGen)
                                        : crashfx::AddRecord(sp.get(), op.repairMfn, 0);
  allowed.minCount = allowed.maxCount = std::max(kRecords, op.repairMfn);
  allowed.gens[op.repairMfn] = {exists ? op.repairGen : 0};
  if (r.ok()) return {};
  return {"repair: the further write gave " + std::to_string(r.rc) + ", write " + std::to_string(r.write) +
          ", index " + std::to_string(r.index)};
}

Problems LockAndUnlock(const std::string& path) {
  crashfx::AppPtr app = crashfx::MakeApp();
  crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
  if (!sp) return {"the database does not open to be locked"};
  if (kavro_32::KavroLockDBTime(sp.get(), 5) != kOk || kavro_32::KavroUnLockDBTime(sp.get(), 5) != kOk)
    return {"the database does not lock"};
  return {};
}

TEST_P(CrashPoints, IndexConvergesAfterAKillAtEveryWrite) {
  const Operation& op = GetParam();
  testutil::TempDir work;
  const std::string report = work.file("writes.txt");

  // Count the writes of the whole operation.
  crashfx::CopyFiles(Fixture(op.base), work.file("count"));
  const crashfx::RunResult counted = crashfx::RunDriver(work.file("count") + db_, op.args, 0, report);
  ASSERT_EQ(counted.exitCode, 0) << "the operation itself fails";
  const long writes = static_cast<long>(counted.writes.size());
  ASSERT_GT(writes, 0) << "the shim saw no write";
  RecordProperty("writes", static_cast<int>(writes));
  std::string list;
  for (const std::string& w : counted.writes) list += (list.empty() ? "" : "; ") + w;
  RecordProperty("write_list", list);
  RecordsAllowed done = op.afterKill;
  done.minCount = done.maxCount = op.repairMfn == kNew ? kNew : kRecords;
  if (op.repairMfn == kTarget) done.gens[kTarget] = {1};
  EXPECT_EQ(crashfx::Summary(crashfx::CheckDatabase(work.file("count") + db_, done)), "")
      << "the operation completed without a kill";
  EXPECT_EQ(crashfx::Summary(testdb::MasterFileProblems(work.file("count") + db_)), "");

  int failedPoints = 0;
  for (long n = 1; n <= writes; ++n) {
    const std::string at = op.name + ", killed before write " + counted.writes[n - 1];
    // Scratch directories of their own take the change counters of their
    // files along when they go.
    testutil::TempDir crashedDir, secondDir;
    const std::string crashed = crashedDir.path();
    crashfx::CopyFiles(Fixture(op.base), crashed);
    const crashfx::RunResult run = crashfx::RunDriver(crashed + db_, op.args, n, report);
    ASSERT_TRUE(run.killed) << at << ": the operation ended on its own (" << run.exitCode << ")";
    ASSERT_EQ(static_cast<long>(run.writes.size()), n) << at << ": the writes differ from the counted run";

    // Repair (ii) works on a copy of the state the kill left, repair (i) on
    // the state itself.
    const std::string second = secondDir.path();
    crashfx::CopyFiles(crashed, second);

    bool failed = false;
    // Nothing torn, nothing completed lost, before anyone repairs anything.
    Problems p;
    {
      crashfx::AppPtr app = crashfx::MakeApp();
      crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), crashed + db_);
      ASSERT_TRUE(sp) << at << ": the database does not open";
      crashfx::CheckRecords(sp.get(), op.afterKill, p);
    }
    if (!p.empty()) {
      failed = true;
      ADD_FAILURE() << at << ", before repair:" << crashfx::Summary(p);
    }

    RecordsAllowed afterRewrite = op.afterKill;
    p = RewriteAgain(second + db_, op, afterRewrite);
    if (p.empty()) p = crashfx::CheckDatabase(second + db_, afterRewrite);
    if (p.empty()) p = testdb::MasterFileProblems(second + db_);
    if (!p.empty()) {
      failed = true;
      ADD_FAILURE() << at << ", repaired by a further write:" << crashfx::Summary(p);
    }

    p = crashfx::ReindexNotActualised(crashed + db_);
    if (p.empty()) p = crashfx::CheckDatabase(crashed + db_, op.afterKill);
    // Any change under the database's mutex puts the master file right,
    // also where nothing was left to re-index: here the lock that a
    // maintenance run takes first.
    if (p.empty()) p = LockAndUnlock(crashed + db_);
    if (p.empty()) p = testdb::MasterFileProblems(crashed + db_);
    if (!p.empty()) {
      failed = true;
      ADD_FAILURE() << at << ", repaired by re-indexing:" << crashfx::Summary(p);
    }
    failedPoints += failed;
  }
  EXPECT_EQ(failedPoints, 0) << op.name << ": " << failedPoints << " of " << writes << " crash points fail";
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashPoints, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

// The structural check itself: sound files pass, each kind of damage is named.
TEST(InvFileCheck, AcceptsSoundFilesAndNamesDamage) {
  testutil::TempDir dir;
  const std::string path = crashfx::CreateCatalogue(dir.path(), crashfx::DbName("check"), 12);
  invtest::InvCheckReport sound = invtest::CheckInvFiles(path);
  EXPECT_EQ(crashfx::Summary(sound.problems), "");
  ASSERT_GT(sound.index.size(), 20u);

  // A bulk-loaded layout with long lists in the special layout and several
  // levels of nodes.
  invtest::Index big;
  for (int t = 0; t < 600; ++t) {
    invtest::TermPostings tp{"TERM" + std::to_string(100000 + t * 7), {}};
    for (uint32_t m = 1; m <= (t % 50 == 0 ? 700u : 2u); ++m) tp.postings.push_back(invtest::Words{m, 1, 1, 1});
    big.push_back(tp);
  }
  invtest::Normalize(big);
  invtest::BuildInv(dir.file("bulk"), big);
  const invtest::InvCheckReport bulk = invtest::CheckInvFiles(dir.file("bulk"));
  EXPECT_EQ(crashfx::Summary(bulk.problems), "");
  EXPECT_EQ(bulk.index, big);

  struct Damage {
    const char* name;
    const char* ext;
    int64_t offset;  // of a big-endian word
    int32_t value;
  };
  const int64_t firstSegment = invtest::GetBE32(crashfx::ReadBytes(dir.file("bulk.l01")), 20);
  const Damage damages[] = {
      {"count above the chain", ".ifp", firstSegment + 8, 3},
      {"leaf chain broken", ".l01", 8, 3},
      {"leaf number wrong", ".l01", 2048, 7},
      {"segment past the data", ".l01", 20, 0x7ffffff0},
      {"root out of range", ".n01", 0, 9999},
      {"special items out of order", ".ifp", firstSegment + 20, 100000},
  };
  for (const Damage& d : damages) {
    const std::string file = dir.file("bulk") + d.ext;
    const std::string good = crashfx::ReadBytes(file);
    std::string bad = good;
    invtest::PutBE32(bad, static_cast<size_t>(d.offset), d.value);
    crashfx::WriteBytes(file, bad);
    EXPECT_FALSE(invtest::CheckInvFiles(dir.file("bulk")).problems.empty()) << d.name;
    crashfx::WriteBytes(file, good);
  }
}

}  // namespace
