// Menus and hierarchical lists: 'K', '+O', '+K', '+L', '+5' and the menu
// decoding of '+1K' / '+1O', with the list-file cache on and off, in the
// database folder and the deposits, and from the server in client mode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TempDir.h"
#include "Xpft.h"
#include "app_context.h"
#include "formatter.h"
#include "record_read.h"
#include "testutil/ClientSpace.h"
#include "testutil/TestServer.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

// CP1251 menu: (1, red), (2, green), (2, lime), (g, grey), (ж, жук).
const char kColors[] = "1\r\nred\r\n2\r\ngreen\r\n2\r\nlime\r\ng\r\ngrey\r\n\xE6\r\n\xE6\xF3\xEA\r\n";
// Author table: each code stands for the texts from its own up to the next.
const char kAuthors[] = "A1\r\nAlpha\r\nB1\r\nBeta\r\nG1\r\nGamma\r\n";
const char kCodes[] = "01\r\nfirst\r\n0102\r\nsecond\r\n010203\r\nthird\r\nend\r\n";

class MenusTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    root_ = dir_.path();
    MakeDb(root_, "books");
    ::mkdir((root_ + "/deposit").c_str(), 0755);
    ::mkdir((root_ + "/deposit_user").c_str(), 0755);
    const std::string folder = root_ + "/books/";
    WriteFile(folder + "colors.mnu", kColors);
    WriteFile(folder + "authors.mnu", kAuthors);
    WriteFile(folder + "codes.lst", kCodes);
    WriteFile(folder + "plain.lst", "  one \r\ntwo\r\n");
    app_ = LocalApp(root_);
    app_->cacheFiles = GetParam();
    books_ = OpenDb(app_.get(), root_, "books");
    ASSERT_TRUE(books_);
  }
  std::string Text(const std::string& arg, int repeatIndex = 0) {
    const Result r = Call(books_.get(), arg, 0, repeatIndex);
    EXPECT_EQ(r.code, 0) << arg;
    return r.text;
  }

  testutil::TempDir dir_;
  std::string root_;
  AppPtr app_;
  SpacePtr books_;
};

TEST_P(MenusTest, Members) {
  struct Case {
    std::string arg;
    int repeatIndex;
    std::string text;
  } cases[] = {
      {"Kcolors.mnu|2", 0, "green"},
      {"+Ocolors.mnu|2", 0, "green\rlime"},
      {"Kcolors.mnu|G", 0, ""},
      {"KCOLORS.MNU!G", 0, "grey"},
      {"Kcolors.mnu\\1", 0, "red"},
      {"Kcolors.mnu\\x|1", 0, ""},  // split at "|": the menu "colors.mnu\x" is missing
      {"Kcolors.mnu|ж", 0, "жук"},
      {"Kcolors.mnu2", 0, ""},
      {"Kmissing.mnu|1", 0, ""},
      {"Kcolors.mnu|9", 0, ""},
      {"K../books/colors.mnu|1", 0, ""},  // names never leave the folders
      {"+Kauthors.mnu|Bravo", 0, "B1"},
      {"+Kauthors.mnu|Delta", 0, "B1"},
      {"+Kauthors.mnu|Zulu", 0, ""},  // after the last text
      {"+Kauthors.mnu|Aardvark", 0, ""},
      {"+Kauthors.mnu|Ыx", 0, "Ы"},
      {"+Lcodes.lst|010203", 0, "^A01^B0102^C010203"},
      {"+Lcodes.lst|0102", 0, "^A01^B0102"},
      {"+Lcodes.lst|77", 0, "^A77"},
      {"+5Tcolors.mnu", 0, "1"},
      {"+5fcolors.mnu", 2, "green"},
      {"+5Tplain.lst", 1, "  one"},
      {"+5Fplain.lst", 2, "two"},
      {"+5Tplain.lst", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg, c.repeatIndex), c.text) << c.arg;
}

TEST_P(MenusTest, CaseInsensitiveLookupLeavesTheMenuAsLoaded) {
  EXPECT_EQ(Text("Kcolors.mnu!G"), "grey");
  EXPECT_EQ(Text("Kcolors.mnu|g"), "grey");
  EXPECT_EQ(Text("Kcolors.mnu|G"), "");
}

TEST_P(MenusTest, DecodingGlobalVariables) {
  // Every item decoded; an item without a text keeps its empty line.
  EXPECT_EQ(Text("+1Ocolors.mnu|1\n7\n2"), "red\r\rgreen\rlime");
  EXPECT_EQ(Text("+1W5,4#1\r\n9\r\ng"), "");
  EXPECT_EQ(Text("+1Kcolors.mnu|5,3"), "red\r\rgrey");
  // XPFT formats decode through the same menus.
  xpft::InstallRuntimeServices(app_.get());
  fmt_64::kavro_enable_xpft(app_.get(), true, 2);
  const Result r = Format(books_.get(), "&uf('+1W7,8#2') &uf('+1Kcolors.mnu|7') '|' &uf('+1Ocolors.mnu|1')");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "green\rlime|red");
}

TEST_P(MenusTest, DepositsAndTheirOrder) {
  WriteFile(root_ + "/deposit/colors.mnu", "1\r\nshared\r\n");
  EXPECT_EQ(Text("Kcolors.mnu|1"), "red");  // the database folder first
  WriteFile(root_ + "/deposit/only.mnu", "1\r\ndeposit\r\n");
  EXPECT_EQ(Text("Konly.mnu|1"), "deposit");
  WriteFile(root_ + "/deposit_user/user.mnu", "1\r\nuser\r\n");
  WriteFile(root_ + "/books/user.mnu", "1\r\nown\r\n");
  EXPECT_EQ(Text("Kuser.mnu|1"), "user");
}

TEST_P(MenusTest, CacheKeepsWhatItLoaded) {
  EXPECT_EQ(Text("Klate.mnu|1"), "");
  WriteFile(root_ + "/books/late.mnu", "1\r\nlate\r\n");
  // With the cache on the miss stays cached until the application closes.
  EXPECT_EQ(Text("Klate.mnu|1"), GetParam() ? "" : "late");
}

INSTANTIATE_TEST_SUITE_P(ListFileCache, MenusTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// In client mode a menu found nowhere locally comes from the server.
TEST(MenusClientTest, MenuFromTheServer) {
  UseOwnPrefix();
  InstallServices();
  testutil::TempDir files;
  WriteFile(files.path() + "/colors.mnu", kColors);
  auto server = clienttest::TestServer::Stateful(
      "{\"users\": {\"u\": {\"password\": \"pw\", \"ini\": \"\"}}, \"files\": {\"2\": " +
      clienttest::JsonString(files.path()) + "}, \"databases\": {\"books\": {\"records\": {}}}}");
  clienttest::ClientSpace cs(server->host(), "books");
  const Result r = Call(cs.space, "+Ocolors.mnu|2");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "green\rlime");
  const std::vector<std::string> params = clienttest::RequestParams(*server, server->RequestCount() - 1);
  ASSERT_FALSE(params.empty());
  EXPECT_NE(params[0].find("colors.mnu"), std::string::npos) << params[0];
}

}  // namespace
