// The dictionary build holds what it changes for its whole run. A build
// refused by a word set before it, or failing at any of its stages, leaves
// both indexes as they were; and beside writers, extractions and unlocks of
// other processes, at every step of it and racing it freely, a build that
// answers 0 leaves every write that answered 0 readable and found, while
// nothing else clears its word.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessSync.h"
#include "ProtocolPause.h"
#include "app_context.h"
#include "bulk_build.h"
#include "fulltext_entry.h"
#include "locks.h"
#include "maint_runs.h"
#include "pdf_utils.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::Changes;
using Result = std::pair<std::string, int>;

// Every file below `folder` with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    files[e.path().string()] = e.is_regular_file() ? proctest::ReadFile(e.path().string()) : "(folder)";
  return files;
}

// The nth load of a run (counted by the hook) fails its read-back: its
// last posting is changed in the staged files (in the last part of a
// partitioned index, whose main files hold no terms).
int g_failingLoad = 0;
int g_loads = 0;
void DamageNthLoad(const std::string& staged) {
  if (++g_loads != g_failingLoad) return;
  const std::string lastPart = staged + ".ifp_10";
  const int fd = ::open((proctest::Exists(lastPart) ? lastPart : staged + ".ifp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << staged;
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  uint32_t word = 0;
  ASSERT_EQ(::pread(fd, &word, sizeof word, st.st_size - 16), 4);
  word = htonl(ntohl(word) + 1);
  ASSERT_EQ(::pwrite(fd, &word, sizeof word, st.st_size - 16), 4);
  ::close(fd);
}

// A protocol that runs an action once the nth line beginning with a text
// is complete (the build runs on meanwhile).
class OnLine : public std::streambuf {
 public:
  OnLine(std::string prefix, int nth, std::function<void()> act)
      : prefix_(std::move(prefix)), left_(nth), act_(std::move(act)) {}
  const std::string& text() const { return text_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    text_.push_back(static_cast<char>(c));
    if (c == '\n' && text_.compare(start_, prefix_.size(), prefix_) == 0 && --left_ == 0) act_();
    if (c == '\n') start_ = text_.size();
    return c;
  }

 private:
  std::string prefix_;
  int left_;
  std::function<void()> act_;
  std::string text_;
  size_t start_ = 0;
};

class DictHoldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recif::InstallIndexServices();
    pdfutils::InstallPdfServices();
  }
  void TearDown() override {
    kavroa::SetLoadedHookForTesting(nullptr);
    app::StopProcess = 0;
  }

  // "books", a plus catalogue (or a plain one): its index table indexes
  // titles, sends the words of field 300 into the companion and brings in
  // the documents of field 955, whose pages the companion indexes by
  // GUID=.
  std::string Books(bool plus, int multiload) {
    Settings(multiload);
    const std::string path = env_.MakeDb("books", plus);
    proctest::WriteFile(path + ".fst", plus ? "200 0 v200\r\n300 5 '/K=/',v300\r\n955 9 v955^A\r\n" : "200 0 v200\r\n");
    if (plus) proctest::WriteFile(path + "--text/text.fst", "999 0 'GUID='v999\r\n");
    ::mkdir((env_.data() + "books/docs").c_str(), 0755);
    return path;
  }
  void Settings(int multiload) {
    env_.Configure({"LIBDIR=" + proctest::PdfLibDir(), "MULTILOAD=" + std::to_string(multiload)});
  }
  // Record `tag` written with index update by `app`: its title T<tag>, in a
  // plus catalogue its note NOTE<tag> and, with `document`, its document of
  // two pages (ALPHA<tag>, BETA<tag>). 0 with its MFN, or the write's code.
  int Add(app::KavroAppContext* app, bool plus, int tag, bool document, int& mfn) const {
    testdb::Fields fields{{200, "T" + std::to_string(tag)}};
    if (plus) fields.push_back({300, "note" + std::to_string(tag)});
    if (document) {
      proctest::WriteFile(Document(tag),
                          proctest::MakePdf({"alpha" + std::to_string(tag), "beta" + std::to_string(tag)}));
      fields.push_back({955, "^Adocs/d" + std::to_string(tag) + ".pdf"});
    }
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr space(ksp::KavroOpenDb(app, "books", out, rc));
    if (!space) return rc;
    testdb::FillShelf(space.get(), 0, fields);
    int written = 0, indexed = 0;
    rc = kavro_32::KavroRecUpdateTime(space.get(), 0, false, true, 1, written, indexed);
    mfn = kavro_32::Kavromfn(space.get(), 0);
    return rc != kOk ? rc : indexed;
  }
  std::string Document(int tag) const { return env_.data() + "books/docs/d" + std::to_string(tag) + ".pdf"; }
  // The extraction of record mfn's document as a page does it.
  int Extract(app::KavroAppContext* app, int mfn, int tag) const {
    testdb::SpacePtr space = testdb::OpenDb(app, env_.data() + "books/books", 3);
    if (!space || kavro_32::KavroRecord(space.get(), 0, mfn) != kOk) return kFileError;
    const std::string guid = kavro_32::KavroGetGuid(space.get(), 0);
    return kavroa::KavroExtractFullTextInServer64(app, mfn, false, "docs/d" + std::to_string(tag) + ".pdf", "books",
                                                  guid.c_str(), true, -1);
  }
  // The MFNs posted under a term, in the catalogue or its companion.
  std::vector<int> Posted(const std::string& term, bool companion) const {
    testdb::SpacePtr space = testdb::OpenDb(env_.app(), env_.data() + "books/books", 3);
    return kavroa::PostedMfns(companion ? space->ftSpace : space.get(), term);
  }
  Result Build(std::streambuf* protocol = nullptr) const {
    std::ostringstream text;
    std::ostream out(protocol != nullptr ? protocol : text.rdbuf());
    const int rc = ksp::KavroCreateDict(env_.app(), "books", ksp::DictOption::Both, out);
    return {protocol != nullptr ? static_cast<OnLine*>(protocol)->text() : text.str(), rc};
  }
  // The check of the catalogue and of its companion: 0, or the first
  // failure with its message.
  std::string Check() const {
    testdb::SpacePtr space = testdb::OpenDb(env_.app(), env_.data() + "books/books", 3);
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(env_.app());
    std::string said;
    for (kavro_01::TKavroSpace* checked : {space.get(), space->ftSpace}) {
      if (checked == nullptr) continue;
      std::string message;
      const int rc = kavroa::KavroLnk_Diagnostik(ctx, checked, message, checked == space.get() ? nullptr : space.get());
      if (rc != kOk && said.empty()) said = std::to_string(rc) + " " + message;
    }
    kavroa::KavroA_close(ctx);
    return said;
  }
  int Locked(bool companion) const {
    testdb::SpacePtr space = testdb::OpenDb(env_.app(), env_.data() + "books/books", 3);
    return kavro_32::KavroIsDBLocked(companion ? space->ftSpace : space.get());
  }

  proctest::ProcEnv env_;
};

// A rebuild refused by a word set before it, or failing at any of its
// stages (before, at and after the companion's load from its page records),
// changes nothing in the database's folder, neither index nor any record;
// it leaves no word set that it set and no file in the work folder, and
// run again it builds the same files as before.
TEST_F(DictHoldTest, ARefusedOrFailedRebuildChangesNeitherIndex) {
  struct Case {
    const char* what;
    std::string line;  // the failure is made once the nth line beginning so is written
    int nth;
    std::string obstacle;  // a folder in the way of this work file
    int load;              // or: the nth load fails its read-back
    bool stop;             // or: a stop is asked for
    const char* word;      // or: this space's word is set before the run
    std::string stage;     // the stage that fails
    int code;
  } cases[] = {
      {"a word set on the catalogue", "", 0, "", 0, false, "books", "Recording terms", kDbLocked},
      {"a word set on the companion", "", 0, "", 0, false, "books--text/text", "Recording terms", kDbLocked},
      {"companion's extraction", "Embedded", 1, "books--text.ln1", 0, false, nullptr, "Recording terms",
       kavroa::kExtractFailed},
      {"companion's sort", "Recording terms", 1, "books--text.lk1", 0, false, nullptr, "Sorting terms", kavroa::kDiskFull},
      {"companion's first load", "", 0, "", 1, false, nullptr, "Loading dictionary", kFileError},
      {"a stop after the companion's first load", "result", 3, "", 0, true, nullptr, "", kStoppedByUser},
      {"catalogue's extraction", "Catalog database", 1, "books.ln1", 0, false, nullptr, "Recording terms",
       kavroa::kExtractFailed},
      {"catalogue's sort", "Recording terms", 2, "books.lk1", 0, false, nullptr, "Sorting terms catalog", kavroa::kDiskFull},
      {"companion's sort with the catalogue's lines", "Sorting terms catalog", 1, "books--text.lk1", 0, false, nullptr,
       "Sorting terms fulltext", kavroa::kDiskFull},
      {"catalogue's load", "", 0, "", 2, false, nullptr, "Loading dictionary catalog", kFileError},
      {"companion's final load", "", 0, "", 3, false, nullptr, "Loading dictionary fulltext", kFileError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Books(true, 1);
    for (int tag = 1; tag <= 4; ++tag) {
      int mfn = 0;
      ASSERT_EQ(Add(env_.app(), true, tag, tag % 2 == 1, mfn), kOk);
      if (tag % 2 == 1) {
        ASSERT_EQ(Extract(env_.app(), mfn, tag), kOk);
      }
    }
    ASSERT_EQ(Build().second, kOk);
    const auto built = Contents(env_.data() + "books");
    ASSERT_EQ(Posted("KT=ALPHA3", true).size(), 1u);

    testdb::SpacePtr locked;
    if (c.word != nullptr) {
      locked = env_.Open(env_.data() + "books/" + c.word);
      ASSERT_EQ(kavro_32::KavroLockDBTime(locked.get(), 1), kOk);
    }
    const std::string obstacle = env_.work() + c.obstacle;
    OnLine protocol(c.line.empty() ? "-" : c.line, c.nth, [&] {
      if (!c.obstacle.empty()) ::mkdir(obstacle.c_str(), 0755);
      if (c.stop) app::StopProcess = 1;
    });
    g_loads = 0;
    g_failingLoad = c.load;
    kavroa::SetLoadedHookForTesting(DamageNthLoad);
    const Result r = Build(&protocol);
    kavroa::SetLoadedHookForTesting(nullptr);
    app::StopProcess = 0;
    EXPECT_EQ(r.second, c.code) << r.first;
    if (c.stop) {
      EXPECT_NE(r.first.find("\nStopped at "), std::string::npos) << r.first;
    } else {
      EXPECT_NE(r.first.find("\n" + c.stage + "\nresult " + std::to_string(c.code) + "\n"), std::string::npos)
          << r.first;
    }
    EXPECT_EQ(r.first.substr(r.first.rfind('\n', r.first.size() - 2) + 1), "Error " + std::to_string(c.code) + "\n");
    if (c.word != nullptr) {
      // Refused before the companion was touched.
      EXPECT_EQ(r.first, "OpenDB books - Done\nLoadIfComplete\nEmbedded fulltext database\nRecording terms\n"
                         "result -300\nCatalog database\nError -300\n");
      EXPECT_EQ(kavro_32::KavroIsDBLocked(locked.get()), kDbLocked);
      ASSERT_EQ(kavro_32::KavroUnLockDBTime(locked.get(), 1), kOk);
      locked.reset();
    }
    EXPECT_EQ(Changes(built, Contents(env_.data() + "books")), "");
    EXPECT_EQ(Posted("KT=ALPHA3", true).size(), 1u);
    EXPECT_EQ(Locked(false), kOk);
    EXPECT_EQ(Locked(true), kOk);
    ::rmdir(obstacle.c_str());
    for (const auto& file : Contents(env_.work())) {
      EXPECT_EQ(file.first.find(".ln1"), std::string::npos) << file.first;
      EXPECT_EQ(file.first.find(".lk1"), std::string::npos) << file.first;
    }

    // Run again, it builds what it built before.
    const Result again = Build();
    EXPECT_EQ(again.second, kOk) << again.first;
    EXPECT_EQ(Changes(built, Contents(env_.data() + "books")), "");
    std::filesystem::remove_all(env_.data() + "books");
  }
}

// The stages run one by one: a load of both indexes whose companion's load
// fails puts the catalogue's index back as it was, and the marks of the
// records written without index update stay.
TEST_F(DictHoldTest, ALoadOfBothWhoseSecondFailsChangesNeitherIndex) {
  const std::string path = Books(true, 1);
  for (int tag = 1; tag <= 3; ++tag) {
    int mfn = 0;
    ASSERT_EQ(Add(env_.app(), true, tag, false, mfn), kOk);
  }
  env_.AddRecords(path, {{{200, "T4"}, {300, "note4"}}});
  for (auto stage : {ksp::KavroRecTerms, ksp::KavroSortTerms}) {
    ASSERT_EQ(env_.Run([&](std::ostream& o) { return stage(env_.app(), "books", ksp::DictOption::Both, o); }).second,
              kOk);
  }
  const auto before = Contents(env_.data() + "books");
  g_loads = 0;
  g_failingLoad = 2;
  kavroa::SetLoadedHookForTesting(DamageNthLoad);
  const Result r =
      env_.Run([&](std::ostream& o) { return ksp::KavroLoadDict(env_.app(), "books", ksp::DictOption::Both, o); });
  kavroa::SetLoadedHookForTesting(nullptr);
  EXPECT_EQ(r, Result("OpenDB books - Done\nLoadDict\nLoading dictionary catalog\nresult 0\n"
                      "Loading dictionary fulltext\nresult -400\nError -400\n",
                      kFileError));
  EXPECT_EQ(Changes(before, Contents(env_.data() + "books")), "");
  EXPECT_EQ(Posted("T4", false), std::vector<int>{});
  EXPECT_EQ(Locked(false), kOk);
  EXPECT_EQ(Locked(true), kOk);
}

// The indexes go back in the layout they had: a partitioned one (ten parts
// and their list) that a whole one replaced, and the reverse, when the
// build is stopped before its last load or that load fails; run again, the
// build makes the layout its settings ask for.
TEST_F(DictHoldTest, AnIndexGoesBackInTheLayoutItHad) {
  const std::string path = Books(true, 1);
  // Link files past the size from which a load may go by parts, of many
  // terms: words of letters, as a digit ends a word of the catalogue's
  // titles.
  proctest::WriteFile(path + ".fst", "200 4 v200\r\n300 5 '/K=/',v300\r\n");
  std::vector<testdb::Fields> records;
  for (int i = 1; i <= 4000; ++i) {
    std::string words;
    for (int w = 0; w < 12; ++w) {
      const int n = (i * 7 + w * 131) % 5000;
      words += {'w', static_cast<char>('a' + n / 676), static_cast<char>('a' + n / 26 % 26),
                static_cast<char>('a' + n % 26), ' '};
    }
    records.push_back({{200, words}, {300, words}});
  }
  env_.AddRecords(path, records);
  auto settings = [&](bool partitioned) {
    env_.Configure({"LIBDIR=" + proctest::PdfLibDir(), "MULTILOAD=1",
                    std::string("CREATE_OLD_INVERTION_FILES=") + (partitioned ? "0" : "1")});
  };
  // Builds with the settings of a layout: "", or what went wrong.
  auto build = [&](bool partitioned) {
    settings(partitioned);
    const Result r = Build();
    if (r.second != kOk) return "build " + std::to_string(r.second) + "\n" + r.first;
    std::string wrong;
    if (proctest::Exists(path + ".inv") != partitioned) wrong += "the catalogue's index in the other layout\n";
    if (proctest::Exists(path + "--text/text.inv") != partitioned) wrong += "the companion's in the other layout\n";
    return wrong;
  };

  for (const bool partitioned : {true, false}) {
    SCOPED_TRACE(partitioned ? "partitioned before" : "whole before");
    ASSERT_EQ(build(partitioned), "");
    const auto built = Contents(env_.data() + "books");
    settings(!partitioned);
    for (const bool stop : {true, false}) {
      SCOPED_TRACE(stop ? "stopped" : "failed");
      OnLine protocol("Loading dictionary fulltext", 1, [stop] { app::StopProcess = stop ? 1 : 0; });
      g_loads = 0;
      g_failingLoad = stop ? 0 : 3;
      kavroa::SetLoadedHookForTesting(DamageNthLoad);
      const Result r = Build(&protocol);
      kavroa::SetLoadedHookForTesting(nullptr);
      app::StopProcess = 0;
      EXPECT_EQ(r.second, stop ? kStoppedByUser : kFileError) << r.first;
      // Both indexes were replaced before: the companion's by its first
      // load, the catalogue's in the other layout.
      EXPECT_NE(r.first.find("\nLoading dictionary\nresult 0\n"), std::string::npos) << r.first;
      EXPECT_NE(r.first.find("\nLoading dictionary catalog\nresult 0\n"), std::string::npos) << r.first;
      EXPECT_EQ(Changes(built, Contents(env_.data() + "books")), "");
    }
  }
  EXPECT_EQ(build(true), "");
}

// The lines of a complete build, plain and plus; a build paused after line
// k is paused after the nth line that begins as line k does.
const std::vector<std::string> kPlainLines = {"LoadIfComplete", "Recording terms", "result", "Sorting terms", "result",
                                              "Loading dictionary", "result", "Done"};
const std::vector<std::string> kPlusLines = {
    "LoadIfComplete", "Embedded fulltext database", "Recording terms", "result", "Sorting terms", "result",
    "Loading dictionary", "result", "Catalog database", "Recording terms", "result", "Sorting terms catalog", "result",
    "Sorting terms fulltext", "result", "Loading dictionary catalog", "result", "Loading dictionary fulltext", "result",
    "Done"};

std::string g_lastWarning;
void KeepWarning(const char* text) { g_lastWarning = text; }
const char* const kHeldByTheBuild = "is held by a dictionary build at work";

// What the other processes did, a line each: "write <tag> <mfn> <code>",
// "extract <tag> <mfn> <code>", "unlock <code> <1: the warning named the
// build>".
class Log {
 public:
  explicit Log(std::string path) : path_(std::move(path)) {}
  void Add(const std::string& line) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string text = line + "\n";
    if (fd >= 0) (void)!::write(fd, text.data(), text.size());
    if (fd >= 0) ::close(fd);
  }
  std::vector<std::vector<std::string>> Lines() const {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(proctest::ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      lines.emplace_back();
      for (std::string w; words >> w;) lines.back().push_back(w);
    }
    return lines;
  }

 private:
  std::string path_;
};

class DictHoldRaceTest : public DictHoldTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Writes records with index update, titled from `first` on, and with
  // `documents` each with its document, extracted (tried again while the
  // build keeps it out). Says `ready` once a record went in; once `stop`
  // says so, ends after one more.
  void Racer(testutil::Pipe& stop, testutil::Pipe& ready, const Log& log, bool plus, int first, bool documents) const {
    testdb::AppPtr app = env_.NewApp();
    std::mt19937 random(static_cast<unsigned>(first));
    int done = 0, after = -1;
    for (int tag = first; after < 1 && tag < first + 10000; ++tag) {
      if (after < 0 && stop.Receive(0) != 0) after = 0;
      for (unsigned spin = random() % 200; spin > 0; --spin) ::sched_yield();
      int mfn = 0;
      const int written = Add(app.get(), plus, tag, documents, mfn);
      log.Add("write " + std::to_string(tag) + " " + std::to_string(mfn) + " " + std::to_string(written));
      if (written != kOk) continue;
      if (++done == 1) ready.Send();
      for (int extracted = documents ? kDbLocked : kOk; extracted == kDbLocked;) {
        for (unsigned spin = random() % 2000; spin > 0; --spin) ::sched_yield();
        extracted = Extract(app.get(), mfn, tag);
        log.Add("extract " + std::to_string(tag) + " " + std::to_string(mfn) + " " + std::to_string(extracted));
      }
      if (after >= 0) ++after;
    }
  }
  // Unlocks the catalogue and its companion, over and over, until `stop`.
  void Unlocker(testutil::Pipe& stop, testutil::Pipe& ready, const Log& log, bool plus) const {
    testdb::AppPtr app = env_.NewApp();
    app->services.hostWarning = KeepWarning;
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (bool first = true; stop.Receive(0) == 0; first = false) {
      testdb::SpacePtr space = testdb::OpenDb(app.get(), env_.data() + "books/books", 3);
      for (kavro_01::TKavroSpace* s : {space.get(), plus ? space->ftSpace : nullptr}) {
        if (s == nullptr) continue;
        g_lastWarning.clear();
        app->warned.clear();
        const int rc = kavro_32::KavroUnLockDBTime(s, 1);
        log.Add("unlock " + std::to_string(rc) + " " +
                (g_lastWarning.find(kHeldByTheBuild) != std::string::npos ? "1" : "0"));
      }
      if (first) ready.Send();
      for (unsigned spin = random() % 2000; spin > 0; --spin) ::sched_yield();
    }
  }

  // Records written before the rounds; record 2's document is left for a
  // build (or an extraction) to bring in.
  void Prefill(bool plus, const Log& log) {
    for (int tag = 1; tag <= 16; ++tag) {
      int mfn = 0;
      ASSERT_EQ(Add(env_.app(), plus, tag, plus && tag <= 2, mfn), kOk);
      log.Add("write " + std::to_string(tag) + " " + std::to_string(mfn) + " 0");
      if (plus && tag == 1) log.Add("extract 1 " + std::to_string(mfn) + " " + std::to_string(Extract(env_.app(), mfn, 1)));
    }
  }

  // One round: a writer, an extractor and an unlocker at work, and then the
  // build in a process of its own (one or three, by the seed), paused after
  // line `pause`, while this process unlocks, writes and extracts too. The
  // others go on past its end.
  void Round(bool plus, unsigned seed, size_t pause, const Log& log) {
    std::mt19937 random(seed);
    Settings(random() % 4 == 0 ? 3 : 1);
    testutil::Pipe stops[3], ready[3];
    std::vector<pid_t> racers;
    for (int i = 0; i < (plus ? 3 : 2); ++i) {
      const pid_t racer = ::fork();
      if (racer == 0) {
        if (i == 0) Unlocker(stops[i], ready[i], log, plus);
        else Racer(stops[i], ready[i], log, plus, i * 1000000 + static_cast<int>(seed) * 10000, i == 2);
        ::_exit(0);
      }
      racers.push_back(racer);
    }
    for (size_t i = 0; i < racers.size(); ++i) ASSERT_EQ(ready[i].Receive(), 'x');

    const std::vector<std::string>& lines = plus ? kPlusLines : kPlainLines;
    int nth = 0;
    for (size_t k = 0; k <= pause; ++k) nth += lines[k].rfind(lines[pause], 0) == 0 ? 1 : 0;
    testutil::Pipe reached, goOn;
    const std::string outcome = env_.exec() + "build.txt";
    const pid_t build = ::fork();
    if (build == 0) {
      testdb::AppPtr app = env_.NewApp();
      testutil::ProtocolPause protocol(reached, goOn, lines[pause], nth);
      std::ostream out(&protocol);
      const int rc = ksp::KavroCreateDict(app.get(), "books", ksp::DictOption::Both, out);
      proctest::WriteFile(outcome, std::to_string(rc) + "\n" + protocol.text());
      ::_exit(0);
    }

    // Paused after line `pause`: every other process's unlock, write and
    // extraction is refused, or changes nothing.
    ASSERT_EQ(reached.Receive(), 'x') << lines[pause];
    env_.app()->services.hostWarning = KeepWarning;
    testdb::SpacePtr space = testdb::OpenDb(env_.app(), env_.data() + "books/books", 3);
    for (kavro_01::TKavroSpace* s : {space.get(), plus ? space->ftSpace : nullptr}) {
      if (s == nullptr) continue;
      g_lastWarning.clear();
      env_.app()->warned.clear();
      EXPECT_EQ(kavro_32::KavroUnLockDBTime(s, 1), kDbLocked) << lines[pause];
      EXPECT_NE(g_lastWarning.find(kHeldByTheBuild), std::string::npos) << g_lastWarning;
    }
    space.reset();
    env_.app()->services.hostWarning = nullptr;
    int mfn = 0;
    EXPECT_EQ(Add(env_.app(), plus, 9000, false, mfn), kDbLocked) << lines[pause];
    if (plus) {
      for (int tag : {1, 2}) log.Add("extract " + std::to_string(tag) + " " + std::to_string(tag) + " " +
                                     std::to_string(Extract(env_.app(), tag, tag)));
    }
    goOn.Send();

    int status = 0;
    ASSERT_EQ(::waitpid(build, &status, 0), build);
    for (testutil::Pipe& stop : stops) stop.Send();
    for (pid_t racer : racers) {
      ASSERT_EQ(::waitpid(racer, &status, 0), racer);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string built = proctest::ReadFile(outcome);
    ASSERT_EQ(built.rfind("0\n", 0), 0u) << built;
    ASSERT_EQ(built.substr(built.size() - 5), "Done\n") << built;
    Verify(plus, log);
  }

  // After a build that answered 0: every write that answered 0 is read and
  // found by its terms, every extraction whose last try answered 0 has the
  // two pages of its document, found by their words and by GUID=; every
  // refusal was -300, every refused unlock named the build. No word is
  // left set, and the check answers 0.
  void Verify(bool plus, const Log& log) {
    testdb::SpacePtr space = testdb::OpenDb(env_.app(), env_.data() + "books/books", 3);
    std::map<int, int> extracted;  // tag: the code of its last try
    std::map<int, int> mfnOf;
    int writes = 0;
    for (const auto& line : log.Lines()) {
      ASSERT_GE(line.size(), line[0] == "unlock" ? 3u : 4u);
      if (line[0] == "unlock") {
        const int rc = std::stoi(line[1]);
        EXPECT_TRUE(rc == kOk || (rc == kDbLocked && line[2] == "1")) << line[1] << " " << line[2];
        continue;
      }
      const int tag = std::stoi(line[1]), mfn = std::stoi(line[2]), rc = std::stoi(line[3]);
      if (line[0] == "extract") {
        extracted[tag] = rc;
        mfnOf[tag] = mfn;
        continue;
      }
      EXPECT_TRUE(rc == kOk || rc == kDbLocked) << "write " << tag << ": " << rc;
      if (rc != kOk) continue;
      ++writes;
      const std::string title = "T" + std::to_string(tag);
      ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), kOk) << title;
      EXPECT_EQ(kavro_32::Kavrofield(space.get(), 0, kavro_32::Kavrofieldn(space.get(), 0, 200, 1), ""), title);
      EXPECT_EQ(kavroa::PostedMfns(space.get(), title), std::vector<int>{mfn}) << title;
      if (plus) {
        EXPECT_EQ(kavroa::PostedMfns(space->ftSpace, "K=NOTE" + std::to_string(tag)), std::vector<int>{mfn}) << title;
      }
    }
    for (const auto& [tag, rc] : extracted) {
      EXPECT_TRUE(rc == kOk || rc == kDbLocked) << "extraction " << tag << ": " << rc;
      if (rc != kOk) continue;
      const std::string word = std::to_string(tag);
      ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfnOf[tag]), kOk);
      std::string guid = kavro_32::KavroGetGuid(space.get(), 0);
      for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::vector<int> pages = kavroa::PostedMfns(space->ftSpace, "GUID=" + guid);
      ASSERT_EQ(pages.size(), 2u) << "document " << word;
      EXPECT_EQ(kavroa::PostedMfns(space->ftSpace, "KT=ALPHA" + word), std::vector<int>{pages[0]}) << word;
      EXPECT_EQ(kavroa::PostedMfns(space->ftSpace, "KT=BETA" + word), std::vector<int>{pages[1]}) << word;
    }
    EXPECT_GT(writes, 0);
    space.reset();
    EXPECT_EQ(Locked(false), kOk);
    if (plus) {
      EXPECT_EQ(Locked(true), kOk);
    }
    EXPECT_EQ(Check(), "");
  }
};

// Builds of one database, one after another, each paused at the next line
// of its protocol (more rounds, each with a seed of its own, with
// KAVRO_DICT_HOLD_ROUNDS); every round holds all that went before to the
// invariant.
TEST_P(DictHoldRaceTest, WritesExtractionsAndUnlocksBesideTheBuild) {
  const bool plus = GetParam();
  const size_t lines = (plus ? kPlusLines : kPlainLines).size();
  const char* more = std::getenv("KAVRO_DICT_HOLD_ROUNDS");
  const size_t rounds = std::max(lines, more != nullptr ? static_cast<size_t>(std::atoi(more)) : 0);
  Books(plus, 1);
  const Log log(env_.exec() + "done.log");
  Prefill(plus, log);
  for (size_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", paused after " + (plus ? kPlusLines : kPlainLines)[round % lines]);
    Round(plus, static_cast<unsigned>(round + 1), round % lines, log);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DictHoldRaceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plus" : "Plain"; });

}  // namespace
