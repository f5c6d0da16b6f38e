// Scope guards for the context state that a node changes for the length of
// one call. An exception thrown inside a node (bad_alloc, length_error) is
// caught by the enclosing command list; these guards make sure the stacks
// and flags are back in balance by then.
#pragma once

#include <string>

#include "IPftContext.h"

namespace xpft {
namespace ast {

// The caller's string becomes the output buffer, emptied, with upper case
// optionally switched off; everything is restored on scope exit.
class CaptureInto {
 public:
  CaptureInto(IPftContext* ctx, std::string* out, bool upperOff) : ctx_(ctx) {
    ctx_->PushState(out);
    ctx_->Start();
    upper_ = ctx_->GetIsUpperCase();
    if (upperOff) ctx_->SetIsUpperCase(false);
  }
  ~CaptureInto() {
    ctx_->ResetBuffer();
    ctx_->SetIsUpperCase(upper_);
    ctx_->PopState();
  }
  CaptureInto(const CaptureInto&) = delete;
  CaptureInto& operator=(const CaptureInto&) = delete;

 private:
  IPftContext* ctx_;
  bool upper_ = false;
};

// A fresh buffer owned by the context; popped on scope exit.
class FreshOutput {
 public:
  explicit FreshOutput(IPftContext* ctx) : ctx_(ctx) {
    ctx_->PushState();
    ctx_->Start();
  }
  ~FreshOutput() { ctx_->PopState(); }
  FreshOutput(const FreshOutput&) = delete;
  FreshOutput& operator=(const FreshOutput&) = delete;

 private:
  IPftContext* ctx_;
};

// A one-pass repeat group opened outside any group, so that a selection
// takes at most its first occurrence; closed on scope exit unless closed.
class TemporaryRepGroup {
 public:
  explicit TemporaryRepGroup(IPftContext* ctx) : ctx_(ctx) {
    ctx_->BeginRepGroup();
    ctx_->StartRepGroup();
  }
  ~TemporaryRepGroup() { End(); }
  void End() {
    if (open_) {
      open_ = false;
      ctx_->EndRepGroup();
    }
  }
  TemporaryRepGroup(const TemporaryRepGroup&) = delete;
  TemporaryRepGroup& operator=(const TemporaryRepGroup&) = delete;

 private:
  IPftContext* ctx_;
  bool open_ = true;
};

// Restores a boolean context flag on scope exit.
class FlagRestore {
 public:
  using Setter = void (IPftContext::*)(bool);
  FlagRestore(IPftContext* ctx, bool saved, Setter set) : ctx_(ctx), saved_(saved), set_(set) {}
  ~FlagRestore() { (ctx_->*set_)(saved_); }
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;

 private:
  IPftContext* ctx_;
  bool saved_;
  Setter set_;
};

}  // namespace ast
}  // namespace xpft
