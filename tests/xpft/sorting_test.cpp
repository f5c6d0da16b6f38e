// SORT: field and text forms, collation, numbers, directions and errors.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "ast/Sorting.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Every test starts from its own R1 context, so a field added in one test is not seen by the next,
// and the log is captured while the test runs.
class Sorting : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  // Runs one SORT built from constant type and direction specs and returns what it printed. Run
  // clears the error state first, so several calls in one test do not pass errors on, although
  // added fields stay.
  std::string Sort(int type, int dir, std::unique_ptr<CommandList> sortList,
                   std::unique_ptr<CommandList> output = nullptr) {
    auto f = Format(std::make_unique<SfncSort>(NumParamSpec(type, nullptr), NumParamSpec(dir, nullptr),
                                               std::move(sortList), std::move(output), "f", 1, 1));
    return ctx_->Run(f.get());
  }
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

TEST_F(Sorting, NumericFieldFormBothDirections) {
  // R1 field 500: 10, 9, -3.
  EXPECT_EQ(Sort(kSortNumeric, kSortDescending, List(V(500))), "10\r9\r-3");
  EXPECT_EQ(Sort(kSortNumeric, kSortAscending, List(V(500))), "-3\r9\r10");
  ctx_->Current().Add(501, "x").Add(501, "7a");
  // The literal ends its lines with \n, \r\n and \r; five values must come out, and the last line
  // end adds no empty one. The order of x and 7a between -3 and 9 is left open.
  const std::string out = Sort(kSortNumeric, kSortAscending, List(Lit("10\n9\r\n-3\rx\n7a\n")));
  EXPECT_TRUE(out == "-3\rx\r7a\r9\r10" || out == "-3\r7a\rx\r9\r10") << out;
}

TEST_F(Sorting, FieldFormSortsRawOccurrencesIgnoringSelectors) {
  // R1 field 300: ^aX^bY, ^aZ; the subfield plays no part in the field form.
  ctx_->Current().Add(300, "^aA");
  EXPECT_EQ(Sort(kSortCase, kSortAscending, List(VF(300, nullptr, Sub('b')))), "^aA\r^aX^bY\r^aZ");
  EXPECT_EQ(Sort(kSortCase, kSortDescending, List(V(300))), "^aZ\r^aX^bY\r^aA");
  // A prefix literal switches to the text form: formatted output lines.
  ctx_->Current().Add(900, "b").Add(900, "a");
  // Field 900 holds b then a, so the text form first yields the lines <b and <a and then sorts
  // them.
  EXPECT_EQ(Sort(kSortCase, kSortAscending, List(VF(900, nullptr, nullptr, nullptr, Rep("<"), Rep("\r")))), "<a\r<b");
  EXPECT_EQ(Sort(kSortCase, kSortAscending, List(V(999))), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(Sorting, ParallelOutputAndCaseInsensitivity) {
  ctx_->Current().Add(901, "b").Add(901, "a").Add(901, "C");
  ctx_->Current().Add(902, "2").Add(902, "1").Add(902, "3");
  // Output line n belongs to key n: b-2, a-1, C-3. Ignoring case the keys run a, b, C, which
  // prints 1, 2, 3; byte order would put C first.
  EXPECT_EQ(Sort(kSortNoCase, kSortAscending, List(V(901)), List(V(902))), "1\r2\r3");
  // The keys apple and Apple may come in either order; with their line ends they take 12 bytes, so
  // the rest must be b.
  EXPECT_EQ(Sort(kSortNoCase, kSortAscending, List(Lit("apple\nApple\nb"))).substr(12), "b");
  EXPECT_EQ(Sort(kSortCase, kSortAscending, List(Lit("б\nа\nв"))), "а\rб\rв");
}

TEST_F(Sorting, ErrorsPrintNothing) {
  struct Case {
    int type, dir;
    std::unique_ptr<CommandList> sortList;
    std::unique_ptr<CommandList> output;
    const char* message;
  } cases[] = {
      {0, 1, List(V(500)), nullptr, "sortType value incorrect: 0"},
      {1, 3, List(V(500)), nullptr, "sortDirection value incorrect: 3"},
      {1, 1, List(Lit("a\nb\nc")), List(Lit("1\n2")), "Array sizes are inconsistent"},
      {1, 1, List(Lit("a\xFF\nb")), List(Lit("1\n2")), "Array sizes are inconsistent"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto ctx = MakeR1Context();
    auto f = Format(std::make_unique<SfncSort>(NumParamSpec(c.type, nullptr), NumParamSpec(c.dir, nullptr),
                                               std::move(c.sortList), std::move(c.output), "f", 1, 1),
                    Lit("after"));
    // The literal after the SORT must be missing too: the error stops the rest of the format.
    EXPECT_EQ(ctx->Run(f.get()), "");
    EXPECT_EQ(ctx->GetErrorCode(), 500);
    EXPECT_NE(ctx->GetErrorText().find(c.message), std::string::npos);
  }
  // A type expression is truncated: 2.7 is case-insensitive.
  auto f = Format(std::make_unique<SfncSort>(NumParamSpec(1, Num(2.7L)), NumParamSpec(1, nullptr), List(Lit("b\nA")),
                                             nullptr, "f", 1, 1));
  EXPECT_EQ(ctx_->Run(f.get()), "A\rb");
}

}  // namespace
}  // namespace test
}  // namespace xpft
