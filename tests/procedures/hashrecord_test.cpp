// The record digest over shelf records built here.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MD5.h"
#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "master_file.h"
#include "procedures.h"

namespace {

// Puts fields on a shelf and compares the digest that HashRecord makes with the MD5 of the same
// text written out by hand. SetUp creates a database, opens it and prepares shelf 0; a test then
// adds fields and calls Hash. No test writes its record to the database, so the digest depends on
// the shelf alone.
class HashRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = app::kavro_app_init();
    const std::string path = dir_.path() + "/db";
    ASSERT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
    space_ = kavro_32::Kavroinit(ctx_);
    ASSERT_EQ(kavro_32::Kavroinitmst(space_, path.c_str(), 2), 0);
    kavro_32::Kavronewrec(space_, 0);
  }
  void TearDown() override {
    kavro_32::Kavroclose(space_);
    app::kavro_app_close(ctx_);
  }
  std::string Hash(int shelf = 0) {
    // Starts non-empty, so that a call which leaves the digest untouched fails the comparisons.
    std::string digest = "stale";
    kavro_server_proc::HashRecord(space_, shelf, digest);
    return digest;
  }

  testutil::TempDir dir_;
  app::KavroAppContext* ctx_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
};

TEST_F(HashRecordTest, DigestsTagsAndValuesInDirectoryOrder) {
  kavro_32::Kavrofldadd(space_, 0, 10, 0, "a");
  kavro_32::Kavrofldadd(space_, 0, 200, 0, "b");
  // Tag number and value are joined without separators: 10 and "a", then 200 and "b", give
  // 10a200b.
  EXPECT_EQ(Hash(), md5("10a200b"));
  EXPECT_EQ(Hash().size(), 32u);

  // The same fields in another order are another record.
  kavro_32::Kavronewrec(space_, 1);
  kavro_32::Kavrofldadd(space_, 1, 200, 0, "b");
  kavro_32::Kavrofldadd(space_, 1, 10, 0, "a");
  EXPECT_EQ(Hash(1), md5("200b10a"));
}

TEST_F(HashRecordTest, ValuesAreHashedAsBytesIncludingMultibyteText) {
  const std::string cyr = "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0";  // UTF-8 text
  kavro_32::Kavrofldadd(space_, 0, 245, 0, cyr.c_str());
  EXPECT_EQ(Hash(), md5("245" + cyr));
}

TEST_F(HashRecordTest, RecordWithoutFieldsOrMissingShelfHashesEmptyInput) {
  EXPECT_EQ(Hash(), md5(""));
  // Shelf 7 was never prepared by Kavronewrec here.
  EXPECT_EQ(Hash(7), md5(""));
}

}  // namespace
