// Locks, unlocks, emptying, cells and backup: one maintenance operation of
// the engine or the maintenance library per procedure.
#include <functional>
#include <ostream>
#include <string>

#include "IniFile.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"
#include "procedures.h"
#include "maintenance.h"
#include "bulk_build.h"
#include "maint_runs.h"
#include "procedure_frame.h"

namespace kavro_server_proc {

namespace {

// The code a server gives for a record that was not locked: nothing to do.
constexpr int kWasNotLocked = 3;
// The field of a catalogue record that names its document.
constexpr int kDefaultDocumentTag = 955;

// The catalogue first, then, when that succeeded, its companion.
int OnCatalogueAndCompanion(TKavroSpace* space, const std::function<int(TKavroSpace*)>& operation) {
  int code = operation(space);
  // The companion's code replaces the catalogue's, so success means both succeeded. A failure on
  // the catalogue leaves the companion untouched.
  if (code == kOk && space->isPlus && space->ftSpace) code = operation(space->ftSpace);
  return code;
}

// A procedure of one call on the catalogue and its companion.
int OnBoth(app::KavroAppContext* ctx, std::string& name, std::ostream& out, const char* header,
           int (*operation)(TKavroSpace*, int)) {
  // ProcedureRun opens the database under the given name; when that fails, its own code is
  // returned before the header line is written.
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line(header);
  const int wait = run.wait();
  return run.protocol().End(
      OnCatalogueAndCompanion(run.space(), [&](TKavroSpace* space) { return operation(space, wait); }));
}

// Unlocks each record with its line; the last failure is the result, a
// stop request ends the loop with -999.
int UnlockEach(ProcedureRun& run, const kavro_01::TIntList& mfns, int highest, const char* procedure) {
  ProcLog log(run.folders(), run.name(), procedure);
  int code = kOk;
  for (int i = 0; i < mfns.GetCount(); ++i) {
    const int mfn = mfns.Get(i);
    // Numbers from a list file are unchecked until here; those outside 1 to highest are skipped
    // without a protocol line.
    if (mfn < 1 || mfn > highest) continue;
    // Checked before each unlock, so records already unlocked stay so when the run is stopped.
    if (run.StopRequested()) return kStoppedByUser;
    log.Progress(i, mfns.GetCount());
    const int rc = kavro_32::KavroRecUnLockTime(run.space(), mfn, run.wait());
    const std::string number = std::to_string(mfn);
    if (rc == kOk) {
      run.protocol().Line("Record unlocked MFN " + number);
      log.Count("unlocked");
    } else if (rc == kWasNotLocked) {
      run.protocol().Line("Record was not locked MFN " + number);
      log.Count("not locked");
    } else {
      run.protocol().Line("Record unlock failed MFN " + number);
      log.Count("failed");
      // The loop goes on after a failure, and a later success does not clear the code.
      code = rc;
    }
  }
  return code;
}

}  // namespace

int KavroLockDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  return OnBoth(ctx, name, out, "LockDB", kavro_32::KavroLockDBTime);
}

int KavroUnlockDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  return OnBoth(ctx, name, out, "UnlockDB", kavro_32::KavroUnLockDBTime);
}

int KavroEmptyDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  return OnBoth(ctx, name, out, "EmptyDB", kavro_32::KavroDBEmptyTime);
}

// Unlocks a range or the records of a list file; with neither, the list is empty and the run ends
// with kOk. The range is settled first, then the file is read, then UnlockEach does the work and
// writes a line per record.
int KavroUnlockMfn(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::string listFile,
                   std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& protocol = run.protocol();
  protocol.Line("UnlockMFN");
  // Kavromaxmfn is taken as one above the last record number, here and in the other loops.
  const int highest = kavro_32::Kavromaxmfn(run.space()) - 1;
  if (firstMfn > 0 || lastMfn > 0) {
    // One bound is enough. With highest 100, 50 and 0 become 50 to 100, 0 and 10 become 1 to 10,
    // and 200 and 0 become 100 to 100. With highest 0 both end as 0, which is no range, and the
    // list is used.
    if (lastMfn < 1 || lastMfn > highest) lastMfn = highest;
    if (firstMfn < 1) firstMfn = 1;
    if (firstMfn > lastMfn) firstMfn = lastMfn;
    protocol.Line("Using mfn range from " + std::to_string(firstMfn) + " to " + std::to_string(lastMfn));
  }
  kavro_01::TIntList mfns;
  if (!listFile.empty()) {
    protocol.Line("Loading mfn list from file " + LineText(listFile));
    mfns.LoadFromFile(listFile.c_str());
  }
  // A range wins over the list.
  if (firstMfn > 0 && lastMfn > 0) {
    mfns.Clear();
    for (int mfn = firstMfn; mfn <= lastMfn; ++mfn) mfns.Add(mfn);
  }
  return protocol.End(UnlockEach(run, mfns, highest, "UnlockMFN"));
}

int KavroUnlockAllMfn(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("UnlockAllMFN");
  kavro_01::TIntList locked;
  // Only the list of locked records is asked for; the other results are passed as null.
  kavroa::kavroxrfinfo(run.space(), nullptr, nullptr, nullptr, nullptr, &locked);
  // Comes before the count is looked at, so a stopped scan is not reported as "No locked records".
  if (run.StopRequested()) return run.protocol().End(kStoppedByUser);
  if (locked.GetCount() == 0) run.protocol().Line("No locked records");
  // Every lock taken away is the success asked for.
  return run.protocol().End(UnlockEach(run, locked, kavro_32::Kavromaxmfn(run.space()) - 1, "UnlockAllMFN"));
}

// Empties the companion first and then clears the full-text mark on each catalogue record that
// names a document. If emptying fails, the marks stay as they were.
int KavroEmptyFTDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("EmptyFTDB");
  TKavroSpace* space = run.space();
  // Without a companion there is nothing to empty, which counts as success.
  if (!space->isPlus || !space->ftSpace) return run.protocol().End(kOk);
  int code = kavro_32::KavroDBEmptyTime(space->ftSpace, run.wait());
  if (code != kOk) return run.protocol().End(code);

  // The documents the catalogue names are to be extracted again.
  const int tag = utils::TextUtil::Int32ParseExact(
      ctx->mainIni->Get("MAIN", "PDF_FileName_Tag", "").c_str(), kDefaultDocumentTag);
  const int highest = kavro_32::Kavromaxmfn(space) - 1;
  ProcLog log(run.folders(), run.name(), "EmptyFTDB");
  for (int mfn = 1; mfn <= highest; ++mfn) {
    if (run.StopRequested()) return run.protocol().End(kStoppedByUser);
    log.Progress(mfn - 1, highest);
    const int read = kavro_32::KavroRecord(space, 0, mfn);
    log.Count("read");
    // A locked record can still be read and is handled like an unlocked one; deleted and
    // unreadable records are only counted and do not change the result.
    if (read != kOk && read != kRecordLocked) {
      log.Count(read == kRecordDeleted ? "skipped deleted" : "skipped unreadable");
      continue;
    }
    if (kavro_32::Kavronocc(space, 0, tag) <= 0) {
      log.Count("skipped without document");
      continue;
    }
    const int rc = kavro_32::KavroSetFullTextActualizedBitTime(space, mfn, false, run.wait());
    log.Count(rc == kOk ? "changed" : "failed");
    // One failed record does not stop the others; the last failure becomes the result.
    if (rc != kOk) code = rc;
  }
  return run.protocol().End(code);
}

int KavroDeleteCells(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("DeleteCells");
  // maint() can return null, which is reported as kNoMemory here and in the three procedures
  // below.
  kavroa::KavroaCtx* maint = run.maint();
  return run.protocol().End(maint ? kavroa::KavroDeleteCells(maint, run.space()) : kNoMemory);
}

int KavroCreateCells(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("CreateCells");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return run.protocol().End(kNoMemory);
  // Must be set before the call below, which gets its settings through maint.
  maint->fullText = run.space()->isPlus;
  return run.protocol().End(kavroa::KavroCreateCells(maint, run.space()));
}

int KavroCreateBKP(app::KavroAppContext* ctx, std::string name, std::string path, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("KavroCreateBKP");
  kavroa::KavroaCtx* maint = run.maint();
  return run.protocol().End(maint ? kavroa::KavroCreateBKP(maint, run.space(), path.c_str()) : kNoMemory);
}

int KavroRestoreBKP(app::KavroAppContext* ctx, std::string name, std::string path, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  run.protocol().Line("KavroRestoreBKP");
  kavroa::KavroaCtx* maint = run.maint();
  return run.protocol().End(maint ? kavroa::KavroRestoreBKP(maint, run.space(), path.c_str()) : kNoMemory);
}

}  // namespace kavro_server_proc
