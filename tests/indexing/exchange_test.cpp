// Text exchange blocks, ISO 2709 records and record reformatting, over a
// small database made here.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "ProcessSync.h"
#include "locks.h"
#include "exchange.h"
#include "maint_fixture.h"
#include "Xpft.h"

namespace {

using kavroa::EncodingOption::ANSI;
using kavroa::EncodingOption::DOS;
using kavroa::EncodingOption::UTF8;
using kavroa::TextRead;
using maint::Fields;
using maint::ShelfFields;

// 1 to 6 random fields for the generated-file tests: values of letters
// (kind 0), of digits (kind 1) or of both (kind 2), under tags up to 9 or
// up to 999.
Fields RandomFields(std::mt19937& rng, int kind) {
  Fields fields;
  const int n = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    std::string value(1 + rng() % 40, ' ');
    for (char& ch : value) {
      const bool digit = kind == 1 || (kind == 2 && rng() % 2 == 0);
      ch = digit ? static_cast<char>('0' + rng() % 10) : static_cast<char>('a' + rng() % 26);
    }
    fields.emplace_back(1 + static_cast<int>(rng() % (rng() % 2 ? 9 : 999)), value);
  }
  return fields;
}

// The values of the fields, joined by "|".
std::string JoinedValues(const Fields& fields) {
  std::string out;
  for (const auto& field : fields) out += (out.empty() ? "" : "|") + field.second;
  return out;
}

// The record with its length field set to `length`.
std::string WithLength(std::string rec, size_t length) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%05zu", length);
  return rec.replace(0, 5, digits);
}

// The base address a record's leader gives.
size_t BaseOf(const std::string& rec) { return static_cast<size_t>(std::stoul(rec.substr(12, 5))); }

// A leader style of the generated files: as written (0), blanks for the
// indicator and subfield-code counts and the entry map (1), or another
// writer's leader (2).
std::string InStyle(std::string rec, int style) {
  if (style == 1) rec.replace(10, 2, "  ").replace(20, 2, "  ");
  if (style == 2) rec.replace(5, 5, "cam a").replace(10, 2, "  ").replace(17, 3, " a ");
  return rec;
}

// A record damaged in one of eight ways for the generated-file tests; those
// that keep its leader and directory first.
std::string Damaged(std::mt19937& rng, const std::string& rec, int how) {
  const size_t base = BaseOf(rec);
  const size_t data = rec.size() - base;  // its fields and its record terminator
  switch (how) {
    case 0:  // cut in its data
      return rec.substr(0, base + 1 + rng() % (data - 1));
    case 1:  // a length too long
      return WithLength(rec, rec.size() + 1 + rng() % 50);
    case 2:  // a length too short for its fields
      return WithLength(rec, base + 1 + rng() % (data - 1));
    case 3:  // cut in its directory
      return rec.substr(0, kavroa::kIsoLeaderSize + rng() % (base - kavroa::kIsoLeaderSize));
    case 4:  // cut in its leader
      return rec.substr(0, 1 + rng() % (kavroa::kIsoLeaderSize - 1));
    case 5:  // a length that is no number
      return std::string(rec).replace(0, 5, "12x45");
    case 6:
      return std::string(1 + rng() % 40, '\0');
    default:
      return std::string("no record at all");
  }
}

// A record of the generated-file tests and what the parser reads of it.
struct Written {
  std::string iso;
  std::string read;
};

class ExchangeTest : public maint::MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    path_ = Create("books");
    sp_ = Open(path_);
  }
  kavro_01::TKavroSpace* sp() { return sp_.get(); }

  // The block RecTextWrite writes for shelf 0.
  std::string WriteText(kavroa::EncodingOption::Type enc, bool mfnLine, int* rc = nullptr) {
    const std::string file = dir_.file("out.txt");
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const int r = kavroa::RecTextWrite(sp(), 0, enc, mfnLine, false, fd);
    ::close(fd);
    if (rc != nullptr) *rc = r;
    return maint::ReadFile(file);
  }
  TextRead ReadText(const std::string& text, bool mfnLine, kavroa::TextReadReport* report = nullptr,
                    kavroa::EncodingOption::Type enc = UTF8) {
    kavro_32::Kavronewrec(sp(), 0);
    std::istringstream in(text);
    return kavroa::RecTextRead(sp(), 0, enc, mfnLine, false, in, report);
  }
  // The ISO record of shelf 0, without its NUL.
  std::string WriteIso(kavroa::EncodingOption::Type enc, int* rc = nullptr, char recordEnd = '\x1D',
                       char fieldEnd = '\x1E') {
    char* buf = nullptr;
    unsigned long size = 0;
    const int r = kavroa::RecIsoWriteBuf(sp(), 0, buf, size, recordEnd, fieldEnd, enc);
    if (rc != nullptr) *rc = r;
    std::string out = buf != nullptr && r == 0 ? std::string(buf) : std::string();
    std::free(buf);
    return out;
  }
  // Shelf 0 filled with the fields, written as ISO 2709.
  std::string IsoOf(const Fields& fields, char recordEnd = '\x1D', char fieldEnd = '\x1E',
                    kavroa::EncodingOption::Type enc = UTF8) {
    maint::FillShelf(sp(), 0, fields);
    return WriteIso(enc, nullptr, recordEnd, fieldEnd);
  }
  // `count` records of a round of the generated-file tests: random fields
  // (RandomFields) of the round's kind, in its leader style, encoding (UTF-8
  // or code page 866) and set of terminators, now and then with another
  // writer's tag of letters for the first field, which the parser leaves
  // aside.
  std::vector<Written> GeneratedRound(std::mt19937& rng, int round, int count = 5) {
    const std::pair<char, char> terminators[] = {{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}};
    const int kind = round % 3;
    const int style = (round / 3) % 3;
    const auto encoding = (round / 9) % 2 ? UTF8 : DOS;
    const auto [recordEnd, fieldEnd] = terminators[(round / 18) % 3];
    std::vector<Written> records;
    for (int n = 0; n < count; ++n) {
      const Fields fields = RandomFields(rng, kind);
      Written out{InStyle(IsoOf(fields, recordEnd, fieldEnd, encoding), style), ""};
      const bool lettered = rng() % 4 == 0;
      if (lettered) out.iso.replace(24, 3, "LKR");
      for (size_t i = lettered ? 1 : 0; i < fields.size(); ++i)
        out.read += (out.read.empty() ? "" : "|") + fields[i].second;
      records.push_back(out);
    }
    return records;
  }
  int ReadIso(const std::string& record, kavroa::EncodingOption::Type enc) {
    kavro_32::Kavronewrec(sp(), 0);
    // An exact-size heap copy: the sanitizer sees any read past the record.
    std::unique_ptr<char[]> copy(new char[record.size()]);
    std::memcpy(copy.get(), record.data(), record.size());
    return kavroa::RecIsoReadBuf(sp(), 0, copy.get(), record.size(), enc);
  }

  std::string path_;
  maint::SpacePtr sp_;
};

const Fields kCyrillic = {{200, "^AВойна и мир^FЛ. Н. Толстой"}, {7, "x"}, {910, "^A0^B123"}, {1000, "abc"}};

// ---- text blocks ----------------------------------------------------------

TEST_F(ExchangeTest, TextGoldenBlocks) {
  kavro_32::Kavronewrec(sp(), 0);
  EXPECT_EQ(WriteText(UTF8, false), "*****\r\n");
  EXPECT_EQ(WriteText(UTF8, true), "#0: 0#0\r\n*****\r\n");

  const int mfn = AddRecord(sp(), {{200, "a: b"}, {10, "Ё"}});
  ASSERT_EQ(kavro_32::KavroRecord(sp(), 0, mfn), 0);
  kavro_32::Kavrorecactualize(sp(), 0);
  EXPECT_EQ(WriteText(UTF8, true), "#0: 1#0\r\n#200: a: b\r\n#10: Ё\r\n*****\r\n");
  kavro_32::Kavroreclock(sp(), 0);
  kavro_32::Kavrorecunactualize(sp(), 0);
  kavro_32::Kavrorecdel(sp(), 0);
  EXPECT_EQ(WriteText(ANSI, true), "#0: 1#64#8#1\r\n#200: a: b\r\n#10: \xA8\r\n*****\r\n");
}

TEST_F(ExchangeTest, TextWriterRefusesLineBreaksAndReportsFailedWrites) {
  for (const char* value : {"a\nb", "a\rb", "\r\n"}) {
    maint::FillShelf(sp(), 0, {{100, "fine"}, {200, value}});
    int rc = 0;
    EXPECT_EQ(WriteText(UTF8, true, &rc), "") << value;
    EXPECT_EQ(rc, kavroa::kTextValueHasLineBreak);
  }
  maint::FillShelf(sp(), 0, {{100, "fine"}});
  const int fd = ::open(dir_.file("ro.txt").c_str(), O_CREAT | O_RDONLY, 0644);
  std::string error;
  EXPECT_EQ(kavroa::RecTextWrite(sp(), 0, UTF8, false, false, fd, &error), -400);
  EXPECT_FALSE(error.empty());
  ::close(fd);
  EXPECT_EQ(kavroa::RecTextWrite(sp(), 0, UTF8, false, false, -1), -400);
}

// A write that the system takes in parts (here cut short by a signal while
// it waits on a full pipe) is completed, not taken for a failure.
TEST_F(ExchangeTest, TextWriterCompletesAShortWrite) {
  const std::string value(200000, 'x');
  maint::FillShelf(sp(), 0, {{200, value}});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct sigaction interrupt {}, old {};
  interrupt.sa_handler = [](int) {};  // no SA_RESTART: the write returns what it wrote
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &old), 0);
  int rc = 1;
  std::thread writer([&] {
    rc = kavroa::RecTextWrite(sp(), 0, UTF8, false, false, fds[1]);
    ::close(fds[1]);
  });
  const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  EXPECT_TRUE(testutil::WaitUntil([&] {
    int buffered = 0;
    return ::ioctl(fds[0], FIONREAD, &buffered) == 0 && buffered >= capacity;
  }));
  ::pthread_kill(writer.native_handle(), SIGUSR1);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;)
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  writer.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(got == "#200: " + value + "\r\n*****\r\n") << got.size() << " bytes";
}

TEST_F(ExchangeTest, TextReaderCases) {
  struct Case {
    const char* text;
    TextRead result;
    Fields fields;
  };
  const Case cases[] = {
      {"#200: a: b\r\n*****\r\n", TextRead::kRecord, {{200, "a: b"}}},
      {"#200: a\n#-5: x\n#abc: y\nz\n*****\n", TextRead::kRecord, {{200, "a#-5: x#abc: yz"}}},
      {"#200: line1\nline2\nline3\n*****\n", TextRead::kRecord, {{200, "line1line2line3"}}},
      {"#200: a\n***** \n\n\n#300: b\n*****\n", TextRead::kRecord, {{200, "a***** "}, {300, "b"}}},
      {"#200: a\n#300: b", TextRead::kRecord, {{200, "a"}, {300, "b"}}},
      {"*****\n", TextRead::kRecord, {}},
      {"", TextRead::kEnd, {}},
      {"\n\r\n\n", TextRead::kEnd, {}},
      {"loose\n*****\n", TextRead::kRecord, {}},  // tag 0 without the MFN switch is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadText(c.text, false), c.result) << c.text;
    EXPECT_EQ(ShelfFields(sp(), 0), c.fields) << c.text;
  }
  // Two blocks in one stream, then the end.
  std::istringstream in("#1: a\n*****\n#2: b\n*****\n");
  kavro_32::Kavronewrec(sp(), 0);
  EXPECT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, false, false, in), TextRead::kRecord);
  EXPECT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, false, false, in), TextRead::kRecord);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{2, "b"}}));
  EXPECT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, false, false, in), TextRead::kEnd);
}

// What the end of the file leaves after the last end line. A last block
// without its end line (a file cut inside it) is read as it stands, with
// the report's mark that the end line is missing; blank lines, a DOS
// end-of-file byte or stray bytes after the last end line hold no field
// line and are no record, and no error.
TEST_F(ExchangeTest, TextReaderTakesWhatTheEndOfTheFileLeaves) {
  std::string file;
  for (const char* title : {"first", "second", "third"}) {
    kavro_32::Kavronewrec(sp(), 0);
    kavro_32::Kavrofldadd(sp(), 0, 200, 0, title);
    kavro_32::Kavrofldadd(sp(), 0, 300, 0, "note");
    file += WriteText(UTF8, true);
  }
  const size_t third = file.find("#0: 0#0\r\n#200: third");
  ASSERT_NE(third, std::string::npos);
  const std::string end = "#300: note\r\n*****\r\n";
  ASSERT_EQ(file.compare(file.size() - end.size(), end.size(), end), 0);
  const Fields whole = {{200, "third"}, {300, "note"}};
  const struct {
    const char* what;
    std::string text;
    Fields last;  // the fields of the third record
    bool noEndLine;
  } cases[] = {
      {"cut inside a field line", file.substr(0, third + 16), {{200, "t"}}, true},
      {"cut after a field line", file.substr(0, file.size() - 7), whole, true},
      {"cut after the MFN line", file.substr(0, third + 9), {}, true},
      {"cut inside the end line", file.substr(0, file.size() - 4), {{200, "third"}, {300, "note***"}}, true},
      {"cut after the end line, before its CR LF", file.substr(0, file.size() - 2), whole, false},
      {"cut after the end line's CR", file.substr(0, file.size() - 1), whole, false},
      {"whole", file, whole, false},
      {"blank lines after it", file + "\r\n\n", whole, false},
      {"a line of one blank after it", file + " \r\n", whole, false},
      {"a blank without a line end after it", file + " ", whole, false},
      {"a tab after it", file + "\t\r\n", whole, false},
      {"a DOS end-of-file byte after it", file + "\x1A", whole, false},
      {"a DOS end-of-file line after it", file + "\x1A\r\n", whole, false},
      {"stray lines after it", file + "\r\n \t\r\nnot UTF-8 \xFF\r\n\x1A", whole, false},
  };
  for (const bool mfnLine : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (mfnLine ? ", MFN lines read" : "");
      std::istringstream in(c.text);
      for (int i = 1; i <= 3; ++i) {
        kavro_32::Kavronewrec(sp(), 0);
        kavroa::TextReadReport report;
        ASSERT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, mfnLine, false, in, &report), TextRead::kRecord)
            << what << ", record " << i;
        EXPECT_TRUE(report.messages.empty()) << what << ", record " << i;
        EXPECT_EQ(report.noEndLine, i == 3 && c.noEndLine) << what << ", record " << i;
      }
      EXPECT_EQ(ShelfFields(sp(), 0), c.last) << what;
      kavroa::TextReadReport report;
      kavro_32::Kavronewrec(sp(), 0);
      EXPECT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, mfnLine, false, in, &report), TextRead::kEnd) << what;
      EXPECT_TRUE(report.messages.empty()) << what;
      EXPECT_FALSE(report.noEndLine) << what;
    }
  }
}

TEST_F(ExchangeTest, TextReaderAppliesOnlyTheWritersMarks) {
  // Accepted: MFN and the marks the writer makes, each once.
  EXPECT_EQ(ReadText("#0: 17#64#8\n#200: x\n*****\n", true), TextRead::kRecord);
  EXPECT_EQ(kavro_32::Kavromfn(sp(), 0), 17);
  EXPECT_GT(kavro_32::KavroIsLocked(sp(), 0), 0);
  EXPECT_EQ(kavro_32::KavroIsActualized(sp(), 0), 0);
  EXPECT_EQ(kavro_32::KavroIsDeleted(sp(), 0), 0);
  EXPECT_EQ(ReadText("#0: 18#1\n*****\n", true), TextRead::kRecord);
  EXPECT_EQ(kavro_32::Kavromfn(sp(), 0), 18);
  EXPECT_GT(kavro_32::KavroIsDeleted(sp(), 0), 0);

  // Refused: the whole block is an error and nothing is applied.
  for (const char* line : {"#0: 17#72", "#0: 17#2", "#0: 17#1#1", "#0: 17#256", "#0: x#0", "#0: -3#0",
                           "#0: 17#0#1", "#0: 17#"}) {
    kavroa::TextReadReport report;
    const std::string text = std::string(line) + "\n#200: x\n*****\n";
    EXPECT_EQ(ReadText(text, true, &report), TextRead::kBadBlock) << line;
    EXPECT_EQ(kavro_32::Kavromfn(sp(), 0), 0) << line;
    EXPECT_TRUE(ShelfFields(sp(), 0).empty()) << line;
    EXPECT_EQ(kavro_32::KavroIsLocked(sp(), 0), 0) << line;
    EXPECT_EQ(report.messages.size(), 1u) << line;
  }
  // Without the MFN switch the MFN line is not looked at.
  EXPECT_EQ(ReadText("#0: 17#1\n#200: x\n*****\n", false), TextRead::kRecord);
  EXPECT_EQ(kavro_32::Kavromfn(sp(), 0), 0);
  EXPECT_EQ(kavro_32::KavroIsDeleted(sp(), 0), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{200, "x"}}));
}

TEST_F(ExchangeTest, TextReaderDropsInvalidUtf8AndReportsIt) {
  kavroa::TextReadReport report;
  EXPECT_EQ(ReadText("#200: ok\n#300: bad\xC3\n#27: doc\xFF.pdf\n*****\n", false, &report), TextRead::kRecord);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{200, "ok"}, {27, "doc .pdf"}}));
  ASSERT_EQ(report.messages.size(), 1u);
  EXPECT_NE(report.messages[0].find("300"), std::string::npos);
}

TEST_F(ExchangeTest, TextRoundTripInEachEncoding) {
  const Fields ansiSafe = {{200, "^AВойна и мир^FЛ. Н. Толстой — «Ё»"}, {7, "x"}, {1000, "abc"}, {5000, "#1: y"}};
  for (auto enc : {UTF8, ANSI}) {
    maint::FillShelf(sp(), 0, ansiSafe);
    const std::string block = WriteText(enc, false);
    EXPECT_EQ(ReadText(block, false, nullptr, enc), TextRead::kRecord);
    EXPECT_EQ(ShelfFields(sp(), 0), ansiSafe) << enc;
  }
  // DOS keeps the letters (code page 866 has no dashes or guillemets).
  const Fields dos = {{200, "Война и мир"}};
  maint::FillShelf(sp(), 0, dos);
  EXPECT_EQ(ReadText(WriteText(DOS, false), false, nullptr, DOS), TextRead::kRecord);
  EXPECT_EQ(ShelfFields(sp(), 0), dos);
}

// ---- ISO 2709 ---------------------------------------------------------------

TEST_F(ExchangeTest, IsoGoldenRecords) {
  kavro_32::Kavronewrec(sp(), 0);
  // Byte 9 'a': the coding scheme of UTF-8 records.
  EXPECT_EQ(WriteIso(UTF8), std::string("000260000a22000250004500") + "\x1E\x1D");

  maint::FillShelf(sp(), 0, {{7, "ab"}, {1000, "abc"}});
  const std::string rec = WriteIso(UTF8);
  // Directory: 007, length 3, at 0; 998, length 10 ("1000: abc" + FT), at 3.
  EXPECT_EQ(rec, std::string("000630000a22000490004500") + "007000300000" + "998001000003" + "\x1E" + "ab\x1E" +
                     "1000: abc\x1E\x1D");
  EXPECT_EQ(ReadIso(rec, UTF8), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{7, "ab"}, {1000, "abc"}}));
  // Single-byte files keep no UTF-8 mark.
  EXPECT_EQ(WriteIso(ANSI)[9], '0');
}

TEST_F(ExchangeTest, IsoCutsLongValuesAtCharacterBoundaries) {
  maint::FillShelf(sp(), 0, {{100, std::string(10000, 'x')}});
  std::string rec = WriteIso(UTF8);
  EXPECT_EQ(rec.substr(24, 12), "100999900000");
  EXPECT_EQ(ReadIso(rec, UTF8), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{100, std::string(9998, 'x')}}));

  // 4999 two-byte letters after one byte: a byte cut would split the last.
  std::string cyr = "a";
  for (int i = 0; i < 5000; ++i) cyr += "Ж";
  maint::FillShelf(sp(), 0, {{100, cyr}});
  rec = WriteIso(UTF8);
  EXPECT_EQ(rec.substr(24, 12), "100999800000");
  EXPECT_EQ(ReadIso(rec, UTF8), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{100, cyr.substr(0, 9997)}}));
}

TEST_F(ExchangeTest, IsoRefusesRecordsOverTheLimit) {
  Fields big;
  for (int i = 0; i < 11; ++i) big.emplace_back(100 + i, std::string(9100, 'y'));  // 100 100 bytes
  maint::FillShelf(sp(), 0, big);
  char* buf = static_cast<char*>(std::malloc(16));
  std::strcpy(buf, "untouched");
  unsigned long size = 16;
  EXPECT_EQ(kavroa::RecIsoWriteBuf(sp(), 0, buf, size, '\x1D', '\x1E', UTF8), kavroa::kIsoRefused);
  EXPECT_EQ(size, 16u);
  EXPECT_STREQ(buf, "untouched");
  std::free(buf);

  // Values that fit add up to 99 000 bytes, but with leader, directory and
  // terminators the record passes 99 999.
  Fields nearly;
  for (int i = 0; i < 11; ++i) nearly.emplace_back(100 + i, std::string(9000, 'y'));
  nearly.emplace_back(200, std::string(990, 'z'));
  maint::FillShelf(sp(), 0, nearly);
  int rc = 0;
  WriteIso(UTF8, &rc);
  EXPECT_EQ(rc, kavroa::kIsoRefused);
}

TEST_F(ExchangeTest, IsoRoundTripKeepsTagsAndValues) {
  const Fields fields = {{1, "^AВойна и мир"}, {7, "x"},        {998, "plain"},       {998, "1000: not a tag"},
                         {998, "998: x"},     {999, "last"},    {1000, "абв"},        {123456, "wide"},
                         {25, std::string(9998, 'q')}};
  maint::FillShelf(sp(), 0, fields);
  const std::string rec = WriteIso(UTF8);
  EXPECT_EQ(ReadIso(rec, UTF8), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), fields);

  const Fields ansi = {{200, "Война и мир — «Ё»"}, {300, "日本"}};
  maint::FillShelf(sp(), 0, ansi);
  EXPECT_EQ(ReadIso(WriteIso(ANSI), ANSI), 0);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{200, "Война и мир — «Ё»"}, {300, "??"}}));
}

TEST_F(ExchangeTest, IsoReaderRefusesDamagedLeadersAndEntries) {
  maint::FillShelf(sp(), 0, {{7, "ab"}, {200, "cd"}});
  const std::string good = WriteIso(UTF8);
  struct Case {
    std::string record;
    int result;
    Fields fields;
  };
  std::string badLength = good;
  badLength.replace(0, 5, "99999");
  std::string badBase = good;
  badBase.replace(12, 5, "00010");
  std::string baseBeyond = good;
  baseBeyond.replace(12, 5, "00090");
  std::string entryBeyond = good;
  entryBeyond.replace(24 + 12 + 3, 4, "0090");
  std::string zeroLength = good;
  zeroLength.replace(24 + 3, 4, "0000");
  std::string tagZero = good;
  tagZero.replace(24, 3, "000");
  const Case cases[] = {
      {good, 0, {{7, "ab"}, {200, "cd"}}},
      {good.substr(0, 20), kavroa::kIsoDamaged, {}},
      {badLength, kavroa::kIsoDamaged, {}},
      {"abcde" + good.substr(5), kavroa::kIsoDamaged, {}},
      {badBase, kavroa::kIsoDamaged, {}},
      {baseBeyond, kavroa::kIsoDamaged, {}},
      {entryBeyond, kavroa::kIsoDamaged, {{7, "ab"}}},
      {zeroLength, kavroa::kIsoDamaged, {{200, "cd"}}},
      {tagZero, 0, {{200, "cd"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadIso(c.record, UTF8), c.result) << c.record;
    EXPECT_EQ(ShelfFields(sp(), 0), c.fields) << c.record;
  }
  // A value that is not UTF-8 is dropped and counted.
  std::string invalid = good;
  invalid[invalid.size() - 3] = '\xC3';  // last byte of "cd"
  int dropped = 0;
  kavro_32::Kavronewrec(sp(), 0);
  EXPECT_EQ(kavroa::RecIsoReadBuf(sp(), 0, invalid.data(), invalid.size(), UTF8, &dropped), 0);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(ShelfFields(sp(), 0), (Fields{{7, "ab"}}));
}

// A file of ISO records and what ReadIsoFile should give for it.
struct IsoFileCase {
  const char* what;
  std::string file;
  std::vector<std::string> read;
};

// One input record of a file as the import reads it: "damaged" and "cut"
// for what the reader refuses, "bad directory" for a framed record that the
// parser refuses, else the record's field values joined by "|"; and where
// its bytes lie in the file.
struct IsoPiece {
  std::string read;
  uint64_t start;
  uint64_t end;
};

std::vector<IsoPiece> ReadIsoPieces(kavro_01::TKavroSpace* sp, const std::string& file) {
  std::istringstream in(file);
  kavroa::IsoRecordReader reader(in);
  std::vector<char> record;
  std::vector<IsoPiece> out;
  for (;;) {
    size_t length = 0;
    const kavroa::IsoRead got = reader.Next(record, length);
    if (got == kavroa::IsoRead::kEnd) break;
    std::string read;
    if (got == kavroa::IsoRead::kDamaged) {
      read = "damaged";
    } else if (got == kavroa::IsoRead::kCut) {
      read = "cut";
    } else if (kavroa::RecIsoReadBuf(sp, 0, record.data(), length, UTF8) != 0) {
      read = "bad directory";
    } else {
      for (const auto& field : ShelfFields(sp, 0)) read += (read.empty() ? "" : "|") + field.second;
    }
    out.push_back({read, reader.PieceStart(), reader.PieceEnd()});
    if (out.size() > 1000) break;  // a reader that no longer moves on
  }
  return out;
}

std::vector<std::string> ReadIsoFile(kavro_01::TKavroSpace* sp, const std::string& file) {
  std::vector<std::string> out;
  for (const IsoPiece& piece : ReadIsoPieces(sp, file)) out.push_back(piece.read);
  return out;
}

// Random damage to real records and random bytes: the reader answers
// without reading outside the record (the sanitizer build checks that).
TEST_F(ExchangeTest, IsoReaderFuzz) {
  std::mt19937 rng(2709);
  maint::FillShelf(sp(), 0, kCyrillic);
  const std::string good = WriteIso(UTF8);
  for (int round = 0; round < 20000; ++round) {
    std::string rec = good;
    switch (round % 4) {
      case 0:  // flip bytes
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
          rec[rng() % rec.size()] = static_cast<char>(rng() % 256);
        break;
      case 1:  // digits in the leader and the directory
        for (int k = 0; k < 3; ++k) rec[rng() % 60] = static_cast<char>('0' + rng() % 10);
        break;
      case 2:  // truncate
        rec.resize(rng() % rec.size());
        break;
      default: {  // random bytes with a plausible leader
        rec.assign(24 + rng() % 200, '0');
        for (auto& c : rec) c = static_cast<char>(rng() % 3 == 0 ? rng() % 256 : '0' + rng() % 10);
        break;
      }
    }
    const int rc = ReadIso(rec, static_cast<kavroa::EncodingOption::Type>(round % 3));
    EXPECT_TRUE(rc == 0 || rc == kavroa::kIsoDamaged);
    // The NUL-terminated form stops at the first NUL or the buffer's end.
    std::string terminated = rec;
    kavroa::RecIsoReadBuf(sp(), 0, terminated.c_str(), UTF8);
    // The file reader moves on through the damage to the record after it.
    if (round % 10 == 0) {
      EXPECT_FALSE(ReadIsoFile(sp(), rec + good).empty());
    }
  }
}

// Every damage costs the damaged record only: the reader goes on at the
// record after it, and a record cut by the end of the input stays cut.
TEST_F(ExchangeTest, IsoReaderResynchronisesAfterDamagedRecords) {
  auto iso = [&](const Fields& fields, char recordEnd = '\x1D', char fieldEnd = '\x1E') {
    return IsoOf(fields, recordEnd, fieldEnd);
  };
  const std::string a = iso({{200, "A"}});
  const std::string b = iso({{200, "B"}, {300, "b"}});
  const std::string bad = iso({{200, "bad"}});
  auto withLength = [&](std::string rec, const std::string& length) { return rec.replace(0, 5, length); };
  auto digits5 = [](size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%05zu", n);
    return std::string(text);
  };
  // A foreign writer's 100 KB field: lengths stuck at their largest values.
  const std::string big = "99999" + std::string("0000022000370004500") + "200999900000\x1E" +
                          std::string(100000, 'x') + "\x1E\x1D";
  std::string badDirectory = bad;
  badDirectory.replace(24 + 3, 4, "0090");
  std::string withNul = bad;
  withNul[withNul.size() - 4] = '\0';
  const std::string embedded = "00090cam a2200037 a 4500100000500000\x1Etail";
  using Case = IsoFileCase;
  const Case cases[] = {
      {"sound", a + b, {"A", "B|b"}},
      {"line ends between records", a + "\r\n" + b + "\n", {"A", "B|b"}},
      {"length not a number", withLength(bad, "12x45") + a + b, {"damaged", "A", "B|b"}},
      {"length below a leader", withLength(bad, "00010") + a + b, {"damaged", "A", "B|b"}},
      {"length zero", withLength(bad, "00000") + a + b, {"damaged", "A", "B|b"}},
      {"length too long", withLength(bad, "00090") + a + b, {"damaged", "A", "B|b"}},
      {"length beyond the file", withLength(bad, "99999") + a + b, {"damaged", "A", "B|b"}},
      {"100 KB field", big + a + b, {"damaged", "A", "B|b"}},
      {"no leader at all", "not a record\x1D" + a + b, {"damaged", "A", "B|b"}},
      {"damaged twice", withLength(bad, "1234x") + big + a, {"damaged", "damaged", "A"}},
      {"directory damaged", badDirectory + a + b, {"bad directory", "A", "B|b"}},
      {"terminator inside a value", iso({{200, "x\x1Dy"}}) + a, {"x\x1Dy", "A"}},
      // A record's text at the end of a value, with a length not its own:
      // its fields end where the value does, and it is text all the same.
      {"a record's text at the end of a value", iso({{200, "x\x1D" + embedded}}) + a, {"x\x1D" + embedded, "A"}},
      {"NUL inside the record", withNul + a, {"b d", "A"}},
      {"other terminators", iso({{200, "o"}}, '$', '#') + iso({{200, "p"}}, '$', '#') + a, {"o", "p", "A"}},
      {"cut in the data", a + b + bad.substr(0, 30), {"A", "B|b", "cut"}},
      {"cut in the leader", a + b + bad.substr(0, 10), {"A", "B|b", "cut"}},
      {"damaged to the end", a + withLength(bad, "12x45").substr(0, 30), {"A", "damaged"}},
      // Damage with no terminator of its own: the next record's 0x1D is no
      // place to resume.
      {"length too small", withLength(b, "00030") + a + b, {"damaged", "A", "B|b"}},
      {"NUL bytes", std::string(200, '\0') + a + b, {"damaged", "A", "B|b"}},
      {"cut in half", b.substr(0, b.size() / 2) + a + b, {"damaged", "A", "B|b"}},
      {"NUL bytes, then a record cut inside its leader", std::string(200, '\0') + a.substr(0, 20) + b,
       {"damaged", "damaged", "B|b"}},
      {"length up to a later terminator", withLength(bad, digits5(bad.size() + a.size())) + a + b,
       {"damaged", "A", "B|b"}},
      {"damage among other terminators", "12345 no record" + iso({{200, "o"}}, '$', '#') + iso({{200, "p"}}, '$', '#'),
       {"damaged", "o", "p"}},
      // Damaged records in a row: each is an input record of its own.
      {"three cut inside their directories", a + b.substr(0, 30) + bad.substr(0, 30) + b.substr(0, 30) + a,
       {"A", "damaged", "damaged", "damaged", "A"}},
      {"three cut inside their leaders", a + b.substr(0, 10) + bad.substr(0, 20) + b.substr(0, 15) + a,
       {"A", "damaged", "damaged", "damaged", "A"}},
      {"a length too long, then one cut inside its directory",
       a + b + withLength(bad, digits5(bad.size() + 7)) + b.substr(0, 30) + a, {"A", "B|b", "damaged", "damaged", "A"}},
      {"one cut inside its directory, then a piece of a leader ends the file", a + b.substr(0, 30) + bad.substr(0, 10),
       {"A", "damaged", "cut"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIsoFile(sp(), c.file), c.read) << c.what;

  // A long run: 40 records cut inside their directories, then 40 inside
  // their leaders after their base address, then 40 before it.
  std::string run = a;
  std::vector<std::string> read = {"A"};
  for (int n = 0; n < 120; ++n) {
    run += (n % 2 ? b : bad).substr(0, n < 40 ? 30 : n < 80 ? 20 : 10);
    read.push_back("damaged");
  }
  read.push_back("B|b");
  const std::vector<std::string> got = ReadIsoFile(sp(), run + b);
  EXPECT_EQ(got, read) << std::count(got.begin(), got.end(), "damaged") << " damaged";
}

// A leader is told by what the reader reads of it (its length, its base
// address and a directory that fits them), not by bytes that writers fill
// as they like; and what is left of a damaged record, the tail of its own
// directory included, counts as that one record only.
TEST_F(ExchangeTest, IsoReaderFindsLeadersByWhatItReads) {
  auto iso = [&](const Fields& fields, char recordEnd = '\x1D', char fieldEnd = '\x1E') {
    return IsoOf(fields, recordEnd, fieldEnd);
  };
  // Blanks in place of the indicator and subfield-code counts and the
  // entry map.
  auto blank = [](std::string rec) { return rec.replace(10, 2, "  ").replace(20, 2, "  "); };
  const std::string a = iso({{200, "A"}});
  const std::string b = iso({{200, "B"}, {300, "b"}});
  const std::string c = iso({{200, "C"}});
  const std::string d = iso({{200, "D"}, {300, "d"}});
  // Leader, three entries and the directory terminator make 61 bytes, the
  // data area 64; the last 17 to 23 bytes of this directory once passed
  // for a leader cut short by the next one.
  const std::string title(45, 't');
  const std::string wide = iso({{1, "k000007"}, {5, "20261216"}, {100, title}});
  ASSERT_EQ(wide.size(), 125u);
  const std::string even = iso({{200, std::string(20, 'x')}, {300, std::string(20, 'y')}, {400, std::string(20, 'z')}});
  ASSERT_EQ(even.size(), 125u);
  const std::string nuls(20, '\0');
  std::string lengthNoNumber = blank(b);
  lengthNoNumber.replace(0, 5, "12x45");
  // A peer's leaders: status, type and level letters, and its own counts.
  auto peer = [](std::string rec) { return InStyle(rec, 2); };
  using Case = IsoFileCase;
  const Case cases[] = {
      {"blank counts, 20 NUL bytes after the first record",
       blank(a) + nuls + blank(b) + blank(c) + blank(d), {"A", "damaged", "B|b", "C", "D|d"}},
      {"blank counts, sound", blank(a) + "\r\n" + blank(b) + "\n" + blank(c), {"A", "B|b", "C"}},
      {"blank counts, length no number", blank(a) + lengthNoNumber + blank(c) + blank(d),
       {"A", "damaged", "C", "D|d"}},
      {"blank counts, a record cut in half", blank(a) + blank(b).substr(0, b.size() / 2) + blank(c) + blank(d),
       {"A", "damaged", "C", "D|d"}},
      {"blank counts, other terminators",
       nuls + blank(iso({{200, "o"}}, '$', '#')) + blank(iso({{200, "p"}}, '$', '#')) + blank(iso({{200, "q"}}, '$', '#')),
       {"damaged", "o", "p", "q"}},
      {"blank counts, cut by the end of the file", blank(a) + blank(b) + blank(c).substr(0, 30), {"A", "B|b", "cut"}},
      {"blank counts, junk at the end", blank(a) + blank(b) + "no record at all", {"A", "B|b", "damaged"}},
      {"a peer's leaders", peer(a) + nuls + peer(b) + blank(c) + peer(d), {"A", "damaged", "B|b", "C", "D|d"}},
      {"cut after its directory", a + wide.substr(0, 60) + b + c, {"A", "damaged", "B|b", "C"}},
      {"cut after its directory terminator", a + wide.substr(0, 61) + b + c, {"A", "damaged", "B|b", "C"}},
      {"cut after the first data byte", a + wide.substr(0, 62) + b + c, {"A", "damaged", "B|b", "C"}},
      {"sound", a + wide + b, {"A", "k000007|20261216|" + title, "B|b"}},
  };
  for (const Case& k : cases) EXPECT_EQ(ReadIsoFile(sp(), k.file), k.read) << k.what;

  // A record cut at any byte, with the standard leaders and with blank
  // counts, and any number of NUL bytes between two records.
  for (const bool blanks : {false, true}) {
    auto leaders = [&](const std::string& rec) { return blanks ? blank(rec) : rec; };
    const std::vector<std::string> read = {"A", "damaged", "B|b", "C"};
    for (const std::string& cutRecord : {wide, even})
      for (size_t cut = 1; cut < cutRecord.size(); ++cut)
        EXPECT_EQ(ReadIsoFile(sp(), leaders(a) + leaders(cutRecord).substr(0, cut) + leaders(b) + leaders(c)), read)
            << cutRecord.substr(24, 36) << " cut after " << cut << (blanks ? ", blank counts" : "");
    for (size_t n = 1; n <= 60; ++n)
      EXPECT_EQ(ReadIsoFile(sp(), leaders(a) + std::string(n, '\0') + leaders(b) + leaders(c)), read)
          << n << " NUL bytes" << (blanks ? ", blank counts" : "");
  }
}

// Generated records in three leader styles and two encodings, with values
// of letters, of digits or of both (digits in a value are what a false
// leader is made of): one of them cut at every few bytes, or NUL bytes in
// its place, between sound records, with or without line ends. Each time
// exactly one record is damaged and the others read whole.
TEST_F(ExchangeTest, IsoReaderCountsEachDamagedRecordOnce) {
  std::mt19937 rng(2709);
  int style = 0;
  kavroa::EncodingOption::Type encoding = UTF8;
  auto iso = [&](const Fields& fields) { return InStyle(IsoOf(fields, '\x1D', '\x1E', encoding), style); };
  auto generate = [&](int kind) { return RandomFields(rng, kind); };
  auto values = JoinedValues;
  for (int round = 0; round < 180; ++round) {
    const int kind = round % 3;
    style = (round / 3) % 3;
    encoding = (round / 9) % 2 ? UTF8 : DOS;
    const Fields before = generate(kind), damaged = generate(kind), after = generate(kind), last = generate(kind);
    const std::string record = iso(damaged);
    for (size_t cut = 1; cut < record.size() + 40; cut += 1 + rng() % 4) {
      const std::string piece =
          cut < record.size() ? record.substr(0, cut) : std::string(cut - record.size() + 1, '\0');
      const std::string lineEnd = rng() % 4 == 0 ? "\r\n" : "";
      std::vector<std::string> read = {values(before), "damaged", values(after), values(last)};
      // Short of its 0x1D alone, a record whose CR stands in its place is
      // one written with other terminators.
      if (cut == record.size() - 1 && !lineEnd.empty()) read[1] = values(damaged);
      EXPECT_EQ(ReadIsoFile(sp(), iso(before) + lineEnd + piece + lineEnd + iso(after) + lineEnd + iso(last)), read)
          << piece << lineEnd << iso(after);
    }
  }
}

// Whatever record the parser takes ends the record before it, in a file of
// any terminators: one with no field (the 26 bytes written for an empty
// record), or one with an entry the parser refuses, which is then the one
// damaged record. A resynchronisation finds such a record too when its
// length frames it.
TEST_F(ExchangeTest, IsoReaderFramesEveryRecordTheParserTakes) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}}) {
    auto iso = [&](const Fields& fields) { return IsoOf(fields, recordEnd, fieldEnd); };
    const std::string a = iso({{200, "A"}});
    const std::string b = iso({{200, "B"}, {300, "b"}});
    const std::string empty = iso({});
    ASSERT_EQ(empty.size(), 26u);
    const std::string z = iso({{200, "Z"}, {300, "z"}});
    std::string zeroLength = z;
    zeroLength.replace(24 + 3, 4, "0000");
    std::string beyond = z;
    beyond.replace(24 + 12 + 3, 4, "0004");  // one past the record terminator
    std::string tagZero = zeroLength;
    tagZero.replace(24, 3, "000");  // an entry the parser skips
    // Another writer's last field one longer: it takes in the record
    // terminator's place, and the parser reads the field terminator into it.
    std::string longer = z;
    longer.replace(24 + 12 + 3, 4, "0003");
    std::string lengthNoNumber = z;
    lengthNoNumber.replace(0, 5, "12x45");
    using Case = IsoFileCase;
    const Case cases[] = {
        {"an empty record", a + empty + b, {"A", "", "B|b"}},
        {"empty records only", empty + empty, {"", ""}},
        {"a zero-length entry", a + zeroLength + b, {"A", "bad directory", "B|b"}},
        {"a field beyond the record", a + beyond + b, {"A", "bad directory", "B|b"}},
        {"a zero-length entry of tag 0", a + tagZero + b, {"A", "z", "B|b"}},
        {"a last field one longer", a + longer + b, {"A", std::string("Z|z") + fieldEnd, "B|b"}},
        {"damage, then an empty record", lengthNoNumber + empty + b, {"damaged", "", "B|b"}},
        {"damage, then a zero-length entry", lengthNoNumber + zeroLength + b, {"damaged", "bad directory", "B|b"}},
    };
    for (const Case& c : cases)
      EXPECT_EQ(ReadIsoFile(sp(), c.file), c.read) << c.what << ", record terminator " << int(recordEnd);
  }
  // A length that runs over an empty record ends at its terminator.
  maint::FillShelf(sp(), 0, {{200, "A"}});
  std::string a = WriteIso(UTF8);
  kavro_32::Kavronewrec(sp(), 0);
  const std::string empty = WriteIso(UTF8);
  char length[24];
  std::snprintf(length, sizeof length, "%05zu", a.size() + empty.size());
  EXPECT_EQ(ReadIsoFile(sp(), std::string(a).replace(0, 5, length) + empty + a),
            (std::vector<std::string>{"damaged", "", "A"}));
}

// A record cut inside its directory leaves room there for the next record
// (what it claims beyond the cut is that record's): damage in that one
// counts as a damaged record of its own, whatever its bytes add up to.
TEST_F(ExchangeTest, IsoReaderCountsTwoDamagedRecordsInARow) {
  std::mt19937 rng(2709);
  int style = 0;
  kavroa::EncodingOption::Type encoding = UTF8;
  char recordEnd = '\x1D';
  char fieldEnd = '\x1E';
  auto iso = [&](const Fields& fields) { return InStyle(IsoOf(fields, recordEnd, fieldEnd, encoding), style); };
  auto withLength = WithLength;
  auto baseOf = BaseOf;

  // 125 bytes, its directory from 24 to 60; each second record keeps its
  // leader and directory.
  const std::string a = iso({{200, "A"}});
  const std::string wide = iso({{1, "k000007"}, {5, "20261216"}, {100, std::string(45, 't')}});
  const std::string b = iso({{200, "B"}, {300, std::string(30, 'b')}});
  const std::string c = iso({{200, "C"}});
  const std::string seconds[] = {withLength(b, b.size() + 20), withLength(b, baseOf(b) + 10), b.substr(0, 60)};
  for (const size_t cut : {25, 36, 48, 59, 60})
    for (const std::string& second : seconds)
      EXPECT_EQ(ReadIsoFile(sp(), a + wide.substr(0, cut) + second + c),
                (std::vector<std::string>{"A", "damaged", "damaged", "C"}))
          << "cut after " << cut << ": " << second;

  // Generated records in three leader styles, two encodings and two sets of
  // terminators, of letters, digits or both. In a file with other
  // terminators the damage comes first: a sound record right before damage
  // is not framed there.
  auto generate = [&](int kind) { return RandomFields(rng, kind); };
  auto values = JoinedValues;
  for (int round = 0; round < 360; ++round) {
    const int kind = round % 3;
    style = (round / 3) % 3;
    encoding = (round / 9) % 2 ? UTF8 : DOS;
    const bool others = (round / 18) % 2 != 0;
    recordEnd = others ? '%' : '\x1D';
    fieldEnd = others ? '#' : '\x1E';
    const Fields before = generate(kind), first = generate(kind), second = generate(kind), after = generate(kind),
                 last = generate(kind);
    const std::string x = iso(first);
    const std::string y = iso(second);
    for (size_t cut = kavroa::kIsoLeaderSize; cut < baseOf(x); cut += 1 + rng() % 3) {
      // The second cut in its data, or with a length too long, or too short
      // for its fields but past its directory.
      std::string damaged;
      switch (rng() % 3) {
        case 0:
          damaged = y.substr(0, y.size() - 1 - rng() % (y.size() - baseOf(y) - 1));
          break;
        case 1:
          damaged = withLength(y, y.size() + 1 + rng() % 50);
          break;
        default:
          damaged = withLength(y, baseOf(y) + 1 + rng() % (y.size() - baseOf(y) - 1));
          break;
      }
      std::vector<std::string> read = {values(before), "damaged", "damaged", values(after), values(last)};
      std::string file = x.substr(0, cut) + damaged + iso(after) + iso(last);
      if (others)
        read.erase(read.begin());
      else
        file = iso(before) + file;
      EXPECT_EQ(ReadIsoFile(sp(), file), read) << x.substr(0, cut) << " | " << damaged;
    }
  }
}

// In a file written with other terminators no 0x1D ends a record, so a
// record right before damage is told by its own bytes: fields that each end
// with its directory terminator, the last right before its record
// terminator, and no record inside it. It reads whole, and the damage
// counts once, as an input record of its own.
TEST_F(ExchangeTest, IsoReaderReadsTheSoundRecordBeforeDamage) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'%', '#'}, {'\n', '#'}, {'$', '\x1E'}}) {
    for (const bool peer : {false, true}) {
      auto iso = [&](const Fields& fields) { return InStyle(IsoOf(fields, recordEnd, fieldEnd), peer ? 2 : 0); };
      const std::string a = iso({{200, "A"}});
      const std::string b = iso({{200, "B"}, {300, "b"}});
      const std::string digits = "123456789012345678901234567890";
      const std::string c = iso({{200, "C"}, {7, digits}});
      const std::string cRead = "C|" + digits;
      const std::string empty = iso({});
      std::string lengthNoNumber = b;
      lengthNoNumber.replace(0, 5, "12x45");
      using Case = IsoFileCase;
      const Case cases[] = {
          {"junk", a + "12345 no record" + b + c, {"A", "damaged", "B|b", cRead}},
          {"NUL bytes", a + std::string(20, '\0') + b + c, {"A", "damaged", "B|b", cRead}},
          {"a length no number", a + lengthNoNumber + c, {"A", "damaged", cRead}},
          {"a record cut inside its leader", a + b.substr(0, 10) + c, {"A", "damaged", cRead}},
          {"a record cut after its length", b + a.substr(0, 5) + c, {"B|b", "damaged", cRead}},
          {"digits after the record", c + "0123456789" + a, {cRead, "damaged", "A"}},
          {"junk at the end", a + b + "no record at all", {"A", "B|b", "damaged"}},
          {"junk after the only record", c + "no record at all", {cRead, "damaged"}},
          {"an empty record, then junk", a + empty + "12345 no record" + b, {"A", "", "damaged", "B|b"}},
          {"damage twice", a + "12345 no record" + b + std::string(20, '\0') + c,
           {"A", "damaged", "B|b", "damaged", cRead}},
      };
      for (const Case& k : cases)
        EXPECT_EQ(ReadIsoFile(sp(), k.file), k.read)
            << k.what << ", record terminator " << int(recordEnd) << (peer ? ", a peer's leaders" : "");
    }
  }
}

// A record cut inside its leader or its data leaves the rest of its place to
// the next record, as one cut inside its directory does: damage in that one
// is a damaged input record of its own, first in the file or not.
TEST_F(ExchangeTest, IsoReaderCountsTheDamageAfterARecordCutInItsLeaderOrData) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'\x1D', '\x1E'}, {'%', '#'}}) {
    auto iso = [&](const Fields& fields) { return IsoOf(fields, recordEnd, fieldEnd); };
    auto withLength = WithLength;
    const std::string a = iso({{200, "A"}});
    // 125 bytes, its data from 61 on.
    const std::string wide = iso({{1, "k000007"}, {5, "20261216"}, {100, std::string(45, 't')}});
    const std::string b = iso({{200, "B"}, {300, std::string(30, 'b')}});
    const std::string c = iso({{200, "C"}});
    const std::string seconds[] = {withLength(b, b.size() + 20), withLength(b, 70), b.substr(0, 60)};
    for (const std::string& first : {std::string(), a})
      for (const size_t cut : {3, 5, 10, 17, 23, 62, 70, 75, 100, 123, 124})
        for (const std::string& second : seconds) {
          std::vector<std::string> read = {"damaged", "damaged", "C"};
          if (!first.empty()) read.insert(read.begin(), "A");
          EXPECT_EQ(ReadIsoFile(sp(), first + wide.substr(0, cut) + second + c), read)
              << "cut after " << cut << ": " << second << ", record terminator " << int(recordEnd);
        }
  }
}

// A record cut inside its leader, its directory or its data, then one cut
// inside its directory with its leader whole: the second one's directory
// runs into the next record, whose leader is the same writer's, so the two
// are two damaged input records, and the record after them reads whole.
TEST_F(ExchangeTest, IsoReaderCountsARecordCutInsideItsDirectoryAfterACutRecord) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'\x1D', '\x1E'}, {'%', '#'}}) {
    auto iso = [&](const Fields& fields) { return IsoOf(fields, recordEnd, fieldEnd); };
    const std::string a = iso({{200, "A"}});
    // 125 bytes, its directory from 24 to 60, its data from 61 on.
    const std::string wide = iso({{1, "k000007"}, {5, "20261216"}, {100, std::string(45, 't')}});
    // Its directory from 24 to 60.
    const std::string c = iso({{200, "C"}, {300, std::string(30, 'c')}, {400, "q"}});
    const std::string d = iso({{200, "D"}});
    for (size_t cut = 1; cut < wide.size(); ++cut)
      for (size_t directoryCut = kavroa::kIsoLeaderSize; directoryCut < BaseOf(c); ++directoryCut)
        EXPECT_EQ(ReadIsoFile(sp(), a + wide.substr(0, cut) + c.substr(0, directoryCut) + d),
                  (std::vector<std::string>{"A", "damaged", "damaged", "D"}))
            << "cut after " << cut << ", then after " << directoryCut << ", record terminator " << int(recordEnd);
  }

  // Generated records in three leader styles, two encodings and three sets
  // of terminators, of letters, digits or both, now and then with another
  // writer's tag of letters.
  std::mt19937 rng(2709);
  for (int round = 0; round < 2160; ++round) {
    const std::vector<Written> records = GeneratedRound(rng, round);
    const Written &before = records[0], &x = records[1], &y = records[2], &after = records[3], &last = records[4];
    // Cut in its data, its directory or its leader, then one cut in its
    // directory.
    const std::string cut = Damaged(rng, x.iso, std::vector<int>{0, 3, 4}[rng() % 3]);
    const std::string second = Damaged(rng, y.iso, 3);
    EXPECT_EQ(ReadIsoFile(sp(), before.iso + cut + second + after.iso + last.iso),
              (std::vector<std::string>{before.read, "damaged", "damaged", after.read, last.read}))
        << before.iso << " | " << cut << " | " << second << " | " << after.iso << last.iso;
  }
}

// Padding after the last record (a DOS end-of-file byte, line ends, blanks,
// tabs, NULs, in any mix and any length) is no record and no damage, in a
// file of any terminators; the record before it is framed as at the end of
// the input. Bytes that may begin a record stay a record cut or damaged,
// and padding before a record is damage as ever.
TEST_F(ExchangeTest, IsoReaderTakesPaddingAfterTheLastRecordForTheEnd) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}}) {
    auto iso = [&](const Fields& fields) { return IsoOf(fields, recordEnd, fieldEnd); };
    const std::string a = iso({{200, "A"}});
    // Another writer's last field one longer: it takes in the record
    // terminator's place, so only what follows the record frames it.
    std::string longer = iso({{200, "Z"}, {300, "z"}});
    longer.replace(24 + 12 + 3, 4, "0003");
    const std::string longerRead = std::string("Z|z") + fieldEnd;
    const std::string paddings[] = {"\x1A",
                                    "\r\n\x1A",
                                    "\x1A\r\n",
                                    std::string(30, ' '),
                                    std::string(5, '\0'),
                                    std::string("\r\n\t \0\x1A\0", 7),
                                    std::string(70000, '\0') + "\x1A"};
    for (const std::string& padding : paddings) {
      const std::string what = "padding of " + std::to_string(padding.size()) + " bytes, record terminator " +
                               std::to_string(int(recordEnd));
      EXPECT_EQ(ReadIsoFile(sp(), a + a + padding), (std::vector<std::string>{"A", "A"})) << what;
      EXPECT_EQ(ReadIsoFile(sp(), a + longer + padding), (std::vector<std::string>{"A", longerRead})) << what;
      EXPECT_EQ(ReadIsoFile(sp(), padding + a), (std::vector<std::string>{"damaged", "A"})) << what;
    }
    using Case = IsoFileCase;
    const Case cases[] = {
        {"the digits of a length", a + "01234", {"A", "cut"}},
        {"a record cut inside its leader after padding", a + "\x1A" + a.substr(0, 10), {"A", "damaged"}},
        {"padding, then a record cut inside its leader", a + "\x1A" + a.substr(0, 10) + "\x1A", {"A", "damaged"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadIsoFile(sp(), c.file), c.read) << c.what << int(recordEnd);
  }
}

// Another writer's tags of letters, or of any three characters: the parser
// leaves such an entry aside and reads the others, so the record is framed
// as any other, whatever its values hold, and found after damage (a tag of
// letters), in a file of any terminators.
TEST_F(ExchangeTest, IsoReaderFramesRecordsWithTagsOfLetters) {
  for (const auto& [recordEnd, fieldEnd] : {std::pair{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}}) {
    auto iso = [&](const Fields& fields) { return IsoOf(fields, recordEnd, fieldEnd); };
    const std::string a = iso({{200, "A"}});
    const std::string b = iso({{200, "B"}, {300, "b"}});
    std::string lettered = iso({{1, "k1"}, {200, "L"}, {300, "l"}, {2, "x"}});
    lettered.replace(24, 3, "LKR").replace(24 + 36, 3, "cat");
    std::string lengthNoNumber = b;
    lengthNoNumber.replace(0, 5, "12x45");
    // A copy of its own leader in 001, then an entry of tag ABC: the copy
    // does not make it a record cut short.
    std::string copied = iso({{1, std::string(kavroa::kIsoLeaderSize, '-')}, {7, "local"}, {245, "T"}});
    copied.replace(24 + 12, 3, "ABC").replace(BaseOf(copied), kavroa::kIsoLeaderSize, copied.substr(0, 24));
    const std::string copiedRead = copied.substr(0, 24) + "|T";
    // Cut right after its directory, then a record with letters in its
    // length whose bytes make up the rest: its fields end where the first
    // one's do, so the two are two damaged records.
    std::string local = iso({{1, std::string(39, 'x')}});
    local.replace(24, 3, "LKR");
    std::string rest = iso({{1, "h5"}});
    ASSERT_EQ(BaseOf(local) + rest.size(), local.size());
    rest.replace(3, 2, "xx");
    // Tags of any three characters, a terminator among them.
    std::string odd = iso({{200, "O"}, {300, "o"}, {400, "p"}});
    odd.replace(24, 3, "9$ ").replace(24 + 24, 3, std::string{'x', fieldEnd, '!'});
    using Case = IsoFileCase;
    const Case cases[] = {
        {"between records", a + lettered + b, {"A", "L|l", "B|b"}},
        {"first and last", lettered + a + lettered, {"L|l", "A", "L|l"}},
        {"with a copy of its leader", copied + b + copied, {copiedRead, "B|b", copiedRead}},
        {"of any three characters", odd + a + odd + odd, {"o", "A", "o", "o"}},
        {"cut, then a record that makes up the rest", a + local.substr(0, BaseOf(local)) + rest + b,
         {"A", "damaged", "damaged", "B|b"}},
        {"after a length no number", lengthNoNumber + lettered + b, {"damaged", "L|l", "B|b"}},
        {"after NUL bytes", a + std::string(20, '\0') + lettered + b, {"A", "damaged", "L|l", "B|b"}},
        {"after a record cut in half", a + b.substr(0, 20) + lettered + b, {"A", "damaged", "L|l", "B|b"}},
    };
    for (const Case& k : cases)
      EXPECT_EQ(ReadIsoFile(sp(), k.file), k.read) << k.what << ", record terminator " << int(recordEnd);
  }
}

// Generated records in three leader styles, two encodings and three sets of
// terminators, with values of letters, digits or both, and now and then
// another writer's tag of letters: a sound file reads whole; damage of any
// kind right after a sound record costs the damage only; a record cut
// inside its leader, its directory or its data, then a damaged one, are two
// damaged input records; and so is each record of a run of up to five
// damaged ones, whatever the damage of the first, each after it cut inside
// its data, its directory or its leader (through its base address), or of
// a length too long or too short. (A cut record and the damaged ones after
// it whose bytes add up to the first one's length are one record to the
// reader: no byte tells them apart.)
TEST_F(ExchangeTest, IsoReaderKeepsEveryInputRecordOfGeneratedFiles) {
  std::mt19937 rng(2709);
  auto damage = [&](const std::string& rec, int how) { return Damaged(rng, rec, how); };
  for (int round = 0; round < 540; ++round) {
    const std::vector<Written> records = GeneratedRound(rng, round);
    const Written &before = records[0], &x = records[1], &y = records[2], &after = records[3], &last = records[4];
    const std::string tail = after.iso + last.iso;
    EXPECT_EQ(ReadIsoFile(sp(), before.iso + x.iso + tail),
              (std::vector<std::string>{before.read, x.read, after.read, last.read}))
        << "sound: " << before.iso << x.iso << tail;
    const std::string one = damage(x.iso, static_cast<int>(rng() % 8));
    EXPECT_EQ(ReadIsoFile(sp(), before.iso + one + tail),
              (std::vector<std::string>{before.read, "damaged", after.read, last.read}))
        << "damaged: " << before.iso << " | " << one << " | " << tail;
    const std::string cut = damage(x.iso, std::vector<int>{0, 3, 4}[rng() % 3]);
    const std::string second = damage(y.iso, static_cast<int>(rng() % 3));
    if (cut.size() + second.size() != x.iso.size()) {
      EXPECT_EQ(ReadIsoFile(sp(), before.iso + cut + second + tail),
                (std::vector<std::string>{before.read, "damaged", "damaged", after.read, last.read}))
          << "cut: " << before.iso << " | " << cut << " | " << second << " | " << tail;
    }

    std::mt19937 runRng(static_cast<unsigned>(round));
    const std::vector<Written> run = GeneratedRound(runRng, round, 8);
    const size_t damaged = 2 + runRng() % 4;
    std::vector<std::string> pieces;
    for (size_t n = 1; n <= damaged; ++n) {
      const int how = static_cast<int>(n == 1 ? runRng() % 8 : runRng() % 5);
      pieces.push_back(how == 4 ? run[n].iso.substr(0, 17 + runRng() % 7) : Damaged(runRng, run[n].iso, how));
    }
    bool told = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
      size_t bytes = 0;
      for (size_t j = i; j < pieces.size(); ++j) told = told && (bytes += pieces[j].size()) != run[i + 1].iso.size();
    }
    if (!told) continue;
    std::string file = run[0].iso;
    std::vector<std::string> read = {run[0].read};
    for (const std::string& piece : pieces) {
      file += piece;
      read.push_back("damaged");
    }
    for (size_t n = damaged + 1; n < run.size(); ++n) {
      file += run[n].iso;
      read.push_back(run[n].read);
    }
    std::string shown;
    for (const std::string& piece : pieces) shown += piece + " | ";
    EXPECT_EQ(ReadIsoFile(sp(), file), read) << "run: " << run[0].iso << " | " << shown << run[damaged + 1].iso;
  }
}

// Runs of damaged records as operators meet them, among records with
// MARC leaders: every damaged record is named where it lies, under its own
// number, and no record that went in is. Junk right after a record cut
// short is part of that record (no byte tells where the cut record ends).
TEST_F(ExchangeTest, IsoReaderNamesEachDamagedRecordOfARun) {
  auto marc = [](std::string rec) { return rec.replace(5, 5, "cam a").replace(17, 3, " a "); };
  std::vector<std::string> good;
  std::vector<std::string> values;
  for (int n = 1; n <= 20; ++n) {
    const std::string title = "title " + std::to_string(n);
    good.push_back(marc(IsoOf({{1, "k" + std::to_string(n)}, {245, title}, {650, "subject of " + title}})));
    values.push_back("k" + std::to_string(n) + "|" + title + "|subject of " + title);
  }
  std::mt19937 rng(2709);
  std::string junk(280, ' ');
  for (char& c : junk) c = static_cast<char>(rng() % 256);
  junk[0] = '~';
  auto longer = [](const std::string& rec, size_t by) { return WithLength(rec, rec.size() + by); };
  auto junkInDirectory = [](std::string rec) { return rec.replace(24 + 12 + 4, 3, "?!?"); };
  auto lengthOfLetters = [](std::string rec) { return rec.replace(3, 2, "xx"); };
  // Per input record: its bytes and what the reader gives ("damaged" and
  // "cut", "bad directory" for a record framed that the parser refuses,
  // else the values).
  using Piece = std::pair<std::string, std::string>;
  auto sound = [&](int n) { return Piece{good[n - 1], values[n - 1]}; };
  auto damaged = [](const std::string& bytes) { return Piece{bytes, "damaged"}; };
  const Piece refused{junkInDirectory(good[2]), "bad directory"};
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
  };
  std::vector<Case> cases;
  {
    Case c{"junk after a cut record, then a length too large and a wrong length", {}};
    for (int n = 1; n <= 10; ++n) c.pieces.push_back(sound(n));
    c.pieces.push_back(damaged(good[10].substr(0, good[10].size() / 2) + junk));
    c.pieces.push_back(damaged(longer(good[11], 37)));
    for (int n = 13; n <= 15; ++n) c.pieces.push_back(sound(n));
    c.pieces.push_back(damaged(WithLength(good[15], good[15].size() - 9)));
    for (int n = 17; n <= 20; ++n) c.pieces.push_back(sound(n));
    cases.push_back(c);
  }
  cases.push_back({"junk in a directory after a record cut at byte 40",
                   {sound(1), damaged(good[1].substr(0, 40)), refused, sound(4)}});
  cases.push_back({"junk in a directory after a length 10 bytes too large",
                   {sound(1), damaged(longer(good[1], 10)), refused, sound(4)}});
  {
    Case leaders{"a run of records cut to 15 bytes", {sound(1)}};
    Case letters{"a run of records with letters in their length", {sound(1)}};
    for (int n = 2; n <= 6; ++n) {
      leaders.pieces.push_back(damaged(good[n - 1].substr(0, 15)));
      letters.pieces.push_back(damaged(lengthOfLetters(good[n - 1])));
    }
    leaders.pieces.push_back(sound(7));
    letters.pieces.push_back(sound(7));
    cases.push_back(leaders);
    cases.push_back(letters);
  }
  cases.push_back({"a cut record, then a piece of another leader ends the file",
                   {sound(1), damaged(good[1].substr(0, good[1].size() / 2)), {"01234nam a2200", "cut"}}});
  cases.push_back({"a cut record, then a piece of its own leader ends the file",
                   {sound(1), damaged(good[1].substr(0, good[1].size() / 2)), {good[1].substr(0, 14), "cut"}}});
  for (const Case& c : cases) {
    std::string file;
    std::string want;
    for (const auto& [bytes, read] : c.pieces) {
      want += read + " " + std::to_string(file.size()) + "-" + std::to_string(file.size() + bytes.size()) + "\n";
      file += bytes;
    }
    std::string got;
    for (const IsoPiece& p : ReadIsoPieces(sp(), file))
      got += p.read + " " + std::to_string(p.start) + "-" + std::to_string(p.end) + "\n";
    EXPECT_EQ(got, want) << c.what;
  }
}

// How many seeds the generated-file tests run: their own count, or
// KAVRO_ISO_SEEDS for a longer run by hand.
unsigned SeedCount(unsigned suite) {
  const char* count = std::getenv("KAVRO_ISO_SEEDS");
  return count != nullptr && std::atoi(count) > 0 ? static_cast<unsigned>(std::atoi(count)) : suite;
}

// The kinds of damage of the run tests. Records cut short come first;
// junk (NUL bytes, random bytes), which nothing but the end of the record
// before it tells from that record's bytes, last.
enum RunDamage {
  kCutInData,
  kCutInDirectory,
  kCutInLeader,
  kLengthTooLong,
  kLengthTooShort,
  kLengthOfLetters,
  kJunkInDirectory,
  kNulBytes,
  kJunkBytes,
  kRunDamageKinds
};

// A record damaged in the way `kind` says, for the run tests. Every piece
// has ten bytes at least, and one cut inside its leader its base address
// too when its status and kind are digits: shorter pieces are not told
// from the digits of a directory.
std::string RunPiece(std::mt19937& rng, const std::string& rec, int kind) {
  const size_t base = BaseOf(rec);
  switch (kind) {
    case kCutInData:
      return Damaged(rng, rec, 0);
    case kCutInDirectory:
      return Damaged(rng, rec, 3);
    case kCutInLeader: {
      const bool digits = std::all_of(rec.begin() + 5, rec.begin() + 10, [](char c) { return c >= '0' && c <= '9'; });
      return rec.substr(0, digits ? 17 + rng() % 7 : 10 + rng() % 14);
    }
    case kLengthTooLong:
      return Damaged(rng, rec, 1);
    case kLengthTooShort:
      return Damaged(rng, rec, 2);
    case kLengthOfLetters:
      return std::string(rec).replace(3, 2, "xx");
    case kJunkInDirectory: {
      // In the length or the position of an entry whose tag is a number:
      // the parser leaves an entry of another writer's tag of letters aside
      // whatever its digits.
      std::string out = rec;
      std::vector<size_t> entries;
      for (size_t at = kavroa::kIsoLeaderSize; at + kavroa::kIsoEntrySize < base; at += kavroa::kIsoEntrySize)
        if (rec[at] >= '0' && rec[at] <= '9') entries.push_back(at);
      if (entries.empty()) return rec.substr(0, base);  // then cut after its directory
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
        out[entries[rng() % entries.size()] + 3 + rng() % 9] = "?*!-"[rng() % 4];
      return out;
    }
    case kNulBytes:
      return std::string(10 + rng() % 60, '\0');
    default: {
      // Not starting with a line end, which is no part of any record.
      std::string junk(10 + rng() % 300, ' ');
      for (char& c : junk) c = static_cast<char>(rng() % 256);
      if (junk[0] == '\r' || junk[0] == '\n') junk[0] = '~';
      return junk;
    }
  }
}

// Runs of one to six damaged records of every kind among sound records of
// generated files (three leader styles, two encodings, three sets of
// terminators, values of letters, digits or both): every sound record reads
// whole where it stands in the file, and every damaged record is one
// failed input record whose bytes are its own.
TEST_F(ExchangeTest, IsoReaderNamesEveryRecordOfRunsOfDamagedRecords) {
  int failures = 0;
  for (unsigned seed = 0; seed < SeedCount(4000); ++seed) {
    std::mt19937 rng(seed);
    const std::vector<Written> records = GeneratedRound(rng, static_cast<int>(seed % 54), 16);
    // Per input record: what the reader should give (the values, or
    // "failed") and where it lies.
    std::vector<IsoPiece> expected;
    std::string file;
    std::string shown;
    auto add = [&](const std::string& bytes, const std::string& read) {
      expected.push_back({read, file.size(), file.size() + bytes.size()});
      file += bytes;
      std::string text;
      for (const char c : bytes)
        text += (c >= 32 && c < 127) ? std::string(1, c) : c == '\x1D' ? "]" : c == '\x1E' ? "^" : "~";
      shown += (read == "failed" ? "[" + text + "]" : text.substr(0, 40) + "...") + "\n";
    };
    size_t n = 0;
    bool atEnd = false;
    while (n < records.size() && !atEnd) {
      // One to three sound records (none at the start now and then).
      const size_t sound = (n == 0 && rng() % 4 == 0) ? 0 : 1 + rng() % 3;
      for (size_t i = 0; i < sound && n < records.size(); ++i, ++n) add(records[n].iso, records[n].read);
      if (n >= records.size()) break;
      // Then a run of damaged ones, now and then to the end of the file.
      const size_t run = std::min<size_t>(1 + rng() % 6, records.size() - n);
      atEnd = n > 0 && rng() % 8 == 0;
      // Junk only right after a sound record: after a damaged one it is
      // part of that one.
      for (size_t i = 0; i < run; ++i, ++n) {
        const int kind = static_cast<int>(rng() % (i == 0 ? kRunDamageKinds : kNulBytes));
        add(RunPiece(rng, records[n].iso, kind), "failed");
      }
    }
    // NUL bytes that end the file are padding, no record.
    if (file.back() == '\0') {
      file += "x";
      ++expected.back().end;
    }
    std::vector<IsoPiece> got = ReadIsoPieces(sp(), file);
    for (IsoPiece& piece : got)
      if (piece.read == "damaged" || piece.read == "cut" || piece.read == "bad directory") piece.read = "failed";
    std::string want, have;
    auto line = [](const IsoPiece& p) {
      return p.read + " " + std::to_string(p.start) + "-" + std::to_string(p.end) + "\n";
    };
    for (const IsoPiece& p : expected) want += line(p);
    for (const IsoPiece& p : got) have += line(p);
    // The first few files that read otherwise are shown, the others counted.
    if (want != have && ++failures <= 3)
      ADD_FAILURE() << "seed " << seed << "\n" << shown << "\nexpected:\n" << want << "got:\n" << have;
  }
  EXPECT_EQ(failures, 0);
}

// A field of a record built by hand: any three bytes for its tag.
using TaggedValue = std::pair<std::string, std::string>;

// One ISO record built by hand from the fields, in the leader style
// `leader` gives (its bytes 5-11 and 17-23; the length and base address
// are the record's own).
std::string HandIso(const std::vector<TaggedValue>& fields, const std::string& leader, char recordEnd,
                    char fieldEnd) {
  std::string directory;
  std::string data;
  char entry[32];
  for (const auto& [tag, value] : fields) {
    std::snprintf(entry, sizeof entry, "%04zu%05zu", value.size() + 1, data.size());
    directory += tag + entry;
    data += value + fieldEnd;
  }
  directory += fieldEnd;
  data += recordEnd;
  char numbers[16];
  std::string rec = leader;
  std::snprintf(numbers, sizeof numbers, "%05zu", kavroa::kIsoLeaderSize + directory.size() + data.size());
  rec.replace(0, 5, numbers);
  std::snprintf(numbers, sizeof numbers, "%05zu", kavroa::kIsoLeaderSize + directory.size());
  rec.replace(12, 5, numbers);
  return rec + directory + data;
}

// Leaders of the writers of the sound-file tests: the engine's, a MARC
// writer's, and one that leaves blanks at the counts and the entry map.
const char* const kSoundLeaders[] = {"000000000a22000000004500", "00000cam a2200000 a 4500",
                                     "00000nam    00000     00"};

// 24 bytes shaped like a leader of any of those writers, or of the engine's
// own as it writes one: a length longer than a base address after whole
// entries; now and then followed by digits as a directory would be, or
// only a piece of one (10 to 17 bytes).
std::string LeaderShaped(std::mt19937& rng) {
  std::string text = kSoundLeaders[rng() % 3];
  const size_t base = 25 + 12 * (1 + rng() % 200);
  char numbers[16];
  std::snprintf(numbers, sizeof numbers, "%05zu", base + 1 + rng() % (99999 - base));
  text.replace(0, 5, numbers);
  std::snprintf(numbers, sizeof numbers, "%05zu", base);
  text.replace(12, 5, numbers);
  switch (rng() % 6) {
    case 0:
      for (int i = 0; i < 12; ++i) text += static_cast<char>('0' + rng() % 10);
      break;
    case 1:
      text.resize(10 + rng() % 8);
      break;
    default:
      break;
  }
  return text;
}

// A value of `size` bytes or a little more: letters, digits, both, or
// Cyrillic letters (two bytes each), with leader-shaped text now and then
// at its start, in its middle and at its end, each now and then right
// after one of the terminators `stops` (a record's own or another file's).
std::string SoundValue(std::mt19937& rng, size_t size, const std::string& stops) {
  std::string value;
  const int kind = static_cast<int>(rng() % 4);
  while (value.size() < size) {
    switch (kind == 3 ? static_cast<int>(rng() % 3) : kind) {
      case 0:
        value += static_cast<char>('a' + rng() % 26);
        break;
      case 1:
        value += static_cast<char>('0' + rng() % 10);
        break;
      case 2:
        value += rng() % 2 ? static_cast<char>('0' + rng() % 10) : static_cast<char>('A' + rng() % 26);
        break;
      default:
        value += "\xD0\x91";  // Б
        break;
    }
  }
  auto shaped = [&]() {
    std::string text = LeaderShaped(rng);
    if (rng() % 2 == 0) text.insert(0, 1, stops[rng() % stops.size()]);
    return text;
  };
  if (rng() % 3 == 0) value.insert(0, shaped());
  if (rng() % 3 == 0) {
    size_t middle = value.size() / 2;
    while (middle > 0 && (value[middle] & 0xC0) == 0x80) --middle;  // on a character boundary
    value.insert(middle, shaped());
  }
  if (rng() % 3 == 0) value += shaped();
  return value;
}

// A tag of another writer that is no number: a local tag of letters, or
// any three characters.
std::string TagNoNumber(std::mt19937& rng) {
  const char* local[] = {"CAT", "LKR", "OWN", "SYS", "ABC"};
  if (rng() % 2 == 0) return local[rng() % 5];
  std::string tag(3, ' ');
  for (char& c : tag) c = static_cast<char>(' ' + rng() % 95);
  tag[rng() % 3] = static_cast<char>('A' + rng() % 26);
  return tag;
}

// A sound record of a generated file and the values the parser reads of
// it (fields of tag 000 and of tags that are no number it leaves aside),
// joined by "|". Small records of a few fields; records near the 99
// 999-byte limit made of fields up to 9 999 bytes; records with hundreds
// of directory entries. The first field is now and then 000 or 001 holding
// a copy of a leader, the record's own among them; now and then a field
// has a tag that is no number; values hold leader-shaped text, now and
// then right after a terminator.
std::pair<std::string, std::string> SoundRecord(std::mt19937& rng, const std::string& leader, char recordEnd,
                                                char fieldEnd) {
  std::vector<TaggedValue> fields;
  const bool lettered = rng() % 3 == 0;
  auto tag = [&]() {
    if (lettered && rng() % 6 == 0) return TagNoNumber(rng);
    char text[8];
    std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(1 + rng() % 999));
    return std::string(text);
  };
  const std::string stops = {recordEnd, fieldEnd, '\x1D', '\x1E'};
  auto value = [&](size_t size) { return SoundValue(rng, size, stops); };
  const int shape = static_cast<int>(rng() % 8);
  if (shape == 0) {
    // Near the limit: fields of up to 9 998 bytes of value.
    size_t room = 99999 - 26 - 10 * 13;
    while (room > 200) {
      std::string text = value(std::min<size_t>(room - 100, 9000 + rng() % 999));
      text.resize(std::min<size_t>(text.size(), kavroa::kIsoMaxValue));
      if (text.size() + 13 > room) break;
      while (!text.empty() && (text.back() & 0xC0) == 0x80) text.pop_back();  // whole characters
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
      room -= text.size() + 13;
      fields.emplace_back(tag(), text);
    }
  } else if (shape == 1) {
    // Hundreds of entries.
    const int n = 200 + static_cast<int>(rng() % 600);
    for (int i = 0; i < n; ++i) fields.emplace_back(tag(), value(1 + rng() % 60));
  } else {
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) fields.emplace_back(tag(), value(1 + rng() % 80));
  }
  // The first field a copy of a leader, under 000 or 001.
  bool ownLeader = false;
  if (rng() % 2 == 0) {
    ownLeader = rng() % 3 == 0;
    const std::string copy = ownLeader ? std::string(kavroa::kIsoLeaderSize, '?') : LeaderShaped(rng);
    fields.insert(fields.begin(), {rng() % 2 ? "000" : "001", copy});
  }
  std::string rec = HandIso(fields, leader, recordEnd, fieldEnd);
  if (ownLeader) rec.replace(BaseOf(rec), kavroa::kIsoLeaderSize, rec.substr(0, kavroa::kIsoLeaderSize));
  std::string read;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& tagText = fields[i].first;
    if (tagText == "000" || !std::all_of(tagText.begin(), tagText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string text = i == 0 && ownLeader ? rec.substr(0, kavroa::kIsoLeaderSize) : fields[i].second;
    read += (read.empty() ? "" : "|") + text;
  }
  return {rec, read};
}

// Sound files of generated records (three writers' leaders, three sets of
// terminators, line ends between records now and then) with leader-shaped
// text at the start, in the middle and at the end of values, right after a
// terminator now and then, copies of leaders in fields 000 and 001, tags
// that are no number, records near the size limit and directories of
// hundreds of entries: every record reads whole where it stands, once, and
// the parser takes it without a word.
TEST_F(ExchangeTest, IsoReaderReadsEverySoundRecordWhateverItsValuesHold) {
  const std::pair<char, char> terminators[] = {{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}};
  int failures = 0;
  for (unsigned seed = 0; seed < SeedCount(200); ++seed) {
    std::mt19937 rng(seed);
    const auto [recordEnd, fieldEnd] = terminators[seed % 3];
    const std::string leader = kSoundLeaders[(seed / 3) % 3];
    std::vector<IsoPiece> expected;
    std::string file;
    const size_t count = 2 + rng() % 7;
    for (size_t n = 0; n < count; ++n) {
      if (recordEnd == '\x1D' && rng() % 6 == 0) file += "\r\n";
      const auto [rec, read] = SoundRecord(rng, leader, recordEnd, fieldEnd);
      expected.push_back({read, file.size(), file.size() + rec.size()});
      file += rec;
    }
    const std::vector<IsoPiece> got = ReadIsoPieces(sp(), file);
    std::string want, have;
    auto line = [](const IsoPiece& p) {
      const std::string shown = p.read.size() > 60 ? p.read.substr(0, 60) + "..." : p.read;
      return shown + " " + std::to_string(p.start) + "-" + std::to_string(p.end) + "\n";
    };
    for (const IsoPiece& p : expected) want += line(p);
    for (const IsoPiece& p : got) have += line(p);
    bool same = want == have;
    for (size_t i = 0; same && i < got.size(); ++i) same = got[i].read == expected[i].read;
    if (!same && ++failures <= 3) ADD_FAILURE() << "seed " << seed << "\nexpected:\n" << want << "got:\n" << have;
  }
  EXPECT_EQ(failures, 0);
}

// What the engine exports it reads back whole, record for record: files of
// its own records (two encodings, three sets of terminators) whose values
// hold terminators of any file followed by leader-shaped text, digits and
// Cyrillic letters, under tags up to 999 and wider ones, with now and then
// a record without fields.
TEST_F(ExchangeTest, IsoExportReadsBackWholeWhateverItsValuesHold) {
  const std::pair<char, char> terminators[] = {{'\x1D', '\x1E'}, {'%', '#'}, {'\n', '#'}};
  int failures = 0;
  for (unsigned seed = 0; seed < SeedCount(300); ++seed) {
    std::mt19937 rng(seed);
    const auto [recordEnd, fieldEnd] = terminators[seed % 3];
    const auto encoding = (seed / 3) % 2 ? UTF8 : DOS;
    const std::string stops = {recordEnd, fieldEnd, '\x1D', '\x1E'};
    std::vector<Fields> written;
    std::string file;
    for (size_t n = 2 + rng() % 7; n > 0; --n) {
      Fields fields;
      const int count = rng() % 10 == 0 ? 0 : 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < count; ++i) {
        const int tag = rng() % 8 == 0 ? 1000 + static_cast<int>(rng() % 100000) : 1 + static_cast<int>(rng() % 999);
        fields.emplace_back(tag, SoundValue(rng, 1 + rng() % 80, stops));
      }
      file += IsoOf(fields, recordEnd, fieldEnd, encoding);
      written.push_back(fields);
    }
    std::istringstream in(file);
    kavroa::IsoRecordReader reader(in);
    std::vector<char> record;
    std::vector<Fields> read;
    size_t length = 0;
    for (kavroa::IsoRead got; (got = reader.Next(record, length)) != kavroa::IsoRead::kEnd && read.size() <= 20;) {
      kavro_32::Kavronewrec(sp(), 0);
      if (got != kavroa::IsoRead::kRecord || kavroa::RecIsoReadBuf(sp(), 0, record.data(), length, encoding) != 0)
        read.push_back({{0, "not read"}});
      else
        read.push_back(ShelfFields(sp(), 0));
    }
    if (read != written && ++failures <= 3) {
      std::string shown;
      for (const char c : file) shown += (c >= 32 && c < 127) ? std::string(1, c) : c == '\x1D' ? "]" : "~";
      ADD_FAILURE() << "seed " << seed << ": " << read.size() << " records read of " << written.size() << "\n" << shown;
    }
  }
  EXPECT_EQ(failures, 0);
}

// 2000 records with Cyrillic, subfields, tags from 1 to above 999 and a
// 9998-byte value.
std::vector<Fields> PeerRecords() {
  std::vector<Fields> out;
  std::mt19937 rng(2000);
  const char* words[] = {"Война", "мир", "^AТолстой", "^Bкнига", "data", "Ёлка", "x"};
  for (int r = 0; r < 2000; ++r) {
    Fields f;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const int tag = (rng() % 5 == 0) ? 1000 + static_cast<int>(rng() % 5000) : 1 + static_cast<int>(rng() % 999);
      std::string v;
      for (int w = 0; w < 1 + static_cast<int>(rng() % 6); ++w) v += std::string(words[rng() % 7]) + " ";
      f.emplace_back(tag, v);
    }
    if (r % 500 == 7) f.emplace_back(330, std::string(9998, 'w'));
    out.push_back(f);
  }
  return out;
}

TEST_F(ExchangeTest, IsoExportReadByPeerAndImportedBack) {
  const std::vector<Fields> records = PeerRecords();
  std::string file;
  std::vector<std::string> written;
  for (const Fields& f : records) {
    maint::FillShelf(sp(), 0, f);
    written.push_back(WriteIso(UTF8));
    ASSERT_FALSE(written.back().empty());
    file += written.back();
  }
  const std::string isoPath = dir_.file("export.iso");
  { std::ofstream(isoPath, std::ios::binary) << file; }

  // Import: leader, length, record, as the import procedure reads them.
  size_t at = 0;
  for (const Fields& f : records) {
    ASSERT_LE(at + 24, file.size());
    const size_t len = static_cast<size_t>(std::stol(file.substr(at, 5)));
    ASSERT_EQ(ReadIso(file.substr(at, len), UTF8), 0);
    EXPECT_EQ(ShelfFields(sp(), 0), f);
    at += len;
  }
  EXPECT_EQ(at, file.size());

  if (std::system("command -v yaz-marcdump > /dev/null 2>&1") != 0) GTEST_SKIP() << "yaz-marcdump not installed";
  const std::string dumpPath = dir_.file("dump.txt");
  ASSERT_EQ(std::system(("yaz-marcdump -v " + isoPath + " > " + dumpPath + " 2>&1").c_str()), 0);
  std::istringstream dump(maint::ReadFile(dumpPath));
  std::string expected;  // the structure lines yaz must show for our records
  for (const std::string& rec : written) {
    const int base = std::stoi(rec.substr(12, 5));
    expected += "L" + std::to_string(std::stoi(rec.substr(0, 5))) + " B" + std::to_string(base) + ";";
    for (int e = 24; e + 12 <= base - 1; e += 12)
      expected += rec.substr(e, 3) + "/" + rec.substr(e + 3, 4) + "/" + rec.substr(e + 7, 5) + ";";
  }
  std::string seen;
  std::string line;
  int n = 0;
  while (std::getline(dump, line)) {
    int v = 0;
    char tag[4] = {};
    char len[5] = {};
    char start[6] = {};
    if (std::sscanf(line.c_str(), "(Record length %d)", &v) == 1) {
      seen += "L" + std::to_string(v);
      ++n;
    } else if (std::sscanf(line.c_str(), "(Base address %d)", &v) == 1) {
      seen += " B" + std::to_string(v) + ";";
    } else if (std::sscanf(line.c_str(), "(Directory offset %*d: Tag %3[0-9], length %4[0-9], starting %5[0-9])", tag, len,
                           start) == 3) {
      seen += std::string(tag) + "/" + len + "/" + start + ";";
    }
    EXPECT_EQ(line.find("arning"), std::string::npos) << line;
  }
  EXPECT_EQ(n, 2000);
  size_t diff = 0;
  while (diff < seen.size() && diff < expected.size() && seen[diff] == expected[diff]) ++diff;
  EXPECT_TRUE(seen == expected) << "first difference at " << diff << ": "
                                << seen.substr(diff > 40 ? diff - 40 : 0, 80);
}

TEST_F(ExchangeTest, TextExportImportedBack) {
  const std::vector<Fields> records = PeerRecords();
  const std::string path = dir_.file("export.txt");
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  for (const Fields& f : records) {
    maint::FillShelf(sp(), 0, f);
    ASSERT_EQ(kavroa::RecTextWrite(sp(), 0, UTF8, true, false, fd), 0);
  }
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  for (const Fields& f : records) {
    kavro_32::Kavronewrec(sp(), 0);
    ASSERT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, true, false, in), TextRead::kRecord);
    EXPECT_EQ(ShelfFields(sp(), 0), f);
  }
  EXPECT_EQ(kavroa::RecTextRead(sp(), 0, UTF8, true, false, in), TextRead::kEnd);
}

// ---- reformatting -------------------------------------------------------

TEST_F(ExchangeTest, ReformatTable) {
  maint::FillShelf(sp(), 0, {{200, "title"}, {300, "note"}, {400, "other"}});
  kavro_32::Kavronewrec(sp(), 1);
  kavro_32::Kavrofldadd(sp(), 1, 100, 0, "kept", 4);
  kavro_01::TStringList table;
  table.AddObject("'a'/'b'", 200);
  table.AddObject("'c'/#'d'", 210);
  table.AddObject("'*'", 0);
  table.AddObject("'never'", -1);
  EXPECT_EQ(kavroa::RecReformat(sp(), 0, 1, 2, true, table), 0);
  EXPECT_EQ(ShelfFields(sp(), 1),
            (Fields{{100, "kept"}, {200, "a"}, {200, "b"}, {210, "c"}, {210, "d"}, {300, "note"}, {400, "other"}}));

  // Without the switch, or when the copy line gives anything but "*", the
  // rest is not copied.
  kavro_01::TStringList other;
  other.AddObject("v200", 200);
  other.AddObject("'*'/", 0);
  kavro_32::Kavronewrec(sp(), 1);
  EXPECT_EQ(kavroa::RecReformat(sp(), 0, 1, 2, true, other), 0);
  EXPECT_EQ(ShelfFields(sp(), 1), (Fields{{200, "title"}}));
  kavro_32::Kavronewrec(sp(), 1);
  EXPECT_EQ(kavroa::RecReformat(sp(), 0, 1, 2, false, table), 0);
  EXPECT_EQ(ShelfFields(sp(), 1), (Fields{{200, "a"}, {200, "b"}, {210, "c"}, {210, "d"}}));

  // The same table run as XPFT formats (the copy line through the
  // formatter's entry points, which hand it to the XPFT runtime).
  xpft::InstallRuntimeServices(ctx_.get());
  ctx_->xpftEnabled = true;
  kavro_32::Kavronewrec(sp(), 1);
  EXPECT_EQ(kavroa::RecReformat(sp(), 0, 1, 2, true, table), 0);
  EXPECT_EQ(ShelfFields(sp(), 1), (Fields{{200, "a"}, {200, "b"}, {210, "c"}, {210, "d"}, {300, "note"}, {400, "other"}}));
  ctx_->xpftEnabled = false;
}

}  // namespace
