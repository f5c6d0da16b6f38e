// Numeric and Boolean expressions: numbers, arithmetic, numeric and string
// comparisons, containment and the Boolean operators. Every two-operand node
// evaluates both operands, left first; a missing operand gives 0 or false.
#pragma once

#include <string>
#include <vector>

#include "PftExpr.h"

namespace xpft {
namespace ast {

class FNumber : public AbstractNumeric {
 public:
  explicit FNumber(long double value) : value_(value) {}
  explicit FNumber(int value) : value_(static_cast<long double>(value)) {}
  int GetType() const override { return kKindFNumber; }
  long double GetNumVal(IPftContext*) override { return value_; }

 private:
  long double value_;
};

// Owns two operands of one interface.
template <class Operand>
class BinaryOperands {
 public:
  BinaryOperands(Operand* left, Operand* right) : left_(left), right_(right) {}
  ~BinaryOperands() {
    delete left_;
    delete right_;
  }
  BinaryOperands(const BinaryOperands&) = delete;
  BinaryOperands& operator=(const BinaryOperands&) = delete;
  Operand* Left() const { return left_; }
  Operand* Right() const { return right_; }
  std::vector<const PftExpr*> List() const { return {left_, right_}; }

 private:
  Operand* left_;
  Operand* right_;
};

class Nplus : public AbstractNumeric {
 public:
  Nplus(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNplus; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Nminus : public AbstractNumeric {
 public:
  Nminus(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNminus; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Nmul : public AbstractNumeric {
 public:
  Nmul(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNmul; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Ndiv : public AbstractNumeric {
 public:
  Ndiv(INumeric* left, INumeric* right, const std::string& name, int line, int column)
      : ops_(left, right), name_(name), line_(line), column_(column) {}
  int GetType() const override { return kKindNdiv; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  // Division by zero reports error 62 and gives the left operand.
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
  std::string name_;
  int line_;
  int column_;
};

class Numinus : public AbstractNumeric {
 public:
  explicit Numinus(INumeric* operand) : operand_(operand) {}
  ~Numinus() override { delete operand_; }
  Numinus(const Numinus&) = delete;
  Numinus& operator=(const Numinus&) = delete;
  int GetType() const override { return kKindNuminus; }
  std::vector<const PftExpr*> GetOperands() const override { return {operand_}; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  INumeric* operand_;
};

class Neq : public IBoolean {
 public:
  Neq(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNeq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Nnoteq : public IBoolean {
 public:
  Nnoteq(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNnoteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Nlt : public IBoolean {
 public:
  Nlt(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNlt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Nlteq : public IBoolean {
 public:
  Nlteq(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNlteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Ngt : public IBoolean {
 public:
  Ngt(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNgt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Ngteq : public IBoolean {
 public:
  Ngteq(INumeric* left, INumeric* right) : ops_(left, right) {}
  int GetType() const override { return kKindNgteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

class Seq : public IBoolean {
 public:
  Seq(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSeq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Snoteq : public IBoolean {
 public:
  Snoteq(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSnoteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Slt : public IBoolean {
 public:
  Slt(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSlt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Slteq : public IBoolean {
 public:
  Slteq(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSlteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Sgt : public IBoolean {
 public:
  Sgt(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSgt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Sgteq : public IBoolean {
 public:
  Sgteq(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindSgteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Scontains : public IBoolean {
 public:
  Scontains(IString* left, IString* right) : ops_(left, right) {}
  int GetType() const override { return kKindScontains; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

class Band : public IBoolean {
 public:
  Band(IBoolean* left, IBoolean* right) : ops_(left, right) {}
  int GetType() const override { return kKindBand; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IBoolean> ops_;
};

class Bor : public IBoolean {
 public:
  Bor(IBoolean* left, IBoolean* right) : ops_(left, right) {}
  int GetType() const override { return kKindBor; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IBoolean> ops_;
};

class Bnot : public IBoolean {
 public:
  explicit Bnot(IBoolean* operand) : operand_(operand) {}
  ~Bnot() override { delete operand_; }
  Bnot(const Bnot&) = delete;
  Bnot& operator=(const Bnot&) = delete;
  int GetType() const override { return kKindBnot; }
  std::vector<const PftExpr*> GetOperands() const override { return {operand_}; }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  IBoolean* operand_;
};

// Byte-wise comparison of two string operands (left first): <0, 0, >0;
// false in ok when an operand is missing.
int CompareStrings(IPftContext* ctx, IString* left, IString* right, bool& ok);

// Whether right occurs in left: byte for byte, else after upper-casing both.
bool ContainsText(const std::string& left, const std::string& right);

}  // namespace ast
}  // namespace xpft
