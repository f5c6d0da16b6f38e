// Literals and output commands: fixed text, line and spacing commands, mode
// commands, comments, and the conditional group that ties conditional
// literals to a field.
#pragma once

#include <memory>
#include <string>

#include "PftExpr.h"

namespace xpft {
namespace ast {

class Field;

// Largest column, space count, indent or margin the output accepts; larger
// ones are a runtime error rather than a huge allocation.
constexpr int kMaxOutputColumn = 32000;

// Where a node came from, for its error messages.
struct SourcePos {
  std::string name;
  int line = 0;
  int column = 0;
};

class UncondLiter : public IStringCommand {
 public:
  explicit UncondLiter(const std::string& text, bool textBlock = false) : text_(text), textBlock_(textBlock) {}
  int GetType() const override { return kKindUncondLiter; }
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  void DoCmd(IPftContext* ctx) override;
  const std::string& GetText() const { return text_; }
  bool IsTextBlock() const { return textBlock_; }

 private:
  std::string text_;
  bool textBlock_;
};

class CondLiter : public ICommand {
 public:
  explicit CondLiter(const std::string& text) : text_(text) {}
  int GetType() const override { return kKindCondLiter; }
  void DoCmd(IPftContext* ctx) override;
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

class RepLiter : public ICommand {
 public:
  RepLiter(const std::string& text, bool treatSpecial) : text_(text), treatSpecial_(treatSpecial) {}
  int GetType() const override { return kKindRepLiter; }
  void DoCmd(IPftContext* ctx) override;
  bool TreatSpecial() const { return treatSpecial_; }
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
  bool treatSpecial_;
};

class EscLiter : public IStringCommand {
 public:
  static const std::string ESC;
  explicit EscLiter(const std::string& text) : text_(text) {}
  int GetType() const override { return kKindEscLiter; }
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  void DoCmd(IPftContext* ctx) override;

 private:
  std::string text_;
};

class BlankLine : public ICommand {
 public:
  int GetType() const override { return kKindBlankLine; }
  void DoCmd(IPftContext* ctx) override;
};

class NewLine : public ICommand {
 public:
  int GetType() const override { return kKindNewLine; }
  void DoCmd(IPftContext* ctx) override;
};

class SuppressedBlank : public ICommand {
 public:
  int GetType() const override { return kKindSuppressedBlank; }
  void DoCmd(IPftContext* ctx) override;
};

class CmdC : public ICommand {
 public:
  explicit CmdC(int column, SourcePos pos = {}) : column_(column), pos_(std::move(pos)) {}
  int GetType() const override { return kKindCmdC; }
  void DoCmd(IPftContext* ctx) override;
  int GetC() const { return column_; }

 private:
  int column_;
  SourcePos pos_;
};

class CmdX : public ICommand {
 public:
  explicit CmdX(int count, SourcePos pos = {}) : count_(count), pos_(std::move(pos)) {}
  int GetType() const override { return kKindCmdX; }
  void DoCmd(IPftContext* ctx) override;
  int GetX() const { return count_; }

 private:
  int count_;
  SourcePos pos_;
};

class ModeCmd : public ICommand {
 public:
  ModeCmd(int mode, bool upper) : mode_(mode), upper_(upper) {}
  int GetType() const override { return kKindModeCmd; }
  void DoCmd(IPftContext* ctx) override;
  int GetMode() const { return mode_; }
  bool GetUpper() const { return upper_; }

 private:
  int mode_;
  bool upper_;
};

class Comment : public ICommand {
 public:
  explicit Comment(const std::string& text) : text_(text) {}
  int GetType() const override { return kKindComment; }
  void DoCmd(IPftContext*) override {}
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

// Conditional literals around a field: the prefix is printed once before
// the field when its first occurrence exists, the suffix once after it when
// its last occurrence exists (inside a group: in the first and last pass).
class CondCmdGroup : public ICommand {
 public:
  CondCmdGroup(std::unique_ptr<Field> field, std::unique_ptr<ICommand> prefix, std::unique_ptr<ICommand> suffix,
               std::unique_ptr<ICommand> commands);
  ~CondCmdGroup() override;

  int GetType() const override { return kKindCondCmdGroup; }
  void DoCmd(IPftContext* ctx) override;
  Field* GetField() const { return field_.get(); }
  ICommand* GetPfxLiteral() const { return prefix_.get(); }
  ICommand* GetSfxLiteral() const { return suffix_.get(); }
  ICommand* GetCommands() const { return commands_.get(); }

 private:
  void RunOutside(IPftContext* ctx, bool first, bool last);
  std::unique_ptr<Field> field_;
  std::unique_ptr<ICommand> prefix_;
  std::unique_ptr<ICommand> suffix_;
  std::unique_ptr<ICommand> commands_;
};

}  // namespace ast
}  // namespace xpft
