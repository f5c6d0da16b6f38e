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
// Leader places the reader skips but a writer fills alike in all its
// records: the indicator and subfield-code counts and the entry map.
constexpr size_t kCountsAt = 10;
constexpr size_t kCountsSize = 2;
// The record's status and kind: one writer's records of a file share them
// too, but a writer may vary them, so they tell only pieces of leaders,
// which have little else to tell.
constexpr size_t kKindAt = 5;
constexpr size_t kKindSize = 5;
constexpr size_t kEntryMapAt = 20;
constexpr size_t kEntryMapSize = 4;
// The smallest record: a leader, the directory terminator and the record
// terminator.
constexpr long kIsoMinRecord = kIsoLeaderSize + 2;
// The base address of a record with one field at least. A leader searched
// for must have one: an empty directory asks for little more than ten
// digits, which a directory or a value holds easily.
constexpr size_t kFirstEntryEnd = kIsoLeaderSize + kIsoEntrySize + 1;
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes that transfers and editors leave after the last record (line ends,
// blanks, tabs, NULs, a DOS end-of-file byte): none of them begins a record.
bool IsPadding(char c) { return c == '\0' || c == '\x1A' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
                   char fieldTerminator, EncodingOption::Type encoding, int* nulBytes) {
  if (nulBytes != nullptr) *nulBytes = 0;
  int nuls = 0;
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
    // The record goes out up to its terminating NUL: one inside a value
    // would end it there while its lengths count the rest (and the
    // conversions stop at it). A NUL is a byte of its own in UTF-8.
    std::string value;
    if (std::memchr(raw, '\0', static_cast<size_t>(length)) != nullptr) {
      std::string clean(raw, static_cast<size_t>(length));
      for (char& c : clean)
        if (c == '\0') {
          c = kIsoNulStandIn;
          ++nuls;
        }
      value = EncodeValue(clean.data(), length, encoding);
    } else {
      value = EncodeValue(raw, length, encoding);
    }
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
  if (nulBytes != nullptr) *nulBytes = nuls;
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
  if (length < kIsoMinRecord || static_cast<size_t>(length) > size || base < kIsoLeaderSize + 1 ||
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

size_t IsoRecordReader::SkipLineEnds(size_t at) {
  while (Fill(at + 1) > at && (unread_[at] == '\r' || unread_[at] == '\n')) ++at;
  return at;
}

bool IsoRecordReader::LeaderFits(size_t at, size_t limit) {
  const size_t leader = std::min(limit, static_cast<size_t>(kIsoLeaderSize));
  const size_t have = std::min(Fill(at + leader), at + leader) - at;
  const char* p = unread_.data() + at;
  // Only what the reader reads: the length, the base address, the
  // directory. Writers fill the other leader bytes as they like.
  for (size_t i = 0; i < have; ++i)
    if ((i < kLengthDigits || (i >= kBaseOffset && i < kBaseOffset + kLengthDigits)) && !IsDigit(p[i])) return false;
  if (have < static_cast<size_t>(kLengthDigits)) return true;
  const long length = ReadNumber(p, kLengthDigits);
  if (length < kIsoMinRecord) return false;
  if (have < static_cast<size_t>(kBaseOffset + kLengthDigits)) return true;
  const long base = ReadNumber(p + kBaseOffset, kLengthDigits);
  if (base < kIsoLeaderSize + 1 || base > length - 1 || (base - (kIsoLeaderSize + 1)) % kIsoEntrySize != 0)
    return false;
  // The directory: digits, then its terminator. Other writers' tags may be
  // of letters: the parser leaves those entries aside and reads the rest.
  const size_t directory = std::min(limit, static_cast<size_t>(base));
  const size_t end = std::min(Fill(at + directory), at + directory) - at;
  p = unread_.data() + at;
  for (size_t i = kIsoLeaderSize; i < end; ++i) {
    if (i + 1 == static_cast<size_t>(base)) {
      if (IsDigit(p[i])) return false;
    } else if (!IsDigit(p[i]) && !(IsLetter(p[i]) && (i - kIsoLeaderSize) % kIsoEntrySize < kEntryTagDigits)) {
      return false;
    }
  }
  return true;
}

bool IsoRecordReader::FieldsFit(size_t at) {
  const long length = ReadNumber(unread_.data() + at, kLengthDigits);
  const long base = static_cast<long>(BaseAt(at));
  if (Fill(at + static_cast<size_t>(base)) < at + static_cast<size_t>(base)) return true;
  const char* p = unread_.data() + at;
  for (long e = kIsoLeaderSize; e + kIsoEntrySize < base; e += kIsoEntrySize) {
    const char* entry = p + e;
    if (ReadNumber(entry, kEntryTagDigits) == 0) continue;  // the parser skips these
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    if (fieldLength < 1 || pos + fieldLength > length - base) return false;
  }
  return true;
}

size_t IsoRecordReader::BaseAt(size_t at) const {
  return static_cast<size_t>(ReadNumber(unread_.data() + at + kBaseOffset, kLengthDigits));
}

bool IsoRecordReader::RecordAt(size_t at) {
  return Fill(at + kIsoLeaderSize) >= at + kIsoLeaderSize && IsDigit(unread_[at]) && LeaderFits(at);
}

bool IsoRecordReader::LeaderAt(size_t at) {
  return RecordAt(at) && BaseAt(at) >= kFirstEntryEnd && FieldsFit(at);
}

size_t IsoRecordReader::CutLeaderAt(size_t at, int depth, size_t shortest) {
  if (Fill(at + kLengthDigits) < at + kLengthDigits) return 0;
  for (size_t i = at; i < at + kLengthDigits; ++i)
    if (!IsDigit(unread_[i])) return 0;
  for (size_t next = at + shortest; next < at + kIsoLeaderSize; ++next) {
    const size_t piece = next - at;
    // The input ends inside the piece, or too soon after it for a record.
    if (LeaderBytesAt(next) < kShortestPiece) break;
    if (!LeaderFits(at, piece)) continue;
    if (piece >= kBaseOffset + kLengthDigits && BaseAt(at) < kFirstEntryEnd) continue;
    // So few bytes prove little by themselves: those the reader skips must
    // also be the next leader's, as one writer fills them alike.
    // Cheaper first: a piece has the next record's status and kind.
    if (unread_.compare(at + kKindAt, kKindSize, unread_, next + kKindAt, kKindSize) != 0) continue;
    const size_t own = NextRecordAt(next, depth);
    if (own != 0 && PieceAlike(unread_.substr(next, own), at, piece)) return piece;
  }
  return 0;
}

size_t IsoRecordReader::LeaderBytesAt(size_t at) {
  const size_t got = std::min(Fill(at + kIsoLeaderSize), at + kIsoLeaderSize);
  return got > at ? got - at : 0;
}

bool IsoRecordReader::PieceToTheEnd(size_t at) {
  const size_t have = LeaderBytesAt(at);
  if (have < kShortestPiece || have >= static_cast<size_t>(kIsoLeaderSize) || !LeaderFits(at, have)) return false;
  return have < static_cast<size_t>(kBaseOffset + kLengthDigits) || BaseAt(at) >= kFirstEntryEnd;
}

bool IsoRecordReader::PieceAlike(const std::string& leader, size_t at, size_t size) {
  if (LeaderBytesAt(at) < std::min(size, static_cast<size_t>(kIsoLeaderSize)) || !AlikeAt(leader, at, size)) return false;
  if (size >= static_cast<size_t>(kIsoLeaderSize)) return true;
  if (size < kKindAt + kKindSize || leader.size() < kKindAt + kKindSize) return false;
  bool letter = false;
  for (size_t i = kKindAt; i < kKindAt + kKindSize; ++i) {
    if (unread_[at + i] != leader[i]) return false;
    letter = letter || !IsDigit(leader[i]);
  }
  return letter || size >= static_cast<size_t>(kBaseOffset + kLengthDigits);
}

size_t IsoRecordReader::NextRecordAt(size_t at, int depth) {
  if (RecordAt(at) && BaseAt(at) >= kFirstEntryEnd) return kIsoLeaderSize;
  if (PieceToTheEnd(at)) return LeaderBytesAt(at);
  // So many records of the same writer cut short in a row are proof
  // enough: the last one looked at needs only the start of a leader that
  // fits, through its base address or its status and kind (the caller
  // tells the writer by those bytes).
  if (depth <= 0) {
    constexpr size_t kThroughBase = kBaseOffset + kLengthDigits;
    if (LeaderBytesAt(at) < kThroughBase) return 0;
    if (LeaderFits(at, kThroughBase) && BaseAt(at) >= kFirstEntryEnd) return kThroughBase;
    return LeaderFits(at, kShortestPiece) ? kShortestPiece : 0;
  }
  const auto known = runs_.find(at);
  if (known != runs_.end() && (known->second.first != 0 || known->second.second >= depth))
    return known->second.first;
  const size_t found = CutDirectoryAt(at, depth - 1) ? kIsoLeaderSize : CutLeaderAt(at, depth - 1);
  runs_[at] = {found, depth};
  return found;
}

bool IsoRecordReader::CutDirectoryAt(size_t at, int depth) {
  if (Fill(at + kIsoLeaderSize) < at + kIsoLeaderSize || !IsDigit(unread_[at]) || !LeaderFits(at, kIsoLeaderSize))
    return false;
  const size_t base = BaseAt(at);
  if (base < kFirstEntryEnd) return false;
  // The first record inside the directory (its terminator's place
  // included) with this one's counts and entry map, as one writer fills
  // them alike (a leader made of the bytes there seldom has them), and
  // nothing in front of it that a directory cannot hold. It may be cut
  // short in its turn: a run of records cut inside their directories or
  // leaders ends at a record whose leader and directory fit, or at the end
  // of the input.
  const std::string leader = unread_.substr(at, kIsoLeaderSize);
  const long length = ReadNumber(unread_.data() + at, kLengthDigits);
  // Its whole entries place their fields inside the record: each one is
  // checked as the search passes its end, so that digits that are no
  // directory are soon left.
  auto entryFits = [&](size_t end) {
    const char* entry = unread_.data() + end - kIsoEntrySize;
    if (ReadNumber(entry, kEntryTagDigits) == 0) return true;  // the parser skips these
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    return fieldLength >= 1 && pos + fieldLength <= length - static_cast<long>(base);
  };
  for (size_t next = at + kIsoLeaderSize;; ++next) {
    if (next >= at + base || Fill(next + 1) <= next) return false;
    if (next > at + kIsoLeaderSize && (next - at - kIsoLeaderSize) % kIsoEntrySize == 0 && !entryFits(next))
      return false;
    // A record there has this one's counts, or, when it is a piece too
    // short to hold them, its status and kind.
    if (IsDigit(unread_[next]) &&
        (AlikeAt(leader, next, kCountsAt + kCountsSize) || PieceAlike(leader, next, kKindAt + kKindSize))) {
      const size_t own = NextRecordAt(next, depth);
      if (own != 0 && PieceAlike(leader, next, own)) return true;
    }
    const char c = unread_[next];
    if (!IsDigit(c) && !(IsLetter(c) && (next - at - kIsoLeaderSize) % kIsoEntrySize < kEntryTagDigits)) return false;
  }
}

bool IsoRecordReader::HoldsRecordToItsEnd(size_t at, size_t size) {
  const size_t end = at + size;
  // Every byte is a place to look; the last digit that a length there
  // would need, kept as the place moves on, weeds out most of them.
  char last = static_cast<char>('0' + (size - 1) % 10);
  for (size_t inner = at + 1; inner + kIsoMinRecord <= end; ++inner, last = last == '0' ? '9' : last - 1) {
    if (unread_[inner + kLengthDigits - 1] != last) continue;
    if (ReadNumber(unread_.data() + inner, kLengthDigits) == static_cast<long>(end - inner) &&
        (LeaderAt(inner) || WrittenRecordAt(inner)))
      return true;
  }
  return false;
}

bool IsoRecordReader::Frames(size_t at, size_t size) {
  const size_t end = at + size;
  // A record cut short and the whole record after it can add up to the
  // length of the first.
  if (HoldsRecordToItsEnd(at, size)) return false;
  // So can a record cut inside its directory and a damaged record after it:
  // when a record starts inside a directory that does not end its fields
  // as a writer does, the two are two damaged records, each counted.
  if (!FieldsEndWell(at, size) && HoldsRecordInItsDirectory(at, size)) return false;
  if (unread_[end - 1] == kIsoRecordEnd) {
    // A record terminator inside it that a record follows ends a record of
    // its own: the length runs over the record after it.
    for (size_t inner = unread_.find(kIsoRecordEnd, at); inner < end - 1;
         inner = unread_.find(kIsoRecordEnd, inner + 1))
      if (RecordAt(SkipLineEnds(inner + 1))) return false;
    return true;
  }
  // A file with other terminators holds no 0x1D: its record is framed by
  // its leader and directory, a directory terminator equal to the byte
  // before the record terminator, and the end of the input or another
  // record after it. Any record the parser takes will do there, one with
  // no field or with an entry it refuses among them: that one is the next
  // input record, damaged or not, and costs nothing of this one.
  if (unread_.find(kIsoRecordEnd, at) < end || !LeaderFits(at)) return false;
  if (unread_[at + BaseAt(at) - 1] != unread_[end - 2]) return false;
  // Its two terminators inside it, a record after them: the length runs
  // over the record after it, as over a 0x1D in other files.
  const char fieldEnd = unread_[end - 2];
  const char recordEnd = unread_[end - 1];
  for (size_t inner = at + kIsoLeaderSize; inner + 2 < end; ++inner)
    if (unread_[inner] == fieldEnd && unread_[inner + 1] == recordEnd && RecordAt(SkipLineEnds(inner + 2)))
      return false;
  const size_t next = SkipLineEnds(end);
  if (Fill(next + 1) <= next || RecordAt(next)) return true;
  // Damage follows, which tells nothing of where this record ends: its own
  // bytes must. A length that runs into the bytes of the record after it
  // meets that record's leader, and seldom ends its fields as written.
  if (EndsAsWritten(at, size) && !HoldsRecord(at, size)) return true;
  // Or padding that no record follows: the end of the input, as above.
  return PaddingToTheEnd(next);
}

bool IsoRecordReader::PaddingToTheEnd(size_t at) {
  for (;; ++at) {
    if (at >= unread_.size() && Fill(at + 4096) <= at) return true;
    if (!IsPadding(unread_[at])) return false;
  }
}

bool IsoRecordReader::EndsAsWritten(size_t at, size_t size) const {
  if (!FieldsEndWell(at, size)) return false;
  const char* p = unread_.data() + at;
  // A writer's record terminator is no letter or digit; the first byte of a
  // value, where a length run into the next record's fields ends, often is.
  if (IsDigit(p[size - 1]) || IsLetter(p[size - 1])) return false;
  const long base = ReadNumber(p + kBaseOffset, kLengthDigits);
  long farthest = 0;
  for (long e = kIsoLeaderSize; e + kIsoEntrySize < base; e += kIsoEntrySize) {
    const long fieldLength = ReadNumber(p + e + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(p + e + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    if (fieldLength < 1 || pos < 0) return false;
    farthest = std::max(farthest, pos + fieldLength);
  }
  return farthest == static_cast<long>(size) - base - 1;
}

bool IsoRecordReader::HoldsRecord(size_t at, size_t size) {
  const std::string leader = unread_.substr(at, kIsoLeaderSize);
  for (size_t inner = at + 1; inner < at + size; ++inner)
    if (WrittenRecordAt(inner) && AlikeAt(leader, inner, inner - at)) return true;
  return false;
}

bool IsoRecordReader::AlikeAt(const std::string& leader, size_t at, size_t size) {
  size = std::min({size, leader.size(), LeaderBytesAt(at)});
  for (size_t i = 0; i < size; ++i) {
    const bool alike =
        (i >= kCountsAt && i < kCountsAt + kCountsSize) || (i >= kEntryMapAt && i < kEntryMapAt + kEntryMapSize);
    if (alike && leader[i] != unread_[at + i]) return false;
  }
  return true;
}

bool IsoRecordReader::WrittenRecordAt(size_t at) {
  return RecordAt(at) &&
         (BaseAt(at) >= kFirstEntryEnd || ReadNumber(unread_.data() + at, kLengthDigits) == kIsoMinRecord);
}

bool IsoRecordReader::FieldsEndWell(size_t at, size_t size) const {
  const char* p = unread_.data() + at;
  const long length = static_cast<long>(size);
  const long base = ReadNumber(p + kBaseOffset, kLengthDigits);
  if (base < kIsoLeaderSize + 1 || base > length - 1) return false;
  const char terminator = p[base - 1];
  if (IsDigit(terminator)) return false;
  const long entries = (base - (kIsoLeaderSize + 1)) / kIsoEntrySize;
  for (long e = 0; e < entries; ++e) {
    const char* entry = p + kIsoLeaderSize + e * kIsoEntrySize;
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    // An entry whose tag is no number the parser leaves aside; one of
    // another writer's tags of letters still places its field as any.
    if (ReadNumber(entry, kEntryTagDigits) < 0 && (fieldLength < 0 || pos < 0)) continue;
    if (fieldLength < 1 || pos < 0 || pos + fieldLength > length - base) return false;
    if (p[base + pos + fieldLength - 1] != terminator) return false;
  }
  return true;
}

bool IsoRecordReader::HoldsRecordInItsDirectory(size_t at, size_t size) {
  const long base = ReadNumber(unread_.data() + at + kBaseOffset, kLengthDigits);
  if (base < kIsoLeaderSize + 1) return false;
  const size_t end = at + std::min(size, static_cast<size_t>(base));
  // With one entry at least (a leader without any is little more than ten
  // digits, which a directory holds easily), and the whole directory in the
  // input.
  for (size_t inner = at + kIsoLeaderSize; inner < end; ++inner)
    if (RecordAt(inner) && BaseAt(inner) >= kFirstEntryEnd && Fill(inner + BaseAt(inner)) >= inner + BaseAt(inner))
      return true;
  return false;
}

bool IsoRecordReader::WholeRecordAt(size_t at) {
  const size_t size = static_cast<size_t>(ReadNumber(unread_.data() + at, kLengthDigits));
  return Fill(at + size) >= at + size && Frames(at, size);
}

IsoRecordReader::Accounts IsoRecordReader::Accounted() {
  Accounts accounts;
  accounts.leader = unread_.substr(0, std::min(Fill(kIsoLeaderSize), static_cast<size_t>(kIsoLeaderSize)));
  accounts.leaderFits = LeaderFits(0, kIsoLeaderSize);
  if (Fill(kBaseOffset + kLengthDigits) < static_cast<size_t>(kBaseOffset + kLengthDigits)) return accounts;
  const long base = ReadNumber(unread_.data() + kBaseOffset, kLengthDigits);
  if (base <= kIsoLeaderSize) return accounts;
  accounts.end = static_cast<size_t>(base);
  // The entries, as far as the directory holds whole ones of digits.
  const size_t directory = std::min(Fill(static_cast<size_t>(base)), static_cast<size_t>(base) - 1);
  for (size_t e = kIsoLeaderSize; e + kIsoEntrySize <= directory; e += kIsoEntrySize) {
    const char* entry = unread_.data() + e;
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    if (fieldLength < 0 || pos < 0) break;
    accounts.end = std::max(accounts.end, static_cast<size_t>(base + pos + fieldLength));
  }
  if (!DirectoryWhole()) accounts.cutBefore = static_cast<size_t>(base);
  if (!RecordAt(0) || Fill(static_cast<size_t>(base)) < static_cast<size_t>(base)) return accounts;
  // A leader and directory that fit, and fields that do not end as written:
  // the record was cut inside its data, before the end of the first field,
  // by place, whose last byte is not the directory's terminator (or that the
  // input ends inside). A field before it may end with the next record's
  // bytes by chance: the next record starts anywhere up to there. When every
  // field ends so but no record terminator follows them, it was cut up to
  // that terminator's place.
  const char terminator = unread_[static_cast<size_t>(base) - 1];
  size_t firstBad = 0;
  for (size_t e = kIsoLeaderSize; e + kIsoEntrySize < static_cast<size_t>(base); e += kIsoEntrySize) {
    const char* entry = unread_.data() + e;
    const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
    const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
    if (fieldLength < 1 || pos < 0) continue;
    const size_t from = static_cast<size_t>(base + pos);
    const size_t to = from + static_cast<size_t>(fieldLength);
    const bool ends = Fill(to) >= to && unread_[to - 1] == terminator;
    if (!ends && (accounts.dataCutBefore == 0 || from < firstBad)) {
      firstBad = from;
      accounts.dataCutBefore = to;
    }
  }
  const bool terminated = Fill(accounts.end + 1) > accounts.end && !IsDigit(unread_[accounts.end]) &&
                          !IsLetter(unread_[accounts.end]);
  if (accounts.dataCutBefore == 0 && !terminated) accounts.dataCutBefore = accounts.end + 1;
  if (accounts.dataCutBefore != 0) accounts.dataCutFrom = static_cast<size_t>(base);
  // Its fields whole and a record terminator after them: the length alone
  // is wrong, and the next record starts after that terminator.
  if (accounts.dataCutBefore == 0 && terminated) accounts.writtenEnd = accounts.end + 1;
  return accounts;
}

bool IsoRecordReader::DirectoryWhole() {
  if (!RecordAt(0)) return false;
  // Digits up to a terminator at the base address may also be those of the
  // next record's leader and directory after a cut, up to a byte of that
  // leader that is no digit. Read as entries of this record, they seldom
  // place fields inside it that end where its directory does, with the
  // same terminator.
  const size_t length = static_cast<size_t>(ReadNumber(unread_.data(), kLengthDigits));
  return Fill(length) >= length && FieldsEndWell(0, length);
}

size_t IsoRecordReader::CutAt(size_t passed, size_t at) const {
  // The damaged record ends where the line ends before the record start,
  // if any, as between records.
  while (at > 0 && (unread_[at - 1] == '\r' || unread_[at - 1] == '\n')) --at;
  return passed + at;
}

bool IsoRecordReader::AfterCut(const Accounts& own, size_t passed, size_t at, size_t size) {
  const size_t cut = CutAt(passed, at);
  // A leader cut short before its counts is the next record's bytes after
  // the cut: as a leader it does not fit.
  if (cut < kCountsAt + kCountsSize) return !own.leaderFits;
  // Beyond, the next record has the damaged one's bytes at the counts and
  // the entry map, as far as that one holds them: one writer fills them
  // alike. A record made of the damaged one's own digits has others there.
  const bool cutThere = cut < static_cast<size_t>(kIsoLeaderSize) || cut < own.cutBefore ||
                        (cut >= own.dataCutFrom && cut < own.dataCutBefore) ||
                        (own.writtenEnd != 0 && cut == own.writtenEnd);
  return cutThere && AlikeAt(own.leader, at, std::min(cut, size));
}

bool IsoRecordReader::ResumeAtLeader(bool* padding) {
  constexpr size_t kChunk = 65536;
  // Inside what the damaged record accounts for (its leader, its directory
  // and the fields that places) a leader may be made of its bytes: the tail
  // of its directory, digits of a value, or those before a line end. Taking
  // one for a record would count the damaged record twice, so there only a
  // whole record counts, and no leader cut short.
  //
  // But a directory cut short is followed by bytes that are not its own: a
  // record there, inside the space the directory claims, starts the next
  // input record, damaged or not. Its leader cannot be made of the digits
  // of this directory alone (its own directory ends at a terminator that
  // they lack); one made of their last digits and the next leader's bytes
  // gives way to that leader, as anywhere.
  runs_.clear();
  const Accounts own = Accounted();
  size_t passed = 0;  // bytes of the damage already dropped
  // Where the damaged record may have been cut, or past all it accounts
  // for, the next record may be damaged in its turn.
  auto mayStart = [&](size_t at) { return passed + at >= own.end || AfterCut(own, passed, at); };
  // A record cut inside its directory by a record of the same writer
  // there: two or more damaged records in a row.
  auto cutDirectory = [&](size_t at) { return mayStart(at) && CutDirectoryAt(at); };
  auto cutRecord = [&](size_t at) {
    return (AfterCut(own, passed, at) && RecordAt(at) && BaseAt(at) >= kFirstEntryEnd) || cutDirectory(at);
  };
  // A record cut inside its leader, by the next record or by the end of
  // the input, filled as the damaged record's writer fills its leaders
  // (only the damaged record's own bytes tell that).
  auto cutLeader = [&](size_t at) {
    const size_t cut = CutAt(passed, at);
    const std::string leader = own.leader.substr(0, std::min(cut, own.leader.size()));
    // A piece too short to hold its base address tells little: it counts
    // only after damage as long as itself, or a run of such pieces would be
    // found one byte on from where it starts as well.
    size_t piece = CutLeaderAt(at, kRunDepth, cut < kShortestPiece ? kBaseOffset + kLengthDigits : kShortestPiece);
    if (piece == 0 && cut >= kShortestPiece && PieceToTheEnd(at) && PieceAlike(leader, at, LeaderBytesAt(at)))
      piece = LeaderBytesAt(at);
    if (piece == 0) return false;
    return passed + at >= own.end || (AfterCut(own, passed, at, piece) && PieceAlike(leader, at, piece));
  };
  bool onlyPadding = !unread_.empty() && IsPadding(unread_[0]);
  for (size_t at = 1;; ++at) {
    if (at >= kChunk) {
      // What lies behind can start nothing more.
      unread_.erase(0, at);
      passed += at;
      at = 0;
      runs_.clear();
    }
    // Read ahead in blocks, not a byte for every step.
    if (at + kIsoLeaderSize >= unread_.size()) Fill(at + kIsoLeaderSize + 4096);
    if (at >= unread_.size()) {
      unread_.clear();
      if (padding != nullptr) *padding = onlyPadding;
      return false;
    }
    onlyPadding = onlyPadding && IsPadding(unread_[at]);
    size_t start = at;
    const bool leader = LeaderAt(at);
    // A record that is no leader searched for (one without a field, or with
    // an entry the parser refuses) counts when its length frames it, or,
    // with one entry at least, where a directory cut short claims bytes.
    const bool record = !leader && (cutRecord(at) || (RecordAt(at) && WholeRecordAt(at)));
    if (leader || record) {
      // Two records do not overlap. A leader that starts inside the leader
      // or directory of this one is the sound one: this one is made of the
      // last digits of the damage and that leader's own bytes. Not when
      // its length frames this one, or it starts where the damaged record
      // was cut with that one's bytes at the counts and the entry map, or
      // it is a record cut inside its directory by that leader: then the
      // other is made of its bytes, or is the record after it.
      const bool alike =
          (CutAt(passed, at) >= kCountsAt + kCountsSize && AfterCut(own, passed, at)) || cutDirectory(at);
      if (!WholeRecordAt(at) && !alike)
        for (size_t end = at + BaseAt(at), inner = at + 1; inner < end; ++inner)
          if (LeaderAt(inner) || cutRecord(inner)) {
            start = inner;
            if (cutDirectory(inner)) break;
            end = inner + BaseAt(inner);
          }
      if ((leader || start != at) && passed + start < own.end && !AfterCut(own, passed, start) &&
          !WholeRecordAt(start))
        continue;
    } else if (!cutLeader(at)) {
      continue;
    }
    unread_.erase(0, start);
    if (padding != nullptr) *padding = false;
    return true;
  }
}

IsoRead IsoRecordReader::Next(std::vector<char>& record, size_t& length) {
  length = 0;
  // Line ends between records (files cut into lines) are no part of them.
  unread_.erase(0, SkipLineEnds(0));
  const size_t got = Fill(kIsoLeaderSize);
  if (got == 0) return IsoRead::kEnd;
  const long declared = got >= static_cast<size_t>(kLengthDigits) ? ReadNumber(unread_.data(), kLengthDigits) : -1;
  if (got < static_cast<size_t>(kIsoLeaderSize) || declared < kIsoMinRecord) {
    // No leader here: the input ends inside one (a cut record, when what
    // there is of it can begin one), or the length is no record's.
    if (got < static_cast<size_t>(kIsoLeaderSize) && LeaderFits(0)) {
      unread_.clear();
      return IsoRead::kCut;
    }
    // Nothing but padding up to the end of the input (a DOS end-of-file
    // byte, blanks, NULs after the last record) is no record at all.
    bool padding = false;
    if (!ResumeAtLeader(&padding) && padding) return IsoRead::kEnd;
    return IsoRead::kDamaged;
  }
  const size_t size = static_cast<size_t>(declared);
  if (Fill(size) < size) {
    // The input ends before the record does: a record cut by it, unless a
    // leader follows, which shows a damaged record in front of others.
    if (!ResumeAtLeader()) return IsoRead::kCut;
    return IsoRead::kDamaged;
  }
  if (!Frames(0, size)) {
    // Damaged: reading goes on where the next leader starts, not after the
    // next record terminator, which may be the next record's own.
    ResumeAtLeader();
    return IsoRead::kDamaged;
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
