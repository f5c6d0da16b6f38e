// Compilation when memory runs out: whichever allocation fails, the
// compilation ends with std::bad_alloc and frees every node it had built,
// whole or half made. The driver (alloc_driver.cpp) makes each allocation
// of each text fail in turn and counts what is left behind.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/CompileFuzz.h"

namespace xpft {
namespace test {
namespace {

// The exit code stays -1 when the driver could not be started or did not exit normally, so such a
// run cannot be taken for a success.
struct DriverRun {
  int exitCode = -1;
  std::string output;
};

// Passes the texts as arguments to a child process and collects its standard output until the end
// of the pipe, then its exit code.
DriverRun RunAllocDriver(const std::vector<std::string>& texts) {
  std::vector<std::string> args{KAVRO_XPFT_ALLOC_DRIVER};
  args.insert(args.end(), texts.begin(), texts.end());
  std::vector<char*> argv;
  // These pointers go into the strings of args, so args must be complete before this loop and stay
  // unchanged until execv. Adding a string later could move them all.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  DriverRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stream buffers copied
    // from the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent has to close its copy of the write end, or read would never report the end of the
  // output. After a failed fork this also ends the loop below at once.
  close(out[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    // A read interrupted by a signal is not the end of the output and is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Waiting comes after reading: a driver that fills the pipe would block while the parent waited
  // for it. The check on child matters because waitpid with -1 would wait for any child of the
  // test program.
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child > 0 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> CorpusTexts() {
  std::vector<std::string> texts;
  const std::string dir = KAVRO_TEST_DATA_DIR "/compile_corpus";
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened gives an empty list, and the test goes on with its own texts.
  if (!d) return texts;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    texts.push_back(bytes.str());
  }
  closedir(d);
  return texts;
}

// The driver compiles each text once without a failure and then once per allocation, until a run
// gets through. With 3 allocations that makes 5 compilations: the first, failures at 0, 1 and 2,
// and a last one that succeeds. Texts with a parse error take the same path.
TEST(CompileAllocation, AFailedAllocationLeavesNothingBehind) {
  std::vector<std::string> texts = {
      // Every kind of node, each with its children.
      "'Title', V200^a, \" / \"V200^e, #, mhl, |a|+V10+|b|, d20\"x\", n30'y', V300^a[2..LAST]*1.2, c10 x2 / %",
      "IF P(V10) AND NOT A(V20) OR V10:'a' THEN 'x' ELSE 'y' FI, IF 1<2 THEN 'z' FI, (V20+|;|)",
      "E1:=(1+2)*3/4-MFN(3) S1:=('s') S1*1.2 WHILE E1<5 (E1:=E1+1, IF E1=2 THEN CONTINUE FI, EXIT) BREAK",
      "SELECT V10 CASE 'a': 'x' CASE 'b': 'y' ELSECASE 'z' ENDSEL SELECT E1 CASE 1: 'one' ENDSEL",
      "@list @x(V10;'y') &uf('arg') &uf(V10) TRACE('t') SYSTEM('ls') PROC('d*a10#x#') V10[]:=('v') G1:=(V20)",
      "F(E1,5,2) F(+E1) DATE DATE(DATETIME) DATEX(3) E1:=SECONDS('20240101 000000') MD5('x') FILEMD5('f') CAT('f')",
      "GETENV('XPFT_A') PUTENV('XPFT_A=1') ARG(1) E1:=ARGN+OCC+TAG DB FILENAME('a/b') NEWLINE('x') CITYPE('a') S(V10)",
      "REF->books(1,V10) REF->(V20)(1,V10) REF([V10]1,V1) NEWREC(V1) NEWREC->db(V1) E1:=L('K=A')+NPST->db(-'x')",
      "E1:=SIZE(V10)+VAL(V10)+RSUM(V500)+RMIN(+V1)+TYPE(1,V10)+TYPE('AA',V10)+INSTR(V10,'a')+INSTR(V10;'a')",
      "E1:=NOCC(+V10^a)+NOCC(V10[1..2]^a*1) E2:=LR(+[V10]('K'),1,2)",
      "LEFT(V10,2) RIGHT(V10;2) MID(V10,1,2) SS(1,2,V10) TRIM(V10) LTRIM(V10,'a') REPLACE(V10;'a';'b')",
      "REGREPLACE(V10,'a','b') E2:=REGMATCH(1,V10,'a') SORT(SRTNUM,SRTASC,V500) SORT(1,2,V500;V10) SAVE DELETE(1)",
      "<text>block</text> !|e| MDU V10*2.3(2,4) V10.4 G2[LAST]^b*1.1:=('q')",
      // Errors after a node's first children are built.
      "IF P(V10) THEN 'x' ELSE 'y'",
      "WHILE E1<5 ('x' V10",
      "SELECT V10 CASE 'a': 'x' CASE",
      "@x(V10;'y'",
      "REF->books(1,V10",
      "REPLACE(V10,'a')",
      "SORT(SRTNUM,SRTASC,V500;",
      "E1:=(1+2)*",
      "F(E1,5,",
      "(V10 (V20))",
      "E1:=LR(+('K'),1,",
      "MID(V10,1,)",
      "S1:=('x'",
      "IF 1=1 AND THEN 'x' FI",
      "E1:=TYPE('A',V10",
      "V10[2..3]^a[1]*1.2:=(V20",
      "V10+|a| \"b\" ELSE",
      // No command, and nothing at all.
      ",",
      "",
  };
  for (std::string& text : CorpusTexts()) texts.push_back(text);
  for (uint32_t seed = 1; seed <= 200; ++seed) texts.push_back(RandomFormatText(seed));
  const DriverRun run = RunAllocDriver(texts);
  EXPECT_EQ(run.exitCode, 0);
  // The number of texts shows that the driver received and finished them all. The search alone
  // would also match "10 leaks in ...", which the exit code check above rules out.
  EXPECT_NE(run.output.find("0 leaks in " + std::to_string(texts.size()) + " texts"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace test
}  // namespace xpft
