// Text functions: a sub-format as text (S), pieces counted in characters
// (LEFT, RIGHT, MID, SS, sub-strings), trimming, replacing, escape
// sequences and a one-letter classification. None of them reports an error
// except REPLACE on a runaway rescan; a missing or empty input prints
// nothing.
#pragma once

#include <string>

#include "CommandList.h"
#include "FieldModel.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class SfncS : public IStringCommand {
 public:
  explicit SfncS(CommandList* format) : format_(format) {}
  ~SfncS() override { delete format_; }
  SfncS(const SfncS&) = delete;
  SfncS& operator=(const SfncS&) = delete;
  int GetType() const override { return kKindSfncS; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* format_;
};

// LEFT and RIGHT: the first or last count characters.
class SfncLeftRight : public IStringCommand {
 public:
  SfncLeftRight(CommandList* text, INumeric* count, bool right) : text_(text), count_(count), right_(right) {}
  ~SfncLeftRight() override;
  SfncLeftRight(const SfncLeftRight&) = delete;
  SfncLeftRight& operator=(const SfncLeftRight&) = delete;
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
  INumeric* count_;
  bool right_;
};

class SfncLeft : public SfncLeftRight {
 public:
  SfncLeft(CommandList* text, INumeric* count) : SfncLeftRight(text, count, false) {}
  int GetType() const override { return kKindSfncLeft; }
};

class SfncRight : public SfncLeftRight {
 public:
  SfncRight(CommandList* text, INumeric* count) : SfncLeftRight(text, count, true) {}
  int GetType() const override { return kKindSfncRight; }
};

// MID and SS: length characters from the 1-based start.
class SfncMidBase : public IStringCommand {
 public:
  SfncMidBase(CommandList* text, INumeric* start, INumeric* length) : text_(text), start_(start), length_(length) {}
  ~SfncMidBase() override;
  SfncMidBase(const SfncMidBase&) = delete;
  SfncMidBase& operator=(const SfncMidBase&) = delete;
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
  INumeric* start_;
  INumeric* length_;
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
  SfncTrim(CommandList* text, CommandList* set, bool left, bool right)
      : text_(text), set_(set), left_(left), right_(right) {}
  ~SfncTrim() override;
  SfncTrim(const SfncTrim&) = delete;
  SfncTrim& operator=(const SfncTrim&) = delete;
  int GetType() const override { return kKindSfncTrim; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
  CommandList* set_;
  bool left_;
  bool right_;
};

class SfncReplace : public IStringCommand {
 public:
  SfncReplace(CommandList* text, CommandList* from, CommandList* to, const std::string& name = std::string(),
              int line = 0, int column = 0)
      : text_(text), from_(from), to_(to), name_(name), line_(line), column_(column) {}
  ~SfncReplace() override;
  SfncReplace(const SfncReplace&) = delete;
  SfncReplace& operator=(const SfncReplace&) = delete;
  int GetType() const override { return kKindSfncReplace; }
  void GetStrVal(IPftContext* ctx, std::string& out) override { IStringCommand::GetStrVal(ctx, out); }
  virtual void DoReplace(IPftContext* ctx, std::string& text, std::string& from, std::string& to);
  void DoCmd(IPftContext* ctx) override;

 protected:
  const std::string& Name() const { return name_; }
  int Line() const { return line_; }
  int Column() const { return column_; }

 private:
  CommandList* text_;
  CommandList* from_;
  CommandList* to_;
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
  SubString(IString* value, FieldFragment* fragment) : value_(value), fragment_(fragment) {}
  ~SubString() override;
  SubString(const SubString&) = delete;
  SubString& operator=(const SubString&) = delete;
  int GetType() const override { return kKindSubString; }
  void DoCmd(IPftContext* ctx) override;

 private:
  IString* value_;
  FieldFragment* fragment_;
};

class SfncEscNewLine : public IStringCommand {
 public:
  explicit SfncEscNewLine(CommandList* text) : text_(text) {}
  ~SfncEscNewLine() override { delete text_; }
  SfncEscNewLine(const SfncEscNewLine&) = delete;
  SfncEscNewLine& operator=(const SfncEscNewLine&) = delete;
  int GetType() const override { return kKindSfncEscNewLine; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
};

class SfncCitype : public IStringCommand {
 public:
  explicit SfncCitype(CommandList* text) : text_(text) {}
  ~SfncCitype() override { delete text_; }
  SfncCitype(const SfncCitype&) = delete;
  SfncCitype& operator=(const SfncCitype&) = delete;
  int GetType() const override { return kKindSfncCitype; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* text_;
};

// A count or position argument truncated toward zero to int32 (clamped).
int TruncToInt(long double value);

}  // namespace ast
}  // namespace xpft
