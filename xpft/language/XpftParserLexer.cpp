/*
 * Splits XPFT source text into symbols, one per getsymbol call. Begin stores the text and loads
 * its first character; getsymbol then skips blanks and comments, puts the symbol code in sym_ and
 * its value in literal_, word_, ident_, subfield_, intValue_ or longValue_. The readers share ch_,
 * the current character, and pos_, which already points past it, so src_[pos_] is a look ahead. A
 * reader must stop with ch_ on the first character it did not use. identMode_ and intMode_ change
 * how the same text is split, so they must be set before the symbol is read.
 */
#include <limits>

#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "XpftParser.h"

namespace xpft {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c, bool withBang) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '$' || c == '-' || c == '_' || (withBang && c == '!');
}
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The longest keyword found by letters, REGREPLACE, has ten. An eleventh letter is left for the
// next symbol, so a longer keyword needs a larger limit.
constexpr int kMaxWordLetters = 10;
// Further characters are read but dropped, so identifiers alike in their first 30 characters come
// out equal.
constexpr int kMaxIdentifier = 30;
// Indexes start at 0, so the error comes with the 32nd character; a point, an exponent letter and
// its sign count too.
constexpr int kMaxNumberIndex = 30;

}  // namespace

XpftParser::XpftParser() {
  charTable_[static_cast<int>('[')] = kSymLBracket;
  charTable_[static_cast<int>(']')] = kSymRBracket;
  charTable_[static_cast<int>(',')] = kSymComma;
  charTable_[static_cast<int>('/')] = kSymSlash;
  charTable_[static_cast<int>('.')] = kSymDot;
  charTable_[static_cast<int>('#')] = kSymHash;
  charTable_[static_cast<int>('%')] = kSymPercent;
  charTable_[static_cast<int>('^')] = kSymCaret;
  charTable_[static_cast<int>('+')] = kSymPlus;
  charTable_[static_cast<int>(':')] = kSymColon;
  charTable_[static_cast<int>(';')] = kSymSemicolon;
  charTable_[static_cast<int>('@')] = kSymAt;
  charTable_[static_cast<int>('=')] = kSymEq;
  charTable_[static_cast<int>(' ')] = kSymBlank;
  charTable_[static_cast<int>('(')] = kSymLParen;
  charTable_[static_cast<int>(')')] = kSymRParen;
  charTable_[static_cast<int>('*')] = kSymStar;
  charTable_[static_cast<int>('-')] = kSymMinus;
}

void XpftParser::Begin(const std::string& name, const std::string& text) {
  name_ = name;
  src_ = text;
  description_ = fmt_descr();
  // No search for a text block's end has failed yet. A position kept from an earlier text would
  // hide blocks in this one.
  noTextEndFrom_ = UINT64_MAX;
  initialize();
}

void XpftParser::initialize() {
  errorCode_ = 0;
  errorDescription_.clear();
  pos_ = symStart_ = line_ = col_ = symLine_ = symCol_ = 0;
  ch_ = ' ';
  get_ch();
}

void XpftParser::append(std::string& text, char c) {
  if (text.size() == text.capacity()) text.reserve(text.capacity() + 255);
  text.push_back(c);
}

// At the end ch_ becomes 0 and pos_ stays put, so further calls are harmless and loops can test
// for 0. In compat_ mode the default call also jumps over line ends, which lets a word or number
// run on into the next line; literals and comments pass false to see them.
void XpftParser::get_ch(bool skipLineEnds) {
  if (pos_ >= src_.size()) {
    ch_ = 0;
    return;
  }
  ch_ = src_[pos_];
  if (ch_ == 0) return;  // a NUL byte ends the text
  ++pos_;
  const unsigned char u = static_cast<unsigned char>(ch_);
  if (u >= 0x20) {
    ++col_;
    return;
  }
  if (ch_ == '\r') {
    ++line_;
    col_ = 0;
  } else if (ch_ == '\n') {
    // A CR LF pair counts as one line, already counted at the CR.
    if (!(pos_ >= 2 && src_[pos_ - 2] == '\r')) ++line_;
    col_ = 0;
  }
  if (compat_) {
    if (skipLineEnds) {
      while (ch_ == '\r' || ch_ == '\n') get_ch(false);
    }
  } else if (u == 0x1A) {
    ch_ = ' ';
  }
}

void XpftParser::ignore_space() {
  while (ch_ == ' ' || ch_ == '\t' || ch_ == '\r' || ch_ == '\n') get_ch(false);
}

// Returns false when the '/' opens no comment. That slash is then already consumed and ch_ is the
// character after it, so the caller must not read on before returning kSymSlash.
bool XpftParser::ignore_comments(bool skipBlanks) {
  if (comments_) commentText_.clear();
  while (ch_ == '/') {
    sym_ = kSymSlash;
    get_ch(false);
    if (ch_ != '*') return false;
    if (comments_ && !commentText_.empty()) append(commentText_, '\n');
    get_ch(false);
    if (compat_) {
      // To the end of the line.
      while (ch_ != 0 && ch_ != '\r' && ch_ != '\n') {
        if (comments_) append(commentText_, ch_);
        get_ch(false);
      }
      while (ch_ == '\r' || ch_ == '\n') get_ch(false);
      // Between symbols, blanks must go too, or an indented comment on the next line would be
      // missed. ReadWord and ReadName pass false, so a blank after the comment still ends their
      // word.
      if (skipBlanks) ignore_space();
    } else {
      // No end marker in this mode: the rest of the text is the comment.
      while (ch_ != 0) {
        if (comments_) append(commentText_, ch_);
        get_ch(false);
      }
      error(-1, COMMENT_END_EXPECTED);
    }
  }
  return true;
}

void XpftParser::TakeSymbolStart() {
  // pos_ is one past ch_, except at the end, where no character was consumed.
  symStart_ = ch_ == 0 ? std::min<uint64_t>(pos_, src_.size()) : pos_ - 1;
  symLine_ = line_;
  symCol_ = col_;
}

void XpftParser::UnexpectedCharacter(int code) {
  const unsigned char u = static_cast<unsigned char>(ch_);
  error(code, std::string(UNEXPECTED_CHARACTER) + ch_ + ASCII_CODE + std::to_string(u));
}

void XpftParser::getsymbol() {
  for (;;) {
    sym_ = kSymNone;
    intValue_ = 0;
    literal_.clear();
    word_.clear();
    ignore_space();
    // Taken before the comments so that a lone slash, consumed by ignore_comments, gets its own
    // position; taken again below so that other symbols start after the comment.
    TakeSymbolStart();
    if (static_cast<unsigned char>(ch_) >= 0x80) {
      UnexpectedCharacter(3);
      return;
    }
    if (!ignore_comments(true)) {
      sym_ = kSymSlash;
      return;
    }
    TakeSymbolStart();
    const unsigned char u = static_cast<unsigned char>(ch_);
    const int entry = u < 128 ? charTable_[u] : 0;
    // Tested before identifier mode, so ':' and ':=' are recognised there as well. Other
    // characters that start no identifier give kSymNone in that mode and are not consumed.
    if (entry == kSymColon) {
      sym_ = kSymColon;
      get_ch();
      const unsigned char n = static_cast<unsigned char>(ch_);
      if (n < 128 && charTable_[n] == kSymEq) {
        get_ch();
        sym_ = kSymAssign;
      }
      return;
    }
    if (identMode_) {
      ident_.clear();
      int count = 0;
      while (IsAsciiLetter(ch_) || IsDigit(ch_) || ch_ == '_') {
        if (count < kMaxIdentifier) append(ident_, ch_);
        ++count;
        get_ch();
      }
      if (count > 0) sym_ = kSymIdent;
      return;
    }
    if (ch_ == '&') {
      ReadName(kSymFuncName);
      return;
    }
    if (ch_ == '@') {
      ReadName(kSymFmtName);
      return;
    }
    if (ch_ == '\x1C') {
      ReadName(kSymFmtNameDelimited);
      return;
    }
    if (IsAsciiLetter(ch_)) {
      ReadWord();
      return;
    }
    // ident_ receives the digits as written, which keeps the value of numbers too large for
    // intValue_.
    const int number = intMode_ ? analyze_short_int(ident_) : analyze_number(ident_);
    if (number == kSymInt || number == kSymBigInt || number == kSymReal) {
      sym_ = number;
      return;
    }
    switch (ch_) {
      case '\'':
      case '`':
        str_read(ch_);
        sym_ = kSymUncondLit;
        return;
      case '"':
        str_read('"');
        sym_ = kSymCondLit;
        return;
      case '!':
        if (compat_ && symStart_ == 0) {
          // A leading '!' marks a text in UTF-8: read the symbol after it.
          get_ch();
          continue;
        }
        get_ch();
        // The character after '!' is the delimiter, whatever it is: !aXYZa gives the literal XYZ.
        str_read(ch_);
        sym_ = kSymEscLit;
        return;
      case '<':
        get_ch();
        if (ch_ == '=') {
          get_ch();
          sym_ = kSymLtEq;
        } else if (ch_ == '>') {
          get_ch();
          sym_ = kSymNotEq;
        } else if ((ch_ == 'T' || ch_ == 't') && ReadTextBlock()) {
          sym_ = kSymTextBlock;
        } else {
          sym_ = kSymLt;
        }
        return;
      case '>':
        get_ch();
        if (ch_ == '=') {
          get_ch();
          sym_ = kSymGtEq;
        } else {
          sym_ = kSymGt;
        }
        return;
      case 0:
        sym_ = kSymEnd;
        return;
      case '|':
        str_read('|');
        sym_ = kSymRepLit;
        return;
      case '^':
        get_ch();
        subfield_ = ch_;
        get_ch();
        sym_ = kSymSubfield;
        return;
      default:
        if (entry != 0) {
          sym_ = entry;
          get_ch();
        } else {
          UnexpectedCharacter(3);
        }
        return;
    }
  }
}

void XpftParser::ReadWord() {
  word_.clear();
  int letters = 0;
  for (;;) {
    while (letters < kMaxWordLetters && IsAsciiLetter(ch_)) {
      append(word_, Upper(ch_));
      ++letters;
      get_ch();
    }
    // A comment directly after a letter continues the word.
    if (ch_ == '/' && pos_ < src_.size() && src_[pos_] == '*') {
      ignore_comments(false);
      continue;
    }
    break;
  }
  // Only the letter is consumed: E12 gives kSymNumVar now and the number 12 as the next symbol.
  if (letters == 1 && (word_ == "E" || word_ == "S") && IsDigit(ch_)) {
    sym_ = word_ == "E" ? kSymNumVar : kSymStrVar;
    return;
  }
  // Letters alone are collected above, so the 5 has to be matched here and the table search cannot
  // find these two.
  if ((word_ == "MD" || word_ == "FILEMD") && ch_ == '5') {
    get_ch();
    sym_ = word_ == "MD" ? kSymMD5 : kSymFILEMD5;
    return;
  }
  for (int slot = 1; slot < kKeywordSlots; ++slot) {
    if (kKeywordTable[slot] && word_ == kKeywordTable[slot]) {
      sym_ = slot;
      return;
    }
  }
  error(2, UNEXPECTED_TOKEN + word_);
}

// The name keeps its case and gets '&' or '@' in front, '@' also for the delimited form. sym_ is
// set last, so it stays kSymNone after an error.
void XpftParser::ReadName(int symbol) {
  const bool withBang = symbol != kSymFuncName;
  get_ch();
  if (!IsNameChar(ch_, withBang)) {
    error(2, withBang ? FMT_NAME_CHAR_EXPECTED : FUNC_NAME_CHAR_EXPECTED);
    return;
  }
  word_ = symbol == kSymFuncName ? "&" : "@";
  for (;;) {
    while (IsNameChar(ch_, withBang)) {
      append(word_, ch_);
      get_ch();
    }
    if (ch_ == '/' && pos_ < src_.size() && src_[pos_] == '*') {
      ignore_comments(false);
      continue;
    }
    break;
  }
  if (symbol == kSymFmtNameDelimited) {
    if (ch_ != '\x1D') {
      UnexpectedCharacter(2);
      return;
    }
    get_ch();
  }
  sym_ = symbol;
}

int XpftParser::next_digit(int index) {
  if (index > kMaxNumberIndex) error(6000, DIGIT_OVERSIZE);
  return index;
}

// Reads a number in normal mode. A point or an exponent letter makes it kSymReal, even with no
// digits after it. 3000000000 exceeds 2147483647 and gives kSymBigInt, with the value in
// longValue_ and intValue_ left at 0; beyond 64 bits longValue_ is 0 too.
int XpftParser::analyze_number(std::string& text) {
  text.clear();
  if (!IsDigit(ch_) && ch_ != '.') return kSymNone;
  int index = 0;
  auto add = [&]() {
    next_digit(index++);
    append(text, ch_);
    get_ch();
  };
  bool digits = false;
  bool real = false;
  while (IsDigit(ch_)) {
    add();
    digits = true;
  }
  if (ch_ == '.') {
    add();
    real = true;
    while (IsDigit(ch_)) add();
  }
  if ((real || digits) && (ch_ == 'E' || ch_ == 'e')) {
    add();
    real = true;
    if (ch_ == '+' || ch_ == '-') add();
    while (IsDigit(ch_)) add();
  }
  if (real) return kSymReal;
  bool ok = false;
  const int64_t v = utils::TextUtil::Int64ParseExact(text.c_str(), ok);
  longValue_ = ok ? v : 0;
  // Digits beyond even 64 bits are too large as well.
  if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return kSymBigInt;
  intValue_ = static_cast<int32_t>(v);
  return kSymInt;
}

// Takes digits only, so 5.3 splits into 5, kSymDot and 3. A value beyond 32 bits raises an error
// but still returns kSymInt, with intValue_ left at 0.
int XpftParser::analyze_short_int(std::string& text) {
  text.clear();
  if (!IsDigit(ch_)) return kSymNone;
  int index = 0;
  while (IsDigit(ch_)) {
    next_digit(index++);
    append(text, ch_);
    get_ch();
  }
  bool ok = false;
  const int64_t v = utils::TextUtil::Int64ParseExact(text.c_str(), ok);
  longValue_ = ok ? v : 0;
  if (!ok || v > std::numeric_limits<int32_t>::max()) {
    error(7000, INT32_OVERFLOW + (ok ? std::to_string(v) : text));
  } else {
    intValue_ = static_cast<int32_t>(v);
  }
  return kSymInt;
}

// On success the symbol after the number has been read as well, also in integer mode; on failure
// sym_ keeps the symbol that was no number.
bool XpftParser::try_parse_int_number(int& value) {
  const bool saved = intMode_;
  intMode_ = true;
  getsymbol();
  bool ok = false;
  if (sym_ == kSymInt) {
    value = intValue_;
    getsymbol();
    ok = true;
  } else {
    value = 0;
  }
  intMode_ = saved;
  return ok;
}

int XpftParser::parse_int_number() {
  int value = 0;
  if (!try_parse_int_number(value)) error(8, NUMBER_EXPECTED);
  return value;
}

void XpftParser::function_end() {
  const bool saved = intMode_;
  intMode_ = true;
  getsymbol();
  intMode_ = saved;
}

// Expects ch_ on the opening delimiter. Line ends are dropped unless crlf_ is set, and an unclosed
// literal runs to the end of the text.
void XpftParser::str_read(char delimiter) {
  get_ch(false);
  while (ch_ != delimiter && ch_ != 0) {
    if ((ch_ != '\r' && ch_ != '\n') || crlf_) append(literal_, ch_);
    get_ch(false);
  }
  get_ch();
}

bool XpftParser::str_read(const std::string& marker) {
  literal_.clear();
  while (ch_ != 0) {
    // Checked before the next character is added, so on success ch_ is already the one after the
    // marker. The check below the loop covers a marker that ends the text.
    if (utils::StringUtils::EndsWithNoCase(literal_, marker)) {
      literal_.resize(literal_.size() - marker.size());
      return true;
    }
    append(literal_, ch_);
    get_ch(false);
  }
  if (utils::StringUtils::EndsWithNoCase(literal_, marker)) {
    literal_.resize(literal_.size() - marker.size());
    return true;
  }
  return false;
}

// Called with ch_ on the T after '<'. When no complete block follows, everything moved is put
// back, so the caller can return kSymLt and the letters are read again as a word.
bool XpftParser::ReadTextBlock() {
  struct Saved {
    int sym;
    char ch;
    uint64_t pos, line, col, start, symLine, symCol;
  } saved{sym_, ch_, pos_, line_, col_, symStart_, symLine_, symCol_};
  auto restore = [&]() {
    sym_ = saved.sym;
    ch_ = saved.ch;
    pos_ = saved.pos;
    line_ = saved.line;
    col_ = saved.col;
    symStart_ = saved.start;
    symLine_ = saved.symLine;
    symCol_ = saved.symCol;
    literal_.clear();
    return false;
  };
  // The tag: at most "text" before '>' (anything longer is no text block).
  literal_.clear();
  while (ch_ != 0 && ch_ != '>' && literal_.size() <= 4) {
    append(literal_, ch_);
    get_ch(false);
  }
  if (ch_ != '>' || literal_.size() != 4 || !utils::StringUtils::EqualsNoCase(literal_, "text")) return restore();
  get_ch(false);
  // If no end was found from an earlier start, none exists from here either. This spares a scan of
  // the remaining text for each further opening tag.
  if (pos_ >= noTextEndFrom_) return restore();
  const uint64_t contentStart = pos_;
  if (!str_read(std::string("</text>"))) {
    noTextEndFrom_ = contentStart;
    return restore();
  }
  return true;
}

std::string XpftParser::fmt_descr() const {
  if (!name_.empty()) return name_;
  if (src_.size() <= 100) return src_;
  // The first 100 characters, never splitting a UTF-8 sequence.
  size_t i = 0;
  int chars = 0;
  while (i < src_.size() && chars < 100) {
    const size_t used = utils::utf8::SequenceLength(std::string_view(src_).substr(i));
    // Stops early at a sequence of length 0 or above 3.
    if (used == 0 || used > 3) break;
    i += used;
    ++chars;
  }
  return src_.substr(0, i) + "...";
}

}  // namespace xpft
