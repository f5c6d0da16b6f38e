// Holdings field 910: 'Z' expands group entries into single copies in the
// shelf, 'O' and 'Y' sum copies by place; and '+W' / '+X', the next code of a
// group of numbered codes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

class HoldingsTest : public FolderTest {
 protected:
  static void SetUpTestSuite() {
    FolderTest::SetUpTestSuite();
    InstallServices();
    const std::string path = MakeDb(root(), "codes");
    AppPtr ctx(app::kavro_app_init());
    SpacePtr codes = OpenForWrite(ctx.get(), path);
    // Terms of inventory numbers; one has lost its postings.
    AddPosting(codes.get(), "IN=K-0003", 1);
    AddPosting(codes.get(), "IN=K-0010", 2);
    AddPosting(codes.get(), "IN=K-0004", 3);
    DeletePosting(codes.get(), "IN=K-0004", 3);
    AddPosting(codes.get(), "IO=K-0001", 4);
  }
  void SetUp() override {
    ClearLog();
    app_ = LocalApp(root(), "[MAIN]\r\nMAXCYCLE=5\r\n");
    space_ = OpenDb(app_.get(), root(), "codes");
  }
  // The shelf-0 record: fields in order.
  void Record(const Fields& fields) {
    kavro_01::TKavroSpace* s = space_.get();
    kavro_32::Kavronewrec(s, 0);
    for (const auto& [tag, value] : fields) kavro_32::Kavrofldadd(s, 0, tag, 0, value.c_str());
  }
  Fields Shelf() { return kavrotest::ShelfFields(space_.get(), 0); }

  kavro_01::TKavroSpace* space() { return space_.get(); }

  AppPtr app_;
  SpacePtr space_;
};

TEST_F(HoldingsTest, GroupEntriesBecomeCopiesInTheirPlace) {
  struct Case {
    Fields record;
    Fields expanded;
  } cases[] = {
      {{{200, "T"}, {910, "^AR^B3/0098^HBC001^DMain"}, {300, "x"}},
       {{200, "T"},
        {910, "^A0^B0098^HBC001^DMain"},
        {910, "^A0^B0099^HBC002^DMain"},
        {910, "^A0^B0100^HBC003^DMain"},
        {300, "x"}}},
      // No "/": one copy numbered by the subfield.
      {{{910, "^AR^B2^DMain"}}, {{910, "^A0^B2^DMain"}}},
      // The second entry goes on from the first one's numbers.
      {{{910, "^AR^B2/10"}, {910, "^ar^B2/"}}, {{910, "^A0^B10"}, {910, "^A0^B11"}, {910, "^A0^B12"}, {910, "^A0^B13"}}},
      // Without a number only "^H" numbers; numbers grow past their width.
      {{{910, "^AR^B2/^HX7^Dy"}}, {{910, "^A0^HX7^Dy"}, {910, "^A0^HX8^Dy"}}},
      {{{910, "^AR^B2/99"}}, {{910, "^A0^B99"}, {910, "^A0^B100"}}},
      // Entries apart from each other stay apart; others stay as they are.
      {{{910, "^AR^B2/1"}, {200, "T"}, {910, "^A1^B7"}, {910, "^AR^B1/5"}},
       {{910, "^A0^B1"}, {910, "^A0^B2"}, {200, "T"}, {910, "^A1^B7"}, {910, "^A0^B5"}}},
      // A group of none goes.
      {{{910, "^AR^B0/1"}, {910, "^A0^B3"}}, {{910, "^A0^B3"}}},
      {{{200, "no holdings"}}, {{200, "no holdings"}}},
  };
  for (const Case& c : cases) {
    Record(c.record);
    const Result r = Call(space(), "Z");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(Shelf(), c.expanded) << c.record.front().second;
  }
}

TEST_F(HoldingsTest, AGroupOfMaxcycleCopiesStopsTheFormat) {
  Record({{910, "^AR^B2/1"}, {910, "^AR^B5/1^DMain"}});
  const Result r = Call(space(), "Z");
  EXPECT_EQ(r.code, 57);
  EXPECT_EQ(Shelf(), (Fields{{910, "^A0^B1"}, {910, "^A0^B2"}, {910, "^AR^B5/1^DMain"}}));
  EXPECT_EQ(LogCount("too much occurrences: 5"), 1);
  EXPECT_EQ(LogCount("Format error &uf(Z) db codes mfn 0\\x0D\\x0Av910[3]: ^AR^B5/1^DMain"), 1);
  // In a format the error stops the run.
  Record({{910, "^AR^B9/1"}});
  EXPECT_EQ(Format(space(), "&uf('Z')").code, 57);
}

TEST_F(HoldingsTest, CopiesByPlace) {
  struct Case {
    const char* arg;
    Fields record;
    int repeatIndex;
    const char* text;
  } cases[] = {
      {"O", {{910, "^A0^DMain"}, {910, "^A0^DMain^13"}, {910, "^A2^DMain"}, {910, "^AU^DBranch"}}, 0, "Main(4)"},
      {"O", {{910, "^A0^DMain"}, {910, "^AC^CX^DBranch^12"}, {910, "^A0^Dmain"}}, 0, "Main(1), Branch(2), main(1)"},
      {"O", {{910, "^A0^DMain"}}, 1, ""},
      {"O", {{910, "^A6^DMain"}, {200, "x"}}, 0, ""},
      {"Y",
       {{910, "^A0^Cx^DMain"}, {910, "^AU^Cx^DMain^15^22"}, {910, "^AE^Cx^DBranch"}, {910, "^A0^DMain"}},
       0,
       "Main(4), Branch(1)"},
      {"Y", {{910, "^AU^Cx^DMain^15^25"}, {910, "^Au^Cx^DMain^15"}}, 0, ""},
      {"y", {{910, "^A0^Cx"}}, 0, "(1)"},
  };
  for (const Case& c : cases) {
    Record(c.record);
    const Result r = Call(space(), c.arg, 0, c.repeatIndex);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, c.text) << c.arg << " " << c.record.front().second;
  }
}

TEST_F(HoldingsTest, NextCodeOfAGroup) {
  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {
      {"+WIN-0007?IN-0020?#IN-0015#A-9", "IN-0007@IN-0016"},
      {"+WIN-0020?IN-0007?#IN-0015#A-9", ""},
      {"+Win-0007?IN-0020?#in-0015#A-9", "IN-0007@IN-0016"},
      // A lower-case 'a' is one letter, not a run.
      {"+WI-0007?#i-0015#a-9", "I-0007@I-0016"},
      {"+WIN-0007?#IN-0015#a-9", "IN-0015"},
      {"+WX1?#2024/012", "2024/013"},
      {"+W3?7?#05", "3@06"},
      {"+W7?3?#05", ""},
      {"+WA?B#A", ""},
      {"+WA#A", "A"},
      {"+WA??B?#B", ""},
      {"+WK-0001?#K-9999#A-9", "K-0001@K-10000"},
      {"+WIN-0007?#IN-0015#A-A", "IN-0015"},
      {"+WIN-0015?#IN-0015#A-A", ""},
      {"+W12AB?#15AB", "12AB@16AB"},
      {"+WX?#", ""},
      {"+WX?", ""},
      {"+W#K1", ""},
      {"+WЖ-001?#ж-005#A-9", "Ж-001@Ж-006"},
      {"+XIN=#K-0005#A-9", "K-0003@K-0006"},
      {"+XIN=#K-0001#A-9", ""},
      {"+XIO=#K-0009#A-9", "K-0001@K-0010"},
      {"+XNONE=#K-0009#A-9", "K-0010"},
      {"+X#K-0005", ""},
  };
  Record({});
  for (const Case& c : cases) {
    const Result r = Call(space(), c.arg);
    EXPECT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(r.text, c.text) << c.arg;
  }
}

}  // namespace
