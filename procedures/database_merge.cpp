// Merging databases: the sources' records appended to the target with
// shifted MFNs, and the inverted files merged from dumps (the target's own,
// the sources' shifted by the same amounts), sorted and loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "db_files.h"
#include "locks.h"
#include "master_file.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "maint_runs.h"
#include "procedures.h"
#include "procedure_frame.h"

namespace kavro_server_proc {

namespace {

constexpr int kSameDatabase = -500;
constexpr int kNotRenamed = -702;

bool HasCompanion(const TKavroSpace* space) {
  return space->isPlus && space->ftSpace && space->ftSpace->isFtCompanion;
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Appends the file `from` to the existing file `to`, block by block.
bool Append(const std::string& from, const std::string& to, Protocol& protocol) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    protocol.Line("file not exists: " + LineText(from));
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    protocol.Line("file not open: " + LineText(to));
    return false;
  }
  char block[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = kavroa::work::ReadSome(in, block, sizeof block);
    if (n == 0) break;
    if (n < 0 || !utils::WriteFully(out, block, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) protocol.Line("file write error: " + LineText(to));
  return ok;
}

struct Source {
  std::string name;
  SpacePtr space;
  int shift = 0;          // the catalogue's
  int fullTextShift = 0;  // the companion's, when both have one
};

}  // namespace

int KavroMergeDB(app::KavroAppContext* ctx, std::vector<std::string> sources, std::string target,
                 std::ostream& out) {
  Protocol protocol(out);
  target = backup::LowerDbName(target);
  for (std::string& s : sources) {
    s = backup::LowerDbName(s);
    if (s == target) {
      protocol.Line("Merging into same database not allowed");
      return kSameDatabase;
    }
  }
  std::vector<Source> opened;
  for (const std::string& s : sources) {
    int rc = kOk;
    Source source;
    source.name = s;
    source.space.reset(KavroOpenDb(ctx, s, out, rc));
    if (!source.space) return rc;
    opened.push_back(std::move(source));
  }
  int rc = kOk;
  SpacePtr targetSpace(KavroOpenDb(ctx, target, out, rc));
  if (!targetSpace) return rc;
  TKavroSpace* dest = targetSpace.get();
  // Records of a plain database have no GUID, which every record of a plus
  // database needs (and the other way round the GUIDs would be lost): the
  // layouts must agree.
  for (const Source& s : opened) {
    if (s.space->isPlus != dest->isPlus) {
      protocol.Line("Merging databases of different formats not allowed: " + s.name);
      return kSameDatabase;
    }
  }

  protocol.Line("MergeDb");
  ProcFolders folders;
  GetProcFolders(ctx, folders);
  MaintPtr maint(kavroa::KavroA_init(ctx));
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(ctx, folders.work, protocol)) return protocol.End(kFileError);
  ProcLog log(folders, target, "MergeDb");
  StageLog stages(maint.get(), log);
  kavroa::KavroaCtx* m = maint.get();
  m->mode = 2;
  m->fullText = dest->isPlus;
  auto stopped = [&] { return app::CheckStopProcess(ctx); };
  auto result = [&](int code) { protocol.Line("result " + std::to_string(code)); };

  const std::string base = folders.work + target;
  const std::string ftBase = base + "--text";
  const bool targetFt = HasCompanion(dest);
  int code = kOk;
  bool appended = false;  // records went into the target

  // Master files.
  for (Source& s : opened) {
    if (stopped()) {
      code = kStoppedByUser;
      break;
    }
    protocol.Line("Merging catalog " + s.name + " -> " + target);
    code = kavroa::KavroMergeMstXrf(m, s.space.get(), dest, s.shift, out);
    result(code);
    if (code != kOk) break;
    appended = true;
    if (targetFt && HasCompanion(s.space.get())) {
      protocol.Line("Merging full text " + s.name + " -> " + target);
      code = kavroa::KavroMergeMstXrf(m, s.space->ftSpace, dest->ftSpace, s.fullTextShift, out);
      result(code);
      if (code != kOk) break;
    }
    log.Count("sources merged");
  }
  bool single = code == kOk && opened.size() == 1 && opened[0].shift == 0 && opened[0].fullTextShift == 0;
  if (code == kOk && stopped()) code = kStoppedByUser;

  // The target's own dumps.
  std::string error;
  auto dumpFailed = [&](int c) {
    if (c != kOk) protocol.Line(error.empty() ? std::string("inverted file error") : LineText(error));
    return c != kOk;
  };
  if (code == kOk) {
    for (const std::string& b : {base, ftBase}) {
      ::unlink((b + ".ln1").c_str());
      ::unlink((b + ".lk1").c_str());
    }
    protocol.Line("Copying dictionary catalog " + target);
    code = kavroa::KavroLnk_Creat(m, dest, base + ".ln1", false, 0, 0, error);
    result(code);
    if (!dumpFailed(code) && targetFt && !stopped()) {
      protocol.Line("Copying dictionary full text " + target);
      code = kavroa::KavroLnk_Creat(m, dest->ftSpace, ftBase + ".ln1", false, 0, 0, error);
      result(code);
      dumpFailed(code);
    }
    if (single && (SizeOf(base + ".ln1") > 0 || (targetFt && SizeOf(ftBase + ".ln1") > 0))) single = false;
  }

  // The sources' dumps, shifted.
  bool companionSorted = false;  // a companion file to load exists
  if (code == kOk) {
    for (Source& s : opened) {
      if (stopped()) {
        code = kStoppedByUser;
        break;
      }
      TKavroSpace* source = s.space.get();
      const bool both = targetFt && HasCompanion(source);
      const std::string dump = folders.work + s.name + ".lk1";
      const std::string ftDump = folders.work + s.name + "--text.lk1";
      ::unlink(dump.c_str());
      protocol.Line("Copying dictionary catalog " + s.name);
      code = kavroa::KavroLnk_Creat(m, source, dump, false, s.shift, 0, error);
      result(code);
      if (dumpFailed(code)) break;
      if (both && !stopped()) {
        ::unlink(ftDump.c_str());
        protocol.Line("Copying dictionary full text " + s.name);
        code = kavroa::KavroLnk_Creat(m, source->ftSpace, ftDump, false, s.shift, s.fullTextShift, error);
        result(code);
        if (dumpFailed(code)) break;
      }
      if (stopped()) {
        code = kStoppedByUser;
        break;
      }
      if (single) {
        ::unlink((base + ".ln1").c_str());
        protocol.Line("Renaming terms file catalog " + dump + " -> " + base + ".lk1");
        code = ::rename(dump.c_str(), (base + ".lk1").c_str()) == 0 ? kOk : kNotRenamed;
        result(code);
        if (code == kOk && both && !stopped()) {
          ::unlink((ftBase + ".ln1").c_str());
          protocol.Line("Renaming terms file fulltext " + ftDump + " -> " + ftBase + ".lk1");
          code = ::rename(ftDump.c_str(), (ftBase + ".lk1").c_str()) == 0 ? kOk : kNotRenamed;
          result(code);
          companionSorted = code == kOk;
        }
      } else {
        protocol.Line("Merging dictionary catalog " + s.name + " -> " + target);
        const bool ok = Append(dump, base + ".ln1", protocol);
        ::unlink(dump.c_str());
        if (!ok) {
          code = kFileError;
          break;
        }
        if (both) {
          protocol.Line("Merging dictionary full text " + s.name + " -> " + target);
          const bool ftOk = Append(ftDump, ftBase + ".ln1", protocol);
          ::unlink(ftDump.c_str());
          if (!ftOk) {
            code = kFileError;
            break;
          }
        }
      }
      if (code != kOk) break;
    }
  }
  if (code == kOk && opened.empty()) single = false;

  // Sorting.
  if (code == kOk && !single) {
    if (stopped()) code = kStoppedByUser;
    if (code == kOk) {
      protocol.Line("Sorting terms catalog");
      code = kavroa::KavroLnkSort(m, base);
      result(code);
      ::unlink((base + ".ln1").c_str());
    }
    if (code == kOk && targetFt && !stopped()) {
      protocol.Line("Sorting terms fulltext");
      code = kavroa::KavroLnkSort(m, ftBase);
      result(code);
      ::unlink((ftBase + ".ln1").c_str());
      companionSorted = code == kOk;
    }
  }

  // Loading: each load locks its database for its run.
  if (code == kOk && stopped()) code = kStoppedByUser;
  if (code == kOk) {
    m->mode = 3;
    protocol.Line("Loading dictionary catalog");
    code = kavroa::KavroLnk_Load(m, dest, base, true);
    result(code);
    ::unlink((base + ".lk1").c_str());
  }
  // A single source without a companion gives the target's companion no
  // file: its index stays as it is.
  if (code == kOk && targetFt && companionSorted && !stopped()) {
    m->mode = 3;
    protocol.Line("Loading dictionary fulltext");
    code = kavroa::KavroLnk_Load(m, dest->ftSpace, ftBase, false);
    result(code);
    ::unlink((ftBase + ".lk1").c_str());
  }
  for (const std::string& b : {base, ftBase}) {
    ::unlink((b + ".ln1").c_str());
    ::unlink((b + ".lk1").c_str());
  }
  protocol.End(code);
  // The appended records wait, marked not actualised, for a rebuild.
  if (code != kOk && appended) protocol.Line("Dictionary rebuild is required");
  return code;
}

}  // namespace kavro_server_proc
