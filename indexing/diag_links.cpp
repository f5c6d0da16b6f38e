// Inverted-file diagnostics: the dictionary blocks of every partition are
// read and tested, then every posting of every term is read through the
// engine's own cursor. The first error found is described in one message.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "file_layer.h"
#include "inv_format.h"
#include "locks.h"
#include "master_file.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "maint_runs.h"

namespace kavroa {

namespace {

using kavro_01::TBlock;
using kavro_01::TSpaceTrm;

// The finding of a dictionary block that cannot be read or does not fit
// its place (its number, item count, key start or keys, as the engine's
// reader takes them), naming the file and the block.
int BlockError(const char* file, int64_t block, std::string& message) {
  message = std::string("error in file ") + file + ", block " + std::to_string(block);
  return kInvertedFileError;
}

// Reads block b of a dictionary file and checks it as a look-up would.
bool BlockReads(int fd, int64_t b, TBlock& block) {
  return backup::ReadAt(fd, (b - 1) * kavro_01::kInvBlockSize, &block, sizeof block) &&
         backup::ntoh_kavro_struct(&block, backup::kStructBlock) &&
         kavro_01::BlockFits(block, static_cast<int32_t>(b), b > 1);
}

// The dictionary files of one partition: every node block and every leaf
// block, each as a look-up reads it, and the chain of leaves. kOk, or
// kInvertedFileError with the message set; `empty` when the partition
// holds no dictionary.
int CheckStructure(TKavroSpace* space, TSpaceTrm& trm, std::string& message, bool& empty) {
  empty = false;
  const int64_t n01Size = backup::FileSize(trm.n01File);
  if (n01Size <= 0) {
    empty = true;
    return kOk;
  }
  kavro_01::Tifp_MaxFileSize cnt = {};
  if (!backup::ReadAt(trm.ifpFile, 0, &cnt, sizeof cnt)) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  backup::ntoh_kavro_struct(&cnt, backup::kStructIfpHeader);
  const bool prealloc = cnt.marker == kavro_01::kIfpPreallocMarker;
  const int64_t n01Blocks = n01Size / kavro_01::kInvBlockSize;
  if (prealloc && n01Blocks < cnt.lastN01) {
    message = "error in IFP cntrec";
    return kInvertedFileError;
  }
  TBlock block;
  const int64_t n01Limit = prealloc ? cnt.lastN01 : n01Blocks;
  for (int64_t b = 1; b <= n01Limit; ++b) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    if (!BlockReads(trm.n01File, b, block)) return BlockError("N01", b, message);
  }

  const int64_t l01Size = backup::FileSize(trm.l01File);
  if (l01Size <= 0) {
    empty = true;
    return kOk;
  }
  const int64_t l01Blocks = l01Size / kavro_01::kInvBlockSize;
  if (prealloc && l01Blocks < cnt.lastL01) {
    message = "error in file L01";
    return kInvertedFileError;
  }
  const int64_t l01Limit = prealloc ? cnt.lastL01 : l01Blocks;
  // Every leaf in use must be plausible, and the chain from the first leaf
  // must stay inside the file without coming back on itself.
  int64_t first = 0;
  std::vector<int32_t> next(static_cast<size_t>(l01Limit) + 1, 0);
  for (int64_t b = 1; b <= l01Limit; ++b) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    if (!BlockReads(trm.l01File, b, block)) return BlockError("L01", b, message);
    next[static_cast<size_t>(b)] = block.header.next;
    if (block.header.prev <= 0 && first == 0) first = b;
  }
  std::set<int64_t> seen;
  for (int64_t b = first; b > 0; b = next[static_cast<size_t>(b)]) {
    if (b > l01Limit || !seen.insert(b).second) {
      message = "error in file L01";
      return kInvertedFileError;
    }
  }
  return kOk;
}

// Every posting of every term, in key order over all partitions.
int CheckPostings(TKavroSpace* space, std::string& message) {
  char term[kavro_01::kInvTermBufSize] = {};
  int rc = kavro_32::KavrofindForWalk(space, term);
  if (rc == kPastLastTerm) return kOk;
  if (rc != kOk && rc != kTermNotFound) return kInvertedFileError;
  for (;;) {
    if (app::CheckStopProcess(space->app)) return kStoppedByUser;
    const std::string key = term;
    int post = kavro_32::Kavroinitpost(space);
    if (post == kInvertedFileError) {
      message = "error if file IFP Key=" + key;
      return kInvertedFileError;
    }
    if (post == kOk) {
      const int count = kavro_32::Kavronposts(space);
      for (int i = 0; i < count; ++i) {
        if (app::CheckStopProcess(space->app)) return kStoppedByUser;
        if (kavro_32::Kavronxtpost(space) != kOk) {
          message = "error if file IFP Key=" + key;
          return kInvertedFileError;
        }
      }
    }
    rc = kavro_32::Kavronxtterm(space, term);
    if (rc == kPastLastTerm) return kOk;
    if (rc != kOk) return kInvertedFileError;
  }
}

}  // namespace

int KavroLnk_Diagnostik(KavroaCtx* ctx, TKavroSpace* space, std::string& message) {
  if (space == nullptr) return kInvertedFileError;
  const int wait = ctx != nullptr ? ctx->lockWait : kDefaultLockWait;
  if (kavro_32::KavroIsDBLocked(space) != 0 || kavro_32::KavroLockDBTime(space, wait) != kOk) {
    message = "database locked";
    return kInvDiagDbLocked;
  }
  int rc = kOk;
  std::vector<TSpaceTrm*> parts;
  if (space->partitioned) {
    for (TSpaceTrm* t : space->trmPart)
      if (t != nullptr) parts.push_back(t);
  } else if (space->trm != nullptr) {
    parts.push_back(space->trm);
  }
  bool anyDictionary = false;
  for (TSpaceTrm* t : parts) {
    bool empty = false;
    rc = CheckStructure(space, *t, message, empty);
    if (rc != kOk) break;
    anyDictionary = anyDictionary || !empty;
  }
  if (rc == kOk && anyDictionary) rc = CheckPostings(space, message);
  kavro_32::KavroUnLockDBTime(space, wait);
  return rc;
}

}  // namespace kavroa
