// The command, expression and field rules of the XPFT grammar. Every rule
// is entered with its first symbol current and leaves the first symbol
// after its text current; it returns the node it built, or null when the
// current symbol does not start it or after an error (only the first error
// counts; the callers unwind and the compilation returns nothing).

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "XpftFormatter.h"
#include "XpftParser.h"
#include "ast/CommandList.h"
#include "ast/Control.h"
#include "ast/Expressions.h"
#include "ast/External.h"
#include "ast/Field.h"
#include "ast/FieldModel.h"
#include "ast/FieldUpdate.h"
#include "ast/Literals.h"
#include "ast/RecordFunctions.h"
#include "ast/TextFunctions.h"
#include "ast/Variables.h"

namespace xpft {

using namespace ast;

namespace {

// Sole owner of a syntax node. A rule hands its node up by value, so a half-built tree frees
// itself when a rule returns early after an error.
template <class T>
using Own = std::unique_ptr<T>;

// Relies on the numeric order of the symbol constants: everything from kSymEq to kSymGtEq must be
// a relational operator. A symbol added inside that range would be accepted here and end up as
// "greater or equal" in the two builders below.
bool IsNumRelOp(int s) { return s >= kSymEq && s <= kSymGtEq; }
bool IsStrRelOp(int s) { return IsNumRelOp(s) || s == kSymColon; }

// Decides by the current symbol alone whether to call string_expr(), so nothing has to be read and
// taken back. fmt_element() and paren_expr() depend on it: a new string function left out of this
// list is not recognised in either place. '(' is left out on purpose, because its content may also
// be numeric or boolean.
bool IsStringStart(int s) {
  switch (s) {
    case kSymV: case kSymG: case kSymF: case kSymS: case kSymFuncName: case kSymGETENV: case kSymPUTENV:
    case kSymREF: case kSymUncondLit: case kSymEscLit: case kSymTextBlock: case kSymMD5: case kSymFILEMD5:
    case kSymFILENAME: case kSymFILEPATH: case kSymFILEEXT: case kSymNEWREC: case kSymMSTNAME: case kSymDATE:
    case kSymLEFT: case kSymDATEX: case kSymRIGHT: case kSymMID: case kSymCAT: case kSymREPLACE:
    case kSymREGREPLACE: case kSymLTRIM: case kSymRTRIM: case kSymTRIM: case kSymStrVar: case kSymDB:
    case kSymSS: case kSymSORT: case kSymCITYPE:
      return true;
    default:
      return false;
  }
}

// The numeric counterpart, used by paren_expr() once strings and booleans are ruled out. '(' is
// missing here too, since paren_expr() handles it by recursion before asking.
bool IsNumericStart(int s) {
  switch (s) {
    case kSymMFN: case kSymVER: case kSymRAVR: case kSymVAL: case kSymL: case kSymLR: case kSymMAXMFN:
    case kSymRSUM: case kSymRMIN: case kSymRMAX: case kSymMinus: case kSymInt: case kSymBigInt: case kSymReal:
    case kSymNOCC: case kSymNPOST: case kSymIOCC: case kSymSIZE: case kSymTYPE: case kSymTAG: case kSymREGMATCH:
    case kSymARGN: case kSymSAVE: case kSymDELETE: case kSymINSTR: case kSymNumVar: case kSymOCC: case kSymNPST:
      return true;
    default:
      return false;
  }
}

// The default branch stands for "greater or equal", so an unexpected operator would not be noticed
// here. Callers must check IsStrRelOp() first, as relation() and analyze_expr() do.
Own<IBoolean> StringRelation(int op, Own<IString> left, Own<IString> right) {
  switch (op) {
    case kSymColon: return std::make_unique<Scontains>(std::move(left), std::move(right));
    case kSymEq: return std::make_unique<Seq>(std::move(left), std::move(right));
    case kSymNotEq: return std::make_unique<Snoteq>(std::move(left), std::move(right));
    case kSymLt: return std::make_unique<Slt>(std::move(left), std::move(right));
    case kSymLtEq: return std::make_unique<Slteq>(std::move(left), std::move(right));
    case kSymGt: return std::make_unique<Sgt>(std::move(left), std::move(right));
    default: return std::make_unique<Sgteq>(std::move(left), std::move(right));
  }
}

// Has the same precondition with IsNumRelOp(). There is no colon case, because "contains" exists
// for strings only.
Own<IBoolean> NumericRelation(int op, Own<INumeric> left, Own<INumeric> right) {
  switch (op) {
    case kSymEq: return std::make_unique<Neq>(std::move(left), std::move(right));
    case kSymNotEq: return std::make_unique<Nnoteq>(std::move(left), std::move(right));
    case kSymLt: return std::make_unique<Nlt>(std::move(left), std::move(right));
    case kSymLtEq: return std::make_unique<Nlteq>(std::move(left), std::move(right));
    case kSymGt: return std::make_unique<Ngt>(std::move(left), std::move(right));
    default: return std::make_unique<Ngteq>(std::move(left), std::move(right));
  }
}

}  // namespace

// ---- Compiling ----

std::shared_ptr<XpftFormatter> XpftParser::format(const std::string& name, const std::string& text) {
  Begin(name, text);
  // Nesting depth and the group flag belong to one compilation, so a parser object that is used
  // again must start with both cleared.
  level_ = 0;
  inRepGroup_ = false;
  getsymbol();
  empty_comma();
  Own<CommandList> list(kavro_fmt());
  // kavro_fmt() stops without an error at the first symbol that starts no command, so leftover
  // text is noticed only here. A stray FI or ')' at the top level ends up in this branch. The
  // table lookup is bounded because not every symbol is a keyword, and an entry may be null.
  if (sym_ != kSymEnd) {
    const char* keyword = sym_ > 0 && sym_ < kKeywordSlots ? kKeywordTable[sym_] : nullptr;
    error(6, keyword ? std::string(UNEXPECTED) + keyword : std::string(SYNTAX_ERROR));
  }
  literal_.clear();
  // A text without commands also gives a null list. The result is then null while errorCode_ is
  // still 0, so the error code is what tells an empty format from a failed one.
  if (errorCode_ != 0 || !list) return nullptr;
  return std::make_shared<XpftFormatter>(std::move(list), name);
}

// Limits the recursion of the rules, so that deeply nested text ends in an error and not in an
// exhausted call stack. A refused call leaves level_ unchanged, which is why Level has to remember
// whether it got in.
bool XpftParser::EnterLevel() {
  if (level_ >= kMaxCompileNesting) {
    error(-1, "nesting too deep");
    return false;
  }
  ++level_;
  return true;
}

// Checks for '(' and also steps past it, whereas rparen_at() only checks. After rparen_at() the
// ')' is still current and the caller must consume it, with getsymbol() or function_end().
bool XpftParser::open_paren(int code) {
  if (sym_ != kSymLParen) {
    error(code, LPAREN_EXPECTED);
    return false;
  }
  getsymbol();
  return true;
}

bool XpftParser::rparen_at(int code) {
  if (sym_ != kSymRParen) {
    error(code, RPAREN_EXPECTED);
    return false;
  }
  return true;
}

// Turns "no expression here" into an error with the caller's code. A null result therefore means
// that an error is already recorded, and callers need to test only the pointer. An error from
// inside the expression keeps its own code.
Own<INumeric> XpftParser::required_num_expr(int code) {
  Own<INumeric> n(num_expr());
  if (errorCode_ != 0) return nullptr;
  if (!n) {
    error(code, NUM_EXPR_EXPECTED);
    return nullptr;
  }
  return n;
}

namespace {
// Counts one nesting level for the life of a rule.
class Level {
 public:
  explicit Level(bool entered, int& level) : entered_(entered), level_(level) {}
  ~Level() {
    // Gives back only a level that was really taken. Counting down after a refused EnterLevel()
    // would let level_ drift below the true depth.
    if (entered_) --level_;
  }
  // A copy would count the same level down twice.
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  bool ok() const { return entered_; }

 private:
  bool entered_;
  int& level_;
};
}  // namespace

// Declares a named guard that holds the level until the enclosing block ends. The macro cannot
// leave the rule by itself, so each use must be followed by a test of ok().
#define KAVRO_LEVEL(name) Level name(EnterLevel(), level_)

// Captures the current symbol and the reading position, but not the values that belong to a
// symbol, such as literal_, ident_ or intValue_. The initialisers follow the member order of
// ReaderState, so a change there must be repeated here and in RestoreReader().
XpftParser::ReaderState XpftParser::SaveReader() const {
  return ReaderState{sym_, ch_, pos_, line_, col_, symStart_, symLine_, symCol_};
}

// Goes back to a saved place. An error recorded in the meantime stays recorded, and the symbol
// values keep whatever was read last.
void XpftParser::RestoreReader(const ReaderState& s) {
  sym_ = s.sym;
  ch_ = s.ch;
  pos_ = s.pos;
  line_ = s.line;
  col_ = s.col;
  symStart_ = s.start;
  symLine_ = s.symLine;
  symCol_ = s.symCol;
}

// ---- Commands ----

Own<CommandList> XpftParser::kavro_fmt() {
  // Each nested command list passes through here, so this one guard counts IF branches, loop
  // bodies, groups and function arguments alike.
  KAVRO_LEVEL(level);
  if (!level.ok()) return nullptr;
  // The list is created only when there is something to put in it. Null without an error therefore
  // means an empty list, and each caller decides whether that is allowed.
  Own<CommandList> list;
  // Moves pending comment text into a Comment node of its own. Clearing the text afterwards keeps
  // the next call from adding it again.
  auto flush = [&]() {
    if (comments_ && !commentText_.empty()) {
      if (!list) list = std::make_unique<CommandList>();
      list->Add(std::make_unique<Comment>(commentText_));
      commentText_.clear();
    }
  };
  for (;;) {
    flush();
    empty_comma();
    flush();
    Own<ICommand> command(fmt_element());
    // Runs before the command is added, so comment text gathered while the command was being read
    // is placed ahead of it. It also runs when no command was found, so a comment at the end of a
    // list is kept.
    flush();
    // No command is the normal end of a list, for example at ')', ELSE, FI, CASE or the end of the
    // text. Whoever called must check that the symbol reached is the one it needs.
    if (!command || errorCode_ != 0) break;
    if (!list) list = std::make_unique<CommandList>();
    list->Add(std::move(command));
  }
  if (errorCode_ != 0) return nullptr;
  return list;
}

void XpftParser::empty_comma() {
  while (sym_ == kSymComma) getsymbol();
}

Own<ICommand> XpftParser::fmt_element() {
  if (errorCode_ != 0) return nullptr;
  // Symbols with a case of their own are settled before the general string test below. This
  // matters for V, G and string variables: they also count as string starts, but only field_expr()
  // and str_var_expr() recognise an assignment to them.
  switch (sym_) {
    case kSymD:
    case kSymN:
    case kSymRepLit: {
      Own<Field> f(field());
      if (!f) return nullptr;
      // A prefix literal may stand alone, so the selection can be null. Only an ordinary field
      // takes the conditional literal as its suffix here. After a D or N selector it stays current
      // and opens the next command as a prefix.
      if (sym_ == kSymCondLit && f->GetSelection() && f->GetSelection()->GetType() == kKindFieldSelect) {
        Own<CondLiter> suffix = std::make_unique<CondLiter>(literal_);
        getsymbol();
        return std::make_unique<CondCmdGroup>(std::move(f), nullptr, std::move(suffix), nullptr);
      }
      return f;
    }
    case kSymV:
    case kSymG:
      return field_expr();
    case kSymIF:
      return if_expr();
    case kSymMFN:
      return mfn();
    case kSymVER:
      getsymbol();
      return std::make_unique<Version>();
    case kSymMAXMFN:
      getsymbol();
      return std::make_unique<MaxMfn>();
    case kSymREGMATCH:
      return regmatch();
    case kSymSAVE:
    case kSymDELETE:
      return save_del();
    case kSymFmtName:
    case kSymFmtNameDelimited:
      return cmd_ext_fmt();
    case kSymPROC:
    case kSymSYSTEM:
    case kSymTRACE:
      return cmd_keyword_format();
    // At the start of a command '(' means a repeatable group. A parenthesised string is recognised
    // only inside expressions, through string_expr().
    case kSymLParen:
      return repeatable_group();
    case kSymCondLit:
      return cond_group();
    case kSymCONTINUE:
      getsymbol();
      return std::make_unique<Continue>();
    case kSymBREAK:
      getsymbol();
      return std::make_unique<Break>();
    case kSymEXIT:
      getsymbol();
      return std::make_unique<Exit>();
    case kSymSELECT:
      return select();
    case kSymNumVar:
      return num_assign();
    case kSymStrVar:
      return str_var_expr();
    case kSymWHILE:
      return while_expr();
    default:
      break;
  }
  if (IsStringStart(sym_) || sym_ == kSymF || sym_ == kSymFMT || sym_ == kSymARG || sym_ == kSymNEWLINE) {
    return string_expr();
  }
  // Spacing is tried before the mode commands, and null from both tells kavro_fmt() that the list
  // has ended.
  if (Own<CommandList> spacing = spacing_string()) return spacing;
  return mode_parameter();
}

// Collects a whole run of spacing commands into one list, so "/#%" gives a single list of three
// nodes. Null means that the current symbol is not spacing. A bad number still yields a list, so
// callers must look at errorCode_ as well.
Own<CommandList> XpftParser::spacing_string() {
  Own<CommandList> list;
  for (;;) {
    Own<ICommand> c;
    // Taken while the command's own symbol is still current, because reading the number moves the
    // reader on.
    const SourcePos pos{description_, PosLine(), PosColumn()};
    if (sym_ == kSymC || sym_ == kSymX) {
      const bool isC = sym_ == kSymC;
      const int n = parse_int_number();
      if (isC) {
        c = std::make_unique<CmdC>(n, pos);
      } else {
        c = std::make_unique<CmdX>(n, pos);
      }
    } else if (sym_ == kSymSlash) {
      getsymbol();
      c = std::make_unique<NewLine>();
    } else if (sym_ == kSymHash) {
      getsymbol();
      c = std::make_unique<BlankLine>();
    } else if (sym_ == kSymPercent) {
      getsymbol();
      c = std::make_unique<SuppressedBlank>();
    } else {
      break;
    }
    if (!list) list = std::make_unique<CommandList>();
    list->Add(std::move(c));
  }
  return list;
}

// Each symbol gives a pair of mode and upper-case flag; MHU, for instance, becomes kModeHeading
// with upper set. This is the last alternative that is tried, so null here means no command at
// all.
Own<ICommand> XpftParser::mode_parameter() {
  int mode = 0;
  bool upper = false;
  switch (sym_) {
    case kSymMPL: mode = kModeProof; break;
    case kSymMPU: mode = kModeProof; upper = true; break;
    case kSymMHL: mode = kModeHeading; break;
    case kSymMHU: mode = kModeHeading; upper = true; break;
    case kSymMDL: mode = kModeData; break;
    case kSymMDU: mode = kModeData; upper = true; break;
    default: return nullptr;
  }
  getsymbol();
  return std::make_unique<ModeCmd>(mode, upper);
}

// One item that may stand between a conditional literal and its field: a further literal, a run of
// spacing or a mode change. Anything else ends the collection in cond_group() and is offered to
// field().
Own<ICommand> XpftParser::cond_command() {
  if (sym_ == kSymCondLit) {
    Own<ICommand> c = std::make_unique<CondLiter>(literal_);
    getsymbol();
    return c;
  }
  if (sym_ == kSymEscLit) {
    Own<ICommand> c = std::make_unique<EscLiter>(literal_);
    getsymbol();
    return c;
  }
  if (Own<CommandList> spacing = spacing_string()) return spacing;
  return mode_parameter();
}

Own<ICommand> XpftParser::cond_group() {
  // The literal has to be copied before getsymbol(), since literal_ is shared by all literal
  // symbols and the next one would replace it.
  Own<CondLiter> prefix = std::make_unique<CondLiter>(literal_);
  getsymbol();
  empty_comma();
  Own<CommandList> list;
  for (;;) {
    Own<ICommand> c(cond_command());
    if (!c) break;
    if (!list) list = std::make_unique<CommandList>();
    list->Add(std::move(c));
    empty_comma();
  }
  if (errorCode_ != 0) return nullptr;
  // The field is optional. If none follows and there was no error, the group is built from the
  // prefix and the collected commands alone.
  Own<Field> f(field());
  if (errorCode_ != 0) return nullptr;
  // After a D or N selector a following conditional literal is not a suffix. It stays current, so
  // kavro_fmt() reads it as the prefix of the next group.
  if (f && f->GetSelection() &&
      (f->GetSelection()->GetType() == kKindDummySelect || f->GetSelection()->GetType() == kKindDummyNotSelect)) {
    return std::make_unique<CondCmdGroup>(std::move(f), std::move(prefix), nullptr, std::move(list));
  }
  Own<CondLiter> suffix;
  if (sym_ == kSymCondLit) {
    suffix = std::make_unique<CondLiter>(literal_);
    getsymbol();
  }
  return std::make_unique<CondCmdGroup>(std::move(f), std::move(prefix), std::move(suffix), std::move(list));
}

Own<ICommand> XpftParser::repeatable_group() {
  // The flag stays set while the body is read, however deep its lists go, so a second group inside
  // an IF or a function argument of the first one is refused too.
  if (inRepGroup_) {
    semantic_error(NESTED_FORMAT_ERROR);
    return nullptr;
  }
  inRepGroup_ = true;
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  Own<CommandList> body(kavro_fmt());
  // Cleared before the error checks, so that no early return leaves the flag set.
  inRepGroup_ = false;
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(7)) return nullptr;
  getsymbol();
  // An empty "()" gets an empty list, so RepGroup always receives a body. IF branches and WHILE
  // bodies are passed on as null in the same situation.
  if (!body) body = std::make_unique<CommandList>();
  return std::make_unique<RepGroup>(std::move(body), description_, line, column);
}

Own<ICommand> XpftParser::if_expr() {
  getsymbol();
  Own<IBoolean> condition(boolean_expr());
  if (errorCode_ != 0) return nullptr;
  if (!condition) {
    error(19, BOOL_FUNC_EXPECTED);
    return nullptr;
  }
  if (sym_ != kSymTHEN) {
    error(14, THEN_EXPECTED);
    return nullptr;
  }
  getsymbol();
  // Ends at ELSE or FI, because neither starts a command. Since FI is required, an ELSE belongs to
  // the innermost IF that is still open. An empty branch is allowed and stays null.
  Own<CommandList> thenList(kavro_fmt());
  Own<CommandList> elseList;
  bool hasElse = false;
  if (errorCode_ == 0 && sym_ == kSymELSE) {
    // Kept apart from the list, because an ELSE with nothing after it gives a null list and must
    // still produce an IfThenElse.
    hasElse = true;
    getsymbol();
    elseList = kavro_fmt();
  }
  if (errorCode_ != 0) return nullptr;
  if (sym_ != kSymFI) {
    error(15, FI_EXPECTED);
    return nullptr;
  }
  getsymbol();
  if (hasElse) return std::make_unique<IfThenElse>(std::move(condition), std::move(thenList), std::move(elseList));
  return std::make_unique<IfThen>(std::move(condition), std::move(thenList));
}

Own<ICommand> XpftParser::while_expr() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  Own<IBoolean> condition(boolean_expr());
  if (errorCode_ != 0) return nullptr;
  if (!condition) {
    error(19, BOOL_FUNC_EXPECTED);
    return nullptr;
  }
  // The body's parenthesis comes straight after the condition. If the condition ends in a field,
  // field_indent_opt() looks at this '(' first and puts it back when no number follows.
  if (!open_paren(14)) return nullptr;
  Own<CommandList> body(kavro_fmt());
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(15)) return nullptr;
  getsymbol();
  return std::make_unique<While>(std::move(condition), std::move(body), description_, line, column);
}

Own<ICommand> XpftParser::select() {
  getsymbol();
  // The selector fixes the kind of the whole SELECT. A string is tried first, a number only if
  // there is none, and each CASE value below must then be of that same kind.
  Own<IStringCommand> strValue(string_expr());
  Own<INumeric> numValue;
  if (!strValue && errorCode_ == 0) numValue = num_expr();
  if (errorCode_ != 0) return nullptr;
  if (!strValue && !numValue) {
    fatal(STRING_OR_NUM_EXPR_EXPECTED);
    return nullptr;
  }
  if (sym_ != kSymCASE) {
    fatal(CASE_EXPECTED);
    return nullptr;
  }
  std::vector<Select::StringCase> strCases;
  std::vector<Select::NumericCase> numCases;
  // Each branch is a command list that stops by itself at the next CASE, ELSECASE or ENDSEL. An
  // empty branch is stored as null together with its value.
  while (sym_ == kSymCASE) {
    getsymbol();
    Own<IStringCommand> sv;
    Own<INumeric> nv;
    if (strValue) {
      sv = string_expr();
    } else {
      nv = num_expr();
    }
    if (errorCode_ != 0) return nullptr;
    if (!sv && !nv) {
      fatal(strValue ? STRING_EXPR_EXPECTED : NUM_EXPR_EXPECTED);
      return nullptr;
    }
    if (sym_ != kSymColon) {
      fatal(COLON_EXPECTED);
      return nullptr;
    }
    getsymbol();
    Own<ICommand> branch(kavro_fmt());
    if (errorCode_ != 0) return nullptr;
    if (strValue) {
      strCases.emplace_back(std::move(sv), std::move(branch));
    } else {
      numCases.emplace_back(std::move(nv), std::move(branch));
    }
  }
  Own<ICommand> elseCase;
  if (sym_ == kSymELSECASE) {
    getsymbol();
    elseCase = kavro_fmt();
    if (errorCode_ != 0) return nullptr;
  }
  if (sym_ != kSymENDSEL) {
    fatal(ENDSELECT_EXPECTED);
    return nullptr;
  }
  getsymbol();
  if (strValue) return std::make_unique<Select>(std::move(strValue), std::move(strCases), std::move(elseCase));
  return std::make_unique<Select>(std::move(numValue), std::move(numCases), std::move(elseCase));
}

// At the start of a command a numeric variable can only be the target of an assignment. Reading
// its value belongs to expressions and is done by number_literal().
Own<ICommand> XpftParser::num_assign() {
  const int number = parse_int_number();
  if (errorCode_ != 0) return nullptr;
  if (sym_ != kSymAssign) {
    error(333, FIELD_ASSIGN_EXPECTED);
    return nullptr;
  }
  getsymbol();
  // A null result already carries an error, either this code or one from inside the expression.
  Own<INumeric> value(required_num_expr(333));
  if (!value) return nullptr;
  return std::make_unique<NumVarAssign>(number, std::move(value));
}

// Without an assignment sign the variable is output as text. The string value of an assignment is
// a command list and must stand in parentheses; an empty pair is accepted and passed on as null.
Own<ICommand> XpftParser::str_var_expr() {
  const int number = parse_int_number();
  if (errorCode_ != 0) return nullptr;
  if (sym_ == kSymAssign) {
    getsymbol();
    if (!open_paren(334)) return nullptr;
    Own<CommandList> value(kavro_fmt());
    if (errorCode_ != 0) return nullptr;
    if (!rparen_at(336)) return nullptr;
    getsymbol();
    return std::make_unique<StrVarAssign>(number, std::move(value));
  }
  Own<IStringCommand> var = std::make_unique<SVar>(number);
  // Repeats the fragment step of string_expr(), which is not involved when the variable starts a
  // command.
  if (sym_ == kSymStar || sym_ == kSymDot) {
    Own<FieldFragment> fragment(field_frag_opt());
    if (errorCode_ != 0) return nullptr;
    if (fragment) return std::make_unique<SubString>(std::move(var), std::move(fragment));
  }
  return var;
}

// Reads keyword, '(', an optional '+' and a command list, then ')'. On success the list may still
// be null, so a caller that needs content has to check it. The '+' is looked at only when
// plusAllowed is set; otherwise it would end the empty list and fail as a missing ')'.
bool XpftParser::fmt_arg_function(int openCode, int closeCode, bool plusAllowed, Own<CommandList>& list,
                                  bool& plus) {
  plus = false;
  getsymbol();
  if (!open_paren(openCode)) return false;
  if (plusAllowed && sym_ == kSymPlus) {
    plus = true;
    getsymbol();
  }
  list = kavro_fmt();
  if (errorCode_ != 0) return false;
  if (!rparen_at(closeCode)) return false;
  function_end();
  return true;
}

Own<ICommand> XpftParser::cmd_keyword_format() {
  // Remembered because sym_ has moved past the closing parenthesis by the time the node is chosen.
  const int keyword = sym_;
  const int line = PosLine();
  const int column = PosColumn();
  Own<CommandList> list;
  bool plus = false;
  if (!fmt_arg_function(54, 55, false, list, plus) || !list) return nullptr;
  if (keyword == kSymPROC) return std::make_unique<ProcFieldUpdate>(std::move(list), description_, line, column);
  if (keyword == kSymSYSTEM) return std::make_unique<SystemCmd>(std::move(list));
  return std::make_unique<Trace>(std::move(list), description_, line, column);
}

Own<ICommand> XpftParser::cmd_ext_fmt() {
  const int line = PosLine();
  const int column = PosColumn();
  const bool withAt = sym_ == kSymFmtName;
  // Copied before the arguments are read, because a format name inside them would overwrite word_.
  const std::string spec = word_;
  getsymbol();
  std::vector<Own<CommandList>> args;
  // Only the kSymFmtName form takes arguments. After the delimited form a '(' is left alone and
  // starts a repeatable group as the next command.
  if (withAt && sym_ == kSymLParen) {
    getsymbol();
    for (;;) {
      Own<CommandList> arg(kavro_fmt());
      if (errorCode_ != 0) break;
      // Every argument needs at least one command. An empty place before a semicolon or before ')'
      // is an error and is not passed on as an empty argument.
      if (!arg) {
        error(453, CMD_LIST_EXPECTED);
        break;
      }
      args.push_back(std::move(arg));
      if (sym_ == kSymRParen) {
        getsymbol();
        break;
      }
      if (sym_ == kSymSemicolon) {
        getsymbol();
        continue;
      }
      error(454, SEMICOLON_EXPECTED);
      break;
    }
    if (errorCode_ != 0) {
      if (sym_ == kSymRParen) {
        getsymbol();
      } else {
        error(7, RPAREN_EXPECTED);
      }
      return nullptr;
    }
  }
  return std::make_unique<ExtFmt>(spec, withAt, std::move(args), description_, line, column);
}

// Returns a NumericCommand, because the call is valid both as a command and, by its entry in
// IsNumericStart(), as a number. Its argument may be a numeric expression that holds another such
// call, hence the level guard.
Own<NumericCommand> XpftParser::save_del() {
  KAVRO_LEVEL(level);
  if (!level.ok()) return nullptr;
  const bool save = sym_ == kSymSAVE;
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  // Applies when there are no parentheses and also when UPDALL is written out. With an expression
  // the kind keeps this value, and the non-null expression marks the difference.
  int kind = kUpdAll;
  Own<INumeric> expression;
  if (sym_ == kSymLParen) {
    getsymbol();
    if (sym_ == kSymUPDMST) {
      kind = kUpdMst;
      getsymbol();
    } else if (sym_ == kSymUPDIF) {
      kind = kUpdIf;
      getsymbol();
    } else if (sym_ == kSymUPDALL) {
      getsymbol();
    } else {
      expression = num_expr();
      if (errorCode_ != 0) return nullptr;
      if (!expression) {
        error(501, UPD_ARG_EXPECTED);
        return nullptr;
      }
    }
    if (!rparen_at(1234)) return nullptr;
    getsymbol();
  }
  NumParamSpec mode(kind, std::move(expression));
  if (save) return std::make_unique<SaveRec>(std::move(mode), description_, line, column);
  return std::make_unique<DeleteRec>(std::move(mode), description_, line, column);
}

// ---- Expressions ----

Own<IStringCommand> XpftParser::string_expr() {
  if (errorCode_ != 0) return nullptr;
  Own<IStringCommand> element(string_expr_element());
  if (!element || errorCode_ != 0) return nullptr;
  // Applies a fragment to the finished element. A field has already taken its own fragment in
  // field(), so for a field this would be a second one, cut from the result of the first.
  if (sym_ == kSymStar || sym_ == kSymDot) {
    Own<FieldFragment> fragment(field_frag_opt());
    if (errorCode_ != 0) return nullptr;
    if (fragment) return std::make_unique<SubString>(std::move(element), std::move(fragment));
  }
  return element;
}

Own<IStringCommand> XpftParser::string_expr_element() {
  switch (sym_) {
    case kSymV:
    case kSymG:
    case kSymRepLit: {
      Own<Field> f(field());
      if (!f || errorCode_ != 0) return nullptr;
      if (compat_ && sym_ == kSymCondLit) {
        // A field with its conditional suffix counts as one text.
        Own<CondLiter> suffix = std::make_unique<CondLiter>(literal_);
        getsymbol();
        // The rule must return a string node, so the conditional group is wrapped as the only
        // entry of a list inside SfncS. Without compat_ the literal is left current for the
        // caller.
        Own<CommandList> list = std::make_unique<CommandList>();
        list->Add(std::make_unique<CondCmdGroup>(std::move(f), nullptr, std::move(suffix), nullptr));
        return std::make_unique<SfncS>(std::move(list));
      }
      return f;
    }
    case kSymLParen: {
      KAVRO_LEVEL(level);
      if (!level.ok()) return nullptr;
      getsymbol();
      Own<IStringCommand> inner(string_expr());
      if (errorCode_ != 0) return nullptr;
      if (!inner) {
        error(20, STRING_EXPR_EXPECTED);
        return nullptr;
      }
      if (!rparen_at(7)) return nullptr;
      getsymbol();
      return inner;
    }
    case kSymUncondLit:
    case kSymTextBlock: {
      // sym_ is read here to tell a text block from a plain literal, so the node must be built
      // before getsymbol() moves on.
      Own<IStringCommand> lit = std::make_unique<UncondLiter>(literal_, sym_ == kSymTextBlock);
      getsymbol();
      return lit;
    }
    case kSymEscLit: {
      Own<IStringCommand> lit = std::make_unique<EscLiter>(literal_);
      getsymbol();
      return lit;
    }
    case kSymStrVar: {
      const int number = parse_int_number();
      if (errorCode_ != 0) return nullptr;
      return std::make_unique<SVar>(number);
    }
    default:
      return string_function();
  }
}

Own<INumeric> XpftParser::num_expr() {
  if (errorCode_ != 0) return nullptr;
  Own<INumeric> left(term());
  if (!left || errorCode_ != 0) return nullptr;
  return continue_numeric(std::move(left));
}

// Lets an expression go on after its first operand was read elsewhere. For "(2)*3+4" paren_expr()
// delivers 2; the product 2*3 is built first and the loop then adds 4, giving 10. Called after
// term(), the first step finds nothing left to multiply.
Own<INumeric> XpftParser::continue_numeric(Own<INumeric> first) {
  // '*' and '/' first (the first operand may be a factor read elsewhere).
  Own<INumeric> left = continue_term(std::move(first));
  if (!left) return nullptr;
  // The tree grows to the left: 10-4-3 becomes (10-4)-3, which is 3 and not 9.
  while (sym_ == kSymPlus || sym_ == kSymMinus) {
    const bool plus = sym_ == kSymPlus;
    getsymbol();
    Own<INumeric> right(term());
    if (errorCode_ != 0) return nullptr;
    if (!right) {
      error(23, NUM_EXPR_EXPECTED);
      return nullptr;
    }
    if (plus) {
      left = std::make_unique<Nplus>(std::move(left), std::move(right));
    } else {
      left = std::make_unique<Nminus>(std::move(left), std::move(right));
    }
  }
  return left;
}

Own<INumeric> XpftParser::term() {
  Own<INumeric> left(factor());
  if (!left || errorCode_ != 0) return nullptr;
  return continue_term(std::move(left));
}

// Products and quotients also group from the left, so 8/4*2 is (8/4)*2 = 4. The operator's
// position is taken before reading on, and only the division node receives it.
Own<INumeric> XpftParser::continue_term(Own<INumeric> first) {
  Own<INumeric> left = std::move(first);
  while (sym_ == kSymStar || sym_ == kSymSlash) {
    const bool mul = sym_ == kSymStar;
    const int line = PosLine();
    const int column = PosColumn();
    getsymbol();
    Own<INumeric> right(factor());
    if (errorCode_ != 0) return nullptr;
    if (!right) {
      error(23, NUM_EXPR_EXPECTED);
      return nullptr;
    }
    if (mul) {
      left = std::make_unique<Nmul>(std::move(left), std::move(right));
    } else {
      left = std::make_unique<Ndiv>(std::move(left), std::move(right), description_, line, column);
    }
  }
  return left;
}

Own<INumeric> XpftParser::number_literal() {
  switch (sym_) {
    case kSymInt: {
      Own<INumeric> n = std::make_unique<FNumber>(static_cast<int>(intValue_));
      getsymbol();
      return n;
    }
    case kSymBigInt: {
      Own<INumeric> n = std::make_unique<FNumber>(static_cast<long double>(longValue_));
      // A longValue_ of 0 means that the value is taken from the digits in ident_ instead, as a
      // long double.
      if (longValue_ == 0) n = std::make_unique<FNumber>(std::strtold(ident_.c_str(), nullptr));
      getsymbol();
      return n;
    }
    case kSymReal: {
      // strtold() sets errno on a range error but does not clear it on success, so an old ERANGE
      // would make a good number fail.
      errno = 0;
      char* end = nullptr;
      const long double v = std::strtold(ident_.c_str(), &end);
      // Accepts the text only if it was used up completely and gave a finite value within range.
      // Trailing characters, overflow, infinity and NaN all end in the same error.
      if (ident_.empty() || !end || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        error(6001, "invalid number " + ident_);
        return nullptr;
      }
      getsymbol();
      return std::make_unique<FNumber>(v);
    }
    case kSymNumVar: {
      const int number = parse_int_number();
      if (errorCode_ != 0) return nullptr;
      return std::make_unique<NVar>(number);
    }
    default:
      return nullptr;
  }
}

Own<INumeric> XpftParser::factor() {
  if (errorCode_ != 0) return nullptr;
  if (sym_ == kSymLParen) {
    KAVRO_LEVEL(level);
    if (!level.ok()) return nullptr;
    getsymbol();
    Own<INumeric> inner(required_num_expr(318));
    if (!inner) return nullptr;
    if (!rparen_at(7)) return nullptr;
    getsymbol();
    return inner;
  }
  if (sym_ == kSymMinus) {
    getsymbol();
    // Two signs in a row are refused, while "-(-5)" is accepted because the parenthesis starts a
    // new expression. This also means that the recursion below cannot pile up on minus signs
    // alone, so it needs no level of its own.
    if (sym_ == kSymMinus) {
      error(318, NUM_EXPR_EXPECTED);
      return nullptr;
    }
    Own<INumeric> operand(factor());
    if (errorCode_ != 0) return nullptr;
    if (!operand) {
      error(318, NUM_EXPR_EXPECTED);
      return nullptr;
    }
    // The sign binds to one factor only: -2*3 is read as (-2)*3.
    return std::make_unique<Numinus>(std::move(operand));
  }
  if (Own<INumeric> n = number_literal()) return n;
  // Null from number_literal() can also mean a malformed number. Without this test num_function()
  // would be tried after an error.
  if (errorCode_ != 0) return nullptr;
  return num_function();
}

// AND binds tighter than OR, because each operand of OR is a whole boolean_term(). "a OR b AND c"
// becomes Bor(a, Band(b, c)).
Own<IBoolean> XpftParser::boolean_expr() {
  if (errorCode_ != 0) return nullptr;
  Own<IBoolean> left(boolean_term());
  if (!left || errorCode_ != 0) return nullptr;
  return continue_or(std::move(left));
}

Own<IBoolean> XpftParser::boolean_term() {
  Own<IBoolean> left(boolean_factor());
  if (!left || errorCode_ != 0) return nullptr;
  return continue_and(std::move(left));
}

// The boolean counterpart of continue_numeric(), for a first operand that paren_expr() has already
// read. AND must be taken up before OR, or "(a) AND b OR c" would not keep its precedence.
Own<IBoolean> XpftParser::continue_boolean(Own<IBoolean> first) {
  Own<IBoolean> left = continue_and(std::move(first));
  if (!left) return nullptr;
  return continue_or(std::move(left));
}

Own<IBoolean> XpftParser::continue_and(Own<IBoolean> first) {
  Own<IBoolean> left = std::move(first);
  while (sym_ == kSymAND) {
    getsymbol();
    Own<IBoolean> right(boolean_factor());
    if (errorCode_ != 0) return nullptr;
    if (!right) {
      error(19, BOOL_FUNC_EXPECTED);
      return nullptr;
    }
    left = std::make_unique<Band>(std::move(left), std::move(right));
  }
  return left;
}

Own<IBoolean> XpftParser::continue_or(Own<IBoolean> first) {
  Own<IBoolean> left = std::move(first);
  while (sym_ == kSymOR) {
    getsymbol();
    Own<IBoolean> right(boolean_term());
    if (errorCode_ != 0) return nullptr;
    if (!right) {
      error(19, BOOL_FUNC_EXPECTED);
      return nullptr;
    }
    left = std::make_unique<Bor>(std::move(left), std::move(right));
  }
  return left;
}

Own<IBoolean> XpftParser::boolean_factor() {
  if (errorCode_ != 0) return nullptr;
  if (sym_ == kSymNOT) {
    // NOT can follow NOT without a parenthesis in between, so this recursion needs its own level.
    // The operand is one factor: "NOT a AND b" is (NOT a) AND b.
    KAVRO_LEVEL(level);
    if (!level.ok()) return nullptr;
    getsymbol();
    Own<IBoolean> operand(boolean_factor());
    if (!operand || errorCode_ != 0) return nullptr;
    return std::make_unique<Bnot>(std::move(operand));
  }
  // What the parenthesis holds is unknown at this point: it may enclose a condition or just the
  // left operand of a comparison. paren_expr() finds out as it goes, and only a boolean result is
  // acceptable here.
  if (sym_ == kSymLParen) {
    Own<IStringCommand> s;
    Own<INumeric> n;
    Own<IBoolean> b;
    paren_expr(s, n, b);
    if (errorCode_ != 0) return nullptr;
    if (!b) {
      error(3000, BOOL_EXPR_EXPECTED);
      return nullptr;
    }
    return b;
  }
  return relation();
}

// Reads a comparison that does not start with '(', as boolean_factor() has dealt with that case. A
// string is tried first, then a number, then the functions A and P. Null comes back only together
// with an error.
Own<IBoolean> XpftParser::relation() {
  Own<IStringCommand> left(string_expr());
  if (errorCode_ != 0) return nullptr;
  if (left) {
    if (!IsStrRelOp(sym_)) {
      error(16, STRING_REL_OP_EXPECTED);
      return nullptr;
    }
    return string_relation_rest(std::move(left), 17);
  }
  Own<INumeric> nleft(num_expr());
  if (errorCode_ != 0) return nullptr;
  if (nleft) {
    if (!IsNumRelOp(sym_)) {
      error(16, NUM_REL_OP_EXPECTED);
      return nullptr;
    }
    return numeric_relation_rest(std::move(nleft), 718);
  }
  if (sym_ == kSymA || sym_ == kSymP) return boolean_function();
  error(19, BOOL_FUNC_EXPECTED);
  return nullptr;
}

// Reads text in parentheses whose kind is not yet known, without going back. In "((1+2)*3 > 8)"
// the innermost call finds 1+2, the next one closes its ')' and lets analyze_expr() add "*3" and
// turn "> 8" into a relation, and the outermost closes the last ')'. False means nothing usable
// was found; true may still come with an error, so callers check errorCode_.
bool XpftParser::paren_expr(Own<IStringCommand>& s, Own<INumeric>& n, Own<IBoolean>& b) {
  s.reset();
  n.reset();
  b.reset();
  if (errorCode_ != 0) return false;
  if (sym_ == kSymLParen) {
    KAVRO_LEVEL(level);
    if (!level.ok()) return false;
    getsymbol();
    if (!paren_expr(s, n, b)) return false;
    if (errorCode_ != 0) return true;
    // A comparison found inside may go on with AND or OR up to the closing parenthesis. Strings
    // and numbers were already extended by analyze_expr() in the inner call.
    if (b) b = continue_boolean(std::move(b));
    if (errorCode_ != 0) return true;
    if (!rparen_at(7)) return true;
    getsymbol();
    analyze_expr(s, n, b);
    return true;
  }
  if (IsStringStart(sym_)) {
    s = string_expr();
  } else if (sym_ == kSymNOT || sym_ == kSymA || sym_ == kSymP) {
    b = boolean_expr();
  } else if (IsNumericStart(sym_)) {
    n = num_expr();
  } else {
    return false;
  }
  if (errorCode_ == 0) analyze_expr(s, n, b);
  return true;
}

// Extends an operand with what follows it: a fragment for a string, further arithmetic for a
// number. If a relational operator comes next, the operand moves into the relation, which leaves s
// or n empty and b set, so one kind of result remains.
void XpftParser::analyze_expr(Own<IStringCommand>& s, Own<INumeric>& n, Own<IBoolean>& b) {
  if (errorCode_ != 0) return;
  if (s) {
    if (sym_ == kSymStar || sym_ == kSymDot) {
      Own<FieldFragment> fragment(field_frag_opt());
      if (errorCode_ != 0) return;
      if (fragment) s = std::make_unique<SubString>(std::move(s), std::move(fragment));
    }
    if (IsStrRelOp(sym_)) b = string_relation_rest(std::move(s), 3010);
    return;
  }
  if (n) {
    n = continue_numeric(std::move(n));
    if (!n || errorCode_ != 0) return;
    if (IsNumRelOp(sym_)) b = numeric_relation_rest(std::move(n), 3010);
  }
}

// The current symbol must be a relational operator and is saved before it is skipped. The right
// side is one string expression, so comparisons do not chain. The code argument tells a missing
// right side in relation() from one found by way of paren_expr().
Own<IBoolean> XpftParser::string_relation_rest(Own<IStringCommand> left, int code) {
  const int op = sym_;
  getsymbol();
  Own<IStringCommand> right(string_expr());
  if (errorCode_ != 0) return nullptr;
  if (!right) {
    error(code, STRING_EXPR_EXPECTED);
    return nullptr;
  }
  return StringRelation(op, std::move(left), std::move(right));
}

Own<IBoolean> XpftParser::numeric_relation_rest(Own<INumeric> left, int code) {
  const int op = sym_;
  getsymbol();
  Own<INumeric> right(required_num_expr(code));
  if (!right) return nullptr;
  return NumericRelation(op, std::move(left), std::move(right));
}

// ---- Fields ----

Own<Field> XpftParser::field() {
  if (errorCode_ != 0) return nullptr;
  Own<RepLiter> prefix(rep_pfx_liter_opt());
  if (errorCode_ != 0) return nullptr;
  empty_comma();
  Own<ISelect> selector(field_select(false));
  if (errorCode_ != 0) return nullptr;
  // A repeatable literal with no field after it is still a valid node, but one without a
  // selection. Code that asks for GetSelection() must expect null.
  if (prefix && !selector) {
    return std::make_unique<Field>(nullptr, nullptr, nullptr, nullptr, nullptr, std::move(prefix), nullptr);
  }
  Own<FieldRepeat> range;
  Own<SubfieldCmd> subfield;
  Own<FieldFragment> fragment;
  Own<FieldIndent> indent;
  if (selector) {
    // The parts are optional but have a fixed order: occurrence, subfield, fragment, indent. The
    // empty range "[]" is refused here, since this rule never reads an assignment.
    range = field_occur_opt(false);
    subfield = subf_select_opt(false);
    if (sym_ == kSymStar || sym_ == kSymDot) fragment = field_frag_opt();
    if (sym_ == kSymLParen) indent = field_indent_opt();
  }
  if (errorCode_ != 0) return nullptr;
  if (!selector) {
    // With neither prefix nor selector, a repeatable literal found here is read and thrown away. A
    // '+' that is not followed by such a literal raises an error.
    Own<RepLiter> dropped(rep_sfx_liter_opt());
    return nullptr;
  }
  // Read before the selector is moved into the node. D and N selectors take no suffix, so a
  // repeatable literal after them remains for the next field as its prefix.
  const int kind = selector->GetType();
  if (kind == kKindDummySelect || kind == kKindDummyNotSelect) {
    return std::make_unique<Field>(std::move(selector), std::move(range), std::move(subfield), std::move(fragment),
                                   std::move(indent), std::move(prefix), nullptr);
  }
  Own<RepLiter> suffix(rep_sfx_liter_opt());
  if (errorCode_ != 0) return nullptr;
  return std::make_unique<Field>(std::move(selector), std::move(range), std::move(subfield), std::move(fragment),
                                 std::move(indent), std::move(prefix), std::move(suffix));
}

// Whether this is an assignment or an output shows only after range, subfield and fragment are
// read. They are parsed once, in the more generous form that allows "[]", and for an output the
// append range is refused afterwards.
Own<ICommand> XpftParser::field_expr() {
  const bool global = sym_ == kSymG;
  const int tag = field_tag();
  if (errorCode_ != 0) return nullptr;
  // The two saved places lie before the range and before the subfield, so that a late refusal of
  // "[]" is raised with the reader back at the part it concerns.
  const ReaderState first = SaveReader();
  Own<FieldRepeat> range(field_occur_opt(true));
  const ReaderState second = SaveReader();
  Own<SubfieldCmd> subfield(subf_select_opt(true));
  Own<FieldFragment> fragment;
  if (errorCode_ == 0 && (sym_ == kSymStar || sym_ == kSymDot)) fragment = field_frag_opt();
  if (errorCode_ != 0) return nullptr;
  if (sym_ == kSymAssign) {
    getsymbol();
    if (!open_paren(335)) return nullptr;
    Own<CommandList> value(kavro_fmt());
    if (errorCode_ != 0) return nullptr;
    if (!rparen_at(337)) return nullptr;
    getsymbol();
    // The target is stored as one letter and the number, so tag 10 gives "v10" for a field and
    // "g10" for a global variable.
    const std::string name = (global ? "g" : "v") + std::to_string(tag);
    if (global) {
      return std::make_unique<GVarAssign>(name, std::move(range), std::move(subfield), std::move(fragment),
                                          std::move(value));
    }
    return std::make_unique<RecordFieldAssign>(name, std::move(range), std::move(subfield), std::move(fragment),
                                               std::move(value));
  }
  // The append range "[]" belongs to assignments only.
  if (range && range->GetAppend()) {
    RestoreReader(first);
    error(8, NUM_EXPR_EXPECTED);
    return nullptr;
  }
  if (subfield && subfield->GetSubfieldRepeatition() && subfield->GetSubfieldRepeatition()->GetAppend()) {
    RestoreReader(second);
    error(8, NUM_EXPR_EXPECTED);
    return nullptr;
  }
  Own<ISelect> selector;
  if (global) {
    selector = std::make_unique<GVarSelect>(tag);
  } else {
    selector = std::make_unique<FieldSelect>(tag);
  }
  Own<FieldIndent> indent;
  // Tried only once an assignment is ruled out, because an indent has no place on its left side.
  if (sym_ == kSymLParen) indent = field_indent_opt();
  if (errorCode_ != 0) return nullptr;
  Own<RepLiter> suffix(rep_sfx_liter_opt());
  if (errorCode_ != 0) return nullptr;
  auto f = std::make_unique<Field>(std::move(selector), std::move(range), std::move(subfield), std::move(fragment),
                                   std::move(indent), nullptr, std::move(suffix));
  if (sym_ == kSymCondLit) {
    Own<CondLiter> literal = std::make_unique<CondLiter>(literal_);
    getsymbol();
    return std::make_unique<CondCmdGroup>(std::move(f), nullptr, std::move(literal), nullptr);
  }
  return f;
}

Own<ISelect> XpftParser::field_select(bool printableOnly) {
  // Kept because field_tag() reads on, and the letter still has to choose the node. With
  // printableOnly set, D and N are treated as no field at all.
  const int s = sym_;
  if (s != kSymV && s != kSymG && (printableOnly || (s != kSymD && s != kSymN))) return nullptr;
  const int tag = field_tag();
  switch (s) {
    case kSymD: return std::make_unique<DummySelect>(tag);
    case kSymN: return std::make_unique<DummyNotSelect>(tag);
    case kSymV: return std::make_unique<FieldSelect>(tag);
    default: return std::make_unique<GVarSelect>(tag);
  }
}

int XpftParser::field_tag() { return parse_int_number(); }

// Reads "[n]", "[n..m]", "[n..]" or, if allowed, "[]", with LAST possible on either side of the
// dots. False without an error means there is no bracket. "[3]" gives start 3 with sameEnd set,
// "[2..]" gives start 2 with sameEnd clear and no end, and "[]" leaves everything empty.
bool XpftParser::occur_opt(bool allowEmpty, Own<INumeric>& start, bool& startLast, Own<INumeric>& end,
                           bool& endLast, bool& sameEnd) {
  start.reset();
  end.reset();
  startLast = endLast = false;
  sameEnd = false;
  if (sym_ != kSymLBracket) return false;
  const bool savedMode = intMode_;
  // Has to be on before the '[' is left, since getsymbol() already reads the first symbol inside.
  // The guard below restores the earlier value on each return path, so a bracket nested in an
  // index expression does not switch the mode off for the outer one.
  intMode_ = true;
  struct ModeBack {
    bool& mode;
    bool saved;
    ~ModeBack() { mode = saved; }
  } back{intMode_, savedMode};
  getsymbol();
  if (allowEmpty && sym_ == kSymRBracket) {
    getsymbol();
    return true;
  }
  if (sym_ == kSymLAST) {
    startLast = true;
    getsymbol();
  } else {
    start = num_expr();
    if (errorCode_ != 0) return false;
    if (!start) {
      error(8, NUM_EXPR_EXPECTED);
      return false;
    }
  }
  // One value means a single occurrence until two dots prove otherwise.
  sameEnd = true;
  if (sym_ == kSymDot) {
    getsymbol();
    if (sym_ != kSymDot) {
      error(123, DOT_EXPECTED);
      return false;
    }
    getsymbol();
    sameEnd = false;
    if (sym_ == kSymLAST) {
      endLast = true;
      getsymbol();
    } else {
      // A missing end is not an error; it leaves the range open.
      end = num_expr();
      if (errorCode_ != 0) return false;
    }
  }
  if (sym_ != kSymRBracket) {
    error(81, RBRACKET_EXPECTED);
    return false;
  }
  getsymbol();
  return true;
}

Own<FieldRepeat> XpftParser::field_occur_opt(bool allowEmpty) {
  Own<INumeric> start;
  Own<INumeric> end;
  bool startLast = false;
  bool endLast = false;
  bool sameEnd = false;
  if (!occur_opt(allowEmpty, start, startLast, end, endLast, sameEnd) || errorCode_ != 0) return nullptr;
  if (!allowEmpty && !start && !startLast) return nullptr;
  // Both constructors are needed: the short one stands for a single occurrence, the long one for a
  // range whose end may be open. "[]" also takes the long one, and a missing start without LAST is
  // what sets it apart.
  if (sameEnd) return std::make_unique<FieldRepeat>(std::move(start), startLast);
  return std::make_unique<FieldRepeat>(std::move(start), startLast, std::move(end), endLast);
}

Own<SubfieldRepeat> XpftParser::subfield_occur_opt(bool allowEmpty) {
  Own<INumeric> start;
  Own<INumeric> end;
  bool startLast = false;
  bool endLast = false;
  bool sameEnd = false;
  if (!occur_opt(allowEmpty, start, startLast, end, endLast, sameEnd) || errorCode_ != 0) return nullptr;
  if (!allowEmpty && !start && !startLast) return nullptr;
  if (sameEnd) return std::make_unique<SubfieldRepeat>(std::move(start), startLast);
  return std::make_unique<SubfieldRepeat>(std::move(start), startLast, std::move(end), endLast);
}

Own<SubfieldCmd> XpftParser::subf_select_opt(bool allowEmpty) {
  if (errorCode_ != 0 || sym_ != kSymSubfield) return nullptr;
  // Copied before function_end() moves the reader on to the bracket or whatever else follows.
  const char code = subfield_;
  function_end();
  Own<SubfieldRepeat> range(subfield_occur_opt(allowEmpty));
  if (errorCode_ != 0) return nullptr;
  return std::make_unique<SubfieldCmd>(code, std::move(range));
}

// -1 marks a part that was not written. "*3.5" gives offset 3 and length 5, and ".5" gives offset
// -1 and length 5. "*0" alone selects nothing special: its text is consumed, but the result is
// null without an error and the caller keeps the uncut value.
Own<FieldFragment> XpftParser::field_frag_opt() {
  int offset = -1;
  int length = -1;
  if (sym_ == kSymStar) {
    offset = parse_int_number();
    if (errorCode_ != 0) return nullptr;
    if (sym_ == kSymDot) length = parse_int_number();
  } else if (sym_ == kSymDot) {
    length = parse_int_number();
  } else {
    return nullptr;
  }
  if (errorCode_ != 0) return nullptr;
  if (offset > 0 || length > 0) return std::make_unique<FieldFragment>(offset, length);
  return nullptr;
}

Own<FieldIndent> XpftParser::field_indent_opt() {
  const ReaderState saved = SaveReader();
  int first = 0;
  // A '(' after a field need not be an indent; it may open a repeatable group or the body of a
  // WHILE. Without a number behind it the reader goes back, so that the '(' is current again for
  // the rule that needs it.
  if (!try_parse_int_number(first)) {
    RestoreReader(saved);
    return nullptr;
  }
  // The second number is optional: "(5,3)" gives 5 and 3, while "(5)" gives 5 and 0.
  int next = 0;
  if (sym_ == kSymComma) next = parse_int_number();
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(7)) return nullptr;
  getsymbol();
  return std::make_unique<FieldIndent>(first, next);
}

// In a prefix the '+' comes after the literal, in a suffix before it. An empty literal is consumed
// together with its '+' and leaves no node.
Own<RepLiter> XpftParser::rep_pfx_liter_opt() {
  if (sym_ != kSymRepLit) return nullptr;
  const std::string text = literal_;
  getsymbol();
  bool plus = false;
  if (sym_ == kSymPlus) {
    plus = true;
    getsymbol();
  }
  if (text.empty()) return nullptr;
  return std::make_unique<RepLiter>(text, plus);
}

Own<RepLiter> XpftParser::rep_sfx_liter_opt() {
  if (errorCode_ != 0) return nullptr;
  bool plus = false;
  // The '+' is not given back once it is read, so after a field it must introduce a repeatable
  // literal.
  if (sym_ == kSymPlus) {
    getsymbol();
    if (sym_ != kSymRepLit) {
      error(9, REP_LIT_EXPECTED);
      return nullptr;
    }
    plus = true;
  } else if (sym_ != kSymRepLit) {
    return nullptr;
  }
  const std::string text = literal_;
  getsymbol();
  if (text.empty()) return nullptr;
  return std::make_unique<RepLiter>(text, plus);
}

// Called with '[' current. Empty brackets return null without an error, so the caller has to
// decide whether a name is required.
Own<IStringCommand> XpftParser::parse_bracket_dbname() {
  getsymbol();
  Own<IStringCommand> expression(string_expr());
  if (errorCode_ != 0) return nullptr;
  if (sym_ != kSymRBracket) {
    error(5000, RBRACKET_EXPECTED);
    return nullptr;
  }
  getsymbol();
  return expression;
}

bool XpftParser::parse_arrow_dbname(std::string& name, Own<IStringCommand>& expression) {
  name.clear();
  expression.reset();
  // No arrow at all is a valid result: both outputs stay empty and the '(' remains current for the
  // caller.
  if (sym_ == kSymLParen) return true;
  if (sym_ != kSymMinus) {
    error(21, REF_EXPECTED);
    return false;
  }
  getsymbol();
  if (sym_ != kSymGt) {
    error(21, REF_EXPECTED);
    return false;
  }
  // The mode is on for exactly one read, the symbol after the arrow. Left on, it would also govern
  // how the symbols after the name are read.
  identMode_ = true;
  getsymbol();
  identMode_ = false;
  if (sym_ == kSymIdent) {
    name = ident_;
    getsymbol();
    return true;
  }
  getsymbol();
  if (!open_paren(21)) return false;
  expression = string_expr();
  if (errorCode_ != 0) return false;
  if (!expression) {
    error(21, STRING_EXPR_EXPECTED);
    return false;
  }
  if (sym_ != kSymRParen) {
    expression.reset();
    error(21, RPAREN_EXPECTED);
    return false;
  }
  getsymbol();
  return true;
}

}  // namespace xpft
