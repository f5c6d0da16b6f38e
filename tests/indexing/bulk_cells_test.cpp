// Cells: the value rules, the cell files from every way of building them,
// the counts of the cell search, and removing the cell terms.

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "bulk_fixture.h"
#include "Lists.h"
#include "locks.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "recif_fixture.h"
#include "cell_counts.h"

namespace {

using bulk_test::Ctx;
using bulk_test::ReadFile;
using bulk_test::WriteFile;
using recif_test::Fields;
using recif_test::IndexDb;

// Decodes a cell file as consecutive 8-byte items, a record number and then a value number. The
// pairs keep the order of the file, so comparing the result checks the order of the items too. A
// tail shorter than 8 bytes is ignored.
std::vector<std::pair<int, int>> CellItems(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<std::pair<int, int>> items;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    int32_t m, v;
    std::memcpy(&m, bytes.data() + i, 4);  // little-endian on the test machines
    std::memcpy(&v, bytes.data() + i + 4, 4);
    items.emplace_back(m, v);
  }
  return items;
}

class CellsTest : public ::testing::Test {
 protected:
  // The stop flag is global, so it is cleared here even when a test fails while it is set;
  // otherwise the next test would start already stopped.
  void TearDown() override { app::StopProcess = 0; }
  // Each call overwrites the same dump.lk1. A test that loads the dump back must do so before it
  // calls this again.
  std::string Dump(IndexDb& db, bool cells) {
    Ctx ctx(db.app());
    std::string error;
    EXPECT_EQ(kavroa::KavroLnk_Creat(ctx.get(), db.space(), dir_.file("dump.lk1"), cells, 0, 0, error), kOk) << error;
    return ReadFile(dir_.file("dump.lk1"));
  }
  testutil::TempDir dir_;
};

TEST_F(CellsTest, ValueRules) {
  IndexDb db(dir_.path(), "rules", {});
  WriteFile(db.path() + ".cells", "T=\r\nA=\r\n");  // sorted: cell 1 A=, cell 2 T=
  std::string text;
  auto add = [&](const std::string& term, std::vector<int> mfns) {
    for (int m : mfns) text += std::to_string(m) + " 1 1 1 " + term + "\r\n";
  };
  const std::string longValue(300, 'x');
  add("A= LEAD", {1});
  // The value is what follows the cell name. "ab" has two bytes and gets no cell term, though it
  // has two records, while "abc" with three bytes does.
  add("A=ab", {1, 2});
  add("A=abc", {3, 3, 5});  // one item per record
  add("A=" + longValue, {4});
  // Only two letters, yet it is kept where "ab" is not: the length is counted in bytes.
  add("A=Жж", {6});         // four bytes of UTF-8
  add("B=zzz", {7});        // no cell
  add("T=hello", {8});
  text += "";
  WriteFile(dir_.file("r.lk1"), text);
  // The link file is sorted as the load needs it.
  Ctx ctx(db.app());
  ASSERT_EQ(kavroa::KavroLnkSort0(ctx.get(), dir_.file("r.lk1"), dir_.file("s.lk1")), kOk);
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("s.lk1"), true), kOk);
  const recif_test::Dump index = db.Index();
  std::vector<std::string> cellTerms;
  for (const auto& [term, postings] : index)
    if (term[0] == '=') {
      cellTerms.push_back(term);
      // A cell term carries just one fixed posting. The records of its value are found in the cell
      // files, checked below.
      EXPECT_EQ(postings, (std::vector<recif_test::Posting>{{1, 1, 1, 1}})) << term;
    }
  // A cell term is "=", the cell name, the value's number, "=" and the value. Here the prefix
  // "=A=2=" takes 5 bytes, which leaves 248 of the 300 x's: 5 + 248 = 253.
  const std::string cut = "=A=2=" + std::string(248, 'x');  // the whole cell term stays within 253 bytes
  // Numbers follow the byte order of the values and start again at 1 in each cell. "A= LEAD" is
  // absent because its value begins with a space, "A=ab" because it is too short.
  EXPECT_EQ(cellTerms, (std::vector<std::string>{"=A=1=abc", cut, "=A=3=Жж", "=T=1=hello"}));
  ASSERT_EQ(cellTerms.size(), 4u);
  EXPECT_EQ(cellTerms[1].size(), cut.size());
  // Items are ordered by record, not by value: value 1 (abc) stands at records 3 and 5, with
  // record 4 of value 2 between them.
  EXPECT_EQ(CellItems(db.path() + ".cell1"), (std::vector<std::pair<int, int>>{{3, 1}, {4, 2}, {5, 1}, {6, 3}}));
  EXPECT_EQ(CellItems(db.path() + ".cell2"), (std::vector<std::pair<int, int>>{{8, 1}}));

  // MAX_LENGTH_CELL_TERM and MAX_POSTINGS_NUMBER_IN_CELL move the limits.
  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "MAX_LENGTH_CELL_TERM=3"}, dir_.path(), "");
  ASSERT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kOk);
  // With the setting at 3, a value needs more than three bytes: abc goes, while the x's and the
  // four-byte Жж stay. The numbers close up, so these move from 2 and 3 to 1 and 2.
  EXPECT_EQ(CellItems(db.path() + ".cell1"), (std::vector<std::pair<int, int>>{{4, 1}, {6, 2}}));  // not abc
  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "MAX_POSTINGS_NUMBER_IN_CELL=1"}, dir_.path(), "");
  ASSERT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kOk);
  // The new settings replace the earlier ones whole, so abc is long enough again. The values with
  // a single posting drop out, which also empties cell 2.
  EXPECT_EQ(CellItems(db.path() + ".cell1"), (std::vector<std::pair<int, int>>{{3, 1}, {5, 1}}));  // only A=abc
  EXPECT_TRUE(CellItems(db.path() + ".cell2").empty());
  // The values of the earlier build are gone from the dictionary.
  std::set<std::string> live;
  for (const auto& [term, postings] : db.Index())
    if (term[0] == '=') live.insert(term);
  EXPECT_EQ(live, (std::set<std::string>{"=A=1=abc"}));
}

TEST_F(CellsTest, PostingLimitOfAValue) {
  IndexDb db(dir_.path(), "lim", {});
  WriteFile(db.path() + ".cells", "A=\r\n");
  std::string text;
  // The terms and their records are written in ascending order already, so this file is loaded
  // without a sort.
  for (const char* term : {"A=many", "A=most"}) {
    const int n = std::string(term) == "A=many" ? 1000000 : 999999;
    for (int m = 1; m <= n; ++m) text += std::to_string(m) + " 1 1 1 " + term + "\r\n";
  }
  WriteFile(dir_.file("l.lk1"), text);
  Ctx ctx(db.app());
  ctx->mode = 3;
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("l.lk1"), true), kOk);
  const auto items = CellItems(db.path() + ".cell1");
  // A value with 1000000 postings is left out and one with 999999 is kept. The dropped one uses up
  // no number: "many" sorts before "most", yet "most" gets number 1.
  EXPECT_EQ(items.size(), 999999u);
  EXPECT_EQ(items.front(), std::make_pair(1, 1));
  EXPECT_EQ(db.Index().count("=A=1=most"), 1u);
}

Fields RecordFields(std::mt19937& gen, int i) {
  static const char* words[] = {"история", "война", "мир", "physics", "chemistry", "Ж", "lorem", "ipsum",
                                "dolor",   "sit",   "amet", "ёлка",   "кот",       "AB", "ABC", "zebra"};
  std::uniform_int_distribution<int> w(0, 15), n(1, 6);
  std::string title;
  for (int k = n(gen); k > 0; --k) title += std::string(words[w(gen)]) + " ";
  // The remainder gives 700 different IDs, so over 10000 records each ID is shared by 14 or 15 of
  // them.
  return {{200, title}, {10, "ID" + std::to_string(i % 700)}, {700, std::string(words[w(gen)]) + " " + words[w(gen)]}};
}

TEST_F(CellsTest, SameCellFilesFromEveryBuildAndCountsLikeTheirPostings) {
  IndexDb db(dir_.path(), "c", {"1 4 v200", "2 0 (v700'%')", "3 0 v10"});
  std::mt19937 gen(11);
  for (int i = 1; i <= 10000; ++i) db.Add(RecordFields(gen, i), false);
  WriteFile(db.path() + ".cells", "ID\r\nM\r\nК\r\n\r\n");
  const std::string base = dir_.file("c");
  // Runs the whole build; each stage works on what the previous one left under base, so the order
  // is fixed. A failed ASSERT leaves only this lambda, and the test itself goes on.
  auto build = [&](bool cells) {
    Ctx ctx(db.app());
    ctx->mode = 0;
    ctx->processCount = 1;
    ASSERT_EQ(kavroa::KavroRecTerms(ctx.get(), db.space(), 0, base), kOk);
    ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
    ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), base, cells), kOk);
  };
  auto cellFiles = [&] {
    return ReadFile(db.path() + ".cell1") + "|" + ReadFile(db.path() + ".cell2") + "|" + ReadFile(db.path() + ".cell3");
  };
  build(true);
  // This first build is the reference: the cell files and the dump of every later way are compared
  // with it.
  const std::string whole = cellFiles();
  EXPECT_GT(CellItems(db.path() + ".cell1").size(), 1000u);
  const std::string withCells = Dump(db, true);

  db.app()->mainIni = utils::IniFile::Parse({"[MAIN]", "CREATE_OLD_INVERTION_FILES=0"}, dir_.path(), "");
  build(true);
  EXPECT_TRUE(db.space()->partitioned);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings.
  EXPECT_TRUE(cellFiles() == whole);
  EXPECT_TRUE(Dump(db, true) == withCells);

  build(false);
  // The files of the previous build are removed first, so that leftovers cannot make the
  // comparison below succeed.
  for (int k = 1; k <= 3; ++k) ::unlink((db.path() + ".cell" + std::to_string(k)).c_str());
  Ctx ctx(db.app());
  ASSERT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kOk);
  EXPECT_TRUE(cellFiles() == whole);

  // A dump without the cell terms, loaded with cells, gives them back.
  const std::string noCells = Dump(db, false);
  // In a link line the term follows a space, so " =" would reveal a cell term.
  EXPECT_EQ(noCells.find(" ="), std::string::npos);
  ctx->mode = 3;
  db.app()->mainIni.reset();  // in one piece again
  ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db.space(), dir_.file("dump.lk1"), true), kOk);
  EXPECT_TRUE(Dump(db, true) == withCells);

  // Counts against the postings of the terms the values stand for.
  const std::vector<std::string> names = {"ID", "M", "К"};
  const recif_test::Dump index = db.Index();
  std::uniform_int_distribution<int> mfn(1, 10000);
  for (int round = 0; round < 4; ++round) {
    kavro_01::TIntList list;
    std::set<int> chosen;
    // The set removes duplicates and sorts, so the list gets at most 300 record numbers in
    // ascending order.
    for (int i = 0; i < 300; ++i) chosen.insert(mfn(gen));
    for (int m : chosen) list.Add(m);
    for (bool descending : {false, true}) {
      kavro_01::TStringList out;
      // An entry placed beforehand shows that the search appends to the list; its own results
      // start at index 1.
      out.Add("kept");
      Search18::SearchCell(db.space(), &list, &out, 1000000, "", descending);
      ASSERT_GT(out.GetCount(), 1);
      EXPECT_STREQ(out.Get(0), "kept");
      int previous = descending ? INT32_MAX : 0;
      for (int i = 1; i < out.GetCount(); ++i) {
        const std::string value = out.Get(i);
        std::set<int> records;
        // The search returns the full term with the cell name in front, not the numbered cell
        // term, so it can be looked up in the index directly.
        ASSERT_EQ(index.count(value), 1u) << value;
        // Postings are reduced to record numbers: a word that occurs three times in one title
        // counts once.
        for (const auto& p : index.at(value)) records.insert(static_cast<int>(p[0]));
        int expected = 0;
        for (int m : chosen) expected += records.count(m) ? 1 : 0;
        EXPECT_EQ(out.GetNumObject(i), expected) << value;
        // Values of a cell come ordered by count.
        const bool sameCell = i > 1 && std::string(out.Get(i - 1)).substr(0, 1) == value.substr(0, 1);
        if (sameCell) {
          if (descending) EXPECT_LE(out.GetNumObject(i), previous);
          else EXPECT_GE(out.GetNumObject(i), previous);
        }
        previous = out.GetNumObject(i);
      }
    }
    // One cell by name, three values.
    kavro_01::TStringList one;
    Search18::SearchCell(db.space(), &list, &one, 3, "ID", true);
    EXPECT_EQ(one.GetCount(), 3);
    for (int i = 0; i < one.GetCount(); ++i) EXPECT_EQ(std::string(one.Get(i)).substr(0, 2), "ID");
  }
  kavro_01::TStringList none;
  kavro_01::TIntList list;
  list.Add(1);
  // Neither a limit of 0 nor an unknown cell name adds anything to the list.
  Search18::SearchCell(db.space(), &list, &none, 0, "", false);
  Search18::SearchCell(db.space(), &list, &none, 5, "NOCELL", false);
  EXPECT_EQ(none.GetCount(), 0);

  // Deleting the cells leaves no cell term with postings.
  ASSERT_EQ(kavroa::KavroDeleteCells(ctx.get(), db.space()), kOk);
  // Even a dump that asks for cell terms now equals the one taken without them, so the ordinary
  // terms are untouched.
  EXPECT_TRUE(Dump(db, true) == noCells);
}

TEST_F(CellsTest, StoppedBuildAppliesNothing) {
  IndexDb db(dir_.path(), "s", {"1 4 v200"});
  db.Add({{200, "alpha beta"}}, true);
  WriteFile(db.path() + ".cells", "A\r\n");
  Ctx ctx(db.app());
  app::StopProcess = 1;
  EXPECT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kavroa::kStageStopped);
  // Cleared here because the later calls in this test must run to their end.
  app::StopProcess = 0;
  EXPECT_EQ(db.Index().count("=A1=LPHA"), 0u);
  EXPECT_FALSE(bulk_test::Exists(db.path() + ".cell1"));
  ::unlink((db.path() + ".cells").c_str());
  EXPECT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kInvertedFileError);
  ASSERT_EQ(kavro_32::KavroLockDBTime(db.space(), 5), kOk);
  // The list of cells is put back first, so that the refusal below comes from the lock and not
  // from the missing file.
  WriteFile(db.path() + ".cells", "A\r\n");
  EXPECT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kDbLocked);
  kavro_32::KavroUnLockDBTime(db.space(), 5);
  EXPECT_EQ(kavroa::KavroCreateCells(ctx.get(), db.space()), kOk);
  // Cell "A" takes the first letter of ALPHA, leaving LPHA as value 1.
  EXPECT_EQ(db.Index().count("=A1=LPHA"), 1u);
}

}  // namespace
