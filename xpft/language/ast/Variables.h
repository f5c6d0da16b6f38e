// Numeric (En) and string (Sn) variables and every assignment: to them, to a
// field of the current record (vn) and to a global variable (gn).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommandList.h"
#include "FieldModel.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class Field;

class NVar : public AbstractNumeric {
 public:
  explicit NVar(int number) : number_(number) {}
  int GetType() const override { return kKindNVar; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetNumVar(number_); }

 private:
  int number_;
};

class SVar : public IStringCommand {
 public:
  explicit SVar(int number) : number_(number) {}
  int GetType() const override { return kKindSVar; }
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  // Prints the variable as stored, without mode conversion.
  void DoCmd(IPftContext* ctx) override;

 private:
  int number_;
};

class NumVarAssign : public ICommand {
 public:
  NumVarAssign(int number, std::unique_ptr<INumeric> value) : number_(number), value_(std::move(value)) {}
  int GetType() const override { return kKindNumVarAssign; }
  std::vector<const PftExpr*> GetOperands() const override { return {value_.get()}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int number_;
  std::unique_ptr<INumeric> value_;
};

class StrVarAssign : public ICommand {
 public:
  StrVarAssign(int number, std::unique_ptr<CommandList> value) : number_(number), value_(std::move(value)) {}
  int GetType() const override { return kKindStrVarAssign; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int number_;
  std::unique_ptr<CommandList> value_;
};

// The output of a value format, captured with mode and upper case as they
// stand (so field nodes inside convert and punctuate).
void CaptureValue(IPftContext* ctx, CommandList* list, std::string& out);

class FieldAssign : public ICommand {
 public:
  // name: the target as written, "v" or "g" and the decimal number.
  FieldAssign(const std::string& name, std::unique_ptr<FieldRepeat> range, std::unique_ptr<SubfieldCmd> subfield,
              std::unique_ptr<FieldFragment> fragment, std::unique_ptr<CommandList> value);

  void DoCmd(IPftContext* ctx) override;
  virtual void SetValue(IPftContext* ctx, const std::string& text) = 0;
  virtual void SetValue(IPftContext* ctx, const std::vector<std::string>& values, Field* source) = 0;

  int GetTargetTag() const { return tag_; }

 protected:
  int tag_;
  std::unique_ptr<FieldRepeat> range_;
  std::unique_ptr<SubfieldCmd> subfield_;
  std::unique_ptr<FieldFragment> fragment_;
  std::unique_ptr<CommandList> value_;
};

class RecordFieldAssign : public FieldAssign {
 public:
  using FieldAssign::FieldAssign;
  int GetType() const override { return kKindRecordFieldAssign; }
  void SetValue(IPftContext* ctx, const std::string& text) override;
  void SetValue(IPftContext* ctx, const std::vector<std::string>& values, Field* source) override;
};

class GVarAssign : public FieldAssign {
 public:
  using FieldAssign::FieldAssign;
  int GetType() const override { return kKindGVarAssign; }
  void SetValue(IPftContext* ctx, const std::string& text) override;
  void SetValue(IPftContext* ctx, const std::vector<std::string>& values, Field* source) override;
};

}  // namespace ast
}  // namespace xpft
