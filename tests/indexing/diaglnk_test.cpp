// Inverted-file diagnostics over a small indexed database.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "boolean_search.h"
#include "bulk_build.h"
#include "bulk_fixture.h"
#include "formatter.h"
#include "inv_cache.h"
#include "inv_format.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "run_settings.h"
#include "maint_runs.h"
#include "record_index.h"
#include "recif_fixture.h"
#include "term_insert.h"
#include "testutil/inv_builder.h"
#include "TempDir.h"

namespace {

struct CtxCloser {
  void operator()(kavroa::KavroaCtx* c) const { kavroa::KavroA_close(c); }
};

class DiagLnkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<recif_test::IndexDb>(dir_.path(), "books", std::vector<std::string>{"1 0 v1"});
    mctx_.reset(kavroa::KavroA_init(db_->app()));
    mctx_->lockWait = 1;
  }
  void TearDown() override { app::StopProcess = 0; }
  // Runs the check through a fresh space, after the files were changed
  // behind the page cache.
  int Check(std::string& message) {
    recif_test::SpacePtr sp = db_->Open();
    kavro_32::inv::Invalidate(sp->trm->ifpFile);
    return kavroa::KavroLnk_Diagnostik(mctx_.get(), sp.get(), message);
  }
  void Overwrite(const std::string& file, int64_t offset, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  testutil::TempDir dir_;
  std::unique_ptr<recif_test::IndexDb> db_;
  std::unique_ptr<kavroa::KavroaCtx, CtxCloser> mctx_;
};

TEST_F(DiagLnkTest, EmptyAndSoundInvertedFiles) {
  std::string message = "untouched";
  EXPECT_EQ(Check(message), 0);
  for (const char* v : {"ALPHA", "BETA", "GAMMA", "DELTA", "ALPHA"}) db_->Add({{1, v}});
  for (int i = 0; i < 400; ++i) db_->Add({{1, "TERM" + std::to_string(i)}});
  EXPECT_EQ(Check(message), 0);
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db_->space()), 0);
}

TEST_F(DiagLnkTest, LockedDatabase) {
  db_->Add({{1, "ALPHA"}});
  ASSERT_EQ(kavro_32::KavroLockDBTime(db_->space(), 1), 0);
  std::string message;
  EXPECT_EQ(Check(message), -1);
  EXPECT_EQ(message, "database locked");
  kavro_32::KavroUnLockDBTime(db_->space(), 1);
}

TEST_F(DiagLnkTest, DamagedLeafBlock) {
  for (const char* v : {"ALPHA", "BETA"}) db_->Add({{1, v}});
  // The item count and key start of leaf block 1 become impossible.
  Overwrite(db_->path() + ".l01", 12, std::string("\xFF\xFF\x00\x01", 4));
  std::string message;
  EXPECT_EQ(Check(message), -401);
  EXPECT_EQ(message, "error in file L01, block 1");
}

// A block that lost part of its bytes keeps its header; what no longer
// fits is its keys (zeros, which no term holds). The check names the block.
TEST_F(DiagLnkTest, ABlockThatLostItsKeysIsNamed) {
  for (int i = 0; i < 400; ++i) db_->Add({{1, "TERM" + std::to_string(i)}});
  const struct {
    const char* file;
    int64_t offset;
    const char* message;
  } cases[] = {
      {".n01", 1024, "error in file N01, block 1"},
      {".l01", 2048 + 1024, "error in file L01, block 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = db_->path() + c.file;
    std::string before;
    {
      std::ifstream in(file, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    Overwrite(file, c.offset, std::string(1024, '\0'));
    std::string message;
    EXPECT_EQ(Check(message), -401);
    EXPECT_EQ(message, c.message);
    Overwrite(file, 0, before);
  }
  std::string message;
  EXPECT_EQ(Check(message), 0);
}

// Node items that do not lead to every leaf of the chain, in order, or
// whose keys a look-up going down through them would be misled by (a key
// that is not its child's first key, keys that do not rise): the check
// names the node. Terms of 200 bytes make a three-level tree.
TEST_F(DiagLnkTest, ANodeWhoseItemsMissLeavesIsNamed) {
  for (int i = 0; i < 200; ++i) db_->Add({{1, "TERM" + std::to_string(1000 + i) + std::string(192, 'X')}});
  const std::string file = db_->path() + ".n01";
  std::string n01;
  {
    std::ifstream in(file, std::ios::binary);
    n01.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto word = [&n01](int64_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(n01.data() + at);
    return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
  };
  auto be = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  const int32_t root = word(0);
  const int64_t rootAt = (root - 1) * int64_t{kavro_01::kInvBlockSize};
  const int32_t node = word(rootAt + kavro_01::TBlock::ItemOffset(1) + 4);  // the first bottom node
  const int64_t nodeAt = (node - 1) * int64_t{kavro_01::kInvBlockSize};
  ASSERT_GT(node, 0) << "two levels of nodes";
  const uint32_t rootItems = static_cast<uint32_t>(word(rootAt + 12)) >> 16;
  const uint32_t nodeItems = static_cast<uint32_t>(word(nodeAt + 12)) >> 16;
  ASSERT_GT(rootItems, 2u);
  ASSERT_GT(nodeItems, 2u);
  // Item 2 of a node: its key's length and place, and the place of item 3's key.
  auto item2 = [&](int64_t at) { return at + kavro_01::TBlock::ItemOffset(2); };
  const uint32_t nodeKey = static_cast<uint32_t>(word(item2(nodeAt)));
  const uint32_t rootKey = static_cast<uint32_t>(word(item2(rootAt)));
  const uint32_t nodeKey3 = static_cast<uint32_t>(word(item2(nodeAt) + kavro_01::kInvItemSize)) & 0xFFFF;
  std::string message;
  ASSERT_EQ(Check(message), 0);
  const struct {
    const char* what;
    int64_t offset;
    std::string bytes;
    int32_t named;
  } cases[] = {
      {"the root keeps one item", rootAt + 12, be(1, 2), root},
      {"the first bottom node loses its last item", nodeAt + 12, be(nodeItems - 1, 2), node},
      {"a child whose negation overflows", rootAt + kavro_01::TBlock::ItemOffset(1) + 4, be(0x80000000u, 4), root},
      {"a key one byte shorter", item2(nodeAt), be((nodeKey >> 16) - 1, 2), node},
      {"a key of no bytes", item2(nodeAt), be(0, 2), node},
      {"a key of the root a byte further on", item2(rootAt) + 2, be((rootKey & 0xFFFF) + 1, 2), root},
      {"a key above the next one", item2(nodeAt) + 2, be(nodeKey3, 2), node},
      {"two bytes of a key", nodeAt + (nodeKey & 0xFFFF) + 190, be(0xFFFF, 2), node},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Overwrite(file, c.offset, c.bytes);
    message.clear();
    EXPECT_EQ(Check(message), -401);
    EXPECT_EQ(message, "error in file N01, block " + std::to_string(c.named));
    Overwrite(file, 0, n01);
  }
}

// Damage of the leaves that look-ups and walks meet, each named: an item
// whose list lies at no place a posting file has (a negative offset), a
// leaf that does not carry its own number (block 1 as much as the others),
// a leaf of the chain without terms, a leaf whose prev link does not name
// the leaf before it, where a walk backwards breaks off or ends early, and a
// key below the one before it, where the walk of the terms breaks off.
TEST_F(DiagLnkTest, DamagedLeavesAreNamed) {
  for (int i = 0; i < 400; ++i) db_->Add({{1, "TERM" + std::to_string(1000 + i)}});
  const std::string file = db_->path() + ".l01";
  const std::string sound = testutil::ReadFile(file);
  ASSERT_GE(sound.size(), 2u * kavro_01::kInvBlockSize) << "two leaves";
  const size_t item = kavro_01::TBlock::ItemOffset(3);  // of leaf block 1
  const uint32_t place = static_cast<uint32_t>(invtest::GetBE32(sound, item));
  const std::string key = sound.substr(place & 0xFFFF, place >> 16);
  const int32_t low = invtest::GetBE32(sound, item + 4);
  auto named = [&](int32_t high) {
    return "error in file IFP Key=" + key + ", segment " + std::to_string(kavro_01::JoinOffset(high, low));
  };
  const size_t before = static_cast<uint32_t>(invtest::GetBE32(sound, kavro_01::TBlock::ItemOffset(2))) & 0xFFFF;
  const struct {
    const char* what;
    size_t offset;
    int width;
    int32_t value;
    std::string message;
  } cases[] = {
      {"an item's high word -1", item + 8, 4, -1, named(-1)},
      {"an item's high word -2", item + 8, 4, -2, named(-2)},
      {"an item's high word INT_MIN", item + 8, 4, INT32_MIN, named(INT32_MIN)},
      {"leaf block 1 numbered 3", 0, 4, 3, "error in file L01, block 1"},
      {"leaf block 1 numbered 0", 0, 4, 0, "error in file L01, block 1"},
      {"leaf block 1 numbered INT_MAX", 0, 4, INT32_MAX, "error in file L01, block 1"},
      {"leaf block 2 without terms", kavro_01::kInvBlockSize + 12, 2, 0, "error in file L01, block 2"},
      {"leaf block 2's prev naming itself", kavro_01::kInvBlockSize + 4, 4, 2, "error in file L01, block 2"},
      {"leaf block 2's prev naming none", kavro_01::kInvBlockSize + 4, 4, -1, "error in file L01, block 2"},
      {"the key of item 2 below that of item 1", before, 2, 0x4141, "error in file L01, block 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = sound;
    if (c.width == 4)
      invtest::PutBE32(damaged, c.offset, c.value);
    else
      invtest::PutBE16(damaged, c.offset, static_cast<uint16_t>(c.value));
    testutil::WriteFile(file, damaged);
    std::string message;
    EXPECT_EQ(Check(message), -401);
    EXPECT_EQ(message, c.message);
  }
  testutil::WriteFile(file, sound);
  std::string message;
  EXPECT_EQ(Check(message), kOk) << message;
}

// A control record whose count of the last node or leaf block is negative
// names the file it counts, and the check gives the database's lock word
// back: a lock left set would refuse every later write.
TEST_F(DiagLnkTest, ANegativeLastBlockIsNamedAndTheLockGivenBack) {
  for (int i = 0; i < 400; ++i) db_->Add({{1, "TERM" + std::to_string(i)}});
  const std::string file = db_->path() + ".ifp";
  const std::string sound = testutil::ReadFile(file);
  const struct {
    const char* what;
    size_t offset;
    int32_t value;
    const char* message;
  } cases[] = {
      {"last leaf -10", 12, -10, "error in file L01"},
      {"last leaf INT_MIN", 12, INT32_MIN, "error in file L01"},
      {"last node -10", 8, -10, "error in file N01, block 1"},
      {"last node INT_MIN", 8, INT32_MIN, "error in file N01, block 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = sound;
    invtest::PutBE32(damaged, c.offset, c.value);
    testutil::WriteFile(file, damaged);
    std::string message;
    EXPECT_EQ(Check(message), -401);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(db_->space()), 0);
  }
  testutil::WriteFile(file, sound);
  std::string message;
  EXPECT_EQ(Check(message), kOk) << message;
}

TEST_F(DiagLnkTest, UnreadablePostingList) {
  for (const char* v : {"ALPHA", "BETA", "GAMMA"}) db_->Add({{1, v}});
  // The segment header of BETA's list (the second list written) claims a
  // next segment far outside the file.
  recif_test::SpacePtr sp = db_->Open();
  char term[kavro_01::kInvTermBufSize] = "BETA";
  ASSERT_EQ(kavro_32::Kavrofind(sp.get(), term), 0);
  ASSERT_EQ(kavro_32::Kavroinitpost(sp.get()), 0);
  const int64_t header = sp->trm->segOffset;
  ASSERT_GT(header, 0);
  sp.reset();
  Overwrite(db_->path() + ".ifp", header, std::string("\x7F\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x05", 12));
  std::string message;
  EXPECT_EQ(Check(message), -401);
  EXPECT_EQ(message, "error in file IFP Key=BETA, segment " + std::to_string(header));
}

// An index kept while its master file was emptied, or while the master
// file's control record went back to an earlier one, names records that
// the master file does not hold: the check names each list with its
// postings at or past the next MFN and the records they name (a record
// once however many of its postings, the first five, then how many more),
// however sound the lists are. Two lines of the index table give each
// record two postings of its term.
TEST_F(DiagLnkTest, PostingsPastTheNextMfnAreNamed) {
  recif_test::IndexDb db(dir_.path(), "two", {"1 0 v1", "2 0 v1"});
  auto masterFiles = [&] {
    return std::array{testutil::ReadFile(db.path() + ".mst"), testutil::ReadFile(db.path() + ".xrf")};
  };
  const auto empty = masterFiles();
  db.Add({{1, "ALPHA"}});
  db.Add({{1, "BETA"}});
  const auto two = masterFiles();
  for (int i = 0; i < 7; ++i) db.Add({{1, "GAMMA"}});
  db.Add({{1, "ALPHA"}});
  auto check = [&](std::string& message) {
    recif_test::SpacePtr sp = db.Open();
    return kavroa::KavroLnk_Diagnostik(mctx_.get(), sp.get(), message);
  };
  std::string message;
  ASSERT_EQ(check(message), kOk) << message;
  const struct {
    const char* what;
    std::array<std::string, 2> files;
    std::string message;
  } cases[] = {
      {"the control record of two records back", two,
       "error in file IFP Key=ALPHA, 2 postings at or past the master file's next MFN 3: MFN 10\n"
       "error in file IFP Key=GAMMA, 14 postings at or past the master file's next MFN 3: MFN 3, 4, 5, 6, 7 and 2 "
       "more"},
      {"the master file emptied", empty,
       "error in file IFP Key=ALPHA, 4 postings at or past the master file's next MFN 1: MFN 1, 10\n"
       "error in file IFP Key=BETA, 2 postings at or past the master file's next MFN 1: MFN 2\n"
       "error in file IFP Key=GAMMA, 14 postings at or past the master file's next MFN 1: MFN 3, 4, 5, 6, 7 and 2 "
       "more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(db.path() + ".mst", c.files[0]);
    testutil::WriteFile(db.path() + ".xrf", c.files[1]);
    message.clear();
    EXPECT_EQ(check(message), -401);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(db.space()), 0);
  }
}

// Lists past the next MFN are named up to 100, as damaged lists are; a
// last line counts the others apart from damaged lists.
TEST_F(DiagLnkTest, ListsPastTheNextMfnBeyondAHundredAreCounted) {
  const std::string mst = testutil::ReadFile(db_->path() + ".mst"), xrf = testutil::ReadFile(db_->path() + ".xrf");
  for (int i = 0; i < 130; ++i) db_->Add({{1, "TERM" + std::to_string(1000 + i)}});
  testutil::WriteFile(db_->path() + ".mst", mst);
  testutil::WriteFile(db_->path() + ".xrf", xrf);
  std::string message;
  EXPECT_EQ(Check(message), -401);
  std::vector<std::string> lines;
  for (size_t from = 0; from <= message.size();) {
    const size_t end = std::min(message.find('\n', from), message.size());
    lines.push_back(message.substr(from, end - from));
    from = end + 1;
  }
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "error in file IFP Key=TERM1000, 1 posting at or past the master file's next MFN 1: MFN 1");
  EXPECT_EQ(lines[99], "error in file IFP Key=TERM1099, 1 posting at or past the master file's next MFN 1: MFN 100");
  EXPECT_EQ(lines[100], "error in file IFP: 30 more lists with postings past the next MFN");
}

// The check reads the files as they stand, not the pages that the space's
// reads kept before a change behind the engine's back.
TEST_F(DiagLnkTest, ADamagedListIsFoundBehindKeptPages) {
  for (const char* v : {"ALPHA", "BETA", "GAMMA"}) db_->Add({{1, v}});
  recif_test::SpacePtr sp = db_->Open();
  char term[kavro_01::kInvTermBufSize] = "BETA";
  ASSERT_EQ(kavro_32::Kavrofind(sp.get(), term), 0);
  ASSERT_EQ(kavro_32::Kavroinitpost(sp.get()), 0);
  const int64_t header = sp->trm->segOffset;
  std::string message;
  ASSERT_EQ(kavroa::KavroLnk_Diagnostik(mctx_.get(), sp.get(), message), kOk) << message;
  Overwrite(db_->path() + ".ifp", header, std::string("\x7F\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x05", 12));
  EXPECT_EQ(kavroa::KavroLnk_Diagnostik(mctx_.get(), sp.get(), message), -401);
  EXPECT_EQ(message, "error in file IFP Key=BETA, segment " + std::to_string(header));
}

// The list walk and the engine's reads of the same terms share their reads
// of the files: the check reads each page of them about once, here where
// the lists of a dictionary indexed record by record are chains of short
// segments spread over the posting file. The reads are those the kernel
// counts.
TEST_F(DiagLnkTest, TheCheckReadsEachPageOfTheFilesOnce) {
  std::mt19937 random(3);
  for (int mfn = 1; mfn <= 1500; ++mfn) {
    recif_test::Fields fields;
    for (int k = 0; k < 6; ++k) fields.push_back({1, "TERM" + std::to_string(random() % 1500)});
    db_->Add(fields);
  }
  auto reads = [] {
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
      if (name == "syscr:") return value;
    return uint64_t{0};
  };
  if (reads() == 0) GTEST_SKIP() << "no read counts in /proc/self/io";
  recif_test::SpacePtr sp = db_->Open();
  kavro_01::Tifp_MaxFileSize control{};
  ASSERT_EQ(::pread(sp->trm->ifpFile, &control, sizeof control, 0), static_cast<ssize_t>(sizeof control));
  backup::ntoh_kavro_struct(&control, backup::kStructIfpHeader);
  const int64_t pages = (kavro_01::JoinOffset(control.endHigh, control.endLow) +
                         int64_t{control.lastL01 + control.lastN01} * kavro_01::kInvBlockSize) / 4096 + 2;
  ASSERT_GT(pages, 40);
  std::string message;
  const uint64_t before = reads();
  EXPECT_EQ(kavroa::KavroLnk_Diagnostik(mctx_.get(), sp.get(), message), kOk) << message;
  const uint64_t made = reads() - before;
  // Besides the pages: the control records, the lock word, the zeros past
  // the posting file's logical end.
  EXPECT_LT(made, static_cast<uint64_t>(pages) + 64) << pages << " pages";
}

// Lists as the bulk load writes them (one segment, or behind the index of
// a long list) and as inserts and deletes then change them are sound. A
// damaged list is named by the segment where it breaks (its first header
// when its count or its index does not fit its segments), each on a line
// of its own, and so are bytes past the logical end of the pre-allocated
// posting file that are not zero: the next segment written goes there.
TEST_F(DiagLnkTest, EachDamagedListIsNamedWithItsSegment) {
  auto postings = [](int n, uint32_t step) {
    std::vector<invtest::Words> out;
    for (int i = 1; i <= n; ++i) out.push_back({static_cast<uint32_t>(i) * step, 1, 1, 1});
    return out;
  };
  // The records the postings name, not indexed: the lists are built below.
  for (int mfn = 1; mfn <= 150; ++mfn) db_->Add({{1, "R"}}, false);
  invtest::BuildOptions options;
  options.specialFrom = 16;
  options.segmentPostings = 8;
  invtest::BuildInv(db_->path(), {{"A", postings(3, 1)}, {"LONG", postings(40, 3)}, {"Z", postings(2, 5)}}, options);
  {
    invtest::InvSpace w = invtest::OpenInv(db_->path(), true);
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
      const char* term = i % 5 == 0 ? "A" : i % 5 == 1 ? "NEW" : "LONG";
      const kavro_01::TifpItemPosting p = invtest::Posting(1 + random() % 150);
      const int rc = random() % 3 == 0 ? kavro_32::DeleteTerm(w.get(), term, p) : kavro_32::InsertTermOnce(w.get(), term, p);
      ASSERT_EQ(rc, kOk) << i;
    }
  }
  std::string message;
  ASSERT_EQ(Check(message), 0) << message;

  const std::string file = db_->path() + ".ifp";
  const std::string sound = testutil::ReadFile(file);
  auto head = [&](const char* t) {
    invtest::InvSpace s = invtest::OpenInv(db_->path(), false);
    char term[kavro_01::kInvTermBufSize] = {};
    std::snprintf(term, sizeof term, "%s", t);
    EXPECT_EQ(kavro_32::Kavrofind(s.get(), term), kOk) << t;
    return kavro_32::CurrentTermContext(s.get())->segOffset;
  };
  const int64_t a = head("A"), z = head("Z"), long0 = head("LONG");
  ASSERT_EQ(invtest::GetBE32(sound, static_cast<size_t>(long0) + 4), kavro_01::kIfpSpecialMarker);
  ASSERT_GE(invtest::GetBE32(sound, static_cast<size_t>(long0) + 12), 3) << "index items";
  auto item = [&](int k) { return static_cast<size_t>(long0) + kavro_01::kIfpHeaderSize + k * kavro_01::kSpecialItemSize; };
  const int64_t second = invtest::GetBE32(sound, item(1) + kavro_01::kPostingSize);
  const int64_t end = invtest::GetBE32(sound, 0);
  auto named = [](const char* t, int64_t at) { return "error in file IFP Key=" + std::string(t) + ", segment " + std::to_string(at); };
  const struct {
    const char* what;
    std::vector<std::pair<size_t, std::string>> writes;
    std::string message;
  } cases[] = {
      {"a first header lost, which read as a term without postings",
       {{a, std::string(20, '\0')}}, named("A", a)},
      {"a slot of a long list's segment lost", {{second + kavro_01::kIfpHeaderSize, std::string(16, '\0')}},
       named("LONG", second)},
      {"an index item that names the segment after its own",
       {{item(1) + kavro_01::kPostingSize, sound.substr(item(2) + kavro_01::kPostingSize, 8)}}, named("LONG", long0)},
      {"a count one above the postings",
       {{long0 + 8, sound.substr(long0 + 8, 3) + static_cast<char>(sound[long0 + 11] + 1)}}, named("LONG", long0)},
      {"two lists, each named", {{a, std::string(20, '\0')}, {z, std::string(20, '\0')}},
       named("A", a) + "\n" + named("Z", z)},
      {"bytes past the logical end", {{end + 8, "\x01\x02\x03\x04\x05\x06\x07\x08"}},
       "error in file IFP, bytes past the logical end " + std::to_string(end) + " are not zero: at " +
           std::to_string(end + 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(file, sound);
    for (const auto& [at, bytes] : c.writes) Overwrite(file, static_cast<int64_t>(at), bytes);
    message.clear();
    EXPECT_EQ(Check(message), -401);
    EXPECT_EQ(message, c.message);
  }
}

// A damaged dictionary is never sound to the check where a user's read
// meets the damage. A small catalogue is indexed record by record once and
// rebuilt once (a pre-allocated posting file with long lists behind their
// index); each case damages one 2- or 4-byte word of its .n01, .l01 or
// .ifp (the sound bytes are put back after it), anywhere in the bytes in
// use or, in a second series, in a node item's key, key length or key
// place or a leaf item's key length; then runs every read a user has (the
// look-up of every term of the sound files and of every term the walk from
// the first term lists, that walk, the posting walk of every term against
// its count, searches). Whenever one of them answers damage, a look-up
// does not find a term the walk lists, or a posting walk gives another
// count than the term's, the check must answer it too; the sound files
// check 0.
class DiagLnkDamageTest : public ::testing::Test {
 protected:
  // The catalogue, indexed record by record or rebuilt; the terms of its
  // sound files and their bytes.
  void Make(bool rebuilt) {
    db_ = std::make_unique<recif_test::IndexDb>(dir_.path(), "books", std::vector<std::string>{"1 4 v200", "2 0 v10"});
    std::mt19937 random(11);
    for (int mfn = 1; mfn <= 400; ++mfn) {
      // Words of a skewed vocabulary: the first few make lists of hundreds
      // of postings.
      std::string title = "Kniga";
      for (int w = 0; w < 6; ++w) {
        const int rank = static_cast<int>(random() % 4 == 0 ? random() % 500 : random() % 6);
        // Spelled in letters, which the words method keeps whole: some
        // hundreds of terms, a dictionary of several leaves under a node.
        std::string word = "Slovo";
        for (int v = rank * 7919 % 1000 + 1000; v > 0; v /= 10) word += static_cast<char>('a' + v % 10);
        title += " " + word;
      }
      db_->Add({{200, title}, {10, "ID" + std::to_string(mfn % 90)}}, !rebuilt);
    }
    if (rebuilt) {
      bulk_test::Ctx ctx(db_->app());
      ctx->mode = 0;
      ctx->processCount = 1;
      const std::string base = dir_.file("work");
      ASSERT_EQ(kavroa::Multi_KavroRecTerms(ctx.get(), db_->space(), db_->path(), base), kOk);
      ASSERT_EQ(kavroa::KavroLnkSort(ctx.get(), base), kOk);
      ASSERT_EQ(kavroa::KavroLnk_Load(ctx.get(), db_->space(), base), kOk);
    }
    recif_test::SpacePtr sp = db_->Open();
    char term[kavro_01::kInvTermBufSize] = {};
    for (int rc = kavro_32::KavrofindForWalk(sp.get(), term); rc == kOk || rc == kTermNotFound;
         rc = kavro_32::Kavronxtterm(sp.get(), term))
      terms_.push_back(term);
    for (const char* ext : {".n01", ".l01", ".ifp"}) sound_[ext] = testutil::ReadFile(db_->path() + ext);
  }

  // What a user's reads of the files meet: "" when every read is sound,
  // else the first read that answered damage.
  std::string Reads(kavro_01::TKavroSpace* sp) const {
    char term[kavro_01::kInvTermBufSize] = {};
    std::vector<std::string> listed;
    int rc = kavro_32::Kavrofind(sp, term);
    while (rc == kOk || rc == kTermNotFound || rc == kBeforeFirstTerm) {
      listed.push_back(term);
      rc = kavro_32::Kavronxtterm(sp, term);
    }
    if (rc != kPastLastTerm) return "walk " + std::to_string(rc);
    for (const std::string& t : listed) {
      // A term the buffer cuts, or one that ends in a byte the look-up
      // trims, names another term.
      if (t.empty() || t.size() >= kavro_01::kInvMaxKeyLen || static_cast<unsigned char>(t.back()) <= 32) continue;
      std::snprintf(term, sizeof term, "%s", t.c_str());
      rc = kavro_32::Kavrofind(sp, term);
      if (rc != kOk) return "look-up of the listed " + t + ": " + std::to_string(rc);
    }
    for (const std::string& t : terms_) {
      std::snprintf(term, sizeof term, "%s", t.c_str());
      kavro_32::DictionaryFaultWatch watch(sp);
      rc = kavro_32::Kavrofind(sp, term);
      if (rc != kOk && rc != kTermNotFound && rc != kBeforeFirstTerm && rc != kPastLastTerm)
        return "look-up of " + t + ": " + std::to_string(rc);
      if (rc == kPastLastTerm) continue;
      const int count = kavro_32::Kavronposts(sp);
      int walked = 0;
      while (kavro_32::Kavronxtpost(sp) == kOk) ++walked;
      if (watch.Fault() != 0) return "postings of " + t + ": " + std::to_string(watch.Fault());
      if (walked != count) return "postings of " + t + ": " + std::to_string(walked) + " of " + std::to_string(count);
    }
    for (const char* expression : {"SLOVOAAAB", "SLOVO$", "KNIGA * ID1", "ID$ + KNIGA"}) {
      kavro_01::TIntList found;
      rc = Search18::FreeKavroSearchNew(sp, expression, &found);
      if (rc != kOk) return std::string("search ") + expression + ": " + std::to_string(rc);
    }
    return "";
  }

  // Runs the reads and the check over the files as they stand; false when
  // the database does not open (a dictionary header that does not read),
  // which is then the one read and the check has nothing to run on.
  bool ReadAndCheck(std::string& reads, int& check, std::string& message) {
    // The files changed behind the page cache, which the catalogue's own
    // space keeps.
    kavro_32::inv::Invalidate(db_->space()->trm->ifpFile);
    recif_test::SpacePtr sp = kavrotest::OpenIndexed(db_->app(), db_->path());
    if (!sp) return false;
    reads = Reads(sp.get());
    std::unique_ptr<kavroa::KavroaCtx, CtxCloser> ctx(kavroa::KavroA_init(db_->app()));
    ctx->lockWait = 1;
    message.clear();
    check = kavroa::KavroLnk_Diagnostik(ctx.get(), sp.get(), message);
    return true;
  }

  // Damages the file with one word and runs the reads and the check; false
  // when no read met the damage (or the database did not open).
  bool Damage(const char* ext, size_t at, const std::string& word) {
    const std::string& bytes = sound_.at(ext);
    if (bytes.compare(at, word.size(), word) == 0) return false;
    const std::string file = db_->path() + ext;
    std::string damaged = bytes;
    damaged.replace(at, word.size(), word);
    testutil::WriteFile(file, damaged);
    std::string reads, message;
    int check = 0;
    const bool opened = ReadAndCheck(reads, check, message);
    testutil::WriteFile(file, bytes);
    if (!opened || reads.empty()) return false;
    EXPECT_NE(check, kOk) << ext << " at " << at << ", " << word.size() << " bytes: " << reads;
    return true;
  }

  static std::string Word(uint32_t value, size_t width) {
    std::string word;
    for (size_t k = width; k-- > 0;) word += static_cast<char>(value >> (8 * k));
    return word;
  }

  void Damages(unsigned seed, int cases, int itemCases) {
    std::string reads, message;
    int check = 0;
    ASSERT_TRUE(ReadAndCheck(reads, check, message));
    ASSERT_EQ(reads, "");
    ASSERT_EQ(check, kOk) << message;
    std::mt19937 random(seed);
    int seen = 0;
    for (int n = 0; n < cases; ++n) {
      const char* ext = std::array<const char*, 3>{".n01", ".l01", ".ifp"}[random() % 3];
      const std::string& bytes = sound_.at(ext);
      const size_t width = random() % 2 == 0 ? 2 : 4;
      // The bytes in use, mostly: the pre-allocated tails are zeros.
      const size_t used = bytes.find_last_not_of('\0') + 1;
      const size_t at = random() % (std::min(bytes.size(), used + 64) / width) * width;
      uint32_t value = 0;
      switch (random() % 6) {
        case 0: value = 0; break;
        case 1: value = 0xFFFFFFFFu; break;
        case 2: value = 0x80000000u; break;
        case 3: value = 0x7FFFFFFFu; break;
        case 4: value = static_cast<uint32_t>(random() % 5); break;
        default: value = static_cast<uint32_t>(random()); break;
      }
      seen += Damage(ext, at, Word(value, width));
    }
    EXPECT_GT(seen, cases / 10) << "damages that reads meet";
    // The items of the dictionary's blocks: a word of a node item's key,
    // its length or its place, or a leaf item's key length.
    seen = 0;
    for (int n = 0; n < itemCases; ++n) {
      const bool node = random() % 2 == 0;
      const char* ext = node ? ".n01" : ".l01";
      const std::string& bytes = sound_.at(ext);
      const int32_t last = invtest::GetBE32(sound_.at(".ifp"), node ? 8 : 12);
      ASSERT_GE(last, 1);
      const size_t block = static_cast<size_t>(random() % static_cast<uint32_t>(last)) * kavro_01::kInvBlockSize;
      const uint32_t terms = static_cast<uint32_t>(invtest::GetBE32(bytes, block + 12)) >> 16;
      if (terms == 0) continue;
      const size_t item = block + kavro_01::TBlock::ItemOffset(1 + static_cast<int>(random() % terms));
      const uint32_t place = static_cast<uint32_t>(invtest::GetBE32(bytes, item));
      const uint32_t len = place >> 16, off = place & 0xFFFF;
      const int kind = node ? static_cast<int>(random() % 3) : 0;
      size_t at = item;
      uint32_t value = 0;
      if (kind == 0) {  // the length
        value = std::array<uint32_t, 5>{0, 1, len - 1, len + 1, static_cast<uint32_t>(random() % 40)}[random() % 5];
      } else if (kind == 1) {  // the place
        at = item + 2;
        value = std::array<uint32_t, 3>{off - 1, off + 1, 2000}[random() % 3];
      } else {  // a word of the key
        if (len < 2) continue;
        at = block + off + random() % (len - 1);
        value = random() % 2 == 0 ? 0xFFFF : static_cast<uint32_t>(random());
      }
      seen += Damage(ext, at, Word(value & 0xFFFF, 2));
    }
    EXPECT_GT(seen, itemCases / 4) << "damages of items that reads meet";
    EXPECT_TRUE(ReadAndCheck(reads, check, message));
    EXPECT_EQ(reads, "");
    EXPECT_EQ(check, kOk) << message;
  }

  testutil::TempDir dir_;
  std::unique_ptr<recif_test::IndexDb> db_;
  std::vector<std::string> terms_;            // every term, from the walk of the sound files
  std::map<std::string, std::string> sound_;  // file -> its sound bytes
};

TEST_F(DiagLnkDamageTest, EveryDamageAReadMeetsIsFoundIndexedRecordByRecord) {
  ASSERT_NO_FATAL_FAILURE(Make(false));
  Damages(1, 250, 60);
}

TEST_F(DiagLnkDamageTest, EveryDamageAReadMeetsIsFoundAfterARebuild) {
  ASSERT_NO_FATAL_FAILURE(Make(true));
  Damages(2, 250, 60);
}

TEST_F(DiagLnkTest, StopIsNotSound) {
  db_->Add({{1, "ALPHA"}});
  app::StopProcess = 1;
  std::string message;
  EXPECT_EQ(Check(message), -999);
  app::StopProcess = 0;
  EXPECT_EQ(kavro_32::KavroIsDBLocked(db_->space()), 0);
}

}  // namespace
