// REGMATCH and REGREPLACE: behaviour, limits, and a differential test of
// matches, groups and replacement formats against std::wregex.

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <locale>
#include <memory>
#include <random>
#include <regex>

#include "ast/RegularExpressions.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"
#include "TextUtil.h"

namespace xpft {
namespace test {
namespace {

class RegularExpressions : public ::testing::Test {
 protected:
  // A std::wregex takes the global C++ locale when it is constructed, so the locale has to be set
  // before a test body builds one. std::locale throws for a name the system lacks, so these tests
  // need C.UTF-8 installed.
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::locale::global(std::locale("C.UTF-8"));
  }
  // The classic locale has a name, "C", so making it global resets the C library's locale as well.
  void TearDown() override { std::locale::global(std::locale::classic()); }
  // Builds the node by hand, with no parser between test and engine. The value is 0 for no match,
  // otherwise 1 for the whole match plus the number of groups; the texts go to the given global
  // variable.
  long double Match(int variable, const std::string& text, const std::string& pattern) {
    RegMatch m(Num(variable), List(Lit(text)), List(Lit(pattern)), "f", 1, 1);
    return m.GetNumVal(ctx_.get());
  }
  // Wraps the node in a one-command format and returns what the run prints, so a refused pattern
  // shows as an empty string.
  std::string Replace(const std::string& text, const std::string& pattern, const std::string& replacement) {
    auto f = Format(
        std::make_unique<SfncRegReplace>(List(Lit(text)), List(Lit(pattern)), List(Lit(replacement)), "f", 1, 1));
    return ctx_->Run(f.get());
  }
  std::vector<std::string> Global(int n) {
    std::vector<std::string> out;
    ctx_->GetGlobalVarField(n, out);
    return out;
  }
  // Declared before the context, so it is constructed first and destroyed last.
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

using Strings = std::vector<std::string>;

TEST_F(RegularExpressions, MatchCountsGroupsAndStoresThem) {
  // Two groups and the whole match give 3, and the variable receives them in that order, one
  // occurrence each.
  EXPECT_EQ(Match(5, "abc123def", "([a-z]+)([0-9]+)"), 3);
  EXPECT_EQ(Global(5), (Strings{"abc123", "abc", "123"}));
  EXPECT_EQ(Match(0, "abc", "b"), 1);
  EXPECT_EQ(Match(0, "abc", "x"), 0);
  // A group that took no part still counts and is stored as an empty occurrence, so later groups
  // keep their positions.
  EXPECT_EQ(Match(1, "ab", "(a)|(z)"), 3);
  EXPECT_EQ(Global(1), (Strings{"a", "a", ""}));
  EXPECT_EQ(Match(0, "abc", "ABC"), 0);
  EXPECT_EQ(Match(0, "", "a"), 0);
  // An empty pattern finds nothing, although an empty match would be possible at position 0.
  EXPECT_EQ(Match(0, "a", ""), 0);
  EXPECT_EQ(Match(2, "слово x", "(\\w+)"), 2);
  EXPECT_EQ(Global(2), (Strings{"слово", "слово"}));
  // The dollar sign stands for the end of the text only, not for the place before a line feed.
  EXPECT_EQ(Match(0, "a\nb", "a$"), 0);
  EXPECT_EQ(Match(0, "ab", "(x)?\\1b"), 2);  // an unset back-reference matches empty
  // Code 0 shows that the zeros above mean "no match"; a failed match would have left an error
  // code.
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(RegularExpressions, ReplaceFormats) {
  EXPECT_EQ(Replace("a1b22c", "[0-9]+", "#"), "a#b#c");
  EXPECT_EQ(Replace("a1b22c", "[0-9]+", "[$&]"), "a[1]b[22]c");
  EXPECT_EQ(Replace("жзи", ".", "x"), "xxx");
  EXPECT_EQ(Replace("abc", "abc", ""), "");
  // x* matches empty before a, b and c and at the end, which makes four dashes. After an empty
  // match the search has to move on by one character or it would never end.
  EXPECT_EQ(Replace("abc", "x*", "-"), "-a-b-c-");
  // Groups 2 and 1 give "ba" and the doubled dollar gives one. Prefix, suffix and the missing
  // group 9 are empty here, and the lone dollar at the end stays as it is.
  EXPECT_EQ(Replace("ab", "(a)(b)", "$2$1$$$`$'$9$"), "ba$$");
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_F(RegularExpressions, BadPatternsReportTheirCodes) {
  EXPECT_EQ(Match(1, "abc", "(a"), 0);
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
  ctx_->SetErrorCode(0);
  // The same broken pattern has another code in each function: 500 from the match, 2 from the
  // replacement.
  EXPECT_EQ(Replace("abc", "(a", "x"), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 2);
  // This pattern is correct in syntax but too long. It gets the same code 2 as a syntax error, so
  // the code alone does not tell the two apart.
  EXPECT_EQ(Replace("abc", std::string(5000, 'a'), "x"), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 2);
}

TEST_F(RegularExpressions, CatastrophicPatternsEndWithinLimits) {
  // The run of a's can be split between the inner and the outer plus in exponentially many ways,
  // and the final b makes the end anchor fail for each split.
  const std::string subject = std::string(100000, 'a') + "b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Match(0, subject, "(a+)+$"), 0);
  // The returned 0 alone could be an ordinary miss; code 500 shows that the search was cut off.
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
  EXPECT_EQ(Replace(subject, "(a+)+$", "x"), "");
  EXPECT_EQ(ctx_->GetErrorCode(), 2);
  // Not a timing test: only guards against an unbounded run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
  // A long repetition takes heap, not the stack: it ends either way.
  ctx_->SetErrorCode(0);
  // A completed match counts 2, the whole match and one group; stopping at a limit with code 500
  // is accepted too.
  const long double n = Match(0, std::string(1 << 20, 'a'), "(a|b)*");
  EXPECT_TRUE(n == 2 || ctx_->GetErrorCode() == 500);
  // An a stands at position 0, so the 0 comes from the subject's length and not from the search.
  EXPECT_EQ(Match(0, std::string((1 << 20) + 1, 'a'), "a"), 0);
  EXPECT_EQ(ctx_->GetErrorCode(), 500);
}

TEST_F(RegularExpressions, InsideGroupOnlyThePassOccurrenceIsWritten) {
  ctx_->App().globals = {{7, "old1"}, {7, "old2"}, {7, "old3"}};
  // Passes over field 20 (X, Y, Z): pass k copies line k of its own match
  // list (whole match, group 1) into occurrence k and leaves the others.
  auto f = Format(std::make_unique<RepGroup>(
      List(V(20), std::make_unique<RegMatch>(Num(7), List(V(20)), List(Lit("(.)")), "f", 1, 1)), "f", 1, 1));
  ctx_->Run(f.get());
  EXPECT_EQ(Global(7), (Strings{"X", "Y", "old3"}));
}

// ---- Differential test against std::wregex ----


class PatternGen {
 public:
  explicit PatternGen(uint32_t seed) : rng_(seed) {}
  std::wstring Pattern() {
    groups_ = 0;
    std::wstring p = Alt(2);
    // The anchors are joined on as text, so beside a top-level alternation they bind to one branch
    // only: in ^a|b the b is not anchored.
    if (Pick(6) == 0) p = L"^" + p;
    if (Pick(6) == 0) p += L"$";
    return p;
  }
  std::wstring Subject() {
    static const wchar_t* kChars = L"abcабв1 _.";
    std::wstring s;
    // The length runs from 0 to 11, so empty subjects are tried as well.
    const size_t n = Pick(12);
    // The bound 10 has to equal the number of characters in kChars.
    for (size_t i = 0; i < n; ++i) s += kChars[Pick(10)];
    return s;
  }

 private:
  // The standard fixes the output of mt19937 but not that of its distributions. The plain
  // remainder keeps a seed's patterns the same with any library.
  size_t Pick(size_t n) { return rng_() % n; }
  std::wstring Atom(int depth) {
    static const wchar_t* kAtoms[] = {L"a", L"b", L"c", L"а", L"б", L"1", L".", L"\\d", L"\\w", L"\\s",
                                      L"[ab]", L"[^a]", L"[а-в]", L"\\.", L" ", L"_"};
    // Depth falls by one in each group and no group opens at 0, which ends the recursion.
    if (depth > 0 && Pick(4) == 0) {
      ++groups_;
      return L"(" + Alt(depth - 1) + L")";
    }
    return kAtoms[Pick(sizeof kAtoms / sizeof kAtoms[0])];
  }
  std::wstring Piece(int depth) {
    std::wstring a = Atom(depth);
    // Quantifiers only on single atoms, so no quantified group can match
    // empty (where the two engines' empty-loop rules differ).
    if (a[0] == L'(') return a;
    static const wchar_t* kQuant[] = {L"", L"", L"", L"*", L"+", L"?", L"*?", L"+?", L"{1,2}", L"{2}"};
    return a + kQuant[Pick(10)];
  }
  std::wstring Seq(int depth) {
    std::wstring s;
    const size_t n = 1 + Pick(3);
    for (size_t i = 0; i < n; ++i) s += Piece(depth);
    return s;
  }
  std::wstring Alt(int depth) {
    std::wstring s = Seq(depth);
    if (Pick(4) == 0) s += L"|" + Seq(depth);
    return s;
  }
  std::mt19937 rng_;
  int groups_ = 0;
};

std::string Utf8(const std::wstring& w) {
  std::string out;
  utils::TextUtil::ConvertToUTF8(w, out);
  return out;
}

TEST_F(RegularExpressions, AgreesWithWregexOnRandomPatterns) {
  PatternGen gen(12345);
  // Whole match, group 1, prefix, suffix and a literal dollar are all used. Patterns without a
  // group also try $1 for a group that does not exist.
  const std::wstring format = L"<$&|$1|$`|$'|$$>";
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::wstring pattern = gen.Pattern();
    const std::wstring subject = gen.Subject();
    // The constructor throws on a pattern it rejects, so the generator must stay within the syntax
    // both engines accept.
    std::wregex oracle(pattern, std::regex::ECMAScript);
    ast::Regex re;
    std::string error;
    ASSERT_TRUE(re.Compile(pattern, error)) << Utf8(pattern) << ": " << error;
    // First match and its groups.
    std::wsmatch m;
    const bool found = std::regex_search(subject, m, oracle);
    std::vector<std::pair<size_t, size_t>> spans;
    // A negative result is an error with its text in error, 1 is a match and 0 is none.
    const int rc = re.Search(subject, 0, false, spans, error);
    ASSERT_GE(rc, 0) << error;
    ASSERT_EQ(rc == 1, found) << Utf8(pattern) << " on " << Utf8(subject);
    if (found) {
      ASSERT_EQ(spans.size(), m.size());
      for (size_t g = 0; g < m.size(); ++g) {
        // A group that took no part has npos as its start. Otherwise the pair holds start and end,
        // so their difference is the length.
        const bool set = spans[g].first != std::wstring::npos;
        ASSERT_EQ(set, m[g].matched) << Utf8(pattern) << " group " << g << " on " << Utf8(subject);
        if (set) {
          ASSERT_EQ(spans[g].first, static_cast<size_t>(m.position(g))) << Utf8(pattern) << " on " << Utf8(subject);
          ASSERT_EQ(spans[g].second - spans[g].first, static_cast<size_t>(m.length(g)));
        }
      }
    }
    // Every match replaced.
    std::wstring ours;
    // This also compares how the two engines move on after an empty match.
    ASSERT_TRUE(re.ReplaceAll(subject, format, ours, error)) << error;
    ASSERT_EQ(Utf8(ours), Utf8(std::regex_replace(subject, oracle, format)))
        << Utf8(pattern) << " on " << Utf8(subject);
    ++compared;
  }
  EXPECT_EQ(compared, 3000);
}

}  // namespace
}  // namespace test
}  // namespace xpft
