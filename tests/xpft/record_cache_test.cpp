// The record-cache options (none, lazy per tag, whole record) select and
// assign the same: every reference prints the same bytes with each option
// and on the test context; assignments leave the same shelf record, and a
// loaded cache always equals a fresh load of the shelf.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XpftFormatter.h"
#include "XpftParser.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"

namespace xpft {
namespace test {
namespace {

constexpr int kOptions[] = {app::RecordCacheOpt::kNone, app::RecordCacheOpt::kLazy, app::RecordCacheOpt::kWhole};

std::shared_ptr<XpftFormatter> Compile(const std::string& text) {
  XpftParser parser;
  parser.SetKavroCompatibility(true);
  std::shared_ptr<XpftFormatter> f = parser.format("", text);
  EXPECT_NE(f, nullptr) << text << ": " << parser.GetErrorDescription();
  return f;
}

std::string RunOn(IPftContext& ctx, const std::string& text) {
  std::shared_ptr<XpftFormatter> f = Compile(text);
  if (!f) return "<no format>";
  ctx.Clear();
  ctx.Start();
  f->GetCmdList()->DoCmd(&ctx);
  std::string out;
  ctx.GetText(out);
  if (ctx.GetErrorCode() != 0) out += "<error " + std::to_string(ctx.GetErrorCode()) + ">";
  return out;
}

std::string Cp1251(std::string text) {
  backup::Utf8ToAnsi(text);
  return text;
}

// R1 and the fields the selection rules are shown on.
testdb::Fields CacheRecord() {
  const TestRecord r1 = R1Record();
  testdb::Fields fields(r1.fields.begin(), r1.fields.end());
  fields.insert(fields.end(), {{700, Cp1251("Пример")},
                               {710, "Ёлка"},
                               {710, "дом"},
                               {710, "кот"},
                               {800, "abc^aX^AY^b"},
                               {810, "^a"}});
  return fields;
}

class RecordCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    books_ = new std::string(testdb::CreateDb(dir_->path(), "books"));
    plus_ = new std::string(testdb::CreateDb(dir_->path(), "plus", true));
    testdb::AppPtr app = testdb::MakeApp();
    ASSERT_EQ(testdb::AddRecord(testdb::OpenDb(app.get(), *books_, 1).get(), CacheRecord()), 1);
    ASSERT_EQ(testdb::AddRecord(testdb::OpenDb(app.get(), *plus_, 1).get(), {{200, "^aTitle"}, {700, "Author"}}), 1);
  }
  static void TearDownTestSuite() {
    delete books_;
    delete plus_;
    delete dir_;
  }

  // A context over record 1 of a database with a record-cache option.
  static std::unique_ptr<EngineContext> Engine(const std::string& path, int option) {
    auto ctx = std::make_unique<EngineContext>(OpenEngineDb(path, option));
    EXPECT_EQ(kavro_32::KavroRecord(ctx->Space(), 0, 1), kOk);
    return ctx;
  }
  static std::unique_ptr<TestPftContext> Oracle() {
    auto ctx = MakeR1Context();
    const testdb::Fields fields = CacheRecord();
    ctx->Current().fields.assign(fields.begin(), fields.end());
    return ctx;
  }

  static testutil::TempDir* dir_;
  static std::string* books_;
  static std::string* plus_;
  LogCapture log_;
};

testutil::TempDir* RecordCache::dir_ = nullptr;
std::string* RecordCache::books_ = nullptr;
std::string* RecordCache::plus_ = nullptr;

TEST_F(RecordCache, ReferencesPrintTheSameWithEveryOption) {
  // Text, and what it prints where the rules say so ("" = only compared).
  const std::vector<std::pair<std::string, std::string>> references = {
      {"V20[0]", "X"},
      {"V20[-3]", "X"},
      {"V20[5]", ""},
      {"V20[3..2]", ""},
      {"V20[2..LAST]", "YZ"},
      {"V20[2..9]", "YZ"},
      {"V20[LAST]", "Z"},
      {"V20[2..]", "YZ"},
      {"V10+|,|", "a,b"},
      {"V10[1..3]+|,|", ""},
      {"V10[2]", ""},
      {"V800^a", "X"},
      {"V800^a[0]", "XY"},
      {"V800^a[1..LAST]", "XY"},
      {"V800^a[3..1]", ""},
      {"V800^*", "abc"},
      {"V800^x", ""},
      {"V810^a", ""},
      {"V700*2.3", "име"},
      {"V710*1+|,|", "лка,ом,от"},
      {"V400*7", ""},
      {"V400.2", "ab"},
      {"V710*1.1+|,|", "л,о,о"},
      {"(V20 '|')", "X|Y|Z||"},
      {"(V10 '|')", ""},
      {"(V710*1 '|')", "лка|ом|от||"},
      {"(V800^a '|')", ""},
      {"(|<|V20^*|>|)", ""},
      {"(V300^a[1] '|')", ""},
      {"IF P(V810^a) THEN 'T' ELSE 'F' FI", ""},
      {"IF A(V810^a) THEN 'T' ELSE 'F' FI", ""},
      {"IF P(V10[2]) THEN 'T' ELSE 'F' FI", ""},
      {"IF P(+V10[2]) THEN 'T' ELSE 'F' FI", ""},
      {"F(NOCC(V10),1,0) F(NOCC(V710),1,0) F(NOCC(V99),1,0)", ""},
      {"F(NOCC(V800^a),1,0)", ""},
      {"(V20 F(NOCC(V10),1,0))", ""},
      {"V0", ""},
      {"(V0 '|')", ""},
      {"G5:=('x'/'y') G2:=('z') G0 '|' (G0 '/') '|' G5[2]", "zxy|z/x/y//|y"},
      {"V1:=('n') V1 V20[1]", "nX"},
      {"V30:=('abc^xD') V30*1.1:=('Z') V30", "aZc"},
      {"V31:=('^aABC^bQ') V31*1.1:=('Z') V31", "AZC"},
      {"V43:=('^bB^bC') V43^b[1..2]:=('^xP^yQ') V43", "^bP^bQ"},
      {"V43:=('^bB^bC') V43^b[1..2]:=('P^yQ') V43", "^bP^bQ"},
      // "^^abc" has no text before its second mark: its first element is empty.
      {"V50:=('^^abc') V50^* '|' V50*1:=('Z') V50", "|Z"},
      {"G30:=('abc^xD') G30*1.1:=('Z') G30", "aZc"},
      {"G31:=('^aABC^bQ') G31*1.1:=('Z') G31", "AZC"},
      {"G43:=('^bB^bC') G43^b[1..2]:=('^xP^yQ') G43", "^bP^bQ"},
      {"G43:=('^bB^bC') G43^b[1..2]:=('P^yQ') G43", "^bP^bQ"},
  };
  for (const auto& ref : references) {
    auto oracle = Oracle();
    const std::string expected = RunOn(*oracle, ref.first);
    if (!ref.second.empty()) {
      EXPECT_EQ(expected, ref.second) << ref.first;
    }
    for (int option : kOptions) {
      auto ctx = Engine(*books_, option);
      EXPECT_EQ(RunOn(*ctx, ref.first), expected) << ref.first << " with option " << option;
    }
  }
}

// The whole record of a plus database starts with the GUID; a pass over it
// yields the GUID and then each field, with the field's tag as the pass's tag.
TEST_F(RecordCache, WholeRecordOfAPlusDatabase) {
  for (int option : kOptions) {
    auto ctx = Engine(*plus_, option);
    const std::string guid = kavro_32::KavroGetGuid(ctx->Space(), 0);
    EXPECT_EQ(RunOn(*ctx, "V0+|;|"), guid + ";^aTitle;Author");
    ctx->Clear();
    ctx->BeginRepGroup();
    std::vector<int> tags;
    std::string texts;
    for (int pass = 0; pass < 4; ++pass) {
      ctx->StartRepGroup();
      ValueList values;
      ctx->GetRecord(values);
      for (const auto& v : values) texts += v.GetValue() + ";";
      tags.push_back(ctx->GetTag());
      EXPECT_EQ(ctx->GetHasMoreOccurrence(), pass < 3);
      ctx->NextRepGroup();
    }
    ctx->EndRepGroup();
    EXPECT_EQ(texts, guid + ";^aTitle;Author;");
    EXPECT_EQ(tags, (std::vector<int>{kGuidTag, 200, 700, 0}));
  }
}

// The subfield count of a pass counts in the field the pass selected.
void ExpectSubfieldCountOfThePass(IPftContext& ctx) {
  ctx.Clear();
  ctx.BeginRepGroup();
  std::vector<int> counts;
  for (int pass = 0; pass < 3; ++pass) {
    ctx.StartRepGroup();
    ValueList values;
    ctx.GetValues(300, nullptr, nullptr, nullptr, values, false);
    counts.push_back(ctx.GetSubfieldRepeatCount('a') * 10 + ctx.GetSubfieldRepeatCount('B'));
    ctx.NextRepGroup();
  }
  ctx.EndRepGroup();
  EXPECT_EQ(counts, (std::vector<int>{11, 10, 0}));  // ^aX^bY, ^aZ, then no field
  EXPECT_EQ(ctx.GetSubfieldRepeatCount('a'), 0);   // outside a group
}

TEST_F(RecordCache, SubfieldCountOfThePass) {
  for (int option : kOptions) ExpectSubfieldCountOfThePass(*Engine(*books_, option));
  ExpectSubfieldCountOfThePass(*Oracle());
}

// The fields of the shelf record in directory order.
testdb::Fields Shelf(EngineContext& ctx) { return testdb::ShelfFields(ctx.Space(), 0); }

// Every tag as the context reads it (through its cache when it has one)
// equals the shelf.
void ExpectCacheInStep(EngineContext& ctx, const std::string& what) {
  std::map<int, std::vector<std::string>> shelf;
  for (const auto& f : Shelf(ctx)) shelf[f.first].push_back(f.second);
  for (int tag : {10, 20, 30, 99}) {
    std::vector<std::string> seen;
    ctx.GetRecordField(tag, seen);
    EXPECT_EQ(seen, shelf[tag]) << what << ", tag " << tag;
  }
}

TEST_F(RecordCache, AssignmentsLeaveTheSameShelf) {
  struct Row {
    testdb::Fields record;
    std::string format;
    testdb::Fields result;  // empty: compared across options only
  } rows[] = {
      {{{10, "a"}, {10, "b"}, {10, "c"}, {30, "t"}}, "V10:=('X')", {{30, "t"}, {10, "X"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}, {30, "t"}}, "V10[2]:=('X')", {{10, "a"}, {10, "X"}, {10, "c"}, {30, "t"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}},
       "V10[5]:=('X')",
       {{10, "a"}, {10, "b"}, {10, "c"}, {10, ""}, {10, "X"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}}, "V10[]:=('X')", {{10, "a"}, {10, "b"}, {10, "c"}, {10, "X"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}}, "V10[2..LAST]:=('X'/'Y')", {{10, "a"}, {10, "X"}, {10, "Y"}}},
      {{{10, ""}}, "V10[]:=('X')", {{10, "X"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}}, "V10[1..3]:=('X'/#'Y')", {{10, "X"}, {10, "Y"}}},
      {{{10, "A^bB^cC"}}, "V10^b:=('Z')", {{10, "A^bZ^cC"}}},
      {{{10, "A^cC"}}, "V10^b:=('Z')", {{10, "A^cC^bZ"}}},
      {{{30, "t"}}, "V10^b:=('Z')", {{30, "t"}, {10, "^bZ"}}},
      {{{10, "^bB"}}, "V10^b[3]:=('Z')", {{10, "^bB^b^bZ"}}},
      // A subfield range takes the text's parts between its marks, whatever
      // their codes; parts that run out give empty texts.
      {{{10, "^bB^bC"}}, "V10^b[1..2]:=('^xP^yQ')", {{10, "^bP^bQ"}}},
      {{{10, "^bB^bC"}}, "V10^b[1..2]:=('P^yQ')", {{10, "^bP^bQ"}}},
      {{{10, "^bB^bC^bD"}}, "V10^b[1..3]:=('P')", {{10, "^bP^b^b"}}},
      {{{10, "^bB"}}, "V10^b[2..3]:=('P^yQ')", {{10, "^bB^bP^bQ"}}},
      // A fragment without a subfield is cut in the first element; the
      // occurrence's other subfields are dropped.
      {{{10, "abc^xD"}}, "V10*1.1:=('Z')", {{10, "aZc"}}},
      {{{10, "^aABC^bQ"}}, "V10*1.1:=('Z')", {{10, "AZC"}}},
      {{{10, "abc^xD"}, {10, "k"}}, "V10[1]*1:=('Z^yW')", {{10, "aZ"}, {10, "k"}}},
      // A subfield receives the text's first element.
      {{{10, "A^bB^cC"}}, "V10^b:=('Z^cQ')", {{10, "A^bZ^cC"}}},
      {{{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "old"}},
       "V20:=(V10)",
       {{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "s1"}, {20, "s2"}, {20, "s3"}}},
      {{{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "old"}},
       "V20:=(V10[2..LAST])",
       {{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "s2"}, {20, "s3"}}},
      {{{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "o1"}, {20, "o2"}},
       "(V20:=(V10))",
       {{10, "s1"}, {10, "s2"}, {10, "s3"}, {20, "s1"}, {20, "s2"}, {20, "s3"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}}, "(V10 V20[]:=(V10 'x'))", {}},
      {{{10, "a"}, {20, "b"}}, "V30:=('1') V10:=('') V20[2]:=('2') V30 V20", {}},
      // Past the highest occurrence an assignment may fill: error 500, the
      // field as it was.
      {{{10, "a"}}, "V10[10001]:=('x') 'not reached'", {{10, "a"}}},
      {{{10, "a"}, {10, "b"}, {10, "c"}}, "PROC('d10/2') V10+|,| PROC('a10#x#d30') V10 F(NOCC(V30),1,0)", {}},
  };
  for (const Row& row : rows) {
    std::vector<testdb::Fields> results;
    std::vector<std::string> printed;
    for (int option : kOptions) {
      auto ctx = Engine(*books_, option);
      testdb::FillShelf(ctx->Space(), 0, row.record);
      printed.push_back(RunOn(*ctx, "V99 " + row.format));
      results.push_back(Shelf(*ctx));
      ExpectCacheInStep(*ctx, row.format);
    }
    if (!row.result.empty()) {
      EXPECT_EQ(results[0], row.result) << row.format;
    }
    EXPECT_EQ(results[1], results[0]) << row.format;
    EXPECT_EQ(results[2], results[0]) << row.format;
    EXPECT_EQ(printed[1], printed[0]) << row.format;
    if (row.format.find("10001") != std::string::npos) {
      EXPECT_EQ(printed[0], "<error 500>");
    }
    EXPECT_EQ(printed[2], printed[0]) << row.format;
  }
}

}  // namespace
}  // namespace test
}  // namespace xpft
