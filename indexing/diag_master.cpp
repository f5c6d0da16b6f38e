// Master-file and cross-reference diagnostics: the full check, which scans
// every master-file volume and holds each cross-reference entry against the
// newest leader of its MFN (and can rewrite wrong entries), and the quick
// check, which follows the entries of an MFN range to their leaders and
// finds entries past the free end and versions that share bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "block_reader.h"
#include "maint_runs.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::Tcntmst;
using kavro_01::Tlider;
using kavro_01::TXrfEntry;
namespace mstfile = kavro_32::mstfile;

class DiagReport {
 public:
  DiagReport(std::ostream& out, int fd) : out_(out), fd_(fd) {}
  void Stream(const std::string& line) {
    if (out_.good()) out_ << line << std::endl;
  }
  void File(const std::string& line) {
    if (fd_ < 0 || error_ != 0) return;
    const std::string text = line + "\r\n";
    if (!utils::WriteFully(fd_, text.data(), text.size())) error_ = errno;
  }
  // The errno of the first line the file did not take; 0 when none.
  int error() const { return error_; }
  void Both(const std::string& line) {
    Stream(line);
    File(line);
  }

 private:
  std::ostream& out_;
  int fd_;
  int error_ = 0;
};

bool Stopped(TKavroSpace* space) { return app::CheckStopProcess(space->app); }

// The start of the next leader after the run of zero bytes at `pos`,
// before `end`: the run may end inside that leader, whose MFN word begins
// with zero bytes, so it starts up to three bytes earlier. -1 when the
// zeros reach `end` (or the bytes stop reading); `run` gets where the zeros
// end.
int64_t PastZeros(BlockReader& in, int64_t pos, int64_t end, int64_t& run) {
  run = pos;
  char byte = 0;
  while (run < end && in.Read(run, &byte, 1) && byte == 0) ++run;
  if (run >= end || byte == 0) return -1;
  for (int64_t p = std::max(pos + 1, run - 3); p <= run; ++p) {
    Tlider probe;
    if (!in.Read(p, &probe, sizeof probe)) continue;
    backup::ntoh_kavro_struct(&probe, backup::kStructLeader);
    if (mstfile::LeaderFits(probe, p, end)) return p;
  }
  return run;
}

// Result of the scan of one volume.
struct Scan {
  std::vector<int64_t> slots;  // newest leader of each local MFN, 0 when none
  int result = kOk;            // kOk, kRecordDamaged, kStoppedByUser
  int64_t scannedTo = 0;       // the scan knows every leader before this offset
};

void ScanVolume(TKavroSpace* space, int fd, const Tcntmst& cnt, int base, DiagReport& report, Scan& scan) {
  const int64_t end = mstfile::NextPos(cnt);
  const int64_t fileSize = backup::FileSize(fd);
  BlockReader in(fd);
  int64_t pos = kavro_01::kControlRecordSize;
  int64_t lastTenth = 0;
  auto damaged = [&](const std::string& line) {
    report.Both(line);
    scan.result = kRecordDamaged;
  };
  while (pos < end) {
    if (Stopped(space)) {
      scan.result = kStoppedByUser;
      break;
    }
    const int64_t tenth = pos * 10 / end;
    if (tenth > lastTenth) {
      lastTenth = tenth;
      report.Stream(std::to_string(tenth * 10) + "%");
    }
    Tlider l;
    if (!in.Read(pos, &l, sizeof l)) {
      damaged("read != sizeof(Tlider)");
      break;
    }
    backup::ntoh_kavro_struct(&l, backup::kStructLeader);
    if (l.mfn == 0 && l.mfrl == 0) {
      if (l.mfbLow != 0 || l.mfbHigh != 0 || l.base != 0 || l.nvf != 0 || l.status != 0) {
        damaged("reclider.mfrl <= 0");
        break;
      }
      int64_t run = pos;
      const int64_t start = PastZeros(in, pos, end, run);
      if (start < 0) {
        report.Both("empty space at the end of file: " + std::to_string(run - pos) + " bytes, exit");
        pos = end;
        break;
      }
      report.Both("empty space found: " + std::to_string(start - pos) + " bytes, skipped");
      pos = start;
      continue;
    }
    if (l.mfrl < 1) {
      damaged("reclider.mfrl <= 0");
      break;
    }
    if (l.mfrl < kavro_01::kLeaderSize || pos + l.mfrl > fileSize) {
      const int64_t have = std::max<int64_t>(0, fileSize - pos - kavro_01::kLeaderSize);
      damaged("read (" + std::to_string(have) + ") != reclider.mfrl - sizeof(Tlider) (" +
              std::to_string(l.mfrl - kavro_01::kLeaderSize) + ")");
      break;
    }
    if (l.mfn < 1 || static_cast<size_t>(l.mfn) > scan.slots.size()) {
      // No slot: reported, never stored outside the table.
      report.Both("leader mfn " + std::to_string(static_cast<int64_t>(base) + l.mfn) + " at offset " +
                  std::to_string(pos) + " out of range");
    } else {
      scan.slots[static_cast<size_t>(l.mfn - 1)] = pos;
    }
    pos += l.mfrl;
  }
  scan.scannedTo = scan.result == kOk ? INT64_MAX : pos;
  report.Stream("100%");
}

}  // namespace

int KavroDiagMstXrf(KavroaCtx* ctx, TKavroSpace* space, bool fix, std::ostream& out, int reportFd,
                    ReportFailure* reportFailure) {
  if (space == nullptr || space->mst == nullptr || space->mstPath == nullptr) return kFileError;
  DiagReport report(out, reportFd);
  const int wait = ctx != nullptr ? ctx->lockWait : kDefaultLockWait;
  kavro_32::JobHold hold(kavro_32::kJobCheck);
  if (fix && hold.Take(space, wait) != kOk) {
    report.Both("Db is locked");
    return kDbLocked;
  }
  Tcntmst mainCnt;
  int result = kOk;
  bool mismatchReported = false;
  if (!mstfile::ReadControl(space->mst->mstHandle, mainCnt)) {
    report.Both("read != sizeof(Tcntmst)");
    result = kRecordDamaged;
  }
  const int volumes = result != kOk ? 0 : (mainCnt.parts > 0 ? mainCnt.parts : (mainCnt.parts < 0 ? 0 : 1));
  const int perPart = mainCnt.partSize > 0 ? mainCnt.partSize : 0;
  for (int k = 0; k < volumes && result == kOk && report.error() == 0; ++k) {
    if (Stopped(space)) {
      result = kStoppedByUser;
      break;
    }
    if (k >= 1) report.Both("fragment " + std::to_string(k));
    const mstfile::PartRef ref = mstfile::PartOf(space, k);
    const std::string xrfPath = mstfile::PartFile(space->mstPath, ".xrf", k);
    backup::ScopedFd own(fix ? ::open(xrfPath.c_str(), O_RDWR | O_CLOEXEC) : -1);
    if (fix && !own.ok()) {
      report.Both("failed to open file for writhing " + xrfPath);
      result = kFileError;
      break;
    }
    const int xrfFd = fix ? own.get() : ref.xrfHandle;
    Tcntmst cnt;
    if (ref.mstHandle < 0 || xrfFd < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) {
      report.Both("read != sizeof(Tcntmst)");
      result = kRecordDamaged;
      break;
    }
    const int base = k * perPart;
    Scan scan;
    scan.slots.assign(cnt.nextMfn > 1 ? static_cast<size_t>(cnt.nextMfn - 1) : 0, 0);
    ScanVolume(space, ref.mstHandle, cnt, base, report, scan);
    result = scan.result;
    // A stopped scan knows too little to judge any entry.
    if (result == kStoppedByUser) break;
    const bool complete = result == kOk;

    const int64_t freeEnd = mstfile::NextPos(cnt);
    int64_t xrfSize = backup::FileSize(xrfFd);
    BlockReader entries(xrfFd, 1u << 20);
    for (size_t i = 0; i < scan.slots.size(); ++i) {
      if (Stopped(space)) {
        result = kStoppedByUser;
        break;
      }
      // Nothing more is fixed that the report would not tell.
      if (report.error() != 0) break;
      const int local = static_cast<int>(i) + 1;
      const int64_t global = static_cast<int64_t>(base) + local;
      const int64_t at = static_cast<int64_t>(i) * kavro_01::kXrfEntrySize;
      if (xrfSize < at + kavro_01::kXrfEntrySize) {
        if (!fix) {
          report.Both("fsize < xrfOffset");
          result = kRecordDamaged;
          break;
        }
        const TXrfEntry zero = {};
        if (!backup::WriteAt(xrfFd, at, &zero, sizeof zero)) report.Both("xrf file write error");
        xrfSize = backup::FileSize(xrfFd);
      }
      TXrfEntry e;
      if (!entries.Read(at, &e, sizeof e)) {
        report.Both("read != sizeof(TNew_Xrf)");
        result = kRecordDamaged;
        break;
      }
      backup::ntoh_kavro_struct(&e, backup::kStructXrfEntry);
      if (e.flags & kavro_01::XRF_PHYSDELETED) continue;
      const int64_t offset = mstfile::XrfPos(e);
      const int64_t slot = scan.slots[i];
      if (slot != 0 && offset == slot) continue;
      if (!mismatchReported) report.Both("errors found");
      mismatchReported = true;
      // The scan ends at the free end; what an entry names at or past it
      // (the newest version, after a power cut) is unknown to the scan, and
      // the next write goes there. It is reported and never rewritten: the
      // entry may name the record's newest version.
      if (offset >= freeEnd) {
        report.File("mfn " + std::to_string(global) + " xrf offset " + std::to_string(offset) +
                    " at or past the free end " + std::to_string(freeEnd));
        continue;
      }
      if (slot == 0) report.Both("record offset not found hense must be physically deleted");
      report.File("mfn " + std::to_string(global) + " mst offset " + std::to_string(slot) + " xrf offset: " +
                  std::to_string(offset));
      if (!fix) continue;
      // After an incomplete scan only entries whose record was found and
      // that point before the failure are rewritten: what lies beyond it is
      // unknown, and a missing leader is no proof of a deleted record.
      if (!complete && (slot == 0 || offset >= scan.scannedTo)) continue;
      if (slot != 0) {
        mstfile::SetXrfPos(e, slot);
        e.flags |= kavro_01::XRF_NOTACT;
      } else {
        e = {{0, 0}, kavro_01::XRF_PHYSDELETED};
      }
      report.File("mfn " + std::to_string(global) + " xrf offset fixed");
      if (!mstfile::WriteXrf(xrfFd, local, e)) {
        report.Both("xrf file write error");
        result = kFileError;
        break;
      }
    }
  }
  hold.Release();
  // Findings the report does not hold are lost: the run failed.
  if (report.error() != 0 && (result == kOk || result == kRecordDamaged)) {
    result = kFileError;
    if (reportFailure != nullptr) reportFailure->error = report.error();
  }
  return result;
}

// ---- the quick check ------------------------------------------------------------

namespace {

std::string Where(size_t k) { return k == 0 ? std::string() : "fragment " + std::to_string(k) + ": "; }

// What the entry of one MFN names.
struct Look {
  int part = 0;
  int local = 0;
  bool bad = false;        // no version of its own record there, or the entry does not read
  bool unnamed = false;    // it names no version at all (bad too)
  bool pastEnd = false;    // at or past its volume's free end
  bool lacksLast = false;  // a version of its own before the free end, without the latest-version mark
  bool replacedMarked = false;  // it carries the mark, and so does the version it replaced
  bool claims = false;     // its version's bytes are [at, to)
  bool notActualised = false;  // a version of its own, its entry marked not actualised
  int64_t at = 0;
  int64_t to = 0;
  int32_t version = 0;
};

Look LookAt(TKavroSpace* space, int m, const std::vector<MfnFindings::Volume>& volumes) {
  Look look;
  look.local = backup::KavroGetMfn(space, m, look.part);
  const mstfile::PartRef ref = mstfile::PartOf(space, look.part);
  TXrfEntry e;
  if (ref.xrfHandle < 0 || !mstfile::ReadXrf(ref.xrfHandle, look.local, e)) {
    look.bad = true;
    return look;
  }
  if (e.pos.low == 0 && e.pos.high == 0xFFFFFFFFu) return look;
  look.at = mstfile::XrfPos(e);
  // A place before the first record's names no version: the empty entry of
  // a record that an older page of the file does not know yet.
  if (look.at < kavro_01::kFirstRecordPos) {
    look.bad = look.unnamed = (e.flags & kavro_01::XRF_PHYSDELETED) == 0;
    return look;
  }
  const auto k = static_cast<size_t>(look.part);
  if (k < volumes.size() && look.at >= volumes[k].freeEnd) {
    // A writer between its entry and its control record looks the same
    // for a moment: the free end is read again before it counts.
    Tcntmst cnt;
    if (!mstfile::ReadControl(ref.mstHandle, cnt) || look.at >= mstfile::NextPos(cnt)) look.pastEnd = true;
  }
  Tlider l;
  if (!mstfile::ReadLeader(ref.mstHandle, look.at, l) || l.mfn != look.local) {
    look.bad = true;
    return look;
  }
  look.claims = true;
  look.notActualised = (e.flags & kavro_01::XRF_NOTACT) != 0;
  look.to = look.at + std::max(l.mfrl, kavro_01::kLeaderSize);
  look.version = l.version;
  look.lacksLast = !look.pastEnd && (l.status & kavro_01::ST_LAST) == 0;
  // Only the newest version carries the mark. The one it replaced lies
  // before it (versions are only appended); the writes clear stale marks
  // from there back, so that they always begin right behind the current
  // version.
  const int64_t back = mstfile::BackPointer(l);
  if (!look.pastEnd && !look.lacksLast && back >= kavro_01::kFirstRecordPos && back < look.at) {
    Tlider older;
    look.replacedMarked = mstfile::ReadLeader(ref.mstHandle, back, older) && older.mfn == look.local &&
                          (older.status & kavro_01::ST_LAST) != 0;
  }
  return look;
}

// The number of the last entry of a cross-reference file of `entries`
// entries that holds anything; the zeros after it are padding. Read from
// the end, a chunk at a time.
int64_t LastHeldEntry(int fd, int64_t entries) {
  constexpr int64_t kChunk = 4096;  // entries a read
  std::vector<TXrfEntry> chunk(static_cast<size_t>(kChunk));
  for (int64_t end = entries; end > 0;) {
    const int64_t from = std::max<int64_t>(0, end - kChunk);
    const auto n = static_cast<size_t>(end - from);
    if (!backup::ReadAt(fd, from * kavro_01::kXrfEntrySize, chunk.data(), n * sizeof(TXrfEntry))) return end;
    for (size_t i = n; i > 0; --i) {
      const TXrfEntry& e = chunk[i - 1];
      if (e.pos.low != 0 || e.pos.high != 0 || e.flags != 0) return from + static_cast<int64_t>(i);
    }
    end = from;
  }
  return 0;
}

// Reads the control record and the sizes of volume k: its free end, and
// what the sizes say.
void ReadVolume(TKavroSpace* space, size_t k, MfnFindings::Volume& v, Tcntmst& cnt) {
  v = MfnFindings::Volume{};
  const mstfile::PartRef ref = mstfile::PartOf(space, static_cast<int>(k));
  if (ref.mstHandle < 0 || ref.xrfHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) {
    v.inconsistent = true;
    return;
  }
  v.read = true;
  v.nextMfn = cnt.nextMfn;
  v.freeEnd = mstfile::NextPos(cnt);
  const int64_t mstSize = backup::FileSize(ref.mstHandle);
  if (mstSize != v.freeEnd && mstSize % kavro_01::kMstPadding != 0)
    v.sizeMessage = "Not valid mst file size - Size in cnt= " + std::to_string(v.freeEnd) +
                    " Size of mst= " + std::to_string(mstSize);
  const int64_t xrfSize = backup::FileSize(ref.xrfHandle);
  if (cnt.nextMfn != xrfSize / kavro_01::kXrfEntrySize + 1 && xrfSize % kavro_01::kXrfPadding != 0)
    v.inconsistent = true;
  // A writer writes a new record's entry before the count that takes it
  // in: a count past the entries, or below 1, is damage, not a write at
  // work. What the file holds is all there is to look at.
  const int64_t entries = std::max<int64_t>(0, xrfSize / kavro_01::kXrfEntrySize);
  if (cnt.nextMfn < 1 || cnt.nextMfn - 1 > entries) {
    v.inconsistent = true;
    v.held = LastHeldEntry(ref.xrfHandle, entries);
    v.countMessage = "Next MFN " + std::to_string(cnt.nextMfn) + " of the control record " +
                     (cnt.nextMfn < 1 ? std::string("is no count of records")
                                      : "lies past the " + std::to_string(entries) +
                                            " entries of the cross-reference file") +
                     ": the check looks at the " + std::to_string(v.held) + " entries that hold anything";
  }
}

// The MFN of the last record the checks look at (CheckedHighest), from the
// database's next MFN and the volumes as read.
int64_t Highest(const Tcntmst& main, const std::vector<MfnFindings::Volume>& volumes, int64_t next) {
  bool damaged = false;
  for (const MfnFindings::Volume& v : volumes) damaged = damaged || !v.countMessage.empty();
  if (!damaged) return std::max<int64_t>(0, next - 1);
  // Each volume up to its count, or up to what its file holds when its
  // count is damaged.
  int64_t highest = 0;
  const int64_t perPart = main.partSize > 0 ? main.partSize : 0;
  for (size_t k = 0; k < volumes.size(); ++k) {
    const MfnFindings::Volume& v = volumes[k];
    if (!v.read) continue;
    const int64_t local = v.countMessage.empty() ? v.nextMfn - 1 : v.held;
    highest = std::max(highest, static_cast<int64_t>(k) * perPart + local);
  }
  return std::min<int64_t>(highest, INT_MAX);
}

// The new records past the count of volume k whose entries name their
// whole versions at or past the free end: finished writes (their control
// record was not written, or a power cut lost it), which the next change
// counts, with the entries before them. Goes to v.pastCount (and
// v.pastCountBad for those that name no version of theirs), their bytes to
// `claims`. False when stopped.
template <typename Claims>
bool PastCount(TKavroSpace* space, size_t k, const Tcntmst& main, const Tcntmst& cnt,
               const std::vector<MfnFindings::Volume>& volumes, MfnFindings::Volume& v, Claims claim) {
  const mstfile::PartRef ref = mstfile::PartOf(space, static_cast<int>(k));
  if (cnt.nextMfn < 1 || ref.xrfHandle < 0) return true;
  const int64_t mstSize = backup::FileSize(ref.mstHandle);
  const int64_t xrfSize = backup::FileSize(ref.xrfHandle);
  const int64_t entries =
      std::min<int64_t>(mstfile::CountLimit(main, static_cast<int>(k)), xrfSize / kavro_01::kXrfEntrySize);
  BlockReader in(ref.xrfHandle, 1u << 16);
  int64_t lastWhole = 0;
  for (int64_t local = cnt.nextMfn; local <= entries; ++local) {
    TXrfEntry e;
    if (!in.Read((local - 1) * kavro_01::kXrfEntrySize, &e, sizeof e)) break;
    backup::ntoh_kavro_struct(&e, backup::kStructXrfEntry);
    const int64_t at = mstfile::XrfPos(e);
    if ((e.flags & kavro_01::XRF_PHYSDELETED) || at < v.freeEnd || at >= mstSize) continue;
    Tlider l;
    if (mstfile::ReadLeader(ref.mstHandle, at, l) && l.mfn == local && mstfile::LeaderFits(l, at, mstSize))
      lastWhole = local;
  }
  const int64_t base = main.partSize > 0 ? static_cast<int64_t>(k) * main.partSize : 0;
  for (int64_t local = cnt.nextMfn; local <= lastWhole; ++local) {
    if (Stopped(space)) return false;
    const int m = static_cast<int>(base + local);
    const Look look = LookAt(space, m, volumes);
    if (look.pastEnd) v.pastCount.push_back(m);
    if (look.bad) v.pastCountBad.push_back(m);
    if (look.claims) claim(look, m);
  }
  return true;
}

// The records whose newest whole version lies past their volume's free
// end while their entries do not name it (KavroFindUnnamedNewest), within
// the range (new records past the count when it reaches the last record),
// to each volume's notNamed. A database whose lock word is set gives none:
// its holder may be appending. Bytes past a free end that do not read make
// the volumes inconsistent, as a control record that does not read does:
// what they hold is not known.
void FindNotNamed(TKavroSpace* space, MfnFindings& f) {
  std::vector<int> mfns;
  if (kavro_32::KavroFindUnnamedNewest(space, mfns) == kFileError && !f.volumes.empty())
    f.volumes[0].inconsistent = true;
  for (const int m : mfns) {
    if (m < f.first || (m > f.last && !f.toCount)) continue;
    int part = 0;
    if (backup::KavroGetMfn(space, m, part) <= 0) continue;
    if (static_cast<size_t>(part) < f.volumes.size()) f.volumes[static_cast<size_t>(part)].notNamed.push_back(m);
  }
}

// For the entries that name a version of their record without the
// latest-version mark: the versions that replaced it, read forward from the
// lowest of them to the free end. A version of the same record whose back
// pointer names the last one found, with the next version number, replaced
// it; the last of them must carry the mark. Where two claim the same
// version, or one follows out of turn, the newest cannot be told. Each
// candidate with a newest version goes to `replaced`.
// For the entries that name no version (`named` before the first record's
// place): the versions of their record, read from the first record on, in
// the same pass. Versions are only appended, so the newest is the last one
// in the file; it must carry the mark, and each after the first one seen
// must point back at the one before with the next version number, or the
// newest cannot be told (nor can it when the pass ends before the free end).
// Each candidate with versions goes to `unnamed`. False when stopped.
struct Candidate {
  int mfn;
  int local;
  int64_t named;
  int32_t version;
};
bool FindNewest(TKavroSpace* space, int fd, int64_t freeEnd, const std::vector<Candidate>& candidates,
                std::vector<MfnFindings::Replaced>& replaced, std::vector<MfnFindings::Replaced>& unnamed) {
  if (candidates.empty()) return true;
  struct Chain {
    int64_t tip;
    int32_t version;
    int32_t status = 0;
    bool forked = false;
  };
  std::vector<Chain> chains;
  std::unordered_map<int64_t, size_t> at;    // a version of a chain -> its chain
  std::unordered_map<int32_t, size_t> mine;  // the local MFN of an entry that names no version -> its chain
  int64_t pos = INT64_MAX;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.named < kavro_01::kFirstRecordPos) {
      chains.push_back({0, 0});
      mine[c.local] = i;
      pos = kavro_01::kFirstRecordPos;
    } else {
      chains.push_back({c.named, c.version});
      at[c.named] = i;
      pos = std::min(pos, c.named);
    }
  }
  BlockReader in(fd);
  bool whole = false;  // the pass reached the free end
  for (int64_t seen = 0;; ++seen) {
    if (pos >= freeEnd) {
      whole = true;
      break;
    }
    if ((seen & 0xFFF) == 0 && Stopped(space)) return false;
    Tlider l;
    if (!in.Read(pos, &l, sizeof l)) break;
    backup::ntoh_kavro_struct(&l, backup::kStructLeader);
    if (l.mfn == 0 && l.mfrl == 0 && l.mfbLow == 0 && l.mfbHigh == 0 && l.base == 0 && l.nvf == 0 && l.status == 0) {
      // Zero bytes (a page a power cut lost): on to the next leader.
      int64_t run = pos;
      pos = PastZeros(in, pos, freeEnd, run);
      if (pos < 0) {
        whole = run >= freeEnd;  // zeros up to the free end, or bytes that do not read
        break;
      }
      continue;
    }
    if (!mstfile::LeaderFits(l, pos, freeEnd)) break;  // what follows is not known
    const auto link = at.find(mstfile::BackPointer(l));
    const auto own = mine.empty() ? mine.end() : mine.find(l.mfn);
    if (link != at.end() && l.mfn == candidates[link->second].local) {
      Chain& c = chains[link->second];
      if (mstfile::BackPointer(l) != c.tip || l.version != c.version + 1) {
        c.forked = true;
      } else {
        c = {pos, l.version, l.status, c.forked};
        at[pos] = link->second;
      }
    } else if (own != mine.end()) {
      Chain& c = chains[own->second];
      if (c.tip != 0 && (mstfile::BackPointer(l) != c.tip || l.version != c.version + 1)) c.forked = true;
      c = {pos, l.version, l.status, c.forked};
    }
    pos += l.mfrl;
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Chain& c = chains[i];
    const Candidate& d = candidates[i];
    const bool told = !c.forked && (c.status & kavro_01::ST_LAST) != 0;
    if (d.named < kavro_01::kFirstRecordPos) {
      if (c.tip != 0) unnamed.push_back({d.mfn, d.named, told && whole ? c.tip : 0});
    } else if (c.tip != d.named) {  // something replaced it
      replaced.push_back({d.mfn, d.named, told ? c.tip : 0});
    }
  }
  return true;
}

// The newest versions of the candidates of each volume (FindNewest).
bool ResolveNewest(TKavroSpace* space, const std::vector<MfnFindings::Volume>& volumes,
                   std::vector<std::vector<Candidate>>& candidates, MfnFindings& f) {
  f.replaced.clear();
  f.unnamed.clear();
  for (size_t k = 0; k < candidates.size() && k < volumes.size(); ++k) {
    const mstfile::PartRef ref = mstfile::PartOf(space, static_cast<int>(k));
    if (!FindNewest(space, ref.mstHandle, volumes[k].freeEnd, candidates[k], f.replaced, f.unnamed)) return false;
  }
  const auto byMfn = [](const MfnFindings::Replaced& a, const MfnFindings::Replaced& b) { return a.mfn < b.mfn; };
  std::sort(f.replaced.begin(), f.replaced.end(), byMfn);
  std::sort(f.unnamed.begin(), f.unnamed.end(), byMfn);
  return true;
}

size_t VolumeCount(const Tcntmst& main) {
  return static_cast<size_t>(main.parts > 0 ? std::min(main.parts, kavro_01::kMaxMstFragments + 1) : 1);
}

// Reads the volumes again and looks again at the findings a writer may
// have caused (see MfnFindings::Unsure), as they stand now. False when
// stopped.
bool LookAgain(TKavroSpace* space, MfnFindings& f) {
  Tcntmst main;
  if (!mstfile::ReadControl(space->mst->mstHandle, main)) {
    for (MfnFindings::Volume& v : f.volumes) v = MfnFindings::Volume{};
    if (!f.volumes.empty()) f.volumes[0].inconsistent = true;
    f.replaced.clear();
    f.unnamed.clear();
    f.marked.clear();
    return true;
  }
  std::vector<MfnFindings::Volume> before = std::move(f.volumes);
  f.volumes.assign(VolumeCount(main), MfnFindings::Volume{});
  std::vector<Tcntmst> cnts(f.volumes.size());
  for (size_t k = 0; k < f.volumes.size(); ++k) ReadVolume(space, k, f.volumes[k], cnts[k]);
  for (size_t k = 0; k < f.volumes.size(); ++k) {
    if (k < before.size())
      for (const int m : before[k].pastEnd)
        if (LookAt(space, m, f.volumes).pastEnd) f.volumes[k].pastEnd.push_back(m);
    if (f.toCount && f.volumes[k].read &&
        !PastCount(space, k, main, cnts[k], f.volumes, f.volumes[k], [](const Look&, int) {}))
      return false;
  }
  if (!f.CountDamaged()) FindNotNamed(space, f);
  std::vector<MfnFindings::Marked> marked;
  for (const MfnFindings::Marked& r : f.marked) {
    const Look look = LookAt(space, r.mfn, f.volumes);
    if (look.replacedMarked) marked.push_back({r.mfn, look.at});
  }
  f.marked = std::move(marked);
  std::vector<std::vector<Candidate>> candidates(f.volumes.size());
  for (const MfnFindings::Replaced& r : f.replaced) {
    const Look look = LookAt(space, r.mfn, f.volumes);
    if (look.lacksLast && static_cast<size_t>(look.part) < candidates.size())
      candidates[static_cast<size_t>(look.part)].push_back({r.mfn, look.local, look.at, look.version});
  }
  for (const MfnFindings::Replaced& r : f.unnamed) {
    const Look look = LookAt(space, r.mfn, f.volumes);
    if (look.unnamed && static_cast<size_t>(look.part) < candidates.size())
      candidates[static_cast<size_t>(look.part)].push_back({r.mfn, look.local, look.at, 0});
  }
  return ResolveNewest(space, f.volumes, candidates, f);
}

// The records of the range whose entries carry the not-actualised mark as
// the files stand, each volume read up to its count (or up to what its
// file holds, when the count is damaged); not those that are bad.
void ReadNotActualised(TKavroSpace* space, MfnFindings& f) {
  f.notActualised.clear();
  Tcntmst main;
  if (!mstfile::ReadControl(space->mst->mstHandle, main)) return;
  std::vector<int> bad = f.bad;
  std::sort(bad.begin(), bad.end());
  const int64_t perPart = main.partSize > 0 ? main.partSize : 0;
  const size_t volumes = VolumeCount(main);
  for (size_t k = 0; k < volumes; ++k) {
    const mstfile::PartRef ref = mstfile::PartOf(space, static_cast<int>(k));
    Tcntmst cnt;
    if (ref.mstHandle < 0 || ref.xrfHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) continue;
    const int64_t entries = backup::FileSize(ref.xrfHandle) / kavro_01::kXrfEntrySize;
    const int64_t count = k < f.volumes.size() && !f.volumes[k].countMessage.empty()
                              ? f.volumes[k].held
                              : std::min<int64_t>(static_cast<int64_t>(cnt.nextMfn) - 1, entries);
    BlockReader in(ref.xrfHandle, 1u << 20);
    for (int64_t local = 1; local <= count; ++local) {
      const int64_t m = static_cast<int64_t>(k) * perPart + local;
      if (m < f.first) continue;
      if (m > INT_MAX || (m > f.last && !f.toCount)) break;
      TXrfEntry e;
      if (!in.Read((local - 1) * kavro_01::kXrfEntrySize, &e, sizeof e)) break;
      backup::ntoh_kavro_struct(&e, backup::kStructXrfEntry);
      if (!(e.flags & kavro_01::XRF_NOTACT) || (e.flags & kavro_01::XRF_PHYSDELETED)) continue;
      if (!std::binary_search(bad.begin(), bad.end(), static_cast<int>(m))) f.notActualised.push_back(static_cast<int>(m));
    }
  }
  std::sort(f.notActualised.begin(), f.notActualised.end());
}

}  // namespace

int MfnFindings::PastFreeEnd() const {
  int n = 0;
  for (const Volume& v : volumes) n += static_cast<int>(v.pastEnd.size() + v.pastCount.size() + v.notNamed.size());
  return n;
}

bool MfnFindings::Unsure() const {
  for (const Volume& v : volumes)
    if (!v.sizeMessage.empty() || v.inconsistent || !v.pastEnd.empty() || !v.pastCount.empty() ||
        !v.pastCountBad.empty() || !v.notNamed.empty())
      return true;
  // A record is marked not actualised for a moment by every write with an
  // index update.
  return !replaced.empty() || !unnamed.empty() || !marked.empty() || !notActualised.empty();
}

bool MfnFindings::CountDamaged() const {
  for (const Volume& v : volumes)
    if (!v.countMessage.empty()) return true;
  return false;
}

int CheckedHighest(TKavroSpace* space) {
  const int64_t next = kavro_32::Kavromaxmfn(space);
  Tcntmst main;
  if (space == nullptr || space->mst == nullptr || !mstfile::ReadControl(space->mst->mstHandle, main))
    return static_cast<int>(std::max<int64_t>(0, next - 1));
  std::vector<MfnFindings::Volume> volumes(VolumeCount(main));
  Tcntmst cnt;
  for (size_t k = 0; k < volumes.size(); ++k) ReadVolume(space, k, volumes[k], cnt);
  return static_cast<int>(Highest(main, volumes, next));
}

int MfnReport(const MfnFindings& f, kavro_01::TIntList& bad, std::string& message) {
  message.clear();
  bad.Clear();
  auto addMessage = [&](const std::string& text) {
    if (!message.empty()) message += "; ";
    message += text;
  };
  bool inconsistent = false;
  std::vector<int> badMfns = f.bad;
  for (size_t k = 0; k < f.volumes.size(); ++k) {
    if (!f.volumes[k].countMessage.empty()) addMessage(Where(k) + f.volumes[k].countMessage);
    if (!f.volumes[k].sizeMessage.empty()) addMessage(Where(k) + f.volumes[k].sizeMessage);
    inconsistent = inconsistent || f.volumes[k].inconsistent;
  }
  for (size_t k = 0; k < f.volumes.size(); ++k) {
    const MfnFindings::Volume& v = f.volumes[k];
    std::vector<int> past = v.pastEnd;
    past.insert(past.end(), v.pastCount.begin(), v.pastCount.end());
    badMfns.insert(badMfns.end(), past.begin(), past.end());
    badMfns.insert(badMfns.end(), v.pastCountBad.begin(), v.pastCountBad.end());
    badMfns.insert(badMfns.end(), v.notNamed.begin(), v.notNamed.end());
    if (!past.empty())
      addMessage(Where(k) + "Entries at or past the free end " + std::to_string(v.freeEnd) +
                 " of the master file: MFN " + FirstMfns(past));
    if (!v.notNamed.empty())
      addMessage(Where(k) + "Newest versions past the free end " + std::to_string(v.freeEnd) +
                 " of the master file that no entry names: MFN " + FirstMfns(v.notNamed));
  }
  if (!f.overlaps.empty())
    addMessage("Records that overlap in the master file: MFN " +
               FirstOf(f.overlaps, [](const std::pair<int, int>& o) {
                 return std::to_string(o.first) + " and " + std::to_string(o.second);
               }));
  if (!f.replaced.empty()) {
    std::vector<int> mfns;
    for (const MfnFindings::Replaced& r : f.replaced) mfns.push_back(r.mfn);
    badMfns.insert(badMfns.end(), mfns.begin(), mfns.end());
    addMessage("Entries that name a version a later one replaced: MFN " + FirstMfns(mfns));
  }
  if (!f.unnamed.empty()) {
    std::vector<int> mfns;
    for (const MfnFindings::Replaced& r : f.unnamed) mfns.push_back(r.mfn);
    badMfns.insert(badMfns.end(), mfns.begin(), mfns.end());
    addMessage("Entries that name no version of a record the master file holds: MFN " + FirstMfns(mfns));
  }
  if (!f.marked.empty()) {
    std::vector<int> mfns;
    for (const MfnFindings::Marked& r : f.marked) mfns.push_back(r.mfn);
    badMfns.insert(badMfns.end(), mfns.begin(), mfns.end());
    addMessage("Versions a later one replaced that still carry the latest-version mark: MFN " + FirstMfns(mfns));
  }
  std::sort(badMfns.begin(), badMfns.end());
  badMfns.erase(std::unique(badMfns.begin(), badMfns.end()), badMfns.end());
  for (const int m : badMfns) bad.Add(m);
  return inconsistent ? kXrfSizeInconsistent : bad.GetCount();
}

int kavrodiagmfn(TKavroSpace* space, int firstMfn, int lastMfn, kavro_01::TIntList& bad, std::string& message,
                 MfnFindings* findings) {
  message.clear();
  bad.Clear();
  MfnFindings own;
  MfnFindings& f = findings != nullptr ? *findings : own;
  f = MfnFindings{};
  if (space == nullptr || space->mst == nullptr) return kFileError;
  Tcntmst main;
  if (!mstfile::ReadControl(space->mst->mstHandle, main)) {
    message = "Control record not readable";
    return kXrfSizeInconsistent;
  }
  f.volumes.assign(VolumeCount(main), MfnFindings::Volume{});
  std::vector<Tcntmst> cnts(f.volumes.size());
  for (size_t k = 0; k < f.volumes.size(); ++k) ReadVolume(space, k, f.volumes[k], cnts[k]);
  // The bytes of each record's version that its entry names.
  struct Claim {
    int part;
    int64_t from, to;
    int mfn;
  };
  std::vector<Claim> claims;
  auto claim = [&](const Look& look, int m) { claims.push_back({look.part, look.at, look.to, m}); };
  std::vector<std::vector<Candidate>> candidates(f.volumes.size());
  const int64_t next = kavro_32::Kavromaxmfn(space);
  if (firstMfn <= 0 || firstMfn > lastMfn) firstMfn = 1;
  f.first = firstMfn;
  f.last = static_cast<int>(std::min<int64_t>(lastMfn, Highest(main, f.volumes, next)));
  // Past a damaged count nothing is a new record.
  const bool damaged = f.CountDamaged();
  f.toCount = !damaged && lastMfn >= next - 1;
  // Counted in 64 bits: the range may end at INT_MAX.
  for (int64_t mfn64 = f.first; mfn64 <= f.last; ++mfn64) {
    if (Stopped(space)) return kStoppedByUser;
    const int m = static_cast<int>(mfn64);
    int part = 0;
    const int local = backup::KavroGetMfn(space, m, part);
    const auto p = static_cast<size_t>(part);
    if (damaged && p < f.volumes.size() && !f.volumes[p].countMessage.empty() && local > f.volumes[p].held) {
      // Past what the file of a damaged count holds: on to the next volume.
      if (main.partSize <= 0 || p + 1 >= f.volumes.size()) break;
      mfn64 = static_cast<int64_t>(part + 1) * main.partSize;
      continue;
    }
    const Look look = LookAt(space, m, f.volumes);
    const auto k = static_cast<size_t>(look.part);
    if (look.pastEnd && k < f.volumes.size()) f.volumes[k].pastEnd.push_back(m);
    if (look.bad) f.bad.push_back(m);
    if (look.notActualised) f.notActualised.push_back(m);
    if (look.claims) claim(look, m);
    if ((look.lacksLast || look.unnamed) && k < candidates.size())
      candidates[k].push_back({m, look.local, look.at, look.version});
    if (look.replacedMarked) f.marked.push_back({m, look.at});
  }
  for (size_t k = 0; f.toCount && k < f.volumes.size(); ++k)
    if (f.volumes[k].read && !PastCount(space, k, main, cnts[k], f.volumes, f.volumes[k], claim))
      return kStoppedByUser;
  // What a damaged count leaves past the free end is not known.
  if (!damaged) FindNotNamed(space, f);
  if (!ResolveNewest(space, f.volumes, candidates, f)) return kStoppedByUser;
  // Versions that share bytes: a write landed on the end of another
  // record's version, which still reads, with the other's bytes. Each
  // version is held against the one before it that reaches furthest; the
  // one whose end was written over is the bad one (the leader of the
  // other is whole, so it came later).
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.part != b.part ? a.part < b.part : a.from < b.from; });
  for (size_t i = 1, reach = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    const Claim& r = claims[reach];
    if (c.part == r.part && c.from < r.to) {
      f.overlaps.emplace_back(std::min(r.mfn, c.mfn), std::max(r.mfn, c.mfn));
      f.bad.push_back(r.mfn);
    }
    if (c.part != r.part || c.to > r.to) reach = i;
  }
  std::sort(f.overlaps.begin(), f.overlaps.end());
  return MfnReport(f, bad, message);
}

int MfnSettle(TKavroSpace* space, int seconds, MfnFindings& f, MfnSettlement& s) {
  s = MfnSettlement{};
  if (space == nullptr || space->mst == nullptr) return kFileError;
  if (!f.Unsure()) return kOk;
  bool held = false;
  bool stopped = false;
  const int rc = kavro_32::RunUnderDbMutexAsFound(space, seconds, [&] {
    held = true;
    Tcntmst main;
    if (!mstfile::ReadControl(space->mst->mstHandle, main)) return kFileError;
    // The holder of the lock word may be appending without the mutex (a
    // merge): nothing is read again, nothing changes.
    if (kavro_32::LockWordTest(space, main.dbLock) != kOk) return kDbLocked;
    if (!LookAgain(space, f)) {
      stopped = true;
      return kStoppedByUser;
    }
    // A count that no file holds says nothing of where records end: nothing
    // is written on it.
    if (f.CountDamaged()) {
      s.countDamaged = true;
      ReadNotActualised(space, f);
      return kOk;
    }
    if (f.PastFreeEnd() > 0) {
      const int before = kavro_32::Kavromaxmfn(space);
      s.settled = kavro_32::KavroSettleFreeEnds0(space, &s.freeEnds, &s.moved, &s.broughtBack);
      const int after = kavro_32::Kavromaxmfn(space);
      if (after != before) s.nextMfn = after;
    }
    for (const MfnFindings::Replaced& r : f.replaced) {
      const bool done = r.newest != 0 && kavro_32::KavroPointEntryAt0(space, r.mfn, r.named, r.newest) == kOk;
      (done ? s.repointed : s.notRepointed).push_back(r.mfn);
    }
    for (const MfnFindings::Replaced& r : f.unnamed) {
      const bool done = r.newest != 0 && kavro_32::KavroPointEntryAt0(space, r.mfn, r.named, r.newest) == kOk;
      (done ? s.pointed : s.notPointed).push_back(r.mfn);
    }
    for (const MfnFindings::Marked& r : f.marked) {
      const bool done = kavro_32::KavroClearReplacedLast0(space, r.mfn, r.current) == kOk;
      (done ? s.cleared : s.notCleared).push_back(r.mfn);
    }
    // As the changes left them: records brought back are marked too.
    ReadNotActualised(space, f);
    return kOk;
  });
  if (!held) {
    // Another process keeps the mutex, a writer at work: what it may be
    // changing is not known, and nothing of it is reported.
    s.outcome = MfnSettlement::Outcome::kBusy;
    for (MfnFindings::Volume& v : f.volumes) {
      v.sizeMessage.clear();
      v.inconsistent = false;
      v.pastEnd.clear();
      v.pastCount.clear();
      v.pastCountBad.clear();
      v.notNamed.clear();
    }
    f.replaced.clear();
    f.unnamed.clear();
    f.marked.clear();
    f.notActualised.clear();
    return kDbLocked;
  }
  if (stopped) return kStoppedByUser;
  s.outcome = rc == kOk         ? MfnSettlement::Outcome::kDone
              : rc == kDbLocked ? MfnSettlement::Outcome::kDbLocked
                                : MfnSettlement::Outcome::kFailed;
  return rc;
}

}  // namespace kavroa
