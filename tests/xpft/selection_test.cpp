// The field selection model: ranges, subfields, fragments, selected values,
// and the assignment rules of the selection module.

#include <gtest/gtest.h>

#include <climits>

#include "FieldSelection.h"
#include "testutil/Fixtures.h"
#include "testutil/TreeBuilder.h"

namespace xpft {
namespace test {
namespace {

// The context is made anew on each call, so nothing a field leaves behind in one case can reach
// the next. The field is moved into the format, and the text of that run is returned.
std::string RunField(std::unique_ptr<Field> field) {
  auto ctx = MakeR1Context();
  auto f = Format(std::move(field));
  return ctx->Run(f.get());
}

// Field 20 of the fixture record holds X, Y and Z. Ranges are clipped to what exists: [0..2]
// starts at the first and gives XY, [3..9] stops at the third and gives Z. An end before the start
// selects nothing.
TEST(Selection, OccurrenceRangesOverThreeOccurrences) {
  struct Case {
    const char* written;
    std::unique_ptr<FieldRepeat> range;
    const char* printed;
  };
  // The written form is just a label for failure messages and is not parsed; the range beside it
  // drives the case. A null end with a false last flag leaves the range open, so 2.9 truncates to
  // 2 and runs on to Z.
  Case cases[] = {
      {"[2..3]", Occ(2, 3), "YZ"},
      {"[LAST]", OccLast(), "Z"},
      {"[2..]", OccFrom(2), "YZ"},
      {"[0..2]", Occ(0, 2), "XY"},
      {"[3..9]", Occ(3, 9), "Z"},
      {"[2..1]", Occ(2, 1), ""},
      {"[5]", Occ(5), ""},
      {"[2..0]", Occ(2, 0), ""},
      {"[LAST..LAST]", std::make_unique<FieldRepeat>(nullptr, true, nullptr, true), "Z"},
      {"[2.9]", std::make_unique<FieldRepeat>(Num(2.9L), false, nullptr, false), "YZ"},
      {"[-0.99..1]", Occ(0, 1), "X"},
  };
  // Moving the range leaves a null pointer in the case, so a case can be run once.
  for (Case& c : cases) EXPECT_EQ(RunField(VF(20, std::move(c.range))), c.printed) << c.written;
}

TEST(Selection, EmptyOccurrencesAreTakenOnlyWithARange) {
  EXPECT_EQ(RunField(V(10)), "ab");
  // Plain joining cannot tell a skipped occurrence from an empty one, since both print ab. The
  // separator shows it: two commas mean the empty second occurrence was taken.
  EXPECT_EQ(RunField(VF(10, Occ(1, 3), nullptr, nullptr, nullptr, Rep(",", true))), "a,,b");
  EXPECT_EQ(RunField(VF(10, Occ(2))), "");
}

TEST(Selection, SubfieldsAndFragments) {
  // The subfield is looked up in each occurrence of the field, so ^aX^bY and ^aZ together give XZ.
  EXPECT_EQ(RunField(VF(300, nullptr, Sub('a'))), "XZ");
  EXPECT_EQ(RunField(VF(300, nullptr, Sub('B'))), "Y");  // either case
  // The offset is zero-based: 2 skips a and b, then three characters are taken.
  EXPECT_EQ(RunField(VF(400, nullptr, nullptr, Frag(2, 3))), "cde");
  EXPECT_EQ(RunField(VF(400, nullptr, nullptr, Frag(10, -1))), "");
  // A negative offset stands for an offset that was not given, so the fragment starts at the
  // beginning.
  EXPECT_EQ(RunField(VF(400, nullptr, nullptr, Frag(-1, 2))), "ab");
  // The subfield is cut out first and the fragment is applied to its text, not to the raw
  // occurrence.
  EXPECT_EQ(RunField(VF(200, nullptr, Sub('b'), Frag(1, 2))), "it");
}

TEST(Selection, FragmentCountsCharacters) {
  // Each of these letters takes two bytes in UTF-8, so counting bytes would return half a letter.
  FieldSelectValue v("да");
  FieldFragment f(1, 1);
  GetStringFragment(v, &f);
  EXPECT_EQ(v.GetValue(), "а");
  FieldSelectValue w("abc");
  // A length of 0 is a real length and cuts the text to nothing; a negative one means no length
  // was given.
  FieldFragment zero(1, 0);
  GetStringFragment(w, &zero);
  EXPECT_EQ(w.GetValue(), "");
  EXPECT_FALSE(w.HasText());
}

TEST(Selection, SubfieldRanges) {
  auto ctx = MakeR1Context();
  const std::string occ = "^aP^bx^aQ^aR";
  struct Case {
    const char* written;
    std::unique_ptr<SubfieldCmd> sub;
    const char* text;
    bool present;
  };
  // Ranges here differ from field occurrence ranges: [2..1] yields the start alone, Q, where a
  // field yields nothing. A star takes the first element and a blank takes the whole occurrence
  // with its delimiters.
  const Case cases[] = {
      {"^a", Sub('a'), "P", true},
      {"^a[2..1]", Sub('a', SubOcc(2, 1)), "Q", true},
      {"^a[2..3]", Sub('a', SubOcc(2, 3)), "QR", true},
      {"^a[2..0]", Sub('a', SubOcc(2, 0)), "QR", true},  // an end below 1 runs to the last
      {"^a[5]", Sub('a', SubOcc(5, 5)), "", false},
      {"^z", Sub('z'), "", false},
      {"^*", Sub('*'), "P", true},
      {"^ ", Sub(' '), "^aP^bx^aQ^aR", true},
  };
  for (const Case& c : cases) {
    FieldSelectValue v = SelectSubfield(ctx.get(), occ, c.sub.get());
    EXPECT_EQ(v.GetValue(), c.text) << c.written;
    // Presence is checked apart from the text, because an empty string alone does not say whether
    // the subfield was found.
    EXPECT_EQ(v.IsPresent(), c.present) << c.written;
  }
  std::unique_ptr<SubfieldCmd> star(Sub('*'));
  // Text before the first delimiter counts as the first element, ahead of ^a.
  EXPECT_EQ(SelectSubfield(ctx.get(), "lead^aX", star.get()).GetValue(), "lead");
  // Every index of a ^* range repeats the first element, at most 10 000 times.
  std::unique_ptr<SubfieldCmd> stars(Sub('*', SubOcc(2, 4)));
  EXPECT_EQ(SelectSubfield(ctx.get(), occ, stars.get()).GetValue(), "PPP");
  std::unique_ptr<SubfieldCmd> many(Sub('*', SubOcc(1, 2000000000)));
  EXPECT_EQ(SelectSubfield(ctx.get(), "x", many.get()).GetValue(), std::string(kMaxAssignOccurrence, 'x'));
}

TEST(SelectionModel, RangesAndFragments) {
  // With no expressions and no last flags the range means append, and both indexes report -1.
  FieldRepeat empty(nullptr, false, nullptr, false);
  EXPECT_TRUE(empty.GetAppend());
  EXPECT_EQ(empty.GetStartIndex(nullptr), -1);
  EXPECT_EQ(empty.GetEndIndex(nullptr), -1);
  FieldRepeat lastLast(nullptr, true, nullptr, true);
  EXPECT_FALSE(lastLast.GetAppend());
  // Here the end equals the start, so one occurrence is meant. A null end expression would leave
  // the range open instead.
  std::unique_ptr<FieldRepeat> shared(Occ(2));  // one expression for both ends
  EXPECT_EQ(shared->GetEndIndex(nullptr), 2);
  // Numbers are truncated toward zero, not rounded: 3.99 becomes 3 and -0.99 becomes 0.
  FieldRepeat trunc(Num(3.99L), false, Num(-0.99L), false);
  EXPECT_EQ(trunc.GetStartIndex(nullptr), 3);
  EXPECT_EQ(trunc.GetEndIndex(nullptr), 0);
  // 1e12 does not fit in 32 bits, and a plain C++ cast of it would be undefined, so the result is
  // pinned to one fixed value.
  FieldRepeat huge(Num(1e12L), false, nullptr, false);
  EXPECT_EQ(huge.GetStartIndex(nullptr), INT32_MIN);

  FieldFragment none(-1, -1);
  EXPECT_EQ(none.GetKind(), 0);
  EXPECT_EQ(none.GetOffset(), 0);
  EXPECT_EQ(none.GetLength(), 0);
  // Any negative length is stored as -1, so -7 reads back as -1. The kind is 0 with neither part,
  // 2 with an offset alone and 3 with a length alone.
  FieldFragment offsetOnly(3, -7);
  EXPECT_EQ(offsetOnly.GetKind(), 2);
  EXPECT_EQ(offsetOnly.GetLength(), -1);
  FieldFragment lengthOnly(-2, 4);
  EXPECT_EQ(lengthOnly.GetKind(), 3);
  EXPECT_EQ(lengthOnly.GetOffset(), 0);
  std::unique_ptr<FieldFragment> copy(offsetOnly.Clone());
  EXPECT_EQ(copy->GetKind(), 2);
  EXPECT_EQ(copy->GetOffset(), 3);
}

TEST(SelectionModel, SelectedValueFlags) {
  FieldSelectValue v("abc");
  // Clearing the text this way keeps the value's standing: it still counts as existing and not
  // empty.
  v.ClearTextOnly();
  EXPECT_FALSE(v.IsEmpty());
  EXPECT_TRUE(v.Exists(false));
  // The argument to Exists decides whether being present without text is enough.
  FieldSelectValue present("", true);
  EXPECT_FALSE(present.Exists(false));
  EXPECT_TRUE(present.Exists(true));
  // Joining concatenates the texts in order, and one present part is enough to make the result
  // present.
  FieldSelectValue joined(std::vector<FieldSelectValue>{FieldSelectValue("a"), present, FieldSelectValue(),
                                                        FieldSelectValue("b")});
  EXPECT_EQ(joined.GetValue(), "ab");
  EXPECT_TRUE(joined.IsPresent());
  EXPECT_TRUE(joined.HasText());
  FieldSelectValue nothing(std::vector<FieldSelectValue>{FieldSelectValue(), FieldSelectValue()});
  EXPECT_TRUE(nothing.IsEmpty());
}

TEST(Selection, GroupPassTakesOneOccurrenceWithOccurrenceNumbers) {
  auto ctx = MakeR1Context();
  ValueList values;
  const std::vector<std::string> occ{"a", "", "b", "c"};
  SelectValues(ctx.get(), occ, SelectionPass{}, nullptr, nullptr, nullptr, false, values);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2].GetValue(), "c");
  // Numbers count the values kept, from zero. The skipped empty occurrence uses none, so c has
  // number 2 although it sits at index 3.
  EXPECT_EQ(values[2].GetOcc(), 2u);
  values.clear();
  std::unique_ptr<FieldRepeat> range(Occ(2, 3));
  const SelectionResult r = SelectValues(ctx.get(), occ, SelectionPass{true, 0}, range.get(), nullptr, nullptr,
                                         true, values);
  ASSERT_EQ(values.size(), 1u);  // the range's start only
  EXPECT_EQ(values[0].GetValue(), "");
  // The taken count is not the number of values appended: one value came out, yet all four
  // occurrences are counted, the empty one included.
  EXPECT_EQ(r.taken, 4);
  values.clear();
  // Pass indexes start at zero and three occurrences are not empty, so index 3 is one past the end
  // and yields nothing.
  const SelectionResult past =
      SelectValues(ctx.get(), occ, SelectionPass{true, 3}, nullptr, nullptr, nullptr, false, values);
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(past.yielded);
  EXPECT_EQ(past.taken, 3);
}

// A range number that itself prints a field (as a function running a
// nested format does), nesting depth levels deep.
class NestedNumber : public AbstractNumeric {
 public:
  explicit NestedNumber(int depth) : depth_(depth) {}
  int GetType() const override { return kKindFNumber; }
  // Each level prints field 20 from the number the level below returns. If nested selection
  // disturbed the outer one, the text would not be YZ and the level would return 0; the next would
  // then start at X, print XYZ and return 0 too, carrying the failure to the top.
  long double GetNumVal(IPftContext* ctx) override {
    if (depth_ == 0) return 2;
    std::unique_ptr<Field> inner(
        VF(20, std::make_unique<FieldRepeat>(std::make_unique<NestedNumber>(depth_ - 1), false, nullptr, false)));
    std::string text;
    inner->GetStrVal(ctx, text);
    return text == "YZ" ? 2 : 0;
  }

 private:
  int depth_;
};

TEST(Selection, RangeExpressionsMaySelectAgain) {
  auto ctx = MakeR1Context();
  // The two fields nest to different depths, 12 and 6, in the same run, so leftovers of the first
  // would show in the second. The literal is printed ahead of the group's field.
  auto f = Format(VF(20, std::make_unique<FieldRepeat>(std::make_unique<NestedNumber>(12), false, nullptr, false)),
                  std::make_unique<CondCmdGroup>(
                      VF(20, std::make_unique<FieldRepeat>(std::make_unique<NestedNumber>(6), false, nullptr, false)),
                      std::make_unique<CondLiter>("<"), nullptr, nullptr));
  EXPECT_EQ(ctx->Run(f.get()), "YZ<YZ");
}

TEST(Selection, SubfieldSelectorFollowsThePassTag) {
  auto ctx = MakeR1Context();
  ctx->Clear();
  // The selector carries no field number of its own, hence tag 0; it depends on the field chosen
  // by the current pass.
  SubfieldCmd selector('b', nullptr);
  EXPECT_EQ(selector.GetTag(), 0);
  ctx->BeginRepGroup();
  ctx->StartRepGroup();
  ValueList values;
  // This call must come before the selector is used, because it ties the pass to field 300. Its
  // values are thrown away.
  ctx->GetValues(300, nullptr, nullptr, nullptr, values, false);  // the pass selects field 300
  values.clear();
  std::unique_ptr<SubfieldCmd> b(Sub('b'));
  selector.GetValues(ctx.get(), nullptr, b.get(), nullptr, values, false);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].GetValue(), "Y");
  EXPECT_TRUE(selector.ExistsField(ctx.get(), nullptr, b.get(), nullptr, false, false));
  // The count is of the subfield in the field the pass selected.
  EXPECT_EQ(selector.GetRepeatCount(ctx.get(), nullptr, nullptr, nullptr, false), 1);  // ^aX^bY
  // The pass moves to the second occurrence, and field 300 has to be selected again before
  // counting.
  ctx->NextRepGroup();
  ctx->StartRepGroup();
  values.clear();
  ctx->GetValues(300, nullptr, nullptr, nullptr, values, false);
  EXPECT_EQ(selector.GetRepeatCount(ctx.get(), nullptr, nullptr, nullptr, false), 0);  // ^aZ
  ctx->EndRepGroup();
}

struct AssignCase {
  const char* written;
  std::vector<std::string> before;
  std::unique_ptr<FieldRepeat> range;
  std::unique_ptr<SubfieldCmd> sub;
  std::unique_ptr<FieldFragment> frag;
  SelectionPass pass;
  std::string text;
  std::vector<std::string> after;
};

TEST(Assignment, TargetRules) {
  auto ctx = MakeR1Context();
  // A lone empty occurrence is overwritten by an append rather than kept. Line breaks split the
  // text into occurrences, with CR LF as one break; lines beyond a closed range are dropped, so r
  // is lost in [2..3]. A missing subfield is added to the first occurrence alone, and gaps are
  // filled with empty ones, as ^a[3] does.
  const AssignCase cases[] = {
      {"[]", {"X", "Y"}, OccAppend(), nullptr, nullptr, {}, "n", {"X", "Y", "n"}},
      {"[] over one empty", {""}, OccAppend(), nullptr, nullptr, {}, "n", {"n"}},
      {"[2..3]", {"a"}, Occ(2, 3), nullptr, nullptr, {}, "p\rq\rr", {"a", "p", "q"}},
      {"[4] fills", {"a"}, Occ(4), nullptr, nullptr, {}, "z", {"a", "", "", "z"}},
      {"[2..1]", {"a", "b"}, Occ(2, 1), nullptr, nullptr, {}, "z", {"a", "b"}},
      {"[LAST]", {"a", "b"}, OccLast(), nullptr, nullptr, {}, "z\r\nw", {"a", "z", "w"}},
      {"whole field", {"a", "b", "c"}, nullptr, nullptr, nullptr, {}, "p\nq", {"p", "q"}},
      {"empty text", {"a"}, nullptr, nullptr, nullptr, {}, "", {""}},
      {"in group", {"a", "b", "c"}, nullptr, nullptr, nullptr, {true, 1}, "p", {"a", "p", "c"}},
      {"^b", {"^aX^bY"}, nullptr, Sub('b'), nullptr, {}, "Q", {"^aX^bQ"}},
      {"^c missing", {"^aX^bY", "k"}, nullptr, Sub('c'), nullptr, {}, "Q", {"^aX^bY^cQ", "k"}},
      {"^a[]",
       {"^aX"},
       nullptr,
       Sub('a', std::make_unique<SubfieldRepeat>(nullptr, false, nullptr, false)),
       nullptr,
       {},
       "Q",
       {"^aX^aQ"}},
      {"^a[3]", {"^aX"}, nullptr, Sub('a', SubOcc(3, 3)), nullptr, {}, "Q", {"^aX^a^aQ"}},
      {"*1.2", {"abcdef"}, nullptr, nullptr, Frag(1, 2), {}, "Z", {"aZdef"}},
      {"*2", {"abcdef"}, nullptr, nullptr, Frag(2, -1), {}, "Z", {"abZ"}},
      {"*9", {"abc"}, nullptr, nullptr, Frag(9, 1), {}, "Z", {"abcZ"}},
      {"^a*1.1", {"^aXYZ"}, nullptr, Sub('a'), Frag(1, 1), {}, "q", {"^aXqZ"}},
  };
  for (const AssignCase& c : cases) {
    // The assignment edits the vector in place, so it works on a copy of the constant case.
    std::vector<std::string> occ = c.before;
    const AssignResult r = AssignText(ctx.get(), occ, c.text, c.pass, c.range.get(), c.sub.get(), c.frag.get());
    // An assignment that selects nothing, such as [2..1], still reports 0.
    EXPECT_EQ(r.code, 0) << c.written;
    EXPECT_EQ(occ, c.after) << c.written;
  }
}

TEST(Assignment, NumbersAboveTheLimitChangeNothing) {
  auto ctx = MakeR1Context();
  const std::vector<std::string> before{"a"};
  std::unique_ptr<FieldRepeat> far(Occ(10001));
  // The start is within the limit, but three lines would land on 9999, 10000 and 10001, so the
  // whole assignment is refused, not just its last line.
  std::unique_ptr<FieldRepeat> edge(OccFrom(9999));
  std::unique_ptr<FieldRepeat> ok(Occ(10000));
  std::unique_ptr<SubfieldCmd> farSub(Sub('a', SubOcc(10001, 10001)));
  std::vector<std::string> occ = before;
  EXPECT_EQ(AssignText(ctx.get(), occ, "z", {}, far.get(), nullptr, nullptr).code, 500);
  EXPECT_EQ(AssignText(ctx.get(), occ, "x\ry\rz", {}, edge.get(), nullptr, nullptr).code, 500);
  EXPECT_EQ(AssignText(ctx.get(), occ, "z", {}, nullptr, farSub.get(), nullptr).code, 500);
  // One vector went through all three refusals, so this also shows that no partial write happened
  // before an error.
  EXPECT_EQ(occ, before);
  EXPECT_EQ(AssignText(ctx.get(), occ, "z", {}, ok.get(), nullptr, nullptr).code, 0);
  EXPECT_EQ(occ.size(), 10000u);

  // Through the context: a runtime error 500 and nothing appended.
  auto f =
      Format(std::make_unique<RecordFieldAssign>("v20", Occ(20000), nullptr, nullptr, List(Lit("z"))), Lit("after"));
  // The literal after the assignment is missing from the output, which shows that the error ends
  // the run.
  EXPECT_EQ(ctx->Run(f.get()), "");
  EXPECT_EQ(ctx->GetErrorCode(), 500);
  EXPECT_EQ(ctx->Current().Occurrences(20).size(), 3u);
}

}  // namespace
}  // namespace test
}  // namespace xpft
