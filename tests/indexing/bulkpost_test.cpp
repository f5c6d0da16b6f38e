// Applying files of link lines to the inverted file.

#include <string>

#include <gtest/gtest.h>

#include "PathUtil.h"
#include "backup_inv.h"
#include "kavro_32_lock.h"
#include "recif_fixture.h"

namespace {

using recif_test::Dump;
using recif_test::IndexDb;
using recif_test::Posting;

class BulkPostTest : public ::testing::Test {
 protected:
  void TearDown() override { kavro_32::inv::SetWriteFaultForTesting(nullptr); }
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

}  // namespace
