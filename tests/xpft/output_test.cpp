// Literals, output commands, field output in every mode, conditional
// groups, presence tests and the display conversion.

#include <gtest/gtest.h>

#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// Builds formatter trees by hand, without parsing, runs them and compares the printed text byte
// for byte. RunR1 makes a fresh context per call, so mode, output position and error state cannot
// pass from one expectation to the next. Tests that need an error code, extra fields or a second
// run hold their own context. Presence tests and the display conversion are called directly, since
// they give a value rather than print.
std::string RunR1(std::unique_ptr<CommandList> f) {
  auto ctx = MakeR1Context();
  return ctx->Run(f.get());
}

TEST(Output, FieldsInEveryMode) {
  EXPECT_EQ(RunR1(Format(Mode('h'), V(200))), "Author, Title, Place");
  EXPECT_EQ(RunR1(Format(Mode('d'), V(200))), "Author, Title, Place.  ");
  EXPECT_EQ(RunR1(Format(V(200))), "^aAuthor^bTitle^cPlace");
  EXPECT_EQ(RunR1(Format(Mode('h'), V(600))), "A; B");
  EXPECT_EQ(RunR1(Format(Mode('d'), VF(200, nullptr, nullptr, nullptr, nullptr, Rep("|")))),
            "Author, Title, Place|");  // no punctuation with a suffix
  // Occurrence 2 of field 10 is empty but still gets its closing punctuation: "a.  ", then ".  ",
  // then "b.  ".
  EXPECT_EQ(RunR1(Format(Mode('d'), VF(10, Occ(1, 3)))), "a.  .  b.  ");
}

TEST(Output, RepeatableLiterals) {
  EXPECT_EQ(RunR1(Format(VF(20, nullptr, nullptr, nullptr, nullptr, Rep("; ", true)))), "X; Y; Z");
  EXPECT_EQ(RunR1(Format(VF(20, nullptr, nullptr, nullptr, Rep("-", true)))), "X-Y-Z");
  // The plus prefix is left out by occurrence number, not by print order: the range starts at 2,
  // so Y has its dash too.
  EXPECT_EQ(RunR1(Format(VF(20, Occ(2, 3), nullptr, nullptr, Rep("-", true)))), "-Y-Z");
  EXPECT_EQ(RunR1(Format(VF(20, nullptr, nullptr, nullptr, Rep("<"), Rep(">")))), "<X><Y><Z>");
  EXPECT_EQ(RunR1(Format(VF(99, nullptr, nullptr, nullptr, Rep("<"), Rep(">")))), "");
  // Inside a group a plus-form prefix skips the first pass, a plus-form
  // suffix the last occurrence.
  EXPECT_EQ(RunR1(Format(std::make_unique<RepGroup>(
                List(VF(20, nullptr, nullptr, nullptr, Rep("(", true), Rep(")", true))), "", 1, 1))),
            "X)(Y)(Z");
}

TEST(Output, WholeRecord) {
  auto app = std::make_shared<TestApp>();
  app->databases["books"].records[5] = TestRecord().Add(1, "p").Add(3, "").Add(2, "q");
  TestPftContext ctx(app, "books", 5);
  // Tag 0 selects the whole record in stored order, here 1, 3, 2. The empty field 3 takes no
  // separator, hence p;q and not p;;q.
  auto f = Format(VF(0, nullptr, nullptr, nullptr, nullptr, Rep(";", true)));
  EXPECT_EQ(ctx.Run(f.get()), "p;q");
  auto g = Format(VF(0, nullptr, nullptr, nullptr, Rep("-", true)));
  EXPECT_EQ(ctx.Run(g.get()), "pq");  // no occurrence numbers: no plus prefix
  // A database keeping GUIDs puts the GUID first.
  app->databases["books"].keepsGuid = true;
  // The GUID is held beside the record's fields and counts as the first value, so the same format
  // now prints a separator after it.
  ctx.Current().guid = "{G}";
  EXPECT_EQ(ctx.Run(f.get()), "{G};p;q");
}

TEST(Output, ConditionalLiterals) {
  auto prefixed = [](int tag) {
    return Format(std::make_unique<CondCmdGroup>(V(tag), std::make_unique<CondLiter>("Title: "), nullptr, nullptr));
  };
  EXPECT_EQ(RunR1(prefixed(20)), "Title: XYZ");
  EXPECT_EQ(RunR1(prefixed(99)), "");
  auto suffixed = [](int tag) {
    return Format(std::make_unique<CondCmdGroup>(V(tag), nullptr, std::make_unique<CondLiter>("."), nullptr));
  };
  EXPECT_EQ(RunR1(suffixed(20)), "XYZ.");
  EXPECT_EQ(RunR1(suffixed(400)), "abcdef.");
  EXPECT_EQ(RunR1(suffixed(99)), "");
  // In a group: the prefix in the first pass, the suffix in the last.
  EXPECT_EQ(RunR1(Format(std::make_unique<RepGroup>(
                List(std::make_unique<CondCmdGroup>(V(20), std::make_unique<CondLiter>("["),
                                                    std::make_unique<CondLiter>("]"), nullptr),
                     Lit(" ")),
                "", 1, 1))),
            "[X Y Z]  ");  // the fourth pass prints its literal too
  // Presence fields: the literals and commands only.
  EXPECT_EQ(RunR1(Format(Mode('d'), std::make_unique<CondCmdGroup>(D(20), std::make_unique<CondLiter>("Has: "), nullptr,
                                                                   nullptr))),
            "Has: ");
  // D holds when the field is present, N when it is absent. If the test fails, neither the literal
  // nor the command in the last argument prints.
  EXPECT_EQ(
      RunR1(Format(std::make_unique<CondCmdGroup>(D(99), std::make_unique<CondLiter>("Has: "), nullptr, Lit("!")))),
      "");
  EXPECT_EQ(
      RunR1(Format(std::make_unique<CondCmdGroup>(N(99), std::make_unique<CondLiter>("none"), nullptr, Lit("!")))),
      "none!");
  EXPECT_EQ(
      RunR1(Format(std::make_unique<CondCmdGroup>(N(20), std::make_unique<CondLiter>("none"), nullptr, Lit("!")))), "");
}

TEST(Output, LiteralsAndLayout) {
  // Seven characters already stand past column 5, so the command breaks the line and adds four
  // blanks to put x in column 5.
  EXPECT_EQ(RunR1(Format(Lit("abcdefg"), std::make_unique<CmdC>(5), Lit("x"))), "abcdefg\r    x");
  EXPECT_EQ(RunR1(Format(std::make_unique<CmdC>(5), Lit("x"), std::make_unique<CmdX>(0), std::make_unique<CmdX>(2),
                         Lit("y"))),
            "    x  y");
  // The first indent, 3, is for the field's first line; the second, 1, stays in force after the
  // break and shifts y, which comes from another command.
  EXPECT_EQ(RunR1(Format(VF(20, nullptr, nullptr, nullptr, nullptr, nullptr, std::make_unique<FieldIndent>(3, 1)),
                         std::make_unique<NewLine>(), Lit("y"))),
            "   XYZ\r y");
  EXPECT_EQ(RunR1(Format(Mode('p', true), Lit("да"))), "ДА");
  EXPECT_EQ(RunR1(Format(Mode('d', true), Lit("a"), Mode('d'), Lit("b"))), "Ab");
  // The expected text is split in two because A is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(RunR1(Format(std::make_unique<EscLiter>("A"))),
            "\x1B"
            "A");
  EXPECT_EQ(RunR1(Format(Lit("a"), std::make_unique<BlankLine>(), std::make_unique<BlankLine>(),
                         std::make_unique<NewLine>(), Lit("b"), std::make_unique<BlankLine>(),
                         std::make_unique<SuppressedBlank>(), std::make_unique<Comment>("c"))),
            "a\r\rb");
  EscLiter esc("A");
  std::string value;
  esc.GetStrVal(nullptr, value);
  EXPECT_EQ(value, "\x1B" "A");
}

TEST(Output, LayoutAbove32000IsAnError) {
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<ICommand> c;
    if (i == 0) c = std::make_unique<CmdC>(32001);
    if (i == 1) c = std::make_unique<CmdX>(40000);
    // Only the second indent is too large, yet the field's own text is not printed either.
    if (i == 2) c = VF(20, nullptr, nullptr, nullptr, nullptr, nullptr, std::make_unique<FieldIndent>(1, 99999));
    auto ctx = MakeR1Context();
    auto f = Format(Lit("a"), std::move(c), Lit("b"));
    // The run stops at the command over the limit, so b is lost but a stays.
    EXPECT_EQ(ctx->Run(f.get()), "a");
    EXPECT_EQ(ctx->GetErrorCode(), 500);
  }
  auto ctx = MakeR1Context();
  ctx->SetMargin(40000, 0);
  EXPECT_EQ(ctx->GetErrorCode(), 500);
}

TEST(Output, PresenceTests) {
  auto app = MakeR1App();
  app->databases["books"].records[123].Add(11, "");
  TestPftContext ctx(app, "books", 123);
  ctx.Clear();
  struct Case {
    const char* written;
    std::unique_ptr<IBoolean> test;
    bool expected;
  };
  // The flag is false for the plus form. Occurrence 2 of field 10 is empty: the plain test is
  // still true, the plus form false. With no field at all P and A are both false, so A is not
  // simply the opposite of P.
  const Case cases[] = {
      {"P(V99)", std::make_unique<BfncP>(V(99), true), false},
      {"A(V99)", std::make_unique<BfncA>(V(99), true), true},
      {"P(V11)", std::make_unique<BfncP>(V(11), true), false},
      {"P(V20)", std::make_unique<BfncP>(V(20), true), true},
      {"P(V10[2])", std::make_unique<BfncP>(VF(10, Occ(2)), true), true},
      {"P(+V10[2])", std::make_unique<BfncP>(VF(10, Occ(2)), false), false},
      {"A(+V20)", std::make_unique<BfncA>(V(20), false), false},
      {"P()", std::make_unique<BfncP>(nullptr, true), false},
      {"A()", std::make_unique<BfncA>(nullptr, true), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.test->GetBoolVal(&ctx), c.expected) << c.written;
    // The cases share one context, so a test that left it in a group would change how the next one
    // reads its field.
    EXPECT_FALSE(ctx.GetIsRepGroupContext()) << c.written;
  }
}

TEST(Output, DisplayConversion) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  // A mark at the start prints nothing, later ones become punctuation by their code: in the
  // longest case A gives "; ", then i, c and B give ", " and j gives ". ". An equals sign cuts the
  // text only inside angle brackets.
  const Case cases[] = {
      {"^aAuthor^bTitle^cPlace", "Author, Title, Place"},
      {"^a^bText", "Text"},
      {"Text^", "Text. "},
      {"<a=b>", "a"},
      {"<the> end", "the end"},
      {"<A><B>", "A; B"},
      {"a=b", "a=b"},
      {"x^яy", "x^яy"},  // kept before a non-ASCII byte
      {"x^Ay^iz^cw^Bv^jq", "x; y, z, w, v. q"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.raw;
    Field::ReplaceValue(text, true);
    EXPECT_EQ(text, c.shown) << c.raw;
  }
}

}  // namespace
}  // namespace test
}  // namespace xpft
