// Functions of the current record as a whole: MFN, MAXMFN, VER, SAVE and
// DELETE. Each is a number in an expression and a command on its own.
#pragma once

#include <memory>
#include <string>

#include "PftExpr.h"

namespace xpft {
namespace ast {

// A parameter that is a constant or a numeric expression; the node it is
// handed to takes the expression over.
class NumParamSpec {
 public:
  NumParamSpec(int constant, std::unique_ptr<INumeric> expression)
      : constant_(constant), expression_(std::move(expression)) {}
  int GetValue() const { return constant_; }
  INumeric* GetCmd() const { return expression_.get(); }
  std::unique_ptr<INumeric> TakeCmd() { return std::move(expression_); }

 private:
  int constant_;
  std::unique_ptr<INumeric> expression_;
};

// The SAVE and DELETE modes.
constexpr int kUpdMst = 1;
constexpr int kUpdIf = 2;
constexpr int kUpdAll = 3;

class Mfn : public NumericCommand {
 public:
  // MFN: (6, true); MFN(n): (n, true); MFN(+n): (n, false).
  Mfn(int width, bool cut) : width_(width), cut_(cut) {}
  int GetType() const override { return kKindMfn; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetMfn(); }
  void DoCmd(IPftContext* ctx) override;
  // The printed form of a record number.
  static std::string Format(int mfn, int width, bool cut);

 private:
  int width_;
  bool cut_;
};

class MaxMfn : public NumericCommand {
 public:
  int GetType() const override { return kKindMaxMfn; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetMaxMfn(); }
  void DoCmd(IPftContext* ctx) override;
};

class Version : public NumericCommand {
 public:
  int GetType() const override { return kKindVersion; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetVersion(); }
  void DoCmd(IPftContext* ctx) override;
};

// The common part of SAVE and DELETE: the mode and the error position.
class RecordUpdate : public NumericCommand {
 public:
  RecordUpdate(NumParamSpec mode, const std::string& name, int line, int column)
      : modeExpr_(mode.TakeCmd()), modeConst_(mode.GetValue()), name_(name), line_(line), column_(column) {}
  void DoCmd(IPftContext* ctx) override { GetNumVal(ctx); }

 protected:
  // The mode, or 0 after reporting a mode outside 1 to 3 (error 500).
  int Mode(IPftContext* ctx, const char* function);
  void Report(IPftContext* ctx, int code, const char* notAllowed);

  std::unique_ptr<INumeric> modeExpr_;
  int modeConst_;
  std::string name_;
  int line_;
  int column_;
};

class SaveRec : public RecordUpdate {
 public:
  using RecordUpdate::RecordUpdate;
  int GetType() const override { return kKindSaveRec; }
  long double GetNumVal(IPftContext* ctx) override;
};

class DeleteRec : public RecordUpdate {
 public:
  using RecordUpdate::RecordUpdate;
  int GetType() const override { return kKindDeleteRec; }
  long double GetNumVal(IPftContext* ctx) override;
};

// Result codes the record functions name.
constexpr int kUpdatesNotAllowed = -403;
constexpr int kBadMfn = -140;

}  // namespace ast
}  // namespace xpft
