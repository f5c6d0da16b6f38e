// Text functions: a sub-format as text (S), pieces counted in characters
// (LEFT, RIGHT, MID, SS, sub-strings), trimming, replacing, escape
// sequences and a one-letter classification. None of them reports an error
// except REPLACE on a runaway rescan; a missing or empty input prints
// nothing.
#pragma once

#include <memory>
#include <string>

#include "CommandList.h"
#include "FieldModel.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class SfncS : public IStringCommand {
 public:
  explicit SfncS(std::unique_ptr<CommandList> format) : format_(std::move(format)) {}
  int GetType() const override { return kKindSfncS; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> format_;
};

// LEFT and RIGHT: the first or last count characters.
class SfncLeftRight : public IStringCommand {
 public:
  SfncLeftRight(std::unique_ptr<CommandList> text, std::unique_ptr<INumeric> count, bool right)
      : text_(std::move(text)), count_(std::move(count)), right_(right) {}
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
  std::unique_ptr<INumeric> count_;
  bool right_;
};

class SfncLeft : public SfncLeftRight {
 public:
  SfncLeft(std::unique_ptr<CommandList> text, std::unique_ptr<INumeric> count)
      : SfncLeftRight(std::move(text), std::move(count), false) {}
  int GetType() const override { return kKindSfncLeft; }
};

class SfncRight : public SfncLeftRight {
 public:
  SfncRight(std::unique_ptr<CommandList> text, std::unique_ptr<INumeric> count)
      : SfncLeftRight(std::move(text), std::move(count), true) {}
  int GetType() const override { return kKindSfncRight; }
};

// MID and SS: length characters from the 1-based start.
class SfncMidBase : public IStringCommand {
 public:
  SfncMidBase(std::unique_ptr<CommandList> text, std::unique_ptr<INumeric> start, std::unique_ptr<INumeric> length)
      : text_(std::move(text)), start_(std::move(start)), length_(std::move(length)) {}
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
  std::unique_ptr<INumeric> start_;
  std::unique_ptr<INumeric> length_;
};

class SfncMid : public SfncMidBase {
 public:
  using SfncMidBase::SfncMidBase;
  int GetType() const override { return kKindSfncMid; }
};

class SfncSS : public SfncMidBase {
 public:
  using SfncMidBase::SfncMidBase;
  int GetType() const override { return kKindSfncSS; }
};

class SfncTrim : public IStringCommand {
 public:
  SfncTrim(std::unique_ptr<CommandList> text, std::unique_ptr<CommandList> set, bool left, bool right)
      : text_(std::move(text)), set_(std::move(set)), left_(left), right_(right) {}
  int GetType() const override { return kKindSfncTrim; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
  std::unique_ptr<CommandList> set_;
  bool left_;
  bool right_;
};

class SfncReplace : public IStringCommand {
 public:
  SfncReplace(std::unique_ptr<CommandList> text, std::unique_ptr<CommandList> from, std::unique_ptr<CommandList> to,
              const std::string& name = std::string(), int line = 0, int column = 0)
      : text_(std::move(text)),
        from_(std::move(from)),
        to_(std::move(to)),
        name_(name),
        line_(line),
        column_(column) {}
  int GetType() const override { return kKindSfncReplace; }
  void GetStrVal(IPftContext* ctx, std::string& out) override { IStringCommand::GetStrVal(ctx, out); }
  virtual void DoReplace(IPftContext* ctx, std::string& text, std::string& from, std::string& to);
  void DoCmd(IPftContext* ctx) override;

 protected:
  const std::string& Name() const { return name_; }
  int Line() const { return line_; }
  int Column() const { return column_; }

 private:
  std::unique_ptr<CommandList> text_;
  std::unique_ptr<CommandList> from_;
  std::unique_ptr<CommandList> to_;
  std::string name_;
  int line_;
  int column_;
};

// Limits of the rescanning replacement: a pair such as ab -> bbaa would
// otherwise grow the text for ever.
constexpr size_t kReplaceMaxCount = 1000000;
constexpr size_t kReplaceExtraBytes = 1u << 20;

// Replaces the leftmost occurrence of from by to and searches again from the
// start until none is left. False (text unspecified) when the text would
// grow past 10 times its input plus 1 MiB or more than kReplaceMaxCount
// replacements are needed. Runs in time linear in the bytes produced.
bool ReplaceRescanning(std::string& text, const std::string& from, const std::string& to);

class SubString : public IStringCommand {
 public:
  SubString(std::unique_ptr<IString> value, std::unique_ptr<FieldFragment> fragment)
      : value_(std::move(value)), fragment_(std::move(fragment)) {}
  int GetType() const override { return kKindSubString; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<IString> value_;
  std::unique_ptr<FieldFragment> fragment_;
};

class SfncEscNewLine : public IStringCommand {
 public:
  explicit SfncEscNewLine(std::unique_ptr<CommandList> text) : text_(std::move(text)) {}
  int GetType() const override { return kKindSfncEscNewLine; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
};

class SfncCitype : public IStringCommand {
 public:
  explicit SfncCitype(std::unique_ptr<CommandList> text) : text_(std::move(text)) {}
  int GetType() const override { return kKindSfncCitype; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> text_;
};

// A count or position argument truncated toward zero to int32 (clamped).
int TruncToInt(long double value);

}  // namespace ast
}  // namespace xpft
