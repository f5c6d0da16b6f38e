// Document names resolved inside the document folders of a database.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "Lists.h"
#include "document_paths.h"

namespace {

using kavroextractfulltext64::ConvertPDFPath;
using kavroextractfulltext64::PathInsideFolders;

class ConvertPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = dir_.path() + "/docs1/";
    second_ = dir_.path() + "/docs2/";
    ::mkdir(first_.c_str(), 0755);
    ::mkdir(second_.c_str(), 0755);
    ::mkdir((second_ + "docs").c_str(), 0755);
    for (int i = 0; i < 9; ++i) list_.Add(dir_.path().c_str());
    list_.Add(first_.c_str());
    list_.Add(second_.c_str());
    Touch(second_ + "docs/a.pdf");
    Touch(first_ + "b.pdf");
    Touch(dir_.path() + "/outside.pdf");
  }
  static void Touch(const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0644)); }
  struct Forms {
    std::string name, backslash, resolved, slash;
  };
  Forms Convert(const std::string& in, const kavro_01::TStringList* list = nullptr) {
    Forms f;
    f.name = in;
    ConvertPDFPath(list ? list : &list_, f.name, f.backslash, f.resolved, f.slash);
    return f;
  }

  testutil::TempDir dir_;
  std::string first_;
  std::string second_;
  kavro_01::TStringList list_;
};

TEST_F(ConvertPathTest, FormsAndCandidates) {
  Forms f = Convert(".\\docs\\a.pdf");
  EXPECT_EQ(f.backslash, "docs\\a.pdf");
  EXPECT_EQ(f.slash, "docs/a.pdf");
  EXPECT_EQ(f.resolved, second_ + "docs/a.pdf");  // not under the first folder
  EXPECT_EQ(f.name, f.resolved);

  f = Convert("b.pdf");
  EXPECT_EQ(f.resolved, first_ + "b.pdf");

  // An absolute name inside the folders is used as it stands.
  f = Convert(first_ + "b.pdf");
  EXPECT_EQ(f.resolved, first_ + "b.pdf");

  // ..\x loses only its first character.
  f = Convert("..\\new.pdf");
  EXPECT_EQ(f.backslash, ".\\new.pdf");
  EXPECT_EQ(f.resolved, second_ + "./new.pdf");  // the last candidate: a new file may go there
}

TEST_F(ConvertPathTest, NothingOutsideTheFolders) {
  for (const std::string& name :
       {dir_.path() + "/outside.pdf", std::string(".\\..\\outside.pdf"), std::string("../../outside.pdf"),
        std::string("docs/../../outside.pdf"), std::string("/etc/passwd")}) {
    const Forms f = Convert(name);
    if (!f.resolved.empty()) {
      // Only a candidate under a folder may come back, never the file outside.
      EXPECT_TRUE(PathInsideFolders(&list_, f.resolved, false)) << name << " -> " << f.resolved;
      EXPECT_NE(f.resolved, dir_.path() + "/outside.pdf") << name;
    }
  }
  // A link inside a folder that leads outside is not inside.
  ASSERT_EQ(::symlink((dir_.path() + "/outside.pdf").c_str(), (first_ + "link.pdf").c_str()), 0);
  EXPECT_FALSE(PathInsideFolders(&list_, first_ + "link.pdf", true));
  EXPECT_EQ(Convert("link.pdf").resolved, second_ + "link.pdf");  // missing there, so the last candidate
  EXPECT_TRUE(PathInsideFolders(&list_, first_ + "new.pdf", false));
  EXPECT_FALSE(PathInsideFolders(&list_, first_ + "../new.pdf", false));
  EXPECT_FALSE(PathInsideFolders(&list_, dir_.path() + "/new.pdf", false));

  // Without folders nothing resolves.
  kavro_01::TStringList few;
  few.Add("/tmp");
  EXPECT_EQ(Convert("b.pdf", &few).resolved, "");
}

}  // namespace
