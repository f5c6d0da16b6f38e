// The paged searches ("K", "R", "&") and the cell count ("$") of the server
// client: their request lines, paging under one request number, the reading
// of hit lines, and the refusal of parameters that cannot travel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Bitarr.h"
#include "ExtList.h"
#include "KavroClient.h"
#include "app_context.h"
#include "Lists.h"
#include "result_codes.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "cell_counts.h"
#include "testutil/ClientSpace.h"
#include "testutil/TestServer.h"

using clienttest::Answers;
using clienttest::ClientSpace;
using clienttest::RequestParams;
using clienttest::TestServer;

namespace {

client::KavroClient& ClientOf(const ClientSpace& cs) { return *cs.ctx->client; }

std::vector<int> Items(const kavro_01::TIntList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

std::vector<std::pair<std::string, int>> Items(const kavro_01::TStringList& list) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.Get(i), list.GetNumObject(i));
  return out;
}

// A state with user u / pw and one database "cat" holding `searches` and `cells`.
std::string State(const std::string& searches, const std::string& cells = "{}") {
  return "{\"users\": {\"u\": {\"password\": \"pw\"}}, \"databases\": {\"cat\": {\"searches\": " + searches +
         ", \"cells\": " + cells + "}}}";
}

std::string JsonInts(const std::vector<int>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}


TEST(ClientSearchRequestTest, ParameterLines) {
  auto server = TestServer::Scripted(Answers({"0\r\n0"}));
  ClientSpace cs(server->host(), "cat");
  client::KavroClient& c = ClientOf(cs);
  kavro_01::TIntList mfns;
  kavro_01::TStringList strings;
  kavro_01::TIntList cellMfns;
  for (int m : {3, 17, 250}) cellMfns.Add(m);
  kavro_01::TStringList dicts;
  dicts.Add("d1");
  dicts.Add("d2");
  struct Case {
    std::function<void()> call;
    std::vector<std::string> params;
  } cases[] = {
      {[&] { c.Search(cs.space, "A=B*", &mfns, false); }, {"cat", "A=B*", "32000", "1"}},
      {[&] { c.SearchCell(cs.space, &cellMfns, &strings, 5, "K="); },
       {"cat", "", "K=", "5", "3\x1f\x1e" "17\x1f\x1e" "250"}},
      {[&] {
         c.FullTextSearch(cs.space, "war peace", "in", "T=X", "if v1 then", true, "KW=", 4, &dicts, 50, &strings,
                          &mfns);
       },
       {"cat", "T=X", "32000", "1", "''", "", "", "if v1 then",
        "war peace\x1f\x1ein\x1f\x1e" "1\x1f\x1eKW=\x1f\x1e" "4\x1f\x1e" "d1,d2\x1f\x1e" "50"}},
      {[&] { c.FullTextSearch(cs.space, "q", "", "", "", false, "", 0, nullptr, 0, nullptr, &mfns); },
       {"cat", "", "32000", "1", "''", "", "", "", "q\x1f\x1e\x1f\x1e" "0\x1f\x1e\x1f\x1e" "0\x1f\x1e\x1f\x1e" "0"}},
      {[&] { c.FullTextPlusSearch(cs.space, "q", "S", "C", true, "FT=", 3, &mfns, &strings); },
       {"cat", "S", "32000", "1", "''", "", "", "C",
        "q\x1f\x1e\x1f\x1e" "1\x1f\x1e" "FT=\x1f\x1e" "3\x1f\x1e\x1f\x1e" "0", "1"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call();
    ASSERT_EQ(server->RequestCount(), i + 1);
    EXPECT_EQ(server->LogField(i, "command"), std::string(1, "K$RR&"[i]));
    EXPECT_EQ(RequestParams(*server, i), cases[i].params) << "case " << i;
  }
}

TEST(ClientSearchRequestTest, TextsThatCannotTravelAreRefusedUnsent) {
  auto server = TestServer::Scripted(Answers({"0\r\n1\r\n1"}));
  ClientSpace cs(server->host(), "cat");
  client::KavroClient& c = ClientOf(cs);
  kavro_01::TIntList mfns;
  kavro_01::TStringList strings;
  strings.AddObject("kept", 1);
  const std::string nul("a\0b", 3);
  std::vector<std::function<int()>> calls = {
      [&] { return c.Search(cs.space, "A\r\nB", &mfns, false); },
      [&] { return c.Search(cs.space, "A\nB", &mfns, true); },
      [&] { return c.Search(cs.space, nul, &mfns, false); },
      [&] { return c.SearchCell(cs.space, &mfns, &strings, 3, "K=\n"); },
      [&] { return c.FullTextSearch(cs.space, "a\rb", "", "", "", false, "", 0, nullptr, 0, nullptr, &mfns); },
      // Inside the packed line the escape bytes would become line breaks.
      [&] { return c.FullTextSearch(cs.space, "a\x1e" "b", "", "", "", false, "", 0, nullptr, 0, nullptr, &mfns); },
      [&] { return c.FullTextSearch(cs.space, "a", "", "", "x\ny", false, "", 0, nullptr, 0, nullptr, &mfns); },
      [&] { return c.FullTextPlusSearch(cs.space, "a", nul, "", false, "", 0, &mfns, &strings); },
      [&] { return c.FullTextPlusSearch(cs.space, "a", "", "", false, "F\x1f", 0, &mfns, &strings); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), kNoMemory) << "call " << i;
  EXPECT_EQ(server->RequestCount(), 0u);
  EXPECT_EQ(mfns.GetCount(), 0);
  EXPECT_EQ(Items(strings), (std::vector<std::pair<std::string, int>>{{"kept", 1}}));
}

// Result sets sized at the page edges arrive complete and in order, every
// page under the request number of the first.
TEST(ClientSearchTest, PagesAtTheEdges) {
  std::mt19937 rng(17);
  const std::vector<size_t> sizes = {0, 1, 31999, 32000, 32001, 64001, 70000};
  std::vector<std::vector<int>> sets;
  std::string searches = "{";
  for (size_t k = 0; k < sizes.size(); ++k) {
    std::set<int> chosen;
    while (chosen.size() < sizes[k]) chosen.insert(static_cast<int>(rng() % 5000000) + 1);
    std::vector<int> v(chosen.begin(), chosen.end());
    std::shuffle(v.begin(), v.end(), rng);
    sets.push_back(v);
    searches += (k ? ", \"S" : "\"S") + std::to_string(k) + "\": " + JsonInts(v);
  }
  auto server = TestServer::Stateful(State(searches + "}"));
  ClientSpace cs(server->host(), "cat");
  client::KavroClient& c = ClientOf(cs);
  size_t logged = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    for (bool reverse : {false, true}) {
      kavro_01::TIntList mfns;
      EXPECT_EQ(c.Search(cs.space, "S" + std::to_string(k), &mfns, reverse), 0);
      std::vector<int> expected = sets[k];
      if (reverse) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(Items(mfns), expected) << "size " << sizes[k];
      const size_t pages = std::max<size_t>(1, (sizes[k] + 31999) / 32000);
      ASSERT_EQ(server->RequestCount(), logged + pages) << "size " << sizes[k];
      const std::string number = server->LogField(logged, "request");
      for (size_t p = 0; p < pages; ++p) {
        EXPECT_EQ(RequestParams(*server, logged + p)[3], std::to_string(p * 32000 + 1));
        EXPECT_EQ(server->LogField(logged + p, "request"), number);
      }
      logged += pages;
    }
  }
}

TEST(ClientSearchTest, AnswersThatEndThePaging) {
  struct Case {
    std::vector<std::string> answers;
    bool reverse;
    int code;
    std::vector<int> mfns;
    size_t requests;
  } cases[] = {
      // A total of 100 but no MFN lines: one page.
      {{"0\r\n100"}, false, 0, {}, 1},
      // Malformed MFN lines count as 0.
      {{"0\r\n3\r\n4\r\n\r\nx"}, false, 0, {4, 0, 0}, 1},
      // The server's failure ends the paging; the hits read stay, reversed.
      {{"0\r\n5\r\n1\r\n2", "-140\r\n5\r\n3"}, true, -140, {3, 2, 1}, 2},
      // An empty first answer.
      {{""}, false, -1, {}, 1},
      // An empty later page keeps the code of the one before.
      {{"0\r\n9\r\n1", ""}, false, 0, {1}, 2},
  };
  for (const Case& k : cases) {
    auto server = TestServer::Scripted(Answers(k.answers));
    ClientSpace cs(server->host(), "cat");
    kavro_01::TIntList mfns;
    EXPECT_EQ(ClientOf(cs).Search(cs.space, "X", &mfns, k.reverse), k.code);
    EXPECT_EQ(Items(mfns), k.mfns);
    EXPECT_EQ(server->RequestCount(), k.requests);
  }
  // No server: -500, nothing appended.
  ClientSpace gone("127.0.0.1:1", "cat");
  kavro_01::TIntList mfns;
  EXPECT_EQ(ClientOf(gone).Search(gone.space, "X", &mfns, true), kNoServerAnswer);
  EXPECT_EQ(mfns.GetCount(), 0);
}

TEST(ClientSearchCellTest, ValuesAndTheirCounts) {
  auto server = TestServer::Scripted(Answers({"0\r\nignored#9\r\n7#A\r\nno hash\r\n3#B#x\r\n#C", "", "-3"}));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TIntList mfns;
  mfns.Add(1);
  kavro_01::TStringList values;
  values.AddObject("old", 1);
  EXPECT_EQ(ClientOf(cs).SearchCell(cs.space, &mfns, &values, 10, ""), 0);
  EXPECT_EQ(Items(values), (std::vector<std::pair<std::string, int>>{{"A", 7}, {"B#x", 3}, {"C", 0}}));
  EXPECT_EQ(ClientOf(cs).SearchCell(cs.space, &mfns, &values, 10, ""), 0);  // empty answer
  EXPECT_EQ(values.GetCount(), 0);
  EXPECT_EQ(ClientOf(cs).SearchCell(cs.space, &mfns, &values, 10, ""), -3);
}

// The cell search of a client space asks the server and appends its values
// after what the output held, as the local search does.
TEST(ClientSearchCellTest, CellSearchOfAClientSpace) {
  auto server = TestServer::Stateful(State("{}", "{\"K=\": [[10, \"K=alpha\"], [7, \"K=beta\"], [2, \"K=gamma\"]]}"));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TIntList mfns;
  for (int m : {4, 8}) mfns.Add(m);
  kavro_01::TStringList out;
  out.AddObject("before", 5);
  Search18::SearchCell(cs.space, &mfns, &out, 2, "K=", true);
  EXPECT_EQ(Items(out), (std::vector<std::pair<std::string, int>>{{"before", 5}, {"K=alpha", 10}, {"K=beta", 7}}));
  ASSERT_EQ(server->RequestCount(), 1u);
  EXPECT_EQ(RequestParams(*server, 0), (std::vector<std::string>{"cat", "", "K=", "2", "4\x1f\x1e" "8"}));
}

TEST(ClientFullTextSearchTest, HitsGroupedByWholeTerms) {
  auto server = TestServer::Scripted(Answers({
      "0\r\n7\r\n1#WAR#0.5\r\n2#WAR#\r\n3#WAR#x#y\r\nbad line\r\n4#WARS#\r\n5#WAR#\r\n6#WA#\r\n7##\r\n9#only"}));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TStringList terms;
  kavro_01::TIntList mfns;
  EXPECT_EQ(ClientOf(cs).FullTextSearch(cs.space, "war", "", "", "", false, "", 0, nullptr, 100, &terms, &mfns), 0);
  EXPECT_EQ(Items(mfns), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // A term that merely begins like the one before is an item of its own.
  EXPECT_EQ(Items(terms), (std::vector<std::pair<std::string, int>>{
                              {"WAR", 3}, {"WARS", 1}, {"WAR", 1}, {"WA", 1}, {"", 1}}));
  EXPECT_EQ(server->RequestCount(), 1u);
}

TEST(ClientFullTextSearchTest, PagesLikeTheBooleanSearch) {
  auto server = TestServer::Scripted(Answers({"0\r\n3\r\n1#A#\r\n2#A#", "0\r\n3\r\n3#B#"}));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TIntList mfns;
  EXPECT_EQ(ClientOf(cs).FullTextSearch(cs.space, "a", "", "", "", false, "", 0, nullptr, 0, nullptr, &mfns), 0);
  EXPECT_EQ(Items(mfns), (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(server->RequestCount(), 2u);
  EXPECT_EQ(RequestParams(*server, 1)[3], "3");
  EXPECT_EQ(server->LogField(0, "request"), server->LogField(1, "request"));
}

TEST(ClientFullTextPlusSearchTest, PagePairsGoToTheThirdList) {
  auto server = TestServer::Scripted(Answers({"0\r\n2\r\n+5#12\r\n7#3\x1f" "4#x\r\n+7#3\r\n+bad\r\n9#1#\r\n"}));
  ClientSpace cs(server->host(), "cat");
  app::KavroAppContext* ctx = cs.ctx;
  kavro_01::TIntList mfns;
  kavro_01::TStringList pages;
  EXPECT_EQ(ClientOf(cs).FullTextPlusSearch(cs.space, "q", "", "", false, "", 0, &mfns, &pages), 0);
  ASSERT_NE(ctx->pageList3, nullptr);
  ASSERT_NE(ctx->pageList1, nullptr);
  ASSERT_NE(ctx->pageList2, nullptr);
  ASSERT_NE(ctx->mfnFilter, nullptr);
  EXPECT_EQ(Items(mfns), (std::vector<int>{7, 9}));
  EXPECT_EQ(Items(pages), (std::vector<std::pair<std::string, int>>{{"3\x1f" "4", 7}, {"1", 9}}));
  ASSERT_EQ(ctx->pageList3->GetCount(), 2);
  EXPECT_EQ(ctx->pageList3->Get(0), ExtList::MakeMfnTag(5, 12));
  EXPECT_EQ(ctx->pageList3->Get(1), ExtList::MakeMfnTag(7, 3));
  EXPECT_EQ(ctx->pageList1->GetCount(), 0);
  EXPECT_EQ(ctx->pageList2->GetCount(), 0);

  // A second search starts from empty lists.
  ctx->pageList1->AddItem(1, 1);
  ctx->pageList2->AddItem(2, 2);
  ctx->mfnFilter->Put(3, true);
  mfns.Clear();
  pages.Clear();
  EXPECT_EQ(ClientOf(cs).FullTextPlusSearch(cs.space, "q", "", "", false, "", 0, &mfns, &pages), 0);
  EXPECT_EQ(ctx->pageList1->GetCount(), 0);
  EXPECT_EQ(ctx->pageList2->GetCount(), 0);
  EXPECT_FALSE(ctx->mfnFilter->Get(3));
  EXPECT_EQ(ctx->pageList3->GetCount(), 2);
}

// The search entry points of a client-mode space hand the search to the
// server: the Boolean search, the ranked search, and the ranked search of a
// plus database when both of its outputs are given.
TEST(ClientSearchEntryTest, EntryPointsOfAClientSpaceAskTheServer) {
  auto server = TestServer::Stateful(State("{\"X\": [3, 1, 2]}"));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TIntList mfns;
  mfns.Add(99);
  EXPECT_EQ(Search18::KavroFreeKavroSearch(cs.space, "X", &mfns, true, false), 0);
  EXPECT_EQ(Items(mfns), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Search18::KavroFreeKavroSearch(cs.space, "X", &mfns, false, true), 0);
  EXPECT_EQ(Items(mfns), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(server->RequestCount(), 2u);

  auto ranked = TestServer::Scripted(Answers({"0\r\n2\r\n4#WAR#\r\n6#WAR#", "0\r\n1\r\n+5#12\r\n5#12#\r\n"}));
  ClientSpace rs(ranked->host(), "cat");
  kavro_01::TStringList requests;
  mfns.Clear();
  RangSearch::KavroRangeSearchContext_In(rs.space, "war", "", "", "", false, "", 0, nullptr, 10, &requests, &mfns);
  EXPECT_EQ(Items(mfns), (std::vector<int>{4, 6}));
  EXPECT_EQ(Items(requests), (std::vector<std::pair<std::string, int>>{{"WAR", 2}}));
  kavro_01::TStringList pages;
  RangSearch::KavroRangeSearch14New(rs.space, "q", "", "", false, "", "", 0, &mfns, nullptr);  // nothing asked
  EXPECT_EQ(ranked->RequestCount(), 1u);
  RangSearch::KavroRangeSearch14New(rs.space, "q", "", "", false, "", "", 0, &mfns, &pages);
  EXPECT_EQ(Items(mfns), (std::vector<int>{5}));
  EXPECT_EQ(Items(pages), (std::vector<std::pair<std::string, int>>{{"12", 5}}));
  ASSERT_EQ(ranked->RequestCount(), 2u);
  EXPECT_EQ(ranked->LogField(0, "command"), "R");
  EXPECT_EQ(ranked->LogField(1, "command"), "&");
}

}  // namespace
