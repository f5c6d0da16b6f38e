#include "KavroAssert.h"

#include <gtest/gtest.h>

#include "Bitarr.h"

namespace {

#ifdef KAVRO_ASSERTIONS

TEST(KavroAssertDeath, AFalseConditionNamesItsPlaceAndAborts) {
  const int one = 1;
  KAVRO_ASSERT(one == 1);
  EXPECT_DEATH(KAVRO_ASSERT(one == 2), "assert_test\\.cpp:[0-9]+: assertion failed: one == 2");
}

// A writer of whole bytes that leaves a bit beyond the count would bring it
// back as set when the count grows.
TEST(KavroAssertDeath, BitListTailSetBehindTheCount) {
  Bitarr::TBitList bits(64);
  ASSERT_TRUE(bits.SetCount(8));
  bits.GetData()[3] = 0x01;
  EXPECT_DEATH(bits.SetCount(40), "assertion failed");
  bits.GetData()[3] = 0;
  EXPECT_TRUE(bits.SetCount(40));
  EXPECT_FALSE(bits.Get(31));
}

#else

TEST(KavroAssert, CompiledOutWithoutEvaluatingTheCondition) {
  int evaluated = 0;
  KAVRO_ASSERT(++evaluated == 0);
  EXPECT_EQ(evaluated, 0);
}

#endif

}  // namespace
