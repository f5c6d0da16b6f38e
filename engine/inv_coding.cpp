// The structures of the inverted file converted to disk order by the file
// layer's structure codes.
#include "inv_coding.h"

#include <cstdint>
#include <cstring>

#include "file_layer.h"

using kavro_01::TBlock;
using kavro_01::TBlockHeader;
using kavro_01::Tifp_MaxFileSize;
using kavro_01::TifpHeader;
using kavro_01::TifpItemPosting;
using kavro_01::TifpSpecial;

namespace kavro_32::inv {

namespace {

// The 32-bit words of a structure in disk order: the hot structures of an
// insertion (segment headers, the control record, postings, index items)
// are plain words and are converted here directly rather than through the
// file layer's table of structures.
inline void WordsToDisk(const void* host, unsigned char* disk, int words) {
  for (int i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(host) + 4 * i, sizeof w);
    w = htobe32(w);
    std::memcpy(disk + 4 * i, &w, sizeof w);
  }
}

inline int32_t WordFromDisk(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return static_cast<int32_t>(be32toh(w));
}

}  // namespace

void HeaderToDisk(const TBlockHeader& header, TBlockHeader& disk) {
  disk = header;
  backup::hton_kavro_struct(&disk, backup::kStructBlockHeader);
}

void BlockToDisk(const TBlock& block, TBlock& disk) {
  std::memcpy(&disk, &block, sizeof disk);
  backup::hton_kavro_struct(&disk, backup::kStructBlock);
}

void SegHeaderToDisk(const TifpHeader& header, TifpHeader& disk) {
  static_assert(sizeof header == 5 * 4, "five words");
  WordsToDisk(&header, reinterpret_cast<unsigned char*>(&disk), 5);
}

void ControlToDisk(const Tifp_MaxFileSize& control, Tifp_MaxFileSize& disk) {
  static_assert(sizeof control == 5 * 4, "five words");
  WordsToDisk(&control, reinterpret_cast<unsigned char*>(&disk), 5);
}

bool SegHeaderFromDisk(const unsigned char* disk, TifpHeader& header) {
  header.nextLow = WordFromDisk(disk);
  header.nextHigh = WordFromDisk(disk + 4);
  header.total = WordFromDisk(disk + 8);
  header.segCount = WordFromDisk(disk + 12);
  header.segCapacity = WordFromDisk(disk + 16);
  return header.total >= 0 && header.segCount >= 0 && header.segCapacity >= 0 &&
         header.segCount <= header.segCapacity;
}

void PostingToDisk(const TifpItemPosting& posting, bool plus, unsigned char* slot) {
  static_assert(sizeof posting == kavro_01::kPostingSizePlus, "eight words");
  WordsToDisk(&posting, slot, plus ? 8 : 4);
}

void SpecialFromDisk(const unsigned char* slot, bool plus, TifpSpecial& item) {
  const int w = kavro_01::PostingSlotSize(plus);
  PostingFromDisk(slot, plus, item.first);
  item.segLow = WordFromDisk(slot + w);
  item.segHigh = WordFromDisk(slot + w + 4);
}

void SpecialToDisk(const TifpSpecial& item, bool plus, unsigned char* slot) {
  const int w = kavro_01::PostingSlotSize(plus);
  PostingToDisk(item.first, plus, slot);
  const int32_t words[2] = {item.segLow, item.segHigh};
  WordsToDisk(words, slot + w, 2);
}

}  // namespace kavro_32::inv
