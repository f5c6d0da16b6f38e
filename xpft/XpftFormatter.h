// A compiled format: the root command list of its syntax tree and the name
// it was compiled under. The tree is never changed after it is built and
// holds no run state, so one formatter is shared by every run.
#pragma once

#include <memory>
#include <string>

#include "ast/CommandList.h"

namespace xpft {

class XpftFormatter {
 public:
  // Takes ownership of the root list.
  explicit XpftFormatter(ast::CommandList* root, std::string name = std::string())
      : root_(root), name_(std::move(name)) {}
  XpftFormatter(const XpftFormatter&) = delete;
  XpftFormatter& operator=(const XpftFormatter&) = delete;

  ast::CommandList* GetCmdList() const { return root_.get(); }
  const std::string& GetName() const { return name_; }

 private:
  std::unique_ptr<ast::CommandList> root_;
  std::string name_;
};

}  // namespace xpft
