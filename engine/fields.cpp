// Field access on a shelf record.
//
// Shelf invariants kept by every change here: the field data is compact (the
// sum of all lengths is mfrl - base, every byte belongs to one field), a NUL
// follows it, base = 32 + 12 * nvf, and the data stays below `capacity` so
// the NUL always fits. Directory order and data order may differ: changed
// values move to the end of the data.
#include "fields.h"

#include <climits>
#include <cstring>
#include <string>

#include "GuidUtil.h"
#include "KavroAssert.h"
#include "StringUtils.h"
#include "master_io.h"
#include "result_codes.h"

using kavro_01::kDirEntrySize;
using kavro_01::kLeaderSize;
using kavro_01::TDirEntry;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using namespace kavro_32::mst;

namespace {

// Growth step of a shelf beyond what a change needs.
constexpr int kShelfGrowStep = 32000;
// Largest capacity whose block (3 * capacity + 2) and offsets stay in int range.
constexpr int kMaxShelfCapacity = (INT_MAX - 2) / 3;

// Result of the common checks: the shelf, or a code in `rc`.
TShelf* Checked(TKavroSpace* space, int shelf, int& rc) {
  if (!space || !space->mst) {
    rc = kNotOpen;
    return nullptr;
  }
  TShelf* s = ShelfAt(space, shelf);
  rc = s ? kOk : kBadShelf;
  return s;
}

// Grows the shelf so that `extra` more data bytes fit, by extra + capacity +
// 32000. False when memory fails or the size would overflow.
bool GrowFor(TShelf& s, int extra) {
  const long long want = static_cast<long long>(extra) + s.capacity + kShelfGrowStep;
  if (want > kMaxShelfCapacity) return false;
  return ShelfGrow(s, static_cast<int>(want));
}

// The bounds of the invariants above: the directory fits into the record
// area, the data and its NUL into the field area, and entry `n` (1-based, 0
// for none) lies inside the data.
bool ShelfBoundsHold(const TShelf& s, int n) {
  const Tlider* l = s.leader();
  if (l->nvf < 0 || l->base != kLeaderSize + kDirEntrySize * l->nvf || l->base > s.capacity) return false;
  const int dataLen = l->mfrl - l->base;
  if (dataLen < 0 || dataLen >= s.capacity || s.fields[dataLen] != '\0') return false;
  if (n < 1 || n > l->nvf) return true;
  const TDirEntry& e = s.dir()[n - 1];
  return e.pos >= 0 && e.len >= 0 && e.len <= dataLen - e.pos;
}

bool DirFull(const TShelf& s) { return kLeaderSize + kDirEntrySize * (s.leader()->nvf + 1) >= s.capacity; }

bool DataFull(const TShelf& s, int extra) {
  return static_cast<long long>(ShelfDataLength(s)) + extra >= s.capacity;
}

int AddField(TShelf& s, int tag, int position, const char* value, int length) {
  KAVRO_ASSERT(ShelfBoundsHold(s, 0));
  if (DirFull(s) || DataFull(s, length)) {
    if (!GrowFor(s, length)) return kNoMemory;
  }
  Tlider* l = s.leader();
  TDirEntry* dir = s.dir();
  const int dataLen = ShelfDataLength(s);
  const TDirEntry entry{tag, dataLen, length};
  if (position >= 1 && position <= l->nvf) {
    std::memmove(dir + position, dir + position - 1, sizeof(TDirEntry) * (l->nvf - position + 1));
    dir[position - 1] = entry;
  } else {
    dir[l->nvf] = entry;
  }
  l->nvf += 1;
  l->base = kLeaderSize + kDirEntrySize * l->nvf;
  l->mfrl += length + kDirEntrySize;
  if (length > 0) std::memcpy(s.fields + dataLen, value, length);
  s.fields[dataLen + length] = '\0';
  KAVRO_ASSERT(ShelfBoundsHold(s, position >= 1 && position < l->nvf ? position : l->nvf));
  return kOk;
}

// Finds the first subfield marker "^c" in value[0, len) for exactly byte c.
const char* FindMarker(const char* value, int len, char c) {
  for (int i = 0; i + 1 < len; ++i)
    if (value[i] == '^' && value[i + 1] == c) return value + i;
  return nullptr;
}

// The subfield with the code (or the head for "*"): start and length.
bool Subfield(const char* value, int len, char code, const char** start, int* outLen) {
  if (code == '*') {
    const void* caret = std::memchr(value, '^', len);
    if (!caret) return false;
    *start = value;
    *outLen = static_cast<int>(static_cast<const char*>(caret) - value);
    return true;
  }
  const char upper = utils::toupperCp1251(code);
  const char lower = utils::tolowerCp1251(code);
  const char* marker = FindMarker(value, len, upper);
  if (!marker) marker = FindMarker(value, len, lower);
  if (!marker) return false;
  const char* from = marker + 2;
  const char* end = value + len;
  const void* next = std::memchr(from, '^', end - from);
  *start = from;
  *outLen = static_cast<int>((next ? static_cast<const char*>(next) : end) - from);
  return true;
}

}  // namespace

namespace kavro_32 {

int Kavronfields(TKavroSpace* space, int shelf) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc == kBadShelf ? 0 : rc;
  return s->leader()->nvf;
}

FieldList ShelfFieldList(TKavroSpace* space, int shelf) {
  FieldList fields;
  const int n = Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = Kavrofield(space, shelf, i, tag, length);
    fields.emplace_back(tag, value && length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string());
  }
  return fields;
}

std::string FirstFieldValue(TKavroSpace* space, int shelf, int tag, int* number) {
  const int n = Kavrofieldn(space, shelf, tag, 1);
  if (number != nullptr) *number = n;
  if (n <= 0) return std::string();
  int t = 0;
  int length = 0;
  const char* value = Kavrofield(space, shelf, n, t, length);
  return value != nullptr && length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

int Kavronocc(TKavroSpace* space, int shelf, int tag) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc == kBadShelf ? 0 : rc;
  int count = 0;
  const TDirEntry* dir = s->dir();
  for (int i = 0; i < s->leader()->nvf; ++i)
    if (dir[i].tag == tag) ++count;
  return count;
}

int Kavrofieldn(TKavroSpace* space, int shelf, int tag, int k) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  const TDirEntry* dir = s->dir();
  for (int i = 0, seen = 0; i < s->leader()->nvf; ++i) {
    if (dir[i].tag == tag && ++seen == k) return i + 1;
  }
  return 0;
}

int Kavrofldtag(TKavroSpace* space, int shelf, int n) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc == kBadShelf ? 0 : rc;
  if (n < 1 || n > s->leader()->nvf) return 0;
  return s->dir()[n - 1].tag;
}

const char* Kavrofield(TKavroSpace* space, int shelf, int n, int& tag, int& length) {
  tag = 0;
  length = 0;
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc == kBadShelf ? "" : nullptr;
  if (n < 1 || n > s->leader()->nvf) return "";
  const TDirEntry& e = s->dir()[n - 1];
  tag = e.tag;
  length = e.len;
  return s->fields + e.pos;
}

const char* Kavrofield(TKavroSpace* space, int shelf, int n, const char* subfields) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc == kBadShelf ? "" : nullptr;
  if (n < 1 || n > s->leader()->nvf) return "";
  const TDirEntry& e = s->dir()[n - 1];
  const char* value = s->fields + e.pos;
  char* out = s->scratch;  // capacity + 1 bytes; any selection is at most the value's length
  int outLen = 0;
  if (!subfields || !*subfields) {
    std::memcpy(out, value, e.len);
    outLen = e.len;
  } else if (subfields[0] == '^' && subfields[1] == '*') {
    const void* caret = std::memchr(value, '^', e.len);
    outLen = caret ? static_cast<int>(static_cast<const char*>(caret) - value) : e.len;
    std::memcpy(out, value, outLen);
  } else {
    for (const char* c = subfields; *c; ++c) {
      const char* start;
      int len;
      if (!Subfield(value, e.len, *c, &start, &len)) continue;
      // Codes may repeat, so the concatenation can outgrow the value; stop at the area's end.
      if (outLen + len > s->capacity) len = s->capacity - outLen;
      std::memmove(out + outLen, start, len);
      outLen += len;
    }
  }
  out[outLen] = '\0';
  return out;
}

int getsubfield(const char* field, char* dest, char code) {
  if (!field || !dest) return 0;
  const int len = static_cast<int>(std::strlen(field));
  return getsubfield(field, len, dest, len + 1, code);
}

int getsubfield(const char* field, int fieldLength, char* dest, int destCapacity, char code) {
  if (!field || !dest || fieldLength < 0 || destCapacity < 1) return 0;
  const char* start;
  int len;
  if (!Subfield(field, fieldLength, code, &start, &len)) return 0;
  if (len > destCapacity - 1) len = destCapacity - 1;
  std::memmove(dest, start, len);
  dest[len] = '\0';
  return 1;
}

int Kavrofldadd(TKavroSpace* space, int shelf, int tag, int position, const char* value, int length) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  if (!value || length <= 0) return kEmptyField;
  if (tag < 1) return kOk;
  return AddField(*s, tag, position, value, length);
}

int Kavrofldadd(TKavroSpace* space, int shelf, int tag, int position, const char* text) {
  if (!text) {
    int rc;
    TShelf* s = Checked(space, shelf, rc);
    return s ? kEmptyField : rc;
  }
  return Kavrofldadd(space, shelf, tag, position, text, static_cast<int>(std::strlen(text)));
}

int Kavrofldaddempty(TKavroSpace* space, int shelf, int tag, int position) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  if (tag < 1) return kOk;
  return AddField(*s, tag, position, "", 0);
}

int Kavrofldrep(TKavroSpace* space, int shelf, int n, const char* value, int length) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  Tlider* l = s->leader();
  if (n < 1 || n > l->nvf) return kEmptyField;
  KAVRO_ASSERT(ShelfBoundsHold(*s, n));
  if (length < 0) length = 0;
  const int q = s->dir()[n - 1].pos;
  const int oldLen = s->dir()[n - 1].len;
  if (value && length == oldLen) {
    std::memmove(s->fields + q, value, length);
    return kOk;
  }
  if (value && length > 0 && DataFull(*s, length - oldLen)) {
    // The value may point into this shelf; keep a copy across the move.
    std::string copy(value, length);
    if (!GrowFor(*s, length)) return kNoMemory;
    return Kavrofldrep(space, shelf, n, copy.data(), length);
  }
  std::string copy;
  if (value && length > 0 && value >= s->fields && value < s->fields + s->capacity) {
    copy.assign(value, length);  // the cut below would move it
    value = copy.data();
  }
  l = s->leader();
  TDirEntry* dir = s->dir();
  const int dataLen = ShelfDataLength(*s);
  // Cut the old value out (the NUL moves with the tail).
  std::memmove(s->fields + q, s->fields + q + oldLen, dataLen - q - oldLen + 1);
  for (int i = 0; i < l->nvf; ++i)
    if (dir[i].pos >= q + oldLen && i != n - 1) dir[i].pos -= oldLen;
  const int cutLen = dataLen - oldLen;
  if (value && length > 0) {
    dir[n - 1].pos = cutLen;
    dir[n - 1].len = length;
    std::memcpy(s->fields + cutLen, value, length);
    s->fields[cutLen + length] = '\0';
    l->mfrl += length - oldLen;
    KAVRO_ASSERT(ShelfBoundsHold(*s, n));
  } else {
    std::memmove(dir + n - 1, dir + n, sizeof(TDirEntry) * (l->nvf - n));
    l->nvf -= 1;
    l->base -= kDirEntrySize;
    l->mfrl -= oldLen + kDirEntrySize;
    KAVRO_ASSERT(ShelfBoundsHold(*s, 0));
  }
  return kOk;
}

int Kavrofldrep(TKavroSpace* space, int shelf, int n, const char* text) {
  return Kavrofldrep(space, shelf, n, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

int Kavrofldempty(TKavroSpace* space, int shelf) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  Tlider* l = s->leader();
  std::memset(s->fields, 0, ShelfDataLength(*s) + 1);
  std::memset(s->dir(), 0, sizeof(TDirEntry) * l->nvf);
  l->mfrl = kLeaderSize;
  l->base = kLeaderSize;
  l->nvf = 0;
  return kOk;
}

int Kavronewrec(TKavroSpace* space, int shelf) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  ShelfSetEmpty(*s, 1, kavro_01::ST_LAST);
  s->xrfFlags = 0;
  s->xrfOffset = {};
  s->guid[0] = '\0';
  if (KeepsGuid(space)) {
    std::string guid;
    utils::GuidUtil::CreateGuid(guid);
    std::strncpy(s->guid, guid.c_str(), kavro_01::kGuidLength);
    s->guid[kavro_01::kGuidLength] = '\0';
  }
  return kOk;
}

int Kavrochangemfn(TKavroSpace* space, int shelf, int mfn) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  s->leader()->mfn = mfn;
  if (mfn == 0 && KeepsGuid(space)) s->guid[0] = '\0';
  return kOk;
}

int Kavrochangeversion(TKavroSpace* space, int shelf, int version) {
  int rc;
  TShelf* s = Checked(space, shelf, rc);
  if (!s) return rc;
  s->leader()->version = version;
  return kOk;
}

}  // namespace kavro_32
