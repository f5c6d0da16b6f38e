/*
 * Checks a growable bit array through its public calls. Put raises the count to the index plus one
 * and grows storage in quantum steps, while Get reads false outside the count. The tests therefore
 * shrink or replace a list, raise the count again with a false Put, and look for old bits that
 * resurface.
 */
#include <gtest/gtest.h>

#include "Bitarr.h"

using Bitarr::TBitList;

TEST(BitList, QuantumAndGrowth) {
  // The quantum is the next multiple of 8 strictly above n: 7 gives 8, but 8 gives 16. Zero and
  // negative sizes act like 40000.
  struct Case {
    int n, quantum;
  } cases[] = {{0, 40008}, {-5, 40008}, {10, 16}, {8, 16}, {7, 8}, {1, 8}, {40000, 40008}};
  for (const Case& c : cases) {
    TBitList list(c.n);
    EXPECT_EQ(list.GetQuantum(), c.quantum) << c.n;
    EXPECT_EQ(list.GetCapacity(), c.quantum) << c.n;
    EXPECT_EQ(list.GetCount(), 0);
  }

  TBitList list(10);
  list.Put(20, true);
  EXPECT_EQ(list.GetCapacity(), 32);
  EXPECT_EQ(list.GetCount(), 21);
  EXPECT_TRUE(list.Get(20));
  EXPECT_FALSE(list.Get(19));
  EXPECT_FALSE(list.Get(21));
  EXPECT_FALSE(list.Get(-1));
  list.Put(-1, true);
  EXPECT_EQ(list.GetCount(), 21);

  EXPECT_TRUE(list.SetCapacity(16));
  EXPECT_EQ(list.GetCapacity(), 32);
  EXPECT_TRUE(list.SetCapacity(33));
  EXPECT_EQ(list.GetCapacity(), 48);
  EXPECT_TRUE(list.Get(20));
  list.Put(47, true);
  EXPECT_EQ(list.GetCount(), 48);
  for (int i = 21; i < 47; ++i) EXPECT_FALSE(list.Get(i)) << i;  // grown bytes are zero
}

TEST(BitList, MostSignificantBitFirst) {
  TBitList list(64);
  list.Put(0, true);
  list.Put(9, true);
  list.Put(15, true);
  const uint8_t* data = list.GetData();
  EXPECT_EQ(data[0], 0x80);
  // Bit 9 is 0x40 and bit 15 is 0x01 within byte 1, giving 0x41.
  EXPECT_EQ(data[1], 0x41);
  list.Put(0, false);
  EXPECT_EQ(data[0], 0x00);
}

TEST(BitList, SmallerCountClearsWholeBytesOnly) {
  TBitList list(64);
  for (int i = 0; i < 24; ++i) list.Put(i, true);
  ASSERT_TRUE(list.SetCount(3));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_FALSE(list.Get(4));  // beyond the count
  // Writing index 5 raises the count to 6, which makes bit 4 readable again.
  list.Put(5, false);
  EXPECT_TRUE(list.Get(4));  // the byte holding bit 2 kept its bits
  list.Put(23, false);
  for (int i = 8; i < 23; ++i) EXPECT_FALSE(list.Get(i)) << i;

  ASSERT_TRUE(list.SetCount(0));
  list.Put(20, false);
  for (int i = 0; i <= 20; ++i) EXPECT_FALSE(list.Get(i)) << i;

  EXPECT_TRUE(list.SetCount(1000));
  EXPECT_GE(list.GetCapacity(), 1000);
  EXPECT_FALSE(list.SetCount(-1));
}

TEST(BitList, AssignAndClear) {
  TBitList source(8);
  source.Put(3, true);
  source.Put(100, true);
  TBitList target(8);
  for (int i = 0; i < 200; ++i) target.Put(i, true);
  target.Assign(&source);
  EXPECT_EQ(target.GetCount(), 101);
  EXPECT_TRUE(target.Get(3));
  EXPECT_TRUE(target.Get(100));
  EXPECT_FALSE(target.Get(50));
  target.Put(150, false);  // bits of the old content must not come back
  EXPECT_FALSE(target.Get(120));
  // Null and self assignment must both leave the 151 bits in place.
  target.Assign(nullptr);
  target.Assign(&target);
  EXPECT_EQ(target.GetCount(), 151);

  target.Clear();
  EXPECT_EQ(target.GetCount(), 0);
  target.Put(150, false);
  EXPECT_FALSE(target.Get(100));
  EXPECT_FALSE(target.Get(3));
}
