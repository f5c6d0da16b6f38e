// A field-selection table run as XPFT builds the same dictionary as the
// same table run as classic formats: record by record with index update
// and in a whole build; record reformatting builds the same records.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../indexing/bulk_fixture.h"
#include "../indexing/recif_fixture.h"
#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "fields.h"
#include "locks.h"
#include "bulk_build.h"
#include "exchange.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"
#include "Xpft.h"

namespace xpft {
namespace test {
namespace {

using recif_test::Fields;
using recif_test::IndexDb;

// Lines of every indexing method that both languages write alike.
const std::vector<std::string> kFst = {
    "1 0 v200^a",
    "2 0 (v700^a/)",
    "3 4 v200^e",
    "4 2 (v606^a'<'v606^b'>')",
    "5 3 '/'v210^a'/'",
    "6 8 '!K=!'v606^a",
    "7 0 (v10+|%|)",
    "8 6 '/T=/<'v200^a'>'",
    "9 0 v210^d*2.2",
};

Fields RecordFields(std::mt19937& gen, int i) {
  static const char* words[] = {"история", "война", "мир", "physics", "chemistry", "Ж", "lorem", "ipsum",
                                "dolor",   "sit",   "amet", "ёлка",   "кот",       "AB", "ABC", "zebra"};
  std::uniform_int_distribution<int> w(0, 15), n(1, 4);
  auto phrase = [&] {
    std::string text;
    for (int k = n(gen); k > 0; --k) text += std::string(words[w(gen)]) + " ";
    return text;
  };
  Fields f = {{200, "^a" + phrase() + "^e" + phrase()},
              {210, "^a" + std::string(words[w(gen)]) + "^d19" + std::to_string(10 + i % 90)}};
  for (int k = n(gen); k > 1; --k) f.push_back({700, "^a" + phrase()});
  for (int k = n(gen); k > 1; --k) f.push_back({606, "^a" + phrase() + "^b" + words[w(gen)]});
  for (int k = n(gen); k > 2; --k) f.push_back({10, words[w(gen)]});
  return f;
}

class FstTwin : public ::testing::Test {
 protected:
  // The database "name" with kFst, its formats run as XPFT (with the
  // record-cache option) or classic (option -1).
  std::unique_ptr<IndexDb> Db(const std::string& name, int option) {
    auto db = std::make_unique<IndexDb>(dir_.path(), name, kFst);
    InstallRuntimeServices(db->app());
    if (option >= 0) fmt_64::kavro_enable_xpft(db->app(), true, option);
    return db;
  }
  // Writes records with index update, then rewrites some of them.
  static void Fill(IndexDb& db) {
    std::mt19937 gen(11);
    for (int i = 1; i <= 40; ++i) db.Add(RecordFields(gen, i));
    for (int mfn = 3; mfn <= 40; mfn += 7) EXPECT_EQ(db.Rewrite(mfn, RecordFields(gen, mfn)), 0);
  }
  // Extraction, sort and load of the whole database.
  static void Build(IndexDb& db, const std::string& base) {
    bulk_test::Ctx ctx(db.app());
    ctx->mode = 0;
    ctx->processCount = 1;
    ASSERT_EQ(kavroa::Multi_KavroRecTerms(ctx.get(), db.space(), db.path(), base), 0);
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), 0);
    ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base), 0);
  }

  testutil::TempDir dir_;
  LogCapture log_;
};

TEST_F(FstTwin, SameDictionary) {
  auto classic = Db("classic", -1);
  Fill(*classic);
  const recif_test::Dump expected = classic->Index();
  ASSERT_GT(expected.size(), 50u);
  for (int option : {0, 1, 2}) {
    auto xpft = Db("xpft" + std::to_string(option), option);
    Fill(*xpft);
    EXPECT_EQ(xpft->Index(), expected) << "written with option " << option;
    Build(*xpft, dir_.path() + "/build" + std::to_string(option));
    EXPECT_EQ(xpft->Index(), expected) << "built with option " << option;
  }
}

// A line that fails fails the record's index update, as a classic line does.
TEST_F(FstTwin, FailingLineFailsTheUpdate) {
  for (int option : {-1, 2}) {
    IndexDb db(dir_.path(), "fail" + std::to_string(option), {"1 0 v200", "2 0 f(1/0,1,0)"});
    InstallRuntimeServices(db.app());
    if (option >= 0) fmt_64::kavro_enable_xpft(db.app(), true, option);
    kavro_32::Kavronewrec(db.space(), 0);
    kavro_32::Kavrofldadd(db.space(), 0, 200, 0, "title", 5);
    int written = 0;
    int indexed = 0;
    EXPECT_EQ(kavro_32::KavroRecUpdateTime(db.space(), 0, false, true, 5, written, indexed), 0);
    EXPECT_NE(indexed, 0) << option;
    EXPECT_TRUE(db.Index().empty()) << option;
  }
}

TEST_F(FstTwin, RecordReformatting) {
  kavro_01::TStringList table;
  const std::vector<std::pair<int, std::string>> lines = {
      {300, "v200^a/v200^e"}, {310, "(v700^a/)"}, {-1, "'ignored'"}, {320, "v210^d*2"}, {0, "'*'"}};
  for (const auto& l : lines) table.AddObject(l.second.c_str(), l.first);
  std::mt19937 gen(5);
  const Fields source = RecordFields(gen, 1);
  std::vector<testdb::Fields> results;
  for (int option : {-1, 0, 1, 2}) {
    EngineParts parts = OpenEngineDb(R1DatabasePath(), option < 0 ? 0 : option);
    if (option >= 0) fmt_64::kavro_enable_xpft(parts.app.get(), true, option);
    testdb::FillShelf(parts.space.get(), 0, source);
    kavro_32::Kavronewrec(parts.space.get(), 1);
    EXPECT_EQ(kavroa::RecReformat(parts.space.get(), 0, 1, 2, true, table), 0);
    results.push_back(testdb::ShelfFields(parts.space.get(), 1));
  }
  ASSERT_GT(results[0].size(), 4u);
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
}

}  // namespace
}  // namespace test
}  // namespace xpft
