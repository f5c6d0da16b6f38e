// Loading the index-update context: field-selection tables (.fst, .ifs with
// trigger tags), stop words and character tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "index_tables.h"
#include "space.h"
#include "testutil/TestDb.h"

namespace {

using Lines = std::vector<std::pair<std::string, int>>;  // format, field tag

// The object number stored beside each string is the field tag of that line. Both are copied out,
// so a result stays valid after a later load replaces the list.
Lines TableOf(const kavro_01::TStringList* list) {
  Lines out;
  for (int i = 0; i < list->GetCount(); ++i) out.emplace_back(list->Get(i), list->GetNumObject(i));
  return out;
}

std::vector<int> IntsOf(const kavro_01::TIntList* list) {
  std::vector<int> out;
  for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->Get(i));
  return out;
}

std::vector<std::string> TextsOf(const kavro_01::TStringList* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->GetCount(); ++i) out.emplace_back(list->Get(i));
  return out;
}

// Trigger tag -> lines it triggers.
std::vector<std::pair<int, std::vector<int>>> GroupsOf(const kavro_01::TKavroSpace* space) {
  std::vector<std::pair<int, std::vector<int>>> out;
  // The two lists run in parallel: entry i of ifsLists holds the zero-based line numbers for the
  // tag at entry i of ifsFieldTags.
  for (int i = 0; i < space->ifsFieldTags->GetCount(); ++i)
    out.emplace_back(space->ifsFieldTags->Get(i), IntsOf(static_cast<kavro_01::TIntList*>(space->ifsLists->Get(i))));
  return out;
}

// Members are destroyed in reverse order, so the space goes before the context it was opened with,
// and the directory goes last.
struct InvFstTest : ::testing::Test {
  testutil::TempDir dir;
  testdb::AppPtr app = testdb::MakeApp();
  std::string db;
  testdb::SpacePtr space;

  void Open() {
    db = testdb::CreateDb(dir.path(), "db");
    space = testdb::OpenDb(app.get(), db);
    ASSERT_TRUE(space);
  }
  // Both bases are paths without an extension; a null stwBase names no stop-word file.
  void Load(const std::string& fstBase, const char* stwBase = nullptr) {
    kavro_32::KavroInitInvContext(space.get(), fstBase.c_str(), stwBase, "", "", true);
  }
};

TEST_F(InvFstTest, EveryLineFormOfATable) {
  Open();
  Load(std::string(KAVRO_TEST_DATA_DIR) + "/inv_fst/forms");
  const Lines expected = {
      {"v200", 200}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 400}, {"(v500^a, v500^b/)", 500},
      {"", 0},       {"", 0}, {"", 0}, {"v700", 700}, {"'Книга',v910", 910},
  };
  EXPECT_EQ(expected, TableOf(space->fstLines));
  // Methods stay in step with the lines, also where a line gives no format: entry 6 has an empty
  // format, yet keeps tag 400 and method 9.
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 9, 3, 0, 0, 0, 2, 8}), IntsOf(space->fstMethods));
  // An .fst table keeps copies but no trigger groups of its own: a first
  // token without a comma makes its own tag a trigger only in .ifs tables.
  EXPECT_EQ(expected, TableOf(space->ifsLines));
  EXPECT_EQ(0, space->ifsFieldTags->GetCount());
  EXPECT_TRUE(space->deflex);
  EXPECT_STREQ((std::string(KAVRO_TEST_DATA_DIR) + "/inv_fst/forms").c_str(), space->fstName);
}

TEST_F(InvFstTest, IfsTriggerGroups) {
  Open();
  testdb::WriteFile(db + ".ifs", "700,700,701 0 v700\r\n900,0 0 v900\r\n200 0 v200\r\nnospace\r\n");
  // While the .ifs has lines, this table must not show up in the result.
  testdb::WriteFile(db + ".fst", "100 0 v100\r\n");
  Load(db);
  const Lines table = {{"v700", 700}, {"v900", 900}, {"v200", 200}, {"", 0}};
  EXPECT_EQ(table, TableOf(space->fstLines));
  EXPECT_EQ(table, TableOf(space->ifsLines));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), IntsOf(space->ifsMethods));
  const std::vector<std::pair<int, std::vector<int>>> groups = {{700, {0, 1}}, {701, {0, 1}}, {200, {2, 1}}};
  EXPECT_EQ(groups, GroupsOf(space.get()));

  // Loading again replaces everything; an empty .ifs gives way to the .fst.
  testdb::WriteFile(db + ".ifs", "");
  Load(db);
  EXPECT_EQ((Lines{{"v100", 100}}), TableOf(space->fstLines));
  EXPECT_EQ(0, space->ifsFieldTags->GetCount());
  EXPECT_EQ(0, space->ifsLists->GetCount());
}

TEST_F(InvFstTest, AContextThatIgnoresIfsKeepsNoGroups) {
  // Has to be set before Open, since the opened space already lacks its ifsLines list.
  app->ignoreIfs = true;
  Open();
  ASSERT_EQ(nullptr, space->ifsLines);
  testdb::WriteFile(db + ".ifs", "700,701 0 v700\r\n");
  Load(db);
  // The .ifs is still read as the table; only the trigger part is dropped.
  EXPECT_EQ((Lines{{"v700", 700}}), TableOf(space->fstLines));
}

TEST_F(InvFstTest, StopWordsAndCharacterTables) {
  Open();
  // CP1251: "И", "THE", "А".
  testdb::WriteFile(db + ".stw", "\xC8\r\nTHE\r\n\xC0\r\n");
  // The tables are indexed by character code minus one, so this entry maps 0x61 ('a') to 0x41
  // ('A').
  app->ucTab[0x61 - 1] = 0x41;
  app->alphaTab[0x61 - 1] = 1;
  Load(db, db.c_str());
  // The words come back sorted rather than in file order, and converted from CP1251 to UTF-8.
  EXPECT_EQ((std::vector<std::string>{"THE", "А", "И"}), TextsOf(space->stopWords));
  EXPECT_EQ(0x41, space->ucTab[0x61 - 1]);
  EXPECT_EQ(1, space->alphaTab[0x61 - 1]);
  EXPECT_STREQ(db.c_str(), space->stwName);
  // No table and no stop-word file: empty lists.
  std::remove((db + ".stw").c_str());
  Load(dir.file("none"), dir.file("none").c_str());
  EXPECT_EQ(0, space->stopWords->GetCount());
  EXPECT_EQ(0, space->fstLines->GetCount());
}

TEST_F(InvFstTest, ASpaceWithoutMasterFileIsLeftAlone) {
  testdb::SpacePtr bare(kavro_32::Kavroinit(app.get()));
  // A valid table is in place, so an empty list afterwards comes from the lack of a master file.
  testdb::WriteFile(dir.file("x.fst"), "200 0 v200\r\n");
  kavro_32::KavroInitInvContext(bare.get(), dir.file("x").c_str(), nullptr, "", "", true);
  EXPECT_EQ(0, bare->fstLines->GetCount());
  EXPECT_FALSE(bare->deflex);
}

}  // namespace
