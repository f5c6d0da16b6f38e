// Master-file and cross-reference diagnostics: the full check, which scans
// every master-file volume and holds each cross-reference entry against the
// newest leader of its MFN (and can rewrite wrong entries), and the quick
// check, which follows the entries of an MFN range to their leaders and
// finds entries past the free end and versions that share bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "file_layer.h"
#include "Lists.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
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

// MFNs (or pairs) a message of the quick check names at most; the list of
// bad MFNs holds them all.
constexpr size_t kListedMfns = 20;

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
      char byte = 0;
      while (run < end && in.Read(run, &byte, 1) && byte == 0) ++run;
      if (run >= end || byte == 0) {
        report.Both("empty space at the end of file: " + std::to_string(run - pos) + " bytes, exit");
        pos = end;
        break;
      }
      // The run may end inside the next leader, whose MFN word begins with
      // zero bytes: it starts up to three bytes earlier.
      int64_t start = run;
      for (int64_t p = std::max(pos + 1, run - 3); p <= run; ++p) {
        Tlider probe;
        if (!in.Read(p, &probe, sizeof probe)) continue;
        backup::ntoh_kavro_struct(&probe, backup::kStructLeader);
        if (mstfile::LeaderFits(probe, p, end)) {
          start = p;
          break;
        }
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
  if (fix && kavro_32::KavroLockDBTime(space, wait) != kOk) {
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
  if (fix) kavro_32::KavroUnLockDBTime(space, wait);
  // Findings the report does not hold are lost: the run failed.
  if (report.error() != 0 && (result == kOk || result == kRecordDamaged)) {
    result = kFileError;
    if (reportFailure != nullptr) reportFailure->error = report.error();
  }
  return result;
}

int kavrodiagmfn(TKavroSpace* space, int firstMfn, int lastMfn, kavro_01::TIntList& bad, std::string& message,
                 int* pastFreeEnd) {
  message.clear();
  bad.Clear();
  if (pastFreeEnd != nullptr) *pastFreeEnd = 0;
  if (space == nullptr || space->mst == nullptr) return kFileError;
  Tcntmst mainCnt;
  if (!mstfile::ReadControl(space->mst->mstHandle, mainCnt)) {
    message = "Control record not readable";
    return kXrfSizeInconsistent;
  }
  const int volumes = mainCnt.parts > 0 ? std::min(mainCnt.parts, kavro_01::kMaxMstFragments + 1) : 1;
  auto addMessage = [&](const std::string& text) {
    if (!message.empty()) message += "; ";
    message += text;
  };
  auto where = [](int k) { return k == 0 ? std::string() : "fragment " + std::to_string(k) + ": "; };
  bool inconsistent = false;
  // The free end of each volume: the next version goes there, over
  // whatever an entry at or past it names.
  std::vector<int64_t> freeEnd(static_cast<size_t>(volumes), INT64_MAX);
  for (int k = 0; k < volumes; ++k) {
    const mstfile::PartRef ref = mstfile::PartOf(space, k);
    Tcntmst cnt;
    if (ref.mstHandle < 0 || ref.xrfHandle < 0 || !mstfile::ReadControl(ref.mstHandle, cnt)) {
      inconsistent = true;
      continue;
    }
    freeEnd[static_cast<size_t>(k)] = mstfile::NextPos(cnt);
    const int64_t mstSize = backup::FileSize(ref.mstHandle);
    if (mstSize != mstfile::NextPos(cnt) && mstSize % kavro_01::kMstPadding != 0)
      addMessage(where(k) + "Not valid mst file size - Size in cnt= " + std::to_string(mstfile::NextPos(cnt)) +
                 " Size of mst= " + std::to_string(mstSize));
    const int64_t xrfSize = backup::FileSize(ref.xrfHandle);
    if (cnt.nextMfn != xrfSize / kavro_01::kXrfEntrySize + 1 && xrfSize % kavro_01::kXrfPadding != 0)
      inconsistent = true;
  }
  // The bytes of each record's version that its entry names.
  struct Claim {
    int part;
    int64_t from, to;
    int mfn;
  };
  std::vector<Claim> claims;
  std::vector<int> badMfns;
  std::vector<std::vector<int>> pastEnd(static_cast<size_t>(volumes));
  const int next = kavro_32::Kavromaxmfn(space);
  if (firstMfn <= 0 || firstMfn > lastMfn) firstMfn = 1;
  const int last = std::min(lastMfn, next - 1);
  for (int m = firstMfn; m <= last; ++m) {
    if (Stopped(space)) return kStoppedByUser;
    int part = 0;
    const int local = backup::KavroGetMfn(space, m, part);
    const mstfile::PartRef ref = mstfile::PartOf(space, part);
    TXrfEntry e;
    if (ref.xrfHandle < 0 || !mstfile::ReadXrf(ref.xrfHandle, local, e)) {
      badMfns.push_back(m);
      continue;
    }
    if (e.pos.low == 0 && e.pos.high == 0) {
      if ((e.flags & kavro_01::XRF_PHYSDELETED) == 0) badMfns.push_back(m);
      continue;
    }
    if (e.pos.low == 0 && e.pos.high == 0xFFFFFFFFu) continue;
    const int64_t at = mstfile::XrfPos(e);
    if (part >= 0 && part < volumes && at >= freeEnd[static_cast<size_t>(part)]) {
      // A writer between its entry and its control record looks the same
      // for a moment: the free end is read again before it counts.
      Tcntmst cnt;
      if (!mstfile::ReadControl(ref.mstHandle, cnt) || at >= mstfile::NextPos(cnt)) {
        pastEnd[static_cast<size_t>(part)].push_back(m);
        badMfns.push_back(m);
      }
    }
    Tlider l;
    if (!mstfile::ReadLeader(ref.mstHandle, at, l) || l.mfn != local) {
      badMfns.push_back(m);
      continue;
    }
    claims.push_back({part, at, at + std::max(l.mfrl, kavro_01::kLeaderSize), m});
  }
  for (int k = 0; k < volumes; ++k) {
    const std::vector<int>& past = pastEnd[static_cast<size_t>(k)];
    if (pastFreeEnd != nullptr) *pastFreeEnd += static_cast<int>(past.size());
    if (past.empty()) continue;
    std::string list;
    for (size_t i = 0; i < past.size() && i < kListedMfns; ++i) list += (i == 0 ? "" : ", ") + std::to_string(past[i]);
    if (past.size() > kListedMfns) list += " and " + std::to_string(past.size() - kListedMfns) + " more";
    addMessage(where(k) + "Entries at or past the free end " + std::to_string(freeEnd[static_cast<size_t>(k)]) +
               " of the master file: MFN " + list);
  }
  // Versions that share bytes: a write landed on the end of another
  // record's version, which still reads, with the other's bytes. Each
  // version is held against the one before it that reaches furthest; the
  // one whose end was written over is the bad one (the leader of the
  // other is whole, so it came later).
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.part != b.part ? a.part < b.part : a.from < b.from; });
  std::vector<std::pair<int, int>> overlaps;
  for (size_t i = 1, reach = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    const Claim& r = claims[reach];
    if (c.part == r.part && c.from < r.to) {
      overlaps.emplace_back(std::min(r.mfn, c.mfn), std::max(r.mfn, c.mfn));
      badMfns.push_back(r.mfn);
    }
    if (c.part != r.part || c.to > r.to) reach = i;
  }
  if (!overlaps.empty()) {
    std::sort(overlaps.begin(), overlaps.end());
    std::string list;
    for (size_t i = 0; i < overlaps.size() && i < kListedMfns; ++i)
      list += (i == 0 ? "" : ", ") + std::to_string(overlaps[i].first) + " and " + std::to_string(overlaps[i].second);
    if (overlaps.size() > kListedMfns) list += " and " + std::to_string(overlaps.size() - kListedMfns) + " more";
    addMessage("Records that overlap in the master file: MFN " + list);
  }
  std::sort(badMfns.begin(), badMfns.end());
  badMfns.erase(std::unique(badMfns.begin(), badMfns.end()), badMfns.end());
  for (const int m : badMfns) bad.Add(m);
  return inconsistent ? kXrfSizeInconsistent : bad.GetCount();
}

}  // namespace kavroa
