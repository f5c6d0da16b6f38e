// External functions, the runtime's own UNIFOR functions, nested records,
// writes, search, files and the shell of the engine's XPFT context.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "NamedMutex.h"
#include "ProcessSync.h"
#include "TempDir.h"
#include "XpftFormatter.h"
#include "XpftParser.h"
#include "Xpft.h"
#include "app_context.h"
#include "fields.h"
#include "formatter.h"
#include "index_tables.h"
#include "locks.h"
#include "record_index.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"
#include "unifor_members.h"
#include "unifor_services.h"

namespace xpft {
namespace test {
namespace {

using testutil::ReadFile;
using testutil::WriteFile;

std::string Output(Kavro64Context& ctx) {
  std::string out;
  ctx.GetText(out);
  return out;
}

// Runs one format text (UTF-8) on the context's current record.
std::string RunFormat(Kavro64Context& ctx, const std::string& text) {
  XpftParser parser;
  parser.SetKavroCompatibility(true);
  std::shared_ptr<XpftFormatter> f = parser.format("", text);
  EXPECT_NE(f, nullptr) << text << ": " << parser.GetErrorDescription();
  // ASSERT macros return without a value and cannot be used in a function that returns a string,
  // hence the check by hand.
  if (!f) return std::string();
  // The reset leaves only this run's text for Output. The loaded record stays, so a test can load
  // one first and then run formats on it.
  ctx.Clear();
  ctx.Start();
  f->GetCmdList()->DoCmd(&ctx);
  return Output(ctx);
}

// ---- The bridge ----

struct HookLog {
  // The test sets result and handled as the hook's answer; the three lists record what the hook
  // was called with.
  std::string result;
  bool handled = false;
  std::vector<std::string> names;
  std::vector<std::string> arguments;
  std::vector<int> occurrences;
};

// Plays the application's external function. The user pointer is the HookLog given at
// registration, and the name is copied because a string_view does not own its characters.
void Hook(void* user, TKavroSpace*, int, int occurrence, std::string_view name, std::string& argument,
          std::string& result, bool& handled) {
  auto* log = static_cast<HookLog*>(user);
  log->names.emplace_back(name);
  log->arguments.push_back(argument);
  log->occurrences.push_back(occurrence);
  result = log->result;
  handled = log->handled;
}

class ExtFuncBridge : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ctx_ = MakeEngineR1Context(GetParam());
    // The application keeps a pointer to log_, so a test changes the hook's behaviour just by
    // setting log_.result and log_.handled before a call.
    ctx_->App()->hooks.externalFunction = {&Hook, &log_};
    ctx_->Clear();
    ctx_->Start();
    // Puts "q" into global variable 5, which the '+1R5' rows read back. This call passes through
    // the hook too and leaves an entry in the log.
    std::string arg = "+1W5#q";
    ctx_->ExtFunc("UF", arg);
  }
  std::string Call(const std::string& name, std::string argument) {
    ctx_->Start();
    ctx_->ExtFunc(name, argument);
    return Output(*ctx_);
  }
  std::unique_ptr<EngineContext> ctx_;
  HookLog log_;
};

TEST_P(ExtFuncBridge, HookComesFirst) {
  struct Row {
    std::string name;
    std::string argument;
    std::string hookResult;
    bool handled;
    std::string printed;
  } rows[] = {
      {"UF", "+1R5\r\n\r", "", false, "q"},         // line ends cut before routing
      {"UNIFOR", "+1R5", "H", true, "H"},           // handled: no built-in runs
      {"UF", "+1R5", "O", false, "Oq"},             // output, not handled: both print
      {"uf", "+1R5", "", false, ""},                // built-in names are upper case
      {"OTHER", "+1R5", "", false, ""},
  };
  for (const Row& row : rows) {
    log_.result = row.hookResult;
    log_.handled = row.handled;
    EXPECT_EQ(Call(row.name, row.argument), row.printed) << row.name << " " << row.argument;
    // The hook sees the argument with its line ends already cut, and it is reached for names that
    // no built-in answers to as well.
    EXPECT_EQ(log_.arguments.back(), "+1R5") << row.argument;
    EXPECT_EQ(log_.names.back(), row.name);
  }
}

TEST_P(ExtFuncBridge, OccurrenceOfTheRepeatGroup) {
  // Drops the entry made by the call in SetUp, so the list below holds only this format's calls.
  log_.occurrences.clear();
  // Handled with an empty result: the calls print nothing, and the output is field 20 alone.
  log_.handled = true;
  EXPECT_EQ(RunFormat(*ctx_, "&uf('x') (V20 &uf('x'))"), "XYZ");
  // The group's last pass (no occurrence left) calls the function as well.
  EXPECT_EQ(log_.occurrences, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_P(ExtFuncBridge, ClassicErrorIsPrintedAndKept) {
  // SetUniforServices replaces the table for later tests too, so the saved copy is put back at the
  // end. The checks in between are non-fatal; an ASSERT could leave the test before that.
  const fmt_64::UniforServiceTable saved = fmt_64::GetUniforServices();
  fmt_64::UniforServiceTable table = saved;
  // The table is indexed by the first character of the argument, so "Yx" arrives here. The
  // returned 2 becomes both the printed message and the context's error code.
  table.single['Y'] = [](fmt_64::UniforCall&) { return 2; };
  fmt_64::SetUniforServices(table);
  EXPECT_EQ(Call("UF", "Yx"), "Format error 2");
  EXPECT_EQ(ctx_->GetErrorCode(), 2);
  fmt_64::SetUniforServices(saved);
}

INSTANTIATE_TEST_SUITE_P(RecordCache, ExtFuncBridge,
                         ::testing::Values(app::RecordCacheOpt::kNone, app::RecordCacheOpt::kLazy,
                                           app::RecordCacheOpt::kWhole));

// ---- The runtime's own UNIFOR functions ----

class RuntimeUnifor : public ::testing::TestWithParam<int> {};

TEST_P(RuntimeUnifor, Table) {
  const bool cached = GetParam() != app::RecordCacheOpt::kNone;
  struct Row {
    std::string format;
    std::string printed;
  } rows[] = {
      {"&uf('AV200#*')", "last^aZ"},
      {"&uf('AV200*2.3#*')", "st^"},
      {"&uf('AV200^a#2')", "Q"},
      {"&uf('AV200^*#2')", "x"},
      {"&uf('AV200')", ""},  // occurrence 0 outside a group
      {"(V200 &uf('AV200') '|')", "abcdefabcdef|x^aQx^aQ|last^aZlast^aZ||"},
      {"&uf('AI200#1') &uf('AD200#1')", "abcdefx^aQ"},
      {"&uf('PV10')", "x, y"},
      {"&uf('PV10#2') &uf('PV10#3')", "y"},
      {"&uf('1?V200#2')", "x^aQ"},
      {"&uf('1?V200^a#3')", "Z"},
      {"&uf('1?V200*2.3')", "cde"},
      {"&uf('11D()?@x(y)z') &uf('11D(?@x(y)z') &uf('1?@text')", "y"},
      {"&uf('12R^?V200#2')", "aQ"},
      {"&uf('+1W5#a') &uf('+1W7#c') &uf('+1R5,3')", "a\rc"},
      {"&uf('+1W6#b') &uf('+1R*+5,2')", "b"},
      {"&uf('+995%23abc') &uf('+1R5')", "abc"},
      {"&uf('+1VB') &uf('+1Ia#1')", "B\r\na"},
      {"&uf('+7W4#x') &uf('+7U4,1#new') &uf('+7R4,0') '|' &uf('+7I4#X')", "new\rx|2"},
      {"&uf('AG5#2')", ""},
      {"'x..y...z' &uf('.')", "x.y...z"},
  };
  // In the repeat group row the three occurrences give three passes, and the closing pass, with no
  // occurrence left, still prints its bar; hence the two bars at the end.
  for (const Row& row : rows) {
    // A new context for each row keeps global variables written by one row out of the next.
    auto ctx = MakeEngineR1Context(GetParam());
    // Field 10 holds x twice and X once, so a list without duplicates, compared without case, is
    // "x, y". In field 200, '*2.3' on the last occurrence skips 2 characters of "last^aZ" and
    // takes 3: "st^".
    const std::string setup = "V200:=('abcdef'/'x^aQ'/'last^aZ') V10:=('x'/'X'/'y'/'x') ";
    const std::string printed = RunFormat(*ctx, setup + row.format);
    // With the cache off 'A' and 'P' go to the classic members: the same text.
    EXPECT_EQ(printed, row.printed) << row.format << (cached ? " cached" : "");
    EXPECT_EQ(ctx->GetErrorCode(), 0) << row.format << ": " << ctx->GetErrorText();
  }
}

TEST_P(RuntimeUnifor, WritesAndThinsGlobalVariables) {
  auto ctx = MakeEngineR1Context(GetParam());
  // Three lines are written from variable 10 on and their number, 3, goes to variable 9. The empty
  // middle line leaves no variable behind, so reading three variables from 10 prints only x and y.
  std::string arg = "+1W10,9#x\r\n\r\ny";
  ctx->ExtFunc("UF", arg);
  EXPECT_EQ(RunFormat(*ctx, "&uf('+1R9') '|' &uf('+1R10,3')"), "3|x\ry");
  arg = "+1W5#20261214 100000R1\r\n20261214 100500R1\r\n20261214 102000R1\r\n20261214 100200R2";
  ctx->ExtFunc("UF", arg);
  // The lines come out in order of time with the time cut off. R1 at 100500 follows R1 at 100000
  // too closely and is dropped; R1 at 102000 stays, and R2 is judged apart from R1.
  EXPECT_EQ(RunFormat(*ctx, "&uf('++B5#10') &uf('+1R5')"), "20261214R1\r20261214R2\r20261214R1");
  // Global variables belong to the application: G5 sees what '+1W' wrote.
  EXPECT_EQ(RunFormat(*ctx, "&uf('+1W3#g') G3"), "g");
}

// 'A', 'P' and '1' give the runtime (over the field cache) the same text as
// the classic members (over the shelf).
TEST(RuntimeUniforDifferential, SameTextAsTheClassicMembers) {
  const char* args[] = {"1?V20#2",      "1?V300^a#2",  "1?V400*2.3",  "1?V400.2",   "11R,?@a,b,c", "12L^?V200",
                        "1?V10#2",      "1?V10#9",     "1?V20",       "AV20#2",     "AV300^B#1",   "AV400*1.2#1",
                        "AV20#*",       "AV200^c#1",   "AI20#1",      "AD20#1",     "AV10#2",      "PV20",
                        "PV300^a",      "PV10#2",      "PV10",        "PV500#0",    "AV99#1",      "AX20#1"};
  // The cache has to be on: without it 'A' and 'P' go to the classic members, and the test would
  // compare those with themselves.
  auto ctx = MakeEngineR1Context(app::RecordCacheOpt::kWhole);
  for (const char* arg : args) {
    std::string argument = arg;
    ctx->Clear();
    ctx->Start();
    ctx->ExtFunc("UF", argument);
    // The classic call is told of 32000 characters of input, so the buffer is made at least that
    // large; the zero fill ends the argument.
    std::vector<char> in(std::string(arg).size() + 32001, '\0');
    std::memcpy(in.data(), arg, std::strlen(arg));
    int outCap = 32000;
    // Zeroed and one byte longer than the stated capacity, so the text read from it below ends in
    // a zero.
    char* out = static_cast<char*>(std::calloc(static_cast<size_t>(outCap) + 1, 1));
    ASSERT_EQ(fmt_64::UNIFOR(ctx->Space(), 0, 0, 100000000, 0, in.data(), 32000, out, outCap), 0) << arg;
    EXPECT_EQ(Output(*ctx), std::string(out)) << arg;
    std::free(out);
  }
}

// '+1' and '+7' over the same variables: the runtime (its own store) and the
// classic members (the classic formats' store) print the same text.
TEST(RuntimeUniforDifferential, GlobalVariableListsAsTheClassicMembers) {
  auto ctx = MakeEngineR1Context(app::RecordCacheOpt::kNone);
  auto classic = [&](const std::string& arg) {
    std::vector<char> in(arg.size() + 32001, '\0');
    std::memcpy(in.data(), arg.data(), arg.size());
    int outCap = 32000;
    char* out = static_cast<char*>(std::calloc(static_cast<size_t>(outCap) + 1, 1));
    fmt_64::UNIFOR(ctx->Space(), 0, 0, 100000000, 0, in.data(), 32000, out, outCap);
    std::string text(out);
    std::free(out);
    return text;
  };
  auto runtime = [&](const std::string& arg) {
    std::string argument = arg;
    ctx->Clear();
    ctx->Start();
    ctx->ExtFunc("UF", argument);
    return Output(*ctx);
  };
  // The steps build on each other: both stores run through the same sequence, and a step added or
  // moved changes what the later ones print.
  const char* steps[] = {
      "+1W3#b\r\na\r\nc\r\na", "+1W4#a\r\nd",  "+1W6#*",        "+1R3",          "+1R3,2",
      "+1R*+3",                    "+1A3#4",         "+1S3#4",        "+1M3#4",        "+1G3",
      "+1G3#0",                    "+1G3#1",         "+1Iz\nY\nz",  "+1T3",          "+1Vb\na",
      "+1Ta",                      "+1X3",           "+7A3#4",        "+1R3",          "+7S3#4",
      "+1R3",                      "+7G3",           "+1R3",          "+7I3#B",        "+7R3,1",
      "+7R3,-1",                   "+7U3,1#new",     "+1R3",          "+7U3,99#end",   "+1R3",
      "+7W5#x\r\ny",             "+1R5",           "+7M3#5",        "+1R3",          "+1W10,9#x\r\n\r\ny",
      "+1R9",                      "+1R10,3",        "+1W3#b\r\na\r\nc", "+7T3#1",   "+1R3",
      "+7R3,0",                    "+7T3#256",       "+1",            "+1R3",
  };
  // XPFT output breaks lines with a single CR, classic output with CR LF.
  auto lines = [](std::string text) {
    // Removes the LF of each CR LF pair and keeps the CR. The search goes on from the same place,
    // where the pair no longer exists.
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p)) text.erase(p + 1, 1);
    // Drops one closing CR, so a final line end printed by one side only is not taken for a
    // difference.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  };
  for (const char* step : steps) {
    const std::string ours = lines(runtime(step));
    const std::string theirs = lines(classic(step));
    if (std::string(step) == "+1R10,3") {
      // '+1W' with a count removes the variable of an empty line; the
      // classic store keeps it empty, and '+1R' prints its empty line.
      EXPECT_EQ(ours, "x\ry");
      // The second CR is the empty line of variable 11.
      EXPECT_EQ(theirs, "x\r\ry");
      continue;
    }
    if (std::string(step) == "+7T3#256") {
      // The direction: descending for any d above 0 here, for d whose low
      // byte is not 0 in the classic member.
      EXPECT_EQ(lines(runtime("+1R3")), "c\rb\ra");
      EXPECT_EQ(lines(classic("+1R3")), "a\rb\rc");
      // The two stores now hold different orders. The '+1' step that comes next brings them
      // together again before the last '+1R3' is compared.
      continue;
    }
    EXPECT_EQ(ours, theirs) << step;
  }
}

INSTANTIATE_TEST_SUITE_P(RecordCache, RuntimeUnifor,
                         ::testing::Values(app::RecordCacheOpt::kNone, app::RecordCacheOpt::kLazy,
                                           app::RecordCacheOpt::kWhole));

// ---- Records ----

TEST(RuntimeRecords, NestedShelvesGrowAndShrink) {
  for (int mode : {app::RecordCacheOpt::kNone, app::RecordCacheOpt::kWhole}) {
    auto ctx = MakeEngineR1Context(mode);
    std::vector<std::string> before;
    // Field 20 of the outer record is noted here and compared after the nesting, since a field
    // cache could otherwise go on showing a nested record.
    ctx->GetRecordField(20, before);
    for (int i = 1; i <= 6; ++i) {
      ASSERT_TRUE(ctx->LoadAltRecord(i)) << i;
      EXPECT_EQ(ctx->GetCurrShelf(), i);
      EXPECT_EQ(ctx->GetMfn(), i);
    }
    // Six nested records and the caller's own shelf 0 make 7.
    EXPECT_EQ(ctx->Space()->shelfCount, 7);
    EXPECT_FALSE(ctx->LoadAltRecord(100000));  // a failed load changes no shelf
    EXPECT_EQ(ctx->GetCurrShelf(), 6);
    EXPECT_EQ(ctx->Space()->shelfCount, 7);
    for (int i = 0; i < 6; ++i) ctx->CloseAltRecord();
    // Six closes bring the count from 7 to 5, not to 1. The number of shelves is therefore no
    // measure of nesting depth; GetCurrShelf is.
    EXPECT_EQ(ctx->Space()->shelfCount, 5);
    EXPECT_EQ(ctx->GetCurrShelf(), 0);
    EXPECT_EQ(ctx->GetMfn(), 123);
    std::vector<std::string> after;
    ctx->GetRecordField(20, after);
    EXPECT_EQ(after, before);
  }
}

TEST(RuntimeRecords, RefAndNewRecordInFormats) {
  auto ctx = MakeEngineR1Context(app::RecordCacheOpt::kWhole);
  // REF reads record 7, and V20 after it must come from the outer record again, not from the
  // nested one.
  EXPECT_EQ(RunFormat(*ctx, "REF(7, V1) '|' V20[1]"), "7|X");
}

TEST(RuntimeRecords, NoSpace) {
  // With no space the context still answers: numbers are 0, loading fails, and writes and deletes
  // return kNotOpen.
  Kavro64Context ctx(nullptr);
  EXPECT_EQ(ctx.GetMfn(), 0);
  EXPECT_EQ(ctx.GetMaxMfn(), 0);
  EXPECT_EQ(ctx.WriteRecord(true, true), kNotOpen);
  EXPECT_EQ(ctx.DeleteRecord(true), kNotOpen);
  EXPECT_FALSE(ctx.LoadAltRecord(1));
}

// ---- A database of its own: writes, search, files, the shell ----

class RuntimeDb : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/";
    // Parents come before their children in the list, because mkdir creates only one level.
    for (const char* sub : {"data", "exec", "deposit", "deposit_user", "data/books", "out"})
      ::mkdir((root_ + sub).c_str(), 0777);
    const std::string path = testdb::CreateDb(root_ + "data", "books");
    // Makes the whole of field 1 a term of the index, so "BOOK A" is one term and not two words.
    WriteFile(path + ".fst", "1 0 V1\r\n");
    parts_ = OpenEngineDb(path, app::RecordCacheOpt::kLazy);
    app::KavroAppContext* app = parts_.app.get();
    recif::InstallIndexServices(app);
    kavro_32::KavroInitInvContext(parts_.space.get(), path.c_str(), path.c_str(), "", "", false);
    fmt_64::kavro_init_DataPath(app, (root_ + "data/").c_str());
    fmt_64::kavro_init_ExecDir(app, (root_ + "exec/").c_str());
    // Only "deposit/" is set here; FileLookupOrder expects "deposit_user/" beside it to be
    // searched as well.
    fmt_64::kavro_init_DepositPath(app, (root_ + "deposit/").c_str());
    // The writes at the end of SetUp are refused without this switch.
    app->xpftUpdate = true;
    // The records get MFN 1 to 5 in this order: BOOK A, BOOKS, BOOK A, CAT, BOOKLET. The search
    // results in the tests below depend on it.
    for (const char* term : {"BOOK A", "BOOKS", "BOOK A", "CAT", "BOOKLET"})
      testdb::AddRecord(parts_.space.get(), {{1, term}});
    space_ = parts_.space.get();
    // Index every record through the context's write.
    ctx_ = std::make_unique<Kavro64Context>(space_);
    for (int mfn = 1; mfn <= 5; ++mfn) {
      ASSERT_TRUE(ctx_->LoadRecord(mfn));
      ASSERT_EQ(ctx_->WriteRecord(false, true), 0);
    }
  }
  // Replaces the whole main.ini, so settings from an earlier call in the same test are gone.
  void SetMainIni(const std::vector<std::string>& lines) {
    parts_.app->mainIni = utils::IniFile::Parse(lines, root_, "main.ini");
  }
  // Counts from 0: from is the number of hits to skip and count the most to return.
  std::vector<int> Search(const std::string& query, size_t from, size_t count, QueryType type) {
    std::vector<int> out;
    ctx_->SearchMfn("books", query, from, count, type, out);
    return out;
  }

  // Members are destroyed in reverse order: the context first, then the engine it points into, and
  // the folder with the database files last.
  testutil::TempDir dir_;
  std::string root_;
  EngineParts parts_;
  TKavroSpace* space_ = nullptr;
  std::unique_ptr<Kavro64Context> ctx_;
};

TEST_F(RuntimeDb, WritesNeedTheSwitchAndReachTheIndex) {
  parts_.app->xpftUpdate = false;
  ASSERT_TRUE(ctx_->NewRecord());
  ctx_->AddRecordField(1, "NEWTERM");
  EXPECT_EQ(ctx_->WriteRecord(true, true), kUpdateRefused);
  // The switch is checked even when neither flag is set.
  EXPECT_EQ(ctx_->WriteRecord(false, false), kUpdateRefused);
  parts_.app->xpftUpdate = true;
  EXPECT_EQ(ctx_->WriteRecord(false, true), 0);  // a new record: nothing to index
  EXPECT_TRUE(Search("NEWTERM", 0, 10, kQueryTerm).empty());
  EXPECT_EQ(ctx_->WriteRecord(true, true), 0);
  // MFN 6 follows the five records of SetUp, so neither the refused writes nor the index-only call
  // used up a number.
  EXPECT_EQ(ctx_->GetMfn(), 6);
  // The query is in lower case and still finds the term written in capitals.
  EXPECT_EQ(Search("newterm", 0, 10, kQueryTerm), (std::vector<int>{6}));
  // A delete marks the record and drops its terms.
  EXPECT_EQ(ctx_->DeleteRecord(true), 0);
  // The same query found record 6 a moment ago, so the empty result is the work of the delete.
  EXPECT_TRUE(Search("NEWTERM", 0, 10, kQueryTerm).empty());
  EXPECT_EQ(kavro_32::KavroRecord(space_, 1, 6), kRecordDeleted);
  // A deleted record still counts as loaded, its fields visible.
  ASSERT_TRUE(ctx_->LoadAltRecord(6));
  std::vector<std::string> values;
  ctx_->GetRecordField(1, values);
  EXPECT_EQ(values, (std::vector<std::string>{"NEWTERM"}));
  ctx_->CloseAltRecord();
}

// A write from a format waits for another process's hold of the database.
TEST_F(RuntimeDb, WriteWaitsForAnotherProcessesLock) {
  const std::string released = root_ + "out/released";
  // The child sends a letter once it holds the mutex. Without this handshake the parent could
  // write before the lock was taken, and the test would prove nothing.
  testutil::Pipe held;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    utils::NamedMutex mutex;
    // Exit status 2 marks a child that never got the mutex; the check after waitpid expects 0.
    if (!mutex.Create(kavro_32::DbMutexName(parts_.space.get())) || !mutex.Wait())
      ::_exit(2);
    held.Send('L');
    ::sleep(2);  // the hold the writer must wait out
    // The file has to be written before the release. A writer that really waited will then find it
    // complete.
    WriteFile(released, "x");
    mutex.Release();
    ::_exit(0);
  }
  ASSERT_EQ(held.Receive(), 'L');
  ASSERT_TRUE(ctx_->LoadRecord(2));
  // Removing and adding replaces "BOOKS" with "WAITED" in record 2.
  ctx_->RemoveRecordField(1);
  ctx_->AddRecordField(1, "WAITED");
  EXPECT_EQ(ctx_->WriteRecord(true, true), 0);
  // The write went through only after the other process let go.
  EXPECT_EQ(ReadFile(released), "x");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Search("WAITED", 0, 10, kQueryTerm), (std::vector<int>{2}));
}

TEST_F(RuntimeDb, TermAndPrefixSearch) {
  EXPECT_EQ(Search("BOOK A", 0, 10, kQueryTerm), (std::vector<int>{1, 3}));
  // Terms in dictionary order (BOOK A, BOOKLET, BOOKS), every MFN once.
  EXPECT_EQ(Search("BOOK$", 0, 10, kQueryTerm), (std::vector<int>{1, 3, 5, 2}));
  // Out of 1, 3, 5, 2 this skips one and takes two.
  EXPECT_EQ(Search("BOOK$", 1, 2, kQueryTerm), (std::vector<int>{3, 5}));
  EXPECT_EQ(Search("$", 0, 10, kQueryTerm).size(), 5u);
  EXPECT_TRUE(Search("ZZZ$", 0, 10, kQueryTerm).empty());
  // A term longer than the dictionary holds is cut between characters.
  std::string longTerm;
  // The letter takes two bytes in UTF-8, so 150 of them make 300 bytes, and a cut at an odd byte
  // would split a character.
  for (int i = 0; i < 150; ++i) longTerm += "ж";
  EXPECT_TRUE(Search(longTerm, 0, 10, kQueryTerm).empty());
  // This query type returns ascending numbers and the extended one below descending numbers,
  // unlike the term query with its dictionary order.
  EXPECT_EQ(Search("BOOK$", 0, 10, kQuerySearch), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(Search("BOOK$", 0, 10, kQuerySearchExtended), (std::vector<int>{5, 3, 2, 1}));
  // An unknown query type finds nothing.
  EXPECT_TRUE(Search("BOOK$", 0, 10, static_cast<QueryType>(7)).empty());
  // A morphology database that is not there leaves the search as it is.
  SetMainIni({"[FullText]", "MORPH=nosuch", "Morphology=1"});
  EXPECT_EQ(Search("BOOK$", 0, 10, kQuerySearch), (std::vector<int>{1, 2, 3, 5}));
  // Searched a second time because the failed opening in the first search must not change later
  // ones.
  EXPECT_EQ(Search("BOOK$", 0, 10, kQuerySearch), (std::vector<int>{1, 2, 3, 5}));
}

TEST_F(RuntimeDb, SearchAndRecordsFromFormats) {
  ASSERT_TRUE(ctx_->LoadRecord(1));
  // BOOKS stands in record 2. 'BOOK$' has 4 postings: two for BOOK A and one each for BOOKLET and
  // BOOKS. CAT leads REF to record 4, and the last part names the database itself.
  EXPECT_EQ(RunFormat(*ctx_, "F(L('BOOKS'),1,0) '|' F(NPST('BOOK$'),1,0) '|' REF(L('CAT'), V1) '|' "
                             "REF(L->books('BOOK A'), V1)"),
            "2|4|CAT|BOOK A");
  EXPECT_EQ(ctx_->GetErrorCode(), 0) << ctx_->GetErrorText();
  // A database that cannot be opened finds nothing.
  EXPECT_EQ(RunFormat(*ctx_, "E1:=NPST->books2('X') F(E1+1,1,0)"), "1") << ctx_->GetErrorText();
}

TEST_F(RuntimeDb, OtherDatabasesOpenThroughTheirParameterFiles) {
  // books2 keeps its master file in a folder named by a relative entry.
  ::mkdir((root_ + "exec/datai").c_str(), 0777);
  const std::string other = testdb::CreateDb(root_ + "exec/datai", "books2");
  {
    // Fills the database through an application of its own. The block closes both before the
    // context under test opens the same files.
    testdb::AppPtr app = testdb::MakeApp();
    testdb::SpacePtr s = testdb::OpenDb(app.get(), other, 1);
    ASSERT_TRUE(s);
    testdb::AddRecord(s.get(), {{1, "far"}});
  }
  // Entry n of the file ends up at index n - 1. The leading ".\" stands for the executables
  // folder, backslashes become slashes, and an absolute path stays as it is.
  WriteFile(root_ + "data/books2.par", "1=.\\datai\\\r\n2=.\\datai\\\r\n10=deposit\\\r\n11=/abs/\r\n");
  std::vector<std::string> entries;
  // Passed as a variable because the call also returns the name in the spelling found on disk.
  std::string name = "BOOKS2";
  EXPECT_TRUE(ctx_->OpenDbPar(name, entries));
  EXPECT_EQ(name, "books2");
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_EQ(entries[0], root_ + "exec/datai/");
  // Entry 3 is not in the file, so the data folder takes its place.
  EXPECT_EQ(entries[2], root_ + "data/");
  EXPECT_EQ(entries[10], "/abs/");
  ctx_->PushState();
  ASSERT_TRUE(ctx_->OpenAltDb("Books2"));
  EXPECT_EQ(ctx_->GetDbName(), "books2");
  ASSERT_TRUE(ctx_->LoadRecord(1));
  std::vector<std::string> values;
  ctx_->GetRecordField(1, values);
  EXPECT_EQ(values, (std::vector<std::string>{"far"}));
  ctx_->CloseAltDb();
  ctx_->PopState();
  EXPECT_EQ(ctx_->GetDbName(), "books");
  // Refused are names with a folder part, names with anything after "--text", and the empty name.
  for (const char* bad : {"../books", "a/b", "books--textx", ""}) EXPECT_EQ(ctx_->OpenNewSpace(bad), nullptr) << bad;
  // A full-text companion lies in "<db>--text" under the folders of its
  // catalogue's parameter file, its files named "text".
  ::mkdir((root_ + "data/pl").c_str(), 0777);
  testdb::CreateDb(root_ + "data/pl", "plus", true);
  WriteFile(root_ + "data/plus.par", "1=" + root_ + "data/pl/\r\n2=" + root_ + "data/pl/\r\n");
  ctx_->PushState();
  ASSERT_TRUE(ctx_->OpenAltDb("plus--text"));
  // The path carries the full name in its folder and only "text" as the file name.
  EXPECT_EQ(std::string(ctx_->GetSpace()->mstPath), root_ + "data/pl/plus--text/text");
  ctx_->CloseAltDb();
  ctx_->PopState();
}

// A full-text companion prints as "text", whichever catalogue it belongs
// to; its format files and their compiled formats stay its own.
TEST_F(RuntimeDb, ACompanionPrintsAsTextAndKeepsItsOwnFormats) {
  // Two companions that both print as "text" are needed: if compiled formats were kept under the
  // printed name, the second would run the first one's page.
  for (const std::string name : {"plus", "more"}) {
    ::mkdir((root_ + "data/" + name).c_str(), 0777);
    testdb::CreateDb(root_ + "data/" + name, name, true);
    const std::string folder = root_ + "data/" + name + "/";
    WriteFile(root_ + "data/" + name + ".par", "1=" + folder + "\r\n2=" + folder + "\r\n");
    WriteFile(folder + name + "--text/page.pft", "'" + name + " page'");
  }
  // The second DB shows that the caller's database is current again after NEWREC.
  EXPECT_EQ(RunFormat(*ctx_, "!DB '|' NEWREC->('plus--text')(MSTNAME) '|' DB"), "BOOKS|TEXT|BOOKS");
  EXPECT_EQ(ctx_->GetErrorCode(), 0) << ctx_->GetErrorText();
  for (const std::string name : {"plus", "more"}) {
    ctx_->PushState();
    ASSERT_TRUE(ctx_->OpenAltDb(name + "--text"));
    EXPECT_EQ(ctx_->GetDbName(), "text");
    EXPECT_EQ(ctx_->GetDbFullName(), name + "--text");
    // The same "@page" must give another text in each companion, since each has its own page.pft.
    EXPECT_EQ(RunFormat(*ctx_, "@page"), name + " page");
    ctx_->CloseAltDb();
    ctx_->PopState();
  }
  // A database whose own name holds "--text" is no companion.
  const std::string plain = "notes--textbook";
  ::mkdir((root_ + "data/" + plain).c_str(), 0777);
  // Opened by path, not by name, so only the way the context derives the name is tested here.
  testdb::SpacePtr other = testdb::OpenDb(parts_.app.get(), testdb::CreateDb(root_ + "data/" + plain, plain));
  ASSERT_TRUE(other);
  EXPECT_EQ(Kavro64Context(other.get()).GetDbName(), plain);
}

// A companion answers to the name it prints ("text", any case) as well as
// to its full name; other databases, a catalogue called "text" among them,
// answer to their full names only.
TEST_F(RuntimeDb, ACompanionAnswersToTheNameItPrints) {
  ::mkdir((root_ + "data/plus").c_str(), 0777);
  const std::string plus = testdb::CreateDb(root_ + "data/plus", "plus", true);
  WriteFile(root_ + "data/plus.par", "1=" + root_ + "data/plus/\r\n2=" + root_ + "data/plus/\r\n");
  WriteFile(plus + "--text/text.fst", "999 0 v999\r\n");
  ::mkdir((root_ + "data/text").c_str(), 0777);
  // A real catalogue called "text" competes with the companion's printed name, so a wrong choice
  // shows in the output.
  const std::string text = testdb::CreateDb(root_ + "data/text", "text");
  WriteFile(root_ + "data/text.par", "1=" + root_ + "data/text/\r\n2=" + root_ + "data/text/\r\n");
  WriteFile(text + ".fst", "999 0 v999\r\n");
  // Adds one indexed record to the named database and comes back to the caller's. An ASSERT that
  // fails inside leaves only the lambda, and the test itself goes on.
  auto add = [&](const std::string& db, const std::string& value) {
    ctx_->PushState();
    ASSERT_TRUE(ctx_->OpenAltDb(db));
    ASSERT_TRUE(ctx_->NewRecord());
    ctx_->AddRecordField(999, value);
    EXPECT_EQ(ctx_->WriteRecord(true, true), 0);
    ctx_->CloseAltDb();
    ctx_->PopState();
  };
  // One record in the companion and two in the catalogue: the different contents and counts tell
  // which database a format reached.
  add("plus--text", "PAGE");
  add("text", "CATALOGUE ONE");
  add("text", "CATALOGUE TWO");

  ctx_->PushState();
  ASSERT_TRUE(ctx_->OpenAltDb("plus--text"));
  ASSERT_TRUE(ctx_->LoadRecord(1));
  // MAXMFN prints one more than the number of records: 2 for the companion with its single record,
  // where the catalogue would give 3.
  const struct {
    const char* format;
    const char* printed;
  } onCompanion[] = {
      {"REF->(DB)(1,v999)", "PAGE"},
      {"REF->('text')(1,v999)", "PAGE"},
      {"REF->('TEXT')(1,v999)", "PAGE"},
      {"REF->text(1,v999)", "PAGE"},
      {"REF->('plus--text')(1,v999)", "PAGE"},
      {"REF->('Plus--Text')(1,v999)", "PAGE"},
      // The companion has no record 2: "text" does not lead to the
      // catalogue of that name when the record is read a second way.
      {"REF->('text')(2,v999)", ""},
      {"NEWREC->('text')(F(MAXMFN,1,0))", "2"},
      {"NEWREC->(DB)(F(MAXMFN,1,0))", "2"},
      {"F(L->('text')('PAGE'),1,0) F(L->(DB)('PAGE'),1,0) F(NPST->('TEXT')('PAGE'),1,0)", "111"},
      {"F(L->('plus--text')('PAGE'),1,0)", "1"},
      {"E1:=NPST->('text')('CATALOGUE$') F(E1+1,1,0)", "1"},
      {"REF->('text2')(1,v999)", ""},
  };
  // The three searches that print "111" yield MFN 1, MFN 1 and one posting. 'CATALOGUE$' finds 0
  // in the companion and prints 1 after the addition.
  for (const auto& c : onCompanion) {
    EXPECT_EQ(RunFormat(*ctx_, c.format), c.printed) << c.format;
    // The current database is checked after each format, because opening another one by name must
    // not leave it current.
    EXPECT_EQ(ctx_->GetDbFullName(), "plus--text") << c.format;
  }
  ctx_->CloseAltDb();
  ctx_->PopState();

  // From a catalogue, "text" is the catalogue called so.
  ASSERT_TRUE(ctx_->LoadRecord(1));
  // Record 2, the 3 from MAXMFN and the two postings all belong to the catalogue; the companion is
  // reached only by its full name.
  EXPECT_EQ(RunFormat(*ctx_, "REF->('text')(2,v999) '|' NEWREC->('text')(F(MAXMFN,1,0)) '|' "
                             "F(NPST->('text')('CATALOGUE$'),1,0) '|' REF->('plus--text')(1,v999)"),
            "CATALOGUE TWO|3|2|PAGE");
  ctx_->PushState();
  ASSERT_TRUE(ctx_->OpenAltDb("text"));
  EXPECT_EQ(ctx_->GetDbName(), "text");
  // Here DB yields "text" as well, but the current database is the catalogue, so the name leads to
  // the catalogue itself.
  EXPECT_EQ(RunFormat(*ctx_, "REF->('text')(2,v999) '|' F(L->(DB)('CATALOGUE ONE'),1,0) '|' "
                             "REF->('plus--text')(1,v999)"),
            "CATALOGUE TWO|1|PAGE");
  ctx_->CloseAltDb();
  ctx_->PopState();
}

TEST_F(RuntimeDb, FileLookupOrder) {
  const std::string data = root_ + "data/books/";
  const std::string deposit = root_ + "deposit/";
  const std::string user = root_ + "deposit_user/";
  for (const std::string& f : {data + "both.txt", deposit + "both.txt", deposit + "dep.txt", user + "user.txt",
                               data + "user.txt", root_ + "data/kind.txt", root_ + "exec/prog.txt"})
    WriteFile(f, f);
  // With priority 1 the deposit folders are searched before the database's folder, with 0 after
  // it, and skip leaves them out. kind.txt lies one level up in data/ and is found for the kinds
  // listed except kPathLocal. An absolute name is reduced to its last part, so elsewhere/kind.txt
  // finds data/kind.txt.
  struct Row {
    KavroPath kind;
    std::string name;
    bool skip;
    std::string priority;
    std::string found;
  } rows[] = {
      {kPathData, "user.txt", false, "1", user + "user.txt"},
      {kPathData, "both.txt", false, "0", data + "both.txt"},
      {kPathData, "both.txt", false, "1", deposit + "both.txt"},
      {kPathData, "BOTH.TXT", false, "0", data + "both.txt"},
      {kPathData, "dep.txt", true, "0", ""},
      {kPathData, "kind.txt", true, "0", root_ + "data/kind.txt"},
      {kPathParEntry1, "kind.txt", true, "0", root_ + "data/kind.txt"},
      {kPathParEntry2, "kind.txt", true, "0", root_ + "data/kind.txt"},
      {kPathParEntry10, "kind.txt", true, "0", root_ + "data/kind.txt"},
      {kPathParEntry11, "kind.txt", true, "0", root_ + "data/kind.txt"},
      {kPathLocal, "kind.txt", true, "0", ""},
      {kPathExecutable, "prog.txt", false, "0", root_ + "exec/prog.txt"},
      {kPathData, root_ + "elsewhere/kind.txt", false, "0", root_ + "data/kind.txt"},
      {kPathData, "../data/kind.txt", false, "0", ""},
      {kPathData, "/etc/passwd", false, "0", ""},
      {kPathData, std::string("kind.txt\x01", 9), false, "0", ""},
  };
  for (const Row& row : rows) {
    // The setting changes from row to row on one context, so the lookup may not remember an
    // earlier priority.
    SetMainIni({"[MAIN]", "DepositPriority=" + row.priority});
    EXPECT_EQ(ctx_->LookupFile(row.kind, "books", row.name, row.skip), row.found) << row.name << " " << row.kind;
  }
  // A link that leads out of its folder is not followed.
  ASSERT_EQ(::symlink("/etc/passwd", (data + "link.txt").c_str()), 0);
  EXPECT_EQ(ctx_->LookupFile(kPathData, "books", "link.txt", false), "");
  WriteFile(data + "abc.txt", "abc");
  // The well-known MD5 digest of the three letters "abc".
  EXPECT_EQ(ctx_->FileMd5(kPathData, "abc.txt", false), "900150983cd24fb0d6963f7d28e17f72");
  // A file over 16 MiB is found but never read into memory.
  WriteFile(data + "big.txt", "");
  // Extends the empty file to 17 MiB without writing any data.
  ASSERT_EQ(::truncate((data + "big.txt").c_str(), 17 * 1024 * 1024), 0);
  std::string path;
  // Starts at 1 so that the 0 below shows the call has set it; the path is filled in even though
  // the content is refused.
  size_t size = 1;
  EXPECT_EQ(ctx_->ReadFile(kPathData, "big.txt", false, path, size), nullptr);
  EXPECT_EQ(path, data + "big.txt");
  EXPECT_EQ(size, 0u);
  long date = 0;
  ctx_->ReadFileDate(kPathData, "abc.txt", false, date);
  EXPECT_GT(date, 0);
}

TEST_F(RuntimeDb, GetFileCopiesOnlyWhatItMay) {
  WriteFile(root_ + "data/books/copy.txt", "payload\r\n");
  const std::string out = root_ + "out/";
  EXPECT_EQ(KavroGetFile(space_, kPathData, "copy.txt", out + "a"), 0);
  EXPECT_EQ(ReadFile(out + "a"), "payload\r\n");
  EXPECT_NE(KavroGetFile(space_, kPathData, "copy.txt", out + "a"), 0);  // never overwritten
  ASSERT_EQ(::symlink("/etc/hostname", (root_ + "data/books/out.txt").c_str()), 0);
  for (const char* bad : {"missing.txt", "../x", "/etc/passwd", "out.txt"})
    EXPECT_NE(KavroGetFile(space_, kPathData, bad, out + "b"), 0) << bad;
  // A refused copy must not leave an empty target file behind.
  EXPECT_NE(::access((out + "b").c_str(), F_OK), 0);
  EXPECT_EQ(KavroGetFile(nullptr, kPathData, "copy.txt", out + "c"), kNotOpen);
}

TEST_F(RuntimeDb, FormatFilesAndNestedFormats) {
  WriteFile(root_ + "data/books/brief.pft", "'<' V1 '>' &uf('+1W9#in')");
  ASSERT_TRUE(ctx_->LoadRecord(2));
  // The nested format stores "in" in global variable 9 and the caller reads it afterwards: global
  // variables are shared between the two.
  EXPECT_EQ(RunFormat(*ctx_, "&uf('6brief') '|' &uf('+1R9')"), "<BOOKS>|in");
  // The nested output is shown as display text outside mode p; the caller's
  // mode holds after the call.
  EXPECT_EQ(RunFormat(*ctx_, "MHU &uf('6brief') V1 MPL '<x>'"), "BOOKSBOOKS<x>");
  // '6' counts towards the nesting of external formats.
  WriteFile(root_ + "data/books/loop.pft", "'.' &uf('6loop')");
  const std::string dots = RunFormat(*ctx_, "&uf('6loop')");
  // The format calls itself until the nesting limit. The error ends nested runs only, so it is
  // found as the discarded code.
  EXPECT_EQ(ctx_->GetDiscardedErrorCode(), 57);
  // One dot is printed per level, so a short text shows that the recursion was stopped early.
  EXPECT_LT(dots.size(), 100u);
  EXPECT_EQ(RunFormat(*ctx_, "@brief"), "<BOOKS>");
  // CAT prints the text of the file without running it.
  EXPECT_EQ(RunFormat(*ctx_, "CAT('2,brief.pft')"), "'<' V1 '>' &uf('+1W9#in')");
  // The caller's repeat group goes on where it was.
  WriteFile(root_ + "data/books/none.pft", "E9:=1");
  ctx_->AddRecordField(1, "MORE");
  // The two occurrences of field 1 give two passes and the closing pass prints the empty brackets.
  // V1 after the nested call must show the same occurrence as V1 before it.
  EXPECT_EQ(RunFormat(*ctx_, "(V1 '[' &uf('6none') V1 ']')"), "BOOKS[BOOKS]MORE[MORE][]");
}

// The shell runs programs of the executables folder, without a shell.
TEST_F(RuntimeDb, ShellCommand) {
  const std::string exec = root_ + "exec/";
  // Writes its arguments one to a line, so the file shows exactly how the command was split.
  WriteFile(exec + "tool", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root_ + "out/args\"\n");
  WriteFile(exec + "fail", "#!/bin/sh\nexit 1\n");
  // exec puts sleep in the place of the script's shell, so the program started is itself the
  // process that hangs.
  WriteFile(exec + "hang", "#!/bin/sh\nexec sleep 600\n");
  for (const char* p : {"tool", "fail", "hang"}) ::chmod((exec + p).c_str(), 0755);
  // Semicolon, dollar bracket, backticks and bar reach the tool as plain characters, while quotes
  // hold "one two" together. A failing exit status, a program that is not in the folder, a path
  // and two dots all end in -500.
  struct Row {
    std::string command;
    int code;
    std::string args;
  } rows[] = {
      {"tool -v", 0, "-v\n"},
      {"tool a;b $(id) `id` |x 'one two'", 0, "a;b\n$(id)\n`id`\n|x\none two\n"},
      {"fail", -500, ""},
      {"sh -c id", -500, ""},
      {"/bin/sh", -500, ""},
      {"tool a..b", -500, ""},
  };
  for (const Row& row : rows) {
    ::unlink((root_ + "out/args").c_str());
    ctx_->Clear();
    ctx_->ExecuteShellCommand(row.command);
    EXPECT_EQ(ctx_->GetErrorCode(), row.code) << row.command << ": " << ctx_->GetErrorText();
    // The file was deleted before the command, so an empty text here means that the tool did not
    // run.
    EXPECT_EQ(ReadFile(root_ + "out/args"), row.args) << row.command;
  }
  ctx_->Clear();
  ctx_->ExecuteShellCommand("tool a..b");
  // Two dots are refused even inside a word such as a..b, where they name no folder.
  EXPECT_EQ(ctx_->GetErrorText(), "changing directory forbidden in shell command: tool a..b");
  // The limit of 1 is far below the 600 seconds the program would sleep, so only the timeout can
  // end the call early.
  SetMainIni({"[MAIN]", "XPFT_SYSTEM_TIMEOUT=1"});
  ctx_->Clear();
  ctx_->ExecuteShellCommand("hang");
  EXPECT_EQ(ctx_->GetErrorCode(), -500);
  EXPECT_NE(ctx_->GetErrorText().find("timed out"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace xpft
