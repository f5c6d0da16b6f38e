// Control statements: IF, WHILE, SELECT, the repeatable group, and BREAK,
// CONTINUE and EXIT (which the command list acts on).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

// Owns the condition and a single branch. GetOperands lends raw pointers, condition first, which
// stay valid only as long as the node lives.
class IfThen : public ICommand {
 public:
  IfThen(std::unique_ptr<IBoolean> condition, std::unique_ptr<CommandList> thenList)
      : condition_(std::move(condition)), then_(std::move(thenList)) {}
  int GetType() const override { return kKindIfThen; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_.get(), then_.get()}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<IBoolean> condition_;
  std::unique_ptr<CommandList> then_;
};

// The else branch keeps its place as the third operand even when it is null, so the list has three
// entries in each case.
class IfThenElse : public ICommand {
 public:
  IfThenElse(std::unique_ptr<IBoolean> condition, std::unique_ptr<CommandList> thenList,
             std::unique_ptr<CommandList> elseList)
      : condition_(std::move(condition)), then_(std::move(thenList)), else_(std::move(elseList)) {}
  int GetType() const override { return kKindIfThenElse; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_.get(), then_.get(), else_.get()}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<IBoolean> condition_;
  std::unique_ptr<CommandList> then_;
  std::unique_ptr<CommandList> else_;
};

// Runs a branch with the if-then-else flag set (BREAK inside a group then
// ends only the branch); restores the flag.
void RunBranch(IPftContext* ctx, CommandList* list);

// The body can be any ICommand, not just a CommandList as in the IF nodes. The name, line and
// column are the same three values that ExtFmt and SfncF pass to LogError.
class While : public ICommand {
 public:
  While(std::unique_ptr<IBoolean> condition, std::unique_ptr<ICommand> body, const std::string& name, int line,
        int column)
      : condition_(std::move(condition)), body_(std::move(body)), name_(name), line_(line), column_(column) {}
  int GetType() const override { return kKindWhile; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_.get(), body_.get()}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<IBoolean> condition_;
  std::unique_ptr<ICommand> body_;
  std::string name_;
  int line_;
  int column_;
};

// Compares one value with a list of cases, in a string or a numeric form. Each constructor takes
// the value and cases of one form only, so the members of the other form have nothing to hold.
// GetOperands is not overridden here, unlike in the IF and WHILE nodes.
class Select : public ICommand {
 public:
  using StringCase = std::pair<std::unique_ptr<IStringCommand>, std::unique_ptr<ICommand>>;
  using NumericCase = std::pair<std::unique_ptr<INumeric>, std::unique_ptr<ICommand>>;
  // The string form.
  Select(std::unique_ptr<IStringCommand> value, std::vector<StringCase> cases, std::unique_ptr<ICommand> elseCase);
  // The numeric form.
  Select(std::unique_ptr<INumeric> value, std::vector<NumericCase> cases, std::unique_ptr<ICommand> elseCase);
  int GetType() const override { return kKindSelect; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<IStringCommand> strValue_;
  std::vector<StringCase> strCases_;
  std::unique_ptr<INumeric> numValue_;
  std::vector<NumericCase> numCases_;
  // Shared by both forms.
  std::unique_ptr<ICommand> else_;
};

// Holds just the commands and a source position; there is no condition or counter in the node, so
// the state of the repetition has to live outside it.
class RepGroup : public ICommand {
 public:
  RepGroup(std::unique_ptr<CommandList> commands, const std::string& name, int line, int column)
      : commands_(std::move(commands)), name_(name), line_(line), column_(column) {}
  int GetType() const override { return kKindRepGroup; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> commands_;
  std::string name_;
  int line_;
  int column_;
};

// A marker without state: the node is told apart by its kind, and calling DoCmd directly has no
// effect.
class Break : public ICommand {
 public:
  int GetType() const override { return kKindBreak; }
  void DoCmd(IPftContext*) override {}
};

// Has the same empty DoCmd as Break, so only the kind separates the two.
class Continue : public ICommand {
 public:
  int GetType() const override { return kKindContinue; }
  void DoCmd(IPftContext*) override {}
};

// Also a pure marker; a new statement of this sort needs a kind of its own, as DoCmd tells the
// caller nothing.
class Exit : public ICommand {
 public:
  int GetType() const override { return kKindExit; }
  void DoCmd(IPftContext*) override {}
};

}  // namespace ast
}  // namespace xpft
