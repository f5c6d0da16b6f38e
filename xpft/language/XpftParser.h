// The XPFT compiler's reader: cuts one format text into symbols (keywords,
// punctuation, literals, numbers, names) with line and column positions,
// and records the first compile error with its description. One parser
// object serves one compilation; it does no input or output and holds no
// global state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "XpftSymbol.h"

namespace xpft {

class XpftFormatter;

namespace ast {
class CommandList;
class ICommand;
class IStringCommand;
class INumeric;
class IBoolean;
class ISelect;
class NumericCommand;
class Field;
class FieldRepeat;
class SubfieldRepeat;
class SubfieldCmd;
class FieldFragment;
class FieldIndent;
class RepLiter;
}  // namespace ast

// Deepest nesting of formats, parentheses and negations a text may have;
// deeper texts are refused with error -1 rather than exhausting the stack.
constexpr int kMaxCompileNesting = 200;

class XpftParser {
 public:
  XpftParser();

  void SetKavroCompatibility(bool on) { compat_ = on; }
  void SetParseComments(bool on) { comments_ = on; }
  void SetParseCrLf(bool on) { crlf_ = on; }

  // Compiles text; null when an error was raised (see GetErrorCode) or when
  // the text holds no command.
  std::shared_ptr<XpftFormatter> format(const std::string& name, const std::string& text);

  int GetErrorCode() const { return errorCode_; }
  std::string GetErrorDescription() const { return errorDescription_; }

  // ---- Reading ----
  // Starts reading text (the format name names it in error descriptions):
  // error state and counters reset, the first character read.
  void Begin(const std::string& name, const std::string& text);
  void initialize();
  void get_ch(bool skipLineEnds);
  void get_ch() { get_ch(true); }
  void ignore_space();
  // False when a '/' was read that opens no comment (it stands read as the
  // symbol kSymSlash).
  bool ignore_comments(bool skipBlanks);
  void getsymbol();
  void str_read(char delimiter);
  bool str_read(const std::string& endMarker);
  int analyze_number(std::string& text);
  int analyze_short_int(std::string& text);
  int next_digit(int index);
  bool try_parse_int_number(int& value);
  int parse_int_number();
  void function_end();
  static void append(std::string& text, char c);
  std::string fmt_descr() const;

  // ---- Errors ----
  // Records the first error only; later calls change nothing.
  void error(int code, const std::string& message);
  void semantic_error(const std::string& message) { error(-1, message); }
  void fatal(const std::string& message) { error(-1, message); }

  // ---- State the grammar reads ----
  int Sym() const { return sym_; }
  char Ch() const { return ch_; }
  int32_t IntValue() const { return intValue_; }
  int64_t LongValue() const { return longValue_; }
  const std::string& Ident() const { return ident_; }
  const std::string& Word() const { return word_; }
  const std::string& Literal() const { return literal_; }
  char SubfieldCode() const { return subfield_; }
  uint64_t SymbolStart() const { return symStart_; }
  uint64_t SymbolLine() const { return symLine_; }
  uint64_t SymbolColumn() const { return symCol_; }
  const std::string& CommentText() const { return commentText_; }
  bool IntegerMode() const { return intMode_; }
  void SetIntegerMode(bool on) { intMode_ = on; }
  bool IdentifierMode() const { return identMode_; }
  void SetIdentifierMode(bool on) { identMode_ = on; }

  // ---- Message texts ----
  static const char* const ASCII_CODE;
  static const char* const BOOL_EXPR_EXPECTED;
  static const char* const BOOL_FUNC_EXPECTED;
  static const char* const CASE_EXPECTED;
  static const char* const CMD_EXPECTED;
  static const char* const CMD_LIST_EXPECTED;
  static const char* const COLON_EXPECTED;
  static const char* const COMMA_EXPECTED;
  static const char* const COMMENT_END_EXPECTED;
  static const char* const DATEX_ARG_EXPECTED;
  static const char* const DIGIT_OVERSIZE;
  static const char* const DOT_EXPECTED;
  static const char* const ENDSELECT_EXPECTED;
  static const char* const FIELD_ASSIGN_EXPECTED;
  static const char* const FIELD_EXPR_EXPECTED;
  static const char* const FI_EXPECTED;
  static const char* const FMT_NAME_CHAR_EXPECTED;
  static const char* const FUNC_NAME_CHAR_EXPECTED;
  static const char* const INT32_OVERFLOW;
  static const char* const LPAREN_EXPECTED;
  static const char* const NESTED_FORMAT_ERROR;
  static const char* const NUMBER_EXPECTED;
  static const char* const NUM_EXPR_EXPECTED;
  static const char* const NUM_REL_OP_EXPECTED;
  static const char* const RBRACKET_EXPECTED;
  static const char* const REF_EXPECTED;
  static const char* const REP_LIT_EXPECTED;
  static const char* const RPAREN_EXPECTED;
  static const char* const SEMICOLON_EXPECTED;
  static const char* const STRING_EXPR_EXPECTED;
  static const char* const STRING_OR_NUM_EXPR_EXPECTED;
  static const char* const STRING_REL_OP_EXPECTED;
  static const char* const SYNTAX_ERROR;
  static const char* const THEN_EXPECTED;
  static const char* const UNEXPECTED;
  static const char* const UNEXPECTED_CHARACTER;
  static const char* const UNEXPECTED_TOKEN;
  static const char* const UPD_ARG_EXPECTED;

 private:
  // ---- Grammar: commands ----
  std::unique_ptr<ast::CommandList> kavro_fmt();
  void empty_comma();
  std::unique_ptr<ast::ICommand> fmt_element();
  std::unique_ptr<ast::CommandList> spacing_string();
  std::unique_ptr<ast::ICommand> mode_parameter();
  std::unique_ptr<ast::ICommand> cond_group();
  std::unique_ptr<ast::ICommand> cond_command();
  std::unique_ptr<ast::ICommand> repeatable_group();
  std::unique_ptr<ast::ICommand> if_expr();
  std::unique_ptr<ast::ICommand> while_expr();
  std::unique_ptr<ast::ICommand> select();
  std::unique_ptr<ast::ICommand> num_assign();
  std::unique_ptr<ast::ICommand> str_var_expr();
  std::unique_ptr<ast::ICommand> cmd_keyword_format();
  std::unique_ptr<ast::ICommand> cmd_ext_fmt();
  std::unique_ptr<ast::NumericCommand> save_del();
  bool fmt_arg_function(int openCode, int closeCode, bool plusAllowed, std::unique_ptr<ast::CommandList>& list,
                        bool& plus);
  // ---- Grammar: expressions ----
  std::unique_ptr<ast::IStringCommand> string_expr();
  std::unique_ptr<ast::IStringCommand> string_expr_element();
  std::unique_ptr<ast::INumeric> num_expr();
  std::unique_ptr<ast::INumeric> term();
  std::unique_ptr<ast::INumeric> factor();
  std::unique_ptr<ast::INumeric> number_literal();
  std::unique_ptr<ast::IBoolean> boolean_expr();
  std::unique_ptr<ast::IBoolean> boolean_term();
  std::unique_ptr<ast::IBoolean> boolean_factor();
  std::unique_ptr<ast::IBoolean> relation();
  bool paren_expr(std::unique_ptr<ast::IStringCommand>& s, std::unique_ptr<ast::INumeric>& n,
                  std::unique_ptr<ast::IBoolean>& b);
  void analyze_expr(std::unique_ptr<ast::IStringCommand>& s, std::unique_ptr<ast::INumeric>& n,
                    std::unique_ptr<ast::IBoolean>& b);
  std::unique_ptr<ast::INumeric> continue_numeric(std::unique_ptr<ast::INumeric> first);
  std::unique_ptr<ast::IBoolean> continue_boolean(std::unique_ptr<ast::IBoolean> first);
  // The '*' '/' chain after a first operand; null after an error.
  std::unique_ptr<ast::INumeric> continue_term(std::unique_ptr<ast::INumeric> first);
  // The AND chain and the OR chain after a first operand; null after an error.
  std::unique_ptr<ast::IBoolean> continue_and(std::unique_ptr<ast::IBoolean> first);
  std::unique_ptr<ast::IBoolean> continue_or(std::unique_ptr<ast::IBoolean> first);
  // The operator and right side of a relation whose left side was read (the
  // current symbol is the operator). Null after an error, raised with code
  // when the right side is missing.
  std::unique_ptr<ast::IBoolean> string_relation_rest(std::unique_ptr<ast::IStringCommand> left, int code);
  std::unique_ptr<ast::IBoolean> numeric_relation_rest(std::unique_ptr<ast::INumeric> left, int code);
  // ---- Grammar: fields and database names ----
  std::unique_ptr<ast::Field> field();
  std::unique_ptr<ast::ICommand> field_expr();
  std::unique_ptr<ast::ISelect> field_select(bool printableOnly);
  int field_tag();
  bool occur_opt(bool allowEmpty, std::unique_ptr<ast::INumeric>& start, bool& startLast,
                 std::unique_ptr<ast::INumeric>& end, bool& endLast, bool& sameEnd);
  std::unique_ptr<ast::FieldRepeat> field_occur_opt(bool allowEmpty);
  std::unique_ptr<ast::SubfieldRepeat> subfield_occur_opt(bool allowEmpty);
  std::unique_ptr<ast::SubfieldCmd> subf_select_opt(bool allowEmpty);
  std::unique_ptr<ast::FieldFragment> field_frag_opt();
  std::unique_ptr<ast::FieldIndent> field_indent_opt();
  std::unique_ptr<ast::RepLiter> rep_pfx_liter_opt();
  std::unique_ptr<ast::RepLiter> rep_sfx_liter_opt();
  std::unique_ptr<ast::IStringCommand> parse_bracket_dbname();
  bool parse_arrow_dbname(std::string& name, std::unique_ptr<ast::IStringCommand>& expression);
  // ---- Grammar: built-in functions ----
  std::unique_ptr<ast::IStringCommand> string_function();
  std::unique_ptr<ast::INumeric> num_function();
  std::unique_ptr<ast::IBoolean> boolean_function();
  std::unique_ptr<ast::NumericCommand> mfn();
  std::unique_ptr<ast::NumericCommand> regmatch();
  std::unique_ptr<ast::IStringCommand> parse_left_right_mid();
  std::unique_ptr<ast::IStringCommand> function_f();
  std::unique_ptr<ast::IStringCommand> function_date();
  std::unique_ptr<ast::IStringCommand> function_ss();
  std::unique_ptr<ast::IStringCommand> function_ref_newrec();
  std::unique_ptr<ast::IStringCommand> function_text_lists();
  std::unique_ptr<ast::IStringCommand> function_sort();
  std::unique_ptr<ast::INumeric> function_type();
  std::unique_ptr<ast::INumeric> function_instr();
  std::unique_ptr<ast::INumeric> function_lookup();
  std::unique_ptr<ast::INumeric> function_nocc();
  // Reads "( [+] field-selector [occurrence] [subfield] [fragment] )" after
  // the function's keyword; the fragment is read only when no '+' came or
  // fragmentAfterPlus is set. False after an error.
  bool field_function_args(bool fragmentAfterPlus, bool& plus, std::unique_ptr<ast::ISelect>& selector,
                           std::unique_ptr<ast::FieldRepeat>& range, std::unique_ptr<ast::SubfieldCmd>& subfield,
                           std::unique_ptr<ast::FieldFragment>& fragment);
  struct CommandListArgs;
  void read_command_lists(int chain, bool instr, CommandListArgs& out);
  // The semicolon form needs its first and second lists (errors 451, 453).
  bool semicolon_lists_present(const CommandListArgs& a);
  // The comma form needs `needed` commands (the first, second or third
  // missing: 451, 453, 455) and takes at most `most` (else tooMany).
  bool comma_commands_counted(const CommandListArgs& a, size_t needed, size_t most, int tooMany);
  // Reads the '(' that must stand here (else error code); false after an error.
  bool open_paren(int code);
  // True when ')' stands here; otherwise raises error code and returns false.
  bool rparen_at(int code);
  // A numeric expression that must stand here; null after an error (error
  // code when none stands here).
  std::unique_ptr<ast::INumeric> required_num_expr(int code);
  // One level deeper; false (after error -1) when too deep.
  bool EnterLevel();
  void LeaveLevel() { --level_; }
  // The position of the current symbol for a node's error messages.
  int PosLine() const { return static_cast<int>(symLine_ + 1); }
  int PosColumn() const { return static_cast<int>(symCol_); }

  struct ReaderState {
    int sym;
    char ch;
    uint64_t pos, line, col, start, symLine, symCol;
  };
  ReaderState SaveReader() const;
  void RestoreReader(const ReaderState& state);

  void TakeSymbolStart();
  void ReadWord();
  void ReadName(int symbol);
  bool ReadTextBlock();
  void UnexpectedCharacter(int code);

  bool identMode_ = false;
  bool intMode_ = false;
  std::string name_;
  std::string description_;
  std::string src_;
  char ch_ = ' ';
  int sym_ = 0;
  int32_t intValue_ = 0;
  int64_t longValue_ = 0;
  std::string ident_;
  std::string word_;
  std::string literal_;
  char subfield_ = 0;
  int charTable_[128] = {};
  uint64_t pos_ = 0;
  uint64_t symStart_ = 0;
  uint64_t line_ = 0;
  uint64_t col_ = 0;
  uint64_t symLine_ = 0;
  uint64_t symCol_ = 0;
  bool inRepGroup_ = false;
  int level_ = 0;
  int errorCode_ = 0;
  std::string errorDescription_;
  bool compat_ = false;
  bool comments_ = false;
  bool crlf_ = false;
  std::string commentText_;
  // No "</text>" end tag exists at or after this position (a cache that
  // keeps repeated unclosed text blocks linear).
  uint64_t noTextEndFrom_ = UINT64_MAX;
};

}  // namespace xpft
