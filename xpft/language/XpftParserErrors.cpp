/*
 * Composes the description of a parse failure and holds the message texts of the grammar. error()
 * keeps the first failure: it stores the code and joins the format name, if there is one, the
 * message, the position and a piece of the source; later calls return at once. The parser's rules
 * test errorCode_ after their sub-rules, so code 0 is reserved for "no error". A short source is
 * quoted whole. A long one is cut at the current symbol, and its tail is quoted instead when that
 * cut yields next to nothing.
 */
#include "TextUtil.h"
#include "Utf8.h"
#include "XpftParser.h"

namespace xpft {
namespace {

// Sources up to this size are shown whole in an error description; longer
// ones by an excerpt.
constexpr size_t kWholeSourceLimit = 1000;
constexpr int kExcerptChars = 30;

// Up to count characters of text from pos (a byte below 0x80, or a valid
// two- or three-byte UTF-8 sequence), ending before anything else.
std::string Excerpt(const std::string& text, size_t pos, int count) {
  // A pos at or past the end leaves the loop unentered. The return statement then clamps the start
  // to text.size(), because substr() throws when its start lies beyond the end, and the result is
  // empty.
  size_t i = pos;
  int chars = 0;
  while (i < text.size() && chars < count && text[i] != '\0') {
    const size_t used = utils::utf8::SequenceLength(std::string_view(text).substr(i));
    if (used == 0 || used > 3) break;
    i += used;
    ++chars;
  }
  return text.substr(pos < text.size() ? pos : text.size(), i - (pos < text.size() ? pos : text.size()));
}

// Goes through wide characters so that the cut falls between characters; erasing bytes from the
// front could leave half a UTF-8 sequence at the start.
std::string LastChars(const std::string& text, size_t count) {
  std::wstring chars;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), chars);
  if (chars.size() > count) chars.erase(0, chars.size() - count);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

}  // namespace

const char* const XpftParser::ASCII_CODE = " ascii code ";
const char* const XpftParser::BOOL_EXPR_EXPECTED = "boolean expression expected";
const char* const XpftParser::BOOL_FUNC_EXPECTED = "a( ), p( ) expected";
const char* const XpftParser::CASE_EXPECTED = "case expected";
const char* const XpftParser::CMD_EXPECTED = "command expected";
const char* const XpftParser::CMD_LIST_EXPECTED = "command list expected";
const char* const XpftParser::COLON_EXPECTED = ": expected";
const char* const XpftParser::COMMA_EXPECTED = "comma expected";
const char* const XpftParser::COMMENT_END_EXPECTED = "end of comment not found";
const char* const XpftParser::DATEX_ARG_EXPECTED = "DATETIME, DATEONLY or number expected";
const char* const XpftParser::DIGIT_OVERSIZE = "too much characters for number";
const char* const XpftParser::DOT_EXPECTED = "point expected";
const char* const XpftParser::ENDSELECT_EXPECTED = "endsel expected";
const char* const XpftParser::FIELD_ASSIGN_EXPECTED = ":= expected";
const char* const XpftParser::FIELD_EXPR_EXPECTED = "field expression expected";
const char* const XpftParser::FI_EXPECTED = "FI expected";
const char* const XpftParser::FMT_NAME_CHAR_EXPECTED = "letter, digit, -, _ expected";
const char* const XpftParser::FUNC_NAME_CHAR_EXPECTED = "letter, digit, -, _,! expected";
const char* const XpftParser::INT32_OVERFLOW = "number is bigger than int32: ";
const char* const XpftParser::LPAREN_EXPECTED = "( expected";
const char* const XpftParser::NESTED_FORMAT_ERROR = "Nested repeatable format not allowed";
const char* const XpftParser::NUMBER_EXPECTED = "number expected";
const char* const XpftParser::NUM_EXPR_EXPECTED = "numeric expression expected";
const char* const XpftParser::NUM_REL_OP_EXPECTED = "<, >, <>, =, >= , <= expected";
const char* const XpftParser::RBRACKET_EXPECTED = "] expected";
const char* const XpftParser::REF_EXPECTED = "-> expected";
const char* const XpftParser::REP_LIT_EXPECTED = "|..| literal expected";
const char* const XpftParser::RPAREN_EXPECTED = ") expected";
const char* const XpftParser::SEMICOLON_EXPECTED = "; expected";
const char* const XpftParser::STRING_EXPR_EXPECTED = "string expression expected";
const char* const XpftParser::STRING_OR_NUM_EXPR_EXPECTED = "string or numeric expression expected";
const char* const XpftParser::STRING_REL_OP_EXPECTED = "<, >, <>, =, >= , <=, : expected";
const char* const XpftParser::SYNTAX_ERROR = "syntax error";
const char* const XpftParser::THEN_EXPECTED = "THEN expected";
const char* const XpftParser::UNEXPECTED = "unexpected ";
const char* const XpftParser::UNEXPECTED_CHARACTER = "unexpected character ";
const char* const XpftParser::UNEXPECTED_TOKEN = "unexpected token ";
const char* const XpftParser::UPD_ARG_EXPECTED = "UPDMST, UPDIF, UPDALL or number expected";

void XpftParser::error(int code, const std::string& message) {
  if (errorCode_ != 0) return;
  errorCode_ = code;
  std::string d;
  if (!name_.empty()) {
    d = name_;
    d += ": ";
  }
  d += message;
  d += " at line ";
  // symLine_ counts from zero, so the first line is reported as 1; symCol_ is printed as it
  // stands.
  d += std::to_string(symLine_ + 1);
  d += ", column ";
  d += std::to_string(symCol_);
  // The limit is in bytes and inclusive: 1000 bytes are quoted whole, 1001 give an excerpt.
  if (src_.size() <= kWholeSourceLimit) {
    d += ", fmt source: ";
    d += src_;
  } else {
    std::string excerpt = Excerpt(src_, static_cast<size_t>(symStart_), kExcerptChars);
    // The test is on bytes. A symbol at the very end of the source, or one just before a zero
    // byte, leaves an excerpt too short to locate the error, so up to 30 closing characters are
    // shown instead.
    if (excerpt.size() <= 2) excerpt = LastChars(src_, kExcerptChars);
    d += " near ";
    d += excerpt;
  }
  errorDescription_ = d;
}

}  // namespace xpft
