// Looking terms up and walking the dictionary, on files written byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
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

}  // namespace
