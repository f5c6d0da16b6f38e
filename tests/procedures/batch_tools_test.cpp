// The batch tools end to end: PHP scripts run by the command-line PHP with
// the module of this build create a database, import, export, rebuild its
// index and diagnose it through the tools, and an import of 200 000 records
// is interrupted by SIGINT. The tools' codes are held against the
// procedures' own codes called from here.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "ProcessSync.h"
#include "app_context.h"
#include "fulltext_procedures.h"
#include "locks.h"
#include "procedures.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/ProcEnv.h"
#include "maintenance.h"

namespace {

#if defined(KAVRO_PHP_BIN) && defined(KAVRO_PHP_MODULE)
// The interpreter and module paths come from the build as macros. The branch without them gives
// empty strings, so the file still compiles, and SetUp skips the tests before a path is used.
constexpr bool kHavePhp = true;
constexpr const char* kPhp = KAVRO_PHP_BIN;
constexpr const char* kModule = KAVRO_PHP_MODULE;
constexpr const char* kPhpEnv = KAVRO_PHP_ENV;
#else
constexpr bool kHavePhp = false;
constexpr const char* kPhp = "";
constexpr const char* kModule = "";
constexpr const char* kPhpEnv = "";
#endif

// A PHP script run in a child process, its standard output in a file.
class PhpRun {
 public:
  // Writes the script, then starts PHP in a forked child and returns at once, so the caller can
  // signal it while it runs. The file names come from folder and name: a second run with the same
  // name replaces the script and output of the first, which must have ended by then. Nothing waits
  // in a destructor, so the caller has to call Wait.
  PhpRun(const std::string& folder, const std::string& name, const std::string& script,
         const std::vector<std::string>& args) {
    const std::string path = folder + name + ".php";
    outPath_ = folder + name + ".out";
    proctest::WriteFile(path, script);
    pid_ = ::fork();
    // The child must not return into the test program. It is either replaced by PHP or leaves
    // through _exit with 127, which skips the exit handlers and buffered output copied from the
    // parent.
    if (pid_ == 0) {
      // Standard output and standard error share this file, so the tests find the tools' warnings
      // and progress lines among the printed codes.
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // The settings the interpreter needs in this build ("a=b|c=d").
      std::istringstream settings(kPhpEnv);
      for (std::string setting; std::getline(settings, setting, '|');) {
        const size_t eq = setting.find('=');
        if (eq != std::string::npos) ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
      }
      // "-n" keeps PHP from reading a php.ini, so the module named here is loaded whatever the
      // machine's settings are. Arguments after the script path reach it as $argv from index 1.
      std::vector<std::string> argv = {kPhp, "-n", "-d", std::string("extension=") + kModule, path};
      argv.insert(argv.end(), args.begin(), args.end());
      // The pointers refer to the strings in argv, so they are collected after the last insert; a
      // growing vector would move the strings. execv needs the null pointer at the end.
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(kPhp, raw.data());
      ::_exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the end; the exit status and the output.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1. A test that expects 0 after sending SIGINT thus also
    // proves that PHP handled the signal and ended normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return proctest::ReadFile(outPath_); }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
};

// The "name: code" lines a script prints for its tools.
std::map<std::string, std::string> Codes(const std::string& output) {
  std::map<std::string, std::string> codes;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // Other output, such as warnings, shares the file and is skipped by the "== " prefix. From "==
    // import: 0" the name is the text from index 3 to the colon and the code is what follows ": ".
    // If a name comes twice, the later line wins.
    if (line.rfind("== ", 0) != 0) continue;
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) codes[line.substr(3, colon - 3)] = line.substr(colon + 2);
  }
  return codes;
}

// Builds records in the import's text form, with "*****" closing each one. Titles are unique, so
// every record can be recognised by its number and gives a term of its own. Authors repeat after
// 101 records.
std::string TextRecords(int first, int last) {
  std::string text;
  for (int k = first; k <= last; ++k)
    text += "#200: title " + std::to_string(k) + "\r\n#700: author " + std::to_string(k % 101) + "\r\n*****\r\n";
  return text;
}

class BatchToolsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kHavePhp) GTEST_SKIP() << "the PHP module is not built";
    // The stop flag is shared by the whole process, and these tests also call the procedures in
    // this process. It is cleared before and after each test so that a stop request does not carry
    // over.
    app::StopProcess = 0;
  }
  void TearDown() override { app::StopProcess = 0; }

  proctest::ProcEnv env_;
};

// The order of the steps matters. The two imports with bad tables must add nothing, or the next
// MFN would no longer be 51. The dictionary is built before the search for a title. The database
// lock is held while the import and the global correction are tried, and released before the final
// export.
const char kLifeScript[] = R"(<?php
[, $ini, $input, $iso, $table] = $argv;
$app = KavroAppInit($ini);
function code(string $what, int $rc) { echo "== $what: $rc\n"; }
$msg = '';
code('newdb', KavroNewDB($app, 'books', 'Books', '', false, false, false, $msg));
code('import', kavrotool_import($app, 'books', $input, '', '', '', false, false, false, false));
code('import broken table', kavrotool_import($app, 'books', $input, $table, '', '', false, false, false, false));
code('import missing table', kavrotool_import($app, 'books', $input, "$table.none", '', '', false, false, false, false));
code('export', kavrotool_export($app, 'books', $iso, '', 0, 0, true));
code('dict', kavrotool_dict($app, 'books'));
$sp = KavroInit($app, 'books');
code('next mfn', KavroMaxMfn($sp));
$term = 'TITLE 7';
code('find', KavroFind($sp, $term));
echo "== term: $term\n";
KavroClose($sp);
code('diagmfn', kavrotool_diagmfn($app, 'books', 0, 0));
code('diagrec', kavrotool_diagrec($app, 'books', 0, 0, true, false, false, false));
code('diaglnk', kavrotool_diaglnk($app, 'books'));
code('reorgif', kavrotool_reorgif($app, 'books'));
$sp = KavroInit($app, 'books');
code('locked', KavroLockDBTime($sp, 5));
code('import locked', kavrotool_import($app, 'books', $input, '', '', '', false, false, false, false));
code('global locked', kavrotool_global($app, 'books', 'none', 0, 0, false, false, false));
KavroUnLockDBTime($sp, 5);
KavroClose($sp);
code('export missing folder', kavrotool_export($app, 'books', dirname($iso) . '/none/x.iso', '', 0, 0, true));
)";

TEST_F(BatchToolsEndToEnd, ADatabaseGoesThroughItsLifeByTheTools) {
  env_.MakeModels();
  const std::string input = env_.exec() + "in.txt";
  const std::string iso = env_.exec() + "out.iso";
  const std::string table = env_.exec() + "broken.fst";
  proctest::WriteFile(input, TextRecords(1, 50));
  proctest::WriteFile(table, "200 0 v200\r\n0 0 (v1'\r\n");
  PhpRun run(env_.exec(), "life", kLifeScript, {env_.ini(), input, iso, table});
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const std::string output = run.Output();
  std::map<std::string, std::string> codes = Codes(output);
  for (const char* tool : {"newdb", "import", "export", "dict", "find", "diagmfn", "diagrec", "diaglnk", "reorgif"})
    EXPECT_EQ(codes[tool], "0") << tool << "\n" << output;
  EXPECT_EQ(codes["term"], "TITLE 7") << output;
  // A reformatting table that cannot be run imports nothing, with a code
  // and a warning.
  EXPECT_EQ(codes["import broken table"], "19") << output;
  EXPECT_EQ(codes["import missing table"], "-5555") << output;
  // 50 records were imported once, and the next MFN is one above the last. A higher number would
  // mean that a failed import had written something.
  EXPECT_EQ(codes["next mfn"], "51") << output;
  EXPECT_NE(output.find("Warning: kavrotool_import(): Reformatting table " + table +
                        ", line 2, cannot be prepared (format error 19)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Warning: kavrotool_import(): Reformatting table not found: " + table + ".none"),
            std::string::npos)
      << output;
  EXPECT_NE(proctest::ReadFile(iso).find("title 50"), std::string::npos);

  // The codes the tools gave are the procedures' own.
  EXPECT_EQ(codes["locked"], "0") << output;
  {
    // Repeats the script's locked situation in this process: this space holds the lock while the
    // procedures try to use the same database. The block closes the space before the export below.
    testdb::SpacePtr space = env_.Open(env_.data() + "books/books");
    ASSERT_TRUE(space);
    ASSERT_EQ(kavro_32::KavroLockDBTime(space.get(), 5), kOk);
    kavro_server_proc::KavroImportContext importOptions;
    const auto imported = env_.Run([&](std::ostream& out) {
      return kavro_server_proc::KavroImport(env_.app(), "books", input, importOptions, out);
    });
    // The code is compared with the procedure's own result, not with a fixed number. The check
    // that follows excludes the case where both succeed and agree on 0.
    EXPECT_EQ(codes["import locked"], std::to_string(imported.second)) << output;
    EXPECT_NE(imported.second, 0);
    kavro_server_proc::KavroGlobalContext globalOptions;
    const auto corrected = env_.Run([&](std::ostream& out) {
      return kavro_server_proc::KavroGlobal(env_.app(), "books", "none", out, globalOptions);
    });
    EXPECT_EQ(codes["global locked"], std::to_string(corrected.second)) << output;
    EXPECT_NE(corrected.second, 0);
    kavro_32::KavroUnLockDBTime(space.get(), 5);
  }
  kavro_server_proc::KavroExportContext exportOptions;
  // The target folder "none" was not created, so the output file cannot be opened, and both routes
  // must report the same file error.
  const auto exported = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroExport(env_.app(), "books", env_.exec() + "none/x.iso", exportOptions, out);
  });
  EXPECT_EQ(codes["export missing folder"], std::to_string(exported.second));
  EXPECT_EQ(exported.second, kFileError);
}

// The signal handler is installed before the import starts. Before that point SIGINT would end PHP
// in the default way, and no code would be printed.
const char kImportScript[] = R"(<?php
[, $ini, $input, $db] = $argv;
kavrotool_setup_signals();
$app = KavroAppInit($ini);
$rc = kavrotool_import($app, $db, $input, '', '', '', false, false, false, false);
echo "== import: $rc\n";
)";

// Actualises the database and then walks its dictionary term by term, counting the terms that
// start with "TITLE " and their postings. Because titles are unique, both counts must equal the
// number of records.
const char kActualiseScript[] = R"(<?php
[, $ini, $db] = $argv;
$app = KavroAppInit($ini);
$rc = kavrotool_actualif($app, $db);
echo "== actualif: $rc\n";
$sp = KavroInit($app, $db);
$terms = 0;
$postings = 0;
$t = '';
$rc = KavroFind($sp, $t);
while (($rc === 0 || $rc === -202) && $t !== '') {
    if (str_starts_with($t, 'TITLE ')) {
        $terms++;
        while (KavroNxtPost($sp) === 0) $postings++;
    }
    $rc = KavroNxtTerm($sp, $t);
}
echo "== terms: $terms\n== postings: $postings\n";
)";

// An interrupted import must leave a usable database: the records before the stop complete, no
// locks, and a reported position from which the rest can be imported. The test checks each of
// these, then indexes the first part and imports the remainder into the same database.
TEST_F(BatchToolsEndToEnd, SigintStopsALargeImportThatASecondImportCompletes) {
  constexpr int kRecords = 200000;
  ::mkdir(env_.work().c_str(), 0755);
  const std::string input = env_.exec() + "big.txt";
  proctest::WriteFile(input, TextRecords(1, kRecords));

  // A machine busy elsewhere can hold this process back until the child has
  // imported everything: that run proves nothing and is repeated on a new
  // database.
  std::string name;
  std::string path;
  std::string output;
  for (int attempt = 0; attempt < 3; ++attempt) {
    name = "books" + std::to_string(attempt);
    path = env_.MakeDb(name);
    // The table is reduced to one line that indexes the title, so each record yields exactly one
    // term to count.
    proctest::WriteFile(path + ".fst", "1 0 v200\r\n");
    const std::string log = env_.work() + name + "_procedures.log";
    PhpRun run(env_.exec(), "import", kImportScript, {env_.ini(), input, name});
    // The first progress line of the import in the procedures' log.
    ASSERT_TRUE(testutil::WaitUntil([&] { return proctest::ReadFile(log).find("Import: ") != std::string::npos; }));
    // A progress line shows that the import is under way and that the script has passed its signal
    // setup, so SIGINT now meets the handler.
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    output = run.Output();
    // Code 0 means the import finished before the signal took effect, and the next attempt starts
    // on an empty database. Any other code ends the loop and is judged by the check below.
    if (Codes(output)["import"] != "0") break;
  }
  EXPECT_EQ(Codes(output)["import"], "-999") << output;
  // Under the command-line PHP the progress lines reach standard error too:
  // the count and the rate, and no total, which an import does not know.
  const size_t progress = output.find("Import: ");
  ASSERT_NE(progress, std::string::npos) << output;
  const std::string line = output.substr(progress, output.find('\n', progress) - progress);
  EXPECT_TRUE(std::regex_match(line, std::regex("Import: [0-9]+, [0-9]+/s"))) << line;
  const size_t at = output.find("Stopped at input record ");
  ASSERT_NE(at, std::string::npos) << output;
  // 24 is the length of "Stopped at input record ", so the number is read from right behind it.
  const int stoppedAt = std::atoi(output.c_str() + at + 24);
  ASSERT_GT(stoppedAt, 1);
  ASSERT_LT(stoppedAt, kRecords);
  // The reported record is the first one not written. If it is 5001, then 5000 records are stored
  // and the second import has to begin with 5001.
  const int written = stoppedAt - 1;

  {
    testdb::SpacePtr space = env_.Open(path);
    ASSERT_TRUE(space);
    EXPECT_EQ(kavro_32::KavroIsDBLocked(space.get()), kOk);
    ASSERT_EQ(kavro_32::Kavromaxmfn(space.get()) - 1, written);
    // Each stored record is compared in full, and its title must carry the number of its MFN. A
    // gap, a repeated record or a half-written last one would show here.
    for (int mfn = 1; mfn <= written; ++mfn) {
      ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, mfn), kOk) << mfn;
      ASSERT_EQ(testdb::ShelfFields(space.get(), 0),
                (testdb::Fields{{200, "title " + std::to_string(mfn)}, {700, "author " + std::to_string(mfn % 101)}}))
          << mfn;
    }
    // An interruption must not leave single records locked, which the check of the database lock
    // would not reveal.
    kavro_01::TIntList locked;
    ASSERT_EQ(kavroa::kavroxrfinfo(space.get(), nullptr, nullptr, nullptr, nullptr, &locked), kOk);
    EXPECT_EQ(locked.GetCount(), 0);
  }

  PhpRun actualise(env_.exec(), "actualise", kActualiseScript, {env_.ini(), name});
  ASSERT_EQ(actualise.Wait(), 0) << actualise.Output();
  std::map<std::string, std::string> codes = Codes(actualise.Output());
  EXPECT_EQ(codes["actualif"], "0") << actualise.Output();
  // Equal counts of terms and postings show that each record written before the stop was indexed
  // once, with none missing or doubled.
  EXPECT_EQ(codes["terms"], std::to_string(written));
  EXPECT_EQ(codes["postings"], std::to_string(written));

  const std::string rest = env_.exec() + "rest.txt";
  // The rest starts at the reported record itself. Starting one later would lose a record, one
  // earlier would store it twice, and the final count would differ from 200000 in both cases.
  proctest::WriteFile(rest, TextRecords(stoppedAt, kRecords));
  PhpRun second(env_.exec(), "second", kImportScript, {env_.ini(), rest, name});
  ASSERT_EQ(second.Wait(), 0) << second.Output();
  EXPECT_EQ(Codes(second.Output())["import"], "0") << second.Output();
  testdb::SpacePtr space = env_.Open(path);
  ASSERT_TRUE(space);
  EXPECT_EQ(kavro_32::Kavromaxmfn(space.get()) - 1, kRecords);
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, kRecords), kOk);
  // The last MFN holding the last title shows that numbering continued without a shift across the
  // interruption.
  EXPECT_EQ(testdb::ShelfFields(space.get(), 0)[0].second, "title " + std::to_string(kRecords));
}

}  // namespace
