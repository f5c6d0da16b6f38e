/*
 * Checks three growing lists, of ints, of pointers and of postings, and the order of two postings.
 * The lists share one pattern: positions outside the list are ignored on writes and give -1, null
 * or zeros on reads, and storage grows by a fixed step called the portion. The int list can also
 * be filled from text, sorted, searched by bisection and joined with another list. The cases step
 * past both ends and shrink or refill lists on purpose, to hold these limits in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ListHelpers.h"
#include "Lists.h"

using kavro_01::TifpItemPosting;
using kavro_01::TIfpPostingList;
using kavro_01::TIntList;
using kavro_01::TList;

namespace {

std::vector<int> Values(const TIntList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

TIntList* Make(std::initializer_list<int> values) {
  auto* list = new TIntList();
  for (int v : values) list->Add(v);
  return list;
}

}  // namespace

TEST(IntList, ParseTakesOneNumberPerLine) {
  TIntList list;
  list.Add(99);
  const std::string text = "5\nx\n  7\r\n\n-3";
  list.Parse(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(Values(list), (std::vector<int>{5, 7, -3}));

  // The length 7 is needed because a plain literal would end at the zero byte. Parsing stops at
  // that byte, so 3 is not taken.
  const std::string withNul("1\n2\0\n3\n", 7);
  list.Parse(withNul.data(), static_cast<int>(withNul.size()));
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));

  // A blank after the number, a plus sign, a line of blanks and a trailing letter each spoil their
  // line. The lone CR ends "12a", so 8 stands on its own line and is taken.
  const std::string refused = "4 \n+5\n   \n12a\r8";
  list.Parse(refused.data(), static_cast<int>(refused.size()));
  EXPECT_EQ(Values(list), (std::vector<int>{8}));

  list.Parse("1\n2", 1);  // only the first byte
  EXPECT_EQ(Values(list), (std::vector<int>{1}));
  list.Parse(nullptr, 5);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(IntList, LoadFromFile) {
  testutil::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the list reads it.
  std::ofstream(dir.file("mfn.lst"), std::ios::binary) << "10\r\n20\r\n30\r\n";
  TIntList list;
  list.LoadFromFile(dir.file("mfn.lst").c_str());
  EXPECT_EQ(Values(list), (std::vector<int>{10, 20, 30}));
  list.LoadFromFile(dir.file("missing").c_str());
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(IntList, FindBisects) {
  struct Case {
    std::vector<int> values;
    int v;
    int type;
    bool found;
    int pos;
  } cases[] = {
      {{1, 3, 5}, 4, 1, false, 2},
      {{1, 3, 3, 5}, 3, 1, true, 1},
      {{5, 3, 1}, 4, 0, false, 1},
      {{5, 3, 1}, 1, 0, true, 2},
      {{5, 3, 1}, 9, 0, false, 0},
      {{1, 3, 5}, 9, 1, false, 3},
      {{}, 9, 1, false, 0},
      {{-5, 0, 7}, -5, 1, true, 0},
  };
  for (const Case& c : cases) {
    TIntList list;
    for (int v : c.values) list.Add(v);
    // No case expects -9, so Find has to set the position on a miss too. Type 1 means ascending
    // and 0 descending order; a miss gives the place to insert, as 4 in {1, 3, 5} gives 2, and
    // among equal values the first one counts.
    int pos = -9;
    EXPECT_EQ(list.Find(c.v, pos, c.type), c.found) << c.v;
    EXPECT_EQ(pos, c.pos) << c.v;
  }
}

TEST(IntList, EditsAndDefaults) {
  TIntList list;
  EXPECT_EQ(list.GetCapacity(), 1000);
  EXPECT_EQ(list.GetPortion(), 1000);
  list.Add(1);
  list.Add(3);
  list.Insert(1, 2);
  list.Insert(3, 4);
  list.Insert(5, 99);
  list.Insert(-1, 99);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.Get(list.GetCount()), -1);
  EXPECT_EQ(list.Get(-1), -1);
  list.Put(9, 7);
  list.Put(0, 7);
  list.Delete(1);
  list.Delete(9);
  EXPECT_EQ(Values(list), (std::vector<int>{7, 3, 4}));
  EXPECT_EQ(list.IndexOf(4), 2);
  EXPECT_EQ(list.IndexOf(5), -1);
  list.Sort(kavro_01::stAscending);
  EXPECT_EQ(Values(list), (std::vector<int>{3, 4, 7}));
  list.Sort(kavro_01::stDescending);
  EXPECT_EQ(Values(list), (std::vector<int>{7, 4, 3}));
  list.Sort(2);
  EXPECT_EQ(Values(list), (std::vector<int>{7, 4, 3}));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 1000);
}

TEST(IntList, CapacityCountAndGrowth) {
  TIntList small(2);
  EXPECT_EQ(small.GetCapacity(), 2);
  EXPECT_EQ(small.GetPortion(), 2);
  // Each time the list is full it grows by the step of 2: from 2 to 4, then to 6 for the fifth
  // value. The Insert below fills the sixth place.
  for (int k = 0; k < 5; ++k) small.Add(k);
  EXPECT_EQ(small.GetCapacity(), 6);
  small.Insert(0, -1);
  EXPECT_EQ(Values(small), (std::vector<int>{-1, 0, 1, 2, 3, 4}));

  TIntList list;
  list.Add(5);
  // Zero and negative sizes report success but change nothing, while TList returns false for 0.
  EXPECT_TRUE(list.SetCapacity(0));
  EXPECT_TRUE(list.SetCapacity(-3));
  EXPECT_EQ(list.GetCapacity(), 1000);
  EXPECT_TRUE(list.SetCapacity(10));
  EXPECT_EQ(list.GetCapacity(), 10);
  EXPECT_EQ(Values(list), (std::vector<int>{5}));

  list.SetCount(2500);
  EXPECT_EQ(list.GetCount(), 2500);
  EXPECT_GE(list.GetCapacity(), 2500);
  EXPECT_EQ(list.Get(0), 5);
  EXPECT_EQ(list.Get(2499), 0);
  list.SetCount(-1);
  EXPECT_EQ(list.GetCount(), 2500);
  list.SetCount(1);
  EXPECT_EQ(Values(list), (std::vector<int>{5}));

  TIntList zero(0);  // a step of 0 could never grow
  for (int k = 0; k < 1500; ++k) zero.Add(k);
  EXPECT_EQ(zero.GetCount(), 1500);
}

TEST(IntList, AppendAndAssign) {
  std::unique_ptr<TIntList> a(Make({1, 2}));
  std::unique_ptr<TIntList> b(Make({9}));
  b->Append(a.get());
  EXPECT_EQ(Values(*b), (std::vector<int>{9, 1, 2}));
  b->Assign(a.get());
  EXPECT_EQ(Values(*b), (std::vector<int>{1, 2}));
  // Appending a list to itself has to fix the count first, or a copying loop would chase its own
  // end.
  b->Append(b.get());
  EXPECT_EQ(Values(*b), (std::vector<int>{1, 2, 1, 2}));
  // Assigning a list to itself must not clear it before copying.
  b->Assign(b.get());
  b->Append(nullptr);
  b->Assign(nullptr);
  EXPECT_EQ(b->GetCount(), 4);
}

TEST(PointerList, EditsAndCapacity) {
  TList list;
  int x = 0, y = 0, z = 0;
  EXPECT_EQ(list.GetCapacity(), 1000);
  list.Add(&x);
  list.Add(&z);
  list.Insert(1, &y);
  list.Insert(4, &x);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.Get(1), &y);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.IndexOf(&z), 2);
  list.Put(0, &z);
  EXPECT_EQ(list.IndexOf(&z), 0);
  list.Delete(0);
  EXPECT_EQ(list.Get(0), &y);
  EXPECT_EQ(list.IndexOf(&x), -1);

  EXPECT_FALSE(list.SetCapacity(0));
  // The list holds two pointers now, so 1 is refused and 2 below is just enough.
  EXPECT_FALSE(list.SetCapacity(1));
  EXPECT_TRUE(list.SetCapacity(1000));
  EXPECT_TRUE(list.SetCapacity(2));
  EXPECT_EQ(list.GetCapacity(), 2);
  list.Add(&x);  // grows by the portion
  EXPECT_EQ(list.GetCapacity(), 1002);
  EXPECT_EQ(list.Get(2), &x);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(PostingList, StoresPostingsWithObjects) {
  TIfpPostingList list;
  EXPECT_EQ(list.GetCapacity(), 1000);
  // The storage grows in steps of 1000, so 2500 postings end at a capacity of 3000.
  for (uint32_t k = 0; k < 2500; ++k) list.AddObject(TifpItemPosting{k, 2, 3, 4, 5, 6, 7, 8}, static_cast<int>(k) * 2);
  EXPECT_EQ(list.GetCount(), 2500);
  EXPECT_EQ(list.GetCapacity(), 3000);
  TifpItemPosting p = list.Get(2499);
  EXPECT_EQ(p.mfn, 2499u);
  EXPECT_EQ(p.word8, 8u);
  EXPECT_EQ(list.GetObject(2499), 4998);

  TifpItemPosting zero = list.Get(2500);
  const TifpItemPosting allZero{};
  EXPECT_EQ(backup::ComparePostings(zero, allZero), 0);
  EXPECT_EQ(list.Get(-1).mfn, 0u);
  EXPECT_EQ(list.GetObject(-1), 0);

  list.Put(0, TifpItemPosting{77, 0, 0, 0, 0, 0, 0, 0});
  list.PutObject(0, -5);
  // Past the count of 2500, this does not lengthen the list: the next Add still lands at 2500,
  // with object 0.
  list.Put(3000, TifpItemPosting{1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(list.Get(0).mfn, 77u);
  EXPECT_EQ(list.GetObject(0), -5);
  list.Add(TifpItemPosting{1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(list.GetObject(2500), 0);
  list.SetPortion(10);
  EXPECT_EQ(list.GetPortion(), 10);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 3000);
}

TEST(Postings, CompareWordByWordUnsigned) {
  // The first differing word decides and words compare unsigned: 0x80000000 beats 0x7FFFFFFF,
  // though it would be negative as a signed int. Swapping the arguments has to flip the sign.
  struct Case {
    TifpItemPosting a, b;
    int expected;
  } cases[] = {
      {{1, 200, 1, 1, 0, 0, 0, 0}, {1, 100, 1, 1, 0, 0, 0, 0}, 1},
      {{1, 100, 1, 1, 0, 0, 0, 0}, {1, 200, 1, 1, 0, 0, 0, 0}, -1},
      {{0x80000000u, 0, 0, 0, 0, 0, 0, 0}, {0x7FFFFFFFu, 9, 9, 9, 9, 9, 9, 9}, 1},
      {{5, 1, 2, 0xFFFFFFFFu, 0, 0, 0, 0}, {5, 1, 2, 1, 0, 0, 0, 0}, 1},
      {{5, 1, 2, 3, 0, 0, 0, 1}, {5, 1, 2, 3, 0, 0, 0, 2}, -1},
      {{5, 1, 2, 3, 4, 0, 0, 0}, {5, 1, 2, 3, 0, 0xFFFFFFFFu, 0, 0}, 1},
      {{5, 1, 2, 3, 4, 5, 6, 7}, {5, 1, 2, 3, 4, 5, 6, 7}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup::ComparePostings(c.a, c.b), c.expected);
    EXPECT_EQ(backup::ComparePostings(c.b, c.a), -c.expected);
  }
}
