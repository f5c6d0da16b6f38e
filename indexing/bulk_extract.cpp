// Term extraction of a whole database into a link file, in the calling
// process or in worker processes over MFN slices.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "app_context.h"
#include "Lists.h"
#include "file_layer.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "work_files.h"
#include "record_index.h"

namespace kavroa {

namespace {

// Lines are gathered and written in portions of about this many bytes.
constexpr size_t kFlushBytes = 1 << 20;

struct WorkArea {
  recif::RecIfContext rc;
  bool ok = false;
  explicit WorkArea(app::KavroAppContext* app) { ok = recif::IfUpdateGetMem_new(&rc, app); }
  ~WorkArea() {
    if (ok) recif::IfUpdateFreeMem_new(&rc);
  }
};

struct Counts {
  int64_t records = 0;
  int64_t postings = 0;
  int64_t failed = 0;  // records whose field-selection lines failed
};

// A link file being written: its descriptor and name.
struct LinkOut {
  int fd = -1;
  std::string path;
};

// A write or close of a link file that failed: the run's warning, and -516
// when the disk is full, else -111.
int LinkWriteFailed(const KavroaCtx* ctx, const std::string& path) {
  return work::WriteFailed(ctx, path, work::WriteFailureCode(kExtractFailed));
}

// Writes the gathered lines to the link file and empties them; 0 or the
// failure's code.
int Flush(const KavroaCtx* ctx, const LinkOut& file, std::string& lines) {
  if (!lines.empty() && !utils::WriteFully(file.fd, lines.data(), lines.size()))
    return LinkWriteFailed(ctx, file.path);
  lines.clear();
  return kOk;
}

// Closes a link file; `rc` when it was not 0 already, else 0 or the code of
// a failed close.
int Close(const KavroaCtx* ctx, const LinkOut& file, int rc) {
  if (file.fd >= 0 && ::close(file.fd) != 0 && rc == kOk) return LinkWriteFailed(ctx, file.path);
  return rc;
}

// Extracts MFNs first..last of the space into `out` (the full-text lines
// into `ft` when its descriptor is set). 0; -111 stopped or a failed write
// (-516 when the disk is full).
int ExtractRange(KavroaCtx* ctx, TKavroSpace* space, int shelf, int first, int last, const LinkOut& out,
                 const LinkOut& ft, bool noFullText, std::vector<int32_t>* ftRecords, Counts& counts) {
  const int ftFd = ft.fd;
  WorkArea area(space->app);
  if (!area.ok) return kNoMemory;
  const int words = space->isPlus ? 8 : 4;
  std::string lines, ftLines;
  lines.reserve(kFlushBytes + 4096);
  recif::RecIfContext& rc = area.rc;
  recif::KavroaRecTermParams params;
  params.methodFilter = ctx->methodFilter;
  // PDF documents of method 9 put the link lines of their pages there too.
  params.linkFile = ftFd;
  // Without full text no document is extracted and no full-text word kept.
  params.skipFullText = noFullText;
  const bool withParams = ftFd >= 0 || noFullText || params.methodFilter != 0;
  for (int mfn = first; mfn <= last; ++mfn) {
    if (kavro_32::KavroRecord(space, shelf, mfn) != kOk) continue;  // deleted or unreadable
    rc.fstError = 0;
    rc.documentError = 0;
    rc.newTerms->Clear();
    rc.postings->Clear();
    rc.ftNewTerms->Clear();
    rc.ftPostings->Clear();
    if (withParams)
      recif::MyKavroRecTerm(&rc, space, shelf, rc.newTerms, rc.ftNewTerms, rc.postings, rc.ftPostings, false,
                            &params);
    else
      recif::MyKavroRecTerm(&rc, space, shelf, rc.newTerms, rc.postings, false);
    if (rc.fstError != kOk) {
      // Incomplete terms are not the record's terms: leave it out and say so.
      ++counts.failed;
      Protocol(ctx, "record " + std::to_string(mfn) + " not indexed: field-selection line failed (" +
                        std::to_string(rc.fstError) + ")");
    } else {
      for (int i = 0; i < rc.newTerms->GetCount(); ++i) {
        const char* term = rc.newTerms->Get(i);
        if (term == nullptr || *term == '\0') continue;
        AppendLinkLine(lines, rc.postings->Get(rc.newTerms->GetNumObject(i)), words, false, term);
        ++counts.postings;
      }
      if (ftFd >= 0) {
        // Full-text lines always carry eight signed words.
        for (int i = 0; i < rc.ftNewTerms->GetCount(); ++i) {
          const char* term = rc.ftNewTerms->Get(i);
          if (term == nullptr || *term == '\0') continue;
          AppendLinkLine(ftLines, rc.ftPostings->Get(rc.ftNewTerms->GetNumObject(i)), 8, true, term);
        }
        // A record whose document was not extracted stays marked (its MFN
        // negated): its full text is not in the index being built.
        if (ftRecords) ftRecords->push_back(rc.documentError == kOk ? mfn : -mfn);
      }
    }
    ++counts.records;
    int written = lines.size() >= kFlushBytes ? Flush(ctx, out, lines) : kOk;
    if (written == kOk && ftLines.size() >= kFlushBytes) written = Flush(ctx, ft, ftLines);
    if (written != kOk) return written;
    if (app::CheckStopProcess(ctx->app)) return kExtractFailed;
  }
  const int written = Flush(ctx, out, lines);
  return written != kOk ? written : Flush(ctx, ft, ftLines);
}

// Marks the full text of the extracted records as actualised, and that of
// the records whose document was not extracted (negated MFNs) as not
// actualised, so that the actualisation does them later: only after the
// whole extraction succeeded.
void MarkFullText(TKavroSpace* space, const std::vector<int32_t>& records) {
  for (int32_t mfn : records) kavro_32::KavroSetFullTextActualizedBitTime(space, mfn < 0 ? -mfn : mfn, mfn > 0, 50);
}

bool WithFullText(const KavroaCtx* ctx, const TKavroSpace* space) { return ctx->fullText && space->isPlus; }

// Appends the file `from` to the link file `out`; 0 or the failure's code.
int AppendFile(const KavroaCtx* ctx, const std::string& from, const LinkOut& out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return kFileError;
  std::vector<char> buf(1 << 20);
  int rc = kOk;
  for (;;) {
    const ssize_t n = work::ReadSome(in, buf.data(), buf.size());
    if (n < 0) rc = kFileError;
    if (n <= 0) break;
    if (!utils::WriteFully(out.fd, buf.data(), static_cast<size_t>(n))) {
      rc = LinkWriteFailed(ctx, out.path);
      break;
    }
  }
  ::close(in);
  return rc;
}

struct SpaceCloser {
  void operator()(TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

// A space of its own on the database of `like` (workers must not share the
// parent's descriptors and their file positions). The extraction reads no
// term: an inverted file that a rebuild makes anew because it cannot be
// read stays closed here too.
std::unique_ptr<TKavroSpace, SpaceCloser> Reopen(TKavroSpace* like) {
  std::unique_ptr<TKavroSpace, SpaceCloser> sp(kavro_32::Kavroinit(like->app));
  if (!sp || like->mstPath == nullptr || like->trmPath == nullptr) return nullptr;
  if (kavro_32::Kavroinitmst_mode(sp.get(), like->mstPath, 7, backup::kModeReadDenyNone, true) != kOk) return nullptr;
  if (kavro_32::KavroInitTermToRemake(sp.get(), like->trmPath) != kOk) return nullptr;
  const char* fst = like->fstName ? like->fstName : like->mstPath;
  const char* stw = like->stwName ? like->stwName : like->mstPath;
  kavro_32::KavroInitInvContext(sp.get(), fst, stw, nullptr, nullptr, like->deflex);
  if (like->isFtCompanion) {
    sp->isFtCompanion = true;
    sp->isPlus = true;
  }
  return sp;
}

void ReportDone(KavroaCtx* ctx, const Counts& c, int total, std::chrono::steady_clock::time_point t0) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char buf[200];
  std::snprintf(buf, sizeof buf, "extraction: %lld of %d records, %lld postings, %.2f s", (long long)c.records, total,
                (long long)c.postings, secs);
  Protocol(ctx, buf);
}

}  // namespace

void WorkerSlice(int last, int workers, int i, int& first, int& lastOfSlice) {
  const int m = workers > 0 ? last / workers : 0;
  first = (i - 1) * m + 1;
  lastOfSlice = i == workers ? last : i * m;
}

int KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, int shelf, const std::string& base, bool noFullText) {
  if (ctx == nullptr || space == nullptr || space->mst == nullptr) return kExtractFailed;
  const auto t0 = std::chrono::steady_clock::now();
  ctx->isChild = false;
  ctx->firstMfn = ctx->lastMfn = -1;
  work::DbLock lock(space, ctx->lockWait);
  if (ctx->mode == 0 || ctx->mode == 1) {
    if (lock.Take() != kOk) return kDbLocked;
  }
  const LinkOut out{work::CreateNew(base + ".ln1"), base + ".ln1"};
  if (out.fd < 0) {
    Protocol(ctx, "link file not created: " + out.path);
    return work::WriteFailed(ctx, out.path, kExtractFailed);
  }
  // A dependency-compiled XPFT table is made again from the current lines.
  if (space->app != nullptr && space->app->xpftEnabled && space->xpftFst) space->xpftFst.reset();
  LinkOut ft;
  if (WithFullText(ctx, space) && !noFullText) {
    ft = LinkOut{work::CreateNew(base + "--text.ln1"), base + "--text.ln1"};
    if (ft.fd < 0) {
      work::WriteFailed(ctx, ft.path, kExtractFailed);
      ::close(out.fd);
      ::unlink(out.path.c_str());
      Protocol(ctx, "link file not created: " + ft.path);
      return kExtractFailed;
    }
  }
  const int last = kavro_32::Kavromaxmfn(space) - 1;
  Counts counts;
  std::vector<int32_t> ftRecords;
  int rc = ExtractRange(ctx, space, shelf, 1, last, out, ft, noFullText, &ftRecords, counts);
  rc = Close(ctx, ft, Close(ctx, out, rc));
  if (rc != kOk) {
    Protocol(ctx, "extraction ended with " + std::to_string(rc));
    ::unlink(out.path.c_str());  // a part of the records is no link file
    if (ft.fd >= 0) ::unlink(ft.path.c_str());
  } else {
    MarkFullText(space, ftRecords);
  }
  ReportDone(ctx, counts, last, t0);
  // A complete build keeps the lock for the sort and the load.
  if (rc == kOk && ctx->mode == 0) lock.Keep();
  return rc;
}

int ExtractSlice(KavroaCtx* ctx, TKavroSpace* space, const std::string& base, int i, bool noFullText) {
  if (ctx == nullptr || space == nullptr || space->mst == nullptr) return kExtractFailed;
  int first = ctx->firstMfn, last = ctx->lastMfn;
  if (first < 1) first = 1;
  if (last < 0) last = kavro_32::Kavromaxmfn(space) - 1;
  const bool fullText = WithFullText(ctx, space) && !noFullText;
  const std::string n = std::to_string(i);
  const LinkOut out{work::CreateNew(base + "_multi" + n + ".ln1"), base + "_multi" + n + ".ln1"};
  if (out.fd < 0) return work::WriteFailed(ctx, out.path, kExtractFailed);
  LinkOut ft;
  if (fullText) {
    ft = LinkOut{work::CreateNew(base + "--text_multi" + n + ".ln1"), base + "--text_multi" + n + ".ln1"};
    if (ft.fd < 0) {
      work::WriteFailed(ctx, ft.path, kExtractFailed);
      ::close(out.fd);
      return kExtractFailed;
    }
  }
  Counts c;
  std::vector<int32_t> records;
  int r = ExtractRange(ctx, space, 0, first, last, out, ft, noFullText, &records, c);
  r = Close(ctx, ft, Close(ctx, out, r));
  if (r == kOk && fullText) {
    // The records whose full text the driver marks once every slice succeeded.
    r = work::WriteNewFile(ctx, base + "_multi" + n + ".mfn", records.data(), records.size() * sizeof(int32_t),
                           kExtractFailed);
  }
  return r;
}

int Multi_KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, const std::string& /*dbPath*/, const std::string& base) {
  return Multi_KavroRecTerms(ctx, space, 0, base, false, false, false);
}

int Multi_KavroRecTerms(KavroaCtx* ctx, TKavroSpace* space, int shelf, const std::string& base, bool noFullText,
                        bool /*cells*/, bool companion) {
  if (ctx == nullptr) return kExtractFailed;
  if (ctx->mode == 2) {
    // Every sort worker would write the same sorted file: one is started.
    ctx->isChild = true;
    const int rc = work::RunWorkers(ctx, 1, 1, [&](int) { return work::SortNamedFile(ctx); });
    ctx->isChild = false;
    return rc;
  }
  if (space == nullptr) return kExtractFailed;
  // With the companion switch the workers work on the full-text companion.
  TKavroSpace* source = companion && !space->isFtCompanion ? space->ftSpace : space;
  if (source == nullptr || source->mst == nullptr) return companion ? kWorkerFailed : kExtractFailed;
  const int workers = ctx->processCount;
  if (workers < 2 && !companion) return KavroRecTerms(ctx, space, shelf, base, noFullText);
  const auto t0 = std::chrono::steady_clock::now();
  work::DbLock lock(space, ctx->lockWait);
  if (ctx->mode == 0 || ctx->mode == 1) {
    if (lock.Take() != kOk) return kDbLocked;
  }
  work::WorkDir dir(base);
  if (!dir.ok()) return work::WriteFailed(ctx, work::DirOf(base), kExtractFailed);
  const std::string stem = dir.File("w");
  const int count = std::max(workers, 1);
  const int last = kavro_32::Kavromaxmfn(source) - 1;
  const bool fullText = WithFullText(ctx, source) && !noFullText;
  ctx->isChild = true;
  int rc = work::RunWorkers(ctx, count, count, [&](int i) {
    int first = 0, lastOfSlice = 0;
    WorkerSlice(last, count, i, first, lastOfSlice);
    ctx->firstMfn = first;
    ctx->lastMfn = lastOfSlice;
    auto own = Reopen(source);
    if (!own) return kWorkerFailed;
    return ExtractSlice(ctx, own.get(), stem, i, noFullText);
  });
  ctx->isChild = false;
  ctx->firstMfn = ctx->lastMfn = -1;
  if (rc == kOk && app::CheckStopProcess(ctx->app)) rc = kWorkerFailed;
  if (rc == kOk) {
    // Join the parts in slice order into the link file.
    const LinkOut out{work::CreateNew(base + ".ln1"), base + ".ln1"};
    if (out.fd < 0) rc = work::WriteFailed(ctx, out.path, kExtractFailed);
    for (int i = 1; rc == kOk && i <= count; ++i)
      rc = AppendFile(ctx, stem + "_multi" + std::to_string(i) + ".ln1", out);
    rc = Close(ctx, out, rc);
    if (rc == kOk && fullText) {
      const LinkOut ftOut{work::CreateNew(base + "--text.ln1"), base + "--text.ln1"};
      if (ftOut.fd < 0) rc = work::WriteFailed(ctx, ftOut.path, kExtractFailed);
      for (int i = 1; rc == kOk && i <= count; ++i)
        rc = AppendFile(ctx, stem + "--text_multi" + std::to_string(i) + ".ln1", ftOut);
      rc = Close(ctx, ftOut, rc);
    }
    if (rc != kOk) {
      Protocol(ctx, "Merge LN files error");
      ::unlink((base + ".ln1").c_str());
      ::unlink((base + "--text.ln1").c_str());
    } else if (fullText) {
      for (int i = 1; i <= count; ++i) {
        const int mf = ::open((stem + "_multi" + std::to_string(i) + ".mfn").c_str(), O_RDONLY | O_CLOEXEC);
        if (mf < 0) continue;
        std::vector<int32_t> records(static_cast<size_t>(::lseek(mf, 0, SEEK_END)) / sizeof(int32_t));
        if (work::PReadAll(mf, records.data(), records.size() * sizeof(int32_t), 0)) MarkFullText(source, records);
        ::close(mf);
      }
    }
  } else {
    Protocol(ctx, "extraction worker failed with " + std::to_string(rc));
  }
  char msg[160];
  std::snprintf(msg, sizeof msg, "extraction: %d records in %d workers, %.2f s", last, count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  Protocol(ctx, msg);
  if (rc == kOk && ctx->mode == 0) lock.Keep();
  return rc;
}

}  // namespace kavroa
