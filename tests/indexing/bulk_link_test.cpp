// Link lines: writing, reading, their order, and the worker slices.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "bulk_build.h"

namespace {

using kavro_01::TifpItemPosting;

// Checks the text form of a posting with tables of cases: numbers each followed by one blank, then
// the term with its own blanks kept, then CR LF. Writing and reading have separate expected
// values, so an error shared by both cannot cancel out. The tests after them cover the order of
// lines and the cut of an MFN range among workers. No state passes between the tests.
TEST(LinkLine, WrittenWithFourOrEightNumbersSignedOrNot) {
  const TifpItemPosting p{12, 200, 1, 3, 0xFFFFFFFBu, 0, 0, 7};
  struct Case {
    int words;
    bool isSigned;
    const char* term;
    const char* line;
  } cases[] = {
      {4, false, "HISTORY", "12 200 1 3 HISTORY\r\n"},
      {8, false, "HISTORY", "12 200 1 3 4294967291 0 0 7 HISTORY\r\n"},
      {8, true, "A B", "12 200 1 3 -5 0 0 7 A B\r\n"},
      {4, false, " LEADING BLANK ", "12 200 1 3  LEADING BLANK \r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    kavroa::AppendLinkLine(out, p, c.words, c.isSigned, c.term);
    EXPECT_EQ(out, c.line);
  }
}

// One blank ends each number and the rest is the term, so with 4 words "5 7 1 1 0 0 0 0 ABC" has
// the term "0 0 0 0 ABC". An unreadable, oversized or empty number reads as 0; too few numbers or
// an empty term fail the line.
TEST(LinkLine, ReadBackAsWritten) {
  struct Case {
    const char* line;
    int words;
    bool ok;
    TifpItemPosting posting;
    const char* term;
  } cases[] = {
      {"12 200 1 3 HISTORY", 4, true, {12, 200, 1, 3, 0, 0, 0, 0}, "HISTORY"},
      {"12 200 1 3 WORLD WAR  II", 4, true, {12, 200, 1, 3, 0, 0, 0, 0}, "WORLD WAR  II"},
      {"5 7 1 1 0 0 0 0 ABC", 4, true, {5, 7, 1, 1, 0, 0, 0, 0}, "0 0 0 0 ABC"},
      {"5 7 1 1 -5 0 0 4294967295 ABC", 8, true, {5, 7, 1, 1, 0xFFFFFFFBu, 0, 0, 0xFFFFFFFFu}, "ABC"},
      {"-5 -200 1 -3 T", 4, true, {0xFFFFFFFBu, static_cast<uint32_t>(-200), 1, 0xFFFFFFFDu, 0, 0, 0, 0}, "T"},
      {"x 1 99999999999 1 NOTNUM", 4, true, {0, 1, 0, 1, 0, 0, 0, 0}, "NOTNUM"},
      {"1  1 1 T", 4, true, {1, 0, 1, 1, 0, 0, 0, 0}, "T"},
      {"1 2 3 T", 4, false, {}, ""},
      {"1 2 3 4 ", 4, false, {}, ""},
      {"nospace", 4, false, {}, ""},
      {"1 2 3 4 A", 8, false, {}, ""},
  };
  for (const Case& c : cases) {
    TifpItemPosting p;
    std::string_view term;
    EXPECT_EQ(kavroa::ParseLinkLine(c.line, c.words, p, term), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(std::string(term), c.term) << c.line;
    // All eight words are compared, so a four-number line must also give zeros in the last four.
    EXPECT_EQ(std::memcmp(&p, &c.posting, sizeof p), 0) << c.line;
  }
}

// The term decides first, by unsigned bytes: AB C precedes ABC because a blank is below C, and
// Cyrillic follows ZZ. Equal terms fall back to the numbers, 9 before 10.
TEST(LinkLine, OrderOfSortedLinkFiles) {
  // Each line sorts strictly before the next one.
  const std::vector<std::string> ordered = {
      "1 1 1 1 AB",           "2 1 1 1 AB",         "9 1 1 1 AB",          "10 1 1 1 AB",
      "10 1 1 2 AB",          "10 2 1 1 AB",        "1 1 1 1 AB C",        "1 1 1 1 ABC",
      "1 1 1 1 ZZ",           "1 1 1 1 \xD0\x90",   "1 1 1 1 \xD0\xAF\xD0\x90",
  };
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(kavroa::CompareLinkLines(ordered[i], ordered[i + 1], 4), 0) << ordered[i] << " | " << ordered[i + 1];
    EXPECT_GT(kavroa::CompareLinkLines(ordered[i + 1], ordered[i], 4), 0);
  }
  EXPECT_EQ(kavroa::CompareLinkLines("3 1 1 1 X Y", "3 1 1 1 X Y", 4), 0);
}

// The last worker takes the remainder: 1001 / 4 is 250, so worker 4 gets 751 to 1001. For 2 MFNs
// and 3 workers the quotient is 0, which leaves workers 1 and 2 the empty range 1 to 0.
TEST(WorkerSlices, MfnRangesOfTheWorkers) {
  struct Case {
    int last, workers;
    std::vector<std::pair<int, int>> slices;
  } cases[] = {
      {1000, 4, {{1, 250}, {251, 500}, {501, 750}, {751, 1000}}},
      {1001, 4, {{1, 250}, {251, 500}, {501, 750}, {751, 1001}}},
      {2, 3, {{1, 0}, {1, 0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    for (int i = 1; i <= c.workers; ++i) {
      int first = 0, last = 0;
      kavroa::WorkerSlice(c.last, c.workers, i, first, last);
      EXPECT_EQ(std::make_pair(first, last), c.slices[static_cast<size_t>(i - 1)]) << c.last << " worker " << i;
    }
  }
}

}  // namespace
