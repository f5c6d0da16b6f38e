// Format-test reports: results grouped by file digest, the line and column
// taken from the error text, and the CSV and JSON files as a CSV and a JSON
// reader see them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MD5.h"
#include "Xpft.h"
#include "app_context.h"
#include "format_test.h"
#include "formatter.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::KavroFormatReport;
using kavro_server_proc::KavroFormatTestReport;

// Returns a malloc-style copy made by strdup. Entries own their strings and FreeKavroFormatReport
// frees them, so a literal must not be put into an entry directly.
char* Dup(const std::string& s) { return ::strdup(s.c_str()); }

// Builds a report entry by hand, so the dump tests need no format run. A null error stays null and
// marks a success, which sends the entry to the ok file; line or column 0 means unknown and is
// written as an empty field.
KavroFormatTestReport Entry(const std::string& db, const std::string& file, int line, int column, const char* error) {
  return {Dup(db), Dup(file), line, column, error ? Dup(error) : nullptr};
}

// Two lower-case digits per byte, so "K" becomes "4b". The loop variable is unsigned because a
// negative char would be widened and print as ffffffff instead of ff.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Two digits and the closing zero fit here.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The expected output of ReadWithPython for one row: Row({"K", ""}) gives "4b," and a line feed.
// Hex holds neither commas nor line breaks, so fields that contain them stay unambiguous.
std::string Row(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + Hex(fields[i]);
  return out + "\n";
}

// What Python's csv (";") and json readers find in the files: one line per
// row or entry, every field as the hex of its bytes.
std::string ReadWithPython(const std::string& csvOrJson, const std::string& path) {
  // The two branches differ on purpose. The csv branch opens the file with surrogateescape, so
  // bytes that are not UTF-8 survive the round trip, and with newline='' so that a CR LF inside a
  // quoted field reaches the reader unchanged. The json branch decodes strictly, so one bad byte
  // raises an exception. Success entries have no line, column or error, hence the test for each
  // key.
  const std::string script = R"PY(
import csv, json, sys
kind, path = sys.argv[1], sys.argv[2]
def hexs(s): return s.encode('utf-8', 'surrogateescape').hex()
if kind == 'csv':
    with open(path, encoding='utf-8', errors='surrogateescape', newline='') as f:
        for row in csv.reader(f, delimiter=';'):
            print(','.join(hexs(x) for x in row))
else:
    with open(path, encoding='utf-8') as f:
        for e in json.load(f):
            print(','.join(hexs(e[k]) for k in ('hash', 'db', 'file', 'line', 'column', 'error') if k in e))
)PY";
  // The script goes beside the report it reads, so the folder of path must already exist.
  const std::string scriptPath = path + ".py";
  proctest::WriteFile(scriptPath, script);
  // Standard error is merged into the output: a Python exception then shows up as text in the
  // failed comparison instead of as a missing row.
  FILE* pipe = ::popen(("python3 " + scriptPath + " " + csvOrJson + " '" + path + "' 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pipe) ::pclose(pipe);
  // If the pipe could not be opened this is empty, which equals no expected value, since Row ends
  // even an empty row with a line feed.
  return out;
}

// Gives each test an open database with XPFT on and an empty report. Append fills the report
// through the code under test, Entry fills it by hand, and the dump helpers write it to the folder
// "out".
class FormatReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MakeDb("books");
    // Made before the first assertion: googletest runs TearDown even after a fatal failure in
    // SetUp, and the report is freed there.
    report_ = new KavroFormatReport;
    std::ostringstream out;
    int rc = 0;
    space_ = testdb::SpacePtr(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(space_);
    xpft::InstallRuntimeServices(env_.app());
    fmt_64::kavro_enable_xpft(env_.app(), true, 0);
    ASSERT_EQ(fmt_64::Kavro_InitPFT(space_.get(), "'x'", 3), 0);  // makes the space's XPFT context
  }
  void TearDown() override {
    fmt_64::kavro_enable_xpft(env_.app(), false, 0);
    kavro_server_proc::FreeKavroFormatReport(report_);
  }

  // Plants the error text in the space and lets AppendFormatReport pick it up from there, so any
  // wording can be tried without finding a format that causes it. An empty text sets code 0, which
  // yields a success entry.
  void Append(const std::string& file, int line, const std::string& error) {
    xpft::Kavro_XPFTSetError(space_.get(), error.empty() ? 0 : 1, error.c_str());
    AppendFormatReport(space_.get(), "books", file, line, report_);
  }

  // Rebuilds the name the dump functions choose: the prefix, the executable's name and a suffix
  // such as ".format_ok.csv", all in the folder "out".
  std::string Out(const char* suffix) { return env_.work() + "out/" + std::string(app::AppPrefixText()) + Exe() + suffix; }
  static std::string Exe() {
    char path[4096];
    // readlink writes no closing zero, so the string is built from the returned length, and a
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    // "/build/run" gives "run". For an empty path rfind returns npos, npos + 1 wraps to 0, and the
    // result is empty too.
    return exe.substr(exe.rfind('/') + 1);
  }
  // One call writes both the error and the success file.
  int DumpCsv(std::string* lines = nullptr) {
    std::ostringstream out;
    const int rc = kavro_server_proc::KavroFormatTestDumpReportCsv(env_.app(), report_, out, env_.work() + "out");
    if (lines) *lines = out.str();
    return rc;
  }
  int DumpJson() {
    std::ostringstream out;
    return kavro_server_proc::KavroFormatTestDumpReportJson(env_.app(), report_, out, env_.work() + "out");
  }

  // Members are destroyed in reverse order, so the space goes before the environment whose app
  // opened it. The report is a raw pointer and is released in TearDown.
  proctest::ProcEnv env_;
  testdb::SpacePtr space_;
  KavroFormatReport* report_ = nullptr;
};

TEST_F(FormatReportTest, LineAndColumnComeFromTheErrorTextOnlyWithoutAGivenLine) {
  ::mkdir(env_.work().c_str(), 0755);
  // The file's text matters only for its digest: the errors are planted, and "v200" is never run
  // here.
  const std::string file = env_.work() + "a.pft";
  proctest::WriteFile(file, "v200");
  struct Case {
    int line;
    const char* error;
    int wantLine, wantColumn;
  } cases[] = {
      {0, "syntax error at line 12, near x, column 7 here", 12, 7},
      {0, "syntax error at line 12", 0, 0},
      {0, "column 7 first, column 9 at line 3", 0, 0},
      {5, "syntax error at line 12, column 7", 5, 0},
      {0, "bad at line x, column ", 0, 0},
  };
  // All the cases name one file, so they collect under one key in the order appended, which lets
  // entries[i] be compared with cases[i].
  for (const Case& c : cases) Append(file, c.line, c.error);
  ASSERT_EQ(report_->size(), 1u);
  const auto& entries = report_->begin()->second;
  // Every copy of the same content falls under the digest of that content.
  EXPECT_EQ(report_->begin()->first, md5("v200"));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].line, cases[i].wantLine) << cases[i].error;
    EXPECT_EQ(entries[i].column, cases[i].wantColumn) << cases[i].error;
    EXPECT_STREQ(entries[i].error, cases[i].error);
  }
  // No error text: a success. An unreadable file: the empty key.
  Append(env_.work() + "missing.pft", 0, "");
  // Checked first, because operator[] below would create a missing key and [0] would then read
  // from an empty vector.
  ASSERT_EQ(report_->count(""), 1u);
  EXPECT_EQ((*report_)[""][0].error, nullptr);
}

// Key K is filled before A to show that the map, not the order of insertion, decides the order in
// the files. The second entry has a column but no line, so the two must be blanked independently
// of each other.
TEST_F(FormatReportTest, CsvAndJsonBytes) {
  (*report_)["K"].push_back(Entry("books", "/f/a.pft", 12, 7, "bad \"x\""));
  (*report_)["K"].push_back(Entry("books", "/f/b\\c.pft", 0, 3, "e"));
  (*report_)["K"].push_back(Entry("books", "/f/a.pft", 0, 0, nullptr));
  (*report_)["A"].push_back(Entry("cat", "/f/z.pft", 0, 0, nullptr));
  // In CSV a quote is doubled while a backslash stays single. A has no failure, so the error file
  // holds neither a row nor a closing blank row for it.
  ASSERT_EQ(DumpCsv(), 0);
  // Keys in sorted order; a row of empty fields after the rows of each key.
  EXPECT_EQ(proctest::ReadFile(Out(".format_err.csv")),
            "\"HASH\";\"DB\";\"FILE\";\"LINE\";\"COLUMN\";\"ERROR\"\r\n"
            "\"K\";\"books\";\"/f/a.pft\";\"12\";\"7\";\"bad \"\"x\"\"\"\r\n"
            "\"K\";\"books\";\"/f/b\\c.pft\";\"\";\"3\";\"e\"\r\n"
            "\"\";\"\";\"\";\"\";\"\";\"\"\r\n");
  EXPECT_EQ(proctest::ReadFile(Out(".format_ok.csv")),
            "\"HASH\";\"DB\";\"FILE\"\r\n"
            "\"A\";\"cat\";\"/f/z.pft\"\r\n\"\";\"\";\"\"\r\n"
            "\"K\";\"books\";\"/f/a.pft\"\r\n\"\";\"\";\"\"\r\n");
  ASSERT_EQ(DumpJson(), 0);
  // Here the quote and the backslash both get a backslash, numbers are written as strings, and the
  // comma opens the next entry's line. Keys have no closing blank entry as they do in CSV.
  EXPECT_EQ(proctest::ReadFile(Out(".format_err.json")),
            "[\r\n"
            "{\"hash\": \"K\", \"db\": \"books\", \"file\": \"/f/a.pft\", \"line\": \"12\", \"column\": \"7\", "
            "\"error\": \"bad \\\"x\\\"\"}\r\n"
            ", {\"hash\": \"K\", \"db\": \"books\", \"file\": \"/f/b\\\\c.pft\", \"line\": \"\", \"column\": \"3\", "
            "\"error\": \"e\"}\r\n"
            "]\r\n");
  EXPECT_EQ(proctest::ReadFile(Out(".format_ok.json")),
            "[\r\n"
            "{\"hash\": \"A\", \"db\": \"cat\", \"file\": \"/f/z.pft\"}\r\n"
            ", {\"hash\": \"K\", \"db\": \"books\", \"file\": \"/f/a.pft\"}\r\n"
            "]\r\n");
}

TEST_F(FormatReportTest, ReadersFindExactlyTheEntries) {
  // Gathers what can break a reader: a quote, a backslash, the delimiter, a line break, a tab,
  // Cyrillic letters, and three kinds of bad UTF-8. FF never occurs in UTF-8, C3 lacks its second
  // byte because "(" follows, and ED A0 80 encodes a surrogate.
  const std::string hard = "q\"uo\\te;semi\r\nCR LF\ttab \xD0\x9A\xD0\xB8\xD1\x80 bad\xFF\xC3(end \xED\xA0\x80";
  const std::string path = "/f/\"quoted\" \xD0\xBF\xD1\x83\xD1\x82\xD1\x8C.pft";
  (*report_)["K"].push_back(Entry("books", path, 12, 7, hard.c_str()));
  (*report_)["K"].push_back(Entry("bo;oks", path, 0, 0, nullptr));
  (*report_)["J"].push_back(Entry("books", "/a", 1, 0, "\x01"));
  ASSERT_EQ(DumpCsv(), 0);
  ASSERT_EQ(DumpJson(), 0);
  // CSV keeps the bytes as they are.
  EXPECT_EQ(ReadWithPython("csv", Out(".format_err.csv")),
            Row({"HASH", "DB", "FILE", "LINE", "COLUMN", "ERROR"}) + Row({"J", "books", "/a", "1", "", "\x01"}) +
                Row({"", "", "", "", "", ""}) + Row({"K", "books", path, "12", "7", hard}) +
                Row({"", "", "", "", "", ""}));
  EXPECT_EQ(ReadWithPython("csv", Out(".format_ok.csv")),
            Row({"HASH", "DB", "FILE"}) + Row({"K", "bo;oks", path}) + Row({"", "", ""}));
  // JSON is strict UTF-8: bytes that are no UTF-8 become U+FFFD.
  const std::string fixed = "q\"uo\\te;semi\r\nCR LF\ttab \xD0\x9A\xD0\xB8\xD1\x80 bad\xEF\xBF\xBD\xEF\xBF\xBD(end "
                            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  // Five replacement characters stand for five bad bytes: one for FF, one for C3 and three for ED
  // A0 80. The entry of J also proves that the control byte 01 is escaped, since Python's reader
  // rejects it raw.
  EXPECT_EQ(ReadWithPython("json", Out(".format_err.json")),
            Row({"J", "books", "/a", "1", "", "\x01"}) + Row({"K", "books", path, "12", "7", fixed}));
  EXPECT_EQ(ReadWithPython("json", Out(".format_ok.json")), Row({"K", "bo;oks", path}));
}

TEST_F(FormatReportTest, EmptyMapAndUnwritableFolder) {
  // With no keys only the CSV header lines and an empty JSON array remain; the files are still
  // created.
  ASSERT_EQ(DumpCsv(), 0);
  ASSERT_EQ(DumpJson(), 0);
  EXPECT_EQ(proctest::ReadFile(Out(".format_err.csv")), "\"HASH\";\"DB\";\"FILE\";\"LINE\";\"COLUMN\";\"ERROR\"\r\n");
  EXPECT_EQ(proctest::ReadFile(Out(".format_ok.csv")), "\"HASH\";\"DB\";\"FILE\"\r\n");
  EXPECT_EQ(proctest::ReadFile(Out(".format_ok.json")), "[\r\n]\r\n");
  // The folder given is a file: -400, a line per file, the old reports kept.
  (*report_)["K"].push_back(Entry("books", "/f/a.pft", 0, 0, nullptr));
  // A plain file under the folder's name makes creating any report inside it fail.
  proctest::WriteFile(env_.work() + "file", "x");
  std::ostringstream out;
  EXPECT_EQ(kavro_server_proc::KavroFormatTestDumpReportCsv(env_.app(), report_, out, env_.work() + "file"), -400);
  EXPECT_NE(out.str().find("failed to create output csv file "), std::string::npos);
  EXPECT_NE(out.str().find(".format_ok.csv"), std::string::npos);
  // Without a folder the reports go to the work folder, not beside the executable.
  std::ostringstream quiet;
  ASSERT_EQ(kavro_server_proc::KavroFormatTestDumpReportJson(env_.app(), report_, quiet), 0);
  EXPECT_TRUE(proctest::Exists(env_.work() + std::string(app::AppPrefixText()) + Exe() + ".format_ok.json"));
}

}  // namespace
