// Result codes of a format run. A run returns 0 or the first error it met;
// these are the interpreter's own codes (positive), distinct from the
// engine's negative codes in kavro_codes.h. Callers and stored test reports
// compare against the numbers, so they never change.
#pragma once

namespace fmt_64 {

constexpr int kFmtErrNestedRepeat = 2;       // a repeat group inside a running repeat group
constexpr int kFmtErrNoThen = 8;             // IF condition not followed by THEN
constexpr int kFmtErrNoCloseParen = 19;      // a ")" is missing
constexpr int kFmtErrBadOperand = 20;        // an expression operand of no known kind
constexpr int kFmtErrKindMismatch = 26;      // operands or condition of the wrong kind
constexpr int kFmtErrRefArgument = 28;       // REF's first argument is not "number ,"
constexpr int kFmtErrNoMemoryLiterals = 51;  // a selector's literal list cannot grow
constexpr int kFmtErrNoFi = 53;              // an IF has no matching FI
constexpr int kFmtErrPlusWithoutLiteral = 54;  // "+" after a selector without |...|
constexpr int kFmtErrFiWithoutIf = 55;       // FI without IF while skipping a branch
constexpr int kFmtErrOutputFull = 56;        // the output would pass 100000000 bytes
constexpr int kFmtErrLoopLimit = 57;         // a repeat group passed the MAXCYCLE limit
constexpr int kFmtErrFArgument = 58;         // an argument of F() is not a number
constexpr int kFmtErrNotString = 60;         // a non-string function used as an element
constexpr int kFmtErrPresenceArgument = 61;  // A()/P() argument is not a V or G field
constexpr int kFmtErrDivideByZero = 62;
constexpr int kFmtErrUnexpected = 99;        // a character or token that begins nothing
constexpr int kFmtErrEndReadTwice = 100;     // strict mode: the end of text read twice
constexpr int kFmtErrStackFull = 101;        // the value stack cannot grow
constexpr int kFmtErrStackEmpty = 102;       // a value taken from an empty stack
// The run was cut short by a failure that is not a format error of its own:
// a number token outside the single-precision range, memory exhausted, or any
// other exception raised while running. Reported instead of 0 so that a
// truncated output is never taken for a complete one.
constexpr int kFmtErrRunAborted = 103;
// Elements or expressions nested deeper than the interpreter follows (for
// example thousands of "(" or of function calls inside one another): the
// run ends here instead of exhausting the stack.
constexpr int kFmtErrTooDeep = 104;

// Kavro_Format: no memory for the run's own state (value stack, text copy).
constexpr int kFmtNoRunMemory = -1;

// True when a run's code says that the format's text is wrong, on any
// record: the interpreter reads the text as it runs it, so a check before a
// run finds these only by running. The other codes come from what a run
// met (a value, a limit, memory) and may not recur on another record.
constexpr bool IsFormatTextError(int code) {
  switch (code) {
    case kFmtErrNestedRepeat:
    case kFmtErrNoThen:
    case kFmtErrNoCloseParen:
    case kFmtErrBadOperand:
    case kFmtErrKindMismatch:
    case kFmtErrRefArgument:
    case kFmtErrNoFi:
    case kFmtErrPlusWithoutLiteral:
    case kFmtErrFiWithoutIf:
    case kFmtErrFArgument:
    case kFmtErrNotString:
    case kFmtErrPresenceArgument:
    case kFmtErrUnexpected:
    case kFmtErrEndReadTwice:
    case kFmtErrStackEmpty:
    case kFmtErrTooDeep:
      return true;
    default:
      return false;
  }
}

// Inclusions of other format files nested deeper than this are refused and
// the refusal is written into the output.
constexpr int kMaxInclusionDepth = 16;
// Inclusions made while preparing one format, all levels together. Files
// that include one another several times over would otherwise multiply
// without end below the depth limit; the inclusions past this number are
// refused and the refusal is written into the output.
constexpr int kMaxInclusionsTotal = 1000;

}  // namespace fmt_64
