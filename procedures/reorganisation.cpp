// Reorganisation: the inverted files rebuilt from their own dumps, dumped
// for transfer, and the master files rewritten through a backup or by
// export and import.
//
// The rewrite by export and import never empties anything before the
// records are safe: the exchange file is written whole, counted and synced,
// the new catalogue is prepared as a backup of the live records numbered
// from 1, and only then is the switch committed by a marker beside the
// master file ("<master>.rexcommit", naming the prepared backup). From the
// marker on the switch (engine/reorg_switch.h: emptying the catalogue and
// its inverted file, restoring the prepared records, emptying the companion
// and marking the documents for extraction) is completed by whoever opens
// the database next, should this process die.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FdIO.h"
#include "NamedMutex.h"
#include "app_context.h"
#include "PathUtil.h"
#include "db_files.h"
#include "index_switch.h"
#include "job_hold.h"
#include "locks.h"
#include "master_file.h"
#include "master_switch.h"
#include "record_read.h"
#include "reorg_switch.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "exchange.h"
#include "maint_runs.h"
#include "procedures.h"
#include "procedure_frame.h"

namespace kavro_server_proc {

namespace {

constexpr int32_t kStatusDeleted = 0x01;

std::string Pid() { return std::to_string(::getpid()); }

// The error text of a dump, or the generic one.
void DumpError(Protocol& protocol, const std::string& error) {
  protocol.Line(error.empty() ? std::string("inverted file error") : LineText(error));
}

// A dump's answer to a database the run may not hold (a lock word set by
// another job or task, a mutex kept past the wait): the line and the code.
int DumpRefused(Protocol& protocol, TKavroSpace* space) {
  DumpError(protocol, "Database locked");
  const int locked = kavro_32::LockedAgainst(space);
  return protocol.End(locked != kOk ? locked : kDbLocked);
}

// A file of the run that could not be made or written: the run's warning
// naming it and the reason (errno). False.
bool WriteFailed(const kavroa::KavroaCtx* ctx, const std::string& path) {
  kavroa::work::WriteFailed(ctx, path, kFileError);
  return false;
}

// Writes a small file whole and durable under a temporary name, then
// renames it in place.
bool WriteDurable(const kavroa::KavroaCtx* ctx, const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = kavroa::work::CreateNew(tmp);
  if (fd < 0) return WriteFailed(ctx, tmp);
  bool ok = (utils::WriteFully(fd, text.data(), text.size()) && ::fsync(fd) == 0) || WriteFailed(ctx, tmp);
  if (::close(fd) != 0 && ok) ok = WriteFailed(ctx, tmp);
  ok = ok && ((::rename(tmp.c_str(), path.c_str()) == 0 && kavro_32::SyncFolderOf(path)) || WriteFailed(ctx, path));
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

int32_t Be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(ntohl(v));
}
void PutBe32(char* p, int32_t value) {
  const uint32_t v = htonl(static_cast<uint32_t>(value));
  std::memcpy(p, &v, 4);
}

// Copies the backup `from` into `to` without its logically deleted records
// and with the others numbered 1, 2, ... in order. The number of records
// kept goes to `kept`. False when the backup is not whole, or `to` could not
// be written (with the run's warning).
bool RenumberBackup(const kavroa::KavroaCtx* ctx, const std::string& from, const std::string& to, int& kept) {
  kept = 0;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string data;
  {
    char buf[1 << 16];
    ssize_t n;
    while ((n = kavroa::work::ReadSome(in, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    ::close(in);
    if (n < 0) return false;
  }
  if (data.size() < static_cast<size_t>(kavro_01::kControlRecordSize)) return false;
  std::string out = data.substr(0, kavro_01::kControlRecordSize);
  size_t pos = kavro_01::kControlRecordSize;
  while (pos < data.size()) {
    if (data.size() - pos < static_cast<size_t>(kavro_01::kLeaderSize)) return false;
    const int32_t length = Be32(&data[pos + 4]);
    if (length < kavro_01::kLeaderSize || static_cast<size_t>(length) > data.size() - pos) return false;
    const int32_t status = Be32(&data[pos + 28]);
    if ((status & kStatusDeleted) == 0) {
      const size_t at = out.size();
      out.append(data, pos, static_cast<size_t>(length));
      PutBe32(&out[at], ++kept);
    }
    pos += static_cast<size_t>(length);
  }
  PutBe32(&out[4], kept + 1);  // the next MFN of the control record
  const int fd = kavroa::work::CreateNew(to);
  if (fd < 0) return WriteFailed(ctx, to);
  bool ok = (utils::WriteFully(fd, out.data(), out.size()) && ::fdatasync(fd) == 0) || WriteFailed(ctx, to);
  if (::close(fd) != 0 && ok) ok = WriteFailed(ctx, to);
  return ok;
}

// The number of records in a backup: its leaders, walked by their lengths
// after the control record.
int64_t BackupRecords(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  int64_t records = 0;
  for (off_t pos = kavro_01::kControlRecordSize; size - pos >= kavro_01::kLeaderSize; ++records) {
    char leader[8];
    if (::pread(fd, leader, sizeof leader, pos) != static_cast<ssize_t>(sizeof leader)) break;
    const int32_t length = Be32(leader + 4);
    if (length < kavro_01::kLeaderSize) break;
    pos += length;
  }
  ::close(fd);
  return records;
}

// After a failed restore: whether it had begun to put the new files in
// place (its commit marker is there, or the master file was replaced).
bool SwitchBegan(const std::string& base, const struct stat& before) {
  struct stat now {};
  return utils::PathUtil::IsFile(base + kavro_32::kExtSwitchMarker) || ::stat((base + ".mst").c_str(), &now) != 0 ||
         now.st_dev != before.st_dev || now.st_ino != before.st_ino;
}

}  // namespace

int KavroReorgIf(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  // The catalogue and its companion are held from before the first dump to
  // after the last load: a write between a dump and its load would be in
  // the records and in no index, and a catalogue's write sends words into
  // the companion's index too.
  kavro_32::JobHold hold(kavro_32::kJobReorganisation);
  const int held = run.Hold(hold);
  Protocol& protocol = run.protocol();
  protocol.Line("ReorgIf");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(run)) return protocol.End(kFileError);
  ProcLog log(run.folders(), run.name(), "ReorgIf");
  StageLog stages(maint, log);
  const std::string link = run.folders().work + run.name() + Pid();
  TKavroSpace* space = run.space();
  if (held != kOk) return DumpRefused(protocol, space);
  std::string error;
  auto rebuild = [&](TKavroSpace* s) {
    ::unlink(link.c_str());
    maint->mode = 3;  // the load joins the hold for its run
    int code = kavroa::KavroLnk_Creat(maint, s, link, false, 0, 0, error);
    if (code == kOk && run.StopRequested()) code = kStoppedByUser;
    if (code == kOk) {
      error.clear();
      // The dump holds the index, not the records: a record written without
      // index update stays marked for the index update it still needs.
      code = kavroa::KavroLnk_Load(maint, s, link, false, kavroa::LinkSource::kDump);
    }
    return code;
  };
  int code = rebuild(space);
  if (code == kOk && space->isPlus && space->ftSpace && space->ftSpace->isFtCompanion) code = rebuild(space->ftSpace);
  ::unlink(link.c_str());
  if (code != kOk) DumpError(protocol, error);
  return protocol.End(code);
}

int KavroExportIf(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  // The two dumps are of one moment: the companion's text postings name
  // the catalogue's records, whose terms the catalogue's dump holds.
  kavro_32::JobHold hold(kavro_32::kJobDump);
  const int held = run.Hold(hold);
  Protocol& protocol = run.protocol();
  protocol.Line("ExportIf");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(run)) return protocol.End(kFileError);
  ProcLog log(run.folders(), run.name(), "ExportIf");
  StageLog stages(maint, log);
  const std::string base = run.folders().work + run.name();
  TKavroSpace* space = run.space();
  if (held != kOk) return DumpRefused(protocol, space);
  std::string error;
  int code = kavroa::KavroLnk_Creat(maint, space, base + ".lk1", true, 0, 0, error);
  if (code == kOk && space->isPlus && space->ftSpace && space->ftSpace->isFtCompanion)
    code = kavroa::KavroLnk_Creat(maint, space->ftSpace, base + "--text.lk1", false, 0, 0, error);
  if (code != kOk) DumpError(protocol, error);
  return protocol.End(code);
}

int KavroReorgMf(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  // The catalogue and its companion are held from before the first backup
  // to after the last restore: a write between a backup and its restore
  // would be thrown away by the restore.
  kavro_32::JobHold hold(kavro_32::kJobReorganisation);
  const int held = run.Hold(hold);
  Protocol& protocol = run.protocol();
  protocol.Line("ReorgMf");
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(run)) return protocol.End(kFileError);
  ProcLog log(run.folders(), run.name(), "ReorgMf");
  StageLog stages(maint, log);
  // Refused as the backup refuses a database it may not hold.
  if (held != kOk) return protocol.End(kDbLocked);
  const std::string backup = run.folders().work + run.name() + Pid() + ".bkp";
  TKavroSpace* space = run.space();
  bool keep = false;  // a restore that failed after its switch began
  auto rewrite = [&](TKavroSpace* s) {
    ::unlink(backup.c_str());
    int code = kavroa::KavroCreateBKP(maint, s, backup.c_str());
    if (code == kOk && run.StopRequested()) code = kStoppedByUser;
    if (code != kOk) return code;
    const int64_t records = BackupRecords(backup);
    const std::string base = s->mstPath ? s->mstPath : "";
    struct stat before {};  // what the switch replaces; zeros make any failure keep the backup
    (void)::stat((base + ".mst").c_str(), &before);
    code = kavroa::KavroRestoreBKP(maint, s, backup.c_str());
    // A restore that fails before its switch changed nothing; after the
    // switch began, the backup is the copy of the records the operator
    // can still turn to.
    if (code != kOk) {
      keep = SwitchBegan(base, before);
      return code;
    }
    log.Count(s == space ? "rewritten" : "FTDB. rewritten", records);
    return code;
  };
  int code = rewrite(space);
  if (code == kOk && !run.StopRequested() && space->isPlus && space->ftSpace && space->ftSpace->isFtCompanion)
    code = rewrite(space->ftSpace);
  if (code == kOk && run.StopRequested()) code = kStoppedByUser;
  if (keep) {
    protocol.Line("Backup file kept: " + LineText(backup));
  } else {
    ::unlink(backup.c_str());
  }
  return protocol.End(code);
}

int KavroReorgExMf(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  // The catalogue and its companion are held from before the export to
  // after the switch: a write after the export would be in no file the
  // switch puts in place.
  kavro_32::JobHold hold(kavro_32::kJobReorganisation);
  const int held = run.Hold(hold);
  Protocol& protocol = run.protocol();
  protocol.Line("ReorgExMf");
  TKavroSpace* space = run.space();
  if (held != kOk) {
    protocol.Line("Database locked");
    return protocol.End(kDbLocked);
  }
  kavroa::KavroaCtx* maint = run.maint();
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(run)) return protocol.End(kFileError);
  ProcLog log(run.folders(), run.name(), "ReorgExMf");
  StageLog stages(maint, log);
  const std::string stem = run.folders().work + run.name() + Pid();
  const std::string exchange = stem + ".txt";
  const std::string snapshot = stem + ".bkp";
  const std::string prepared = stem + ".rex";
  auto removeWork = [&] {
    ::unlink(exchange.c_str());
    ::unlink(snapshot.c_str());
    ::unlink(prepared.c_str());
  };

  // 1. The exchange file: every live record, counted, synced.
  const int fd = kavroa::work::CreateNew(exchange);
  if (fd < 0) {
    WriteFailed(maint, exchange);
    protocol.Line("File not created: " + LineText(exchange));
    return protocol.End(kFileError);
  }
  const int highest = kavro_32::Kavromaxmfn(space) - 1;
  int exported = 0;
  int code = kOk;
  for (int mfn = 1; mfn <= highest && code == kOk; ++mfn) {
    if (run.StopRequested()) {
      code = kStoppedByUser;
      break;
    }
    log.Progress(mfn - 1, highest);
    const int read = kavro_32::KavroRecord(space, 0, mfn);
    if (read == kRecordDeleted || read == kRecordPhysDeleted) continue;
    if (read != kOk && read != kRecordLocked) {
      protocol.Line("Record " + std::to_string(mfn) + ": Error read record.");
      code = read;
      break;
    }
    std::string why;
    code = kavroa::RecTextWrite(space, 0, kavroa::EncodingOption::UTF8, false, space->isPlus, fd, &why);
    if (code == kFileError) WriteFailed(maint, exchange);
    if (code != kOk) protocol.Line("Record " + std::to_string(mfn) + " not exported " + LineText(why));
    else ++exported;
  }
  if (code == kOk && ::fdatasync(fd) != 0) code = kavroa::work::WriteFailed(maint, exchange, kFileError);
  if (::close(fd) != 0 && code == kOk) code = kavroa::work::WriteFailed(maint, exchange, kFileError);
  log.Count("exported", exported);
  if (code != kOk) {
    removeWork();
    return protocol.End(code);
  }

  // 2. The new catalogue, prepared from a snapshot of the live records.
  int kept = 0;
  code = kavroa::KavroCreateBKP(maint, space, snapshot.c_str());
  if (code == kOk && !RenumberBackup(maint, snapshot, prepared, kept)) code = kFileError;
  if (code == kOk && kept != exported) {
    // Records changed between the export and the snapshot: nothing is
    // switched on a file that does not hold them.
    protocol.Line("Records changed during the export");
    code = kFileError;
  }
  if (code == kOk && run.StopRequested()) code = kStoppedByUser;
  if (code != kOk) {
    removeWork();
    return protocol.End(code);
  }

  // 3. The switch: committed by the marker, completed here or at the next
  // opening.
  const std::string marker = std::string(space->mstPath) + kavro_32::kExtReorgCommit;
  utils::NamedMutexGuard guard;
  if (!kavro_32::AcquireReorgSwitchMutex(space, guard, run.wait())) {
    app::WarnMutexRefused(ctx, run.name(), guard.Get(), guard.Get().IsCreated());
    removeWork();
    return protocol.End(kDbLocked);
  }
  if (!WriteDurable(maint, marker, prepared + "\n")) {
    protocol.Line("File not created: " + LineText(marker));
    removeWork();
    return protocol.End(kFileError);
  }
  code = kavro_32::PerformReorgSwitch(space, prepared, run.wait());
  if (code != kOk) {
    // The records are in the exchange file and the prepared backup; the
    // next opening completes the switch from the latter.
    protocol.Line("Exchange file kept: " + LineText(exchange));
    return protocol.End(code);
  }
  ::unlink(marker.c_str());
  kavro_32::SyncFolderOf(marker);
  log.Count("imported", kept);
  removeWork();
  protocol.End(kOk);
  protocol.Line("Dictionary rebuild is required");
  return kOk;
}

}  // namespace kavro_server_proc
