// The web interface's database lists: registering and removing a database,
// refused names, a missing interface, and files its user may not write.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IniFiles.h"
#include "Lists.h"
#include "result_codes.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

namespace ksp = kavro_server_proc;
using proctest::ReadFile;
using proctest::WriteFile;
using Result = std::pair<std::string, int>;

// Tests the procedures that add a database to the web interface's lists and take it off again.
// SetUp writes an ini file and a menu into a folder of its own and points the WEBKAVRO setting at
// it; Add and Del then call the procedures through env_.Run, which gives back the printed text and
// the result code. The tests compare that pair and read both files again to see what was changed
// or left alone. Where file modes matter, the call goes through AsNobody, which runs it in a child
// process.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = env_.exec() + "web/";
    ::mkdir(web_.c_str(), 0755);
    env_.Configure({"WEBKAVRO=" + web_});
    // UKSO and UKSO_KO serve as templates: a new NB takes A=1 from the first and NB_KO takes K=2
    // from the second. OTHER is there to show that a removal leaves unrelated sections standing.
    WriteFile(ini(), "[MAIN]\r\nDepositPath=" + web_ + "\r\n[UKSO]\r\nA=1\r\n[UKSO_KO]\r\nK=2\r\n[OTHER]\r\nO=3\r\n");
    // A menu entry is two lines, name and title, and the row of asterisks ends the list, so new
    // entries must go in above it.
    WriteFile(menu(), "UKSO\r\nmain\r\n*****\r\n");
  }
  std::string ini() const { return web_ + "kavro_server_ft.ini"; }
  std::string menu() const { return web_ + "dbn_web_ft.mnu"; }
  Result Add(const std::string& name, const std::string& description) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroWebAddDB(env_.app(), name, description, o); });
  }
  Result Del(const std::string& name) {
    return env_.Run([&](std::ostream& o) { return ksp::KavroWebDelDB(env_.app(), name, o); });
  }

  proctest::ProcEnv env_;
  std::string web_;
};

TEST_F(WebTest, RegisterAndRemove) {
  EXPECT_EQ(Add("nb", "New books"), Result("NB Added to Web KAVRO list\n", 0));
  // Adding a name again succeeds but changes nothing: the menu below still has one NB entry,
  // titled "New books" and not "again".
  EXPECT_EQ(Add("NB", "again"), Result("NB Added to Web KAVRO list\n", 0));
  EXPECT_EQ(ReadFile(menu()), "UKSO\r\nmain\r\nNB\r\nNB - New books\r\n*****\r\n");
  {
    IniFiles::TMemIniFile file(ini());
    kavro_01::TStringList lines;
    file.ReadSectionValues("NB", &lines);
    ASSERT_EQ(lines.GetCount(), 2);
    EXPECT_STREQ(lines.Get(0), "A=1");
    EXPECT_STREQ(lines.Get(1), "DBNAME=NB");
    // The ini has a template section only for _KO, yet all four companion sections get their
    // DBNAME.
    for (const char* suffix : {"_FULLTEXT", "_EX", "_KO", "_QUERY_CONSTRUCTOR"})
      EXPECT_EQ(file.ReadString(std::string("NB") + suffix, "DBNAME", ""), "NB") << suffix;
    EXPECT_EQ(file.ReadString("NB_KO", "K", ""), "2");
  }
  // With an empty description the title is the bare name, without the " - ".
  EXPECT_EQ(Add("e", ""), Result("E Added to Web KAVRO list\n", 0));
  EXPECT_NE(ReadFile(menu()).find("E\r\nE\r\n"), std::string::npos);

  EXPECT_EQ(Del("nb"), Result("", 0));
  IniFiles::TMemIniFile file(ini());
  EXPECT_FALSE(file.SectionExists("NB"));
  EXPECT_FALSE(file.SectionExists("NB_KO"));
  EXPECT_TRUE(file.SectionExists("UKSO"));
  EXPECT_TRUE(file.SectionExists("OTHER"));
  EXPECT_EQ(ReadFile(menu()), "UKSO\r\nmain\r\nE\r\nE\r\n*****\r\n");
  // Removing a name that is no longer listed is a success, not an error.
  EXPECT_EQ(Del("nb"), Result("", 0));
}

TEST_F(WebTest, TemplatesAndUnusableNamesAreRefused) {
  const std::string before = ReadFile(ini());
  // The template is recognised whatever the letter case, while the message repeats the name as it
  // was typed.
  EXPECT_EQ(Del("ukso"), Result("Web KAVRO list refused for ukso\n", ksp::kNameRefused));
  EXPECT_EQ(Add("UKSO", "x"), Result("Web KAVRO list refused for UKSO\n", ksp::kNameRefused));
  // A "]" would end the section heading early in the ini file.
  EXPECT_EQ(Add("a]b", "x"), Result("Web KAVRO list refused for a]b\n", ksp::kNameRefused));
  EXPECT_EQ(ReadFile(ini()), before);
}

TEST_F(WebTest, AMissingInterfaceIsReported) {
  ::unlink(ini().c_str());
  EXPECT_EQ(Add("nb", ""), Result("Web KAVRO ini file not found\n", kNotApplicable));
  env_.Configure({});
  EXPECT_EQ(Del("nb"), Result("Web KAVRO ini file not found\n", kNotApplicable));
  ::unlink(env_.ini().c_str());
  // Once the file named by env_.ini() is gone too, the code stays the same but no text is printed.
  EXPECT_EQ(Add("nb", ""), Result("", kNotApplicable));
}

// Runs the procedure in a child that is not root, so that file modes count.
Result AsNobody(const std::function<Result()>& procedure) {
  // A child's memory is its own after the fork, so its result has to come back through a pipe.
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group must change first, because after setuid the process has no right left to change
    // it.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(1);
    const Result r = procedure();
    // The code goes first, as in "3\nNo access...": a number holds no line feed, so the first one
    // always marks the split, even though the text has its own.
    const std::string text = std::to_string(r.second) + "\n" + r.first;
    // _exit skips the exit handlers and stream flushes inherited from the test process.
    _exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const size_t lf = text.find('\n');
  // A child that stops before writing, for example when it cannot change its ids, leaves no line
  // feed to find.
  if (lf == std::string::npos) return {"child failed", -1};
  return {text.substr(lf + 1), std::stoi(text.substr(0, lf))};
}

TEST_F(WebTest, FilesThatMayNotBeWrittenAreNamed) {
  ::chmod(web_.c_str(), 0755);
  ::chmod(ini().c_str(), 0444);
  ::chmod(menu().c_str(), 0444);
  const std::string iniBefore = ReadFile(ini()), menuBefore = ReadFile(menu());
  EXPECT_EQ(AsNobody([&] { return Add("nb", ""); }),
            Result("No access to files kavro_server_ft.ini and dbn_web_ft.mnu\n", 3));
  // Without a menu folder only the ini counts.
  WriteFile(ini(), "[MAIN]\r\n[UKSO]\r\nA=1\r\n");
  const std::string onlyIni = ReadFile(ini());
  // The menu is still read-only here, but the new ini has no DepositPath, so only the ini is named
  // and the code is 2 instead of 3.
  EXPECT_EQ(AsNobody([&] { return Add("nb", ""); }), Result("No access to file kavro_server_ft.ini\n", 2));
  EXPECT_EQ(AsNobody([&] { return Del("nb"); }), Result("No access to file kavro_server_ft.ini\n", 2));
  EXPECT_EQ(ReadFile(ini()), onlyIni);
  EXPECT_EQ(ReadFile(menu()), menuBefore);
}

}  // namespace
