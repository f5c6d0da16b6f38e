// CSV conversion checked against Python's csv module (";", strict,
// "utf-8-sig"), with the conversion's own rules applied to the module's
// rows: a line ending in ";" continues its row, empty lines are skipped and
// line ends inside quotes become CR LF.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "procedures.h"
#include "testutil/ProcEnv.h"

namespace {

const char* const kOracle = R"PY(
import csv, sys
src, dst = sys.argv[1], sys.argv[2]
raw = open(src, 'rb').read().decode('utf-8-sig')
lines = raw.splitlines(True)
out = []
try:
    reader = csv.reader(open(src, newline='', encoding='utf-8-sig'), delimiter=';', strict=True)
    pending = None
    for row in reader:
        if not row:
            continue
        last = lines[reader.line_num - 1].rstrip('\r\n')
        cont = last.endswith(';') and row[-1] == ''
        if cont:
            row = row[:-1]
        pending = row if pending is None else pending + row
        if not cont:
            out.append(pending)
            pending = None
    if pending is not None:
        out.append(pending)
except csv.Error:
    sys.exit(3)
with open(dst, 'wb') as f:
    for row in out:
        for k, v in enumerate(row):
            v = v.replace('\r\n', '\n').replace('\n', '\r\n')
            f.write(('#%d: %s\r\n' % (k + 1, v)).encode('utf-8'))
        f.write(b'*****\r\n')
)PY";

class CsvConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { proctest::WriteFile(Path("oracle.py"), kOracle); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  // Converts the bytes with CSVtoTXT; ok tells whether it succeeded.
  std::string Convert(const std::string& csv, bool& ok) {
    proctest::WriteFile(Path("in.csv"), csv);
    std::remove(Path("out.txt").c_str());
    ok = CSVtoTXT(nullptr, Path("in.csv"), Path("out.txt"));
    return proctest::Exists(Path("out.txt")) ? proctest::ReadFile(Path("out.txt")) : "";
  }
  // The oracle's text; ok false when Python refuses the file.
  std::string Oracle(const std::string& csv, bool& ok) {
    proctest::WriteFile(Path("in.csv"), csv);
    const std::string cmd = "python3 " + Path("oracle.py") + " " + Path("in.csv") + " " + Path("oracle.txt");
    const int status = std::system(cmd.c_str());
    ok = status == 0;
    return ok ? proctest::ReadFile(Path("oracle.txt")) : "";
  }
  void ExpectAgrees(const std::string& csv) {
    bool oracleOk = false;
    const std::string expected = Oracle(csv, oracleOk);
    bool ok = false;
    const std::string got = Convert(csv, ok);
    EXPECT_EQ(ok, oracleOk) << csv;
    EXPECT_EQ(got, expected) << csv;
  }

  testutil::TempDir dir_;
};

TEST_F(CsvConvertTest, GoldenRow) {
  bool ok = false;
  EXPECT_EQ(Convert("a;;\"x;\"\"y\"\"\"\n", ok), "#1: a\r\n#2: \r\n#3: x;\"y\"\r\n*****\r\n");
  EXPECT_TRUE(ok);
}

TEST_F(CsvConvertTest, AgreesWithPythonOnTheCases) {
  const char* const cases[] = {
      "a;b;c\n",
      "\"x;y\";z\n",                        // ";" inside quotes
      "\"say \"\"hi\"\"\";\"\"\"\"\n",      // doubled quotes
      "\"one\ntwo\";b\nnext\n",             // a value over two lines (LF)
      "\"one\r\ntwo\r\nthree\";b\r\nc\r\n",  // over three lines (CR LF)
      "\xEF\xBB\xBF" "a;b\n",               // UTF-8 byte-order mark
      ";;\n;x\n",                           // empty values
      "  lead; x \n",                       // leading blanks kept
      "a;b\nlast",                          // last line without LF
      "",                                   // empty file
      "a;b;\nc;d\n",                        // a line ending in ";" continues the row
      "a;\n\n\nb\n",                        // empty lines skipped, also inside a continued row
      "\"q\";\nr\n",                        // continuation after a quoted value
      "\"a\nb\n\nc\"\n",                    // an empty line inside quotes belongs to the value
      "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0;\"\xD1\x82\xD0\xBE\xD0\xBC\"\n",
      "\"a\"b;c\n",                         // closing quote followed by a letter: malformed
      "\"open;never closed\n",              // quote open at the end of the file
  };
  for (const char* c : cases) ExpectAgrees(c);
}

TEST_F(CsvConvertTest, MalformedRowConvertsNothing) {
  bool ok = true;
  Convert("a;b\nc;d\n\"e\"x;f\ng\n", ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(proctest::Exists(Path("out.txt")));
}

TEST_F(CsvConvertTest, RandomRowsAgreeWithPython) {
  std::mt19937 rng(20261214);
  const std::vector<std::string> pieces = {"a", "b", " ", ";", "\"", "\n", "\xD0\x96", "x y", "0", "\"\"", ";;"};
  std::string csv;
  for (int row = 0; row < 2000; ++row) {
    const int values = 1 + static_cast<int>(rng() % 6);
    for (int v = 0; v < values; ++v) {
      std::string value;
      const int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) value += pieces[rng() % pieces.size()];
      const bool quote = value.find_first_of(";\"\n") != std::string::npos || rng() % 4 == 0;
      if (v > 0) csv += ';';
      if (!quote) {
        csv += value;
        continue;
      }
      csv += '"';
      for (char c : value) csv += c == '"' ? std::string("\"\"") : std::string(1, c);
      csv += '"';
    }
    csv += rng() % 2 ? "\r\n" : "\n";
  }
  ExpectAgrees(csv);
}

TEST_F(CsvConvertTest, RowReaderReadsOneRowAtATime) {
  std::istringstream in("a;\"b\nc\"\nd\n");
  std::vector<std::string> values{"stale"};
  ASSERT_TRUE(CSVStringToStringList(nullptr, in, values));
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b\r\nc"}));
  ASSERT_TRUE(CSVStringToStringList(nullptr, in, values));
  EXPECT_EQ(values, (std::vector<std::string>{"d"}));
  EXPECT_FALSE(CSVStringToStringList(nullptr, in, values));
  EXPECT_TRUE(values.empty());
}

}  // namespace
