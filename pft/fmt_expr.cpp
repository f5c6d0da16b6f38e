// Expressions over numbers, strings and booleans, and the built-in
// functions. A string value is two stack slots, its start in the output
// buffer and its length: strings are written at the output position like
// ordinary output and the expression that began them moves the position
// back afterwards, so nothing is copied to be compared.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "fmt_interp.h"
#include "fields.h"
#include "record_read.h"
#include "postings.h"
#include "terms.h"
#include "space.h"

namespace fmt_64 {

namespace {

// Evaluates expressions and built-in functions by recursive descent over the current token.
// EXPRESSION descends through BOOLEAN_TERM, BOOLEAN_FACTOR, SIMPLE_EXPRESSION and TERM to FACTOR;
// each returns the kind of its value and leaves the value itself on the run's stack, one slot for
// a number or boolean and two for a string. ARGS runs format arguments through FMT_ELEM, so
// formats and expressions call each other, with the context f as their shared state. String bytes
// lie in the output buffer beyond the restored position and must be used before something is
// written over them. After a kind mismatch the code reports the error, drops operands and goes on.
struct SavedOutput {
  int outPos;
  int column;
  int lineWidth;
};

// Also widens the line to kMaxWka, so that the width of the real line does not break up a value's
// text. The caller has to put the old width back.
SavedOutput SaveOutput(fmt_ctx* f) {
  SavedOutput s{f->outPos, f->column, f->lineWidth};
  f->lineWidth = kMaxWka;
  return s;
}

// Moves positions and erases nothing: the bytes written since the save can still be read until the
// next output covers them.
void RestoreOutput(fmt_ctx* f, const SavedOutput& s) {
  f->outPos = s.outPos;
  f->column = s.column;
  f->lineWidth = s.lineWidth;
}

bool IsName(const fmt_ctx* f, const char* text) { return TokIs(f, kTokName, text); }
bool IsPunct(const fmt_ctx* f, const char* text) { return TokIs(f, kTokPunct, text); }

// Drops the value an expression of `kind` left on the stack.
void DropValue(fmt_ctx* f, int kind) {
  // A string takes both pops, a number or boolean the second alone, and an invalid value none,
  // since nothing was pushed for it.
  if (kind == kKindString) POP(f);
  if (kind != kKindInvalid) POP(f);
}

// A double as an int, saturated; NaN counts as 0.
int ClampToInt(double v) {
  // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
  // whose result is then undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// The bytes of a string value, checked against the output buffer.
std::string_view StringAt(fmt_ctx* f, double start, double length) {
  // The end is computed in long long because start plus length may exceed an int. An empty string
  // and an out-of-range one both come back as an empty view.
  const int s = ClampToInt(start), n = ClampToInt(length);
  if (s < 0 || n <= 0 || static_cast<long long>(s) + n > f->space->outCap) return {};
  return std::string_view(f->space->out + s, static_cast<size_t>(n));
}

// Runs a format argument up to its ")" (or the end) with the given repeat
// index; the argument's text is what was written from the saved position.
SavedOutput RunFormatArgument(fmt_ctx* f, int repeatIndex) {
  SavedOutput s = SaveOutput(f);
  // Steps over the "(" that is the current token on entry. The closing ")" is left for the caller,
  // as is restoring the saved state.
  ACCEPT(f);
  while (!IsPunct(f, ")") && f->tokCode != kTokEnd) FMT_ELEM(f, repeatIndex);
  return s;
}

// Runs the format argument of S() or a host function with fresh indentation,
// then takes its ")" and the indentation pair that may follow it.
SavedOutput RunIndentedArgument(fmt_ctx* f) {
  // ARGS keeps the outer indentation and puts it back at its end, so clearing it here lasts no
  // longer than the function call.
  f->indentFirst = f->indentNext = 0;
  SavedOutput s = RunFormatArgument(f, f->repeatIndex);
  if (IsPunct(f, ")")) {
    ACCEPT(f);
    if (IsPunct(f, "(")) GETIND(f, f->indentFirst, f->indentNext);
  } else {
    ERROR(f, kFmtErrNoCloseParen);
  }
  return s;
}

void ExpectCloseParen(fmt_ctx* f) {
  if (IsPunct(f, ")")) {
    ACCEPT(f);
  } else {
    ERROR(f, kFmtErrNoCloseParen);
  }
}

// Writes the text of F() at the output position.
void WriteNumberText(fmt_ctx* f, const std::string& text) {
  int length = static_cast<int>(text.size());
  if (length > f->lineWidth) length = f->lineWidth;
  // The column counts from 1, so column - 1 bytes are already on the line. With width 80, column
  // 75 and 10 bytes the sum is 84, and the number starts on a new line instead of being split.
  if (static_cast<long long>(f->column) - 1 + length > f->lineWidth) NEWLIN(f);
  if (length > 0) SetWorkBuf(f, f->outPos + length, '\0');
  // The block copy needs the whole text to end below both limits; otherwise the bytes go one by
  // one through PutByte.
  if (length > 0 && static_cast<long long>(f->outPos) + length < std::min(f->space->outCap, kMaxWka)) {
    std::memcpy(f->space->out + f->outPos, text.data(), static_cast<size_t>(length));
    f->outPos += length;
  } else {
    for (int i = 0; i < length; ++i) PutByte(f, text[static_cast<size_t>(i)]);
  }
  f->column += length;
}

std::string FormatNumber(int argc, double value, double width, double decimals) {
  // Zero prints as nothing, even when a width was given.
  if (value == 0.0) return "";
  // Width is kept at 0 or above because printf reads a negative "*" width as a request for left
  // alignment.
  const int w = std::max(0, std::min(ClampToInt(width), kMaxWka));
  const int d = std::max(0, std::min(ClampToInt(decimals), 340));
  std::string fmt;
  double shown = value;
  if (argc == 1) {
    fmt = "%23.15e";
  } else if (argc == 2) {
    fmt = "%*.6e";
  } else if (d != 0) {
    fmt = "%*.*f";
  } else {
    // The negated test also catches NaN, for which every comparison is false. A value too large
    // for the integer form becomes w asterisks.
    if (!(std::fabs(value - 1.0) < 2147483647.0)) return std::string(static_cast<size_t>(w), '*');
    // Rounding is done here rather than left to printf, so F(2.5,6,0) shows 2 and F(3.5,6,0) shows
    // 4, each padded to six places.
    shown = RoundHalfToEven(value);
    fmt = "%*.0f";
  }
  // The first pass measures and the second writes. The three call forms must stay paired with the
  // format chosen above, since each "*" consumes an int argument.
  int n = 0;
  if (argc == 1) {
    n = std::snprintf(nullptr, 0, fmt.c_str(), shown);
  } else if (argc == 3 && d != 0) {
    n = std::snprintf(nullptr, 0, fmt.c_str(), w, d, shown);
  } else {
    n = std::snprintf(nullptr, 0, fmt.c_str(), w, shown);
  }
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n) + 1, '\0');
  if (argc == 1) {
    std::snprintf(&out[0], out.size(), fmt.c_str(), shown);
  } else if (argc == 3 && d != 0) {
    std::snprintf(&out[0], out.size(), fmt.c_str(), w, d, shown);
  } else {
    std::snprintf(&out[0], out.size(), fmt.c_str(), w, shown);
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

// The record a presence test looks at; see FieldPresent.
bool FieldPresent(fmt_ctx* f, char kind, int tag, char code) {
  TKavroSpace* sp = f->space;
  int shelf = f->shelf;
  const bool global = kind == 'G';
  if (global) {
    sp = app::kavro_app_global_space(f->app);
    shelf = 0;
  }
  if (!sp) return false;
  const int count = kavro_32::Kavronfields(sp, shelf);
  // Outside a repeat group the index is 0 and the first occurrence is tested; inside one, the
  // occurrence with the number of the pass.
  const int wanted = f->repeatIndex > 0 ? f->repeatIndex : 1;
  int seen = 0;
  for (int i = 1; i <= count; ++i) {
    int t = 0, len = 0;
    const char* value = kavro_32::Kavrofield(sp, shelf, i, t, len);
    // Empty occurrences are not counted in a record but are counted among the globals.
    if (t != tag || (!global && len <= 0)) continue;
    if (++seen < wanted) continue;
    // Set before the subfield is looked for, so an occurrence that lacks the subfield still earns
    // the repeat group another pass.
    f->occFound = true;
    if (code == ' ' || code == '*') return true;
    // Looks for "^" followed by the code: in "^aRoss^bLee" code B is found at the second mark. The
    // record's byte goes through CHRUC but code does not, so code has to arrive in the form CHRUC
    // returns.
    for (int p = 0; p + 1 < len; ++p) {
      if (value[p] == '^' && CHRUC(f, value[p + 1]) == code) return true;
    }
    return false;
  }
  return false;
}

// MFN of the first posting of the term in the database's dictionary, or 0.
// A fresh space is opened so that the run's own term cursor is not moved.
int LookupTerm(fmt_ctx* f) {
  if (f->termBuf[0] == '\0' || !f->space->trmPath) return 0;
  TKavroSpace* sp = kavro_32::Kavroinit(f->app);
  if (!sp) return 0;
  int mfn = 0;
  if (kavro_32::Kavroinitterm(sp, f->space->trmPath) == 0) {
    // Translates termBuf in place through the upper-case table, so the buffer no longer holds the
    // term as it was written.
    backup::Translate(f->termBuf, static_cast<int>(sizeof f->termBuf), f->app->ucTab);
    if (kavro_32::Kavrofind(sp, f->termBuf) == 0 && kavro_32::Kavronxtpost(sp) == 0) {
      mfn = kavro_32::Kavroposting(sp, 1);
    }
  }
  kavro_32::Kavroclose(sp);
  return mfn;
}

// Keeps the application's nested-run flag, UNIFOR counter and the run's
// shelf across a REF sub-format, also when the sub-format ends by an
// exception.
class RefScope {
 public:
  // RunRef must raise refShelf just before creating this object, because the destructor lowers it
  // again.
  RefScope(fmt_ctx* f, int refShelf)
      : f_(f),
        shelf_(f->shelf),
        nested_(f->app->nestedFormat),
        counter_(f->app->uniforCounter) {
    f->shelf = refShelf;
    f->app->nestedFormat = true;
  }
  ~RefScope() {
    f_->app->nestedFormat = nested_;
    f_->app->uniforCounter = counter_;
    f_->shelf = shelf_;
    --f_->refShelf;
  }
  // A copy would run the destructor twice and lower refShelf twice.
  RefScope(const RefScope&) = delete;
  RefScope& operator=(const RefScope&) = delete;

 private:
  fmt_ctx* f_;
  int shelf_;
  bool nested_;
  int counter_;
};

// REF over the record `value` names: the sub-format runs over it in the
// next free shelf above the run's own shelves.
void RunRef(fmt_ctx* f, double value) {
  TKavroSpace* sp = f->space;
  // The highest record number is fetched once per run and kept, so records added later in the run
  // stay out of reach for REF.
  if (!f->lastMfnKnown) {
    f->lastMfn = kavro_32::Kavromaxmfn(sp) - 1;
    f->lastMfnKnown = true;
  }
  // The range is tested before the cast to int, and the negated form sends NaN the same way. Every
  // refusal skips to the matching ")" so that the sub-format's text is neither run nor printed.
  if (!(std::fabs(value - 1.0) < 2147483647.0)) {
    SKIPTOPAR(f);
    return;
  }
  const int mfn = static_cast<int>(value);
  // Each nested REF takes one more shelf: with refShelf at 2 the target is 3, which needs a
  // shelfCount of at least 4.
  if (mfn < 1 || mfn > f->lastMfn || f->refShelf + 1 >= sp->shelfCount) {
    SKIPTOPAR(f);
    return;
  }
  const int target = f->refShelf + 1;
  if (kavro_32::KavroRecord(sp, target, mfn) != 0) {
    SKIPTOPAR(f);
    return;
  }
  // Raised after the record has loaded, so the refusals above have nothing to undo.
  ++f->refShelf;
  RefScope scope(f, target);
  KAVRO_FMT(f, ')', nullptr);
}

void PushString(fmt_ctx* f, int start) {
  // The length comes from the current position, so this has to run before the output state is
  // restored.
  PUSH(f, start);
  PUSH(f, f->outPos - start);
}

}  // namespace

double RoundHalfToEven(double x) {
  double r = std::round(x);
  double diff = r - x;
  // std::round takes halves away from zero, and an odd result of a tie is mirrored to the even
  // side: 2.5 rounds to 3, then 5 - 3 gives 2. For 3.5 the result 4 is even and stays.
  if ((diff == 0.5 || diff == -0.5) && std::fmod(r, 2.0) != 0.0) return 2 * x - r;
  return r;
}

int EXPRESSION(fmt_ctx* f) {
  SavedOutput s = SaveOutput(f);
  bool negate = false;
  // NOT covers the whole first AND chain: NOT a AND b means NOT (a AND b), while NOT a OR b means
  // (NOT a) OR b. Anywhere else in an expression NOT needs parentheses, as FACTOR does not accept
  // it.
  if (IsName(f, "NOT")) {
    negate = true;
    ACCEPT(f);
  }
  int kind = BOOLEAN_TERM(f);
  if (negate) {
    if (kind != kKindBoolean) {
      ERROR(f, kFmtErrKindMismatch);
    } else {
      PUSHB(f, !POPB(f));
    }
  }
  while (IsName(f, "OR")) {
    ACCEPT(f);
    // The right side is evaluated whatever the left one gave, because evaluating it is also what
    // moves past its tokens.
    int right = BOOLEAN_TERM(f);
    if (right != kKindBoolean) {
      ERROR(f, kFmtErrKindMismatch);
      DropValue(f, right);
      continue;
    }
    bool b = POPB(f);
    bool a = POPB(f);
    PUSHB(f, a || b);
  }
  RestoreOutput(f, s);
  return kind;
}

int BOOLEAN_TERM(fmt_ctx* f) {
  int kind = BOOLEAN_FACTOR(f);
  while (IsName(f, "AND")) {
    ACCEPT(f);
    int right = BOOLEAN_FACTOR(f);
    if (right != kind) {
      ERROR(f, kFmtErrKindMismatch);
      // Dropping the right value leaves the left one on top, which keeps the stack in step with
      // the kind returned.
      DropValue(f, right);
      continue;
    }
    bool b = POPB(f);
    bool a = POPB(f);
    PUSHB(f, a && b);
  }
  return kind;
}

int BOOLEAN_FACTOR(fmt_ctx* f) {
  SavedOutput s = SaveOutput(f);
  int kind = SIMPLE_EXPRESSION(f);
  while (f->tokCode == kTokRelation) {
    // The operator is copied because the next ACCEPT overwrites the token text.
    char rel[3] = {f->tokText[0], f->tokText[1], '\0'};
    if (kind == kKindString && f->stack.size() >= 2) {
      // The right operand is written behind the left one.
      const size_t n = f->stack.size();
      // SIMPLE_EXPRESSION has moved the output back to where the left text begins, so the right
      // text would overwrite it. A left string at 100 with length 5 puts the right one at 105.
      f->outPos = ClampToInt(static_cast<double>(f->stack[n - 2] + f->stack[n - 1]));
    }
    ACCEPT(f);
    int right = SIMPLE_EXPRESSION(f);
    // Booleans cannot be compared, so a second relation, as in 1 < 2 < 3, ends here too. Both
    // operands are replaced by one false and evaluation goes on with a boolean.
    if (right != kind || kind == kKindBoolean || kind == kKindInvalid) {
      ERROR(f, kFmtErrKindMismatch);
      DropValue(f, right);
      DropValue(f, kind);
      PUSHB(f, false);
      kind = kKindBoolean;
      continue;
    }
    bool result = false;
    if (kind == kKindNumber) {
      // The right operand was pushed last and therefore comes off first.
      double b = POP(f), a = POP(f);
      if (!std::strcmp(rel, "=")) result = a == b;
      else if (!std::strcmp(rel, "<>")) result = a != b;
      else if (!std::strcmp(rel, "<")) result = a < b;
      else if (!std::strcmp(rel, ">")) result = a > b;
      else if (!std::strcmp(rel, "<=")) result = a <= b;
      else if (!std::strcmp(rel, ">=")) result = a >= b;
      else result = false;  // ":" has no meaning between numbers
    } else if (!std::strcmp(rel, ":")) {
      result = CONTAINS(f);
    } else {
      int c = CMPSTR(f);
      if (!std::strcmp(rel, "=")) result = c == 0;
      else if (!std::strcmp(rel, "<>")) result = c != 0;
      else if (!std::strcmp(rel, "<")) result = c < 0;
      else if (!std::strcmp(rel, ">")) result = c > 0;
      else if (!std::strcmp(rel, "<=")) result = c <= 0;
      else result = c >= 0;
    }
    PUSHB(f, result);
    kind = kKindBoolean;
  }
  RestoreOutput(f, s);
  return kind;
}

int SIMPLE_EXPRESSION(fmt_ctx* f) {
  SavedOutput s = SaveOutput(f);
  int kind;
  if (IsPunct(f, "+") || IsPunct(f, "-")) {
    const bool minus = IsPunct(f, "-");
    ACCEPT(f);
    kind = TERM(f);
    if (kind != kKindNumber) {
      ERROR(f, kFmtErrKindMismatch);
    } else if (minus) {
      // A leading sign applies to the whole first term, so -2*3 is -(2*3).
      PUSH(f, -POP(f));
    }
  } else {
    kind = TERM(f);
  }
  while (IsPunct(f, "+") || IsPunct(f, "-")) {
    const bool minus = IsPunct(f, "-");
    ACCEPT(f);
    int right = TERM(f);
    if (right != kind) {
      ERROR(f, kFmtErrKindMismatch);
      DropValue(f, right);
      continue;
    }
    if (kind == kKindNumber) {
      double b = POP(f), a = POP(f);
      PUSH(f, minus ? a - b : a + b);
    } else {
      DropValue(f, right);  // not defined for strings and booleans: the left stays
    }
  }
  RestoreOutput(f, s);
  return kind;
}

// "/" arrives as a spacing token (it is also the new-line command).
bool IsDivide(const fmt_ctx* f) { return TokIs(f, kTokSpacing, "/"); }

int TERM(fmt_ctx* f) {
  int kind = FACTOR(f);
  while (IsPunct(f, "*") || IsDivide(f)) {
    const bool divide = IsDivide(f);
    ACCEPT(f);
    int right = FACTOR(f);
    if (right != kind) {
      ERROR(f, kFmtErrKindMismatch);
      DropValue(f, right);
      continue;
    }
    if (kind != kKindNumber) {
      DropValue(f, right);
      continue;
    }
    double b = POP(f), a = POP(f);
    if (divide && b == 0.0) {
      ERROR(f, kFmtErrDivideByZero);
      // After the error the dividend stays as the result, so the caller still finds one number on
      // the stack.
      PUSH(f, a);
    } else {
      PUSH(f, divide ? a / b : a * b);
    }
  }
  return kind;
}

int FACTOR(fmt_ctx* f) {
  NestingGuard guard(f);
  // Nothing has been pushed at this point, which is what kKindInvalid promises to callers that
  // drop values.
  if (guard.TooDeep()) return kKindInvalid;
  switch (f->tokCode) {
    case kTokNumber:
    case kTokUncondLit:
      return CONSTNT(f);
    case kTokField:
    case kTokGlobal: {
      const int start = f->outPos;
      FIELD_FMT(f);
      PushString(f, start);
      return kKindString;
    }
    case kTokKeyword:
      if (!std::strcmp(f->tokText, "MFN")) {
        // The shelf is the run's current one, so inside a REF sub-format this is the number of the
        // referenced record.
        PUSH(f, kavro_32::Kavromfn(f->space, f->shelf));
        ACCEPT(f);
        return kKindNumber;
      }
      break;
    case kTokFunction: {
      // Kept in a local because ARGS reads further tokens, and a function nested in the argument
      // can replace funcKind.
      const int kind = f->funcKind;
      if (kind == kKindString) {
        const int start = f->outPos;
        ARGS(f, false, f->funcId, kind);
        PushString(f, start);
      } else {
        ARGS(f, false, f->funcId, kind);
      }
      return kind;
    }
    case kTokPunct:
      if (IsPunct(f, "(")) {
        ACCEPT(f);
        int kind = EXPRESSION(f);
        ExpectCloseParen(f);
        return kind;
      }
      break;
    default:
      break;
  }
  // The offending token is not consumed; it stays current for the callers to deal with.
  ERROR(f, kFmtErrBadOperand);
  return kKindInvalid;
}

int CONSTNT(fmt_ctx* f) {
  if (f->tokCode == kTokNumber) {
    PUSH(f, f->numValue);
    ACCEPT(f);
    return kKindNumber;
  }
  if (f->tokCode != kTokUncondLit) {
    ERROR(f, kFmtErrBadOperand);
    return kKindInvalid;
  }
  // The literal's text is written as output and is addressed there.
  const int start = f->outPos;
  if (f->tokLength > 0) SetWorkBuf(f, f->outPos + f->tokLength, '\0');
  // For a literal, tokValue is an offset into the format text and tokLength its byte count.
  for (int i = 0; i < f->tokLength; ++i) PutByte(f, f->fmtText[f->tokValue + i]);
  PushString(f, start);
  ACCEPT(f);
  return kKindString;
}

int CMPSTR(fmt_ctx* f) {
  // A string is pushed as start and then length, so the pops run length first and right operand
  // first.
  double lb = POP(f), sb = POP(f), la = POP(f), sa = POP(f);
  std::string_view a = StringAt(f, sa, la), b = StringAt(f, sb, lb);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so those from 128 up sort after ASCII. If one string begins the
    // other, the shorter is less: "ab" comes before "abc".
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool CONTAINS(fmt_ctx* f) {
  double lb = POP(f), sb = POP(f), la = POP(f), sa = POP(f);
  std::string_view a = StringAt(f, sa, la), b = StringAt(f, sb, lb);
  if (b.size() > a.size()) return false;
  // An empty right side is contained in an empty left side and in nothing else.
  if (b.empty()) return a.empty();
  // Both sides are decoded from UTF-8 and upper-cased, which makes the search ignore case beyond
  // ASCII as well.
  std::wstring wa, wb;
  utils::TextUtil::ReadUTF8(a.data(), static_cast<int>(a.size()), wa);
  utils::TextUtil::ReadUTF8(b.data(), static_cast<int>(b.size()), wb);
  utils::StringUtils::ToUpper(wa);
  utils::StringUtils::ToUpper(wb);
  return wa.find(wb) != std::wstring::npos;
}

void DOFUNC(fmt_ctx* f) {
  if (f->funcKind != kKindString) ERROR(f, kFmtErrNotString);
  // As an element the function's text simply stays in the output; FACTOR makes the same call but
  // turns that text into a string value.
  ARGS(f, true, f->funcId, f->funcKind);
}

void ARGS(fmt_ctx* f, bool asElement, int id, int kind) {
  (void)kind;
  std::string hostName;
  // The name has to be taken before ACCEPT replaces the token. It leaves out the token's first
  // character and keeps at most nine.
  if (id == kFnHost) hostName.assign(f->tokText + 1, std::min<size_t>(9, std::strlen(f->tokText + 1)));

  const int sIndentFirst = f->indentFirst, sIndentNext = f->indentNext, sTag = f->fieldTag;
  const char sCode = f->subfieldCode;

  ACCEPT(f);
  if (IsPunct(f, "(")) {
    switch (id) {
      case kFnRsum:
      case kFnRmin:
      case kFnRmax:
      case kFnRavr: {
        // Index 0 runs the argument as if outside a repeat group, while VAL below passes on the
        // index of the current pass.
        SavedOutput s = RunFormatArgument(f, 0);
        int count = 0;
        // Leaves count numbers on the stack, and the loop has to pop them all. The text "3;5;10"
        // gives 18 for the sum, 3 for the least, 10 for the greatest and 6 for the average.
        GETVAL(f, false, f->outPos - s.outPos, s.outPos, count);
        double sum = 0, least = 0, greatest = 0;
        for (int i = 0; i < count; ++i) {
          double v = POP(f);
          sum += v;
          if (i == 0 || v < least) least = v;
          if (i == 0 || v > greatest) greatest = v;
        }
        RestoreOutput(f, s);
        ExpectCloseParen(f);
        double result = id == kFnRsum ? sum : id == kFnRmin ? least : id == kFnRmax ? greatest
                                                                                    : (count ? sum / count : 0);
        PUSH(f, result);
        break;
      }
      case kFnVal: {
        SavedOutput s = RunFormatArgument(f, f->repeatIndex);
        int count = 0;
        GETVAL(f, true, f->outPos - s.outPos, s.outPos, count);
        double v = count > 0 ? POP(f) : 0.0;
        RestoreOutput(f, s);
        ExpectCloseParen(f);
        PUSH(f, v);
        break;
      }
      case kFnF: {
        ACCEPT(f);
        double args[3] = {0, 0, 0};
        int argc = 0;
        for (;;) {
          int k = EXPRESSION(f);
          if (k != kKindNumber) {
            ERROR(f, kFmtErrFArgument);
            // A bad argument is reported and keeps its place as 0, so the ones after it do not
            // shift.
            DropValue(f, k);
          } else {
            double v = POP(f);
            if (argc < 3) args[argc] = v;
          }
          ++argc;
          if (argc < 3 && IsPunct(f, ",")) {
            ACCEPT(f);
            continue;
          }
          break;
        }
        ExpectCloseParen(f);
        // Padding that would fill the output is refused before it is made,
        // rather than written up to the limit or cut short.
        if (argc >= 2 && args[0] != 0.0 &&
            static_cast<long long>(f->outPos) + std::max(0, ClampToInt(args[1])) >= kMaxWka) {
          ERROR(f, kFmtErrOutputFull);
          break;
        }
        WriteNumberText(f, FormatNumber(std::min(argc, 3), args[0], args[1], args[2]));
        break;
      }
      case kFnA:
      case kFnP: {
        ACCEPT(f);
        bool present = false;
        if (f->tokCode != kTokField && f->tokCode != kTokGlobal) {
          ERROR(f, kFmtErrPresenceArgument);
        } else {
          // Kind and tag are copied now because the next ACCEPT moves on to a possible subfield
          // token.
          const char fieldKind = f->tokText[0];
          const int tag = f->tokValue;
          char code = ' ';
          ACCEPT(f);
          if (f->tokCode == kTokSubfield) {
            code = f->tokText[1] ? f->tokText[1] : ' ';
            ACCEPT(f);
          }
          present = FieldPresent(f, fieldKind, tag, code);
          ExpectCloseParen(f);
        }
        // After a bad argument present is still false, so P yields false and A yields true.
        PUSHB(f, id == kFnP ? present : !present);
        break;
      }
      case kFnL: {
        SavedOutput s = RunFormatArgument(f, f->repeatIndex);
        // The cap of 255 bytes leaves one more for the closing zero.
        const int length = std::min(f->outPos - s.outPos, 255);
        if (length > 0) std::memcpy(f->termBuf, f->space->out + s.outPos, static_cast<size_t>(length));
        f->termBuf[length > 0 ? length : 0] = '\0';
        RestoreOutput(f, s);
        ExpectCloseParen(f);
        PUSH(f, LookupTerm(f));
        break;
      }
      case kFnRef: {
        ACCEPT(f);
        int k = EXPRESSION(f);
        if (k != kKindNumber || !IsPunct(f, ",")) {
          DropValue(f, k);
          ERROR(f, kFmtErrRefArgument);
          SKIPTOPAR(f);
          ExpectCloseParen(f);
          break;
        }
        double v = POP(f);
        // Accepting the comma makes the first token of the sub-format current, which is where both
        // KAVRO_FMT and SKIPTOPAR begin.
        ACCEPT(f);
        RunRef(f, v);
        ExpectCloseParen(f);
        break;
      }
      case kFnS: {
        SavedOutput s = RunIndentedArgument(f);
        const int length = f->outPos - s.outPos;
        if (!asElement) {
          // Position and column stay behind the text, because FACTOR measures the string from
          // them; the line width alone goes back.
          f->lineWidth = s.lineWidth;
          break;
        }
        if (static_cast<long long>(f->outPos) + 2LL * length >= kMaxWka) {
          ERROR(f, kFmtErrOutputFull);
          break;
        }
        RestoreOutput(f, s);
        // The text goes back through the result buffer so that the display
        // mode and the indentation apply to it as to a field value.
        for (int i = length - 1; i >= 0; --i) SetRes(f->app, i, f->space->out[s.outPos + i]);
        MOVERES(f, length);
        break;
      }
      case kFnHost: {
        SavedOutput s = RunIndentedArgument(f);
        const int length = f->outPos - s.outPos;
        app::KavroAppContext* a = f->app;
        SetSp1(a, length, '\0');
        for (int i = 0; i < length; ++i) SetSp1(a, i, f->space->out[s.outPos + i]);
        // Emptied first, so a host function that writes nothing, or is not called for lack of a
        // callerTag, yields an empty result.
        if (a->workBuf) a->workBuf[0] = '\0';
        RestoreOutput(f, s);
        if (f->callerTag) {
          INTERPRETER(f, hostName.c_str(), s.lineWidth, f->repeatIndex, a->sp1Buf, a->sp1Cap, a->workBuf,
                      a->workCap);
        }
        // The host function may have changed the record.
        f->fieldCount = kavro_32::Kavronfields(f->space, f->shelf);
        // The result ends at its first zero byte, so a host function cannot return text with zeros
        // inside.
        const int resultLength = a->workBuf ? static_cast<int>(std::strlen(a->workBuf)) : 0;
        for (int i = resultLength - 1; i >= 0; --i) SetRes(a, i, a->workBuf[i]);
        if (resultLength > 0) MOVERES(f, resultLength);
        break;
      }
      default:
        break;
    }
  }

  f->indentFirst = sIndentFirst;
  f->indentNext = sIndentNext;
  f->fieldTag = sTag;
  f->subfieldCode = sCode;
}

void GETVAL(fmt_ctx* f, bool firstOnly, int length, int start, int& count) {
  count = 0;
  if (length < 0) length = 0;
  const char* t = f->space->out + start;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isSign = [](char c) { return c == '+' || c == '-'; };
  int i = 0;
  for (;;) {
    while (i < length && !(isDigit(t[i]) || isSign(t[i]))) ++i;
    if (i >= length) {
      // Reaching the end without a number still pushes a 0 and counts it, so callers get at least
      // one value.
      PUSH(f, 0.0);
      ++count;
      return;
    }
    int j = i;
    if (isSign(t[j])) ++j;
    while (j < length && (isDigit(t[j]) || t[j] == '.')) ++j;
    if (j < length && (t[j] == 'E' || t[j] == 'e')) {
      ++j;
      if (j < length && isSign(t[j])) ++j;
      while (j < length && isDigit(t[j])) ++j;
    }
    double value = 0.0;
    // A run of more than 50 characters is not converted and counts as 0, but it is still pushed
    // and stepped over as one number.
    if (j - i <= 50) {
      int error = 0;
      value = MyStrToFloat(std::string(t + i, static_cast<size_t>(j - i)), error);
      if (error) value = 0.0;
    }
    f->numValue = value;
    PUSH(f, value);
    ++count;
    if (firstOnly) return;
    i = j;
    // A sign directly after a number starts the next one, so "2024-05" yields 2024 and -5.
    if (i < length && (isDigit(t[i]) || isSign(t[i]) || t[i] == '.')) continue;
    while (i < length && !(isDigit(t[i]) || isSign(t[i]) || t[i] == '.')) ++i;
    if (i >= length) return;
  }
}

void MOVERES(fmt_ctx* f, int length) {
  // The first-line indentation is written when the text starts at column 1, not when it continues
  // a line.
  if (f->column == 1 && f->indentFirst > 0) {
    for (int i = 0; i < f->indentFirst; ++i) PutByte(f, ' ');
    f->column += f->indentFirst;
    f->firstLine = false;
  } else {
    f->firstLine = true;
  }
  f->lineStart = f->outPos;
  f->breakPos = 0;
  const char* saved = f->fieldData;
  // REPLACEFLDS is pointed at the result buffer for this call, so the caller must have filled
  // length bytes of it beforehand.
  f->fieldData = f->app->resBuf;
  REPLACEFLDS(f, 0, length - 1, false);
  f->fieldData = saved;
  // Marks the pass as having found something, which makes REP_GROUP run another one.
  if (f->repeatIndex > 0) f->occFound = true;
}

void KAVRO_FMT(fmt_ctx* f, char stop, const char* data) {
  const char* sData = f->fieldData;
  const int sCount = f->fieldCount;
  const bool sInRepeat = f->inRepeat, sOccFound = f->occFound;
  f->fieldData = data;
  // Counted anew because RunRef has just switched to another shelf.
  f->fieldCount = kavro_32::Kavronfields(f->space, f->shelf);
  // Cleared so that a REF sub-format inside a repeat group may hold a group of its own, which
  // REP_GROUP would otherwise refuse as nested.
  f->inRepeat = false;
  f->occFound = false;
  const char stopText[2] = {stop, '\0'};
  while (f->tokCode != kTokEnd && !(stop && TokIs(f, kTokPunct, stopText))) FMT_ELEM(f, 0);
  // The stop token is left current for the caller to accept. Restoring occFound keeps occurrences
  // found in the sub-format from prolonging the outer group.
  f->fieldData = sData;
  f->fieldCount = sCount;
  f->inRepeat = sInRepeat;
  f->occFound = sOccFound;
}

}  // namespace fmt_64
