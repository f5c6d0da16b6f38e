// Numeric and Boolean expressions: numbers, arithmetic, numeric and string
// comparisons, containment and the Boolean operators. Every two-operand node
// evaluates both operands, left first; a missing operand gives 0 or false.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PftExpr.h"

namespace xpft {
namespace ast {

// A constant that ignores the context. A plain double argument is ambiguous between the two
// constructors, so pass an int or a long double such as 1.5L.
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
  // Takes over both pointers. Either may be null, which the nodes have to handle when they
  // evaluate.
  BinaryOperands(std::unique_ptr<Operand> left, std::unique_ptr<Operand> right)
      : left_(std::move(left)), right_(std::move(right)) {}
  // Left and Right lend their pointers: the caller must not delete them and has to expect null.
  Operand* Left() const { return left_.get(); }
  Operand* Right() const { return right_.get(); }
  // Gives two entries in each case, left before right. A missing operand stays in the list as
  // null, so code that walks the tree must test an entry before following it.
  std::vector<const PftExpr*> List() const { return {left_.get(), right_.get()}; }

 private:
  // The unique_ptr members make this class, and with it each node that holds one, impossible to
  // copy.
  std::unique_ptr<Operand> left_;
  std::unique_ptr<Operand> right_;
};

// The order of evaluation matters because an operand can act on the context: NfncSeconds, for one,
// runs a whole command list to get its number.
class Nplus : public AbstractNumeric {
 public:
  Nplus(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNplus; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// The operands are not interchangeable here, so the order of the constructor arguments is part of
// the meaning.
class Nminus : public AbstractNumeric {
 public:
  Nminus(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNminus; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Keeps no source position, so unlike Ndiv it has no place to name in an error report.
class Nmul : public AbstractNumeric {
 public:
  Nmul(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNmul; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Carries a name, line and column because it has an error to report. 7 divided by 0 still yields
// 7, so the expression around it goes on with a number.
class Ndiv : public AbstractNumeric {
 public:
  Ndiv(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right, const std::string& name, int line, int column)
      : ops_(std::move(left), std::move(right)), name_(name), line_(line), column_(column) {}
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

// With a single operand it holds the pointer itself instead of using BinaryOperands, and
// GetOperands returns one entry.
class Numinus : public AbstractNumeric {
 public:
  explicit Numinus(std::unique_ptr<INumeric> operand) : operand_(std::move(operand)) {}
  int GetType() const override { return kKindNuminus; }
  std::vector<const PftExpr*> GetOperands() const override { return {operand_.get()}; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  std::unique_ptr<INumeric> operand_;
};

// Takes numbers but gives a Boolean, so it fits as the condition of IfThen or While and under
// Band, Bor or Bnot, but not as an operand of the arithmetic nodes, which take INumeric.
class Neq : public IBoolean {
 public:
  Neq(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNeq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// With a missing operand this gives false just as Neq does, so it cannot be replaced by a negated
// Neq.
class Nnoteq : public IBoolean {
 public:
  Nnoteq(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNnoteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Each ordered comparison is a class with its own kind, so code that switches on GetType has to
// list all four.
class Nlt : public IBoolean {
 public:
  Nlt(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNlt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Not the same as a negated Ngt: with a missing operand Ngt is false and its negation true, while
// this node gives false.
class Nlteq : public IBoolean {
 public:
  Nlteq(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNlteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Rewriting this as Nlt with swapped operands would also swap the order of evaluation, which shows
// when the operands act on the context.
class Ngt : public IBoolean {
 public:
  Ngt(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNgt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// Stands to Nlt as Nlteq does to Ngt: opposite answers for two present operands, false from both
// when one is missing.
class Ngteq : public IBoolean {
 public:
  Ngteq(std::unique_ptr<INumeric> left, std::unique_ptr<INumeric> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindNgteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<INumeric> ops_;
};

// The operands are texts, not numbers: "07" and "7" differ here, though Neq would find 7 equal to
// 7.
class Seq : public IBoolean {
 public:
  Seq(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSeq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// Like the numeric pair, this and Seq are both false when an operand is missing.
class Snoteq : public IBoolean {
 public:
  Snoteq(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSnoteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// The order is that of the bytes, so "10" comes before "9" because '1' is less than '9'. Numbers
// need Nlt.
class Slt : public IBoolean {
 public:
  Slt(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSlt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// Case counts in byte order: "Z" comes before "a", as 0x5A is less than 0x61.
class Slteq : public IBoolean {
 public:
  Slteq(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSlteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// There is no second try in upper case, as there is for containment, so texts that differ only in
// case are not equal here.
class Sgt : public IBoolean {
 public:
  Sgt(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSgt; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// Negative, zero and positive results of CompareStrings all have a meaning, so a missing operand
// has to be signalled apart from them, through ok.
class Sgteq : public IBoolean {
 public:
  Sgteq(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindSgteq; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// The left operand is searched for the right one, so swapping them changes the question.
// "Catalogue" contains "LOG": the exact search fails, but "CATALOGUE" has it.
class Scontains : public IBoolean {
 public:
  Scontains(std::unique_ptr<IString> left, std::unique_ptr<IString> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindScontains; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IString> ops_;
};

// Not a short circuit: the right operand runs even when the left is false. A test for zero on the
// left therefore does not keep a division on the right from reporting error 62.
class Band : public IBoolean {
 public:
  Band(std::unique_ptr<IBoolean> left, std::unique_ptr<IBoolean> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindBand; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IBoolean> ops_;
};

// The right operand is evaluated even when the left is already true, so its output, errors or
// other effects on the context still happen.
class Bor : public IBoolean {
 public:
  Bor(std::unique_ptr<IBoolean> left, std::unique_ptr<IBoolean> right)
      : ops_(std::move(left), std::move(right)) {}
  int GetType() const override { return kKindBor; }
  std::vector<const PftExpr*> GetOperands() const override { return ops_.List(); }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  BinaryOperands<IBoolean> ops_;
};

// Negates a whole operand, including the false that a comparison gives for a missing value, which
// becomes true here.
class Bnot : public IBoolean {
 public:
  explicit Bnot(std::unique_ptr<IBoolean> operand) : operand_(std::move(operand)) {}
  int GetType() const override { return kKindBnot; }
  std::vector<const PftExpr*> GetOperands() const override { return {operand_.get()}; }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  std::unique_ptr<IBoolean> operand_;
};

// Byte-wise comparison of two string operands (left first): <0, 0, >0;
// false in ok when an operand is missing.
int CompareStrings(IPftContext* ctx, IString* left, IString* right, bool& ok);

// Whether right occurs in left: byte for byte, else after upper-casing both.
bool ContainsText(const std::string& left, const std::string& right);

}  // namespace ast
}  // namespace xpft
