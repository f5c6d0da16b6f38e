// Numeric (En) and string (Sn) variables and every assignment: to them, to a
// field of the current record (vn) and to a global variable (gn).
#pragma once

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
  NumVarAssign(int number, INumeric* value) : number_(number), value_(value) {}
  ~NumVarAssign() override { delete value_; }
  NumVarAssign(const NumVarAssign&) = delete;
  NumVarAssign& operator=(const NumVarAssign&) = delete;
  int GetType() const override { return kKindNumVarAssign; }
  std::vector<const PftExpr*> GetOperands() const override { return {value_}; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int number_;
  INumeric* value_;
};

class StrVarAssign : public ICommand {
 public:
  StrVarAssign(int number, CommandList* value) : number_(number), value_(value) {}
  ~StrVarAssign() override { delete value_; }
  StrVarAssign(const StrVarAssign&) = delete;
  StrVarAssign& operator=(const StrVarAssign&) = delete;
  int GetType() const override { return kKindStrVarAssign; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int number_;
  CommandList* value_;
};

// The output of a value format, captured with mode and upper case as they
// stand (so field nodes inside convert and punctuate).
void CaptureValue(IPftContext* ctx, CommandList* list, std::string& out);

class FieldAssign : public ICommand {
 public:
  // name: the target as written, "v" or "g" and the decimal number.
  FieldAssign(const std::string& name, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
              CommandList* value);
  ~FieldAssign() override;
  FieldAssign(const FieldAssign&) = delete;
  FieldAssign& operator=(const FieldAssign&) = delete;

  void DoCmd(IPftContext* ctx) override;
  virtual void SetValue(IPftContext* ctx, const std::string& text) = 0;
  virtual void SetValue(IPftContext* ctx, const std::vector<std::string>& values, Field* source) = 0;

  int GetTargetTag() const { return tag_; }

 protected:
  int tag_;
  FieldRepeat* range_;
  SubfieldCmd* subfield_;
  FieldFragment* fragment_;
  CommandList* value_;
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
