/*
 * Checks an in-memory ini file and the two lookup structures tested with it, a chained string hash
 * and an indexed string list. Ini text is loaded from a scratch file or a list, queried and
 * changed in memory, and reaches the disk again through UpdateFile. Section and key lookups ignore
 * case, and of several equal entries the later one wins. The written form is normalised, so the
 * tests compare whole files byte by byte.
 */
#include "IniFiles.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

using IniFiles::THashedStringList;
using IniFiles::TMemIniFile;
using IniFiles::TStringHash;

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// A null entry is shown as "<null>", because building a std::string from a null pointer is
// undefined.
std::vector<std::string> Items(const kavro_01::TStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.GetCount(); ++i) items.emplace_back(list.Get(i) ? list.Get(i) : "<null>");
  return items;
}

// An ini object loaded from the given text through a scratch file.
struct Loaded {
  // dir is declared before ini, so the directory exists when the body writes the file and is
  // removed only after the ini object is gone.
  explicit Loaded(const std::string& text) {
    WriteFile(dir.file("t.ini"), text);
    ini = std::make_unique<TMemIniFile>(dir.file("t.ini"));
  }
  testutil::TempDir dir;
  std::unique_ptr<TMemIniFile> ini;
};

}  // namespace

TEST(TStringHash, HashAndChains) {
  EXPECT_EQ(TStringHash::HashOf(""), 0u);
  EXPECT_EQ(TStringHash::HashOf("a"), 97u);
  // 486 equals 97 * 4 + 98, so earlier characters weigh more and the order of the characters
  // matters.
  EXPECT_EQ(TStringHash::HashOf("ab"), 486u);
  // Long enough to reach the sign bit: the right shift must be arithmetic.
  EXPECT_EQ(TStringHash::HashOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 4294967205u);

  TStringHash hash(4);  // few buckets, so chains are shared
  hash.Add("one", 1);
  hash.Add("two", 2);
  hash.Add("one", 3);
  EXPECT_EQ(hash.ValueOf("one"), 3);  // the newest equal key comes first
  EXPECT_EQ(hash.ValueOf("ONE"), -1);  // exact bytes
  EXPECT_TRUE(hash.Modify("two", 20));
  EXPECT_FALSE(hash.Modify("three", 30));
  EXPECT_EQ(hash.ValueOf("two"), 20);
  // Takes out only the newest entry, 3, which uncovers the older value 1 under the same key.
  hash.Remove("one");
  EXPECT_EQ(hash.ValueOf("one"), 1);
  hash.Clear();
  EXPECT_EQ(hash.ValueOf("two"), -1);
  // The size is the number of buckets, not of entries, so Clear leaves it at 4.
  EXPECT_EQ(hash.GetSize(), 4u);

  // With no buckets there is nowhere to store an entry: Add must drop it without computing an
  // index modulo zero.
  TStringHash none(0);
  none.Add("x", 1);
  EXPECT_EQ(none.ValueOf("x"), -1);
}

TEST(THashedStringList, LookupsFollowChanges) {
  THashedStringList list;
  list.Add("Key=1");
  list.Add("other");
  list.Add("KEY=2");
  // Both lookups ignore case, unlike the plain TStringHash above.
  EXPECT_EQ(list.IndexOf("OTHER"), 1);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  EXPECT_EQ(list.IndexOfName("key"), 2);  // the highest of equal keys
  EXPECT_EQ(list.IndexOfName("other"), -1);  // no "=": no key

  // Every change drops the indexes; the next lookup sees the new list.
  list.Delete(2);
  EXPECT_EQ(list.IndexOfName("key"), 0);
  list.Insert(0, "new=x");
  // The insertion at 0 moved "Key=1" from index 0 to 1; an index kept from the previous lookup
  // would still answer 0.
  EXPECT_EQ(list.IndexOfName("KEY"), 1);
  EXPECT_EQ(list.IndexOf("Other"), 2);
  list.Put(2, "changed");
  EXPECT_EQ(list.IndexOf("other"), -1);
  list.Clear();
  EXPECT_EQ(list.IndexOfName("new"), -1);
}

TEST(TMemIniFile, ParsingRules) {
  Loaded t(
      "before=dropped\r\n"
      "[main]\r\n"
      "a=1\r\n"
      "; comment\r\n"
      "\r\n"
      "A=2\r\n"
      " [indented]\r\n"
      "no equals here\r\n"
      "[ spaced ]\r\n"
      "n= 5 \r\n"
      "[Limits]\r\n"
      "MAXCYCLE=10\r\n"
      "Trail=7 \r\n"
      "Flag=1\r\n");
  TMemIniFile& ini = *t.ini;
  kavro_01::TStringList names;
  ini.ReadSections(&names);
  // Names are stored in upper case. " [indented]" is missing because a header has to start in the
  // first column; it counts as a plain line of MAIN instead.
  EXPECT_EQ(Items(names), (std::vector<std::string>{"MAIN", " SPACED ", "LIMITS"}));

  EXPECT_EQ(ini.ReadString("Main", "a", "d"), "2");  // the later line wins
  EXPECT_EQ(ini.ReadString("main", "before", "d"), "d");
  kavro_01::TStringList lines;
  ini.ReadSectionValues("MAIN", &lines);
  // Comments and blank lines are dropped on loading, while both spellings of the repeated key are
  // kept.
  EXPECT_EQ(Items(lines), (std::vector<std::string>{"a=1", "A=2", " [indented]", "no equals here"}));
  // Returns the number of lines and replaces the list's content. Lines without "=" give an empty
  // name, so positions still match those of the section's lines.
  EXPECT_EQ(ini.ReadSection("main", &lines), 4);
  EXPECT_EQ(Items(lines), (std::vector<std::string>{"a", "A", "", ""}));
  // An unknown section is reported as -1, and the list is emptied rather than left with the
  // previous names.
  EXPECT_EQ(ini.ReadSection("nosuch", &lines), -1);
  EXPECT_EQ(lines.GetCount(), 0);

  // Blanks inside the brackets stay part of the name; values are untrimmed.
  EXPECT_EQ(ini.ReadString("spaced", "n", "d"), "d");
  EXPECT_EQ(ini.ReadString(" SPACED ", "N", "d"), " 5 ");

  EXPECT_EQ(ini.ReadInteger("limits", "maxcycle", -1), 10);
  // The stored value is "7 " with its trailing blank, which does not count as a number, so the
  // default comes back.
  EXPECT_EQ(ini.ReadInteger("limits", "trail", -1), -1);
  EXPECT_EQ(ini.ReadInteger("limits", "absent", -1), -1);
  EXPECT_TRUE(ini.ReadBool("limits", "flag", false));
  EXPECT_TRUE(ini.ReadBool("limits", "absent", true));

  // No key is called MAX; the start of MAXCYCLE is enough for a match. Case matters here, in
  // contrast to the Read methods.
  EXPECT_TRUE(ini.ValueExists("limits", "MAX"));
  EXPECT_FALSE(ini.ValueExists("limits", "max"));
  EXPECT_FALSE(ini.ValueExists("nosuch", "MAX"));
  EXPECT_TRUE(ini.SectionExists("LIMITS"));
  EXPECT_FALSE(ini.SectionExists("nosuch"));
}

TEST(TMemIniFile, RepeatedSectionsAndErasing) {
  Loaded t("[A]\r\nk=first\r\n[B]\r\n[a]\r\nk=second\r\n");
  TMemIniFile& ini = *t.ini;
  EXPECT_EQ(ini.ReadString("a", "k", ""), "second");
  EXPECT_FALSE(ini.SectionExists("b"));  // exists, but has no line
  // Erases the same section that lookups find, the last one, so the first [A] becomes visible
  // again.
  ini.EraseSection("A");
  EXPECT_EQ(ini.ReadString("a", "k", ""), "first");
  ini.EraseSection("A");
  // Nothing is left to erase by now; the call must have no effect.
  ini.EraseSection("A");
  EXPECT_EQ(ini.ReadString("a", "k", "gone"), "gone");
  ini.Clear();
  EXPECT_TRUE(ini.Empty());
}

TEST(TMemIniFile, WrittenFormRoundTrips) {
  Loaded t("; comment\r\n[a]\r\nk=v\r\n");
  TMemIniFile& ini = *t.ini;
  kavro_01::TStringList out;
  out.Add("kept");
  // Appends to the list instead of replacing it. Each section is followed by an empty line, and
  // the comment from the source is gone.
  ini.GetStrings(&out);
  EXPECT_EQ(Items(out), (std::vector<std::string>{"kept", "[A]", "k=v", ""}));

  ini.WriteString("a", "K", "new");  // replaces k=v, with the key as given
  // Writing to an unknown section creates it, with its name in upper case and its keys as given.
  ini.WriteInteger("Numbers", "n", -42);
  ini.WriteBool("Numbers", "yes", true);
  ini.WriteString("Numbers", "gone", "x");
  ini.DeleteKey("numbers", "GONE");
  // Must not create the section it fails to find; the file comparison below would show it.
  ini.DeleteKey("nosuch", "k");
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadFile(t.dir.file("t.ini")), "[A]\r\nK=new\r\n\r\n[NUMBERS]\r\nn=-42\r\nyes=1\r\n\r\n");

  TMemIniFile again(t.dir.file("t.ini"));
  EXPECT_EQ(again.ReadString("a", "k", ""), "new");
  EXPECT_EQ(again.ReadInteger("numbers", "N", 0), -42);
  EXPECT_TRUE(again.ReadBool("numbers", "yes", false));
  // The normalised form is a fixed point.
  EXPECT_TRUE(again.UpdateFile());
  EXPECT_EQ(ReadFile(t.dir.file("t.ini")), "[A]\r\nK=new\r\n\r\n[NUMBERS]\r\nn=-42\r\nyes=1\r\n\r\n");
}

TEST(TMemIniFile, LoadingFromListsAndMissingFiles) {
  testutil::TempDir dir;
  // A file that does not exist gives an empty object, not an error, and its name is kept for
  // UpdateFile.
  TMemIniFile missing(dir.file("absent.ini"));
  EXPECT_TRUE(missing.Empty());
  TMemIniFile unnamed("");
  EXPECT_TRUE(unnamed.Empty());
  EXPECT_FALSE(unnamed.UpdateFile());

  kavro_01::TStringList lines;
  lines.Add("[S]");
  lines.Add("x=1");
  missing.SetStrings(&lines);
  EXPECT_EQ(missing.ReadString("s", "x", ""), "1");
  lines.Put(1, "x=2");
  // Replaces what was loaded before: the file written below contains x=2 alone, without the
  // earlier x=1.
  missing.LoadValuesFromList(&lines);
  EXPECT_EQ(missing.ReadString("s", "x", ""), "2");
  EXPECT_TRUE(missing.UpdateFile());  // creates the file
  EXPECT_EQ(ReadFile(dir.file("absent.ini")), "[S]\r\nx=2\r\n\r\n");
  // Reads the file again, so the value now comes from disk rather than from the list.
  missing.LoadValues();
  EXPECT_EQ(missing.ReadString("s", "x", ""), "2");
}
