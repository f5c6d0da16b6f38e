// An ordered list of commands: a format, a branch, a loop body, a group or
// an argument. Running it honours BREAK, CONTINUE, EXIT and the error state
// before each command.
#pragma once

#include <memory>
#include <vector>

#include "PftExpr.h"

namespace xpft {
namespace ast {

class CommandList : public ICommand {
 public:
  int GetType() const override { return kKindCommandList; }
  // Appends a command and takes ownership of it.
  void Add(std::unique_ptr<ICommand> command) { list_.push_back(std::move(command)); }
  const std::vector<std::unique_ptr<ICommand>>& GetList() const { return list_; }
  std::vector<const PftExpr*> GetOperands() const override;
  void DoCmd(IPftContext* ctx) override;

 private:
  std::vector<std::unique_ptr<ICommand>> list_;
};

// Runtime error code used for limits the language sets on output and
// assignments, and for a node that failed unexpectedly (out of memory).
constexpr int kErrorLimit = 500;

}  // namespace ast
}  // namespace xpft
