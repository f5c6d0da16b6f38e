// Classic formats and their XPFT twins print the same bytes on the same
// records, through the classic formatter's entry points with XPFT off and
// on. Where the languages are meant to differ, the row says so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"

namespace xpft {
namespace test {
namespace {

class ClassicTwin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    path_ = new std::string(testdb::CreateDb(dir_->path(), "books"));
    testdb::AppPtr app = testdb::MakeApp();
    testdb::SpacePtr space = testdb::OpenDb(app.get(), *path_, 1);
    for (const testdb::Fields& record : Records()) ASSERT_GT(testdb::AddRecord(space.get(), record), 0);
  }
  static void TearDownTestSuite() {
    delete path_;
    delete dir_;
  }
  static std::vector<testdb::Fields> Records() {
    return {
        {{700, "^aИванов^gИ. И."},
         {200, "^aВойна и мир^eроман^fЛ. Н. Толстой"},
         {210, "^aМосква^cХудожественная литература^d1955"},
         {215, "^a1200"},
         {606, "^aРусская литература^b19 в."},
         {606, "^aРоман"},
         {10, "abcdef"}},
        {{200, "^aTitle only"}, {10, "x"}, {10, ""}, {10, "y"}},
        {{300, "^aX^bY"}, {300, "^aZ"}, {900, "<A><B>"}},
    };
  }
  // Prepares and runs the text on every record through the classic entry
  // points; the outputs joined by "|", or the first non-zero code.
  std::string Run(const std::string& text, bool xpftOn, int cacheMode) {
    EngineParts parts = OpenEngineDb(*path_, cacheMode);
    fmt_64::kavro_enable_xpft(parts.app.get(), xpftOn, cacheMode);
    std::string out;
    for (int mfn = 1; mfn <= static_cast<int>(Records().size()); ++mfn) {
      EXPECT_EQ(kavro_32::KavroRecord(parts.space.get(), 0, mfn), kOk);
      int rc = fmt_64::Kavro_InitPFT(parts.space.get(), text.data(), static_cast<int>(text.size()));
      if (rc == kOk) rc = fmt_64::Kavro_Format(parts.space.get(), 0, 1, 0, 0, nullptr);
      if (rc != kOk) return "<error " + std::to_string(rc) + ">";
      out += parts.space->out;
      out += "|";
    }
    return out;
  }

  static testutil::TempDir* dir_;
  static std::string* path_;
  LogCapture log_;
};

testutil::TempDir* ClassicTwin::dir_ = nullptr;
std::string* ClassicTwin::path_ = nullptr;

TEST_F(ClassicTwin, SameTextPrintsTheSame) {
  const std::vector<std::string> formats = {
      "v200^a",
      "V200^A, V200^E",
      "v10*2.3",
      "v10.2",
      "v700^g*1",
      "(v606^a/)",
      "(v606^a+|; |)",
      "(|<|v606^a|>|)",
      "'lit' v200^a 'eral'",
      "\"cond: \"v215^a",
      "\"none: \"v999",
      "v10+|,|",
      "mhl,v200",
      "mdl,v200",
      "mhl,v300",
      "mhl,v900",
      "mpl,v900",
      "mhu,v200^a",
      "if p(v215) then 'has' else 'not' fi",
      "if v10='abcdef' then 'eq' fi",
      "s(v200^a,v210^a)",
      "f(1234,6,0)",
      "f(3.14159,1,2)",
      "v200^a,x5,v200^e",
      "v200^a/v210^a",
      "v200^a#v210^a",
      "!mhl,v700^a,\", \"v700^g,\". \"v200^a,\" : \"v200^e,\" / \"v200^f,\". - \"v210^a,\" : \"v210^c,\", \"v210^d,\". - \"v215^a,\" с.\"",
  };
  for (const std::string& text : formats) {
    const std::string classic = Run(text, false, 0);
    for (int option : {0, 1, 2}) EXPECT_EQ(Run(text, true, option), classic) << text << " option " << option;
  }
}

}  // namespace
}  // namespace test
}  // namespace xpft
