// Terms and postings that the field-selection table gives for one record.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "words.h"
#include "recif_fixture.h"

namespace {

using recif_test::Fields;
using recif_test::IndexDb;

// The four posting words are filled in Run as MFN, the id of the table line, the occurrence number
// and the position within that occurrence.
struct Term {
  std::string text;
  std::array<uint32_t, 4> posting;
  bool operator==(const Term& o) const { return text == o.text && posting == o.posting; }
};
// GoogleTest finds this operator by the type's namespace and prints readable terms when a
// comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Term& t) {
  return os << t.text << " " << t.posting[0] << "/" << t.posting[1] << "/" << t.posting[2] << "/" << t.posting[3];
}

// Keeps all eight posting words, since full-text terms use the last four; for ordinary terms Run
// requires those to be zero.
struct FullTextTerm {
  std::string text;
  std::array<uint32_t, 8> posting;
  bool operator==(const FullTextTerm& o) const { return text == o.text && posting == o.posting; }
};
std::ostream& operator<<(std::ostream& os, const FullTextTerm& t) {
  os << t.text;
  for (uint32_t w : t.posting) os << " " << w;
  return os;
}

// Set on the record after its fields are added; expected postings carry it in word 1, and
// full-text postings in words 1 to 3.
constexpr int kMfn = 7;

// GoogleTest builds a new fixture for each test, so flags set on the space, such as deflex or
// isPlus, don't reach other tests. Within one test they stay set across calls of Run.
class FstApplyTest : public ::testing::Test {
 protected:
  using Lines = std::vector<std::pair<int, std::pair<int, std::string>>>;

  // Runs the given table lines ("tag method format" already split) over a
  // record with these fields, MFN kMfn, in shelf 0. Full-text terms, which
  // only a plus database makes, go to `fullText` when it is given.
  std::vector<Term> Run(const Lines& lines, const Fields& fields, bool old = false,
                        const recif::KavroaRecTermParams* params = nullptr,
                        std::vector<FullTextTerm>* fullText = nullptr, int* fstError = nullptr) {
    // The two lists run in parallel: entry i of fstMethods is the method of the format at entry i
    // of fstLines, whose object number is the line id. Both must be cleared and filled together,
    // or a later Run in the same test would pair formats with the wrong methods.
    auto* space = db_.space();
    space->fstLines->Clear();
    space->fstMethods->Clear();
    for (const auto& l : lines) {
      space->fstLines->AddObject(l.second.second.c_str(), l.first);
      space->fstMethods->Add(l.second.first);
    }
    // Starting a new record keeps the fields of an earlier Run out of this one; otherwise repeated
    // cases over the same record would see extra occurrences.
    kavro_32::Kavronewrec(space, 0);
    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space, 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    kavro_32::Kavrochangemfn(space, 0, kMfn);

    recif::RecIfContext ctx;
    // EXPECT is used because an ASSERT macro returns without a value, which doesn't compile in a
    // function that returns a vector.
    EXPECT_TRUE(recif::IfUpdateGetMem_new(&ctx, db_.app()));
    recif::MyKavroRecTerm(&ctx, space, 0, ctx.newTerms, ctx.ftNewTerms, ctx.postings, ctx.ftPostings, old, params);
    // A caller that passes fstError checks the code itself; for the others any code but 0 fails
    // the test.
    if (fstError != nullptr) {
      *fstError = ctx.fstError;
    } else {
      EXPECT_EQ(ctx.fstError, 0);
    }
    std::vector<Term> out;
    for (int i = 0; i < ctx.newTerms->GetCount(); ++i) {
      // A term's object number is the index of its posting, so postings must be looked up through
      // it and not by the term's own position i.
      const int idx = ctx.newTerms->GetNumObject(i);
      const auto p = ctx.postings->Get(idx);
      EXPECT_EQ(ctx.postings->GetObject(idx), old ? 1 : 0);
      // The parentheses around the arrays are needed: the preprocessor would otherwise split the
      // macro arguments at the commas inside the angle brackets and braces.
      EXPECT_EQ((std::array<uint32_t, 4>{p.word5, p.word6, p.word7, p.word8}), (std::array<uint32_t, 4>{}));
      out.push_back({ctx.newTerms->Get(i), {p.mfn, p.tag, p.occ, p.cnt}});
    }
    // The vector is cleared first so that a caller can reuse it between runs. Without a vector,
    // any full-text term is a failure, so a test can't get them unnoticed.
    if (fullText != nullptr) {
      fullText->clear();
      for (int i = 0; i < ctx.ftNewTerms->GetCount(); ++i) {
        const int idx = ctx.ftNewTerms->GetNumObject(i);
        const auto p = ctx.ftPostings->Get(idx);
        EXPECT_EQ(ctx.ftPostings->GetObject(idx), old ? 1 : 0);
        fullText->push_back({ctx.ftNewTerms->Get(i), {p.mfn, p.tag, p.occ, p.cnt, p.word5, p.word6, p.word7, p.word8}});
      }
    } else {
      EXPECT_EQ(ctx.ftNewTerms->GetCount(), 0);
    }
    // The lists belong to the work area, so terms and postings are copied into out and fullText
    // before it is released.
    recif::IfUpdateFreeMem_new(&ctx);
    return out;
  }

  // Must be declared before db_, whose initializer uses its path. Members are destroyed in reverse
  // order, so the database goes before its directory.
  testutil::TempDir dir_;
  IndexDb db_{dir_.path(), "cat", {}, {"THE", "И"}};
};

// Each case is a table of one line with id 1, which is why the second posting word is 1
// throughout.
TEST_F(FstApplyTest, EveryMethodGivesItsTermsAndPostings) {
  const Fields record = {{200, "Война и мир"},
                         {200, "Анна Каренина"},
                         {700, "Толстой, Лев"},
                         {611, "<alpha> and <beta><>"},
                         {612, "/x//y/"},
                         {900, "The Lord"}};
  struct Case {
    const char* name;
    int method;
    std::string format;
    std::vector<Term> terms;
  };
  // Dropped items can still use up a number. In "Война и мир" the stop word И is position 2, so
  // МИР gets 3; in 'A%%B' the empty occurrence is 2, so B gets 3. For the prefix methods the first
  // character is the delimiter and the prefix runs to its next appearance: '/A=/' gives "A=".
  const std::vector<Case> cases = {
      {"lines, one per occurrence", 0, "(v200'%')",
       {{"ВОЙНА И МИР", {kMfn, 1, 1, 1}}, {"АННА КАРЕНИНА", {kMfn, 1, 2, 1}}}},
      {"lines of one occurrence", 0, "'abc'/'def'", {{"ABC", {kMfn, 1, 1, 1}}, {"DEF", {kMfn, 1, 1, 2}}}},
      {"empty occurrences count", 0, "'A%%B'", {{"A", {kMfn, 1, 1, 1}}, {"B", {kMfn, 1, 3, 1}}}},
      {"nothing after a final separator", 0, "'A%'", {{"A", {kMfn, 1, 1, 1}}}},
      {"a line that is a stop word (a format text in UTF-8)", 0, "!'и'/'мир'", {{"МИР", {kMfn, 1, 1, 2}}}},
      {"method 1 makes no terms", 1, "v200", {}},
      {"angle brackets", 2, "v611",
       {{"ALPHA", {kMfn, 1, 1, 1}}, {"BETA", {kMfn, 1, 1, 2}}}},  // the empty pair takes position 3
      {"slashes", 3, "v612", {{"X", {kMfn, 1, 1, 1}}, {"Y", {kMfn, 1, 1, 2}}}},
      {"words with stop words", 4, "(v200'%')",
       {{"ВОЙНА", {kMfn, 1, 1, 1}}, {"МИР", {kMfn, 1, 1, 3}}, {"АННА", {kMfn, 1, 2, 1}},
        {"КАРЕНИНА", {kMfn, 1, 2, 2}}}},
      {"a prefix before every bracketed word", 6, "'!K=!',v611",
       {{"K=ALPHA", {kMfn, 1, 1, 1}}, {"K=BETA", {kMfn, 1, 1, 2}}}},
      {"no prefix head gives nothing", 6, "v611", {}},
      {"prefixed slashes", 7, "'/S=/',v612", {{"S=X", {kMfn, 1, 1, 1}}, {"S=Y", {kMfn, 1, 1, 2}}}},
      {"prefixed words; the prefix never makes a stop word", 8, "'/A=/',v700,'%',v900",
       {{"A=ТОЛСТОЙ", {kMfn, 1, 1, 1}}, {"A=ЛЕВ", {kMfn, 1, 1, 2}}, {"A=LORD", {kMfn, 1, 2, 2}}}},
      {"too short for a prefix head", 8, "'/A'", {}},
      {"a Cyrillic delimiter is a whole letter", 8, "!'ЖК=Ж',v900", {{"К=LORD", {kMfn, 1, 1, 2}}}},
      {"a four-byte delimiter is a whole character", 8, "!'\xF0\x9F\x98\x80К=\xF0\x9F\x98\x80',v900",
       {{"К=LORD", {kMfn, 1, 1, 2}}}},
      {"method 5 needs a plus database", 5, "'/T=/',v200", {}},
      {"method 9 documents index nothing yet", 9, "'/F=/doc.pdf'", {}},
      {"methods above 9 index nothing", 10, "v200", {}},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, as the cases share one assertion line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({{1, {c.method, c.format}}}, record), c.terms);
  }
}

TEST_F(FstApplyTest, LineIdsOccurrencesAndOldVersionMark) {
  const Fields record = {{10, "a"}, {10, "b"}, {20, "c"}};
  // The posting takes the line ids 910 and 920, not the field tags 10 and 20. Occurrences are
  // counted afresh for each line, so C is 1 again. Passing true makes Run expect the mark 1 on
  // each posting.
  const auto terms = Run({{910, {0, "(v10'%')"}}, {920, {0, "v20"}}}, record, true);
  EXPECT_EQ(terms, (std::vector<Term>{{"A", {kMfn, 910, 1, 1}}, {"B", {kMfn, 910, 2, 1}}, {"C", {kMfn, 920, 1, 1}}}));
}

TEST_F(FstApplyTest, TermsAreCutAtACharacterBoundary) {
  std::string cyrillic;
  // Each letter is two bytes in UTF-8, so byte limits and letter counts differ.
  for (int i = 0; i < 150; ++i) cyrillic += "Ж";  // 300 bytes
  const std::string latin(300, 'a');
  struct Case {
    const char* name;
    int method;
    const char* format;
    std::string value;
    std::string term;
  };
  // A term holds at most 253 bytes here. 126 two-byte letters take 252, and a 127th would need
  // 254, so it is left out whole. The prefix "P=" uses 2 bytes and leaves 251: 251 Latin letters,
  // or 125 Cyrillic ones in 250 bytes.
  const Case cases[] = {
      {"two-byte letters: 126 whole ones", 0, "v1", cyrillic, cyrillic.substr(0, 252)},
      {"one-byte letters", 0, "v1", latin, std::string(253, 'A')},
      {"the prefix counts", 8, "'/P=/',v1", latin, "P=" + std::string(251, 'A')},
      {"a prefixed Cyrillic word", 8, "'/P=/',v1", cyrillic, "P=" + cyrillic.substr(0, 250)},
      {"a field longer than the format buffer", 4, "v1", std::string(100000, 'b'), std::string(253, 'B')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto terms = Run({{1, {c.method, c.format}}}, {{1, c.value}});
    // ASSERT stops the test here, so terms[0] is never read from an empty vector.
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].text, c.term);
    EXPECT_LE(terms[0].text.size(), static_cast<size_t>(backup::kMaxTermBytes));
  }
}

TEST_F(FstApplyTest, InvalidUtf8AndBlankWordsAreDropped) {
  // The byte C3 opens a two-byte character that never ends, so the first occurrence is invalid.
  // The dropped first and second occurrences still count: X, trimmed of its spaces, is in
  // occurrence 3.
  const auto terms = Run({{1, {0, "(v1'%')"}}}, {{1, "ok\xC3"}, {1, "   "}, {1, " x "}});
  EXPECT_EQ(terms, (std::vector<Term>{{"X", {kMfn, 1, 3, 1}}}));

  // The word methods: a bad word is dropped where it stands, and a bad
  // prefix drops every word it would head.
  struct Case {
    const char* name;
    int method;
    std::string value;
    std::vector<Term> terms;
  };
  // The bad word keeps its position, so LORD is 2. In the last case D0 96 would be one letter, but
  // the delimiter stands between its bytes and leaves the prefix ending in half a character.
  const std::vector<Case> cases = {
      {"a bad word among words", 4, "ok\xC3 lord", {{"LORD", {kMfn, 1, 1, 2}}}},
      {"a good prefix", 8, "/A=/ok lord", {{"A=OK", {kMfn, 1, 1, 1}}, {"A=LORD", {kMfn, 1, 1, 2}}}},
      {"a bad prefix", 8, "/A\xC3/ok lord", {}},
      {"a prefix cut inside a character", 8, "/A\xD0/\x96ok", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The format is plain v1, so prefix and words both come from the field value, which lets the
    // cases put broken bytes in either.
    EXPECT_EQ(Run({{1, {c.method, "v1"}}}, {{1, c.value}}), c.terms);
  }
}

TEST_F(FstApplyTest, EndingsAreStrippedWhenTheDatabaseAsks) {
  // Run doesn't reset this flag, so it holds for both runs below.
  db_.space()->deflex = true;
  const auto terms = Run({{1, {4, "v1"}}}, {{1, "Книгами читателей"}});
  EXPECT_EQ(terms, (std::vector<Term>{{"КНИГ", {kMfn, 1, 1, 1}}, {"ЧИТАТЕЛ", {kMfn, 1, 1, 2}}}));
  // The stem follows the prefix; the words of other methods keep their endings.
  EXPECT_EQ(Run({{1, {8, "'/K=/',v1"}}, {2, {0, "v1"}}}, {{1, "Книгами читателей"}}),
            (std::vector<Term>{{"K=КНИГ", {kMfn, 1, 1, 1}},
                               {"K=ЧИТАТЕЛ", {kMfn, 1, 1, 2}},
                               {"КНИГАМИ ЧИТАТЕЛЕЙ", {kMfn, 2, 1, 1}}}));
}

TEST_F(FstApplyTest, FullTextWordsOfAPlusDatabase) {
  db_.space()->isPlus = true;
  // In the first occurrence ВОЙНА is 1, И is skipped, МИР is 2, the full stop takes 3 and ТОЛСТОЙ
  // is 4, while the word count is 3. Positions start again at 1 in the second occurrence.
  const Fields record = {{200, "Война и мир. Толстой"}, {200, "Анна Каренина"}};
  const Lines lines = {{1, {5, "'/T=/',(v200'%')"}}, {2, {0, "'plain'"}}};
  const std::vector<Term> ordinary = {{"PLAIN", {kMfn, 2, 1, 1}}};
  // Word 5 is the number of words of the occurrence; stop words take no
  // position, a sentence end takes one.
  const std::vector<FullTextTerm> fullText = {
      {"T=ВОЙНА", {kMfn, kMfn, kMfn, 1, 3, 0, 1, 1}},    {"T=МИР", {kMfn, kMfn, kMfn, 2, 3, 0, 1, 2}},
      {"T=ТОЛСТОЙ", {kMfn, kMfn, kMfn, 4, 3, 0, 1, 4}},  {"T=АННА", {kMfn, kMfn, kMfn, 1, 2, 0, 1, 1}},
      {"T=КАРЕНИНА", {kMfn, kMfn, kMfn, 2, 2, 0, 1, 2}},
  };
  std::vector<FullTextTerm> got;
  EXPECT_EQ(Run(lines, record, false, nullptr, &got), ordinary);
  EXPECT_EQ(got, fullText);
  EXPECT_EQ(Run(lines, record, true, nullptr, &got), ordinary);  // old version: every posting marked 1
  EXPECT_EQ(got, fullText);

  recif::KavroaRecTermParams skip;
  skip.skipFullText = true;
  // Skipping full text leaves the ordinary terms of the same table unchanged.
  EXPECT_EQ(Run(lines, record, false, &skip, &got), ordinary);
  EXPECT_TRUE(got.empty());

  // Without full-text lists (the short form) the full-text words are dropped.
  recif::RecIfContext ctx;
  ASSERT_TRUE(recif::IfUpdateGetMem_new(&ctx, db_.app()));
  // Works on the table and record that the last Run left in the space. This overload takes no
  // full-text lists, and those of the work area must stay empty.
  recif::MyKavroRecTerm(&ctx, db_.space(), 0, ctx.newTerms, ctx.postings, false);
  ASSERT_EQ(ctx.newTerms->GetCount(), 1);
  EXPECT_STREQ(ctx.newTerms->Get(0), "PLAIN");
  EXPECT_EQ(ctx.ftNewTerms->GetCount(), 0);
  EXPECT_EQ(ctx.ftPostings->GetCount(), 0);
  recif::IfUpdateFreeMem_new(&ctx);
}

TEST_F(FstApplyTest, ImageWordsOfAJpgDocument) {
  const Fields record = {{953, "10,20,30,40 Солнце"}, {953, "1,2,3 the"}, {953, "nospace"}, {953, "5,6,7,8 луна"}};
  const auto terms = Run({{1, {9, "'/I=/pic.jpg'"}}}, record);
  // Posting words 2 and 3 hold the four numbers in pairs, first + second * 65536, negated modulo
  // 2^32. For 10,20 that is 1310730, stored as 4293656566. Unsigned subtraction wraps by
  // definition, so the expected value is exact.
  const uint32_t w2 = 0u - (10u + 20u * 65536u);
  const uint32_t w3 = 0u - (30u + 40u * 65536u);
  // Word 4 numbers the image words. ЛУНА stands in the fourth field but gets 3, so just one of the
  // two dropped fields before it takes a number.
  EXPECT_EQ(terms, (std::vector<Term>{{"I=СОЛНЦЕ", {kMfn, w2, w3, 1}},
                                      {"I=ЛУНА", {kMfn, 0u - (5u + 6u * 65536u), 0u - (7u + 8u * 65536u), 3}}}));
}

TEST_F(FstApplyTest, MethodFilterSkipsLines) {
  recif::KavroaRecTermParams onlyFullText;
  onlyFullText.methodFilter = 2;
  // The formats are literals and would give terms even from this empty record, so the empty result
  // comes from the filter: value 2 drops methods 0 and 4, while value 1 below keeps method 0.
  EXPECT_TRUE(Run({{1, {0, "'abc'"}}, {2, {4, "'def'"}}}, {}, false, &onlyFullText).empty());
  recif::KavroaRecTermParams noFullText;
  noFullText.methodFilter = 1;
  EXPECT_EQ(Run({{1, {0, "'abc'"}}, {2, {9, "'/P=/x.jpg'"}}}, {}, false, &noFullText),
            (std::vector<Term>{{"ABC", {kMfn, 1, 1, 1}}}));
}

// A line whose format fails gives none of its output as terms, however
// much it wrote before the error, and the first failure is reported.
TEST_F(FstApplyTest, AFailingLineGivesNoTermsAndReportsItsCode) {
  const Fields record = {{10, "alpha"}, {20, "beta"}};
  const Lines lines = {{1, {0, "v10"}},
                       {2, {0, "'x',f(1/0,0,0)"}},  // writes "x" and a number before 62
                       {3, {0, "v20,'%','y',x"}},   // a stray x: 99 after two occurrences
                       {4, {4, "v20"}}};
  int fstError = -1;
  EXPECT_EQ(Run(lines, record, false, nullptr, nullptr, &fstError),
            (std::vector<Term>{{"ALPHA", {kMfn, 1, 1, 1}}, {"BETA", {kMfn, 4, 1, 1}}}));
  EXPECT_EQ(fstError, 62);

  struct Case {
    const char* name;
    std::string format;
    int code;
  };
  const Case cases[] = {
      {"unexpected character", "v10,{", 99},
      {"missing format file", "@nosuch", -5555},
      {"number out of range", "'n',f(1E99)", 103},
      {"padding past the output limit", "v10,f(1,99999999,0)", 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset to a value that none of the cases expects, so a code from an earlier case can't pass
    // for this one.
    fstError = -1;
    EXPECT_TRUE(Run({{1, {0, c.format}}}, record, false, nullptr, nullptr, &fstError).empty());
    EXPECT_EQ(fstError, c.code);
  }

  // Only the first failure is kept, also across the runs of one work area.
  auto* space = db_.space();
  recif::RecIfContext ctx;
  ASSERT_TRUE(recif::IfUpdateGetMem_new(&ctx, db_.app()));
  recif::MyKavroRecTerm(&ctx, space, 0, ctx.newTerms, ctx.postings, false);  // the table of the last case
  EXPECT_EQ(ctx.fstError, 56);
  space->fstLines->Clear();
  space->fstMethods->Clear();
  // On its own this format gives 99, as in the first case above, so the 56 expected after the
  // second run can only be the code kept from the first.
  space->fstLines->AddObject("v10,{", 1);
  space->fstMethods->Add(0);
  recif::MyKavroRecTerm(&ctx, space, 0, ctx.oldTerms, ctx.postings, true);
  EXPECT_EQ(ctx.fstError, 56);
  EXPECT_EQ(ctx.newTerms->GetCount() + ctx.oldTerms->GetCount(), 0);
  recif::IfUpdateFreeMem_new(&ctx);
}

// Terms that a host hands in (a host function of a line's format) or that
// a record holds as image words are cut by the rule of every other term.
TEST_F(FstApplyTest, TermsFromTheHostAndImageWordsAreCut) {
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "Ё";  // 400 bytes
  // A lambda without captures converts to a plain function pointer, so the text comes in through
  // the user pointer. The name is compared in upper case although the formats write &long.
  app::ExtFuncHook* hook = [](void* user, kavro_01::TKavroSpace*, int, int, std::string_view name, std::string&,
                              std::string& result, bool& handled) {
    if (name == "LONG") result = *static_cast<const std::string*>(user);
    handled = true;
  };
  db_.app()->hooks.externalFunction = {hook, &cyrillic};
  const auto hosted = Run({{1, {0, "&long('x')"}}, {2, {8, "'/P=/',&long('x')"}}}, {});
  // The hook points at a local string, while the application object outlives the test body. It is
  // cleared before the ASSERT, which could leave the function early.
  db_.app()->hooks.externalFunction = {};
  ASSERT_EQ(hosted.size(), 2u);
  // The same limits as for field text: 126 letters in 252 bytes, or 125 in 250 after the two-byte
  // prefix.
  EXPECT_EQ(hosted[0].text, cyrillic.substr(0, 252));
  EXPECT_EQ(hosted[1].text, "P=" + cyrillic.substr(0, 250));

  const auto images = Run({{1, {9, "'/I=/pic.jpg'"}}}, {{953, "1,2,3,4 " + cyrillic}});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].text, "I=" + cyrillic.substr(0, 250));
}

}  // namespace
