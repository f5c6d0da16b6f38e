// Merging the master file of one database into another.
//
// Every version stored in the source, in file order, is appended to the
// destination under the source MFN plus the shift, with its version number
// and back pointer, so that the destination gets the same history. MFNs the
// source never stored become physically deleted entries. Everything is
// written behind the destination's logical end and its cross-reference
// entries behind its next MFN; the control record, written last in one
// piece, publishes the merge. Until then readers and writers of the
// destination see it as before. Before the first byte is appended, the
// destination's files are made durable as they are and the merge's intent
// (kavro_32::MergeIntent: where the destination ended) is written beside
// its master file and held, in the hold of the destination's mutex that
// sets its lock word; the source is claimed before its lock word is set.
// While the merge runs no other process clears either word: the appends
// go on without the destination's mutex, and the word is what keeps
// writers, and the settling of the free end, out. The control record is written
// only once the versions, their entries and their latest-version marks are
// durable and the intent has been written again with what the merge wrote
// and the source as it read it, for a run again to compare. A
// merge killed before its control record went in is taken back when its
// lock word is cleared, so that its records never come back, however far
// it got (the settling of the free end would otherwise count new records
// whose entries name whole versions there); one killed after it is whole.
// A merge that fails takes back what it appended: its caller hears that
// nothing changed.
//
// Every record of a plus database carries its GUID as its first field; a
// plain database's records have none. Merged into a plus database, each
// record of a plain source gets a GUID of its own, made when its first
// version is met and put first in every version, as a write of a new
// record into a plus database gives it one (and drops any GUID field the
// record held); the versions carry it to the disk, so the merge that went
// in keeps it and one taken back leaves none.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "GuidUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "merge_intent.h"
#include "record_read.h"
#include "result_codes.h"
#include "block_reader.h"
#include "maint_runs.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TXrfEntry;
namespace mstfile = kavro_32::mstfile;

constexpr size_t kWriteBlock = 1 << 20;

void Report(std::ostream& out, const std::string& line) {
  if (out.good()) out << line << std::endl;
}

// One merged destination MFN: its cross-reference entry and the position
// and status of its newest version.
struct Target {
  int64_t last = 0;
  int32_t lastStatus = 0;
  int32_t versions = 0;
  bool filler = true;
  bool deleted = false;
  std::string guid;  // given to a plain source's record merged into a plus database
};

class Merger {
 public:
  Merger(TKavroSpace* src, TKavroSpace* dst, std::ostream& out, bool keepIntent)
      : src_(src), dst_(dst), out_(out), keepIntent_(keepIntent), giveGuids_(dst->isPlus && !src->isPlus) {}
  // A merge that never ran its appends leaves no intent.
  ~Merger() {
    Abandon();
    if (mstFd_ >= 0) ::close(mstFd_);
    if (xrfFd_ >= 0) ::close(xrfFd_);
  }
  Merger(const Merger&) = delete;
  Merger& operator=(const Merger&) = delete;

  // Under the destination's mutex, with its lock word set: where the
  // records go, and the intent that names it, held from now on.
  int Prepare(int& shift) {
    // An intent that a merge killed earlier left: taken back when it did
    // not go in (the lock word's clearing does that first), forgotten when
    // it did; one that a live merge holds keeps this one out.
    kavro_32::MergeIntent earlier;
    switch (kavro_32::FindMergeIntent(dst_, earlier)) {
      case kavro_32::MergeState::kRunning:
        return kDbLocked;
      case kavro_32::MergeState::kUnpublished:
        if (!kavro_32::SettleDeadMerge(dst_)) return kFileError;
        break;
      case kavro_32::MergeState::kPublished:
        kavro_32::RemoveMergeIntent(dst_);
        break;
      case kavro_32::MergeState::kNone:
        break;
    }
    // The destination's last fragment takes every new MFN.
    const Tcntmst& main = dst_->mst->cnt;
    part_ = main.parts > 0 && main.partSize > 0 ? main.parts - 1 : 0;
    partBase_ = part_ * (main.partSize > 0 ? main.partSize : 0);
    mstFd_ = mstfile::OpenPartFile(dst_, ".mst", part_);
    xrfFd_ = mstfile::OpenPartFile(dst_, ".xrf", part_);
    if (mstFd_ < 0 || xrfFd_ < 0 || !mstfile::ReadControl(mstFd_, dcnt_)) return kFileError;
    end_ = mstfile::NextPos(dcnt_);
    if (end_ < kavro_01::kFirstRecordPos || end_ > backup::FileSize(mstFd_)) return kRecordDamaged;
    written_ = end_;
    shift_ = kavro_32::Kavromaxmfn(dst_) - 1;
    if (shift_ < 0) return kRecordDamaged;
    shift = shift_;
    firstLocal_ = dcnt_.nextMfn;
    // Where the destination ends, durable before anything is appended: the
    // intent names it, and taking the merge back leaves it so.
    if (::fsync(mstFd_) != 0 || ::fsync(xrfFd_) != 0) return kFileError;
    intent_.part = part_;
    intent_.nextMfn = dcnt_.nextMfn;
    intent_.freeEnd = end_;
    intent_.shift = shift_;
    intent_.source = src_->mstPath != nullptr ? src_->mstPath : "";
    held_ = kavro_32::BeginMergeIntent(dst_, intent_);
    return held_ >= 0 ? kOk : kFileError;
  }

  // Lets the intent of a merge that never ran its appends go.
  void Abandon() {
    kavro_32::EndMergeIntent(dst_, held_, held_ >= 0);
    held_ = -1;
  }

  // Under the source's mutex: the appends, then the control record.
  int Run() {
    const Tcntmst& scnt = src_->mst->cnt;
    const int parts = scnt.parts > 0 ? scnt.parts : 1;
    const int perPart = scnt.partSize > 0 ? scnt.partSize : 0;
    // The source as the merge reads it, for a run again to compare.
    intent_.sourceStamp = kavro_32::MasterStamp(src_);
    int rc = intent_.sourceStamp.empty() ? kFileError : kOk;
    for (int i = 0; i < parts && rc == kOk; ++i) {
      if (Stopped()) {
        rc = kStoppedByUser;
        break;
      }
      if (i >= 1) Report(out_, "fragment " + std::to_string(i));
      rc = Fragment(i, i * perPart);
    }
    if (rc == kOk) rc = Commit();
    if (rc != kOk) TakeBack();
    kavro_32::EndMergeIntent(dst_, held_, rc != kOk || !keepIntent_);
    held_ = -1;
    return rc;
  }

 private:
  bool Stopped() { return app::CheckStopProcess(src_->app); }

  int Fragment(int index, int base) {
    const mstfile::PartRef ref = mstfile::PartOf(src_, index);
    if (ref.mstHandle < 0) return kFileError;
    const int fd = ref.mstHandle;
    Tcntmst cnt;
    if (!mstfile::ReadControl(fd, cnt)) {
      Report(out_, "read != sizeof(Tcntmst)");
      return kRecordDamaged;
    }
    const int64_t end = std::min<int64_t>(mstfile::NextPos(cnt), backup::FileSize(fd));
    BlockReader in(fd);
    std::vector<int32_t> versions(cnt.nextMfn > 1 ? static_cast<size_t>(cnt.nextMfn - 1) : 0, 0);
    int64_t pos = kavro_01::kControlRecordSize;
    while (pos < end) {
      if (Stopped()) return kStoppedByUser;
      Tlider l;
      if (end - pos < kavro_01::kLeaderSize || !in.Read(pos, &l, sizeof l)) {
        Report(out_, "read != sizeof(Tlider)");
        return kRecordDamaged;
      }
      backup::ntoh_kavro_struct(&l, backup::kStructLeader);
      if (l.mfrl == 0 && l.mfn == 0) {
        if (l.mfbLow != 0 || l.mfbHigh != 0 || l.base != 0 || l.nvf != 0 || l.status != 0 || l.version != 0) {
          Report(out_, "reclider.mfrl <= 0");
          return kRecordDamaged;
        }
        // A run of zero bytes: skip to the next byte that is not zero.
        int64_t run = pos;
        char byte = 0;
        while (run < end && in.Read(run, &byte, 1) && byte == 0) ++run;
        if (run >= end || byte == 0) {
          Report(out_, "empty space at the end of file: " + std::to_string(run - pos) + " bytes, exit");
          break;
        }
        // The run ends inside the next leader when its MFN word begins with
        // zero bytes: the leader starts up to three bytes before the first
        // byte that is not zero, where a plausible one lies.
        int64_t start = run;
        for (int64_t p = std::max(pos + 1, run - 3); p <= run; ++p) {
          Tlider probe;
          if (!in.Read(p, &probe, sizeof probe)) continue;
          backup::ntoh_kavro_struct(&probe, backup::kStructLeader);
          if (probe.mfn >= 1 && probe.mfn < cnt.nextMfn && probe.nvf >= 0 && probe.nvf < (INT_MAX - 32) / 12 &&
              probe.base == kavro_01::kLeaderSize + kavro_01::kDirEntrySize * probe.nvf &&
              probe.mfrl >= probe.base && probe.mfrl <= end - p) {
            start = p;
            break;
          }
        }
        Report(out_, "empty space found: " + std::to_string(start - pos) + " bytes, skipped");
        pos = start;
        continue;
      }
      if (l.mfrl < kavro_01::kLeaderSize || l.nvf < 0 || l.nvf > (INT_MAX - 32) / 12 ||
          l.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * l.nvf || l.base > l.mfrl) {
        Report(out_, "reclider.mfrl <= 0");
        return kRecordDamaged;
      }
      if (l.mfrl > end - pos) {
        Report(out_, "read (" + std::to_string(end - pos - 32) + ") != reclider.mfrl - sizeof(Tlider) (" +
                         std::to_string(l.mfrl - 32) + ")");
        return kRecordDamaged;
      }
      if (l.mfn < 1 || l.mfn >= cnt.nextMfn) {
        Report(out_, "record mfn " + std::to_string(base + l.mfn) + " outside the fragment");
        return kRecordDamaged;
      }
      record_.resize(static_cast<size_t>(l.mfrl));
      if (!in.Read(pos, record_.data(), record_.size())) {
        Report(out_, "read (0) != reclider.mfrl - sizeof(Tlider) (" + std::to_string(l.mfrl - 32) + ")");
        return kRecordDamaged;
      }
      auto* dir = reinterpret_cast<TDirEntry*>(record_.data() + kavro_01::kLeaderSize);
      std::vector<TDirEntry> host(dir, dir + l.nvf);
      for (TDirEntry& e : host) backup::ntoh_kavro_struct(&e, backup::kStructDirEntry);
      if (!kavro_32::KavroDirectorySound(host.data(), l.nvf, l.mfrl - l.base)) {
        Report(out_, "record copy error mfn " + std::to_string(base + l.mfn) + " res " +
                         std::to_string(kRecordDamaged));
        return kRecordDamaged;
      }
      int32_t& c = versions[static_cast<size_t>(l.mfn - 1)];
      if (l.version != c + 1)
        Report(out_, "record mfn " + std::to_string(base + l.mfn) + " version changed " +
                         std::to_string(l.version) + " -> " + std::to_string(c));
      ++c;
      const int64_t t = static_cast<int64_t>(shift_) + base + l.mfn;
      if (t >= INT_MAX) return kRecordDamaged;
      const int64_t stored = l.mfrl;
      const int rc = Append(static_cast<int32_t>(t), l, host);
      if (rc != kOk) return rc;
      pos += stored;
    }
    return kOk;
  }

  // Appends the version in record_ (whose directory in host order is
  // `dir`) as the next version of destination MFN t.
  int Append(int32_t t, const Tlider& source, const std::vector<TDirEntry>& dir) {
    const int32_t local = t - partBase_;
    if (local < firstLocal_) return kRecordDamaged;
    const size_t index = static_cast<size_t>(local - firstLocal_);
    if (targets_.size() <= index) targets_.resize(index + 1);
    Target& target = targets_[index];
    Tlider l = source;
    if (giveGuids_) {
      if (target.guid.empty()) utils::GuidUtil::CreateGuid(target.guid);
      if (!GuidFirst(l, dir, target.guid)) return kRecordDamaged;
    }
    l.mfn = local;
    l.version = target.versions + 1;
    mstfile::SetBackPointer(l, target.last);
    l.status = (source.status & ~kavro_01::ST_LAST) | kavro_01::ST_NOTACT;
    Tlider disk = l;
    backup::hton_kavro_struct(&disk, backup::kStructLeader);
    std::memcpy(record_.data(), &disk, sizeof disk);
    target.last = end_;
    target.lastStatus = l.status;
    target.versions += 1;
    target.filler = false;
    target.deleted = (source.status & kavro_01::ST_DELETED) != 0;
    pending_.insert(pending_.end(), record_.begin(), record_.end());
    end_ += static_cast<int64_t>(record_.size());
    return pending_.size() >= kWriteBlock ? FlushData() : kOk;
  }

  // Makes the version in record_ one of a plus database: `guid` as its
  // first field, any GUID field it held left out, the values compacted in
  // directory order as a write stores them. False when it would grow past
  // what a record can be.
  bool GuidFirst(Tlider& l, const std::vector<TDirEntry>& dir, const std::string& guid) {
    std::vector<TDirEntry> kept = {{kavro_01::GUID_TAG, 0, kavro_01::kGuidLength}};
    std::vector<const TDirEntry*> from = {nullptr};  // where each kept value lies now
    int64_t data = kavro_01::kGuidLength;
    for (const TDirEntry& e : dir) {
      if (e.tag == kavro_01::GUID_TAG) continue;
      kept.push_back({e.tag, static_cast<int32_t>(data), e.len});
      from.push_back(&e);
      data += e.len;
    }
    const int64_t base = kavro_01::kLeaderSize + kavro_01::kDirEntrySize * static_cast<int64_t>(kept.size());
    if (base + data >= INT_MAX) return false;
    std::vector<char> image(static_cast<size_t>(base + data));
    for (size_t i = 0; i < kept.size(); ++i) {
      TDirEntry disk = kept[i];
      backup::hton_kavro_struct(&disk, backup::kStructDirEntry);
      std::memcpy(image.data() + kavro_01::kLeaderSize + i * sizeof disk, &disk, sizeof disk);
    }
    char* to = image.data() + base;
    std::memcpy(to, guid.data(), kavro_01::kGuidLength);
    for (size_t i = 1; i < kept.size(); ++i)
      std::memcpy(to + kept[i].pos, record_.data() + l.base + from[i]->pos, static_cast<size_t>(kept[i].len));
    record_.swap(image);
    l.nvf = static_cast<int32_t>(kept.size());
    l.base = static_cast<int32_t>(base);
    l.mfrl = static_cast<int32_t>(base + data);
    return true;
  }

  int FlushData() {
    if (!pending_.empty() && !backup::WriteAt(mstFd_, written_, pending_.data(), pending_.size())) return kFileError;
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    return kOk;
  }

  // Writes the entries, then the newest versions' status, then publishes.
  int Commit() {
    if (Stopped()) return kStoppedByUser;
    if (FlushData() != kOk) return kFileError;
    std::vector<TXrfEntry> entries(targets_.size());
    for (size_t i = 0; i < targets_.size(); ++i) {
      const Target& t = targets_[i];
      TXrfEntry& e = entries[i];
      if (t.filler) {
        e = {{0, 0}, kavro_01::XRF_PHYSDELETED};
      } else {
        mstfile::SetXrfPos(e, t.last);
        e.flags = kavro_01::XRF_NOTACT | (t.deleted ? kavro_01::XRF_DELETED : 0);
      }
      backup::hton_kavro_struct(&e, backup::kStructXrfEntry);
    }
    if (!entries.empty() &&
        !backup::WriteAt(xrfFd_, static_cast<int64_t>(firstLocal_ - 1) * kavro_01::kXrfEntrySize, entries.data(),
                      entries.size() * sizeof(TXrfEntry)))
      return kFileError;
    for (const Target& t : targets_) {
      if (t.filler) continue;
      const uint32_t word = htonlStatus(t.lastStatus | kavro_01::ST_LAST);
      if (!backup::WriteAt(mstFd_, t.last + kavro_01::kLeaderStatusOffset, &word, sizeof word)) return kFileError;
    }
    // The layout keeps both files padded to whole blocks.
    if (!PadTo(mstFd_, kavro_01::kMstPadding) || !PadTo(xrfFd_, kavro_01::kXrfPadding)) return kFileError;
    if (::fsync(mstFd_) != 0 || ::fsync(xrfFd_) != 0) return kFileError;
    // What the merge wrote goes into its intent before the control record
    // publishes it: a run again after a kill compares it with what the
    // destination and the source hold then.
    intent_.written = true;
    intent_.count = static_cast<int32_t>(targets_.size());
    intent_.end = end_;
    intent_.file = kavro_32::FileIdentity(mstFd_);
    intent_.entries = kavro_32::DigestOfEntries(entries.data(), entries.size());
    const int renewed = kavro_32::RenewMergeIntent(dst_, intent_, held_);
    if (renewed < 0) return kFileError;
    held_ = renewed;
    // With their entries written the records are in: the next change would
    // count them (they name whole versions past the count), so a stop that
    // comes now comes too late and the merge ends.
    Tcntmst next = dcnt_;
    next.nextMfn = firstLocal_ + static_cast<int32_t>(targets_.size());
    mstfile::SetNextPos(next, end_);
    if (!mstfile::WriteControl(mstFd_, next)) return kFileError;
    ::fsync(mstFd_);
    if (mstfile::PartRef ref = mstfile::PartOf(dst_, part_); ref.cnt != nullptr) *ref.cnt = next;
    return kOk;
  }

  // Zeros over what the merge appended and the entries it wrote past the
  // count (best effort): no version of a merge that failed is whole, so no
  // later change brings any back, and the destination is as it was.
  void TakeBack() {
    auto clear = [](int fd, int64_t from, int64_t to) {
      (void)mstfile::WriteZeros(fd, from, std::min(to, backup::FileSize(fd)));
    };
    clear(mstFd_, mstfile::NextPos(dcnt_), end_);
    const int64_t entries = static_cast<int64_t>(firstLocal_ - 1) * kavro_01::kXrfEntrySize;
    clear(xrfFd_, entries, entries + static_cast<int64_t>(targets_.size()) * kavro_01::kXrfEntrySize);
  }

  static bool PadTo(int fd, int64_t block) {
    const int64_t size = backup::FileSize(fd);
    if (size < 0) return false;
    const int64_t padded = (size + block - 1) / block * block;
    return padded == size || ::ftruncate(fd, static_cast<off_t>(padded)) == 0;
  }

  static uint32_t htonlStatus(int32_t v) {
    int32_t w = v;
    Tlider probe = {};
    probe.status = w;
    backup::hton_kavro_struct(&probe, backup::kStructLeader);
    uint32_t out;
    std::memcpy(&out, &probe.status, sizeof out);
    return out;
  }

  TKavroSpace* src_;
  TKavroSpace* dst_;
  std::ostream& out_;
  bool keepIntent_;
  bool giveGuids_;  // a plain source into a plus database
  int part_ = 0;
  int32_t partBase_ = 0;
  int mstFd_ = -1;  // the destination part's files, opened for the merge
  int xrfFd_ = -1;
  int held_ = -1;  // the descriptor that holds the intent
  kavro_32::MergeIntent intent_;
  Tcntmst dcnt_ = {};
  int64_t end_ = 0;
  int64_t written_ = 0;
  int32_t shift_ = 0;
  int32_t firstLocal_ = 1;
  std::vector<Target> targets_;
  std::vector<char> record_;
  std::vector<char> pending_;
};

}  // namespace

int KavroMergeMstXrf(KavroaCtx* ctx, TKavroSpace* source, TKavroSpace* destination, int& shift,
                     std::ostream& out) {
  return KavroMergeMstXrf(ctx, source, destination, shift, out, false);
}

int KavroMergeMstXrf(KavroaCtx* ctx, TKavroSpace* source, TKavroSpace* destination, int& shift, std::ostream& out,
                     bool keepIntent) {
  shift = 0;
  if (source == nullptr || source->mst == nullptr || destination == nullptr || destination->mst == nullptr)
    return kFileError;
  const int wait = ctx != nullptr ? ctx->lockWait : kDefaultLockWait;
  // The source and the destination are held by the merge (their lock words
  // set, with claims that name it) from before it reads until it has
  // ended: no other process clears either word (and lets writers, or the
  // settling of the free end, in under the appends). A merge procedure
  // that holds them already for its whole run is joined.
  const std::string from = source->mstPath != nullptr ? source->mstPath : "";
  const std::string into = destination->mstPath != nullptr ? destination->mstPath : "";
  kavro_32::JobHold sourceHold(kavro_32::kJobMerge, "of it into " + into);
  if (sourceHold.Take(source, wait) != kOk) {
    Report(out, "Source db is locked");
    return kDbLocked;
  }
  Merger m(source, destination, out, keepIntent);
  kavro_32::JobHold destinationHold(kavro_32::kJobMerge, "of " + from + " into it");
  int prepared = kOk;
  int rc = destinationHold.Take(destination, wait);
  if (rc == kOk) rc = kavro_32::RunUnderDbMutex(destination, wait, false, [&] {
    prepared = m.Prepare(shift);
    return kOk;
  });
  int merged = prepared;
  bool ran = false;
  if (rc != kOk) {
    merged = kDbLocked;
    Report(out, "Destination db is locked");
  } else if (prepared == kOk) {
    rc = kavro_32::RunUnderDbMutex(source, wait, false, [&] {
      ran = true;
      merged = m.Run();
      return kOk;
    });
    if (rc != kOk) merged = kDbLocked;
  }
  // A merge that copied nothing gives no shift, and its intent goes before
  // the lock words it would keep held.
  if (!ran) {
    shift = 0;
    m.Abandon();
  }
  destinationHold.Release();
  sourceHold.Release();
  return merged;
}

}  // namespace kavroa
