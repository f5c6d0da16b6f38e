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
// The counts and the entry map of the standard's leaders, which most
// writers follow.
const std::string kStandardLeader = std::string(kCountsAt, '0') + "22" +
                                    std::string(kEntryMapAt - kCountsAt - kCountsSize, '0') + "4500";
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
                  int* dropped, int* untagged) {
  if (dropped != nullptr) *dropped = 0;
  if (untagged != nullptr) *untagged = 0;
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
    // Tag 0 is no field. A tag that is no number (another writer's tag of
    // letters, or junk) is none here either, but was one in the file: it is
    // counted, so that the import names the record.
    if (tag <= 0) {
      if (tag < 0 && untagged != nullptr) ++*untagged;
      continue;
    }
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

size_t IsoRecordReader::LeaderBytesAt(size_t at) {
  const size_t got = std::min(Fill(at + kIsoLeaderSize), at + kIsoLeaderSize);
  return got > at ? got - at : 0;
}

bool IsoRecordReader::HoldsRecordToItsEnd(size_t at, size_t size, bool sound) {
  const size_t end = at + size;
  // Inside a sound frame a record stands in its values only, and there the
  // record after a record cut short is told from digits of a value that
  // look like a leader and a directory by its fields, which end as a writer
  // ends them.
  const size_t from = sound ? BaseAt(at) : 1;
  // Every byte is a place to look; the last digit that a length there
  // would need, kept as the place moves on, weeds out most of them.
  char last = static_cast<char>('0' + (size - from) % 10);
  // A base address inside the frame starts with as many zeros as the
  // frame's length has digits fewer than five.
  size_t zeros = kLengthDigits;
  for (size_t rest = size; rest > 0; rest /= 10) --zeros;
  for (size_t inner = at + from; inner + kIsoMinRecord <= end; ++inner, last = last == '0' ? '9' : last - 1) {
    if (unread_[inner + kLengthDigits - 1] == last &&
        ReadNumber(unread_.data() + inner, kLengthDigits) == static_cast<long>(end - inner) &&
        (LeaderAt(inner) || WrittenRecordAt(inner)) && (!sound || FieldsEndWell(inner, end - inner)))
      return true;
    // There the record after it may have a length that is no number (with
    // letters in it): a leader whose fields end as written right where the
    // frame ends is that record all the same. (A leader kept as a value, or
    // text shaped like one, has other fields after it than its directory
    // places; and one whose length is a number frames itself or is text.)
    // Such fields end with the frame's own field terminator, which weeds out
    // most places cheaply.
    if (!sound || ReadNumber(unread_.data() + inner, kLengthDigits) >= 0) continue;
    const char* digits = unread_.data() + inner + kBaseOffset;
    size_t lead = 0;
    while (lead < zeros && digits[lead] == '0') ++lead;
    if (lead < zeros) continue;
    const long base = ReadNumber(digits, kLengthDigits);
    if (base >= static_cast<long>(kFirstEntryEnd) && inner + static_cast<size_t>(base) < end &&
        unread_[inner + static_cast<size_t>(base) - 1] == unread_[end - 2] && ShapedLeaderAt(inner) &&
        EndsAsWritten(inner, end - inner))
      return true;
  }
  return false;
}

bool IsoRecordReader::Frames(size_t at, size_t size) {
  const size_t end = at + size;
  // A sound frame accounts for every byte of its leader and directory, so
  // no record starts among them; and its values may hold anything: a leader
  // (some writers keep a copy of the leader in field 001 or 000), and
  // terminators, a record's or another file's, followed by text of any
  // shape. Its lengths say where each value ends.
  const bool sound = SoundFrame(at, size);
  // A record cut short and the whole record after it can add up to the
  // length of the first.
  if (HoldsRecordToItsEnd(at, size, sound)) return false;
  // So can a record cut inside its directory and a damaged record after it:
  // when a record starts inside a directory that does not end its fields
  // as a writer does, the two are two damaged records, each counted.
  if (!FieldsEndWell(at, size) && HoldsRecordInItsDirectory(at, size)) return false;
  // Or a record cut short and damaged ones after it: a leader of the same
  // writer starts inside it. Inside a sound frame a leader alone is the
  // text of a value.
  if (!sound && HoldsLeaderInside(at, size)) return false;
  if (unread_[end - 1] == kIsoRecordEnd) {
    if (sound) return true;
    // A record terminator inside it that a record follows ends a record of
    // its own: the length runs over the record after it.
    for (size_t inner = unread_.find(kIsoRecordEnd, at); inner < end - 1;
         inner = unread_.find(kIsoRecordEnd, inner + 1))
      if (RecordAt(SkipLineEnds(inner + 1))) return false;
    return true;
  }
  // A file with other terminators holds no 0x1D but in values: its record
  // is framed by its leader and directory, a directory terminator equal to
  // the byte before the record terminator, and the end of the input or
  // another record after it. Any record the parser takes will do there, one
  // with no field or with an entry it refuses among them: that one is the
  // next input record, damaged or not, and costs nothing of this one.
  if (!sound && (unread_.find(kIsoRecordEnd, at) < end || !LeaderFits(at))) return false;
  if (unread_[at + BaseAt(at) - 1] != unread_[end - 2]) return false;
  // Its two terminators inside it, a record after them: the length runs
  // over the record after it, as over a 0x1D in other files. (A sound
  // frame's terminators are where its lengths put them.)
  const char fieldEnd = unread_[end - 2];
  const char recordEnd = unread_[end - 1];
  for (size_t inner = at + kIsoLeaderSize; inner + 2 < end && !sound; ++inner)
    if (unread_[inner] == fieldEnd && unread_[inner + 1] == recordEnd && RecordAt(SkipLineEnds(inner + 2)))
      return false;
  const size_t next = SkipLineEnds(end);
  if (Fill(next + 1) <= next || RecordAt(next) || SoundRecordAt(next)) return true;
  // Damage follows, which tells nothing of where this record ends: its own
  // bytes must. A length that runs into the bytes of the record after it
  // meets that record's leader, and seldom ends its fields as written.
  if (EndsAsWritten(at, size) && !HoldsRecord(at, size)) return true;
  // Or padding that no record follows: the end of the input, as above.
  return PaddingToTheEnd(next);
}

void IsoRecordReader::Consume(size_t n) {
  unread_.erase(0, n);
  consumed_ += n;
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

bool IsoRecordReader::SoundFrame(size_t at, size_t size) const {
  if (!EndsAsWritten(at, size)) return false;
  // Whole entries of digits but for their tags: a tag of any three
  // characters (another writer's local tag of letters, CAT or LKR) is one
  // the parser leaves aside, but the entry places its field as any other.
  const char* p = unread_.data() + at;
  const long base = static_cast<long>(BaseAt(at));
  if ((base - (kIsoLeaderSize + 1)) % kIsoEntrySize != 0) return false;
  for (long i = kIsoLeaderSize; i + 1 < base; ++i)
    if ((i - kIsoLeaderSize) % kIsoEntrySize >= kEntryTagDigits && !IsDigit(p[i])) return false;
  return true;
}

bool IsoRecordReader::SoundRecordAt(size_t at) {
  if (LeaderBytesAt(at) < static_cast<size_t>(kIsoLeaderSize)) return false;
  const long length = ReadNumber(unread_.data() + at, kLengthDigits);
  const long base = ReadNumber(unread_.data() + at + kBaseOffset, kLengthDigits);
  if (length < kIsoMinRecord || base < kIsoLeaderSize + 1 || base > length - 1) return false;
  const size_t size = static_cast<size_t>(length);
  return Fill(at + size) >= at + size && SoundFrame(at, size);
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

bool IsoRecordReader::ShapedLeaderAt(size_t at) {
  if (LeaderBytesAt(at) < static_cast<size_t>(kIsoLeaderSize)) return false;
  const char* p = unread_.data() + at;
  // A length of digits, or one with a few letters in it (a damaged one);
  // it is the base address and the known bytes that tell the leader.
  int digits = 0;
  for (int i = 0; i < kLengthDigits; ++i) {
    if (IsDigit(p[i]))
      ++digits;
    else if (!IsLetter(p[i]))
      return false;
  }
  const long base = ReadNumber(p + kBaseOffset, kLengthDigits);
  if (digits < kLengthDigits - 2 || base < static_cast<long>(kFirstEntryEnd) ||
      (base - (kIsoLeaderSize + 1)) % kIsoEntrySize != 0)
    return false;
  const long length = ReadNumber(p, kLengthDigits);
  return length < 0 || length > base;
}

bool IsoRecordReader::HoldsLeaderInside(size_t at, size_t size) {
  // Where a sound record has no value: in its leader and directory (digits
  // alone), where its data begins, and after its farthest field; and, when
  // its fields do not end as written, anywhere. (A value may well hold a
  // leader: the MARC leader kept as a field travels so.)
  const long base = ReadNumber(unread_.data() + at + kBaseOffset, kLengthDigits);
  size_t valuesFrom = size;
  size_t valuesTo = size;
  if (base > kIsoLeaderSize && static_cast<size_t>(base) < size && FieldsEndWell(at, size)) {
    valuesFrom = static_cast<size_t>(base) + 1;
    long farthest = 0;
    for (long e = kIsoLeaderSize; e + kIsoEntrySize < base; e += kIsoEntrySize) {
      const char* entry = unread_.data() + at + e;
      const long fieldLength = ReadNumber(entry + kEntryTagDigits, kEntryLengthDigits);
      const long pos = ReadNumber(entry + kEntryTagDigits + kEntryLengthDigits, kEntryPosDigits);
      if (fieldLength > 0 && pos >= 0) farthest = std::max(farthest, pos + fieldLength);
    }
    valuesTo = static_cast<size_t>(base + farthest);
  }
  const std::string leader = unread_.substr(at, kIsoLeaderSize);
  for (size_t inner = at + 1; inner < at + size; ++inner) {
    if (inner == at + valuesFrom) inner = at + std::max(valuesFrom, valuesTo);
    if (inner < at + size && ShapedLeaderAt(inner) &&
        (KnownWriterAt(inner, kIsoLeaderSize) || AlikeAt(leader, inner, kIsoLeaderSize)))
      return true;
  }
  return false;
}

bool IsoRecordReader::KnownWriterAt(size_t at, size_t size) const {
  for (const std::string* known : known_) {
    const std::string& leader = *known;
    bool alike = true;
    for (size_t i = kCountsAt; i < size && alike; ++i)
      if ((i < kCountsAt + kCountsSize || (i >= kEntryMapAt && i < kEntryMapAt + kEntryMapSize)) &&
          leader[i] != unread_[at + i])
        alike = false;
    if (alike) return true;
  }
  return false;
}

bool IsoRecordReader::KnownKindAt(size_t at) const {
  // The record's status (byte 5) changes from record to record; its type,
  // level and coding scheme seldom do within one writer's file. The
  // standard has none of its own.
  for (const std::string* leader : known_)
    if (leader != &kStandardLeader &&
        leader->compare(kKindAt + 1, kKindSize - 1, unread_, at + kKindAt + 1, kKindSize - 1) == 0)
      return true;
  return false;
}

void IsoRecordReader::Learn(const char* leader) {
  const std::string bytes(leader, kIsoLeaderSize);
  for (const std::string& known : writers_)
    if (known.compare(kKindAt + 1, kEntryMapAt + kEntryMapSize - kKindAt - 1, bytes, kKindAt + 1,
                      kEntryMapAt + kEntryMapSize - kKindAt - 1) == 0)
      return;
  if (writers_.size() >= kWriters) writers_.erase(writers_.begin());
  writers_.push_back(bytes);
}

bool IsoRecordReader::PieceStartAt(size_t at) {
  if (LeaderBytesAt(at) < kShortestPiece) return false;
  for (size_t i = at; i < at + kLengthDigits; ++i)
    if (!IsDigit(unread_[i])) return false;
  return KnownKindAt(at);
}

bool IsoRecordReader::PieceAt(size_t at, size_t passed, int depth) {
  if (!PieceStartAt(at)) return false;
  const size_t have = LeaderBytesAt(at);
  bool kindOfDigits = true;
  for (size_t i = at + kKindAt; i < at + kKindAt + kKindSize; ++i) kindOfDigits = kindOfDigits && IsDigit(unread_[i]);
  constexpr size_t kThroughBase = kBaseOffset + kLengthDigits;
  for (size_t piece = kShortestPiece; piece < static_cast<size_t>(kIsoLeaderSize) && piece <= have; ++piece) {
    // As far as it goes, the piece is a leader of a known writer: its
    // counts and entry map, and a base address of digits that fits.
    if (piece > kCountsAt && !KnownWriterAt(at, piece)) break;
    if (piece > kBaseOffset && !IsDigit(unread_[at + std::min(piece, kThroughBase) - 1])) break;
    if (piece == kThroughBase && !LeaderFits(at, kThroughBase)) break;
    if (piece >= kThroughBase && BaseAt(at) < kFirstEntryEnd) break;
    // A piece of digits alone that ends before its base address is not
    // told from a directory's digits; nor is one that follows less damage
    // than itself, which is as likely the end of that damage.
    if (piece < kThroughBase && (kindOfDigits || passed + at < kShortestPiece)) continue;
    const size_t next = SkipLineEnds(at + piece);
    if (Fill(next + 1) <= next) return piece == have;  // the end of the input cuts it
    if (piece == have) continue;
    if (depth > 0 ? StartsAt(next, passed, depth - 1) : PieceStartAt(next)) return true;
  }
  return false;
}

bool IsoRecordReader::StartsAt(size_t at, size_t passed, int depth) {
  const auto known = runs_.find(at);
  if (known != runs_.end() && (known->second.first != 0 || known->second.second >= depth))
    return known->second.first != 0;
  // A record whose length frames it (whatever its fields), a leader of a
  // known writer (whatever its length and directory), or a piece of one
  // that the next record or the end of the input cuts short.
  const bool starts = (RecordAt(at) && WholeRecordAt(at)) ||
                      (ShapedLeaderAt(at) && KnownWriterAt(at, kIsoLeaderSize)) || PieceAt(at, passed, depth);
  runs_[at] = {starts ? 1 : 0, depth};
  return starts;
}

void IsoRecordReader::KnowWriters(bool shapedOnly) {
  // Pointers, and the own leader's bytes kept in place: this runs for
  // every record read.
  known_.clear();
  for (const std::string& writer : writers_) known_.push_back(&writer);
  if (!shapedOnly || ShapedLeaderAt(0)) {
    own_.assign(unread_, 0, kIsoLeaderSize);
    known_.push_back(&own_);
  }
  known_.push_back(&kStandardLeader);
  if (!writers_.empty()) return;
  // Damage before the first record: the first whole record ahead tells
  // the writer. Looked for once over each stretch of the input.
  constexpr size_t kAhead = 65536;
  if (ahead_.empty() || aheadAt_ <= consumed_) {
    ahead_.clear();
    if (consumed_ + 1 < aheadUntil_) return;
    aheadUntil_ = consumed_ + kAhead;
    for (size_t at = 1; at < kAhead; ++at) {
      if (at + kIsoLeaderSize >= unread_.size() && Fill(at + kIsoLeaderSize + 4096) <= at) break;
      if (RecordAt(at) && WholeRecordAt(at)) {
        ahead_ = unread_.substr(at, kIsoLeaderSize);
        aheadAt_ = consumed_ + at;
        break;
      }
    }
    if (ahead_.empty()) return;
  }
  known_.push_back(&ahead_);
}

bool IsoRecordReader::ResumeAtLeader(bool* padding) {
  constexpr size_t kChunk = 65536;
  runs_.clear();
  // The writers whose leaders tell where a record starts: those of the
  // records read so far, the damaged record's own leader when it has the
  // shape of one, and the layout of the standard.
  KnowWriters(true);
  size_t passed = 0;  // bytes of the damage already dropped
  bool onlyPadding = !unread_.empty() && IsPadding(unread_[0]);
  for (size_t at = 1;; ++at) {
    if (at >= kChunk) {
      // What lies behind can start nothing more.
      Consume(at);
      passed += at;
      at = 0;
      runs_.clear();
    }
    // Read ahead in blocks, not a byte for every step.
    if (at + kIsoLeaderSize >= unread_.size()) Fill(at + kIsoLeaderSize + 4096);
    if (at >= unread_.size()) {
      Consume(unread_.size());
      pieceEnd_ = consumed_;
      if (padding != nullptr) *padding = onlyPadding;
      return false;
    }
    onlyPadding = onlyPadding && IsPadding(unread_[at]);
    if (!StartsAt(at, passed, kRunDepth)) continue;
    pieceEnd_ = consumed_ + at;
    Consume(at);
    if (padding != nullptr) *padding = false;
    return true;
  }
}

IsoRead IsoRecordReader::Next(std::vector<char>& record, size_t& length) {
  length = 0;
  // Line ends between records (files cut into lines) are no part of them.
  Consume(SkipLineEnds(0));
  pieceStart_ = pieceEnd_ = consumed_;
  const size_t got = Fill(kIsoLeaderSize);
  if (got == 0) return IsoRead::kEnd;
  const long declared = got >= static_cast<size_t>(kLengthDigits) ? ReadNumber(unread_.data(), kLengthDigits) : -1;
  if (got < static_cast<size_t>(kIsoLeaderSize) || declared < kIsoMinRecord) {
    // No leader here: the input ends inside one (a cut record, when what
    // there is of it can begin one), or the length is no record's.
    if (got < static_cast<size_t>(kIsoLeaderSize) && LeaderFits(0)) {
      Consume(unread_.size());
      pieceEnd_ = consumed_;
      return IsoRead::kCut;
    }
    // Nothing but padding up to the end of the input (a DOS end-of-file
    // byte, blanks, NULs after the last record) is no record at all.
    bool padding = false;
    if (!ResumeAtLeader(&padding) && padding) return IsoRead::kEnd;
    return IsoRead::kDamaged;
  }
  const size_t size = static_cast<size_t>(declared);
  KnowWriters(false);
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
  Learn(unread_.data());
  Consume(size);
  pieceEnd_ = consumed_;
  return IsoRead::kRecord;
}

int RecIsoReadBuf(TKavroSpace* space, int shelf, const char* buffer, EncodingOption::Type encoding) {
  if (buffer == nullptr) return RecIsoReadBuf(space, shelf, buffer, 0, encoding);
  // Never look past the first NUL: the caller's block may be shorter than
  // the length its leader claims.
  return RecIsoReadBuf(space, shelf, buffer, std::strlen(buffer), encoding);
}

}  // namespace kavroa
