// Format elements: the dispatch of one element, IF ... THEN ... ELSE ... FI
// with the skipping of branches, repeat groups with their pass limit,
// BREAK, and the skipping of a parenthesised argument.

#include <cstring>

#include "app_context.h"
#include "fmt_interp.h"

namespace fmt_64 {

namespace {

bool IsKeyword(const fmt_ctx* f, const char* word) { return TokIs(f, kTokKeyword, word); }

// BREAK as the current token, or a format already ended by a BREAK further
// in (a repeat group or an inner IF leaves the end code with its text).
bool IsBreak(const fmt_ctx* f) {
  return (f->tokCode == kTokKeyword || f->tokCode == kTokEnd) && std::strcmp(f->tokText, "BREAK") == 0;
}

void EndFormatByBreak(fmt_ctx* f) {
  f->tokCode = kTokEnd;
  std::strcpy(f->tokText, "BREAK");
  f->tokLen = 5;
}

// A token that must not end a skip (an inner FI or ELSE).
void BlankToken(fmt_ctx* f) {
  f->tokCode = kTokName;
  f->tokText[0] = '\0';
  f->tokLen = 0;
}

}  // namespace

void FMT_ELEM(fmt_ctx* f, int repeatIndex) {
  NestingGuard guard(f);
  if (guard.TooDeep()) return;
  const int saved = f->repeatIndex;
  f->repeatIndex = repeatIndex;
  switch (f->tokCode) {
    case kTokField:
    case kTokDummy:
    case kTokGlobal:
    case kTokCondLit:
    case kTokRepLit:
      FIELD_FMT(f);
      break;
    case kTokUncondLit:
      ULIT(f);
      break;
    case kTokFunction:
      DOFUNC(f);
      break;
    case kTokSpacing:
    case kTokEscape:
      SPACING_PROC(f);
      break;
    case kTokPage:
      PAGECTL(f);
      break;
    case kTokMode:
      MODE_PROC(f, static_cast<char>(f->tokValue), static_cast<char>(f->tokLength));
      ACCEPT(f);
      break;
    case kTokEnd:
      break;
    case kTokKeyword:
      if (IsKeyword(f, "IF")) {
        IF_CLAUSE(f);
      } else if (IsKeyword(f, "MFN")) {
        MFN_PROC(f);
      } else if (IsKeyword(f, "BREAK")) {
        f->tokCode = kTokEnd;
      } else {
        ERROR(f, kFmtErrUnexpected);
        ACCEPT(f);
      }
      break;
    case kTokPunct:
      if (TokIs(f, kTokPunct, ",")) {
        ACCEPT(f);
        break;
      }
      if (TokIs(f, kTokPunct, "(")) {
        REP_GROUP(f);
        break;
      }
      ERROR(f, kFmtErrUnexpected);
      ACCEPT(f);
      break;
    default:
      ERROR(f, kFmtErrUnexpected);
      ACCEPT(f);
      break;
  }
  f->repeatIndex = saved;
}

void IF_CLAUSE(fmt_ctx* f) {
  ACCEPT(f);
  const int kind = EXPRESSION(f);
  bool condition = false;
  if (kind != kKindBoolean) {
    ERROR(f, kFmtErrKindMismatch);
    if (kind == kKindString) POP(f);
    if (kind != kKindInvalid) POP(f);
  } else {
    condition = POPB(f);
  }
  int nesting = 1;
  if (!IsKeyword(f, "THEN")) {
    ERROR(f, kFmtErrNoThen);
    if (IsKeyword(f, "FI")) {
      ACCEPT(f);
    } else {
      ERROR(f, kFmtErrNoFi);
    }
    return;
  }

  bool broke = false;
  if (condition) {
    ACCEPT(f);
    for (;;) {
      if (IsBreak(f)) {
        broke = true;
        break;
      }
      if (f->tokCode == kTokEnd) {
        ERROR(f, kFmtErrNoFi);
        return;
      }
      if (IsKeyword(f, "ELSE")) {
        SKIP(f, 1, nesting);
        break;
      }
      if (IsKeyword(f, "FI")) break;
      FMT_ELEM(f, f->repeatIndex);
    }
  } else {
    SKIP(f, 0, nesting);
    if (IsKeyword(f, "ELSE")) {
      ACCEPT(f);
      for (;;) {
        if (IsBreak(f)) {
          broke = true;
          break;
        }
        if (IsKeyword(f, "FI") || f->tokCode == kTokEnd) break;
        FMT_ELEM(f, f->repeatIndex);
      }
    }
  }

  if (broke) {
    SKIP(f, 2, nesting);
    if (!IsKeyword(f, "FI")) {
      ERROR(f, kFmtErrNoFi);
      return;
    }
    if (f->repeatIndex == 0) {
      EndFormatByBreak(f);  // the whole format ends at this FI
      return;
    }
    // Inside a repeat group the rest of the pass runs; the group ends
    // after it unless a later element finds its occurrence.
    f->occFound = false;
    ACCEPT(f);
    return;
  }
  if (!IsKeyword(f, "FI")) {
    ERROR(f, kFmtErrNoFi);
    return;
  }
  ACCEPT(f);
}

void SKIP(fmt_ctx* f, int mode, int& nesting) {
  for (;;) {
    ACCEPT(f);
    if (f->tokCode == kTokEnd) return;
    if (IsKeyword(f, "IF")) {
      ++nesting;
      continue;
    }
    if (IsKeyword(f, "FI")) {
      if (nesting == 0) {
        ERROR(f, kFmtErrFiWithoutIf);
        return;
      }
      --nesting;
      if (nesting > 0) {
        BlankToken(f);
        continue;
      }
      return;
    }
    if (mode == 0 && IsKeyword(f, "ELSE")) {
      if (nesting <= 1) return;
      BlankToken(f);
    }
  }
}

void REP_GROUP(fmt_ctx* f) {
  if (f->inRepeat) {
    ERROR(f, kFmtErrNestedRepeat);
    ACCEPT(f);
    return;
  }
  f->inRepeat = true;
  f->occFound = true;
  // Every pass reads the group's text anew from just after its "(".
  const int markReadPos = f->readPos;
  const unsigned char markCh = f->ch, markLookAhead = f->lookAhead;
  const int maxCycle = f->app ? f->app->maxCycle : app::kMaxCycleDefault;
  int passes = 0;
  for (;;) {
    ++passes;
    f->readPos = markReadPos;
    f->ch = markCh;
    f->lookAhead = markLookAhead;
    f->tokCode = kTokPunct;
    std::strcpy(f->tokText, "(");
    ACCEPT(f);
    f->occFound = false;
    while (!TokIs(f, kTokPunct, ")") && f->tokCode != kTokEnd) FMT_ELEM(f, passes);
    if (passes > maxCycle) {
      ERROR(f, kFmtErrLoopLimit);
      f->occFound = false;
    }
    if (IsBreak(f)) {
      f->occFound = false;
      f->inRepeat = false;
      return;
    }
    if (!TokIs(f, kTokPunct, ")")) ERROR(f, kFmtErrNoCloseParen);
    if (!f->occFound) break;
  }
  f->inRepeat = false;
  if (TokIs(f, kTokPunct, ")")) ACCEPT(f);
}

void SKIPTOPAR(fmt_ctx* f) {
  // The current token opens the skip: a "(" raises the depth, a ")" is
  // already the matching one (an empty argument).
  int depth = 1;
  if (TokIs(f, kTokPunct, ")")) return;
  if (TokIs(f, kTokPunct, "(")) {
    if (f->ch == ')') {
      GETNEXT(f);  // "()" leaves the depth as it was
    } else {
      ++depth;
    }
  }
  for (;;) {
    ACCEPT(f);
    if (f->tokCode == kTokEnd) return;
    if (TokIs(f, kTokPunct, "(")) {
      if (f->ch == ')') {
        GETNEXT(f);
      } else {
        ++depth;
      }
    } else if (TokIs(f, kTokPunct, ")")) {
      if (--depth == 0) return;
    }
  }
}

}  // namespace fmt_64
