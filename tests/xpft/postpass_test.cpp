// The clean-up passes that UNIFOR functions ask for, on their own and
// against the classic formatter's passes where both follow one rule.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kavro64Context.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"

namespace xpft {
namespace test {
namespace {

using Pass = void (*)(std::string&);

std::string Apply(Pass pass, std::string text) {
  pass(text);
  return text;
}

std::string Links(int mfn, std::string text) {
  Kavro64Context::ReplaceLinks(mfn, text);
  return text;
}

TEST(PostPass, Rules) {
  struct Row {
    Pass pass;
    std::string in;
    std::string out;
  } rows[] = {
      // Double dots: two become one, three stay, four become two; a final
      // pair becomes one.
      {&Kavro64Context::CleanupText, "a..b...c....d..", "a.b...c..d."},
      {&Kavro64Context::CleanupText, "x.\\b0 .y .</b>.z", "x.\\b0 y .</b>z"},
      {&Kavro64Context::CleanupText, "a. - <br>b. - c. - \rd. - . - e", "a<br>b. - c\rd. - e"},
      // Nothing up to the marker changes.
      {&Kavro64Context::CleanupText, "a..b.. - \r&&&&&c..", "a..b.. - \r&&&&&c."},
      // UNIFOR '.': only pairs between other bytes.
      {&Kavro64Context::CleanupDoubleDots, "a..b...c....d..", "a.b...c....d.."},
      {&Kavro64Context::CleanupContextMarkup, "a[[x]]b[[y]]c", "abc"},
      {&Kavro64Context::CleanupContextMarkup, "a[[b", "a[[b"},
      {&Kavro64Context::CleanupContextMarkup, "[[a]]&&&&&[[b]]c", "[[a]]&&&&&c"},
      {&Kavro64Context::StripRichTextFormat, "{\\b word\\b0 } second", "word second"},
      {&Kavro64Context::StripRichTextFormat, "\\{a\\}\\\\b\\ c\\par\\line d", "{a}\\bcd"},
      {&Kavro64Context::StripRichTextFormat, "{x}&&&&&{y}", "{x}&&&&&y"},
  };
  for (const Row& row : rows) EXPECT_EQ(Apply(row.pass, row.in), row.out) << row.in;

  EXPECT_EQ(Links(7, "</>a[[12]]b[[x]]c"), "</>a<KAVRO TYPE=\"1\" VALUE=\",7,12\">&nbsp;b[[x]]c");
  EXPECT_EQ(Links(7, "{a[[12]]b[[ -3]]c[[4"), "{a ... b ... c[[4");
  EXPECT_EQ(Links(7, "a[[12]]"), "a[[12]]");             // neither RTF nor HTML
  EXPECT_EQ(Links(7, "{a&&&&&[[12]]"), "{a&&&&&[[12]]");  // a marker: no links at all
  EXPECT_EQ(Kavro64Context::GetStartIndex("0123456789&&&&&x"), 15u);
  EXPECT_EQ(Kavro64Context::GetStartIndex("x"), 0u);
}

// Random short texts of the characters the passes look at.
std::vector<std::string> RandomTexts() {
  static const char alphabet[] = ".-\\{}[]<>& \rab";
  std::mt19937 gen(20240601);
  std::uniform_int_distribution<int> length(0, 14), pick(0, sizeof alphabet - 2);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(gen); n > 0; --n) text += alphabet[pick(gen)];
    if (i % 3 == 0) text.insert(0, i % 2 ? "{" : "</>");  // RTF and HTML outputs
    texts.push_back(text);
  }
  return texts;
}

std::string Classic(void (*pass)(char*), const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  pass(buffer.data());
  return buffer.data();
}

// True when a pair of double brackets holds a number that is 0: the runtime
// links it, the classic formatter keeps it.
bool HoldsZeroLink(const std::string& text) {
  for (size_t open = text.find("[["); open != std::string::npos; open = text.find("[[", open + 2)) {
    const size_t close = text.find("]]", open + 2);
    if (close == std::string::npos) return false;
    bool number = false;
    const int n = utils::TextUtil::Int32ParseFast(text, static_cast<int>(open + 2), static_cast<int>(close - open - 2),
                                                  number);
    if (number && n == 0) return true;
    open = close;
  }
  return false;
}

TEST(PostPass, SameAsTheClassicPasses) {
  testdb::AppPtr app = testdb::MakeApp();
  testdb::SpacePtr space = testdb::OpenDb(app.get(), R1DatabasePath(), 1);
  for (const std::string& text : RandomTexts()) {
    ASSERT_EQ(Apply(&Kavro64Context::CleanupContextMarkup, text), Classic(&fmt_64::ClearKavroContextCommand, text))
        << text;
    // A backslash that ends the text stays here and goes there.
    if (text.empty() || text.back() != '\\') {
      ASSERT_EQ(Apply(&Kavro64Context::StripRichTextFormat, text), Classic(&fmt_64::ClearRTFStructures, text)) << text;
    }
    // Classic outputs get links after a marker too, and never for 0.
    if (text.find("&&&&&") == std::string::npos && !HoldsZeroLink(text)) {
      std::vector<char> buffer(text.begin(), text.end());
      buffer.push_back('\0');
      char* classic = static_cast<char*>(std::malloc(buffer.size()));
      std::memcpy(classic, buffer.data(), buffer.size());
      int capacity = static_cast<int>(buffer.size()) - 1;
      fmt_64::CheckInternalResource(space.get(), 0, classic, capacity);
      ASSERT_EQ(Links(0, text), std::string(classic)) << text;
      std::free(classic);
    }
  }
}

// Where the two languages' passes are meant to differ.
TEST(PostPass, DifferencesFromTheClassicPasses) {
  struct Row {
    Pass pass;
    void (*classic)(char*);
    std::string in;
    std::string xpft;
    std::string classicOut;
  } rows[] = {
      // The classic pass repeats until nothing changes: runs of dots shrink
      // to one.
      {&Kavro64Context::CleanupText, &fmt_64::cleardots, "a....b", "a..b", "a.b"},
      {&Kavro64Context::CleanupText, &fmt_64::cleardots, "a.....b", "a....b", "a.b"},
      {&Kavro64Context::StripRichTextFormat, &fmt_64::ClearRTFStructures, "ab\\", "ab\\", "ab"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Apply(row.pass, row.in), row.xpft) << row.in;
    EXPECT_EQ(Classic(row.classic, row.in), row.classicOut) << row.in;
  }
}

TEST(PostPass, PrintWithPostProcessingConsumesTheRequests) {
  auto ctx = MakeEngineR1Context(app::RecordCacheOpt::kNone);
  ctx->Clear();
  ctx->Start();
  std::string text = "{\\b a..b\\b0 }[[x]]";
  ctx->App()->clearRtf = ctx->App()->clearDots = ctx->App()->clearContextCommands = true;
  ctx->PrintWithPostProcessing(text);
  std::string out;
  ctx->GetText(out);
  EXPECT_EQ(out, "a.b");
  EXPECT_FALSE(ctx->App()->clearRtf || ctx->App()->clearDots || ctx->App()->clearContextCommands);
  // Without requests the text is printed as it is, in every mode: the
  // external-function node that asked makes display text once.
  ctx->Start();
  ctx->SetModeType(kModeHeading);
  text = "^aA^bB..";
  ctx->PrintWithPostProcessing(text);
  ctx->GetText(out);
  EXPECT_EQ(out, "^aA^bB..");
}

}  // namespace
}  // namespace test
}  // namespace xpft
