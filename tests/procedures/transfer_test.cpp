// Import, export, copying between databases, batch global correction and
// the record file update, over small databases made by each test.

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "Lists.h"
#include "app_context.h"
#include "exchange.h"
#include "fields.h"
#include "locks.h"
#include "mst_format.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "terms.h"
#include "result_codes.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::MakeProcText;
using testdb::Fields;

// A record as read back: its fields, or the read's code when it fails.
struct Stored {
  int rc = 0;
  Fields fields;
  std::string hash;
  std::string guid;
  int version = 0;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  void TearDown() override { app::StopProcess = 0; }

  // A database whose index holds v200 (the merge key's terms).
  std::string Make(const std::string& name, bool plus = false) {
    const std::string path = env_.MakeDb(name, plus);
    proctest::WriteFile(path + ".fst", "1 0 v200\r\n");
    return path;
  }
  std::string File(const std::string& name) const { return env_.exec() + name; }

  Stored Read(const std::string& path, int mfn) {
    testdb::SpacePtr space = env_.Open(path);
    Stored s;
    s.rc = kavro_32::KavroRecord(space.get(), 0, mfn);
    if (s.rc == kOk || s.rc == kRecordDeleted || s.rc == kRecordLocked) {
      s.fields = testdb::ShelfFields(space.get(), 0);
      kavro_server_proc::HashRecord(space.get(), 0, s.hash);
      const char* guid = kavro_32::KavroGetGuid(space.get(), 0);
      s.guid = guid ? guid : "";
      s.version = kavro_32::KavroReadVersion(space.get(), mfn);
    }
    return s;
  }
  int Next(const std::string& path) {
    testdb::SpacePtr space = env_.Open(path);
    return kavro_32::Kavromaxmfn(space.get());
  }

  std::pair<std::string, int> Import(const std::string& db, const std::string& file,
                                     const kavro_server_proc::KavroImportContext& options) {
    return env_.Run(
        [&](std::ostream& out) { return kavro_server_proc::KavroImport(env_.app(), db, file, options, out); });
  }
  std::pair<std::string, int> Export(const std::string& db, const std::string& file,
                                     const kavro_server_proc::KavroExportContext& options) {
    return env_.Run(
        [&](std::ostream& out) { return kavro_server_proc::KavroExport(env_.app(), db, file, options, out); });
  }
  // The protocol file of the last import from `file`.
  std::string ImportProtocol(const std::string& file) {
    const std::string stem = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
    return proctest::ReadFile(env_.work() + stem + "_protocol_" + std::to_string(::getpid()) + ".txt");
  }

  // The records of the database exported as ISO 2709, one string each
  // (none when the export fails).
  std::vector<std::string> ExportIsoRecords(const std::string& db) {
    kavro_server_proc::KavroExportContext ex;
    ex.format = 0;
    std::vector<std::string> records;
    if (Export(db, File(db + ".iso"), ex).second != 0) return records;
    const std::string iso = proctest::ReadFile(File(db + ".iso"));
    for (size_t at = 0; at < iso.size();) {
      const size_t end = iso.find('\x1D', at) + 1;
      records.push_back(iso.substr(at, end - at));
      at = end;
    }
    return records;
  }
  // The text without the byte ranges of its damaged-record lines (": bytes
  // A-B"), which go to *ranges when given.
  static std::string WithoutRanges(const std::string& text, std::vector<std::pair<long, long>>* ranges = nullptr) {
    static const std::regex range(": bytes ([0-9]+)-([0-9]+)");
    if (ranges != nullptr)
      for (std::sregex_iterator it(text.begin(), text.end(), range), end; it != end; ++it)
        ranges->emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
    return std::regex_replace(text, range, "");
  }
  // Imports the ISO `file` into a new database `name` with the protocol on
  // and checks the run against `read`, one item per input record: "tN" for
  // sources[N - 1], "damaged" or "cut". The closing lines, the protocol in
  // order and the records written all follow it.
  void ExpectIsoImport(const std::string& name, const std::string& file, const std::vector<std::string>& read,
                       const std::vector<Fields>& sources) {
    const std::string input = File(name + ".iso");
    proctest::WriteFile(input, file);
    const std::string dst = Make(name);
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    im.protocol = true;
    auto [lines, rc] = Import(name, input, im);
    EXPECT_EQ(rc, kRecordDamaged);

    std::vector<std::string> titles;
    std::string expectedLines;
    std::string expectedProtocol;
    for (size_t i = 0; i < read.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      if (read[i] == "damaged" || read[i] == "cut") {
        expectedLines += "Record " + read[i] + " at input record " + n + "\n";
        expectedProtocol += "Record " + read[i] + ": input record " + n + "\r\n";
      } else {
        titles.push_back(read[i]);
        expectedProtocol += "Input record " + n + "\r\n";
      }
    }
    const size_t failed = read.size() - titles.size();
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    expectedLines += "Records imported total\n" + upper + " " + std::to_string(titles.size()) +
                     "\nRecords merged 0\nRecords failed " + std::to_string(failed) + "\nError -141\n";
    // Each notice names where its record lies in the file: in order, inside
    // the file (the reader's tests check the bytes).
    std::vector<std::pair<long, long>> ranges;
    lines = WithoutRanges(lines, &ranges);
    EXPECT_EQ(ranges.size(), failed) << lines;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].second);
      EXPECT_LT(ranges[i].second, static_cast<long>(file.size()));
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].second);
      }
    }
    EXPECT_TRUE(Contains(lines, expectedLines)) << lines;
    // The protocol file in order, without the lines of the writes.
    std::string protocol;
    std::istringstream protocolLines(WithoutRanges(ImportProtocol(input)));
    for (std::string line; std::getline(protocolLines, line);)
      if (line.rfind("Input record", 0) == 0 || line.rfind("Record damaged", 0) == 0 ||
          line.rfind("Record cut", 0) == 0)
        protocol += line + "\n";
    EXPECT_EQ(protocol, expectedProtocol);
    EXPECT_EQ(Next(dst), static_cast<int>(titles.size()) + 1);
    for (size_t m = 0; m < titles.size(); ++m) {
      const int number = std::stoi(titles[m].substr(1));
      EXPECT_EQ(Read(dst, static_cast<int>(m) + 1).fields, sources[static_cast<size_t>(number - 1)]) << titles[m];
    }
  }

  proctest::ProcEnv env_;
};

// ---- export and import round trips ------------------------------------------------

TEST_F(TransferTest, TextRoundTripKeepsMfnsHashesAndGuids) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "plus" : "plain");
    const std::string src = Make(plus ? "psrc" : "src", plus);
    const std::string dst = Make(plus ? "pdst" : "dst", plus);
    // MFNs 1 to 10; 8 and 9 are deleted and stay out of the export.
    for (int i = 1; i <= 10; ++i)
      env_.AddRecords(src, {{{200, "title " + std::to_string(i)}, {700, "\xD0\x90\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80"}}});
    {
      testdb::SpacePtr s = env_.Open(src);
      for (int mfn : {8, 9}) {
        ASSERT_EQ(kavro_32::KavroRecord(s.get(), 0, mfn), 0);
        kavro_32::Kavrorecdel(s.get(), 0);
        int w = 0, x = 0;
        ASSERT_EQ(kavro_32::KavroRecUpdateTime(s.get(), 0, false, false, 5, w, x), 0);
      }
    }
    kavro_server_proc::KavroExportContext ex;
    ex.format = 1;
    ex.mfnLine = true;
    auto [exportLines, rc] = Export(plus ? "psrc" : "src", File("round.txt"), ex);
    ASSERT_EQ(rc, 0) << exportLines;
    EXPECT_TRUE(Contains(exportLines, "Records exported 8\nDone\n")) << exportLines;

    kavro_server_proc::KavroImportContext im;
    im.mfnLine = true;
    im.guidLine = true;
    auto [importLines, irc] = Import(plus ? "pdst" : "dst", File("round.txt"), im);
    ASSERT_EQ(irc, 0) << importLines;
    for (int mfn = 1; mfn <= 10; ++mfn) {
      const Stored a = Read(src, mfn);
      const Stored b = Read(dst, mfn);
      if (mfn == 8 || mfn == 9) {
        EXPECT_EQ(b.rc, kRecordPhysDeleted) << mfn;
        continue;
      }
      ASSERT_EQ(b.rc, 0) << mfn;
      EXPECT_EQ(b.hash, a.hash) << mfn;
      if (plus) {
        EXPECT_EQ(b.guid, a.guid) << mfn;
      }
    }
    EXPECT_EQ(Next(dst), 11);
    // An MFN line of a record that exists makes a new version of it.
    proctest::WriteFile(File("again.txt"), "#0: 3#0\r\n#200: changed\r\n*****\r\n");
    auto [againLines, arc] = Import(plus ? "pdst" : "dst", File("again.txt"), im);
    ASSERT_EQ(arc, 0) << againLines;
    const Stored three = Read(dst, 3);
    EXPECT_EQ(three.fields, (Fields{{200, "changed"}}));
    EXPECT_EQ(three.version, 2);
    EXPECT_EQ(Next(dst), 11);
  }
}

TEST_F(TransferTest, MfnLineBeyondTheGapSettingIsRefused) {
  env_.Configure({"MaxMfnGap=5"});
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "one"}}});
  proctest::WriteFile(File("far.txt"),
                      "#0: 9#0\r\n#200: far\r\n*****\r\n#0: 5#0\r\n#200: near\r\n*****\r\n");
  kavro_server_proc::KavroImportContext im;
  im.mfnLine = true;
  auto [lines, rc] = Import("books", File("far.txt"), im);
  EXPECT_EQ(rc, kMfnOutOfRange);
  EXPECT_TRUE(Contains(lines, "Record refused at input record 1: MFN 9")) << lines;
  EXPECT_TRUE(Contains(lines, "Records failed 1\nError -140\n")) << lines;
  EXPECT_EQ(Read(db, 5).fields, (Fields{{200, "near"}}));
  EXPECT_EQ(Next(db), 6);
}

// A restore's list: input record i goes to the i-th MFN, the MFNs skipped
// become physically deleted records whatever the gap setting, a record
// without fields keeps its MFN, and a record past the list is refused.
TEST_F(TransferTest, MfnListPlacesEachRecordAtItsMfn) {
  env_.Configure({"MaxMfnGap=1"});
  const std::string db = Make("books");
  proctest::WriteFile(File("backup.txt"), "#200: two\r\n*****\r\n*****\r\n#200: six\r\n*****\r\n"
                                          "#200: past\r\n*****\r\n");
  kavro_01::TIntList mfns;
  for (int mfn : {2, 3, 6}) mfns.Add(mfn);
  kavro_server_proc::KavroImportContext im;
  im.mfnList = &mfns;
  auto [lines, rc] = Import("books", File("backup.txt"), im);
  EXPECT_EQ(rc, kRecordDamaged);
  EXPECT_TRUE(Contains(lines, "Record refused at input record 4: not in the MFN list")) << lines;
  EXPECT_EQ(Next(db), 7);
  for (int mfn : {1, 4, 5}) EXPECT_EQ(Read(db, mfn).rc, kRecordPhysDeleted) << mfn;
  EXPECT_EQ(Read(db, 2).fields, (Fields{{200, "two"}}));
  const Stored empty = Read(db, 3);
  EXPECT_EQ(empty.rc, 0);
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_EQ(Read(db, 6).fields, (Fields{{200, "six"}}));
}

// A list that would send a record where none can go (an MFN the database
// holds as a physically deleted record, one below the entry before it) is
// refused before the first write, naming its first such entry; a list that
// names stored records and MFNs past the end goes in.
TEST_F(TransferTest, MfnListIsCheckedBeforeAnyWrite) {
  struct Case {
    std::vector<int> mfns;
    int rc;
    const char* line;  // of the protocol
  };
  const Case cases[] = {
      {{5, 7, 6}, kParFileMissing,
       "MFN list entry 3 (MFN 6) does not follow the MFN before it (7): the list must name the records' MFNs in "
       "ascending order; nothing was imported\nError -5555\n"},
      {{5, 5, 8}, kParFileMissing, "MFN list entry 2 (MFN 5) does not follow the MFN before it (5)"},
      {{1, 2, 6}, kParFileMissing,
       "MFN list entry 2 (MFN 2) is a physically deleted record of the database, which no record can be written "
       "to; nothing was imported\nError -5555\n"},
      {{1, 3, 6}, kOk, "Done\n"},
  };
  proctest::WriteFile(File("in.txt"), "#200: a\r\n*****\r\n#200: b\r\n*****\r\n#200: c\r\n*****\r\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string db = Make("books" + std::to_string(++n));
    env_.AddRecords(db, {{{200, "one"}}, {{200, "two"}}, {{200, "three"}}});
    {
      testdb::SpacePtr space = env_.Open(db);
      ASSERT_EQ(kavro_32::KavroRecPhysDelTime(space.get(), 2, 5), kOk);
    }
    kavro_01::TIntList mfns;
    for (int mfn : c.mfns) mfns.Add(mfn);
    kavro_server_proc::KavroImportContext im;
    im.mfnList = &mfns;
    auto [lines, rc] = Import("books" + std::to_string(n), File("in.txt"), im);
    EXPECT_EQ(rc, c.rc) << lines;
    EXPECT_TRUE(Contains(lines, c.line)) << lines;
    if (rc != kOk) {
      EXPECT_EQ(Next(db), 4);
      EXPECT_EQ(Read(db, 1).version, 1);
      EXPECT_EQ(Read(db, 3).version, 1);
      continue;
    }
    EXPECT_EQ(Read(db, 1).fields, (Fields{{200, "a"}}));
    EXPECT_EQ(Read(db, 3).fields, (Fields{{200, "b"}}));
    EXPECT_EQ(Read(db, 3).version, 2);
    EXPECT_EQ(Read(db, 6).fields, (Fields{{200, "c"}}));
    for (int mfn : {2, 4, 5}) EXPECT_EQ(Read(db, mfn).rc, kRecordPhysDeleted) << mfn;
  }
}

TEST_F(TransferTest, MarcExportOverlaysTheLeaderAndImportsBack) {
  const std::string db = Make("books");
  const std::string title = "10^a\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80^b"
                            "\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD";
  env_.AddRecords(db, {{{1, "ctl-1"}, {245, title}, {999, "pjs a7ic"}, {300, "not in the table"}}});
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "x_marc.fst",
                      "1 0 v1\r\n245 0 v245\r\n999 0 v999\r\n");
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.fst = MakeProcText("x_marc");
  ASSERT_EQ(Export("books", File("out.iso"), ex).second, 0);
  const std::string iso = proctest::ReadFile(File("out.iso"));
  ASSERT_GT(iso.size(), 24u);
  EXPECT_EQ(iso.substr(5, 5), "pjs a");
  EXPECT_EQ(iso.substr(17, 3), "7ic");
  EXPECT_EQ(iso.substr(10, 2), "22");
  EXPECT_EQ(iso.back(), '\x1D');
  EXPECT_EQ(iso.find("999"), std::string::npos);        // not in the directory
  EXPECT_EQ(iso.find("not in the table"), std::string::npos);
  EXPECT_NE(iso.find("10\x1F" "a\xD0\x92"), std::string::npos);
  EXPECT_EQ(iso.find('^'), std::string::npos);

  // Other terminators: the field terminator comes first in the context.
  ex.isoFieldTerminator = '#';
  ex.isoRecordTerminator = '$';
  ASSERT_EQ(Export("books", File("other.iso"), ex).second, 0);
  const std::string other = proctest::ReadFile(File("other.iso"));
  EXPECT_EQ(other.back(), '$');
  EXPECT_EQ(other.find('\x1E'), std::string::npos);
  EXPECT_NE(other.find("ctl-1#"), std::string::npos);

  // Back in: every field of the table, "^" again, the leader as field 1000.
  const std::string back = Make("back");
  proctest::WriteFile(back.substr(0, back.rfind('/') + 1) + "in_marc.fst", "0 0 '*'\r\n");
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.fst = MakeProcText("in_marc");
  auto [lines, rc] = Import("back", File("out.iso"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(back, 1).fields, (Fields{{1, "ctl-1"}, {245, title}, {1000, iso.substr(0, 24)}}));
}

// A MARC record's own leader bytes go out as they stand where they are
// ASCII letters, digits or blanks (the encoding levels I, K, M of shared
// catalogues, a 0 at 08); a record that gives none, fewer than eight, or
// other bytes there gets MARC 21's usual ones at those places (unknown,
// never full level, at 17), and the closing notice names it.
TEST_F(TransferTest, MarcExportKeepsTheRecordsOwnLeaderBytes) {
  struct Case {
    const char* leader;  // field 999, none when null
    const char* at5;
    const char* at17;
    bool defaults;
  };
  const Case cases[] = {
      {nullptr, "nam a", "uu ", true},
      {"cam", "cam a", "uu ", true},
      {"nam a i ", "nam a", " i ", false},
      {"cam0aI a", "cam0a", "I a", false},
      {"nam0aK  ", "nam0a", "K  ", false},
      {"ncm aM c", "ncm a", "M c", false},
      {"ABCDEFGH", "ABCDE", "FGH", false},
      {"nz  an  ", "nz  a", "n  ", false},
      {"c?m\x1F" "a7%c", "cam a", "7uc", true},
      {"na\xC3\xA9" "a i ", "nam a", " i ", true},
      {"p-s aJ-b", "pas a", "Jub", true},
  };
  const std::string db = Make("books");
  std::vector<Fields> records;
  for (const Case& c : cases) {
    records.push_back({{245, "10^aTitle"}});
    if (c.leader) records.back().push_back({999, c.leader});
  }
  env_.AddRecords(db, records);
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "x_marc.fst", "245 0 v245\r\n999 0 v999\r\n");
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.fst = MakeProcText("x_marc");
  auto [lines, rc] = Export("books", File("out.mrc"), ex);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records exported 11\nRecords with default leader bytes 5 (no letter, digit or blank of "
                              "their own for some of bytes 5-9 and 17-19): MFN 1, 2, 9, 10, 11\nDone\n"))
      << lines;
  const std::string iso = proctest::ReadFile(File("out.mrc"));
  std::vector<std::string> leaders;
  for (size_t at = 0; at < iso.size(); at = iso.find('\x1D', at) + 1) leaders.push_back(iso.substr(at, 24));
  ASSERT_EQ(leaders.size(), std::size(cases));
  for (size_t i = 0; i < leaders.size(); ++i) {
    EXPECT_EQ(leaders[i].substr(5, 5), cases[i].at5) << leaders[i];
    EXPECT_EQ(leaders[i].substr(17, 3), cases[i].at17) << leaders[i];
    EXPECT_EQ(leaders[i].substr(10, 2) + leaders[i].substr(20), "224500") << leaders[i];
  }

  // Without the MARC mode an ISO export writes its leaders as ever.
  ex.fst = MakeProcText("");
  ASSERT_EQ(Export("books", File("plain.iso"), ex).second, 0);
  EXPECT_EQ(proctest::ReadFile(File("plain.iso")).substr(5, 5), "0000a");
}

// A data field with a subfield mark in its first two bytes, or shorter
// than two, goes out with two blanks in front and every subfield whole, and
// the closing notice names the record; any other two bytes are the field's
// indicators (fill characters, '#' or '\\' for a blank, capitals) and go out
// as stored, as do control fields and fields above 999; the MARC import
// reads each back so.
TEST_F(TransferTest, MarcExportGivesBlankIndicatorsWhereADataFieldHasNone) {
  const std::string db = Make("books");
  const Fields stored = {{1, "^ctl"},           {8, "x"},          {10, "^a 2005012345"}, {100, "1^aOne"},
                         {245, "^aNew^bsub"},   {246, "1|^aFill"}, {247, "#0^aHash"},     {248, "\\\\^aBack"},
                         {249, "A0^aCapital"},  {500, "Note"},     {650, " 0^aKept"},     {900, "a"},
                         {1100, "^awide"}};
  Fields given = stored;
  given.push_back({999, "nam a i "});
  env_.AddRecords(db, {given, {{245, "10^aWhole"}, {999, "nam a i "}}});
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "x_marc.fst", "999 0 v999\r\n1001 0 ''\r\n0 0 '*'\r\n");
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.fst = MakeProcText("x_marc");
  auto [lines, rc] = Export("books", File("out.mrc"), ex);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records exported 2\nRecords with blank indicators 1 (data fields stored without their "
                              "two indicators): MFN 1\nDone\n"))
      << lines;

  const std::string back = Make("back");
  proctest::WriteFile(back.substr(0, back.rfind('/') + 1) + "in_marc.fst", "0 0 '*'\r\n");
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.fst = MakeProcText("in_marc");
  ASSERT_EQ(Import("back", File("out.mrc"), im).second, 0);
  Fields fields = Read(back, 1).fields;
  ASSERT_FALSE(fields.empty());
  fields.pop_back();  // the leader
  EXPECT_EQ(fields, (Fields{{1, "^ctl"},
                            {8, "x"},
                            {10, "  ^a 2005012345"},
                            {100, "  1^aOne"},
                            {245, "  ^aNew^bsub"},
                            {246, "1|^aFill"},
                            {247, "#0^aHash"},
                            {248, "\\\\^aBack"},
                            {249, "A0^aCapital"},
                            {500, "Note"},
                            {650, " 0^aKept"},
                            {900, "  a"},
                            {1100, "^awide"}}));
  EXPECT_EQ(Read(back, 2).fields.front(), (testdb::Field{245, "10^aWhole"}));
}

TEST_F(TransferTest, IsoExportMarksUtf8AndImportTakesEitherMark) {
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "\xD0\x96"}}, {{200, "plain"}}});
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ASSERT_EQ(Export("books", File("u.iso"), ex).second, 0);
  std::string iso = proctest::ReadFile(File("u.iso"));
  ASSERT_EQ(iso[9], 'a');
  // A file whose first record carries '0' there reads the same, also with
  // line ends between the records.
  iso[9] = '0';
  iso.insert(iso.find('\x1D') + 1, "\r\n");
  proctest::WriteFile(File("zero.iso"), iso + "\n");
  const std::string dst = Make("dst");
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  ASSERT_EQ(Import("dst", File("zero.iso"), im).second, 0);
  EXPECT_EQ(Read(dst, 1).fields, (Fields{{200, "\xD0\x96"}}));
  EXPECT_EQ(Read(dst, 2).fields, (Fields{{200, "plain"}}));
}

TEST_F(TransferTest, IsoFileCutInsideARecord) {
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "first"}}, {{200, "second"}}, {{200, "third"}}});
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ASSERT_EQ(Export("books", File("all.iso"), ex).second, 0);
  const std::string iso = proctest::ReadFile(File("all.iso"));
  const size_t third = iso.rfind('\x1D', iso.size() - 2) + 1;
  for (const size_t cut : {third + 10, third + 30}) {  // inside the leader, inside the data
    proctest::WriteFile(File("cut.iso"), iso.substr(0, cut));
    const std::string dst = Make("dst" + std::to_string(cut));
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    auto [lines, rc] = Import("dst" + std::to_string(cut), File("cut.iso"), im);
    EXPECT_EQ(rc, kRecordDamaged);
    EXPECT_TRUE(Contains(lines, "Record cut at input record 3: bytes " + std::to_string(third) + "-" +
                                    std::to_string(cut - 1) + "\n"))
        << lines;
    EXPECT_EQ(Next(dst), 3);
    EXPECT_EQ(Read(dst, 2).fields, (Fields{{200, "second"}}));
  }
}

// Padding after the last record (a DOS end-of-file byte, line ends,
// blanks, NULs) is no record: every record goes in and the import answers
// 0, in a file of any terminators.
TEST_F(TransferTest, IsoImportTakesPaddingAfterTheLastRecordForTheEnd) {
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "first"}}, {{200, "second"}, {300, "note"}}});
  int run = 0;
  for (const char recordEnd : {'\x1D', '%'}) {
    kavro_server_proc::KavroExportContext ex;
    ex.format = 0;
    ex.isoRecordTerminator = recordEnd;
    ex.isoFieldTerminator = recordEnd == '%' ? '#' : '\0';
    ASSERT_EQ(Export("books", File("all.iso"), ex).second, 0);
    const std::string iso = proctest::ReadFile(File("all.iso"));
    for (const std::string& padding : {std::string("\x1A"), std::string("\r\n\x1A"), std::string("  \0\0\r\n", 6)}) {
      SCOPED_TRACE(std::to_string(run));
      proctest::WriteFile(File("padded.iso"), iso + padding);
      const std::string name = "dst" + std::to_string(run++);
      const std::string dst = Make(name);
      kavro_server_proc::KavroImportContext im;
      im.format = 0;
      auto [lines, rc] = Import(name, File("padded.iso"), im);
      EXPECT_EQ(rc, 0) << lines;
      EXPECT_FALSE(Contains(lines, "input record 3")) << lines;
      EXPECT_EQ(Next(dst), 3);
      EXPECT_EQ(Read(dst, 2).fields, (Fields{{200, "second"}, {300, "note"}}));
    }
  }
}

// A damaged record in the middle of a file costs that record only.
TEST_F(TransferTest, IsoImportGoesOnAfterDamagedRecords) {
  const std::string db = Make("books");
  std::vector<Fields> titles;
  for (int i = 1; i <= 10; ++i) titles.push_back({{200, "t" + std::to_string(i)}});
  env_.AddRecords(db, titles);
  std::vector<std::string> records = ExportIsoRecords("books");
  ASSERT_EQ(records.size(), 10u);
  records[3].replace(0, 5, "12x45");  // a length that is no number
  // A foreign writer's 100 KB field: the lengths stuck at their largest values.
  records[6] = "99999" + std::string("0000022000370004500") + "200999900000\x1E" + std::string(100000, 'x') +
               "\x1E\x1D";
  std::string damaged;
  for (const std::string& r : records) damaged += r;
  proctest::WriteFile(File("damaged.iso"), damaged);

  const std::string dst = Make("dst");
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.protocol = true;
  auto [lines, rc] = Import("dst", File("damaged.iso"), im);
  EXPECT_EQ(rc, kRecordDamaged);
  // Each named with where its bytes lie, first and last counted from 0.
  auto bytes = [&](size_t n) {
    size_t at = 0;
    for (size_t i = 0; i + 1 < n; ++i) at += records[i].size();
    return ": bytes " + std::to_string(at) + "-" + std::to_string(at + records[n - 1].size() - 1);
  };
  EXPECT_TRUE(Contains(lines, "Record damaged at input record 4" + bytes(4) + "\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Record damaged at input record 7" + bytes(7) + "\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Records imported total\nDST 8\nRecords merged 0\nRecords failed 2\nError -141\n"))
      << lines;
  const std::string protocol = ImportProtocol(File("damaged.iso"));
  EXPECT_TRUE(Contains(protocol, "Record damaged: input record 4" + bytes(4) + "\r\nInput record 5\r\n")) << protocol;
  EXPECT_TRUE(Contains(protocol, "Record damaged: input record 7" + bytes(7) + "\r\nInput record 8\r\n")) << protocol;
  EXPECT_EQ(Next(dst), 9);
  const char* kept[] = {"t1", "t2", "t3", "t5", "t6", "t8", "t9", "t10"};
  for (int mfn = 1; mfn <= 8; ++mfn) EXPECT_EQ(Read(dst, mfn).fields, (Fields{{200, kept[mfn - 1]}})) << mfn;
}

// Damage that leaves no terminator of its own, or a length that frames the
// wrong bytes: reading resumes at the next leader, so every whole record
// after the damage goes in, each damaged record counts once, and the input
// records keep their numbers.
TEST_F(TransferTest, IsoImportResumesAtTheNextLeader) {
  const std::string src = Make("books");
  std::vector<Fields> sources;
  for (int i = 1; i <= 10; ++i)
    sources.push_back({{200, "t" + std::to_string(i)}, {300, std::string(static_cast<size_t>(10 + 7 * i), 'n')}});
  env_.AddRecords(src, sources);
  const std::vector<std::string> good = ExportIsoRecords("books");
  ASSERT_EQ(good.size(), 10u);

  std::string noise;  // bytes with digits among them, and no record terminator
  unsigned seed = 2709;
  for (int i = 0; i < 150; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char c = static_cast<char>(i % 3 == 0 ? '0' + (seed >> 16) % 10 : (seed >> 16) % 256);
    noise += c == '\x1D' ? ' ' : c;
  }
  auto half = [](const std::string& record) { return record.substr(0, record.size() / 2); };
  auto withLength = [](std::string record, size_t length) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%05zu", length);
    return record.replace(0, 5, digits);
  };
  struct Case {
    const char* what;
    std::map<size_t, std::string> damage;  // record index -> what stands in its place
    std::vector<std::string> read;         // per input record: its title, "damaged" or "cut"
  };
  const std::vector<std::string> all = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"};
  auto with = [&](std::map<size_t, std::string> marks) {
    std::vector<std::string> read = all;
    for (const auto& [i, mark] : marks) read[i] = mark;
    return read;
  };
  const Case cases[] = {
      {"length too small", {{2, "00030" + good[2].substr(5)}}, with({{2, "damaged"}})},
      {"200 NUL bytes", {{3, std::string(200, '\0')}}, with({{3, "damaged"}})},
      {"random bytes", {{3, noise}}, with({{3, "damaged"}})},
      {"a record cut in half", {{3, half(good[3])}}, with({{3, "damaged"}})},
      {"two damaged records in a row", {{3, std::string(200, '\0')}, {4, half(good[4])}},
       with({{3, "damaged"}, {4, "damaged"}})},
      {"a record cut by the end of the file", {{9, half(good[9])}}, with({{9, "cut"}})},
      {"a record cut inside its directory, then one cut in its data",
       {{3, good[3].substr(0, 36)}, {4, good[4].substr(0, good[4].size() - 3)}},
       with({{3, "damaged"}, {4, "damaged"}})},
      {"a record cut inside its leader, then one with a length too long",
       {{3, good[3].substr(0, 20)}, {4, withLength(good[4], good[4].size() + 20)}},
       with({{3, "damaged"}, {4, "damaged"}})},
      {"a record cut in its data, then one cut in its data",
       {{3, good[3].substr(0, good[3].size() - 9)}, {4, good[4].substr(0, good[4].size() - 3)}},
       with({{3, "damaged"}, {4, "damaged"}})},
      // The second one's leader whole, its directory (24 to 48) cut.
      {"a record cut inside its leader, then one cut inside its directory",
       {{3, good[3].substr(0, 20)}, {4, good[4].substr(0, 40)}}, with({{3, "damaged"}, {4, "damaged"}})},
      {"a record cut inside its directory, then one cut inside its directory",
       {{3, good[3].substr(0, 36)}, {4, good[4].substr(0, 30)}}, with({{3, "damaged"}, {4, "damaged"}})},
      {"a record cut in its data, then one cut inside its directory",
       {{3, good[3].substr(0, good[3].size() - 9)}, {4, good[4].substr(0, 45)}},
       with({{3, "damaged"}, {4, "damaged"}})},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file;
    for (size_t i = 0; i < good.size(); ++i) file += c.damage.count(i) ? c.damage.at(i) : good[i];
    ExpectIsoImport("dst" + std::to_string(run++), file, c.read, sources);
  }
}

// In a file written with other terminators, bytes that are no record right
// after a sound record cost themselves only: the record before them goes
// in, and every input record keeps its number.
TEST_F(TransferTest, IsoImportWithOtherTerminatorsKeepsTheRecordBeforeDamage) {
  const std::string src = Make("books");
  std::vector<Fields> sources;
  for (int i = 1; i <= 5; ++i) sources.push_back({{200, "t" + std::to_string(i)}, {300, "v"}});
  env_.AddRecords(src, sources);
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.isoFieldTerminator = '#';
  ex.isoRecordTerminator = '%';
  ASSERT_EQ(Export("books", File("books.iso"), ex).second, 0);
  const std::string iso = proctest::ReadFile(File("books.iso"));
  std::vector<std::string> records;
  for (size_t at = 0; at < iso.size();) {
    const size_t end = iso.find('%', at) + 1;
    records.push_back(iso.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(records.size(), 5u);
  ExpectIsoImport("junk",
                  records[0] + "12345 no record" + records[1] + records[2] + std::string(20, '\0') + records[3] +
                      records[4].substr(0, 10) + records[4],
                  {"t1", "damaged", "t2", "t3", "damaged", "t4", "damaged", "t5"}, sources);
}

// In a file written with other terminators, a record with no field or one
// with an entry the parser refuses ends the record before it as any other
// does: only the refused one is damaged, and every input record keeps its
// number.
TEST_F(TransferTest, IsoImportWithOtherTerminatorsKeepsEveryRecord) {
  const std::string src = Make("books");
  std::vector<Fields> sources;
  for (int i = 1; i <= 5; ++i) sources.push_back({{200, "t" + std::to_string(i)}, {300, "v"}});
  env_.AddRecords(src, sources);
  for (const char recordEnd : {'%', '\n'}) {
    SCOPED_TRACE(static_cast<int>(recordEnd));
    const std::string name = recordEnd == '%' ? "percent" : "lines";
    kavro_server_proc::KavroExportContext ex;
    ex.format = 0;
    ex.isoFieldTerminator = '#';
    ex.isoRecordTerminator = recordEnd;
    ASSERT_EQ(Export("books", File(name + ".iso"), ex).second, 0);
    const std::string iso = proctest::ReadFile(File(name + ".iso"));
    std::vector<std::string> records;
    for (size_t at = 0; at < iso.size();) {
      const size_t end = iso.find(recordEnd, at) + 1;
      records.push_back(iso.substr(at, end - at));
      at = end;
    }
    ASSERT_EQ(records.size(), 5u);
    records[3].replace(24 + 3, 4, "0000");  // its first field's length
    const std::string empty = std::string("000260000a22000250004500#") + recordEnd;
    const std::string input = File(name + "_in.iso");
    proctest::WriteFile(input, records[0] + empty + records[1] + records[2] + records[3] + records[4]);

    const std::string dst = Make(name);
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    auto [lines, rc] = Import(name, input, im);
    EXPECT_EQ(rc, kRecordDamaged);
    const size_t at = records[0].size() + empty.size() + records[1].size() + records[2].size();
    EXPECT_TRUE(Contains(lines, "Record damaged at input record 5: bytes " + std::to_string(at) + "-" +
                                    std::to_string(at + records[3].size() - 1) + "\n"))
        << lines;
    EXPECT_TRUE(Contains(lines, "Records dropped 1 (no field to write: the record was empty, or the reformatting "
                                "table made no field of it): input record 2\nRecords failed 1\n"))
        << lines;
    EXPECT_EQ(Next(dst), 5);
    const size_t kept[] = {0, 1, 2, 4};
    for (int mfn = 1; mfn <= 4; ++mfn) EXPECT_EQ(Read(dst, mfn).fields, sources[kept[mfn - 1]]) << mfn;
  }
}

// Leaders are found by the length, the base address and the directory, not
// by bytes that writers fill as they like; and what is left of a damaged
// record, the tail of its own directory included, counts once.
TEST_F(TransferTest, IsoImportFindsLeadersByWhatItReads) {
  const std::string src = Make("books");
  std::vector<Fields> sources;
  for (int i = 1; i <= 6; ++i)
    sources.push_back({{200, "t" + std::to_string(i)}, {300, std::string(static_cast<size_t>(10 + 7 * i), 'n')}});
  // 125 bytes, its leader and directory 61; the tail of this directory
  // once passed for a leader cut short by the next one.
  sources[4] = {{1, "k000007"}, {5, "20261216"}, {100, std::string(45, 't')}};
  env_.AddRecords(src, sources);
  const std::vector<std::string> good = ExportIsoRecords("books");
  ASSERT_EQ(good.size(), 6u);
  ASSERT_EQ(good[4].size(), 125u);

  // Blanks where this writer puts the indicator and subfield-code counts
  // and the entry map, in every leader, and 20 NUL bytes after record 1.
  std::vector<std::string> blank = good;
  for (std::string& record : blank) record.replace(10, 2, "  ").replace(20, 2, "  ");
  ExpectIsoImport("blank", blank[0] + std::string(20, '\0') + blank[1] + blank[2] + blank[3],
                  {"t1", "damaged", "t2", "t3", "t4"}, sources);

  // Record 5 cut right after its directory, before or after its terminator,
  // or after the first data byte.
  for (const size_t cut : {60, 61, 62}) {
    SCOPED_TRACE(cut);
    std::string file;
    for (size_t i = 0; i < good.size(); ++i) file += i == 4 ? good[i].substr(0, cut) : good[i];
    ExpectIsoImport("cut" + std::to_string(cut), file, {"t1", "t2", "t3", "t4", "damaged", "t6"}, sources);
  }
}

// ---- import: cleaning, drops, summary and refusals ------------------------------------

TEST_F(TransferTest, ImportCleansDropsAndCounts) {
  const std::string db = Make("books");
  proctest::WriteFile(File("in.txt"),
                      "\xEF\xBB\xBF#200: a\tb\r\n#300: x&&&&&&y\r\n*****\r\n"
                      "#200: bad \xE0\xF2\r\n*****\r\n"     // CP1251 bytes: coding check
                      "#200: filtered\r\n#900: drop\r\n*****\r\n"
                      "*****\r\n"                           // no fields
                      "#200: last\r\n*****\r\n");
  kavro_server_proc::KavroImportContext im;
  im.codingCheck = true;
  im.protocol = true;
  im.filter = MakeProcText("if v900<>'drop' then '1' fi");
  auto [lines, rc] = Import("books", File("in.txt"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(db, 1).fields, (Fields{{200, "a?b"}, {300, "x&y"}}));
  EXPECT_EQ(Read(db, 2).fields, (Fields{{200, "last"}}));
  EXPECT_EQ(Next(db), 3);
  EXPECT_TRUE(Contains(lines, "Import\nRecords imported total\nBOOKS 2\nRecords merged 0\n"
                              "Records changed 1 (control characters turned into '?', runs of five '&' taken out): "
                              "MFN 1\nRecords dropped 1 (no field to write: the record was empty, or the "
                              "reformatting table made no field of it): input record 4\nDone\n"))
      << lines;
  const std::string protocol = ImportProtocol(File("in.txt"));
  EXPECT_TRUE(Contains(protocol, "Input record 1\r\nRecord inserted: books MFN 1\r\n")) << protocol;
  EXPECT_TRUE(Contains(protocol, "Record inserted: books MFN 2\r\n")) << protocol;
  // The counts of the run are in the database's log of procedures.
  const std::string log = proctest::ReadFile(env_.work() + "books_procedures.log");
  EXPECT_TRUE(Contains(log, "dropped by coding check 1")) << log;
  EXPECT_TRUE(Contains(log, "dropped by filter 1")) << log;
  EXPECT_TRUE(Contains(log, "dropped empty 1")) << log;
}

TEST_F(TransferTest, RefusedImportsGiveCodes) {
  const std::string db = Make("books");
  proctest::WriteFile(File("ok.txt"), "#200: x\r\n*****\r\n");
  proctest::WriteFile(File("bad.csv"), "a;b\nc;d\n\"e\"x;f\n");
  struct Case {
    const char* what;
    int format;
    std::string file;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"format", 2, File("ok.txt"), kNotApplicable, "Import format not supported"},
      {"input", 1, File("missing.txt"), kParFileMissing, " file does not exist: "},
      {"csv", 4, File("bad.csv"), -500, "malformed row at line 3"},
  };
  for (const Case& c : cases) {
    kavro_server_proc::KavroImportContext im;
    im.format = c.format;
    auto [lines, rc] = Import("books", c.file, im);
    EXPECT_EQ(rc, c.code) << c.what;
    EXPECT_TRUE(Contains(lines, c.line)) << c.what << ": " << lines;
    EXPECT_FALSE(Contains(lines, "\nDone\n")) << c.what;
  }
  EXPECT_EQ(Next(db), 1);
  // The converted file is gone on that path too.
  EXPECT_FALSE(proctest::Exists(env_.work() + "bad_" + std::to_string(::getpid()) + ".txt"));
  {
    testdb::SpacePtr s = env_.Open(db);
    ASSERT_EQ(kavro_32::KavroLockDB(s.get()), 0);
  }
  kavro_server_proc::KavroImportContext im;
  auto [lines, rc] = Import("books", File("ok.txt"), im);
  EXPECT_EQ(rc, kDbLocked);
  EXPECT_TRUE(Contains(lines, "Database locked\nError -300\n")) << lines;
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.emplace_back(text); }

// A reformatting table that is missing, or holds a line that cannot be
// prepared, stops the import before its first record and is named once.
TEST_F(TransferTest, ImportChecksItsReformattingTableFirst) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  proctest::WriteFile(File("in.txt"), "#200: x\r\n#999: y\r\n*****\r\n");
  proctest::WriteFile(folder + "bad_marc.fst", "999 0 v999\r\n\r\n200 0 v200\r\n0 0 (v1'\r\n");
  const struct {
    std::string fst;
    int code;
    std::string warning;
  } cases[] = {
      {"bad_marc", 19,
       "Reformatting table " + folder + "bad_marc.fst, line 4, cannot be prepared (format error 19): 0 0 (v1'; "
       "nothing was imported"},
      {File("none.fst"), kParFileMissing,
       "Reformatting table not found: " + File("none.fst") + "; nothing was imported"},
      {"none", kParFileMissing,
       "Reformatting table not found: none.fst in " + folder + ", " + env_.data() + "deposit/, " + env_.work() +
           "; nothing was imported"},
  };
  env_.app()->services.hostWarning = CaptureWarning;
  for (const auto& c : cases) {
    g_warnings.clear();
    kavro_server_proc::KavroImportContext im;
    im.fst = MakeProcText(c.fst);
    im.protocol = true;
    auto [lines, rc] = Import("books", File("in.txt"), im);
    EXPECT_EQ(rc, c.code) << c.fst;
    EXPECT_EQ(lines, "OpenDB books - Done\nImport\n" + c.warning + "\nError " + std::to_string(c.code) + "\n");
    EXPECT_EQ(g_warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(ImportProtocol(File("in.txt")), "") << c.fst;
  }
  EXPECT_EQ(Next(db), 1);
}

// A MARC 21 record of ISO 2709 with the leader's bytes 5-11 and 17-23 and
// the fields [tag, value] in that order.
std::string MarcRecord(const std::string& leader, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string directory;
  std::string data;
  for (const auto& [tag, value] : fields) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%3s%04zu%05zu", tag.c_str(), value.size() + 1, data.size());
    directory += entry;
    data += value + "\x1E";
  }
  const size_t base = 24 + directory.size() + 1;
  char head[32];
  std::snprintf(head, sizeof head, "%05zu%.7s%05zu%.7s", base + data.size() + 1, leader.c_str() + 5, base,
                leader.c_str() + 17);
  return head + directory + "\x1E" + data + "\x1D";
}

// What a MARC record cannot take through import and MARC export is counted
// in the closing lines, with the records' MFNs.
TEST_F(TransferTest, MarcImportCountsWhatTheMarcExportCannotCarry) {
  const std::string db = Make("books");
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "in_marc.fst", "0 0 '*'\r\n");
  const std::string leader = "00000cam a2200000 a 450 ";  // not MARC 21's "4500"
  proctest::WriteFile(File("in.mrc"),
                      MarcRecord(leader, {{"001", "r1"},
                                          {"CAT", "  \x1F" "aloc"},
                                          {"245", "10\x1F" "aA ^ B"},
                                          {"500", ""},
                                          {"520", "  \x1F" "abad \xE0"},
                                          {"999", "  \x1F" "ax"}}) +
                          MarcRecord("00000nam a2200000 a 4500",
                                     {{"999", "  \x1F" "az"}, {"001", "r2"}, {"999", "  \x1F" "ay"}}));
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.fst = MakeProcText("in_marc");
  auto [lines, rc] = Import("books", File("in.mrc"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records merged 0\n"
                              "Records changed 1 (values not valid UTF-8 left out): MFN 1\n"
                              "Fields dropped 1 (not valid UTF-8): MFN 1\n"
                              "Fields dropped 2 (tag not 001 to 999, or empty): MFN 1\n"
                              "Fields with '^' 1 (a subfield mark on MARC export): MFN 1\n"
                              "Leaders not kept 1 (not UTF-8, or not 22 at bytes 10-11 and 4500 at 20-23): MFN 1\n"
                              "Done\n"))
      << lines;
  const std::string stored = proctest::ReadFile(File("in.mrc")).substr(0, 24);
  EXPECT_EQ(Read(db, 1).fields, (Fields{{1, "r1"}, {245, "10^aA ^ B"}, {999, "  ^ax"}, {1000, stored}}));
}

// MARC records as shared catalogues give them (encoding levels I, K, M, J
// at leader/17, 0 at 08, fill characters and the '#' or '\' of other tools
// as indicators, local fields 999 at the end, in the middle or first) go
// in without a notice and come out of the MARC export byte for byte.
TEST_F(TransferTest, MarcRecordsComeBackByteForByte) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  proctest::WriteFile(folder + "in_marc.fst", "0 0 '*'\r\n");
  // The example scripts' export table.
  proctest::WriteFile(folder + "out_marc.fst",
                      "999 0 v1000*5.5,v1000*17.3,'--------'/,(v999/)\r\n1000 0 ''\r\n1001 0 ''\r\n0 0 '*'\r\n");
  const std::string file =
      MarcRecord("00000cam0a2200000I a4500", {{"001", "kv00000001"},
                                              {"008", "240101s2024    xx            000 0 eng d"},
                                              {"100", "1 \x1F" "aTolstoy, Leo."},
                                              {"245", "1|\x1F" "aWar and peace /\x1F" "cLeo Tolstoy."},
                                              {"999", "  \x1F" "lWFIS\x1F" "aJuv. 542"},
                                              {"999", "ff\x1F" "iitem 2"}}) +
      MarcRecord("00000nam0a2200000K  4500", {{"001", "kv00000002"},
                                              {"245", "#0\x1F" "aFaust."},
                                              {"999", "  \x1F" "amiddle"},
                                              {"500", "  \x1F" "aA note."}}) +
      MarcRecord("00000ncm a2200000M  4500", {{"999", "  \x1F" "afirst"},
                                              {"001", "kv00000003"},
                                              {"245", "\\\\\x1F" "aUlysses."},
                                              {"999", "  \x1F" "alast"}}) +
      MarcRecord("00000aam a2200000Jia4500", {{"001", "kv00000004"}, {"245", "A0\x1F" "aDon Quijote."}});
  proctest::WriteFile(File("in.mrc"), file);
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.fst = MakeProcText("in_marc");
  auto [in, inRc] = Import("books", File("in.mrc"), im);
  ASSERT_EQ(inRc, 0) << in;
  EXPECT_TRUE(Contains(in, "BOOKS 4\nRecords merged 0\nDone\n")) << in;

  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.fst = MakeProcText("out_marc");
  auto [out, outRc] = Export("books", File("out.mrc"), ex);
  ASSERT_EQ(outRc, 0) << out;
  EXPECT_TRUE(Contains(out, "Records exported 4\nDone\n")) << out;
  EXPECT_EQ(proctest::ReadFile(File("out.mrc")), file);
}

// Some writers keep a copy of the leader as a record's first value, in
// field 001 or 000: a record whose length, base address, directory of
// digits and terminators frame it goes in whole and without a notice,
// whatever its values hold, in the middle of the file and at its end; a
// field 000 is no field here and is left aside as ever.
TEST_F(TransferTest, IsoImportTakesASoundRecordWhateverItsValuesHold) {
  const std::string leader = "00000cam a2200000 a 4500";
  const std::string marc = "00071cam a2200037 a 4500";
  const std::string engine = "000710000a22000370004500";  // as this system writes one
  const std::string other = "00071nam    00037     00";
  std::string own = MarcRecord(leader, {{"001", std::string(24, '-')}, {"245", "own"}});
  own.replace(std::stoul(own.substr(12, 5)), 24, own.substr(0, 24));
  const struct {
    const char* what;
    std::string file;
    std::vector<Fields> stored;
  } cases[] = {
      {"two records, the leader in 001",
       MarcRecord(leader, {{"001", marc}, {"245", "one"}}) + MarcRecord(leader, {{"001", marc}, {"245", "two"}}),
       {{{1, marc}, {245, "one"}}, {{1, marc}, {245, "two"}}}},
      {"the leader in 000",
       MarcRecord(leader, {{"000", marc}, {"245", "one"}}) + MarcRecord(leader, {{"245", "two"}}),
       {{{245, "one"}}, {{245, "two"}}}},
      {"the system's own leader in 001 of the last record",
       MarcRecord(leader, {{"245", "one"}}) + MarcRecord(leader, {{"001", engine}, {"245", "two"}}),
       {{{245, "one"}}, {{1, engine}, {245, "two"}}}},
      {"another writer's leader, the record's own",
       MarcRecord(leader, {{"001", other + "x"}, {"245", "one"}}) + own + MarcRecord(leader, {{"245", "three"}}),
       {{{1, other + "x"}, {245, "one"}}, {{1, own.substr(0, 24)}, {245, "own"}}, {{245, "three"}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "dst" + std::to_string(++n);
    const std::string dst = Make(name);
    proctest::WriteFile(File(name + ".iso"), c.file);
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    auto [lines, rc] = Import(name, File(name + ".iso"), im);
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(lines, "OpenDB " + name + " - Done\nImport\nRecords imported total\nDST" + std::to_string(n) + " " +
                         std::to_string(c.stored.size()) + "\nRecords merged 0\nDone\n")
        << c.what;
    ASSERT_EQ(Next(dst), static_cast<int>(c.stored.size()) + 1) << c.what;
    for (size_t m = 0; m < c.stored.size(); ++m)
      EXPECT_EQ(Read(dst, static_cast<int>(m) + 1).fields, c.stored[m]) << c.what << ", MFN " << m + 1;
  }
}

// The reader leaves aside an entry whose tag is no number (another
// writer's tag of letters, or junk in the directory): the import names the
// records that lost a field so, in ISO mode as in MARC mode, and every
// record goes in with its other fields.
TEST_F(TransferTest, IsoImportNamesTheFieldsOfTagsThatAreNoNumber) {
  const std::string leader = "00000nam a2200000 a 4500";
  std::string junk = MarcRecord(leader, {{"001", "r2"}, {"245", "two"}});
  junk.replace(24, 12, "?!#~$%&*()+=");
  const std::string file = MarcRecord(leader, {{"001", "r1"}, {"245", "one"}}) + junk +
                           MarcRecord(leader, {{"LKR", "x"}, {"001", "r3"}, {"245", "three"}}) +
                           MarcRecord(leader, {{"001", "r4"}, {"245", "four"}});
  proctest::WriteFile(File("in.iso"), file);
  const std::string named = "Fields dropped 2 (tag not 001 to 999, or empty): MFN 2, 3\nDone\n";
  for (const bool marc : {false, true}) {
    const std::string name = marc ? "marc" : "iso";
    const std::string db = Make(name);
    proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "in_marc.fst", "0 0 '*'\r\n");
    kavro_server_proc::KavroImportContext im;
    im.format = 0;
    if (marc) im.fst = MakeProcText("in_marc");
    auto [lines, rc] = Import(name, File("in.iso"), im);
    EXPECT_EQ(rc, 0) << lines;
    EXPECT_TRUE(Contains(lines, "Records merged 0\n" + named)) << lines;
    const Fields stored[] = {{{1, "r1"}, {245, "one"}}, {{245, "two"}}, {{1, "r3"}, {245, "three"}}, {{1, "r4"}, {245, "four"}}};
    ASSERT_EQ(Next(db), 5) << name;
    for (int mfn = 1; mfn <= 4; ++mfn) {
      Fields fields = Read(db, mfn).fields;
      if (marc) fields.pop_back();  // the leader as field 1000
      EXPECT_EQ(fields, stored[mfn - 1]) << name << ", MFN " << mfn;
    }
  }
}

// A record that ends up without a field is not written; the closing lines
// count such records with their input numbers, whatever left them empty:
// a table line that gives nothing, a table that copies only some records,
// a stray blank in the copy line's literal, a record of the file that is
// empty.
TEST_F(TransferTest, ImportCountsTheRecordsItDropsForLackOfAField) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  std::string text;
  for (int i = 1; i <= 10; ++i) {
    text += "#200: r" + std::to_string(i) + "\r\n";
    if (i % 4 == 0) text += "#250: edition\r\n";
    text += "*****\r\n";
  }
  proctest::WriteFile(File("in.txt"), text);
  proctest::WriteFile(File("empty.txt"), "#200: a\r\n*****\r\n*****\r\n#200: c\r\n*****\r\n");
  const std::string why = " (no field to write: the record was empty, or the reformatting table made no field of it)";
  const struct {
    const char* table;
    std::string file;
    int written;
    std::string line;
  } cases[] = {
      {"0 0 v1000", File("in.txt"), 0, "Records dropped 10" + why + ": input record 1, 2, 3, 4, 5, ..."},
      {"0 0 if p(v250) then '*' fi", File("in.txt"), 2,
       "Records dropped 8" + why + ": input record 1, 2, 3, 5, 6, ..."},
      {"0 0 ' *'", File("in.txt"), 0, "Records dropped 10" + why + ": input record 1, 2, 3, 4, 5, ..."},
      {"", File("empty.txt"), 2, "Records dropped 1" + why + ": input record 2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "dst" + std::to_string(++n);
    const std::string dst = Make(name);
    kavro_server_proc::KavroImportContext im;
    const std::string table = folder + "t" + std::to_string(n) + ".fst";
    if (*c.table) {
      proctest::WriteFile(table, std::string(c.table) + "\r\n");
      im.fst = MakeProcText(table);
    }
    auto [lines, rc] = Import(name, c.file, im);
    EXPECT_EQ(rc, 0) << c.table << ": " << lines;
    EXPECT_TRUE(Contains(lines, "Records merged 0\n" + c.line + "\nDone\n")) << c.table << ": " << lines;
    EXPECT_EQ(Next(dst), c.written + 1) << c.table;
  }
}

// A text file whose last record lacks its end line (cut inside it): the
// record goes in as it stands and a notice names it; blank lines, a tab or
// a DOS end-of-file byte after the last end line are no record and no error.
TEST_F(TransferTest, TextImportOfTheFilesEnd) {
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "first"}}, {{200, "second"}}, {{200, "third"}, {300, "note"}}});
  kavro_server_proc::KavroExportContext ex;
  ex.format = 1;
  ASSERT_EQ(Export("books", File("all.txt"), ex).second, 0);
  const std::string text = proctest::ReadFile(File("all.txt"));
  const size_t third = text.find("#200: third");
  ASSERT_NE(third, std::string::npos);
  const std::string notice = "Input record 3: no end line: the file may be cut";
  const struct {
    std::string file;
    Fields last;
    bool noEndLine;
  } cases[] = {
      {text.substr(0, third + 8), {{200, "th"}}, true},
      {text.substr(0, third + 13), {{200, "third"}}, true},
      {text.substr(0, text.size() - 7), {{200, "third"}, {300, "note"}}, true},
      {text + " \r\n", {{200, "third"}, {300, "note"}}, false},
      {text + "\t\r\n", {{200, "third"}, {300, "note"}}, false},
      {text + "\x1A", {{200, "third"}, {300, "note"}}, false},
      {text + " ", {{200, "third"}, {300, "note"}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "dst" + std::to_string(++n);
    proctest::WriteFile(File("in.txt"), c.file);
    const std::string dst = Make(name);
    kavro_server_proc::KavroImportContext im;
    im.protocol = true;
    auto [lines, rc] = Import(name, File("in.txt"), im);
    EXPECT_EQ(rc, 0) << n << ": " << lines;
    const std::string closing = "Records imported total\nDST" + std::to_string(n) + " 3\nRecords merged 0\nDone\n";
    EXPECT_TRUE(Contains(lines, (c.noEndLine ? notice + "\n" : "") + closing)) << n << ": " << lines;
    EXPECT_EQ(Contains(lines, notice), c.noEndLine) << n << ": " << lines;
    EXPECT_EQ(Contains(ImportProtocol(File("in.txt")), notice + "\r\n"), c.noEndLine) << n;
    EXPECT_EQ(Next(dst), 4) << n;
    EXPECT_EQ(Read(dst, 3).fields, c.last) << n;
  }
}

// Past the first few unread records, one closing line counts them all.
TEST_F(TransferTest, ImportCountsManyUnreadRecordsInOneLine) {
  Make("books");
  std::string text;
  for (int i = 1; i <= 8; ++i) text += (i % 2 ? "#0: 1#2\r\n" : "#0: 0#0\r\n") + std::string("#200: x\r\n*****\r\n");
  for (int i = 1; i <= 3; ++i) text += "#0: 1#72\r\n#200: y\r\n*****\r\n";
  proctest::WriteFile(File("bad.txt"), text);
  kavro_server_proc::KavroImportContext im;
  im.mfnLine = true;
  auto [lines, rc] = Import("books", File("bad.txt"), im);
  EXPECT_EQ(rc, kRecordDamaged);
  std::string expected;
  for (const int n : {1, 3, 5, 7, 9, 10, 11}) expected += "Record refused at input record " + std::to_string(n) + "\n";
  EXPECT_TRUE(Contains(lines, expected)) << lines;
  EXPECT_TRUE(Contains(lines, "Records merged 0\nRecords not read 7 (damaged, cut or refused; the first 5 are named "
                              "above)\nRecords failed 7\nError -141\n"))
      << lines;
}

TEST_F(TransferTest, CsvImportMakesOneRecordPerRow) {
  const std::string db = Make("books");
  proctest::WriteFile(File("rows.csv"), "\xEF\xBB\xBFtitle;;\"x;\"\"y\"\"\"\r\nsecond\r\n");
  kavro_server_proc::KavroImportContext im;
  im.format = 4;
  auto [lines, rc] = Import("books", File("rows.csv"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(db, 1).fields, (Fields{{1, "title"}, {3, "x;\"y\""}}));
  EXPECT_EQ(Read(db, 2).fields, (Fields{{1, "second"}}));
  EXPECT_FALSE(proctest::Exists(env_.work() + "rows_" + std::to_string(::getpid()) + ".txt"));
}

// ---- merging -----------------------------------------------------------------------

class MergeTest : public TransferTest {
 protected:
  void SetUp() override {
    db_ = Make("books");
    folder_ = db_.substr(0, db_.rfind('/') + 1);
    // MFN 1 "alpha", MFN 5 with a repeatable 610 and a non-repeatable 900.
    env_.AddRecords(db_, {{{200, "alpha"}}, {{200, "b"}}, {{200, "c"}}, {{200, "d"}},
                          {{200, "Key"}, {610, "one"}, {900, "old"}}});
    // Indexed by the database's table, as a procedure opens it.
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr s(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    ASSERT_TRUE(s);
    for (int mfn = 1; mfn <= 5; ++mfn) ASSERT_EQ(kavro_32::KavroRecIfUpdateTime(s.get(), 0, mfn, 5), 0);
    proctest::WriteFile(folder_ + "key.pft", "v200");
  }
  // A worksheet: no pages, groups of 10 lines: tag, name, repeatability.
  void Worksheet() {
    std::string ws = "0\r\n";
    for (const auto& [tag, rep] : std::vector<std::pair<int, int>>{{610, 1}, {900, 0}}) {
      ws += std::to_string(tag) + "\r\nname\r\n" + std::to_string(rep) + "\r\n";
      for (int i = 3; i < 10; ++i) ws += "\r\n";
    }
    proctest::WriteFile(folder_ + "default.ws", ws);
  }
  std::pair<std::string, int> Merge(const std::string& text, const std::string& spec) {
    proctest::WriteFile(File("m.txt"), text);
    kavro_server_proc::KavroImportContext im;
    im.mergeMode = 1;
    im.mergeSpec = MakeProcText(spec);
    im.protocol = true;
    spec_ = spec;
    return Import("books", File("m.txt"), im);
  }

  std::string db_;
  std::string folder_;
  std::string spec_;
};

TEST_F(MergeTest, IdenticalRecordIsIgnoredAndCountsGrow) {
  auto [lines, rc] = Merge("#200: KEY\r\n#610: ONE\r\n#900: old\r\n*****\r\n", "key");
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(ImportProtocol(File("m.txt")), "Input record 1\r\nRecord merge ignored: MFN 5\r\n");
  EXPECT_EQ(Read(db_, 5).version, 1);

  std::tie(lines, rc) = Merge("#200: key\r\n#610: two\r\n*****\r\n#200: key\r\n#610: three\r\n*****\r\n", "key");
  ASSERT_EQ(rc, 0) << lines;
  const std::string protocol = ImportProtocol(File("m.txt"));
  EXPECT_TRUE(Contains(protocol, "Record merged: MFN 5 COUNT 1\r\n")) << protocol;
  EXPECT_TRUE(Contains(protocol, "Record merged: MFN 5 COUNT 2\r\n")) << protocol;
  EXPECT_TRUE(Contains(lines, "Records merged 2\n")) << lines;
  // Without a worksheet every tag repeats.
  EXPECT_EQ(Read(db_, 5).fields,
            (Fields{{200, "Key"}, {610, "one"}, {900, "old"}, {610, "two"}, {610, "three"}}));
  EXPECT_EQ(Next(db_), 6);
}

TEST_F(MergeTest, WorksheetDecidesRepeatability) {
  Worksheet();
  ASSERT_EQ(Merge("#200: key\r\n#610: two\r\n#900: new1\r\n#900: new2\r\n*****\r\n", "key").second, 0);
  EXPECT_EQ(Read(db_, 5).fields, (Fields{{200, "Key"}, {610, "one"}, {610, "two"}, {900, "new2"}}));
}

TEST_F(MergeTest, KeysAndTargets) {
  struct Case {
    std::string spec;
    std::string key;  // v200 of the imported record
    int target;       // 0: added as new
  };
  const std::string longKey = std::string(253, 'a') + "\xD0\x96" + std::string(45, 'z');  // 300 bytes
  {
    std::ostringstream out;
    int rc = 0;
    testdb::SpacePtr s(kavro_server_proc::KavroOpenDb(env_.app(), "books", out, rc));
    testdb::FillShelf(s.get(), 0, {{200, longKey}});
    int w = 0, x = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(s.get(), 0, false, true, 5, w, x), 0);  // MFN 6
  }
  const Case cases[] = {
      {"@3", "whatever", 3},
      {"@x", "whatever", 0},
      {"key", "ALPHA", 1},
      {"key", "alph", 0},   // only the exact term
      {"key", longKey, 6},  // cut at a character to 253 bytes, like the index term
  };
  for (const Case& c : cases) {
    const int before = Next(db_);
    auto [lines, rc] = Merge("#200: " + c.key + "\r\n#999: added\r\n*****\r\n", c.spec);
    ASSERT_EQ(rc, 0) << c.spec << " " << lines;
    if (c.target == 0) {
      EXPECT_EQ(Next(db_), before + 1) << c.spec << " " << c.key.size();
    } else {
      EXPECT_EQ(Next(db_), before) << c.spec;
      EXPECT_EQ(Read(db_, c.target).fields.back(), (testdb::Field{999, "added"})) << c.spec;
    }
  }
}

TEST_F(MergeTest, TargetThatDoesNotReadIsNotMergedInto) {
  {
    testdb::SpacePtr s = env_.Open(db_);
    ASSERT_EQ(kavro_32::KavroRecord(s.get(), 0, 3), 0);
    kavro_32::Kavrorecdel(s.get(), 0);
    int w = 0, x = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(s.get(), 0, false, false, 5, w, x), 0);
  }
  auto [lines, rc] = Merge("#200: new\r\n*****\r\n", "@3");
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(ImportProtocol(File("m.txt")), "Record merge target not read: MFN 3 code -603\r\n"));
  EXPECT_EQ(Read(db_, 3).rc, kRecordDeleted);
  EXPECT_EQ(Read(db_, 6).fields, (Fields{{200, "new"}}));
}

TEST_F(TransferTest, MergeByTaskRunsTheTaskOnEveryRecord) {
  const std::string db = Make("books");
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "upd.gbl", "0\r\nADD\r\n950\r\n\r\n'task'\r\n\r\n");
  proctest::WriteFile(File("t.txt"), "#200: one\r\n*****\r\n#200: two\r\n*****\r\n");
  kavro_server_proc::KavroImportContext im;
  im.mergeMode = 2;
  im.mergeSpec = MakeProcText("upd");
  im.protocol = true;
  auto [lines, rc] = Import("books", File("t.txt"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(db, 2).fields, (Fields{{200, "two"}, {950, "task"}}));
  EXPECT_TRUE(Contains(ImportProtocol(File("t.txt")), "Record inserted: MFN 2\r\n"));
}

TEST_F(TransferTest, FurtherDatabasesGetCopies) {
  const std::string db = Make("books");
  const std::string first = Make("first");
  const std::string second = Make("second");
  proctest::WriteFile(File("in.txt"), "#200: one\r\n*****\r\n#200: two\r\n*****\r\n");
  kavro_server_proc::KavroImportContext im;
  im.firstFurtherDb = MakeProcText("first");
  im.secondFurtherDb = MakeProcText("second");
  auto [lines, rc] = Import("books", File("in.txt"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(db, 2).fields, (Fields{{200, "two"}}));
  EXPECT_EQ(Read(second, 2).fields, (Fields{{200, "two"}}));
  EXPECT_EQ(Next(first), 1);  // the first further database is never written
  EXPECT_TRUE(Contains(lines, "BOOKS 2\nSECOND 2\n")) << lines;

  im.firstFurtherDb = MakeProcText("../books");
  auto [bad, brc] = Import("books", File("in.txt"), im);
  EXPECT_EQ(brc, kNotApplicable) << bad;
  EXPECT_EQ(Next(second), 3);
}

// What the import changed on the way in is counted in its closing lines
// with the first MFNs: records whose values were cleaned or left out, and
// the values left out. Records taken as they stand add no line.
TEST_F(TransferTest, ImportClosingLinesCountWhatItChanged) {
  const std::string db = Make("books");
  std::string text;
  for (int i = 1; i <= 8; ++i) {
    text += "#200: r" + std::to_string(i) + "\r\n";
    if (i != 2) text += i % 2 ? "#300: tab\there\r\n" : "#300: bad \xE0\xF2\r\n";
    text += "*****\r\n";
  }
  proctest::WriteFile(File("in.txt"), text);
  kavro_server_proc::KavroImportContext im;
  auto [lines, rc] = Import("books", File("in.txt"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(db, 1).fields, (Fields{{200, "r1"}, {300, "tab?here"}}));
  EXPECT_EQ(Read(db, 4).fields, (Fields{{200, "r4"}}));
  EXPECT_TRUE(Contains(lines, "Records merged 0\nRecords changed 7 (values not valid UTF-8 left out, control "
                              "characters turned into '?'): MFN 1, 3, 4, 5, 6, ...\n"
                              "Fields dropped 3 (not valid UTF-8): MFN 4, 6, 8\nDone\n"))
      << lines;

  // ISO input: the same lines.
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.lastMfn = 2;
  ASSERT_EQ(Export("books", File("clean.iso"), ex).second, 0);
  const std::string copy = Make("copy");
  im.format = 0;
  std::tie(lines, rc) = Import("copy", File("clean.iso"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records merged 0\nDone\n")) << lines;  // nothing changed: no line
  std::string iso = proctest::ReadFile(File("clean.iso"));
  const size_t at = iso.find("r1");
  ASSERT_NE(at, std::string::npos);
  iso[at + 1] = '\xE0';  // the first record's field 200 is no longer UTF-8
  proctest::WriteFile(File("bad.iso"), iso);
  std::tie(lines, rc) = Import("copy", File("bad.iso"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records changed 1 (values not valid UTF-8 left out): MFN 3\n"
                              "Fields dropped 1 (not valid UTF-8): MFN 3\nDone\n"))
      << lines;

  // A MARC record of valid UTF-8 read in ISO mode (no MARC table): its
  // subfield marks are control characters here, and the line says so.
  proctest::WriteFile(File("in.mrc"), MarcRecord("00000nam a2200000 a 4500", {{"001", "m1"}, {"245", "10\x1F" "aTitle"}}));
  std::tie(lines, rc) = Import("copy", File("in.mrc"), im);
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(copy, 5).fields, (Fields{{1, "m1"}, {245, "10?aTitle"}}));
  EXPECT_TRUE(Contains(lines, "Records merged 0\nRecords changed 1 (subfield marks (0x1F) turned into '?'): MFN 5\n"
                              "Done\n"))
      << lines;
}

// ---- export ---------------------------------------------------------------------------

TEST_F(TransferTest, ExportReportsRefusedRecordsAndCountsWritten) {
  const std::string db = Make("books");
  Fields big;
  for (int i = 0; i < 12; ++i) big.push_back({300 + i, std::string(9000, 'x')});
  env_.AddRecords(db, {{{200, "one"}}, big, {{200, "line\nbreak"}}, {{200, "four"}}});
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  // A file that misses records is no backup: the run fails with the
  // writers' code for a record the format cannot hold, its lines stay.
  auto [lines, rc] = Export("books", File("out.iso"), ex);
  EXPECT_EQ(rc, kavroa::kIsoRefused);
  EXPECT_TRUE(Contains(lines, "Record too big for iso MFN 2\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Records exported 3\nRecords refused 1: MFN 2\nError -1\n")) << lines;
  ex.format = 1;
  std::tie(lines, rc) = Export("books", File("out.txt"), ex);
  EXPECT_EQ(rc, kavroa::kTextValueHasLineBreak);
  EXPECT_TRUE(Contains(lines, "Record not exported MFN 3: field 200 of MFN 3 holds a line break\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Records exported 3\nRecords refused 1: MFN 3\nError -1\n")) << lines;
  EXPECT_EQ(proctest::ReadFile(File("out.txt")).find("break"), std::string::npos);
  // Every record written: 0.
  ex.firstMfn = 1;
  ex.lastMfn = 2;
  std::tie(lines, rc) = Export("books", File("out.txt"), ex);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(Contains(lines, "Records exported 2\nDone\n")) << lines;

  // Refusals of the whole run.
  ex.format = 2;
  std::tie(lines, rc) = Export("books", File("x.txt"), ex);
  EXPECT_EQ(rc, kNotApplicable);
  EXPECT_FALSE(proctest::Exists(File("x.txt")));
  ex.format = 1;
  std::tie(lines, rc) = Export("books", File("no/such/dir/x.txt"), ex);
  EXPECT_EQ(rc, kFileError);
  EXPECT_TRUE(Contains(lines, " cannot create file: ")) << lines;
  // An existing file is replaced whole, never written through a link.
  ex.lastMfn = 1;
  ::symlink(File("target.txt").c_str(), File("link.txt").c_str());
  std::tie(lines, rc) = Export("books", File("link.txt"), ex);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(proctest::Exists(File("target.txt")));
}

// A value holding a NUL byte (a PHP string carries one into a field) goes
// out with '?' in its place under every encoding, plain and as MARC, so
// that each record's length agrees with its bytes and the next record is
// read whole; the closing notice names the record.
TEST_F(TransferTest, IsoExportWritesANulByteOfAValueAsAQuestionMark) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  env_.AddRecords(db, {{{200, "one"}},
                       {{200, std::string("a\0b", 3)}, {201, std::string("\0lead", 5)}, {202, "after"}},
                       {{200, "three"}}});
  proctest::WriteFile(folder + "x_marc.fst", "0 0 '*'\r\n");
  struct Case {
    int encoding;
    const char* fst;
  };
  for (const Case& c : {Case{2, ""}, Case{1, ""}, Case{0, ""}, Case{2, "x_marc"}}) {
    SCOPED_TRACE(std::to_string(c.encoding) + " " + c.fst);
    kavro_server_proc::KavroExportContext ex;
    ex.format = 0;
    ex.encoding = static_cast<int16_t>(c.encoding);
    ex.fst = MakeProcText(c.fst);
    auto [lines, rc] = Export("books", File("out.iso"), ex);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Contains(lines, "Records exported 3\nRecords with NUL bytes 1 (written as '?'): MFN 2\n")) << lines;
    const std::string iso = proctest::ReadFile(File("out.iso"));
    std::vector<std::string> records;
    for (size_t at = 0; at + 5 <= iso.size();) {
      const size_t length = std::stoul(iso.substr(at, 5));
      records.push_back(iso.substr(at, length));
      at += length;
    }
    ASSERT_EQ(records.size(), 3u);
    for (const std::string& record : records) EXPECT_EQ(record.back(), '\x1D');
    EXPECT_EQ(iso.find('\0'), std::string::npos);
    EXPECT_NE(records[1].find("a?b\x1E?lead\x1E" "after\x1E"), std::string::npos);
  }

  // The plain UTF-8 file reads back with every record whole.
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ASSERT_EQ(Export("books", File("out.iso"), ex).second, 0);
  const std::string back = Make("back");
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  ASSERT_EQ(Import("back", File("out.iso"), im).second, 0);
  EXPECT_EQ(Read(back, 2).fields, (Fields{{200, "a?b"}, {201, "?lead"}, {202, "after"}}));
  EXPECT_EQ(Read(back, 3).fields, (Fields{{200, "three"}}));
}

// A reformatting table that is missing, or holds a line that cannot be
// prepared, stops the export before the file is made and is named once; a
// file of an earlier export stays as it was.
TEST_F(TransferTest, ExportChecksItsReformattingTableFirst) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  env_.AddRecords(db, {{{200, "one"}, {1000, "00000nam a2200000   4500"}}});
  proctest::WriteFile(folder + "bad_marc.fst", "999 0 v1000*5.5\r\n\r\n0 0 (v1'\r\n");
  proctest::WriteFile(folder + "gone_marc.fst", "999 0 @nosuchformat\r\n0 0 '*'\r\n");
  const struct {
    std::string fst;
    int code;
    std::string warning;
  } cases[] = {
      {"bad_marc", 19,
       "Reformatting table " + folder + "bad_marc.fst, line 3, cannot be prepared (format error 19): 0 0 (v1'; "
       "nothing was exported"},
      {"gone_marc", kParFileMissing,
       "Reformatting table " + folder + "gone_marc.fst, line 1, cannot be prepared (format file not found: "
       "nosuchformat): 999 0 @nosuchformat; nothing was exported"},
      {File("none_marc.fst"), kParFileMissing,
       "Reformatting table not found: " + File("none_marc.fst") + "; nothing was exported"},
      {"none", kParFileMissing,
       "Reformatting table not found: none.fst in " + folder + ", " + env_.data() + "deposit/, " + env_.work() +
           "; nothing was exported"},
  };
  env_.app()->services.hostWarning = CaptureWarning;
  proctest::WriteFile(File("out.iso"), "earlier");
  for (const auto& c : cases) {
    for (const int format : {0, 1}) {
      g_warnings.clear();
      kavro_server_proc::KavroExportContext ex;
      ex.format = format;
      ex.fst = MakeProcText(c.fst);
      const std::string out = File(format == 0 ? "out.iso" : "out.txt");
      auto [lines, rc] = Export("books", out, ex);
      EXPECT_EQ(rc, c.code) << c.fst;
      EXPECT_EQ(lines, "OpenDB books - Done\nExport\n" + c.warning + "\nError " + std::to_string(c.code) + "\n");
      EXPECT_EQ(g_warnings, std::vector<std::string>{c.warning});
    }
  }
  EXPECT_EQ(proctest::ReadFile(File("out.iso")), "earlier");
  EXPECT_FALSE(proctest::Exists(File("out.txt")));
}

// An export to a full disk, in either format: -400, and the protocol line
// and the warning name the file and the reason; no file is left.
TEST_F(TransferTest, ExportToAFullDiskNamesTheFileAndTheReason) {
  const std::string db = Make("books");
  env_.AddRecords(db, {{{200, "one"}}, {{200, "two"}}});
  proctest::SmallDisk disk(File("full"), 64 << 10);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  disk.Fill(0);
  env_.app()->services.hostWarning = CaptureWarning;
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    g_warnings.clear();
    kavro_server_proc::KavroExportContext ex;
    ex.format = format;
    const std::string path = File("full/books.out");
    const std::string failed = "Write failed: " + path + " (" + std::strerror(ENOSPC) + ")";
    auto [lines, rc] = Export("books", path, ex);
    EXPECT_EQ(rc, kFileError);
    EXPECT_TRUE(Contains(lines, "\n" + failed + "\nError -400\n")) << lines;
    EXPECT_EQ(g_warnings, std::vector<std::string>{failed});
    EXPECT_FALSE(proctest::Exists(path));
  }
}

// ---- copying ---------------------------------------------------------------------------

TEST_F(TransferTest, CopyAppendsInMfnOrderWithFstAndFlc) {
  const std::string src = Make("src");
  const std::string dst = Make("dst", true);
  env_.AddRecords(dst, {{{200, "already"}}});
  env_.AddRecords(src, {{{200, "a"}, {300, "x"}}, {{200, "b"}, {300, "y"}}, {{200, "c"}, {300, "z"}}});
  const std::string folder = src.substr(0, src.rfind('/') + 1);
  proctest::WriteFile(folder + "dbnflc.pft", "if v200='b' then '1 no b'/ fi");
  kavro_server_proc::KavroCopyContext co;
  auto [lines, rc] = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroCopyDb(env_.app(), "src", "dst", co, out);
  });
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_TRUE(Contains(lines, "Records copied 3\nDone\n")) << lines;
  EXPECT_EQ(Read(dst, 2).fields, (Fields{{200, "a"}, {300, "x"}}));
  EXPECT_EQ(Read(dst, 3).rc, kRecordDeleted);  // the FLC rejects it: stored deleted
  EXPECT_EQ(Read(dst, 4).fields, (Fields{{200, "c"}, {300, "z"}}));
  EXPECT_EQ(Read(dst, 2).guid.size(), 38u);
  EXPECT_NE(Read(dst, 2).guid, Read(dst, 4).guid);

  // With a reformatting table only its fields are copied.
  proctest::WriteFile(folder + "only.fst", "500 0 v300\r\n");
  co.fst = MakeProcText("only");
  co.firstMfn = 3;
  ASSERT_EQ(env_.Run([&](std::ostream& out) {
              return kavro_server_proc::KavroCopyDb(env_.app(), "src", "dst", co, out);
            }).second, 0);
  EXPECT_EQ(Read(dst, 5).fields, (Fields{{500, "z"}}));

  {
    testdb::SpacePtr s = env_.Open(dst);
    ASSERT_EQ(kavro_32::KavroLockDB(s.get()), 0);
  }
  std::tie(lines, rc) = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroCopyDb(env_.app(), "src", "dst", co, out);
  });
  EXPECT_EQ(rc, kDbLocked);
  EXPECT_TRUE(Contains(lines, "Database locked dst\nError -300\n")) << lines;
  EXPECT_EQ(Next(dst), 6);
}

// ---- batch global correction --------------------------------------------------------------

TEST_F(TransferTest, GlobalWritesOnlyChangedRecords) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  for (int i = 1; i <= 10; ++i) env_.AddRecords(db, {{{200, i % 3 == 0 ? "a" : "b"}}});
  proctest::WriteFile(folder + "mark.gbl", "0\r\nADD\r\n900\r\n\r\nif v200='a' then 'x' fi\r\n\r\n");
  kavro_server_proc::KavroGlobalContext gc;
  const std::string report = File("global.txt");
  gc.protocolPath = MakeProcText(report);
  auto [lines, rc] = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroGlobal(env_.app(), "books", "mark", out, gc);
  });
  ASSERT_EQ(rc, 0) << lines;
  const std::string text = proctest::ReadFile(report);
  int successes = 0;
  for (size_t at = text.find("Record update success: books MFN "); at != std::string::npos;
       at = text.find("Record update success: books MFN ", at + 1))
    ++successes;
  EXPECT_EQ(successes, 10) << text;
  for (int mfn = 1; mfn <= 10; ++mfn) {
    const Stored s = Read(db, mfn);
    EXPECT_EQ(s.version, mfn % 3 == 0 ? 2 : 1) << mfn;
    if (mfn % 3 == 0) {
      EXPECT_EQ(s.fields, (Fields{{200, "a"}, {900, "x"}}));
    }
  }

  // A logical deletion alone is written.
  proctest::WriteFile(folder + "del.gbl", "0\r\nDELR\r\n\r\n\r\n\r\n\r\n");
  gc = {};
  gc.firstMfn = 2;
  gc.lastMfn = 2;
  ASSERT_EQ(env_.Run([&](std::ostream& out) {
              return kavro_server_proc::KavroGlobal(env_.app(), "books", "del", out, gc);
            }).second, 0);
  EXPECT_EQ(Read(db, 2).rc, kRecordDeleted);

  std::tie(lines, rc) = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroGlobal(env_.app(), "books", "nothing", out, gc);
  });
  EXPECT_EQ(rc, kNotApplicable);
  EXPECT_TRUE(Contains(lines, "Task file not found books nothing\n")) << lines;
}

TEST_F(TransferTest, GlobalFinishesRecordsMadeInAnotherDatabase) {
  const std::string db = Make("books");
  const std::string other = Make("other");
  const std::string otherFolder = other.substr(0, other.rfind('/') + 1);
  env_.AddRecords(db, {{{200, "keep"}}, {{200, "bad"}}});
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "make.gbl",
                      "0\r\nNEWMFN\r\n'other'\r\nADD\r\n200\r\n\r\nv200\r\n\r\nEND\r\n");
  proctest::WriteFile(otherFolder + "autoin.gbl", "0\r\nADD\r\n901\r\n\r\n'auto'\r\n\r\n");
  proctest::WriteFile(otherFolder + "dbnflc.pft", "if v200='bad' then '1 no'/ fi");
  kavro_server_proc::KavroGlobalContext gc;
  gc.autoin = true;
  gc.flc = true;
  gc.updateIndex = true;
  auto [lines, rc] = env_.Run([&](std::ostream& out) {
    return kavro_server_proc::KavroGlobal(env_.app(), "books", "make", out, gc);
  });
  ASSERT_EQ(rc, 0) << lines;
  EXPECT_EQ(Read(other, 1).fields, (Fields{{200, "keep"}, {901, "auto"}}));
  const Stored rejected = Read(other, 2);
  EXPECT_EQ(rejected.rc, kRecordDeleted);
  EXPECT_EQ(rejected.fields, (Fields{{200, "bad"}, {901, "auto"}}));
  EXPECT_EQ(Read(db, 1).version, 1);  // unchanged itself
}

// ---- the record file update ----------------------------------------------------------------

class UpdateTest : public TransferTest {
 protected:
  int Update(const std::string& db, bool write, bool index, const std::string& record, std::string& answer) {
    proctest::WriteFile(File("rec.txt"), record);
    std::remove(File("res.txt").c_str());
    const int rc = kavro_server_proc::KavroUpdate(env_.app(), db, write, index, File("rec.txt"), File("res.txt"));
    answer = proctest::Exists(File("res.txt")) ? proctest::ReadFile(File("res.txt")) : "<none>";
    return rc;
  }
};

TEST_F(UpdateTest, NewRecordAnswersByteForByte) {
  const std::string db = Make("books");
  std::string answer;
  ASSERT_EQ(Update("books", true, false, "0\r\n0#1\r\n200#Title", answer), 0);
  // The leader's status (current version, not actualised) with the entry's flags.
  EXPECT_EQ(answer, "2\r\n1#" + std::to_string(kavro_01::ST_LAST | kavro_01::XRF_NOTACT));
  EXPECT_EQ(Read(db, 1).fields, (Fields{{200, "Title"}}));
  // With the index switch the record is indexed and the status says so.
  ASSERT_EQ(Update("books", true, true, "0\r\n0#1\r\n200#Second#with hash", answer), 0);
  EXPECT_EQ(answer, "3\r\n2#" + std::to_string(kavro_01::ST_LAST));
  EXPECT_EQ(Read(db, 2).fields, (Fields{{200, "Second#with hash"}}));
  EXPECT_EQ(Update("books", false, false, "0\r\n200#x", answer), 0);
  EXPECT_EQ(answer, "<none>");
}

TEST_F(UpdateTest, StatusBitsVersionsAndIndexOnly) {
  const std::string db = Make("books");
  for (int i = 0; i < 12; ++i) env_.AddRecords(db, {{{200, "r" + std::to_string(i + 1)}}});
  std::string answer;
  ASSERT_EQ(Update("books", true, false, "12#1\r\n0#1\r\n200#gone", answer), 0);
  const int deleted = kavro_01::ST_LAST | kavro_01::XRF_NOTACT | kavro_01::XRF_DELETED;
  EXPECT_EQ(answer, "13\r\n12#" + std::to_string(deleted));
  EXPECT_EQ(Read(db, 12).rc, kRecordDeleted);

  // A stale version: -608 with the stored record's status and text.
  EXPECT_EQ(Update("books", true, false, "12#0\r\n0#1\r\n200#late", answer), kVersionConflict);
  EXPECT_EQ(answer, "13\r\n-608#" + std::to_string(deleted) + "\n0#2\x1E" "200#gone");

  // Only the index switch: nothing written, the index brought up to date.
  EXPECT_EQ(Update("books", false, true, "5\r\n200#ignored", answer), 0);
  EXPECT_EQ(Read(db, 5).version, 1);
  testdb::SpacePtr s = env_.Open(db);
  char term[256] = "R5";
  EXPECT_EQ(kavro_32::Kavrofind(s.get(), term), 0);
}

TEST_F(UpdateTest, ChangedDocumentNameInAPlusDatabaseAsksForExtraction) {
  const std::string db = Make("books", true);
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  proctest::WriteFile(folder + "a.pdf", "%PDF-1.4");
  proctest::WriteFile(folder + "b.pdf", "%PDF-1.4");
  std::string answer;
  ASSERT_EQ(Update("books", true, false, "0\r\n0#1\r\n955#^Aa.pdf", answer), 0);
  EXPECT_NE(std::stoi(answer.substr(answer.find('#') + 1)) & 0x100, 0) << answer;
  // Mark it actualised, as the extraction would.
  {
    testdb::SpacePtr s = env_.Open(db);
    ASSERT_EQ(kavro_32::KavroSetFullTextActualizedBitTime(s.get(), 1, true, 5), 0);
  }
  const std::string guid = Read(db, 1).guid;
  ASSERT_EQ(Update("books", true, false, "1#0\r\n0#1\r\n955#^AA.PDF\r\n2147483647#" + guid, answer), 0);
  EXPECT_EQ(std::stoi(answer.substr(answer.find('#') + 1)) & 0x100, 0) << answer;
  ASSERT_EQ(Update("books", true, false, "1#0\r\n0#2\r\n955#^Ab.pdf\r\n2147483647#" + guid, answer), 0);
  EXPECT_NE(std::stoi(answer.substr(answer.find('#') + 1)) & 0x100, 0) << answer;
}

TEST_F(UpdateTest, AutoinRecordTextAndRedirectSwitchesPutBack) {
  const std::string db = Make("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  proctest::WriteFile(folder + "autoin.gbl", "0\r\nADD\r\n901\r\n\r\n'auto'\r\n\r\n");
  env_.app()->mainIni->Put("REDIRECT", "FLC_GLOBAL", "0");
  std::string answer;
  ASSERT_EQ(Update("books", true, false, "0\r\n0#1\r\n200#Title", answer), 0);
  EXPECT_EQ(answer, "2\r\n1#" + std::to_string(kavro_01::ST_LAST | kavro_01::XRF_NOTACT) +
                        "\n0#1\x1E" "200#Title\x1E" "901#auto");
  EXPECT_EQ(env_.app()->mainIni->Get("REDIRECT", "FLC_GLOBAL", "?"), "0");
  EXPECT_EQ(env_.app()->mainIni->Get("REDIRECT", "IFUPDATE_GLOBAL", "?"), "1");
}

}  // namespace
