// Host-hook setters and the database-name service.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "Xpft.h"

namespace {

// Checks that callbacks installed through one space take effect for the whole context, that a term
// callback can alter the caller's buffer, and which name is reported for a database. Each test
// creates its databases in a temporary directory and opens them with Open, which records every
// space for TearDown to close. Calls is handed to RecordHook as the user pointer, so a test can
// see how often the hook ran and for which record.
struct Calls {
  int record = 0;
  int lastMfn = 0;
};

// The fixed 77 lets a test tell the hook's answer from the engine's own result. The user pointer
// must be a valid Calls.
int RecordHook(void* user, kavro_01::TKavroSpace*, int, int mfn) {
  auto* calls = static_cast<Calls*>(user);
  ++calls->record;
  calls->lastMfn = mfn;
  return 77;
}

// Ignores the user pointer, so it can be installed with null.
int FindHook(void*, kavro_01::TKavroSpace*, std::string& term) {
  term = "HOOKED";
  return -202;
}

class XpftHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = app::kavro_app_init(); }
  // Spaces are closed before the context they were created on.
  void TearDown() override {
    for (auto* s : spaces_) kavro_32::Kavroclose(s);
    app::kavro_app_close(ctx_);
  }
  // The space is recorded before the files are opened, so TearDown closes it even when an
  // expectation here fails.
  kavro_01::TKavroSpace* Open(const std::string& path) {
    auto* sp = kavro_32::Kavroinit(ctx_);
    spaces_.push_back(sp);
    EXPECT_EQ(kavro_32::Kavroinitterm(sp, path.c_str()), 0);
    EXPECT_EQ(kavro_32::Kavroinitmst(sp, path.c_str(), 1), 0);
    return sp;
  }
  // The caller owns the returned C string and releases it with free. Null becomes "<null>" to keep
  // it distinct from an empty name.
  std::string DbName(kavro_01::TKavroSpace* sp) {
    char* name = xpft::Kavro_DbName(sp);
    std::string out = name ? name : "<null>";
    std::free(name);
    return out;
  }

  testutil::TempDir dir_;
  app::KavroAppContext* ctx_ = nullptr;
  std::vector<kavro_01::TKavroSpace*> spaces_;
};

TEST_F(XpftHooksTest, InstalledHookServesEverySpaceOfTheContextUntilRemoved) {
  const std::string a = dir_.path() + "/a";
  const std::string b = dir_.path() + "/b";
  ASSERT_EQ(kavro_32::KavroinitNewDB(a.c_str()), 1);
  ASSERT_EQ(kavro_32::KavroinitNewDB(b.c_str()), 1);
  auto* spA = Open(a);
  auto* spB = Open(b);

  Calls calls;
  // Installed through spA but exercised through spB: the hook belongs to the shared context.
  xpft::Kavro_SetKavroRecordHandler(spA, &RecordHook, &calls);
  EXPECT_EQ(kavro_32::KavroRecord_base(spB, 0, 12, false, true), 77);
  EXPECT_EQ(calls.record, 1);
  EXPECT_EQ(calls.lastMfn, 12);
  // Without the use-hook flag the engine does the work itself.
  EXPECT_NE(kavro_32::KavroRecord_base(spA, 0, 12, false, false), 77);
  EXPECT_EQ(calls.record, 1);

  // Passing a null function also clears the stored user data, even though &calls is supplied
  // again.
  xpft::Kavro_SetKavroRecordHandler(spA, nullptr, &calls);
  EXPECT_FALSE(ctx_->hooks.record);
  EXPECT_EQ(ctx_->hooks.record.userData, nullptr);
  EXPECT_NE(kavro_32::KavroRecord_base(spA, 0, 12, false, true), 77);
  EXPECT_EQ(calls.record, 1);
}

TEST_F(XpftHooksTest, TermHookMayRewriteTheTerm) {
  const std::string a = dir_.path() + "/a";
  ASSERT_EQ(kavro_32::KavroinitNewDB(a.c_str()), 1);
  auto* sp = Open(a);
  xpft::Kavro_SetKavroFindHandler(sp, &FindHook, nullptr);
  // The hook's longer term is copied back into this buffer, so it needs room for more than "ANY".
  char term[256] = "ANY";
  EXPECT_EQ(kavro_32::Kavrofind_base(sp, term, true), -202);
  EXPECT_STREQ(term, "HOOKED");
  xpft::Kavro_SetKavroFindHandler(sp, nullptr, nullptr);
}

TEST_F(XpftHooksTest, DbNameOfCatalogueAndCompanion) {
  const std::string books = dir_.path() + "/books";
  ASSERT_EQ(kavro_32::KavroinitNewDB(books.c_str()), 1);
  // Make it a plus database with its full-text companion.
  const int fd = ::open((books + ".mst").c_str(), O_WRONLY);
  const uint32_t plus = htonl(65552);
  // Overwrites four bytes at offset 24 of the existing file; in network order 65552 is stored as
  // 00 01 00 10.
  ASSERT_EQ(::pwrite(fd, &plus, 4, 24), 4);
  ::close(fd);
  ASSERT_EQ(::mkdir((dir_.path() + "/books--text").c_str(), 0755), 0);
  const std::string ft = dir_.path() + "/books--text/text";
  ASSERT_EQ(kavro_32::KavroinitNewDB(ft.c_str()), 1);

  auto* sp = Open(books);
  ASSERT_NE(sp->ftSpace, nullptr);
  EXPECT_EQ(DbName(sp), "books");
  // The companion is named after its directory, not after its file "text".
  EXPECT_EQ(DbName(sp->ftSpace), "books--text");

  auto* empty = kavro_32::Kavroinit(ctx_);
  spaces_.push_back(empty);
  // A space with no database opened has an empty name, while a null space has none at all.
  EXPECT_EQ(DbName(empty), "");
  EXPECT_EQ(xpft::Kavro_DbName(nullptr), nullptr);
}

}  // namespace
