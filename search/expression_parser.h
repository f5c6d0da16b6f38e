// Search expressions: parsing an expression into numbered steps, checking
// that an expression is well formed before it is evaluated, and splitting
// the prefixed full-text words off an expression.
//
// A step is one item of a TStringList: its text holds the operands joined
// by CR LF (a term exactly as written, or "#n", the result of step n), its
// int object the operator code (kOpOr ... kOpDollar10, or kOpUnknown).
#pragma once

#include <string>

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

// The most parentheses that may be open at once in an evaluated expression.
constexpr int kMaxNesting = 100;

// The operator text of a code ("" for 5 to 8 and for codes outside the table).
const char* OperatorText(int code);

// Parses `expression` and appends its steps to `steps`, numbering them from
// `firstStep` (the k-th appended item, from 0, is step firstStep + k). Every
// input gives some step list; nothing is checked (see CheckSearchExpression).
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

// Why an expression is refused for evaluation.
struct ExpressionError {
  int offset = 0;      // byte offset in the expression
  std::string reason;  // short English text
};

// True when the expression can be evaluated: every quote is closed;
// parentheses balance outside quotes and qualifiers, no more than
// kMaxNesting are open at once; no operator is written twice in a row
// ("++", "**"); every operator other than "+" has an operand on both sides
// (no leading, trailing or doubled operator, no empty group); and every
// qualifier "/(...)" is closed, holds field tags separated by commas and
// ends its operand (only a range's "[...]" may follow it, and no blank
// where the operand keeps its blanks). Otherwise false with the error, whose
// offset is the byte of `expression` where the trouble starts.
bool CheckSearchExpression(const std::string& expression, ExpressionError* error);

// Takes the operands that begin with `prefix` (after an optional leading
// double quote) out of the one step that may hold them, and writes them,
// cleaned, to `fullText` and the rest of the expression to `rest` (both are
// only appended to). False when the prefixed terms cannot be taken out
// without changing what the rest means; the outputs are then meaningless.
bool ConvertToFullText(const kavro_01::TStringList* steps, const std::string& prefix, std::string& fullText,
                       std::string& rest);

}  // namespace tokenizer
