// Diagnostics: the inverted file, the records of a range, the full-text
// page records, the cross-reference entries and the master file against
// the cross-reference file. The checks are the maintenance library's; here
// the ranges, the report files of the work folder and the protocol lines.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AppPrefix.h"
#include "app_context.h"
#include "FdIO.h"
#include "PathUtil.h"
#include "Lists.h"
#include "job_hold.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedures.h"
#include "bulk_build.h"
#include "maint_runs.h"
#include "procedure_frame.h"

using utils::PathUtil;

namespace kavro_server_proc {

namespace {

// The last MFN a check looks at: a damaged count of records in a control
// record (below 1, or past the entries of the cross-reference file) is
// never walked.
int Highest(TKavroSpace* space) { return kavroa::CheckedHighest(space); }

// The range of a check: from at least 1, to the highest MFN when the last
// is below 1 or beyond it.
void ClampRange(TKavroSpace* space, int& first, int& last) {
  const int highest = Highest(space);
  if (first < 1) first = 1;
  if (last < 1 || last > highest) last = highest;
}

// Writes the report file; 0, or the errno of the open or the write that
// failed.
int WriteReport(const std::string& path, bool append, const std::string& text) {
  const int fd = OpenReportFile(path, append);
  if (fd < 0) return errno;
  const int error = utils::WriteFully(fd, text.data(), text.size()) ? 0 : errno;
  ::close(fd);
  return error;
}

// The end of a run whose report file could not be written: its findings
// are lost, so the run failed, and the warning says which file and why.
int ReportNotWritten(ProcedureRun& run, const std::string& path, int error) {
  Warning(run.app(), run.protocol(), app::WriteFailedText(LineText(path), error));
  return run.protocol().End(kFileError);
}

std::string PidReport(const ProcedureRun& run) {
  return run.folders().work + run.name() + "_protocol_" + std::to_string(::getpid()) + ".txt";
}

// "Have report" on the protocol; the host hears it too, with the file that
// holds the findings (none when the check kept them to itself), so that a
// script knows a report was written and where.
void HaveReport(Protocol& protocol, const std::string& prefix, const std::string& file) {
  protocol.Line(prefix + "Have report");
  std::string notice = prefix + "Have report";
  if (!file.empty()) notice += ": " + LineText(file);
  HostNotice(notice);
}

}  // namespace

int KavroDiagLnk(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  // The catalogue and its companion are held for the whole check: the
  // catalogue's writers send words into the companion's lists, and a word
  // given back between the two checks would let them in there.
  kavro_32::JobHold hold(kavro_32::kJobCheck);
  const int held = run.Hold(hold);
  Protocol& protocol = run.protocol();
  protocol.Line("DiagLnk");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  std::string message;
  TKavroSpace* space = run.space();
  // Refused as the catalogue's check refuses a database it may not hold.
  int code = kavroa::kInvDiagDbLocked;
  if (held != kOk)
    message = kavroa::kInvDiagLockedMessage;
  else
    code = kavroa::KavroLnk_Diagnostik(maint, space, message);
  // The companion's text postings name the catalogue's records.
  if (code == kOk && space->isPlus && space->ftSpace)
    code = kavroa::KavroLnk_Diagnostik(maint, space->ftSpace, message, space);
  // A failure's cause (a locked database, the damage found) is the host's
  // warning as well: its code alone does not tell a lock from damage. Each
  // damaged list found is a line of the message, and a warning of its own.
  if (code == kOk) {
    protocol.Line("Everything ok");
  } else if (code != kStoppedByUser) {
    if (message.empty()) message = "inverted file error";
    for (size_t from = 0; from <= message.size();) {
      const size_t end = std::min(message.find('\n', from), message.size());
      Warning(ctx, protocol, LineText(std::string_view(message).substr(from, end - from)));
      from = end + 1;
    }
  }
  return protocol.End(code);
}

int KavroDiagRec(app::KavroAppContext* ctx, std::string name, kavroa::KavroDiagContext options, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& protocol = run.protocol();
  protocol.Line("DiagRec");
  TKavroSpace* space = run.space();
  const int highest = Highest(space);
  // The whole catalogue is checked when the range runs from the start to
  // the end; only then are the page records checked too.
  const bool toEnd = options.mfnTo < 1 || options.mfnTo > highest;
  const bool whole = toEnd && options.mfnFrom <= 1;
  if (options.mfnFrom < 1) options.mfnFrom = 1;
  if (toEnd) options.mfnTo = highest;
  if (!WorkFolderReady(run)) return protocol.End(kFileError);

  ProcLog log(run.folders(), run.name(), "DiagRec");
  kavroa::ReportFailure failure;
  auto check = [&](TKavroSpace* checked, const std::string& base, const char* prefix) {
    const bool ok = kavroa::KavroDiagRecords(checked, options, base + "_protocol.txt", base + "_records.txt",
                                             base + "_wrong_records.txt", &failure);
    if (failure.error != 0 || run.StopRequested()) return false;
    log.Count(std::string(prefix) + "checked", std::max(0, options.mfnTo - options.mfnFrom + 1));
    if (!ok) log.Count(std::string(prefix) + "with findings");
    if (ok)
      protocol.Line(std::string(prefix) + "Everything ok");
    else
      HaveReport(protocol, prefix, options.checkCoding ? base + "_protocol.txt" : "");
    return true;
  };
  auto stopped = [&] {
    return failure.error != 0 ? ReportNotWritten(run, failure.path, failure.error) : protocol.End(kStoppedByUser);
  };
  const std::string base = run.folders().work + run.name();
  if (!check(space, base, "")) return stopped();
  if (whole && space->isPlus && space->ftSpace) {
    options.mfnFrom = 1;
    options.mfnTo = Highest(space->ftSpace);
    if (!check(space->ftSpace, base + "--text", "FTDB. ")) return stopped();
  }
  return protocol.End(kOk);
}

int KavroDiagRecFT(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& protocol = run.protocol();
  TKavroSpace* space = run.space();
  if (!space->isPlus || !space->ftSpace) {
    protocol.Line("Database not plus format");
    return kNotApplicable;
  }
  // The catalogue and its companion are held for the whole check, which
  // holds a record's page count against its pages and puts right what
  // differs: an extraction at work between the two would look like a
  // mismatch. A word set already (a task's, or another job's) keeps the
  // writers out as it is; the check then reads under it, as it always did.
  kavro_32::JobHold hold(kavro_32::kJobCheck);
  const int held = run.Hold(hold);
  protocol.Line("DiagRecFT");
  if (held != kOk && kavro_32::LockedAgainst(space) == kOk && kavro_32::LockedAgainst(space->ftSpace) == kOk)
    return protocol.End(held);
  ClampRange(space, firstMfn, lastMfn);
  kavro_01::TStringList report;
  if (kavroa::KavroDiagRecordsFT(space, firstMfn, lastMfn, report) == kStoppedByUser)
    return protocol.End(kStoppedByUser);
  if (report.GetCount() > 0) {
    if (!WorkFolderReady(run)) return protocol.End(kFileError);
    std::string text;
    for (int i = 0; i < report.GetCount(); ++i) text += std::string(report.Get(i) ? report.Get(i) : "") + "\r\n";
    if (const int error = WriteReport(PidReport(run), false, text); error != 0)
      return ReportNotWritten(run, PidReport(run), error);
    HaveReport(protocol, "", PidReport(run));
  } else {
    protocol.Line("Everything ok");
  }
  return protocol.End(kOk);
}

namespace {

using kavroa::FirstMfns;

// The cross-reference check of one space, the catalogue or its companion
// (whose lines begin with `prefix`), over an MFN range, with its report in
// `report`: the protocol lines, "Have report" or "Everything ok" (none for a
// sound companion). kOk; kDbLocked when a writer kept the database's mutex
// (warned); kStoppedByUser; kFileError when the report was not written
// (warned).
int CheckEntries(ProcedureRun& run, TKavroSpace* space, const std::string& db, int firstMfn, int lastMfn,
                 const std::string& prefix, const std::string& report) {
  Protocol& protocol = run.protocol();
  kavro_01::TIntList bad;
  std::string message;
  kavroa::MfnFindings findings;
  if (kavroa::kavrodiagmfn(space, firstMfn, lastMfn, bad, message, &findings) == kStoppedByUser)
    return kStoppedByUser;
  // What a writer at work may have been changing while the check read
  // (entries at or past a free end, ...) is read again under the database's
  // mutex; what stands is put right before anything writes there: the next
  // write would land on the versions those entries name (after a power cut,
  // the records' newest ones), and an entry that names a replaced version
  // reads an older record.
  using Outcome = kavroa::MfnSettlement::Outcome;
  kavroa::MfnSettlement settlement;
  if (kavroa::MfnSettle(space, run.wait(), findings, settlement) == kStoppedByUser) return kStoppedByUser;
  if (settlement.outcome != Outcome::kNothing) kavroa::MfnReport(findings, bad, message);
  std::vector<std::string> lines;
  const auto locked = [](const std::string& what) {
    return what + " (-300): the database is locked; clear its lock word and run again";
  };
  const auto listed = [](const std::vector<int>& mfns) {
    std::string list;
    for (const int m : mfns) list += (list.empty() ? "" : ", ") + std::to_string(m);
    return list;
  };
  const bool pastEnd = findings.PastFreeEnd() > 0;
  const bool done = settlement.outcome == Outcome::kDone && !settlement.countDamaged;
  if (done && pastEnd) {
    if (settlement.settled == kOk && settlement.moved) {
      std::string line = "Free end moved past every version an entry names: now ";
      for (size_t k = 0; k < settlement.freeEnds.size(); ++k)
        line += (k == 0 ? "" : ", ") + std::to_string(settlement.freeEnds[k]);
      if (settlement.nextMfn > 0) line += ", next MFN " + std::to_string(settlement.nextMfn);
      lines.push_back(line);
      // The records now at their newest versions, which no entry named: the
      // first ones and how many more (the list of bad MFNs holds them all).
      if (!settlement.broughtBack.empty())
        lines.push_back("Records brought back to their newest versions past the free end: MFN " +
                        FirstMfns(settlement.broughtBack));
    } else if (settlement.settled == kOk) {
      lines.emplace_back("Free end not moved: the entries name nothing in the master file");
    } else {
      lines.push_back("Free end not moved (" + std::to_string(settlement.settled) +
                      "): the master file could not be read or written");
    }
  } else if (settlement.outcome == Outcome::kDbLocked && pastEnd) {
    lines.push_back(locked("Free end not moved"));
  } else if (settlement.outcome == Outcome::kFailed) {
    lines.emplace_back("Not read again (-400): the master file's control record could not be read");
  }
  // The lines of entries pointed (or not) at the newest versions of their
  // records, and of those a lock word kept as they were.
  const auto pointedLines = [&](const std::vector<int>& pointed, const std::vector<int>& notPointed, bool found,
                                const std::string& doneLine, const std::string& notDoneLine,
                                const std::string& lockedLine) {
    if (done) {
      if (!pointed.empty()) lines.push_back(doneLine + (notPointed.empty() ? "" : ", the others not"));
      if (!notPointed.empty()) lines.push_back(notDoneLine + ": MFN " + listed(notPointed));
    } else if (settlement.outcome == Outcome::kDbLocked && found) {
      lines.push_back(locked(lockedLine));
    }
  };
  pointedLines(settlement.repointed, settlement.notRepointed, !findings.replaced.empty(),
               "Entries pointed at the newest version of their records",
               "Entries not pointed at a newest version (their versions cannot be told)",
               "Entries not pointed at the newest version of their records");
  pointedLines(settlement.pointed, settlement.notPointed, !findings.unnamed.empty(),
               "Entries that named no version pointed at the newest version of their records",
               "Entries that name no version not pointed at one (the newest version cannot be told)",
               "Entries that name no version not pointed at the newest version of their records");
  if (done) {
    if (!settlement.cleared.empty())
      lines.emplace_back("Latest-version marks cleared from the versions a later one replaced");
    if (!settlement.notCleared.empty())
      lines.push_back("Latest-version marks not cleared (the master file could not be read or written): MFN " +
                      listed(settlement.notCleared));
  } else if (settlement.outcome == Outcome::kDbLocked && !findings.marked.empty()) {
    lines.push_back(locked("Latest-version marks not cleared"));
  }
  // Nothing is written on a count that no file holds.
  if (settlement.countDamaged && (pastEnd || !findings.replaced.empty() || !findings.unnamed.empty() ||
                                  !findings.marked.empty()))
    lines.emplace_back("Nothing put right: a control record's count of records is damaged");
  // Records that read while the index does not hold them as they stand:
  // searches miss them until they are indexed.
  const std::vector<int>& notActualised = findings.notActualised;
  if (!notActualised.empty())
    lines.push_back("Records marked not actualised (the index does not hold them as they stand): " +
                    std::to_string(notActualised.size()) + ", MFN " + FirstMfns(notActualised) +
                    "; kavrotool_actualif of " + db + " indexes them, and so does the dictionary rebuild of " +
                    run.name() + " (kavrotool_dict)");
  for (const std::string& line : lines) protocol.Line(prefix + line);
  // A live writer, not a lock word, kept the check from reading again what
  // it may be changing.
  const bool busy = settlement.outcome == Outcome::kBusy;
  const std::string busyLine =
      prefix + "Entries not checked (-300): another process holds the database's mutex (a write under way); run the "
               "diagnostics again";
  if (message.empty() && bad.GetCount() == 0 && lines.empty()) {
    if (busy) {
      Warning(run.app(), protocol, busyLine);
      return kDbLocked;
    }
    if (prefix.empty()) protocol.Line("Everything ok");
    return kOk;
  }
  if (!WorkFolderReady(run)) return kFileError;
  std::string text = message.empty() ? "" : message + "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  if (busy) text += busyLine + "\r\n";
  text += "bad mfns\r\n";
  for (int i = 0; i < bad.GetCount(); ++i) text += std::to_string(bad.Get(i)) + "\r\n";
  if (const int error = WriteReport(report, true, text); error != 0) {
    Warning(run.app(), protocol, app::WriteFailedText(LineText(report), error));
    return kFileError;
  }
  HaveReport(protocol, prefix, report);
  if (busy) {
    Warning(run.app(), protocol, busyLine);
    return kDbLocked;
  }
  return kOk;
}

}  // namespace

int KavroDiagMfn(app::KavroAppContext* ctx, std::string name, int firstMfn, int lastMfn, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& protocol = run.protocol();
  protocol.Line("DiagMfn");
  TKavroSpace* space = run.space();
  // The companion of a plus database is checked too when the whole
  // catalogue is: a power cut leaves its files as it leaves the
  // catalogue's, and what it brings back there is named the same way.
  const bool whole = firstMfn <= 1 && (lastMfn < 1 || lastMfn >= Highest(space));
  ClampRange(space, firstMfn, lastMfn);
  int code = CheckEntries(run, space, run.name(), firstMfn, lastMfn, "", PidReport(run));
  if (code == kStoppedByUser || code == kFileError) return protocol.End(code);
  if (whole && space->isPlus && space->ftSpace) {
    const std::string report =
        run.folders().work + run.name() + "--text_protocol_" + std::to_string(::getpid()) + ".txt";
    const int ft = CheckEntries(run, space->ftSpace, run.name() + "--text", 1, Highest(space->ftSpace), "FTDB. ", report);
    if (ft == kStoppedByUser || ft == kFileError) return protocol.End(ft);
    if (code == kOk) code = ft;
  }
  return protocol.End(code);
}

int KavroDiagMstXrf(app::KavroAppContext* ctx, std::string name, bool fix, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& protocol = run.protocol();
  protocol.Line("DiagMstXrf");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  maint->fullText = run.space()->isPlus;
  const std::string report = run.folders().work + std::string(app::AppPrefixText()) +
                             PathUtil::GetFileName(PathUtil::GetExePathA()) + ".diagmstxrf.txt";
  if (!WorkFolderReady(run)) return protocol.End(kFileError);
  const int fd = OpenReportFile(report, false);
  if (fd < 0) return ReportNotWritten(run, report, errno);
  kavroa::ReportFailure failure;
  int code = kavroa::KavroDiagMstXrf(maint, run.space(), fix, out, fd, &failure);
  ::close(fd);
  if (failure.error != 0) return ReportNotWritten(run, report, failure.error);
  // A damaged master file is a finding of the check, not its failure.
  if (code == kRecordDamaged) code = kOk;
  return protocol.End(code);
}

}  // namespace kavro_server_proc
