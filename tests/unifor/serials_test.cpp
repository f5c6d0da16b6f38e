// Holdings statements of serials: 'U' cumulates, 'V' expands (month names by
// the record's language), 'W' tests membership; and a Python model of the
// three on random lists of numbers and ranges.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

std::string Cp1251(const std::string& utf8Lines);

class SerialsTest : public FolderTest {
 protected:
  static void SetUpTestSuite() {
    FolderTest::SetUpTestSuite();
    InstallServices();
    MakeDb(root(), "serials");
    const std::string folder = root() + "/serials/";
    // Pairs of a language code and its month file; "deu" has no file line.
    WriteFile(folder + "jzmnth.mnu", "eng\r\nengmonth.mnu\r\nrus\r\nrusmonth.mnu\r\ndeu");
    WriteFile(folder + "engmonth.mnu",
              "January\r\nFebruary\r\nMarch\r\nApril\r\nMay\r\nJune\r\nJuly\r\nAugust\r\nSeptember\r\n"
              "October\r\nNovember\r\nDecember\r\n");
    // Month files are CP1251.
    WriteFile(folder + "rusmonth.mnu", Cp1251("Январь\r\nФевраль\r\nМарт\r\nАпрель\r\n"));
  }
  void SetUp() override {
    ClearLog();
    app_ = LocalApp(root());
    space_ = OpenDb(app_.get(), root(), "serials");
    Language("");
  }
  // The record in shelf 0: field 101 holds the language ("" none).
  void Language(const std::string& language) {
    kavro_32::Kavronewrec(space(), 0);
    if (!language.empty()) kavro_32::Kavrofldadd(space(), 0, 101, 0, language.c_str());
  }
  std::string Text(const std::string& arg) {
    const Result r = Call(space(), arg);
    EXPECT_EQ(r.code, 0) << arg;
    return r.text;
  }

  kavro_01::TKavroSpace* space() { return space_.get(); }

  AppPtr app_;
  SpacePtr space_;
};

std::string Cp1251(const std::string& utf8Lines) {
  // The few Cyrillic letters the month file holds.
  static const std::vector<std::pair<std::string, char>> letters = {
      {"Я", '\xDF'}, {"н", '\xED'}, {"в", '\xE2'}, {"а", '\xE0'}, {"р", '\xF0'}, {"ь", '\xFC'}, {"Ф", '\xD4'},
      {"е", '\xE5'}, {"л", '\xEB'}, {"М", '\xCC'}, {"т", '\xF2'}, {"А", '\xC0'}, {"п", '\xEF'}};
  std::string out;
  for (size_t i = 0; i < utf8Lines.size();) {
    bool done = false;
    for (const auto& [utf8, byte] : letters) {
      if (utf8Lines.compare(i, utf8.size(), utf8) == 0) {
        out += byte;
        i += utf8.size();
        done = true;
        break;
      }
    }
    if (!done) out += utf8Lines[i++];
  }
  return out;
}

TEST_F(SerialsTest, CumulationAndDecumulation) {
  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {
      // 'U': runs of three numbers or more, joins and merges.
      {"U1,2,3,5,7,8,9,10", "1-3,5,7-10"},
      {"U3,1,2", "1-3"},
      {"U1,2", "1,2"},
      {"U1,1,2,3", "1-3"},
      {"U1;2,3", "1-3"},
      {"U,,1,,", "1"},
      {"U", ""},
      {"U1-3,4", "1-4"},
      {"U0,1-3", "0-3"},
      {"U1-5,3", "1-5"},
      {"U5,1-3,4", "1-5"},
      {"U1-5,3-8", "1-8"},
      {"U1-3,4-6", "1-6"},
      {"U1-3,5-7", "1-3,5-7"},
      {"U2-4,1-5", "1-5"},
      {"U3 - 7,8", "3-8"},
      {"UN1,N2,N3", "N1-N3"},
      {"Un1,N2,n3", "n1-n3"},
      {"U1a,2a,3a", "1a-3a"},
      {"UVol 1,Vol 2,Vol 3", "Vol 1-3"},
      {"UN5,N1-N3", "N5,N1-N3"},
      {"UN4,N1-N3", "N1-N4"},
      {"U5a-7", "5a-7"},
      {"U1-2-3,x", "1-2-3,x"},
      {"u1,2,3", "1-3"},
      // Numbers from 9999998 up stay as written.
      {"U10000000,1", "1,10000000"},
      {"U9999998,9999997,9999996,9999995", "9999995-9999997,9999998"},
      {"U1-10000000,5", "5,1-10000000"},
      // 'V': ranges into single issues.
      {"V1-3", "1,2,3"},
      {"V5,1-3", "1,2,3,5"},
      {"V1,1-3", "1,2,3"},
      {"VN1-3", "N1,N2,N3"},
      {"VN1-N3", "N1,N2,N3"},
      {"V1a-3a", "1a,2a,3a"},
      {"V1998 N1-N3", "1998 N1,1998 N2,1998 N3"},
      {"Vvol 3-5", "vol 3,vol 4,vol 5"},
      {"Vvol A1a-A3a", "vol A1a,vol A2a,vol A3a"},
      {"V3-1", "3-1"},
      {"VN1-M3", "N1-M3"},
      {"VN1a-N3b", "N1a-N3b"},
      {"VN1a-N2a,N5b-N6b", "N1a,N2a,N5b,N6b"},
      {"VN3,5,N1,7", "N1,5,7,N3"},
      {"v2-3", "2,3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;
}

TEST_F(SerialsTest, ExpansionStopsAt501ItemsAndSaysSo) {
  std::string all;
  for (int n = 1; n <= 501; ++n) all += (n > 1 ? "," : "") + std::to_string(n);
  EXPECT_EQ(Text("V1-1000"), all);
  EXPECT_EQ(LogCount("holdings expanded up to the limit of 501 items &uf(V1-1000) db serials"), 1);
  // A range that can no longer be expanded stays as it was written.
  EXPECT_EQ(Text("V1-1000,2000-2002"), all + ",2000-2002");
  EXPECT_EQ(Text("V1-3"), "1,2,3");
  EXPECT_EQ(LogCount("holdings expanded"), 2);
}

TEST_F(SerialsTest, MonthNamesByTheRecordsLanguage) {
  EXPECT_EQ(Text("UJan,feb,MAR"), "Jan,feb,MAR");
  EXPECT_EQ(Text("VJan-Mar"), "Jan-Mar");
  Language("eng");
  EXPECT_EQ(Text("UJan,feb,MAR"), "January-March");
  EXPECT_EQ(Text("UMar,Jan,feb,May"), "January-March,May");
  EXPECT_EQ(Text("VJan-Mar"), "January,February,March");
  EXPECT_EQ(Text("VMay"), "May");
  EXPECT_EQ(Text("UJan-Feb,Mar"), "January-March");
  // The language is matched in any case; the names are CP1251 in the file.
  Language("RUS");
  EXPECT_EQ(Text("UЯнв,фев,МАР"), "Январь-Март");
  EXPECT_EQ(Text("VФев-Апр"), "Февраль,Март,Апрель");
  Language("eng");
  EXPECT_EQ(Text("UJan,feb,MAR"), "January-March");
  // A file-name line is no language; a code without a file line has none.
  for (const char* language : {"engmonth.mnu", "deu", "fra"}) {
    Language(language);
    EXPECT_EQ(Text("UJan,feb,MAR"), "Jan,feb,MAR") << language;
  }
}

TEST_F(SerialsTest, Membership) {
  struct Case {
    const char* arg;
    const char* text;
  } cases[] = {
      {"W5,1-10", "1"},    {"W11,1-10", "0"},     {"W5,1,3-4,5", "1"},   {"W5", "0"},
      {"WN5,N1-N9", "1"},  {"Wn5,n1-n9", "1"},    {"W5,N1-N9", "0"},     {"WN5,N1-M9", "0"},
      {"W5,9-1", "0"},     {"W5,5-5", "1"},       {"W05,1-10", "0"},     {"W5,01-10", "1"},
      {"W 5,1-10", "0"},   {"W5,1 - 10", "1"},    {"W5,1a-10a", "0"},    {"WA,A-A", "1"},
      {"WP8,P7-P9,,X", "1"}, {"WX,P7-P9,,X", "1"}, {"WP8,P007-P009", "1"}, {"WP007,P007-P009", "0"},
      {"W9-1,9-1", "1"},   {"W1999999999,1-2000000000", "1"},            {"W2000000001,1-2000000000", "0"},
      {"W,", "1"},         {"W,5", "0"},          {"W3,1-3000000000", "0"}, {"W1-3000000000,1-3000000000", "1"},
      {"w5,1-10", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A random list of numbers, ranges (some reversed, some with blanks around
// the dash), large numbers and items that are neither. The model expands the
// lists of 'W' item by item: they get no range of ten million issues.
std::string RandomList(std::mt19937& rng, bool membership) {
  auto number = [&] { return std::to_string(rng() % 40); };
  std::string list;
  const int items = static_cast<int>(rng() % 12);
  for (int i = 0; i < items; ++i) {
    if (i > 0) list += rng() % 5 == 0 ? ";" : ",";
    switch (rng() % 12) {
      case 0: case 1: case 2: case 3: list += number(); break;
      case 4: list += " " + number() + " "; break;
      case 5: case 6: list += number() + "-" + number(); break;
      case 7: list += number() + " - " + number(); break;
      case 8: list += std::to_string(9999990 + rng() % 20); break;
      case 9: list += rng() % 2 && !membership ? "1-10000000" : "0" + number(); break;
      case 10: list += std::string(rng() % 2 ? "x" : "1-2-3"); break;
      default: list += rng() % 2 ? "" : "1-" + std::to_string(400 + rng() % 300); break;
    }
  }
  return list;
}

TEST_F(SerialsTest, MatchesThePythonModel) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  std::mt19937 rng(20260115);
  std::vector<std::string> args;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    const char code = "UVW"[i % 3];
    std::string rest = RandomList(rng, code == 'W');
    if (code == 'W') rest = (rng() % 3 == 0 ? std::string(" ") : "") + std::to_string(rng() % 45) + "," + rest;
    args.push_back(std::string(1, code) + rest);
    // An empty statement travels as "-".
    input += std::string(1, code) + " " + (rest.empty() ? "-" : Hex(rest)) + "\n";
  }
  WriteFile(dir.path() + "/in", input);
  const std::string command = std::string("python3 ") + KAVRO_UNIFOR_MODEL + " " + dir.path() + "/in";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream expected(output);
  int mismatches = 0;
  for (const std::string& arg : args) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    const std::string want = line == "-" ? "" : FromHex(line);
    const std::string got = Text(arg);
    if (got != want && ++mismatches <= 20) ADD_FAILURE() << arg << "\n  got    " << got << "\n  wanted " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
