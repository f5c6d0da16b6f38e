// Text functions: pieces counted in characters, trimming, replacing,
// escapes, classification and S.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <random>

#include "ast/TextFunctions.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Checks the text function nodes by building each one by hand, running it as a one-command format
// and comparing the printed text. Each test gets its own fixture object and so its own context,
// but runs within one test share that context and its error state. Most tests go through Run; the
// rescan test calls ReplaceRescanning directly, and the group test runs its own trees so that it
// can look at the loop limit and error code.
class TextFunctions : public ::testing::Test {
 protected:
  // The locale belongs to the whole process, so it stays set for tests that run after this
  // fixture.
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  std::string Run(std::unique_ptr<ICommand> node) {
    // f owns the tree and the context only borrows it, so f has to live until Run returns.
    auto f = Format(std::move(node));
    return ctx_->Run(f.get());
  }
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

// Function nodes take their arguments as command lists, hence the wrapper; SubString takes the
// bare literal.
std::unique_ptr<CommandList> T(const std::string& text) { return List(Lit(text)); }

// Counts lose their fraction (2.9 acts as 2, -0.5 as 0), negative counts give nothing, and a count
// beyond the end gives the whole text.
TEST_F(TextFunctions, LeftAndRightCountCharacters) {
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("абвг"), Num(2))), "аб");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("абвг"), Num(10))), "абвг");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("абвг"), Num(0))), "");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("абвг"), Num(-3))), "");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("abcdef"), Num(2.9L))), "ab");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("abcdef"), Num(-0.5L))), "");
  // Windows-1251 input: a cut prints UTF-8, the whole text prints as it is.
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("\xE0\xE1\xE2"), Num(2))), "аб");
  EXPECT_EQ(Run(std::make_unique<SfncLeft>(T("\xE0\xE1\xE2"), Num(3))), "\xE0\xE1\xE2");
  EXPECT_EQ(Run(std::make_unique<SfncRight>(T("abcdef"), Num(2))), "ef");
  EXPECT_EQ(Run(std::make_unique<SfncRight>(T("abcdef"), nullptr)), "");
}

TEST_F(TextFunctions, MidAndSsWindows) {
  struct Case {
    int start, length;
    const char* expected;
  } cases[] = {{2, 3, "bcd"}, {0, 2, "ab"}, {-5, 2, "ab"}, {7, 1, ""}, {6, 10, "f"}, {2, 0, ""}, {1, 6, "abcdef"}};
  // The start counts from 1. A start below 1 acts as 1 without shortening the length, so (-5, 2)
  // still gives "ab"; (6, 10) is clipped to "f", and (7, 1) begins past the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.length));
    EXPECT_EQ(Run(std::make_unique<SfncMid>(T("abcdef"), Num(c.start), Num(c.length))), c.expected);
    EXPECT_EQ(Run(std::make_unique<SfncSS>(T("abcdef"), Num(c.start), Num(c.length))), c.expected);
  }
  EXPECT_EQ(Run(std::make_unique<SfncMid>(T("жзий"), Num(2), Num(2))), "зи");
}

// The two flags choose the left and the right end. With no trim set, a text of nothing but blanks
// comes back unchanged, whereas "xxx" trimmed by a given "x" becomes empty.
TEST_F(TextFunctions, TrimForms) {
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("  a b \t"), nullptr, true, true)), "a b");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("  a b \t"), nullptr, true, false)), "a b \t");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("  a b \t"), nullptr, false, true)), "  a b");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("   "), nullptr, true, true)), "   ");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("   "), List(), true, true)), "   ");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("xxx"), T("x"), true, true)), "");
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T("xaxжx"), T("xж"), true, true)), "a");
  // Here the set is a list with a command that yields no text, so nothing is trimmed and the
  // blanks stay.
  EXPECT_EQ(Run(std::make_unique<SfncTrim>(T(" x "), List(std::make_unique<SfncS>(List())), true, true)), " x ");
}

// When the new text does not contain the old one, the search starts over after each change: "aaab"
// becomes "aab", "ab", then "b". When it does, as with a to aa, starting over would never end, so
// one pass is made and "abab" gives "aabaab".
TEST_F(TextFunctions, ReplaceRescansOrMakesOnePass) {
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("aaab"), T("ab"), T("b"))), "b");
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("abab"), T("a"), T("aa"))), "aabaab");
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("abc"), List(), T("x"))), "abc");
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("abc"), T("b"), List())), "ac");
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("abbc"), T("b"), List())), "ac");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

// The streaming rescan against the plain definition: replace the first
// occurrence and search again from the start.
TEST_F(TextFunctions, StreamingRescanMatchesNaiveDefinition) {
  // The fixed seed repeats the same words on each run, so a failure can be reproduced.
  std::mt19937 rng(20);
  // Three letters and short lengths make matches, and matches formed by a replacement, frequent.
  auto word = [&](size_t maxLen) {
    std::string s;
    const size_t n = rng() % (maxLen + 1);
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 3);
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text = word(12);
    const std::string from = word(3);
    const std::string to = word(3);
    // An empty pattern, or a replacement that holds the pattern, would keep the loop below from
    // ever ending.
    if (from.empty() || to.find(from) != std::string::npos) continue;
    std::string naive = text;
    // The search restarts at 0 because a replacement can form a match with text to its left.
    for (size_t p; !naive.empty() && (p = naive.find(from)) != std::string::npos;) naive.replace(p, from.size(), to);
    ASSERT_TRUE(ReplaceRescanning(text, from, to));
    ASSERT_EQ(text, naive) << from << "->" << to;
  }
}

// "bbaa" does not contain "ab", so the rescanning form is used, yet new matches keep appearing:
// "aab" grows to "abbaa", then "bbaabaa". The limit has to end this with code 500 and no output.
TEST_F(TextFunctions, RunawayReplaceStopsWithError) {
  LogCapture log;
  EXPECT_EQ(Run(std::make_unique<SfncReplace>(T("aab"), T("ab"), T("bbaa"), "fmt", 1, 3)), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
  EXPECT_NE(ctx_->GetErrorText().find("REPLACE limit exceeded"), std::string::npos);
}

TEST_F(TextFunctions, SubStringCountsCharacters) {
  EXPECT_EQ(Run(std::make_unique<SubString>(Lit("abcdef"), Frag(2, 3))), "cde");
  EXPECT_EQ(Run(std::make_unique<SubString>(Lit("abc"), Frag(10, 1))), "");
  EXPECT_EQ(Run(std::make_unique<SubString>(Lit("abc"), Frag(1, 0))), "");
  EXPECT_EQ(Run(std::make_unique<SubString>(Lit("abcdef"), Frag(4, -1))), "ef");
  EXPECT_EQ(Run(std::make_unique<SubString>(Lit("жзий"), Frag(1, 2))), "зи");
}

// In the C++ literals "\\" is one backslash. \0 ends the text, the capital \N is left alone, and
// so is a lone backslash at the end. In the fourth case the first backslash stays and the second
// joins the n to form a line break.
TEST_F(TextFunctions, NewLineEscapes) {
  EXPECT_EQ(Run(std::make_unique<SfncEscNewLine>(T("a\\tb"))), "a\tb");
  EXPECT_EQ(Run(std::make_unique<SfncEscNewLine>(T("a\\0b"))), "a");
  EXPECT_EQ(Run(std::make_unique<SfncEscNewLine>(T("a\\Nb"))), "a\\Nb");
  EXPECT_EQ(Run(std::make_unique<SfncEscNewLine>(T("a\\\\nb"))), "a\\\nb");
  EXPECT_EQ(Run(std::make_unique<SfncEscNewLine>(T("\\b\\r\\"))), "\b\r\\");
}

// N marks numbers, including "1e5" and a bare "-"; A marks letters, with blanks allowed between
// them. Empty text, letters mixed with digits and a broken UTF-8 byte give X.
TEST_F(TextFunctions, CitypeClassifies) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"123", "N"}, {"-4.5", "N"}, {"1e5", "N"}, {"-", "N"},        {"12a", "X"},
               {"abc def", "A"}, {"слово", "A"}, {"", "X"}, {"a b1", "X"}, {"ab\xFF", "X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run(std::make_unique<SfncCitype>(T(c.text))), c.expected);
  }
}

TEST_F(TextFunctions, SConvertsOutsideProofModeAndAsksGroupForMore) {
  EXPECT_EQ(Run(List(Mode('p'), std::make_unique<SfncS>(T("^aA^bB")))), "^aA^bB");
  EXPECT_NE(Run(List(Mode('d'), std::make_unique<SfncS>(T("^aA^bB")))), "^aA^bB");
  // In a group, S with output keeps the group going until the limit.
  ctx_->App().loopLimit = 3;
  // S is the only command in the group, so nothing but its output can ask for another pass. Three
  // passes print "xxx" before the limit raises 57.
  auto f = Format(std::make_unique<RepGroup>(List(std::make_unique<SfncS>(T("x"))), "f", 1, 1));
  EXPECT_EQ(ctx_->Run(f.get()).substr(0, 3), "xxx");
  EXPECT_EQ(ctx_->GetErrorCode(), 57);
  // An S without output asks for no further pass. Code 0 here also shows that a new run drops the
  // 57 left by the one before.
  auto g = Format(std::make_unique<RepGroup>(List(std::make_unique<SfncS>(List())), "f", 1, 1));
  EXPECT_EQ(ctx_->Run(g.get()), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

}  // namespace
}  // namespace test
}  // namespace xpft
