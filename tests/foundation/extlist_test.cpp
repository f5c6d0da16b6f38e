/*
 * Tests two growable lists, one of weighted integers and one of 64-bit items that pack an MFN with
 * a tag, plus the binary files of the latter and two small matrices. The tag list also keeps a
 * presence bit per MFN, which decides whether an add is refused and lets Find give up early.
 * Helpers flatten a list into a vector so that order and content are compared in one step. File
 * tests write into temporary directories and compare raw bytes, then load them back. Find depends
 * on a list already sorted in the matching direction.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "ExtList.h"
#include "Matrix.h"
#include "NamedMutex.h"
#include "TempDir.h"

using ExtList::TExtInt;
using ExtList::TExtList;
using ExtList::TMfnTagList;

namespace {

std::vector<long double> Weights(const TExtList& list) {
  std::vector<long double> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i).ext);
  return out;
}

// The caller owns the returned list. Values are numbered from 0 in insertion order, so they reveal
// where an entry came from after a sort.
TExtList* MakeWeights(std::initializer_list<long double> weights) {
  auto* list = new TExtList();
  int n = 0;
  for (long double w : weights) list->Add(TExtInt{w, n++});
  return list;
}

std::vector<std::pair<int, int>> Pairs(const TMfnTagList& list) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < list.GetCount(); ++i)
    out.emplace_back(ExtList::MfnOf(list.Get(i)), ExtList::TagOf(list.Get(i)));
  return out;
}

using testutil::ReadFile;

using P = std::vector<std::pair<int, int>>;

}  // namespace

TEST(ExtList, QuickSortFollowsTheWeights) {
  std::unique_ptr<TExtList> list(MakeWeights({0.5L, 3, 1, 2}));
  list->QuickSort(ExtList::stDescending);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{3, 2, 1, 0.5L}));
  // Weight 3 was added second and so carries value 1.
  EXPECT_EQ(list->Get(0).value, 1);  // values travel with their weights
  list->QuickSort(ExtList::stAscending);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{0.5L, 1, 2, 3}));
  // An order code other than the two known ones leaves the list as it was.
  list->QuickSort(5);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{0.5L, 1, 2, 3}));
}

TEST(ExtList, QuickSortAgreesWithSortOnManyShapes) {
  std::mt19937 rng(3);
  for (int shape = 0; shape < 4; ++shape) {
    TExtList list;
    std::vector<long double> expected;
    for (int k = 0; k < 5000; ++k) {
      // The shapes are many duplicates, already ascending, already descending and all equal. The
      // last three are the classic inputs that drive a naive quicksort to quadratic time or deep
      // recursion.
      long double w = shape == 0 ? rng() % 100 : shape == 1 ? k : shape == 2 ? 5000 - k : 7;
      list.Add(TExtInt{w, k});
      expected.push_back(w);
    }
    list.QuickSort(ExtList::stDescending);
    // Sorting through reverse iterators gives descending order.
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(Weights(list), expected) << shape;
  }
}

TEST(ExtList, SortsSurviveNaNWeights) {
  // NaN compares false with every number, which breaks the strict ordering that std::sort
  // requires. Sort is expected to leave 1 first and 3 at index 2, with the NaNs behind them; for
  // QuickSort the test asks just that it ends with five items.
  std::unique_ptr<TExtList> list(MakeWeights({2, NAN, 1, NAN, 3}));
  list->Sort(ExtList::stAscending);
  EXPECT_EQ(list->Get(0).ext, 1);
  EXPECT_EQ(list->Get(2).ext, 3);
  list->QuickSort(ExtList::stDescending);
  EXPECT_EQ(list->GetCount(), 5);
}

TEST(ExtList, SortAndFind) {
  std::unique_ptr<TExtList> list(MakeWeights({5, 1, 3}));
  list->Sort(ExtList::stAscending);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{1, 3, 5}));
  int pos = -9;
  EXPECT_TRUE(list->Find(3, pos, ExtList::stAscending));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(list->Find(4, pos, ExtList::stAscending));
  // On a miss, pos is the insertion point: 4 belongs at index 2 in 1, 3, 5, but at index 1 in 5,
  // 3, 1.
  EXPECT_EQ(pos, 2);
  list->Sort(ExtList::stDescending);
  EXPECT_FALSE(list->Find(4, pos, ExtList::stDescending));
  EXPECT_EQ(pos, 1);
  // The values are insertion numbers, so sorting by them ascending restores the original order 5,
  // 1, 3.
  list->SortByInt(ExtList::stAscending);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{5, 1, 3}));
  list->SortByInt(ExtList::stDescending);
  EXPECT_EQ(Weights(*list), (std::vector<long double>{3, 1, 5}));
  EXPECT_EQ(list->IndexOf(1), 1);
  EXPECT_EQ(list->IndexOf(1.5L), -1);

  TExtList empty;
  EXPECT_FALSE(empty.Find(1, pos, ExtList::stAscending));
  EXPECT_EQ(pos, 0);
}

TEST(ExtList, EditsKeepSlotsZeroed) {
  TExtList list;
  EXPECT_EQ(list.GetCapacity(), 1000);
  list.Add(TExtInt{1, 10});
  list.Add(TExtInt{3, 30});
  list.Insert(1, TExtInt{2, 20});
  // Index 9 lies beyond the end, so the insert is dropped and leaves no gap.
  list.Insert(9, TExtInt{9, 90});
  EXPECT_EQ(Weights(list), (std::vector<long double>{1, 2, 3}));
  list.Delete(0);
  list.Put(0, TExtInt{7, 70});
  list.Put(5, TExtInt{8, 80});
  EXPECT_EQ(Weights(list), (std::vector<long double>{7, 3}));
  // Two items remain, so index 2 is past the end and reads as zeros, not as the entry that stood
  // there before the delete.
  TExtInt out = list.Get(2);
  EXPECT_EQ(out.ext, 0);
  EXPECT_EQ(out.value, 0);

  list.SetCapacity(1);  // below the count: ignored
  EXPECT_EQ(list.GetCapacity(), 1000);
  list.SetCapacity(2);
  EXPECT_EQ(list.GetCapacity(), 2);
  list.Add(TExtInt{4, 40});
  // This list grows by a fixed 1000 slots, from 2 to 1002.
  EXPECT_EQ(list.GetCapacity(), 1002);

  TExtList copy;
  copy.Add(TExtInt{100, 1});
  copy.Append(&list);
  EXPECT_EQ(copy.GetCount(), 4);
  copy.Assign(&list);
  EXPECT_EQ(Weights(copy), (std::vector<long double>{7, 3, 4}));
  // Appending a list to itself must use the count from before the call, otherwise the loop would
  // chase its own growing end. Three items become six.
  copy.Append(&copy);
  EXPECT_EQ(copy.GetCount(), 6);
  copy.Clear();
  EXPECT_EQ(copy.GetCount(), 0);
  copy.Append(nullptr);
}

// Without duplicates the first tag of an MFN wins and later adds are ignored.
TEST(MfnTagList, DuplicateRule) {
  TMfnTagList once;
  once.AddItem(5, 200);
  once.AddItem(5, 300);
  once.Add(ExtList::MakeMfnTag(6, -1));
  EXPECT_EQ(Pairs(once), (P{{5, 200}, {6, -1}}));
  // The tag fills the high 32 bits and the MFN the low 32, so tag -1 must not spill into the MFN
  // and the MFN must not alter the tag.
  EXPECT_EQ(once.Get(1), static_cast<int64_t>(0xFFFFFFFF00000006ULL));
  EXPECT_EQ(once.Get(2), 0);

  TMfnTagList many;
  many.SetDuplicate(true);
  many.AddItem(9, 1);
  many.AddItem(5, 300);
  many.AddItem(5, 200);
  many.AddItem(5, 100);
  many.AddItem(1, 1);
  many.Sort(ExtList::stAscending);
  int pos = -9;
  EXPECT_TRUE(many.Find(5, pos));
  // With three items for MFN 5, Find returns the first of them, right after the one for MFN 1.
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(many.Find(7, pos));
  EXPECT_EQ(pos, -1);  // presence bit clear
  EXPECT_TRUE(once.Find(6, pos));
  EXPECT_EQ(pos, 1);
}

TEST(MfnTagList, PutIndexOfIncTag) {
  TMfnTagList list;
  list.AddItem(3, 30);
  list.AddItem(4, 40);
  // The MFN is already held at index 1, so writing it to index 0 would create a duplicate and is
  // refused.
  list.Put(0, ExtList::MakeMfnTag(4, 1));  // MFN 4 already present
  EXPECT_EQ(Pairs(list), (P{{3, 30}, {4, 40}}));
  list.Put(0, ExtList::MakeMfnTag(8, 80));
  EXPECT_EQ(Pairs(list), (P{{8, 80}, {4, 40}}));
  EXPECT_EQ(list.IndexOf(4), 1);
  EXPECT_EQ(list.IndexOf(3), -1);  // its bit stays set but no item has it
  EXPECT_EQ(list.IndexOf(99), -1);
  list.Sort(ExtList::stAscending);
  int pos = -9;
  EXPECT_FALSE(list.Find(3, pos));
  // MFN 3 was overwritten but its presence bit is still set, so Find runs the search and reports
  // an insertion point. With a clear bit it would give -1.
  EXPECT_EQ(pos, 0);  // insertion point
  list.IncTag(0);
  list.IncTag(0);
  // An index past the end is ignored.
  list.IncTag(7);
  EXPECT_EQ(Pairs(list), (P{{4, 42}, {8, 80}}));
  list.SortByTag(ExtList::stDescending);
  EXPECT_EQ(Pairs(list), (P{{8, 80}, {4, 42}}));

  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // A presence bit left over from before Clear would make this add look like a duplicate.
  list.AddItem(4, 1);  // presence cleared too
  EXPECT_EQ(list.GetCount(), 1);
}

// Capacity doubles when full: item 1001 brings it to 2000 and item 2001 to 4000.
TEST(MfnTagList, GrowsByItsCountAndAssigns) {
  TMfnTagList list;
  for (int mfn = 1; mfn <= 1001; ++mfn) list.AddItem(mfn, mfn);
  EXPECT_EQ(list.GetCapacity(), 2000);
  for (int mfn = 1002; mfn <= 2001; ++mfn) list.AddItem(mfn, mfn);
  EXPECT_EQ(list.GetCapacity(), 4000);
  list.AddItem(100000, 1);  // beyond the first presence bits
  EXPECT_EQ(list.IndexOf(100000), 2001);

  TMfnTagList copy;
  copy.AddItem(1, 1);
  copy.Assign(&list);
  EXPECT_EQ(copy.GetCount(), 2002);
  EXPECT_GE(copy.GetCapacity(), 4000);
  copy.Append(&list);  // every MFN present: nothing added
  EXPECT_EQ(copy.GetCount(), 2002);
  copy.SetDuplicate(true);
  copy.Append(&copy);
  EXPECT_EQ(copy.GetCount(), 4004);
}

TEST(CellIndexFile, RecordsAreLittleEndianMfnThenTag) {
  testutil::TempDir dir;
  const std::string path = dir.file("p.cell1");
  TMfnTagList list;
  list.SetDuplicate(true);
  list.AddItem(1, 2);
  list.AddItem(0x01020304, -1);
  ASSERT_TRUE(list.SaveToFileCellIndex(path.c_str()));
  // The explicit length is needed because the bytes contain zeros, which would end an ordinary C
  // string. A record is 8 bytes, so two make 16.
  const std::string expected("\x01\0\0\0\x02\0\0\0\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 16);
  EXPECT_EQ(ReadFile(path), expected);

  // Appending adds to the end; saving anew truncates.
  ASSERT_TRUE(list.SaveToFileCellIndex0(path.c_str()));
  EXPECT_EQ(ReadFile(path), expected + expected);
  ASSERT_TRUE(list.SaveToFileCellIndex(path.c_str()));
  EXPECT_EQ(ReadFile(path), expected);

  TMfnTagList loaded;
  loaded.SetDuplicate(true);
  loaded.AddItem(7, 7);
  // The flag says whether existing items are dropped first: false adds after MFN 7, true replaces
  // the content.
  ASSERT_TRUE(loaded.LoadFromFileCellIndex(path.c_str(), false));
  EXPECT_EQ(Pairs(loaded), (P{{7, 7}, {1, 2}, {0x01020304, -1}}));
  ASSERT_TRUE(loaded.LoadFromFileCellIndex(path.c_str(), true));
  EXPECT_EQ(Pairs(loaded), (P{{1, 2}, {0x01020304, -1}}));
}

TEST(CellIndexFile, LoadIgnoresPartialRecordAndAppliesDuplicateRule) {
  testutil::TempDir dir;
  {
    std::ofstream out(dir.file("20"), std::ios::binary);
    // 20 bytes are two full records and half of a third, and the trailing MFN 9 has no tag and is
    // dropped.
    out << std::string("\x05\0\0\0\x01\0\0\0\x05\0\0\0\x02\0\0\0\x09\0\0\0", 20);
  }
  std::ofstream(dir.file("empty"), std::ios::binary).flush();

  TMfnTagList many;
  many.SetDuplicate(true);
  ASSERT_TRUE(many.LoadFromFileCellIndex(dir.file("20").c_str(), true));
  EXPECT_EQ(Pairs(many), (P{{5, 1}, {5, 2}}));
  TMfnTagList once;
  ASSERT_TRUE(once.LoadFromFileCellIndex(dir.file("20").c_str(), true));
  EXPECT_EQ(Pairs(once), (P{{5, 1}}));
  ASSERT_TRUE(once.LoadFromFileCellIndex(dir.file("empty").c_str(), true));
  EXPECT_EQ(once.GetCount(), 0);

  once.AddItem(3, 3);
  // The list keeps its item even though clearing was requested, so the file has to be opened
  // before anything is erased.
  EXPECT_FALSE(once.LoadFromFileCellIndex(dir.file("missing").c_str(), true));
  EXPECT_EQ(once.GetCount(), 1);  // nothing lost on failure
  EXPECT_FALSE(once.SaveToFileCellIndex(dir.file("no/dir").c_str()));
  EXPECT_FALSE(once.SaveToFileCellIndex0(dir.file("no/dir").c_str()));
}

TEST(CellIndexFile, LargeFileRoundTrips) {
  testutil::TempDir dir;
  TMfnTagList list;
  for (int mfn = 1; mfn <= 30000; ++mfn) list.AddItem(mfn, mfn * 3);
  ASSERT_TRUE(list.SaveToFileCellIndex(dir.file("big").c_str()));
  TMfnTagList loaded;
  ASSERT_TRUE(loaded.LoadFromFileCellIndex(dir.file("big").c_str(), true));
  EXPECT_EQ(Pairs(loaded), Pairs(list));
}

TEST(CellIndexFile, TimedAppendCreatesAndAppends) {
  testutil::TempDir dir;
  // Unique per process, so that parallel test runs use different mutexes.
  const std::string path = dir.file(testutil::UniqueName("cells"));
  TMfnTagList list;
  list.AddItem(1, 1);
  ASSERT_TRUE(list.SaveToFileCellIndexTime(path.c_str(), 0));
  ASSERT_TRUE(list.SaveToFileCellIndexTime(path.c_str(), 1000));
  // Two calls with one item write two 8-byte records; the first call also creates the file.
  EXPECT_EQ(ReadFile(path).size(), 16u);
  TMfnTagList loaded;
  loaded.SetDuplicate(true);
  ASSERT_TRUE(loaded.LoadFromFileCellIndex(path.c_str(), true));
  EXPECT_EQ(Pairs(loaded), (P{{1, 1}, {1, 1}}));
  // The system never removes its mutex objects; the test removes its own.
  shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path).c_str());
}

TEST(MatrixTest, CellsInsideAndOutside) {
  Matrix::TIntMatrix ints(2, 3);
  EXPECT_EQ(ints.GetRows(), 2);
  EXPECT_EQ(ints.GetColumns(), 3);
  EXPECT_EQ(ints.GetItem(1, 2), 0);
  ints.SetItem(1, 2, 7);
  EXPECT_EQ(ints.GetItem(1, 2), 7);
  ints.SetItem(2, 0, 9);
  // Row and column are checked separately. Cell (0, 3) would be offset 3 in a row-by-row layout,
  // inside the six cells, so a check on the total size alone would miss it.
  ints.SetItem(0, 3, 9);
  ints.SetItem(-1, 0, 9);
  EXPECT_EQ(ints.GetItem(2, 0), 0);
  EXPECT_EQ(ints.GetItem(0, 3), 0);
  EXPECT_EQ(ints.GetItem(0, -1), 0);

  Matrix::TPointerMatrix pointers(3, 2);
  int x = 0;
  EXPECT_EQ(pointers.GetItem(2, 1), nullptr);
  pointers.SetItem(2, 1, &x);
  EXPECT_EQ(pointers.GetItem(2, 1), &x);
  pointers.SetItem(3, 0, &x);
  EXPECT_EQ(pointers.GetItem(3, 0), nullptr);

  // A matrix with no rows has no valid cell, so writes vanish and reads give zero.
  Matrix::TIntMatrix none(0, 5);
  none.SetItem(0, 0, 1);
  EXPECT_EQ(none.GetItem(0, 0), 0);
}
