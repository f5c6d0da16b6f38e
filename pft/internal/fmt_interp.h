// Internal to the formatter: the state of one format run and the routines
// of the interpreter. The language is executed straight from the prepared
// text: the lexer cuts it into tokens and the recursive-descent routines act
// on each token as soon as it is read. Output goes to the space's output
// buffer, addressed only by offsets because the buffer moves as it grows.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formatter.h"
#include "space.h"

namespace fmt_64 {

// Token codes of the lexer.
enum TokCode : int {
  kTokField = 1,        // V and digits
  kTokDummy = 2,        // D or N and digits
  kTokCondLit = 3,      // "..."
  kTokRepLit = 4,       // |...|
  kTokSubfield = 5,     // ^ and one character
  kTokMode = 6,         // MPL MPU MHL MHU MDL MDU
  kTokKeyword = 7,      // IF THEN ELSE FI MFN BREAK
  kTokFunction = 8,
  kTokSpacing = 9,      // C / X and digits, "#", "%", "/"
  kTokName = 10,        // any other name (AND, OR, NOT arrive so)
  kTokNumber = 11,
  kTokUncondLit = 12,   // '...' or `...`
  kTokEscape = 13,      // !x...x
  kTokPunct = 14,       // ( ) * + , - . ; [ ]
  kTokRelation = 15,    // : < = > <= <> >=
  kTokEnd = 16,
  kTokPage = 17,        // NP NC
  kTokGlobal = 19,      // G and digits
};

// Function ids.
enum FuncId : int {
  kFnRsum = 1,
  kFnRmin = 2,
  kFnRmax = 3,
  kFnRavr = 4,
  kFnVal = 11,
  kFnF = 12,
  kFnA = 13,
  kFnP = 14,
  kFnL = 15,
  kFnRef = 16,
  kFnS = 17,
  kFnHost = 18,
};

// Value kinds of expressions.
enum Kind : int { kKindInvalid = 0, kKindNumber = 1, kKindString = 2, kKindBoolean = 3 };

// The largest output position, which is also the line width.
constexpr int kMaxWka = 100000000;

// How deeply format elements and expression operands may nest (each IF,
// function argument, parenthesis and REF adds a level). Far beyond any real
// format, and well within the stack of a host process.
constexpr int kMaxNesting = 500;

// Thrown for a second error while the strict-error option is on.
class FormatError : public std::runtime_error {
 public:
  FormatError() : std::runtime_error("FORMAT ERROR") {}
};

// One literal, mode or spacing entry of a field selector.
struct lste {
  char kind = 0;   // '"' '|' '+' '!' 'M' 'C' 'X' '#' '%' '/'
  int start = 0;   // text start in fmtText; number of C/X; mode letter of M
  int length = 0;  // text length; case letter of M
};

struct fmt_ctx {
  int repeatIndex = 0;
  TKavroSpace* space = nullptr;
  app::KavroAppContext* app = nullptr;
  int shelf = 0;       // shelf being formatted (REF moves it for its sub-format)
  int uniforValue = 0;
  const void* callerTag = nullptr;
  int lastMfn = 0;     // upper bound of REF, read on first use
  bool lastMfnKnown = false;
  int refShelf = 0;    // shelf used by REF, minus 1
  char termBuf[256] = {};
  const char* sfCodes = "ABCDEFGHI<";
  const char* sfPunct = "2; 2, 2, 2, 2, 2, 2, 2, 2, 2; 2. ";
  const char* funcKinds = "111100000012331222";

  const char* fmtText = nullptr;
  int fmtLen = 0;
  int readPos = 0;
  int outPos = 0;
  int column = 1;
  int caseStart = 1;
  int tokValue = 0;
  int tokLength = 0;
  char mode = 'P';
  char caseMode = 'L';
  std::vector<long double> stack;
  unsigned char ch = ' ';
  unsigned char lookAhead = ' ';
  unsigned char tokLen = 0;
  char tokText[11] = {};
  int tokCode = 0;
  int funcKind = 0;
  int funcId = 0;
  double numValue = 0;
  int firstError = 0;
  int lineWidth = kMaxWka;

  // Field selector state.
  const char* fieldData = nullptr;
  int fieldCount = 0;
  int savedFieldCount = 0;
  bool inRepeat = false;
  bool occFound = false;
  std::vector<lste> prefixLits;
  std::vector<lste> suffixLits;
  std::vector<lste> sparePrefix;  // storage kept from one field element to the next
  std::vector<lste> spareSuffix;
  int indentFirst = 0;
  int indentNext = 0;
  int subOffset = 0;
  int subLength = 0;
  int subLengthGiven = 0;
  int fieldTag = 0;
  char fieldKind = 'V';
  char subfieldCode = ' ';
  int breakPos = 0;
  int lineStart = 0;
  int curIndentFirst = 0;
  int curIndentNext = 0;
  int fieldIndex = 0;
  int occCounter = 0;
  bool firstLine = false;
  bool indentContinues = false;
  bool suffixPending = false;
  bool nextOccExists = false;  // another occurrence follows the current one
  int nesting = 0;             // format elements and operands being executed
};

// Counts one level of nesting for the life of an element or an operand.
// When the level is too deep the run is ended (error 104) and reading stops
// at once, even past an earlier error, so the recursion unwinds.
class NestingGuard {
 public:
  explicit NestingGuard(fmt_ctx* f);
  ~NestingGuard() { --f_->nesting; }
  bool TooDeep() const { return tooDeep_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  fmt_ctx* f_;
  bool tooDeep_;
};

// ---- lexer, output and value stack ----
void GETNEXT(fmt_ctx* f);
void ACCEPT(fmt_ctx* f);
bool KEYWORD(fmt_ctx* f);
bool LCLFUN(fmt_ctx* f);
void CONC(fmt_ctx* f);
char CHRUC(fmt_ctx* f, char c);
unsigned int CONVERT(fmt_ctx* f);
void ERROR(fmt_ctx* f, int code);
void SetWorkBuf(fmt_ctx* f, int pos, char c);
int INCW(fmt_ctx* f);
int MaxWka(TKavroSpace* space);
void PutByteSlow(fmt_ctx* f, char c);
void PUSH(fmt_ctx* f, double v);
double POP(fmt_ctx* f);
void PUSHB(fmt_ctx* f, bool b);
bool POPB(fmt_ctx* f);
// Writes one byte at outPos and advances outPos (not the column).
inline void PutByte(fmt_ctx* f, char c) {
  TKavroSpace* sp = f->space;
  if (f->outPos < sp->outCap && f->outPos < kMaxWka) {
    sp->out[f->outPos++] = c;
    return;
  }
  PutByteSlow(f, c);
}
// True when the current token has this code and text.
inline bool TokIs(const fmt_ctx* f, int code, const char* text) {
  return f->tokCode == code && f->tokText[0] == text[0] && (text[0] == '\0' || std::strcmp(f->tokText + 1, text + 1) == 0);
}

// ---- field selectors and output ----
void FIELD_FMT(fmt_ctx* f);
void GETIND(fmt_ctx* f, int& first, int& next);
void MOVEFLD(fmt_ctx* f);
void PROCLIT(fmt_ctx* f, const std::vector<lste>& list, int type);
void PUTLIT(fmt_ctx* f, const lste& lit);
void REPLACEFLDS(fmt_ctx* f, int first, int last, bool fieldValue);
void REPLACESFD(fmt_ctx* f, int index, int last);
void PUNCTUATE(fmt_ctx* f);
void BreakLines(fmt_ctx* f);
// Breaks the line when the column has passed the line width.
inline void CHKEOL(fmt_ctx* f) {
  if (f->column > f->lineWidth) BreakLines(f);
}
void NEWLIN(fmt_ctx* f);
void DOSPA(fmt_ctx* f, int n);
void DOTAB(fmt_ctx* f, int n);
void DELBL(fmt_ctx* f);
void DOESC(fmt_ctx* f, int start, int length);
void CHACASE(fmt_ctx* f);
void MODE_PROC(fmt_ctx* f, char mode, char caseLetter);
void SPACING_PROC(fmt_ctx* f);
void ULIT(fmt_ctx* f);
void MFN_PROC(fmt_ctx* f);
void PAGECTL(fmt_ctx* f);

// ---- expressions and functions ----
int EXPRESSION(fmt_ctx* f);
int BOOLEAN_TERM(fmt_ctx* f);
int BOOLEAN_FACTOR(fmt_ctx* f);
int SIMPLE_EXPRESSION(fmt_ctx* f);
int TERM(fmt_ctx* f);
int FACTOR(fmt_ctx* f);
// A number or '...' literal operand.
int CONSTNT(fmt_ctx* f);
int CMPSTR(fmt_ctx* f);
bool CONTAINS(fmt_ctx* f);
void DOFUNC(fmt_ctx* f);
void ARGS(fmt_ctx* f, bool asElement, int id, int kind);
void GETVAL(fmt_ctx* f, bool firstOnly, int length, int start, int& count);
void MOVERES(fmt_ctx* f, int length);
double RoundHalfToEven(double x);
void KAVRO_FMT(fmt_ctx* f, char stop, const char* data);

// ---- elements, conditions and groups ----
void FMT_ELEM(fmt_ctx* f, int repeatIndex);
void IF_CLAUSE(fmt_ctx* f);
void SKIP(fmt_ctx* f, int mode, int& nesting);
void REP_GROUP(fmt_ctx* f);
void SKIPTOPAR(fmt_ctx* f);

// ---- run ----
void INTERPRETER(fmt_ctx* f, const char* name, int lineWidth, int repeatIndex, char*& arg, int& argCap,
                 char*& out, int& outCap);

}  // namespace fmt_64
