// The extraction beside the owners of the catalogue's lock word: a task
// that locks and unlocks it, a check and a reorganisation that hold the
// database while they run. The extraction writes its catalogue record
// through a task's word in one step that no unlock splits, never through a
// job's, and never sets or clears a word itself: once all have ended both
// words are clear and nothing acknowledged is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "extract_job.h"
#include "fields.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "job_hold.h"
#include "locks.h"
#include "maint_runs.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/Catalogue.h"

namespace {

using cattest::Catalogue;

enum class Owner { kTaskLocks, kCheck, kReorganisation };

struct Case {
  const char* name;
  Owner owner;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

testdb::SpacePtr OpenBooks(const Catalogue& cat, app::KavroAppContext* app) {
  testdb::SpacePtr sp = testdb::OpenDb(app, cat.path(), 3);
  if (sp) {
    kavro_32::KavroInitInvContext(sp.get(), cat.path().c_str(), cat.path().c_str(), nullptr, nullptr, false);
    const std::string ft = cat.path() + "--text/text";
    if (sp->ftSpace) kavro_32::KavroInitInvContext(sp->ftSpace, ft.c_str(), ft.c_str(), nullptr, nullptr, false);
  }
  return sp;
}

// The other side: between the writer's steps, and racing each, it takes
// the word and gives it back a few times, checks the catalogue and its
// companion, or rewrites the catalogue through a backup, until `progress`
// says the writer has ended. It ends with 0 when every call answered as a
// sound database lets it.
int RunOwner(const Catalogue& cat, Owner owner, testutil::Pipe& progress, unsigned seed) {
  testdb::AppPtr app = cat.NewApp();
  testdb::SpacePtr sp = OpenBooks(cat, app.get());
  if (!sp) return 1;
  std::unique_ptr<kavroa::KavroaCtx, void (*)(kavroa::KavroaCtx*)> maint(kavroa::KavroA_init(app.get()),
                                                                       kavroa::KavroA_close);
  std::mt19937 random(seed);
  const std::string backup = cat.exec() + "owner.bkp";
  // One turn of the owner: 0, or the code the test fails with.
  auto turn = [&]() -> int {
    switch (owner) {
      case Owner::kTaskLocks:
        for (unsigned pairs = 1 + random() % 20; pairs > 0; --pairs) {
          const int lock = kavro_32::KavroLockDBTime(sp.get(), 1);
          if (lock != kOk && lock != kDbLocked) return 2;
          for (unsigned spin = random() % 20; spin > 0; --spin) ::sched_yield();
          if (lock == kOk && kavro_32::KavroUnLockDBTime(sp.get(), 1) != kOk) return 3;
          for (unsigned spin = random() % 20; spin > 0; --spin) ::sched_yield();
        }
        return 0;
      case Owner::kCheck: {
        std::string message;
        for (kavro_01::TKavroSpace* checked : {sp.get(), sp->ftSpace}) {
          const int rc =
              kavroa::KavroLnk_Diagnostik(maint.get(), checked, message, checked == sp.get() ? nullptr : sp.get());
          if (rc != kOk && rc != kavroa::kInvDiagDbLocked) {
            std::fprintf(stderr, "check: %d %s\n", rc, message.c_str());
            return 4;
          }
        }
        return 0;
      }
      case Owner::kReorganisation: {
        kavro_32::JobHold job(kavro_32::kJobReorganisation);
        if (job.Take(sp.get(), 1) != kOk) return 0;
        const int saved = kavroa::KavroCreateBKP(maint.get(), sp.get(), backup.c_str());
        const int restored = saved == kOk ? kavroa::KavroRestoreBKP(maint.get(), sp.get(), backup.c_str()) : saved;
        if (restored != kOk) {
          std::fprintf(stderr, "reorganisation: %d %d\n", saved, restored);
          return 5;
        }
        return 0;
      }
    }
    return 1;
  };
  for (char step = 'x'; step == 'x'; step = progress.Receive())
    if (const int failed = turn(); failed != 0) return failed;
  return 0;
}

class ExtractionLockTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractionLockTest, WordsEndClearAndNothingAcknowledgedIsLost) {
  const char* rounds = std::getenv("KAVRO_FT_LOCK_ROUNDS");
  const int seeds = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 2;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Catalogue cat;
    cat.Numbered("docs/a.pdf", 2);
    const std::string log = cat.exec() + "written.txt";
    testutil::Pipe progress;  // the writer's steps, then its end ('d')
    const pid_t owner = ::fork();
    if (owner == 0) ::_exit(RunOwner(cat, GetParam().owner, progress, static_cast<unsigned>(seed)));
    const pid_t writer = ::fork();
    if (writer == 0) {
      // Adds records with their documents and extracts each, writing down
      // what answered 0.
      testdb::AppPtr app = cat.NewApp();
      std::ofstream out(log);
      for (int i = 0; i < 12; ++i) {
        testdb::SpacePtr sp = OpenBooks(cat, app.get());
        // As a page does: a write refused by the owner's word is tried again.
        int rc = kDbLocked;
        for (int tries = 0; rc == kDbLocked && tries < 100000; ++tries) {
          testdb::FillShelf(sp.get(), 0, {{200, "Title " + std::to_string(i)}, {955, "^Adocs/a.pdf"}});
          int written = 0, indexed = 0;
          rc = kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed);
          if (rc == kDbLocked) ::sched_yield();
        }
        if (rc != kOk) {
          progress.Send();
          continue;
        }
        const int mfn = kavro_32::Kavromfn(sp.get(), 0);
        const char* guid = kavro_32::KavroGetGuid(sp.get(), 0);
        const int extracted =
            kavroa::KavroExtractFullTextInServer64(app.get(), mfn, false, "docs/a.pdf", "books", guid, true, -1);
        out << mfn << " " << extracted << "\n" << std::flush;
        progress.Send();
      }
      progress.Send('d');
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner ended with " << status;

    testdb::SpacePtr sp = OpenBooks(cat, cat.app());
    ASSERT_TRUE(sp);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp.get()), kOk);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp->ftSpace), kOk);
    std::ifstream in(log);
    int mfn = 0, extracted = 0, acknowledged = 0;
    while (in >> mfn >> extracted) {
      ++acknowledged;
      SCOPED_TRACE("MFN " + std::to_string(mfn) + " extracted with " + std::to_string(extracted));
      ASSERT_EQ(kavro_32::KavroRecord(sp.get(), 0, mfn), kOk);
      EXPECT_EQ(cat.Field(mfn, 200).rfind("Title ", 0), 0u) << mfn;
      // An extraction that answered 0 is whole; one that a job kept out
      // said so, and run again alone it completes.
      if (extracted != kOk) {
        EXPECT_EQ(extracted, kDbLocked);
        EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), kOk);
      }
      EXPECT_EQ(cat.FullTextPending(mfn), 0) << mfn;
      EXPECT_EQ(cat.Pages(mfn).size(), 2u) << mfn;
      EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\a.pdf^N2") << mfn;
    }
    EXPECT_GT(acknowledged, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, ExtractionLockTest,
                         ::testing::Values(Case{"TaskLocks", Owner::kTaskLocks}, Case{"Check", Owner::kCheck},
                                           Case{"Reorganisation", Owner::kReorganisation}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A check of another process that holds the catalogue alone ('c', given
// back with 'r') or the companion alone ('f', given back with 'g'), at the
// test's orders; it answers each with 'k' when it holds or let go as told.
testutil::Pipe* g_orders = nullptr;
testutil::Pipe* g_answers = nullptr;
char Order(char what) {
  g_orders->Send(what);
  return g_answers->Receive();
}
// The companion held from the write of page 1's record until its postings
// were to be in place.
void HoldCompanionOverPageOne(int page) {
  if (page == -1) {
    EXPECT_EQ(Order('f'), 'k');
  } else if (page == 1) {
    EXPECT_EQ(Order('g'), 'k');
  }
}

// An extraction that cannot mark its record not actualised, as a check
// holds the catalogue, changes nothing and says so; its run again is whole.
// A run that went on would take a page whose text postings a later hold
// kept out for a whole one, and the record's next run, which finds the
// record unmarked, would never add them.
TEST(ExtractionHoldTest, ARunThatCannotMarkItsRecordChangesNothing) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 2);
  const int mfn = cat.AddRecord({{200, "Title"}, {955, "^Adocs/a.pdf"}});
  testutil::Pipe orders, answers;
  g_orders = &orders;
  g_answers = &answers;
  const pid_t holder = ::fork();
  if (holder == 0) {
    testdb::AppPtr app = cat.NewApp();
    testdb::SpacePtr sp = OpenBooks(cat, app.get());
    kavro_32::JobHold catalogue(kavro_32::kJobCheck), companion(kavro_32::kJobCheck);
    for (char c = orders.Receive(); c != 0 && c != 'q'; c = orders.Receive()) {
      int rc = kOk;
      if (c == 'c') rc = catalogue.Take(sp.get(), 5);
      if (c == 'f') rc = companion.Take(sp->ftSpace, 5);
      if (c == 'g') companion.Release();
      if (c == 'r') catalogue.Release();
      answers.Send(rc == kOk ? 'k' : 'e');
    }
    ::_exit(0);
  }
  ASSERT_EQ(Order('c'), 'k');
  kavroextractfulltext64::SetAfterPageForTesting(&HoldCompanionOverPageOne);
  EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), kDbLocked);
  kavroextractfulltext64::SetAfterPageForTesting(nullptr);
  EXPECT_TRUE(cat.Pages(mfn).empty());
  EXPECT_TRUE(cat.Postings("KT=PAGE1").empty());
  EXPECT_EQ(Order('r'), 'k');
  g_orders->Send('q');
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);

  ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), kOk);
  EXPECT_EQ(cat.FullTextPending(mfn), 0);
  EXPECT_EQ(cat.Pages(mfn).size(), 2u);
  for (const char* term : {"KT=PAGE1", "KT=PAGE2"}) {
    const std::vector<cattest::Posting> postings = cat.Postings(term);
    ASSERT_EQ(postings.size(), 1u) << term;
    EXPECT_EQ(postings[0].words[2], mfn) << term;
  }
}

}  // namespace
