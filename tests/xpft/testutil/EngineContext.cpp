/*
 * Builds a real database once per program and opens contexts of the engine over it, so that the
 * engine can face the same R1 data as the in-memory context. R1DatabasePath writes the records,
 * OpenEngineDb makes an application and space for a path, and MakeEngineR1Context reads record 123
 * before handing both to the context. Failures on the way throw std::runtime_error.
 */
#include "testutil/EngineContext.h"

#include <stdexcept>

#include "TempDir.h"
#include "app_context.h"
#include "fields.h"
#include "formatter.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/Fixtures.h"
#include "Xpft.h"

namespace xpft {
namespace test {

// The static is filled on the first call; if the lambda throws, it stays unset and the next call
// tries again.
const std::string& R1DatabasePath() {
  static testutil::TempDir dir;
  static const std::string path = [] {
    const std::string p = testdb::CreateDb(dir.path(), "books");
    testdb::AppPtr app = testdb::MakeApp();
    testdb::SpacePtr space = testdb::OpenDb(app.get(), p, 1);
    if (!space) throw std::runtime_error("cannot open " + p);
    const TestRecord r1 = R1Record();
    for (int mfn = 1; mfn < 200; ++mfn) {
      const testdb::Fields fields =
          mfn == r1.mfn ? testdb::Fields(r1.fields.begin(), r1.fields.end()) : testdb::Fields{{1, std::to_string(mfn)}};
      // Each new record must get the loop counter as its MFN, or record 123 would not be the
      // fixture.
      if (testdb::AddRecord(space.get(), fields) != mfn) throw std::runtime_error("cannot write record");
    }
    // Three more versions of record 123.
    for (int i = 0; i < 3; ++i) {
      // Each turn reads the record into shelf 0 and writes it back, which adds a version: 1 + 3 =
      // 4.
      if (kavro_32::KavroRecord(space.get(), 0, r1.mfn) != kOk ||
          kavro_32::KavroRecUpdate0(space.get(), 0, false, true) != kOk) {
        throw std::runtime_error("cannot rewrite record");
      }
    }
    return p;
  }();
  return path;
}

// EngineParts is the first base, so the space exists before Kavro64Context takes its pointer and
// is released after that base is destroyed.
EngineContext::EngineContext(EngineParts parts) : EngineParts(std::move(parts)), Kavro64Context(space.get()) {}

EngineParts OpenEngineDb(const std::string& path, int cacheMode) {
  EngineParts parts;
  parts.app = testdb::MakeApp();
  InstallRuntimeServices(parts.app.get());
  fmt_64::InstallFormatServices(parts.app.get());
  parts.app->xpftCacheMode = cacheMode;
  parts.space = testdb::OpenDb(parts.app.get(), path, 5);
  if (!parts.space) throw std::runtime_error("cannot open " + path);
  return parts;
}

std::unique_ptr<EngineContext> MakeEngineR1Context(int cacheMode, bool updatesAllowed) {
  EngineParts parts = OpenEngineDb(R1DatabasePath(), cacheMode);
  parts.app->xpftUpdate = updatesAllowed;
  // The record must be on shelf 0 before the parts are moved into the context.
  if (kavro_32::KavroRecord(parts.space.get(), 0, R1Record().mfn) != kOk) {
    throw std::runtime_error("cannot read record 123");
  }
  return std::make_unique<EngineContext>(std::move(parts));
}

}  // namespace test
}  // namespace xpft
