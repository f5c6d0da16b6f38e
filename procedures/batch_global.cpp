// Batch global correction: a correction task run over selected records,
// each written back only when the task changed it, with the records the
// task made or changed in other databases finished (autoin, FLC), written
// and closed.
#include <ostream>
#include <string>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "global.h"
#include "locks.h"
#include "record_read.h"
#include "record_selection.h"
#include "record_update.h"
#include "result_codes.h"
#include "transfer.h"

using kavro_01::TList;
using kavro_01::TStringList;
using utils::PathUtil;

namespace kavro_server_proc {

namespace {

// Handed-back records beyond this many per record get no autoin run.
constexpr int kAutoinSpaces = 100;

}  // namespace

// Runs in three stages: the task file is found and loaded, the selection is prepared, then the
// walk calls one lambda per record. A missing or empty task, or a failed Prepare, ends the run
// before any record is touched. Autoin and FLC apply only to the records the task hands back in
// further, not to the walked record itself.
int KavroGlobal(app::KavroAppContext* ctx, std::string db, std::string task, std::ostream& out,
                KavroGlobalContext options) {
  ProcedureRun run(ctx, db, out);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  Protocol& protocol = run.protocol();
  protocol.Line("Global");
  const ProcFolders& folders = run.folders();
  const std::string dbFolder = DatabaseFolder(space);
  const std::string autoinName = Lower(Setting(ctx, "MAIN", "AUTOINFILE", "autoin.gbl"));
  const std::string flcName = Lower(Setting(ctx, "Main", "DBNFLC", "dbnflc"));
  const int wait = run.wait();

  TStringList lines;
  // The first match wins: task as a file path, then the database folder, then the deposit folder.
  // The last two append ".gbl", so "fix" is looked for as "fix.gbl", while "fix.gbl" is found only
  // as a path.
  std::string taskPath;
  if (!task.empty() && PathUtil::IsFile(task))
    taskPath = task;
  else if (PathUtil::IsFile(dbFolder + task + ".gbl"))
    taskPath = dbFolder + task + ".gbl";
  else if (PathUtil::IsFile(folders.deposit + task + ".gbl"))
    taskPath = folders.deposit + task + ".gbl";
  if (taskPath.empty()) {
    protocol.Line("Task file not found " + db + " " + LineText(task));
    return protocol.End(kNotApplicable);
  }
  lines.LoadFromFile(taskPath.c_str());
  if (lines.GetCount() == 0) {
    protocol.Line("Task file empty " + db + " " + LineText(task));
    return protocol.End(kNotApplicable);
  }

  // The report is optional: if it cannot be created, the protocol says so, reportLine does nothing
  // and the records are still processed.
  StagedFile report;
  const std::string reportPath = options.protocolPath.str();
  if (!reportPath.empty() && !report.Create(reportPath))
    protocol.Line("Protocol file not created: " + LineText(reportPath));
  auto reportLine = [&](const std::string& text) {
    if (report.open() && !text.empty()) report.Write(text + "\r\n");
  };
  auto outcome = [&](int code, const std::string& name, int mfn) {
    return code == kOk ? "Record update success: " + name + " MFN " + std::to_string(mfn)
                       : "Record update error: " + std::to_string(code) + " " + name + " MFN " + std::to_string(mfn);
  };

  RecordSelection selection = SelectionOf(options);
  RecordWalk walk(run, selection, "Global");
  if (const int rc = walk.Prepare(); rc != kOk) return protocol.End(rc);

  Failures failures;
  int lastMfn = 0;
  TList further;
  std::string error;
  std::string taskProtocol;
  // Every write of a walked or handed-back record is tallied here. The returned code serves only
  // the report line, so a failed write does not stop the walk.
  auto write = [&](TKavroSpace* s, int shelf) {
    int written = 0;
    int indexed = 0;
    const int rc = kavro_32::KavroRecUpdateTime(s, shelf, false, options.updateIndex, wait, written, indexed);
    failures.Note(rc);
    walk.log().Count(rc == kOk ? "written" : "failed");
    return rc;
  };

  const int rc = walk.Walk([&](int mfn) {
    lastMfn = mfn;
    std::string before;
    HashRecord(space, 0, before);
    // The status flags are compared beside the hash, so a change in either one is enough to cause
    // a write.
    const int flagsBefore = kavro_32::Kavrorecstatus(space, 0, 1);
    further.Clear();
    global::KavroRecUpdateSpecial(space, 0, &lines, &further, error, taskProtocol);
    std::string after;
    HashRecord(space, 0, after);
    const int flagsAfter = kavro_32::Kavrorecstatus(space, 0, 1);
    int code = kOk;
    // A record the task did not change is not written: no new version.
    if (before != after || flagsBefore != flagsAfter) code = write(space, 0);
    else walk.log().Count("unchanged");
    reportLine(error);
    reportLine(taskProtocol);
    reportLine(outcome(code, db, mfn));

    // By now the walked record has been written if it changed, error or not. The handed-back ones
    // are passed on without autoin or FLC, and kOk lets the walk go on with the next record.
    if (!error.empty()) {
      protocol.Line("Gbl error " + LineText(error));
      WriteHandedBack(further, options.updateIndex, wait, [&](TKavroSpace*, int, int c) {
        failures.Note(c);
        walk.log().Count(c == kOk ? "written" : "failed");
      });
      return kOk;
    }
    TStringList autoin;
    std::string current = db;
    if (options.autoin)
      backup::LoadFromLibFile(db.c_str(), (DescriptionFolder(space) + autoinName).c_str(), folders.deposit.c_str(),
                              &autoin);
    // The count is read anew on each pass because autoin gets the same list and may append to it.
    // The index limit below bounds that growth: entries 0 to 99 can run autoin, later ones are
    // still checked and written.
    for (int i = 0; i < further.GetCount(); ++i) {
      auto* s = static_cast<TKavroSpace*>(further.Get(i));
      if (!s) continue;
      const std::string name = SpaceDbName(s);
      // The autoin lines are reloaded only when the database differs from the previous entry's.
      // For db A and entries A, B, B, the list loaded above serves the first and one reload serves
      // both others.
      if (options.autoin && name != current) {
        current = name;
        backup::LoadFromLibFile(name.c_str(), (DescriptionFolder(s) + autoinName).c_str(), folders.deposit.c_str(),
                                &autoin);
      }
      if (options.autoin && i < kAutoinSpaces && autoin.GetCount() > 0)
        global::KavroRecUpdateSpecial(s, 0, &autoin, &further, error, taskProtocol);
      // A record that fails FLC goes through Kavrorecdel and is then written all the same, so it
      // still gets its outcome line.
      std::string message;
      if (options.flc && !DBN_Flc_record(s, 0, FlcFolder(s), flcName, message)) kavro_32::Kavrorecdel(s, 0);
      const int c = write(s, 0);
      reportLine(error);
      reportLine(taskProtocol);
      reportLine(outcome(c, name, kavro_32::Kavromfn(s, 0)));
      kavro_32::Kavroclose(s);
      // The entry is emptied once its space is closed, so nothing that goes through the list later
      // meets a closed space.
      further.Put(i, nullptr);
    }
    further.Clear();
    return kOk;
  });
  CloseHandedBack(further);

  if (report.open()) {
    if (report.failed()) protocol.Line("Protocol file not written: " + LineText(reportPath));
    report.Commit();
  }
  if (failures.count > 0) protocol.Line("Records failed " + std::to_string(failures.count));
  if (rc == kStoppedByUser) {
    protocol.Line("Stopped at MFN " + std::to_string(lastMfn));
    return protocol.End(rc);
  }
  // A code from the walk itself takes precedence over write failures. If the walk ends with kOk
  // but two writes failed, the protocol says "Records failed 2" and the caller gets the code kept
  // in failures.first.
  return protocol.End(rc != kOk ? rc : failures.first);
}

}  // namespace kavro_server_proc
