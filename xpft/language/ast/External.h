// Nodes that leave the running format: a call of another format (@name), an
// external function (&name(argument)), TRACE and SYSTEM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

// Deepest chain of format calls; a format calling itself ends there with
// error 57 rather than exhausting the stack.
constexpr int kMaxFormatNesting = 64;

// Counts one level of format calls and nested runs (FMT, REF, NEWREC) on
// this thread while it lives. Nodes hold no run state; the depth of the
// native call chain is a property of the thread running the tree.
class FormatNestingScope {
 public:
  FormatNestingScope();
  ~FormatNestingScope();
  FormatNestingScope(const FormatNestingScope&) = delete;
  FormatNestingScope& operator=(const FormatNestingScope&) = delete;
  // True when one more level would pass kMaxFormatNesting.
  static bool Exceeded();
};

class ExtFmt : public ICommand {
 public:
  ExtFmt(const std::string& spec, bool withAt, std::vector<std::unique_ptr<CommandList>> arguments,
         const std::string& name, int line, int column);
  int GetType() const override { return kKindExtFmt; }
  void DoCmd(IPftContext* ctx) override;
  const std::string& GetSpec() const { return spec_; }
  bool WithAt() const { return withAt_; }

 private:
  std::string spec_;
  bool withAt_;
  std::vector<std::unique_ptr<CommandList>> arguments_;
  std::string name_;
  int line_;
  int column_;
};

class ExtFunc : public IStringCommand {
 public:
  // name: as written; a leading '&' is dropped and the rest upper-cased.
  ExtFunc(const std::string& name, std::unique_ptr<CommandList> argument, const std::string& formatName, int line,
          int column);
  int GetType() const override { return kKindExtFunc; }
  void DoCmd(IPftContext* ctx) override;
  const std::string& GetName() const { return name_; }

 private:
  void Call(IPftContext* ctx, std::string& argument);
  std::string name_;
  std::unique_ptr<CommandList> argument_;
  std::string formatName_;
  int line_;
  int column_;
  std::string constant_;
  bool hasConstant_ = false;
};

class Trace : public ICommand {
 public:
  Trace(std::unique_ptr<CommandList> text, const std::string& name, int line, int column)
      : text_(std::move(text)), name_(name), line_(line), column_(column) {}
  int GetType() const override { return kKindTrace; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
  std::string name_;
  int line_;
  int column_;
};

class SystemCmd : public ICommand {
 public:
  explicit SystemCmd(std::unique_ptr<CommandList> text) : text_(std::move(text)) {}
  int GetType() const override { return kKindSystemCmd; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
};

// The text of a list run in a fresh output state (upper case as it stands).
void RunIntoText(IPftContext* ctx, CommandList* list, std::string& out);

}  // namespace ast
}  // namespace xpft
