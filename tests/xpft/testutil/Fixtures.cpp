/*
 * Supplies the R1 record, an application and context holding it, and a log capture that swaps the
 * global sink for its lifetime. Captured lines sit in one static list shared by all LogCapture
 * objects, so captures should not overlap.
 */
#include "Fixtures.h"

namespace xpft {
namespace test {

TestRecord R1Record() {
  TestRecord r;
  r.mfn = 123;
  r.version = 4;
  r.Add(10, "a").Add(10, "").Add(10, "b");
  r.Add(20, "X").Add(20, "Y").Add(20, "Z");
  r.Add(200, "^aAuthor^bTitle^cPlace");
  r.Add(300, "^aX^bY").Add(300, "^aZ");
  r.Add(400, "abcdef");
  r.Add(500, "10").Add(500, "9").Add(500, "-3");
  r.Add(600, "<A><B>");
  return r;
}

std::shared_ptr<TestApp> MakeR1App() {
  auto app = std::make_shared<TestApp>();
  TestDatabase& db = app->databases["books"];
  // The 200 must stay above the highest MFN in use, because WriteRecord numbers new records from
  // it.
  db.nextMfn = 200;
  db.records[123] = R1Record();
  return app;
}

std::unique_ptr<TestPftContext> MakeR1Context() {
  return std::make_unique<TestPftContext>(MakeR1App(), "books", 123);
}

namespace {

std::vector<LogCapture::Line>& Captured() {
  static std::vector<LogCapture::Line> lines;
  return lines;
}

void CaptureSink(LogChannel channel, std::string_view prefix, std::string_view line) {
  // The views are copied into strings because the caller's text may be gone after the call.
  Captured().push_back({channel, std::string(prefix), std::string(line)});
}

}  // namespace

// Starting a capture empties the shared list, so it begins without lines of an earlier one.
LogCapture::LogCapture() : previous_(SetLogSink(&CaptureSink)) { Captured().clear(); }

LogCapture::~LogCapture() {
  SetLogSink(previous_);
  Captured().clear();
}

const std::vector<LogCapture::Line>& LogCapture::Lines() const { return Captured(); }

std::vector<std::string> LogCapture::Texts(LogChannel channel) const {
  std::vector<std::string> out;
  for (const Line& l : Captured()) {
    if (l.channel == channel) out.push_back(l.text);
  }
  return out;
}

}  // namespace test
}  // namespace xpft
