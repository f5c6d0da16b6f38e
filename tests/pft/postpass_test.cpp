// Output post-passes: markup turned into RTF and HTML, internal-resource
// links, and the strippers that UNIFOR functions ask for during a run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "record_read.h"
#include "result_codes.h"
#include "testutil/PftFixture.h"

namespace {

class PftPostPassTest : public pfttest::CatalogueTest {
 protected:
  std::string Run(const std::string& format, const void* tag = nullptr) {
    pfttest::Output out = CatalogueTest::Run(format, 0, tag);
    // A failed run is reported but does not stop the test, since the ASSERT macros cannot be used
    // in a function that returns a value.
    EXPECT_EQ(out.code, kOk) << format;
    return out.text;
  }
};

struct MarkupCase {
  const char* format;
  std::string expected;
};

TEST_F(PftPostPassTest, MarkupBecomesRtfOrHtml) {
  const std::string colourTable = fmt_64::COLORTBL;
  // The first characters choose the target: a brace or backslash gives RTF, </> gives HTML, and
  // other text stays as it is. What follows the &&&&& marker is judged by itself, so the brace in
  // front of it does not count. RTF sizes are half-points, so s12 becomes fs24. The colour table
  // goes in right after the opening brace, and colour 99 falls back to cf0. Unknown or unfinished
  // commands stay in the text.
  const MarkupCase cases[] = {
      {"'{[[b]]x[[/b]] [[i]]y[[/i]] [[u]]z[[/u]]}'", "{\\b x\\b0  \\i y\\i0  \\ul z\\ul0 }"},
      {"'{[[p]]2[[/p]][[d]]3[[/d]]}'", "{\\up 2\\up0 \\dn 3\\dn0 }"},
      {"'</>[[i]]x[[/i]][[b]]y[[/b]]'", "</><i>x</i><b>y</b>"},
      {"'</>[[p]]2[[/p]][[d]]3[[/d]]'", "</><sup>2</sup><sub>3</sub>"},
      {"'{[[c2]]x[[/c]]}'", "{" + colourTable + "\\cf2 x\\cf0 }"},
      {"'{[[c99]]x}'", "{" + colourTable + "\\cf0 x}"},
      {"'</>[[c2]]x[[/c]]'", "</><font style=\"color: #0000FF\">x</font>"},
      {"'{[[s12]]x[[/s]]}'", "{\\fs24 x\\fs16 }"},
      {"'</>[[s12]]x[[/s]]'", "</><font style=\"font-size: 12pt\">x</font>"},
      {"'\\[[b]]x'", "\\\\b x"},
      {"'{[[z]]x[[b'", "{[[z]]x[[b"},
      {"'plain [[b]]x'", "plain [[b]]x"},
      {"'{&&&&&[[b]]x'", "{&&&&&[[b]]x"},
  };
  for (const MarkupCase& c : cases) EXPECT_EQ(Run(c.format), c.expected) << c.format;
}

TEST_F(PftPostPassTest, InternalResourcesBecomeLinksToTheRecord) {
  // Only a positive number becomes a link. The 5 comes from the markup, and the 1 before it agrees
  // with the MFN of the record in shelf 0.
  EXPECT_EQ(Run("'</>[[5]] [[0]] [[x]]'"), "</><KAVRO TYPE=\"1\" VALUE=\",1,5\">&nbsp; [[0]] [[x]]");
  // RTF has no link form here, so the reference turns into an ellipsis.
  EXPECT_EQ(Run("'{a[[5]]b}'"), "{a ... b}");
  EXPECT_EQ(Run("'head[[5]]&&&&&</>[[7]]'"), "head[[5]]&&&&&</><KAVRO TYPE=\"1\" VALUE=\",1,7\">&nbsp;");
  EXPECT_EQ(Run("'text [[5]]'"), "text [[5]]");
}

// A host function standing in for the UNIFOR functions that ask for the
// post-passes during a run.
void AskForPostPasses(void*, kavro_01::TKavroSpace* space, int, int, std::string_view, std::string&, std::string&,
                      bool& handled) {
  // The requests are left as switches in the context. Neither output string is touched, so a
  // change in the text comes from the passes alone.
  space->app->clearDots = true;
  space->app->clearContextCommands = true;
  handled = true;
}

TEST_F(PftPostPassTest, StrippersRunWhenAskedAndOnlyFromTheMarkerOn) {
  app_->hooks.externalFunction = {&AskForPostPasses, nullptr};
  const char* tag = "kavro64";
  // The double dot shrinks to one and the command vanishes. No \b appears although the text opens
  // with a brace, so the command is stripped before it could become RTF.
  EXPECT_EQ(Run("'{a..[[b]]c}',&uf('x')", tag), "{a.c}");
  // The run itself must reset both switches, because the context is used again for the next run.
  EXPECT_FALSE(app_->clearDots);
  EXPECT_FALSE(app_->clearContextCommands);
  // Text ahead of the marker keeps its dots and commands.
  EXPECT_EQ(Run("'x..[[b]]&&&&&y..[[b]]z',&uf('x')", tag), "x..[[b]]&&&&&y.z");
  app_->hooks.externalFunction = {};
  EXPECT_EQ(Run("'a..'"), "a..") << "switches do not outlive the run that set them";
}

// The passes edit a NUL-terminated buffer in place and do not report a length. The string keeps
// its old size, so the result is read up to the first NUL.
std::string Strip(void (*pass)(char*), const std::string& text) {
  std::string buffer = text;
  pass(&buffer[0]);
  return std::string(buffer.c_str());
}

TEST(PftStripperTest, ClearRtfStructures) {
  // A control word takes one following space with it, so of the two spaces after b0 one remains.
  // Escaped braces and backslashes lose only their escape.
  EXPECT_EQ(Strip(fmt_64::ClearRTFStructures, "{\\b bold\\b0  text \\{x\\} a\\\\b}"), "bold text {x} a\\b");
  EXPECT_EQ(Strip(fmt_64::ClearRTFStructures, "{\\rtf1\\ansi Hello}"), "Hello");
  EXPECT_EQ(Strip(fmt_64::ClearRTFStructures, "ab\\"), "ab");
}

TEST(PftStripperTest, ClearDots) {
  // Exactly two dots shrink to one, while three are kept as an ellipsis. A separator before a line
  // break goes entirely, its dot included. RTF codes and HTML tags between two dots do not hide
  // the repetition.
  EXPECT_EQ(Strip(fmt_64::cleardots, "a.."), "a.");
  EXPECT_EQ(Strip(fmt_64::cleardots, "a... b"), "a... b");
  EXPECT_EQ(Strip(fmt_64::cleardots, "A. - . - B"), "A. - B");
  EXPECT_EQ(Strip(fmt_64::cleardots, "A. - \rB"), "A\rB");
  EXPECT_EQ(Strip(fmt_64::cleardots, "A. - <br>B"), "A<br>B");
  EXPECT_EQ(Strip(fmt_64::cleardots, "A.\\b0 .B"), "A.\\b0 B");
  EXPECT_EQ(Strip(fmt_64::cleardots, "A.</b>.B"), "A.</b>B");
}

TEST(PftStripperTest, ClearContextCommands) {
  EXPECT_EQ(Strip(fmt_64::ClearKavroContextCommand, "a[[b]]c[[/b]]d[[e"), "acd[[e");
}

TEST(PftMarkupBufferTest, ConvertedTextGrowsTheBuffer) {
  // The text is exactly 8 characters long, so the buffer starts full and inserting the colour
  // table has to enlarge it.
  int capacity = 8;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(capacity) + 1));
  std::strcpy(text, "{[[c1]]}");
  fmt_64::KavroContextCommand(text, capacity);
  EXPECT_EQ(std::string(text), "{" + std::string(fmt_64::COLORTBL) + "\\cf1 }");
  EXPECT_GE(capacity, static_cast<int>(std::strlen(text)));
  std::free(text);
}

}  // namespace
