// Configuration entry points of the formatter: folders, character tables
// read from table files, the main ini's limits, and the static tables.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "testutil/PftFixture.h"

namespace {

// Spot checks at chosen indexes, enough to notice an entry inserted or dropped before them. In rim
// the index is the number itself, so 4 gives IV and 0 gives an empty string.
TEST(PftStaticTablesTest, HoldTheirEntries) {
  EXPECT_STREQ(fmt_64::rim[0], "");
  EXPECT_STREQ(fmt_64::rim[4], "IV");
  EXPECT_STREQ(fmt_64::rim[15], "XV");
  EXPECT_STREQ(fmt_64::trtab0[6], "zh");
  EXPECT_STREQ(fmt_64::trtab0[25], "shch");
  EXPECT_STREQ(fmt_64::trtab0[31], "ia");
  EXPECT_STREQ(fmt_64::RomeDigits[12], "M");
  EXPECT_EQ(fmt_64::ArabicNumbers[11], 900);
  EXPECT_STREQ(fmt_64::COLORLIST[2], "#0000FF");
  EXPECT_STREQ(fmt_64::COLORLIST[16], "#C0C0C0");
  const std::string table = fmt_64::COLORTBL;
  // rfind with start position 0 can only match at the beginning, which makes this a prefix test.
  EXPECT_EQ(table.rfind("{\\colortbl;\\red0\\green0\\blue0;", 0), 0u);
  // The expected tail is 26 characters long, closing brace included; a change to the last colour
  // must change this number too.
  EXPECT_EQ(table.substr(table.size() - 26), "\\red192\\green192\\blue192;}");
  size_t colours = 0;
  for (size_t p = table.find("\\red"); p != std::string::npos; p = table.find("\\red", p + 1)) ++colours;
  // The semicolon straight after colortbl is the empty entry 0, so the sixteen colours take
  // numbers 1 to 16. Number 16 is 192,192,192, the same as #C0C0C0 in COLORLIST[16].
  EXPECT_EQ(colours, 16u);
}

TEST(PftFoldersTest, EmptyTextLeavesNoFolder) {
  pfttest::AppPtr ctx = pfttest::MakeApp();
  fmt_64::kavro_init_DataPath(ctx.get(), "/data/");
  EXPECT_EQ(fmt_64::GetDataPath(ctx.get()), "/data/");
  fmt_64::kavro_init_DataPath(ctx.get(), "");
  // An empty text drops the earlier folder and leaves a null pointer; the getter turns that null
  // into an empty string, so code reading the field directly has to expect null.
  EXPECT_EQ(ctx->dataPath, nullptr);
  EXPECT_EQ(fmt_64::GetDataPath(ctx.get()), "");
  fmt_64::kavro_init_ExecDir(ctx.get(), "/opt/app/");
  fmt_64::kavro_init_DepositPath(ctx.get(), "/opt/deposit/");
  EXPECT_EQ(fmt_64::GetExecDir(ctx.get()), "/opt/app/");
  EXPECT_EQ(fmt_64::GetDepositPath(ctx.get()), "/opt/deposit/");
}

class PftTableFileTest : public ::testing::Test {
 protected:
  // Writes name.tab but returns the path without the extension, because the loader adds ".tab" to
  // the name it is given.
  std::string Table(const std::string& name, const std::string& text) {
    pfttest::WriteFile(dir_.file(name + ".tab"), text);
    return dir_.file(name);
  }
  testutil::TempDir dir_;
};

TEST_F(PftTableFileTest, ReadsDecimalEntries) {
  // Left uninitialised on purpose of the check below: e[3] can only be relied on to be 0 if
  // parse_tab clears the entries the file does not fill.
  int e[256];
  EXPECT_TRUE(fmt_64::parse_tab(Table("spaces", "65 66 67").c_str(), e));
  EXPECT_EQ(e[0], 65);
  EXPECT_EQ(e[1], 66);
  EXPECT_EQ(e[2], 67);
  EXPECT_EQ(e[3], 0);

  EXPECT_TRUE(fmt_64::parse_tab(Table("double", "65  66").c_str(), e));
  EXPECT_EQ(e[1], 0) << "two separators in a row store a 0";
  EXPECT_EQ(e[2], 66);

  // CR LF ends one entry, so a file of CR LF lines loads every value.
  std::string lines;
  // If CR and LF each ended an entry, a 0 would follow every value and the 256 places would be
  // used up halfway through the file.
  for (int c = 0; c < 256; ++c) lines += std::to_string(c) + "\r\n";
  EXPECT_TRUE(fmt_64::parse_tab(Table("crlf", lines).c_str(), e));
  for (int c = 0; c < 256; ++c) ASSERT_EQ(e[c], c) << c;

  EXPECT_FALSE(fmt_64::parse_tab(dir_.file("missing").c_str(), e));
  EXPECT_FALSE(fmt_64::parse_tab("", e));
  EXPECT_EQ(e[0], 0);
}

TEST(PftInitTabTest, CompactsEntriesFromOneTo255) {
  unsigned char table[256];
  // The filler 7 tells bytes that init_tab wrote from bytes it left alone.
  std::memset(table, 7, sizeof table);
  // 0 and 300 lie outside 1 to 255 and are skipped without leaving a gap, so 66 and 67 land at
  // indexes 0 and 1.
  int e[256] = {0, 66, 300, 67};
  EXPECT_TRUE(fmt_64::init_tab(e, table));
  EXPECT_EQ(table[0], 66);
  EXPECT_EQ(table[1], 67);
  EXPECT_EQ(table[2], 7) << "entries after the copied ones keep their bytes";
  int none[256] = {};
  EXPECT_FALSE(fmt_64::init_tab(none, table));
  // With no usable entry the call returns false, yet it still changes the table: the first byte
  // was 66 and is now 0.
  EXPECT_EQ(table[0], 0);
}

TEST_F(PftTableFileTest, BuiltInTablesWithoutFiles) {
  pfttest::AppPtr ctx = pfttest::MakeApp();
  fmt_64::kavro_uatab_init(ctx.get(), nullptr, nullptr, nullptr, "/opt/app/", "/data/");
  // The tables have no place for byte 0: the entry for byte b sits at index b - 1, so 'A' (65) is
  // read at index 64, and index 255 belongs to no byte.
  auto at = [](unsigned char* table, int byte) { return table[byte - 1]; };
  EXPECT_EQ(at(ctx->alphaTab, 'A'), 1);
  EXPECT_EQ(at(ctx->alphaTab, 'z'), 1);
  EXPECT_EQ(at(ctx->alphaTab, '5'), 0);
  EXPECT_EQ(at(ctx->alphaTab, 200), 1);
  EXPECT_EQ(at(ctx->ucTab, 'a'), 'A');
  EXPECT_EQ(ctx->ucTab[255], 0);
  EXPECT_EQ(at(ctx->lcTab, 'Q'), 'q');
  // 0xC0 to 0xE0 and 0xA8 to 0xB8 are the CP1251 pairs А/а and Ё/ё.
  EXPECT_EQ(at(ctx->lcTab, 0xC0), 0xE0);
  EXPECT_EQ(at(ctx->lcTab, 0xA8), 0xB8);
  EXPECT_EQ(at(ctx->lcTab, 29), 28);
  EXPECT_EQ(at(ctx->lcTab, 0x85), 0xA5);
  EXPECT_EQ(fmt_64::GetExecDir(ctx.get()), "/opt/app/");
  EXPECT_EQ(fmt_64::GetDataPath(ctx.get()), "/data/");
}

TEST_F(PftTableFileTest, TablesFromFiles) {
  pfttest::AppPtr ctx = pfttest::MakeApp();
  // Filled with 9 so that the last check can show that a short file replaces only the leading
  // bytes and the rest of the table stays.
  std::memset(ctx->ucTab, 9, sizeof ctx->ucTab);
  const std::string alpha = Table("alpha", "48\r\n49\r\n");
  const std::string upper = Table("upper", "66 67");
  fmt_64::kavro_uatab_init(ctx.get(), upper.c_str(), nullptr, alpha.c_str(), nullptr, nullptr);
  // The alphabet file is a list of letters, not a table by position: the value 48 sets the entry
  // of byte 48, at index 47, to 1. The upper-case file is copied by position instead, so its first
  // value becomes ucTab[0].
  EXPECT_EQ(ctx->alphaTab['0' - 1], 1);
  EXPECT_EQ(ctx->alphaTab['1' - 1], 1);
  EXPECT_EQ(ctx->alphaTab['A' - 1], 0) << "with a file only the listed bytes and 128..255 are letters";
  EXPECT_EQ(ctx->alphaTab[200 - 1], 1);
  EXPECT_EQ(ctx->ucTab[0], 66);
  EXPECT_EQ(ctx->ucTab[1], 67);
  EXPECT_EQ(ctx->ucTab[2], 9);
}

TEST(PftMainIniTest, LimitsFromTheMainSection) {
  testutil::TempDir dir;
  pfttest::AppPtr ctx = pfttest::MakeApp();
  pfttest::WriteFile(dir.file("main.ini"), "[MAIN]\r\nMAXCYCLE=7\r\nGUID_OPTION=1\r\nMAXDOCSEARCH=20\r\n");
  fmt_64::kavro_MainIni_Init(ctx.get(), dir.file("main.ini").c_str());
  ASSERT_TRUE(ctx->mainIni);
  EXPECT_EQ(ctx->maxCycle, 7);
  EXPECT_EQ(ctx->guidOption, 1);
  EXPECT_EQ(ctx->maxDocSearch, 20);

  pfttest::WriteFile(dir.file("bad.ini"), "[main]\r\nmaxcycle=12a\r\n");
  fmt_64::kavro_MainIni_Init(ctx.get(), dir.file("bad.ini").c_str());
  // 12a is not read as 12: the default 5000 replaces the 7 loaded before. MAXDOCSEARCH is absent
  // here and likewise goes from 20 back to its default 1000.
  EXPECT_EQ(ctx->maxCycle, 5000);
  EXPECT_EQ(ctx->maxDocSearch, 1000);

  // 42 is neither the default nor a value from the files above, so a limit left alone can be told
  // from one that was reset.
  ctx->maxCycle = 42;
  fmt_64::kavro_MainIni_Init(ctx.get(), dir.file("missing.ini").c_str());
  EXPECT_FALSE(ctx->mainIni);
  EXPECT_EQ(ctx->maxCycle, 42) << "without a file the limits keep their values";
}

TEST(PftOptionsTest, SwitchesInArgumentOrder) {
  pfttest::AppPtr ctx = pfttest::MakeApp();
  // The values alternate, so swapping two neighbouring arguments would fail the checks.
  fmt_64::kavro_set_options(ctx.get(), true, false, true);
  EXPECT_TRUE(ctx->cacheFiles);
  EXPECT_FALSE(ctx->inlineUnifor6);
  EXPECT_TRUE(ctx->throwOnSecondError);
  fmt_64::kavro_enable_xpft(ctx.get(), true, 2);
  fmt_64::kavro_enable_xpft_update(ctx.get(), true);
  EXPECT_TRUE(ctx->xpftEnabled);
  // The mode 2 also shows that the number is stored as given and not reduced to true or false.
  EXPECT_EQ(ctx->xpftCacheMode, 2);
  EXPECT_TRUE(ctx->xpftUpdate);
}

}  // namespace
