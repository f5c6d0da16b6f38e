// Dumping an inverted file back into a (sorted) link file.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "FdIO.h"
#include "app_context.h"
#include "inv_format.h"
#include "job_hold.h"
#include "locks.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "work_files.h"

namespace kavroa {

namespace {

void AddError(std::string& error, const std::string& message) {
  if (!error.empty()) error += "\r\n";
  error += message;
}

// Moves a posting into the numbering of the database it is merged into.
void Shift(kavro_01::TifpItemPosting& p, bool companion, int s1, int s2) {
  if (companion) {
    if (s1 > 0 && s2 > 0) {
      p.mfn += static_cast<uint32_t>(s2);
      p.tag += static_cast<uint32_t>(s2);
      p.occ += static_cast<uint32_t>(s1);
    }
  } else if (s1 > 0) {
    p.mfn += static_cast<uint32_t>(s1);
  }
}

}  // namespace

int KavroLnk_Creat(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells, int shift,
                   int secondShift, std::string& error) {
  return KavroLnk_Creat(ctx, space, path, cells, shift, secondShift, error, 4);
}

int KavroLnk_Creat(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, bool cells, int shift,
                   int secondShift, std::string& error, int lineWords) {
  if (ctx == nullptr || space == nullptr) return kInvertedFileError;
  const int locked = kavro_32::LockedAgainst(space);
  if (locked != kOk) {
    error = "Database locked";
    return locked;
  }
  work::DbLock lock(space, ctx->lockWait, kavro_32::kJobDump);
  if (lock.Take() != kOk) {
    error = "Database locked";
    return kDbLocked;
  }
  const int fd = work::CreateNew(path);
  if (fd < 0) {
    error = "File not open: " + path;
    return work::WriteFailed(ctx, path, kInvertedFileError);
  }
  // The postings' own words; a wider line has zeros past them.
  const int words = space->isPlus ? 8 : 4;
  const int written = std::max(words, std::min(lineWords, 8));
  std::string out;
  int rc = kOk;
  char term[kavro_01::kInvTermBufSize] = {};
  // The empty term stands on the first term of the dictionary.
  int step = kavro_32::KavrofindForWalk(space, term);
  if (step != kOk && step != kTermNotFound && step != kPastLastTerm && step != kBeforeFirstTerm) {
    AddError(error, "Inverted file error (Kavrofind): " + path);
    rc = kInvertedFileError;
  }
  while (rc == kOk && (step == kOk || step == kTermNotFound) && term[0] != '\0') {
    if (app::CheckStopProcess(ctx->app)) {
      rc = kStageStopped;
      break;
    }
    const std::string current = term;
    if (cells || current[0] != '=') {
      const int init = kavro_32::Kavroinitpost(space);
      if (init == kInvertedFileError) {
        AddError(error, "Inverted file error (Kavroinitpost): " + path);
        rc = kInvertedFileError;
        break;
      }
      const int n = init == kOk ? kavro_32::Kavronposts(space) : 0;
      for (int i = 0; i < n; ++i) {
        if (kavro_32::Kavronxtpost(space) != kOk) {
          AddError(error, "error in file IFP Key=" + current);
          rc = kInvertedFileError;
          break;
        }
        uint32_t w[8] = {};
        for (int k = 0; k < words; ++k) w[k] = static_cast<uint32_t>(kavro_32::Kavroposting(space, static_cast<short>(k + 1)));
        kavro_01::TifpItemPosting p;
        std::memcpy(&p, w, sizeof p);
        Shift(p, space->isFtCompanion && words == 8, shift, secondShift);
        AppendLinkLine(out, p, written, false, current);
      }
      if (out.size() >= (1 << 20)) {
        if (!utils::WriteFully(fd, out.data(), out.size())) rc = work::WriteFailed(ctx, path, kFileError);
        out.clear();
      }
    }
    if (rc != kOk) break;
    step = kavro_32::Kavronxtterm(space, term);
  }
  // The walk ends past the last term; a step that failed ends it early, and
  // a dump cut there would load as a smaller index that says nothing of the
  // terms left out.
  if (rc == kOk && step != kOk && step != kTermNotFound && step != kPastLastTerm) {
    AddError(error, "Inverted file error (Kavronxtterm): " + path);
    rc = step == kDbLocked ? kDbLocked : kInvertedFileError;
  }
  if (rc == kOk && !out.empty() && !utils::WriteFully(fd, out.data(), out.size()))
    rc = work::WriteFailed(ctx, path, kFileError);
  if (::close(fd) != 0 && rc == kOk) rc = work::WriteFailed(ctx, path, kFileError);
  // A link file that cannot be written (a full disk) is no fault of the
  // inverted file, which the dump only reads: -400, with the run's warning
  // naming it and the reason.
  if (rc == kFileError) AddError(error, "File not written: " + path);
  if (rc == kStageStopped) AddError(error, "dump stopped");
  return rc;
}

}  // namespace kavroa
