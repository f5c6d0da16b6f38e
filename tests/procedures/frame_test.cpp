// The procedure frame: opening a database with its protocol line, the
// description-file lookups, reformatting lines, the FLC check, reserved
// names and the database listing.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "Lists.h"
#include "result_codes.h"
#include "record_read.h"
#include "exchange.h"
#include "procedures.h"
#include "procedure_frame.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::KavroOpenDb;
using proctest::ProcEnv;
using proctest::WriteFile;

// Opens through the frame; the protocol and the code.
std::pair<std::string, int> Open(ProcEnv& env, const std::string& name) {
  // Starts at a value other than success, so a 0 in the result must have been stored by
  // KavroOpenDb.
  int rc = 1;
  auto [text, unused] = env.Run([&](std::ostream& out) {
    // The space is closed at once, since only the protocol and the code matter. After a failed
    // open the pointer passed on is null. The lambda's own 0 is what Run returns and is dropped.
    kavro_32::Kavroclose(KavroOpenDb(env.app(), name, out, rc));
    return 0;
  });
  return {text, rc};
}

TEST(ProcedureFrame, OpenLineTellsWhatHappened) {
  ProcEnv env;
  env.MakeDb("books");
  EXPECT_EQ(Open(env, "books"), std::make_pair(std::string("OpenDB books - Done\n"), 0));
  // The name as the caller gave it; the database by its lower-case name.
  EXPECT_EQ(Open(env, "BOOKS"), std::make_pair(std::string("OpenDB BOOKS - Done\n"), 0));
  // Without a parameter file the database is looked for in the data folder.
  EXPECT_EQ(Open(env, "nosuch"), std::make_pair(std::string("OpenDB nosuch -400\n"), kFileError));
  // An empty parameter file names no folders. The files of a real database are then moved into the
  // data folder under the new name, which turns the failure just seen into a success.
  proctest::WriteFile(env.data() + "nosuch.par", "");
  env.MakeDb("tmp");
  for (const char* ext : {".mst", ".xrf", ".n01", ".l01", ".ifp"})
    ASSERT_EQ(::rename((env.data() + "tmp/tmp" + ext).c_str(), (env.data() + "nosuch" + ext).c_str()), 0);
  EXPECT_EQ(Open(env, "nosuch").second, 0);
}

// Shared by the tests that install CaptureWarning, a plain function with no state of its own. It
// has to be cleared before each open whose warnings are compared as a whole.
std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A database that does not open: the protocol keeps its line, the host
// hears the path looked for and why.
TEST(ProcedureFrame, AFailedOpenNamesThePathAndTheReason) {
  // Each database lacks exactly one thing, so the reason can name it: the parameter file, the
  // folder, the master file or the inverted file. "NOSUCH--text" shows that the warning quotes the
  // caller's name, while the path uses the lower-case name without its suffix.
  ProcEnv env;
  const std::string d = env.data();
  env.MakeDb("noinv");
  ::unlink((d + "noinv/noinv.ifp").c_str());
  env.MakeDb("nomst");
  ::unlink((d + "nomst/nomst.mst").c_str());
  WriteFile(d + "nofolder.par", "1=" + d + "gone/\r\n2=" + d + "gone/\r\n");
  struct Case {
    std::string name;
    std::string why;
  } cases[] = {
      {"nosuch", d + "nosuch.par: no parameter file"},
      {"NOSUCH--text", d + "nosuch.par: no parameter file"},
      {"nofolder", d + "gone/: no such folder, named by line 1 of " + d + "nofolder.par"},
      {"nomst", d + "nomst/nomst.mst: no master file"},
      {"noinv", d + "noinv/noinv.ifp: no inverted file"},
  };
  env.app()->services.hostWarning = CaptureWarning;
  for (const Case& c : cases) {
    g_warnings.clear();
    const auto [text, rc] = Open(env, c.name);
    EXPECT_NE(rc, kOk) << c.name;
    // The protocol carries only the code, here compared with the one returned; the path and the
    // reason go to the host alone.
    EXPECT_EQ(text, "OpenDB " + c.name + " " + std::to_string(rc) + "\n");
    EXPECT_EQ(g_warnings, std::vector<std::string>{"Cannot open database " + c.name + ": " + c.why});
  }
  // A data folder that is not there.
  WriteFile(env.ini(), "[MAIN]\r\nDATAPATH=" + env.exec() + "nodata/\r\n");
  // A second app is made after the ini is rewritten, so that it takes up the new DATAPATH.
  testdb::AppPtr app = proctest::AppFor(env.exec());
  app->services.hostWarning = CaptureWarning;
  g_warnings.clear();
  std::ostringstream out;
  int rc = 0;
  EXPECT_EQ(KavroOpenDb(app.get(), "books", out, rc), nullptr);
  EXPECT_EQ(g_warnings,
            std::vector<std::string>{"Cannot open database books: " + env.exec() + "nodata/: no such folder"});
}

// Cyrillic letters take two bytes in UTF-8, so lowering ASCII letters alone would leave the name
// unchanged: D0 9A has to become D0 BA. KavroLockDB reports the lowered name, unlike KavroOpenDb,
// which repeats the caller's spelling.
TEST(ProcedureFrame, UnicodeNamesAreLowerCasedAsTheEngineOpensThem) {
  ProcEnv env;
  const std::string lower = "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8";  // книги
  const std::string upper = "\xD0\x9A\xD0\x9D\xD0\x98\xD0\x93\xD0\x98";  // КНИГИ
  env.MakeDb(lower);
  EXPECT_EQ(env.Run([&](std::ostream& o) { return kavro_server_proc::KavroLockDB(env.app(), upper, o); }),
            std::make_pair("OpenDB " + lower + " - Done\nLockDB\nDone\n", 0));
  std::vector<std::string> names;
  kavro_server_proc::KavroDbList(env.app(), upper, names);
  EXPECT_EQ(names, std::vector<std::string>{lower});
}

// Such names get -404, not the -400 of a database that is not found. In the second name the length
// 7 takes in the literal's closing zero, which therefore appears as \x00 after the escaped 0A and
// 01.
TEST(ProcedureFrame, NamesThatLeaveTheDataFolderAreRefused) {
  ProcEnv env;
  env.MakeDb("books");
  EXPECT_EQ(Open(env, "../datai/books"), std::make_pair(std::string("OpenDB ../datai/books -404\n"), kNotApplicable));
  // Control bytes never break the protocol's lines.
  EXPECT_EQ(Open(env, std::string("bo\nks\x01", 7)),
            std::make_pair(std::string("OpenDB bo\\x0Aks\\x01\\x00 -404\n"), kNotApplicable));
}

// The check for the main ini comes before the protocol line, so both calls return kParFileMissing
// and leave the stream empty.
TEST(ProcedureFrame, WithoutMainIniNothingIsWritten) {
  testdb::AppPtr bare = testdb::MakeApp();
  std::ostringstream out;
  int rc = 0;
  EXPECT_EQ(KavroOpenDb(bare.get(), "books", out, rc), nullptr);
  EXPECT_EQ(rc, kParFileMissing);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(kavro_server_proc::KavroLockDB(bare.get(), "books", out), kParFileMissing);
  EXPECT_EQ(out.str(), "");
}

// A name ending in "--text" opens the full-text companion as a space of its own. It is marked as a
// companion, has no further companion attached, and its path leads to the file "text" in the
// folder cat--text, without an extension.
TEST(ProcedureFrame, CompanionOpensDirectly) {
  ProcEnv env;
  env.MakeDb("cat", true);
  int rc = 1;
  std::ostringstream out;
  kavro_server_proc::SpacePtr ft(KavroOpenDb(env.app(), "cat--text", out, rc));
  ASSERT_TRUE(ft) << out.str();
  EXPECT_TRUE(ft->isFtCompanion);
  EXPECT_EQ(ft->ftSpace, nullptr);
  EXPECT_EQ(std::string(ft->mstPath), env.data() + "cat/cat--text/text");
}

TEST(DescriptionFiles, LookupFileSearchesTheFoldersInTurn) {
  ProcEnv env;
  const std::string a = env.exec() + "a", b = env.exec() + "b";
  ::mkdir(a.c_str(), 0755);
  ::mkdir(b.c_str(), 0755);
  // The first folder holds only the .txt and the second only the .pft, so each result shows which
  // folder answered.
  WriteFile(b + "/brief.pft", "x");
  WriteFile(a + "/brief.txt", "x");
  struct Case {
    std::string name;
    bool found;
    std::string result;
  };
  // The name comes back changed even when nothing is found: "noext" returns as "noext.pft". An
  // extension of its own is never replaced, so "brief.fst" does not fall back to the .pft. A
  // rooted name that misses in the first folder is not looked for in the second, although
  // brief.pft is there.
  const Case cases[] = {
      {"\\brief", true, b + "/brief.pft"},         // backslash dropped, extension added
      {"brief.txt", true, a + "/brief.txt"},       // an own extension stays
      {"brief.fst", false, "brief.fst"},
      {"noext", false, "noext.pft"},
      {b + "/brief", true, b + "/brief.pft"},       // a rooted name is only tested where it points
      {a + "/brief", false, a + "/brief.pft"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // A copy, because the call overwrites the name with the path found.
    std::string name = c.name;
    EXPECT_EQ(LookupFile(a, b, env.exec(), name, ".pft"), c.found) << c.name;
    EXPECT_EQ(name, c.result) << c.name;
  }
}

TEST(DescriptionFiles, LookupFormatCutsCommentsOutsideLiterals) {
  ProcEnv env;
  WriteFile(env.exec() + "f.pft", "\xEF\xBB\xBF'a/*b'/* note\r\nv200/* x */\r\n|c/*|,v210");
  std::string name = "f";
  ASSERT_TRUE(LookupFormat(env.app(), env.exec(), "", "", name));
  EXPECT_EQ(name, "'a/*b'v200|c/*|,v210");
  // With XPFT the file is taken as it stands, without its byte-order mark.
  env.app()->xpftEnabled = true;
  name = "f.pft";
  ASSERT_TRUE(LookupFormat(env.app(), env.exec(), "", "", name));
  EXPECT_EQ(name, "'a/*b'/* note\r\nv200/* x */\r\n|c/*|,v210");
  name = "missing";
  EXPECT_FALSE(LookupFormat(env.app(), env.exec(), "", "", name));
}

// Each line is replaced by its format, and the tag becomes the number attached to it. Only the
// first two blanks separate, so the blank inside the literal of 701 survives and "12  v12" has an
// empty middle part. A line without a format keeps its place with an empty text, and a tag that is
// no number becomes 0.
TEST(DescriptionFiles, ParseFstTakesTagAndFormat) {
  kavro_01::TStringList list;
  for (const char* line : {"200 0 v200", "701 1 v701^a,' 'v701^b", "10", "10 0", "12  v12", "x 0 v1"}) list.Add(line);
  ParseFst(&list);
  const std::pair<std::string, int> expected[] = {{"v200", 200}, {"v701^a,' 'v701^b", 701}, {"", 10},
                                                  {"", 10},     {"v12", 12},                {"v1", 0}};
  ASSERT_EQ(list.GetCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list.Get(i), expected[i].first) << i;
    EXPECT_EQ(list.GetNumObject(i), expected[i].second) << i;
  }
  // A null list is accepted and does nothing.
  ParseFst(nullptr);
}

// Joins the two steps: ParseFst has to run first, because the reformatter takes the text of each
// line as a format and its number as the target tag. Record 1 is read into shelf 0 and the result
// appears in shelf 1, where "2 0 'y:'v210" has become field 2 with "y:1869".
TEST(DescriptionFiles, ParsedLinesDriveTheReformatter) {
  ProcEnv env;
  const std::string path = env.MakeDb("books");
  env.AddRecords(path, {{{200, "title"}, {210, "1869"}}});
  testdb::SpacePtr space = env.Open(path);
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 1), 0);
  kavro_01::TStringList list;
  for (const char* line : {"1 0 v200", "2 0 'y:'v210"}) list.Add(line);
  ParseFst(&list);
  ASSERT_EQ(kavroa::RecReformat(space.get(), 0, 1, 2, false, list), 0);
  EXPECT_EQ(testdb::ShelfFields(space.get(), 1), (testdb::Fields{{1, "title"}, {2, "y:1869"}}));
}

TEST(RecordServices, FlcWarningsPassAndErrorsFail) {
  ProcEnv env;
  const std::string path = env.MakeDb("books");
  env.AddRecords(path, {{{200, "title"}}});
  testdb::SpacePtr space = env.Open(path);
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 1), 0);
  const std::string folder = env.data() + "books";
  // Not empty at the start, to prove that the call clears it even when there is no format to run.
  std::string message = "stale";
  // No FLC format: the record passes.
  EXPECT_TRUE(kavro_server_proc::DBN_Flc_record(space.get(), 0, folder, "dbnflc", message));
  EXPECT_EQ(message, "");

  // The first character of each output line is its grade: 0 is fine and adds no text, 2 is a
  // warning, 1 an error that fails the record. The other texts are joined without the digit, each
  // after a blank.
  WriteFile(folder + "/dbnflc.pft", "'0ok'/'2Check year'/'1Missing title'/");
  EXPECT_FALSE(kavro_server_proc::DBN_Flc_record(space.get(), 0, folder, "dbnflc", message));
  EXPECT_EQ(message, " Check year Missing title");
  // An empty output line is skipped, and the message is replaced, not added to.
  WriteFile(folder + "/dbnflc.pft", "/'2Check year'");
  EXPECT_TRUE(kavro_server_proc::DBN_Flc_record(space.get(), 0, folder, "dbnflc", message));
  EXPECT_EQ(message, " Check year");
  // A format that does not run is a warning.
  WriteFile(folder + "/dbnflc.pft", "v200,(");
  EXPECT_TRUE(kavro_server_proc::DBN_Flc_record(space.get(), 0, folder, "dbnflc", message));
  EXPECT_EQ(message.rfind(" ***Format error ", 0), 0u) << message;
  // The checks must not leave the app switched to updating.
  EXPECT_FALSE(env.app()->xpftUpdate);
}

// "ukso1" and "UKS" show that neither a longer name nor a beginning matches. The two fixed indices
// pin the order of the table as well as its content.
TEST(ReservedNames, MatchExactlyAfterUpperCasing) {
  EXPECT_TRUE(kavro_server_proc::IsReservedDbName("ukso"));
  EXPECT_TRUE(kavro_server_proc::IsReservedDbName("LogDb"));
  EXPECT_FALSE(kavro_server_proc::IsReservedDbName("ukso1"));
  EXPECT_FALSE(kavro_server_proc::IsReservedDbName("UKS"));
  EXPECT_STREQ(RESERVDBN[0], "UKSO");
  EXPECT_STREQ(RESERVDBN[35], "LOGDB");
}

TEST(DatabaseListing, NamesAndMasks) {
  ProcEnv env;
  for (const char* name : {"ukso", "books", "bookz"}) env.MakeDb(name);
  WriteFile(env.data() + "a b.par", "");
  WriteFile(env.data() + "bad\x01.par", "");
  auto list = [&](const std::string& items) {
    std::vector<std::string> names;
    kavro_server_proc::KavroDbList(env.app(), items, names);
    return names;
  };
  using V = std::vector<std::string>;
  // Case and surrounding blanks do not make a new name, so three spellings give one entry.
  EXPECT_EQ(list("ukso,UKSO, ukso"), V{"ukso"});
  // "?" alone makes no mask.
  V some = list("book*,book?,ukso--text,deposit--text,,nosuch");
  // Only the names found by the mask are sorted, as their order is not fixed. Names given outright
  // follow in the order asked; "deposit--text" is shortened to "deposit", while empty and unknown
  // items vanish.
  std::sort(some.begin(), some.begin() + 2);
  EXPECT_EQ(some, (V{"books", "bookz", "ukso--text", "deposit"}));
  // The full list ends with "deposit", though no such database was made here. That has to be
  // checked before the sort below moves it.
  V all = list("*");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "deposit");
  std::sort(all.begin(), all.end());
  // A name that could not be opened is never listed.
  EXPECT_EQ(all, (V{"a b", "books", "bookz", "deposit", "ukso"}));
  EXPECT_EQ(list(""), V{});
  // Without a main ini there is no data folder to search, so even "*" finds nothing.
  testdb::AppPtr bare = testdb::MakeApp();
  std::vector<std::string> none;
  kavro_server_proc::KavroDbList(bare.get(), "*", none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
