// Terms and postings that the field-selection table gives for one record.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "backup_words.h"
#include "recif_fixture.h"

namespace {

using recif_test::Fields;
using recif_test::IndexDb;

struct Term {
  std::string text;
  std::array<uint32_t, 4> posting;
  bool operator==(const Term& o) const { return text == o.text && posting == o.posting; }
};
std::ostream& operator<<(std::ostream& os, const Term& t) {
  return os << t.text << " " << t.posting[0] << "/" << t.posting[1] << "/" << t.posting[2] << "/" << t.posting[3];
}

constexpr int kMfn = 7;

class FstApplyTest : public ::testing::Test {
 protected:
  // Runs the given table lines ("tag method format" already split) over a
  // record with these fields, MFN kMfn, in shelf 0.
  std::vector<Term> Run(const std::vector<std::pair<int, std::pair<int, std::string>>>& lines, const Fields& fields,
                        bool old = false, const recif::KavroaRecTermParams* params = nullptr) {
    auto* space = db_.space();
    space->fstLines->Clear();
    space->fstMethods->Clear();
    for (const auto& l : lines) {
      space->fstLines->AddObject(l.second.second.c_str(), l.first);
      space->fstMethods->Add(l.second.first);
    }
    kavro_32::Kavronewrec(space, 0);
    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space, 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    kavro_32::Kavrochangemfn(space, 0, kMfn);

    recif::RecIfContext ctx;
    EXPECT_TRUE(recif::IfUpdateGetMem_new(&ctx, db_.app()));
    recif::MyKavroRecTerm(&ctx, space, 0, ctx.newTerms, ctx.ftNewTerms, ctx.postings, ctx.ftPostings, old, params);
    std::vector<Term> out;
    for (int i = 0; i < ctx.newTerms->GetCount(); ++i) {
      const int idx = ctx.newTerms->GetNumObject(i);
      const auto p = ctx.postings->Get(idx);
      EXPECT_EQ(ctx.postings->GetObject(idx), old ? 1 : 0);
      out.push_back({ctx.newTerms->Get(i), {p.mfn, p.tag, p.occ, p.cnt}});
    }
    EXPECT_EQ(ctx.ftNewTerms->GetCount(), 0);  // an ordinary database has no full-text terms
    recif::IfUpdateFreeMem_new(&ctx);
    return out;
  }

  testutil::TempDir dir_;
  IndexDb db_{dir_.path(), "cat", {}, {"THE", "И"}};
};

TEST_F(FstApplyTest, EveryMethodGivesItsTermsAndPostings) {
  const Fields record = {{200, "Война и мир"},
                         {200, "Анна Каренина"},
                         {700, "Толстой, Лев"},
                         {610, "<alpha> and <beta><>"},
                         {610, "/x//y/"},
                         {900, "The Lord"}};
  struct Case {
    const char* name;
    int method;
    std::string format;
    std::vector<Term> terms;
  };
  const std::vector<Case> cases = {
      {"lines, one per occurrence", 0, "(v200'%')",
       {{"ВОЙНА И МИР", {kMfn, 1, 1, 1}}, {"АННА КАРЕНИНА", {kMfn, 1, 2, 1}}}},
      {"lines of one occurrence", 0, "'abc'/'def'", {{"ABC", {kMfn, 1, 1, 1}}, {"DEF", {kMfn, 1, 1, 2}}}},
      {"empty occurrences count", 0, "'A%%B'", {{"A", {kMfn, 1, 1, 1}}, {"B", {kMfn, 1, 3, 1}}}},
      {"nothing after a final separator", 0, "'A%'", {{"A", {kMfn, 1, 1, 1}}}},
      {"method 1 makes no terms", 1, "v200", {}},
      {"angle brackets", 2, "v610[1]",
       {{"ALPHA", {kMfn, 1, 1, 1}}, {"BETA", {kMfn, 1, 1, 2}}}},  // the empty pair takes position 3
      {"slashes", 3, "v610[2]", {{"X", {kMfn, 1, 1, 1}}, {"Y", {kMfn, 1, 1, 2}}}},
      {"words with stop words", 4, "(v200'%')",
       {{"ВОЙНА", {kMfn, 1, 1, 1}}, {"МИР", {kMfn, 1, 1, 3}}, {"АННА", {kMfn, 1, 2, 1}},
        {"КАРЕНИНА", {kMfn, 1, 2, 2}}}},
      {"a prefix before every bracketed word", 6, "'!K=!',v610[1]",
       {{"K=ALPHA", {kMfn, 1, 1, 1}}, {"K=BETA", {kMfn, 1, 1, 2}}}},
      {"no prefix head gives nothing", 6, "v610[1]", {}},
      {"prefixed slashes", 7, "'/S=/',v610[2]", {{"S=X", {kMfn, 1, 1, 1}}, {"S=Y", {kMfn, 1, 1, 2}}}},
      {"prefixed words; the prefix never makes a stop word", 8, "'/A=/',v700,'%',v900",
       {{"A=ТОЛСТОЙ", {kMfn, 1, 1, 1}}, {"A=ЛЕВ", {kMfn, 1, 1, 2}}, {"A=LORD", {kMfn, 1, 2, 2}}}},
      {"too short for a prefix head", 8, "'/A'", {}},
      {"method 5 needs a plus database", 5, "'/T=/',v200", {}},
      {"method 9 documents index nothing yet", 9, "'/F=/doc.pdf'", {}},
      {"methods above 9 index nothing", 10, "v200", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({{1, {c.method, c.format}}}, record), c.terms);
  }
}

TEST_F(FstApplyTest, LineIdsOccurrencesAndOldVersionMark) {
  const Fields record = {{10, "a"}, {10, "b"}, {20, "c"}};
  const auto terms = Run({{910, {0, "(v10'%')"}}, {920, {0, "v20"}}}, record, true);
  EXPECT_EQ(terms, (std::vector<Term>{{"A", {kMfn, 910, 1, 1}}, {"B", {kMfn, 910, 2, 1}}, {"C", {kMfn, 920, 1, 1}}}));
}

TEST_F(FstApplyTest, TermsAreCutAtACharacterBoundary) {
  std::string longWord;
  for (int i = 0; i < 150; ++i) longWord += "Ж";  // 300 bytes
  const auto terms = Run({{1, {0, "v1"}}}, {{1, longWord}});
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].text.size(), 252u);  // 126 whole letters
  EXPECT_LE(terms[0].text.size(), static_cast<size_t>(backup::kMaxTermBytes));
}

TEST_F(FstApplyTest, InvalidUtf8AndBlankWordsAreDropped) {
  const auto terms = Run({{1, {0, "(v1'%')"}}}, {{1, "ok\xC3"}, {1, "   "}, {1, " x "}});
  EXPECT_EQ(terms, (std::vector<Term>{{"X", {kMfn, 1, 3, 1}}}));
}

TEST_F(FstApplyTest, EndingsAreStrippedWhenTheDatabaseAsks) {
  db_.space()->deflex = true;
  const auto terms = Run({{1, {4, "v1"}}}, {{1, "Книгами читателей"}});
  EXPECT_EQ(terms, (std::vector<Term>{{"КНИГ", {kMfn, 1, 1, 1}}, {"ЧИТАТЕЛ", {kMfn, 1, 1, 2}}}));
}

TEST_F(FstApplyTest, ImageWordsOfAJpgDocument) {
  const Fields record = {{953, "10,20,30,40 Солнце"}, {953, "1,2,3 the"}, {953, "nospace"}, {953, "5,6,7,8 луна"}};
  const auto terms = Run({{1, {9, "'/I=/pic.jpg'"}}}, record);
  const uint32_t w2 = 0u - (10u + 20u * 65536u);
  const uint32_t w3 = 0u - (30u + 40u * 65536u);
  EXPECT_EQ(terms, (std::vector<Term>{{"I=СОЛНЦЕ", {kMfn, w2, w3, 1}},
                                      {"I=ЛУНА", {kMfn, 0u - (5u + 6u * 65536u), 0u - (7u + 8u * 65536u), 3}}}));
}

TEST_F(FstApplyTest, MethodFilterSkipsLines) {
  recif::KavroaRecTermParams onlyFullText;
  onlyFullText.methodFilter = 2;
  EXPECT_TRUE(Run({{1, {0, "'abc'"}}, {2, {4, "'def'"}}}, {}, false, &onlyFullText).empty());
  recif::KavroaRecTermParams noFullText;
  noFullText.methodFilter = 1;
  EXPECT_EQ(Run({{1, {0, "'abc'"}}, {2, {9, "'/P=/x.jpg'"}}}, {}, false, &noFullText),
            (std::vector<Term>{{"ABC", {kMfn, 1, 1, 1}}}));
}

}  // namespace
