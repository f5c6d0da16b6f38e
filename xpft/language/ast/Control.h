// Control statements: IF, WHILE, SELECT, the repeatable group, and BREAK,
// CONTINUE and EXIT (which the command list acts on).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class IfThen : public ICommand {
 public:
  IfThen(IBoolean* condition, CommandList* thenList) : condition_(condition), then_(thenList) {}
  ~IfThen() override;
  IfThen(const IfThen&) = delete;
  IfThen& operator=(const IfThen&) = delete;
  int GetType() const override { return kKindIfThen; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_, then_}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  IBoolean* condition_;
  CommandList* then_;
};

class IfThenElse : public ICommand {
 public:
  IfThenElse(IBoolean* condition, CommandList* thenList, CommandList* elseList)
      : condition_(condition), then_(thenList), else_(elseList) {}
  ~IfThenElse() override;
  IfThenElse(const IfThenElse&) = delete;
  IfThenElse& operator=(const IfThenElse&) = delete;
  int GetType() const override { return kKindIfThenElse; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_, then_, else_}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  IBoolean* condition_;
  CommandList* then_;
  CommandList* else_;
};

// Runs a branch with the if-then-else flag set (BREAK inside a group then
// ends only the branch); restores the flag.
void RunBranch(IPftContext* ctx, CommandList* list);

class While : public ICommand {
 public:
  While(IBoolean* condition, ICommand* body, const std::string& name, int line, int column)
      : condition_(condition), body_(body), name_(name), line_(line), column_(column) {}
  ~While() override;
  While(const While&) = delete;
  While& operator=(const While&) = delete;
  int GetType() const override { return kKindWhile; }
  std::vector<const PftExpr*> GetOperands() const override { return {condition_, body_}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  IBoolean* condition_;
  ICommand* body_;
  std::string name_;
  int line_;
  int column_;
};

class Select : public ICommand {
 public:
  using StringCase = std::pair<IStringCommand*, ICommand*>;
  using NumericCase = std::pair<INumeric*, ICommand*>;
  // The string form.
  Select(IStringCommand* value, std::vector<StringCase> cases, ICommand* elseCase);
  // The numeric form.
  Select(INumeric* value, std::vector<NumericCase> cases, ICommand* elseCase);
  ~Select() override;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  int GetType() const override { return kKindSelect; }
  void DoCmd(IPftContext* ctx) override;

 private:
  IStringCommand* strValue_ = nullptr;
  std::vector<StringCase> strCases_;
  INumeric* numValue_ = nullptr;
  std::vector<NumericCase> numCases_;
  ICommand* else_;
};

class RepGroup : public ICommand {
 public:
  RepGroup(CommandList* commands, const std::string& name, int line, int column)
      : commands_(commands), name_(name), line_(line), column_(column) {}
  ~RepGroup() override { delete commands_; }
  RepGroup(const RepGroup&) = delete;
  RepGroup& operator=(const RepGroup&) = delete;
  int GetType() const override { return kKindRepGroup; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* commands_;
  std::string name_;
  int line_;
  int column_;
};

class Break : public ICommand {
 public:
  int GetType() const override { return kKindBreak; }
  void DoCmd(IPftContext*) override {}
};

class Continue : public ICommand {
 public:
  int GetType() const override { return kKindContinue; }
  void DoCmd(IPftContext*) override {}
};

class Exit : public ICommand {
 public:
  int GetType() const override { return kKindExit; }
  void DoCmd(IPftContext*) override {}
};

}  // namespace ast
}  // namespace xpft
