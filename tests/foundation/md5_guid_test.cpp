/*
 * Checks the MD5 class and the GUID helpers against known digests and a fixed text form. Digests
 * are computed in one call, from files read in chunks and from messages split in two, and must
 * agree however the bytes are fed. The MD5 object is used in the order update, finalize,
 * hexdigest. GUIDs go through a common format check, and random output is tested for being
 * distinct rather than for particular values.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>

#include "GuidUtil.h"
#include "MD5.h"
#include "TempDir.h"

namespace {

struct Vector {
  const char* message;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The last read usually comes up short and sets the fail state, so gcount decides whether there is
// still data. Ten bytes with a chunk of 7 are fed as 7 and then 3; the next read delivers nothing
// and ends the loop.
std::string FileDigest(const std::string& path, std::size_t chunk) {
  std::ifstream in(path, std::ios::binary);
  utils::MD5 md5;
  std::string buffer(chunk, '\0');
  while (in.read(&buffer[0], static_cast<std::streamsize>(chunk)) || in.gcount() > 0)
    md5.update(buffer.data(), static_cast<utils::MD5::size_type>(in.gcount()));
  return md5.finalize().hexdigest();
}

// Accepts 38 characters: braces around groups of 8, 4, 4, 4 and 12 upper-case hex digits. With the
// opening brace at index 0, the dashes fall on 9, 14, 19 and 24.
bool IsGuidText(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    char c = text[i];
    if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

TEST(MD5Test, RfcVectorsForStrings) {
  for (const Vector& v : kRfcVectors) {
    EXPECT_EQ(md5(v.message), v.digest) << v.message;
    EXPECT_EQ(utils::MD5(v.message, std::string(v.message).size()).hexdigest(), v.digest);
  }
}

TEST(MD5Test, RfcVectorsForFilesReadInChunks) {
  testutil::TempDir dir;
  for (const Vector& v : kRfcVectors) {
    // The temporary stream closes at the end of the statement, so the message is complete on disk
    // before FileDigest opens it.
    std::ofstream(dir.file("m"), std::ios::binary | std::ios::trunc) << v.message;
    for (std::size_t chunk : {1, 7, 64, 4096}) EXPECT_EQ(FileDigest(dir.file("m"), chunk), v.digest) << v.message;
  }
}

TEST(MD5Test, SplitFeedingAndBlockBoundaries) {
  // Lengths around the 56- and 64-byte padding boundaries, fed whole and
  // split at every position.
  for (std::size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    std::string message(len, 'q');
    // A varying pattern, since with equal bytes a mix-up in their order would go unnoticed.
    for (std::size_t k = 0; k < len; ++k) message[k] = static_cast<char>('a' + k % 26);
    const std::string whole = md5(message);
    for (std::size_t split = 0; split <= len; ++split) {
      utils::MD5 parts;
      parts.update(message.data(), split);
      // The second part goes through the unsigned char overload, so both overloads must feed the
      // same state. Splits at 0 and len also cover an update of no bytes.
      parts.update(reinterpret_cast<const unsigned char*>(message.data()) + split, len - split);
      ASSERT_EQ(parts.finalize().hexdigest(), whole) << len << " split " << split;
    }
  }
  EXPECT_EQ(md5(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Test, HexdigestOnlyAfterFinalize) {
  utils::MD5 md5;
  md5.update("abc", 3);
  // Before finalize there is no digest to show, and the result is an empty string rather than a
  // partial value.
  EXPECT_EQ(md5.hexdigest(), "");
  md5.finalize();
  const std::string first = md5.hexdigest();
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
  md5.update("more", 4);  // ignored once finished
  // A second finalize must not pad and hash again, or the digest would change.
  md5.finalize();
  EXPECT_EQ(md5.hexdigest(), first);
}

TEST(GuidTest, TenThousandGuidsAreDistinctAndWellFormed) {
  std::set<std::string> seen;
  for (int k = 0; k < 10000; ++k) {
    std::string guid;
    utils::GuidUtil::CreateGuid(guid);
    ASSERT_TRUE(IsGuidText(guid)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(GuidTest, KernelGuidIsUpperCaseAndBraced) {
  std::string guid = "old";
  if (!utils::GuidUtil::CreateKernelGUID(guid)) {
    // A failed call must leave the caller's string untouched; the test is then skipped because the
    // system offers no source.
    EXPECT_EQ(guid, "old");
    GTEST_SKIP() << "no kernel UUID source";
  }
  EXPECT_TRUE(IsGuidText(guid)) << guid;
}

TEST(GuidTest, URandomBytesFillTheBuffer) {
  unsigned char a[64] = {};
  unsigned char b[64] = {};
  utils::GuidUtil::GetURandomBytes(a, sizeof a);
  utils::GuidUtil::GetURandomBytes(b, sizeof b);
  // Two correct 64-byte fills are practically never equal, while two untouched buffers would both
  // still be zero.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(reinterpret_cast<char*>(b), 64));
  // Passes if the call returns: a null buffer must be tolerated even with a nonzero length.
  utils::GuidUtil::GetURandomBytes(nullptr, 5);
}
