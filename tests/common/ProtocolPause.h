// A procedure's protocol as a test sees it while the procedure runs in a
// child process: an output stream that keeps every line and, once a line
// that begins with the awaited text is complete, tells the test through a
// pipe and waits for its word before the procedure goes on. So a test can
// do its part (writes, unlocks, checks from other processes) at any step
// of a long job, found by the job's own protocol line, never by a time.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "ProcessSync.h"

namespace testutil {

class ProtocolPause : public std::streambuf {
 public:
  // Pauses after the `nth` line (from 1) that begins with `prefix`; an
  // empty prefix never pauses.
  ProtocolPause(Pipe& reached, Pipe& goOn, std::string prefix, int nth = 1)
      : reached_(reached), goOn_(goOn), prefix_(std::move(prefix)), left_(nth) {}
  // The lines written so far.
  const std::string& text() const { return text_; }
  // Whether the awaited line came.
  bool paused() const { return paused_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    text_.push_back(static_cast<char>(c));
    if (c != '\n') return c;
    const std::string line = text_.substr(lineStart_, text_.size() - lineStart_ - 1);
    lineStart_ = text_.size();
    if (!paused_ && !prefix_.empty() && line.compare(0, prefix_.size(), prefix_) == 0 && --left_ == 0) {
      paused_ = true;
      reached_.Send();
      goOn_.Receive();
    }
    return c;
  }

 private:
  Pipe& reached_;
  Pipe& goOn_;
  std::string prefix_;
  int left_;
  bool paused_ = false;
  std::string text_;
  size_t lineStart_ = 0;
};

}  // namespace testutil
