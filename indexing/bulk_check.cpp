// Reading a loaded inverted file back before it is switched in: every term
// and every list through the engine's own reader, against what the load
// gave the files. A load that wrote lists which do not read back as they
// were given fails here, and the index it would have replaced stays.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TextHelpers.h"
#include "app_context.h"
#include "bulk_build.h"
#include "bulk_loader.h"
#include "inv_format.h"
#include "postings.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

namespace kavroa {

namespace {

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

constexpr int kBatch = 4096;          // postings taken from the reader at once
constexpr int64_t kStopEvery = 1024;    // terms between two looks at a stop request
constexpr int64_t kStretch = 8 << 20;  // bytes of lists read between two openings of the files
int64_t g_stretch = kStretch;

}  // namespace

void SetReadBackStretchForTesting(int64_t bytes) { g_stretch = bytes > 0 ? bytes : kStretch; }

int ReadBackCheck(KavroaCtx* ctx, const std::string& base, bool plus, const LoadSummary& expected) {
  auto fail = [&](const std::string& why) {
    Protocol(ctx, "index not read back as loaded: " + why);
    errno = EIO;
    return work::WriteFailed(ctx, base + kavro_01::kExtIfp, kFileError);
  };
  const auto t0 = std::chrono::steady_clock::now();
  // A context of its own: no hook of the host's stands between the walk
  // and the files.
  std::unique_ptr<app::KavroAppContext, AppCloser> app(app::kavro_app_init());
  if (!app) return kNoMemory;
  std::unique_ptr<TKavroSpace, SpaceCloser> sp(kavro_32::Kavroinit(app.get()));
  if (!sp) return kNoMemory;
  auto open = [&] {
    const int rc = kavro_32::Kavroinitterm(sp.get(), base.c_str());
    sp->isPlus = plus;
    return rc;
  };
  int rc = open();
  if (rc == kNoMemory) return rc;
  if (rc != kOk) return fail("not opened (" + std::to_string(rc) + ")");
  const int words = plus ? 8 : 4;
  int64_t stretch = 0;  // bytes of lists read since the files were opened

  std::vector<kavro_01::TifpItemPosting> got(kBatch);
  LoadSummary seen;
  std::string last;
  char term[kavro_01::kInvTermBufSize] = {};
  kavro_32::DictionaryFaultWatch watch(sp.get());
  int step = kavro_32::KavrofindForWalk(sp.get(), term);
  while ((step == kOk || step == kTermNotFound) && term[0] != '\0') {
    if (seen.terms % kStopEvery == 0 && app::CheckStopProcess(ctx->app)) return kStageStopped;
    const std::string_view t(term);
    if (seen.terms > 0 && backup::keycmpUtf8(t.data(), last.data(), static_cast<int>(t.size()),
                                             static_cast<int>(last.size())) < 0)
      return fail("Key=" + std::string(t) + " after Key=" + last);
    ListDigest list(t, words);
    const int n = kavro_32::Kavronposts(sp.get());
    int64_t read = 0;
    for (int k; (k = kavro_32::Kavronxtposts(sp.get(), got.data(), kBatch)) > 0;) {
      for (int i = 0; i < k; ++i) list.Add(got[static_cast<size_t>(i)]);
      read += k;
    }
    if (watch.Fault() != 0 || read != n)
      return fail("Key=" + std::string(t) + ", " + std::to_string(read) + " of " + std::to_string(n) +
                  " postings read" + (watch.Fault() != 0 ? " (code " + std::to_string(watch.Fault()) + ")" : ""));
    ++seen.terms;
    seen.postings += read;
    seen.digest += list.End();
    last.assign(t);
    stretch += kavro_01::kIfpHeaderSize + read * kavro_01::PostingSlotSize(plus);
    step = kavro_32::Kavronxtterm(sp.get(), term);
    // The engine keeps the pages it reads, up to the cap of its cache; a
    // pass over every list needs none of them again. So the files are
    // opened afresh every few megabytes, which gives the pages back for the
    // next stretch, and the walk goes on from the term it stands on (one
    // that ends in a blank or a control byte, which a look-up would cut,
    // is passed by).
    const size_t length = std::strlen(term);
    if (step == kOk && stretch >= g_stretch && length > 0 && static_cast<unsigned char>(term[length - 1]) > ' ') {
      const std::string next(term);
      rc = open();
      if (rc == kNoMemory) return rc;
      if (rc != kOk) return fail("not opened again (" + std::to_string(rc) + ")");
      step = kavro_32::Kavrofind(sp.get(), term);
      if (step != kOk || next != term) return fail("Key=" + next + " not found again (code " + std::to_string(step) + ")");
      stretch = 0;
    }
  }
  // The walk ends past the last term (or finds none at all).
  const bool ended = step == kPastLastTerm || (term[0] == '\0' && (step == kOk || step == kTermNotFound ||
                                                                   step == kBeforeFirstTerm));
  if (!ended) return fail("Key=" + std::string(term) + " (code " + std::to_string(step) + ")");
  if (seen.terms != expected.terms || seen.postings != expected.postings)
    return fail(std::to_string(seen.terms) + " terms and " + std::to_string(seen.postings) + " postings read of " +
                std::to_string(expected.terms) + " and " + std::to_string(expected.postings) + " loaded");
  if (seen.digest != expected.digest) return fail("the postings read differ from those loaded");
  char msg[200];
  std::snprintf(msg, sizeof msg, "read back: %lld terms, %lld postings, %.2f s", static_cast<long long>(seen.terms),
                static_cast<long long>(seen.postings),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  Protocol(ctx, msg);
  return kOk;
}

}  // namespace kavroa
