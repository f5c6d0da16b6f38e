// Applying files of link lines to the inverted file.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathUtil.h"
#include "inv_io.h"
#include "locks.h"
#include "recif_fixture.h"

namespace {

using recif_test::Dump;
using recif_test::IndexDb;
using recif_test::Posting;

class BulkPostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kavro_32::inv::SetWriteFaultForTesting(nullptr);
    recif::SetLinkBatchForTesting(0);
  }
  std::string File(const std::string& text) {
    const std::string path = dir_.file("links.lk1");
    recif_test::WriteText(path, text);
    return path;
  }
  bool Exists(const std::string& path) { return utils::PathUtil::IsFile(path); }

  testutil::TempDir dir_;
  IndexDb db_{dir_.path(), "cells", {}};
};

TEST_F(BulkPostTest, LinesAreInsertedAndDeleted) {
  const std::string lines =
      "5 7 1 1 0 0 0 0 ABC\r\n"  // an ordinary database reads four numbers
      "3 1 1 2 ZEBRA\n"
      "\n"
      "nospace\n"
      "1 2 3\n"
      "9 9 9 9 \n"            // empty term
      "x 1 1 1 NOTNUM\n";     // a token that is no number counts as 0
  const std::string path = File(lines);
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(db_.Index(), (Dump{{"0 0 0 0 ABC", {Posting{5, 7, 1, 1}}},
                              {"NOTNUM", {Posting{0, 1, 1, 1}}},
                              {"ZEBRA", {Posting{3, 1, 1, 2}}}}));

  const std::string del = File("3 1 1 2 ZEBRA\n0 1 1 1 NOTNUM\n");
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), del.c_str(), true), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"0 0 0 0 ABC", {Posting{5, 7, 1, 1}}}}));
}

TEST_F(BulkPostTest, LongTermsAreCutAndMissingFilesAreDone) {
  std::string term;
  for (int i = 0; i < 150; ++i) term += "Ж";
  const std::string path = File("1 1 1 1 " + term + "\n");
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false), 0);
  const Dump index = db_.Index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.begin()->first.size(), 252u);
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), dir_.file("absent").c_str(), false), 0);
}

TEST_F(BulkPostTest, ManyLinesInFileOrder) {
  std::string text;
  const int n = 3000;
  text.reserve(static_cast<size_t>(n) * 16);
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + " 1 1 1 T" + std::to_string(i % 3) + "\n";
  const std::string path = File(text);
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false), 0);
  const Dump index = db_.Index();
  ASSERT_EQ(index.size(), 3u);
  size_t total = 0;
  for (const auto& t : index) total += t.second.size();
  EXPECT_EQ(total, static_cast<size_t>(n));
}

TEST_F(BulkPostTest, LockedDatabaseLeavesTheFile) {
  const std::string path = File("1 1 1 1 A\n");
  recif_test::SpacePtr other = db_.Open();
  ASSERT_EQ(kavro_32::KavroLockDBTime(other.get(), 1), 0);
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false), -300);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(db_.Index().empty());
  ASSERT_EQ(kavro_32::KavroUnLockDBTime(other.get(), 1), 0);
}

int g_writesLeft = 0;
bool FailOnce(int) { return g_writesLeft-- == 0; }

TEST_F(BulkPostTest, FailureIsReportedAndTheRestIsKept) {
  // Line A goes in first; the file's first line fails at its first write.
  const std::string first = File("1 1 1 1 A\n");
  ASSERT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), first.c_str(), false), 0);
  const std::string path = File("2 1 1 1 B\n3 1 1 1 C\n");
  g_writesLeft = 0;
  kavro_32::inv::SetWriteFaultForTesting(&FailOnce);
  const int rc = recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false);
  kavro_32::inv::SetWriteFaultForTesting(nullptr);
  EXPECT_NE(rc, 0);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(recif_test::ReadText(path), "2 1 1 1 B\n3 1 1 1 C\n");
  EXPECT_EQ(db_.Index(), (Dump{{"A", {Posting{1, 1, 1, 1}}}}));

  // Applying the kept file again completes the work exactly once.
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(db_.space(), path.c_str(), false), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(db_.Index(), (Dump{{"A", {Posting{1, 1, 1, 1}}}, {"B", {Posting{2, 1, 1, 1}}},
                              {"C", {Posting{3, 1, 1, 1}}}}));
}

// ---- batches --------------------------------------------------------------

// A link file whose n postings are split into batches of kBatch; posting i
// (1-based) is "i 1 1 1 T<i % 7>". A line the update skips stands after
// every 40th posting, so batches count postings, not lines.
constexpr int kBatch = 100;

struct LinkFile {
  std::string text;
  std::vector<size_t> start;  // byte offset of posting i's line, at [i - 1]

  explicit LinkFile(int n) {
    for (int i = 1; i <= n; ++i) {
      start.push_back(text.size());
      text += std::to_string(i) + " 1 1 1 T" + std::to_string(i % 7) + (i % 3 ? "\n" : "\r\n");
      if (i % 40 == 0) text += "skipped\n";
    }
  }
  // The text of the first k postings.
  std::string Head(int k) const {
    return text.substr(0, static_cast<size_t>(k) < start.size() ? start[k] : text.size());
  }
};

// The index holding the postings first..last (others none).
Dump Postings(int first, int last) {
  Dump d;
  for (int i = first; i <= last; ++i)
    d["T" + std::to_string(i % 7)].push_back(Posting{static_cast<uint32_t>(i), 1, 1, 1});
  return d;
}

int g_writes = 0;
bool CountWrite(int) {
  ++g_writes;
  return false;
}

// Inverted-file writes made by applying the first k postings of the file to
// a fresh database (holding all of the file's postings first when deleting).
// The engine is deterministic, so the same run on the database under test
// makes the same writes: failing the next write fails posting k + 1.
int WritesOfHead(const std::string& dir, const LinkFile& file, int k, bool del) {
  IndexDb probe(dir, "probe", {});
  const std::string path = dir + "/probe.lk1";
  if (del) {
    recif_test::WriteText(path, file.text);
    EXPECT_EQ(recif::KavroRecIfUpdateFullText(probe.space(), path.c_str(), false), 0);
  }
  recif_test::WriteText(path, file.Head(k));
  g_writes = 0;
  kavro_32::inv::SetWriteFaultForTesting(&CountWrite);
  EXPECT_EQ(recif::KavroRecIfUpdateFullText(probe.space(), path.c_str(), del), 0);
  kavro_32::inv::SetWriteFaultForTesting(nullptr);
  return g_writes;
}

TEST_F(BulkPostTest, FailureInALaterBatchKeepsExactlyTheLinesNotApplied) {
  struct Case {
    int postings;
    int failing;  // the posting whose change fails
    bool del;
  } const cases[] = {
      {250, 101, false},  // first posting of the second batch
      {250, 100, false},  // last posting of the first batch: the later batches are never read
      {250, 240, false},  // inside the last, partial batch
      {200, 200, false},  // the file ends exactly at a batch boundary
      {250, 150, true},   // deleting
  };
  recif::SetLinkBatchForTesting(kBatch);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("postings " + std::to_string(c.postings) + ", failing " + std::to_string(c.failing) +
                 (c.del ? ", deleting" : ", inserting"));
    testutil::TempDir dir;
    IndexDb db(dir.path(), "cells" + std::to_string(++n), {});
    const LinkFile file(c.postings);
    const std::string path = dir.file("links.lk1");
    if (c.del) {
      recif_test::WriteText(path, file.text);
      ASSERT_EQ(recif::KavroRecIfUpdateFullText(db.space(), path.c_str(), false), 0);
    }
    g_writesLeft = WritesOfHead(dir.path(), file, c.failing - 1, c.del);
    recif_test::WriteText(path, file.text);
    kavro_32::inv::SetWriteFaultForTesting(&FailOnce);
    const int rc = recif::KavroRecIfUpdateFullText(db.space(), path.c_str(), c.del);
    kavro_32::inv::SetWriteFaultForTesting(nullptr);
    EXPECT_NE(rc, 0);

    // A batch is one index transaction: the failing one is applied not at
    // all, every batch before it once. The file keeps the failing batch's
    // lines and all after them, including the lines of batches not yet read.
    const int kept = (c.failing - 1) / kBatch * kBatch + 1;
    ASSERT_TRUE(Exists(path));
    EXPECT_EQ(recif_test::ReadText(path), file.text.substr(file.start[kept - 1]));
    EXPECT_EQ(db.Index(), c.del ? Postings(kept, c.postings) : Postings(1, kept - 1));

    // Applying the kept file completes the work exactly once.
    EXPECT_EQ(recif::KavroRecIfUpdateFullText(db.space(), path.c_str(), c.del), 0);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(db.Index(), c.del ? Dump{} : Postings(1, c.postings));
  }
}

}  // namespace
