// The character reader, the lexer, the output-buffer primitives, the value
// stack and the error recorder of the interpreter.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "app_context.h"
#include "TextHelpers.h"
#include "fmt_interp.h"
#include "space.h"

namespace fmt_64 {

namespace {

// Splits the format text into tokens and provides the interpreter's output, number stack and error
// primitives, all on one shared fmt_ctx. GETNEXT moves a two-character window, ch and lookAhead,
// over fmtText; ACCEPT consumes characters through it and leaves the next token in the tok fields.
// The first call of ERROR zeroes ch, which makes later reads yield kTokEnd, so callers can unwind
// normally. Output bytes are stored at outPos, which INCW then advances up to kMaxWka.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

const char* const kKeywords[] = {"IF", "THEN", "ELSE", "FI", "MFN", "MDL", "MDU",
                                 "MPL", "MPU", "MHL", "MHU", "NP", "NC", "BREAK"};

// The id is also a 1-based position in the context's funcKinds string, which leaves 0 free to mean
// that no name matched.
struct FuncEntry {
  const char* name;
  int id;
};
const FuncEntry kFunctions[] = {{"RSUM", kFnRsum}, {"RMIN", kFnRmin}, {"RMAX", kFnRmax},
                                {"RAVR", kFnRavr}, {"VAL", kFnVal},   {"F", kFnF},
                                {"A", kFnA},       {"P", kFnP},       {"L", kFnL},
                                {"REF", kFnRef},   {"S", kFnS}};

void ClearToken(fmt_ctx* f) {
  f->tokLen = 0;
  f->tokText[0] = '\0';
}

// Appends one byte to the token text; the text keeps at most 10 bytes.
void TokAppend(fmt_ctx* f, char c) {
  // Bytes past the tenth are dropped while the input still advances, so a longer name is known by
  // its first ten. The text buffer needs eleven bytes for this.
  if (f->tokLen < 10) {
    f->tokText[f->tokLen++] = c;
    f->tokText[f->tokLen] = '\0';
  }
}

// Index in fmtText of the current character.
int CurrentIndex(const fmt_ctx* f) { return f->readPos - 2; }

}  // namespace

int MaxWka(TKavroSpace*) { return kMaxWka; }

// With ch at index i, lookAhead is at i + 1 and readPos is i + 2, which is why CurrentIndex
// subtracts 2.
void GETNEXT(fmt_ctx* f) {
  // A zero ch is final: no later call moves on, and ERROR relies on this to stop the lexer.
  if (f->ch == 0) return;
  f->ch = f->lookAhead;
  // The terminating NUL is read like any character; nothing past it.
  f->lookAhead = f->readPos <= f->fmtLen ? static_cast<unsigned char>(f->fmtText[f->readPos]) : 0;
  ++f->readPos;
}

// ASCII letters are raised by arithmetic; bytes from 0x80 up go through the application's table,
// or a null table when there is no application context.
char CHRUC(fmt_ctx* f, char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 32) : c;
  return backup::TranslateChar(c, f->app ? f->app->ucTab : nullptr);
}

void CONC(fmt_ctx* f) {
  TokAppend(f, CHRUC(f, static_cast<char>(f->ch)));
  GETNEXT(f);
}

// Steps over anything before the first digit, so it can start on the "(" of "NP(12)" and return
// 12. If no digit remains, it reads to the end of the format and returns 0.
unsigned int CONVERT(fmt_ctx* f) {
  while (f->ch != 0 && !IsDigit(f->ch)) GETNEXT(f);
  unsigned int n = 0;
  while (IsDigit(f->ch)) {
    n = n * 10u + static_cast<unsigned int>(f->ch - '0');
    GETNEXT(f);
  }
  return n;
}

bool KEYWORD(fmt_ctx* f) {
  for (const char* k : kKeywords) {
    if (std::strcmp(f->tokText, k) == 0) return true;
  }
  return false;
}

// A leading "&" makes any name a host function, without a table lookup. When nothing matches,
// funcId and funcKind keep their former values.
bool LCLFUN(fmt_ctx* f) {
  int id = 0;
  if (f->tokText[0] == '&') {
    id = kFnHost;
  } else {
    for (const FuncEntry& e : kFunctions) {
      if (std::strcmp(f->tokText, e.name) == 0) {
        id = e.id;
        break;
      }
    }
  }
  if (id == 0) return false;
  f->funcId = id;
  f->funcKind = f->funcKinds[id - 1] - '0';
  return true;
}

// Keeps the first code. Later errors are ignored, or throw FormatError if the application asks for
// that, so code after a call must be able to run on.
void ERROR(fmt_ctx* f, int code) {
  if (f->firstError <= 0) {
    f->firstError = code;
    f->ch = 0;
    f->tokCode = kTokEnd;
    ClearToken(f);  // an ended format is never taken for one ended by BREAK
    return;
  }
  if (f->app && f->app->throwOnSecondError) throw FormatError();
}

NestingGuard::NestingGuard(fmt_ctx* f) : f_(f), tooDeep_(++f->nesting > kMaxNesting) {
  if (!tooDeep_) return;
  ERROR(f, kFmtErrTooDeep);
  // ERROR ends the input only when it records the first error, so the same ending is repeated here
  // for nesting that gets too deep later.
  f->ch = 0;
  f->tokCode = kTokEnd;
  ClearToken(f);
}

void ACCEPT(fmt_ctx* f) {
  // Taken before the token is replaced, because the end branch below must know whether the end had
  // already been read.
  const bool previousWasEnd = f->tokCode == kTokEnd;
  while (f->ch == ' ') GETNEXT(f);
  ClearToken(f);
  const unsigned char u = static_cast<unsigned char>(CHRUC(f, static_cast<char>(f->ch)));

  // Field selectors and spacing commands: a letter directly followed by digits.
  if ((u == 'V' || u == 'D') && IsDigit(f->lookAhead)) {
    CONC(f);
    f->tokValue = static_cast<int>(CONVERT(f));
    f->tokCode = u == 'V' ? kTokField : kTokDummy;
    return;
  }
  // The digit must follow directly, which leaves NP and NC to the keyword branch; N10 is read here
  // as a dummy selector.
  if ((u == 'C' || u == 'G' || u == 'N' || u == 'X') && IsDigit(f->lookAhead)) {
    CONC(f);
    f->tokValue = static_cast<int>(CONVERT(f));
    f->tokCode = (u == 'G') ? kTokGlobal : (u == 'N') ? kTokDummy : kTokSpacing;
    return;
  }

  // Names: keywords, mode commands, functions and any other name.
  if (IsUpperLetter(u) || f->ch == '&') {
    CONC(f);
    for (;;) {
      unsigned char c = static_cast<unsigned char>(CHRUC(f, static_cast<char>(f->ch)));
      if (!(IsUpperLetter(c) || IsDigit(c))) break;
      CONC(f);
    }
    if (KEYWORD(f)) {
      f->tokCode = kTokKeyword;
      const char first = f->tokText[0];
      if (first == 'M' || first == 'N') {
        const char second = f->tokText[1];
        // Mode commands carry their letters in the numeric fields: MHU gives tokValue 'H' and
        // tokLength 'U'.
        if (first == 'M' && (second == 'D' || second == 'H' || second == 'P')) {
          f->tokValue = second;
          f->tokLength = f->tokText[2];
          f->tokCode = kTokMode;
          return;
        }
        // MFN, NP and NC may carry a number in parentheses directly behind the name. MFN(6) gives
        // 6, and a bare MFN gives 0.
        f->tokValue = 0;
        if (f->ch == '(') {
          f->tokValue = static_cast<int>(CONVERT(f));
          if (f->ch == ')') {
            GETNEXT(f);
          } else {
            ERROR(f, kFmtErrNoCloseParen);
            return;
          }
        }
        // The second letter F marks MFN, which stays a keyword; NP and NC become page tokens.
        f->tokCode = second != 'F' ? kTokPage : kTokKeyword;
      }
      return;
    }
    f->tokCode = LCLFUN(f) ? kTokFunction : kTokName;
    return;
  }

  const unsigned char c = f->ch;
  // Literals: the text is referred to in place, never copied.
  if (c == '"' || c == '\'' || c == '`' || c == '|') {
    TokAppend(f, static_cast<char>(c));
    GETNEXT(f);
    // Together with tokLength this locates the text inside fmtText: for 'ab' at the start of the
    // format, index 1 and length 2. An unclosed literal runs to the end of the format.
    f->tokValue = CurrentIndex(f);
    int length = 0;
    while (f->ch != 0 && f->ch != c) {
      ++length;
      GETNEXT(f);
    }
    f->tokLength = length;
    if (f->ch == c) GETNEXT(f);
    f->tokCode = c == '"' ? kTokCondLit : c == '|' ? kTokRepLit : kTokUncondLit;
    return;
  }
  if (c == '^') {
    TokAppend(f, '^');
    GETNEXT(f);
    if (f->ch != 0) {
      TokAppend(f, CHRUC(f, static_cast<char>(f->ch)));
      GETNEXT(f);
    }
    f->tokCode = kTokSubfield;
    return;
  }
  if (IsDigit(c)) {
    while (IsDigit(f->ch) || f->ch == '.') CONC(f);
    if (f->ch == 'E' || f->ch == 'e') {
      CONC(f);
      if (f->ch == '+' || f->ch == '-') CONC(f);
      while (IsDigit(f->ch)) CONC(f);
    }
    // The value is held in single precision; a number outside its range
    // cannot be held and ends the run.
    errno = 0;
    float value = std::strtof(f->tokText, nullptr);
    // strtof sets errno on a range error but does not clear it on success, hence the reset before
    // the call.
    if (errno == ERANGE) throw std::out_of_range("number out of range");
    f->numValue = static_cast<double>(value);
    f->tokCode = kTokNumber;
    return;
  }
  if (c == '!') {
    TokAppend(f, '!');
    GETNEXT(f);
    // Whatever follows "!" serves as the delimiter: "!xabcx" at the start of the format gives
    // index 2 and length 3.
    const unsigned char delimiter = f->ch;
    if (delimiter != 0) GETNEXT(f);
    f->tokValue = CurrentIndex(f);
    int length = 0;
    while (f->ch != 0 && f->ch != delimiter) {
      ++length;
      GETNEXT(f);
    }
    f->tokLength = length;
    if (f->ch != 0 && f->ch == delimiter) GETNEXT(f);
    f->tokCode = kTokEscape;
    return;
  }
  if (c == '#' || c == '%' || c == '/') {
    TokAppend(f, static_cast<char>(c));
    GETNEXT(f);
    f->tokCode = kTokSpacing;
    return;
  }
  // strchr also finds the terminating NUL, so without the second test the end of the format would
  // pass as punctuation.
  if (std::strchr("()*+,-.;[]", c) && c != 0) {
    TokAppend(f, static_cast<char>(c));
    GETNEXT(f);
    f->tokCode = kTokPunct;
    return;
  }
  if (c == ':' || c == '<' || c == '=' || c == '>') {
    TokAppend(f, static_cast<char>(c));
    GETNEXT(f);
    if ((c == '<' && (f->ch == '=' || f->ch == '>')) || (c == '>' && f->ch == '=')) {
      TokAppend(f, static_cast<char>(f->ch));
      GETNEXT(f);
    }
    f->tokCode = kTokRelation;
    return;
  }
  if (c == 0) {
    // Reading past the end counts as an error only in the throwing mode. The first such read is
    // recorded; with an error already on record it throws.
    if (previousWasEnd && f->app && f->app->throwOnSecondError) ERROR(f, kFmtErrEndReadTwice);
    f->tokCode = kTokEnd;
    return;
  }
  // A byte that begins no token. Past the first error (a later pass of a
  // repeat group) the byte is stepped over and the pass ends here.
  ERROR(f, kFmtErrUnexpected);
  // After a first error ch is already 0 and this does nothing; it moves the input only when ERROR
  // returned without ending it.
  GETNEXT(f);
  f->tokCode = kTokEnd;
}

void SetWorkBuf(fmt_ctx* f, int pos, char c) {
  TKavroSpace* sp = f->space;
  if (pos < 0) return;
  if (pos >= sp->outCap) {
    // The capacity grows in steps of 32000 bytes, as many as the position
    // needs, in one reallocation.
    const long long steps = (static_cast<long long>(pos) - sp->outCap) / 32000 + 1;
    // With capacity 32000 and position 70000, two steps give 96000. A position equal to the
    // capacity takes one step.
    const long long capacity = sp->outCap + steps * 32000;
    char* grown = capacity < 0x7FFFFFFF ? static_cast<char*>(std::realloc(sp->out, static_cast<size_t>(capacity) + 1))
                                        : nullptr;
    if (!grown) return;  // the byte is dropped; the run goes on
    grown[sp->outCap] = '\0';
    sp->out = grown;
    sp->outCap = static_cast<int32_t>(capacity);
    f->lineWidth = kMaxWka;
  }
  sp->out[pos] = c;
}

// At the limit the position stays put and the error ends the format, so outPos never passes
// kMaxWka through here.
int INCW(fmt_ctx* f) {
  if (f->outPos < kMaxWka) return f->outPos + 1;
  ERROR(f, kFmtErrOutputFull);
  return f->outPos;
}

void PutByteSlow(fmt_ctx* f, char c) {
  SetWorkBuf(f, f->outPos, c);
  f->outPos = INCW(f);
}

// Reserving room beforehand turns a failed allocation into a format error, and push_back then
// needs no allocation of its own.
void PUSH(fmt_ctx* f, double v) {
  if (f->stack.size() == f->stack.capacity()) {
    try {
      f->stack.reserve(f->stack.capacity() + 10);
    } catch (const std::bad_alloc&) {
      ERROR(f, kFmtErrStackFull);
      return;
    }
  }
  f->stack.push_back(v);
}

// An empty stack is recorded as an error and yields 0.0, so the calling expression can finish.
double POP(fmt_ctx* f) {
  if (f->stack.empty()) {
    ERROR(f, kFmtErrStackEmpty);
    return 0.0;
  }
  long double v = f->stack.back();
  f->stack.pop_back();
  return static_cast<double>(v);
}

void PUSHB(fmt_ctx* f, bool b) { PUSH(f, b ? 1.0 : 0.0); }

// Only exactly 1.0 is true; any other number, and the 0.0 from an empty stack, is false.
bool POPB(fmt_ctx* f) { return POP(f) == 1.0; }

}  // namespace fmt_64
