/*
 * Exercises an ini file model that keeps the raw text lines beside an index of sections, keys and
 * includes, with line numbers counted from zero. Parsing builds the index and follows [@name]
 * lines into further files; lookups go to the file's own sections first and then to its includes;
 * changes edit lines and index together, and Save writes the lines back. The tests build the model
 * from a scratch folder, a line list or a reader callback, act on it, then compare lines, values
 * and the bytes on disk.
 */
#include "IniFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

using utils::IniFile;
using utils::IniFilePtr;

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Gives the names in the order readdir returns them, which is not defined, so a caller expecting
// several has to sort. A folder that cannot be opened gives an empty list, the same as an empty
// one.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

std::string Fixture(const std::string& name) { return std::string(KAVRO_TEST_DATA_DIR) + "/ini/" + name; }

// Joins lines as the ini files are written: every line followed by CR LF.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The three fixture files copied into a scratch directory, so that saving
// never touches the originals.
class IniFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"main.ini", "common.ini", "nested.ini"}) WriteFile(dir.file(name), ReadFile(Fixture(name)));
  }
  IniFilePtr ParseMain() { return IniFile::ParseFile(dir.path(), "main.ini"); }

  testutil::TempDir dir;
};

// Builds a file from lines alone. With no file name it cannot be saved, and its [@name] lines are
// recorded while the folder they point to holds nothing.
IniFilePtr FromLines(const std::vector<std::string>& lines) { return IniFile::Parse(lines, "/nonexistent", ""); }

}  // namespace

// --- parsing the fixture ---------------------------------------------------

TEST_F(IniFixture, ParsesIncludesAndEndsIncludeCycles) {
  IniFilePtr ini = ParseMain();
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->GetFileName(), "main.ini");
  ASSERT_EQ(ini->lines.size(), 20u);
  EXPECT_EQ(ini->lines[0], "[Main]");  // the byte-order mark is not part of the line

  // Every include is recorded at its own line; the self-include is kept in
  // the layout but not followed.
  ASSERT_EQ(ini->includes.size(), 3u);
  EXPECT_EQ(ini->includes.at("common.ini").line, 12);
  EXPECT_EQ(ini->includes.at("missing.ini").line, 16);
  EXPECT_EQ(ini->includes.at("main.ini").line, 17);
  EXPECT_FALSE(ini->includes.at("main.ini").file);

  const IniFilePtr& missing = ini->includes.at("missing.ini").file;
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->lines.empty());
  EXPECT_EQ(missing->GetFileName(), dir.file("missing.ini"));

  // main -> common -> nested -> common: the last step is cut.
  const IniFilePtr& common = ini->includes.at("common.ini").file;
  ASSERT_TRUE(common);
  EXPECT_EQ(common->GetFileName(), dir.file("common.ini"));
  const IniFilePtr& nested = common->includes.at("nested.ini").file;
  ASSERT_TRUE(nested);
  EXPECT_FALSE(nested->includes.at("common.ini").file);

  // The repeated [Main] header cleared the first block and keeps line 0; the
  // indented header is no header.
  int line = -1;
  utils::IniSection* main = ini->GetSection("MAIN", line);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(main->GetName(), "Main");
  EXPECT_EQ(main->keys.size(), 1u);
  EXPECT_EQ(ini->GetSection("indented", line), nullptr);
  EXPECT_EQ(ini->GetFirstItemLine(13), 16);
  EXPECT_EQ(ini->GetFirstItemLine(19), -1);
}

TEST_F(IniFixture, LookupTable) {
  IniFilePtr ini = ParseMain();
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // null: absent
  } cases[] = {
      {"main", "repeat", "second"},
      {"MAIN", "DATAPATH", "/common/data/"},  // cleared here by the repeated header, found in the include
      {"main", "name", nullptr},
      {"Shared", "Local", "from-main"},      // the including file wins
      {"shared", "fromcommon", "c1"},        // an include wins over the one it includes
      {"SHARED", "FromNested", "n1"},        // two levels deep
      {"shared", "after", "still-shared"},   // keys after an include line stay in their section
      {"deep", "value", "deep"},
      {"common only", "KEY", "common-only"},
      {"mail", "mailpassword", "hunter2"},
      {"tail", "last", "1"},
      {"indented", "x", nullptr},
      {"", "datapath", nullptr},
      {"nosuch", "key", nullptr},
  };
  for (const Case& c : cases) {
    // Starts as true so that a lookup which misses has to reset it; KeyAndHeaderLineRules starts
    // it as false to check the other direction.
    bool found = true;
    const std::string value = ini->Get(c.section, c.key, "<default>", found);
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(found, c.expected != nullptr);
    EXPECT_EQ(value, c.expected ? c.expected : "<default>");
  }

  // The wide form searches the includes one level deep only.
  EXPECT_EQ(ini->Get(std::wstring(L"SHARED"), std::wstring(L"fromcommon"), std::wstring(L"d")), L"c1");
  EXPECT_EQ(ini->Get(std::wstring(L"shared"), std::wstring(L"fromnested"), std::wstring(L"d")), L"d");
  EXPECT_EQ(ini->Get(std::wstring(L"deep"), std::wstring(L"value"), std::wstring(L"d")), L"d");
}

TEST(IniFileParse, KeyAndHeaderLineRules) {
  // A key line is cut at its first '=' and both parts lose their outer blanks: "a=b=c" is key "a"
  // with value "b=c", and "=x" has an empty key. A ';' or an indented '#' does not hide a line
  // that has an '=', so ";a=1" is stored under ";a" and "  #k=v" under "#k".
  IniFilePtr ini = FromLines({
      "key = value with blanks ",
      "Empty=",
      "Blank=   ",
      "=x",
      "a=b=c",
      "  indented=yes",
      "  [NotAHeader]",
      "  #k=v",
      ";a=1",
      "; note without equals",
      "[ Spaced ]",
      "s=1",
      "[[double]]",
      "d=1",
      "[main] ; note",
      "m=1",
      "[Open",
      "o=1",
      "[]",
      "e=still-open",
      "x=1",
      "X=2",
  });
  // Header names lose brackets and blanks at both ends: "[[double]]" is "double", "[Open" needs no
  // closing bracket, and "[main] ; note" keeps its inner bracket because the line does not end in
  // one. "[]" opens no section, so the key "e" below it still belongs to "open".
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"", "key", "value with blanks"}, {"", "empty", ""},       {"", "blank", ""},
      {"", "", "x"},                    {"", "a", "b=c"},        {"", "indented", "yes"},
      {"", "#k", "v"},                  {"", ";a", "1"},         {"spaced", "s", "1"},
      {"DOUBLE", "d", "1"},             {"main] ; note", "m", "1"}, {"open", "o", "1"},
      {"open", "e", "still-open"},      {"open", "x", "2"},
  };
  for (const Case& c : cases) {
    bool found = false;
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini->Get(c.section, c.key, "<none>", found), c.expected);
    EXPECT_TRUE(found);
  }
  int line = -1;
  EXPECT_EQ(ini->GetSection("notaheader", line), nullptr);
  // x=1 then X=2: the later value, the first line.
  ASSERT_NE(ini->GetSection("open", line), nullptr);
  EXPECT_EQ(ini->GetSection("open", line)->keys.at("x").line, 20);
}

TEST(IniFileParse, LineEndsAndRepeatedSections) {
  testutil::TempDir dir;
  // A lone CR, a CR LF pair and a lone LF each end one line, so the LF after the pair gives the
  // empty third line. The last line needs no end mark.
  WriteFile(dir.file("a.ini"), std::string("a=1\rb=2\r\n\nc=3"));
  IniFilePtr ini = IniFile::ParseFile(dir.path(), "a.ini");
  EXPECT_EQ(ini->lines, (std::vector<std::string>{"a=1", "b=2", "", "c=3"}));
  EXPECT_EQ(ini->sections.at("").section->keys.size(), 3u);

  IniFilePtr repeated = FromLines({"#c", "[A]", "x=1", "[B]", "[A]", "y=2"});
  int line = -1;
  utils::IniSection* a = repeated->GetSection("a", line);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(line, 1);
  EXPECT_FALSE(a->Contains("x"));
  EXPECT_TRUE(a->Contains("Y"));
}

TEST(IniFileParse, MissingFileGivesDefaultsAndKeepsItsName) {
  testutil::TempDir dir;
  // A missing main file is not an error here: the result is a usable object with no lines, unlike
  // the reader form, which returns an empty pointer when the main text is absent.
  IniFilePtr ini = IniFile::ParseFile(dir.path(), "absent.ini");
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->GetFileName(), "absent.ini");
  EXPECT_EQ(ini->Get("main", "k", "dflt"), "dflt");
  EXPECT_TRUE(ini->lines.empty());
  // Saving creates it where it was looked for, not in the working directory.
  ini->Put("Main", "k", "v");
  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(ReadFile(dir.file("absent.ini")), "[Main]\r\nk=v\r\n");
}

TEST(IniFileParse, IncludeNamesAndFolders) {
  testutil::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  WriteFile(dir.file("common.ini"), "[s]\r\ncommon=1\r\n");
  WriteFile(dir.file("x.txt.ini"), "[s]\r\ntxt=1\r\n");
  WriteFile(dir.file(" x.ini"), "[s]\r\nblank=1\r\n");
  // The nested include is looked for beside the file that names it.
  WriteFile(dir.file("sub/a.ini"), "[s]\r\nsub_a=1\r\n[@b]\r\n");
  WriteFile(dir.file("sub/b.ini"), "[s]\r\nsub_b=1\r\n");
  WriteFile(dir.file("b.ini"), "[s]\r\nwrong_b=1\r\n");
  // Include names are lowered and get ".ini" unless they end in it: "Common" and "COMMON.INI" both
  // become "common.ini", "x.txt" becomes "x.txt.ini". The blank in "[@ x]" is part of the name.
  // Five lines therefore give four includes.
  WriteFile(dir.file("main.ini"), "[@Common]\r\n[@COMMON.INI]\r\n[@x.txt]\r\n[@ x]\r\n[@sub/a]\r\n");

  IniFilePtr ini = IniFile::ParseFile(dir.path(), "main.ini");
  EXPECT_EQ(ini->includes.size(), 4u);                    // [@Common] and [@COMMON.INI] are one include
  EXPECT_EQ(ini->includes.at("common.ini").line, 0);      // the first line stays recorded
  EXPECT_EQ(ini->Get("s", "common", ""), "1");
  EXPECT_EQ(ini->Get("s", "txt", ""), "1");
  EXPECT_EQ(ini->Get("s", "blank", ""), "1");
  EXPECT_EQ(ini->Get("s", "sub_a", ""), "1");
  EXPECT_EQ(ini->Get("s", "sub_b", ""), "1");
  EXPECT_EQ(ini->Get("s", "wrong_b", "-"), "-");

  // A main file outside the parse directory still finds an include that
  // only the parse directory holds.
  WriteFile(dir.file("sub/outer.ini"), "[@common]\r\n");
  IniFilePtr outer = IniFile::ParseFile(dir.path(), dir.file("sub/outer.ini"));
  EXPECT_EQ(outer->Get("s", "common", ""), "1");
}

TEST(IniFileParse, ReaderForm) {
  std::vector<std::string> asked;
  // Returns a malloc block without a closing zero byte, so the length is the one sign of where the
  // text ends. The test does not free the block; it passes to the parser.
  IniFile::Reader reader = [&asked](const std::string& name, int& length) -> char* {
    asked.push_back(name);
    std::string text;
    if (name == "root") text = "[A]\nk=root\n[@inc]\n[@gone]\n[@root]\n";
    else if (name == "/cfg/inc.ini") text = "[A]\nk=inc\nonly=inc\n[@inc]\n";
    else return nullptr;
    char* buffer = static_cast<char*>(malloc(text.size()));
    memcpy(buffer, text.data(), text.size());
    length = static_cast<int>(text.size());
    return buffer;
  };
  IniFilePtr ini = IniFile::Parse("/cfg", "root", reader);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->GetFileName(), "");
  EXPECT_EQ(ini->Get("a", "k", ""), "root");
  EXPECT_EQ(ini->Get("a", "only", ""), "inc");
  EXPECT_EQ(ini->Get("a", "none", "d"), "d");
  // The main text is asked for by its bare name, includes by folder, name and ".ini". That is why
  // [@root] is asked for as "/cfg/root.ini" and not taken for the main text, while [@inc] inside
  // inc.ini is a cycle and causes no second request.
  EXPECT_EQ(asked, (std::vector<std::string>{"root", "/cfg/inc.ini", "/cfg/gone.ini", "/cfg/root.ini"}));
  EXPECT_FALSE(ini->Save());  // no file name

  EXPECT_FALSE(IniFile::Parse("/cfg", "absent", reader));
}

TEST(IniFileParse, RawLineLookup) {
  const std::vector<std::string> lines{"[A]", "y=1", "#x=3", "[B]", "x=2", "[ a ]", " X = 4 "};
  EXPECT_EQ(IniFile::Get(lines, "b", "X", "d"), "2");
  // An empty section name here means all lines, not the unnamed section: the first "x" is in [B].
  // The "#x" above it is a different key.
  EXPECT_EQ(IniFile::Get(lines, "", "x", "d"), "2");
  // Repeated headers are searched as one section: the first [A] has no x, [B] is passed over, and
  // "[ a ]" gives 4. The parsed form would have cleared the first block instead.
  EXPECT_EQ(IniFile::Get(lines, "A", "x", "d"), "4");
  EXPECT_EQ(IniFile::Get(std::vector<std::string>{"[A]", "y=1", "[B]", "x=2"}, "A", "x", "d"), "d");

  const std::vector<std::wstring> wide{L"[Раздел]", L"Ключ = значение", L"[B]", L"x=2"};
  EXPECT_EQ(IniFile::Get(wide, L"раздел", L"КЛЮЧ", L"d"), L"значение");
  EXPECT_EQ(IniFile::Get(wide, L"раздел", L"x", L"d"), L"d");
}

TEST(IniFileParse, WideLookupDecodesValue) {
  // UTF-8 bytes are read as UTF-8, anything else as CP1251.
  IniFilePtr ini = FromLines({"[W]", "utf=\xD0\x96", "cp=\xC6"});
  EXPECT_EQ(ini->Get(std::wstring(L"w"), std::wstring(L"UTF"), std::wstring()), L"\u0416");
  // A lone 0xC6 begins a two-byte UTF-8 sequence that is not completed, so it is not valid UTF-8;
  // in CP1251 the same byte is U+0416, the letter the two bytes 0xD0 0x96 give above.
  EXPECT_EQ(ini->Get(std::wstring(L"w"), std::wstring(L"cp"), std::wstring()), L"\u0416");
}

TEST(IniFileParse, SectionBody) {
  IniFilePtr ini = FromLines({"top=1", "[A]", "#c", "x=1", "", "#d", "[B]", "[C]", "#only comment"});
  std::vector<std::string> body{"stale"};
  ini->GetSection("a", body);
  // The body ends at the last key line: the comment before x=1 is kept, the blank line and "#d"
  // after it are left out. A section with comments but no keys, such as [C], therefore has an
  // empty body.
  EXPECT_EQ(body, (std::vector<std::string>{"#c", "x=1"}));
  ini->GetSection("", body);
  EXPECT_EQ(body, (std::vector<std::string>{"top=1"}));
  for (const char* empty : {"b", "c", "missing"}) {
    body = {"stale"};
    ini->GetSection(empty, body);
    EXPECT_TRUE(body.empty()) << empty;
  }
}

// --- changes and saving -----------------------------------------------------

TEST_F(IniFixture, ScriptedChangesSaveOnlyTheExpectedLines) {
  const std::string nestedBefore = ReadFile(dir.file("nested.ini"));
  IniFilePtr ini = ParseMain();
  ini->Put("Shared", "NewKey", "v1");
  ini->PutSection("Mail", {"MailServer=smtp.local", "MailPassword=s3cret"});
  ini->MergeSection(FromLines({"[TAIL]", "Last=9", "Extra=e"}), "tail", false);
  ini->Put("Common Only", "Key", "changed");  // lives in the included file
  ini->Put("New Section", "k", "v");

  // In memory: the included file's change is not in the including text.
  EXPECT_EQ(ini->ToText(), ReadFile(Fixture("main.saved.golden")));
  EXPECT_EQ(ini->Get("common only", "key", ""), "changed");
  EXPECT_EQ(ini->Get("mail", "mailpassword", ""), "s3cret");

  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(ReadFile(dir.file("main.ini")), ReadFile(Fixture("main.saved.golden")));
  EXPECT_EQ(ReadFile(dir.file("common.ini")), ReadFile(Fixture("common.saved.golden")));
  EXPECT_EQ(ReadFile(dir.file("nested.ini")), nestedBefore);
  EXPECT_EQ(ReadFile(dir.file("missing.ini")), "");  // the empty include now exists

  // Nothing but the ini files is left behind by the atomic writes.
  std::vector<std::string> entries = DirEntries(dir.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"common.ini", "main.ini", "missing.ini", "nested.ini"}));

  // What was saved reads back with the same values.
  IniFilePtr again = ParseMain();
  EXPECT_EQ(again->Get("shared", "newkey", ""), "v1");
  EXPECT_EQ(again->Get("tail", "extra", ""), "e");
  EXPECT_EQ(again->Get("tail", "last", ""), "9");
  EXPECT_EQ(again->Get("new section", "k", ""), "v");
  EXPECT_EQ(again->Get("common only", "key", ""), "changed");
}

TEST(IniFileChange, PutPlacesLines) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::pair<std::string, std::string>> puts;  // section, "key=value"
    std::vector<std::string> after;
  } cases[] = {
      {"new key before the next section", {"[A]", "a=1", "", "[B]", "b=1"}, {{"a", "n=2"}},
       {"[A]", "a=1", "", "n=2", "[B]", "b=1"}},
      {"new key in the last section", {"[A]", "a=1", "[B]", "b=1"}, {{"B", "n=2"}}, {"[A]", "a=1", "[B]", "b=1", "n=2"}},
      {"keys before an include, in order", {"[A]", "a=1", "[@x]", "[B]"}, {{"A", "n=1"}, {"A", "m=2"}},
       {"[A]", "a=1", "n=1", "m=2", "[@x]", "[B]"}},
      {"existing key keeps its spelling", {"# c", "[A]", "Key = old", "[B]"}, {{"a", "KEY=new"}},
       {"# c", "[A]", "Key =new", "[B]"}},
      {"missing section appended", {"[A]", "a=1"}, {{"New One", "Key=v"}}, {"[A]", "a=1", "[New One]", "Key=v"}},
      {"unnamed keys go above the first header", {"[A]", "a=1"}, {{"", "p=1"}, {"", "q=2"}},
       {"p=1", "q=2", "[A]", "a=1"}},
      // A repeated header starts its section afresh, so a new key must land
      // after the last one to be read back in this section.
      {"repeated section", {"[A]", "a=1", "[B]", "b=1", "[A]", "c=1", "[C]"}, {{"b", "n=1"}, {"a", "m=1"}},
       {"[A]", "a=1", "[B]", "b=1", "n=1", "[A]", "c=1", "m=1", "[C]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFilePtr ini = FromLines(c.before);
    for (const auto& put : c.puts) {
      const size_t eq = put.second.find('=');
      ini->Put(put.first, put.second.substr(0, eq), put.second.substr(eq + 1));
    }
    EXPECT_EQ(ini->lines, c.after);
    // Every recorded key points at its own line, and a re-read agrees.
    IniFilePtr reread = FromLines(ini->lines);
    for (const auto& put : c.puts) {
      const size_t eq = put.second.find('=');
      const std::string key = put.second.substr(0, eq);
      EXPECT_EQ(reread->Get(put.first, key, "<none>"), put.second.substr(eq + 1)) << key;
      int line = -1;
      utils::IniSection* section = ini->GetSection(put.first, line);
      ASSERT_NE(section, nullptr);
      // The index holds keys in lower case while the text keeps its spelling, so both sides are
      // lowered. The unsigned char cast is needed because tolower is undefined for negative values
      // other than EOF.
      auto lower = [](std::string text) {
        for (char& ch : text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        return text;
      };
      const int at = section->keys.at(lower(key)).line;
      const std::string& recorded = ini->lines[static_cast<size_t>(at)];
      EXPECT_EQ(lower(recorded).rfind(lower(key), 0), 0u) << recorded;
    }
  }
}

TEST(IniFileChange, PutSectionReplacesTheBody) {
  IniFilePtr ini = FromLines({"[A]", "a=1", "[B]", "# old comment", "b=1", "", "[C]", "c=1"});
  // The whole body up to the next header goes, old comment and blank line included. The given
  // lines are taken as body text, so "[y]=2" is stored as the key "[y]" and opens no section.
  ini->PutSection("b", {"# new", "x=1", "[y]=2", "x=3"});
  EXPECT_EQ(ini->lines, (std::vector<std::string>{"[A]", "a=1", "[B]", "# new", "x=1", "[y]=2", "x=3", "[C]", "c=1"}));
  EXPECT_EQ(ini->Get("b", "x", ""), "3");
  EXPECT_EQ(ini->Get("b", "b", "gone"), "gone");
  EXPECT_EQ(ini->Get("b", "[y]", ""), "2");
  int line = -1;
  EXPECT_EQ(ini->GetSection("b", line)->keys.at("x").line, 4);  // the first line stays recorded
  ini->GetSection("c", line);
  EXPECT_EQ(line, 7);

  ini->PutSection("Fresh", {"f=1"});
  EXPECT_EQ(ini->lines.back(), "f=1");
  EXPECT_EQ(ini->Get("fresh", "f", ""), "1");

  // The unnamed body is everything above the first header.
  IniFilePtr top = FromLines({"# top", "t=1", "[A]", "a=1"});
  top->PutSection("", {"u=1"});
  top->Put("", "v", "2");
  EXPECT_EQ(top->lines, (std::vector<std::string>{"u=1", "v=2", "[A]", "a=1"}));
  EXPECT_EQ(top->Get("", "t", "gone"), "gone");
  EXPECT_EQ(top->Get("a", "a", ""), "1");
}

TEST(IniFileChange, MergeSectionKeepsOrOverwrites) {
  IniFilePtr other = FromLines({"[M]", "a=other", "New=n", "[@x]"});
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    IniFilePtr ini = FromLines({"[M]", "A = mine", "[Z]"});
    // The added line reads "new=n" because the merge takes names from the index, where they are in
    // lower case; the existing key keeps its spelling. The other file's [@x] line is not carried
    // over, since one section is merged and not the whole file.
    ini->MergeSection(other, "m", keep);
    if (keep) {
      EXPECT_EQ(ini->lines, (std::vector<std::string>{"[M]", "A = mine", "new=n", "[Z]"}));
    } else {
      EXPECT_EQ(ini->lines, (std::vector<std::string>{"[M]", "A =other", "new=n", "[Z]"}));
    }
  }
  IniFilePtr ini = FromLines({"[A]"});
  ini->MergeSection(nullptr, "a", false);
  ini->MergeSection(other, "absent", false);
  EXPECT_EQ(ini->lines, (std::vector<std::string>{"[A]"}));
}

TEST(IniFileChange, MergeSectionWalksTheOthersIncludes) {
  testutil::TempDir dir;
  WriteFile(dir.file("inc.ini"), "[Main]\r\nk=inc\r\nonly=inc\r\n");
  WriteFile(dir.file("old.ini"), "[Main]\r\nk=old\r\n[@inc]\r\n");
  IniFilePtr old = IniFile::ParseFile(dir.path(), "old.ini");
  IniFilePtr user = FromLines({"[MAIN]", "mine=1"});
  // With keep set, whichever value arrives first stays. The own section of old.ini goes before its
  // include, so k=old is in place when k=inc comes, and "only" is filled in from the include.
  user->MergeSection(old, "Main", true);
  EXPECT_EQ(user->Get("main", "k", ""), "old");  // the other file's own value comes first
  EXPECT_EQ(user->Get("main", "only", ""), "inc");
  EXPECT_EQ(user->Get("main", "mine", ""), "1");
}

TEST(IniFileChange, MergeAddsSectionsAndIncludes) {
  testutil::TempDir dir;
  WriteFile(dir.file("inc.ini"), "[I]\r\ni=1\r\n");
  WriteFile(dir.file("other.ini"), "[A]\r\na=2\r\nb=2\r\n[New]\r\nn=1\r\n[@inc]\r\n");
  WriteFile(dir.file("mine.ini"), "[A]\r\na=1\r\n");
  IniFilePtr mine = IniFile::ParseFile(dir.path(), "mine.ini");
  // Sections and includes of the other file that this one lacks are added at the end under their
  // index names, hence "[new]" and "[@inc.ini]" in lower case. The include's content comes along,
  // which is why i can be read below.
  mine->Merge(IniFile::ParseFile(dir.path(), "other.ini"), true);
  EXPECT_EQ(mine->lines, (std::vector<std::string>{"[A]", "a=1", "b=2", "[new]", "n=1", "[@inc.ini]"}));
  EXPECT_EQ(mine->Get("i", "i", ""), "1");
  // The added include has no name: the save reports failure after writing
  // the including file.
  EXPECT_FALSE(mine->Save());
  EXPECT_EQ(ReadFile(dir.file("mine.ini")), CrLf(mine->lines));
  EXPECT_EQ(ReadFile(dir.file("inc.ini")), "[I]\r\ni=1\r\n");
}

TEST_F(IniFixture, FlattenFileMatchesGolden) {
  // The old content must go on each call, also when the file is missing and the result is empty.
  std::vector<std::string> out{"stale"};
  IniFile::FlattenFile(dir.path(), "main.ini", out);
  EXPECT_EQ(CrLf(out), ReadFile(Fixture("main.flat.golden")));

  // Without include sections the lines come back unchanged.
  IniFile::FlattenFile(dir.path(), "nested.ini", out);  // includes common, which includes nested: cut
  EXPECT_EQ(out.front(), "[Shared]");
  WriteFile(dir.file("plain.ini"), "# c\r\n[A]\r\n  x = 1\r\n");
  IniFile::FlattenFile(dir.path(), dir.file("plain.ini"), out);
  EXPECT_EQ(out, (std::vector<std::string>{"# c", "[A]", "  x = 1"}));
  IniFile::FlattenFile(dir.path(), "absent.ini", out);
  EXPECT_TRUE(out.empty());
}

TEST(IniFileChange, FlattenKeepsTheCaseOfIncludeNames) {
  testutil::TempDir dir;
  WriteFile(dir.file("Common.INI.ini"), "[S]\r\nfrom=upper-ext\r\n");
  WriteFile(dir.file("Common.ini"), "[S]\r\nfrom=plain\r\nextra=1\r\n");
  // Flattening uses the include name as spelled and adds ".ini" unless the name ends in exactly
  // that: "Common.INI" leads to "Common.INI.ini", "Common" to "Common.ini". Parsing for lookups
  // lowers the names first and would treat both as "common.ini".
  WriteFile(dir.file("a.ini"), "[S]\r\nown=1\r\n[@Common.INI]\r\n");
  WriteFile(dir.file("b.ini"), "[@Common]\r\n");
  std::vector<std::string> out;
  IniFile::FlattenFile(dir.path(), "a.ini", out);
  EXPECT_EQ(out, (std::vector<std::string>{"[S]", "own=1", "from=upper-ext"}));
  IniFile::FlattenFile(dir.path(), "b.ini", out);
  // The main file has no [S] of its own here, so the header comes out in lower case, as the index
  // holds it; in a.ini the file's own "[S]" line is kept.
  EXPECT_EQ(out, (std::vector<std::string>{"[s]", "from=plain", "extra=1"}));
}

TEST(IniFileSave, WritesCrLfWithoutMarkAndKeepsThePermissions) {
  testutil::TempDir dir;
  WriteFile(dir.file("cr.ini"), "\xEF\xBB\xBF[A]\rx=1\r");
  ASSERT_EQ(chmod(dir.file("cr.ini").c_str(), 0640), 0);
  IniFilePtr ini = IniFile::ParseFile(dir.path(), "cr.ini");
  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(ReadFile(dir.file("cr.ini")), "[A]\r\nx=1\r\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("cr.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_FALSE(FromLines({"[A]", "x=1"})->Save());
}

TEST(IniFileSave, FollowsALinkAndLeavesTheTargetIntactOnFailure) {
  testutil::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  WriteFile(dir.file("real/conf.ini"), "[A]\r\nx=1\r\n");
  ASSERT_EQ(symlink(dir.file("real/conf.ini").c_str(), dir.file("link.ini").c_str()), 0);
  IniFilePtr viaLink = IniFile::ParseFile(dir.path(), "link.ini");
  viaLink->Put("a", "x", "2");
  EXPECT_TRUE(viaLink->Save());
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file even with the
  // link intact.
  ASSERT_EQ(lstat(dir.file("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir.file("real/conf.ini")), "[A]\r\nx=2\r\n");

  // A target that is not a regular file is refused and nothing is created.
  IniFilePtr onDir = IniFile::ParseFile(dir.path(), "real");
  onDir->Put("a", "x", "3");
  EXPECT_FALSE(onDir->Save());
  EXPECT_EQ(DirEntries(dir.file("real")), std::vector<std::string>{"conf.ini"});

  // A folder that cannot be written leaves the old file whole (root may
  // write anywhere, so the check needs an ordinary user).
  if (geteuid() != 0) {
    // Without write permission no new file can be made in the folder, though conf.ini itself stays
    // writable. The save has to fail then instead of writing over conf.ini in place.
    ASSERT_EQ(chmod(dir.file("real").c_str(), 0555), 0);
    viaLink->Put("a", "x", "4");
    EXPECT_FALSE(viaLink->Save());
    EXPECT_EQ(ReadFile(dir.file("real/conf.ini")), "[A]\r\nx=2\r\n");
    chmod(dir.file("real").c_str(), 0755);
  }
}

// One file reached through two include paths is held twice; saving must not
// let the untouched copy overwrite the changed one.
TEST(IniFileSave, AFileIncludedTwiceKeepsItsChange) {
  testutil::TempDir dir;
  WriteFile(dir.file("common.ini"), "[C]\nk=1\n");  // read as LF, written as CR LF
  WriteFile(dir.file("a.ini"), "[A]\r\n[@common]\r\n");
  WriteFile(dir.file("main.ini"), "[@common]\r\n[@a]\r\n");
  IniFilePtr ini = IniFile::ParseFile(dir.path(), "main.ini");
  // The change goes into one of the two copies; the other still holds k=1. As the file was read
  // with LF ends, the untouched copy would not match the disk bytes when written out, so a plain
  // text comparison could not tell that it is unchanged.
  ini->Put("c", "k", "2");
  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(ReadFile(dir.file("common.ini")), "[C]\r\nk=2\r\n");
  EXPECT_EQ(IniFile::ParseFile(dir.path(), "a.ini")->Get("c", "k", ""), "2");
}

TEST(IniFileChange, ClearAndRenumbering) {
  IniFilePtr ini = FromLines({"[A]", "a=1", "[@x]", "[B]", "b=1"});
  ini->IncLine(2);
  EXPECT_EQ(ini->sections.at("a").line, 0);
  EXPECT_EQ(ini->sections.at("a").section->keys.at("a").line, 1);
  EXPECT_EQ(ini->includes.at("x.ini").line, 3);
  EXPECT_EQ(ini->sections.at("b").line, 4);
  EXPECT_EQ(ini->sections.at("b").section->keys.at("b").line, 5);
  ini->DecLine(2);
  EXPECT_EQ(ini->includes.at("x.ini").line, 2);
  EXPECT_EQ(ini->sections.at("b").section->keys.at("b").line, 4);

  ini->Clear();
  EXPECT_TRUE(ini->sections.empty());
  EXPECT_TRUE(ini->includes.empty());
  // Clear empties the index but not the text, so the lookup below gives the default although "a=1"
  // is still among the five lines.
  EXPECT_EQ(ini->lines.size(), 5u);
  EXPECT_EQ(ini->Get("a", "a", "d"), "d");
}

TEST(IniFileSecrets, SecretKeysAreMasked) {
  for (const char* key : {"PASSWORD", "MAILPASSWORD", "PDFPassword", "db_passwd", "ClientSecret"})
    EXPECT_TRUE(IniFile::IsSecretKey(key)) << key;
  for (const char* key : {"DATAPATH", "MAILSERVER", "pass", ""}) EXPECT_FALSE(IniFile::IsSecretKey(key)) << key;
  // The mask has eight stars for a value of seven characters, so it does not give the length away.
  // An empty value stays empty, which shows that nothing is set.
  EXPECT_EQ(IniFile::MaskedValue("MailPassword", "hunter2"), "********");
  EXPECT_EQ(IniFile::MaskedValue("MailServer", "smtp.local"), "smtp.local");
  EXPECT_EQ(IniFile::MaskedValue("PASSWORD", ""), "");
}
