// Seeded power cuts. A day's writes (S1: forty records, then the files are
// copied) are followed by sixteen random changes (S2: rewrites, logical
// deletions and undeletions, new records, values that hold the raw bytes of
// another record's version). The disk then keeps pages of different
// moments: S1's first page of the master file (its control record), S1's
// cross-reference file, both, both with one sector of S2's bytes read as
// the zeros that were there before (a torn write), or both with the master
// file cut between S1's end and S2's. On each image twenty ordinary writes
// follow, each answered 0 and read back at once. What must hold:
// - before any write every record reads as the version its entry names;
// - once the first write is done, every other record reads as the version
//   its entry named, or as a version of S2 that descends from it (its back
//   pointers lead there through versions the image kept whole) and is no
//   older than the newest such descendant past the free end; none reads
//   alive whose newest such descendant is a deletion, none older than S1,
//   none another record's bytes or a version nobody wrote for it;
// - from then on the writes change their own records only: each reads as
//   written, every other record as it read after the first write, and no
//   record's entry names a place inside a version whose leader and
//   directory the image kept whole.
// KAVRO_POWER_CUT_TRIALS sets the number of seeds (a few dozen for the
// everyday run, fewer under the sanitizers, which look for memory faults
// that a few seeds meet as well), KAVRO_POWER_CUT_SEED the first one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "NamedMutex.h"
#include "TempDir.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "settled_tails.h"
#include "testutil/TestDb.h"

namespace {

using namespace kavro_32;

constexpr int kS1Records = 40;
constexpr int kS2Changes = 16;
constexpr int kWritesAfter = 20;
constexpr int kFirstWriteAfter = 501;  // write numbers after the cut
constexpr int64_t kPage = 4096;
constexpr int64_t kSector = 512;
constexpr int64_t kStatusWord = 28;  // offset of a leader's status word
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSuiteSeeds = 8;
#else
constexpr int kSuiteSeeds = 40;
#endif

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

int64_t Word(const std::string& bytes, int64_t at) {
  if (at < 0 || at + 4 > static_cast<int64_t>(bytes.size())) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
int64_t Position(const std::string& bytes, int64_t at) {
  return static_cast<int64_t>(static_cast<uint32_t>(Word(bytes, at + 4))) << 32 |
         static_cast<uint32_t>(Word(bytes, at));
}

// One version a write put into the master file, as the test knows it.
struct Version {
  int write = 0;  // its number, which its value carries
  int mfn = 0;
  int gen = 0;  // version number
  bool deleted = false;
  int64_t pos = 0, len = 0, base = 0;
  int before = -1;  // the version it replaced (index), -1 none
  bool s1 = false;
  bool afterCut = false;
  std::string value;  // field 1
};

// What a record reads: the result and field 1.
struct Read {
  int rc = 0;
  std::string value;
  bool operator==(const Read& o) const { return rc == o.rc && value == o.value; }
};

std::string Describe(const Read& r) {
  return "rc " + std::to_string(r.rc) + (r.rc == kOk || r.rc == kRecordDeleted ? " " + r.value.substr(0, 24) : "");
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = testdb::MakeApp();
    path = testdb::CreateDb(dir.path(), "cut");
    emptyMst = testdb::ReadFile(path + ".mst");
    emptyXrf = testdb::ReadFile(path + ".xrf");
  }
  void TearDown() override {
    sp.reset();
    ::shm_unlink(utils::NamedMutex::FileMutexName(app::AppPrefixText(), "KAVRO64_MUTEX", path).c_str());
  }

  void Open() { sp = testdb::OpenDb(ctx.get(), path, 2); }

  Read ReadRecord(int mfn, int shelf = 1) {
    Read r;
    r.rc = KavroRecord(sp.get(), shelf, mfn);
    if (r.rc == kOk || r.rc == kRecordDeleted) {
      int tag = 0, len = 0;
      const char* v = Kavrofield(sp.get(), shelf, 1, tag, len);
      if (v && len > 0 && tag == 1) r.value.assign(v, static_cast<size_t>(len));
    }
    return r;
  }

  // The version the write numbered `write` put at the record's entry, read
  // from the files as they are now.
  void Learn(int write, int mfn, bool deleted, const std::string& value, bool afterCut) {
    const std::string xrf = testdb::ReadFile(path + ".xrf");
    Version v;
    v.write = write;
    v.mfn = mfn;
    v.deleted = deleted;
    v.value = value;
    v.afterCut = afterCut;
    v.pos = Position(xrf, static_cast<int64_t>(mfn - 1) * 12);
    const int fd = ::open((path + ".mst").c_str(), O_RDONLY);
    unsigned char leader[32] = {};
    const bool read = fd >= 0 && ::pread(fd, leader, sizeof leader, v.pos) == static_cast<ssize_t>(sizeof leader);
    if (fd >= 0) ::close(fd);
    ASSERT_TRUE(read);
    const std::string l(reinterpret_cast<const char*>(leader), sizeof leader);
    v.len = Word(l, 4);
    v.base = Word(l, 16);
    v.gen = static_cast<int>(Word(l, 24));
    const auto cur = current.find(mfn);
    v.before = cur == current.end() ? -1 : cur->second;
    current[mfn] = static_cast<int>(all.size());
    byWrite[write] = static_cast<int>(all.size());
    all.push_back(v);
  }

  // One write through the database's mutex: a new record (mfn 0) or a new
  // version of `mfn`. `label` is the MFN the value names (0 for a new
  // record whose MFN the write gives). 0, or the write's result.
  int Write(int mfn, int label, std::mt19937& rnd, int fillMax, int deletion, const std::string& foreign,
            bool afterCut, int* written = nullptr) {
    const int n = ++writes;
    bool deleted = false;
    if (mfn > 0) {
      const int rc = KavroRecord(sp.get(), 0, mfn);
      if (rc != kOk && rc != kRecordDeleted) return rc;
      deleted = rc == kRecordDeleted;
      Kavrofldempty(sp.get(), 0);
    } else {
      Kavronewrec(sp.get(), 0);
    }
    if (deletion > 0) deleted = true;
    if (deletion < 0) deleted = false;
    const std::string value = "w" + std::to_string(n) + "s" + std::to_string(label) + ":" +
                              std::string(rnd() % static_cast<unsigned>(fillMax + 1), static_cast<char>('a' + n % 26));
    Kavrofldadd(sp.get(), 0, 1, 0, value.data(), static_cast<int>(value.size()));
    if (!foreign.empty()) Kavrofldadd(sp.get(), 0, 950, 0, foreign.data(), static_cast<int>(foreign.size()));
    if (deleted)
      Kavrorecdel(sp.get(), 0);
    else
      Kavrorecundelete(sp.get(), 0);
    int w = 0, i = 0;
    const int rc = KavroRecUpdateTime(sp.get(), 0, false, false, 5, w, i);
    if (rc != kOk) return rc;
    const int got = Kavromfn(sp.get(), 0);
    if (written) *written = got;
    Learn(n, got, deleted, value, afterCut);
    return kOk;
  }

  // S1 and S2 of a seed: the files after S1 go to mst1/xrf1, after S2 to
  // mst2/xrf2.
  void Day(unsigned seed) {
    all.clear();
    current.clear();
    byWrite.clear();
    writes = 0;
    sp.reset();
    testdb::WriteFile(path + ".mst", emptyMst);
    testdb::WriteFile(path + ".xrf", emptyXrf);
    settled::Forget(path + ".mst");
    Open();
    ASSERT_TRUE(sp);
    std::mt19937 rnd(seed);
    // Small values put S2's first versions into the master file's first
    // page, which S1's page then takes back.
    const int fill = seed % 3 == 0 ? 30 : 300;
    for (int i = 1; i <= kS1Records; ++i) {
      ASSERT_EQ(Write(0, i, rnd, fill, (rnd() % 8 == 0) ? 1 : 0, "", false), kOk);
    }
    for (Version& v : all) v.s1 = true;
    s1Current = current;
    mst1 = testdb::ReadFile(path + ".mst");
    xrf1 = testdb::ReadFile(path + ".xrf");
    for (int c = 0; c < kS2Changes; ++c) {
      const int next = Kavromaxmfn(sp.get());
      const int kind = static_cast<int>(rnd() % 10);
      const int mfn = 1 + static_cast<int>(rnd() % static_cast<unsigned>(next - 1));
      std::string foreign;
      if (kind >= 8) {
        // The raw bytes of a version of another record, as they lie now.
        std::vector<int> others;
        for (size_t i = 0; i < all.size(); ++i)
          if (all[i].mfn != mfn) others.push_back(static_cast<int>(i));
        const Version& o = all[static_cast<size_t>(others[rnd() % others.size()])];
        foreign = testdb::ReadFile(path + ".mst").substr(static_cast<size_t>(o.pos), static_cast<size_t>(o.len));
      }
      if (kind <= 1) {
        ASSERT_EQ(Write(0, next, rnd, fill, 0, "", false), kOk);
      } else {
        const int deletion = kind == 2 ? 1 : kind == 3 ? -1 : 0;
        ASSERT_EQ(Write(mfn, mfn, rnd, fill, deletion, foreign, false), kOk);
      }
    }
    sp.reset();
    mst2 = testdb::ReadFile(path + ".mst");
    xrf2 = testdb::ReadFile(path + ".xrf");
    s2Current = current;
    s2Versions = all.size();
  }

  struct Image {
    std::string name;
    std::string mst, xrf;
    bool s1Page = false, s1Xrf = false;
  };

  std::vector<Image> Images(std::mt19937& rnd) {
    const int64_t f1 = Position(mst1, 8), f2 = Position(mst2, 8);
    std::string page0 = mst2;
    page0.replace(0, kPage, mst1.substr(0, kPage));
    std::vector<Image> out;
    out.push_back({"S1's first page", page0, xrf2, true, false});
    out.push_back({"S1's cross-reference file", mst2, xrf1, false, true});
    out.push_back({"both", page0, xrf1, true, true});
    // A torn sector reads as it read before S2: S1's bytes up to S1's free
    // end, zeros from there on.
    auto torn = [&](const std::string& name, int64_t at) {
      Image i{name, page0, xrf1, true, true};
      const int64_t from = std::max(at / kSector * kSector, f1), to = at / kSector * kSector + kSector;
      if (from < to) i.mst.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), std::string(to - from, '\0'));
      out.push_back(i);
    };
    torn("both, the sector at S1's free end torn", f1);
    std::vector<const Version*> s2;
    for (size_t i = 0; i < s2Versions; ++i)
      if (!all[i].s1) s2.push_back(&all[i]);
    const Version& in = *s2[rnd() % s2.size()];
    torn("both, a sector inside the version of write " + std::to_string(in.write) + " torn",
         in.pos + static_cast<int64_t>(rnd() % static_cast<unsigned>(in.len)));
    torn("both, a sector of S2's tail torn", f1 + static_cast<int64_t>(rnd() % static_cast<unsigned>(f2 - f1)));
    Image cut{"both, the master file cut", page0, xrf1, true, true};
    cut.mst.resize(static_cast<size_t>(f1 + 1 + static_cast<int64_t>(rnd() % static_cast<unsigned>(f2 - f1 - 1))));
    cut.name += " at " + std::to_string(cut.mst.size());
    out.push_back(cut);
    return out;
  }

  // The test's knowledge of one image.
  struct Known {
    const Image* image;
    int64_t freeEnd;
    std::map<int, int> named;  // mfn -> version its entry names
    std::map<int, int> newest;  // mfn -> newest whole descendant past the free end
    std::map<int, bool> descends;  // version -> a whole descendant past the free end
    std::vector<bool> whole, framed;  // of each version of S1 and S2: kept whole, its leader and directory kept
  };
  bool Whole(const Known& k, int i) const { return k.whole[static_cast<size_t>(i)]; }

  // Whether the image kept the first `upTo` bytes of the version as S2
  // left them (its status word aside, which later writes change).
  bool Intact(const Image& im, const Version& v, int64_t upTo) const {
    if (v.afterCut) return true;
    if (v.pos + upTo > static_cast<int64_t>(im.mst.size())) return false;
    auto same = [&](int64_t from, int64_t to) {
      return from >= to || std::memcmp(im.mst.data() + from, mst2.data() + from, static_cast<size_t>(to - from)) == 0;
    };
    const int64_t status = v.pos + kStatusWord, end = v.pos + upTo;
    return same(v.pos, std::min(status, end)) && same(std::min(status + 4, end), end);
  }

  Known Learn(const Image& im) const {
    Known k{&im, Position(im.s1Page ? mst1 : mst2, 8), {}, {}, {}, {}, {}};
    k.named = im.s1Xrf ? s1Current : s2Current;
    for (size_t i = 0; i < s2Versions; ++i) {
      k.whole.push_back(Intact(im, all[i], all[i].len));
      k.framed.push_back(Intact(im, all[i], all[i].base));
    }
    // Descendants: versions of S2 past the free end, whole, whose chain of
    // replaced versions reaches the named one through such versions.
    std::map<int, bool>& descends = k.descends;
    std::function<bool(int)> from = [&](int i) -> bool {
      const auto d = descends.find(i);
      if (d != descends.end()) return d->second;
      const Version& v = all[static_cast<size_t>(i)];
      const auto n = k.named.find(v.mfn);
      const int named = n == k.named.end() ? -1 : n->second;
      bool ok = false;
      if (!v.s1 && v.pos >= k.freeEnd && Whole(k, i) && i != named)
        ok = v.before == named || (v.before >= 0 && from(v.before));
      descends[i] = ok;
      return ok;
    };
    for (size_t i = 0; i < s2Versions; ++i) {
      if (!from(static_cast<int>(i))) continue;
      const auto it = k.newest.find(all[i].mfn);
      if (it == k.newest.end() || all[static_cast<size_t>(it->second)].gen < all[i].gen)
        k.newest[all[i].mfn] = static_cast<int>(i);
    }
    return k;
  }

  // The version a read shows, -1 none (unreadable or not a version of ours
  // for this record, -2).
  int VersionOf(int mfn, const Read& r) const {
    if (r.rc != kOk && r.rc != kRecordDeleted) return -1;
    int n = 0, m = -1;
    if (std::sscanf(r.value.c_str(), "w%ds%d:", &n, &m) != 2) return -2;
    const auto it = byWrite.find(n);
    if (it == byWrite.end()) return -2;
    const Version& v = all[static_cast<size_t>(it->second)];
    if (v.mfn != mfn || v.value != r.value || v.deleted != (r.rc == kRecordDeleted)) return -2;
    return it->second;
  }

  // Whether `at`, where the record's entry points, lies inside a version
  // whose leader or directory the image did not keep: bytes there that copy
  // a version (a value holding them) cannot be told from one.
  bool InsideUnframed(const Known& k, int64_t at) const {
    for (size_t i = 0; i < s2Versions; ++i)
      if (at > all[i].pos && at < all[i].pos + all[i].len && !k.framed[i]) return true;
    return false;
  }

  // Empty when the record's read is one the image allows before any write
  // (`settled` false) or once the first write settled the free end; `at` is
  // where its entry points.
  std::string Check(const Known& k, int mfn, const Read& r, bool settled, int64_t at) const {
    const auto n = k.named.find(mfn);
    const int named = n == k.named.end() ? -1 : n->second;
    const bool namedWhole = named < 0 || Whole(k, named);
    const int got = VersionOf(mfn, r);
    // A version the image tore reads as what is left of it.
    if (got < 0 && !namedWhole) return "";
    if (got == -2) return "reads a value nobody wrote for it";
    if (got == -1) return named >= 0 ? "does not read" : "";
    const Version& v = all[static_cast<size_t>(got)];
    if (v.afterCut) return "reads a write after the cut that it was not given";
    if (named >= 0 && v.gen < all[static_cast<size_t>(named)].gen) return "reads a version older than its entry's";
    if (!settled) return got == named ? "" : "reads another version than its entry's";
    const auto d = k.newest.find(mfn);
    if (got != named && at != v.pos && InsideUnframed(k, at)) {
      // A copy of the version, which the image kept whole: as the version.
      const bool descends = v.before == named || (v.before >= 0 && k.descends.count(v.before) != 0 &&
                                                  k.descends.at(v.before));
      if (!descends) return "reads a copy of a version that does not descend from its entry's";
      if (d != k.newest.end() && v.gen < all[static_cast<size_t>(d->second)].gen)
        return "reads a copy of a version older than the newest whole one";
      return "";
    }
    if (d == k.newest.end()) return got == named ? "" : "reads a version that does not descend from its entry's";
    const Version& newest = all[static_cast<size_t>(d->second)];
    if (got == named) {
      return newest.deleted && r.rc == kOk ? "alive, while its newest whole version (write " +
                                                 std::to_string(newest.write) + ") is a deletion"
                                           : "";
    }
    if (v.s1 || v.gen < newest.gen)
      return "reads write " + std::to_string(v.write) + ", older than the newest whole one (write " +
             std::to_string(newest.write) + ")";
    return "";
  }

  // Runs the writes on an image; what went wrong, empty when nothing did.
  std::string Run(const Image& im, std::mt19937& rnd) {
    sp.reset();
    testdb::WriteFile(path + ".mst", im.mst);
    testdb::WriteFile(path + ".xrf", im.xrf);
    // As a power cut empties the machine's memory.
    settled::Forget(path + ".mst");
    all.resize(s2Versions);
    current = s2Current;
    for (auto it = byWrite.begin(); it != byWrite.end();) it = it->first >= kFirstWriteAfter ? byWrite.erase(it) : ++it;
    writes = kFirstWriteAfter - 1;
    Open();
    if (!sp) return "does not open";
    const Known k = Learn(im);
    std::ostringstream bad;
    const int count = Kavromaxmfn(sp.get());
    for (int mfn = 1; mfn < count; ++mfn) {
      const Read r = ReadRecord(mfn);
      const std::string why = Check(k, mfn, r, false, Position(im.xrf, static_cast<int64_t>(mfn - 1) * 12));
      if (!why.empty()) bad << "before any write, MFN " << mfn << " (" << Describe(r) << ") " << why << "; ";
    }
    std::map<int, Read> after;  // each record as the first write left it
    std::map<int, int> given;   // MFN -> last write after the cut
    for (int w = 0; w < kWritesAfter; ++w) {
      const int next = Kavromaxmfn(sp.get());
      int mfn = 0;
      if (rnd() % 4 != 0) {
        for (int tries = 0; tries < 10 && mfn == 0; ++tries) {
          const int m = 1 + static_cast<int>(rnd() % static_cast<unsigned>(next - 1));
          const int rc = KavroRecord(sp.get(), 0, m);
          if (rc == kOk || rc == kRecordDeleted) mfn = m;
        }
      }
      const int deletion = rnd() % 5 == 0 ? 1 : rnd() % 4 == 0 ? -1 : 0;
      int written = 0;
      int rc = Write(mfn, mfn, rnd, 200, deletion, "", true, &written);
      // The first change settles the free end, which may bring back a newer
      // version of the record loaded before it: loaded again, it is
      // written.
      if (rc == kVersionConflict && w == 0) rc = Write(mfn, mfn, rnd, 200, deletion, "", true, &written);
      if (rc != kOk) {
        bad << "write " << writes << " (MFN " << mfn << ") answered " << rc << "; ";
        break;
      }
      const Version& v = all.back();
      if (mfn == 0 && (written < count || given.count(written) != 0 || after.count(written) != 0))
        bad << "new record of write " << v.write << " got MFN " << written << ", already given; ";
      given[written] = static_cast<int>(all.size()) - 1;
      const Read back = ReadRecord(written);
      if (VersionOf(written, back) != static_cast<int>(all.size()) - 1)
        bad << "write " << v.write << " (MFN " << written << ") reads back " << Describe(back) << "; ";
      if (w == 0) {
        const std::string xrf = testdb::ReadFile(path + ".xrf");
        for (int m = 1; m < Kavromaxmfn(sp.get()); ++m) {
          after[m] = ReadRecord(m);
          if (m == written) continue;
          const std::string why = Check(k, m, after[m], true, Position(xrf, static_cast<int64_t>(m - 1) * 12));
          if (!why.empty()) bad << "after the first write, MFN " << m << " (" << Describe(after[m]) << ") " << why << "; ";
        }
      }
    }
    // Every write reads as written, every other record as after the first.
    const int last = Kavromaxmfn(sp.get());
    for (int m = 1; m < last; ++m) {
      const Read r = ReadRecord(m);
      const auto g = given.find(m);
      if (g != given.end()) {
        if (VersionOf(m, r) != g->second)
          bad << "MFN " << m << " written by write " << all[static_cast<size_t>(g->second)].write << " now reads "
              << Describe(r) << "; ";
      } else if (!after.count(m)) {
        bad << "MFN " << m << " counted after the first write; ";
      } else if (!(after[m] == r)) {
        bad << "MFN " << m << " read " << Describe(after[m]) << " after the first write, now " << Describe(r) << "; ";
      }
    }
    // Each record's entry names the place where the version it reads was
    // written: never bytes inside another version whose leader and
    // directory the image kept (a value that holds the bytes of one).
    std::map<int, int> reads;
    for (int m = 1; m < last; ++m) reads[m] = VersionOf(m, ReadRecord(m));
    sp.reset();
    const std::string xrf = testdb::ReadFile(path + ".xrf");
    for (const auto& [m, got] : reads) {
      const int64_t at = Position(xrf, static_cast<int64_t>(m - 1) * 12);
      if (got < 0 || at == all[static_cast<size_t>(got)].pos) continue;
      if (!InsideUnframed(k, at))
        bad << "MFN " << m << " reads write " << all[static_cast<size_t>(got)].write << " at " << at
            << ", not where it was written; ";
    }
    return bad.str();
  }

  testutil::TempDir dir;
  testdb::AppPtr ctx;
  testdb::SpacePtr sp;
  std::string path, emptyMst, emptyXrf;
  std::string mst1, xrf1, mst2, xrf2;
  std::vector<Version> all;
  size_t s2Versions = 0;
  std::map<int, int> current, s1Current, s2Current, byWrite;
  int writes = 0;
};

TEST_F(PowerCut, WritesAfterTheCutKeepTheirRecordsAndOnlyDescendantsComeBack) {
  const int trials = EnvInt("KAVRO_POWER_CUT_TRIALS", kSuiteSeeds);
  const unsigned first = static_cast<unsigned>(EnvInt("KAVRO_POWER_CUT_SEED", 1));
  int failedTrials = 0, failedImages = 0, images = 0;
  for (unsigned seed = first; seed < first + static_cast<unsigned>(trials); ++seed) {
    Day(seed);
    if (HasFatalFailure()) return;
    std::mt19937 rnd(seed * 7919u);
    const std::vector<Image> cuts = Images(rnd);
    bool failed = false;
    for (const Image& im : cuts) {
      ++images;
      const std::string bad = Run(im, rnd);
      if (bad.empty()) continue;
      failed = true;
      if (++failedImages <= 12) ADD_FAILURE() << "seed " << seed << ", " << im.name << ": " << bad;
    }
    failedTrials += failed ? 1 : 0;
  }
  EXPECT_EQ(failedTrials, 0) << "of " << trials << " seeds (" << failedImages << " of " << images << " images)";
}

}  // namespace
