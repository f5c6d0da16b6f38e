// CAT, path parts, the environment, ARG, DB and the nested runs FMT, REF
// and NEWREC.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ast/DateNumber.h"
#include "ast/Outside.h"
#include "ast/FieldUpdate.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Checks the commands that reach past the current record: files, environment variables, arguments,
// other databases and nested formats. SetUp adds records 3 and 5 to books and one record to a
// database named other. Run builds a tree and runs it on the fixture's context, which lives for
// the whole test, so arguments and the last error text carry over to later lines. Environment
// changes belong to the process and outlast the fixture.
class Outside : public ::testing::Test {
 protected:
  void SetUp() override {
    TestDatabase& books = ctx_->App().databases["books"];
    books.records[3].mfn = 3;
    books.records[3].Add(1, "c");
    books.records[5].mfn = 5;
    books.records[5].Add(1, "e");
    TestDatabase& other = ctx_->App().databases["other"];
    other.records[1].mfn = 1;
    other.records[1].Add(1, "o1");
  }
  template <class... Commands>
  std::string Run(Commands&&... commands) {
    auto f = Format(std::forward<Commands>(commands)...);
    return ctx_->Run(f.get());
  }
  LogCapture log_;
  std::unique_ptr<TestPftContext> ctx_ = MakeR1Context();
};

std::unique_ptr<CommandList> T(const std::string& text) { return List(Lit(text)); }

// Records the kinds CAT asks for.
class FileContext : public TestPftContext {
 public:
  using TestPftContext::TestPftContext;
  char* ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string& path, size_t& size) override {
    kinds.push_back(kind);
    return TestPftContext::ReadFile(kind, name, skipDeposit, path, size);
  }
  std::vector<int> kinds;
};

TEST_F(Outside, CatReadsFilesAsUtf8AndNeverTheExecutablesFolder) {
  FileContext ctx(MakeR1App(), "books", 123);
  ctx.App().files["notes.txt"] = "\xEF\xE8\xF1\xFC\xEC\xEE";  // CP1251
  ctx.App().files["u.txt"] = "текст";
  ctx.App().files["readme.txt"] = "secret";
  auto f = Format(std::make_unique<SfncCat>(T("notes.txt")), Lit("|"), std::make_unique<SfncCat>(T("2,u.txt")),
                  Lit("|"), std::make_unique<SfncCat>(T("0,readme.txt")), Lit("|"),
                  std::make_unique<SfncCat>(T("missing.txt")), Lit("|"), std::make_unique<SfncCat>(List()));
  EXPECT_EQ(ctx.Run(f.get()), "письмо|текст|||");
  // Five calls, three reads: the kind 0 request and the empty name stop before ReadFile, while the
  // missing file is still asked for. Without a number before the comma the kind is 1.
  EXPECT_EQ(ctx.kinds, (std::vector<int>{1, 2, 1}));
}

TEST_F(Outside, FilesOutsideTheirFolderAreNotRead) {
  for (const char* name : {"../x.txt", "/etc/x.txt", "a\x01.txt", "c:x.txt", "d/../x.txt"}) {
    // The file exists under exactly this name, so empty output means the name was refused, not
    // that nothing was found.
    ctx_->App().files[name] = "secret";
    EXPECT_EQ(Run(std::make_unique<SfncCat>(T(name))), "") << name;
    EXPECT_EQ(Run(std::make_unique<SfncMd5>(T(name), true)), "") << name;
  }
}

TEST_F(Outside, PathParts) {
  // The folder keeps its closing separator and the extension its dot. A name without a folder
  // gives "/".
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* ext;
  } cases[] = {{"/data/db/x.mst", "x.mst", "/data/db/", ".mst"},
               {"abc", "abc", "/", ""},
               {"c:\\db\\x.mst", "x.mst", "c:\\db\\", ".mst"},
               {"/x", "x", "//", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Run(std::make_unique<SfncFileInfo>(kFileName, T(c.path))), c.name);
    EXPECT_EQ(Run(std::make_unique<SfncFileInfo>(kFilePath, T(c.path))), c.folder);
    EXPECT_EQ(Run(std::make_unique<SfncFileInfo>(kFileExt, T(c.path))), c.ext);
    EXPECT_EQ(Run(std::make_unique<SfncFileInfo>(7, T(c.path))), c.name);
  }
}

TEST_F(Outside, EnvironmentOnlyThroughTheSafeList) {
  // The variable really exists, so the empty result below comes from its name not being allowed.
  setenv("KAVRO_TEST_SECRET", "s3", 1);
  unsetenv("XPFT_TEST_VAR");
  EXPECT_EQ(Run(std::make_unique<SfncGetEnv>(T("KAVRO_TEST_SECRET"))), "");
  EXPECT_EQ(Run(std::make_unique<SfncGetEnv>(T("XPFT_TEST_VAR"))), "");
  {
    std::string setting = "XPFT_TEST_VAR=1";
    EXPECT_EQ(Run(std::make_unique<SfncPutEnv>(List(Lit(setting)))), "");
    setting.assign("XPFT_TEST_VAR=changed");  // the environment keeps its own copy
  }
  EXPECT_EQ(Run(std::make_unique<SfncGetEnv>(T("XPFT_TEST_VAR"))), "1");
  EXPECT_EQ(Run(std::make_unique<SfncPutEnv>(T("XPFT_TEST_VAR"))), "");
  EXPECT_EQ(std::getenv("XPFT_TEST_VAR"), nullptr);
  // Refused names print their text, as a failed setting does.
  EXPECT_EQ(Run(std::make_unique<SfncPutEnv>(T("PATH=/tmp"))), "PATH=/tmp");
  EXPECT_EQ(Run(std::make_unique<SfncPutEnv>(T("=x"))), "=x");
  EXPECT_NE(std::string(std::getenv("PATH")), "/tmp");
  // Has to come after the refusal checked above, since it makes the same name readable.
  AllowEnvironmentName("KAVRO_TEST_SECRET");
  EXPECT_EQ(Run(std::make_unique<SfncGetEnv>(T("KAVRO_TEST_SECRET"))), "s3");
}

TEST_F(Outside, ArgAndDb) {
  ArgList args{"one", "two", "three"};
  ctx_->SetArgs(&args);
  // Arguments count from 1; both 4, past the end, and 0 print nothing.
  EXPECT_EQ(Run(std::make_unique<SfncArg>(Num(2)), Lit("|"), std::make_unique<SfncArg>(Num(4)),
                std::make_unique<SfncArg>(Num(0))),
            "two|");
  // With no list attached ARG prints nothing; this also drops the pointer to a local that ctx_
  // outlives.
  ctx_->SetArgs(nullptr);
  EXPECT_EQ(Run(std::make_unique<SfncArg>(Num(1))), "");
  EXPECT_EQ(Run(std::make_unique<SfncDb>()), "BOOKS");
  SfncDb db;
  std::string out;
  db.GetStrVal(ctx_.get(), out);
  EXPECT_EQ(out, "BOOKS");
  EXPECT_EQ(ctx_->StateDepth(), 0u);
}

TEST_F(Outside, FmtIsolatesBreakAndErrors) {
  // Break ends the nested format alone: y is lost, z still prints.
  EXPECT_EQ(Run(Lit("a"), std::make_unique<SfncFmt>(List(Lit("x"), std::make_unique<Break>(), Lit("y"))), Lit("z")),
            "axz");
  EXPECT_EQ(Run(std::make_unique<SfncFmt>(List(
                    std::make_unique<NumVarAssign>(1, std::make_unique<Ndiv>(Num(1), Num(0), "f", 1, 1)), Lit("lost"))),
                Lit("after")),
            "after");
  // The error code is cleared so that the outer format goes on; the text remains as a trace.
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
  EXPECT_NE(ctx_->GetErrorText().find("division by zero"), std::string::npos);
}

TEST_F(Outside, FmtNestingIsBounded) {
  std::unique_ptr<ICommand> inner = Lit("deep");
  for (int i = 0; i < 70; ++i) inner = std::make_unique<SfncFmt>(List(std::move(inner)), NestedSource{"f", 1, 1});
  auto f = Format(std::move(inner));
  ctx_->Run(f.get());
  EXPECT_NE(ctx_->GetErrorText().find("format nesting too deep"), std::string::npos);
}

TEST_F(Outside, RefVisitsRecordsInOrder) {
  struct Values : AbstractNumeric {
    int GetType() const override { return kKindFNumber; }
    long double GetNumVal(IPftContext*) override { return 3; }
    // Several values make one REF visit several records: 3 prints c, 0 and -1 are skipped, 5
    // prints e, and the repeated 3 prints c again, giving cec. Field 20 then comes from record 123
    // again.
    void GetNumVals(IPftContext*, std::vector<long double>& out) override { out = {3, 0, -1, 5, 3}; }
  };
  EXPECT_EQ(Run(Lit("<"), std::make_unique<SfncRef>(std::make_unique<Values>(), List(V(1))), Lit(">"), V(20)),
            "<cec>XYZ");
  EXPECT_EQ(Run(std::make_unique<SfncRef>(Num(77), List(V(1)))), "");
  // The trailing V1 with its suffix prints nothing: after REF the current record is back in books,
  // where it has no field 1.
  EXPECT_EQ(
      Run(std::make_unique<SfncRef>(Num(1), List(V(1)), "other"), V(1, {nullptr, nullptr, nullptr, nullptr, Rep("|")})),
      "o1");
  EXPECT_EQ(ctx_->GetDbName(), "books");
  EXPECT_EQ(Run(Lit("a"), std::make_unique<SfncRef>(Num(1), List(V(1)), "nowhere"), Lit("b")), "ab");
  EXPECT_EQ(Run(std::make_unique<SfncRef>(Num(1), List(V(1)), "../other")), "");
  // A database name can also be computed, and its case matters: OTHER finds nothing.
  EXPECT_EQ(Run(std::make_unique<SfncRef>(Num(1), List(V(1)), std::unique_ptr<IStringCommand>(Lit("OTHER")))), "");
  EXPECT_EQ(Run(std::make_unique<SfncRef>(Num(1), List(V(1)), std::unique_ptr<IStringCommand>(Lit("other")))), "o1");
}

TEST_F(Outside, NewRecGivesAnEmptyRecordAndWritesNothing) {
  // The update adds field 1 with the text z to the empty record, V1 prints it, and the current
  // record stays as it was.
  EXPECT_EQ(
      Run(Lit("a"), std::make_unique<SfncNewRec>(List(std::make_unique<ProcFieldUpdate>(T("a1#z#"), "f", 1, 1), V(1))),
          Lit("b")),
      "azb");
  EXPECT_TRUE(ctx_->App().writes.empty());
  EXPECT_EQ(ctx_->Current().mfn, 123);
  EXPECT_TRUE(ctx_->Current().Occurrences(1).empty());
  EXPECT_EQ(Run(std::make_unique<SfncNewRec>(List(Lit("x")), "other")), "x");
  EXPECT_EQ(Run(std::make_unique<SfncNewRec>(List(Lit("x")), "a/b")), "");
}

TEST_F(Outside, NestedRunsLeaveTheGroupAlone) {
  auto f = Format(std::make_unique<RepGroup>(
      List(V(20), std::make_unique<SfncFmt>(List(V(10))), std::make_unique<SfncRef>(Num(3), List(V(1))),
           std::make_unique<SfncNewRec>(List(Lit("n"))), Lit(";")),
      "f", 1, 1));
  // Pass 1 prints X, then ab from FMT, c from REF and n from NEWREC. FMT prints the whole of field
  // 10 in each pass, so nested formats run outside the group. The fourth pass finds no V20 and is
  // the last, though the nested formats and the literal still print.
  EXPECT_EQ(ctx_->Run(f.get()), "Xabcn;Yabcn;Zabcn;abcn;");
}

}  // namespace
}  // namespace test
}  // namespace xpft
