// The one-pass load of a sorted link file: the bytes it writes for lists of
// every size, the dictionary it builds, and its refusals.

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app_context.h"
#include "bulk_fixture.h"
#include "inv_format.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"

namespace {

using bulk_test::Ctx;
using bulk_test::ReadFile;
using bulk_test::WriteFile;

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};
using SpacePtr = std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser>;
using Posting = std::array<uint32_t, 4>;

int32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + offset, 4);
  return static_cast<int32_t>(ntohl(w));
}

class LoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    app::StopProcess = 0;
    kavroa::SetLoadMemoryPostingsForTesting(0);
  }

  int Load(const std::string& text) {
    WriteFile(link_, text);
    return kavroa::LoadLinkFile(ctx_.get(), link_, base_, false);
  }
  SpacePtr Open() {
    SpacePtr sp(kavro_32::Kavroinit(app_.get()));
    EXPECT_EQ(kavro_32::Kavroinitterm(sp.get(), base_.c_str()), 0);
    return sp;
  }
  std::vector<Posting> Postings(kavro_01::TKavroSpace* sp, const std::string& term) {
    char buf[kavro_01::kInvTermBufSize] = {};
    std::strncpy(buf, term.c_str(), sizeof buf - 1);
    std::vector<Posting> out;
    if (kavro_32::Kavrofind(sp, buf) != 0) return out;
    kavro_32::Kavroinitpost(sp);
    while (kavro_32::Kavronxtpost(sp) == 0) {
      Posting p;
      for (int w = 0; w < 4; ++w) p[static_cast<size_t>(w)] = static_cast<uint32_t>(kavro_32::Kavroposting(sp, static_cast<short>(w + 1)));
      out.push_back(p);
    }
    return out;
  }
  static std::string Lines(const std::string& term, int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + " 1 1 " + std::to_string(i % 7 + 1) + " " + term + "\r\n";
    return s;
  }

  testutil::TempDir dir_;
  std::unique_ptr<app::KavroAppContext, AppCloser> app_{app::kavro_app_init()};
  Ctx ctx_{app_.get()};
  std::string link_ = dir_.file("db.lk1");
  std::string base_ = dir_.file("db");
};

TEST_F(LoadTest, PostingLayoutsBySize) {
  struct Case {
    int n;
    int64_t ifpSize;           // .ifp bytes: control record, header, index, segments
    std::vector<int> segments;  // postings per segment; empty for the small layout
    int items;                  // index slots of the special layout
  } cases[] = {
      {1, 20 + 20 + 16, {}, 0},
      {255, 20 + 20 + 255 * 16, {}, 0},
      {256, 20 + 20 + 4 * 24 + (20 + 254 * 16) + (20 + 2 * 16), {254, 2}, 4},
      {1000, 20 + 20 + 8 * 24 + 3 * (20 + 254 * 16) + (20 + 238 * 16), {254, 254, 254, 238}, 8},
      {40000, 20 + 20 + 80 * 24 + 78 * (20 + 510 * 16) + (20 + 220 * 16), {}, 80},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Load(Lines("TERM", c.n)), kOk) << c.n;
    const std::string ifp = ReadFile(base_ + ".ifp");
    ASSERT_EQ(static_cast<int64_t>(ifp.size()), c.ifpSize) << c.n;
    EXPECT_EQ(WordAt(ifp, 0), c.ifpSize);                      // logical end
    EXPECT_EQ(WordAt(ifp, 8), 1);                              // last node block
    EXPECT_EQ(WordAt(ifp, 12), 1);                             // last leaf block
    EXPECT_EQ(WordAt(ifp, 16), kavro_01::kIfpPreallocMarker);
    EXPECT_EQ(WordAt(ifp, 28), c.n);                           // postings of the term
    if (c.items == 0) {
      EXPECT_EQ(WordAt(ifp, 20), -1);
      EXPECT_EQ(WordAt(ifp, 32), c.n);
    } else {
      EXPECT_EQ(WordAt(ifp, 20), kavro_01::kIfpSpecialMarker);
      EXPECT_EQ(WordAt(ifp, 36), c.items);
      size_t at = 40 + static_cast<size_t>(c.items) * 24;
      for (size_t m = 0; m < c.segments.size(); ++m) {
        EXPECT_EQ(WordAt(ifp, at + 8), c.segments[m]) << c.n << " segment " << m;
        at += 20 + static_cast<size_t>(c.segments[m]) * 16;
      }
    }
    EXPECT_EQ(ReadFile(base_ + ".l01").size(), 2048u);
    const std::string n01 = ReadFile(base_ + ".n01");
    ASSERT_EQ(n01.size(), 2048u);
    EXPECT_EQ(WordAt(n01, 0), 1);  // root
    SpacePtr sp = Open();
    const std::vector<Posting> got = Postings(sp.get(), "TERM");
    ASSERT_EQ(static_cast<int>(got.size()), c.n);
    for (int i = 0; i < c.n; ++i)
      EXPECT_EQ(got[static_cast<size_t>(i)], (Posting{static_cast<uint32_t>(i + 1), 1, 1, static_cast<uint32_t>((i + 1) % 7 + 1)}));
  }
}

TEST_F(LoadTest, ManyTermsBuildADeepDictionary) {
  std::vector<std::string> terms;
  for (int i = 0; i < 60000; ++i) {
    char t[64];
    std::snprintf(t, sizeof t, "TERM %06d %s", i, i % 3 ? "СЛОВО" : "WORD");
    terms.emplace_back(t);
  }
  std::string text;
  for (size_t i = 0; i < terms.size(); ++i) text += std::to_string(i % 50 + 1) + " 2 1 1 " + terms[i] + "\r\n";
  ASSERT_EQ(Load(text), kOk);
  const std::string n01 = ReadFile(base_ + ".n01");
  EXPECT_GT(WordAt(n01, 0), 1);  // the root moved up
  SpacePtr sp = Open();
  for (size_t i = 0; i < terms.size(); i += 97)
    EXPECT_EQ(Postings(sp.get(), terms[i]), (std::vector<Posting>{{static_cast<uint32_t>(i % 50 + 1), 2, 1, 1}})) << terms[i];
  // The walk meets every term once, in order.
  char buf[kavro_01::kInvTermBufSize] = {};
  int rc = kavro_32::Kavrofind(sp.get(), buf);
  size_t seen = 0;
  while ((rc == 0 || rc == -202) && buf[0] != '\0') {
    ASSERT_LT(seen, terms.size());
    EXPECT_EQ(std::string(buf), terms[seen]);
    ++seen;
    rc = kavro_32::Kavronxtterm(sp.get(), buf);
  }
  EXPECT_EQ(seen, terms.size());
}

TEST_F(LoadTest, EmptyFileDuplicatesAndNegativeNumbers) {
  ASSERT_EQ(Load(""), kOk);
  EXPECT_EQ(ReadFile(base_ + ".ifp").size(), 20u);
  EXPECT_EQ(ReadFile(base_ + ".l01").size(), 0u);
  EXPECT_EQ(ReadFile(base_ + ".n01").size(), 0u);

  ASSERT_EQ(Load("-5 -200 1 -3 NEG\r\n1 1 1 1 T\r\n1 1 1 1 T\r\n2 1 1 1 T\r\n2 1 1 1 T\n"), kOk);
  SpacePtr sp = Open();
  EXPECT_EQ(Postings(sp.get(), "NEG"), (std::vector<Posting>{{5, static_cast<uint32_t>(-200), 1, 3}}));
  // An equal posting is one record's, stored once.
  EXPECT_EQ(Postings(sp.get(), "T"), (std::vector<Posting>{{1, 1, 1, 1}, {2, 1, 1, 1}}));
}

TEST_F(LoadTest, OutOfOrderUnreadableAndStopped) {
  EXPECT_EQ(Load("1 1 1 1 B\r\n1 1 1 1 A\r\n"), kavroa::kLoadFailed);
  EXPECT_TRUE(ctx_.Said("sorting error term=A, length=1, prevterm=B, length=1"));
  EXPECT_EQ(Load("2 1 1 1 A\r\n1 1 1 1 A\r\n"), kavroa::kLoadFailed);
  EXPECT_TRUE(ctx_.Said("sorting posting error term=A"));
  EXPECT_EQ(Load("1 1 1 1 A\r\n1 1 1\r\n"), kavroa::kLoadFailed);
  EXPECT_TRUE(ctx_.Said("lk read error after term=A, length=1"));
  app::StopProcess = 1;
  EXPECT_EQ(Load(Lines("A", 10)), kavroa::kLoadFailed);
  app::StopProcess = 0;
  EXPECT_EQ(kavroa::LoadLinkFile(ctx_.get(), dir_.file("none"), base_, false), kInvertedFileError);
}

TEST_F(LoadTest, ATermBeyondTwoMillionPostingsGoesThroughTheOverflowFile) {
  const int n = 2000100;
  std::string text;
  text.reserve(static_cast<size_t>(n) * 18);
  text += "1 1 1 1 A\r\n";
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + " 1 1 1 BIG\r\n";
  // A list in the indexed layout after it starts its postings in memory again.
  text += Lines("C", 300);
  ASSERT_EQ(Load(text), kOk);
  SpacePtr sp = Open();
  const std::vector<Posting> got = Postings(sp.get(), "BIG");
  ASSERT_EQ(static_cast<int>(got.size()), n);
  for (int i = 0; i < n; i += 99991) EXPECT_EQ(got[static_cast<size_t>(i)][0], static_cast<uint32_t>(i + 1));
  EXPECT_EQ(got.back()[0], static_cast<uint32_t>(n));
  std::vector<Posting> c;
  for (uint32_t i = 1; i <= 300; ++i) c.push_back({i, 1, 1, i % 7 + 1});
  EXPECT_EQ(Postings(sp.get(), "C"), c);
  // No work file is left beside the index.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_.path() + " | grep -v '^db\\.')\"").c_str()), 0);
}

// Every term of the dictionary with its postings (all eight words), read
// in dictionary order through the engine's walk; a failed step is a fault.
using Words = std::array<uint32_t, 8>;
using Index = std::map<std::string, std::vector<Words>>;
::testing::AssertionResult ReadIndex(kavro_01::TKavroSpace* sp, Index& out) {
  out.clear();
  char term[kavro_01::kInvTermBufSize] = {};
  int rc = kavro_32::Kavrofind(sp, term);
  std::string last;
  while ((rc == 0 || rc == -202) && term[0] != '\0') {
    if (!last.empty() && std::string(term) <= last) return ::testing::AssertionFailure() << "order at " << term;
    last = term;
    std::vector<Words>& list = out[term];
    kavro_32::DictionaryFaultWatch watch(sp);
    if (kavro_32::Kavroinitpost(sp) != 0) return ::testing::AssertionFailure() << "initpost " << term;
    const int n = kavro_32::Kavronposts(sp);
    kavro_01::TifpItemPosting got[512];
    for (int k; (k = kavro_32::Kavronxtposts(sp, got, 512)) > 0;)
      for (int i = 0; i < k; ++i) {
        Words w;
        std::memcpy(w.data(), &got[i], sizeof w);
        list.push_back(w);
      }
    if (watch.Fault() != 0) return ::testing::AssertionFailure() << "walk of " << term << ": " << watch.Fault();
    if (static_cast<int>(list.size()) != n)
      return ::testing::AssertionFailure() << term << ": " << list.size() << " of " << n << " postings";
    rc = kavro_32::Kavronxtterm(sp, term);
  }
  if (rc != -203) return ::testing::AssertionFailure() << "walk ended with " << rc;
  return ::testing::AssertionSuccess();
}

// A sorted link file of terms with the given numbers of postings (ascending
// MFNs with gaps, any tag, occurrence and position), and what it holds.
std::string ListsOf(const std::vector<std::pair<std::string, int>>& lists, bool plus, std::mt19937& gen,
                    Index& model) {
  std::uniform_int_distribution<uint32_t> gap(1, 40), word(1, 999);
  std::string text;
  model.clear();
  for (const auto& [term, n] : lists) {
    std::vector<Words>& list = model[term];
    uint32_t mfn = 0;
    for (int i = 0; i < n; ++i) {
      Words w{};
      w[0] = mfn += gap(gen);
      for (int k = 1; k < (plus ? 8 : 4); ++k) w[static_cast<size_t>(k)] = word(gen);
      list.push_back(w);
      for (int k = 0; k < (plus ? 8 : 4); ++k) text += std::to_string(w[static_cast<size_t>(k)]) + " ";
      text += term + "\r\n";
    }
  }
  return text;
}

// A list longer than the postings kept in memory passes through the
// overflow file; whatever comes before or after it, and at whatever size
// that happens, the files are the same as a load that keeps everything in
// memory, and every list reads back as it was given. Sizes sit on every
// boundary of the layout: the small layout up to 255, the indexed one from
// 256, the memory size and its multiples (below 256 too), a larger segment
// from 32769 postings; many small terms between them fill several
// dictionary blocks.
TEST_F(LoadTest, ListsOnEverySizeBoundaryReadBackWhateverTheMemorySize) {
  const int memory[] = {100, 256, 300, 1000};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 gen(seed);
    const bool plus = seed % 3 == 0;
    const int m = memory[seed % 4];
    const std::vector<int> sizes = {1, 2, 255, 256, 257, m - 1, m, m + 1, 2 * m - 1, 2 * m, 2 * m + 1, 3 * m + 7};
    std::uniform_int_distribution<size_t> pick(0, sizes.size() - 1);
    std::uniform_int_distribution<int> fillers(0, 60), shape(0, 3);
    std::vector<std::pair<std::string, int>> lists;
    auto add = [&](int n) {
      char t[32];
      std::snprintf(t, sizeof t, "T%05zu", lists.size());
      lists.emplace_back(t, n);
    };
    // Overflow lists first, last, in runs, and between long lists, with
    // runs of one-posting terms between some of them.
    add(3 * m + 1);
    for (int i = 0; i < 40; ++i) {
      const int s = shape(gen);
      if (s == 0) {
        for (int k = fillers(gen); k > 0; --k) add(1);
      } else if (s == 1) {
        add(2 * m + 1);
        add(m + 1);
      } else {
        add(sizes[pick(gen)]);
      }
    }
    if (seed == 1) {
      add(32768);
      add(32769);
    }
    add(m + 1);
    Index model;
    const std::string text = ListsOf(lists, plus, gen, model);
    WriteFile(link_, text);

    // Kept in memory (the reference bytes), then through the overflow file.
    std::string whole;
    for (int limit : {1000000, m}) {
      kavroa::SetLoadMemoryPostingsForTesting(limit);
      ASSERT_EQ(kavroa::LoadLinkFile(ctx_.get(), link_, base_, plus), kOk) << seed;
      kavroa::SetLoadMemoryPostingsForTesting(0);
      const std::string bytes = ReadFile(base_ + ".ifp") + ReadFile(base_ + ".l01") + ReadFile(base_ + ".n01");
      if (whole.empty()) whole = bytes;
      EXPECT_TRUE(bytes == whole) << "seed " << seed << ", memory " << limit;
      SpacePtr sp = Open();
      sp->isPlus = plus;
      Index got;
      ASSERT_TRUE(ReadIndex(sp.get(), got)) << "seed " << seed << ", memory " << limit;
      EXPECT_TRUE(got == model) << "seed " << seed << ", memory " << limit;
    }
  }
}

}  // namespace
