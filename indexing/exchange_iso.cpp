// ISO 2709 exchange records: the writer builds one record of a shelf in a
// growable buffer, the reader parses one record into a shelf.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TextUtil.h"
#include "Utf8.h"
#include "fields.h"
#include "result_codes.h"
#include "exchange.h"

namespace kavroa {

namespace {

// Digits of the numbers in the leader and the directory.
constexpr int kLengthDigits = 5;
constexpr int kBaseOffset = 12;
constexpr int kEntryTagDigits = 3;
constexpr int kEntryLengthDigits = 4;
constexpr int kEntryPosDigits = 5;

void PutNumber(char* at, int digits, long value) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void AppendNumber(std::string& out, int digits, long value) {
  char buf[16];
  PutNumber(buf, digits, value);
  out.append(buf, static_cast<size_t>(digits));
}

// The bytes are exactly a decimal number; -1 otherwise.
long ReadNumber(const char* at, int digits) {
  long v = 0;
  for (int i = 0; i < digits; ++i) {
    if (at[i] < '0' || at[i] > '9') return -1;
    v = v * 10 + (at[i] - '0');
  }
  return v;
}

bool SingleByte(EncodingOption::Type encoding) {
  return encoding == EncodingOption::DOS || encoding == EncodingOption::ANSI;
}

// Length of the longest prefix of value[0, limit) that ends on a character
// boundary of UTF-8 text.
size_t Utf8Cut(const std::string& value, size_t limit) {
  return utils::utf8::CutPoint(value, limit);
}

// A value that starts with a number of 998 or more and ": " names the tag
// it came from (see the writer).
bool SplitWidePrefix(const std::string& value, int& tag, size_t& prefix) {
  size_t i = 0;
  long long v = 0;
  while (i < value.size() && i < 11 && value[i] >= '0' && value[i] <= '9') v = v * 10 + (value[i++] - '0');
  if (i == 0 || i + 1 >= value.size() || value[i] != ':' || value[i + 1] != ' ') return false;
  if (v < kIsoWideTag || v > 2147483647LL || (i > 1 && value[0] == '0')) return false;
  tag = static_cast<int>(v);
  prefix = i + 2;
  return true;
}

}  // namespace

int RecIsoWriteBuf(TKavroSpace* space, int shelf, char*& buffer, unsigned long& size, char recordTerminator,
                   char fieldTerminator, EncodingOption::Type encoding) {
  std::string directory;
  std::string data;
  long sum = 0;
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* raw = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (raw == nullptr) continue;
    if (tag < 1) return kIsoRefused;  // no three-digit form
    std::string value = EncodeValue(raw, length, encoding);
    sum += static_cast<long>(value.size());
    if (sum > kIsoMaxRecord) return kIsoRefused;
    // Tags of more than three digits travel under 998 with their own tag in
    // front of the value; a 998 field that would read as such a prefix gets
    // "998: " in front, so that the reader restores both exactly.
    int dirTag = tag;
    int wideTag = 0;
    size_t prefixLength = 0;
    if (tag > kIsoMaxTag) {
      dirTag = kIsoWideTag;
      value.insert(0, std::to_string(tag) + ": ");
    } else if (tag == kIsoWideTag && SplitWidePrefix(value, wideTag, prefixLength)) {
      value.insert(0, "998: ");
    }
    // Cut on a character boundary: a cut inside a UTF-8 sequence would make
    // the reader drop the whole field.
    if (value.size() > static_cast<size_t>(kIsoMaxValue))
      value.resize(SingleByte(encoding) ? kIsoMaxValue : Utf8Cut(value, kIsoMaxValue));
    AppendNumber(directory, kEntryTagDigits, dirTag);
    AppendNumber(directory, kEntryLengthDigits, static_cast<long>(value.size()) + 1);
    AppendNumber(directory, kEntryPosDigits, static_cast<long>(data.size()));
    data += value;
    data += fieldTerminator;
    if (kIsoLeaderSize + static_cast<long>(directory.size()) + sum > kIsoMaxRecord) return kIsoRefused;
  }
  directory += fieldTerminator;
  data += recordTerminator;
  const long recordLength = kIsoLeaderSize + static_cast<long>(directory.size() + data.size());
  if (recordLength > kIsoMaxRecord) return kIsoRefused;
  if (buffer == nullptr || static_cast<unsigned long>(recordLength) >= size) {
    char* grown = static_cast<char*>(std::realloc(buffer, size + recordLength + 1));
    if (grown == nullptr) return kIsoRefused;
    buffer = grown;
    size += static_cast<unsigned long>(recordLength) + 1;
  }
  std::memset(buffer, '0', kIsoLeaderSize);
  // Character coding scheme: 'a' marks UTF-8 (MARC 21); readers that trust
  // the leader would decode UTF-8 text under any other mark as MARC-8.
  if (encoding == EncodingOption::UTF8) buffer[9] = 'a';
  buffer[10] = '2';  // indicator count
  buffer[11] = '2';  // subfield code count
  buffer[20] = '4';  // digits of a field length
  buffer[21] = '5';  // digits of a starting position
  PutNumber(buffer, kLengthDigits, recordLength);
  PutNumber(buffer + kBaseOffset, kLengthDigits, kIsoLeaderSize + static_cast<long>(directory.size()));
  std::memcpy(buffer + kIsoLeaderSize, directory.data(), directory.size());
  std::memcpy(buffer + kIsoLeaderSize + directory.size(), data.data(), data.size());
  buffer[recordLength] = '\0';
  return kOk;
}

int RecIsoReadBuf(TKavroSpace* space, int shelf, const char* buffer, size_t size, EncodingOption::Type encoding,
                  int* dropped) {
  if (dropped != nullptr) *dropped = 0;
  kavro_32::Kavrofldempty(space, shelf);
  if (buffer == nullptr || size < static_cast<size_t>(kIsoLeaderSize)) return kIsoDamaged;
  const long length = ReadNumber(buffer, kLengthDigits);
  const long base = ReadNumber(buffer + kBaseOffset, kLengthDigits);
  // The directory terminator lies at base - 1 and the record terminator at
  // length - 1, so a sound record has 25 <= base <= length - 1.
  if (length < kIsoLeaderSize + 2 || static_cast<size_t>(length) > size || base < kIsoLeaderSize + 1 ||
      base > length - 1)
    return kIsoDamaged;
  // The data area ends at the record terminator or at a NUL before it.
  const char* dataStart = buffer + base;
  const size_t dataArea = static_cast<size_t>(length - base);
  const void* nul = std::memchr(dataStart, '\0', dataArea);
  const size_t dataLength = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - dataStart) : dataArea;

  const long entries = (base - (kIsoLeaderSize + 1)) / kIsoEntrySize;
  int result = kOk;
  for (long e = 0; e < entries; ++e) {
    const char* entry = buffer + kIsoLeaderSize + e * kIsoEntrySize;
    const long tag = ReadNumber(entry, kEntryTagDigits);
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    if (tag <= 0) continue;  // tag 0 or no number: not a field
    if (fieldLength < 1 || pos < 0 || static_cast<size_t>(pos) + static_cast<size_t>(fieldLength) > dataLength) {
      result = kIsoDamaged;
      continue;
    }
    std::string value = DecodeValue(std::string(dataStart + pos, static_cast<size_t>(fieldLength - 1)), encoding);
    if (value.empty()) continue;
    if (!utils::TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) {
      if (dropped != nullptr) ++*dropped;
      continue;
    }
    int fieldTag = static_cast<int>(tag);
    int wideTag = 0;
    size_t prefix = 0;
    if (fieldTag == kIsoWideTag && SplitWidePrefix(value, wideTag, prefix)) {
      fieldTag = wideTag;
      value.erase(0, prefix);
      if (value.empty()) continue;
    }
    kavro_32::Kavrofldadd(space, shelf, fieldTag, 0, value.data(), static_cast<int>(value.size()));
  }
  return result;
}

size_t IsoRecordReader::Fill(size_t n) {
  while (unread_.size() < n) {
    const size_t had = unread_.size();
    unread_.resize(n);
    in_.read(&unread_[had], static_cast<std::streamsize>(n - had));
    unread_.resize(had + static_cast<size_t>(in_.gcount()));
    if (unread_.size() == had) break;
  }
  return unread_.size();
}

void IsoRecordReader::SkipThroughRecordEnd(size_t from) {
  constexpr size_t kChunk = 65536;
  for (;;) {
    const size_t end = unread_.find(kIsoRecordEnd, from);
    if (end != std::string::npos) {
      unread_.erase(0, end + 1);
      return;
    }
    unread_.clear();
    from = 0;
    if (Fill(kChunk) == 0) return;
  }
}

bool IsoRecordReader::RecordOrEndAt(size_t at) {
  while (Fill(at + 1) > at && (unread_[at] == '\r' || unread_[at] == '\n')) ++at;
  const size_t got = std::min(Fill(at + kLengthDigits), at + kLengthDigits);
  for (size_t i = at; i < got; ++i)
    if (unread_[i] < '0' || unread_[i] > '9') return false;
  return true;
}

IsoRead IsoRecordReader::Next(std::vector<char>& record, size_t& length) {
  length = 0;
  // Line ends between records (files cut into lines) are no part of them.
  while (Fill(1) > 0 && (unread_[0] == '\r' || unread_[0] == '\n')) unread_.erase(0, 1);
  const size_t got = Fill(kIsoLeaderSize);
  if (got == 0) return IsoRead::kEnd;
  if (got < static_cast<size_t>(kIsoLeaderSize)) {
    // The input ends inside a leader: a cut record, unless a terminator
    // shows that a damaged one ended there.
    if (unread_.find(kIsoRecordEnd) == std::string::npos) {
      unread_.clear();
      return IsoRead::kCut;
    }
    SkipThroughRecordEnd(0);
    return IsoRead::kDamaged;
  }
  const long declared = ReadNumber(unread_.data(), kLengthDigits);
  if (declared < kIsoLeaderSize + 2) {
    SkipThroughRecordEnd(0);
    return IsoRead::kDamaged;
  }
  const size_t size = static_cast<size_t>(declared);
  const size_t have = std::min(Fill(size), size);
  const size_t firstEnd = unread_.find(kIsoRecordEnd);
  const bool endsAtTerminator = have == size && unread_[size - 1] == kIsoRecordEnd;
  if (!endsAtTerminator) {
    if (firstEnd < have) {
      // Shorter than its length says: it ends at its terminator.
      unread_.erase(0, firstEnd + 1);
      return IsoRead::kDamaged;
    }
    if (have < size) {
      unread_.clear();
      return IsoRead::kCut;
    }
    if (!RecordOrEndAt(size)) {
      // Longer than its length says: it ends at the next terminator.
      SkipThroughRecordEnd(size);
      return IsoRead::kDamaged;
    }
  }
  if (record.size() < size + 1) record.resize(size + 1);
  std::memcpy(record.data(), unread_.data(), size);
  std::replace(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size), '\0', ' ');
  record[size] = '\0';
  length = size;
  unread_.erase(0, size);
  return IsoRead::kRecord;
}

int RecIsoReadBuf(TKavroSpace* space, int shelf, const char* buffer, EncodingOption::Type encoding) {
  if (buffer == nullptr) return RecIsoReadBuf(space, shelf, buffer, 0, encoding);
  // Never look past the first NUL: the caller's block may be shorter than
  // the length its leader claims.
  return RecIsoReadBuf(space, shelf, buffer, std::strlen(buffer), encoding);
}

}  // namespace kavroa
