// The fixture of the tests of the maintenance runs: the common scratch
// folder and context, with databases opened on three shelves, a
// maintenance context for the runs, and a stop request that never outlives
// its test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DatabaseTest.h"
#include "TestDatabase.h"
#include "app_context.h"
#include "run_settings.h"

namespace maint {

using kavrotest::AppPtr;
using kavrotest::SpacePtr;

using kavrotest::Fields;
using kavrotest::FillShelf;
using kavrotest::ShelfFields;
using testutil::ReadFile;

struct MaintCtxCloser {
  void operator()(kavroa::KavroaCtx* c) const { kavroa::KavroA_close(c); }
};

// Waits for the child that runs one round of a kill test. Round 0 lets it
// finish and measures how long a whole run takes (spanUs); every later
// round kills it at a random moment of that span or a little after.
inline void FinishOrKill(pid_t child, int round, std::mt19937& rng, long& spanUs) {
  int status = 0;
  if (round == 0) {
    const auto start = std::chrono::steady_clock::now();
    ::waitpid(child, &status, 0);
    spanUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  } else {
    ::usleep(static_cast<useconds_t>(rng() % (spanUs + spanUs / 4 + 1)));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
}

class MaintTest : public kavrotest::DatabaseTest {
 protected:
  void TearDown() override { app::StopProcess = 0; }

  // Makes the maintenance context of the runs (mctx_), which waits a
  // second for a database's lock.
  void MakeMaintCtx() {
    mctx_.reset(kavroa::KavroA_init(ctx_.get()));
    ASSERT_TRUE(mctx_);
    mctx_->lockWait = 1;
  }

  SpacePtr Open(const std::string& path, int shelves = 3) {
    SpacePtr sp = DatabaseTest::Open(path, shelves);
    EXPECT_TRUE(sp) << path;
    return sp;
  }
  // Writes a new record with the fields; returns its MFN.
  int AddRecord(kavro_01::TKavroSpace* sp, const Fields& fields) {
    const int mfn = kavrotest::AddRecord(sp, fields);
    EXPECT_GT(mfn, 0);
    return mfn;
  }

  std::unique_ptr<kavroa::KavroaCtx, MaintCtxCloser> mctx_;
};

}  // namespace maint
