// The correction language on one record in memory: every field command with
// every selector form, conditions and loops, program text rules and the
// entries they write.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app_context.h"
#include "global.h"
#include "Lists.h"
#include "locks.h"
#include "testutil/gbl_db.h"

namespace {

using gbltest::Fields;

// One row of the table. In the rows the last two strings are the error text and then the log. The
// name becomes part of the test's name, so it must be unique and hold nothing but letters, digits
// and underscores.
struct Case {
  const char* name;
  Fields before;
  std::vector<std::string> program;  // line 0 is added: "0"
  Fields after;
  std::string err;
  std::string log;
};

// Keeps record order visible, so a command that moves a field it did not change is noticed: the
// DelSecond row expects "100=a|200=1|200=3|", with 100 now in front.
std::string Show(const Fields& f) {
  std::string s;
  for (const auto& x : f) s += std::to_string(x.first) + "=" + x.second + "|";
  return s;
}

class Commands : public ::testing::TestWithParam<Case> {};

// Runs one row on shelf 0 of a space with no database behind it. The checks are EXPECTs, so a
// wrong record does not hide a wrong error text or log.
TEST_P(Commands, RecordAndTexts) {
  const Case& c = GetParam();
  gbltest::AppPtr app(app::kavro_app_init());
  gbltest::SpacePtr sp = gbltest::MemorySpace(app.get());
  gbltest::Fill(sp.get(), 0, c.before);
  std::vector<std::string> program{"0"};
  program.insert(program.end(), c.program.begin(), c.program.end());
  const auto r = gbltest::Run(sp.get(), 0, program);
  EXPECT_EQ(Show(gbltest::Read(sp.get(), 0)), Show(c.after));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.log, c.log);
  EXPECT_TRUE(r.spaces.empty());
}

// Defined above kCases because objects of one source file are initialised in order and the table
// copies these.
const Fields k3{{200, "1"}, {200, "2"}, {200, "3"}};
const Fields k5{{200, "1"}, {200, "2"}, {200, "3"}, {200, "4"}, {200, "5"}};

// L-n counts back from the last occurrence: with five, "L - 2" is 5 - 2 = 3, and L-9 falls below
// 1, so the first is taken. F pairs output lines with occurrences; those without a line stay
// unchanged, and for DEL a line must be exactly "1". DEL puts the occurrences it keeps behind the
// other fields. A bad selector is no error when DEL finds no occurrence. A bad tag is reported at
// the command's own line, even in a skipped region.
const Case kCases[] = {
    // ADD
    {"AddLines", {{100, "x"}}, {"ADD", "300", "", "'a'/'b'", ""}, {{100, "x"}, {300, "a"}, {300, "b"}}, "", ""},
    {"AddSubfieldNoField", {{100, "x"}}, {"ADD", "200^a", "*", "'v'", ""}, {{100, "x"}, {200, "^av"}}, "", ""},
    {"AddSubfieldStar",
     {{200, "^bB"}, {900, "z"}, {200, "^cC"}},
     {"ADD", "200^a", "*", "'v'", ""},
     {{200, "^bB^av"}, {900, "z"}, {200, "^cC^av"}},
     "",
     ""},
    {"AddSubfieldBlank", {{200, "1"}, {200, "2"}}, {"ADD", "200^a", " ", "'v'", ""}, {{200, "1^av"}, {200, "2^av"}}, "", ""},
    {"AddSubfieldF", k3, {"ADD", "200^a", "F", "'x'/'y'", ""}, {{200, "1^ax"}, {200, "2^ay"}, {200, "3"}}, "", ""},
    {"AddSubfieldAboveN", {{200, "1"}, {200, "2"}}, {"ADD", "200^a", "5", "'v'", ""}, {{200, "1"}, {200, "2"}, {200, "^av"}}, "", ""},
    {"AddSubfieldLast", k3, {"ADD", "200^a", "L", "'v'", ""}, {{200, "1"}, {200, "2"}, {200, "3^av"}}, "", ""},
    {"AddSubfieldLastMinus", k3, {"ADD", "200^a", "L-1", "'v'", ""}, {{200, "1"}, {200, "2^av"}, {200, "3"}}, "", ""},
    {"AddSubfieldNumber", k3, {"ADD", "200^a", "1", "'v'", ""}, {{200, "1^av"}, {200, "2"}, {200, "3"}}, "", ""},
    {"AddBadSelector", k3, {"ADD", "200^a", "x", "'v'", ""}, k3, "REP_ERROR=x@@@IND_ERROR=6@@@", ""},
    {"AddBadLastNumber", k3, {"ADD", "200^a", "L-  q", "'v'", ""}, k3, "REP_ERROR=q@@@IND_ERROR=6@@@", ""},
    {"AddEmptyOutput", {{100, "x"}}, {"ADD", "300", "", "", ""}, {{100, "x"}}, "", ""},
    {"AddCyrillic", {{100, "\xd0\x96"}}, {"ADD", "300", "", "!v100,'\xd1\x8f'", ""}, {{100, "\xd0\x96"}, {300, "\xd0\x96\xd1\x8f"}}, "", ""},
    // DEL
    {"DelStar", {{100, "a"}, {200, "1"}, {300, "b"}, {200, "2"}}, {"DEL", "200", "*", "", ""}, {{100, "a"}, {300, "b"}}, "", ""},
    {"DelEmptySelector", {{200, "1"}, {300, "b"}}, {"DEL", "200", "", "", ""}, {{300, "b"}}, "", ""},
    {"DelSecond", {{200, "1"}, {100, "a"}, {200, "2"}, {200, "3"}}, {"DEL", "200", "2", "", ""}, {{100, "a"}, {200, "1"}, {200, "3"}}, "", ""},
    {"DelSubfield", {{200, "^aA^bB"}, {200, "^aX"}}, {"DEL", "200^a", "*", "", ""}, {{200, "^bB"}}, "", ""},
    {"DelSubfieldUpperFirst", {{200, "^Aone^atwo"}}, {"DEL", "200^a", "*", "", ""}, {{200, "^atwo"}}, "", ""},
    {"DelMissingSubfieldMoves", {{200, "^aA"}, {100, "x"}}, {"DEL", "200^z", "*", "", ""}, {{100, "x"}, {200, "^aA"}}, "", ""},
    {"DelLineWise", k3, {"DEL", "200", "F", "'1'/'0'/'1'", ""}, {{200, "2"}}, "", ""},
    {"DelLineWiseBlankAfter", k3, {"DEL", "200", "F", "'1 '/'1'", ""}, {{200, "1"}, {200, "3"}}, "", ""},
    {"DelAboveN", k3, {"DEL", "200", "7", "", ""}, k3, "", ""},
    {"DelZero", k3, {"DEL", "200", "0", "", ""}, k3, "", ""},
    {"DelLastMinusBlanks", k5, {"DEL", "200", "L - 2", "", ""}, {{200, "1"}, {200, "2"}, {200, "4"}, {200, "5"}}, "", ""},
    {"DelLastMinusLarge", k5, {"DEL", "200", "L-9", "", ""}, {{200, "2"}, {200, "3"}, {200, "4"}, {200, "5"}}, "", ""},
    {"DelLastMinusZero", k3, {"DEL", "200", "L-0", "", ""}, {{200, "1"}, {200, "2"}}, "", ""},
    {"DelBadLastNumberWholeLine", k3, {"DEL", "200", "L-q", "", ""}, k3, "REP_ERROR=L-q@@@IND_ERROR=6@@@", ""},
    {"DelBlankSelector", k3, {"DEL", "200", " ", "", ""}, k3, "REP_ERROR= @@@IND_ERROR=6@@@", ""},
    {"DelNoOccurrencesNoError", {{100, "a"}}, {"DEL", "200", "x", "", ""}, {{100, "a"}}, "", ""},
    // REP
    {"RepStar", k3, {"REP", "200", "*", "'x'", ""}, {{200, "x"}, {200, "x"}, {200, "x"}}, "", ""},
    {"RepSubfieldInPlace", {{200, "^aA^bB^cC"}}, {"REP", "200^b", "1", "'Z'", ""}, {{200, "^aA^bZ^cC"}}, "", ""},
    {"RepSubfieldNew", {{200, "^aA^cC"}}, {"REP", "200^b", "1", "'Z'", ""}, {{200, "^BZ^aA^cC"}}, "", ""},
    {"RepSubfieldBothCases", {{200, "^aone^Atwo^cC"}}, {"REP", "200^a", "1", "'Z'", ""}, {{200, "^aone^AZ^cC"}}, "", ""},
    {"RepEmptyDrops", {{200, "1"}, {100, "a"}}, {"REP", "200", "*", "", ""}, {{100, "a"}}, "", ""},
    {"RepEmptySubfield", {{200, "^aA^bB"}}, {"REP", "200^b", "*", "", ""}, {{200, "^aA"}}, "", ""},
    {"RepLineWise", k3, {"REP", "200", "F", "'x'/'y'", ""}, {{200, "x"}, {200, "y"}, {200, "3"}}, "", ""},
    {"RepBadLastNumberRest", k3, {"REP", "200", "L-q", "'x'", ""}, k3, "REP_ERROR=q@@@IND_ERROR=6@@@", ""},
    {"RepLast", k3, {"REP", "200", "L", "'x'", ""}, {{200, "1"}, {200, "2"}, {200, "x"}}, "", ""},
    // CHA, CHAC
    {"ChaIgnoresCase", {{200, "ABCabc"}}, {"CHA", "200", "*", "'abc'", "'X'"}, {{200, "XX"}}, "", ""},
    {"ChacKeepsCase", {{200, "ABCabc"}}, {"CHAC", "200", "*", "'abc'", "'X'"}, {{200, "ABCX"}}, "", ""},
    {"ChaAppend", {{200, "a"}, {200, "b"}}, {"CHA", "200", "", "", "'+'"}, {{200, "a+"}, {200, "b+"}}, "", ""},
    {"ChaAppendSubfieldKeepsPlace", {{200, "^aA^bB"}}, {"CHA", "200^a", "*", "", "'+'"}, {{200, "^aA+^bB"}}, "", ""},
    {"ChaNoSubfieldNoChange", {{200, "^bB"}, {100, "x"}}, {"CHA", "200^a", "*", "'B'", "'C'"}, {{200, "^bB"}, {100, "x"}}, "", ""},
    {"ChaSubfieldInPlace", {{200, "^aA^bold^cC"}}, {"CHA", "200^b", "*", "'old'", "'new'"}, {{200, "^aA^bnew^cC"}}, "", ""},
    {"ChaSubfieldOtherCase", {{200, "^Aone^bB"}}, {"CHA", "200^a", "*", "'one'", "'two'"}, {{200, "^atwo^bB"}}, "", ""},
    {"ChaSubfieldEmptied", {{200, "^aA^bB^cC"}}, {"CHAC", "200^b", "*", "'B'", ""}, {{200, "^aA^cC"}}, "", ""},
    {"ChacEmptySubfieldsDropped", {{200, "^aA^bB^cC"}}, {"CHAC", "200", "*", "'B'", ""}, {{200, "^aA^cC"}}, "", ""},
    {"ChaLineWise",
     k3,
     {"CHA", "200", "F", "'1'", "'x'/'y'"},
     {{200, "x"}, {200, "2y"}, {200, "3"}},
     "",
     ""},
    {"ChaNumber", k3, {"CHA", "200", "2", "'2'", "'z'"}, {{200, "1"}, {200, "z"}, {200, "3"}}, "", ""},
    {"ChaBadSelector", k3, {"CHA", "200", "?", "'2'", "'z'"}, k3, "REP_ERROR=?@@@IND_ERROR=6@@@", ""},
    // Field selectors and program text
    {"BadTag", k3, {"ADD", "2x0", "", "'v'", ""}, k3, "MET_ERROR=2x0@@@IND_ERROR=1@@@", ""},
    {"TargetTagOutsideCorrec", k3, {"ADD", "v***^a", "", "'v'", ""}, k3, "", ""},
    {"BadTagInSkippedRegion", k3, {"IF", "'0'", "ADD", "2x0", "", "'v'", "", "FI"}, k3, "MET_ERROR=2x0@@@IND_ERROR=3@@@", ""},
    {"TrailingBlankIsNoCommand", {}, {"ADD ", "300", "", "'v'", ""}, {}, "", ""},
    {"LowerCaseIsNoCommand", {}, {"add", "300", "", "'v'", ""}, {}, "", ""},
    {"Comment", {}, {"//ADD", "ADD", "300", "", "'v'", ""}, {{300, "v"}}, "", ""},
    {"ShortCommandDoesNothing", k3, {"DEL", "200", "*"}, k3, "", ""},
    // Conditions and loops
    {"IfTrue", {}, {"IF", "'1'/'0'", "ADD", "300", "", "'v'", "", "FI"}, {{300, "v"}}, "", ""},
    {"IfEmptyOutput", {}, {"IF", "", "ADD", "300", "", "'v'", "", "FI", "ADD", "301", "", "'w'", ""}, {{301, "w"}}, "", ""},
    {"IfFalseInnerTrue",
     {},
     {"IF", "'0'", "IF", "'1'", "FI", "ADD", "300", "", "'v'", "", "FI", "ADD", "301", "", "'w'", ""},
     {{301, "w"}},
     "",
     ""},
    {"IfTrueInnerFalse",
     {},
     {"IF", "'1'", "IF", "'0'", "ADD", "302", "", "'x'", "", "FI", "ADD", "300", "", "'v'", "", "FI"},
     {{300, "v"}},
     "",
     ""},
    {"FiWithoutIf", {}, {"FI", "ADD", "300", "", "'v'", ""}, {{300, "v"}}, "", ""},
    {"UntilFirst", {}, {"UNTIL", "'1'"}, {}, "FORMAT_ERROR=REPEAT_UNTIL@@@IND_ERROR=3@@@", ""},
    {"RepeatUntilCount",
     {},
     {"REPEAT", "ADD", "300", "", "'v'", "", "UNTIL", "if s(v300)<>'vvv' then '1' fi"},
     {{300, "v"}, {300, "v"}, {300, "v"}},
     "",
     ""},
    {"UntilLineBreakDoesNotHold", {}, {"REPEAT", "ADD", "300", "", "'v'", "", "UNTIL", "'1'/"}, {{300, "v"}}, "", ""},
    {"LoopInSkippedRegion", {}, {"IF", "'0'", "REPEAT", "UNTIL", "'1'", "FI", "ADD", "300", "", "'v'", ""}, {{300, "v"}}, "", ""},
    // Record-level commands without a database
    {"EmptyAtTop", k3, {"EMPTY"}, k3, "GBL_ERROR=EMPTY@@@IND_ERROR=2@@@", ""},
    {"PutlogTwoLines", {{100, "a"}}, {"PUTLOG", "v100/'b'"}, {{100, "a"}}, "", "GBL_PROTOCOL=a@@@GBL_PROTOCOL=b@@@"},
    {"DelrSkipsItsLines", {}, {"DELR", "ADD", "300", "", "'v'"}, {}, "", ""},
    {"EndWithoutBlock", {}, {"END", "ADD", "300", "", "'v'", ""}, {{300, "v"}}, "", ""},
    {"AllOutsideBlock", k3, {"ALL"}, k3, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Program runs whose checks are not a plain record comparison.
class Program : public ::testing::Test {
 protected:
  // Must stay above sp_, whose initialiser uses it. Members are destroyed in reverse order, so the
  // space goes before its context.
  gbltest::AppPtr app_{app::kavro_app_init()};
  gbltest::SpacePtr sp_ = gbltest::MemorySpace(app_.get());
  gbltest::RunResult Run(const std::vector<std::string>& p) { return gbltest::Run(sp_.get(), 0, p); }
};

TEST_F(Program, EmptyProgramTouchesNothing) {
  kavro_01::TStringList lines;
  kavro_01::TList out;
  // The texts start with a marker because a program without lines must leave them untouched; empty
  // strings could not show that.
  std::string err = "keep", log = "keep";
  global::KavroRecUpdateSpecial(sp_.get(), 0, &lines, &out, err, log);
  EXPECT_EQ(err, "keep");
  EXPECT_EQ(log, "keep");
  const auto r = Run({"3"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log, "");
}

TEST_F(Program, ParameterLinesAndBang) {
  // "!1": lines 1 and 2 are parameters; "!ADD" stays as it is.
  auto r = Run({"!1", "ADD", "x", "!ADD", "300", "", "'a'", "", "ADD", "301", "", "'\xd0\x96'", ""});
  EXPECT_EQ(Show(gbltest::Read(sp_.get(), 0)), Show({{301, "\xd0\x96"}}));
  // "1": "!ADD" loses its "!"; other lines are CP1251.
  gbltest::Fill(sp_.get(), 0, {});
  // Byte C0 is the CP1251 letter whose UTF-8 form is D0 90, so the stored value shows that the
  // line was converted.
  r = Run({"1", "p", "q", "!ADD", "300", "", "'\xc0'", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Show(gbltest::Read(sp_.get(), 0)), Show({{300, "\xd0\x90"}}));
  // A first command beyond the program runs nothing.
  r = Run({"99", "ADD", "300", "", "'a'", ""});
  EXPECT_EQ(Show(gbltest::Read(sp_.get(), 0)), Show({{300, "\xd0\x90"}}));
}

TEST_F(Program, FormatErrorNamesCodeAndFormat) {
  // At 3 + 150 = 153 characters this is long enough to be cut. ADD quotes the first 100
  // characters; PUTLOG and IF quote 50, with the leading "!" counted (1 + 49). The checks leave
  // open the code that stands before the format.
  const std::string longFormat = "if " + std::string(150, 'a');
  auto r = Run({"0", "ADD", "300", "", longFormat, ""});
  ASSERT_EQ(r.err.rfind("FORMAT_ERROR=", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("-" + longFormat.substr(0, 100) + "...@@@IND_ERROR=6@@@"), std::string::npos) << r.err;
  r = Run({"0", "PUTLOG", longFormat});
  EXPECT_NE(r.err.find("-!" + longFormat.substr(0, 49) + "...@@@IND_ERROR=3@@@"), std::string::npos) << r.err;
  r = Run({"0", "IF", longFormat, "FI"});
  EXPECT_NE(r.err.find("-!" + longFormat.substr(0, 49) + "...@@@IND_ERROR=3@@@"), std::string::npos) << r.err;
}

TEST_F(Program, RepeatStopsAfter5000Passes) {
  // UNTIL '1' asks for another pass each time, so the cap is what ends this loop. Reaching it is
  // not an error: err stays empty and the PUTLOG after the loop still runs.
  auto r = Run({"0", "REPEAT", "PUTLOG", "'x'", "UNTIL", "'1'", "PUTLOG", "'end'"});
  EXPECT_EQ(r.err, "");
  size_t n = 0;
  for (size_t p = r.log.find("GBL_PROTOCOL=x@@@"); p != std::string::npos; p = r.log.find("GBL_PROTOCOL=x@@@", p + 1)) ++n;
  EXPECT_EQ(n, 5000u);
  EXPECT_NE(r.log.find("GBL_PROTOCOL=end@@@"), std::string::npos);
  // Nested: the outer loop ends after its own 5000th pass.
  r = Run({"0", "REPEAT", "REPEAT", "UNTIL", "'0'", "PUTLOG", "'o'", "UNTIL", "'1'"});
  n = 0;
  for (size_t p = r.log.find("GBL_PROTOCOL=o@@@"); p != std::string::npos; p = r.log.find("GBL_PROTOCOL=o@@@", p + 1)) ++n;
  EXPECT_EQ(n, 5000u);
}

TEST_F(Program, DelrMarksDeleted) {
  gbltest::Fill(sp_.get(), 0, {{100, "a"}});
  const auto r = Run({"0", "DELR", "", "", "", ""});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(kavro_32::Kavrorecstatus(sp_.get(), 0, 1) & 1, 0);
}

// Makes a program fail midway. The observer receives the command word before the command acts, so
// DEL throws while its field is still in place.
void Boom(const std::string& command) {
  if (command == "DEL") throw std::runtime_error("injected");
}

TEST_F(Program, ContextOptionsSurviveRunsAndExceptions) {
  gbltest::Fill(sp_.get(), 0, {{200, "1"}});
  global::SetCommandObserver(Boom);
  auto r = Run({"0", "ADD", "300", "", "'a'", "", "DEL", "200", "*", "", "", "ADD", "301", "", "'b'", ""});
  EXPECT_EQ(r.err, "GBL_ERROR=global::KavroRecUpdateSpecial exception injected@@@IND_ERROR=6@@@");
  // The change before the failure stays; nothing after it ran.
  EXPECT_EQ(Show(gbltest::Read(sp_.get(), 0)), Show({{200, "1"}, {300, "a"}}));
  EXPECT_TRUE(app_->xpftUpdate == false && app_->ignoreIfs == false);

  // Under XPFT the mode is put back too (no format runs before the failure).
  app_->xpftUpdate = true;
  app_->xpftEnabled = true;
  app_->xpftCacheMode = 2;
  r = Run({"0", "DEL", "200", "*", "", ""});
  // The observer is global. Left in place, it would make DEL throw in later tests of this program
  // too.
  global::SetCommandObserver(nullptr);
  EXPECT_EQ(r.err, "GBL_ERROR=global::KavroRecUpdateSpecial exception injected@@@IND_ERROR=1@@@");
  EXPECT_TRUE(app_->xpftUpdate);
  EXPECT_FALSE(app_->ignoreIfs);
  EXPECT_EQ(app_->xpftCacheMode, 2);
  app_->xpftEnabled = false;
}

TEST_F(Program, StopRequestEndsTheRun) {
  app::StopProcess = 1;
  const auto r = Run({"0", "ADD", "300", "", "'a'", ""});
  app::StopProcess = 0;
  EXPECT_EQ(r.err, "STOP_ERROR=-999@@@IND_ERROR=1@@@");
  EXPECT_EQ(gbltest::Read(sp_.get(), 0).size(), 0u);
}

TEST(TextHelpers, Subfields) {
  // Codes match in either case and the first match wins, so 'a' finds ^A although ^a follows.
  EXPECT_EQ(global::getsubfield(L"^Aone^atwo", L'a'), L"one");
  std::wstring v = L"^Aone^atwo";
  // Removes the first match alone, with its ^, its code and its text up to the next ^.
  global::delsubfield(v, L'a');
  EXPECT_EQ(v, L"^atwo");
  EXPECT_EQ(global::getsubfield(L"^a", L'a'), L"");
  EXPECT_EQ(global::getsubfield(L"x^b", L'b'), L"");
  v = L"^aA^bB";
  global::delsubfield(v, L'b');
  EXPECT_EQ(v, L"^aA");
  // Case is ignored for Cyrillic codes as well: the value has the capital letter and the call asks
  // for the small one.
  EXPECT_EQ(global::getsubfield(L"^\x0416\x0430\x0431^x", L'\x0436'), L"\x0430\x0431");
}

TEST(TextHelpers, ReplaceAndMarkers) {
  // The first flag replaces each match instead of just the first one, and the second ignores case.
  // With both, aB and AB change; without the second, nothing equals "Ab"; without the first, the
  // later AB stays.
  EXPECT_EQ(global::WideStringReplace(L"xaBxAB", L"Ab", L"#", true, true), L"x#x#");
  EXPECT_EQ(global::WideStringReplace(L"xaBxAB", L"Ab", L"#", true, false), L"xaBxAB");
  EXPECT_EQ(global::WideStringReplace(L"xaBxAB", L"Ab", L"#", false, true), L"x#xAB");
  // The search goes on behind the inserted text. Looking at that text again would find new matches
  // without end.
  EXPECT_EQ(global::WideStringReplace(L"aaa", L"a", L"aa", true, false), L"aaaaaa");
  std::string t = "1&&&2&&&";
  EXPECT_EQ(global::ReplVal(t, "&&&", "<&&&>"), "1<&&&>2<&&&>");
  t = "v***v***";
  EXPECT_EQ(global::ReplVal(t, "v***", "7"), "77");
  t = "a|b";
  EXPECT_EQ(global::RepToC0D0A(t, "|"), "a\r\nb");
}

}  // namespace
