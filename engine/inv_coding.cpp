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

void HeaderToDisk(const TBlockHeader& header, TBlockHeader& disk) {
  disk = header;
  backup::hton_kavro_struct(&disk, backup::kStructBlockHeader);
}

void BlockToDisk(const TBlock& block, TBlock& disk) {
  std::memcpy(&disk, &block, sizeof disk);
  backup::hton_kavro_struct(&disk, backup::kStructBlock);
}

void SegHeaderToDisk(const TifpHeader& header, TifpHeader& disk) {
  disk = header;
  backup::hton_kavro_struct(&disk, backup::kStructIfpHeader);
}

void ControlToDisk(const Tifp_MaxFileSize& control, Tifp_MaxFileSize& disk) {
  disk = control;
  backup::hton_kavro_struct(&disk, backup::kStructIfpHeader);
}

void PostingToDisk(const TifpItemPosting& posting, bool plus, unsigned char* slot) {
  TifpItemPosting disk = posting;
  if (plus) {
    backup::hton_kavro_struct(&disk, backup::kStructPostingPlus);
    std::memcpy(slot, &disk, kavro_01::kPostingSizePlus);
  } else {
    backup::hton_kavro_struct(&disk, backup::kStructPosting);
    std::memcpy(slot, &disk, kavro_01::kPostingSize);
  }
}

void SpecialFromDisk(const unsigned char* slot, bool plus, TifpSpecial& item) {
  const int w = kavro_01::PostingSlotSize(plus);
  PostingFromDisk(slot, plus, item.first);
  int32_t words[2];
  std::memcpy(words, slot + w, sizeof words);
  backup::ntoh_kavro_struct(&words[0], backup::kStructN01Root);
  backup::ntoh_kavro_struct(&words[1], backup::kStructN01Root);
  item.segLow = words[0];
  item.segHigh = words[1];
}

void SpecialToDisk(const TifpSpecial& item, bool plus, unsigned char* slot) {
  const int w = kavro_01::PostingSlotSize(plus);
  PostingToDisk(item.first, plus, slot);
  int32_t words[2] = {item.segLow, item.segHigh};
  backup::hton_kavro_struct(&words[0], backup::kStructN01Root);
  backup::hton_kavro_struct(&words[1], backup::kStructN01Root);
  std::memcpy(slot + w, words, sizeof words);
}

}  // namespace kavro_32::inv
