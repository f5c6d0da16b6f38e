// Search expressions: parsing an expression into the plan that the Boolean
// search evaluates (refusing the few forms it does not take, and naming
// those it reads in a surprising way), the step list that scripts see, and
// splitting the prefixed full-text words off an expression.
//
// A plan is a list of steps run in order, each an operator code over
// operands that are terms or the results of earlier steps; the last step's
// result is the expression's. The step list shows the same steps as items
// of a TStringList: the text holds the operands joined by CR LF (a term
// exactly as written, or "#n", the result of step n), the int object the
// operator code.
#pragma once

#include <string>
#include <vector>

namespace kavro_01 {
class TStringList;
}

namespace tokenizer {

// Operator codes of a step.
constexpr int kOpOr = 0;          // "+"
constexpr int kOpAnd = 1;         // "*"
constexpr int kOpAndNot = 2;      // "^": the first operand minus all others
constexpr int kOpSameField = 3;   // "(G)"
constexpr int kOpSameOcc = 4;     // "(F)"
constexpr int kOpWindow = 5;      // every distance operator, in evaluation
constexpr int kOpDot1 = 9;        // " . " ... " .......... " are 9 .. 18
constexpr int kOpDollar1 = 19;    // " $ " ... " $$$$$$$$$$ " are 19 .. 28
constexpr int kOpCount = 29;      // size of the operator table
constexpr int kOpUnknown = -1;    // an operator text outside the table (11 dots)
// Operators of the step evaluation beyond the codes above.
constexpr int kOpConsecutive = 6;  // the operands at consecutive positions, in their order

// The most parentheses that may be open at once in an evaluated expression.
constexpr int kMaxNesting = 100;

// The operator text of a code ("" for 5 to 8 and for codes outside the table).
const char* OperatorText(int code);

// The operator that the step evaluation applies for a step's code: every
// distance operator, whatever its dots or dollar signs, is a window of as
// many positions as the step has operands; an operator outside the table
// asks for consecutive positions.
int EvaluationOperator(int code);

// What one operand of a plan's step is.
enum class OperandKind {
  kTerm,  // a term, looked up as written
  kStep,  // the result of an earlier step
  kNone,  // nothing: an empty line, or "#..." that names no earlier step
};

struct PlanOperand {
  OperandKind kind = OperandKind::kNone;
  std::string text;  // the operand's line in the step list
  int step = -1;     // kStep: the index (from 0) of that step in the plan
};

struct PlanStep {
  int code = kOpOr;  // kOpOr ... kOpSameOcc, kOpDot1 ... kOpDollar1 + 9, or kOpUnknown
  std::vector<PlanOperand> operands;
};

struct SearchPlan {
  std::string expression;  // the text it was made from: a server evaluates the text itself
  std::vector<PlanStep> steps;
};

// Parses `expression` and appends its steps to `steps`: item k of the list
// (from 0, items already there included) is step firstStep + k. Every input
// gives some step list; nothing is checked (see ParseSearchExpression).
void UnpackSearchExpression(const std::string& expression, kavro_01::TStringList* steps, int firstStep);

// Splits `text` at one precedence level: operands (trimmed of blanks when the
// text was split) go to `operands`, the operator texts found between them to
// `operators`. `op1`/`op2` are operator texts; a leading or trailing blank of
// an operator text requires a blank before or after the operator. True when
// the text was split at least once.
bool ToTerms(kavro_01::TStringList* operands, kavro_01::TStringList* operators, const std::string& text,
             const std::string& op1, const std::string& op2, int unused);

// Stores one step: "[G]"/"[F]" in the operand text become "(G)"/"(F)", the
// code is the operator text's index in the table. Returns the step number.
int AddOp(const std::string& operandText, const std::string& operatorText, int firstStep,
          kavro_01::TStringList* steps);

// A place of an expression and what is found there: why it is refused, or
// how it is read where its writer may expect otherwise.
struct ExpressionNote {
  int offset = 0;      // byte offset in the expression
  std::string reason;  // short English text
};

// The one parse of an expression that is to be evaluated: the step list of
// UnpackSearchExpression (steps numbered from 1) with the operands told
// apart. Refused (false with the first refusal from the left in `error`, and
// an empty plan) are only an operator other than "+" with a missing operand
// ("* A", "A *", "A * * B", "A (G)"), "*" or "^" written twice in a row
// ("A ** B", "A *^ B"), and more than kMaxNesting parentheses open at once.
// Everything else gives its steps; `warnings` (may be null) then receive,
// in the order of their offsets, the places read otherwise than their
// writer may expect: an unbalanced parenthesis, an empty group, and the
// notes of the operand language (ReadOperand: unclosed quotes, text after a
// closing quote, qualifiers that are unclosed, followed by text or without
// a valid field tag). `plan` may be null when only the verdict is wanted.
bool ParseSearchExpression(const std::string& expression, SearchPlan* plan, ExpressionNote* error,
                           std::vector<ExpressionNote>* warnings = nullptr);

// The verdict of ParseSearchExpression, without a plan.
bool CheckSearchExpression(const std::string& expression, ExpressionNote* error,
                           std::vector<ExpressionNote>* warnings = nullptr);

// Takes the operands that begin with `prefix` (after an optional leading
// double quote) out of the one step that may hold them, and writes them,
// cleaned, to `fullText` and the rest of the expression to `rest` (both are
// only appended to). False when the prefixed terms cannot be taken out
// without changing what the rest means; the outputs are then meaningless.
bool ConvertToFullText(const kavro_01::TStringList* steps, const std::string& prefix, std::string& fullText,
                       std::string& rest);

}  // namespace tokenizer
