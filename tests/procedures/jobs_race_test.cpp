// The reorganisations and the checks beside other processes at work on a
// plus catalogue: pages that write records with index update (whose index
// table sends a field's words into the full-text companion), edit them and
// extract their documents, and operators who clear the lock words. The job
// is paused after each line of its protocol while the others try their
// part, and also raced freely. What holds for every seed and stage:
// - while the job holds the database, writes and unlocks of other
//   processes are refused with -300, an unlock with the warning that names
//   the job;
// - a job answers 0 (a check: 0 or busy), and a check never calls the sound
//   database damaged;
// - after all have ended and the user's next steps have run (the rebuild
//   that a rewrite by export asks for, the actualisation of what a job kept
//   out), every write that answered 0 reads and is found by its terms, in
//   the catalogue and in the companion, every extraction that answered 0
//   has its pages, every refusal answered -300, and no lock word is set.
//
// KAVRO_JOB_RACE_SEEDS=n runs n seeds of each job (2 by default).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "ProtocolPause.h"
#include "app_context.h"
#include "fields.h"
#include "fulltext_entry.h"
#include "fulltext_procedures.h"
#include "locks.h"
#include "maint_runs.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "postings.h"
#include "result_codes.h"
#include "terms.h"
#include "testutil/Catalogue.h"

namespace {

namespace ksp = kavro_server_proc;
using cattest::Catalogue;

struct Job {
  const char* name;
  int (*run)(app::KavroAppContext* app, std::ostream& out);
  // The lines of its own protocol on a sound plus catalogue, after each of
  // which the job is paused once.
  std::vector<std::string> lines;
  const char* holder;  // what a refused unlock's warning names; null: the job lets writers in
  bool check;
  bool renumbers;  // the rewrite by export: the user rebuilds the dictionary after it
};
void PrintTo(const Job& j, std::ostream* os) { *os << j.name; }

const Job kJobs[] = {
    {"ReorgMf", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroReorgMf(a, "books", o); },
     {"ReorgMf", "Done"}, "a reorganisation", false, false},
    {"ReorgExMf", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroReorgExMf(a, "books", o); },
     {"ReorgExMf", "Done", "Dictionary rebuild is required"}, "a reorganisation", false, true},
    {"ReorgIf", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroReorgIf(a, "books", o); },
     {"ReorgIf", "Done"}, "a reorganisation", false, false},
    {"ExportIf", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroExportIf(a, "books", o); },
     {"ExportIf", "Done"}, "a dictionary dump", false, false},
    {"DiagLnk", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroDiagLnk(a, "books", o); },
     {"DiagLnk", "Everything ok", "Done"}, "a check", true, false},
    {"DiagMfn", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroDiagMfn(a, "books", 0, 0, o); },
     {"DiagMfn", "Everything ok", "Done"}, nullptr, true, false},
    {"DiagRec",
     [](app::KavroAppContext* a, std::ostream& o) {
       kavroa::KavroDiagContext options;  // as the nightly diagnose.php runs it
       options.mfnTo = 0;
       options.checkCoding = true;
       return ksp::KavroDiagRec(a, "books", options, o);
     },
     {"DiagRec", "Everything ok", "FTDB. Everything ok", "Done"}, nullptr, true, false},
    {"DiagRecFT", [](app::KavroAppContext* a, std::ostream& o) { return ksp::KavroDiagRecFT(a, "books", 0, 0, o); },
     {"DiagRecFT", "Done"}, "a check", true, false},
};

// A word of letters only (digits make no words), different for each n.
std::string Letters(unsigned n) {
  std::string s;
  do {
    s += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n != 0);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

testdb::SpacePtr Open(app::KavroAppContext* app) {
  std::ostringstream out;
  int rc = 0;
  return testdb::SpacePtr(ksp::KavroOpenDb(app, "books", out, rc));
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// What another process did and how it was answered, one line each:
// "N <title> <word> <written> <indexed>" a new record, "E <title> <word>
// <written> <indexed>" a word added to a record found by its title, "X
// <title> <written> <extracted>" a new record with its document and its
// extraction, "U <answer> <named>" an unlock of the catalogue or the
// companion (named: its warning named a job at work).
class Racer {
 public:
  Racer(const Catalogue& cat, std::string log, unsigned seed) : cat_(cat), log_(std::move(log)), random_(seed) {}

  // Runs kind ('w' writer, 'x' extractor, 'u' unlocker) until `stop` says so.
  int Run(char kind, testutil::Pipe& stop, testutil::Pipe& started) {
    testdb::AppPtr app = cat_.NewApp();
    std::ofstream out(log_, std::ios::app);
    bool told = false;
    const pid_t test = ::getppid();
    for (unsigned turn = 0; stop.Receive(0) == 0 && ::getppid() == test; ++turn) {
      const std::string line = kind == 'w' ? Write(app.get(), turn) : kind == 'x' ? Extract(app.get(), turn) : Unlock();
      if (!line.empty()) out << line << "\n" << std::flush;
      if (!told) told = started.Send();
      for (unsigned spin = random_() % 50; spin > 0; --spin) ::sched_yield();
    }
    return 0;
  }

 private:
  std::string Title(char kind, unsigned turn) {
    return std::string(1, kind) + Letters(::getpid()) + "x" + Letters(turn);
  }

  std::string Write(app::KavroAppContext* app, unsigned turn) {
    testdb::SpacePtr sp = Open(app);
    if (!sp) return "open failed";
    int written = 0, indexed = 0;
    const std::string word = "kw" + Letters(::getpid()) + "q" + Letters(turn);
    if (!titles_.empty() && random_() % 3 == 0) {
      // An edit of a record written before, found as a user finds it.
      const std::string title = titles_[random_() % titles_.size()];
      const std::vector<int> found = kavroa::PostedMfns(sp.get(), Upper(title));
      if (found.size() != 1 || kavro_32::KavroRecord(sp.get(), 0, found[0]) != kOk) return "";
      kavro_32::Kavrofldadd(sp.get(), 0, 300, 0, word.data(), static_cast<int>(word.size()));
      kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed);
      return "E " + title + " " + word + " " + std::to_string(written) + " " + std::to_string(indexed);
    }
    const std::string title = Title('w', turn);
    testdb::FillShelf(sp.get(), 0, {{200, title}, {300, word}});
    kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed);
    if (written == kOk) titles_.push_back(title);
    return "N " + title + " " + word + " " + std::to_string(written) + " " + std::to_string(indexed);
  }

  std::string Extract(app::KavroAppContext* app, unsigned turn) {
    testdb::SpacePtr sp = Open(app);
    if (!sp) return "open failed";
    const std::string title = Title('x', turn);
    testdb::FillShelf(sp.get(), 0, {{200, title}, {955, "^Adocs/a.pdf"}});
    int written = 0, indexed = 0;
    kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed);
    int extracted = kDbLocked;
    if (written == kOk) {
      const int mfn = kavro_32::Kavromfn(sp.get(), 0);
      const std::string guid = kavro_32::KavroGetGuid(sp.get(), 0);
      extracted =
          kavroa::KavroExtractFullTextInServer64(app, mfn, false, "docs/a.pdf", "books", guid.c_str(), true, -1);
    }
    return "X " + title + " " + std::to_string(written) + " " + std::to_string(extracted);
  }

  // As unlock_database.php does, from a process of its own each time.
  std::string Unlock() {
    testdb::AppPtr app = cat_.NewApp();
    app->services.hostWarning = CaptureWarning;
    testdb::SpacePtr sp = Open(app.get());
    if (!sp) return "open failed";
    std::string lines;
    for (kavro_01::TKavroSpace* space : {sp.get(), sp->ftSpace}) {
      g_warnings.clear();
      const int rc = kavro_32::KavroUnLockDBTime(space, 30);
      const bool named = g_warnings.size() == 1 && g_warnings[0].find(" at work (") != std::string::npos;
      lines += (lines.empty() ? "U " : "\nU ") + std::to_string(rc) + " " + (named ? "1" : "0");
    }
    return lines;
  }

  const Catalogue& cat_;
  std::string log_;
  std::mt19937 random_;
  std::vector<std::string> titles_;
};

class JobsRaceTest : public ::testing::TestWithParam<Job> {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }

  // A plus catalogue with a few records, two with their document extracted
  // and, with `pending`, one written without index update (marked for the
  // index update it still needs, which a reorganisation must leave to it).
  void Make(Catalogue& cat, bool pending) {
    testdb::WriteFile(cat.path() + ".fst", "200 0 v200\r\n2 5 '/K=/',(v300,' ')\r\n");
    ::mkdir(cat.work().c_str(), 0755);
    cat.Numbered("docs/a.pdf", 2);
    testdb::SpacePtr sp = Open(cat.app());
    ASSERT_TRUE(sp);
    for (int i = 0; i < 8; ++i) {
      testdb::FillShelf(sp.get(), 0, {{200, "base" + Letters(i)}, {300, "kwbase" + Letters(i)}});
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, !pending || i != 3, 5, written, indexed), kOk);
    }
    for (int i = 0; i < 2; ++i) {
      testdb::FillShelf(sp.get(), 0, {{200, "doc" + Letters(i)}, {955, "^Adocs/a.pdf"}});
      int written = 0, indexed = 0;
      ASSERT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed), kOk);
      ASSERT_EQ(cat.Extract(kavro_32::Kavromfn(sp.get(), 0), "docs/a.pdf"), kOk);
    }
  }

  // From here the test's own process plays the other side at a pause: a
  // job that holds the database holds both words, and a write and an
  // unlock of each are refused, the unlock naming the job. The checks that
  // read again what a writer may be changing (the cross-reference and the
  // record checks) let writers in: a write goes in meanwhile (and is
  // verified with the racers').
  void AtPause(const Catalogue& cat, const Job& job, const std::string& log) {
    testdb::AppPtr app = cat.NewApp();
    app->services.hostWarning = CaptureWarning;
    testdb::SpacePtr sp = Open(app.get());
    ASSERT_TRUE(sp);
    if (job.holder == nullptr) {
      testdb::FillShelf(sp.get(), 0, {{200, "paused"}, {300, "kwpaused"}});
      int written = 0, indexed = 0;
      EXPECT_EQ(kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 30, written, indexed), kOk);
      std::ofstream(log, std::ios::app) << "N paused kwpaused " << written << " " << indexed << "\n";
      return;
    }
    for (kavro_01::TKavroSpace* space : {sp.get(), sp->ftSpace}) {
      SCOPED_TRACE(space->mstPath);
      EXPECT_EQ(kavro_32::KavroIsDBLocked(space), kDbLocked);
      g_warnings.clear();
      EXPECT_EQ(kavro_32::KavroUnLockDBTime(space, 1), kDbLocked);
      ASSERT_EQ(g_warnings.size(), 1u);
      EXPECT_NE(g_warnings[0].find(std::string(" is held by ") + job.holder + " at work ("), std::string::npos)
          << g_warnings[0];
      testdb::FillShelf(space, 0, {{200, "paused"}});
      int written = 0, indexed = 0;
      EXPECT_EQ(kavro_32::KavroRecUpdateTime(space, 0, false, true, 1, written, indexed), kDbLocked);
    }
  }

  // One race: the job paused after `pauseAfter` (none: raced freely, run
  // three times) with writers, an extractor and an unlocker at work.
  void Race(const Job& job, const std::string& pauseAfter, unsigned seed) {
    // A job waits for the database's mutex as long as a busy machine may
    // keep a writer in it.
    Catalogue cat({"RELAY_RECTIME=60"});
    Make(cat, !job.check);
    if (HasFatalFailure()) return;
    const std::string log = cat.exec() + "racers.txt";
    const std::string result = cat.exec() + "job.txt";
    testutil::Pipe stop, started;
    // The racers end when told, also when the test gives up early.
    struct Racers {
      testutil::Pipe& stop;
      std::vector<pid_t> pids;
      // The racers' exit statuses; each one is told to stop once.
      std::vector<int> End() {
        std::vector<int> statuses;
        for (size_t i = 0; i < pids.size(); ++i) stop.Send();
        for (pid_t pid : pids) {
          int status = -1;
          ::waitpid(pid, &status, 0);
          statuses.push_back(status);
        }
        pids.clear();
        return statuses;
      }
      ~Racers() { End(); }
    } racers{stop, {}};
    for (char kind : {'w', 'w', 'x', 'u'}) {
      const unsigned own = seed * 16 + static_cast<unsigned>(racers.pids.size());
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(Racer(cat, log, own).Run(kind, stop, started));
      racers.pids.push_back(pid);
    }
    for (size_t i = 0; i < racers.pids.size(); ++i) ASSERT_EQ(started.Receive(), 'x');

    testutil::Pipe reached, goOn;
    const pid_t runner = ::fork();
    if (runner == 0) {
      // Writes down each answer, the reports a check wrote ("report" lines)
      // and the protocol.
      testdb::AppPtr app = cat.NewApp();
      testutil::ProtocolPause pause(reached, goOn, pauseAfter);
      std::ostream out(&pause);
      std::ofstream answers(result);
      const std::string report = cat.work() + "books_protocol_" + std::to_string(::getpid()) + ".txt";
      for (int round = 0; round < (pauseAfter.empty() ? 3 : 1); ++round) {
        answers << "code " << job.run(app.get(), out) << "\n";
        std::ifstream found(report);
        for (std::string line; std::getline(found, line);) answers << "report " << line << "\n";
        ::unlink(report.c_str());
      }
      answers << pause.text() << std::flush;
      if (!pause.paused()) reached.Send('e');
      ::_exit(0);
    }
    if (!pauseAfter.empty()) {
      EXPECT_EQ(reached.Receive(), 'x') << "the job never wrote " << pauseAfter;
      AtPause(cat, job, log);
      goOn.Send();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int ended : racers.End()) ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;

    // The job's answers, reports and protocol.
    std::ifstream answers(result);
    std::string protocol;
    std::vector<int> codes;
    std::vector<int> named;  // records a check's report names
    for (std::string line; std::getline(answers, line);) {
      if (line.rfind("code ", 0) == 0) {
        codes.push_back(std::atoi(line.c_str() + 5));
      } else if (line.rfind("report ", 0) == 0) {
        // What a check may name on a catalogue beside writers: a record
        // whose extraction a job kept out before its pages were all there
        // (the record waits for its extraction); nothing else.
        int mfn = 0;
        char rest[64] = {};
        if (std::sscanf(line.c_str(), "report Record %d NumPage not corresponds postings in F%63s", &mfn, rest) == 2)
          named.push_back(mfn);
        else
          ADD_FAILURE() << line;
      } else {
        protocol += line + "\n";
      }
    }
    SCOPED_TRACE(protocol);
    ASSERT_FALSE(codes.empty());
    for (int rc : codes) {
      if (job.check)
        EXPECT_TRUE(rc == kOk || rc == kDbLocked || rc == kavroa::kInvDiagDbLocked) << rc;
      else
        EXPECT_EQ(rc, kOk);
    }
    EXPECT_EQ(protocol.find("error in file"), std::string::npos);

    // What the job and the others left is sound to the check. (Not after a
    // rewrite by export: an extraction that named its record by the number
    // the rewrite gave to another record, or to none, wrote there.)
    if (!job.renumbers) {
      std::ostringstream check;
      EXPECT_EQ(ksp::KavroDiagLnk(cat.app(), "books", check), kOk) << check.str();
    }

    // The user's next steps: the rebuild a rewrite by export asks for, and
    // the actualisation of records and documents a job kept out.
    std::ostringstream steps;
    EXPECT_EQ(ksp::KavroActualIf(cat.app(), "books", 0, 0, "", steps), kOk) << steps.str();
    if (job.renumbers) {
      EXPECT_EQ(ksp::KavroCreateDict(cat.app(), "books", ksp::DictOption::Both, steps), kOk) << steps.str();
    }

    testdb::SpacePtr sp = Open(cat.app());
    ASSERT_TRUE(sp);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp.get()), kOk);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(sp->ftSpace), kOk);
    // The record written without index update is indexed now.
    EXPECT_EQ(kavroa::PostedMfns(sp.get(), "BASED").size(), 1u);
    Verify(cat, sp.get(), log, named, job.renumbers);

    // A damaged companion list is named: its first segment's header claims
    // a next segment far outside the file.
    char term[kavro_01::kInvTermBufSize] = "K=KWBASEA";
    ASSERT_EQ(kavro_32::Kavrofind(sp->ftSpace, term), kOk);
    ASSERT_EQ(kavro_32::Kavroinitpost(sp->ftSpace), kOk);
    const int64_t header = sp->ftSpace->trm->segOffset;
    sp.reset();
    std::fstream ifp(cat.path() + "--text/text.ifp", std::ios::in | std::ios::out | std::ios::binary);
    ifp.seekp(header);
    ifp.write("\x7F\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x05", 12);
    ifp.close();
    std::ostringstream damaged;
    EXPECT_EQ(ksp::KavroDiagLnk(cat.app(), "books", damaged), kInvertedFileError);
    EXPECT_NE(damaged.str().find("error in file IFP Key=K=KWBASEA, segment " + std::to_string(header)),
              std::string::npos)
        << damaged.str();
  }

  void Verify(const Catalogue& cat, kavro_01::TKavroSpace* sp, const std::string& log, std::vector<int> named,
              bool renumbers) {
    // The titles of the records a check named, before anything is extracted again.
    std::vector<std::string> namedTitles;
    for (int mfn : named) namedTitles.push_back(cat.Field(mfn, 200));
    std::ifstream in(log);
    int acknowledged = 0;
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(line);
      std::istringstream fields(line);
      std::string kind, title, word;
      int written = 0, second = 0;
      fields >> kind;
      if (kind == "U") {
        fields >> written >> second;
        // A word a job holds is never cleared; a clear word is no fault.
        EXPECT_TRUE(written == kOk || (written == kDbLocked && second == 1)) << line;
        continue;
      }
      if (kind == "X") {
        fields >> title >> written >> second;
      } else if (kind == "N" || kind == "E") {
        fields >> title >> word >> written >> second;
      } else {
        ADD_FAILURE() << "racer: " << line;
        continue;
      }
      // An edit of a record read before a rewrite by export renumbered it
      // meets another record's version, or no record past the new end.
      if (written != kOk) {
        EXPECT_TRUE(written == kDbLocked ||
                    (kind == "E" && (written == kVersionConflict || (renumbers && written == kMfnOutOfRange))))
            << line;
        continue;
      }
      ++acknowledged;
      // An extraction a job kept out said so, and so did one of a record
      // that a rewrite by export renumbered meanwhile.
      if (kind == "X")
        EXPECT_TRUE(second == kOk || second == kDbLocked || (renumbers && second == kMfnOutOfRange)) << line;
      else
        EXPECT_EQ(second, kOk) << line;
      const std::vector<int> found = kavroa::PostedMfns(sp, Upper(title));
      ASSERT_EQ(found.size(), 1u) << "not found by its title";
      const int mfn = found[0];
      ASSERT_EQ(kavro_32::KavroRecord(sp, 0, mfn), kOk);
      if (kind == "X") {
        const bool kept = std::find(namedTitles.begin(), namedTitles.end(), title) != namedTitles.end();
        EXPECT_TRUE(!kept || second != kOk) << "a check named the record of a whole extraction";
        namedTitles.erase(std::remove(namedTitles.begin(), namedTitles.end(), title), namedTitles.end());
        // An extraction that did not go through is run again, as the page does.
        if (second != kOk) {
          EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), kOk);
        }
        EXPECT_EQ(cat.Pages(mfn).size(), 2u);
        EXPECT_EQ(cat.FullTextPending(mfn), 0);
        continue;
      }
      bool held = false;
      for (int n = 1; n <= kavro_32::Kavronocc(sp, 0, 300); ++n)
        held = held || kavro_32::Kavrofield(sp, 0, kavro_32::Kavrofieldn(sp, 0, 300, n), "") == word;
      EXPECT_TRUE(held) << "the record lost " << word;
      const std::vector<int> posted = kavroa::PostedMfns(sp->ftSpace, "K=" + Upper(word));
      EXPECT_EQ(posted, std::vector<int>{mfn}) << "the companion does not find " << word;
    }
    EXPECT_GT(acknowledged, 0);
    EXPECT_TRUE(namedTitles.empty()) << "a check named " << namedTitles.front();
  }
};

TEST_P(JobsRaceTest, HoldsItsDatabaseFromItsFirstStepToItsLast) {
  const char* env = std::getenv("KAVRO_JOB_RACE_SEEDS");
  const int seeds = env != nullptr ? std::max(1, std::atoi(env)) : 2;
  const Job& job = GetParam();
  for (int seed = 1; seed <= seeds; ++seed) {
    // Paused after each of its lines once, raced freely with every seed.
    std::vector<std::string> stages = seed == 1 ? job.lines : std::vector<std::string>{};
    stages.emplace_back();
    for (const std::string& stage : stages) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (stage.empty() ? ", raced" : ", paused after " + stage));
      Race(job, stage, static_cast<unsigned>(seed));
      if (HasFatalFailure()) return;
    }
  }
}


INSTANTIATE_TEST_SUITE_P(Jobs, JobsRaceTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
