// The shared record fixture R1 and a capture of the XPFT log sink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TestPftContext.h"
#include "XpftLog.h"

namespace xpft {
namespace test {

// Database "books" with record 123 (version 4, next MFN 200):
//   10: a, "", b   20: X, Y, Z   200: ^aAuthor^bTitle^cPlace
//   300: ^aX^bY, ^aZ   400: abcdef   500: 10, 9, -3   600: <A><B>
TestRecord R1Record();
std::shared_ptr<TestApp> MakeR1App();
// A context over R1 in a new application.
std::unique_ptr<TestPftContext> MakeR1Context();

// Collects what reaches the XPFT log sink while it lives.
class LogCapture {
 public:
  struct Line {
    LogChannel channel;
    std::string prefix;
    std::string text;
  };
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<Line>& Lines() const;
  std::vector<std::string> Texts(LogChannel channel) const;

 private:
  LogSink previous_;
};

}  // namespace test
}  // namespace xpft
