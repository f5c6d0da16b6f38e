// Files that formats name, reached through symbolic links: menus and lists
// ('K', '+O', '+5', '+L') and format files ("@name", '6', inclusions). A
// link that stays inside the folder the file is looked for in is read; one
// that leads out of it behaves as a missing file, in the database folder and
// in the deposit alike.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "record_read.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

// What each reader finds in a file of its kind.
const char kMenu[] = "1\r\nfound\r\n";
const char kList[] = "01\r\nfirst\r\n0102\r\nnext\r\n";
const char kFormat[] = "'found'";

struct Reader {
  const char* what;
  std::string file;     // the file the reader looks for
  const char* content;  // what is put there
  const char* found;    // what shows in the result when the file was read
  std::function<Result(kavro_01::TKavroSpace*)> read;
};

// Prepares "@name" (a file, not inline text) and runs it over shelf 0.
Result FileFormat(kavro_01::TKavroSpace* space, const std::string& at) {
  int code = fmt_64::Kavro_InitPFT(space, at.c_str(), static_cast<int>(at.size()));
  if (code == 0) code = fmt_64::Kavro_Format(space, 0, 1, 0, 32000, "KAVRO64");
  return {code, code == 0 && space->out ? space->out : ""};
}

class FileLinksTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    UseOwnPrefix();
    InstallServices();
    root_ = dir_.path();
    const std::string path = MakeDb(root_, "books");
    for (const char* folder : {"/deposit", "/deposit_user", "/outside", "/books/kept", "/deposit/kept"})
      ::mkdir((root_ + folder).c_str(), 0755);
    app_ = LocalApp(root_);
    app_->cacheFiles = false;  // every call looks the file up again
    ASSERT_EQ(AddRecord(OpenForWrite(app_.get(), path).get(), {{200, "record"}}), 1);
    books_ = OpenDb(app_.get(), root_, "books");
    ASSERT_TRUE(books_);
    ASSERT_EQ(kavro_32::KavroRecord(books_.get(), 0, 1), 0);
  }
  // The folder of the parameter: the database folder or the deposit.
  std::string Folder() const { return root_ + "/" + GetParam() + "/"; }

  testutil::TempDir dir_;
  std::string root_;
  AppPtr app_;
  SpacePtr books_;
};

TEST_P(FileLinksTest, ALinkCountsOnlyWhileItStaysInItsFolder) {
  const Reader readers[] = {
      {"K", "lnk.mnu", kMenu, "found", [](auto* s) { return Call(s, "Klnk.mnu|1"); }},
      {"+O", "lnk.mnu", kMenu, "found", [](auto* s) { return Call(s, "+Olnk.mnu|1"); }},
      {"+5F", "lnk.mnu", kMenu, "found", [](auto* s) { return Call(s, "+5Flnk.mnu", 0, 1); }},
      {"+L", "lnk.lst", kList, "^A01^B", [](auto* s) { return Call(s, "+Llnk.lst|0102"); }},
      {"@", "lnk.pft", kFormat, "found", [](auto* s) { return FileFormat(s, "@lnk"); }},
      {"6", "lnk.pft", kFormat, "found", [](auto* s) { return Call(s, "6lnk"); }},
      {"inclusion", "lnk.pft", kFormat, "found",
       [](auto* s) {
         s->app->inlineUnifor6 = true;
         const Result r = Format(s, "&unifor('6lnk')");
         s->app->inlineUnifor6 = false;
         return r;
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    const std::string path = Folder() + reader.file;
    const std::string kept = Folder() + "kept/" + reader.file;
    const std::string outside = root_ + "/outside/" + reader.file;
    WriteFile(kept, reader.content);
    WriteFile(outside, reader.content);

    ::unlink(path.c_str());
    const Result missing = reader.read(books_.get());
    EXPECT_EQ(missing.text.find(reader.found), std::string::npos) << missing.text;

    ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
    const Result inside = reader.read(books_.get());
    EXPECT_EQ(inside.code, 0);
    EXPECT_NE(inside.text.find(reader.found), std::string::npos) << inside.text;

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    const Result out = reader.read(books_.get());
    EXPECT_EQ(out.code, missing.code);
    EXPECT_EQ(out.text, missing.text);
    ::unlink(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FileLinksTest, ::testing::Values("books", "deposit"));

}  // namespace
