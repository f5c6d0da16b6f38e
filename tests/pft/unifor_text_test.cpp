// UNIFOR text, check and counter members: the edge cases as one table, a
// randomised comparison with a Python model written from their
// descriptions, and ISBN / ISSN checks against Python's check digits.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "formatter.h"
#include "unifor_members.h"
#include "testutil/UniforHarness.h"

namespace {

using pfttest::CallUnifor;

// One call and its result. The argument is the member's code directly followed by its parameters,
// so "E2one two" is member "E" with count 2 and the text "one two".
struct Case {
  const char* arg;
  const char* expected;
};

const std::string kBackslash = "\\";

// Arguments and results straight from the members' descriptions.
const Case kCases[] = {
    {"E2one two three", "one two"},
    {"E0one two", "one two"},
    {"E9one", "one"},
    {"E", ""},
    {"E2a  b", "a "},  // two blanks in a row count twice
    {"F1one two three", "two three"},
    {"F0one two", ""},
    {"F5one", ""},
    {"G0:ab:cd:ef", "ab"},
    {"G3:ab:cd:ef", "ef"},
    {"G4:ab:cd:ef", "ab:cd:"},
    {"G5:ab:cd:ef", "ab:cd"},
    {"G0;abc", "abc"},
    {"GA;abc", ""},
    {"G0#ab12", "ab"},
    {"G1$12ab", "ab"},
    {"G0$12\xD0\xB6x", "12"},  // Cyrillic letters are letters
    {"G3#ab12", ""},  // the last "#" itself is sought, and there is none
    {"G1:", ""},
    {"Ga:x:y", ""},  // lower-case modes give nothing
    {"+V3#\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD1\x80\xD0\xB8"},
    {"+V0#abc", ""},
    {"+Vx#abc", ""},
    {"+V5abc", ""},
    {"+U3#ab", "ababab"},
    {"+U3ab", ""},
    {"+U-2#ab", ""},
    {"9a\"b\"\"c", "abc"},
    {"Xa<b<c>d>e", "ad>e"},
    {"Xa<b", "a<b"},
    {"X<x>y<z>", "y"},
    {"+S0<The=A> Book", "A Book"},
    {"+S1<The=A> Book", "The Book"},
    {"+S1<The>", "\xE2\x82\xACThe\xE2\x80\xB0"},
    {"+S0<x>y", "y"},
    {"+S2<a=b>c", "a=bc"},
    {"+S0a>b<c=d>", "a>b<c=d>"},  // "<" after ">" stops the work
    {"QAbC\xD0\x96", "abc\xD0\xB6"},
    {"Q\xFF", ""},
    {"+Z0\xC0", "\x80"},
    {"+Z1\x80", "\xC0"},
    {"+Z2abc", ""},
    {"+Z0", ""},
    {"HABC.DEF", ""},  // text outside the brackets is dropped
    {"H<ABC.DEF><GHI>x", "<ABCDEF><GHI>"},
    {"H<ab><><cd>", "<ab>"},  // the first empty item ends the work
    {"+HABC.DEF.GH", "3ABCDEFGH"},
    {"+HAB", "0AB"},
    {"+H", ""},
    {"+HABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", ":ABCEFGIJKMNOQRSUVWYZACDEGHIKLM"},
    // checks
    {"C978-0-306-40615-7", "0"},
    {"C9780306406157", "0"},
    {"C9780306406158", "1"},
    {"C978030640615A", "1"},
    {"C9771234567003", "0"},
    {"C0317-8471", "0"},
    {"C2049-369X", "0"},
    {"C2049-3690", "1"},
    {"C0000000000", "1"},
    {"C0-306-40615-2", "0"},
    {"C080442957x", "1"},
    {"C080442957X", "0"},
    {"C", "1"},
    {"C12345", "1"},
    {":192.168.*.*#192.168.1.5", "1"},
    {":192.168.*#192.168.1.5", "0"},
    {":10.0.0.1#10.0.0.1.7", "1"},
    {":10.0.0.1#10.0.0.2", "0"},
    {":10.0.0.1", ""},
    {"=/ab*/abcdef", "1"},
    {"=/abc/abcd", "0"},
    {"=/x|abc/abc", "1"},
    {"=/abc", ""},
    {"=", ""},
    {"=/a?c/abc", "1"},
    {"Bwar peace", "PWEAARCE"},
    {"B", ""},
    {"B...", ""},
    {"+Babc", "294"},
    {"+B", "0"},
    {"+C41", "42"},
    {"+Cinv-007", "inv-8"},
    {"+Cinv-", "inv-1"},
    {"+Cab12", "ab13"},
    {"+C12ab", "13ab"},
    {"+Ca1b2", "a1b2"},
    {"+Cabc", "abc"},
    {"+C", "1"},
    {"+C-5", "-4"},
    {"+C2147483647", "-2147483648"},
    {"+Ca/b1", "a/b1"},
};

// For member "C" the text "0" means a correct number and "1" a wrong one. For 0-306-40615-2 the
// digits weighted 10 down to 1 add up to 132, which is 12 * 11, so it passes; a final "X" counts
// as 10 but a small "x" is refused. "+Babc" adds the byte values 97, 98 and 99 to 294. "+C" raises
// the number next to the text and drops leading zeros, so "inv-007" becomes "inv-8".
TEST(UniforTextTest, EdgeCases) {
  auto s = pfttest::MakeScratch();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arg);
    const auto r = CallUnifor(s.space.get(), c.arg);
    // Malformed arguments must also return code 0. These members answer them with an empty text or
    // a default, and do not stop the format with an error.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, c.expected);
  }
}

TEST(UniforTextTest, BackslashesAndHiddenLinks) {
  auto s = pfttest::MakeScratch();
  // The C++ literals double every backslash, so "c:\\a" in the source is the path with one
  // backslash. Read the expected texts with that in mind.
  auto call = [&](const std::string& arg) { return CallUnifor(s.space.get(), arg).text; };
  // mode 0: a path with a single backslash gets every backslash doubled
  EXPECT_EQ(call("+\\0c:\\a\\\\b"), "c:\\\\a\\\\\\\\b");
  EXPECT_EQ(call("+\\0c:\\\\a"), "c:\\\\a") << "only pairs: unchanged";
  // Mode 1 is the reverse of mode 0: pairs become single backslashes, and a path that already has
  // a single one is kept. Either mode can therefore run on its own result without changing such a
  // path further.
  EXPECT_EQ(call("+\\1c:\\\\a\\\\b"), "c:\\a\\b");
  EXPECT_EQ(call("+\\1c:\\a"), "c:\\a") << "a single backslash: unchanged";
  EXPECT_EQ(call("+\\2c:\\a"), "c:\\a");
  EXPECT_EQ(call("+\\0"), "");
  // The character after "+I" is the delimiter between link and visible text. The link goes into
  // hidden RTF groups, and its leading digit selects the treatment of backslashes: with 0 they are
  // doubled as by "+\0", with 5 they stay as they are.
  EXPECT_EQ(call("+I#0c:\\a#Open"), "{\\v \x1A#0c:\\\\a#}Open{\\v \x1B}");
  EXPECT_EQ(call("+I#5c:\\a#Open"), "{\\v \x1A#5c:\\a#}Open{\\v \x1B}");
  EXPECT_EQ(call("+I#ab"), "") << "no second delimiter";
  EXPECT_EQ(call("+I#a"), "");
}

TEST(UniforTextTest, RandomNumbersHaveTheirDigits) {
  auto s = pfttest::MakeScratch();
  // For evenly spread digits about one result in ten starts with 0, so 2000 draws without one are
  // practically impossible. A generator that printed the plain number would fail the length check
  // as well.
  bool leadingZero = false;
  for (int i = 0; i < 2000; ++i) {
    const std::string r = CallUnifor(s.space.get(), "R3").text;
    ASSERT_EQ(r.size(), 3u);
    ASSERT_EQ(r.find_first_not_of("0123456789"), std::string::npos);
    leadingZero = leadingZero || r[0] == '0';
  }
  EXPECT_TRUE(leadingZero) << "zeros pad the number";
  // Six digits is the default, used both without a width and with one that is not a number. Zero
  // and negative widths give nothing.
  EXPECT_EQ(CallUnifor(s.space.get(), "R").text.size(), 6u);
  EXPECT_EQ(CallUnifor(s.space.get(), "Rx").text.size(), 6u);
  EXPECT_EQ(CallUnifor(s.space.get(), "R0").text, "");
  EXPECT_EQ(CallUnifor(s.space.get(), "R-3").text, "");
  // 25 digits do not fit a 64-bit integer, so the text cannot come from printing one random
  // number.
  EXPECT_EQ(CallUnifor(s.space.get(), "R25").text.size(), 25u);
}

TEST(UniforTextTest, RepetitionPastTheOutputLimitFails) {
  auto s = pfttest::MakeScratch();
  // One byte repeated 100000001 times goes past the output limit. The call must fail with its own
  // code and leave no partial text.
  const auto r = CallUnifor(s.space.get(), "+U100000001#a");
  EXPECT_EQ(r.code, fmt_64::kFmtErrOutputFull);
  EXPECT_EQ(r.text, "");
  // Here count times length is 4294967294. In 32-bit signed arithmetic that wraps to -2, which
  // would slip under a limit check, so the size has to be computed in a wider type.
  EXPECT_EQ(CallUnifor(s.space.get(), "+U2147483647#ab").code, fmt_64::kFmtErrOutputFull);
}

// Random texts mixing ASCII, Cyrillic, markers and invalid UTF-8.
std::string RandomText(std::mt19937& rng, size_t maxPieces) {
  // The last three byte pieces are invalid alone but can meet: 0xD0 followed by 0x80 is a valid
  // letter. The texts thus test where broken sequences end, not just single bad bytes.
  static const std::vector<std::string> pieces = {
      "a", "b", "Z", "x", "1", "7", "0", " ", " ", "<", ">", "^", "#", "=", ":", "$", ".", "-", "/", "\\", "\"",
      "\xD0\xB0", "\xD0\x96", "\xD1\x8F", "\xD0\x81", "\xD1\x91", "\xD0\xA9",  // а Ж я Ё ё Щ
      "\xFF", "\xD0", "\x80",                                                  // invalid UTF-8
      "word", "Book", "12"};
  std::string t;
  const size_t n = rng() % (maxPieces + 1);
  for (size_t i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
  return t;
}

// The arguments are generated first and written to one file, so Python starts once for all 6000.
// Its answer has one line per argument in the same order, and the two sequences are then walked
// together. With 15 codes taken in turn, each member gets 400 arguments.
TEST(UniforTextTest, MatchesThePythonModel) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  auto s = pfttest::MakeScratch();
  testutil::TempDir dir;
  std::mt19937 rng(20261214);
  const std::vector<std::string> codes = {"E", "F", "G", "+V", "+U", "9", "X", "+S", "Q",
                                          "H", "+H", "+\\", "B", "+B", "+C"};
  std::vector<std::string> args;
  std::string lines;
  for (int i = 0; i < 6000; ++i) {
    const std::string& code = codes[static_cast<size_t>(i) % codes.size()];
    std::string arg = code;
    // The final "a" is not a digit and tests the member's handling of a bad count.
    if (code == "E" || code == "F") arg += std::string(1, "0123459a"[rng() % 8]);
    if (code == "G") arg += std::string(1, "012345ABCDEa"[rng() % 12]) + std::string(1, ":#$ <x"[rng() % 6]);
    // Counts run from -1 to 4, and about one argument in five lacks the "#". The operands of "+"
    // may be evaluated in either order, so another compiler can draw other arguments from the same
    // seed. That does no harm, as the model is given the arguments really used.
    if (code == "+V" || code == "+U") arg += std::to_string(static_cast<int>(rng() % 6) - 1) + (rng() % 5 ? "#" : "");
    if (code == "+S") arg += std::string(1, "012"[rng() % 3]);
    if (code == "+\\") arg += std::string(1, "0123"[rng() % 4]);
    // Counter texts are joined from one or two short tails, for example "007" and "12" to "00712",
    // so a number has at most six digits. The general random text could chain "12" into 24 digits,
    // far beyond an int.
    if (code == "+C") {
      static const char* tails[] = {"12", "ab", "a-", "-", "/", "x|7", "007", "3z", "q9", "a1b", " 5"};
      arg += std::string(tails[rng() % 11]) + (rng() % 2 ? std::string(tails[rng() % 11]) : std::string());
    } else {
      arg += RandomText(rng, 12);
    }
    // About half of the "E" and "F" arguments are cut back to the bare code, which drops the text
    // along with the digit.
    if (rng() % 2 == 0 && (code == "E" || code == "F")) arg = code;  // missing digit
    while (!arg.empty() && (arg.back() == '\r' || arg.back() == '\n')) arg.pop_back();
    args.push_back(arg);
    lines += pfttest::ToHex(arg) + "\n";
  }
  pfttest::WriteFile(dir.file("in"), lines);
  std::string expected;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"text", dir.file("in")},
                                 &expected));
  std::istringstream in(expected);
  std::string line;
  int mismatches = 0;
  for (const std::string& arg : args) {
    ASSERT_TRUE(std::getline(in, line));
    // "-" marks an empty result, so that an argument without output still has a line and the two
    // sequences stay in step.
    const std::string want = line == "-" ? std::string() : pfttest::FromHex(line);
    const auto r = CallUnifor(s.space.get(), arg);
    // The counter goes up for each mismatch, but only the first 20 are printed. The check after
    // the loop then reports the full number.
    if (r.text != want && ++mismatches <= 20) {
      ADD_FAILURE() << "argument " << pfttest::ToHex(arg) << " (" << arg << ")\n  got    " << r.text
                    << "\n  wanted " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The script supplies lines of a number, a tab and the expected answer, "0" or "1". The numbers
// are checked through member "C" as in the table above, but with check digits worked out
// independently.
TEST(UniforTextTest, IsbnAndIssnCheckDigitsMatchPython) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  auto s = pfttest::MakeScratch();
  std::string cases;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"isbn", "10000", "7"},
                                 &cases));
  std::istringstream in(cases);
  std::string line;
  int count = 0, mismatches = 0;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string number = line.substr(0, tab), want = line.substr(tab + 1);
    if (CallUnifor(s.space.get(), "C" + number).text != want && ++mismatches <= 20)
      ADD_FAILURE() << number << " should give " << want;
    ++count;
  }
  // Without this count a script that printed nothing or stopped early would let the loop end with
  // no mismatch and the test pass.
  EXPECT_EQ(count, 20000);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
