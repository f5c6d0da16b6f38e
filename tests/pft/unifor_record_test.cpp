// UNIFOR record members: field values ("1", "A", "P", "+E", "+N", "+4"),
// record texts and status ("0", "+0", "+@", "+6", "2"), record edits and
// change detection ("M", "+M", "+?"), on shelf records and on a real
// database with deleted, locked and not-actualised records.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "unifor_members.h"
#include "testutil/UniforHarness.h"

namespace {

using pfttest::CallUnifor;
using pfttest::Fields;

constexpr const char* kTag = "record-test";

// Shelf 0 of a space without files, filled per test.
class UniforShelfTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the scratch space and context held in s_
  // are replaced before a test body fills the shelf.
  void SetUp() override { s_ = pfttest::MakeScratch(); }
  // Runs a member against shelf 0 and drops the result code. A nonzero repeat is the number of the
  // pass through a repeatable group, counted from 1. Tests that need the code or another shelf
  // call CallUnifor themselves.
  std::string Call(const std::string& arg, int repeat = 0) {
    return CallUnifor(space(), arg, 0, repeat).text;
  }
  void Fill(const Fields& fields) { pfttest::FillShelf(space(), 0, fields); }
  // Goes from occurrence number to field number with Kavrofieldn and reads the whole field, so the
  // result lists the tag's values in record order. That order is what the sorting tests compare.
  std::vector<std::string> Values(int tag) {
    std::vector<std::string> out;
    for (int k = 1; k <= kavro_32::Kavronocc(space(), 0, tag); ++k)
      out.emplace_back(kavro_32::Kavrofield(space(), 0, kavro_32::Kavrofieldn(space(), 0, tag, k), ""));
    return out;
  }
  kavro_01::TKavroSpace* space() { return s_.space.get(); }
  app::KavroAppContext* ctx() { return s_.app.get(); }
  pfttest::Scratch s_;
};

// Covers how a value is selected (occurrence, subfield, offset and length) and then how an item is
// cut out of it. In "1?v210^a*1.1" the subfield is "Ab"; skipping 1 character and taking 1 leaves
// "b". An explicit "#1" wins over pass 2, while a bare "#" leaves the pass in charge. A value
// after "?" that starts with "@" is literal text.
TEST_F(UniforShelfTest, FieldValuesAndExtraction) {
  Fill({{100, "h"}, {200, "^aTitle^bSub"}, {210, "^aAb"}, {220, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {200, "^aSecond"}});
  // The globals are addressed by index from 0, so three empty entries put the test text at index
  // 3, where "g3" finds it. Its CRLF splits it into two lines, and "#2" picks the second. Index 9
  // does not exist and must give an empty text.
  ctx()->globalVars->Clear();
  for (const char* v : {"", "", "", "l1\r\nl2^xS"}) ctx()->globalVars->Add(v);
  struct Case {
    const char* arg;
    int repeat;
    const char* expected;
  } cases[] = {
      {"1?v200", 0, "^aTitle^bSub"},
      {"1?v200^b", 0, "Sub"},
      {"1?V200^B", 0, "Sub"},
      {"1?v210^a.3", 0, "Ab"},
      {"1?v210^a*5", 0, ""},
      {"1?v210^a*1.1", 0, "b"},
      {"1?v220*2.3", 0, "\xD0\xB8\xD0\xB2\xD0\xB5"},  // characters, not bytes
      {"1?v200", 2, "^aSecond"},
      {"1?v200#1", 2, "^aTitle^bSub"},
      {"1?v200#", 2, "^aSecond"},
      {"1?v200^", 0, "^aTitle^bSub"},  // a final "^" is ignored
      {"1?v999", 0, ""},
      {"11D()?@x(y)z", 0, "y"},
      {"12D()?@(a)(b)", 0, "b"},
      {"1*D()?@(a)(b)", 2, "b"},
      {"1D(?@x(y)z", 0, ""},  // odd delimiter text: no extraction, nothing for "@"
      {"1?@text", 0, ""},
      {"11L/?v200", 0, ""},  // no "/" in the value
      {"11R^?v200", 0, "^aTitle"},
      {"12R^?v200", 0, "bSub"},
      {"1?g3#2", 0, "l2^xS"},
      {"1?g3#9", 0, ""},
      {"1?g3^x#2", 0, "S"},
      {"1?g9#1", 0, ""},
      {"1v200", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Call(c.arg, c.repeat), c.expected);
  }
}

// "V" keeps record order, "I" sorts ascending and "D" descending: for b, A, c the first items are
// b, A and c. The "P" forms join distinct values, where "x" and "X" count as one and the empty
// value is left out. Offsets cut the joined text, so "PV300*1" takes "x, y" from its second
// character and gives ", y".
TEST_F(UniforShelfTest, SortedAndDistinctOccurrences) {
  Fill({{200, "b"}, {200, "A"}, {200, "c"}, {300, "x"}, {300, "X"}, {300, "y"}, {300, ""}, {400, "^aQ^bR"}});
  struct Case {
    const char* arg;
    int repeat;
    const char* expected;
  } cases[] = {
      {"AV200", 0, ""},          {"AV200#1", 0, "b"},    {"AV200#*", 0, "c"},   {"av200#2", 0, "A"},
      {"AV200", 3, "c"},         {"AI200#1", 0, "A"},    {"AD200#1", 0, "c"},   {"AI200#4", 0, ""},
      {"AI200#0", 0, ""},        {"AV400^b#1", 0, "R"},  {"av400^b#1", 0, "R"}, {"AV200#1*1", 0, ""},
      {"AV400^a#1.0", 0, "Q"},   {"AX200#1", 0, ""},     {"PV300", 0, "x, y"},  {"PV300#2", 0, "y"},
      {"PV300#3", 0, ""},        {"PV300", 2, "y"},      {"PX300", 0, "x, y"},  {"PV300*1", 0, ", y"},
      {"PV999", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Call(c.arg, c.repeat), c.expected);
  }
  // Line numbers in a global variable also work with a bare carriage return, unlike the CRLF text
  // of the extraction test. A line past the last one gives an empty text.
  ctx()->globalVars->Clear();
  ctx()->globalVars->Add("");
  ctx()->globalVars->Add("g1\rg2");
  EXPECT_EQ(Call("AG1#2"), "g2");
  EXPECT_EQ(Call("AG1#3"), "");
}

TEST_F(UniforShelfTest, PositionsAndCounts) {
  // The fields are numbered 1 to 5 across all tags, and tag 200 stands at 2, 4 and 5. So "+E200#2"
  // gives 4, the position in the record and not the occurrence. With "#*" pass 3 gives 5, and
  // outside a group the first position, 2. "+N200#ab" counts "xAbx" and "AB", because the search
  // ignores case and accepts a match inside the value.
  Fill({{100, "a"}, {200, "xAbx"}, {300, "c"}, {200, "no"}, {200, "AB"}});
  struct Case {
    const char* arg;
    int repeat;
    const char* expected;
  } cases[] = {
      {"+E200#2", 0, "4"}, {"+E200#4", 0, ""},   {"+E200#*", 0, "2"}, {"+E200#*", 3, "5"}, {"+E200#0", 0, "2"},
      {"+E200", 0, ""},    {"+E0#1", 0, ""},     {"+Ex#1", 0, ""},    {"+N200#ab", 0, "2"}, {"+N200#", 0, "3"},
      {"+N200", 0, "3"},   {"+N999", 0, "0"},    {"+N200#Q", 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(Call(c.arg, c.repeat), c.expected);
  }
}

// The pass number selects a field, and the letter chooses its tag, its text or its number in the
// record. With digit 0 the passes follow record order. With digit 1 they follow the tags, here
// fields 2, 4, 3, 1, so pass 2 gives "a2" and the number 4, and pass 3 gives tag 200.
TEST_F(UniforShelfTest, FieldsOneByOne) {
  Fill({{300, "c"}, {100, "a1"}, {200, "^bB"}, {100, "a2"}});
  EXPECT_EQ(Call("+4T0", 3), "200");
  EXPECT_EQ(Call("+4F0", 3), "^bB");
  EXPECT_EQ(Call("+4N0", 3), "3");
  EXPECT_EQ(Call("+4t1", 3), "200");
  EXPECT_EQ(Call("+4T1", 2), "100");
  EXPECT_EQ(Call("+4F1", 2), "a2") << "fields of one tag keep their record order";
  EXPECT_EQ(Call("+4N1", 2), "4");
  EXPECT_EQ(Call("+4T1"), "100");
  EXPECT_EQ(Call("+4T"), "");
  EXPECT_EQ(Call("+4X0"), "");
  EXPECT_EQ(Call("+4T0", 5), "") << "more passes than fields";
  // An empty record is a case of its own: the tag comes out as "0" in both orders, but the number
  // is "1" in record order and empty in tag order.
  Fill({});
  EXPECT_EQ(Call("+4T0"), "0");
  EXPECT_EQ(Call("+4F0"), "");
  EXPECT_EQ(Call("+4N0"), "1");
  EXPECT_EQ(Call("+4N1"), "");
  EXPECT_EQ(Call("+4T1"), "0");
}

TEST_F(UniforShelfTest, RecordTexts) {
  // The sizes can be checked by hand: the record size is 32 plus 12 for each field plus the data.
  // Here 32 + 2 * 12 + 3 gives 59, and the empty record below gives the bare 32.
  Fill({{200, "a"}, {200, "bc"}});
  EXPECT_EQ(Call("0"),
            "\\b #200/1:_\\b0 a\\par \\b #200/2:_\\b0 bc\\par \\par fields: 2  data size: 3  record size: 59");
  // Field 953 is shown as a placeholder, yet its 10 bytes still count: 10 + 6 is the data size 16,
  // and 32 + 24 + 16 is 72. Braces and the backslash of the other field are escaped because the
  // output is RTF.
  Fill({{953, "0123456789"}, {10, "a{b}\\c"}});
  EXPECT_EQ(Call("0"),
            "\\b #953/1:_\\b0 [Internal Resource]\\par \\b #10/1:_\\b0 a\\{b\\}\\\\c\\par \\par fields: 2  data size: "
            "16  record size: 72");
  Fill({});
  EXPECT_EQ(Call("0"), "\\par fields: 0  data size: 0  record size: 32");

  // Both texts open with the same lines, which carry the MFN with the status and then the version.
  // "+0" goes on with one line per field, "+@" with a JSON object. The MFN and version are set by
  // hand, as a filled shelf was not read from a file.
  Fill({{200, "^aX"}});
  kavro_32::Kavrochangemfn(space(), 0, 5);
  kavro_32::Kavrochangeversion(space(), 0, 3);
  EXPECT_EQ(Call("+0"), "0\r5#0\r0#3\r200#^aX\r");
  EXPECT_EQ(Call("+@"), "0\r5#0\r0#3\r{\"200\":{\"0\":{\"a\":\"X\"}}}");

  // The JSON nests tag, occurrence and subfield. Tags come in ascending order whatever the record
  // order, and occurrences are numbered from 0 within their tag. Text before the first mark goes
  // under "*". Empty subfields are left out, and an occurrence or tag with nothing left disappears
  // with them. A repeated code repeats its key, so a reader that builds a plain dictionary would
  // lose values.
  struct Case {
    Fields fields;
    const char* json;
  } cases[] = {
      {{{200, "^aX^eY"}, {210, "^dZ"}, {210, "^dW"}},
       "{\"200\":{\"0\":{\"a\":\"X\",\"e\":\"Y\"}},\"210\":{\"0\":{\"d\":\"Z\"},\"1\":{\"d\":\"W\"}}}"},
      {{{300, "ab"}}, "{\"300\":{\"0\":{\"*\":\"ab\"}}}"},
      {{{300, "^a^bQ"}}, "{\"300\":{\"0\":{\"b\":\"Q\"}}}"},
      {{{300, "a\"b\\c"}}, "{\"300\":{\"0\":{\"*\":\"a\\\"b\\\\c\"}}}"},
      {{{300, "a\x01\tb"}}, "{\"300\":{\"0\":{\"*\":\"a\\u0001\\u0009b\"}}}"},
      {{{300, "^a1^a2"}}, "{\"300\":{\"0\":{\"a\":\"1\",\"a\":\"2\"}}}"},
      // A code is one character of any length.
      {{{300, "^\xD0\x96x^\xF0\x9F\x98\x80y"}}, "{\"300\":{\"0\":{\"\xD0\x96\":\"x\",\"\xF0\x9F\x98\x80\":\"y\"}}}"},
      {{{300, "^"}, {300, "^a"}}, "{}"},
      {{{20, "z"}, {10, "y"}, {20, "x"}}, "{\"10\":{\"0\":{\"*\":\"y\"}},\"20\":{\"0\":{\"*\":\"z\"},\"1\":{\"*\":\"x\"}}}"},
      {{}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Fill(c.fields);
    const std::string out = Call("+@");
    // The opening lines hold numbers and "#" signs but no brace, so the first "{" starts the JSON.
    const size_t body = out.find('{');
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(out.substr(body), c.json);
  }
}

TEST_F(UniforShelfTest, SortingOccurrences) {
  // The three 200 fields are mixed with other tags on purpose. After sorting they stand behind the
  // others, so 100 stays field 1 and 300 moves from third to second place. Code that keeps field
  // numbers across "M" would point at the wrong field.
  const Fields base = {{100, "first"}, {200, "^aC^x1"}, {300, "mid"}, {200, "^aA"}, {200, "^aB"}};
  Fill(base);
  EXPECT_EQ(Call("MI200^a"), "");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aA", "^aB", "^aC^x1"}));
  EXPECT_EQ(kavro_32::Kavrofldtag(space(), 0, 1), 100);
  EXPECT_EQ(kavro_32::Kavrofldtag(space(), 0, 2), 300);
  Fill(base);
  Call("MD200^a");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aC^x1", "^aB", "^aA"}));
  Fill(base);
  Call("mi200^A");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aA", "^aB", "^aC^x1"}));
  // "B" sorts before "^" in byte order, so it comes first. If the marks were removed for the
  // comparison, the keys would be AY, B and ZA, and "^aA^bY" would lead.
  Fill({{200, "^bZ^aA"}, {200, "^aA^bY"}, {200, "B"}});
  Call("MI200");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"B", "^aA^bY", "^bZ^aA"})) << "whole values with their marks";
  Fill({{200, "^aA^bZ"}, {200, "^aA^bY"}});
  Call("MI200^ab");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aA^bY", "^aA^bZ"})) << "keys of several subfields";

  // Equal keys keep their record order in both directions.
  Fill({{200, "^aX^b1"}, {200, "^aA"}, {200, "^aX^b2"}, {200, "^aX^b3"}});
  Call("MI200^a");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aA", "^aX^b1", "^aX^b2", "^aX^b3"}));
  Call("MD200^a");
  EXPECT_EQ(Values(200), (std::vector<std::string>{"^aX^b1", "^aX^b2", "^aX^b3", "^aA"}));
  // Sorting a tag the record does not have must leave the other fields alone.
  Fill({{300, "x"}});
  Call("MI200");
  EXPECT_EQ(Values(300), (std::vector<std::string>{"x"}));
}

TEST_F(UniforShelfTest, SortingNeverWritesPastTheArgument) {
  Fill({{200, "b"}, {200, "a"}});
  // U+023F upper-cases to a longer UTF-8 sequence; the argument buffer is
  // exactly as large as the text.
  std::string text = "MI200^";
  for (int i = 0; i < 20; ++i) text += "\xC8\xBF";
  // The copy has 46 bytes of text and a terminator, with no spare room. U+023F takes two bytes and
  // its capital U+2C7E three, so upper-casing the 20 codes in place would need 20 bytes more. A
  // separate heap block lets a memory checker see such a write.
  char* arg = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(arg, text.c_str(), text.size() + 1);
  char* out = static_cast<char*>(std::malloc(1));
  out[0] = '\0';
  int outCap = 0;
  EXPECT_EQ(fmt_64::UNIFOR(space(), 0, 0, 0, 0, arg, static_cast<int>(text.size()), out, outCap), 0);
  std::free(arg);
  std::free(out);
  EXPECT_EQ(Values(200), (std::vector<std::string>{"b", "a"})) << "no subfield with that code: equal keys";
}

TEST_F(UniforShelfTest, ReplacingField991) {
  // The old 991 fields are removed and one new field is added at the end for each non-empty line,
  // so field 100 becomes the first. Both CRLF and bare line feeds divide lines, and "+M" without
  // text just removes the old fields.
  Fill({{991, "old"}, {100, "a"}, {991, "old2"}});
  Call("+Mfirst line\r\nsecond line");
  EXPECT_EQ(Values(991), (std::vector<std::string>{"first line", "second line"}));
  EXPECT_EQ(kavro_32::Kavrofldtag(space(), 0, 1), 100);
  Call("+Ma\n\nb");
  EXPECT_EQ(Values(991), (std::vector<std::string>{"a", "b"})) << "empty lines add nothing";
  Call("+M");
  EXPECT_TRUE(Values(991).empty());
}

// Random records for "+@": heads and subfields with quotes, backslashes,
// control bytes, Cyrillic and repeated codes.
struct Sub {
  // One expected key and value of the JSON, in the order written to the field. Text before the
  // first mark is stored with the key "*".
  std::string key, value;
};
// One field of the expected record. Its occurrence number is not kept here; it is counted again
// when the results are compared.
struct Occurrence {
  int tag;
  std::vector<Sub> subs;
};

// Each record is built twice, as shelf fields and as a list of expected subfields. The JSON of all
// records goes to Python in one run, which parses it and prints tag, occurrence, key and value,
// with a line "end" after each record. The fixed seed lets a failing record number be reproduced.
TEST_F(UniforShelfTest, JsonOfRandomRecordsParsesInPython) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  std::mt19937 rng(4242);
  // No piece contains "^", since a mark inside a value would start another subfield that the
  // expected list does not know.
  static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "\x01", "\x1F", "\t", "\r", "\n",
                                                  "\xD0\x96", "\xD1\x8F", "{", "}", ":", ",", "7", "/"};
  // "a" is listed twice to make repeated codes frequent, and "*" can collide with the key used for
  // the head. Such pairs must survive as separate entries.
  static const std::vector<std::string> codes = {"a", "b", "a", "Z", "1", "\"", "\\", "\x02", "\xD0\x96", "*"};
  auto text = [&] {
    std::string t;
    // At least one piece is taken, so a value is never empty. An empty one would be left out of
    // the JSON but still stand in the expected list.
    const size_t n = 1 + rng() % 6;
    for (size_t i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    return t;
  };
  std::vector<std::vector<Occurrence>> expected;
  std::string lines;
  for (int r = 0; r < 2000; ++r) {
    Fields fields;
    // Collects the same fields by tag, because the JSON is ordered by tag while the shelf keeps
    // the random order.
    std::map<int, std::vector<std::vector<Sub>>> byTag;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      const int tag = 1 + static_cast<int>(rng() % 4) * 100;
      std::vector<Sub> subs;
      std::string value;
      if (rng() % 2) {
        const std::string head = text();
        value += head;
        subs.push_back({"*", head});
      }
      // Without a head at least one subfield is added. Otherwise the field would be empty and
      // missing from the JSON, and the later occurrences of its tag would be compared with the
      // wrong numbers.
      const int count = static_cast<int>(rng() % 4) + (subs.empty() ? 1 : 0);
      for (int k = 0; k < count; ++k) {
        const std::string code = codes[rng() % codes.size()], v = text();
        value += "^" + code + v;
        subs.push_back({code, v});
      }
      fields.emplace_back(tag, value);
      byTag[tag].push_back(subs);
    }
    std::vector<Occurrence> record;
    for (const auto& [tag, occs] : byTag)
      for (const auto& subs : occs) record.push_back({tag, subs});
    expected.push_back(record);
    Fill(fields);
    // Hex keeps one record on one line, although the texts contain line breaks and control bytes.
    lines += pfttest::ToHex(Call("+@")) + "\n";
  }
  pfttest::WriteFile(dir.file("in"), lines);
  std::string parsed;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"json", dir.file("in")},
                                 &parsed))
      << parsed;
  std::istringstream in(parsed);
  std::string line;
  // An empty value is sent as "-" because reading with ">>" would skip a missing column and shift
  // the ones after it.
  auto field = [](const std::string& hex) { return hex == "-" ? std::string() : pfttest::FromHex(hex); };
  for (size_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    // Lists of tuples are compared, not maps, so the order and the repeated keys are checked too.
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> got, want;
    while (std::getline(in, line) && line != "end") {
      std::istringstream parts(line);
      std::string t, o, k, v;
      parts >> t >> o >> k >> v;
      got.emplace_back(field(t), field(o), field(k), field(v));
    }
    std::map<int, int> occ;
    for (const Occurrence& o : expected[r]) {
      const int number = occ[o.tag]++;
      for (const Sub& s : o.subs) want.emplace_back(std::to_string(o.tag), std::to_string(number), s.key, s.value);
    }
    ASSERT_EQ(got, want);
  }
}

// ---- a real database -------------------------------------------------------

class UniforDatabaseTest : public kavrotest::SharedFolderTest {
 protected:
  // The database is built once and shared by the tests of this suite. The MFNs follow from the
  // order of the writes, so inserting a record here would change the numbers used below. The lock
  // on MFN 3 is left in place on purpose; the status tests depend on it.
  static void SetUpTestSuite() {
    SharedFolderTest::SetUpTestSuite();
    const std::string path = kavrotest::CreateDb(root(), "recs");
    auto app = pfttest::MakeApp();
    pfttest::SpacePtr w = pfttest::OpenDb(app.get(), path, 1, kavrotest::kWriteMode);
    if (!w) throw std::runtime_error("cannot open");
    pfttest::WriteRecord(w.get(), {{100, "a"}, {200, "x"}, {200, "y"}, {300, "z"}});  // MFN 1
    pfttest::WriteRecord(w.get(), {{100, "gone"}}, true);                              // MFN 2, deleted
    pfttest::WriteRecord(w.get(), {{100, "locked"}});                                  // MFN 3
    if (kavro_32::KavroRecLock0(w.get(), 0, 3) != kOk) throw std::runtime_error("lock");
  }
  // Every test opens the shared files with a context and space of its own, so shelf edits and
  // options stay within that test.
  void SetUp() override {
    app_ = pfttest::MakeApp();
    space_ = pfttest::OpenDb(app_.get(), root() + "/recs");
    ASSERT_TRUE(space_);
  }
  std::string Call(const std::string& arg, int shelf = 0, int repeat = 0) {
    return CallUnifor(space(), arg, shelf, repeat).text;
  }
  kavro_01::TKavroSpace* space() { return space_.get(); }

  pfttest::AppPtr app_;
  pfttest::SpacePtr space_;
};

TEST_F(UniforDatabaseTest, StatusOfShelfZero) {
  // Reading a deleted record returns its own code but still fills the shelf. Shelf 1 gets a live
  // record, so a "+60" that looked at the calling shelf would give "1" instead of "0".
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 2), kRecordDeleted);
  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 1), kOk);
  // The format runs on shelf 1; "+6" always tests shelf 0.
  EXPECT_EQ(CallUnifor(space(), "+60", 1).text, "0");
  EXPECT_EQ(Call("+62"), "1");
  EXPECT_EQ(Call("+61"), "1") << "written records are not actualised";
  EXPECT_EQ(Call("+63"), "") << "not a plus database";
  EXPECT_EQ(Call("+64"), "");
  kavro_32::Kavrorecactualize(space(), 0);
  EXPECT_EQ(Call("+61"), "0");
  // For "+60" a "1" means not deleted, for "+62" not locked. The locked record therefore gives the
  // opposite of the deleted one in both.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 3), kOk);
  EXPECT_EQ(CallUnifor(space(), "+62", 1).text, "0") << "locked";
  EXPECT_EQ(CallUnifor(space(), "+60", 1).text, "1");
  // The status word of "+0": locked 0x40 and not actualised 8.
  EXPECT_EQ(Call("+0").substr(0, 8), "0\r3#72\r0");
  // Reading MFN 2 again brings the not-actualised 8 back, so the call above had changed the shelf
  // copy and not the stored record. The status 9 is that 8 plus 1 for the deletion.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 2), kRecordDeleted);
  EXPECT_EQ(Call("+0").substr(0, 7), "0\r2#9\r0");
}

TEST_F(UniforDatabaseTest, GuidLineFollowsTheGuidOption) {
  const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 1), kOk);
  EXPECT_EQ(Call("+0").find("2147483647#"), std::string::npos) << "an ordinary database keeps no GUIDs";
  // The GUID is set on the shelf and not written to the database. Its line must stand between the
  // version line and the first field, which the searched text checks by including both neighbours.
  app_->guidOption = 1;
  ASSERT_EQ(kavro_32::KavroSetGuid(space(), 0, guid.c_str()), kOk);
  EXPECT_NE(Call("+0").find("\r0#1\r2147483647#" + guid + "\r100#a\r"), std::string::npos);
  EXPECT_EQ(Call("+@").find(guid), std::string::npos) << "\"+@\" has no GUID line";
  app_->guidOption = 2;
  space()->isPlus = true;
  EXPECT_EQ(Call("+0").find("2147483647#"), std::string::npos) << "option 2 never writes one";
  space()->isPlus = false;
}

TEST_F(UniforDatabaseTest, FieldsOfShelfZeroWhileTheFormatRunsOnShelfOne) {
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 1), kOk);
  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 3), kOk);
  // MFN 1 holds 100, 200, 200, 300, so pass 4 gives tag 300 and pass 2 the text "x". Shelf 1 has a
  // single field and could supply neither.
  EXPECT_EQ(CallUnifor(space(), "+4T0", 1, 4).text, "300");
  EXPECT_EQ(CallUnifor(space(), "+4F0", 1, 2).text, "x");
  // The group repeats while v100 of shelf 1 has an occurrence, which is once, so "+4F1" runs for
  // pass 1 and gives the field with the lowest tag on shelf 0.
  const std::string out = pfttest::Run(space(), "(if p(v100) then &uf('+4F1') fi),'|',v100", 1, kTag).text;
  EXPECT_EQ(out, "a|locked") << "the format reads shelf 1, \"+4\" shelf 0";
}

TEST_F(UniforDatabaseTest, NextMfnPadded) {
  // Three records: the next MFN is 4.
  struct Case {
    const char* arg;
    int code;
    const char* expected;
  } cases[] = {
      {"2", 0, "0000000004"}, {"25", 0, "00004"}, {"21", 0, "4"}, {"20", 0, ""},
      {"2x", 0, "0000000004"}, {"2-1", -1, ""},   {"252", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto r = CallUnifor(space(), c.arg);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.expected);
  }
  // 51 is the widest result accepted: 50 zeros and the digit 4. Width 52 already fails in the
  // table above.
  EXPECT_EQ(Call("251"), std::string(50, '0') + "4");
}

TEST_F(UniforDatabaseTest, WhatChanged) {
  const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}-(.*)");
  // The result starts with the time of day, which differs between runs, so it is cut off. Output
  // in any other form comes back in angle brackets and cannot equal an expected text by accident.
  auto changes = [&](int shelf) {
    const std::string out = Call("+?", shelf);
    std::smatch m;
    return std::regex_match(out, m, stamp) ? m[1].str() : "<" + out + ">";
  };
  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 1), kOk);
  EXPECT_EQ(Call("+?", 1), "") << "unchanged";

  // The record is 100, 200, 200, 300, so field 3 is the second 200. A change is reported as tag,
  // underscore and occurrence.
  kavro_32::Kavrofldrep(space(), 1, 3, "Y");  // the second 200
  EXPECT_EQ(changes(1), "200_2");

  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 1), kOk);
  kavro_32::Kavrofldrep(space(), 1, 4, nullptr);  // 300 goes
  // The new field is added last but reported first, as the changes are listed by tag. Added and
  // removed fields look alike in the list.
  kavro_32::Kavrofldadd(space(), 1, 10, 0, "new");
  EXPECT_EQ(changes(1), "10_1;300_1");

  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 1), kOk);
  kavro_32::Kavrofldrep(space(), 1, 1, nullptr);  // 100 moves to the end
  kavro_32::Kavrofldadd(space(), 1, 100, 0, "a");
  EXPECT_EQ(Call("+?", 1), "") << "a moved field is no change";

  // The caller's shelf + 2 is left alone.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 3, 3), kOk);
  // Shelf 1 still holds the record whose field 100 was moved. Just the new field 500 is reported,
  // which shows again that the move does not count.
  kavro_32::Kavrofldadd(space(), 1, 500, 0, "q");
  EXPECT_EQ(changes(1), "500_1");
  EXPECT_STREQ(kavro_32::Kavrofield(space(), 3, 1, ""), "locked");

  // A deleted record is compared like any other.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 0, 2), kRecordDeleted);
  kavro_32::Kavrofldrep(space(), 0, 1, "back");
  EXPECT_EQ(changes(0), "100_1");

  // A new record has no stored version; an MFN beyond the file reads nothing.
  pfttest::FillShelf(space(), 0, {{100, "n"}});
  EXPECT_EQ(Call("+?"), "");
  // With an MFN of 99 in a file of three records the comparison has nothing to read, and the
  // result is empty instead of a list of every field.
  kavro_32::Kavrochangemfn(space(), 0, 99);
  EXPECT_EQ(Call("+?"), "") << "the stored version cannot be read";
}

}  // namespace
