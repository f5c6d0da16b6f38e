// Differential test of ranked search: random small fixtures searched by the
// engine and by an independent Python model of the ranking (positions and
// weights), the subset and counting strategies and near texts. Records of
// equal score (up to rounding) or equal count may come in any order.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "space.h"
#include "ranked_search.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;
using V = std::vector<int>;
using Groups = std::vector<V>;

// Seeds run from 1 to this number. Each fixture gives 3 sorting, 4 ranked and 3 near-text cases,
// so 14 fixtures make 140.
constexpr int kFixtures = 14;

// Nothing is escaped, which is enough for what is passed here: capital letters, digits and the
// empty string. Text with quotes or backslashes would break the JSON line.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Json(const V& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// Empty strings are written as "" and not skipped, because an element's index in a text is its
// word position.
std::string Json(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + Quote(v[i]);
  return out + "]";
}

// Parses the model's answer: null, or {"g": [[ints]...], "n": count}.
bool ParseAnswer(const std::string& line, Groups& groups, size_t& count, bool& isNull) {
  groups.clear();
  isNull = line.rfind("null", 0) == 0;
  if (isNull) return true;
  // The scan below stops at this key, so the digits of the count are never taken for a record
  // number.
  const size_t n = line.find("\"n\":");
  if (n == std::string::npos) return false;
  count = static_cast<size_t>(std::stoul(line.substr(n + 4)));
  int depth = 0;
  std::string number;
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    // Depth 1 is the outer list and depth 2 a group: {"g": [[3,1],[2]], "n": 3} gives the groups
    // {3,1} and {2}.
    if (c == '[') {
      if (++depth == 2) groups.emplace_back();
    } else if (c == ']' || c == ',') {
      // A comma or a closing bracket ends a number. It must be stored before the depth is lowered,
      // or the last record of each group would be lost.
      if (!number.empty() && depth == 2) groups.back().push_back(std::stoi(number));
      number.clear();
      if (c == ']') --depth;
    } else if (c >= '0' && c <= '9') {
      number += c;
    }
  }
  return depth == 0;
}

// The engine's list holds `count` records: the model's groups in order, each
// as a set, the last one possibly cut.
::testing::AssertionResult SameRanking(const V& engine, const Groups& model, size_t count) {
  // The length is compared first; the loop relies on it to treat a short last group as the effect
  // of a limit.
  if (engine.size() != count)
    return ::testing::AssertionFailure() << engine.size() << " records, the model keeps " << count;
  size_t at = 0;
  for (size_t g = 0; g < model.size() && at < engine.size(); ++g) {
    const std::set<int> want(model[g].begin(), model[g].end());
    std::set<int> got;
    // For engine 3,1,2 and groups {1,3} and {2,5} with count 3, the first group takes two records
    // and must match as a set. The second takes one, is cut, and 2 need just belong to {2,5}.
    const size_t take = std::min(model[g].size(), engine.size() - at);
    for (size_t k = 0; k < take; ++k) got.insert(engine[at++]);
    const bool cut = take < model[g].size();
    if (cut ? !std::includes(want.begin(), want.end(), got.begin(), got.end()) : got != want)
      return ::testing::AssertionFailure() << "group " << g << " differs";
  }
  // Reached with records left over when the groups together hold fewer than the count.
  if (at != engine.size()) return ::testing::AssertionFailure() << "the model's groups hold fewer records";
  return ::testing::AssertionSuccess();
}

// One engine run and the question for the model that matches it. rc is filled by the near-text
// cases and stays 0 for the others; what labels a failure.
struct Case {
  std::string input;  // one JSON line for the model
  V engine;
  int rc = 0;
  std::string what;
};

V Mfns(const kavro_01::TIntList& list) {
  V out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

// Both ends are included and the numbers come out ascending. Each call advances the shared
// generator, so it affects everything drawn after it.
V RandomSubset(std::mt19937& rng, int from, int to, double share) {
  std::bernoulli_distribution take(share);
  V out;
  for (int m = from; m <= to; ++m)
    if (take(rng)) out.push_back(m);
  return out;
}

// Builds one database from the seed, runs the engine on it at once and appends a case per run. The
// order of the draws is part of the fixture: an added or moved draw changes all later cases of
// that seed. The standard distributions and std::shuffle may also give other values with another
// standard library.
void BuildCases(const std::string& dir, int seed, std::vector<Case>& cases) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int records = uniform(20, 200);
  // The first fixtures have enough words for the counting road.
  const int vocabSize = seed <= 4 ? uniform(8, 9) : uniform(2, 9);
  std::vector<std::string> vocab;
  while (static_cast<int>(vocab.size()) < vocabSize) {
    // Vocabulary words always have four characters, Q and three letters; the unknown request word
    // below depends on that.
    std::string w = "Q";
    for (int i = 0; i < 3; ++i) w += static_cast<char>('A' + uniform(0, 25));
    if (std::find(vocab.begin(), vocab.end(), w) == vocab.end()) vocab.push_back(w);
  }
  // Texts: at each position a word of the vocabulary or nothing; a few
  // common words make distances small, the rest far.
  std::vector<std::vector<std::string>> texts(static_cast<size_t>(records) + 1);
  const double density = uniform(10, 70) / 100.0;
  std::bernoulli_distribution word(density);
  for (int m = 1; m <= records; ++m) {
    const int length = uniform(1, 25);
    for (int p = 0; p < length; ++p)
      texts[static_cast<size_t>(m)].push_back(word(rng) ? vocab[static_cast<size_t>(uniform(0, vocabSize - 1))] : "");
  }
  const std::string name = "d" + std::to_string(seed);
  auto db = std::make_shared<SearchDb>(dir, name);
  // Every record is created, even one whose text turns out to have no words, so the numbers 1 to
  // records all exist before the postings are added.
  for (int m = 1; m <= records; ++m) db->AddRecord({{1, "r"}});
  std::string textsJson = "{";
  for (int m = 1; m <= records; ++m) {
    const auto& t = texts[static_cast<size_t>(m)];
    for (size_t p = 0; p < t.size(); ++p)
      if (!t[p].empty()) db->Add("K=" + t[p], m, 1, 1, static_cast<int>(p) + 1);
    // The model receives the same texts the postings were made from. Index 0 of a text corresponds
    // to position 1 in the index.
    textsJson += (m > 1 ? "," : "") + Quote(std::to_string(m)) + ":" + Json(t);
  }
  textsJson += "}";
  // A fragment without its outer braces: each case adds them with its own keys, so every input
  // line carries the whole fixture and can be run alone.
  const std::string fixture = "\"next\":" + std::to_string(records + 1) + ",\"texts\":" + textsJson;
  kavro_01::TKavroSpace* sp = db->space();

  // Sorting by positions.
  for (int q = 0; q < 3; ++q) {
    Case c;
    V cands = RandomSubset(rng, 1, records, 0.6);
    std::vector<std::string> words = vocab;
    std::shuffle(words.begin(), words.end(), rng);
    words.resize(static_cast<size_t>(uniform(2, vocabSize)));
    V weights;
    // About one weight in six is 0, to cover words that carry no weight.
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(uniform(0, 5) == 0 ? 0 : uniform(1, 200));
    const int distance = uniform(-1, 10);
    const bool chain = uniform(0, 1) == 1;
    kavro_01::TIntList list;
    // The list is both input and output: it goes in with the candidates in ascending order and is
    // reordered in place.
    for (int m : cands) list.Add(m);
    kavro_01::TStringList terms;
    std::vector<std::string> prefixed;
    // The weight travels as the number attached to its term, while the model gets words and
    // weights as two parallel arrays without the prefix.
    for (size_t i = 0; i < words.size(); ++i) terms.AddObject(("K=" + words[i]).c_str(), weights[i]);
    SortByWordsPosition(sp, &list, &terms, distance, chain, false);
    c.engine = Mfns(list);
    c.input = "{" + fixture + ",\"kind\":\"sort\",\"candidates\":" + Json(cands) + ",\"words\":" + Json(words) +
              ",\"weights\":" + Json(weights) + ",\"distance\":" + std::to_string(distance) +
              ",\"chain\":" + (chain ? "true" : "false") + "}";
    c.what = "sort d=" + std::to_string(distance) + (chain ? " chain" : "");
    cases.push_back(c);
  }

  // Ranked searches.
  for (int q = 0; q < 4; ++q) {
    Case c;
    std::vector<std::string> request = vocab;
    std::shuffle(request.begin(), request.end(), rng);
    // With eight or nine words, the first request keeps the whole vocabulary, so a fixture of
    // seeds 1 to 4 always has one long request.
    if (q > 0 || vocabSize < 8) request.resize(static_cast<size_t>(uniform(1, vocabSize)));
    // QZZZZ has five characters and so can never be a vocabulary word. It puts a term without
    // postings at any place of the request, the end included.
    if (uniform(0, 3) == 0) request.insert(request.begin() + uniform(0, static_cast<int>(request.size())), "QZZZZ");
    const int distance = uniform(-1, 12);
    const int limits[] = {0, 3, 10, 1000};
    const int limit = limits[uniform(0, 3)];
    const V filter = uniform(0, 2) == 0 ? RandomSubset(rng, 1, records, 0.5) : V{};
    const bool cache = uniform(0, 1) == 1;
    // The switch lives in the context and outlasts the search, so each pass sets it anew and tells
    // the model its value.
    sp->app->useSearchCache = cache;
    std::string text;
    for (const auto& w : request) text += w + " ";
    kavro_01::TIntList result;
    // The result list doubles as the filter: records put in beforehand restrict the search, and
    // the answer then replaces them.
    for (int m : filter) result.Add(m);
    RangSearch::KavroRangeSearchContext(sp, text, false, "K=", distance, nullptr, limit, nullptr, &result);
    c.engine = Mfns(result);
    c.input = "{" + fixture + ",\"kind\":\"rank\",\"request\":" + Json(request) +
              ",\"distance\":" + std::to_string(distance) + ",\"limit\":" + std::to_string(limit) +
              ",\"filter\":" + Json(filter) + ",\"cache\":" + (cache ? "true" : "false") + "}";
    c.what = "rank '" + text + "' d=" + std::to_string(distance) + " limit=" + std::to_string(limit) +
             (cache ? " cache" : "") + (filter.empty() ? "" : " filtered");
    cases.push_back(c);
  }

  // Near texts over the general list.
  std::vector<std::string> dictionary = vocab;
  std::shuffle(dictionary.begin(), dictionary.end(), rng);
  dictionary.resize(static_cast<size_t>(uniform(1, vocabSize)));
  {
    // The inner block closes the stream, so the dictionary is completely written before the near
    // searches start. Binary mode keeps the line ends as given.
    std::ofstream dct(dir + "/" + name + "0.dct", std::ios::binary);
    for (const auto& w : dictionary) dct << w << "\r\n";
  }
  for (int q = 0; q < 3; ++q) {
    Case c;
    const int mfn = uniform(1, records);
    const int shares[] = {0, 20, 50, 100};
    const int contextShare = shares[uniform(0, 3)], textShare = shares[uniform(0, 3)];
    const int limit = uniform(0, 12);
    const V filter = uniform(0, 2) == 0 ? RandomSubset(rng, 1, records, 0.5) : V{};
    kavro_01::TIntList list;
    for (int m : filter) list.Add(m);
    // The return code is stored and not checked here, because whether it must be 0 depends on the
    // model's answer.
    c.rc = RangSearch::KavroSearchNearTextsContext(sp, mfn, "K=", nullptr, limit, contextShare, textShare, &list);
    c.engine = Mfns(list);
    c.input = "{" + fixture + ",\"kind\":\"near\",\"mfn\":" + std::to_string(mfn) +
              ",\"dictionary\":" + Json(dictionary) + ",\"limit\":" + std::to_string(limit) +
              ",\"context_share\":" + std::to_string(contextShare) + ",\"text_share\":" +
              std::to_string(textShare) + ",\"filter\":" + Json(filter) + "}";
    c.what = "near " + std::to_string(mfn);
    cases.push_back(c);
  }
}

TEST(RankedModel, EngineAgreesWithThePythonModel) {
  // Without Python there is nothing to compare with, so the test is skipped before any fixture is
  // built.
  if (std::system("python3 -c 'import json' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  std::vector<Case> cases;
  for (int seed = 1; seed <= kFixtures; ++seed) BuildCases(dir.path(), seed, cases);
  const std::string in = dir.file("model_in.jsonl"), out = dir.file("model_out.jsonl");
  {
    // The block ends the stream's life, which flushes the file before the Python process reads it.
    std::ofstream f(in, std::ios::binary);
    for (const auto& c : cases) f << c.input << "\n";
  }
  const std::string model = std::string(KAVRO_TEST_DATA_DIR) + "/ranked_model.py";
  // One model process answers all the cases; a script that stops with an error fails the test
  // here, before any answer is read.
  ASSERT_EQ(std::system(("python3 '" + model + "' < '" + in + "' > '" + out + "'").c_str()), 0);
  std::ifstream answers(out);
  std::string line;
  size_t i = 0;
  int nonEmpty = 0;
  while (std::getline(answers, line)) {
    ASSERT_LT(i, cases.size());
    // Answers carry no identifier: the n-th output line belongs to the n-th case, so the model
    // must print exactly one line per case, in order.
    const Case& c = cases[i++];
    Groups groups;
    size_t count = 0;
    bool isNull = false;
    ASSERT_TRUE(ParseAnswer(line, groups, count, isNull)) << line;
    // Null stands for a search that yields nothing: the engine's list must be empty, and its
    // return code is not compared.
    if (isNull) {
      EXPECT_TRUE(c.engine.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(c.rc, 0) << c.what;
    if (!c.engine.empty()) ++nonEmpty;
    EXPECT_TRUE(SameRanking(c.engine, groups, count)) << c.what << "\n engine " << Json(c.engine) << "\n model  " << line;
  }
  // Catches a model that printed too few lines, which the loop alone would pass over.
  EXPECT_EQ(i, cases.size());
  // Guards against agreement on empty results: of 140 cases, at least 47 must return records.
  EXPECT_GT(nonEmpty, static_cast<int>(cases.size()) / 3);  // the fixtures do find records
}

}  // namespace
