// The MARC export read by other MARC readers: yaz-marcdump validates it and
// Perl's MARC::Record reads every tag, indicator and subfield back; an ISO
// file that yaz-marcdump makes from MARCXML imports field for field.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_context.h"
#include "fields.h"
#include "procedures.h"
#include "record_index.h"
#include "record_read.h"
#include "testutil/ProcEnv.h"

namespace {

using kavro_server_proc::MakeProcText;
using testdb::Fields;

// Exchanges MARC data with outside tools run through the shell, in both directions. The export
// test builds records together with the text a foreign reader should print for them, exports them,
// and compares what the tools say. This script is that reader: it prints a data field as tag,
// indicators and "^"-marked subfields, the form in which the database stores it, and sends
// warnings to standard output, where the test looks for them. The import test starts from XML,
// lets yaz-marcdump make the ISO file, and reads the imported record back. A test whose tools are
// not installed is skipped.
const char* const kPerlReader = R"PL(
use strict; use warnings;
use MARC::Batch;
binmode STDOUT, ':utf8';
local $SIG{__WARN__} = sub { print "WARN $_[0]"; };
my $batch = MARC::Batch->new('USMARC', $ARGV[0]);
$batch->strict_on(); $batch->warnings_on();
while (my $r = $batch->next) {
  print "WARN $_\n" for $r->warnings();
  for my $f ($r->fields) {
    if ($f->is_control_field) { print $f->tag, " ", $f->data, "\n"; next; }
    print $f->tag, " ", $f->indicator(1), $f->indicator(2);
    print "^", $_->[0], $_->[1] for $f->subfields;
    print "\n";
  }
  print "END\n";
}
)PL";

bool Have(const char* command) { return std::system(command) == 0; }

// Returns what the command prints, or an empty string when it cannot be started. Its exit status
// is dropped, so callers add "2>&1" to have error messages land in the text they check.
std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    ::pclose(p);
  }
  return output;
}

class TransferPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recif::InstallIndexServices(); }
  std::string File(const std::string& name) const { return env_.exec() + name; }

  proctest::ProcEnv env_;
};

TEST_F(TransferPeersTest, MarcExportReadsCleanInYazAndPerl) {
  if (!Have("command -v yaz-marcdump >/dev/null 2>&1")) GTEST_SKIP() << "yaz-marcdump not installed";
  if (!Have("perl -MMARC::Batch -e1 >/dev/null 2>&1")) GTEST_SKIP() << "MARC::Record not installed";
  const std::string db = env_.MakeDb("books");
  const std::string folder = db.substr(0, db.rfind('/') + 1);
  // Words of one-byte and two-byte characters mixed, so lengths counted in characters instead of
  // bytes would give a wrong directory.
  const std::vector<std::string> words = {"\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0", "\xD0\xBC\xD0\xB8\xD1\x80",
                                          "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0", "Tolstoy", "\xC3\xA9t\xC3\xA9"};
  std::vector<Fields> records;
  std::string expected;
  for (int i = 1; i <= 2000; ++i) {
    const std::string w = words[i % words.size()];
    Fields f = {{1, "kv" + std::to_string(100000 + i)},
                {8, "261214s2026    ru            000 0 rus d"},
                {100, "1 ^a" + w + ", " + words[(i + 1) % words.size()]},
                {245, "10^a" + w + " " + std::to_string(i) + "^b" + words[(i + 2) % words.size()]},
                {500, "  ^anote one^anote two"},
                {650, " 0^a" + w + "^xHistory^xFiction"}};
    if (i % 3 == 0) f.push_back({650, " 7^a" + words[(i + 3) % words.size()]});
    // Built before field 999 is added, because 999 only supplies leader bytes and is not exported
    // as a field. Tags are padded to three digits: record 1 gives "001 kv100001", and its 245 ends
    // in " 1^bTolstoy".
    for (const auto& [tag, value] : f) {
      char t[8];
      std::snprintf(t, sizeof t, "%03d", tag);
      expected += std::string(t) + " " + value + "\n";
    }
    expected += "END\n";
    // Each seventh record, as one made in the catalogue, gives no leader
    // bytes: the export gives it MARC 21's usual ones.
    if (i % 7 != 0) f.push_back({999, "nam a i "});
    records.push_back(f);
  }
  env_.AddRecords(db, records);
  // The brackets and the slash in the 650 line put each occurrence on a line of its own, so the
  // second 650 of every third record stays a separate field. The 999 line feeds leader bytes 5-9
  // and 17-19.
  proctest::WriteFile(folder + "x_marc.fst",
                      "1 0 v1\r\n8 0 v8\r\n100 0 v100\r\n245 0 v245\r\n500 0 v500\r\n650 0 (v650/)\r\n999 0 v999\r\n");
  kavro_server_proc::KavroExportContext ex;
  ex.format = 0;
  ex.fst = MakeProcText("x_marc");
  auto [lines, rc] = env_.Run([&](std::ostream& o) {
    return kavro_server_proc::KavroExport(env_.app(), "books", File("out.mrc"), ex, o);
  });
  ASSERT_EQ(rc, 0) << lines;
  // 2000 / 7 gives 285 records without a 999, and the notice names the first five of them.
  ASSERT_NE(lines.find("Records exported 2000\nRecords with default leader bytes 285 (no letter, digit or blank of "
                       "their own for some of bytes 5-9 and 17-19): MFN 7, 14, 21, 28, 35, ...\n"),
            std::string::npos)
      << lines;

  // yaz-marcdump reports what it finds wrong as "<!-- ... -->" lines.
  const std::string yaz = RunCommand("yaz-marcdump -v " + File("out.mrc") + " 2>&1");
  // The first letters are left off so that "Warning" and "warning", "Error" and "error" all match.
  for (const char* bad : {"<!--", "arning", "rror"}) EXPECT_EQ(yaz.find(bad), std::string::npos) << bad;
  // Every leader it reads holds values MARC 21 defines at bytes 5-9 and
  // 17-19.
  std::istringstream dump(yaz);
  int leaders = 0;
  for (std::string line; std::getline(dump, line);) {
    // True when five digits stand from that place on; a line that is digits to its end gives npos,
    // which also passes.
    auto digits = [&](size_t at) { return line.find_first_not_of("0123456789", at) >= at + 5; };
    // Picks the leaders out of the dump by their shape: 24 characters, with a length at 0, a base
    // address at 12 and "4500" at 20. The size is tested first, since compare would throw on a
    // line shorter than 20.
    if (line.size() != 24 || !digits(0) || !digits(12) || line.compare(20, 4, "4500") != 0) continue;
    ++leaders;
    const std::pair<size_t, const char*> allowed[] = {{5, "acdnp"}, {6, "acdefgijkmoprt"}, {7, "abcdims"}, {8, " a"},
                                                      {9, " a"},    {17, " 1234578uz"},     {18, " acinu"},  {19, " abc"}};
    for (const auto& [at, values] : allowed)
      EXPECT_NE(std::string(values).find(line[at]), std::string::npos) << "byte " << at << " of " << line;
  }
  // Guards the loop above, which would pass without checking anything if no line looked like a
  // leader.
  EXPECT_EQ(leaders, 2000);
  EXPECT_NE(yaz.find("245 10 $a " + words[1] + " 1 $b"), std::string::npos) << yaz.substr(0, 600);
  EXPECT_NE(yaz.find("001 kv102000"), std::string::npos);

  proctest::WriteFile(File("read.pl"), kPerlReader);
  const std::string perl = RunCommand("perl " + File("read.pl") + " " + File("out.mrc") + " 2>&1");
  EXPECT_EQ(perl.find("WARN"), std::string::npos) << perl.substr(0, 600);
  // Compares all 2000 records at once, so a lost, added or reordered field or subfield shows as
  // well as a changed value.
  EXPECT_EQ(perl, expected);
}

TEST_F(TransferPeersTest, MarcXmlThroughYazImportsFieldForField) {
  if (!Have("command -v yaz-marcdump >/dev/null 2>&1")) GTEST_SKIP() << "yaz-marcdump not installed";
  const std::string db = env_.MakeDb("books");
  // This table line copies every field of the input record as it is.
  proctest::WriteFile(db.substr(0, db.rfind('/') + 1) + "in_marc.fst", "0 0 '*'\r\n");
  proctest::WriteFile(File("in.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<collection xmlns=\"http://www.loc.gov/MARC21/slim\"><record>"
                      "<leader>00000nam a2200000 i 4500</leader>"
                      "<controlfield tag=\"001\">kv-7</controlfield>"
                      "<datafield tag=\"245\" ind1=\"1\" ind2=\"0\">"
                      "<subfield code=\"a\">"
                      "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80</subfield>"
                      "<subfield code=\"b\">\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD</subfield>"
                      "</datafield></record></collection>\n");
  ASSERT_EQ(std::system(("yaz-marcdump -i marcxml -o marc " + File("in.xml") + " > " + File("in.mrc")).c_str()), 0);
  const std::string iso = proctest::ReadFile(File("in.mrc"));
  // More than a bare leader of 24 bytes must be there, as the last check takes those bytes from
  // this file.
  ASSERT_GT(iso.size(), 24u);
  kavro_server_proc::KavroImportContext im;
  im.format = 0;
  im.fst = MakeProcText("in_marc");
  auto [lines, rc] = env_.Run([&](std::ostream& o) {
    return kavro_server_proc::KavroImport(env_.app(), "books", File("in.mrc"), im, o);
  });
  ASSERT_EQ(rc, 0) << lines;
  testdb::SpacePtr s = env_.Open(db);
  ASSERT_EQ(kavro_32::KavroRecord(s.get(), 0, 1), 0);
  // The marks 0x1F come back as "^" and the leader as field 1000. It is compared with the ISO file
  // and not with the XML, whose leader has zeros where the ISO record carries its real length and
  // base address.
  EXPECT_EQ(testdb::ShelfFields(s.get(), 0),
            (Fields{{1, "kv-7"},
                    {245, "10^a\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80^b"
                          "\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD"},
                    {1000, iso.substr(0, 24)}}));
}

}  // namespace
