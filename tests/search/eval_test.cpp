// Boolean search over a small inverted file of known postings: operators,
// references, truncation, ranges, qualifiers and the positional operators.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bitarr.h"
#include "TempDir.h"
#include "Lists.h"
#include "boolean_search.h"
#include "inv_format.h"
#include "postings.h"
#include "terms.h"
#include "testutil/search_db.h"
#include "operand_postings.h"

namespace {

using searchtest::SearchDb;
using V = std::vector<int>;

class EvalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    db_ = new SearchDb(dir_->path(), "cat");
    SearchDb& d = *db_;
    // Records 1 to 8 and 40001 hold A and B at known places (tag, occ, pos).
    d.Add("A", 1, 200, 1, 3), d.Add("B", 1, 200, 1, 4);
    d.Add("A", 2, 200, 1, 3), d.Add("B", 2, 200, 2, 4);
    d.Add("A", 3, 200, 1, 3), d.Add("B", 3, 210, 1, 4);
    d.Add("A", 4, 200, 1, 3), d.Add("B", 4, 200, 1, 5);
    d.Add("B", 5, 200, 1, 3), d.Add("A", 5, 200, 1, 4);
    d.Add("C", 6, 200, 1, 1);
    d.Add("A", 7, 200, 1, 5), d.Add("B", 7, 200, 1, 7), d.Add("C", 7, 200, 1, 6);
    d.Add("A", 8, 200, 1, 5), d.Add("B", 8, 200, 1, 6), d.Add("C", 8, 200, 1, 8);
    d.Add("A", 40001, 300, 1, 1), d.Add("B", 40001, 300, 1, 2);
    // Terms for truncation and ranges; ABZ lost all its postings.
    d.Add("AB1", 10), d.Add("AB2", 11), d.Add("AB3", 12), d.Add("AC", 13);
    d.Add("ABZ", 14), d.Delete("ABZ", 14);
    d.Add("GONE", 22), d.Delete("GONE", 22);
    // A term and its continuation after a blank.
    d.Add("X", 20), d.Add("X Y", 21);
    // A long term as the indexer stores it (cut to the longest index term).
    d.Add(std::string(253, 'L'), 23);
    // "@" is an ordinary character until a morphology database is attached.
    d.Add("M@", 24), d.Add("MM", 25);
    // For the MFN limit: BIG has postings below and far above MFN 100.
    for (int m = 1; m <= 50; ++m) d.Add("BIG", m);
    for (int m = 101; m <= 1100; ++m) d.Add("BIG", m);
    d.Add("SMALL", 100);
  }
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }

  static testutil::TempDir* dir_;
  static SearchDb* db_;
};

testutil::TempDir* EvalTest::dir_ = nullptr;
SearchDb* EvalTest::db_ = nullptr;

struct Case {
  std::string expr;
  V mfns;
};

TEST_F(EvalTest, ExpressionTable) {
  const std::string dots11 = " " + std::string(11, '.') + " ";
  const std::vector<Case> cases = {
      {"A", {1, 2, 3, 4, 5, 7, 8, 40001}},
      {"C", {6, 7, 8}},
      {"A + C", {1, 2, 3, 4, 5, 6, 7, 8, 40001}},
      {"A * B", {1, 2, 3, 4, 5, 7, 8, 40001}},
      {"A * C", {7, 8}},
      {"A ^ C", {1, 2, 3, 4, 5, 40001}},
      {"A ^ C ^ B", {}},
      {"C ^ A", {6}},
      {"A (G) B", {1, 2, 4, 5, 7, 8, 40001}},
      {"A (F) B", {1, 4, 5, 7, 8, 40001}},
      {"A . B", {1, 5, 8, 40001}},
      {"A .. B", {1, 5, 8, 40001}},
      {"A $ B", {1, 5, 8, 40001}},
      {"A . B . C", {7}},
      {"A" + dots11 + "B", {1, 8, 40001}},
      {"B" + dots11 + "A", {5}},
      {"(A + C) (G) B", {1, 2, 3, 4, 5, 7, 8, 40001}},
      {"A/(200) (G) B", {1, 2, 4, 5, 7, 8}},
      {"B/(210)", {3}},
      {"\"B\"/(210)", {3}},
      {"(A * B) ^ (A . B)", {2, 3, 4, 7}},
      {"#5 + C", {6, 7, 8}},
      {"(C) ^ # 1", {}},  // blanks may lead the number of a reference
      {"(C) ^ #1x", {6, 7, 8}},
      {"C + ()", {6, 7, 8}},
      {"() + C + ()", {6, 7, 8}},
      {"A * \"\"", {}},
      {"NOWHERE + C", {6, 7, 8}},
      {"NOWHERE * C", {}},
      {"AB$", {10, 11, 12}},
      {"\"AB$\"", {10, 11, 12}},
      {"AB4$", {}},
      {"AB2[...]AC", {11, 12, 13}},
      {"AB2[...]AB$", {11, 12}},
      {"AB[...]", {}},
      {"AB1[...]AB2/(1)", {10, 11}},
      {"X", {20}},
      {"X $", {21}},
      {"GONE", {}},
      {std::string(300, 'L'), {23}},
      {"M@", {24}},
      {"A * AB$", {}},
      {"(AB$ + C) * (A + AC)", {7, 8}},
      {"AB$ (F) AB1", {10}},
      {"AB2[...]AC (G) AB3", {12}},
      // A line break inside an operand separates operands of its step; a
      // NUL byte ends the step.
      {"C\r\nA", {1, 2, 3, 4, 5, 6, 7, 8, 40001}},
      {"C\r\nA * C", {7, 8}},
      {std::string("C\0Q * A", 7), {6, 7, 8}},
      // A reference number beyond an int names no step (1 + 2^32 is not 1).
      {"(C) ^ #4294967297", {6, 7, 8}},
  };
  for (const auto& c : cases) {
    int rc = 1;
    EXPECT_EQ(db_->Search(c.expr, false, &rc), c.mfns) << c.expr;
    EXPECT_EQ(rc, 0) << c.expr;
  }
}

TEST_F(EvalTest, DescendingReversesTheOrder) {
  EXPECT_EQ(db_->Search("A + C", true), (V{40001, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(EvalTest, AndReadsNothingAboveTheFirstOperandsLastRecord) {
  const int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(db_->Search("SMALL * BIG"), V{});
  // SMALL's one posting, BIG's 50 postings below MFN 100 and the one that ends it.
  EXPECT_LE(Tmthrd_32::PostingsRead() - before, 52);
  EXPECT_EQ(db_->Search("AB1 + SMALL * BIG"), V{10});
}

TEST_F(EvalTest, AndNotOfAnEmptyReferenceReadsNoPostings) {
  EXPECT_EQ(db_->Search("(NOWHERE) ^ A"), V{});
  const int64_t before = Tmthrd_32::PostingsRead();
  EXPECT_EQ(db_->Search("(NOWHERE) ^ BIG"), V{});
  EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 0);
}

// What the language reads in a surprising way is searched as it reads
// (the check only warns): doubled "+", qualifiers without valid tags,
// unbalanced parentheses, empty groups, stray quotes.
TEST_F(EvalTest, SurprisingFormsAreSearchedAsRead) {
  const V allA = {1, 2, 3, 4, 5, 7, 8, 40001};
  const V allB = allA;  // B stands in the same records, in field 210 only in record 3
  const std::vector<Case> cases = {
      {"A ++C", {1, 2, 3, 4, 5, 6, 7, 8, 40001}},
      {"C++", {6, 7, 8}},
      {"A/(200) ++ C", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"B/(210,X)", {3}},
      {"B/(X,210)", {3}},
      {"B/(X)", allB},
      {"B/()", allB},
      {"B/(0)", allB},
      {"B/(-210)", allB},
      {"B/(210 )", allB},
      {"\"B\"/(X)", allB},
      // Numbers beyond an int are no tags: 2^32 + 210 is not 210.
      {"B/(4294967506)", allB},
      {"B/(300,4294967506)", {40001}},
      // The "+" splits the qualifier: B/( admits every field, 210) finds nothing.
      {"B/(+210)", allB},
      // An unclosed qualifier keeps its last digit.
      {"B/(210", {3}},
      {"B/(210)$", allB},
      {"(A + B", {}},
      {"A + C)", {1, 2, 3, 4, 5, 6, 7, 8, 40001}},
      {"C) A", {6, 7, 8}},
      {"C ) A", {}},  // a lone operand keeps its blank: "C " finds only terms that go on after it
      {"C) B (A * C) B", {7, 8}},  // the last top-level text is the answer
      // After the stray ")", a "(" of a qualifier or inside quotes opens no text.
      {"C)/(210)", {6, 7, 8}},
      {"C)\"(A", {6, 7, 8}},
      {"A * ()", {}},
      {"C + (A * (B) + A", {6, 7, 8}},
      {"\"B", {}},
      {"\"C\"$", {}},
  };
  for (const auto& c : cases) {
    int rc = 1;
    EXPECT_EQ(db_->Search(c.expr, false, &rc), c.mfns) << c.expr;
    EXPECT_EQ(rc, 0) << c.expr;
  }
}

// Each ")" of a long chain of ")(" closes the top level and each "(" opens
// a new top-level text: the steps of every text are evaluated, and the last
// one's records are the answer.
TEST_F(EvalTest, AChainOfStrayParenthesesGivesTheLastTextsRecords) {
  std::string chain = "A";
  for (int i = 0; i < 200000; ++i) chain += ")(";
  int rc = 1;
  EXPECT_EQ(db_->Search(chain + "C", false, &rc), (V{6, 7, 8}));
  EXPECT_EQ(rc, 0);
}

TEST_F(EvalTest, RefusedExpressionsFailWithoutReading) {
  for (const char* expr :
       {"* A", "A *", "A * * B", "A ** B", "A *^ B", "A (F)", "A * (B", "C + (A * (B", "(A) ^ (B ^)"}) {
    const int64_t before = Tmthrd_32::PostingsRead();
    int rc = 0;
    EXPECT_EQ(db_->Search(expr, false, &rc), V{}) << expr;
    EXPECT_EQ(rc, -1) << expr;
    EXPECT_EQ(Tmthrd_32::PostingsRead() - before, 0) << expr;
  }
}

// An operand taken apart: what the look-up searches.
TEST(OperandReader, TakesAnOperandApart) {
  struct ReadCase {
    std::string operand;
    std::string term;
    std::vector<int> tags;
    std::string shape;  // "=" exact, "$" truncated, "@" morphology, "R" range, "R$" range with a prefix bound
    std::string upper;
  };
  const std::string longTerm(300, 'L');
  std::string cutTerm = longTerm;
  CutSearchTerm(cutTerm);  // as index terms are cut
  ASSERT_LT(cutTerm.size(), longTerm.size());
  const std::vector<ReadCase> cases = {
      {"AB", "AB", {}, "=", ""},
      {"AB$", "AB", {}, "$", ""},
      {"\"AB$\"", "AB", {}, "$", ""},  // quotes do not protect a trailing "$"
      {"AB $", "AB ", {}, "$", ""},
      {"AB/(200,210)", "AB", {200, 210}, "=", ""},
      {"\"A B\"/(200,210)", "A B", {200, 210}, "=", ""},
      {"AB/(200,X)", "AB", {200}, "=", ""},
      {"AB/(X)", "AB", {}, "=", ""},
      {"AB/( 7,0,-3,8 ,9)", "AB", {7, 9}, "=", ""},
      {"AB/(2147483647,2147483648,4294967496)", "AB", {2147483647}, "=", ""},
      {"AB/(20", "AB", {20}, "=", ""},
      {"AB/(", "AB", {}, "=", ""},
      {"AB/(1)X", "AB", {}, "=", ""},
      {"\"AB\"X", "\"AB\"X", {}, "=", ""},
      {"\"AB", "\"AB", {}, "=", ""},
      {"AB@", "AB@", {}, "=", ""},  // "@" is part of the term unless morphology is asked for
      {"A1/(4)[...]A9/(5)", "A1", {4}, "R", "A9"},
      {"A1$[...]A9$", "A1", {}, "R$", "A9"},
      {"A1[...]\"A 9\"", "A1", {}, "R", "A 9"},
      {"A1[...]", "A1", {}, "R", ""},
      {longTerm, cutTerm, {}, "=", ""},
  };
  for (const auto& c : cases) {
    const OperandParts op = ReadOperand(c.operand, false);
    EXPECT_EQ(op.term, c.term) << c.operand;
    EXPECT_EQ(op.tags, c.tags) << c.operand;
    const std::string shape = op.range ? (op.prefixBound ? "R$" : "R") : op.morph ? "@" : op.trunc ? "$" : "=";
    EXPECT_EQ(shape, c.shape) << c.operand;
    EXPECT_EQ(op.upper, c.upper) << c.operand;
  }
  EXPECT_TRUE(ReadOperand("AB@", true).morph);
  EXPECT_FALSE(ReadOperand("A1[...]AB@", true).morph);
}

TEST(SearchEval, NullSpaceFailsOnATerm) {
  kavro_01::TIntList out;
  EXPECT_EQ(Search18::FreeKavroSearchNew(nullptr, "A", &out), -1);
}

TEST(SearchEval, ClientModeIsNotAvailable) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "cli");
  db.app()->clientMode = true;
  int rc = 0;
  EXPECT_EQ(db.Search("A", false, &rc), V{});
  EXPECT_EQ(rc, -500);
  db.app()->clientMode = false;
}

// Each of `failing` fails with -401 and finds nothing, with the term cache
// off and on, and again after its first failure, while `sound` finds
// `found`.
void ExpectFailsWhereItMeetsTheDamage(SearchDb& db, const std::vector<std::string>& failing, const std::string& sound,
                                      const V& found) {
  for (bool cached : {false, true}) {
    db.app()->useSearchCache = cached;
    for (int again = 0; again < 2; ++again) {
      for (const std::string& expr : failing) {
        int rc = 0;
        EXPECT_EQ(db.Search(expr, false, &rc), V{}) << expr;
        EXPECT_EQ(rc, -401) << expr << (cached ? " (cached)" : "");
      }
      int rc = -1;
      EXPECT_EQ(db.Search(sound, false, &rc), found);
      EXPECT_EQ(rc, 0);
    }
  }
  db.app()->useSearchCache = false;
}

// A dictionary block that cannot be read fails the search with its code,
// whether an exact term, an OR or a truncation walk meets it, and also when
// the term cache keeps the answer: a term the dictionary could not answer
// for is no term that is not there. What does not meet it is found.
TEST(SearchEval, ADictionaryBlockThatCannotBeReadFailsTheSearch) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "cat");
  for (int i = 0; i < 600; ++i) db.Add("T" + std::to_string(1000 + i), i + 1);
  kavro_32::Kavrocloseterm(db.space());
  // Leaf block 2 loses the second half of its bytes, where its keys lie.
  const std::string l01 = db.path() + ".l01";
  std::string bytes;
  {
    std::ifstream in(l01, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto word16 = [&](size_t at) { return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]); };
  const std::string lost = bytes.substr(2048 + static_cast<size_t>(word16(2048 + 18)), word16(2048 + 16));
  ASSERT_EQ(lost.size(), 5u);
  bytes.replace(2048 + 1024, 1024, 1024, '\0');
  std::ofstream(l01, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(kavro_32::Kavroinitterm(db.space(), db.path().c_str()), 0);
  ExpectFailsWhereItMeetsTheDamage(db, {lost, "T1000 + " + lost, "T1$"}, "T1000", V{1});
}

// A term's list that damage cut short fails the search as an unreadable
// dictionary block does (above), whether a look-up, an OR, an AND or a
// truncation walk meets it, with and without the term cache, and again
// after the first failure: the cache keeps no list cut short. An AND whose
// first operand's records lie below the damage does not meet it.
TEST(SearchEval, APostingListThatCannotBeReadFailsTheSearch) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "cat");
  for (int m = 1; m <= 40; ++m) db.Add("LONG", m);
  db.Add("HEAD", 3), db.Add("HEAD", 4), db.Add("OK", 5);
  // HEAD's first header is lost (it would read as a term without
  // postings), and the last slot of LONG's last segment.
  char term[kavro_01::kInvTermBufSize] = "HEAD";
  ASSERT_EQ(kavro_32::Kavrofind(db.space(), term), 0);
  const kavro_01::TSpaceTrm* trm = kavro_32::CurrentTermContext(db.space());
  const int64_t head = trm->segOffset;
  std::snprintf(term, sizeof term, "LONG");
  ASSERT_EQ(kavro_32::Kavrofind(db.space(), term), 0);
  while (kavro_32::Kavronxtpost(db.space()) == 0) {
  }
  const int64_t lastSlot = trm->segOffset + kavro_01::kIfpHeaderSize + (trm->segHeader.segCount - 1) * kavro_01::kPostingSize;
  kavro_32::Kavrocloseterm(db.space());
  const std::string ifp = db.path() + ".ifp";
  std::string bytes;
  {
    std::ifstream in(ifp, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes.replace(static_cast<size_t>(head), kavro_01::kIfpHeaderSize, kavro_01::kIfpHeaderSize, '\0');
  bytes.replace(static_cast<size_t>(lastSlot), kavro_01::kPostingSize, kavro_01::kPostingSize, '\0');
  std::ofstream(ifp, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(kavro_32::Kavroinitterm(db.space(), db.path().c_str()), 0);
  ExpectFailsWhereItMeetsTheDamage(db, {"HEAD", "LONG", "OK + LONG", "LONG * OK", "HEA$", "LON$"}, "OK * LONG", V{5});
}

// A list whose first header counts other postings than its chain holds (a
// stale page put back) fails a search that reads it whole as damage the
// walk meets does (above); an AND whose first operand's records lie below
// LONG's last postings stops before the end and knows nothing of it.
TEST(SearchEval, AListWhoseHeaderCountsOtherPostingsFailsTheSearch) {
  testutil::TempDir dir;
  SearchDb db(dir.path(), "cat");
  for (int m = 1; m <= 40; ++m) db.Add("LONG", m);
  db.Add("OK", 5);
  char term[kavro_01::kInvTermBufSize] = "LONG";
  ASSERT_EQ(kavro_32::Kavrofind(db.space(), term), 0);
  const int64_t head = kavro_32::CurrentTermContext(db.space())->segOffset;
  kavro_32::Kavrocloseterm(db.space());
  const std::string ifp = db.path() + ".ifp";
  std::string bytes;
  {
    std::ifstream in(ifp, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(bytes[static_cast<size_t>(head) + 11], 40);  // the low byte of the head's count
  bytes[static_cast<size_t>(head) + 11] = 41;
  std::ofstream(ifp, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(kavro_32::Kavroinitterm(db.space(), db.path().c_str()), 0);
  ExpectFailsWhereItMeetsTheDamage(db, {"LONG", "OK + LONG", "LONG * OK", "LON$"}, "OK * LONG", V{5});
}

TEST(SearchEval, StepWithReferencesOnly) {
  // References are combined without a space: AND, OR and NOT of MFN lists.
  kavro_01::TIntList r1, r2, out;
  for (int m : {1, 3, 5, 40005}) r1.Add(m);
  for (int m : {3, 4, 40005}) r2.Add(m);
  kavro_01::TStringList ops;
  ops.AddObject("#1", &r1);
  ops.AddObject("#2", &r2);
  auto run = [&](int op) {
    Search18::KavroSearchNew(nullptr, &ops, static_cast<unsigned char>(op), 40000, &out);
    V v;
    for (int i = 0; i < out.GetCount(); ++i) v.push_back(out.Get(i));
    return v;
  };
  EXPECT_EQ(run(0), (V{1, 3, 4, 5, 40005}));
  EXPECT_EQ(run(1), (V{3, 40005}));
  EXPECT_EQ(run(2), (V{1, 5}));
  EXPECT_EQ(run(4), (V{3, 40005}));  // a reference turns a positional step into AND
}

TEST(SearchBits, ListOperations) {
  Bitarr::TBitList a(16), b(16);
  kavro_01::TIntList m;
  for (int v : {1, 9, 17}) m.Add(v);
  Search18::IntToBitList(&m, &a);
  m.Clear();
  for (int v : {9, 100}) m.Add(v);
  Search18::IntToBitList(&m, &b);
  MergeList(&a, &b);
  Search18::BitToIntList(&a, &m);
  ASSERT_EQ(m.GetCount(), 4);
  EXPECT_EQ(m.Get(3), 100);
  Search18::CrossList(&a, &b);
  Search18::BitToIntList(&a, &m);
  ASSERT_EQ(m.GetCount(), 2);
  EXPECT_EQ(m.Get(0), 9);
  // A list cut by an intersection does not bring old bits back when it grows.
  Bitarr::TBitList c(16), d(16);
  c.Put(2, true), c.Put(4, true), d.Put(2, true);
  Search18::CrossList(&c, &d);  // c is cut to 3 bits; bit 4 must be gone
  c.SetCount(10);
  EXPECT_FALSE(c.Get(4));
  Search18::NotList(&c, &d);
  Search18::BitToIntList(&c, &m);
  EXPECT_EQ(m.GetCount(), 0);
}

// Bit lists read back as their MFNs in order, across the eight-byte words
// the conversion takes at once, and only up to their count.
TEST(SearchBits, MfnListsReadBackAcrossWords) {
  V third;
  for (int v = 1; v <= 1000; v += 3) third.push_back(v);
  const std::vector<V> sets = {{}, {1}, {64}, {65}, {63, 64, 65, 128, 129}, third, {100000}, {1, 99999, 100000}};
  auto read = [](const Bitarr::TBitList& bits) {
    kavro_01::TIntList out;
    out.Add(-7);  // whatever the list held goes
    Search18::BitToIntList(&bits, &out);
    V v;
    for (int i = 0; i < out.GetCount(); ++i) v.push_back(out.Get(i));
    return v;
  };
  for (const V& set : sets) {
    kavro_01::TIntList in;
    for (int v : set) in.Add(v);
    Bitarr::TBitList bits(16);
    Search18::IntToBitList(&in, &bits);
    EXPECT_EQ(read(bits), set);
  }
  // Cut inside a byte, a list keeps the bits above its count in that byte:
  // they are no MFNs.
  Bitarr::TBitList cut(16);
  for (int i = 0; i < 200; ++i) cut.Put(i, true);
  cut.SetCount(130);
  V first(130);
  for (int i = 0; i < 130; ++i) first[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(read(cut), first);
}

}  // namespace
