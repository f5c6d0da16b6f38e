// Format runs over one catalogue record: field selectors, literals, modes,
// layout, expressions and built-in functions, conditions, repeat groups,
// REF and L, and every error code of the interpreter.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/PftFixture.h"

namespace {

using pfttest::Output;

using PftCatalogueTest = pfttest::CatalogueTest;

struct Case {
  const char* name;
  const char* format;
  const char* expected;
};
// Test listings show the case by its name, not as bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Expected outputs over the fixture record (see PftFixture.cpp).
const Case kCases[] = {
    // field selectors, occurrences, subfields, offsets and lengths
    {"Field", "v20", "abcdefg"},
    {"FieldLetterCase", "V20", "abcdefg"},
    {"OffsetLength", "v20*2.3", "cde"},
    {"OffsetLengthSpaced", "v20* 2 . 3", "cde"},
    {"OffsetOnly", "v20*4", "efg"},
    {"CyrillicOffsetLength", "v21*3.4", "вет,"},
    {"CyrillicLength", "v21.6", "Привет"},
    {"AllOccurrences", "v10", "^aFirst^bSecond^aThirdPlain"},
    {"Subfield", "v10^a", "FirstThird"},
    {"SubfieldUpperCode", "v10^A", "FirstThird"},
    {"SubfieldB", "v10^b", "Second"},
    {"FirstSubfieldOrHead", "v10^*", "FirstThirdPlain"},
    {"FirstOfRepeatedCode", "v402^a", "Y"},
    {"HeadBeforeSubfield", "v403^*", "text"},
    {"CyrillicSubfield", "v200^e", "роман"},
    {"AbsentTag", "v99", ""},
    {"EmptyFieldIsNoOccurrence", "\"x\"v405", ""},
    // prefix and suffix literals
    {"CondPrefixOnce", "\"T: \"v10^a", "T: FirstThird"},
    {"CondPrefixAbsent", "\"T: \"v99", ""},
    {"CondAlone", "\"abc\"", ""},
    {"CondThenUncond", "\"abc\"'x'", "x"},
    {"RepSuffixEvery", "v300|; |", "12.5; 7; -3; "},
    {"RepSuffixBetween", "v300+|; |", "12.5; 7; -3"},
    {"CondSuffixLast", "v300\" (end)\"", "12.57-3 (end)"},
    {"RepAndCondSuffix", "v300+|, |\".\"", "12.5, 7, -3."},
    {"RepPrefixEvery", "|<|v300", "<12.5<7<-3"},
    {"RepPrefixPlus", "|<|+v300", "12.5<7<-3"},
    {"CondAndRepPrefix", "\"N: \"|; |+v300", "N: 12.5; 7; -3"},
    {"ModeInPrefix", "\"[\"mhl,v402", "[X; Y; Z"},
    {"ModeBeforeCondRunsAlways", "mhl,\"[\"v99,v402", "X; Y; Z"},
    {"DummyD", "\"has \"d20,\"no \"d99", "has "},
    {"DummyN", "\"no \"n99,\"has \"n20", "no "},
    {"DummyNEmptyPart", "\"nob \"n10^x,\"nob \"n10^b", "nob "},
    // display modes and case
    {"ProofMode", "v402", "^bX^aY^aZ"},
    {"HeadingMode", "mhl,v402", "X; Y; Z"},
    {"DataMode", "mdl,v402", "X; Y; Z.  "},
    {"HeadingOccurrences", "mhl,v10", "First, SecondThirdPlain"},
    {"DataOccurrences", "mdl,v10", "First, Second.  Third.  Plain.  "},
    {"DataModeSuffixInstead", "mdl,v20|;|", "abcdefg;"},
    {"AngleEquals", "mhl,v400", "A"},
    {"AngleGroups", "mhl,v401", "A; B"},
    {"AngleProof", "v400", "<A=B>"},
    {"UpperField", "mpu,v404", "МИР"},
    {"UpperLiteral", "mpu,'abc'", "ABC"},
    {"UpperSpanOnly", "v404,mpu,'x',mpl,'y'", "мирXy"},
    {"UpperCyrillic", "mpu,v21", "ПРИВЕТ, МИР"},
    {"UpperLonger", "mpu,'ɫa',mpl,'b'", "ⱢAb"},
    {"UpperShorter", "mpu,'ıx',mpl,'y'", "IXy"},
    {"HeadingUpper", "mhu,v200", "ВОЙНА И МИР, РОМАН"},
    {"DataUpper", "mdu,v200", "ВОЙНА И МИР, РОМАН.  "},
    {"OtherCodePunctuation", "mhl,s('x^zy^')", "x. y. "},
    {"NonAsciiCodeIsText", "mhl,v406", "a^Жb"},
    // layout
    {"NewLine", "'a',#,'b'", "a\rb"},
    {"SlashNewLine", "'a'/'b'", "a\rb"},
    {"SlashAtLineStart", "/'b'", "b"},
    {"Spaces", "'a',x3,'b'", "a   b"},
    {"Column", "'ab',c5,'c'", "ab  c"},
    {"ColumnPassed", "'abcdef',c3,'x'", "abcdef\r  x"},
    {"DeleteBlankLines", "'a'##%'b'", "a\rb"},
    {"DeleteBlankLinesField", "'a'##%v20", "a\rabcdefg"},
    {"Indentation", "v20(3,1)", "   abcdefg"},
    {"IndentationOnlyAtLineStart", "'x'v20(3)", "xabcdefg"},
    {"DeleteBlankLinesPrefix", "'a'#%\"[\"v20", "a\r[abcdefg"},
    {"DeleteBlankLinesStartsNewLine", "%'x'", "\rx"},
    {"PageControl", "'a'np(3)'b'", "a\x0c\x03" "b"},
    {"Backquote", "'a',`b`", "ab"},
    {"UnclosedLiteral", "'abc", "abc"},
    {"Mfn", "mfn", "0000000001"},
    {"MfnWidth", "mfn(6)", "000001"},
    {"MfnShort", "mfn(3)", "001"},
    // numbers and built-in functions
    {"FOne", "f(1.5)", "  1.500000000000000e+00"},
    {"FZero", "f(0)", ""},
    {"FZeroThree", "f(0,10,2)", ""},
    {"FHalfEvenDown", "f(2.5,5,0)", "    2"},
    {"FHalfEvenUp", "f(3.5,5,0)", "    4"},
    {"FTooLarge", "f(1E12,5,0)", "*****"},
    {"FDecimals", "f(3.14159,8,2)", "    3.14"},
    {"FTwo", "f(1.5,14)", "  1.500000e+00"},
    {"FSinglePrecision", "f(0.1,1,17)", "0.10000000149011612"},
    {"FLongNumber", "f(12345678901,1,0)", "1234567936"},
    {"Arithmetic", "f(2*3+1,1,0)", "7"},
    {"Negation", "f(-2,1,0)", "-2"},
    {"Division", "f(7/2,1,1)", "3.5"},
    {"MfnOperand", "f(mfn+1,1,0)", "2"},
    {"ValFirstNumber", "f(val(v300|;|),1,1)", "12.5"},
    {"ValOfJoinedOccurrences", "f(val(v300),1,2)", "12.57"},
    {"ValSign", "f(val('x-12.5y'),1,1)", "-12.5"},
    {"ValPlusIsZero", "f(val('+5')+1,1,0)", "1"},
    {"ValExponentIsZero", "f(val('1E3')+1,1,0)", "1"},
    {"ValNoNumber", "if val('abc')=0 then 'zero' fi", "zero"},
    {"Rsum", "f(rsum(v300|;|),1,1)", "16.5"},
    {"RsumText", "f(rsum('1;2;3'),1,0)", "6"},
    {"Rmin", "f(rmin(v300|;|),1,0)", "-3"},
    {"Rmax", "f(rmax(v300|;|),1,1)", "12.5"},
    {"Ravr", "f(ravr(v300|;|),1,1)", "5.5"},
    {"RavrLonePoint", "f(ravr('1 .'),1,1)", "0.5"},
    {"RsumEmpty", "if rsum('')=0 then 'z' fi", "z"},
    {"RsumSeesEveryOccurrence", "(f(rsum(v300|;|),1,1),'/',v300,'|')", "16.5/12.5|16.5/7|16.5/-3|16.5/|"},
    {"SFunction", "s(v20)", "abcdefg"},
    {"SOperand", "if s(v20,'x')='abcdefgx' then 'y' fi", "y"},
    {"SKeepsMode", "mhl,s('^aX^bY')", "X, Y"},
    {"SIndentation", "s(v20)(3,0)", "   abcdefg"},
    {"HostFunctionWithoutCallerTag", "&uf('x'),'|'", "|"},
    // relations and conditions
    {"ContainsIgnoresCase", "if 'ABC':'b' then 'y' else 'n' fi", "y"},
    {"ContainsEmptyInEmpty", "if '':'' then 'y' else 'n' fi", "y"},
    {"ContainsEmptyRight", "if 'ABC':'' then 'y' else 'n' fi", "n"},
    {"ContainsCyrillic", "if v21:'МИР' then 'y' else 'n' fi", "y"},
    {"ShorterPrefixIsLess", "if 'ab'<'abc' then 'y' fi", "y"},
    {"ByteOrder", "if 'B'<'a' then 'y' fi", "y"},
    {"FieldEquals", "if v20='abcdefg' then 'y' fi", "y"},
    {"NumberRelations", "if 2>=2 and 1<>2 then 'y' fi", "y"},
    {"StringRelations", "if 'ab'<='ab' and 'b'>'a' and 'a'>='a' and 'a'<>'b' then 'y' fi", "y"},
    {"NotCoversAndTerm", "if not 1=1 and 1=2 then 'y' else 'n' fi", "y"},
    {"Or", "if 1=2 or 2=2 then 'y' fi", "y"},
    {"Present", "if p(v10) then 'a' else 'b' fi", "a"},
    {"Absent", "if p(v99) then 'a' else 'b' fi", "b"},
    {"AFunction", "if a(v99) then 'a' fi", "a"},
    {"PresentSubfield", "if p(v10^b) then 'y' else 'n' fi", "y"},
    {"PresentPerPass", "(if p(v10^a) then 'y' else 'n' fi)", "yynn"},
    {"NestedIfSkipped", "if 1=2 then if 1=1 then 'a' else 'b' fi else 'c' fi", "c"},
    {"LiteralFiSkipped", "if 1=2 then 'FI' fi,'x'", "x"},
    {"ThenBranch", "if 1=1 then 'a' else 'b' fi", "a"},
    // repeat groups and BREAK
    {"GroupLines", "(v300/)", "12.5\r7\r-3\r"},
    {"GroupWithoutField", "(v99/)", ""},
    {"GroupLiteralOnce", "('x')", "x"},
    {"GroupBetween", "(v300+|, |)", "12.5, 7, -3"},
    {"GroupCondLiterals", "(\"[\"v300\"]\")", "[12.57-3]"},
    {"BreakTopLevel", "'a',if v20='abcdefg' then break fi,'b'", "a"},
    {"BreakEndsGroupAfterPass", "(v300,if v300='7' then break fi,'|'),'z'", "12.5|7|z"},
    {"BreakDirectlyInGroup", "'a',(v300,break),'z'", "a12.5"},
    {"BreakGroupInsideIf", "if 1=1 then (v300,break) fi,'z'", "12.5"},
    // REF and L
    {"Ref", "ref(2,v10)", "Second record"},
    {"RefZero", "ref(0,v10)", ""},
    {"RefBeyondLast", "ref(99,v10)", ""},
    {"RefDeleted", "ref(3,v10)", ""},
    {"RefEmptyFormat", "ref(2,),v20", "abcdefg"},
    {"RefRestoresShelf", "ref(2,v10),'|',v20", "Second record|abcdefg"},
    {"RefNested", "ref(2,ref(4,v10),'/',v10),'|',v20", "Fourth/Second record|abcdefg"},
    {"RefExpression", "ref(mfn+1,v10)", "Second record"},
    {"RefInGroup", "(ref(2,v10),'/',v300,'|')", "Second record/12.5|Second record/7|Second record/-3|Second record/|"},
    {"L", "f(l('война'),1,0)", "1"},
    {"LFromField", "f(l(v10^b),1,0)", "2"},
    {"LPrefixIsNoTerm", "if l('вой')=0 then 'none' fi", "none"},
};

class PftFormatCaseTest : public PftCatalogueTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PftFormatCaseTest, WritesExpectedOutput) {
  const Case& c = GetParam();
  Output out = Run(c.format);
  EXPECT_EQ(out.code, 0) << c.format;
  EXPECT_EQ(out.text, c.expected) << c.format;
}

INSTANTIATE_TEST_SUITE_P(Pft, PftFormatCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* format;
  int code;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const ErrorCase kErrors[] = {
    {"NestedGroup", "((v10))", fmt_64::kFmtErrNestedRepeat},
    {"NoThen", "if 1=1 'a' fi", fmt_64::kFmtErrNoThen},
    {"MfnParenMissing", "mfn(5", fmt_64::kFmtErrNoCloseParen},
    {"GroupParenMissing", "(v10", fmt_64::kFmtErrNoCloseParen},
    {"IndentParenMissing", "v10(5 ,2)", fmt_64::kFmtErrNoCloseParen},
    {"NotAfterOr", "if 1=1 or not 1=2 then 'y' fi", fmt_64::kFmtErrBadOperand},
    {"ConditionNotBoolean", "if 1 then 'a' fi", fmt_64::kFmtErrKindMismatch},
    {"RelationKinds", "if 'a'=1 then 'a' fi", fmt_64::kFmtErrKindMismatch},
    {"RefArgument", "ref('x',v10)", fmt_64::kFmtErrRefArgument},
    {"NoFi", "if 1=1 then 'a'", fmt_64::kFmtErrNoFi},
    {"PlusWithoutLiteral", "v10+'x'", fmt_64::kFmtErrPlusWithoutLiteral},
    {"FArgument", "f('x')", fmt_64::kFmtErrFArgument},
    {"NumberFunctionAsElement", "val(v300)", fmt_64::kFmtErrNotString},
    {"PresenceArgument", "if p('x') then fi", fmt_64::kFmtErrPresenceArgument},
    {"DivisionByZero", "f(1/0,1,0)", fmt_64::kFmtErrDivideByZero},
    {"BareV", "v", fmt_64::kFmtErrUnexpected},
    {"BareX", "x", fmt_64::kFmtErrUnexpected},
    {"BadCharacter", "'a'{", fmt_64::kFmtErrUnexpected},
    {"TabInText", "'a'\t'b'", fmt_64::kFmtErrUnexpected},
    {"MfnSpaceParen", "mfn (5)", fmt_64::kFmtErrUnexpected},
    {"SplitRelation", "if 1< >2 then 'y' fi", fmt_64::kFmtErrBadOperand},
    {"EmptyStack", "if p then 'a' fi", fmt_64::kFmtErrStackEmpty},
    {"NumberOutOfRange", "f(1E99)", fmt_64::kFmtErrRunAborted},
};

class PftFormatErrorTest : public PftCatalogueTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PftFormatErrorTest, ReturnsFirstErrorCode) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(Run(c.format).code, c.code) << c.format;
}

INSTANTIATE_TEST_SUITE_P(Pft, PftFormatErrorTest, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(PftCatalogueTest, OutputBeforeTheFirstErrorIsKept) {
  Output out = Run("'ab',v,'cd'");
  EXPECT_EQ(out.code, fmt_64::kFmtErrUnexpected);
  EXPECT_EQ(out.text, "ab");

  out = Run("'ab',f(1E99),'cd'");
  EXPECT_EQ(out.code, fmt_64::kFmtErrRunAborted);
  EXPECT_EQ(out.text, "ab");
}

TEST_F(PftCatalogueTest, EscapeAndPageControlsWriteControlBytes) {
  ASSERT_EQ(Run("'a'!/bc/'d'").code, 0);
  const char escape[] = {'a', 27, 'b', 'c', 0, 'd', 0};
  EXPECT_EQ(std::memcmp(space()->out, escape, sizeof escape), 0);

  ASSERT_EQ(Run("'a'nc'b'nc(7)").code, 0);
  const char verticalTab[] = {'a', 11, 0, 'b', 11, 7, 0};
  EXPECT_EQ(std::memcmp(space()->out, verticalTab, sizeof verticalTab), 0);
}

TEST_F(PftCatalogueTest, MfnIsCutToItsWidth) {
  kavro_32::Kavrochangemfn(space(), 0, 12345);
  EXPECT_EQ(Run("mfn(3)").text, "123");
}

TEST_F(PftCatalogueTest, ShelfOutsideTheSpaceGivesBadShelfAndKeepsOutput) {
  ASSERT_EQ(Run("'kept'").text, "kept");
  EXPECT_EQ(fmt_64::Kavro_Format(space(), -1, 0, 0, 0, nullptr), kBadShelf);
  EXPECT_STREQ(space()->out, "kept");
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 5, 6, 0, 0, nullptr), kBadShelf);
  EXPECT_STREQ(space()->out, "kept");
}

TEST_F(PftCatalogueTest, RefUsesOnlyShelvesAboveTheRunAndItsBase) {
  // The caller keeps record 4 in shelf 1 and formats shelf 2 with a base
  // shelf below it: REF must leave shelves 1 and 2 alone.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 4), kOk);
  ASSERT_EQ(kavro_32::KavroRecord(space(), 2, 1), kOk);
  const std::string text = "!ref(2,v10),'|',v20";
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), text.data(), static_cast<int>(text.size())), kOk);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 2, 0, 0, 0, nullptr), kOk);
  EXPECT_STREQ(space()->out, "Second record|abcdefg");
  EXPECT_EQ(kavro_32::Kavromfn(space(), 1), 4);
  EXPECT_EQ(kavro_32::Kavromfn(space(), 2), 1);
}

TEST_F(PftCatalogueTest, RefThatCannotReadKeepsTheRunOnItsOwnRecord) {
  // Shelf 1 holds a record of the caller; the run starts REF at shelf 2.
  // A REF that reads nothing (deleted, out of range) must leave the run on
  // shelf 0, not on the shelf below its base.
  ASSERT_EQ(kavro_32::KavroRecord(space(), 1, 4), kOk);
  const std::string text = "!ref(3,v10),ref(99,v10),'|',v10";
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), text.data(), static_cast<int>(text.size())), kOk);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 2, 0, 0, nullptr), kOk);
  EXPECT_STREQ(space()->out, "|^aFirst^bSecond^aThirdPlain");
  EXPECT_EQ(kavro_32::Kavromfn(space(), 1), 4);
}

TEST_F(PftCatalogueTest, RefWithoutFreeShelfWritesNothing) {
  ASSERT_EQ(kavro_32::KavroRecord(space(), 4, 1), kOk);
  Output out = Run("ref(2,v10),'|',v20", 4);
  EXPECT_EQ(out.code, kOk);
  EXPECT_EQ(out.text, "|abcdefg");
}

TEST_F(PftCatalogueTest, RefKeepsTheNestedRunFlagOfTheCaller) {
  ctx()->nestedFormat = true;
  EXPECT_EQ(Run("ref(2,v10)").text, "Second record");
  EXPECT_TRUE(ctx()->nestedFormat);
  ctx()->nestedFormat = false;
  Run("ref(2,v10)");
  EXPECT_FALSE(ctx()->nestedFormat);
}

// External functions answered by the host hook.
void EchoHook(void* user, kavro_01::TKavroSpace*, int, int repeat, std::string_view name, std::string& argument,
              std::string& result, bool& handled) {
  const char* reply = static_cast<const char*>(user);
  if (reply) {
    result = reply;
  } else {
    result = "<" + std::string(name) + ":" + argument + ":" + std::to_string(repeat) + ">";
  }
  // "N" selects no built-in function, so only the hook's text is written.
  argument = "Nchanged";
  handled = false;
}

TEST_F(PftCatalogueTest, HostFunctionsReachTheHookWithTheirArgument) {
  ctx()->hooks.externalFunction = {&EchoHook, nullptr};
  const char* tag = "kavro64";
  EXPECT_EQ(Run("&unifor('Z'),&uf('a',v20),&Umarci('m')", 0, tag).text, "<UNIFOR:Z:0><UF:aabcdefg:0><UMARCI:m:0>");
  EXPECT_STREQ(ctx()->sp1Buf, "Nchanged");
  // A function result right after "%" at the start of the output is not
  // preceded by an empty line.
  ctx()->hooks.externalFunction = {&EchoHook, const_cast<char*>("y")};
  EXPECT_EQ(Run("%,&uf('a')", 0, tag).text, "y");
  ctx()->hooks.externalFunction = {&EchoHook, nullptr};
  EXPECT_EQ(Run("(if p(v300) then &uf(v300) fi)", 0, tag).text, "<UF:12.5:1><UF:7:2><UF:-3:3>");
}

// A host function that prepares and runs another format in the same space.
void NestedRunHook(void*, kavro_01::TKavroSpace* space, int, int, std::string_view, std::string&, std::string& result,
                   bool& handled) {
  const std::string other = "!'" + std::string(40000, 'n') + "'";
  fmt_64::Kavro_InitPFT(space, other.data(), static_cast<int>(other.size()));
  fmt_64::Kavro_Format(space, 0, 1, 0, 0, nullptr);
  result = "r";
  handled = true;
}

TEST_F(PftCatalogueTest, HostFunctionMayReplaceTheFormatOfItsOwnSpace) {
  ctx()->hooks.externalFunction = {&NestedRunHook, nullptr};
  Output out = Run("&uf('x'),'|',v20", 0, "kavro64");
  EXPECT_EQ(out.code, kOk);
  EXPECT_EQ(out.text.substr(out.text.size() - 9), "r|abcdefg");
}

TEST_F(PftCatalogueTest, LoopLimitEndsTheRunWithItsMessage) {
  ctx()->maxCycle = 3;
  const char* tag = "kavro64";
  ctx()->hooks.externalFunction = {&EchoHook, const_cast<char*>("y")};
  Output out = Run("(&uf('x'))", 0, tag);
  EXPECT_EQ(out.code, fmt_64::kFmtErrLoopLimit);
  EXPECT_EQ(out.text, "yyy !!БЕСКОНЕЧНЫЙ ЦИКЛ!! (более 3)");

  // The message never splits a character of the output.
  ctx()->hooks.externalFunction = {&EchoHook, const_cast<char*>("ж")};
  out = Run("(&uf('x'))", 0, tag);
  EXPECT_EQ(out.code, fmt_64::kFmtErrLoopLimit);
  EXPECT_EQ(out.text, "жжж !!БЕСКОНЕЧНЫЙ ЦИКЛ!! (более 3)");
}

TEST_F(PftCatalogueTest, StrictModeEndsAtTheSecondError) {
  Output lenient = Run("(v300,'x'{)");
  EXPECT_EQ(lenient.code, fmt_64::kFmtErrUnexpected);
  EXPECT_EQ(lenient.text, "12.5x7x-3xx") << "later passes run on after the first error";

  fmt_64::kavro_set_options(ctx(), false, false, true);
  // The pass that met the first error also misses its ")": the second
  // error, which ends the run at once.
  Output strict = Run("(v300,'x'{)");
  EXPECT_EQ(strict.code, fmt_64::kFmtErrUnexpected);
  EXPECT_EQ(strict.text, "12.5x");

  EXPECT_EQ(Run("ref(0,").code, fmt_64::kFmtErrEndReadTwice);
}

TEST_F(PftCatalogueTest, GlobalSelectorsReadTheMirrorRecord) {
  ctx()->globalVars->Add("");
  ctx()->globalVars->Add("one");
  ctx()->globalVars->Add("p\rq");
  fmt_64::GlobalVarListAsRecord0(space());
  EXPECT_EQ(Run("g1,'|',g2+|,|,'|',if p(g2) then 'y' fi").text, "one|p,q|y");
}

TEST_F(PftCatalogueTest, RepeatGroupWritesTwoMegabytesWhole) {
  // 1000 occurrences of a 2000-byte value in shelf 1.
  pfttest::Fields fields;
  for (int i = 0; i < 1000; ++i) fields.emplace_back(10, std::string(1999, 'a' + i % 26) + "#");
  pfttest::FillShelf(space(), 1, fields);
  Output out = Run("(v10/)", 1);
  ASSERT_EQ(out.code, kOk);
  ASSERT_EQ(out.text.size(), 1000u * 2001u);
  for (int i = 0; i < 1000; ++i) {
    const size_t at = static_cast<size_t>(i) * 2001;
    ASSERT_EQ(out.text[at], static_cast<char>('a' + i % 26)) << i;
    ASSERT_EQ(out.text.substr(at + 1999, 2), "#\r") << i;
  }
}

TEST_F(PftCatalogueTest, StringOperandsSurviveTheOutputBufferGrowing) {
  // Each operand is longer than the first output buffer, so the buffer
  // moves while the second one is written.
  pfttest::FillShelf(space(), 1, {{10, std::string(40000, 'a')}, {11, std::string(40000, 'a') + "b"}});
  Output out = Run("if v10<v11 and v11:'AB' and s(v10,v10)=s(v10,v10) then 'yes' fi", 1);
  EXPECT_EQ(out.code, kOk);
  EXPECT_EQ(out.text, "yes");
}

// Nesting that would exhaust the stack ends the run with its own code; the
// output written before it is kept.
TEST_F(PftCatalogueTest, DeepNestingEndsTheRunInsteadOfTheStack) {
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  const int deep = 20000;
  const std::string formats[] = {
      "'a'," + nest("s(", "'x'", ")", deep),
      "'a',if " + nest("(", "1=1", ")", deep) + " then 'y' fi",
      "'a'," + nest("if 1=1 then ", "'y'", " fi", deep),
      "'a'," + nest("&uf(", "'x'", ")", deep),
      "'a',if " + nest("s(", "'x'", ")", deep) + "='x' then 'y' fi",
  };
  for (const std::string& format : formats) {
    Output out = Run(format, 0, "kavro64");
    EXPECT_EQ(out.code, fmt_64::kFmtErrTooDeep) << format.substr(0, 40);
    EXPECT_EQ(out.text, "a") << format.substr(0, 40);
  }

  // Later passes of a group run on past an earlier error: the nesting is
  // still refused there.
  Output out = Run("(v300,if 'a'=1 then fi," + nest("s(", "'x'", ")", deep) + ")");
  EXPECT_EQ(out.code, fmt_64::kFmtErrKindMismatch);
  EXPECT_EQ(out.text, "12.57-3");

  // Ordinary depths are untouched.
  out = Run(nest("s(", "'x'", ")", 100) + ",if " + nest("(", "1=1", ")", 100) + " then 'y' fi");
  EXPECT_EQ(out.code, kOk);
  EXPECT_EQ(out.text, "xy");
}

TEST_F(PftCatalogueTest, OutputStopsAtItsLimit) {
  // S() as an element copies its text once more: 40 MB written, and twice
  // that again would pass the limit of 100000000 bytes.
  Output out = Run("'a',s(f(1,40000000,0))");
  EXPECT_EQ(out.code, fmt_64::kFmtErrOutputFull);
  EXPECT_EQ(out.text.size(), 40000001u);
}

// Padding and widths that would fill the output end the run with 56
// before anything of them is written, whatever the path that pads.
TEST_F(PftCatalogueTest, PaddingThatWouldFillTheOutputIsRefusedUnwritten) {
  const Case cases[] = {
      {"FWidthAtTheLimit", "'a',f(1,99999999,0)", "a"},  // the width reads as 100000000
      {"FWidthFarPastTheLimit", "'a',f(1,40000000000000,0)", "a"},
      {"FScientificWidth", "'a',f(1,1E9)", "a"},
      {"FSecondWidthNoLongerFits", "'a',f(1,60000000,0),f(2,60000000,0)", nullptr},
      {"SpacesPastTheLimit", "'a',x60000000,#,x60000000", nullptr},
      {"TabPastTheLimit", "'a',x60000000,#,c99999990", nullptr},
      {"SpacesOfARepeatGroup", "(v10^a,x60000000,#)", nullptr},
      {"SpacesInASelectorLiteralList", "v10^a,x60000000,#,v10^a,x60000000", nullptr},
      {"IndentationOfAField", "x60000000,#,v20(60000000)", nullptr},
  };
  for (const Case& c : cases) {
    Output out = Run(c.format);
    EXPECT_EQ(out.code, fmt_64::kFmtErrOutputFull) << c.format;
    if (c.expected != nullptr) {
      EXPECT_EQ(out.text, c.expected) << c.format;
    }
    // Only whole pieces below the limit were written.
    EXPECT_LT(out.text.size(), 100000000u) << c.format;
  }
  // Spaces past the line width start a new line instead.
  EXPECT_EQ(Run("'a',x60000000,x60000000").code, kOk);
  // Padding that fits is written whole: zero values need none.
  EXPECT_EQ(Run("f(0,99999999,0),'b'").text, "b");
  Output fits = Run("x99999990,'b'");
  EXPECT_EQ(fits.code, kOk);
  EXPECT_EQ(fits.text.size(), 99999991u);
}

TEST_F(PftCatalogueTest, MarkupConvertedPastTheLimitIsReported) {
  // "[[c1]]" (6 bytes) becomes an HTML font tag of 29: output just below the
  // limit passes it once converted.
  Output out = Run("'</>[[c1]]',x99999980,'[[/c]]'");
  EXPECT_EQ(out.code, fmt_64::kFmtErrOutputFull);
  out = Run("'</>[[c1]]',x99999900,'[[/c]]'");
  EXPECT_EQ(out.code, kOk);
  EXPECT_EQ(out.text.substr(0, 32), "</><font style=\"color: #000000\">");
  EXPECT_EQ(out.text.size(), 3u + 29u + 99999900u + 7u);
}

TEST_F(PftCatalogueTest, NulByteInAFormatIsAnError) {
  const std::string texts[] = {std::string("!v20\0v10^a", 10), std::string("\0v20", 4),
                               std::string("!v20\0\0'x'", 9)};
  for (const std::string& text : texts) {
    ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), "!'old'", 6), kOk);
    EXPECT_EQ(fmt_64::Kavro_InitPFT(space(), text.data(), static_cast<int>(text.size())),
              fmt_64::kFmtErrUnexpected);
    // Nothing stays prepared: neither the cut text nor the previous format.
    EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 1, 0, 0, nullptr), kOk);
    EXPECT_STREQ(space()->out, "");
  }
  // Control bytes at the end, a NUL among them, are dropped as before.
  const std::string tail("!v20\r\n\0", 7);
  ASSERT_EQ(fmt_64::Kavro_InitPFT(space(), tail.data(), static_cast<int>(tail.size())), kOk);
  EXPECT_EQ(fmt_64::Kavro_Format(space(), 0, 1, 0, 0, nullptr), kOk);
  EXPECT_STREQ(space()->out, "abcdefg");
  // A format file holding a NUL is refused the same way.
  pfttest::WriteFile(root() + "/nul.pft", std::string("v20\0v10", 7));
  EXPECT_EQ(fmt_64::Kavro_InitPFT(space(), "@nul", 4), fmt_64::kFmtErrUnexpected);
}

}  // namespace

namespace {

// A field that reaches the line's end is broken at its last space before
// it. (The line's width is the output's limit.)
TEST_F(PftCatalogueTest, AFieldReachingTheLineEndBreaksAtItsLastSpace) {
  const struct {
    const char* field;
    const char* tail;  // the last 24 bytes of the output
  } cases[] = {
      {"v21", "    \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82,\r\xD0\xBC\xD0\xB8\xD1\x80"},  // Привет, мир
      {"v200^a", "    \xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8\r\xD0\xBC\xD0\xB8\xD1\x80"},  // Война и мир
  };
  for (const auto& c : cases) {
    // Twenty bytes of the field where the line has room for nineteen.
    const Output out = Run("x99999980," + std::string(c.field));
    ASSERT_EQ(out.code, kOk) << c.field;
    ASSERT_EQ(out.text.size(), 100000000u) << c.field;
    EXPECT_EQ(out.text.substr(out.text.size() - 24), c.tail) << c.field;
  }
}

}  // namespace
