// Roots and interfaces of the XPFT syntax tree. A node owns its children and
// never changes after construction; everything a run changes lives in the
// context (IPftContext), so one tree can be shared by every run.
#pragma once

#include <string>
#include <vector>

#include "IPftContext.h"
#include "NodeKind.h"

namespace xpft {
namespace ast {

class CommandList;
class FieldRepeat;
class SubfieldCmd;
class FieldFragment;

class PftExpr {
 public:
  virtual ~PftExpr() = default;
  virtual int GetType() const = 0;
  // The sub-expressions the node was built from, left to right (null for a
  // missing operand). Nodes whose operands are not expressions answer
  // nothing; DescribeShape uses this to show how a text was grouped.
  virtual std::vector<const PftExpr*> GetOperands() const { return {}; }

  // Reports a runtime error: sets the context's code, appends the message to
  // its error text (CR LF between errors) and writes it to the error log,
  // once per distinct message in a run. Runtime errors never throw.
  static void LogError(IPftContext* ctx, const std::string& name, const std::string& text, int line,
                       int column, int code);
};

class ICommand : public PftExpr {
 public:
  virtual void DoCmd(IPftContext* ctx) = 0;

  // The text that list produces. A list of exactly one unconditional literal
  // gives its text as written (nothing runs); anything else is run into a
  // captured buffer with upper case off.
  void GetArguments(IPftContext* ctx, CommandList* list, std::string& out);
};

class IString : public PftExpr {
 public:
  virtual void GetStrVal(IPftContext* ctx, std::string& out) = 0;
};

class INumeric : public PftExpr {
 public:
  virtual long double GetNumVal(IPftContext* ctx) = 0;
  virtual void GetNumVals(IPftContext* ctx, std::vector<long double>& out) = 0;
};

class IBoolean : public PftExpr {
 public:
  virtual bool GetBoolVal(IPftContext* ctx) = 0;
};

class ISelect : public PftExpr {
 public:
  virtual bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                           bool withEmpty, bool presentCounts) = 0;
  virtual void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                         ValueList& out, bool withEmpty) = 0;
  virtual int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield,
                             FieldFragment* fragment, bool withEmpty) = 0;
  virtual int GetTag() const = 0;
};

// The kind code of node followed by the shapes of its operands in
// parentheses, e.g. "67(33,65(33,33))" for 1+2*3; "-" for no node.
std::string DescribeShape(const PftExpr* node);

// A text node usable both as a command (it prints) and as a string
// expression (its value is what it prints).
class IStringCommand : public IString, public ICommand {
 public:
  int GetType() const override = 0;
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  void DoCmd(IPftContext* ctx) override = 0;
};

class INumericCommand : public INumeric, public ICommand {
 public:
  int GetType() const override = 0;
};

class AbstractNumeric : public INumeric {
 public:
  void GetNumVals(IPftContext* ctx, std::vector<long double>& out) override;

  // Finds the next number candidate at or after pos; pos is left at the
  // first character not taken; out is empty when there is none or the
  // candidate grows too long.
  static void FindNumericString(const std::string& text, size_t& pos, std::string& out);
  // The value of a candidate; false (value 0) when it holds anything but
  // digits, '-' and '.'.
  static bool ParseNumericString(const std::string& text, long double& value);
};

// Numeric functions that also print: the numeric part comes first.
class NumericCommand : public AbstractNumeric, public INumericCommand {
 public:
  int GetType() const override = 0;
  long double GetNumVal(IPftContext* ctx) override = 0;
  void GetNumVals(IPftContext* ctx, std::vector<long double>& out) override {
    AbstractNumeric::GetNumVals(ctx, out);
  }
  void DoCmd(IPftContext* ctx) override = 0;
};

}  // namespace ast
}  // namespace xpft
