// Looking terms up and walking the dictionary, on files written byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TextHelpers.h"
#include "app_context.h"
#include "db_files.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::Index;
using invtest::Words;

std::string Key(int i, int width = 6) {
  std::string s = std::to_string(i);
  return "K" + std::string(width - s.size(), '0') + s;
}

// Terms K000000 .. of the given width, term i with i + 1 postings of MFN 1..i+1.
Index ManyTerms(int n, int width = 6) {
  Index index;
  for (int i = 0; i < n; ++i) {
    invtest::TermPostings t{Key(i, width), {}};
    for (int m = 1; m <= 1 + i % 3; ++m) t.postings.push_back(Words{static_cast<uint32_t>(m), 10, 1, 1});
    index.push_back(t);
  }
  return index;
}

// Keys of 60 to 200 random capitals, in key order, one posting each: 2000
// of them make a tree of three levels.
Index VariedTerms(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::set<std::string> keys;
  while (keys.size() < n) {
    std::string key(60 + random() % 141, ' ');
    for (char& c : key) c = static_cast<char>('A' + random() % 26);
    keys.insert(key);
  }
  Index index;
  uint32_t mfn = 1;
  for (const std::string& key : keys) index.push_back({key, {Words{mfn++, 10, 1, 1}}});
  return index;
}

uint16_t GetBE16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// The keys of the leaf chain as the bytes of ".l01" hold them, from leaf 1
// along the next links: what a walk of the leaves lists.
std::vector<std::string> LeafKeys(const std::string& l01) {
  std::vector<std::string> keys;
  std::set<int32_t> seen;
  for (int32_t b = 1; b >= 1 && static_cast<size_t>(b) * 2048 <= l01.size() && seen.insert(b).second;
       b = invtest::GetBE32(l01, static_cast<size_t>(b - 1) * 2048 + 8)) {
    const size_t at = static_cast<size_t>(b - 1) * 2048;
    for (int i = 1; i <= std::min<int>(GetBE16(l01, at + 12), 166); ++i) {
      const size_t item = at + 16 + 12 * static_cast<size_t>(i - 1);
      const size_t len = GetBE16(l01, item), off = GetBE16(l01, item + 2);
      if (off + len <= 2048) keys.push_back(l01.substr(at + off, len));
    }
  }
  return keys;
}

struct InvTermTest : ::testing::Test {
  testutil::TempDir dir;
  std::string base = dir.file("db");
  char term[kavro_01::kInvTermBufSize] = {};

  void Set(const std::string& text) { std::snprintf(term, sizeof term, "%s", text.c_str()); }
};

TEST_F(InvTermTest, EmptyDictionary) {
  invtest::BuildInv(base, {});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  Set("ANY");
  EXPECT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_EQ(kPastLastTerm, kavro_32::Kavroprevterm(s.get(), term));
  EXPECT_EQ(kTermNotFound, kavro_32::Kavrofind(s.get(), term));
  EXPECT_STREQ("", term);
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavronxtpost(s.get()));
}

TEST_F(InvTermTest, LookupResults) {
  invtest::BuildInv(base, {{"BB", {{1, 1, 1, 1}}}, {"DD", {{2, 1, 1, 1}, {3, 1, 1, 1}}}, {"FF", {{4, 7, 1, 1}}}});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  struct Case {
    const char* in;
    int rc;
    const char* out;
  } cases[] = {
      {"DD", kOk, "DD"},         {"CC", kTermNotFound, "DD"}, {"A", kTermNotFound, "BB"},
      {"", kTermNotFound, "BB"}, {"ZZ", kPastLastTerm, "FF"}, {"DD  \t\r\n", kOk, "DD"},
  };
  for (const Case& c : cases) {
    Set(c.in);
    EXPECT_EQ(c.rc, kavro_32::Kavrofind(s.get(), term)) << c.in;
    EXPECT_STREQ(c.out, term) << c.in;
  }
  // Past the last term the cursor stands on the postings of the last term.
  Set("ZZ");
  kavro_32::Kavrofind(s.get(), term);
  EXPECT_EQ(1, kavro_32::Kavronposts(s.get()));
  EXPECT_EQ((std::vector<Words>{{4, 7, 1, 1}}), invtest::CurrentPostings(s.get()));
}

TEST_F(InvTermTest, WalksCoverEveryLeafInBothDirections) {
  const Index index = ManyTerms(2000);
  const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
  ASSERT_GT(layout.lastLeaf, 10);
  invtest::InvSpace s = invtest::OpenInv(base, false);
  EXPECT_EQ(index, invtest::DumpForward(s.get()));
  Index back = invtest::DumpBackwardFrom(s.get(), index.back().term);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(index, back);

  // The ends: an empty buffer and the end codes.
  Set(index.back().term);
  ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_STREQ("", term);
  Set(index.front().term);
  ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ(kBeforeFirstTerm, kavro_32::Kavroprevterm(s.get(), term));
  EXPECT_STREQ("", term);
}

// A walk that ran off an end stays on the term there: -203 and -204 leave
// the buffer empty, and the step back gives the term next to that end. In
// a partitioned dictionary the ends lie in partitions of one term, or the
// last partition is empty, so that the step back crosses partitions.
TEST_F(InvTermTest, AWalkPastAnEndStepsBackToTheTermNextToIt) {
  auto one = [](const char* t) { return Index{{t, {{1, 1, 1, 1}}}}; };
  struct Layout {
    const char* name;
    std::vector<Index> parts;  // one: a plain dictionary; ten: partitions
  };
  std::vector<Index> lastEmpty(10), lastAlone(10);
  for (int n = 0; n < 9; ++n) lastEmpty[n] = lastAlone[n] = one(std::string(3, static_cast<char>('A' + n)).c_str());
  lastAlone[9] = one("JJJ");
  const Layout layouts[] = {
      {"plain", {{{"AAA", {{1, 1, 1, 1}}}, {"BBB", {{2, 1, 1, 1}}}, {"CCC", {{3, 1, 1, 1}}}}}},
      {"partitioned", lastAlone},
      {"partitioned, the last partition empty", lastEmpty},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Index all;
    for (const Index& p : l.parts) all.insert(all.end(), p.begin(), p.end());
    if (l.parts.size() == 1)
      invtest::BuildInv(base, all);
    else
      invtest::BuildPartitioned(base, l.parts);
    invtest::InvSpace s = invtest::OpenInv(base, false);
    ASSERT_EQ(l.parts.size() == 10, s.get()->partitioned);
    const size_t n = all.size();

    Set(all[n - 1].term);
    ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
      EXPECT_STREQ("", term);
    }
    EXPECT_EQ(kOk, kavro_32::Kavroprevterm(s.get(), term));
    EXPECT_EQ(all[n - 2].term, term);
    EXPECT_EQ(all[n - 2].postings, invtest::CurrentPostings(s.get()));

    Set(all[0].term);
    ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(kBeforeFirstTerm, kavro_32::Kavroprevterm(s.get(), term));
      EXPECT_STREQ("", term);
    }
    EXPECT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), term));
    EXPECT_EQ(all[1].term, term);
    EXPECT_EQ(all[1].postings, invtest::CurrentPostings(s.get()));
  }
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// 4124 upper-case terms of the scripts catalogues hold (Latin, Latin-1
// letters, Cyrillic, Greek, CJK, digits), short ones and groups that share
// prefixes of up to 240 bytes, so that leaves hold from a handful to dozens
// of terms. A std::set of well-formed UTF-8 sorts by code point, the
// dictionary's order, without the engine's help.
std::set<std::string> MixedScriptTerms() {
  static const std::pair<char32_t, char32_t> kScripts[] = {
      {U'A', U'Z'}, {U'0', U'9'}, {0xC0, 0xD6}, {0xD8, 0xDE}, {0x410, 0x42F}, {0x391, 0x3A9}, {0x4E00, 0x4FFF}};
  std::mt19937 rnd(4124);
  auto letter = [&] {
    const auto& r = kScripts[rnd() % std::size(kScripts)];
    return Utf8(r.first + static_cast<char32_t>(rnd() % (r.second - r.first + 1)));
  };
  auto word = [&](int max) {
    std::string w;
    for (int n = 1 + static_cast<int>(rnd() % max); n > 0; --n) w += letter();
    return w;
  };
  std::set<std::string> terms = {"ÀÈÉZPX", "Ë", "ÑÄIKYK", "ΩBЮСWДД", "Ω", "ΩB"};
  while (terms.size() < 3000) terms.insert(word(8));
  while (terms.size() < 4124) {
    std::string prefix;
    while (prefix.size() < 120 + rnd() % 120) prefix += letter();
    terms.insert(prefix);
    for (int k = 0; k < 40; ++k) terms.insert(prefix + word(4));
  }
  return terms;
}

// Walks of a dictionary written term by term, plain and partitioned: each
// step answers 0 with the next term in key order, whatever the caller's
// buffer holds between steps (the term before, another term, nothing), and
// a walk that ran off one end stays on the term there: the step back gives
// the term next to it, never -401.
struct InvMixedWalkTest : InvTermTest, ::testing::WithParamInterface<bool> {};

TEST_P(InvMixedWalkTest, EveryStepGivesTheNextTermInKeyOrder) {
  const std::set<std::string> set = MixedScriptTerms();
  const std::vector<std::string> terms(set.begin(), set.end());
  const size_t n = terms.size();
  std::vector<int> postings(n);
  if (GetParam()) {
    // Ten partitions, each seeded with its boundary term.
    std::vector<Index> parts(10);
    for (size_t p = 1; p < 10; ++p) {
      parts[p - 1].push_back({terms[p * n / 10 - 1], {{1, 1, 1, 1}}});
      ++postings[p * n / 10 - 1];
    }
    invtest::BuildPartitioned(base, parts);
  } else {
    invtest::CreateEmptyInv(base);
  }
  {
    invtest::InvSpace w = invtest::OpenInv(base, true);
    ASSERT_EQ(GetParam(), w.get()->partitioned);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (uint32_t mfn = 2; mfn < 5; ++mfn)
      for (size_t i : order) {
        if (mfn > 2 + i % 3) continue;
        ASSERT_EQ(kOk, kavro_32::InsertTerm(w.get(), terms[i].c_str(), invtest::Posting(mfn)));
        ++postings[i];
      }
  }
  const invtest::InvCheckReport files = invtest::CheckInvFiles(base);
  ASSERT_EQ(std::vector<std::string>{}, files.problems);
  ASSERT_GT(files.leaves, 60);

  invtest::InvSpace s = invtest::OpenInv(base, false);
  const std::string scribbles[] = {"", terms[n / 2], terms.back(), "\xFF\xFE"};
  int wrong = 0;
  auto expectAt = [&](int rc, size_t i, const char* how) {
    if (rc == kOk && term == terms[i] && kavro_32::Kavronposts(s.get()) == postings[i]) return true;
    ADD_FAILURE() << how << " onto \"" << terms[i] << "\" (" << i << "): " << rc << ", \"" << term << "\"";
    return ++wrong < 5;
  };
  Set("");
  const int first = kavro_32::Kavrofind(s.get(), term);
  EXPECT_EQ(GetParam() ? kBeforeFirstTerm : kTermNotFound, first);
  ASSERT_EQ(terms[0], term);
  for (size_t i = 1; i < n; ++i) {
    Set(scribbles[i % std::size(scribbles)]);
    if (!expectAt(kavro_32::Kavronxtterm(s.get(), term), i, "forward")) break;
  }
  for (int again = 0; again < 2; ++again) {
    Set(terms[0]);
    EXPECT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
    EXPECT_STREQ("", term);
  }
  EXPECT_TRUE(expectAt(kavro_32::Kavroprevterm(s.get(), term), n - 2, "back after the end"));
  for (size_t i = n - 2; i-- > 0;) {
    Set(scribbles[i % std::size(scribbles)]);
    if (!expectAt(kavro_32::Kavroprevterm(s.get(), term), i, "back")) break;
  }
  for (int again = 0; again < 2; ++again) {
    Set(terms.back());
    EXPECT_EQ(kBeforeFirstTerm, kavro_32::Kavroprevterm(s.get(), term));
    EXPECT_STREQ("", term);
  }
  EXPECT_TRUE(expectAt(kavro_32::Kavronxtterm(s.get(), term), 1, "forward after the start"));
  EXPECT_TRUE(expectAt(kavro_32::Kavronxtterm(s.get(), term), 2, "forward"));
}

INSTANTIATE_TEST_SUITE_P(Dictionary, InvMixedWalkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Partitioned" : "Plain");
                         });

TEST_F(InvTermTest, TermBetweenTwoLeavesStepsIntoTheNextLeaf) {
  const Index index = ManyTerms(400);
  invtest::BuildInv(base, index);
  const std::string l01 = testdb::ReadFile(base + ".l01");
  // The first key of leaf 2 and a term just below it (above leaf 1's last key).
  const int keyLen = (static_cast<unsigned char>(l01[2048 + 16]) << 8) | static_cast<unsigned char>(l01[2048 + 17]);
  const int keyOff = (static_cast<unsigned char>(l01[2048 + 18]) << 8) | static_cast<unsigned char>(l01[2048 + 19]);
  const std::string first = l01.substr(2048 + keyOff, keyLen);
  std::string below = first;
  below.back() = static_cast<char>(below.back() - 1);
  below += "Z";
  invtest::InvSpace s = invtest::OpenInv(base, false);
  Set(below);
  EXPECT_EQ(kTermNotFound, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ(first, term);
  const auto it = std::find_if(index.begin(), index.end(), [&](const auto& t) { return t.term == first; });
  EXPECT_EQ(it->postings, invtest::CurrentPostings(s.get()));
}

TEST_F(InvTermTest, DamagedChainsEndWithAnErrorInsteadOfLooping) {
  // Terms of 200 bytes make a three-level tree out of few terms.
  const Index index = ManyTerms(1500, 200);
  const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
  const std::string n01 = testdb::ReadFile(base + ".n01"), l01 = testdb::ReadFile(base + ".l01");
  ASSERT_GT(layout.root, 10);
  struct Damage {
    const char* name;
    bool leaf;
    size_t offset;
    int32_t value;
    bool backward = false;
  } damages[] = {
      {"leaf 2 points at itself", true, 2048 + 8, 2},
      {"leaf 3 points back at leaf 1", true, 2 * 2048 + 8, 1},
      {"leaf 2 points beyond the file", true, 2048 + 8, 1000000},
      {"a child beyond the file", false, static_cast<size_t>(layout.root - 1) * 2048 + 20, 900000},
      {"a child that is the root", false, static_cast<size_t>(layout.root - 1) * 2048 + 20, layout.root},
      {"a child whose negation overflows", false, static_cast<size_t>(layout.root - 1) * 2048 + 20,
       std::numeric_limits<int32_t>::min()},
      // Node block 1 (bottom level) pointing up at one of its ancestors.
      {"a node cycle", false, 20, invtest::GetBE32(n01, static_cast<size_t>(layout.root - 1) * 2048 + 20)},
      {"leaf 3's previous is itself", true, 2 * 2048 + 4, 3, true},
      {"leaf 2's previous is leaf 5", true, 2048 + 4, 5, true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string bytes = d.leaf ? l01 : n01;
    invtest::PutBE32(bytes, d.offset, d.value);
    testdb::WriteFile(base + (d.leaf ? ".l01" : ".n01"), bytes);
    invtest::InvSpace s = invtest::OpenInv(base, false);
    Set(d.backward ? "L" : "");
    int rc = kavro_32::Kavrofind(s.get(), term);
    for (int steps = 0; rc == kOk || rc == kTermNotFound || rc == kPastLastTerm; ++steps) {
      ASSERT_LT(steps, 3000) << "the walk does not end";
      rc = d.backward ? kavro_32::Kavroprevterm(s.get(), term) : kavro_32::Kavronxtterm(s.get(), term);
    }
    EXPECT_EQ(kInvertedFileError, rc);
    testdb::WriteFile(base + ".l01", l01);
    testdb::WriteFile(base + ".n01", n01);
  }
}

TEST_F(InvTermTest, KeysLongerThanATermBufferAreCut) {
  const std::string longKey(400, 'L');
  invtest::BuildOptions options;
  options.allowLongKeys = true;
  invtest::BuildInv(base, {{"A", {{1, 1, 1, 1}}}, {longKey, {{2, 1, 1, 1}}}}, options);
  invtest::InvSpace s = invtest::OpenInv(base, false);
  char buffer[kavro_01::kInvTermBufSize + 16];
  std::memset(buffer, '#', sizeof buffer);
  std::strcpy(buffer, "A");
  ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), buffer));
  ASSERT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), buffer));
  EXPECT_EQ(std::string(255, 'L'), buffer);
  EXPECT_EQ('#', buffer[kavro_01::kInvTermBufSize]);
  EXPECT_EQ((std::vector<Words>{{2, 1, 1, 1}}), invtest::CurrentPostings(s.get()));
}

int FindHook(void* user, kavro_01::TKavroSpace*, std::string& term) {
  *static_cast<std::string*>(user) = term;
  term = term == "LONG" ? std::string(600, 'H') : "HOOKED";
  return -777;
}

TEST_F(InvTermTest, AFindHookAnswersInsteadOfTheFiles) {
  invtest::BuildInv(base, {{"AA", {{1, 1, 1, 1}}}});
  invtest::InvSpace s = invtest::OpenInv(base, false);
  std::string seen;
  s.app->hooks.find.function = &FindHook;
  s.app->hooks.find.userData = &seen;
  Set("AA  ");
  EXPECT_EQ(-777, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ("AA", seen);
  EXPECT_STREQ("HOOKED", term);
  Set("AA");
  EXPECT_EQ(kOk, kavro_32::Kavrofind_base(s.get(), term, false));
  Set("LONG");
  EXPECT_EQ(-777, kavro_32::Kavrofind(s.get(), term));
  EXPECT_EQ(std::string(255, 'H'), term);
}

TEST_F(InvTermTest, MissingFilesAreAnError) {
  invtest::BuildInv(base, {{"AA", {{1, 1, 1, 1}}}});
  std::remove((base + ".ifp").c_str());
  testdb::AppPtr app = testdb::MakeApp();
  testdb::SpacePtr space(kavro_32::Kavroinit(app.get()));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavroinitterm(space.get(), base.c_str()));
  Set("AA");
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavrofind(space.get(), term));
  // A root word of fewer than four bytes.
  invtest::BuildInv(base, {});
  testdb::WriteFile(base + ".n01", std::string("\x00\x01", 2));
  EXPECT_EQ(kInvertedFileError, kavro_32::Kavroinitterm(space.get(), base.c_str()));
}

// The header of the dictionary (the root word and the root block it names)
// that is cut, points past the file or does not fit its place leaves the
// inverted file unreadable when it opens, as a root word that cannot be read
// does: the database opens for nobody, and the rebuild may make it anew.
TEST_F(InvTermTest, AHeaderThatDoesNotFitItsPlaceIsUnreadable) {
  const invtest::BuiltLayout layout = invtest::BuildInv(base, ManyTerms(1500, 200));
  const std::string n01 = testdb::ReadFile(base + ".n01");
  ASSERT_GT(layout.root, 10);
  const size_t rootAt = static_cast<size_t>(layout.root - 1) * 2048;
  auto withWord = [&](size_t at, int32_t value) {
    std::string bytes = n01;
    invtest::PutBE32(bytes, at, value);
    return bytes;
  };
  auto withItems = [&](uint16_t terms) {
    std::string bytes = n01;
    invtest::PutBE16(bytes, rootAt + 12, terms);
    return bytes;
  };
  const struct {
    const char* name;
    std::string n01;
  } damages[] = {
      {"cut to 10 bytes", n01.substr(0, 10)},
      {"cut inside the root block", n01.substr(0, rootAt + 100)},
      {"the root word past the end", withWord(0, static_cast<int32_t>(n01.size() / 2048 + 5))},
      {"the root block carries another number", withWord(rootAt, layout.root + 1)},
      {"the root block holds no item", withItems(0)},
      {"the root word lost beside leaves in use", withWord(0, 0)},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    testdb::WriteFile(base + ".n01", d.n01);
    testdb::AppPtr app = testdb::MakeApp();
    testdb::SpacePtr space(kavro_32::Kavroinit(app.get()));
    EXPECT_EQ(kInvertedFileError, kavro_32::Kavroinitterm(space.get(), base.c_str()));
    EXPECT_EQ(backup::LastOpenFailure().path, base + ".n01");
    EXPECT_EQ(backup::LastOpenFailure().reason, "unreadable inverted file");
    EXPECT_EQ(kOk, kavro_32::KavroInitTermToRemake(space.get(), base.c_str()));
    EXPECT_TRUE(kavro_32::InvertedFileToRemake(space.get()));
  }
  // The files as they were open; so does a dictionary without terms.
  testdb::WriteFile(base + ".n01", n01);
  EXPECT_NO_THROW(invtest::OpenInv(base, false));
  invtest::BuildInv(base, {});
  EXPECT_NO_THROW(invtest::OpenInv(base, false));
}

// A block that lost part of its bytes (zeros where its keys were) is damage
// wherever it is met: a look-up and an insertion through it fail, and the
// look-ups that do not pass it answer as before.
TEST_F(InvTermTest, ABlockWithLostBytesIsDamageNotAMissingTerm) {
  const invtest::BuiltLayout layout = invtest::BuildInv(base, ManyTerms(1500, 200));
  ASSERT_GT(layout.root, 10);
  std::string n01 = testdb::ReadFile(base + ".n01");
  n01.replace(1024, 1024, 1024, '\0');  // node block 1: the lowest node of the bottom level
  testdb::WriteFile(base + ".n01", n01);
  {
    invtest::InvSpace s = invtest::OpenInv(base, false);
    for (const std::string& t : {Key(0, 200), Key(3, 200), std::string()}) {
      Set(t);
      EXPECT_EQ(kInvertedFileError, kavro_32::Kavrofind(s.get(), term)) << t.substr(0, 7);
    }
    Set(Key(1499, 200));
    EXPECT_EQ(kOk, kavro_32::Kavrofind(s.get(), term));
  }
  invtest::InvSpace w = invtest::OpenInv(base, true);
  EXPECT_EQ(kInvertedFileError, kavro_32::InsertTerm(w.get(), Key(2, 200).c_str(), invtest::Posting(9)));
}

// A look-up or an insertion that goes down through a damaged key never
// answers that a term the leaves hold is missing: one 16-bit word of a node
// item's key, of its length or its place, or of a leaf item's length, is
// changed at random, and every term that the leaf chain lists in key order
// with its neighbours looks up as found or as damage (-401), never -202,
// -203 or -204 (a term listed out of order lies where no look-up goes: the
// walk of the terms meets it and answers -401); an insertion of a new term
// next to the damaged item answers 0 or -401, and -401 leaves the files as
// they were. On the sound files every term is found and a term between two
// others answers -202 with the next one.
TEST_F(InvTermTest, ADamagedKeyIsDamageNotAMissingTerm) {
  const Index index = VariedTerms(2000, 5);
  const invtest::BuiltLayout layout = invtest::BuildInv(base, index);
  ASSERT_GT(layout.lastNode, 2) << "three levels";
  const std::string n01 = testdb::ReadFile(base + ".n01"), l01 = testdb::ReadFile(base + ".l01");
  const std::string ifp = testdb::ReadFile(base + ".ifp");
  {
    invtest::InvSpace s = invtest::OpenInv(base, false);
    for (size_t i = 0; i < index.size(); ++i) {
      Set(index[i].term);
      ASSERT_EQ(kOk, kavro_32::Kavrofind(s.get(), term)) << index[i].term;
      Set(index[i].term + "A");
      const bool last = i + 1 == index.size();
      ASSERT_EQ(last ? kPastLastTerm : kTermNotFound, kavro_32::Kavrofind(s.get(), term));
      EXPECT_EQ(last ? index[i].term : index[i + 1].term, term);
    }
  }
  std::mt19937 random(17);
  int met = 0;
  const int cases = 80;
  for (int n = 0; n < cases; ++n) {
    const bool node = random() % 3 != 0;
    std::string bytes = node ? n01 : l01;
    const int32_t block = 1 + static_cast<int32_t>(random() % (node ? layout.lastNode : layout.lastLeaf));
    const size_t at = static_cast<size_t>(block - 1) * 2048;
    const int terms = GetBE16(bytes, at + 12);
    const size_t item = at + 16 + 12 * (random() % terms);
    const uint16_t len = GetBE16(bytes, item), off = GetBE16(bytes, item + 2);
    const std::string key = bytes.substr(at + off, len);
    size_t where = item;  // the length
    uint16_t value = 0;
    switch (node ? random() % 3 : 0) {
      case 0: value = std::array<uint16_t, 5>{0, 1, static_cast<uint16_t>(len - 1), static_cast<uint16_t>(len + 1),
                                               static_cast<uint16_t>(random() % 300)}[random() % 5];
        break;
      case 1:  // the place
        where = item + 2;
        value = std::array<uint16_t, 3>{static_cast<uint16_t>(off - 1), static_cast<uint16_t>(off + 1),
                                        static_cast<uint16_t>(GetBE16(bytes, at + 14) + random() % (2048 - GetBE16(bytes, at + 14)))}[random() % 3];
        break;
      default:  // a word of the key
        if (len < 2) continue;
        where = at + off + random() % (len - 1);
        value = random() % 2 == 0 ? 0xFFFF : static_cast<uint16_t>(random());
        break;
    }
    if (GetBE16(bytes, where) == value) continue;
    invtest::PutBE16(bytes, where, value);
    SCOPED_TRACE(std::string(node ? "node " : "leaf ") + std::to_string(block) + ", byte " +
                 std::to_string(where - at) + " = " + std::to_string(value));
    testdb::WriteFile(base + (node ? ".n01" : ".l01"), bytes);
    bool damage = false;
    {
      invtest::InvSpace s = invtest::OpenInv(base, false);
      const std::vector<std::string> listed = LeafKeys(node ? l01 : bytes);
      auto below = [](const std::string& a, const std::string& b) {
        return backup::keycmpUtf8(a.data(), b.data(), static_cast<int>(a.size()), static_cast<int>(b.size())) < 0;
      };
      bool rising = true;
      for (size_t j = 0; j < listed.size(); ++j) {
        const std::string& t = listed[j];
        const bool inOrder = (j == 0 || below(listed[j - 1], t)) && (j + 1 == listed.size() || below(t, listed[j + 1]));
        rising &= inOrder;
        // Only a term that a look-up can name: what it trims, cuts or ends
        // at is another term.
        if (!inOrder || t.empty() || t.size() > 255 || t.find('\0') != std::string::npos ||
            static_cast<unsigned char>(t.back()) <= 32)
          continue;
        Set(t);
        const int rc = kavro_32::Kavrofind(s.get(), term);
        ASSERT_TRUE(rc == kOk || rc == kInvertedFileError) << rc << " for " << t;
        damage |= rc == kInvertedFileError;
      }
      if (!rising) {
        Set("");
        int rc = kavro_32::Kavrofind(s.get(), term);
        while (rc == kOk || rc == kTermNotFound) rc = kavro_32::Kavronxtterm(s.get(), term);
        EXPECT_EQ(kInvertedFileError, rc) << "the walk of the terms";
        damage = true;
      }
    }
    met += damage;
    {
      invtest::InvSpace w = invtest::OpenInv(base, true);
      const std::string added = key + "A";
      const int rc = kavro_32::InsertTerm(w.get(), added.c_str(), invtest::Posting(99999));
      ASSERT_TRUE(rc == kOk || rc == kInvertedFileError) << rc;
      if (rc == kInvertedFileError) {
        EXPECT_EQ(testdb::ReadFile(base + ".n01"), node ? bytes : n01);
        EXPECT_EQ(testdb::ReadFile(base + ".l01"), node ? l01 : bytes);
        EXPECT_EQ(testdb::ReadFile(base + ".ifp"), ifp);
        testdb::WriteFile(base + (node ? ".n01" : ".l01"), node ? n01 : l01);
        continue;
      }
      Set(added);
      EXPECT_EQ(kOk, kavro_32::Kavrofind(w.get(), term));
    }
    testdb::WriteFile(base + ".n01", n01);
    testdb::WriteFile(base + ".l01", l01);
    testdb::WriteFile(base + ".ifp", ifp);
  }
  EXPECT_GT(met, cases / 3) << "damages that look-ups meet";
}

}  // namespace
