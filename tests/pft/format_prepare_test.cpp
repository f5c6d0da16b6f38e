// Preparing formats: "@" names looked up in the database folder, the
// deposit and the user deposit; encodings; comments; inline inclusion of
// other format files; the format cache; names that try to leave the
// allowed folders.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "TempDir.h"
#include "formatter.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "testutil/PftFixture.h"

namespace {

// Each test gets its own folder tree and a context with one open database. Tests write format
// files with Put, prepare a text with Prepare, then check either the prepared text or the output
// of running it on record 1.
class PftPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    ::mkdir((root_ + "/db").c_str(), 0755);
    ::mkdir((root_ + "/deposit").c_str(), 0755);
    ::mkdir((root_ + "/deposit_user").c_str(), 0755);
    ::mkdir((root_ + "/other").c_str(), 0755);
    app_ = pfttest::MakeApp();
    // Only the deposit path is set here, yet the tests also expect formats from deposit_user
    // beside it.
    fmt_64::kavro_init_DepositPath(app_.get(), (root_ + "/deposit/").c_str());
    space_ = pfttest::OpenDb(app_.get(), pfttest::CreateCatalogue(root_ + "/db"));
    ASSERT_TRUE(space_);
    // RunPrepared formats shelf 0, so record 1 has to be loaded there first.
    ASSERT_EQ(kavro_32::KavroRecord(space_.get(), 0, 1), kOk);
  }

  void Put(const std::string& relative, const std::string& text) { pfttest::WriteFile(root_ + "/" + relative, text); }
  // Without sp the fixture's own space is used; the cache test passes a second one.
  int Prepare(const std::string& text, kavro_01::TKavroSpace* sp = nullptr) {
    return fmt_64::Kavro_InitPFT(sp ? sp : space_.get(), text.data(), static_cast<int>(text.size()));
  }
  std::string Prepared() const { return space_->fmtText; }
  // The check is EXPECT because ASSERT returns without a value and cannot be used in a function
  // that returns a string. After a failed run the caller still gets whatever is in out.
  std::string RunPrepared() {
    EXPECT_EQ(fmt_64::Kavro_Format(space_.get(), 0, 1, 0, 0, nullptr), kOk);
    return space_->out;
  }

  // Members are destroyed in reverse order, so space_ goes before the app_ it was opened on, and
  // dir_ outlives both.
  testutil::TempDir dir_;
  std::string root_;
  pfttest::AppPtr app_;
  pfttest::SpacePtr space_;
};

TEST_F(PftPrepareTest, NamesAreLookedUpByTheirLowerCasedFileName) {
  Put("db/brief.pft", "v20");
  ASSERT_EQ(Prepare("@Brief"), kOk);
  EXPECT_EQ(Prepared(), "v20");
  EXPECT_STREQ(space_->fmtName, "@/brief");
  ASSERT_EQ(Prepare("@brief"), kOk);
  EXPECT_EQ(Prepared(), "v20");
  ASSERT_EQ(Prepare("@" + root_ + "/db/BRIEF"), kOk);
  EXPECT_EQ(Prepared(), "v20");
}

// Files are added from the lowest priority to the highest, so each new one must hide those before
// it.
TEST_F(PftPrepareTest, UserDepositThenDatabaseFolderThenDeposit) {
  Put("deposit/f.pft", "'deposit'");
  ASSERT_EQ(Prepare("@f"), kOk);
  EXPECT_EQ(Prepared(), "'deposit'");
  Put("db/f.pft", "'db'");
  ASSERT_EQ(Prepare("@f"), kOk);
  EXPECT_EQ(Prepared(), "'db'");
  Put("deposit_user/f.pft", "'user'");
  ASSERT_EQ(Prepare("@f"), kOk);
  EXPECT_EQ(Prepared(), "'user'");
}

TEST_F(PftPrepareTest, DepositPriorityPutsTheDepositBeforeTheDatabaseFolder) {
  Put("main.ini", "[MAIN]\r\nDepositPriority=1\r\n");
  fmt_64::kavro_MainIni_Init(app_.get(), (root_ + "/main.ini").c_str());
  Put("deposit/f.pft", "'deposit'");
  Put("db/f.pft", "'db'");
  ASSERT_EQ(Prepare("@f"), kOk);
  EXPECT_EQ(Prepared(), "'deposit'");
  // The option swaps only the deposit and the database folder; the user deposit still comes first.
  Put("deposit_user/f.pft", "'user'");
  ASSERT_EQ(Prepare("@f"), kOk);
  EXPECT_EQ(Prepared(), "'user'");
}

TEST_F(PftPrepareTest, MissingFormatGivesNotFoundAndNoText) {
  // Prepared first so that text left over from an earlier format would show up after the failed
  // lookup.
  ASSERT_EQ(Prepare("'old'"), kOk);
  EXPECT_EQ(Prepare("@nosuch"), kParFileMissing);
  EXPECT_EQ(Prepared(), "");
}

TEST_F(PftPrepareTest, NamesNeverLeaveTheAllowedFolders) {
  // Both files really exist, so the results below come from refusing the path and not from an
  // absent file.
  Put("secret.pft", "'secret'");
  Put("other/brief.pft", "'other'");
  EXPECT_EQ(Prepare("@../secret"), kParFileMissing);
  EXPECT_EQ(Prepare("@../../secret"), kParFileMissing);
  EXPECT_EQ(Prepare("@" + root_ + "/other/brief"), kParFileMissing);
  // The path starts inside the allowed database folder and leaves it only through "..", so
  // comparing the beginning of the path would not be enough.
  EXPECT_EQ(Prepare("@" + root_ + "/db/../secret"), kParFileMissing);

  // The three flags switch the format cache, inline inclusion and strict mode, in that order.
  fmt_64::kavro_set_options(app_.get(), false, true, false);
  ASSERT_EQ(Prepare("!&unifor('6../secret')"), kOk);
  // A refused inclusion does not fail the preparation: its message becomes part of the output.
  EXPECT_EQ(RunPrepared(), " !../secret.pft: FILE NOT FOUND! ");
}

TEST_F(PftPrepareTest, FilesAreCp1251UnlessTheyBeginWithAnExclamationMark) {
  // These bytes are "Абв" in CP1251, and the run returns them as UTF-8.
  Put("db/cp.pft", "'\xc0\xe1\xe2'");
  Put("db/utf.pft", "!'Абв'");
  ASSERT_EQ(Prepare("@cp"), kOk);
  EXPECT_EQ(RunPrepared(), "Абв");
  ASSERT_EQ(Prepare("@utf"), kOk);
  // The leading mark only chooses the encoding and is removed from the prepared text.
  EXPECT_EQ(Prepared(), "'Абв'");
  ASSERT_EQ(Prepare("'\xc0'"), kOk);
  EXPECT_EQ(RunPrepared(), "А");
}

TEST_F(PftPrepareTest, CommentsAndLines) {
  Put("db/c.pft", "v20 /* to the end of the line\r\n'|' '/*kept*/'\r\nv21\r\n");
  ASSERT_EQ(Prepare("@c"), kOk);
  EXPECT_EQ(Prepared(), "v20 '|' '/*kept*/'v21");
  ASSERT_EQ(Prepare("v200 /* the rest */ v210"), kOk);
  EXPECT_EQ(Prepared(), "v200 ");
  ASSERT_EQ(Prepare("v20\r\n"), kOk);
  EXPECT_EQ(Prepared(), "v20");
}

TEST_F(PftPrepareTest, Unifor6CallsBecomeInlineInclusions) {
  Put("db/part.pft", "'[',v20,']'");
  ASSERT_EQ(Prepare("!'<'&unifor('6part')'>'"), kOk);
  EXPECT_EQ(RunPrepared(), "<>") << "without the option the call stays a host function";

  fmt_64::kavro_set_options(app_.get(), false, true, false);
  ASSERT_EQ(Prepare("!'<'&unifor('6Part')'>'"), kOk);
  EXPECT_EQ(RunPrepared(), "<[abcdefg]>");
  ASSERT_EQ(Prepare("!'<'&UNIFOR('6nopart')'>'"), kOk);
  EXPECT_EQ(RunPrepared(), "< !nopart.pft: FILE NOT FOUND! >");
}

TEST_F(PftPrepareTest, SelfInclusionStopsAtTheDepthLimit) {
  fmt_64::kavro_set_options(app_.get(), false, true, false);
  Put("db/loop.pft", "'x'&unifor('6loop')");
  ASSERT_EQ(Prepare("@loop"), kOk);
  const std::string out = RunPrepared();
  EXPECT_NE(out.find(" !loop.pft: INCLUSION TOO DEEP! "), std::string::npos) << out;
  // The index of the first character that is not x equals the number of leading x's: one from the
  // format itself and one for each allowed level. The refusal message starts with a space, which
  // ends the count.
  EXPECT_EQ(out.find_first_not_of('x'), static_cast<size_t>(fmt_64::kMaxInclusionDepth + 1));
}

TEST_F(PftPrepareTest, InclusionsAreCountedPerTextAndPerPreparation) {
  fmt_64::kavro_set_options(app_.get(), false, true, false);
  Put("db/part.pft", "'p'");
  std::string many = "!";
  // One more call than the 101 that a single text may include, so just the last one turns into a
  // message.
  for (int i = 0; i < 102; ++i) many += "&unifor('6part')";
  ASSERT_EQ(Prepare(many), kOk);
  EXPECT_EQ(RunPrepared(), std::string(101, 'p') + " !part.pft: TOO MANY INCLUSIONS! ");

  // A file that includes itself three times would multiply to 3^16 texts
  // below the depth limit; the preparation stops at its overall limit.
  Put("db/tree.pft", "'t'&unifor('6tree')&unifor('6tree')&unifor('6tree')");
  ASSERT_EQ(Prepare("@tree"), kOk);
  const std::string out = RunPrepared();
  EXPECT_NE(out.find(" !tree.pft: TOO MANY INCLUSIONS! "), std::string::npos);
  auto count = [&out](const std::string& what) {
    size_t n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
  };
  const size_t messages = count(" !tree.pft: ");
  // Each message has two lower-case t's of its own, in "tree" and in "pft", which must be taken
  // off to leave one t per included text.
  const size_t texts = count("t") - 2 * messages;
  // The format itself, and one text or depth refusal per allowed inclusion.
  EXPECT_EQ(texts + count("INCLUSION TOO DEEP"), static_cast<size_t>(fmt_64::kMaxInclusionsTotal) + 1);
}

TEST_F(PftPrepareTest, CacheServesTheFileOnceReadAndKeysByTheFileRead) {
  fmt_64::kavro_set_options(app_.get(), true, false, false);
  Put("db/brief.pft", "v20");
  ASSERT_EQ(Prepare("@brief"), kOk);
  // The file changes on disk after it was cached, so getting v20 again proves that it was not
  // reread.
  Put("db/brief.pft", "v21");
  ASSERT_EQ(Prepare("@brief"), kOk);
  EXPECT_EQ(Prepared(), "v20") << "a cached format is not read again";

  // Another database of the same context with its own brief.pft.
  ::mkdir((root_ + "/db2").c_str(), 0755);
  // Both spaces share app_ and so its cache. The same "@brief" must still give the file of db2,
  // which a cache keyed by the bare name would miss.
  pfttest::SpacePtr other = pfttest::OpenDb(app_.get(), pfttest::CreateCatalogue(root_ + "/db2"));
  ASSERT_TRUE(other);
  Put("db2/brief.pft", "'db2'");
  ASSERT_EQ(Prepare("@brief", other.get()), kOk);
  EXPECT_STREQ(other->fmtText, "'db2'");

  fmt_64::kavro_set_options(app_.get(), false, false, false);
  // A name not used before, so nothing cached earlier in this test can affect the result.
  Put("db/other.pft", "v20");
  ASSERT_EQ(Prepare("@other"), kOk);
  Put("db/other.pft", "v21");
  ASSERT_EQ(Prepare("@other"), kOk);
  EXPECT_EQ(Prepared(), "v21") << "without the cache the file is read every time";
}

TEST_F(PftPrepareTest, FormatsRefusedWhileXpftIsOn) {
  fmt_64::kavro_enable_xpft(app_.get(), true, 0);
  EXPECT_EQ(Prepare("v20"), kNotApplicable);
  // The run is refused as well as the preparation, and it leaves the output empty.
  EXPECT_EQ(fmt_64::Kavro_Format(space_.get(), 0, 1, 0, 0, nullptr), kNotApplicable);
  EXPECT_STREQ(space_->out, "");
}

}  // namespace
