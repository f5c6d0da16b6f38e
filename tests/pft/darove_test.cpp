// DAROVE through &umarci(...) and &darove(...) in formats, inside and
// outside repeat groups, and how a host hook's text combines with the
// built-in functions.

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "fields.h"
#include "record_read.h"
#include "testutil/PftFixture.h"
#include "testutil/UniforHarness.h"

namespace {

// Functions called with "&" write nothing in a run without a caller tag, so Run() below has to
// pass one.
constexpr const char* kTag = "darove-test";

class DaroveTest : public pfttest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // This replaces the fields the base class left in shelf 0. The order of the three 500 fields
    // gives their occurrence numbers.
    pfttest::FillShelf(space(), 0,
                       {{200, "^aFirst^bX^aSecond"},
                        {300, "abcABab"},
                        {330, "a;b;c"},
                        {331, "abc"},
                        {461, "^1200^aTitle^eOther^1700^aName"},
                        {710, "^aConference^d(5 ;^eMoscow ;^f1999)"},
                        {500, "^aA1^aB1"},
                        {500, "^aA2"},
                        {500, "^aA3"}});
  }
  // Hides the base Run and drops its result code, so an expected "" cannot tell an empty result
  // from a failed run.
  std::string Run(const std::string& format) { return CatalogueTest::Run(format, 0, kTag).text; }
};

TEST_F(DaroveTest, FunctionsOutsideRepeatGroups) {
  // The first digit selects the operation and the tag follows it. "1200#a,2" takes the second ^a
  // of field 200, "Second"; "2300#ab" counts "ab" in "abcABab" ignoring case, 3; "3330#2#;" takes
  // piece 2 of "a;b;c", while piece 0 is the whole value.
  struct Case {
    const char* arg;
    const char* expected;
  } cases[] = {
      {"1200#a,2", "Second"},
      {"1200#a,3", ""},
      {"1200#A,1", "First"},
      {"1200#a,0", ""},
      {"1200", ""},
      {"2300#ab", "3"},
      {"2300#", "0"},
      {"2300", "0"},
      {"3330#2#;", "b"},
      {"3330#3#;", "c"},
      {"3330#4#;", ""},
      {"3331#1#,", ""},
      {"3330#0#;", "a;b;c"},
      {"3330#1#;", "a"},
      {"3330#2#", ""},
      {"4461/200^a", "Title"},
      {"4461/200", "^aTitle^eOther"},
      {"4461/210^a", ""},
      {"4461/700^a", "Name"},
      {"4461/700^A", ""},
      {"4461", ""},
      {"5710", "^aConference^d5 ^eMoscow ^f1999"},
      {"571", ""},
      {"9x", ""},
      {"", ""},
      {"1500#a,2", "B1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Run(std::string("&umarci('") + c.arg + "')"), c.expected);
    EXPECT_EQ(Run(std::string("&darove('") + c.arg + "')"), c.expected);
    // The direct call must agree with both format names, which ties a mismatch to the function or
    // to the formatter.
    EXPECT_EQ(pfttest::CallDarove(space(), c.arg), c.expected);
  }
}

TEST_F(DaroveTest, RepeatGroupPassReadsItsOccurrence) {
  EXPECT_EQ(Run("(if p(v500) then &umarci('1500#a,1'),'|' fi)"), "A1|A2|A3|");
  // The count ignores case and includes subfield codes: "^aA1^aB1" holds a, A and a, hence 3. The
  // p(v500) test keeps the pass after the last occurrence from adding another "|".
  EXPECT_EQ(Run("(if p(v500) then &Darove('2500#A'),'|' fi)"), "3|2|2|");
  EXPECT_EQ(Run("&umarci('1500#a,1')"), "A1") << "outside a group: occurrence 1";
}

TEST_F(DaroveTest, ZeroConvertsDelimitersAndKeepsTheOrder) {
  // The literals are split after \x1F because a, b and c are hex digits and would otherwise extend
  // the escape.
  pfttest::FillShelf(space(), 0, {{600, "\x1F" "a x\x1F" "b y"}, {100, "plain"}, {600, "\x1F" "cz"}});
  EXPECT_EQ(Run("&umarci('0'),'|'"), "|");
  ASSERT_EQ(kavro_32::Kavronfields(space(), 0), 3);
  EXPECT_EQ(kavro_32::Kavrofldtag(space(), 0, 1), 600);
  EXPECT_STREQ(kavro_32::Kavrofield(space(), 0, 1, ""), "^a x^b y");
  EXPECT_EQ(kavro_32::Kavrofldtag(space(), 0, 2), 100);
  EXPECT_STREQ(kavro_32::Kavrofield(space(), 0, 2, ""), "plain");
  EXPECT_STREQ(kavro_32::Kavrofield(space(), 0, 3, ""), "^cz");
}

TEST_F(DaroveTest, WithoutCallerTagNothingRuns) {
  EXPECT_EQ(pfttest::Run(space(), "&umarci('1200#a,1'),&uf('QAB')", 0, nullptr).text, "");
}

// The hook's text comes first; with handled set the built-in stays out.
void TextHook(void* user, kavro_01::TKavroSpace*, int, int, std::string_view, std::string&, std::string& result,
              bool& handled) {
  result = "<h>";
  handled = user != nullptr;
}

TEST_F(DaroveTest, HookTextPrecedesTheBuiltIn) {
  app_->hooks.externalFunction = {&TextHook, nullptr};
  EXPECT_EQ(Run("&uf('QAB')"), "<h>ab");
  EXPECT_EQ(Run("&umarci('1200#a,1')"), "<h>First");
  EXPECT_EQ(Run("&other('x')"), "<h>");
  // Any non-null pointer will do: TextHook only compares it with null.
  app_->hooks.externalFunction = {&TextHook, this};
  EXPECT_EQ(Run("&uf('QAB')"), "<h>");
  EXPECT_EQ(Run("&umarci('1200#a,1')"), "<h>");
}

}  // namespace
