// Format global variables: the reference syntax, the line-list operations
// and the mirror record read by the G selectors.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "space.h"
#include "testutil/PftFixture.h"

namespace {

// A variable's number is its position in the context's globalVars, counted from 0, so SetVars has
// to fill the list from variable 0 on.
class PftGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = pfttest::MakeApp();
    space_.reset(kavro_32::Kavroinit(app_.get()));
    ASSERT_TRUE(space_);
  }
  void SetVars(const std::vector<std::string>& values) {
    app_->globalVars->Clear();
    for (const std::string& v : values) app_->globalVars->Add(v.c_str());
  }
  std::string Read(const std::string& reference, int current = 0) {
    // The preset text makes a reference that yields nothing prove that it empties the output, not
    // merely leaves it alone.
    std::string out = "stale";
    fmt_64::ReadGlobal(space_.get(), reference, current, out);
    return out;
  }
  pfttest::Fields Mirror() {
    kavro_01::TKavroSpace* mirror = app::kavro_app_global_space(app_.get());
    pfttest::Fields fields;
    // Field numbers start at 1, and each value is copied by its reported length instead of up to a
    // NUL.
    for (int i = 1; i <= kavro_32::Kavronfields(mirror, 0); ++i) {
      int tag = 0, len = 0;
      const char* v = kavro_32::Kavrofield(mirror, 0, i, tag, len);
      fields.emplace_back(tag, std::string(v, static_cast<size_t>(len)));
    }
    return fields;
  }

  pfttest::AppPtr app_;
  pfttest::SpacePtr space_;
};

TEST_F(PftGlobalsTest, ReferencesNameVariablesAndCounts) {
  SetVars({"", "a", "b", "c"});
  EXPECT_EQ(Read("2"), "b");
  // The number after the comma is a count. Five lines are asked for from variable 2 on, but only b
  // and c exist, so the result stops there.
  EXPECT_EQ(Read("2,5"), "b\rc");
  EXPECT_EQ(Read("1,2"), "a\rb");
  EXPECT_EQ(Read("2,0"), "");
  EXPECT_EQ(Read("7"), "");
  EXPECT_EQ(Read("x"), "");
  // The star stands for the current variable: with 2 current, *+1 reads variable 3. A tail that is
  // no offset, as in *z, leaves the current variable itself.
  EXPECT_EQ(Read("*+1", 2), "c");
  EXPECT_EQ(Read("*-1", 2), "a");
  EXPECT_EQ(Read("*", 2), "b");
  EXPECT_EQ(Read("*z", 2), "b");
}

TEST(PftGlobalLinesTest, AddSubtractIntersect) {
  const std::string a = "x\ry\rx", b = "x\rz";
  std::string out;
  // The intersection gives x once although a holds it twice.
  fmt_64::MultiplGlobal(a, b, out);
  EXPECT_EQ(out, "x");
  // One x in b takes out one x of a, the first, so the later x survives.
  fmt_64::SubstrGlobal(a, b, out);
  EXPECT_EQ(out, "y\rx");
  // The result is b's lines followed by what the subtraction above left of a.
  fmt_64::AdditGlobal(a, b, out);
  EXPECT_EQ(out, "x\rz\ry\rx");
  // An empty operand still counts as one empty line, hence the leading separator.
  fmt_64::AdditGlobal("x", "", out);
  EXPECT_EQ(out, "\rx");
  fmt_64::SubstrGlobal("x\r\ny\n", "y", out);
  EXPECT_EQ(out, "x");
}

TEST(PftGlobalLinesTest, SortAndDistinctLines) {
  std::string out;
  // Lines go in separated by a bare CR, but each one comes out ended by CR LF, the last included.
  fmt_64::SortGlobal("b\rA\rc", false, out);
  EXPECT_EQ(out, "A\r\nb\r\nc\r\n");
  fmt_64::SortGlobal("b\rA\rc", true, out);
  EXPECT_EQ(out, "c\r\nb\r\nA\r\n");
  fmt_64::SortGlobal("b\r\xff", false, out);
  EXPECT_EQ(out, "") << "text that is not UTF-8 sorts to nothing";

  const std::string fruit = "Apple\rapple\rPear\rAPPLE";
  // The three spellings of apple fold into one line that keeps the first spelling met. Mode 2 puts
  // Pear first, modes 3 and 5 put Apple first.
  fmt_64::OriginGlobal(fruit, 2, out);
  EXPECT_EQ(out, "Pear\r\nApple\r\n");
  fmt_64::OriginGlobal(fruit, 3, out);
  EXPECT_EQ(out, "Apple\r\nPear\r\n");
  fmt_64::OriginGlobal(fruit, 5, out);
  EXPECT_EQ(out, "Apple\r\nPear\r\n");
  fmt_64::OriginGlobal("b\rA\rb", 1, out);
  EXPECT_EQ(out, "b\r\nA\r\n");
  fmt_64::OriginGlobal("", 0, out);
  EXPECT_EQ(out, "");
}

TEST_F(PftGlobalsTest, MirrorHoldsOneFieldPerNonEmptyLine) {
  // Variable 0 gets no field, the tag being the variable number. The empty line between q and r is
  // dropped.
  SetVars({"zero", "x", "p\rq\r\rr"});
  fmt_64::GlobalVarListAsRecord0(space_.get());
  EXPECT_EQ(Mirror(), (pfttest::Fields{{1, "x"}, {2, "p"}, {2, "q"}, {2, "r"}}));

  // All three fields of variable 2 give way to the single new line.
  fmt_64::GlobalVarListAsRecord1(space_.get(), 2, "s");
  EXPECT_EQ(Mirror(), (pfttest::Fields{{1, "x"}, {2, "s"}}));

  // The last argument is a field position: 1 puts both lines ahead of x, while the negative one
  // below appends.
  fmt_64::GlobalVarListAsRecord2(space_.get(), 3, "t\ru", 1);
  EXPECT_EQ(Mirror(), (pfttest::Fields{{3, "t"}, {3, "u"}, {1, "x"}, {2, "s"}}));
  fmt_64::GlobalVarListAsRecord2(space_.get(), 4, "v", -5);
  EXPECT_EQ(Mirror().back(), (std::pair<int, std::string>{4, "v"}));
}

}  // namespace
