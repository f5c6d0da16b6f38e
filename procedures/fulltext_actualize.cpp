// Index and full-text actualisation of records.

#include <memory>
#include <ostream>
#include <string>

#include "Lists.h"
#include "db_files.h"
#include "document_records.h"
#include "fulltext_procedures.h"
#include "locks.h"
#include "maintenance.h"
#include "procedure_frame.h"
#include "record_read.h"
#include "result_codes.h"
#include "run_settings.h"

namespace kavro_server_proc {

namespace {

// The actualisation of the lists with its lines; the first failure.
int Actualise(ProcedureRun* run, Protocol& p, kavroa::KavroaCtx* m, const std::string& name,
              const kavro_01::TIntList* mfns, const kavro_01::TIntList* ftMfns, ProcLog* log) {
  // Filled by the call below. The failed count only adds a protocol line; the returned code is the
  // call's own.
  kavroa::ActualIfCounts counts;
  const int rc = kavroa::ActualIfFTMfnList(m, name, mfns, ftMfns, &counts);
  (void)run;
  if (log != nullptr) {
    log->Count("indexed", counts.indexed);
    log->Count("full texts", counts.extracted);
    log->Count("failed", counts.failed);
  }
  if (counts.failed > 0) p.Line("Failed count " + std::to_string(counts.failed));
  return rc;
}

}  // namespace

// Actualises a list the caller already has. It opens its own maintenance context instead of a
// ProcedureRun, marks no records beforehand and passes no full-text list and no log.
int KavroActualIf(app::KavroAppContext* ctx, std::string name, kavro_01::TIntList* mfns, std::ostream& out) {
  name = backup::LowerDbName(name);
  Protocol p(out);
  p.Line("ActualIf");
  MaintPtr m(kavroa::KavroA_init(ctx));
  p.Line("Actualizing list");
  // A context that could not be created is reported as kNoMemory through the protocol, like any
  // other result.
  const int rc = m ? Actualise(nullptr, p, m.get(), name, mfns, nullptr, nullptr) : kNoMemory;
  return p.End(rc);
}

// Collects the records from one of three sources, tried in this order: an MFN range, a list file,
// or the database's own status list. Records named by range or file are first marked by prepare;
// the lists then go to Actualise in one call.
int KavroActualIf(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::string listFile,
                  std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& p = run.protocol();
  p.Line("ActualIf");
  kavroa::KavroaCtx* m = run.maint();
  if (m == nullptr) return kNoMemory;
  TKavroSpace* sp = run.space();
  ProcLog log(run.folders(), run.name(), "ActualIf");
  kavro_01::TIntList mfns;
  kavro_01::TIntList ftMfns;
  int code = kOk;
  // Keeps only the first failure as the return code and lets the run go on with the remaining
  // records.
  auto fail = [&](int rc) {
    log.Count("failed");
    if (code == kOk) code = rc;
  };
  // A record's index entries are rebuilt from its current version: it is
  // marked not actualised on disk, without a new version, and actualised
  // with the others below.
  auto prepare = [&](int mfn) -> bool {
    // State 1 needs no marking, state 0 goes on to be marked below, and anything else is an error
    // from reading the state.
    const int state = kavro_32::KavroIsRealyActualized(sp, mfn);
    if (state == 1) return true;
    if (state != 0) {
      p.Line("Error reading mfn " + std::to_string(mfn) + " actual state " + std::to_string(state));
      fail(state);
      return false;
    }
    // The record is read before it is marked so that deleted ones can be left out. They are logged
    // as skipped and do not count as failures.
    int rc = kavro_32::KavroRecord(sp, 0, mfn);
    if (rc == kRecordDeleted || rc == kRecordPhysDeleted) {
      p.Line("Skipped mfn " + std::to_string(mfn) + " deleted record " + std::to_string(rc));
      log.Count("skipped deleted");
      return false;
    }
    // Marks the record only if it was read, so one error branch below serves both a failed read
    // and a failed marking.
    if (rc == kOk) rc = kavro_32::KavroRecUnactualTime(sp, mfn, run.wait());
    if (rc != kOk) {
      p.Line("Error setting mfn " + std::to_string(mfn) + " to unactual state " + std::to_string(rc));
      fail(rc);
      return false;
    }
    log.Count("prepared");
    return true;
  };

  // Kavromaxmfn is one past the last record: a value of 101 makes 100 the last MFN.
  const int last = kavro_32::Kavromaxmfn(sp) - 1;
  // Either bound above zero selects range mode, even when a list file is given as well.
  if (firstMfn > 0 || lastMfn > 0) {
    // With 100 records, 0 to 50 becomes 1 to 50, 90 to 500 becomes 90 to 100, and 150 with no end
    // becomes 100 to 100.
    if (lastMfn < 1 || lastMfn > last) lastMfn = last;
    if (firstMfn < 1) firstMfn = 1;
    if (firstMfn > lastMfn) firstMfn = lastMfn;
    p.Line("Using mfn range from " + std::to_string(firstMfn) + " to " + std::to_string(lastMfn));
    // In an empty database the clamping leaves both bounds at 0. Starting from at least 1 then
    // keeps the loop from running.
    for (int mfn = std::max(firstMfn, 1); mfn <= lastMfn; ++mfn) {
      // A stop here returns before Actualise, so records already marked stay marked on disk.
      if (run.StopRequested()) return p.End(kStoppedByUser);
      if (prepare(mfn)) mfns.Add(mfn);
      log.Progress(mfn - firstMfn + 1, lastMfn - firstMfn + 1, kFullTextProgressEvery);
    }
  } else if (!listFile.empty()) {
    p.Line("Loading mfn list from file " + listFile);
    mfns.LoadFromFile(listFile.c_str());
    for (int i = 0; i < mfns.GetCount(); ++i) {
      if (run.StopRequested()) return p.End(kStoppedByUser);
      const int mfn = mfns.Get(i);
      // Numbers outside the database are not passed to prepare, which would read them from disk.
      if (mfn >= 1 && mfn <= last) prepare(mfn);
      log.Progress(i + 1, mfns.GetCount(), kFullTextProgressEvery);
    }
    p.Line(std::to_string(mfns.GetCount()) + " items loaded");
  } else {
    p.Line("Requesting record status list");
    // Here the lists come from the record states themselves, so nothing has to be marked first.
    // This is the only source that fills the full-text list.
    code = kavroa::kavroxrfinfo(sp, nullptr, nullptr, &mfns, &ftMfns, nullptr);
    p.Line("result " + std::to_string(code));
    p.Line(code == kOk ? std::string("Done") : "Error " + std::to_string(code));
    if (code != kOk) return code;
  }
  // The code may already hold a failure from prepare, for instance when no record of a range could
  // be marked, and it is returned as it is.
  if (mfns.GetCount() == 0 && ftMfns.GetCount() == 0) {
    p.Line("Nothing to actualize");
    return code;
  }
  p.Line("Actualizing list");
  p.Line("Not actual count " + std::to_string(mfns.GetCount()));
  p.Line("Not actual full texts count " + std::to_string(ftMfns.GetCount()));
  const int rc = Actualise(&run, p, m, run.name(), &mfns, &ftMfns, &log);
  // A failure while preparing came first and takes precedence over the result of the
  // actualisation.
  if (code == kOk) code = rc;
  return p.End(code);
}

}  // namespace kavro_server_proc
