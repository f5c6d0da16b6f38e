// The UNIFOR dispatcher: every first byte and every "+" second byte reaches
// its member or selects nothing; members of the UNIFOR services answer
// -404 with one log line; trailing line breaks; the post-pass switches; "&"
// in client mode; "$" against Python's MD5.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "AppPrefix.h"
#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "unifor_members.h"
#include "testutil/UniforHarness.h"

namespace {

using pfttest::CallUnifor;

// Log lines go to a file of this test process alone.
class UniforLog {
 public:
  // The saved copy is taken before snprintf overwrites the global prefix, and the path is built
  // after it, because AppPrefixText() has to return the new prefix. Process 1234567 gets "u34567_"
  // and logs to /tmp/u34567_xpft_error.log. A file left by an earlier process with the same number
  // is removed, so counting starts from nothing.
  UniforLog() {
    std::memcpy(saved_, app::AppPrefix, sizeof saved_);
    std::snprintf(app::AppPrefix, sizeof app::AppPrefix, "u%d_", static_cast<int>(getpid() % 100000));
    path_ = "/tmp/" + std::string(app::AppPrefixText()) + "xpft_error.log";
    std::remove(path_.c_str());
  }
  // Shared objects are removed by the prefix still in force, so this has to come before the old
  // prefix is copied back; after that the name of this test's objects would be lost.
  ~UniforLog() {
    std::remove(path_.c_str());
    testutil::RemoveSharedObjects(std::string(app::AppPrefixText()));
    std::memcpy(app::AppPrefix, saved_, sizeof saved_);  // the process's own prefix again
  }
  std::string Text() const { return pfttest::ReadFile(path_); }
  // Reads the file afresh on each call, so a caller can take a count before and after an action
  // and compare. The search resumes one character after a hit, which would also count overlapping
  // matches.
  int Count(const std::string& needle) const {
    const std::string text = Text();
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  char saved_[sizeof app::AppPrefix] = {};
};

// The two accessors are public because the probe checks are lambdas outside the class that get the
// fixture by reference. UniforLog is a member, so the prefix has already changed when SetUp
// creates the scratch space and context.
class UniforDispatchTest : public ::testing::Test {
 public:
  kavro_01::TKavroSpace* space() { return s_.space.get(); }
  app::KavroAppContext* ctx() { return s_.app.get(); }

 protected:
  void SetUp() override {
    s_ = pfttest::MakeScratch();
    Reset();
    dir_ = std::make_unique<testutil::TempDir>();
    // The value differs from the default "d" that the "I" probe passes, so a result of "val"
    // proves that the file was read.
    pfttest::WriteFile(dir_->file("main.ini"), "[MAIN]\r\nK=val\r\n");
    fmt_64::kavro_MainIni_Init(ctx(), dir_->file("main.ini").c_str());
  }
  // Shelf 0 holds fields 10 "b", 10 "a", 20 "x"; variable 1 is "v1".
  void Reset() {
    // Two occurrences of field 10 in descending order let probes tell the first from the second,
    // and let a sort or a move show in the directory.
    pfttest::FillShelf(space(), 0, {{10, "b"}, {10, "a"}, {20, "x"}});
    ctx()->globalVars->Clear();
    // The empty entry takes index 0, so that "v1" lands at index 1, where "+1R1" and "+7R1" look
    // for it.
    ctx()->globalVars->Add("");
    ctx()->globalVars->Add("v1");
    // Some probes leave a switch set or change the shelf, as "!" and "M" do. Without this reset
    // the next byte would be judged on what its predecessor left behind.
    ctx()->clearDots = ctx()->clearRtf = ctx()->clearContextCommands = false;
    ctx()->uniforCounter = 0;
  }

  pfttest::Scratch s_;
  std::unique_ptr<testutil::TempDir> dir_;
  UniforLog log_;
};

// A probe for one member: the rest of the argument after the code and a
// check of what the call did.
struct Probe {
  std::string tail;
  // Gets the fixture as well as the result, because members such as "!" or "+M" show their effect
  // in the context or on the shelf and not in the returned text.
  std::function<void(const pfttest::UniforResult&, UniforDispatchTest&)> check;
};

// Builds the common probe that compares text and return code. The lambda captures both by value,
// since it is called long after the parameters are gone.
Probe Gives(std::string tail, std::string expected, int code = 0) {
  return {std::move(tail), [expected, code](const pfttest::UniforResult& r, UniforDispatchTest&) {
            EXPECT_EQ(r.text, expected);
            EXPECT_EQ(r.code, code);
          }};
}

// Keys are the codes in upper case, with "+" in front for the second table; the loops fold a byte
// to upper case before the lookup, so one entry serves both cases of a letter. The expected texts
// rely on the shelf and variables that Reset() puts in place.
std::map<std::string, Probe> Probes() {
  std::map<std::string, Probe> p;
  p["$"] = Gives("abc", "900150983cd24fb0d6963f7d28e17f72");
  p["&"] = Gives("", "");
  p[","] = Gives("ab cd", "AC");
  p["."] = Gives("", "");
  p["0"] = Gives("", "\\b #10/1:_\\b0 b\\par \\b #10/2:_\\b0 a\\par \\b #20/1:_\\b0 x\\par \\par fields: 3  data size: 3  "
                     "record size: 71");
  p["1"] = Gives("?v10#2", "a");
  p["2"] = Gives("-1", "", -1);
  p["3"] = Gives("81", "january");
  p["9"] = Gives("a\"b", "ab");
  p[":"] = Gives("1.2.*.4#1.2.3.4", "1");
  p["="] = Gives("/a*/abc", "1");
  p["A"] = Gives("V10#2", "a");
  p["P"] = Gives("V10", "b, a");
  // The letters of the two words alternate, the second word first: P-W, E-A, A-R, and then the
  // rest of the longer word, C-E.
  p["B"] = Gives("war peace", "PWEAARCE");
  p["C"] = Gives("0", "1");
  p["E"] = Gives("1a b", "a");
  p["F"] = Gives("1a b", "b");
  p["G"] = Gives("0:a:b", "a");
  p["H"] = Gives("<abcde>", "<abce>");
  p["I"] = Gives("MAIN,K,d", "val");
  p["Q"] = Gives("AB", "ab");
  p["S"] = Gives("2A", "2");
  p["T"] = Gives("0\xD0\xB6", "zh");
  p["X"] = Gives("a<b>c", "ac");
  // The digits themselves are not predicted; the check covers the length asked for and that no
  // other character appears.
  p["R"] = {"3", [](const pfttest::UniforResult& r, UniforDispatchTest&) {
              EXPECT_EQ(r.text.size(), 3u);
              EXPECT_EQ(r.text.find_first_not_of("0123456789"), std::string::npos);
            }};
  // The occurrences of field 10 are taken out and appended in descending order, so "b" is still
  // occurrence 1, but directory entry 1 is now field 20.
  p["M"] = {"D10", [](const pfttest::UniforResult& r, UniforDispatchTest& t) {
              EXPECT_EQ(r.text, "");
              EXPECT_STREQ(kavro_32::Kavrofield(t.space(), 0, kavro_32::Kavrofieldn(t.space(), 0, 10, 1), ""), "b");
              EXPECT_EQ(kavro_32::Kavrofldtag(t.space(), 0, 1), 20) << "the sorted field goes to the end";
            }};
  p["!"] = {"", [](const pfttest::UniforResult&, UniforDispatchTest& t) { EXPECT_TRUE(t.ctx()->clearDots); }};
  p["["] = {"", [](const pfttest::UniforResult&, UniforDispatchTest& t) {
              EXPECT_TRUE(t.ctx()->clearContextCommands);
            }};
  // "+" and a second character
  p["++"] = Gives("1A", "\\u0041");
  p["+0"] = Gives("", "0\r0#0\r0#1\r10#b\r10#a\r20#x\r");
  p["+1"] = Gives("R1", "v1");
  p["+4"] = Gives("T0", "10");
  p["+6"] = Gives("2", "1");
  p["+7"] = Gives("R1", "v1");
  p["+?"] = Gives("", "");
  p["+@"] = Gives("", "0\r0#0\r0#1\r{\"10\":{\"0\":{\"*\":\"b\"},\"1\":{\"*\":\"a\"}},\"20\":{\"0\":{\"*\":\"x\"}}}");
  // The byte values are added up: 97 + 98 + 99 = 294.
  p["+B"] = Gives("abc", "294");
  p["+C"] = Gives("41", "42");
  p["+D"] = Gives("", "");
  p["+E"] = Gives("10#2", "2");
  p["+F"] = {"", [](const pfttest::UniforResult&, UniforDispatchTest& t) { EXPECT_TRUE(t.ctx()->clearRtf); }};
  p["+H"] = Gives("AB", "0AB");
  p["+I"] = Gives("#a#b", "{\\v \x1A#a#}b{\\v \x1B}");
  // The call stores its result as a field 991 on the shelf, which began without one, so a single
  // occurrence is expected.
  p["+M"] = {"q", [](const pfttest::UniforResult&, UniforDispatchTest& t) {
               EXPECT_EQ(kavro_32::Kavronocc(t.space(), 0, 991), 1);
             }};
  // Counts occurrences: Reset() puts two fields 10 on the shelf.
  p["+N"] = Gives("10", "2");
  p["+R"] = Gives("a.b.c", "a.b");
  p["+S"] = Gives("0<a=b>", "b");
  p["+T"] = Gives("x", "");
  p["+U"] = Gives("2#ab", "abab");
  p["+V"] = Gives("1#ab", "a");
  p["+Z"] = Gives("0x", "x");
  p["+\\"] = Gives("0a\\b", "a\\\\b");
  return p;
}

// Both lists are in upper case and share no code with Probes(). The loops test them first, so a
// code that gains a real member has to leave the list as well as enter the table.
const std::string kServiceCodes = "#4678@DJKLOUVWYZ";
const std::string kServicePlusCodes = "*2358KLOPW9X~";

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Folds ASCII letters alone, whatever the locale: 'd' (100) becomes 'D' (68), while bytes from 128
// up keep their value.
char UpperOf(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

TEST_F(UniforDispatchTest, EveryFirstByteReachesItsMemberOrNothing) {
  const auto probes = Probes();
  for (int b = 0; b < 256; ++b) {
    // "+" selects by its second byte, which the next test walks through.
    if (b == '+') continue;
    SCOPED_TRACE("byte " + std::to_string(b));
    Reset();
    const std::string code(1, static_cast<char>(b));
    const std::string key(1, UpperOf(b));
    auto probe = probes.find(key);
    if (b != 0 && kServiceCodes.find(UpperOf(b)) != std::string::npos) {
      // The log grows over the whole loop, and "D" and "d" both report as "D", so the check is for
      // one more line than before and not for a fixed count.
      const int before = log_.Count("\"" + key + "\" not available");
      const auto r = CallUnifor(space(), code + "xyz");
      EXPECT_EQ(r.code, fmt_64::kUniforNotAvailable);
      EXPECT_EQ(r.text, "");
      EXPECT_EQ(log_.Count("\"" + key + "\" not available"), before + 1);
    } else if (b != 0 && probe != probes.end() && (IsLetter(b) || key == code)) {
      probe->second.check(CallUnifor(space(), code + probe->second.tail), *this);
    } else {
      // Byte 0 stands for the empty argument. For other bytes without a member, the tail "xyz"
      // shows that the rest of the argument is not echoed.
      const auto r = CallUnifor(space(), b == 0 ? std::string() : code + "xyz");
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.text, "");
    }
  }
}

TEST_F(UniforDispatchTest, EveryPlusByteReachesItsMemberOrNothing) {
  const auto probes = Probes();
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("second byte " + std::to_string(b));
    Reset();
    // For zero the argument is a lone "+". The byte '+' itself is not skipped here, since "++" has
    // its own probe.
    const std::string code = b == 0 ? std::string("+") : std::string("+") + static_cast<char>(b);
    const std::string key = "+" + std::string(1, UpperOf(b));
    auto probe = probes.find(key);
    if (b != 0 && kServicePlusCodes.find(UpperOf(b)) != std::string::npos) {
      const int before = log_.Count("\"" + key + "\" not available");
      const auto r = CallUnifor(space(), code + "xyz");
      EXPECT_EQ(r.code, fmt_64::kUniforNotAvailable);
      EXPECT_EQ(r.text, "");
      EXPECT_EQ(log_.Count("\"" + key + "\" not available"), before + 1);
    } else if (b != 0 && probe != probes.end()) {
      probe->second.check(CallUnifor(space(), code + probe->second.tail), *this);
    } else {
      const auto r = CallUnifor(space(), b == 0 ? code : code + "xyz");
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.text, "");
    }
  }
}

// These codes belong to members that otherwise work, but the step asked for needs a service. The
// log names the two-character code with its step, "+1K" or "++C", and the two "++C" calls give two
// lines.
TEST_F(UniforDispatchTest, ServiceStepsOfOwnMembersAreNotAvailable) {
  for (const char* arg : {"+1Kmenu|1", "+1Omenu|c", "++Cname#1", "++C"}) {
    SCOPED_TRACE(arg);
    const auto r = CallUnifor(space(), arg);
    EXPECT_EQ(r.code, fmt_64::kUniforNotAvailable);
    EXPECT_EQ(r.text, "");
  }
  EXPECT_EQ(log_.Count("\"+1K\" not available"), 1);
  EXPECT_EQ(log_.Count("\"++C\" not available"), 2);
  // Without a menu separator "+1K" has nothing to look up.
  EXPECT_EQ(CallUnifor(space(), "+1Kmenu").code, 0);

  // Client mode is told apart by code: "," works on the server but reports not available here,
  // while "&" returns a value of its own and goes back to 0 once the flag is cleared.
  ctx()->clientMode = true;
  EXPECT_EQ(CallUnifor(space(), ",ab cd").code, fmt_64::kUniforNotAvailable);
  EXPECT_EQ(CallUnifor(space(), "&").code, fmt_64::kUniforClientMode);
  ctx()->clientMode = false;
  EXPECT_EQ(CallUnifor(space(), "&").code, 0);
}

TEST_F(UniforDispatchTest, TrailingLineBreaksAreIgnored) {
  // The mixes cover single breaks, pairs and reversed pairs, so a version that strips just one
  // "\r\n" would fail.
  for (const char* tail : {"\r", "\n", "\r\n", "\n\r\n\r", "\r\r\n\n"}) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    auto r = CallUnifor(space(), std::string("E2one two three") + tail);
    EXPECT_EQ(r.text, "one two");
    // Checks the argument buffer after the call, not just the output: the breaks are cut from the
    // caller's own text.
    EXPECT_EQ(r.arg, "E2one two three") << "removed in place";
    EXPECT_EQ(CallUnifor(space(), std::string("+Rbook.part.txt") + tail).text, "book.part");
  }
  // An argument made up of breaks becomes empty and selects nothing.
  EXPECT_EQ(CallUnifor(space(), "\r\n\r").text, "");
  EXPECT_EQ(CallUnifor(space(), "e2 a b c").text, CallUnifor(space(), "E2 a b c").text);
  EXPECT_EQ(CallUnifor(space(), "+Rbook").text, "");
}

TEST_F(UniforDispatchTest, DatabaseNameAndPlusDot) {
  // The old path is released with free and the new one comes from strdup, which keeps the field a
  // malloc allocation.
  std::free(space()->mstPath);
  space()->mstPath = strdup("/data/books/books");
  EXPECT_EQ(CallUnifor(space(), "+D").text, "BOOKS");
  space()->isPlus = true;
  EXPECT_EQ(CallUnifor(space(), ".").code, 0);
  EXPECT_TRUE(ctx()->clearDots) << "in a plus database \".\" only asks for the clean-up";
}

using UniforRunTest = pfttest::CatalogueTest;

// The post-pass switches set by a UNIFOR call run after the format.
TEST_F(UniforRunTest, SwitchesTriggerTheirPostPasses) {
  const char* tag = "t";
  // Each switch is paired with text that its own pass changes. In the last case the braces stay
  // because "[" asks for the removal of [[b]] and not for the RTF clean-up.
  EXPECT_EQ(Run("'a..b',&uf('!')", 0, tag).text, "a.b");
  EXPECT_EQ(Run("'a..b'", 0, tag).text, "a..b") << "switches are cleared by every run";
  EXPECT_EQ(Run("'{\\b x}',&uf('+F')", 0, tag).text, "x");
  EXPECT_EQ(Run("'{x[[b]]y}',&uf('[')", 0, tag).text, "{xy}");
}

TEST_F(UniforDispatchTest, Md5MatchesPython) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    std::string t(rng() % 200, 'x');
    // The range is 1 to 255, so no text contains a NUL byte. Trailing breaks are then dropped,
    // because the dispatcher removes them before "$" hashes the text and the oracle's digest would
    // otherwise cover more bytes.
    for (char& c : t) c = static_cast<char>(1 + rng() % 255);
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    texts.push_back(t);
    // Hex keeps carriage returns and line feeds inside a text from splitting its line in the
    // oracle's input.
    lines += (t.empty() ? "" : pfttest::ToHex(t)) + "\n";
  }
  // An empty text is written as an empty line, which the oracle skips.
  pfttest::WriteFile(dir.file("in"), lines);
  std::string expected;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"md5", dir.file("in")},
                                 &expected));
  size_t pos = 0;
  for (const std::string& t : texts) {
    if (t.empty()) {
      // The oracle gives no line for an empty text, so the digest is written out here and pos
      // stays where it is; moving it would shift every later comparison by one.
      EXPECT_EQ(CallUnifor(space(), "$").text, "d41d8cd98f00b204e9800998ecf8427e");
      continue;
    }
    const size_t eol = expected.find('\n', pos);
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(CallUnifor(space(), "$" + t).text, expected.substr(pos, eol - pos));
    pos = eol + 1;
  }
}

}  // namespace
