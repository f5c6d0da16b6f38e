// Copying selected records of one database into another as new records,
// each through the reformatting table, the autoin task and the FLC check.
#include <ostream>
#include <string>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "exchange.h"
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

namespace kavro_server_proc {

namespace {

// The shelf of the source where a copy meets the source's FLC format.
constexpr int kFlcShelf = 2;

}  // namespace

int KavroCopyDb(app::KavroAppContext* ctx, std::string source, std::string target, KavroCopyContext options,
                std::ostream& out) {
  if (target.empty()) return kNotApplicable;
  ProcedureRun run(ctx, source, out);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  Protocol& protocol = run.protocol();
  protocol.Line("CopyDb");

  RecordSelection selection = SelectionOf(options);
  selection.filter = options.filter;
  RecordWalk walk(run, selection, "CopyDb");
  if (const int rc = walk.Prepare(); rc != kOk) return protocol.End(rc);

  target = backup::LowerDbName(target);
  int rc = kOk;
  SpacePtr to(KavroOpenDb(ctx, target, out, rc));
  if (!to) return protocol.End(rc);
  if (kavro_32::KavroIsDBLocked(to.get()) != kOk) {
    protocol.Line("Database locked " + LineText(target));
    return protocol.End(kDbLocked);
  }

  const std::string descriptions = DescriptionFolder(space);
  const std::string dbFolder = DatabaseFolder(space);
  // The FLC format is named by its folder without the closing "/".
  const std::string flcFolder = dbFolder.substr(0, dbFolder.size() - 1);
  TStringList autoin;
  if (options.autoin) {
    const std::string task = Lower(Setting(ctx, "MAIN", "AUTOINFILE", "autoin.gbl"));
    backup::LoadFromLibFile(source.c_str(), (descriptions + task).c_str(), &autoin);
  }
  TStringList table;
  bool marc = false;
  LoadReformatTable(run, options.fst.str(), table, marc);
  const bool updateIndex = Setting(ctx, "Main", "RECUPDIF", "0") == "1";
  const std::string flcName = Lower(Setting(ctx, "Main", "DBNFLC", "dbnflc"));
  const bool flc = utils::PathUtil::IsFile(dbFolder + flcName + ".pft");
  const int wait = run.wait();

  Failures failures;
  int64_t copied = 0;
  int lastMfn = 0;
  TList further;
  std::string error;
  std::string taskProtocol;
  rc = walk.Walk([&](int mfn) {
    lastMfn = mfn;
    int shelf = 0;
    if (table.GetCount() > 0) {
      kavro_32::Kavronewrec(space, 1);
      kavroa::RecReformat(space, 0, 1, 2, true, table);
      shelf = 1;
    }
    CopyRecordFields(space, shelf, to.get());
    further.Clear();
    if (autoin.GetCount() > 0) {
      global::KavroRecUpdateSpecial(to.get(), 0, &autoin, &further, error, taskProtocol);
      if (!error.empty()) protocol.Line("Autoin error " + LineText(error));
    }
    std::string message;
    // A copy the FLC format rejects is kept, marked deleted. The format is
    // the source's and runs in the source's space (formats read files of
    // their own database only), on the copy put into a spare shelf.
    if (flc) {
      kavro_32::Kavronewrec(space, kFlcShelf);
      const int n = kavro_32::Kavronfields(to.get(), 0);
      for (int i = 1; i <= n; ++i) {
        int tag = 0;
        int length = 0;
        const char* value = kavro_32::Kavrofield(to.get(), 0, i, tag, length);
        if (value) kavro_32::Kavrofldadd(space, kFlcShelf, tag, i, value, length);
      }
    }
    if (flc && !DBN_Flc_record(space, kFlcShelf, flcFolder, flcName, message)) {
      kavro_32::Kavrorecdel(to.get(), 0);
      walk.log().Count("stored deleted by FLC");
    }
    int written = 0;
    int indexed = 0;
    const int wrote = kavro_32::KavroRecUpdateTime(to.get(), 0, false, updateIndex, wait, written, indexed);
    failures.Note(wrote);
    if (wrote == kOk) {
      ++copied;
      walk.log().Count("written");
    } else {
      protocol.Line("Record not copied MFN " + std::to_string(mfn) + ": " + std::to_string(wrote));
      walk.log().Count("failed");
    }
    WriteHandedBack(further, updateIndex, wait, [&](TKavroSpace*, int, int code) {
      failures.Note(code);
      if (code != kOk) walk.log().Count("failed");
    });
    return kOk;
  });

  protocol.Line("Records copied " + std::to_string(copied));
  if (failures.count > 0) protocol.Line("Records failed " + std::to_string(failures.count));
  if (rc == kStoppedByUser) {
    protocol.Line("Stopped at MFN " + std::to_string(lastMfn));
    return protocol.End(rc);
  }
  return protocol.End(rc != kOk ? rc : failures.first);
}

}  // namespace kavro_server_proc
