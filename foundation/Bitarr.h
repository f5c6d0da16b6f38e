// Growable bit array: the hit sets of Boolean search (bit i stands for MFN
// i + 1 there) and the presence set of an MFN/tag list.
//
// Bit i lives in byte i / 8, most significant bit first (bit 0 is 0x80 of
// byte 0). Bits at and beyond the count read as false.
#pragma once

#include <cstdint>

namespace Bitarr {

class TBitList {
 public:
  // n is the initial size and growth quantum in bits, rounded up to the
  // multiple of 8 just above n; 40008 bits when n <= 0.
  explicit TBitList(int n);
  ~TBitList();
  TBitList(const TBitList&) = delete;
  TBitList& operator=(const TBitList&) = delete;

  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetQuantum() const { return quantum_; }
  // The bytes of the bits, for operations that combine whole bytes; at
  // least (capacity + 7) / 8 bytes, null when the storage failed.
  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }

  bool Get(int i) const;
  // i >= count first extends the count to i + 1; negative i ignored.
  void Put(int i, bool b);
  // Grows to the next multiple of the quantum above c; true when the
  // capacity already suffices or the growth succeeded.
  bool SetCapacity(int c);
  // A smaller count clears every whole byte after the one holding bit c - 1;
  // the rest of that byte keeps its bits.
  bool SetCount(int c);
  void Assign(const TBitList* other);
  void Clear();

 private:
  uint8_t* data_ = nullptr;
  int capacity_ = 0;  // bits the storage holds
  int count_ = 0;     // bits in use
  int quantum_ = 0;   // growth quantum in bits
};

}  // namespace Bitarr
