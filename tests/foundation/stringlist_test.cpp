/*
 * Pins down how kavro_01::TStringList stores, orders, searches, splits and saves its texts,
 * together with the pointer and number an item carries. The tests edit a list and compare what it
 * then holds with literal values, or, in the random runs, with a std::vector changed in step. The
 * sorted and duplicate flags decide where a text goes and whether it is taken at all, so their
 * state at the moment of a call matters. Text buffers that the list hands out are the caller's to
 * free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ListHelpers.h"
#include "Lists.h"

using kavro_01::TifpItemPosting;
using kavro_01::TIfpPostingList;
using kavro_01::TStringList;

namespace {

// Copies the texts out, so a later edit of the list can't change the result. Get can return null
// for an item without text, and a std::string can't be built from null; "<null>" keeps such an
// item distinct from an empty text.
std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i) ? list.Get(i) : "<null>");
  return out;
}

using Lines = std::vector<std::string>;

using testutil::ReadFile;
using testutil::WriteFile;

// Counts calls of the virtual Changed hook, which lets a test tell one call per operation from one
// call per item.
class CountingList : public TStringList {
 public:
  void Changed() override { ++changes; }
  int changes = 0;
};

}  // namespace

TEST(StringList, NewListDefaults) {
  TStringList list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 1000);
  EXPECT_EQ(list.GetPortion(), 1000);
  EXPECT_FALSE(list.GetSorted());
  EXPECT_FALSE(list.GetIgnoreDuplicates());
  EXPECT_TRUE(TStringList(true).GetSorted());
  // Reads outside 0 to count - 1 give null or 0 instead of failing; on an empty list index 0 is
  // already outside.
  EXPECT_EQ(list.Get(0), nullptr);
  EXPECT_EQ(list.GetObject(-1), nullptr);
  EXPECT_EQ(list.GetNumObject(5), 0);
}

TEST(StringList, SortedListOrdersAndRefusesDuplicates) {
  TStringList sorted(true);
  sorted.Add("b");
  sorted.Add("a");
  EXPECT_EQ(Items(sorted), (Lines{"a", "b"}));
  sorted.SetIgnoreDuplicates(true);
  sorted.Add("a");
  sorted.AddObject("b", 5);
  sorted.Insert(0, "a");
  sorted.Add(nullptr);  // the empty text, not present yet
  sorted.Add("");
  EXPECT_EQ(Items(sorted), (Lines{"", "a", "b"}));

  // Without sorted the flag has no effect.
  TStringList plain;
  plain.SetIgnoreDuplicates(true);
  plain.Add("b");
  plain.Add("a");
  plain.Add("a");
  EXPECT_EQ(Items(plain), (Lines{"b", "a", "a"}));
}

TEST(StringList, CountedAddIsBlockedByALongerTextWithThatPrefix) {
  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  list.Add("abcdef");
  // With a count, the duplicate check compares just these 3 bytes, and "abcdef" starts with them,
  // so the text is refused.
  list.Add("abc", 3);
  EXPECT_EQ(list.GetCount(), 1);
  // Without a count the whole texts are compared, so "abc" is new and goes in.
  list.Add("abc");
  EXPECT_EQ(Items(list), (Lines{"abc", "abcdef"}));
  list.Add("abd", 3);
  EXPECT_EQ(Items(list), (Lines{"abc", "abcdef", "abd"}));
}

TEST(StringList, CountedFormsReadOnlyTheGivenBytes) {
  // A counted text need not be NUL-terminated: an exact-size heap buffer
  // makes any read past it visible to the address sanitizer.
  std::vector<char> bytes = {'a', 'b', 'c'};
  char* raw = static_cast<char*>(std::malloc(3));
  std::memcpy(raw, bytes.data(), 3);

  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  list.AddObject(raw, 3, 7);
  list.AddObject(raw, 3, nullptr, 8);  // the stored text "abc" is present
  // Counted Insert looks for the exact text, unlike counted Add: "ab" goes in although "abc"
  // begins with it. The second call then finds "ab" and is refused.
  list.Insert(0, raw, 2);
  list.Insert(0, raw, 2);
  EXPECT_EQ(Items(list), (Lines{"ab", "abc"}));
  EXPECT_EQ(list.GetNumObject(1), 7);

  TStringList plain;
  plain.Add(raw, 3);
  plain.Put(0, raw, 1);
  plain.Add(raw, 0);
  plain.Add(nullptr, 4);
  EXPECT_EQ(Items(plain), (Lines{"a", "", ""}));
  std::free(raw);
}

TEST(StringList, PutOnSortedListKeepsOrderAndDuplicateRule) {
  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  list.Add("a");
  list.Add("b");
  list.PutObject(0, 11);
  // The new text moves the item: {a, b} becomes {b, x}, so index 0 now names "b". After a Put on a
  // sorted list, an index held by the caller may mean another item.
  list.Put(0, "x");
  EXPECT_EQ(Items(list), (Lines{"b", "x"}));
  EXPECT_EQ(list.GetNumObject(1), 11);  // objects travel with the text
  list.Put(0, "x");                     // present at another index
  EXPECT_EQ(Items(list), (Lines{"b", "x"}));
  list.Put(1, "x");  // present only at i itself
  EXPECT_EQ(Items(list), (Lines{"b", "x"}));
}

TEST(StringList, PutNullLeavesAnItemWithoutText) {
  TStringList list;
  list.AddObject("a", reinterpret_cast<void*>(0x10), 3);
  list.Add("b");
  // Put with null clears text, pointer and number together. Add with null differs: it stores an
  // empty text.
  list.Put(0, nullptr);
  EXPECT_EQ(list.Get(0), nullptr);
  EXPECT_EQ(list.GetObject(0), nullptr);
  EXPECT_EQ(list.GetNumObject(0), 0);
  EXPECT_EQ(list.IndexOf(""), -1);
  EXPECT_EQ(list.IndexOf("b"), 1);
  int size = 0;
  char* text = list.GetTextWithSize(size);
  // The item without text still takes a line of its own: 0 + 2 bytes for it and 1 + 2 for "b" make
  // 5.
  EXPECT_STREQ(text, "\r\nb\r\n");
  EXPECT_EQ(size, 5);
  std::free(text);
  list.Sort(kavro_01::stDescending);
  EXPECT_STREQ(list.Get(0), "b");
}

TEST(StringList, ObjectsAndItemEdits) {
  TStringList list;
  int dummy = 0;
  list.AddObject("a", &dummy, 4);
  // AddObject can fill pointer and number at once, but PutObject sets one and clears the other: a
  // number resets the pointer to null, a pointer resets the number to 0.
  list.PutObject(0, 9);
  EXPECT_EQ(list.GetObject(0), nullptr);
  EXPECT_EQ(list.GetNumObject(0), 9);
  list.PutObject(0, &dummy);
  EXPECT_EQ(list.GetObject(0), &dummy);
  EXPECT_EQ(list.GetNumObject(0), 0);

  // Places for Insert run from 0 to count, one more than for Delete. Others are ignored, so 3 does
  // nothing while the list holds two items.
  list.Insert(1, "c");       // count: appends
  list.Insert(3, "never");   // beyond count
  list.Insert(-1, "never");
  list.Insert(1, "b", 1);
  EXPECT_EQ(Items(list), (Lines{"a", "b", "c"}));
  list.Delete(-1);
  list.Delete(3);
  list.Delete(1);
  EXPECT_EQ(Items(list), (Lines{"a", "c"}));
  list.Exchange(0, 1);
  list.Exchange(0, 5);
  EXPECT_EQ(Items(list), (Lines{"c", "a"}));
  list.Add("z");
  list.Reverse();
  EXPECT_EQ(Items(list), (Lines{"z", "a", "c"}));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 1000);
}

TEST(StringList, SetCapacity) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  // The capacity can't drop below the two items held, so 0 and 1 are refused while 2 fits exactly.
  EXPECT_FALSE(list.SetCapacity(0));
  EXPECT_FALSE(list.SetCapacity(1));
  EXPECT_TRUE(list.SetCapacity(1000));
  EXPECT_TRUE(list.SetCapacity(2));
  EXPECT_EQ(list.GetCapacity(), 2);
  list.Add("c");  // grows by the portion
  EXPECT_EQ(list.GetCapacity(), 1002);
  EXPECT_EQ(Items(list), (Lines{"a", "b", "c"}));
}

TEST(StringList, SetTextSplitsLines) {
  // CR LF ends one line, and so does a lone CR or LF; LF CR therefore ends two. A final line end
  // adds no empty line after it, so "\n" gives one line and "" gives none. A NUL ends the text
  // early: in the last case "c" is dropped.
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"", {}},
      {"\n", {""}},
      {"a\r\n", {"a"}},
      {"x\r\r\ny", {"x", "", "y"}},
      {std::string("a\nb\0c\n", 6), {"a", "b"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.Add("old");
    list.SetText(c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(Items(list), c.lines) << "text: " << c.text;
  }
  TStringList list;
  list.SetText("one\ntwo");
  EXPECT_EQ(Items(list), (Lines{"one", "two"}));
  list.SetText("one\ntwo", 5);
  EXPECT_EQ(Items(list), (Lines{"one", "t"}));
  list.SetText(nullptr);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(StringList, SetTextOnDeduplicatingListKeepsDuplicateLinesAndSorts) {
  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  // SetText takes in all lines and then orders them, without the duplicate check that Add makes,
  // so "b" stays twice.
  list.SetText("b\na\nb\n");
  EXPECT_EQ(Items(list), (Lines{"a", "b", "b"}));
  EXPECT_TRUE(list.GetSorted());
}

TEST(StringList, GetText) {
  TStringList list;
  int size = -1;
  char* text = list.GetTextWithSize(size);
  // Even an empty list gives a real buffer holding just the NUL, so callers need no special case.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(list.GetTextSize(), 0);
  std::free(text);

  list.Add("a");
  list.Add("");
  text = list.GetTextWithSize(size);
  // The length counts every byte: 1 + 2 + 0 + 2.
  EXPECT_EQ(std::string(text, size), "a\r\n\r\n");
  EXPECT_EQ(size, 5);
  EXPECT_EQ(list.GetTextSize(), 5);
  std::free(text);
  text = list.GetText();
  EXPECT_STREQ(text, "a\r\n\r\n");
  std::free(text);
}

TEST(StringList, SearchFunctions) {
  // The sorted flag is off, so the items are added in ascending order by hand: the position Find
  // reports makes sense only in an ordered list.
  TStringList list;
  list.Add("a");
  list.Add("b");
  list.Add("d");
  struct Case {
    const char* text;
    bool found;
    int pos;
  } cases[] = {{"c", false, 2}, {"b", true, 1}, {"a", true, 0}, {"0", false, 0}, {"e", false, 3}};
  for (const Case& c : cases) {
    // Starts at a value that is no valid answer, to show that Find writes pos. On a miss pos is
    // where the text would go: "c" belongs between "b" at 1 and "d" at 2, so 2.
    int pos = -9;
    EXPECT_EQ(list.Find(c.text, pos), c.found) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
  int pos = -9;
  EXPECT_FALSE(list.Find(nullptr, pos));
  EXPECT_EQ(pos, -1);
  TStringList empty;
  EXPECT_FALSE(empty.Find("x", pos));
  EXPECT_EQ(pos, 0);

  // This breaks the ascending order, so from here on the test uses the IndexOf functions instead
  // of Find.
  list.Add("bcd");
  list.PutObject(2, 42);
  EXPECT_EQ(list.IndexOf("b"), 1);
  EXPECT_EQ(list.IndexOf("bc"), -1);
  // Compares the first two bytes only: "b" at 1 is too short for "bc", and "bcd" at 3 matches.
  EXPECT_EQ(list.IndexOf("bcx", 2), 3);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  EXPECT_EQ(list.IndexOfObject(42), 2);
  EXPECT_EQ(list.IndexOfObject(43), -1);
}

TEST(StringList, IndexOfNoCaseFoldsCp1251Letters) {
  TStringList list;
  list.Add("Hello");
  list.Add("\xC0\xC1\xC2");  // CP1251 upper-case letters
  EXPECT_EQ(list.IndexOfNoCase("hELLO"), 0);
  EXPECT_EQ(list.IndexOfNoCase("\xE0\xE1\xE2"), 1);
  EXPECT_EQ(list.IndexOfNoCase("hell"), -1);
}

TEST(StringList, Utf8OrderDiffersFromByteOrderForStrayBytes) {
  // A lone D0 is the character U+00D0 and sorts before A (U+0100, C4 80)
  // by code point, although D0 is the greater first byte.
  TStringList list;
  list.Add("\xC4\x80");
  list.Add("\xD0");
  list.Add("z");
  list.SortUtf8(kavro_01::stAscending);
  EXPECT_EQ(Items(list), (Lines{"z", "\xD0", "\xC4\x80"}));
  int pos = -1;
  EXPECT_TRUE(list.FindUTF8("\xC4\x80", pos));
  EXPECT_EQ(pos, 2);
  // A search by code point needs the order that SortUtf8 leaves. U+00FF belongs after U+00D0 at 1
  // and before U+0100 at 2, so the miss reports 2.
  EXPECT_FALSE(list.FindUTF8("\xC3\xBF", pos));  // U+00FF
  EXPECT_EQ(pos, 2);
  list.Sort(kavro_01::stAscending);
  EXPECT_EQ(Items(list), (Lines{"z", "\xC4\x80", "\xD0"}));
  list.SortUtf8(kavro_01::stDescending);
  EXPECT_EQ(Items(list), (Lines{"\xC4\x80", "\xD0", "z"}));
  list.SortUtf8(7);  // other values do nothing
  EXPECT_EQ(Items(list), (Lines{"\xC4\x80", "\xD0", "z"}));
}

TEST(StringList, SortByObject) {
  TStringList list;
  list.AddObject("x", 3);
  list.AddObject("y", 1);
  list.AddObject("z", 2);
  list.SortByObject(kavro_01::stAscending);
  EXPECT_EQ(Items(list), (Lines{"y", "z", "x"}));
  list.SortByObject(kavro_01::stDescending);
  EXPECT_EQ(Items(list), (Lines{"x", "z", "y"}));
}

TEST(StringList, SortStringListByObjectIsStable) {
  TStringList list;
  list.AddObject("first3", 3);
  list.AddObject("one", 1);
  list.AddObject("second3", 3);
  list.AddObject("two", 2);
  // Items with equal numbers keep their order: "first3" was added before "second3" and stays
  // ahead.
  backup::SortStringListByObject(&list);
  EXPECT_EQ(Items(list), (Lines{"one", "two", "first3", "second3"}));
  backup::SortStringListByObject(nullptr);
}

// The sorted list is kept in order by placing each item, and must still end
// up ordered after operations that disturb the order (descending sort,
// exchange, reverse) while the flag stays on.
TEST(StringList, SortedListStaysOrderedUnderManyChanges) {
  std::mt19937 rng(7);
  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  std::vector<std::string> expected;
  for (int k = 0; k < 3000; ++k) {
    std::string text = std::to_string(rng() % 1500);
    list.Add(text.c_str());
    expected.push_back(text);
    // Each disturbance is followed by further adds, the last one by 499 of them (k = 2501 to
    // 2999), so the order can be restored. A binary search in a disordered list could miss a text
    // and let a duplicate in.
    if (k == 1000) list.Sort(kavro_01::stDescending);
    if (k == 1500) list.Exchange(0, list.GetCount() - 1);
    if (k == 2000) list.Reverse();
    if (k == 2500) list.SortByObject(kavro_01::stAscending);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(Items(list), expected);
}

TEST(StringList, AppendAndAssign) {
  TStringList source;
  int obj = 0;
  source.AddObject("b", &obj, 2);
  source.AddObject("a", 1);

  TStringList target(true);
  target.SetIgnoreDuplicates(true);
  target.Add("a");
  // The items pass through the target's own rules: "a" is refused as a duplicate, and "b" brings
  // its pointer and number along.
  target.Append(&source);
  EXPECT_EQ(Items(target), (Lines{"a", "b"}));
  EXPECT_EQ(target.GetObject(1), &obj);
  EXPECT_EQ(target.GetNumObject(1), 2);
  target.Append(nullptr);

  TStringList copy;
  copy.Add("gone");
  copy.Assign(&source);
  EXPECT_EQ(Items(copy), (Lines{"b", "a"}));
  // The source grows while it is read, so the number of items to copy has to be fixed first: two
  // are added.
  copy.Append(&copy);
  EXPECT_EQ(Items(copy), (Lines{"b", "a", "b", "a"}));
  // Source and target are the same list, so emptying the target first would lose all four items.
  copy.Assign(&copy);
  EXPECT_EQ(copy.GetCount(), 4);
}

TEST(StringList, SortWithPostingsBreaksTiesByPosting) {
  TIfpPostingList postings;
  postings.Add(TifpItemPosting{5, 1, 1, 1, 0, 0, 0, 0});
  postings.Add(TifpItemPosting{2, 1, 1, 1, 0, 0, 0, 0});
  // As a signed value this would be negative and come before 5; the expected order needs an
  // unsigned comparison.
  postings.Add(TifpItemPosting{0x80000000u, 1, 1, 1, 0, 0, 0, 0});

  TStringList list;
  // An item's number is the index of its posting. Equal texts are ordered by the first field
  // there, so the two "t" items compare 5 with 0x80000000.
  list.AddObject("t", 0);
  list.AddObject("t", 2);
  list.AddObject("s", 1);
  list.AddObject("a", 9);  // beyond the posting count: not touched
  list.Sort_with_Postings(&postings);
  // By text "a" would come first, but it keeps its place at the end while the three items before
  // it are sorted.
  EXPECT_EQ(Items(list), (Lines{"s", "t", "t", "a"}));
  EXPECT_EQ(list.GetNumObject(1), 0);  // MFN 5
  EXPECT_EQ(list.GetNumObject(2), 2);  // MFN with the top bit sorts last
  EXPECT_EQ(list.GetNumObject(3), 9);
  list.Sort_with_Postings(nullptr);
}

TEST(StringList, ChangedIsCalledAfterChangesOnly) {
  CountingList list;
  list.Add("a");
  EXPECT_EQ(list.changes, 0);
  list.SetChanged(true);
  list.Add("b");
  list.PutObject(0, 1);
  list.Put(0, "c");
  list.Exchange(0, 1);
  list.Delete(0);
  EXPECT_EQ(list.changes, 5);
  // Reordering the whole list and setting the flag are not reported, nor is a Delete outside the
  // range, which changes nothing.
  list.Sort(kavro_01::stAscending);
  list.Reverse();
  list.SetSorted(true);
  list.Delete(7);
  EXPECT_EQ(list.changes, 5);
  TStringList other;
  other.Add("x");
  other.Add("y");
  // Two items go in, yet the counter rises by one: Append reports the batch, not each item.
  list.Append(&other);
  EXPECT_EQ(list.changes, 6);
  list.Clear();
  EXPECT_EQ(list.changes, 7);
}

TEST(StringListFiles, LoadAndSaveAreByteIdenticalWithCrLf) {
  testutil::TempDir dir;
  const std::string original = "alpha\r\n\xD0\xB1\xD0\xB5\xD1\x82\xD0\xB0\r\n\r\nz z\r\n";
  WriteFile(dir.file("in.txt"), original);

  TStringList list;
  list.LoadFromFile(dir.file("in.txt").c_str());
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.SaveToFile(dir.file("out.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("out.txt")), original);

  // Lone LF and CR endings load the same lines and save as CR LF.
  WriteFile(dir.file("mixed.txt"), "alpha\n\xD0\xB1\xD0\xB5\xD1\x82\xD0\xB0\r\rz z");
  // Loading replaces the four items. The last line here has no ending and saving gives it one, so
  // the result equals the original.
  list.LoadFromFile(dir.file("mixed.txt").c_str());
  EXPECT_EQ(list.SaveToFile(dir.file("out2.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("out2.txt")), original);

  // Saving truncates a longer file.
  WriteFile(dir.file("long.txt"), std::string(10000, 'x'));
  list.Clear();
  list.Add("s");
  EXPECT_EQ(list.SaveToFile(dir.file("long.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("long.txt")), "s\r\n");
}

TEST(StringListFiles, LargeListRoundTrips) {
  testutil::TempDir dir;
  TStringList list;
  std::string expected;
  for (int k = 0; k < 20000; ++k) {
    std::string line = "line " + std::to_string(k) + std::string(k % 50, 'x');
    list.Add(line.c_str());
    expected += line + "\r\n";
  }
  std::string big(100000, 'b');  // longer than one write chunk
  list.Add(big.c_str());
  expected += big + "\r\n";
  ASSERT_EQ(list.SaveToFile(dir.file("big.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("big.txt")), expected);
  TStringList again;
  again.LoadFromFile(dir.file("big.txt").c_str());
  EXPECT_EQ(Items(again), Items(list));
}

TEST(StringListFiles, UnreadableAndUnwritablePaths) {
  testutil::TempDir dir;
  TStringList list;
  list.Add("keep");
  // A failed load empties the list instead of keeping the old items. An item is put back before
  // the next try so that the emptying shows.
  list.LoadFromFile(dir.file("missing.txt").c_str());
  EXPECT_EQ(list.GetCount(), 0);
  list.Add("x");
  list.LoadFromFile(dir.path().c_str());  // a directory is not a file
  EXPECT_EQ(list.GetCount(), 0);
  list.Add("x");
  EXPECT_LT(list.SaveToFile(dir.file("no/such/dir.txt").c_str()), 0);
  EXPECT_LT(list.SaveToFile(nullptr), 0);
}

TEST(StringListFiles, OpenTermReadsWholeFileWithTrailingNul) {
  testutil::TempDir dir;
  WriteFile(dir.file("t.bin"), std::string("ab\0cd", 5));
  int length = -1;
  // The length comes back through the reference and leaves out the added NUL, so 6 bytes can be
  // read for a length of 5. With a NUL inside the data, strlen would stop at 2.
  char* buffer = backup::OpenTerm_x(dir.file("t.bin").c_str(), length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0cd\0", 6));
  backup::CloseTerm_x(buffer);

  WriteFile(dir.file("empty"), "");
  buffer = backup::OpenTerm_x(dir.file("empty").c_str(), length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 0);
  backup::CloseTerm_x(buffer);

  EXPECT_EQ(backup::OpenTerm_x(dir.file("missing").c_str(), length), nullptr);
  EXPECT_EQ(length, 0);
}

// Texts come from blocks the list carves, from the heap once they are long
// or much carved room was let go, and go back when the list empties. Random
// changes against a model: every text stays as stored, and a text that no
// change touched stays where Get showed it.
TEST(StringList, TextsStayWhateverWayTheyWereMade) {
  std::mt19937 rng(7);
  auto text = [&](size_t len) {
    std::string t(len, '\0');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    return t;
  };
  auto length = [&] { return rng() % 8 == 0 ? 100 + rng() % 200 : rng() % 40; };
  TStringList list;
  Lines model;
  for (int step = 0; step < 200000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int n = static_cast<int>(model.size());
    // Put and Delete below draw rng() % n, so an empty model has to come here. Of 100 draws 55
    // add, 20 replace, 10 insert and 14 delete; the last one clears once in 20, about every 2000
    // steps.
    if (op < 55 || n == 0) {
      const std::string t = text(length());
      list.AddObject(t.data(), static_cast<int>(t.size()), nullptr, 0);
      model.push_back(t);
    } else if (op < 75) {
      const int i = static_cast<int>(rng() % n);
      const std::string t = text(length());
      list.Put(i, t.c_str());
      model[i] = t;
    } else if (op < 85) {
      const int i = static_cast<int>(rng() % (n + 1));
      const std::string t = text(length());
      list.Insert(i, t.c_str());
      model.insert(model.begin() + i, t);
    } else if (op < 99) {
      const int i = static_cast<int>(rng() % n);
      list.Delete(i);
      model.erase(model.begin() + i);
    } else if (rng() % 20 == 0) {
      list.Clear();
      model.clear();
    }
    if (step % 997 == 0 && !model.empty()) {
      // One item's text, held across many changes of the others.
      const int keep = static_cast<int>(rng() % model.size());
      // Keeps the pointer itself, so a text that moved or was overwritten shows in the check after
      // the loop. New items go to the end, so keep still names the same item; the loop skips it,
      // because replacing its text could end the pointer's life.
      const char* held = list.Get(keep);
      const std::string expected = model[keep];
      for (int k = 0; k < 300; ++k) {
        const std::string t = text(length());
        list.AddObject(t.data(), static_cast<int>(t.size()), nullptr, 0);
        model.push_back(t);
        const int j = static_cast<int>(rng() % model.size());
        if (j != keep) {
          list.Put(j, t.c_str());
          model[j] = t;
        }
      }
      ASSERT_STREQ(held, expected.c_str()) << "step " << step;
      ASSERT_EQ(Items(list), model) << "step " << step;
    }
  }
  ASSERT_EQ(Items(list), model);
}

// A sorted list that refuses duplicates takes each refused copy's room back.
TEST(StringList, RefusedDuplicatesLeaveTheOthersIntact) {
  TStringList list(true);
  list.SetIgnoreDuplicates(true);
  Lines model;
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 40; ++k) {
      // 7 shares no factor with 40, so k * 7 % 40 meets each value from 0 to 39 once per round: k
      // = 6 gives 42 % 40 = 2 and the text "w2x". The same 40 texts return in all 50 rounds, so
      // after round 0 both calls are refusals.
      const std::string t = "w" + std::to_string(k * 7 % 40) + std::string(static_cast<size_t>(k % 5), 'x');
      list.AddObject(t.data(), static_cast<int>(t.size()), nullptr, 0);
      list.Add(t.c_str());  // refused at once
      if (round == 0) model.push_back(t);
    }
  }
  std::sort(model.begin(), model.end());
  model.erase(std::unique(model.begin(), model.end()), model.end());
  EXPECT_EQ(Items(list), model);
}
