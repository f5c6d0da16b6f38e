// The index update of record writes, through the engine's locked writes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "inv_io.h"
#include "words.h"
#include "inv_cache.h"
#include "inv_format.h"
#include "locks.h"
#include "maintenance.h"
#include "recif_fixture.h"

namespace {

using recif_test::Dump;
using recif_test::Fields;
using recif_test::IndexDb;
using recif_test::Posting;
using recif_test::SpacePtr;

// Table: title words (field 200) under line 1, authors (field 700, one
// term per occurrence) under line 2.
const std::vector<std::string> kFst = {"1 4 v200", "2 0 (v700'%')"};

class RecIfTest : public ::testing::Test {
 protected:
  void TearDown() override { kavro_32::inv::SetWriteFaultForTesting(nullptr); }

  // Disk state of the record's not-actualised mark: 1 set, 0 clear.
  int NotActualised(int mfn) { return kavro_32::KavroIsRealyActualized(db_.space(), mfn); }

  testutil::TempDir dir_;
  IndexDb db_{dir_.path(), "books", kFst, {"И"}};
};

TEST_F(RecIfTest, WritesKeepTheIndexInStep) {
  const int mfn = db_.Add({{200, "Война и мир"}, {700, "Толстой"}});
  ASSERT_EQ(mfn, 1);
  EXPECT_EQ(db_.Index(), (Dump{{"ВОЙНА", {Posting{1, 1, 1, 1}}},
                              {"МИР", {Posting{1, 1, 1, 3}}},
                              {"ТОЛСТОЙ", {Posting{1, 2, 1, 1}}}}));
  EXPECT_EQ(NotActualised(mfn), 0);
  EXPECT_EQ(kavro_32::KavroIsActualized(db_.space(), 0), 1);

  EXPECT_EQ(db_.Rewrite(mfn, {{200, "Война и мир"}, {700, "Толстой Л. Н."}}), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"ВОЙНА", {Posting{1, 1, 1, 1}}},
                              {"МИР", {Posting{1, 1, 1, 3}}},
                              {"ТОЛСТОЙ Л. Н.", {Posting{1, 2, 1, 1}}}}));
  EXPECT_EQ(NotActualised(mfn), 0);

  // A second record shares a term.
  EXPECT_EQ(db_.Add({{200, "Мир"}}), 2);
  EXPECT_EQ(db_.Index().at("МИР"), (std::vector<Posting>{{1, 1, 1, 3}, {2, 1, 1, 1}}));
}

TEST_F(RecIfTest, UnchangedRecordOnlyLosesItsMarks) {
  const int mfn = db_.Add({{200, "один два"}});
  const Dump before = db_.Index();
  EXPECT_EQ(db_.Rewrite(mfn, {{200, "один два"}}), 0);
  EXPECT_EQ(db_.Index(), before);
  EXPECT_EQ(NotActualised(mfn), 0);
}

TEST_F(RecIfTest, SkippedVersionsAreDiffedAgainstTheIndexedOne) {
  const int mfn = db_.Add({{200, "alpha"}});
  db_.Rewrite(mfn, {{200, "beta"}}, false);
  db_.Rewrite(mfn, {{200, "gamma"}}, false);
  db_.Rewrite(mfn, {{200, "delta alpha"}}, false);
  EXPECT_EQ(NotActualised(mfn), 1);
  EXPECT_EQ(db_.Index(), (Dump{{"ALPHA", {Posting{1, 1, 1, 1}}}}));

  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"ALPHA", {Posting{1, 1, 1, 2}}}, {"DELTA", {Posting{1, 1, 1, 1}}}}));
  EXPECT_EQ(NotActualised(mfn), 0);
  // The version indexed before is marked as out of the index; the skipped
  // ones keep their marks.
  for (int steps = 1; steps <= 3; ++steps) {
    ASSERT_EQ(kavro_32::KavroRecordBack(db_.space(), 1, mfn, steps), 0);
    EXPECT_NE(kavro_32::Kavrorecstatus(db_.space(), 1, 0) & kavro_01::ST_NOTACT, 0) << steps;
  }
  // A second update finds nothing to do.
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
  EXPECT_EQ(db_.Index().size(), 2u);
}

TEST_F(RecIfTest, DeletedRecordsLeaveTheIndex) {
  const int mfn = db_.Add({{200, "один"}});
  ASSERT_EQ(kavro_32::KavroRecord(db_.space(), 0, mfn), 0);
  kavro_32::Kavrorecdel(db_.space(), 0);
  int up = 0, ix = 0;
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(db_.space(), 0, false, true, 5, up, ix), 0);
  EXPECT_EQ(ix, 0);
  EXPECT_TRUE(db_.Index().empty());
  EXPECT_EQ(NotActualised(mfn), 0);

  // Created and deleted before it was ever indexed: nothing to do.
  const int other = db_.Add({{200, "два"}}, false);
  ASSERT_EQ(kavro_32::KavroRecord(db_.space(), 0, other), 0);
  kavro_32::Kavrorecdel(db_.space(), 0);
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(db_.space(), 0, false, true, 5, up, ix), 0);
  EXPECT_EQ(ix, 0);
  EXPECT_TRUE(db_.Index().empty());
}

TEST_F(RecIfTest, LockedDatabaseChangesNothing) {
  const int mfn = db_.Add({{200, "старое"}});
  db_.Rewrite(mfn, {{200, "новое"}}, false);
  const Dump before = db_.Index();
  SpacePtr other = db_.Open();
  ASSERT_EQ(kavro_32::KavroLockDBTime(other.get(), 1), 0);

  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 1), -300);
  EXPECT_EQ(db_.Index(), before);
  EXPECT_EQ(NotActualised(mfn), 1);

  ASSERT_EQ(kavro_32::KavroRecord(db_.space(), 0, mfn), 0);
  int up = 0, ix = 0;
  EXPECT_EQ(kavro_32::KavroRecUpdateTime(db_.space(), 0, false, true, 1, up, ix), -300);
  EXPECT_EQ(up, -300);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(db_.Index(), before);

  ASSERT_EQ(kavro_32::KavroUnLockDBTime(other.get(), 1), 0);
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 1), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"НОВОЕ", {Posting{1, 1, 1, 1}}}}));
}

TEST_F(RecIfTest, UnactualisedRecordIsIndexedAgain) {
  const int mfn = db_.Add({{200, "один"}});
  EXPECT_EQ(kavro_32::KavroRecUnactualTime(db_.space(), mfn, 5), 0);
  EXPECT_EQ(NotActualised(mfn), 1);
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
  EXPECT_EQ(NotActualised(mfn), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"ОДИН", {Posting{1, 1, 1, 1}}}}));
}

// Only the index update that follows a write in the same call may take the
// shelf for the stored record; a later one reads the record, whatever the
// shelf was changed to since.
TEST_F(RecIfTest, LaterIndexUpdateIndexesTheStoredRecordNotTheShelf) {
  const int mfn = db_.Add({{200, "stored"}}, false);
  kavro_32::Kavrofldempty(db_.space(), 0);
  kavro_32::Kavrofldadd(db_.space(), 0, 200, 0, "unsaved", 7);
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"STORED", {Posting{1, 1, 1, 1}}}}));
  EXPECT_EQ(NotActualised(mfn), 0);
}

// Fails exactly one index write: the one after g_writesLeft successful ones.
int g_writesLeft = 0;
bool FailAfter(int) { return g_writesLeft-- == 0; }

TEST_F(RecIfTest, FailedIndexChangeKeepsTheMarksAndTheIndex) {
  const int mfn = db_.Add({{200, "alpha beta"}, {700, "a"}, {700, "b"}});
  db_.Rewrite(mfn, {{200, "gamma delta epsilon"}, {700, "c"}}, false);
  const Dump before = db_.Index();
  for (int allowed : {0, 3, 10}) {
    SCOPED_TRACE(allowed);
    g_writesLeft = allowed;
    kavro_32::inv::SetWriteFaultForTesting(&FailAfter);
    EXPECT_NE(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
    kavro_32::inv::SetWriteFaultForTesting(nullptr);
    EXPECT_EQ(NotActualised(mfn), 1);
    EXPECT_EQ(db_.Index(), before);
  }
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(db_.space(), 0, mfn, 5), 0);
  EXPECT_EQ(NotActualised(mfn), 0);
  EXPECT_EQ(db_.Index(), (Dump{{"C", {Posting{1, 2, 1, 1}}},
                              {"DELTA", {Posting{1, 1, 1, 2}}},
                              {"EPSILON", {Posting{1, 1, 1, 3}}},
                              {"GAMMA", {Posting{1, 1, 1, 1}}}}));
}

// Changes a file of the inverted file the way no writer of the engine
// does; the engine's readers are told, as the engine's writers tell them.
void RewriteBehindTheEngine(IndexDb& db, const std::string& ext, const std::string& bytes) {
  recif_test::WriteText(db.path() + ext, bytes);
  kavro_32::inv::Invalidate(db.space()->trm->ifpFile);
}

// Writes a new record with index update through the engine's locked write;
// the index result.
int AddGivingIndexResult(IndexDb& db, const Fields& fields) {
  kavro_32::Kavronewrec(db.space(), 0);
  for (const auto& f : fields)
    kavro_32::Kavrofldadd(db.space(), 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
  int up = 0, ix = 0;
  EXPECT_EQ(kavro_32::KavroRecUpdateTime(db.space(), 0, false, true, 5, up, ix), 0);
  EXPECT_EQ(up, 0);
  return ix;
}

// A failing line or a damaged dictionary is never reported as success: the
// write keeps its record, the index result carries the code, the record
// stays not actualised and the index is left as it was.
TEST(RecIfFailureTest, FailuresReachTheIndexResult) {
  {
    testutil::TempDir dir;
    IndexDb db(dir.path(), "fmt", {"1 4 v200", "2 0 'x',f(1/0,0,0)"});
    EXPECT_EQ(AddGivingIndexResult(db, {{200, "alpha beta"}}), 62);
    EXPECT_EQ(kavro_32::KavroIsRealyActualized(db.space(), 1), 1);
    EXPECT_EQ(db.Index(), Dump{});
  }
  {
    testutil::TempDir dir;
    IndexDb db(dir.path(), "dict", kFst);
    db.Add({{200, "alpha"}});
    const Dump before = db.Index();
    // Leaf block 1 claims 300 items: every look-up meets a damaged block.
    std::string leaf = recif_test::ReadText(db.path() + ".l01");
    ASSERT_GE(leaf.size(), 14u);
    leaf[12] = 0x01;
    leaf[13] = 0x2C;
    RewriteBehindTheEngine(db, ".l01", leaf);
    EXPECT_EQ(AddGivingIndexResult(db, {{200, "gamma"}}), -401);
    EXPECT_EQ(kavro_32::KavroIsRealyActualized(db.space(), 2), 1);
    leaf[12] = 0x00;
    leaf[13] = 0x01;
    RewriteBehindTheEngine(db, ".l01", leaf);
    EXPECT_EQ(db.Index(), before);
  }
}

// An index update that meets a damaged dictionary where it inserts fails
// with -401, never with a full disk's -400 or with success: a control
// record whose last leaf or logical end lies far past its file, or whose
// logical end lies below live segments, a node item that sends the new term
// to another leaf, a root whose item count was torn down so that it no
// longer names every leaf. The record stays written and not
// actualised, the scan of the cross-reference file names it, and the
// inverted file keeps the bytes it had.
TEST(RecIfFailureTest, ADamagedDictionaryFailsTheInsertAndChangesNothing) {
  testutil::TempDir dir;
  IndexDb db(dir.path(), "books", {"1 0 v200"});
  auto title = [](int n) {
    char number[16];
    std::snprintf(number, sizeof number, "T%04d", n);
    return number + std::string(55, 'P');
  };
  // Terms of 60 bytes fill a leaf with 28; the writer's splits leave them
  // half full, under a root (node block 1) of several items.
  for (int n = 0; n < 120; n += 2) db.Add({{200, title(n)}});
  const std::string n01 = recif_test::ReadText(db.path() + ".n01");
  const size_t item3 = kavro_01::TBlock::ItemOffset(3);
  ASSERT_GT(n01.size(), item3 + 12);
  ASSERT_EQ(n01.substr(0, 4), std::string("\0\0\0\1", 4));  // the root
  const size_t key3 = (static_cast<unsigned char>(n01[item3 + 2]) << 8) | static_cast<unsigned char>(n01[item3 + 3]);
  const std::string term = title(std::atoi(n01.substr(key3 + 1, 4).c_str()) + 1);  // under item 3

  auto put = [](std::string bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
  };
  const std::string l01 = recif_test::ReadText(db.path() + ".l01");
  const std::string ifp = recif_test::ReadText(db.path() + ".ifp");
  // The three files as the writes left them, one of them damaged.
  auto lay = [&](const std::string& ext, const std::string& bytes) {
    for (const auto& [e, b] : {std::pair<std::string, const std::string*>{".n01", &n01}, {".l01", &l01}, {".ifp", &ifp}})
      recif_test::WriteText(db.path() + e, e == ext ? bytes : *b);
    kavro_32::inv::Invalidate(db.space()->trm->ifpFile);
  };
  const struct {
    const char* what;
    const char* ext;
    std::string damaged;
  } cases[] = {{"last leaf 2^31 - 1", ".ifp", put(ifp, 12, 0x7fffffff)},
               {"logical end 20 * 2^32", ".ifp", put(ifp, 4, 20)},
               {"logical end 20", ".ifp", put(ifp, 0, 20)},
               {"root's item 3 names leaf 1", ".n01", put(n01, item3 + 4, static_cast<uint32_t>(-1))},
               {"root keeps one item", ".n01", put(n01, 12, 1u << 16 | static_cast<unsigned char>(n01[14]) << 8 |
                                                               static_cast<unsigned char>(n01[15]))}};
  // A digest of the three files, read in chunks: grown ahead of use, they
  // hold megabytes.
  auto files = [&db] {
    std::vector<size_t> digest;
    std::vector<char> chunk(1 << 16);
    for (const char* ext : {".n01", ".l01", ".ifp"}) {
      std::ifstream in(db.path() + ext, std::ios::binary);
      while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        digest.push_back(std::hash<std::string_view>{}(std::string_view(chunk.data(), static_cast<size_t>(in.gcount()))));
      digest.push_back(0);
    }
    return digest;
  };
  std::vector<int> failed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay(c.ext, c.damaged);
    const auto before = files();
    EXPECT_EQ(AddGivingIndexResult(db, {{200, term}}), -401);
    failed.push_back(kavro_32::Kavromfn(db.space(), 0));
    EXPECT_EQ(kavro_32::KavroIsRealyActualized(db.space(), failed.back()), 1);
    EXPECT_TRUE(files() == before) << "the inverted file changed";
  }
  kavro_01::TIntList notActualised;
  kavroa::kavroxrfinfo(db.space(), nullptr, nullptr, &notActualised, nullptr, nullptr);
  std::vector<int> named;
  for (int i = 0; i < notActualised.GetCount(); ++i) named.push_back(notActualised.Get(i));
  EXPECT_EQ(named, failed);
}

TEST_F(RecIfTest, ShelfOutOfRange) {
  const int mfn = db_.Add({{200, "x"}});
  EXPECT_EQ(recif::KavroRecIfUpdate0(db_.space(), 5, mfn), -102);
  EXPECT_EQ(recif::KavroRecIfUpdate0(db_.space(), -1, mfn), -102);
  EXPECT_EQ(recif::KavroRecIfUpdate0(db_.space(), 4, mfn), 0);  // the last shelf holds both versions
}

TEST_F(RecIfTest, ExactSearchFindsALongTerm) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "Щ";  // 200 bytes
  title += "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";  // 262 bytes in all
  db_.Add({{700, title}});
  std::string search = title;
  backup::Utf8UpperCase(search);
  backup::CutTerm(search);
  char buf[kavro_01::kInvTermBufSize] = {};
  std::snprintf(buf, sizeof buf, "%s", search.c_str());
  SpacePtr reader = db_.Open();
  EXPECT_EQ(kavro_32::Kavrofind(reader.get(), buf), 0);
  EXPECT_EQ(std::string(buf), search);
}

TEST(RecIfDependencyTest, OnlyLinesOfChangedFieldsAreRun) {
  testutil::TempDir dir;
  IndexDb db(dir.path(), "deps", {});
  recif_test::WriteText(db.path() + ".ifs", "1,200 4 v200,v400\r\n2,300 0 v300\r\n");
  SpacePtr sp = db.Open();
  ASSERT_GT(sp->ifsFieldTags->GetCount(), 0);
  kavro_32::Kavronewrec(sp.get(), 0);
  kavro_32::Kavrofldadd(sp.get(), 0, 200, 0, "first", 5);
  kavro_32::Kavrofldadd(sp.get(), 0, 300, 0, "code", 4);
  kavro_32::Kavrofldadd(sp.get(), 0, 400, 0, " hidden", 7);
  int up = 0, ix = 0;
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, up, ix), 0);
  ASSERT_EQ(ix, 0);
  EXPECT_EQ(db.Index(), (Dump{{"CODE", {Posting{1, 2, 1, 1}}},
                             {"FIRST", {Posting{1, 1, 1, 1}}},
                             {"HIDDEN", {Posting{1, 1, 1, 2}}}}));

  // Field 400 feeds line 1 but triggers nothing: the index stays.
  ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, 1), 0);
  kavro_32::Kavrofldrep(sp.get(), 0, 3, " other", 6);
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, up, ix), 0);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(db.Index().count("HIDDEN"), 1u);
  EXPECT_EQ(kavro_32::KavroIsRealyActualized(sp.get(), 1), 0);
  // The full table is back after the update.
  EXPECT_EQ(sp->fstLines->GetCount(), 2);

  // Changing field 200 runs line 1 again, for both versions: FIRST gives
  // way to SECOND, while the table's blind spot (field 400) stays as it was.
  ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, 1), 0);
  kavro_32::Kavrofldrep(sp.get(), 0, 1, "second", 6);
  ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, up, ix), 0);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(db.Index(), (Dump{{"CODE", {Posting{1, 2, 1, 1}}},
                             {"HIDDEN", {Posting{1, 1, 1, 2}}},
                             {"SECOND", {Posting{1, 1, 1, 1}}}}));
  // The dependency shelves: shelfCount - 2 is out of range.
  EXPECT_EQ(recif::KavroRecIfUpdate0(sp.get(), 3, 1), -102);
}

// One title of 200 000 words: the index holds exactly the postings counted
// here, word by word (the stop word leaves its position unused), also after
// a rewrite that changes every seventh word, and for a second record that
// shares the words.
TEST(RecIfLargeFieldTest, ALargeFieldIndexesEveryWord) {
  testutil::TempDir dir;
  IndexDb db(dir.path(), "large", kFst, {"AND"});
  std::mt19937 rng(7);
  std::vector<std::string> vocabulary(5000);
  for (auto& w : vocabulary)
    for (int k = 3 + static_cast<int>(rng() % 7); k > 0; --k) w += static_cast<char>('a' + rng() % 26);
  vocabulary[0] = "and";
  std::vector<std::string> words(200000);
  for (auto& w : words) w = vocabulary[rng() % vocabulary.size()];

  auto title = [&] {
    std::string t;
    for (const auto& w : words) (t += t.empty() ? "" : " ") += w;
    return t;
  };
  // Postings of record mfn's title (line 1, occurrence 1), added to `out`.
  auto count = [&](uint32_t mfn, Dump& out) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "and") continue;
      std::string term = words[i];
      for (char& c : term) c = static_cast<char>(c - 'a' + 'A');
      out[term].push_back(Posting{mfn, 1, 1, static_cast<uint32_t>(i + 1)});
    }
  };
  auto sorted = [](Dump d) {
    for (auto& t : d) std::sort(t.second.begin(), t.second.end());
    return d;
  };

  ASSERT_EQ(db.Add({{200, title()}}), 1);
  Dump expected;
  count(1, expected);
  EXPECT_EQ(sorted(db.Index()), sorted(expected));

  for (size_t i = 0; i < words.size(); i += 7) words[i] = vocabulary[rng() % vocabulary.size()];
  EXPECT_EQ(db.Rewrite(1, {{200, title()}}), 0);
  EXPECT_EQ(db.Add({{200, title()}, {700, "Author"}}), 2);
  expected.clear();
  count(1, expected);
  count(2, expected);
  expected["AUTHOR"].push_back(Posting{2, 2, 1, 1});
  EXPECT_EQ(sorted(db.Index()), sorted(expected));
}

// The terms every record should have, computed afresh by the same table.
Dump Expected(IndexDb& db, int maxMfn) {
  Dump out;
  SpacePtr sp = db.Open();
  recif::RecIfContext ctx;
  EXPECT_TRUE(recif::IfUpdateGetMem_new(&ctx, db.app()));
  for (int mfn = 1; mfn < maxMfn; ++mfn) {
    if (kavro_32::KavroRecord(sp.get(), 0, mfn) != 0) continue;
    ctx.newTerms->Clear();
    ctx.postings->Clear();
    recif::MyKavroRecTerm(&ctx, sp.get(), 0, ctx.newTerms, ctx.postings, false);
    for (int i = 0; i < ctx.newTerms->GetCount(); ++i) {
      const auto p = ctx.postings->Get(ctx.newTerms->GetNumObject(i));
      out[ctx.newTerms->Get(i)].push_back({p.mfn, p.tag, p.occ, p.cnt});
    }
  }
  recif::IfUpdateFreeMem_new(&ctx);
  for (auto& t : out) std::sort(t.second.begin(), t.second.end());
  return out;
}

TEST(RecIfRandomTest, ManyWritesKeepTheDictionaryExact) {
  testutil::TempDir dir;
  IndexDb db(dir.path(), "rnd", kFst, {"И"});
  std::mt19937 rng(20240611);
  const std::vector<std::string> vocabulary = {"книга", "мир", "война", "и", "река", "лес", "дом", "alpha",
                                               "beta",  "gamma", "delta", "город", "море", "ночь", "день"};
  auto text = [&](int words) {
    std::string t;
    for (int i = 0; i < words; ++i) t += (i ? " " : "") + vocabulary[rng() % vocabulary.size()];
    return t;
  };
  auto fields = [&]() {
    Fields f;
    const int titles = rng() % 3;
    for (int i = 0; i < titles; ++i) f.emplace_back(200, text(1 + rng() % 4));
    const int authors = rng() % 3;
    for (int i = 0; i < authors; ++i) f.emplace_back(700, text(1 + rng() % 2));
    if (f.empty()) f.emplace_back(900, "x");
    return f;
  };
  int next = 1;
  for (int op = 0; op < 2000; ++op) {
    const int kind = rng() % 10;
    if (next == 1 || kind < 3) {
      ASSERT_EQ(db.Add(fields()), next);
      ++next;
    } else {
      const int mfn = 1 + static_cast<int>(rng() % (next - 1));
      if (kind == 9) {  // delete or undelete
        kavro_32::KavroRecord(db.space(), 0, mfn);
        if (kavro_32::KavroIsDeleted(db.space(), 0))
          kavro_32::Kavrorecundelete(db.space(), 0);
        else
          kavro_32::Kavrorecdel(db.space(), 0);
        int up = 0, ix = 0;
        ASSERT_EQ(kavro_32::KavroRecUpdateTime(db.space(), 0, false, true, 5, up, ix), 0);
        ASSERT_EQ(ix, 0);
      } else {
        ASSERT_EQ(db.Rewrite(mfn, fields(), kind != 8), 0);
        if (kind == 8) {
          ASSERT_EQ(kavro_32::KavroRecIfUpdateTime(db.space(), 1, mfn, 5), 0);
        }
      }
    }
  }
  Dump actual = db.Index();
  for (auto& t : actual) std::sort(t.second.begin(), t.second.end());
  EXPECT_EQ(actual, Expected(db, next));
}

}  // namespace
