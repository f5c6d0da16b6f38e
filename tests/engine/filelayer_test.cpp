// The file layer: numeric open modes and their locks, creation, the
// descriptor calls, and the byte order of every on-disk structure.
#include "file_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "mst_format.h"

namespace {

using namespace backup;

// Checks the low-level file calls on real files in a temporary directory, then the conversion of
// on-disk structures between big-endian and host order, then the joining and splitting of 64-bit
// positions. The lock test needs a second process, which InChild supplies by forking. For the byte
// order tests, Layouts and Fill build the expected bytes without using the conversion code, while
// the Put helpers write disk-order images that Word and Half read back after conversion. Besides
// converting in place, ntoh_kavro_struct returns a verdict on whether the values are plausible,
// and several tests pin down its limits.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The ASSERT macros return from this helper alone, so after a failure here the calling test
  // still runs on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ssize_t(content.size()), ::write(fd, content.data(), content.size()));
  ::close(fd);
}

// Runs body in a child process and returns its exit status.
template <typename F>
int InChild(F body) {
  pid_t pid = fork();
  // _exit ends the child without running destructors or exit handlers, so it neither removes the
  // parent's temporary directory nor carries on with the remaining tests.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit normally, such as one ended by a signal. It cannot
  // collide with a real status, which lies in 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- open modes -------------------------------------------------------------

TEST(FileOpen, ModesGiveTheirAccess) {
  testutil::TempDir dir;
  const std::string path = dir.file("f.bin");
  WriteFile(path, "abcdef");
  // The mode combines an access code in the low two bits (0 read, 1 write, 2 both) with a share
  // code counted in sixteens: 34 is 2 * 16 + 2, share code 2 with read and write. Mode 4 has its
  // low two bits clear and so reads.
  struct Case {
    int mode;
    bool canRead;
    bool canWrite;
  } cases[] = {
      {0, true, false},  {2, true, true},   {4, true, false},  {32, true, false},
      {34, true, true},  {64, true, false}, {65, false, true}, {66, true, true},
      {1, false, true},  {48, true, false}, {18, true, true},
  };
  for (const auto& c : cases) {
    int fd = _lopen(path.c_str(), c.mode);
    ASSERT_GE(fd, 0) << "mode " << c.mode;
    char buf[2];
    // The read comes first, so in a read-write mode the write lands at offset 2. The file stays 6
    // bytes long, and the two-byte read of the next mode still finds its data.
    EXPECT_EQ(c.canRead, _lread(fd, buf, 2) == 2) << "mode " << c.mode;
    EXPECT_EQ(c.canWrite, _lwrite(fd, "zz", 2) == 2) << "mode " << c.mode;
    EXPECT_EQ(0, _lclose(fd));
  }
}

TEST(FileOpen, InvalidModesFail) {
  testutil::TempDir dir;
  const std::string path = dir.file("f.bin");
  // The file exists, so a failure below comes from the mode and not from the path. For example 67
  // is 4 * 16 + 3, 80 is 5 * 16, and 16 and 20 ask for the exclusive share code with read access.
  WriteFile(path, "x");
  // Access code 3; share codes above 4; an exclusive lock without write access.
  for (int mode : {3, 67, 80, 82, 0xF2, 16, 20})
    EXPECT_EQ(-1, _lopen(path.c_str(), mode)) << "mode " << mode;
}

TEST(FileOpen, MissingPathOrDirectoryFailsInEveryModeAndCreatesNothing) {
  testutil::TempDir dir;
  const std::string missing = dir.file("missing.mst");
  for (int mode : {0, 1, 2, 4, 18, 32, 34, 64, 65, 66}) {
    EXPECT_EQ(-1, _lopen(missing.c_str(), mode)) << "mode " << mode;
    EXPECT_FALSE(Exists(missing)) << "mode " << mode;
    // A plain POSIX open accepts a directory for reading, so the read modes need a check of their
    // own to fail here.
    EXPECT_EQ(-1, _lopen(dir.path().c_str(), mode)) << "mode " << mode;
  }
  EXPECT_EQ(-1, _lopen(nullptr, 64));
}

TEST(FileOpen, ExclusiveOpenLocksOutOtherProcesses) {
  testutil::TempDir dir;
  const std::string path = dir.file("db.mst");
  WriteFile(path, "data");
  // Gives 0 when the child could open the file and 1 when it could not. The child never closes the
  // descriptor; its exit does, so one attempt leaves nothing behind for the next.
  auto tryOpen = [&](int mode) {
    return InChild([&] {
      int fd = _lopen(path.c_str(), mode);
      return fd >= 0 ? 0 : 1;
    });
  };

  // Mode 18 is 16 + 2, exclusive with read and write. The parent holds this descriptor during the
  // attempts that follow.
  int fd = _lopen(path.c_str(), 18);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, tryOpen(18));  // fails at once, no waiting
  EXPECT_EQ(1, tryOpen(17));
  EXPECT_EQ(0, tryOpen(66));  // the other share codes take no lock
  EXPECT_EQ(0, tryOpen(34));
  _lclose(fd);
  // Closing the descriptor releases the lock, so the same mode that failed above now succeeds.
  EXPECT_EQ(0, tryOpen(18));
}

TEST(FileCreate, CreatesOrTruncates) {
  testutil::TempDir dir;
  const std::string path = dir.file("new.ifp");
  // The process mask would strip permission bits from the new file; with the usual 022 the check
  // would see 0644. It is cleared for this one call and put back at once, as it applies to the
  // whole process.
  mode_t old = umask(0);
  int fd = _lcreat(path.c_str(), 0);
  umask(old);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0664u, st.st_mode & 0777);
  EXPECT_EQ(5, _lwrite(fd, "hello", 5));
  EXPECT_EQ(0, _llseek(fd, 0, 0));
  char buf[8] = {};
  // Eight bytes are asked for and five exist: a short count is a normal result, and the next read
  // gives 0.
  EXPECT_EQ(5, _lread(fd, buf, sizeof buf));
  EXPECT_EQ(0, _lread(fd, buf, sizeof buf));  // end of file
  _lclose(fd);

  // The file still holds "hello" from above, so an end position of 0 shows that creating over an
  // existing file empties it.
  fd = _lcreat(path.c_str(), 0x20);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, _llseek(fd, 0, 2));
  _lclose(fd);
}

TEST(FileCalls, NullWriteSeeksAndFailures) {
  testutil::TempDir dir;
  const std::string path = dir.file("f.bin");
  int fd = _lcreat(path.c_str(), 0);
  ASSERT_GE(fd, 0);
  // A null buffer writes nothing whatever the count; the seek to the end confirms that the file is
  // still empty.
  EXPECT_EQ(0, _lwrite(fd, nullptr, 100));
  EXPECT_EQ(0, _llseek(fd, 0, 2));

  // Positions beyond 4 GiB survive the 64-bit seek.
  const int64_t far = (int64_t(5) << 30) + 7;
  // far is 5 GiB + 7. Cut to 32 bits it would come back as 1 GiB + 7, so a narrowed offset or
  // result shows up here.
  EXPECT_EQ(far, _llseek(fd, far, 0));
  EXPECT_EQ(1, _lwrite(fd, "x", 1));
  EXPECT_EQ(far + 1, _llseek(fd, 0, 2));
  // The origin is 0 for the start, 1 for the current position and 2 for the end. The seek before
  // left the position at far + 1, and four back from there is far - 3; origin 3 does not exist and
  // fails.
  EXPECT_EQ(far - 3, _llseek(fd, -4, 1));
  EXPECT_EQ(-1, _llseek(fd, 0, 3));
  EXPECT_EQ(0, _lclose(fd));

  char buf[4];
  // No file is opened between the close and these calls, so the number is not in use again and the
  // calls must fail.
  EXPECT_EQ(-1, _lread(fd, buf, 4));  // closed descriptor
  EXPECT_EQ(-1, _lwrite(fd, "x", 1));
  EXPECT_EQ(-1, _lclose(fd));
}

// ---- byte order -------------------------------------------------------------

// Field widths of each structure in offset order, as the disk formats define
// them. Builds a host-order structure of distinct values and its expected
// big-endian bytes independently of the conversion code.
struct Layout {
  int code;
  std::vector<int> widths;
};

const std::vector<Layout>& Layouts() {
  // The widths are in bytes and add up to the structure's size: code 1 has nine 4-byte fields, 36
  // in all, and code 6 has 4 + 4 + 4 + 2 + 2 = 16. Code 11, the whole block, is absent because how
  // much of it is converted depends on its header; it has its own tests below.
  static const std::vector<Layout> layouts = {
      {1, std::vector<int>(9, 4)},  {2, std::vector<int>(8, 4)}, {3, {4, 4, 4}},
      {4, {4, 4, 4}},               {5, {4}},                    {6, {4, 4, 4, 2, 2}},
      {7, {2, 2, 4, 4}},            {8, std::vector<int>(5, 4)}, {9, std::vector<int>(8, 4)},
      {10, std::vector<int>(10, 4)}, {16, {4, 4, 4, 4}},         {17, std::vector<int>(6, 4)},
  };
  return layouts;
}

void Fill(const std::vector<int>& widths, std::vector<unsigned char>& host,
          std::vector<unsigned char>& disk) {
  uint32_t value = 0x0102;  // small values keep the plausibility checks happy
  for (int w : widths) {
    // Each field gets a new value, so swapped or skipped fields show. The first is 0x0203, which
    // as a 4-byte field becomes 0x00300203 and on disk 00 30 02 03.
    value += 0x0101;
    unsigned char h[4], d[4];
    if (w == 4) {
      // The added bits fill a third byte while the top byte stays zero, so no value is negative.
      // As the values rise from field to field, a segment's count also stays below its capacity.
      uint32_t v = value | 0x00300000u;
      std::memcpy(h, &v, 4);
      for (int i = 0; i < 4; ++i) d[i] = (v >> (24 - 8 * i)) & 0xFF;
    } else {
      // Two-byte fields keep the low byte alone, which holds them within the block header's limits
      // of 255 terms and a keyStart of 2048.
      uint16_t v = uint16_t(value & 0x00FF);
      std::memcpy(h, &v, 2);
      d[0] = v >> 8;
      d[1] = v & 0xFF;
    }
    host.insert(host.end(), h, h + w);
    disk.insert(disk.end(), d, d + w);
  }
}

TEST(ByteOrder, EveryStructureGivesBigEndianBytes) {
  for (const auto& layout : Layouts()) {
    std::vector<unsigned char> host, disk;
    Fill(layout.widths, host, disk);
    // Must stop the test on a mismatch: a larger structure would make the conversion run past the
    // end of the buffer.
    ASSERT_EQ(KavroStructSize(layout.code), host.size()) << "code " << layout.code;
    std::vector<unsigned char> buf = host;
    hton_kavro_struct(buf.data(), layout.code);
    EXPECT_EQ(disk, buf) << "code " << layout.code;
    EXPECT_TRUE(ntoh_kavro_struct(buf.data(), layout.code)) << "code " << layout.code;
    EXPECT_EQ(host, buf) << "code " << layout.code;
  }
}

TEST(ByteOrder, MasterFileStructuresFromTheirTypes) {
  // An empty ordinary database's control record.
  kavro_01::Tcntmst cnt{0, 1, 36, 0, 0, 0, 15, 0, 0};
  // Nine words of 4 bytes make 36, so comparing 36 bytes also shows that the type has no padding
  // between its fields.
  hton_kavro_struct(&cnt, 1);
  const unsigned char expected[36] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, &cnt, 36));

  kavro_01::TXrfEntry xrf{{0x12345678u, 1u}, 0x40};
  // The low word of the position comes first in the entry. These words stand for (1 << 32) +
  // 0x12345678, and each is turned on its own, not the pair as one 64-bit number.
  hton_kavro_struct(&xrf, 4);
  const unsigned char xrfBytes[12] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0, 0, 0, 0x40};
  EXPECT_EQ(0, std::memcmp(xrfBytes, &xrf, 12));
}

TEST(ByteOrder, ConvertingTwiceIsTheIdentity) {
  // The fixed seed gives the same bytes on each run, so a reported code and round can be
  // reproduced.
  std::mt19937 rng(42);
  for (int code = 0; code <= 20; ++code) {
    for (int round = 0; round < 50; ++round) {
      std::vector<unsigned char> original(2048);
      for (auto& b : original) b = rng() & 0xFF;
      // A random header would nearly always be refused, leaving the items untried. Read in disk
      // order, these bytes give a number that is not negative, at most 48 terms and a keyStart of
      // 16, so the pass that starts with ntoh_kavro_struct has items to convert.
      if (code == 11 && round % 2 == 0) {  // half the blocks with a plausible header
        original[0] = 0;
        original[12] = 0;
        original[13] = round % 200;
        original[14] = 0;
        original[15] = 0x10;
      }
      std::vector<unsigned char> buf = original;
      // Both orders are tried because the header changes byte order during the call: the round
      // trip holds only if the two functions settle on the same items.
      hton_kavro_struct(buf.data(), code);
      ntoh_kavro_struct(buf.data(), code);
      ASSERT_EQ(original, buf) << "code " << code << " round " << round;
      ntoh_kavro_struct(buf.data(), code);
      hton_kavro_struct(buf.data(), code);
      ASSERT_EQ(original, buf) << "code " << code << " round " << round;
    }
  }
}

TEST(ByteOrder, CodesWithoutStructureConvertNothing) {
  for (int code : {0, 12, 13, 14, 15, 18, 99, -1}) {
    unsigned char buf[64];
    for (int i = 0; i < 64; ++i) buf[i] = uint8_t(i * 7);
    unsigned char copy[64];
    std::memcpy(copy, buf, 64);
    // A code without a structure leaves nothing to refuse, so the verdict is true and must not be
    // read as a check of the data.
    EXPECT_TRUE(ntoh_kavro_struct(buf, code));
    hton_kavro_struct(buf, code);
    EXPECT_EQ(0, std::memcmp(copy, buf, 64)) << "code " << code;
  }
}

// Disk-order bytes of 32-bit and 16-bit values.
void PutBE32(unsigned char* p, uint32_t v) {
  // Shifts of 24, 16, 8 and 0 put the highest byte first whatever the host's order: 0x00300203
  // gives 00 30 02 03.
  for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xFF;
}
void PutBE16(unsigned char* p, uint16_t v) {
  p[0] = v >> 8;
  p[1] = v & 0xFF;
}
int32_t Word(const unsigned char* p) {
  int32_t v;
  // Copying avoids an unaligned access, as the buffers are plain byte arrays. The result is in
  // host order, so it is right only after conversion.
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Half(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A disk-order block header {number, prev, next, terms, keyStart}.
void PutHeader(unsigned char* p, int32_t number, int32_t prev, int32_t next, uint16_t terms,
               uint16_t keyStart) {
  // The offsets 0, 4, 8, 12 and 14 follow the widths listed for code 6, 16 bytes in total.
  PutBE32(p, uint32_t(number));
  PutBE32(p + 4, uint32_t(prev));
  PutBE32(p + 8, uint32_t(next));
  PutBE16(p + 12, terms);
  PutBE16(p + 14, keyStart);
}

TEST(ByteOrder, BlockHeaderVerdicts) {
  // The limits are inclusive: 255 terms and a keyStart of 2048 pass, 256 and 2049 fail. The
  // block's own number must not be negative, but prev and next are -1 in these cases and do not
  // count against it.
  struct Case {
    int32_t number;
    uint16_t terms;
    uint16_t keyStart;
    bool plausible;
  } cases[] = {
      {1, 1, 2047, true},   {0, 255, 2048, true}, {1, 256, 2000, false},
      {1, 300, 2000, false}, {1, 1, 2049, false}, {-1, 1, 2000, false},
  };
  for (const auto& c : cases) {
    unsigned char h[16];
    PutHeader(h, c.number, -1, -1, c.terms, c.keyStart);
    EXPECT_EQ(c.plausible, ntoh_kavro_struct(h, 6)) << c.terms << " " << c.keyStart;
    // The header is converted whatever the verdict.
    EXPECT_EQ(c.number, Word(h));
    EXPECT_EQ(-1, Word(h + 4));
    EXPECT_EQ(c.terms, Half(h + 12));
    EXPECT_EQ(c.keyStart, Half(h + 14));
  }
}

TEST(ByteOrder, WholeBlockConvertsItsItems) {
  unsigned char block[2048] = {};
  PutHeader(block, 7, 3, 9, 2, 2040);
  // Item i: {keyLen, keyOff, low, high}.
  for (int i = 0; i < 3; ++i) {
    // Items follow the 16-byte header at 12 bytes apiece, so the third starts at 16 + 24 = 40.
    // Three are written although the header counts two.
    unsigned char* item = block + 16 + 12 * i;
    PutBE16(item, uint16_t(4 + i));
    PutBE16(item + 2, uint16_t(2040 + i));
    // Negative values set the high bytes as well, so a conversion that drops or misplaces one of
    // the four bytes is noticed.
    PutBE32(item + 4, uint32_t(-5 - i));
    PutBE32(item + 8, uint32_t(i));
  }
  unsigned char third[12];
  std::memcpy(third, block + 16 + 24, 12);

  ASSERT_TRUE(ntoh_kavro_struct(block, 11));
  EXPECT_EQ(7, Word(block));
  EXPECT_EQ(2, Half(block + 12));
  for (int i = 0; i < 2; ++i) {
    const unsigned char* item = block + 16 + 12 * i;
    EXPECT_EQ(4 + i, Half(item));
    EXPECT_EQ(2040 + i, Half(item + 2));
    EXPECT_EQ(-5 - i, Word(item + 4));
    EXPECT_EQ(i, Word(item + 8));
  }
  // Only as many items as the header counts.
  EXPECT_EQ(0, std::memcmp(third, block + 16 + 24, 12));
}

TEST(ByteOrder, ImplausibleBlockKeepsItsItems) {
  unsigned char block[2048];
  for (int i = 0; i < 2048; ++i) block[i] = uint8_t(i * 13);
  // 300 terms are over the limit of 255. The header is still converted, as the check of its count
  // shows, but the items stay in disk order, so a caller must not read them after a false verdict.
  PutHeader(block, 2, -1, -1, 300, 1000);
  unsigned char items[2048 - 16];
  std::memcpy(items, block + 16, sizeof items);
  EXPECT_FALSE(ntoh_kavro_struct(block, 11));
  EXPECT_EQ(300, Half(block + 12));
  EXPECT_EQ(0, std::memcmp(items, block + 16, sizeof items));
}

TEST(ByteOrder, FullBlockNeverConvertsPastItsEnd) {
  // 255 terms is a plausible count, but only 169 items fit in 2048 bytes;
  // the bytes after the block must stay untouched.
  std::vector<unsigned char> buf(4096, 0xAB);
  PutHeader(buf.data(), 1, -1, -1, 255, 2048);
  // The verdict looks at the header's values alone: 255 and 2048 both sit on their limits, so the
  // block is accepted although (2048 - 16) / 12 leaves room for 169 items.
  ASSERT_TRUE(ntoh_kavro_struct(buf.data(), 11));
  for (size_t i = 2048; i < buf.size(); ++i) ASSERT_EQ(0xAB, buf[i]) << i;
  hton_kavro_struct(buf.data(), 11);
  for (size_t i = 2048; i < buf.size(); ++i) ASSERT_EQ(0xAB, buf[i]) << i;
}

TEST(ByteOrder, SegmentHeaderAndPostingVerdicts) {
  // Total, count and capacity must not be negative and count may not exceed capacity. Total is not
  // held to the capacity: 5 with a capacity of 4 passes. The two leading words may be negative.
  struct Seg {
    int32_t total, count, capacity;
    bool plausible;
  } segs[] = {
      {1, 1, 1, true}, {5, 0, 4, true}, {5, 5, 4, false}, {-1, 0, 4, false},
      {1, -1, 4, false}, {1, 0, -4, false},
  };
  for (const auto& s : segs) {
    unsigned char h[20];
    PutBE32(h, uint32_t(-1));
    PutBE32(h + 4, uint32_t(-1001));
    PutBE32(h + 8, uint32_t(s.total));
    PutBE32(h + 12, uint32_t(s.count));
    PutBE32(h + 16, uint32_t(s.capacity));
    EXPECT_EQ(s.plausible, ntoh_kavro_struct(h, 8)) << s.total << " " << s.count << " " << s.capacity;
    EXPECT_EQ(-1001, Word(h + 4));
  }

  // The MFN at offset 0 and the position at offset 12 are refused when their top bit is set, that
  // is, when they would be negative as signed numbers. Codes 16 and 9 share these offsets.
  struct Post {
    int code;
    uint32_t mfn, pos;
    bool plausible;
  } posts[] = {
      {16, 1, 0, true},           {16, 0x80000000u, 0, false}, {16, 1, 0x80000001u, false},
      {9, 5, 3, true},            {9, 0xFFFFFFFFu, 3, false},  {9, 5, 0x90000000u, false},
  };
  for (const auto& p : posts) {
    // 32 bytes hold the longer of the two structures, the eight words of code 9; code 16 uses the
    // first 16.
    unsigned char buf[32] = {};
    PutBE32(buf, p.mfn);
    PutBE32(buf + 4, 0xFFFFFFFFu);  // a tag with the top bit set is no reason to refuse
    PutBE32(buf + 12, p.pos);
    EXPECT_EQ(p.plausible, ntoh_kavro_struct(buf, p.code)) << p.code << " " << p.mfn << " " << p.pos;
  }
}

// ---- 64-bit positions -------------------------------------------------------

TEST(Positions, JoinAndSplit) {
  // The arguments are high word, then low word, the reverse of the field order in the pair types.
  // The next check makes sure that a low word with its top bit set is not sign-extended into the
  // high one.
  EXPECT_EQ((int64_t(1) << 32) + 5, MakeInt64(1u, 5u));
  EXPECT_EQ(int64_t(0xFFFFFFFFu), MakeInt64(0u, 0xFFFFFFFFu));

  kavro_01::TInt64 neg = MakeFromInt64(-5);
  // 2^32 - 5 = 4294967291. The high word is 0, so a negative number does not survive being split
  // and joined again; a failure value of -1 must be tested for before splitting.
  EXPECT_EQ(4294967291u, neg.low);
  EXPECT_EQ(0u, neg.high);

  const int64_t big = (int64_t(7) << 32) + 36;
  kavro_01::TInt64 pair = MakeFromInt64(big);
  EXPECT_EQ(36u, pair.low);
  EXPECT_EQ(7u, pair.high);
  EXPECT_EQ(big, MakeInt64(pair));

  kavro_01::TNew_Xrf xrf{36u, 2u};
  // The pair holds low 36 and high 2, giving (2 << 32) + 36.
  EXPECT_EQ((int64_t(2) << 32) + 36, New_XrfToMstOffSet(xrf));
}

}  // namespace
