// UNIFOR "3": the clock pieces, month names, dates moved by days, days
// between dates, Julian-calendar dates and OLE day counts, against Python's
// datetime; a bad date ends the format with -1 and one log line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "DateTime.h"
#include "TempDir.h"
#include "record_read.h"
#include "unifor_members.h"
#include "testutil/UniforHarness.h"

namespace {

using pfttest::CallUnifor;

std::string Stamp(const char* pattern) {
  std::string out;
  utils::DateTime::Now(false).ToString(pattern, out);
  return out;
}

TEST(UniforDatesTest, ClockPiecesLieBetweenClockReads) {
  auto s = pfttest::MakeScratch();
  struct Piece {
    const char* arg;
    const char* pattern;
  } pieces[] = {{"3", "yyyyMMdd"}, {"30", "yyyy"}, {"31", "MM"}, {"32", "dd"}, {"33", "yy"},
                {"34", "M"},       {"35", "d"},    {"39", "HH:mm:ss"}};
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.arg);
    // The clock is read before and after the call. If both readings agree, the piece must equal
    // them. If the clock ticked over in between, the piece is tried again, which also avoids a
    // wrap such as month 12 to 01, where the earlier reading is the larger. The fourth attempt is
    // checked whatever the readings were.
    for (int attempt = 0;; ++attempt) {
      const std::string before = Stamp(p.pattern);
      const std::string got = CallUnifor(s.space.get(), p.arg).text;
      const std::string after = Stamp(p.pattern);
      if (before == after || attempt == 3) {
        // Fixed-width pieces compare as text; the unpadded month and day as numbers.
        if (std::strlen(p.arg) == 2 && (p.arg[1] == '4' || p.arg[1] == '5')) {
          // As text, 9 would sort after 10.
          EXPECT_LE(std::stoi(before), std::stoi(got));
          EXPECT_LE(std::stoi(got), std::stoi(after));
        } else {
          EXPECT_LE(before, got);
          EXPECT_LE(got, after);
          EXPECT_EQ(got.size(), before.size());
        }
        break;
      }
    }
  }
}

TEST(UniforDatesTest, MonthNamesAndFixedCases) {
  auto s = pfttest::MakeScratch();
  // After the 3, codes 36 and 37 give the Russian month name in the nominative and genitive, and
  // 38 the English one. B adds days: 28 February 2024 plus 2 is 1 March, because of the leap day.
  // C subtracts the second date from the first, so an earlier first date gives a negative count.
  struct Case {
    const char* arg;
    // An unknown month is still a success with code 0. An impossible date, or a result past the
    // end of year 9999, gives -1.
    int code;
    // M counts days from 30 December 1899. The fraction is a time of day that runs forward even
    // for negative counts: -1.25 is one day back, 29 December, and then a quarter of a day, 06:00.
    const char* expected;
  } cases[] = {
      {"362", 0, "февраль"},          {"372", 0, "февраля"},          {"382", 0, "february"},
      {"3612", 0, "декабрь"},         {"3813", 0, "unknown month"},   {"38x", 0, "unknown month"},
      {"360", 0, "unknown month"},    {"37", 0, "unknown month"},     {"3B20240228,2", 0, "20240301"},
      {"3B20240228,-28", 0, "20240131"}, {"3B20240228", 0, "20240228"}, {"3B20240228x+1", 0, "20240229"},
      {"3C20240301,20240228", 0, "2"}, {"3C20240228,20240301", 0, "-2"}, {"3C20240301 20240301", 0, "0"},
      {"3M45000.5", 0, "20230315 120000"}, {"3M0", 0, "18991230 000000"}, {"3M-1.25", 0, "18991229 060000"},
      {"3M  2.75abc", 0, "19000101 180000"}, {"3J17000101", 0, "17000111"}, {"3J19000229", 0, "19000313"},
      {"3J20001231", 0, "20010113"},   {"3J21000301", 0, "21000315"},   {"3a", 0, ""},
      {"3K", 0, ""},                  {"3Z", 0, ""},                   {"3A", 0, ""},
      {"3B20240230,1", -1, ""},       {"3C20241301,20240101", -1, ""}, {"3C20240101,2024013x", 0, "0"},  // a bad part reads as 1
      {"3B99991231,1", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto r = CallUnifor(s.space.get(), c.arg);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.expected);
  }
  // Leading spaces and trailing letters are accepted, as in the 2.75abc case above, but there must
  // be a number to read.
  EXPECT_THROW(CallUnifor(s.space.get(), "3Mx"), std::exception) << "not a number ends the run";
}

TEST(UniforDatesTest, BadDateEndsTheRunWithOneLogLine) {
  testutil::TempDir dir;
  // The prefix belongs to the whole process and is part of the log's name. It is saved in full
  // here and replaced by one made from the process id, so test processes running side by side do
  // not share a log.
  char saved[sizeof app::AppPrefix];
  std::memcpy(saved, app::AppPrefix, sizeof saved);
  std::snprintf(app::AppPrefix, sizeof app::AppPrefix, "d%d_", static_cast<int>(getpid() % 100000));
  const std::string log = "/tmp/" + std::string(app::AppPrefixText()) + "xpft_error.log";
  // A log left by an earlier process with the same id would upset the line count below.
  std::remove(log.c_str());
  const std::string path = pfttest::CreateCatalogue(dir.path());
  auto app = pfttest::MakeApp();
  auto space = pfttest::OpenDb(app.get(), path);
  ASSERT_TRUE(space);
  // The second record is loaded so that the log line has to name mfn 2.
  ASSERT_EQ(kavro_32::KavroRecord(space.get(), 0, 2), 0);
  const auto out = pfttest::Run(space.get(), "'a',&uf('3B20240230,1'),'b'", 0, "t");
  // The literal before the bad date is already in the output, and the one after it is never
  // reached.
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.text, "a");
  const std::string text = pfttest::ReadFile(log);
  EXPECT_NE(text.find("DateTime error &uf(3B20240230,1) db books mfn 2"), std::string::npos) << text;
  int lines = 0;
  for (size_t p = text.find("DateTime error"); p != std::string::npos; p = text.find("DateTime error", p + 1)) ++lines;
  EXPECT_EQ(lines, 1);
  // Control characters in the argument never reach the log as they are.
  EXPECT_EQ(CallUnifor(space.get(), "3C2024\x01\x1b" "32,20240101").code, -1);
  // Control bytes are logged as \x and two capital hex digits. The literal in the call is split
  // because the digits 32 would otherwise be read as part of the hex escape before them.
  EXPECT_NE(pfttest::ReadFile(log).find("&uf(3C2024\\x01\\x1B32,20240101)"), std::string::npos);
  // Long arguments are cut: no logged line passes 1 000 bytes.
  std::remove(log.c_str());
  // Each of the 3000 bytes takes four characters once written as \x02, so the limit has to hold
  // for the escaped text, not for the argument.
  EXPECT_EQ(CallUnifor(space.get(), "3B20241301," + std::string(3000, '\x02')).code, -1);
  const std::string cut = pfttest::ReadFile(log);
  size_t longest = 0;
  for (size_t from = 0; from < cut.size();) {
    size_t eol = cut.find("\r\n", from);
    if (eol == std::string::npos) eol = cut.size();
    longest = std::max(longest, eol - from);
    // Log lines end in CR LF, hence the step of 2. For a last line without an ending this goes
    // past the size and ends the loop.
    from = eol + 2;
  }
  // The lower bound shows that the long argument was logged and cut near the limit, not left out.
  EXPECT_GT(longest, 900u);
  EXPECT_LE(longest, 1000u);
  std::remove(log.c_str());
  // The shared objects are found by the temporary prefix, so they must be removed before the old
  // one is put back.
  testutil::RemoveSharedObjects(std::string(app::AppPrefixText()));
  std::memcpy(app::AppPrefix, saved, sizeof saved);  // the process's own prefix again
}

TEST(UniforDatesTest, ArithmeticMatchesPython) {
  if (!pfttest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  auto s = pfttest::MakeScratch();
  testutil::TempDir dir;
  // The fixed seed gives the same dates on every run, so a mismatch can be reproduced.
  std::mt19937 rng(1600);
  auto date = [&] {
    const int y = 1600 + static_cast<int>(rng() % 801), m = 1 + static_cast<int>(rng() % 12);
    const int d = 1 + static_cast<int>(rng() % static_cast<unsigned>(utils::DateTime::DaysInMonth(y, m)));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return std::string(buf);
  };
  // Every fourth year is a leap year here, so 29 February 1700 can come up, a date the Gregorian
  // DaysInMonth used above would not give.
  auto julian = [&] {
    static const int days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = 1600 + static_cast<int>(rng() % 801), m = 1 + static_cast<int>(rng() % 12);
    int d = 1 + static_cast<int>(rng() % static_cast<unsigned>(days[m]));
    if (m == 2 && d == 29 && y % 4 != 0) d = 28;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return std::string(buf);
  };
  std::vector<std::string> args;
  std::string lines;
  // Each pass adds one argument and one input line, so the two lists pair up by position. The four
  // kinds take turns, 1000 of each.
  for (int i = 0; i < 4000; ++i) {
    switch (i % 4) {
      case 0: {
        const std::string d = date();
        // 200,000 days are about 548 years, so results from the years 1600 to 2400 stay well
        // within the calendar's range and code 0 is expected throughout.
        const int offset = static_cast<int>(rng() % 400001) - 200000;
        args.push_back("3B" + d + "," + std::to_string(offset));
        lines += "B " + d + " " + std::to_string(offset) + "\n";
        break;
      }
      case 1: {
        const std::string a = date(), b = date();
        // The slash shows that the separator between the dates need not be a comma.
        args.push_back("3C" + a + "/" + b);
        lines += "C " + a + " " + b + "\n";
        break;
      }
      case 2: {
        const std::string j = julian();
        args.push_back("3J" + j);
        lines += "J " + j + "\n";
        break;
      }
      default: {
        // Whole days and eighths of a day: exact in binary.
        const double count = static_cast<double>(static_cast<int>(rng() % 400001) - 100000) + (rng() % 8) / 8.0;
        char buf[32];
        // Three decimals write any eighth in full (7/8 is 0.875), so both sides read the same
        // number.
        std::snprintf(buf, sizeof buf, "%.3f", count);
        args.push_back(std::string("3M") + buf);
        lines += std::string("M ") + buf + "\n";
      }
    }
  }
  pfttest::WriteFile(dir.file("in"), lines);
  std::string expected;
  ASSERT_TRUE(pfttest::RunPython(std::string(KAVRO_TEST_DATA_DIR) + "/unifor_model.py", {"dates", dir.file("in")},
                                 &expected));
  std::istringstream in(expected);
  std::string want;
  int mismatches = 0;
  for (const std::string& arg : args) {
    // The script must answer with one line per request. Running out of lines stops the test, since
    // later answers could not be matched.
    ASSERT_TRUE(std::getline(in, want));
    const auto r = CallUnifor(s.space.get(), arg);
    // Every mismatch is counted but only the first 20 are printed, which keeps a general failure
    // readable.
    if ((r.text != want || r.code != 0) && ++mismatches <= 20) ADD_FAILURE() << arg << " gave " << r.text << ", wanted " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
