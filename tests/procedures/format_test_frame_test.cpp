// The frame test: how a frame's blocks and directives expand into the page
// over the record, which formats are tested, and which files and pages a
// frame may bring in.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Xpft.h"
#include "app_context.h"
#include "fields.h"
#include "format_test.h"
#include "formatter.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::Lines;

// The frame server of the test data, logging its requests to a file.
class FrameServer {
 public:
  // Starts the script with its standard output on a pipe and waits for the first line, which holds
  // the port. If the pipe, the fork or the script fails, port_ stays or becomes 0, and SetUp
  // checks for that.
  explicit FrameServer(const std::string& log) : log_(log) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // In the child, the death signal ends the server if the test process dies without running the
    // destructor.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string script = std::string(KAVRO_TEST_DATA_DIR) + "/format_tests/frame_server.py";
      ::execlp("python3", "python3", script.c_str(), log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  // Waiting after the signal reaps the child, so no server process is left over between tests.
  ~FrameServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }
  // A log that does not exist counts as no requests, which is what a server that was never
  // contacted leaves.
  std::string requests() const { return proctest::Exists(log_) ? proctest::ReadFile(log_) : ""; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Each test expands frames over one record with a title and a subtitle, with XPFT on. Two servers
// run on the same host, and only home_ is configured as the default.
class HtmlFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(home_.port(), 0);
    ASSERT_GT(other_.port(), 0);
    env_.Configure({}, "[PHP]\r\nDefaultServerIP=127.0.0.1\r\nDefaultServerPORT=" + std::to_string(home_.port()) +
                           "\r\n");
    env_.MakeDb("books");
    ::mkdir(env_.work().c_str(), 0755);
    ::mkdir(Frames().c_str(), 0755);
    std::ostringstream out;
    int rc = 0;
    space_ = testdb::SpacePtr(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(space_);
    // The record is built in slot 0 and never saved. FrameFormatTestPage is given the same slot.
    kavro_32::Kavronewrec(space_.get(), 0);
    kavro_32::Kavrofldadd(space_.get(), 0, 200, 0, "Title");
    kavro_32::Kavrofldadd(space_.get(), 0, 210, 0, "Sub");
    // Formats called by name, such as @brief, are looked up in the database folder, not among the
    // frames.
    proctest::WriteFile(env_.data() + "books/brief.pft", "v200");
    xpft::InstallRuntimeServices(env_.app());
    fmt_64::kavro_enable_xpft(env_.app(), true, 0);
    report_ = new kavro_server_proc::KavroFormatReport;
  }
  void TearDown() override {
    fmt_64::kavro_enable_xpft(env_.app(), false, 0);
    kavro_server_proc::FreeKavroFormatReport(report_);
  }  // Empties the report, freeing its entries.
  // The report is given up as a whole, so a new one has to take its place before the next use.
  void ClearReport() {
    kavro_server_proc::FreeKavroFormatReport(report_);
    report_ = new kavro_server_proc::KavroFormatReport;
  }


  std::string Frames() const { return env_.work() + "frames/"; }

  // The page the frame expands to; passed and the lines of failure entries.
  Lines Expand(const std::string& frame, bool& passed, std::string& failures, bool prepareOnly = false) {
    // The frame is both written to the file and passed as text. The file's folder is the one that
    // FILE directives are resolved against.
    const std::string file = Frames() + "t.frm";
    proctest::WriteFile(file, frame);
    ClearReport();
    Lines page;
    passed = kavro_server_proc::FrameFormatTestPage(space_.get(), 0, file, frame.data(),
                                                    static_cast<int>(frame.size()), prepareOnly, report_, &page);
    failures.clear();
    for (const auto& [key, entries] : *report_)
      for (const auto& e : entries)
        if (e.error) failures += std::to_string(e.line) + ";";
    return page;
  }

  std::string Home() const { return "127.0.0.1:" + std::to_string(home_.port()); }
  std::string Other() const { return std::to_string(other_.port()); }

  // The order of the members matters: the servers take their log paths from env_, so it is built
  // before them and destroyed after them and the space.
  proctest::ProcEnv env_;
  FrameServer home_{env_.exec() + "home.log"};
  FrameServer other_{env_.exec() + "other.log"};
  testdb::SpacePtr space_;
  kavro_server_proc::KavroFormatReport* report_ = nullptr;
};

TEST_F(HtmlFrameTest, BlocksAndDirectivesExpandOverTheRecord) {
  // The frame asks for "Part.htm" while the file is "part.htm", so names are matched without
  // regard to case.
  proctest::WriteFile(Frames() + "part.htm", "<p><? v210 ?></p>");
  // The XML declaration and an empty "<?>" stay in the page as they are. A lower-case "<?php"
  // block is dropped, but "<?PHP" is taken for a format and fails.
  const struct {
    std::string frame;
    Lines page;
    bool passes;
    const char* failures;
  } cases[] = {
      {"<td><? V200 ?></td>", {"<td>Title</td>"}, true, ""},
      {"<? V200\n,V210\n?>", {"TitleSub"}, true, ""},
      {"a\n<? V200\n,V210[\n?>\nb", {"a", "b"}, false, "4;"},  // the line that ends the block
      {"<?xml version=\"1.0\"?>\n<?>", {"<?xml version=\"1.0\"?>", "<?>"}, true, ""},
      {"<?php echo 1; ?>", {}, true, ""},
      {"<?PHP echo 1; ?>", {}, false, "1;"},
      {" <!FORMAT=@brief> \n<!FORMAT=INSERT_ALL_PARAMETERS>\n<!FORMAT=>", {"Title"}, true, ""},
      {"<!FORMAT=@nosuch>", {}, false, "1;"},
      {"<!FILE=Part.htm>", {"<p>Sub</p>"}, true, ""},
      {"<? '<!FILE=part.htm>' ?>", {"<p>Sub</p>"}, true, ""},  // a format's output is scanned in turn
      {"<? v999 ?>x", {"x"}, true, ""},
      {"<? v200[ ?>", {}, false, "1;"},
      {"<? v200", {}, true, ""},  // an unterminated block is dropped
      {"plain", {"plain"}, true, ""},
  };
  // Expand empties the report for each frame, so the check after the loop sees only the last case.
  // The table therefore has to end with a frame that passes.
  for (const auto& c : cases) {
    bool passed = false;
    std::string failures;
    EXPECT_EQ(Expand(c.frame, passed, failures), c.page) << c.frame;
    EXPECT_EQ(passed, c.passes) << c.frame;
    EXPECT_EQ(failures, c.failures) << c.frame;
  }
  // A frame that passes adds nothing to the report.
  EXPECT_TRUE(report_->empty());
  // Only prepared, a block brings nothing in.
  bool passed = false;
  std::string failures;
  EXPECT_EQ(Expand("<td><? V200 ?></td>\n<!FORMAT=@brief>", passed, failures, true), Lines{});
  EXPECT_TRUE(passed);
}

TEST_F(HtmlFrameTest, FilesComeOnlyFromTheFramesFolder) {
  // If this file were brought in, its block would print "Title", so an empty page shows that it
  // was not.
  proctest::WriteFile(env_.work() + "secret.htm", "<? v200 ?>");
  // The link lies inside the frames folder but leads out of it, so comparing the written path
  // alone would not be enough to refuse it.
  ASSERT_EQ(::symlink((env_.work() + "secret.htm").c_str(), (Frames() + "link.htm").c_str()), 0);
  ::mkdir((Frames() + "sub").c_str(), 0755);
  proctest::WriteFile(Frames() + "sub/in.htm", "inside");
  // A refused file is treated like a missing one: it adds nothing to the page, and the frame still
  // passes.
  for (const char* frame : {"<!FILE=../secret.htm>", "<!FILE=/etc/passwd>", "<!FILE=link.htm>",
                            "<!FILE=sub/../../secret.htm>", "<!FILE=nosuch.htm>"}) {
    bool passed = false;
    std::string failures;
    EXPECT_EQ(Expand(frame, passed, failures), Lines{}) << frame;
    EXPECT_TRUE(passed) << frame;
  }
  bool passed = false;
  std::string failures;
  EXPECT_EQ(Expand("<!FILE=sub/in.htm>", passed, failures), Lines{"inside"});
}

TEST_F(HtmlFrameTest, PagesComeOnlyFromTheDefaultServer) {
  // "<? v200 ?>" as the body of a page.
  const std::string body = "body/%3c%3f%20v200%20%3f%3e";
  // The first four frames name the default server in different ways, and the page each brings back
  // is scanned in turn, giving "Title". The last three lead to the same address on another port,
  // which counts as a different server.
  const struct {
    std::string frame;
    Lines page;
  } cases[] = {
      {"<!PHP=" + body + ">", {"Title"}},
      {"<!PHP=IP=" + Home() + "," + body + ">", {"Title"}},
      {"<!PHP=ENCODING=UTF8,IP=" + Home() + "," + body + ">", {"Title"}},
      {"<!PHP=http://" + Home() + "/" + body + ">", {"Title"}},
      {"<!PHP=here/a%20b>", {"a b"}},  // a redirect on the same server is followed
      {"<!PHP=IP=127.0.0.1:" + Other() + ",body/x>", {}},
      {"<!PHP=http://127.0.0.1:" + Other() + "/body/x>", {}},
      {"<!PHP=away/" + Other() + ">", {}},
  };
  for (const auto& c : cases) {
    bool passed = false;
    std::string failures;
    EXPECT_EQ(Expand(c.frame, passed, failures), c.page) << c.frame;
  }
  // An empty page alone could also come from a reply that was dropped. The empty log shows that
  // the other server was not contacted at all, even through the redirect that the home server was
  // asked for.
  EXPECT_EQ(other_.requests(), "");
  EXPECT_NE(home_.requests().find("/away/"), std::string::npos);
}

TEST_F(HtmlFrameTest, SelfIncludingFramesEndWithAFailure) {
  proctest::WriteFile(Frames() + "self.htm", "x\n<!FILE=self.htm>");
  proctest::WriteFile(Frames() + "two.htm", "<!FILE=two.htm>\n<!FILE=two.htm>");
  // Three kinds of loop: a file that includes itself once, one that includes itself twice and so
  // doubles at every level, and a format whose output calls the same format again.
  for (const char* frame : {"<!FILE=self.htm>", "<!FILE=two.htm>", "<? '<!FORMAT=@loop>' ?>"}) {
    proctest::WriteFile(env_.data() + "books/loop.pft", "'<!FORMAT=@loop>'");
    bool passed = true;
    std::string failures;
    const Lines page = Expand(frame, passed, failures);
    EXPECT_FALSE(passed) << frame;
    // However deep the loop goes, it is reported once, at the line of the outer frame that started
    // it.
    EXPECT_EQ(failures, "1;") << frame;
    // self.htm adds an "x" at each level, so without a limit the page would grow without end.
    EXPECT_LE(page.size(), 100001u) << frame;
    ASSERT_FALSE(report_->empty());
    // Building a string from a null pointer is undefined, so the test has to end here if the entry
    // has no error text.
    ASSERT_NE(report_->begin()->second[0].error, nullptr);
    EXPECT_NE(std::string(report_->begin()->second[0].error).find("frame expansion limit"), std::string::npos);
  }
}

}  // namespace
