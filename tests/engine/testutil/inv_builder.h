// Writes inverted files byte by byte, without the engine's writer, in the
// layout the bulk loader produces: leaves filled in key order, node levels
// above them, the posting lists as single segments or, for long lists, in
// the special layout; and partitioned dictionaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/inv_db.h"

namespace invtest {

struct BuildOptions {
  bool plus = false;          // 32-byte postings
  bool preallocated = true;   // control record with the -2 marker
  int specialFrom = 256;      // lists of at least this many postings take the special layout
  int segmentPostings = 0;    // > 0: postings per segment in the special layout (else the loader's formula)
  bool allowLongKeys = false; // keys above 255 bytes, as a foreign writer might leave them
};

struct BuiltLayout {
  int32_t root = 0;
  int32_t lastLeaf = 0;
  int32_t lastNode = 0;
  std::vector<int64_t> firstSegment;  // per term, in index order
};

// Writes n01, l01 and ifp for the index, which must be in key order.
BuiltLayout BuildFiles(const std::string& n01, const std::string& l01, const std::string& ifp, const Index& index,
                       const BuildOptions& options = {});
// The same at base + ".n01", ".l01", ".ifp".
BuiltLayout BuildInv(const std::string& base, const Index& index, const BuildOptions& options = {});
// Ten partitions (base + ".n01_" N ...), the ".inv" list of the last terms
// of partitions 1 to 9 (which must not be empty), and empty main files.
void BuildPartitioned(const std::string& base, const std::vector<Index>& parts, const BuildOptions& options = {});

// Big-endian words inside a byte string.
void PutBE32(std::string& bytes, size_t offset, int32_t value);
void PutBE16(std::string& bytes, size_t offset, uint16_t value);
int32_t GetBE32(const std::string& bytes, size_t offset);

}  // namespace invtest
