// Contract tests of the output, run-state and record operations of an XPFT
// context. They take a factory, so every implementation of the interface
// runs the same tests: include this header in one test source and
// instantiate ContextContract with a factory for that implementation.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "IPftContext.h"
#include "ast/FieldModel.h"

namespace xpft {
namespace test {

// Describes one implementation to the parameterised tests: how to build it, what to call it, and
// whether the tests that need records or the shell apply or are skipped.
struct ContextFactory {
  std::string name;
  // A context over database "books" whose current record is MFN 123,
  // version 4, next MFN 200, with the fields of the R1 fixture (see
  // Fixtures.h); record changes allowed or not.
  std::function<std::unique_ptr<IPftContext>(bool updatesAllowed)> make;
  // The context loads and writes records and runs shell commands.
  bool recordsAndShell = true;
};

// Becomes the suffix of the test name, so googletest requires it to be unique and made of letters,
// digits and underscores.
inline std::string FactoryName(const ::testing::TestParamInfo<ContextFactory>& info) { return info.param.name; }

// Holds one context per test, made with record changes allowed. Clear and Start put it in the
// state a run begins with.
class ContextContract : public ::testing::TestWithParam<ContextFactory> {
 protected:
  void SetUp() override {
    ctx_ = GetParam().make(true);
    ctx_->Clear();
    ctx_->Start();
  }
  // Copies the current buffer without emptying it, so a test can call it repeatedly while the
  // output grows.
  std::string Out() {
    std::string out;
    ctx_->GetText(out);
    return out;
  }
  std::unique_ptr<IPftContext> ctx_;
};

TEST_P(ContextContract, MarginsOfFirstAndNextLines) {
  ctx_->SetMargin(3, 5);
  ctx_->Print("a");
  ctx_->Print("b");
  ctx_->NewLine();
  ctx_->Print("c");
  // The margin is written when text is printed at column 0: 3 spaces before a, none before b, 5
  // before c on the next line.
  EXPECT_EQ(Out(), "   ab\r     c");
}

TEST_P(ContextContract, PrintPositionAtColumnZeroAndPastIt) {
  // Positions count from 1: position 5 at column 0 means four spaces, and x becomes the fifth
  // character.
  ctx_->SetPrintPosition(5);
  ctx_->Print("x");
  EXPECT_EQ(Out(), "    x");
  ctx_->Start();
  ctx_->Print("abcdefg");
  // Seven columns are already used, so the line must end before the four spaces are added.
  ctx_->SetPrintPosition(5);
  ctx_->Print("x");
  EXPECT_EQ(Out(), "abcdefg\r    x");
  EXPECT_EQ(ctx_->GetLine(), 1);
}

TEST_P(ContextContract, LineCommands) {
  ctx_->NewLine();  // at column 0: nothing
  ctx_->Print("a");
  ctx_->NewLine();
  ctx_->NewLine();
  ctx_->UnconditionalBlankLine();
  ctx_->InsertSpaces(2);
  EXPECT_EQ(Out(), "a\r\r  ");
  EXPECT_EQ(ctx_->GetLine(), 2);
  EXPECT_EQ(ctx_->GetCol(), 2);
}

TEST_P(ContextContract, SuppressBlanksRemovesTrailingLineEnds) {
  ctx_->Print("ab");
  for (int i = 0; i < 3; ++i) ctx_->UnconditionalBlankLine();
  ctx_->SuppressBlanks();
  EXPECT_EQ(Out(), "ab");
  EXPECT_EQ(ctx_->GetLine(), 0);
  EXPECT_EQ(ctx_->GetCol(), 2);
  ctx_->Start();
  ctx_->Print("x");
  ctx_->NewLine();
  ctx_->Print("abc");
  ctx_->UnconditionalBlankLine();
  // Removing the line end must bring back the column of the line before it: abc after the last \r
  // gives 3.
  ctx_->SuppressBlanks();
  EXPECT_EQ(Out(), "x\rabc");
  EXPECT_EQ(ctx_->GetLine(), 1);
  EXPECT_EQ(ctx_->GetCol(), 3);
}

TEST_P(ContextContract, UpperCaseCoversCyrillic) {
  ctx_->SetIsUpperCase(true);
  ctx_->Print("да, ok");
  EXPECT_EQ(Out(), "ДА, OK");
  // Each of the two Cyrillic letters takes 2 bytes in UTF-8 and ", ok" takes 4, so the column is 8
  // although 6 characters were printed.
  EXPECT_EQ(ctx_->GetCol(), 8);  // the bytes passed in
}

TEST_P(ContextContract, StartAndClear) {
  ctx_->Print("abc");
  ctx_->SetModeType('d');
  ctx_->SetErrorCode(5);
  ctx_->SetErrorText("e");
  ctx_->SetBreak(true);
  ctx_->Clear();
  // Clear resets modes, flags and errors but keeps the text; emptying the output is the job of
  // Start.
  EXPECT_EQ(Out(), "abc");
  EXPECT_EQ(ctx_->GetModeType(), 'p');
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
  EXPECT_EQ(ctx_->GetErrorText(), "");
  EXPECT_FALSE(ctx_->GetBreak());
  // While an external format runs, Start keeps the column.
  ctx_->SetExtFmt(true);
  ctx_->Start();
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(ctx_->GetCol(), 3);
  ctx_->SetExtFmt(false);
  ctx_->Start();
  EXPECT_EQ(ctx_->GetCol(), 0);
}

TEST_P(ContextContract, BothPushStateForms) {
  ctx_->Print("ab");
  ctx_->NewLine();
  ctx_->Print("c");
  ctx_->PushState();
  ctx_->Start();
  ctx_->Print("inner");
  ctx_->NewLine();
  EXPECT_EQ(ctx_->GetLine(), 1);
  ctx_->PopState();
  EXPECT_EQ(Out(), "ab\rc");
  EXPECT_EQ(ctx_->GetLine(), 1);
  EXPECT_EQ(ctx_->GetCol(), 1);

  std::string mine = "old";
  // The caller's string becomes the output buffer. Start empties it, which drops "old", and
  // ResetBuffer detaches it before the pop, so that "x" stays with the caller.
  ctx_->PushState(&mine);
  ctx_->Start();
  ctx_->Print("x");
  ctx_->ResetBuffer();
  ctx_->PopState();
  EXPECT_EQ(mine, "x");
  EXPECT_EQ(Out(), "ab\rc");
  EXPECT_EQ(ctx_->GetCol(), 1);
}

TEST_P(ContextContract, RepeatGroupCounters) {
  ctx_->BeginRepGroup();
  EXPECT_TRUE(ctx_->GetIsRepGroupContext());
  ValueList values;
  int passes = 0;
  std::string seen;
  // Passes 0 to 2 select X, Y and Z. The mark of 4 lets a fourth pass run, which selects nothing
  // and so ends the loop. The limit of 10 stops a context that would go on reporting more.
  do {
    ctx_->StartRepGroup();
    EXPECT_EQ(ctx_->GetTag(), 0);
    values.clear();
    ctx_->GetValues(20, nullptr, nullptr, nullptr, values, false);
    for (auto& v : values) seen += v.GetValue();
    EXPECT_EQ(ctx_->GetTag(), 20);
    EXPECT_EQ(ctx_->GetRepGrpMaxOccNumber(), 4);  // three occurrences looked at
    EXPECT_EQ(ctx_->GetHasMoreOccurrence(), !values.empty());
    EXPECT_EQ(ctx_->GetStringOccurrence(), ctx_->GetCurrentOccurrence() + 1);
    ++passes;
    ctx_->NextRepGroup();
  } while (ctx_->GetHasMoreOccurrence() && passes < 10);
  EXPECT_EQ(passes, 4);  // the fourth pass selects nothing
  EXPECT_EQ(seen, "XYZ");

  ctx_->StartRepGroup();
  // Empty text must not ask for another pass; only printed text does.
  ctx_->PrintWithRepeatIncrement("");
  EXPECT_FALSE(ctx_->GetHasMoreOccurrence());
  ctx_->PrintWithRepeatIncrement("q");
  EXPECT_TRUE(ctx_->GetHasMoreOccurrence());
  // Four calls of NextRepGroup have left the occurrence at 4, so the mark is 6, enough for one
  // more pass.
  EXPECT_EQ(ctx_->GetRepGrpMaxOccNumber(), ctx_->GetCurrentOccurrence() + 2);
  ctx_->EndRepGroup();
  EXPECT_FALSE(ctx_->GetIsRepGroupContext());
  EXPECT_EQ(ctx_->GetCurrentOccurrence(), 0);
  ctx_->PrintWithRepeatIncrement("r");  // outside a group: only prints
  EXPECT_FALSE(ctx_->GetHasMoreOccurrence());
}

TEST_P(ContextContract, RepGroupStateSavesErrorCode) {
  ctx_->BeginRepGroup();
  ctx_->NextRepGroup();
  ctx_->PushRepGrpState();
  ctx_->EndRepGroup();
  ctx_->SetErrorCode(7);
  ctx_->PopRepGrpState();
  EXPECT_TRUE(ctx_->GetIsRepGroupContext());
  // EndRepGroup had reset the occurrence to 0, so the 1 comes from the saved state. The code 7,
  // set after the push, gives way to the saved 0.
  EXPECT_EQ(ctx_->GetCurrentOccurrence(), 1);
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
  ctx_->EndRepGroup();
}

TEST_P(ContextContract, FirstDiscardedErrorCodeIsKeptUntilClear) {
  EXPECT_EQ(ctx_->GetDiscardedErrorCode(), 0);
  ctx_->PushRepGrpState();  // nothing dropped: the code was already 0
  ctx_->PopRepGrpState();
  EXPECT_EQ(ctx_->GetDiscardedErrorCode(), 0);
  // Both codes are set inside a pushed state and dropped by the pop; the second must not replace
  // the first.
  for (int code : {62, 500}) {
    ctx_->PushRepGrpState();
    ctx_->SetErrorCode(code);
    ctx_->PopRepGrpState();
  }
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
  EXPECT_EQ(ctx_->GetDiscardedErrorCode(), 62);
  // A code that was already set at the push is restored, not dropped.
  ctx_->Clear();
  ctx_->SetErrorCode(57);
  ctx_->PushRepGrpState();
  ctx_->PopRepGrpState();
  EXPECT_EQ(ctx_->GetErrorCode(), 57);
  EXPECT_EQ(ctx_->GetDiscardedErrorCode(), 0);
  ctx_->Clear();
  EXPECT_EQ(ctx_->GetErrorCode(), 0);
}

TEST_P(ContextContract, VariablesWithNegativeNumbersAreNeverStored) {
  EXPECT_EQ(ctx_->GetNumVar(991), 0);
  EXPECT_EQ(ctx_->GetStrVar(991), "");
  ctx_->SetNumVar(-1, 5);
  ctx_->SetStrVar(-1, "x");
  EXPECT_EQ(ctx_->GetNumVar(-1), 0);
  EXPECT_EQ(ctx_->GetStrVar(-1), "");
  ctx_->SetNumVar(992, 2.5L);
  ctx_->SetStrVar(992, "y");
  EXPECT_EQ(ctx_->GetNumVar(992), 2.5L);
  EXPECT_EQ(ctx_->GetStrVar(992), "y");
}

TEST_P(ContextContract, RecordNumbersAndCounts) {
  EXPECT_EQ(ctx_->GetMfn(), 123);
  EXPECT_EQ(ctx_->GetVersion(), 4);
  EXPECT_EQ(ctx_->GetMaxMfn(), 200);
  // Field 10 holds a, an empty occurrence and b: two without empty ones, three with them.
  EXPECT_EQ(ctx_->GetRepeatCount(10, nullptr, nullptr, nullptr, false), 2);
  EXPECT_EQ(ctx_->GetRepeatCount(10, nullptr, nullptr, nullptr, true), 3);
  // Counts non-empty occurrences, not different tags: 2+3+1+2+1+3+1 for the seven R1 fields.
  EXPECT_EQ(ctx_->GetFieldCount(), 13);
  std::vector<std::string> occurrences;
  ctx_->GetRecordField(10, occurrences);
  EXPECT_EQ(occurrences, (std::vector<std::string>{"a", "", "b"}));
  // Subfield codes match without regard to case, so ^a and ^A both count.
  EXPECT_EQ(ctx_->GetSubfieldRepeatCount("^aX^Ay^b", 'a'), 2);
}

TEST_P(ContextContract, RemoveRecordFieldOutsideTheOccurrences) {
  std::vector<std::string> occurrences;
  // Occurrences count from 1 and field 400 has one, so 0 and 2 both fall outside and must change
  // nothing.
  ctx_->RemoveRecordField(400, 0);
  ctx_->RemoveRecordField(400, 2);
  ctx_->GetRecordField(400, occurrences);
  EXPECT_EQ(occurrences.size(), 1u);
  ctx_->RemoveRecordField(20, 2);
  ctx_->GetRecordField(20, occurrences);
  EXPECT_EQ(occurrences, (std::vector<std::string>{"X", "Z"}));
  ctx_->RemoveRecordField(20);
  ctx_->GetRecordField(20, occurrences);
  EXPECT_TRUE(occurrences.empty());
}

TEST_P(ContextContract, WriteRecordWithUpdatesOff) {
  if (!GetParam().recordsAndShell) GTEST_SKIP() << "records and the shell are not offered";
  auto locked = GetParam().make(false);
  EXPECT_EQ(locked->WriteRecord(true, true), -403);
  // The update switch is tested first: a call that asks for no write is still refused here, while
  // the unlocked context below returns 0 for it.
  EXPECT_EQ(locked->WriteRecord(false, false), -403);
  EXPECT_EQ(locked->DeleteRecord(true), -403);
  EXPECT_EQ(ctx_->WriteRecord(false, false), 0);
}

TEST_P(ContextContract, ShellCommandWithParentDirectoryIsRefused) {
  if (!GetParam().recordsAndShell) GTEST_SKIP() << "records and the shell are not offered";
  ctx_->ExecuteShellCommand("cat ../secret");
  EXPECT_EQ(ctx_->GetErrorCode(), -500);
  EXPECT_EQ(ctx_->GetErrorText(), "changing directory forbidden in shell command: cat ../secret");
}

TEST_P(ContextContract, AltRecordStepsBack) {
  if (!GetParam().recordsAndShell) GTEST_SKIP() << "records and the shell are not offered";
  const int shelf = ctx_->GetCurrShelf();
  // The record goes to another shelf, so the current record is kept and closing only has to step
  // back.
  ASSERT_TRUE(ctx_->LoadAltRecord(123));
  EXPECT_NE(ctx_->GetCurrShelf(), shelf);
  ctx_->CloseAltRecord();
  EXPECT_EQ(ctx_->GetCurrShelf(), shelf);
}

}  // namespace test
}  // namespace xpft
