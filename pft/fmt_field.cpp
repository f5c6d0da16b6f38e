// Field selectors (V, D, N, G) with their literals, the display and case
// modes, the spacing commands, the single-token elements and the line model.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "fmt_interp.h"
#include "fields.h"
#include "record_read.h"
#include "space.h"

namespace fmt_64 {

namespace {

// The record a selector reads: the run's shelf, or shelf 0 of the
// application's global space for G.
struct RecordView {
  TKavroSpace* space = nullptr;
  int shelf = 0;
  int count = 0;
  bool global = false;

  const char* Field(int n, int& tag, int& length) const {
    if (!space) {
      tag = 0;
      length = 0;
      return "";
    }
    return kavro_32::Kavrofield(space, shelf, n, tag, length);
  }
};

RecordView ViewFor(fmt_ctx* f, char kind) {
  RecordView v;
  if (kind == 'G') {
    v.space = app::kavro_app_global_space(f->app);
    v.shelf = 0;
    v.global = true;
  } else {
    v.space = f->space;
    v.shelf = f->shelf;
  }
  v.count = v.space ? kavro_32::Kavronfields(v.space, v.shelf) : 0;
  if (v.count < 0) v.count = 0;
  return v;
}

// Next field with the tag at or after directory index `from` (from 1): in
// the shelf record an empty field is no occurrence, in the global record
// every field is. 0 when there is none.
int NextOccurrence(const RecordView& v, int tag, int from) {
  for (int i = from < 1 ? 1 : from; i <= v.count; ++i) {
    int t = 0, len = 0;
    v.Field(i, t, len);
    if (t == tag && (v.global || len > 0)) return i;
  }
  return 0;
}

// The part of a value a subfield code selects: ' ' the whole value, '*' the
// first subfield or the text before the first "^", any other code the
// first subfield with that code.
void SelectPart(fmt_ctx* f, const char* value, int length, char code, int& start, int& partLength) {
  start = 0;
  partLength = 0;
  if (code == ' ') {
    partLength = length;
    return;
  }
  auto subfieldEnd = [&](int from) {
    int e = from;
    while (e < length && value[e] != '^') ++e;
    return e;
  };
  if (code == '*') {
    if (length > 0 && value[0] == '^') {
      if (length < 2) return;
      start = 2;
      partLength = subfieldEnd(2) - 2;
    } else {
      partLength = subfieldEnd(0);
    }
    return;
  }
  for (int i = 0; i + 1 < length; ++i) {
    if (value[i] == '^' && CHRUC(f, value[i + 1]) == code) {
      start = i + 2;
      partLength = subfieldEnd(start) - start;
      return;
    }
  }
}

// Applies the selector's offset and length, both in characters of the UTF-8
// text; a part that is not valid UTF-8 is taken whole.
void ApplyOffsetLength(fmt_ctx* f, const char* value, int& start, int& length) {
  f->subLength = length;
  if (f->subOffset <= 0 && f->subLengthGiven <= 0) return;
  if (length <= 0 || !utils::TextUtil::CheckUTF8(value + start, length)) return;
  const std::string_view text(value + start, static_cast<size_t>(length));
  size_t from = 0;
  for (int k = 0; k < f->subOffset && from < text.size(); ++k) from = utils::utf8::NextChar(text, from);
  size_t to = text.size();
  if (f->subLengthGiven > 0) {
    to = from;
    for (int k = 0; k < f->subLengthGiven && to < text.size(); ++k) to = utils::utf8::NextChar(text, to);
  }
  start += static_cast<int>(from);
  length = static_cast<int>(to - from);
  f->subLength = length;
}

void AddLiteral(fmt_ctx* f, std::vector<lste>& list, char kind, int start, int length) {
  try {
    list.push_back(lste{kind, start, length});
  } catch (const std::bad_alloc&) {
    ERROR(f, kFmtErrNoMemoryLiterals);
  }
}

void SkipCommas(fmt_ctx* f) {
  while (TokIs(f, kTokPunct, ",")) ACCEPT(f);
}

// Writes `n` spaces and advances the column. Spaces that would fill the
// output end the run with 56 before any of them is written.
void WriteSpaces(fmt_ctx* f, int n) {
  if (n <= 0) return;
  if (static_cast<long long>(f->outPos) + n >= kMaxWka) {
    ERROR(f, kFmtErrOutputFull);
    return;
  }
  SetWorkBuf(f, f->outPos + n, '\0');  // room for all of them at once
  if (f->outPos + n < f->space->outCap) {
    std::memset(f->space->out + f->outPos, ' ', static_cast<size_t>(n));
    f->outPos += n;
  } else {
    for (int i = 0; i < n; ++i) PutByte(f, ' ');
  }
  f->column += n;
}

// Writes one byte of field or literal text: advances the column; a space
// marks the place where the line may be broken.
void WriteTextByte(fmt_ctx* f, char c) {
  PutByte(f, c);
  if (c == ' ') f->breakPos = f->outPos - 1;
  ++f->column;
}

bool IsKindVG(char kind) { return kind == 'V' || kind == 'G'; }

// Writes the occurrence whose value part is value[start, start + length).
void WriteOccurrence(fmt_ctx* f, const RecordView& view, const char* value, int start, int length) {
  if (f->column > f->lineWidth) NEWLIN(f);

  if (f->occCounter == 1) PROCLIT(f, f->prefixLits, 0);

  f->curIndentFirst = f->indentFirst;
  f->curIndentNext = f->indentNext;
  if (f->column == 1 && f->indentFirst > 0) {
    WriteSpaces(f, f->indentFirst);
    f->breakPos = f->outPos - 1;
    f->firstLine = false;
  } else {
    f->breakPos = 0;
    f->firstLine = true;
  }
  f->lineStart = f->outPos;
  f->indentContinues = true;
  f->suffixPending = true;

  PROCLIT(f, f->prefixLits, 1);

  if (f->suffixLits.empty()) {
    f->suffixPending = false;
  } else {
    int next = NextOccurrence(view, f->fieldTag, f->fieldIndex + 1);
    f->nextOccExists = next != 0;
    const bool lone = f->suffixLits.size() == 1;
    if (next) {
      if (lone && f->suffixLits[0].kind == '"') f->suffixPending = false;
    } else {
      f->fieldIndex = view.count;
      if (lone && f->suffixLits[0].kind == '+') f->suffixPending = false;
    }
  }

  const char* savedData = f->fieldData;
  f->fieldData = value;
  REPLACEFLDS(f, start, start + length - 1, true);
  f->fieldData = savedData;

  if (f->suffixPending) {
    f->suffixPending = false;
    PROCLIT(f, f->suffixLits, 2);
  } else if (f->mode == 'D') {
    PUNCTUATE(f);
  }
  f->lineStart = f->outPos;
}

void MoveValues(fmt_ctx* f, const RecordView& view) {
  for (;;) {
    int idx = NextOccurrence(view, f->fieldTag, f->fieldIndex + 1);
    if (!idx) return;
    f->fieldIndex = idx;
    ++f->occCounter;
    if (f->repeatIndex > 0) {
      if (f->occCounter < f->repeatIndex) continue;
      f->occFound = true;
    }
    int tag = 0, len = 0;
    const char* value = view.Field(idx, tag, len);
    int start = 0, partLength = 0;
    SelectPart(f, value, len, f->subfieldCode, start, partLength);
    ApplyOffsetLength(f, value, start, partLength);
    if (partLength > 0) WriteOccurrence(f, view, value, start, partLength);
    if (f->repeatIndex > 0) return;
  }
}

// D and N look at one occurrence and write only their prefix.
void MoveDummy(fmt_ctx* f, const RecordView& view) {
  const int wanted = f->repeatIndex > 0 ? f->repeatIndex : 1;
  int idx = 0;
  bool any = false;
  for (int i = NextOccurrence(view, f->fieldTag, 1); i; i = NextOccurrence(view, f->fieldTag, i + 1)) {
    any = true;
    ++f->occCounter;
    if (f->occCounter == wanted) {
      idx = i;
      break;
    }
  }
  if (!idx) {
    if (f->fieldKind == 'N' && !any) PROCLIT(f, f->prefixLits, 0);
    return;
  }
  f->fieldIndex = idx;
  if (f->repeatIndex > 0) f->occFound = true;
  int tag = 0, len = 0;
  const char* value = view.Field(idx, tag, len);
  int start = 0, partLength = 0;
  SelectPart(f, value, len, f->subfieldCode, start, partLength);
  const bool write = f->fieldKind == 'D' ? partLength > 0 : partLength == 0;
  if (!write) return;
  if (f->occCounter == 1) PROCLIT(f, f->prefixLits, 0);
  PROCLIT(f, f->prefixLits, 1);
}

// Replaces out[from, to) by `text`, moving outPos by the change in length.
void ReplaceSpan(fmt_ctx* f, int from, int to, const std::string& text) {
  const int oldLength = to - from;
  const int newLength = static_cast<int>(text.size());
  if (newLength > oldLength) SetWorkBuf(f, from + newLength, '\0');  // make room
  if (from + newLength >= f->space->outCap) return;                  // could not grow
  std::memcpy(f->space->out + from, text.data(), static_cast<size_t>(newLength));
  f->outPos = from + newLength;
  f->column += newLength - oldLength;
}

}  // namespace

void FIELD_FMT(fmt_ctx* f) {
  // The selector state of an enclosing element is kept aside and restored.
  std::vector<lste> outerPrefix, outerSuffix;
  outerPrefix.swap(f->prefixLits);
  outerSuffix.swap(f->suffixLits);
  // The lists reuse the storage of the previous element.
  f->prefixLits.swap(f->sparePrefix);
  f->suffixLits.swap(f->spareSuffix);
  f->prefixLits.clear();
  f->suffixLits.clear();
  const int sIndentFirst = f->indentFirst, sIndentNext = f->indentNext;
  const int sOffset = f->subOffset, sLength = f->subLength, sLengthGiven = f->subLengthGiven;
  const char sCode = f->subfieldCode, sKind = f->fieldKind;
  const int sTag = f->fieldTag;
  const bool sNextOcc = f->nextOccExists;
  f->indentFirst = f->indentNext = 0;
  f->subOffset = f->subLength = f->subLengthGiven = 0;
  f->subfieldCode = ' ';

  if (f->tokCode == kTokCondLit) {
    while (f->tokCode == kTokCondLit || f->tokCode == kTokMode || f->tokCode == kTokSpacing ||
           f->tokCode == kTokEscape) {
      AddLiteral(f, f->prefixLits, f->tokText[0], f->tokValue, f->tokLength);
      ACCEPT(f);
      SkipCommas(f);
    }
  }
  if (f->tokCode == kTokRepLit) {
    AddLiteral(f, f->prefixLits, '|', f->tokValue, f->tokLength);
    ACCEPT(f);
    if (TokIs(f, kTokPunct, "+")) {
      if (!f->prefixLits.empty()) f->prefixLits.back().kind = '+';
      ACCEPT(f);
    }
    SkipCommas(f);
  }

  if (f->tokCode == kTokField || f->tokCode == kTokDummy || f->tokCode == kTokGlobal) {
    f->fieldTag = f->tokValue;
    f->fieldKind = f->tokText[0];
    ACCEPT(f);
    if (f->tokCode == kTokSubfield) {
      f->subfieldCode = f->tokText[1] ? f->tokText[1] : ' ';
      ACCEPT(f);
    }
    if (IsKindVG(f->fieldKind)) {
      if (TokIs(f, kTokPunct, "*")) {
        f->subOffset = static_cast<int>(CONVERT(f) & 0x7FFFFFFF);
        ACCEPT(f);
      }
      if (TokIs(f, kTokPunct, ".")) {
        f->subLengthGiven = static_cast<int>(CONVERT(f) & 0x7FFFFFFF);
        f->subLength = f->subLengthGiven;
        ACCEPT(f);
      }
      if (TokIs(f, kTokPunct, "(")) GETIND(f, f->indentFirst, f->indentNext);
      if (TokIs(f, kTokPunct, "+")) {
        ACCEPT(f);
        if (f->tokCode == kTokRepLit) {
          AddLiteral(f, f->suffixLits, '+', f->tokValue, f->tokLength);
          ACCEPT(f);
        } else {
          ERROR(f, kFmtErrPlusWithoutLiteral);
        }
      } else if (f->tokCode == kTokRepLit) {
        AddLiteral(f, f->suffixLits, '|', f->tokValue, f->tokLength);
        ACCEPT(f);
      }
      if (f->tokCode == kTokCondLit) {
        AddLiteral(f, f->suffixLits, '"', f->tokValue, f->tokLength);
        ACCEPT(f);
      }
    }
    MOVEFLD(f);
  }

  f->sparePrefix.swap(f->prefixLits);
  f->spareSuffix.swap(f->suffixLits);
  f->prefixLits.swap(outerPrefix);
  f->suffixLits.swap(outerSuffix);
  f->indentFirst = sIndentFirst;
  f->indentNext = sIndentNext;
  f->subOffset = sOffset;
  f->subLength = sLength;
  f->subLengthGiven = sLengthGiven;
  f->subfieldCode = sCode;
  f->fieldKind = sKind;
  f->fieldTag = sTag;
  f->nextOccExists = sNextOcc;
}

void GETIND(fmt_ctx* f, int& first, int& next) {
  if (!TokIs(f, kTokPunct, "(")) return;
  unsigned int n1 = CONVERT(f);
  unsigned int n2 = 0;
  if (f->ch == ',') n2 = CONVERT(f);
  first = n1 >= static_cast<unsigned int>(f->lineWidth) ? 0 : static_cast<int>(n1);
  next = n2 >= static_cast<unsigned int>(f->lineWidth) ? 0 : static_cast<int>(n2);
  if (f->ch == ')') {
    GETNEXT(f);
  } else {
    ERROR(f, kFmtErrNoCloseParen);
  }
  ACCEPT(f);
}

void MOVEFLD(fmt_ctx* f) {
  const int sBreak = f->breakPos, sLineStart = f->lineStart;
  const int sCurFirst = f->curIndentFirst, sCurNext = f->curIndentNext;
  const int sFieldIndex = f->fieldIndex, sOccCounter = f->occCounter;
  const bool sFirstLine = f->firstLine, sContinues = f->indentContinues, sPending = f->suffixPending;
  const int sSavedCount = f->savedFieldCount;
  f->savedFieldCount = f->fieldCount;
  f->lineStart = f->outPos;
  f->breakPos = 0;
  f->curIndentFirst = f->curIndentNext = 0;
  f->fieldIndex = 0;
  f->occCounter = 0;
  f->firstLine = f->indentContinues = f->suffixPending = false;

  const RecordView view = ViewFor(f, f->fieldKind);
  f->fieldCount = view.count;
  if (IsKindVG(f->fieldKind)) {
    MoveValues(f, view);
  } else {
    MoveDummy(f, view);
  }

  f->fieldCount = f->savedFieldCount;
  f->savedFieldCount = sSavedCount;
  f->breakPos = sBreak;
  f->lineStart = sLineStart;
  f->curIndentFirst = sCurFirst;
  f->curIndentNext = sCurNext;
  f->fieldIndex = sFieldIndex;
  f->occCounter = sOccCounter;
  f->firstLine = sFirstLine;
  f->indentContinues = sContinues;
  f->suffixPending = sPending;
}

void PROCLIT(fmt_ctx* f, const std::vector<lste>& list, int type) {
  for (const lste& e : list) {
    if (type == 0) {
      switch (e.kind) {
        case '"': PUTLIT(f, e); break;
        case '!': DOESC(f, e.start, e.length); break;
        case '%': DELBL(f); break;
        case '/':
          if (f->column != 1) NEWLIN(f);
          break;
        case '#': NEWLIN(f); break;
        case 'C': DOTAB(f, e.start); break;
        case 'X': DOSPA(f, e.start); break;
        case 'M': MODE_PROC(f, static_cast<char>(e.start), static_cast<char>(e.length)); break;
        default: break;
      }
    } else if (type == 1) {
      if (e.kind == '|' || (e.kind == '+' && f->occCounter > 1)) PUTLIT(f, e);
    } else {
      if (e.kind == '|' || (e.kind == '+' && f->nextOccExists) || (e.kind == '"' && !f->nextOccExists)) {
        PUTLIT(f, e);
      }
    }
  }
}

void PUTLIT(fmt_ctx* f, const lste& lit) {
  for (int i = 0; i < lit.length; ++i) {
    WriteTextByte(f, f->fmtText[lit.start + i]);
    CHKEOL(f);
  }
  if (!f->suffixPending) f->indentContinues = false;
}

namespace {

// The bytes from i on (up to last) that can be written as they stand, all
// at once: none of them means anything to the field's text (outside proof
// mode: no '^', '<', '=' or '>'), and the line and the output have room for
// all of them, so that no line is broken inside them. 0 when there are none.
int PlainRun(const fmt_ctx* f, const char* d, int i, int last) {
  int j = i;
  if (f->mode == 'P') {
    j = last + 1;
  } else {
    while (j <= last && d[j] != '^' && d[j] != '<' && d[j] != '=' && d[j] != '>') ++j;
  }
  const int room = std::min({f->lineWidth - f->column, f->space->outCap - f->outPos, kMaxWka - f->outPos});
  return std::max(0, std::min(j - i, room));
}

}  // namespace

void REPLACEFLDS(fmt_ctx* f, int first, int last, bool fieldValue) {
  const char* d = f->fieldData;
  bool written = false;  // something of this text has been written
  bool inGroup = false;  // inside <...>
  for (int i = first; i <= last;) {
    if (const int n = PlainRun(f, d, i, last); n > 1) {
      // As WriteTextByte would write them one by one: the last space becomes
      // the place to break the line at.
      char* out = f->space->out + f->outPos;
      std::memcpy(out, d + i, static_cast<size_t>(n));
      for (int k = n - 1; k >= 0; --k)
        if (out[k] == ' ') {
          f->breakPos = f->outPos + k;
          break;
        }
      f->outPos += n;
      f->column += n;
      written = true;
      i += n;
      if (fieldValue && i == last + 1 && !f->suffixPending && f->mode != 'D') f->indentContinues = false;
      continue;
    }
    const char c = d[i];
    if (f->mode != 'P') {
      if (c == '^') {
        if (i == last) {
          if (written) REPLACESFD(f, i, last);
          ++i;
          continue;
        }
        const unsigned char code = static_cast<unsigned char>(CHRUC(f, d[i + 1]));
        if (!(fieldValue && code >= 0x80)) {
          if (written) REPLACESFD(f, i, last);
          i += 2;
          continue;
        }
      } else if (c == '<') {
        inGroup = true;
        ++i;
        continue;
      } else if (c == '=' && inGroup) {
        while (i <= last && d[i] != '>') ++i;
        ++i;  // the '>' goes too
        inGroup = false;
        continue;
      } else if (c == '>') {
        if (i < last && d[i + 1] == '<') {
          for (const char* p = "; "; *p; ++p) WriteTextByte(f, *p);
          i += 2;
          inGroup = true;
        } else {
          ++i;
          inGroup = false;
        }
        continue;
      }
    }
    WriteTextByte(f, c);
    written = true;
    if (fieldValue && i == last && !f->suffixPending && f->mode != 'D') f->indentContinues = false;
    CHKEOL(f);
    ++i;
  }
}

void REPLACESFD(fmt_ctx* f, int index, int last) {
  int entry = 10;
  if (index < last) {
    const char code = CHRUC(f, f->fieldData[index + 1]);
    const char* hit = code ? std::strchr(f->sfCodes, code) : nullptr;
    if (hit) entry = static_cast<int>(hit - f->sfCodes);
  }
  const char* p = f->sfPunct + entry * 3;
  const int n = p[0] - '0';
  for (int k = 1; k <= n; ++k) {
    PutByte(f, p[k]);
    ++f->column;
    if (p[k] == ' ' && f->column <= f->lineWidth) f->breakPos = f->outPos - 1;
  }
}

void PUNCTUATE(fmt_ctx* f) {
  f->indentContinues = false;
  if (f->outPos > 0) {
    const char last = f->space->out[f->outPos - 1];
    if (!std::strchr(" !,.:;?", last) || last == 0) {
      WriteTextByte(f, '.');
      CHKEOL(f);
    }
  }
  if (f->column > 1) {
    for (int k = 0; k < 2 && f->column <= f->lineWidth; ++k) WriteTextByte(f, ' ');
  }
}

void BreakLines(fmt_ctx* f) {
  while (f->column > f->lineWidth) {
    const int before = f->column;
    int indent = 0;
    char* out = f->space->out;
    if (f->breakPos > 0) {
      out[f->breakPos] = 13;
      f->firstLine = false;
      f->column = f->outPos - f->breakPos;
      f->lineStart = f->breakPos + 1;
      indent = f->curIndentNext;
    } else if (f->lineStart <= 0 || f->lineStart > f->outPos) {
      // Nothing before this piece to break at: the line goes on.
      f->column = f->outPos - (f->lineStart > f->outPos ? 0 : f->lineStart) + 1;
      break;
    } else {
      SetWorkBuf(f, f->outPos, '\0');  // room for one more byte
      out = f->space->out;
      if (f->outPos >= f->space->outCap) break;
      std::memmove(out + f->lineStart + 1, out + f->lineStart, static_cast<size_t>(f->outPos - f->lineStart));
      out[f->lineStart] = 13;
      ++f->outPos;
      f->column = f->outPos - f->lineStart;
      ++f->lineStart;
      indent = f->firstLine ? f->curIndentFirst : f->curIndentNext;
      f->firstLine = false;
    }
    f->breakPos = 0;
    if (indent > 0 && (f->outPos > f->lineStart || f->indentContinues) &&
        static_cast<long long>(f->outPos) + indent >= kMaxWka) {
      ERROR(f, kFmtErrOutputFull);  // no room for the indentation of the new line
    } else if (indent > 0 && (f->outPos > f->lineStart || f->indentContinues)) {
      SetWorkBuf(f, f->outPos + indent, '\0');
      out = f->space->out;
      if (f->outPos + indent < f->space->outCap) {
        std::memmove(out + f->lineStart + indent, out + f->lineStart,
                     static_cast<size_t>(f->outPos - f->lineStart));
        std::memset(out + f->lineStart, ' ', static_cast<size_t>(indent));
        f->outPos += indent;
        f->column += indent;
      }
    }
    if (f->column >= before) break;
  }
}

void NEWLIN(fmt_ctx* f) {
  PutByte(f, 13);
  f->column = 1;
}

void DOSPA(fmt_ctx* f, int n) {
  if (n <= 0) return;
  if (static_cast<long long>(f->column) + n > f->lineWidth) {
    NEWLIN(f);
    return;
  }
  WriteSpaces(f, n);
}

void DOTAB(fmt_ctx* f, int n) {
  if (n > f->lineWidth) n = 1;
  if (f->column <= n) {
    DOSPA(f, n - f->column);
  } else {
    NEWLIN(f);
    DOSPA(f, n - 1);
  }
}

void DELBL(fmt_ctx* f) {
  while (f->outPos > 0 && f->space->out[f->outPos - 1] == 13) --f->outPos;
  f->column = f->lineWidth + 1;
}

void DOESC(fmt_ctx* f, int start, int length) {
  PutByte(f, 27);
  for (int i = 0; i < length; ++i) PutByte(f, f->fmtText[start + i]);
  PutByte(f, '\0');
}

void CHACASE(fmt_ctx* f) {
  if (f->caseMode != 'U' || f->caseStart >= f->outPos || f->caseStart < 0) return;
  // Upper case character by character. ASCII by the ASCII rule; a
  // well-formed 2- or 3-byte character through the Unicode table; any other
  // byte (a stray byte, a 4-byte sequence, the NUL of an escape) stays as it
  // is. The span is rebuilt at the new length when a character's upper case
  // is longer or shorter in UTF-8.
  const char* src = f->space->out + f->caseStart;
  const int length = f->outPos - f->caseStart;
  std::string upper;
  upper.reserve(static_cast<size_t>(length) + 8);
  for (int i = 0; i < length;) {
    const unsigned char b = static_cast<unsigned char>(src[i]);
    if (b < 0x80) {
      upper.push_back((b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    int used = 0;
    wchar_t c = utils::TextUtil::ReadCharUTF8(src + i, length - i, used);
    if (used < 2) {
      upper.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char buf[4];
    int n = utils::TextUtil::ConvertCharToUTF8(utils::StringUtils::ToUpper(c), buf);
    upper.append(buf, static_cast<size_t>(n));
    i += used;
  }
  if (static_cast<int>(upper.size()) == length) {
    std::memcpy(f->space->out + f->caseStart, upper.data(), upper.size());
  } else {
    ReplaceSpan(f, f->caseStart, f->outPos, upper);
  }
}

void MODE_PROC(fmt_ctx* f, char mode, char caseLetter) {
  CHACASE(f);
  f->mode = mode;
  f->caseMode = caseLetter;
  f->caseStart = f->outPos;
}

void SPACING_PROC(fmt_ctx* f) {
  if (f->tokCode == kTokEscape) {
    DOESC(f, f->tokValue, f->tokLength);
  } else {
    switch (f->tokText[0]) {
      case '#': NEWLIN(f); break;
      case '/':
        if (f->column != 1) NEWLIN(f);
        break;
      case '%': DELBL(f); break;
      case 'C': DOTAB(f, f->tokValue); break;
      case 'X': DOSPA(f, f->tokValue); break;
      default: break;
    }
  }
  ACCEPT(f);
}

void ULIT(fmt_ctx* f) {
  int length = f->tokLength < f->lineWidth ? f->tokLength : f->lineWidth;
  if (static_cast<long long>(f->column) - 1 + length > f->lineWidth) NEWLIN(f);
  // Room for the whole literal at once, then a plain copy.
  if (length > 0) SetWorkBuf(f, f->outPos + length, '\0');
  for (int i = 0; i < length; ++i) PutByte(f, f->fmtText[f->tokValue + i]);
  f->column += length;
  ACCEPT(f);
}

void MFN_PROC(fmt_ctx* f) {
  int n = f->tokValue;
  if (n <= 0 || n > 10) n = 10;
  if (f->lineWidth < n) n = f->lineWidth;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*d", n, kavro_32::Kavromfn(f->space, f->shelf));
  for (int i = 0; i < n; ++i) PutByte(f, buf[i] == ' ' ? '0' : buf[i]);
  f->column += n;
  ACCEPT(f);
}

void PAGECTL(fmt_ctx* f) {
  PutByte(f, f->tokText[1] == 'P' ? 12 : 11);
  PutByte(f, static_cast<char>(f->tokValue & 0xFF));
  ACCEPT(f);
}

}  // namespace fmt_64
