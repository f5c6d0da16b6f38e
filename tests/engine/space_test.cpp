// Database spaces: creation and closing, shelf arrays, dummy and client
// spaces, character tables.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

// These tests follow a space from creation to closing. Kavroinit makes a space bound to an
// application context but with no master file; opening a database, the dummy set-up or the client
// set-up then gives it shelves. The shelf tests go on to resize that array and check which
// contents survive. The space keeps a plain pointer to its context, so each test declares the
// context first and it is destroyed last.
TEST(Space, FreshSpaceHoldsEmptyBuffersAndLists) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testdb::SpacePtr sp(Kavroinit(ctx.get()));
  ASSERT_TRUE(sp);
  EXPECT_STREQ(sp->out, "");
  EXPECT_STREQ(sp->fmtText, "");
  EXPECT_STREQ(sp->readBuf, "");
  EXPECT_EQ(sp->outCap, 32000);
  EXPECT_EQ(sp->readBufCap, 32000);
  EXPECT_EQ(sp->mst, nullptr);
  EXPECT_NE(sp->ifsLists, nullptr);
  EXPECT_EQ(sp->mstParts[0].mstHandle, -1);
  EXPECT_EQ(sp->app, ctx.get());

  // The flag is set after the first space exists, so it can only show in a space made from here
  // on.
  ctx->ignoreIfs = true;
  testdb::SpacePtr noIfs(Kavroinit(ctx.get()));
  EXPECT_EQ(noIfs->ifsLines, nullptr);
  EXPECT_EQ(noIfs->ifsMethods, nullptr);
  EXPECT_EQ(noIfs->ifsFieldTags, nullptr);
  EXPECT_EQ(noIfs->ifsLists, nullptr);
  // Closing null has no result to check; the test passes if the call returns.
  Kavroclose(nullptr);
}

TEST(Space, ShelfArrayResizes) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testutil::TempDir dir;
  testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), testdb::CreateDb(dir.path(), "db"), 5);
  ASSERT_TRUE(sp);
  // Each shelf stores its own number in field 1, so the checks after a resize can tell the shelves
  // apart.
  for (int i = 0; i < 5; ++i) Kavrofldadd(sp.get(), i, 1, 0, std::to_string(i).c_str());
  Kavrofldadd(sp.get(), 0, 2, 0, std::string(50000, 'x').c_str());  // shelf 0 grows
  const int grown = sp->mst->shelves[0].capacity;
  ASSERT_EQ(KavroInitAltShelf(sp.get(), 7), kOk);
  EXPECT_EQ(sp->shelfCount, 7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(Kavrofield(sp.get(), i, 1, "")), std::to_string(i));
  EXPECT_EQ(sp->mst->shelves[6].capacity, grown);  // new shelves take shelf 0's capacity
  EXPECT_EQ(Kavroversion(sp.get(), 6), 1);
  EXPECT_EQ(Kavrorecstatus(sp.get(), 6, 0), kavro_01::ST_LAST);

  // Shrinking from 7 to 2 drops the tail and keeps shelves 0 and 1.
  ASSERT_EQ(KavroInitAltShelf(sp.get(), 2), kOk);
  EXPECT_EQ(std::string(Kavrofield(sp.get(), 1, 1, "")), "1");
  // Zero shelves is a valid size; even index 0 is then out of range.
  ASSERT_EQ(KavroInitAltShelf(sp.get(), 0), kOk);
  EXPECT_EQ(sp->shelfCount, 0);
  EXPECT_EQ(Kavrofldadd(sp.get(), 0, 1, 0, "x"), kBadShelf);
  // With no shelf 0 left to copy from, the capacity falls back to 32000 rather than the grown
  // value.
  ASSERT_EQ(KavroInitAltShelf(sp.get(), 3), kOk);
  EXPECT_EQ(sp->mst->shelves[2].capacity, 32000);

  testdb::SpacePtr bare(Kavroinit(ctx.get()));
  EXPECT_EQ(KavroInitAltShelf(bare.get(), 3), kNotOpen);
  EXPECT_EQ(KavroInitAltShelf(nullptr, 3), kNotOpen);
}

TEST(Space, DummySpaceHasOneEmptyShelfAndNoFiles) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testdb::SpacePtr sp(Kavroinit(ctx.get()));
  ASSERT_EQ(KavroInitSpaceDummy(sp.get()), kOk);
  EXPECT_EQ(sp->shelfCount, 1);
  EXPECT_STREQ(sp->mstPath, "");
  EXPECT_EQ(sp->mst->mstHandle, -1);
  EXPECT_EQ(Kavroversion(sp.get(), 0), 0);
  EXPECT_EQ(Kavrorecstatus(sp.get(), 0, 0), 0);
  EXPECT_EQ(sp->mst->shelves[0].capacity, 32000);
  EXPECT_EQ(KavroRecord(sp.get(), 0, 1), kFileError);  // no files behind it
  // Fields can still be edited in memory, although reading a record fails.
  ASSERT_EQ(Kavrofldadd(sp.get(), 0, 5, 0, "scratch"), kOk);
}

TEST(Space, ClientSpacesGetTheirCompanionByName) {
  testdb::AppPtr ctx = testdb::MakeApp();
  ctx->clientMode = true;
  struct Case {
    const char* name;
    // The companion is the lower-cased name plus "--text", so "BOOKS" gives "books--text". A name
    // already ending in that suffix, in any case, gets none.
    const char* companion;  // null: none
  } cases[] = {{"BOOKS", "books--text"}, {"Books--TEXT", nullptr}, {"x--Text", nullptr}};
  for (const Case& c : cases) {
    testdb::SpacePtr sp(Kavroinit(ctx.get()));
    ASSERT_EQ(KavroInitSpace_client(sp.get(), c.name, 5), kOk) << c.name;
    EXPECT_TRUE(sp->isPlus);
    EXPECT_STREQ(sp->mstPath, c.name);
    EXPECT_EQ(sp->shelfCount, 5);
    EXPECT_EQ(Kavroversion(sp.get(), 4), 1);
    if (c.companion) {
      ASSERT_NE(sp->ftSpace, nullptr) << c.name;
      EXPECT_STREQ(sp->ftSpace->mstPath, c.companion);
      EXPECT_TRUE(sp->ftSpace->isFtCompanion);
      EXPECT_EQ(sp->ftSpace->shelfCount, 5);
    } else {
      EXPECT_EQ(sp->ftSpace, nullptr) << c.name;
    }
  }
  testdb::SpacePtr none(Kavroinit(ctx.get()));
  ASSERT_EQ(KavroInitSpace_client(none.get(), "db", 0), kOk);
  EXPECT_EQ(none->shelfCount, 0);
}

TEST(Space, CharacterTablesAreCopiedFromTheContext) {
  testdb::AppPtr ctx = testdb::MakeApp();
  // The tables are indexed by character code minus one: 'a' is 97 and uses slot 96.
  ctx->ucTab['a' - 1] = 'A';
  ctx->alphaTab['a' - 1] = 1;
  testdb::SpacePtr sp(Kavroinit(ctx.get()));
  EXPECT_EQ(sp->ucTab['a' - 1], 0);  // filled only on request
  KavroInitUACTAB(sp.get());
  EXPECT_EQ(sp->ucTab['a' - 1], 'A');
  EXPECT_EQ(sp->alphaTab['a' - 1], 1);
}

TEST(Space, ReopeningReplacesTheMasterFile) {
  testdb::AppPtr ctx = testdb::MakeApp();
  testutil::TempDir dir;
  const std::string a = testdb::CreateDb(dir.path(), "a"), b = testdb::CreateDb(dir.path(), "b");
  testdb::SpacePtr sp = testdb::OpenDb(ctx.get(), a, 2);
  testdb::AddRecord(sp.get(), {{1, "in a"}});
  // The same space is opened again without being closed. Its shelf count drops from 2 to 1, and
  // the highest MFN is that of b, to which nothing was added.
  ASSERT_EQ(Kavroinitmst(sp.get(), b.c_str(), 1), kOk);
  EXPECT_EQ(sp->shelfCount, 1);
  EXPECT_EQ(Kavromaxmfn(sp.get()), 1);
  ASSERT_EQ(KavroInitSpaceDummy(sp.get()), kOk);
  EXPECT_STREQ(sp->mstPath, "");
}

}  // namespace
