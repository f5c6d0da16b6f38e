// Performs exactly one write with index update on a catalogue of
// crash_fixture.h, as a separate process, so that a test can kill it at any
// of its writes (see crash_shim.c).
//
//   crash_driver <db path> rewrite <mfn> <gen>   record mfn becomes (mfn, gen)
//   crash_driver <db path> new <mfn> <gen>       a new record (mfn, gen)
//   crash_driver <db path> reindex <mfn>         index update of record mfn
//
// Exit status 0 when the call and its index update returned 0; 3 when the
// database does not open; 4 when the call failed (its codes on stderr);
// 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestPrefix.h"
#include "crash_fixture.h"

int main(int argc, char** argv) {
  testutil::AdoptParentPrefix();  // the shared objects of the test that started it
  if (argc < 4) return 2;
  const std::string path = argv[1], op = argv[2];
  const int mfn = std::atoi(argv[3]);
  const int gen = argc > 4 ? std::atoi(argv[4]) : 0;
  int status = 0;
  {
    crashfx::AppPtr app = crashfx::MakeApp();
    crashfx::SpacePtr sp = crashfx::OpenSpace(app.get(), path);
    if (!sp) return 3;
    crashfx::WriteResult r;
    if (op == "rewrite") {
      r = crashfx::RewriteRecord(sp.get(), mfn, gen);
    } else if (op == "new") {
      r = crashfx::AddRecord(sp.get(), mfn, gen);
    } else if (op == "reindex") {
      r.rc = kavro_32::KavroRecIfUpdateTime(sp.get(), 0, mfn, 5);
    } else {
      return 2;
    }
    if (!r.ok()) {
      std::fprintf(stderr, "%s %d: result %d, write %d, index %d\n", op.c_str(), mfn, r.rc, r.write, r.index);
      status = 4;
    }
  }
  return status;
}
