// Word lists: splitting a line into values, and finding searched words
// (exact, as prefixes, across a line-end hyphen, in hyphenated compounds).
#include <cstdlib>

#include "pdf_utils.h"
#include "testutil/PdfFixture.h"

namespace {

std::vector<std::string> Csv(const std::string& line) {
  std::vector<std::string> values;
  extract_csv(line.data(), static_cast<int>(line.size()), values);
  return values;
}

TEST(ExtractCsv, Values) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Csv(""), V{});
  EXPECT_EQ(Csv("a,b,"), (V{"a", "b"}));  // no empty value after a final comma
  EXPECT_EQ(Csv("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(Csv("\"x,y\",z"), (V{"x,y", "z"}));
  EXPECT_EQ(Csv("\"q\"\"r\""), (V{"q\"\"r"}));  // only the outer quotes go
  // Exactly twelve values: the word loses leading non-alphanumerics and
  // trailing ones other than "-".
  EXPECT_EQ(Csv("1,2,3,4,5,6,7,8,9,10,11,\"(word-.)\"").back(), "word-");
  EXPECT_EQ(Csv("1,2,3,4,5,6,7,8,9,10,11,\"«Слово»\"").back(), "Слово");
  EXPECT_EQ(Csv("1,2,3,4,5,6,7,8,9,10,11,\"...\"").back(), "");
  // Thirteen values: nothing is trimmed.
  EXPECT_EQ(Csv("1,2,3,4,5,6,7,8,9,10,11,(w),x")[11], "(w)");
}

std::string Line(int n, const std::string& word) {
  // values 8..11 = x1, y1, x0, y0; the rectangle found is (x0, y0, x1, y1)
  const std::string x0 = std::to_string(n * 10), y0 = std::to_string(n * 10 + 1);
  const std::string x1 = std::to_string(n * 10 + 5), y1 = std::to_string(n * 10 + 6);
  return "0,0," + std::to_string(n) + ",1,12,0,0," + x1 + "," + y1 + "," + x0 + "," + y0 + ",\"" + word + "\"\n";
}

// The lines (by number) that a search finds, one entry per rectangle.
std::vector<int> Find(const std::string& text, std::vector<std::string> words) {
  std::vector<char*> ptrs;
  for (auto& w : words) ptrs.push_back(&w[0]);
  float* rects = reinterpret_cast<float*>(1);
  int count = -1;
  pdfutils::find_words(text.data(), static_cast<int>(text.size()), ptrs.data(), static_cast<int>(ptrs.size()),
                       &rects, &count);
  std::vector<int> lines;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(rects[i * 4 + 2] - rects[i * 4], 5.0f);
    EXPECT_EQ(rects[i * 4 + 3] - rects[i * 4 + 1], 5.0f);
    lines.push_back(static_cast<int>(rects[i * 4]) / 10);
  }
  if (count > 0) std::free(rects);
  else EXPECT_EQ(rects, reinterpret_cast<float*>(1));  // untouched without a match
  return lines;
}

TEST(FindWords, Cases) {
  using L = std::vector<int>;
  const std::string text = Line(1, "State") + Line(2, "statistics") + Line(3, "stat") + Line(4, "INFOR-") +
                           Line(5, "mation") + Line(6, "North-West") + Line(7, "a-") + Line(8, "b") +
                           Line(9, "ёлка") + Line(10, "new\xC2\xA0york");
  EXPECT_EQ(Find(text, {"stat$"}), (L{1, 2, 3}));
  EXPECT_EQ(Find(text, {"STAT"}), (L{3}));
  EXPECT_EQ(Find(text, {"information"}), (L{4, 5}));
  EXPECT_EQ(Find(text, {"infor"}), (L{4, 5}));
  EXPECT_EQ(Find(text, {"mation"}), (L{5}));
  EXPECT_EQ(Find(text, {"north-west"}), (L{6}));
  EXPECT_EQ(Find(text, {"north"}), (L{6}));
  EXPECT_EQ(Find(text, {"WEST"}), (L{6}));
  EXPECT_EQ(Find(text, {"a"}), (L{}));  // a one-letter word before a hyphen
  EXPECT_EQ(Find(text, {"ab"}), (L{}));
  EXPECT_EQ(Find(text, {"ЁЛКА"}), (L{9}));
  EXPECT_EQ(Find(text, {"york"}), (L{10}));
  EXPECT_EQ(Find(text, {"", "$"}), (L{}));
  EXPECT_EQ(Find(text, {"stat", "state"}), (L{1, 3}));
  EXPECT_EQ(Find("1,2,3\n4,5,6,7\n", {"x"}), (L{}));
  EXPECT_EQ(Find(Line(1, "x") + "garbage \"unclosed, quote\n" + Line(2, "x"), {"x"}), (L{1, 2}));
}

}  // namespace
