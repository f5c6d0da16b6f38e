// Merges that did not end, what a user does next, and the merges run
// afterwards. Every merge that answers 0 leaves each record its sources
// hold at that run in the target, the records of a run that did not end
// there once, and an index that is the target's records' own; a merge that
// refuses changes nothing. A run that did not end is finished only while
// the target and its sources still hold what it found and left.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "fields.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "fulltext_entry.h"
#include "procedures.h"
#include "record_index.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;
// A record as the tests tell records apart: its label (field 200, which
// the index table indexes whole) and its revisions (field 210), joined.
using Records = std::multiset<std::string>;

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A stream that hands every line written to it to a hook, before the line
// counts as written: a test stops or kills a procedure at one of its lines.
class LineHook : public std::streambuf {
 public:
  explicit LineHook(std::function<void(const std::string&)> hook) : hook_(std::move(hook)) {}
  std::string text;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    line_ += static_cast<char>(c);
    if (c == '\n') {
      hook_(line_);
      text += line_;
      line_.clear();
    }
    return c;
  }

 private:
  std::function<void(const std::string&)> hook_;
  std::string line_;
};

Records Minus(const Records& from, const Records& taken) {
  Records out;
  std::set_difference(from.begin(), from.end(), taken.begin(), taken.end(), std::inserter(out, out.end()));
  return out;
}

bool Includes(const Records& all, const Records& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

class MergeRerunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void SetUp() override {
    env_.Configure({"MULTILOAD=1", "MAX_POSTINGS_NUMBER_IN_CELL=0", "MAX_LENGTH_CELL_TERM=0"});
    env_.app()->services.hostWarning = CaptureWarning;
    g_warnings.clear();
    for (const char* db : {"t", "a", "b", "c"}) Make(db);
  }
  void TearDown() override { app::StopProcess = 0; }

  void Make(const std::string& name, bool plus = false) {
    WriteFile(env_.MakeDb(name, plus) + ".fst", "1 0 v200\r\n");
  }
  testdb::SpacePtr Open(const std::string& name) {
    std::ostringstream out;
    int rc = 0;
    return testdb::SpacePtr(ksp::KavroOpenDb(env_.app(), name, out, rc));
  }
  std::string Note() const { return env_.work() + "t_merge.run"; }
  // The sources the note names.
  std::vector<std::string> NoteSources() const {
    std::vector<std::string> sources;
    std::istringstream lines(ReadFile(Note()));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("S ", 0) == 0) sources.push_back(line.substr(2));
    return sources;
  }

  // A new record labelled `label` (mfn 0), or a revision added to record
  // mfn, with index update; the write's code.
  int Write(const std::string& db, int mfn, const std::string& text) {
    testdb::SpacePtr space = Open(db);
    if (!space) return kNotOpen;
    if (mfn > 0) {
      if (kavro_32::KavroRecord(space.get(), 0, mfn) != kOk) return kMfnOutOfRange;
      kavro_32::Kavrofldadd(space.get(), 0, 210, 0, text.data(), static_cast<int>(text.size()));
    } else {
      testdb::FillShelf(space.get(), 0, {{200, text}});
    }
    int written = 0, indexed = 0;
    return kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 2, written, indexed);
  }
  // The live records of a database, and (with `mfns`) their MFNs by label.
  Records RecordsOf(const std::string& db, std::map<std::string, std::vector<int>>* mfns = nullptr) {
    testdb::SpacePtr space = Open(db);
    Records out;
    if (!space) return out;
    for (int mfn = 1; mfn < kavro_32::Kavromaxmfn(space.get()); ++mfn) {
      if (kavro_32::KavroRecord(space.get(), 0, mfn) != kOk) continue;
      std::string content, label;
      for (const auto& [tag, value] : testdb::ShelfFields(space.get(), 0)) {
        content += "|" + value;
        if (tag == 200) label = value;
      }
      out.insert(content);
      if (mfns) (*mfns)[label].push_back(mfn);
    }
    return out;
  }
  // The target's index, dumped.
  std::string Dump() {
    testdb::SpacePtr space = Open("t");
    if (!space) return "not open";
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
    std::string error;
    const std::string file = env_.exec() + "dump.lk1";
    const int rc = kavroa::KavroLnk_Creat(ctx, space.get(), file, true, 0, 0, error);
    kavroa::KavroA_close(ctx);
    return rc == 0 ? ReadFile(file) : "dump failed " + std::to_string(rc) + " " + error;
  }
  // What differs between the target's index and the index of its records:
  // a posting of an MFN that holds no record, or another record; a record
  // whose label is not indexed at its MFN. Empty when they agree.
  std::string IndexProblems() {
    std::map<std::string, std::vector<int>> mfns;
    RecordsOf("t", &mfns);
    std::map<std::string, std::vector<int>> indexed;
    std::istringstream dump(Dump());
    for (std::string line; std::getline(dump, line);) {
      std::istringstream words(line);
      std::string first, word, term;
      words >> first;
      while (words >> word) term = word;
      indexed[term].push_back(std::atoi(first.c_str()));
    }
    std::map<std::string, std::vector<int>> upper;
    for (auto& [label, list] : mfns) {
      std::string key = label;
      std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      upper[key] = list;
    }
    for (auto& [term, list] : indexed) std::sort(list.begin(), list.end());
    return upper == indexed ? std::string() : "index " + ::testing::PrintToString(indexed) + " records " +
                                                  ::testing::PrintToString(upper);
  }
  // The target as a refusal must leave it: records, index and note.
  std::string Snapshot() {
    return ::testing::PrintToString(RecordsOf("t")) + Dump() +
           (proctest::Exists(Note()) ? ReadFile(Note()) : std::string("no note"));
  }

  // Runs a merge; `hook` sees each of its lines as it is written.
  Result Merge(const std::vector<std::string>& sources,
               const std::function<void(const std::string&)>& hook = [](const std::string&) {}) {
    LineHook lines(hook);
    std::ostream out(&lines);
    g_warnings.clear();
    const int rc = ksp::KavroMergeDB(env_.app(), sources, "t", out);
    app::StopProcess = 0;
    return {lines.text, rc};
  }
  // A merge stopped by the operator at its line `at` (counted from 1).
  Result StopAt(const std::vector<std::string>& sources, int at) {
    int seen = 0;
    return Merge(sources, [&](const std::string&) {
      if (++seen == at) app::StopProcess = 1;
    });
  }
  // A merge killed at its line `at`: its process ends there without a
  // word, as under kill -9 (the files hold what it wrote).
  void KillAt(const std::vector<std::string>& sources, int at) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      Merge(sources, [&](const std::string&) {
        if (++seen == at) ::_exit(0);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  int Procedure(const std::string& name, const std::string& db) {
    std::ostringstream out;
    if (name == "unlock") return ksp::KavroUnlockDB(env_.app(), db, out);
    if (name == "lock") return ksp::KavroLockDB(env_.app(), db, out);
    if (name == "rebuild") return ksp::KavroCreateDict(env_.app(), db, ksp::DictOption::Both, out);
    if (name == "empty") return ksp::KavroEmptyDB(env_.app(), db, out);
    if (name == "reorgmf") return ksp::KavroReorgMf(env_.app(), db, out);
    if (name == "delete") return ksp::KavroDeleteDB(env_.app(), db, out);
    return kNotApplicable;
  }
  void UnlockAll() {
    for (const char* db : {"t", "a", "b", "c"}) ASSERT_EQ(Procedure("unlock", db), 0) << db;
  }

  // The invariant of a merge that answered 0: the target holds what it held
  // before, less what a run that did not end had put in (`pending`), and
  // every record of every source; its index is its records' own.
  void ExpectWhole(const Records& before, const Records& pending, const std::vector<Records>& sources,
                   const std::string& label) {
    ASSERT_TRUE(Includes(before, pending)) << label;
    Records expected = Minus(before, pending);
    for (const Records& s : sources) expected.insert(s.begin(), s.end());
    EXPECT_EQ(RecordsOf("t"), expected) << label;
    EXPECT_EQ(IndexProblems(), "") << label;
    EXPECT_FALSE(proctest::Exists(Note())) << label;
    if (plus_) {
      EXPECT_EQ(GuidProblems(), "") << label;
    }
  }
  // What is wrong with the GUIDs of a plus target's records: one missing,
  // or one that two records share while not both come from the plus
  // source a (whose records keep theirs however often they come in).
  std::string GuidProblems() {
    testdb::SpacePtr space = Open("t");
    std::map<std::string, std::vector<std::string>> labels;
    for (int mfn = 1; space && mfn < kavro_32::Kavromaxmfn(space.get()); ++mfn) {
      if (kavro_32::KavroRecord(space.get(), 0, mfn) != kOk) continue;
      const char* guid = kavro_32::KavroGetGuid(space.get(), 0);
      if (guid == nullptr || !kavroa::IsStrictGuid(guid)) return "MFN " + std::to_string(mfn) + " has no GUID";
      labels[guid].push_back(testdb::ShelfFields(space.get(), 0).front().second);
    }
    for (const auto& [guid, of] : labels)
      if (of.size() > 1 && std::any_of(of.begin(), of.end(), [](const std::string& l) { return l[0] != 'a'; }))
        return guid + " is the GUID of " + ::testing::PrintToString(of);
    return {};
  }
  void Property();

  proctest::ProcEnv env_;
  bool plus_ = false;  // the target and the source a are plus databases
};

// The case of each test below: the target holds two records, a three and b
// two; a merge of a and b fails at b, whose lock word a job left set, after
// a's records went in at MFN 3 to 5.
class MergeLeftByARunTest : public MergeRerunTest {
 protected:
  void SetUp() override {
    MergeRerunTest::SetUp();
    for (const char* r : {"t1", "t2"}) ASSERT_EQ(Write("t", 0, r), 0);
    for (const char* r : {"a1", "a2", "a3"}) ASSERT_EQ(Write("a", 0, r), 0);
    for (const char* r : {"b1", "b2"}) ASSERT_EQ(Write("b", 0, r), 0);
    ASSERT_EQ(Procedure("lock", "b"), 0);
    const Result r = Merge({"a", "b"});
    ASSERT_EQ(r.second, kDbLocked) << r.first;
    ASSERT_EQ(RecordsOf("t").size(), 5u);
    ASSERT_TRUE(proctest::Exists(Note()));
    ASSERT_EQ(Procedure("unlock", "b"), 0);
  }
};

// The line of a run that did not end says how to finish it and what else
// may be done.
TEST_F(MergeLeftByARunTest, ItsLineSaysHowToFinishItAndWhatElse) {
  ASSERT_EQ(Procedure("lock", "b"), 0);
  const Result r = Merge({"a", "b"});
  EXPECT_NE(r.first.find("Dictionary rebuild is required\nThe merge into t did not end (" + Note() +
                         "): the records of a (MFN 3 to 5) went in. Run it again with the same sources (a, b) to "
                         "finish it; until then a merge into t with other sources is refused. To keep only what "
                         "went in instead, remove that note and rebuild the dictionary of t\n"),
            std::string::npos)
      << r.first;
}

// What the user does before the run again decides whether it may finish the
// merge: a merge refused changes nothing, one that answers 0 leaves the
// sources' records once and the target's index whole.
class MergeLeftByARunThenTest : public MergeLeftByARunTest, public ::testing::WithParamInterface<int> {};

TEST_P(MergeLeftByARunThenTest, ItIsFinishedOnlyWhileWhatItLeftStands) {
  struct Case {
    const char* what;
    std::function<void()> before;
    const char* refusal;  // the warning's words; null: the run answers 0
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, nullptr},
      {"a record written to the target", [&] { ASSERT_EQ(Write("t", 0, "t3"), 0); }, nullptr},
      {"the target's dictionary rebuilt", [&] { ASSERT_EQ(Procedure("rebuild", "t"), 0); }, nullptr},
      {"a record written to a", [&] { ASSERT_EQ(Write("a", 0, "a4"), 0); },
       "cannot be finished: a changed since its records went into t (it held 3 records, now 4). Nothing was merged."},
      {"a record of a edited", [&] { ASSERT_EQ(Write("a", 2, "edited"), 0); },
       "cannot be finished: a changed since its records went into t (it held 3 records, and was written to since)"},
      {"a record a gave the target edited", [&] { ASSERT_EQ(Write("t", 4, "edited"), 0); },
       "cannot be finished: t no longer holds what went in (the records of a, MFN 3 to 5): records the merge gave "
       "it were written since"},
      {"the target rewritten", [&] { ASSERT_EQ(Procedure("reorgmf", "t"), 0); },
       "t no longer holds what went in (the records of a, MFN 3 to 5): its master file was replaced (restored, "
       "rewritten, or deleted and made anew)"},
      {"the target emptied, two records written",
       [&] {
         ASSERT_EQ(Procedure("empty", "t"), 0);
         for (const char* r : {"n1", "n2"}) ASSERT_EQ(Write("t", 0, r), 0);
       },
       "t no longer holds what went in (the records of a, MFN 3 to 5): it holds 2 records"},
      {"the target emptied", [&] { ASSERT_EQ(Procedure("empty", "t"), 0); }, nullptr},
      {"the target deleted and made anew",
       [&] {
         ASSERT_EQ(Procedure("delete", "t"), 0);
         Make("t");
       },
       nullptr},
  };
  const Case& c = cases.at(static_cast<size_t>(GetParam()));
  SCOPED_TRACE(c.what);
  const std::string note = Note();
  c.before();
  const Records before = RecordsOf("t");
  const std::string snapshot = Snapshot();
  // What the run that did not end put in, while the target holds it.
  Records pending;
  for (const char* r : {"|a1", "|a2", "|a3"})
    if (before.count(r)) pending.insert(r);
  const std::vector<Records> sources = {RecordsOf("a"), RecordsOf("b")};
  const Result r = Merge({"a", "b"});
  if (c.refusal == nullptr) {
    ASSERT_EQ(r.second, 0) << r.first;
    ExpectWhole(before, pending, sources, c.what);
    const bool anew = before.empty();
    EXPECT_EQ(r.first.find("that did not end (" + note + ") left nothing that t holds now (it holds no record): "
                           "this merge runs as a new one\n") != std::string::npos,
              anew)
        << r.first;
    EXPECT_EQ(r.first.find("\nmerged before, shift 2\n") != std::string::npos, !anew) << r.first;
    return;
  }
  EXPECT_EQ(r.second, kDbLocked) << r.first;
  EXPECT_NE(r.first.find(c.refusal), std::string::npos) << r.first;
  ASSERT_EQ(g_warnings.size(), 1u) << r.first;
  EXPECT_NE(g_warnings[0].find(c.refusal), std::string::npos) << g_warnings[0];
  EXPECT_EQ(Snapshot(), snapshot);
  // The remedy the warning names: the records that went in stay, the
  // rebuild indexes them, and a merge is a new one from then on.
  ::unlink(note.c_str());
  ASSERT_EQ(Procedure("rebuild", "t"), 0);
  EXPECT_EQ(IndexProblems(), "");
  const Records kept = RecordsOf("t");
  const Result again = Merge({"b"});
  ASSERT_EQ(again.second, 0) << again.first;
  ExpectWhole(kept, {}, {RecordsOf("b")}, "merged anew");
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeLeftByARunThenTest, ::testing::Range(0, 10));

// A note that is there but does not read as the merge writes it cannot tell
// which sources went in: the merge is refused, naming the note, what is
// wrong with it and what to do, and changes nothing; the remedy it names
// works. A note of the second version, whose list of sources has no end
// line, still finishes the merge.
TEST_F(MergeLeftByARunTest, ANoteThatDoesNotReadRefusesTheMerge) {
  const std::string note = Note();
  const std::string text = ReadFile(note);
  ASSERT_EQ(text.find("KAVRO64-MERGE-RUN 3\nT t\nS a\nS b\nE\nC a 2 3 "), 0u) << text;
  auto cut = [&](const std::string& after) {
    const size_t at = text.find(after);
    ASSERT_NE(at, std::string::npos) << after;
    WriteFile(note, text.substr(0, at + after.size()));
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    for (size_t at = 0; (at = changed.find(from, at)) != std::string::npos; at += to.size())
      changed.replace(at, from.size(), to);
    WriteFile(note, changed);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  const std::string cutShort = "its list of sources does not end (it was cut short)";
  const std::vector<Case> cases = {
      {"empty", [&] { WriteFile(note, ""); }, "it is empty"},
      {"CR LF line ends", [&] { replaced("\n", "\r\n"); }, "its first line is not that of a merge note"},
      {"a damaged first line", [&] { replaced("MERGE-RUN", "MERGE-RUM"); }, "its first line is not that of a merge note"},
      {"a symbolic link to the note",
       [&] {
         WriteFile(note + ".kept", text);
         ASSERT_EQ(::symlink((note + ".kept").c_str(), note.c_str()), 0);
       },
       "it is a symbolic link"},
      {"a folder in its place", [&] { ASSERT_EQ(::mkdir(note.c_str(), 0755), 0); }, "it is not a file"},
      {"cut after its first line", [&] { cut("RUN 3\n"); }, "it does not name its target (it was cut short)"},
      {"cut after its target", [&] { cut("T t\n"); }, cutShort.c_str()},
      {"cut after its first source", [&] { cut("S a\n"); }, cutShort.c_str()},
      {"cut inside a line", [&] { cut("S a\nS "); }, "it ends inside a line (it was cut short)"},
      {"a word of what went in damaged", [&] { replaced("C a 2 3 ", "C a 2 x "); },
       "its line 6 is not one of a merge note"},
      {"a source that went in and is not among its sources", [&] { replaced("C a ", "C c "); },
       "its line 6 is not one of a merge note"},
  };
  auto clear = [&] {
    ::unlink((note + ".kept").c_str());
    if (::unlink(note.c_str()) != 0) ::rmdir(note.c_str());
  };
  const Records before = RecordsOf("t");
  const std::string index = Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.make();
    struct stat st {};
    ASSERT_EQ(::lstat(note.c_str(), &st), 0);
    const std::string left = S_ISREG(st.st_mode) ? ReadFile(note) : "not a file";
    const Result r = Merge({"a", "b"});
    EXPECT_EQ(r.second, kDbLocked) << r.first;
    const std::string warning = "The note of a merge into t (" + note + ") cannot be read: " + c.why +
                                ". Nothing was merged. To keep what went in, remove that note and rebuild the "
                                "dictionary of t; a merge appends every record of its sources again";
    EXPECT_EQ(g_warnings, std::vector<std::string>{warning});
    EXPECT_NE(r.first.find(warning + "\nError -300\n"), std::string::npos) << r.first;
    EXPECT_EQ(RecordsOf("t"), before);
    EXPECT_EQ(Dump(), index);
    ASSERT_EQ(::lstat(note.c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode) ? ReadFile(note) : "not a file", left);
    if (HasFatalFailure()) return;
  }

  // A note of the second version finishes the merge.
  std::string second = text;
  second.replace(0, std::strlen("KAVRO64-MERGE-RUN 3"), "KAVRO64-MERGE-RUN 2");
  second.erase(second.find("E\n"), 2);
  clear();
  WriteFile(note, second);
  const Result finished = Merge({"a", "b"});
  ASSERT_EQ(finished.second, 0) << finished.first;
  EXPECT_NE(finished.first.find("\nmerged before, shift 2\n"), std::string::npos) << finished.first;
  ExpectWhole(before, {"|a1", "|a2", "|a3"}, {RecordsOf("a"), RecordsOf("b")}, "second version");

  // The remedy the warning names, after a note that does not read: what
  // went in stays and is indexed, and a merge is a new one from then on.
  ASSERT_EQ(Procedure("empty", "t"), 0);
  for (const char* r : {"t1", "t2"}) ASSERT_EQ(Write("t", 0, r), 0);
  ASSERT_EQ(Procedure("lock", "b"), 0);
  ASSERT_EQ(Merge({"a", "b"}).second, kDbLocked);
  ASSERT_EQ(Procedure("unlock", "b"), 0);
  WriteFile(note, "");
  ASSERT_EQ(Merge({"a", "b"}).second, kDbLocked);
  clear();
  ASSERT_EQ(Procedure("rebuild", "t"), 0);
  EXPECT_EQ(IndexProblems(), "");
  const Records kept = RecordsOf("t");
  EXPECT_EQ(kept, before);
  const Result again = Merge({"b"});
  ASSERT_EQ(again.second, 0) << again.first;
  ExpectWhole(kept, {}, {RecordsOf("b")}, "merged anew");
}

// A merge stopped at the dump of the target's dictionary, the user's own
// recovery (the lock words cleared, the dictionary rebuilt), and a week
// later the source merged again after it gained records: the run is not
// taken for the end of the one that stopped.
TEST_F(MergeRerunTest, AStoppedMergeRecoveredByHandAndASourceThatGrewSince) {
  for (const char* r : {"t1", "t2"}) ASSERT_EQ(Write("t", 0, r), 0);
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(Write("a", 0, "a" + std::to_string(i)), 0);
  int line = 0;
  {
    int seen = 0;
    const Result probe = Merge({"a"}, [&](const std::string& l) {
      ++seen;
      if (line == 0 && l == "Copying dictionary catalog t\n") line = seen;
    });
    ASSERT_EQ(probe.second, 0) << probe.first;
    ASSERT_GT(line, 0) << probe.first;
  }
  ASSERT_EQ(Procedure("empty", "t"), 0);
  for (const char* r : {"t1", "t2"}) ASSERT_EQ(Write("t", 0, r), 0);
  const Result stopped = StopAt({"a"}, line);
  ASSERT_EQ(stopped.second, kStoppedByUser) << stopped.first;
  EXPECT_NE(stopped.first.find("Run it again with the same sources (a) to finish it"), std::string::npos)
      << stopped.first;
  UnlockAll();
  ASSERT_EQ(Procedure("rebuild", "t"), 0);
  EXPECT_EQ(IndexProblems(), "");
  for (const char* r : {"a31", "a32"}) ASSERT_EQ(Write("a", 0, r), 0);
  const std::string snapshot = Snapshot();
  const Result again = Merge({"a"});
  EXPECT_EQ(again.second, kDbLocked) << again.first;
  EXPECT_NE(again.first.find("a changed since its records went into t (it held 30 records, now 32)"),
            std::string::npos)
      << again.first;
  EXPECT_EQ(Snapshot(), snapshot);
}

// The property over seeded sequences of merges (some failing: a locked
// source, a stop or a kill at one of their lines) and of what users do in
// between (clear the lock words, rebuild, empty, delete and make anew,
// write to a source or to the target, remove the note): after every merge
// that answers 0 the invariant holds, a merge that refuses changes
// nothing, and one that fails leaves whole sources' records or none. A
// merge that did not end is finished by the run again with its sources
// when nothing but the lock words' clearing came between.
void MergeRerunTest::Property() {
  const std::vector<std::string> all = {"a", "b", "c"};
  int label = 0;
  auto next = [&](const std::string& db) { return db + std::to_string(++label); };
  for (const std::string db : {"t", "a", "b", "c"})
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(db, 0, next(db)), 0);
  std::map<std::string, int> seen;  // what the merges met, for the record
  // KAVRO_MERGE_SEEDS=n runs n seeds (by hand); the suite runs three, one
  // under the sanitizers, which look for memory faults one meets as well.
#if defined(__SANITIZE_ADDRESS__)
  constexpr unsigned kSuiteSeeds = 1;
#else
  constexpr unsigned kSuiteSeeds = 3;
#endif
  const char* more = std::getenv("KAVRO_MERGE_SEEDS");
  const unsigned seeds = more ? static_cast<unsigned>(std::atoi(more)) : kSuiteSeeds;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Records pending;                    // what a merge that did not end put into the target
    std::vector<std::string> unfinished;  // and its sources
    bool untouched = false;  // since the run that left the note, nothing but merges and the lock words' clearing
    for (int step = 0; step < 40; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const int action = pick(20);
      if (action < 8) {
        // A merge of one to three sources, in an order, failing or not.
        std::vector<std::string> sources = all;
        std::shuffle(sources.begin(), sources.end(), rng);
        sources.resize(static_cast<size_t>(1 + pick(3)));
        if (pending.empty() && pick(4) == 0) sources.resize(1);
        // A user mostly runs again what did not end.
        if (proctest::Exists(Note()) && !unfinished.empty() && pick(4) != 0) sources = unfinished;
        const bool noteBefore = proctest::Exists(Note());
        const Records before = RecordsOf("t");
        const std::string snapshot = Snapshot();
        std::vector<Records> held;
        for (const std::string& s : sources) held.push_back(RecordsOf(s));
        const int failure = pick(6);
        Result r{"", 0};
        std::string how;
        if (failure == 0) {
          const std::string locked = sources[static_cast<size_t>(pick(static_cast<int>(sources.size())))];
          ASSERT_EQ(Procedure("lock", locked), 0);
          r = Merge(sources);
          ASSERT_EQ(Procedure("unlock", locked), 0);
          how = "with " + locked + " locked";
        } else if (failure == 1) {
          const int at = 1 + pick(14);
          r = StopAt(sources, at);
          how = "stopped at line " + std::to_string(at);
        } else if (failure == 2) {
          const int at = 1 + pick(14);
          KillAt(sources, at);
          r.second = -1;
          how = "killed at line " + std::to_string(at);
        } else {
          r = Merge(sources);
        }
        const std::string what = where + ": merge of " + ::testing::PrintToString(sources) + " " + how;
        for (const char* kind : {"Finishing the merge", "runs as a new one", "cannot be finished", "went in; run it"})
          if (r.first.find(kind) != std::string::npos) ++seen[kind];
        ++seen[r.second == 0 ? "answered 0" : "failed or refused"];
        const Records after = RecordsOf("t");
        if (proctest::Exists(Note()) && r.second != 0 && r.first.find("Nothing was merged") == std::string::npos &&
            r.first.find("went in; run it") == std::string::npos)
          unfinished = sources;
        if (r.second == 0) {
          ExpectWhole(before, pending, held, what + "\n" + r.first);
          pending.clear();
        } else if (r.first.find("cannot be finished") != std::string::npos ||
                   r.first.find(") did not end (") != std::string::npos) {
          EXPECT_EQ(Snapshot(), snapshot) << what << "\n" << r.first;
        } else {
          // Whole sources went in, each once, or none.
          ASSERT_TRUE(Includes(after, before)) << what << "\n" << r.first;
          Records added = Minus(after, before);
          for (const Records& s : held)
            if (!s.empty() && Includes(added, s)) added = Minus(added, s);
          EXPECT_TRUE(added.empty()) << what << ": not a whole source " << ::testing::PrintToString(added) << "\n"
                                     << r.first;
          // They wait for the run again while its note stands; a run
          // killed once it had ended and removed its note is whole.
          const Records put = Minus(after, before);
          if (proctest::Exists(Note()))
            pending.insert(put.begin(), put.end());
          else
            pending.clear();
        }
        if (HasFatalFailure()) return;
        // The note is this run's own when it began anew.
        if (!noteBefore || r.first.find("runs as a new one") != std::string::npos) untouched = true;
        // The run again with nothing changed since finishes what did not end.
        if (r.second != 0 && untouched && proctest::Exists(Note()) && pick(2) == 0) {
          const std::vector<std::string> noted = NoteSources();
          UnlockAll();
          const Records was = RecordsOf("t");
          std::vector<Records> theirs;
          for (const std::string& s : noted) theirs.push_back(RecordsOf(s));
          const Result again = Merge(noted);
          ++seen["finished, nothing changed since"];
          ASSERT_EQ(again.second, 0) << what << ", then run again with " << ::testing::PrintToString(noted) << "\n"
                                     << r.first << "\n" << again.first;
          ExpectWhole(was, pending, theirs, what + ", run again\n" + again.first);
          pending.clear();
          if (HasFatalFailure()) return;
        }
        continue;
      }
      if (action >= 11 && action <= 18) untouched = false;
      // What a user does in between.
      switch (action) {
        case 8:
        case 9:
        case 10:
          UnlockAll();
          break;
        case 11:
          if (Procedure("rebuild", "t") == 0) {
            EXPECT_EQ(IndexProblems(), "") << where;
          }
          break;
        case 12:
          if (Procedure("empty", "t") == 0) pending.clear();
          break;
        case 13:
          if (Procedure("delete", "t") == 0) {
            Make("t", plus_);
            pending.clear();
          }
          break;
        case 14:
        case 15:
        case 16: {
          const std::string db = all[static_cast<size_t>(pick(3))];
          const int records = static_cast<int>(RecordsOf(db).size());
          if (pick(2) == 0 || records == 0)
            (void)Write(db, 0, next(db));
          else
            (void)Write(db, 1 + pick(records), next("rev"));
          break;
        }
        case 17:
          (void)Write("t", 0, next("t"));
          break;
        case 18:
          // The remedy a refusal names: what went in stays and is indexed.
          if (proctest::Exists(Note())) {
            UnlockAll();
            ::unlink(Note().c_str());
            ASSERT_EQ(Procedure("rebuild", "t"), 0) << where;
            pending.clear();
          }
          break;
        default:
          break;
      }
      if (HasFatalFailure()) return;
    }
    // Each seed ends, after the remedies, with a merge of every source
    // that answers 0.
    UnlockAll();
    if (proctest::Exists(Note()) && Merge({"a"}).second != 0) {
      ::unlink(Note().c_str());
      ASSERT_EQ(Procedure("rebuild", "t"), 0);
    }
    const Records before = RecordsOf("t");
    std::vector<Records> held;
    for (const std::string& s : all) held.push_back(RecordsOf(s));
    const Result last = Merge(all);
    ASSERT_EQ(last.second, 0) << "seed " << seed << " ends\n" << last.first;
    ExpectWhole(before, {}, held, "seed " + std::to_string(seed) + " ends\n" + last.first);
    if (HasFatalFailure()) return;
  }
  std::printf("merges: %s\n", ::testing::PrintToString(seen).c_str());
}

TEST_F(MergeRerunTest, EveryMergeThatAnswersZeroHoldsItsSourcesOnceWhateverCameBefore) { Property(); }

// The same into a plus target, from a plus source and two plain ones:
// every record the target holds has a GUID, one of its own unless a plus
// source's record came in twice.
TEST_F(MergeRerunTest, EveryMergeIntoAPlusTargetHoldsItsSourcesOnceWhateverCameBefore) {
  for (const char* db : {"t", "a"}) {
    ASSERT_EQ(Procedure("delete", db), 0);
    Make(db, true);
  }
  plus_ = true;
  Property();
}

}  // namespace
