// UNIFOR global-variable operations ("+1", "+7", "++B") against a Python
// model of the store and its mirror record, and the context services
// ("I", "S", "T", ",", ".", "++0", "++1", "++A").

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Tests change the store through UNIFOR calls and compare two views of it: the variable list read
// by Var() and the mirror record read by Mirror(). A call that updates one without the other shows
// up as a difference.
class UniforGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { s_ = pfttest::MakeScratch(); }
  // Drops the return code, so tests that care about it use CallUnifor directly. The repeat number
  // is what "*" in a variable reference stands for.
  std::string Call(const std::string& arg, int repeat = 0) { return CallUnifor(space(), arg, 0, repeat).text; }
  // Fills the list directly, past the UNIFOR members that keep the mirror in step, so the mirror
  // has to be rebuilt at the end. The first value is variable 0, which is why most lists begin
  // with an empty string.
  void SetVars(const std::vector<std::string>& values) {
    ctx()->globalVars->Clear();
    for (const std::string& v : values) ctx()->globalVars->Add(v.c_str());
    fmt_64::GlobalVarListAsRecord0(space());
  }
  // A missing variable and an empty one both read as "", so tests that need the difference also
  // check GetCount().
  std::string Var(int n) {
    const char* v = ctx()->globalVars->Get(n);
    return v ? v : "";
  }
  // The mirror as "tag:value" items in directory order.
  std::vector<std::string> Mirror() {
    kavro_01::TKavroSpace* m = app::kavro_app_global_space(ctx());
    std::vector<std::string> out;
    // Directory entries are numbered from 1, so the loop includes the field count itself.
    for (int i = 1; i <= kavro_32::Kavronfields(m, 0); ++i)
      out.push_back(std::to_string(kavro_32::Kavrofldtag(m, 0, i)) + ":" + kavro_32::Kavrofield(m, 0, i, ""));
    return out;
  }
  kavro_01::TKavroSpace* space() { return s_.space.get(); }
  app::KavroAppContext* ctx() { return s_.app.get(); }
  pfttest::Scratch s_;
};

TEST_F(UniforGlobalsTest, EdgeCases) {
  SetVars({"", "a", "b"});
  EXPECT_EQ(Call("+1R1,2"), "a\rb");
  // Variables 1 and 2 hold one line each with nothing in common: A returns both lines with the
  // second operand's first, S keeps "a", and M has nothing to return.
  EXPECT_EQ(Call("+1A1#2"), "b\ra");
  EXPECT_EQ(Call("+1S1#2"), "a");
  EXPECT_EQ(Call("+1M1#2"), "");
  // "*" becomes the repeat number: with 2, "*" reads variable 2 and "*-1" reads variable 1.
  EXPECT_EQ(Call("+1r*", 2), "b");
  EXPECT_EQ(Call("+1R*-1", 2), "a");

  // Writing past the end grows the store. It held variables 0 to 2, so it now has six entries,
  // with 3 and 4 filled in as empty.
  Call("+1W5#x");
  EXPECT_EQ(ctx()->globalVars->GetCount(), 6);
  EXPECT_EQ(Var(5), "x");
  EXPECT_EQ(Var(4), "");
  // The value is replaced too: in repeat 3, "*#*" writes "3" to variable 3.
  Call("+1W*#*", 3);
  EXPECT_EQ(Var(3), "3");
  // The lines are spread over consecutive variables from 2 on, and the number after the comma
  // names the variable that receives the line count: "p" goes to 2, "q" to 3 and the count 2 to 9.
  // The store now ends at 9, hence the ten entries checked below.
  Call("+1W2,9#p\r\nq");
  EXPECT_EQ(Var(2), "p");
  EXPECT_EQ(Var(3), "q");
  EXPECT_EQ(Var(9), "2");
  Call("+1W2000000#x");
  EXPECT_EQ(ctx()->globalVars->GetCount(), 10) << "variable numbers out of reach do nothing";
  // If the variable for the count is out of reach, the line is not written either, so variable 1
  // keeps "a".
  Call("+1W1,2000000#x");
  EXPECT_EQ(Var(1), "a");

  SetVars({"", "x\ry\rx"});
  // Repeated lines come out once in both modes; what differs is the order, "y" before "x" in mode
  // 2 and "x" before "y" in mode 3.
  EXPECT_EQ(Call("+1G1#2"), "y\r\nx\r\n");
  EXPECT_EQ(Call("+1G1#3"), "x\r\ny\r\n");
  // Matching ignores case, and the spelling met first is the one returned, even when mode 2 puts
  // it last.
  EXPECT_EQ(Call("+1IApple\rapple\rPear\rAPPLE#2"), "Pear\r\nApple\r\n");
  EXPECT_EQ(Call("+1IApple\rapple\rPear\rAPPLE#5"), "Apple\r\nPear\r\n");
  EXPECT_EQ(Call("+1Vb\rA\rc"), "A\r\nb\r\nc\r\n");
  // The lone byte FF is taken as character U+00FF, which is C3 BF in UTF-8.
  EXPECT_EQ(Call("+1Vb\r\xFF"), "b\r\n\xC3\xBF\r\n") << "invalid UTF-8 is read leniently";

  SetVars({"", "a\r\nb"});
  EXPECT_EQ(Call("+7R1"), "a\r\nb");
  EXPECT_EQ(Call("+7R1,-1"), "b");
  EXPECT_EQ(Call("+7R1,9"), "");
  EXPECT_EQ(Call("+7R1,", 2), "b");
  EXPECT_EQ(Call("+7I1#B"), "2");
  EXPECT_EQ(Call("+7I1#"), "");
  // With a line number the text goes in before that line; without one, as in the call after the
  // next SetVars, it is added at the end. Either way the variable is rewritten with a "\r\n" after
  // each line.
  Call("+7U1,1#z");
  EXPECT_EQ(Var(1), "z\r\na\r\nb\r\n");
  SetVars({"", "a\r\nb"});
  Call("+7U1#z");
  EXPECT_EQ(Var(1), "a\r\nb\r\nz\r\n");
  Call("+7W4#\rv");
  EXPECT_EQ(Var(4), "v");
  SetVars({"", "b\rA\rc"});
  // The "#1" asks for descending order.
  Call("+7T1#1");
  EXPECT_EQ(Var(1), "c\r\nb\r\nA\r\n");
  SetVars({"", "b\r\xFF"});
  Call("+7T1");
  EXPECT_EQ(Var(1), "b\r\n\xC3\xBF\r\n") << "sorting never empties a variable";
  // With no operation letter "+7" empties the store, and the mirror has to follow.
  Call("+7");
  EXPECT_EQ(ctx()->globalVars->GetCount(), 0);
  EXPECT_TRUE(Mirror().empty());
}

TEST_F(UniforGlobalsTest, LimitsOfTheOutput) {
  SetVars({"", "a"});
  // Numbers out of reach are not reported as errors: the code stays 0 and the store keeps its two
  // variables.
  EXPECT_EQ(CallUnifor(space(), "+1W1,2000001#x").code, 0);
  EXPECT_EQ(CallUnifor(space(), "+7W1000001#x").code, 0);
  EXPECT_EQ(ctx()->globalVars->GetCount(), 2);
}

TEST_F(UniforGlobalsTest, LogCleanUp) {
  SetVars({"", "", "", "20240101 100000x\r20240101 101000x\r20240101 110000x\r20240101 103000y"});
  // Entries are taken in time order and lose their time. The x at 10:10 is within 30 minutes of
  // the one at 10:00 and is merged with it; y at 10:30 has a different text, and x at 11:00 is 50
  // minutes after the last x, so both stay.
  EXPECT_EQ(CallUnifor(space(), "++B3#30").code, 0);
  EXPECT_EQ(Var(3), "20240101x\r\n20240101y\r\n20240101x\r\n");
  // A variable of several lines is mirrored as one field per line, each tagged with the variable's
  // number.
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"3:20240101x", "3:20240101y", "3:20240101x"}));
  SetVars({"20240101 100000x\r20240101 100500x"});
  Call("++B");
  EXPECT_EQ(Var(0), "20240101x\r\n") << "variable 0 and 30 minutes by default";
  SetVars({"", "20240101 100000x\r20240101 100500x"});
  // An interval of a full day and a negative variable number are each turned down, and the times
  // are still in the text.
  Call("++B1#1440");
  Call("++B-1#30");
  EXPECT_EQ(Var(1), "20240101 100000x\r20240101 100500x") << "refused: no change";
}

// Random "+1" / "+7" operations against the Python model, step by step:
// output, store and mirror, and now and then the mirror through G selectors.
TEST_F(UniforGlobalsTest, RandomOperationsMatchThePythonModel) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  std::mt19937 rng(5000);
  // The pool mixes Cyrillic, an empty string, a byte that is not valid UTF-8 and a doubled "b",
  // which makes matching lines likelier for the set operations.
  static const std::vector<std::string> pool = {"a",  "b",   "c", "abc", "\xD0\xB2", "\xD0\xB2\xD0\xB5\xD0\xB4",
                                                "12", "",    "x y", "\xFF", "\xD0\x81\xD0\xB6", "b"};
  static const std::vector<std::string> seps = {"\r", "\n", "\r\n"};
  auto text = [&] {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) t += (i ? seps[rng() % 3] : "") + pool[rng() % pool.size()];
    // One text in ten starts with a break, which makes its first line empty.
    if (rng() % 10 == 0) t = "\r" + t;
    return t;
  };
  // Six variables are few enough for operations to meet values left by earlier ones, and they
  // match the six G selectors used further down.
  auto num = [&] { return std::to_string(1 + rng() % 6); };
  // Includes references that name no written variable: "x", and 0 and 7, which lie outside what
  // num() gives.
  auto ref = [&] {
    switch (rng() % 6) {
      case 0: return std::string("*");
      case 1: return std::string("*+1");
      case 2: return std::string("*-1");
      case 3: return num() + "," + std::to_string(rng() % 4);
      case 4: return std::string("x");
      default: return std::to_string(rng() % 8);
    }
  };
  struct Step {
    int ri;
    std::string arg;
  };
  std::vector<Step> steps;
  std::string lines;
  for (int i = 0; i < 5000; ++i) {
    std::string arg;
    // Values 0 to 17 have their own case and 18 falls to default. C++ does not fix the order in
    // which operands of + draw from rng, but that does no harm: the model reads the very steps
    // generated here.
    switch (rng() % 19) {
      case 0: arg = rng() % 8 ? "+1W" + num() + "#" + text() : "+1"; break;
      case 1: arg = "+1R" + ref(); break;
      case 2: arg = "+1A" + ref() + "#" + ref(); break;
      case 3: arg = "+1m" + ref() + "#" + ref(); break;
      case 4: arg = "+1S" + ref() + "#" + ref(); break;
      // Modes run from -1 to 4, so some fall below zero.
      case 5: arg = "+1G" + ref() + "#" + std::to_string(static_cast<int>(rng() % 6) - 1); break;
      case 6: arg = "+1I" + text() + "#" + std::to_string(rng() % 4); break;
      case 7: arg = "+1T" + ref(); break;
      case 8: arg = "+1v" + text(); break;
      case 9: arg = "+1W" + (rng() % 2 ? "*" : num()) + "," + num() + "#" + text(); break;
      case 10: arg = "+7" + std::string(1, "AMS"[rng() % 3]) + num() + "#" + num(); break;
      case 11: arg = "+7G" + num() + "#" + std::to_string(rng() % 5); break;
      case 12: arg = "+7T" + num() + (rng() % 2 ? "#256" : "#1"); break;
      case 13: arg = "+7R" + num() + (rng() % 2 ? "," + std::to_string(static_cast<int>(rng() % 4) - 1) : ""); break;
      case 14: arg = "+7I" + num() + "#" + pool[rng() % pool.size()]; break;
      // Drawn from the first seven entries, which leaves out the empty string and the invalid
      // byte.
      case 15: arg = "+7U" + num() + (rng() % 2 ? "," + std::to_string(rng() % 4) : "") + "#" + pool[rng() % 7]; break;
      case 16: arg = "+7w" + num() + "#" + text(); break;
      // One in twenty of these clears everything, so the store also gets rebuilt from nothing.
      case 17: arg = rng() % 20 ? "+1W" + num() + "#" + text() : "+7"; break;
      default: arg = "+1W*+1#" + text(); break;
    }
    while (!arg.empty() && (arg.back() == '\r' || arg.back() == '\n')) arg.pop_back();
    const int ri = static_cast<int>(rng() % 4);
    steps.push_back({ri, arg});
    // The loop above has already cut trailing breaks, as the dispatcher would, so the model works
    // on the same argument. Hex keeps the inner breaks from splitting the line.
    lines += std::to_string(ri) + " " + pfttest::ToHex(arg) + "\n";
  }
  pfttest::WriteFile(dir.file("in"), lines);
  std::string expected;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"globals", dir.file("in")},
                                 &expected));
  std::istringstream in(expected);
  // Decodes a comma-separated list. "=" is a list without items, while "-" is an item that is an
  // empty string; without that distinction an empty store would look like one empty variable. In a
  // tagged list the part up to the colon is kept as it is, so "3:78" becomes "3:x".
  auto hexList = [](const std::string& line, bool tagged) {
    std::vector<std::string> items;
    if (line == "=") return items;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (tagged) {
        const size_t colon = item.find(':');
        items.push_back(item.substr(0, colon + 1) + pfttest::FromHex(item.substr(colon + 1)));
      } else {
        items.push_back(item == "-" ? std::string() : pfttest::FromHex(item));
      }
    }
    return items;
  };
  // The model begins with no variables, not even variable 0, so the store has to as well.
  ctx()->globalVars->Clear();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].arg);
    std::string output, store, mirror;
    // Each step has three lines of model output, read in this order. Skipping one would pair every
    // later step with the wrong expectation.
    ASSERT_TRUE(std::getline(in, output) && std::getline(in, store) && std::getline(in, mirror));
    EXPECT_EQ(Call(steps[i].arg, steps[i].ri), output == "-" ? std::string() : pfttest::FromHex(output));
    std::vector<std::string> vars;
    for (int n = 0; n < ctx()->globalVars->GetCount(); ++n) vars.push_back(Var(n));
    // Store and mirror use ASSERT because later steps build on them and would fail in turn; a
    // wrong output alone does not spoil the steps that follow.
    ASSERT_EQ(vars, hexList(store, false));
    const std::vector<std::string> wantMirror = hexList(mirror, true);
    ASSERT_EQ(Mirror(), wantMirror);
    // Steps 0, 250 and so on to 4750 also read the mirror through the formatter, twenty times in
    // all.
    if (i % 250 == 0) {
      std::string want;
      for (int tag = 1; tag <= 6; ++tag) {
        // The colon is part of the comparison, so tag 1 would not also match a field tagged 10.
        for (const std::string& f : wantMirror)
          if (f.compare(0, std::to_string(tag).size() + 1, std::to_string(tag) + ":") == 0)
            want += f.substr(std::to_string(tag).size() + 1);
        want += "|";
      }
      EXPECT_EQ(pfttest::Run(space(), "g1,'|',g2,'|',g3,'|',g4,'|',g5,'|',g6,'|'").text, want);
    }
  }
}

// ---- context services ----------------------------------------------------

TEST_F(UniforGlobalsTest, MainIniValuesAndSecrets) {
  testutil::TempDir dir;
  pfttest::WriteFile(dir.file("main.ini"),
                     "[MAIN]\r\nDATAPATH=/data/\xC4\xE0\r\nUTF=!\xC3\xBF\r\nMAILPASSWORD=hunter2\r\n"
                     "MAILPASSWORD2=!s3cret\r\n");
  // Before the ini is loaded even the default "x" is not returned.
  EXPECT_EQ(Call("IMAIN,DATAPATH,x"), "") << "no main ini yet";
  fmt_64::kavro_MainIni_Init(ctx(), dir.file("main.ini").c_str());
  // The file holds the bytes C4 E0, which are Cyrillic letters in Windows-1251, and the result is
  // UTF-8. A value that starts with "!" is already UTF-8: the mark is dropped and the bytes stay,
  // as the "utf" case shows.
  EXPECT_EQ(Call("IMAIN,DATAPATH,x"), "/data/\xD0\x94\xD0\xB0");
  EXPECT_EQ(Call("IMAIN,MISSING,x"), "x");
  EXPECT_EQ(Call("Imain,utf"), "\xC3\xBF");
  EXPECT_EQ(Call("IMAIN"), "");
  // Values under password keys come out as asterisks, in either case of the key and with or
  // without the "!" mark.
  EXPECT_EQ(Call("IMAIN,MAILPASSWORD,x"), "********");
  EXPECT_EQ(Call("IMAIN,mailpassword2"), "********");
  EXPECT_EQ(Call("IMAIN,NOPASSWORD,"), "") << "nothing to hide";
}

TEST_F(UniforGlobalsTest, Counter) {
  EXPECT_EQ(Call("S0"), "");
  EXPECT_EQ(ctx()->uniforCounter, 0);
  // The number is added first and the letter then prints the new total, "A" in Arabic and "X" in
  // Roman digits. A letter without a number prints without adding, and "S0" resets.
  EXPECT_EQ(Call("S1A"), "1");
  EXPECT_EQ(Call("S1X"), "II");
  EXPECT_EQ(Call("SA"), "2");
  EXPECT_EQ(Call("sa"), "2");
  // The counter moves from 2 to 16 even though nothing is printed.
  EXPECT_EQ(Call("S14X"), "") << "16 is beyond the Roman table";
  EXPECT_EQ(Call("SX"), "");
  EXPECT_EQ(ctx()->uniforCounter, 16);
  EXPECT_EQ(Call("S0"), "");
  // Both numbers are added before the single result is printed: 0 + 2 + 3 = 5.
  EXPECT_EQ(Call("S2A3A"), "5");
  EXPECT_EQ(Call("S0B"), "") << "other characters add nothing";
  EXPECT_EQ(ctx()->uniforCounter, 0);
}

using UniforRunContextTest = pfttest::CatalogueTest;

TEST_F(UniforRunContextTest, CounterSurvivesRunsAndRefRestoresIt) {
  const char* tag = "t";
  EXPECT_EQ(Run("&uf('S0'),&uf('S1A')", 0, tag).text, "1");
  EXPECT_EQ(Run("&uf('S1A')", 0, tag).text, "2") << "kept from one run to the next";
  // Inside ref the counter goes from 2 to 7, and afterwards it is back at 2, which is what the
  // second call prints.
  EXPECT_EQ(Run("ref(2,&uf('S5A')),'|',&uf('SA')", 0, tag).text, "7|2");
  EXPECT_EQ(ctx()->uniforCounter, 2);
}

TEST_F(UniforRunContextTest, DotCleansOnlyTheOutputSoFar) {
  const char* tag = "t";
  EXPECT_EQ(Run("'Title.. - Part',&uf('.')", 0, tag).text, "Title. - Part");
  // Just a run of exactly two dots is shortened; three here and four below stay as they are.
  EXPECT_EQ(Run("'Etc...',&uf('.')", 0, tag).text, "Etc...");
  // The first part becomes "a." and then ".b.." is written after it, so the double dots in the
  // result arose after the clean-up.
  EXPECT_EQ(Run("'a..',&uf('.'),'.b..'", 0, tag).text, "a..b..")
      << "only what was written before the call";
  EXPECT_EQ(Run("'a....b',&uf('.')", 0, tag).text, "a....b");
  EXPECT_EQ(Run("'x..y..',&uf('.'),'z'", 0, tag).text, "x.y.z");
  EXPECT_EQ(CallUnifor(space(), ".").text, "") << "outside a run it does nothing";
}

TEST_F(UniforGlobalsTest, TextServices) {
  EXPECT_EQ(Call("T0\xD0\x96\xD1\x8F"), "Zhia");
  EXPECT_EQ(Call("T0"), "");
  EXPECT_EQ(Call("T0a\"b"), "ab");
  // The capital letter D0 81 has no entry in the table and passes through unchanged.
  EXPECT_EQ(Call("T0\xD0\x81\xD0\xB6"), "\xD0\x81zh");
  EXPECT_EQ(Call("T0\xD0\xA9\xD0\xAA"), "Shch''");
  EXPECT_EQ(Call(",Library of science"), "LOS");
  std::string words;
  // Seventy words against a limit of 64 initials, so the last six are cut off.
  for (int i = 0; i < 70; ++i) words += " w" + std::to_string(i);
  EXPECT_EQ(Call("," + words), std::string(64, 'W'));
  EXPECT_EQ(Call(",..."), "");

  pfttest::FillShelf(space(), 0, {{100, "^aX^bY"}, {200, "Z"}, {953, "res"}, {300, "p^\xD0\x96q"}});
  // The tags listed after "++0" are left out, with or without a leading comma. Field 953 is
  // missing even from the plain "++0". Each "^" and the character after it turn into one blank, so
  // "^aX^bY" gives " X Y".
  EXPECT_EQ(Call("++0200,300"), " X Y\r");
  EXPECT_EQ(Call("++0"), " X Y\rZ\rp q\r");
  EXPECT_EQ(Call("++0,200"), " X Y\rp q\r");
  // The literal is split because a hex escape takes in as many hex digits as follow, and "b" would
  // be read as part of \x80.
  pfttest::FillShelf(space(), 0, {{400, "a^\xF0\x9F\x98\x80" "b"}});
  EXPECT_EQ(Call("++0"), "a b\r") << "a code is one character of any length";
  EXPECT_EQ(Call("++1A\xD0\xB6"), "\\u0041\\u0436");
  // Skips ahead to where the title starts, past the number and dash. A lone "The" is not enough
  // for a start, but "The Book" is and is returned whole.
  EXPECT_EQ(Call("++a12 - The Book"), "The Book");
  EXPECT_EQ(Call("++AThe"), "");
  EXPECT_EQ(Call("++AThe Book"), "The Book");
  EXPECT_EQ(Call("++AA  Book"), "Book") << "two blanks in a row abandon a start";
  EXPECT_EQ(Call("++A12 - \xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0"), "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0")
      << "Cyrillic starts are found whatever the locale";
  EXPECT_EQ(Call("++A\xD0\x92\xD0\xBE" "ab"), "") << "a letter of the other script abandons the start";
  EXPECT_EQ(Call("++Z"), "");
}

}  // namespace
