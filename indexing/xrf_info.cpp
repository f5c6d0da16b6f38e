// The cross-reference scan: record states straight from the .xrf files.

#include <cstring>

#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "record_read.h"
#include "maintenance.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::TIntList;
using kavro_01::TXrfEntry;

// Entries read with one positioned read.
constexpr int kChunkEntries = 3200;
// 38400 bytes for 3200 entries means 12 bytes each; the buffer of this size lives on ScanVolume's
// stack.
constexpr int kChunkBytes = kChunkEntries * kavro_01::kXrfEntrySize;  // 38400

// The caller's output lists under one name each; a null member means that state is not collected.
struct Lists {
  TIntList* logDeleted;
  TIntList* physDeleted;
  TIntList* notActualised;
  TIntList* ftNotActualised;
  TIntList* locked;
};

// Scans one volume: local MFNs 1 .. nextLocal - 1, global MFN = local + base.
// Returns false when a stop was requested.
bool ScanVolume(TKavroSpace* space, int xrfHandle, int nextLocal, int base, int nextMfn, const Lists& lists,
                int& result) {
  // True tells the caller to go on with the next volume, so one without records or without an open
  // file is passed over.
  if (nextLocal <= 1 || xrfHandle < 0) return true;
  unsigned char chunk[kChunkBytes];
  int local = 1;
  while (local < nextLocal) {
    // Entries lie in MFN order from local MFN 1 at offset 0; local MFN 3201 starts the second
    // chunk at 38400.
    const int64_t offset = static_cast<int64_t>(local - 1) * kavro_01::kXrfEntrySize;
    if (backup::_llseek(xrfHandle, offset, SEEK_SET) != offset) return true;
    const ssize_t got = backup::_lread(xrfHandle, chunk, sizeof chunk);
    if (got <= 0) return true;
    // Division drops an incomplete last entry: 30 bytes give 2 entries, and the next read starts
    // again at offset 24.
    const int entries = static_cast<int>(got / kavro_01::kXrfEntrySize);
    // Without this exit a remainder shorter than one entry would be read again forever, because
    // local would not advance.
    if (entries == 0) return true;
    for (int i = 0; i < entries; ++i, ++local) {
      const int mfn = local + base;
      // A chunk can run past the last record, so each entry is checked against both the whole
      // database's limit and this volume's.
      if (mfn >= nextMfn || local >= nextLocal) return true;
      if (app::CheckStopProcess(space->app)) return false;
      TXrfEntry entry;
      // Copied out because the byte buffer promises no alignment for TXrfEntry; the byte-order
      // conversion then has to come before flags is read.
      std::memcpy(&entry, chunk + static_cast<size_t>(i) * kavro_01::kXrfEntrySize, sizeof entry);
      backup::ntoh_kavro_struct(&entry, backup::kStructXrfEntry);
      const int32_t flags = entry.flags;
      // The flags are tested independently, so one record may enter several lists.
      if ((flags & kavro_01::XRF_DELETED) && lists.logDeleted) lists.logDeleted->Add(mfn);
      if ((flags & kavro_01::XRF_PHYSDELETED) && lists.physDeleted) lists.physDeleted->Add(mfn);
      if ((flags & kavro_01::XRF_NOTACT) && lists.notActualised) lists.notActualised->Add(mfn);
      if ((flags & kavro_01::XRF_FTNOTACT) && lists.ftNotActualised) lists.ftNotActualised->Add(mfn);
      if (flags & kavro_01::XRF_LOCKED) {
        if (lists.locked) lists.locked->Add(mfn);
        // Set even when no locked list was asked for, and not reset afterwards, so one locked
        // record in any scanned volume decides the return value.
        result = kXrfSeenLocked;
      }
    }
  }
  return true;
}

}  // namespace

int kavroxrfinfo(TKavroSpace* space, TIntList* logDeleted, TIntList* physDeleted, TIntList* notActualised,
                 TIntList* ftNotActualised, TIntList* locked) {
  const Lists lists{logDeleted, physDeleted, notActualised, ftNotActualised, locked};
  // Clearing comes before the checks on space, so an early return leaves empty lists and not the
  // results of an earlier call.
  for (TIntList* list : {logDeleted, physDeleted, notActualised, ftNotActualised, locked})
    if (list) list->Clear();
  if (!space || !space->mst) return 0;

  int result = 0;
  const int nextMfn = kavro_32::Kavromaxmfn(space);
  const kavro_01::Tcntmst& main = space->mst->cnt;
  const int parts = main.parts;
  if (parts < 0) return 0;
  // Zero parts means an undivided database, still scanned as one volume; with 3 parts k runs 0, 1,
  // 2.
  const int volumes = parts == 0 ? 1 : parts;
  const int perPart = main.partSize;

  for (int k = 0; k < volumes; ++k) {
    int handle;
    int nextLocal;
    if (k == 0) {
      handle = space->mst->xrfHandle;
      nextLocal = main.nextMfn;
    } else {
      // Fragment files are numbered from 1; volume k lives in fragment k.
      if (k - 1 >= kavro_01::kMstPartSlots) break;
      const kavro_01::TMstPart& part = space->mstParts[k - 1];
      handle = part.xrfHandle;
      nextLocal = part.cnt.nextMfn;
    }
    // With perPart 1000, local MFN 5 of volume 2 is global MFN 2005.
    const int base = k * perPart;
    // A requested stop ends all volumes; the lists and result keep what was found until then.
    if (!ScanVolume(space, handle, nextLocal, base, nextMfn, lists, result)) break;
  }
  return result;
}

}  // namespace kavroa
