// A compiled format: the root command list of its syntax tree, the name it
// was compiled under and the path of the file it came from. The tree is
// never changed after it is built and holds no run state, so one formatter
// is shared by every run.
#pragma once

#include <memory>
#include <string>

#include "ast/CommandList.h"

namespace xpft {

class XpftFormatter {
 public:
  explicit XpftFormatter(std::unique_ptr<ast::CommandList> root, std::string name = std::string())
      : root_(std::move(root)), name_(std::move(name)) {}
  XpftFormatter(const XpftFormatter&) = delete;
  XpftFormatter& operator=(const XpftFormatter&) = delete;

  ast::CommandList* GetCmdList() const { return root_.get(); }
  const std::string& GetName() const { return name_; }
  const std::string& GetFullPath() const { return fullPath_; }
  void SetFullPath(const std::string& path) { fullPath_ = path; }

  // Compiles text (compatibility on; comments and line ends kept when
  // asked). Null with the parse error's code and description on failure,
  // and null with code 0 for a text without commands.
  static std::shared_ptr<XpftFormatter> Parse(const std::string& name, const std::string& text,
                                               bool keepCommentsAndCrLf, int& code, std::string& description);
  // As Parse, but a text without commands (or an empty one) gives a
  // formatter that prints nothing; null only on a parse error.
  static std::shared_ptr<XpftFormatter> GetFormatter(const std::string& name, const std::string& text,
                                                     bool keepCommentsAndCrLf, int& code, std::string& description);

 private:
  std::unique_ptr<ast::CommandList> root_;
  std::string name_;
  std::string fullPath_;
};

}  // namespace xpft
