// Field access on a shelf record: reading fields and subfields, adding,
// replacing, deleting, growing the shelf.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempDir.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;
using testdb::Fields;

// Exercises the field calls on a record held in memory, with no database opened. The fixture gives
// each test a space with two shelves; the tests add fields to shelf 0, then read them back through
// the same interface or look straight into the leader and directory. Field numbers are 1-based
// positions in the record, while shelf numbers and directory indexes start at 0. SetUp has to
// succeed before the helpers are used, since they reach through the master file object it creates.
class Field : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = testdb::MakeApp();
    sp.reset(Kavroinit(ctx.get()));
    ASSERT_EQ(KavroInitSpaceDummy(sp.get()), kOk);
    ASSERT_EQ(KavroInitAltShelf(sp.get(), 2), kOk);
  }
  TKavroSpace* s() { return sp.get(); }
  // Kavrofield returns null for a space without a master file, which std::string cannot take, so
  // use this on the fixture's own space.
  std::string Text(int n, const char* selection) { return Kavrofield(s(), 0, n, selection); }
  // The shelf invariants every change keeps: compact data, base and mfrl.
  void ExpectCompact() {
    const kavro_01::TShelf& shelf = s()->mst->shelves[0];
    const kavro_01::Tlider* l = shelf.leader();
    // Fields {three, "", one, two} give sum 5 + 0 + 3 + 3 = 11, base 32 + 12 * 4 = 80 and mfrl 91,
    // with the terminating zero at fields[11].
    int sum = 0;
    for (int i = 0; i < l->nvf; ++i) sum += shelf.dir()[i].len;
    EXPECT_EQ(l->base, 32 + 12 * l->nvf);
    EXPECT_EQ(l->mfrl, l->base + sum);
    EXPECT_EQ(shelf.fields[sum], '\0');
  }
  testdb::AppPtr ctx;
  // Declared after ctx so that it is destroyed first: the space was made from that context.
  testdb::SpacePtr sp;
};

TEST_F(Field, SubfieldSelection) {
  ASSERT_EQ(Kavrofldadd(s(), 0, 100, 0, "Title^aFirst^bSecond^AThird"), kOk);
  ASSERT_EQ(Kavrofldadd(s(), 0, 200, 0, "no subfields"), kOk);
  // Codes match without regard to case and the last match wins, so "a" finds ^AThird. Several
  // codes are joined in the order asked, with no separator. "^*" falls back to the whole value
  // when there are no subfields, "*" does not.
  struct Case {
    int field;
    const char* selection;
    const char* expected;
  } cases[] = {
      {1, "a", "Third"},  {1, "b", "Second"}, {1, "ab", "ThirdSecond"}, {1, "^*", "Title"},
      {1, "*", "Title"},  {1, "c", ""},       {1, nullptr, "Title^aFirst^bSecond^AThird"},
      {2, "^*", "no subfields"}, {2, "*", ""}, {3, "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.field, c.selection), c.expected) << c.field << " " << (c.selection ? c.selection : "null");

  char dest[64] = "untouched";
  EXPECT_EQ(getsubfield("x^bvalue^c", dest, 'B'), 1);
  EXPECT_STREQ(dest, "value");
  // A missing code returns 0 and leaves the destination as it was, so callers must look at the
  // result before using the buffer.
  EXPECT_EQ(getsubfield("x^bvalue", dest, 'z'), 0);
  EXPECT_STREQ(dest, "value");
  char small[4];
  EXPECT_EQ(getsubfield("^alongvalue", 11, small, sizeof small, 'a'), 1);  // cut to the destination
  EXPECT_STREQ(small, "lon");
}

TEST_F(Field, RepeatedCodesNeverOverrunTheScratchArea) {
  const std::string value = "^a" + std::string(20000, 'x');
  ASSERT_EQ(Kavrofldadd(s(), 0, 1, 0, value.c_str()), kOk);
  // Four copies would need 80000 characters. The result stops at the shelf's capacity instead of
  // growing with the length of the selection.
  const char* out = Kavrofield(s(), 0, 1, "aaaa");
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(s()->mst->shelves[0].capacity));
}

TEST_F(Field, CountingAndFinding) {
  for (auto [tag, v] : Fields{{10, "a"}, {20, "b"}, {10, "c"}, {10, "d"}})
    ASSERT_EQ(Kavrofldadd(s(), 0, tag, 0, v.c_str()), kOk);
  EXPECT_EQ(Kavronfields(s(), 0), 4);
  EXPECT_EQ(Kavronocc(s(), 0, 10), 3);
  EXPECT_EQ(Kavronocc(s(), 0, 99), 0);
  // Tag 10 sits at positions 1, 3 and 4, so its third occurrence is field 4. Zero means not found,
  // as positions start at 1.
  EXPECT_EQ(Kavrofieldn(s(), 0, 10, 3), 4);
  EXPECT_EQ(Kavrofieldn(s(), 0, 10, 4), 0);
  EXPECT_EQ(Kavrofldtag(s(), 0, 2), 20);
  EXPECT_EQ(Kavrofldtag(s(), 0, 5), 0);
  // Starting at -1 shows that the call itself writes the zeros for a field that does not exist.
  int tag = -1, len = -1;
  EXPECT_STREQ(Kavrofield(s(), 0, 9, tag, len), "");
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(len, 0);
}

TEST_F(Field, AddingAtPositions) {
  Kavrofldadd(s(), 0, 1, 0, "one");
  Kavrofldadd(s(), 0, 2, 5, "two");    // past the end: appended
  Kavrofldadd(s(), 0, 3, 1, "three");  // position 1: first
  Kavrofldaddempty(s(), 0, 4, 2);
  EXPECT_EQ(testdb::ShelfFields(s(), 0), (Fields{{3, "three"}, {4, ""}, {1, "one"}, {2, "two"}}));
  // Tag 0 is accepted but adds nothing, whereas a null or zero-length value is reported as
  // kEmptyField. The count of 4 below covers these three calls.
  EXPECT_EQ(Kavrofldadd(s(), 0, 0, 0, "ignored"), kOk);
  EXPECT_EQ(Kavrofldadd(s(), 0, 5, 0, nullptr), kEmptyField);
  EXPECT_EQ(Kavrofldadd(s(), 0, 5, 0, "x", 0), kEmptyField);
  EXPECT_EQ(Kavronfields(s(), 0), 4);
  ExpectCompact();
}

TEST_F(Field, ReplacingAndDeleting) {
  Kavrofldadd(s(), 0, 1, 0, "aaa");
  Kavrofldadd(s(), 0, 2, 0, "bbb");
  Kavrofldadd(s(), 0, 3, 0, "ccc");
  ASSERT_EQ(Kavrofldrep(s(), 0, 2, "a much longer value"), kOk);
  EXPECT_EQ(testdb::ShelfFields(s(), 0), (Fields{{1, "aaa"}, {2, "a much longer value"}, {3, "ccc"}}));
  // Taking "bbb" out of "aaabbbccc" leaves 6 bytes, and the longer value goes behind them. The
  // directory keeps its order, so position in the data and field number may differ.
  EXPECT_EQ(s()->mst->shelves[0].dir()[1].pos, 6);  // moved to the end of the data
  ExpectCompact();
  ASSERT_EQ(Kavrofldrep(s(), 0, 1, "xyz"), kOk);  // same length: in place
  EXPECT_EQ(s()->mst->shelves[0].dir()[0].pos, 0);
  // Deleting renumbers the fields behind: the old field 2 is field 1 from here on.
  ASSERT_EQ(Kavrofldrep(s(), 0, 1, ""), kOk);  // empty text deletes
  EXPECT_EQ(testdb::ShelfFields(s(), 0), (Fields{{2, "a much longer value"}, {3, "ccc"}}));
  Kavrofldaddempty(s(), 0, 9, 0);
  ASSERT_EQ(Kavrofldrep(s(), 0, 3, ""), kOk);  // empty over empty: kept
  EXPECT_EQ(Kavronfields(s(), 0), 3);
  ASSERT_EQ(Kavrofldrep(s(), 0, 3, nullptr), kOk);  // null always deletes
  EXPECT_EQ(Kavronfields(s(), 0), 2);
  EXPECT_EQ(Kavrofldrep(s(), 0, 3, "x"), kEmptyField);
  ExpectCompact();
  // A value taken from the shelf itself survives the move.
  int tag, len;
  // This points into the data that the replacement is about to shift: removing the 19-byte field 1
  // moves "ccc", so the value has to be secured before the move.
  const char* own = Kavrofield(s(), 0, 2, tag, len);
  ASSERT_EQ(Kavrofldrep(s(), 0, 1, own, len), kOk);
  EXPECT_EQ(testdb::ShelfFields(s(), 0), (Fields{{2, "ccc"}, {3, "ccc"}}));
}

TEST_F(Field, ShelfGrowsForLargeValues) {
  const std::string big(40000, 'q');
  ASSERT_EQ(Kavrofldadd(s(), 0, 1, 0, big.c_str()), kOk);
  EXPECT_EQ(s()->mst->shelves[0].capacity, 40000 + 32000 + 32000);
  ASSERT_EQ(Kavrofldadd(s(), 0, 2, 0, "after"), kOk);
  // 40000 + 120000 bytes exceed the 104000 available, so the shelf grows a second time while it
  // already holds data; field 1 must come through unchanged.
  ASSERT_EQ(Kavrofldrep(s(), 0, 2, std::string(120000, 'r').c_str()), kOk);
  EXPECT_EQ(Text(1, ""), big);
  EXPECT_EQ(Text(2, "").size(), 120000u);
  ExpectCompact();
}

TEST_F(Field, RecordLevelChanges) {
  Kavrofldadd(s(), 0, 1, 0, "a");
  Kavrochangemfn(s(), 0, 12);
  Kavrochangeversion(s(), 0, 3);
  // Emptying drops the fields but keeps the record's identity; Kavronewrec resets that too, to MFN
  // 0 and version 1.
  ASSERT_EQ(Kavrofldempty(s(), 0), kOk);
  EXPECT_EQ(Kavronfields(s(), 0), 0);
  EXPECT_EQ(Kavromfn(s(), 0), 12);
  EXPECT_EQ(Kavroversion(s(), 0), 3);
  ASSERT_EQ(Kavronewrec(s(), 0), kOk);
  EXPECT_EQ(Kavromfn(s(), 0), 0);
  EXPECT_EQ(Kavroversion(s(), 0), 1);
  EXPECT_EQ(KavroGetGuid(s(), 0), nullptr);  // an ordinary space keeps no GUID
}

TEST_F(Field, BadShelfAndNoMasterFile) {
  // With two shelves the valid numbers are 0 and 1, so 2 and -1 lie just outside.
  EXPECT_EQ(Kavrofldadd(s(), 2, 1, 0, "x"), kBadShelf);
  EXPECT_EQ(Kavrofldrep(s(), -1, 1, "x"), kBadShelf);
  EXPECT_EQ(Kavrofieldn(s(), 2, 1, 1), kBadShelf);
  // The counting calls answer 0 for a bad shelf, not an error code, so a caller cannot tell it
  // from an empty record.
  EXPECT_EQ(Kavronfields(s(), 2), 0);
  EXPECT_EQ(Kavronocc(s(), 2, 1), 0);
  EXPECT_STREQ(Kavrofield(s(), 2, 1, ""), "");
  // Without KavroInitSpaceDummy there is no master file: counts return kNotOpen and Kavrofield
  // returns null, not the empty string it gives for a bad shelf.
  testdb::SpacePtr bare(Kavroinit(ctx.get()));
  EXPECT_EQ(Kavrofldadd(bare.get(), 0, 1, 0, "x"), kNotOpen);
  EXPECT_EQ(Kavronfields(bare.get(), 0), kNotOpen);
  EXPECT_EQ(Kavrofield(bare.get(), 0, 1, ""), nullptr);
}

}  // namespace
