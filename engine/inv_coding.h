// The structures of the inverted file in disk order: dictionary blocks,
// posting-segment headers, the control record of ".ifp", and postings and
// long-list index items in their slots. For the inverted-file code and for
// the bulk load, which writes new inverted files whole.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

#include "inv_format.h"

namespace kavro_32::inv {

// The block in disk order.
void BlockToDisk(const kavro_01::TBlock& block, kavro_01::TBlock& disk);
void HeaderToDisk(const kavro_01::TBlockHeader& header, kavro_01::TBlockHeader& disk);
void SegHeaderToDisk(const kavro_01::TifpHeader& header, kavro_01::TifpHeader& disk);
void ControlToDisk(const kavro_01::Tifp_MaxFileSize& control, kavro_01::Tifp_MaxFileSize& disk);
// A segment header from its 20 bytes on disk; false when its counts cannot
// be (negative, or more postings than slots).
bool SegHeaderFromDisk(const unsigned char* disk, kavro_01::TifpHeader& header);
// Postings in slots of 16 or 32 bytes (disk order) <-> host postings.
// A posting is accepted when its first and fourth words have the top bit
// clear. Decoding is inline: a walk decodes every slot of every segment it
// reads, word by word into the posting (a copy through a scratch array
// would stall on reading back what was just stored).
inline bool PostingFromDisk(const unsigned char* slot, bool plus, kavro_01::TifpItemPosting& posting) {
  auto word = [slot](int i) {
    uint32_t w;
    std::memcpy(&w, slot + 4 * i, sizeof w);
    return be32toh(w);
  };
  posting.mfn = word(0);
  posting.tag = word(1);
  posting.occ = word(2);
  posting.cnt = word(3);
  posting.word5 = plus ? word(4) : 0;
  posting.word6 = plus ? word(5) : 0;
  posting.word7 = plus ? word(6) : 0;
  posting.word8 = plus ? word(7) : 0;
  return static_cast<int32_t>(posting.mfn | posting.cnt) >= 0;  // neither has its top bit set
}
// Zeros in every word: what a slot a lost page left holds, and no posting a
// record gives (its MFN and occurrence count from 1).
inline bool PostingBlank(const kavro_01::TifpItemPosting& p) {
  return (p.mfn | p.tag | p.occ | p.cnt | p.word5 | p.word6 | p.word7 | p.word8) == 0;
}
void PostingToDisk(const kavro_01::TifpItemPosting& posting, bool plus, unsigned char* slot);
void SpecialFromDisk(const unsigned char* slot, bool plus, kavro_01::TifpSpecial& item);
void SpecialToDisk(const kavro_01::TifpSpecial& item, bool plus, unsigned char* slot);

}  // namespace kavro_32::inv
