// The line-based kinds of the format tests: where each kind's grammar finds
// its formats, and how a file's failures are logged and reported.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Xpft.h"
#include "app_context.h"
#include "fields.h"
#include "format_test.h"
#include "formatter.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"
#include "unifor_services.h"

namespace {

using kavro_server_proc::FoundFormats;
using kavro_server_proc::Lines;

std::string Show(const FoundFormats& found) {
  std::string out;
  for (const auto& f : found) out += std::to_string(f.line) + ":" + f.text + "|";
  return out;
}

TEST(FormatGrammar, StatisticsForms) {
  const std::pair<Lines, const char*> cases[] = {
      {{"t", "v1", "x", "v4", "x", "x", "x", "v8", "x"}, "2:v1|4:v4|8:v8|"},
      {{"t", "v1", "x", "", "x", "x", "x", "v8", "x", "v10", "v11", "v12"}, "2:v1|8:v8|10:v10|11:v11|"},
      {{"only"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(kavro_server_proc::StatFormats(c.first)), c.second) << c.second;
}

TEST(FormatGrammar, SortDescriptions) {
  const std::pair<Lines, const char*> cases[] = {
      {{"[HeaderNumber]", "2", "[HeaderFormat]", "h1", "h2", "rest"}, "4:h1|5:h2|"},
      {{"[HeaderNumber]", "0", "[HeaderFormat]", "h1"}, ""},
      {{"[headernumber]", "2", "[HeaderFormat]", "h1"}, ""},
      {{"[HeaderNumber]", "5", "[HeaderFormat]", "h1", ""}, "4:h1|5:|"},  // lines past the end are not taken
      {{"[HeaderFormat]", "h1", "[HeaderNumber]"}, ""},                      // no number line after the header
      {{"[KeyOptions]", "a", "b", "k1"}, ""},
      {{"[KeyOptions]", "a", "b", "k1", "c"}, "4:k1|"},
      {{"[KeyOptions]", "a", "b", "k1", "c", "d", "", "e"}, "4:k1|7:|"},
      {{"[HeaderNumber]", "1", "[KeyOptions]", "a", "b", "k1", "c", "[HeaderFormat]", "h"}, "9:h|6:k1|"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(kavro_server_proc::SortFormats(c.first)), c.second) << c.second;
}

TEST(FormatGrammar, TableDescriptions) {
  const std::pair<Lines, const char*> cases[] = {
      {{"[Sum]", "mfn", "", "#", "a", "b", "*****", "after"}, "2:mfn|4:ab|"},
      {{"[Sum]", "s1", "[SumPage]", "x", "y", "p1"}, "2:s1|3:[SumPage]|4:x|5:y|6:p1|6:p1|"},
      {{"[SumPage]", "x", "y", "p1", "#", "*****"}, "4:p1|"},  // an empty joined format is not taken
      {{"[Sum]", "#", "a", "b"}, "2:ab|"},
      {{"none"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(kavro_server_proc::TbuFormats(c.first)), c.second) << c.second;
}

TEST(FormatGrammar, FieldSelectionLines) {
  const std::pair<Lines, const char*> cases[] = {
      {{"200 0 V200"}, "1:V200|"},
      {{"200,1 0 V200"}, "1:V200|"},
      {{"200  0 V200"}, "1:|"},
      {{"0 0 V200", "abc 0 V200", "200 -1 V200", "200 0", "200"}, "1:|2:|3:|4:|5:|"},
      {{"200 0  V200"}, "1: V200|"},
      {{"@other", "200 0 V200", "@more", ""}, "2:V200|4:|"},
  };
  for (const auto& c : cases) {
    FoundFormats found;
    EXPECT_TRUE(kavro_server_proc::FstFormats(c.first, found));
    EXPECT_EQ(Show(found), c.second) << c.second;
  }
  FoundFormats found;
  EXPECT_FALSE(kavro_server_proc::FstFormats({}, found));
  EXPECT_TRUE(kavro_server_proc::FstFormats({"@a", "@b"}, found));
  EXPECT_TRUE(found.empty());
}

TEST(FormatGrammar, GlobalCorrectionTasks) {
  // Menu texts by "menu:code".
  const kavro_server_proc::MenuLookup menu = [](const std::string& name, const std::string& code) {
    if (name == "m.mnu" && code == "c1") return std::string("MENU1");
    if (name == "m.mnu" && code == "c12") return std::string("P12");
    if (name == "m.mnu" && code == "self") return std::string("a%1b");
    return std::string();
  };
  const std::string cp1251 = "'\xC6'";  // Ж
  const std::pair<Lines, const char*> cases[] = {
      {{"0", "ADD", "200", "*", "v5"}, "5:!v5|"},
      {{"0", "CHA", "200", "*", "", "v5"}, "6:!v5|"},
      {{"0", "CORREC", "a", "Xb", "c$", "END"}, "3:!a|5:!c|"},
      {{"0", "IF", "Xp(v1)", "//c", "X", "UNTIL", "u"}, "7:!u|"},
      {{"0", "add", "200", "IF", "f"}, "5:!f|"},     // a lower-case operator is an ordinary line
      {{"0", "ADD ", "200", "IF", "f"}, "5:!f|"},    // so is one with a trailing blank
      {{"0", "DELR", "a", "IF", "b", "c", "IF", "d"}, "8:!d|"},
      {{"0", "DEFFLD", "IF", "IF", "x"}, "5:!x|"},
      {{"!1", "m.mnu", "c1", "ADD", "200", "*", "v%1"}, "7:!vMENU1|"},
      {{"!12", "m.mnu", "c1", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
        "m.mnu", "c12", "IF", "%12%1"},
       "27:!P12MENU1|"},                              // %12 is filled in before %1
      {{"!1", "m.mnu", "self", "IF", "%1%1"}, "5:!a%1ba%1b|"},  // a value holding its own mark: one pass
      {{"2", "m.mnu", "c1", "IF"}, ""},            // too few lines for the parameters: no operators
      {{"0", "IF", cp1251, "IF", "!" + cp1251}, "3:!'\xD0\x96'|5:!'\xC6'|"},
      {{"!0", "IF", cp1251}, "3:!'\xC6'|"},         // already UTF-8: not converted
      {{"-1", "IF", "x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(kavro_server_proc::GblFormats(c.first, menu)), c.second) << c.second;
}

TEST(FormatGrammar, WorksheetDefaultValuesGuessedAsFormats) {
  const std::pair<const char*, bool> cases[] = {
      {"12 May", false}, {"Fixed", true},  {"V200", true},         {"Mfn", true},  {"Value V200", false},
      {"", false},       {"G12", true},    {"x\x1Cy\x1Dz", true}, {"\x1Dy\x1C", false}, {"&UF('A')", true},
      {"plain", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WssGuessFormat(c.first), c.second) << c.first;
}

// Whole files over a real database: what goes to the report.
class FormatKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MakeDb("books");
    ::mkdir(env_.work().c_str(), 0755);
    std::ostringstream out;
    int rc = 0;
    space_ = testdb::SpacePtr(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(space_);
    kavro_32::Kavronewrec(space_.get(), 0);
    kavro_32::Kavrofldadd(space_.get(), 0, 200, 0, "Title");
    xpft::InstallRuntimeServices(env_.app());
    fmt_64::kavro_enable_xpft(env_.app(), true, 0);
    report_ = new kavro_server_proc::KavroFormatReport;
  }
  void TearDown() override {
    fmt_64::kavro_enable_xpft(env_.app(), false, 0);
    kavro_server_proc::FreeKavroFormatReport(report_);
  }  // Empties the report, freeing its entries.
  void ClearReport() {
    kavro_server_proc::FreeKavroFormatReport(report_);
    report_ = new kavro_server_proc::KavroFormatReport;
  }


  std::string File(const std::string& name, const std::string& text) {
    const std::string path = env_.work() + name;
    proctest::WriteFile(path, text);
    return path;
  }
  // "line:error?" for each entry of the file's key.
  std::string Entries() {
    std::string out;
    for (const auto& [key, entries] : *report_)
      for (const auto& e : entries) out += std::to_string(e.line) + (e.error ? "E|" : "ok|");
    return out;
  }

  proctest::ProcEnv env_;
  testdb::SpacePtr space_;
  kavro_server_proc::KavroFormatReport* report_ = nullptr;
};

// "v200[" does not compile; "v200" does.
TEST_F(FormatKindTest, EveryFailureReportedWithItsLineAndTheFileTestedToTheEnd) {
  using namespace kavro_server_proc;
  const std::string stf = File("a.stf", "t\r\nv200[\r\nx\r\nv200\r\n5\r\n6\r\n7\r\n(v200[\r\n");
  EXPECT_FALSE(StatFormatTest(space_.get(), 0, stf, false, report_));
  EXPECT_EQ(Entries(), "2E|8E|");
  for (const auto& [key, entries] : *report_) {
    ASSERT_NE(entries[0].error, nullptr);
    EXPECT_NE(std::string(entries[0].error).find("file: " + stf + "\r\nline: 2"), std::string::npos);
  }
  ClearReport();
  // One line passes with a success entry; an unreadable file fails silently.
  EXPECT_TRUE(StatFormatTest(space_.get(), 0, File("b.stf", "title"), false, report_));
  EXPECT_EQ(Entries(), "0ok|");
  ClearReport();
  EXPECT_FALSE(StatFormatTest(space_.get(), 0, env_.work() + "none.stf", false, report_));
  EXPECT_EQ(Entries(), "");
  // Without a report map nothing is reported, with XPFT off neither.
  EXPECT_FALSE(TbuFormatTest(space_.get(), 0, File("c.tbu", "[Sum]\nv200[\n"), false, nullptr));
  fmt_64::kavro_enable_xpft(env_.app(), false, 0);
  EXPECT_FALSE(TbuFormatTest(space_.get(), 0, File("d.tbu", "[Sum]\nv200,(\n"), false, report_));
  EXPECT_TRUE(report_->empty());
}

TEST_F(FormatKindTest, PrepareOnlyDoesNotRun) {
  using namespace kavro_server_proc;
  // Over shelf 9, which the space does not have, a format prepares but
  // cannot run.
  const std::string srw = File("a.srw", "[KeyOptions]\n\n\nv200\n\n");
  EXPECT_TRUE(SortFormatTest(space_.get(), 9, srw, true, report_));
  EXPECT_FALSE(SortFormatTest(space_.get(), 9, srw, false, report_));
  EXPECT_TRUE(SortFormatTest(space_.get(), 0, srw, false, report_));
  const std::string bad = "[KeyOptions]\n\n\nv200[\n\n";
  EXPECT_FALSE(SortFormatTest(space_.get(), 0, srw, bad.data(), static_cast<int>(bad.size()), true, report_));
}

TEST_F(FormatKindTest, HeaderFiles) {
  using namespace kavro_server_proc;
  proctest::WriteFile(env_.data() + "books/brief.pft", "v200");
  const struct {
    const char* text;
    bool passes;
    const char* entries;
  } cases[] = {
      {"Title!brief.pft", true, "0ok|"},   // tested as @brief
      {"Title!nosuch.pft", false, "0E|"},  // the format file is missing
      {"@brief.pft", true, ""},            // a named file with extension is not tested
      {"T!BRIEF.PFT", true, ""},           // ".pft" is searched case-sensitively
      {"", true, "0ok|"},
      {"v200[", false, "1E|"},  // line and column from the compiler's message
  };
  for (const auto& c : cases) {
    ClearReport();
    EXPECT_EQ(HdrFormatTest(space_.get(), 0, File("a.hdr", c.text), false, report_), c.passes) << c.text;
    EXPECT_EQ(Entries(), c.entries) << c.text;
  }
  // The failure of a header names no line.
  ClearReport();
  HdrFormatTest(space_.get(), 0, File("a.hdr", "v200["), false, report_);
  const auto& e = report_->begin()->second[0];
  EXPECT_NE(std::string(e.error).find("file: " + env_.work() + "a.hdr"), std::string::npos);
  EXPECT_EQ(std::string(e.error).find("line: "), std::string::npos);
}

TEST_F(FormatKindTest, FieldSelectionAndCorrectionFiles) {
  using namespace kavro_server_proc;
  // A byte-order mark changes nothing; an include line keeps the numbering.
  EXPECT_FALSE(FstFormatTest(space_.get(), 0, File("a.fst", "\xEF\xBB\xBF@other\n200 0 v200[\n"), false, report_));
  EXPECT_EQ(Entries(), "2E|");
  ClearReport();
  EXPECT_FALSE(FstFormatTest(space_.get(), 0, File("e.fst", ""), false, report_));
  EXPECT_EQ(Entries(), "");
  EXPECT_TRUE(FstFormatTest(space_.get(), 0, File("i.ifs", "@x\n@y\n"), false, report_));
  EXPECT_EQ(Entries(), "0ok|");
  ClearReport();
  EXPECT_TRUE(GblFormatTest(space_.get(), 0, File("e.gbl", ""), false, report_));
  EXPECT_EQ(Entries(), "");
  EXPECT_FALSE(GblFormatTest(space_.get(), 0, File("a.gbl", "0\nADD\n200\n*\nv200[\nIF\nv200\n"), false, report_));
  EXPECT_EQ(Entries(), "5E|");
}

// The parameters of a task come from the menu lookup of the UNIFOR services.
std::string menuCalls;
void FakeMenu(kavro_01::TKavroSpace*, const std::string& menu, const std::string& code, bool caseInsensitive,
              bool all, std::string& result) {
  menuCalls += menu + ":" + code + (caseInsensitive ? " ci" : "") + (all ? " all" : "") + ";";
  result = code == "good" ? "200" : "200[";
}

TEST_F(FormatKindTest, CorrectionParametersComeFromMenus) {
  using namespace kavro_server_proc;
  const fmt_64::UniforServiceTable saved = fmt_64::GetUniforServices();
  fmt_64::UniforServiceTable table = saved;
  table.menu = FakeMenu;
  fmt_64::SetUniforServices(table);
  menuCalls.clear();
  EXPECT_TRUE(GblFormatTest(space_.get(), 0, File("p.gbl", "!1\nm.mnu\ngood\nADD\n200\n*\nv%1"), false, report_));
  EXPECT_FALSE(GblFormatTest(space_.get(), 0, File("q.gbl", "!1\nm.mnu\nbad\nADD\n200\n*\nv%1"), false, report_));
  fmt_64::SetUniforServices(saved);
  EXPECT_EQ(menuCalls, "m.mnu:good;m.mnu:bad;");
}

}  // namespace
