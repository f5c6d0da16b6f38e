// The built-in function rules of the XPFT grammar: each checks its keyword,
// builds its arguments in source order and builds its node only when no
// error was raised.

#include <memory>
#include <vector>

#include "XpftParser.h"
#include "ast/CommandList.h"
#include "ast/DateNumber.h"
#include "ast/Expressions.h"
#include "ast/External.h"
#include "ast/Field.h"
#include "ast/FieldModel.h"
#include "ast/NumericFunctions.h"
#include "ast/Outside.h"
#include "ast/RecordFunctions.h"
#include "ast/RegularExpressions.h"
#include "ast/Sorting.h"
#include "ast/TextFunctions.h"

namespace xpft {

using namespace ast;

namespace {

template <class T>
using Own = std::unique_ptr<T>;

// Clears the in-repeatable-group flag for the life of an argument format.
class GroupFlagCleared {
 public:
  explicit GroupFlagCleared(bool& flag) : flag_(flag), saved_(flag) { flag_ = false; }
  ~GroupFlagCleared() { flag_ = saved_; }
  GroupFlagCleared(const GroupFlagCleared&) = delete;
  GroupFlagCleared& operator=(const GroupFlagCleared&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The numeric side of a node that is also a command.
INumeric* AsNumeric(NumericCommand* node) { return static_cast<AbstractNumeric*>(node); }

CommandList* ListOf(std::vector<Own<ICommand>>& commands, size_t from, size_t to) {
  Own<CommandList> list(new CommandList);
  for (size_t i = from; i < to; ++i) list->Add(commands[i].release());
  return list.release();
}

}  // namespace

// ---- Dispatch ----

IStringCommand* XpftParser::string_function() {
  if (errorCode_ != 0) return nullptr;
  const int keyword = sym_;
  const int line = PosLine();
  const int column = PosColumn();
  Own<CommandList> list;
  bool plus = false;
  switch (keyword) {
    case kSymMSTNAME:
    case kSymDB:
      getsymbol();
      return new SfncDb();
    case kSymF:
      return function_f();
    case kSymDATE:
      return function_date();
    case kSymDATEX: {
      getsymbol();
      if (!open_paren(8021)) return nullptr;
      Own<INumeric> time(required_num_expr(8818));
      if (!time) return nullptr;
      if (!rparen_at(8820)) return nullptr;
      function_end();
      return new SfncDateX(time.release());
    }
    case kSymARG: {
      getsymbol();
      if (!open_paren(21)) return nullptr;
      Own<INumeric> n(required_num_expr(118));
      if (!n) return nullptr;
      if (!rparen_at(7)) return nullptr;
      function_end();
      return new SfncArg(n.release());
    }
    case kSymSS:
      return function_ss();
    case kSymREF:
    case kSymNEWREC:
      return function_ref_newrec();
    case kSymLEFT:
    case kSymRIGHT:
    case kSymMID:
      return parse_left_right_mid();
    case kSymREPLACE:
    case kSymREGREPLACE:
    case kSymTRIM:
    case kSymLTRIM:
    case kSymRTRIM:
      return function_text_lists();
    case kSymSORT:
      return function_sort();
    case kSymS:
    case kSymFuncName:
    case kSymGETENV:
    case kSymPUTENV:
    case kSymFMT:
    case kSymMD5:
    case kSymFILEMD5:
    case kSymFILENAME:
    case kSymFILEPATH:
    case kSymFILEEXT:
    case kSymCAT:
    case kSymNEWLINE:
    case kSymCITYPE:
      break;
    default:
      return nullptr;
  }
  const std::string name = word_;
  {
    Own<GroupFlagCleared> cleared(keyword == kSymFMT ? new GroupFlagCleared(inRepGroup_) : nullptr);
    if (!fmt_arg_function(54, 55, false, list, plus) || !list) return nullptr;
  }
  switch (keyword) {
    case kSymS: return new SfncS(list.release());
    case kSymFuncName: return new ExtFunc(name, list.release(), description_, line, column);
    case kSymGETENV: return new SfncGetEnv(list.release());
    case kSymPUTENV: return new SfncPutEnv(list.release());
    case kSymFMT: return new SfncFmt(list.release(), SourcePos{description_, line, column});
    case kSymMD5: return new SfncMd5(list.release(), false);
    case kSymFILEMD5: return new SfncMd5(list.release(), true);
    case kSymFILENAME: return new SfncFileInfo(kFileName, list.release());
    case kSymFILEPATH: return new SfncFileInfo(kFilePath, list.release());
    case kSymFILEEXT: return new SfncFileInfo(kFileExt, list.release());
    case kSymCAT: return new SfncCat(list.release());
    case kSymNEWLINE: return new SfncEscNewLine(list.release());
    default: return new SfncCitype(list.release());
  }
}

INumeric* XpftParser::num_function() {
  if (errorCode_ != 0) return nullptr;
  const int keyword = sym_;
  Own<CommandList> list;
  bool plus = false;
  switch (keyword) {
    case kSymMFN:
      return AsNumeric(mfn());
    case kSymVER:
      getsymbol();
      return AsNumeric(new Version());
    case kSymMAXMFN:
      getsymbol();
      return AsNumeric(new MaxMfn());
    case kSymTAG:
      getsymbol();
      return new NfncTag();
    case kSymARGN:
      getsymbol();
      return new NfncArgn();
    case kSymOCC:
    case kSymIOCC:
      getsymbol();
      return new NfncOcc(keyword == kSymIOCC);
    case kSymREGMATCH:
      return AsNumeric(regmatch());
    case kSymSAVE:
    case kSymDELETE:
      return AsNumeric(save_del());
    case kSymINSTR:
      return function_instr();
    case kSymTYPE:
      return function_type();
    case kSymL:
    case kSymLR:
    case kSymNPOST:
    case kSymNPST:
      return function_lookup();
    case kSymNOCC:
      return function_nocc();
    case kSymSECONDS:
      if (!fmt_arg_function(54, 55, false, list, plus) || !list) return nullptr;
      return new NfncSeconds(list.release());
    case kSymVAL:
    case kSymSIZE:
      if (!fmt_arg_function(21, 7, false, list, plus) || !list) return nullptr;
      if (keyword == kSymVAL) return new NfncVal(list.release());
      return new NfncSize(list.release());
    case kSymRSUM:
    case kSymRMIN:
    case kSymRMAX:
    case kSymRAVR: {
      {
        GroupFlagCleared cleared(inRepGroup_);
        if (!fmt_arg_function(21, 7, true, list, plus) || !list) return nullptr;
      }
      const bool leaveGroup = !plus;
      switch (keyword) {
        case kSymRSUM: return new NfncRsum(list.release(), leaveGroup);
        case kSymRMIN: return new NfncRmin(list.release(), leaveGroup);
        case kSymRMAX: return new NfncRmax(list.release(), leaveGroup);
        default: return new NfncRavr(list.release(), leaveGroup);
      }
    }
    default:
      return nullptr;
  }
}

bool XpftParser::field_function_args(bool fragmentAfterPlus, bool& plus, Own<ISelect>& selector,
                                     Own<FieldRepeat>& range, Own<SubfieldCmd>& subfield,
                                     Own<FieldFragment>& fragment) {
  getsymbol();
  if (!open_paren(20)) return false;
  plus = false;
  if (sym_ == kSymPlus) {
    plus = true;
    getsymbol();
  }
  selector.reset(field_select(true));
  if (errorCode_ != 0) return false;
  if (!selector) {
    error(220, FIELD_EXPR_EXPECTED);
    return false;
  }
  range.reset(field_occur_opt(false));
  subfield.reset(subf_select_opt(false));
  if ((fragmentAfterPlus || !plus) && errorCode_ == 0 && (sym_ == kSymStar || sym_ == kSymDot)) {
    fragment.reset(field_frag_opt());
  }
  if (errorCode_ != 0) return false;
  if (!rparen_at(222)) return false;
  getsymbol();
  return true;
}

IBoolean* XpftParser::boolean_function() {
  const bool isA = sym_ == kSymA;
  bool plus = false;
  Own<ISelect> selector;
  Own<FieldRepeat> range;
  Own<SubfieldCmd> subfield;
  Own<FieldFragment> fragment;
  if (!field_function_args(true, plus, selector, range, subfield, fragment)) return nullptr;
  Field* f = new Field(selector.release(), range.release(), subfield.release(), fragment.release(), nullptr, nullptr,
                       nullptr);
  if (isA) return new BfncA(f, !plus);
  return new BfncP(f, !plus);
}

// ---- Numeric functions ----

NumericCommand* XpftParser::mfn() {
  getsymbol();
  if (sym_ != kSymLParen) return new Mfn(6, true);
  bool cut = true;
  int width = 0;
  if (!try_parse_int_number(width)) {
    if (sym_ == kSymPlus) {
      cut = false;
      width = parse_int_number();
    } else {
      error(8, NUMBER_EXPECTED);
    }
  }
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(7)) return nullptr;
  getsymbol();
  return new Mfn(width, cut);
}

INumeric* XpftParser::function_nocc() {
  bool plus = false;
  Own<ISelect> selector;
  Own<FieldRepeat> range;
  Own<SubfieldCmd> subfield;
  Own<FieldFragment> fragment;
  if (!field_function_args(false, plus, selector, range, subfield, fragment)) return nullptr;
  if (plus) return new NfncNocc(selector.release(), range.release(), subfield.release());
  return new NfncNocc(selector.release(), range.release(), subfield.release(), fragment.release());
}

INumeric* XpftParser::function_lookup() {
  const int keyword = sym_;
  getsymbol();
  std::string db;
  Own<IStringCommand> dbFormat;
  if (!parse_arrow_dbname(db, dbFormat)) return nullptr;
  if (!open_paren(21)) return nullptr;
  QueryType type = kQueryTerm;
  if (sym_ == kSymPlus) {
    type = kQuerySearch;
    getsymbol();
  } else if (sym_ == kSymMinus) {
    type = kQuerySearchExtended;
    getsymbol();
  }
  if (db.empty() && !dbFormat && sym_ == kSymLBracket) {
    dbFormat.reset(parse_bracket_dbname());
    if (errorCode_ != 0) return nullptr;
  }
  Own<CommandList> query;
  Own<INumeric> from;
  Own<INumeric> to;
  if (keyword == kSymLR) {
    if (!open_paren(21)) return nullptr;
    query.reset(kavro_fmt());
    if (errorCode_ != 0) return nullptr;
    if (!rparen_at(7)) return nullptr;
    getsymbol();
    if (sym_ == kSymComma) {
      getsymbol();
      from.reset(required_num_expr(118));
      if (!from) return nullptr;
      if (sym_ != kSymComma) {
        error(22, COMMA_EXPECTED);
        return nullptr;
      }
      getsymbol();
      to.reset(required_num_expr(218));
      if (!to) return nullptr;
    }
  } else {
    query.reset(kavro_fmt());
    if (errorCode_ != 0) return nullptr;
  }
  if (!rparen_at(7)) return nullptr;
  getsymbol();
  if (keyword == kSymLR) {
    if (dbFormat) return new NfncLr(query.release(), dbFormat.release(), from.release(), to.release(), type);
    if (!db.empty()) return new NfncLr(query.release(), db, from.release(), to.release(), type);
    return new NfncLr(query.release(), from.release(), to.release(), type);
  }
  if (!query) return nullptr;
  if (keyword == kSymL) {
    if (dbFormat) return new NfncL(query.release(), dbFormat.release(), type);
    if (!db.empty()) return new NfncL(query.release(), db, type);
    return new NfncL(query.release(), type);
  }
  if (dbFormat) return new NfncNpst(query.release(), dbFormat.release(), type);
  if (!db.empty()) return new NfncNpst(query.release(), db, type);
  return new NfncNpst(query.release(), type);
}

INumeric* XpftParser::function_type() {
  if (!EnterLevel()) return nullptr;
  struct Leave {
    XpftParser* p;
    ~Leave() { p->LeaveLevel(); }
  } leave{this};
  getsymbol();
  if (!open_paren(850)) return nullptr;
  Own<IStringCommand> pattern(string_expr());
  Own<INumeric> typeClass;
  if (!pattern && errorCode_ == 0) typeClass.reset(num_expr());
  if (errorCode_ != 0) return nullptr;
  if (!pattern && !typeClass) {
    error(853, STRING_OR_NUM_EXPR_EXPECTED);
    return nullptr;
  }
  if (sym_ != kSymComma) {
    error(851, COMMA_EXPECTED);
    return nullptr;
  }
  getsymbol();
  Own<CommandList> format(kavro_fmt());
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(852)) return nullptr;
  getsymbol();
  if (!format) return nullptr;
  if (pattern) return new NfncType(pattern.release(), format.release());
  return new NfncType(typeClass.release(), format.release());
}

// ---- Command-list arguments ----

// The arguments of a function written as commands separated by commas or
// as formats separated by semicolons.
struct XpftParser::CommandListArgs {
  std::vector<Own<ICommand>> commands;  // the first list's commands
  bool semicolon = false;
  bool commaNoted = false;
  Own<CommandList> second;
  Own<CommandList> third;
  bool secondSeparatorMissing = false;  // the semicolon form lacked its second ';'

  // The first list: every command, or only the first when the comma form
  // splits them; the further commands become second and third.
  CommandList* Split(bool split) {
    if (!split) return ListOf(commands, 0, commands.size());
    if (commands.size() > 1) second.reset(ListOf(commands, 1, 2));
    if (commands.size() > 2) third.reset(ListOf(commands, 2, 3));
    return ListOf(commands, 0, 1);
  }
};

void XpftParser::read_command_lists(int chain, bool instr, CommandListArgs& a) {
  if (!EnterLevel()) return;
  struct Leave {
    XpftParser* p;
    ~Leave() { p->LeaveLevel(); }
  } leave{this};
  empty_comma();
  bool secondCame = false;
  Own<ICommand> c1(fmt_element());
  if (c1) {
    a.commands.push_back(std::move(c1));
    if (sym_ == kSymComma) {
      getsymbol();
      Own<ICommand> c2(fmt_element());
      if (c2) {
        a.commands.push_back(std::move(c2));
        secondCame = true;
        if (chain == 3) {
          if (sym_ == kSymComma) {
            getsymbol();
            Own<ICommand> c3(fmt_element());
            if (c3) {
              a.commands.push_back(std::move(c3));
              a.commaNoted = true;
            }
          }
        } else {
          a.commaNoted = true;
        }
      }
    }
  }
  if (errorCode_ != 0) return;
  if (instr && secondCame && sym_ != kSymSemicolon && sym_ != kSymRParen) {
    error(7, RPAREN_EXPECTED);
    return;
  }
  for (;;) {
    empty_comma();
    Own<ICommand> c(fmt_element());
    if (!c) break;
    a.commands.push_back(std::move(c));
    if (instr) a.commaNoted = false;
  }
  if (errorCode_ != 0) return;
  if (sym_ == kSymSemicolon) {
    a.semicolon = true;
    getsymbol();
    a.second.reset(kavro_fmt());
    if (errorCode_ != 0) return;
    if (chain == 3) {
      if (sym_ == kSymSemicolon) {
        getsymbol();
        a.third.reset(kavro_fmt());
      } else {
        a.secondSeparatorMissing = true;
      }
    }
  }
}

bool XpftParser::semicolon_lists_present(const CommandListArgs& a) {
  if (a.commands.empty()) {
    error(451, CMD_LIST_EXPECTED);
  } else if (!a.second) {
    error(453, CMD_LIST_EXPECTED);
  }
  return errorCode_ == 0;
}

bool XpftParser::comma_commands_counted(const CommandListArgs& a, size_t needed, size_t most, int tooMany) {
  static const int kMissing[] = {451, 453, 455};
  const size_t n = a.commands.size();
  if (n < needed) {
    error(kMissing[n], CMD_EXPECTED);
  } else if (n > most) {
    error(tooMany, SYNTAX_ERROR);
  }
  return errorCode_ == 0;
}

IStringCommand* XpftParser::function_text_lists() {
  const int keyword = sym_;
  const int line = PosLine();
  const int column = PosColumn();
  const bool replace = keyword == kSymREPLACE || keyword == kSymREGREPLACE;
  getsymbol();
  if (!open_paren(450)) return nullptr;
  CommandListArgs a;
  read_command_lists(replace ? 3 : 2, false, a);
  if (errorCode_ != 0) return nullptr;
  Own<CommandList> first;
  const size_t n = a.commands.size();
  if (replace) {
    if (a.semicolon) {
      if (semicolon_lists_present(a)) {
        if (a.secondSeparatorMissing) {
          error(454, SEMICOLON_EXPECTED);
        } else if (!a.third) {
          error(455, CMD_LIST_EXPECTED);
        }
      }
      if (errorCode_ != 0) return nullptr;
      first.reset(a.Split(false));
    } else {
      if (!comma_commands_counted(a, 3, 3, 456)) return nullptr;
      first.reset(a.Split(a.commaNoted));
    }
  } else {
    if (n == 0) {
      error(451, CMD_LIST_EXPECTED);
      return nullptr;
    }
    if (a.semicolon) {
      if (!semicolon_lists_present(a)) return nullptr;
      first.reset(a.Split(false));
    } else {
      first.reset(a.Split(a.commaNoted && n == 2));
    }
  }
  if (!rparen_at(456)) return nullptr;
  function_end();
  switch (keyword) {
    case kSymREPLACE:
      return new SfncReplace(first.release(), a.second.release(), a.third.release(), description_, line, column);
    case kSymREGREPLACE:
      return new SfncRegReplace(first.release(), a.second.release(), a.third.release(), description_, line, column);
    case kSymTRIM:
      return new SfncTrim(first.release(), a.second.release(), true, true);
    case kSymLTRIM:
      return new SfncTrim(first.release(), a.second.release(), true, false);
    default:
      return new SfncTrim(first.release(), a.second.release(), false, true);
  }
}

INumeric* XpftParser::function_instr() {
  getsymbol();
  if (!open_paren(21)) return nullptr;
  CommandListArgs a;
  read_command_lists(2, true, a);
  if (errorCode_ != 0) return nullptr;
  Own<CommandList> first;
  if (a.semicolon) {
    if (a.commands.empty() || !a.second) {
      error(7, SYNTAX_ERROR);
      return nullptr;
    }
    first.reset(a.Split(false));
  } else {
    if (a.commands.size() != 2 || !a.commaNoted) {
      error(7, SYNTAX_ERROR);
      return nullptr;
    }
    first.reset(a.Split(true));
  }
  if (!rparen_at(77)) return nullptr;
  function_end();
  return new NfncInstr(first.release(), a.second.release());
}

NumericCommand* XpftParser::regmatch() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(450)) return nullptr;
  Own<INumeric> variable(required_num_expr(501));
  if (!variable) return nullptr;
  if (sym_ != kSymComma && sym_ != kSymSemicolon) {
    error(502, COMMA_EXPECTED);
    return nullptr;
  }
  getsymbol();
  CommandListArgs a;
  read_command_lists(2, false, a);
  if (errorCode_ != 0) return nullptr;
  Own<CommandList> first;
  if (a.semicolon) {
    if (!semicolon_lists_present(a)) return nullptr;
    first.reset(a.Split(false));
  } else {
    if (!comma_commands_counted(a, 2, 2, 456)) return nullptr;
    first.reset(a.Split(a.commaNoted));
  }
  if (!rparen_at(456)) return nullptr;
  getsymbol();
  return new RegMatch(variable.release(), first.release(), a.second.release(), description_, line, column);
}

IStringCommand* XpftParser::function_sort() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(500)) return nullptr;
  auto param = [&](int a, int b, int c, int& constant, Own<INumeric>& expression) -> bool {
    constant = 0;
    if (sym_ == a || sym_ == b || (c != 0 && sym_ == c)) {
      constant = sym_ == a ? 1 : (sym_ == b ? 2 : 3);
      getsymbol();
    } else {
      expression.reset(num_expr());
      if (errorCode_ != 0) return false;
      if (!expression) {
        error(501, NUM_EXPR_EXPECTED);
        return false;
      }
    }
    if (sym_ != kSymComma) {
      error(502, COMMA_EXPECTED);
      return false;
    }
    getsymbol();
    return true;
  };
  int type = 0;
  int direction = 0;
  Own<INumeric> typeExpr;
  Own<INumeric> dirExpr;
  if (!param(kSymSRTCASE, kSymSRTNOCASE, kSymSRTNUM, type, typeExpr)) return nullptr;
  if (!param(kSymSRTASC, kSymSRTDESC, 0, direction, dirExpr)) return nullptr;
  CommandListArgs a;
  read_command_lists(2, false, a);
  if (errorCode_ != 0) return nullptr;
  Own<CommandList> first;
  const size_t n = a.commands.size();
  if (a.semicolon) {
    if (!semicolon_lists_present(a)) return nullptr;
    first.reset(a.Split(false));
  } else {
    if (!comma_commands_counted(a, 1, 2, 453)) return nullptr;
    first.reset(a.Split(n == 2 && a.commaNoted));
  }
  if (!rparen_at(456)) return nullptr;
  getsymbol();
  return new SfncSort(NumParamSpec(type, typeExpr.release()), NumParamSpec(direction, dirExpr.release()),
                      first.release(), a.second.release(), description_, line, column);
}

// ---- String functions ----

IStringCommand* XpftParser::function_f() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(21)) return nullptr;
  bool stream = true;
  if (sym_ == kSymPlus) {
    stream = false;
    getsymbol();
  }
  Own<INumeric> value(required_num_expr(818));
  if (!value) return nullptr;
  Own<INumeric> width;
  Own<INumeric> decimals;
  if (sym_ == kSymComma) {
    getsymbol();
    width.reset(required_num_expr(118));
    if (!width) return nullptr;
    if (sym_ == kSymComma) {
      getsymbol();
      decimals.reset(required_num_expr(218));
      if (!decimals) return nullptr;
    }
  }
  if (!rparen_at(decimals ? 7 : 22)) return nullptr;
  function_end();
  return new SfncF(value.release(), width.release(), decimals.release(), stream, description_, line, column);
}

IStringCommand* XpftParser::function_date() {
  getsymbol();
  if (sym_ != kSymLParen) return new SfncDate(NumParamSpec(kDateLong, nullptr));
  getsymbol();
  int kind = kDateLong;
  Own<INumeric> expression;
  if (sym_ == kSymDATETIME) {
    kind = kDateTime;
    getsymbol();
  } else if (sym_ == kSymDATEONLY) {
    kind = kDateOnly;
    getsymbol();
  } else {
    expression.reset(num_expr());
    if (errorCode_ != 0) return nullptr;
    if (!expression) {
      error(1234, DATEX_ARG_EXPECTED);
      return nullptr;
    }
  }
  if (!rparen_at(1234)) return nullptr;
  function_end();
  return new SfncDate(NumParamSpec(kind, expression.release()));
}

IStringCommand* XpftParser::function_ss() {
  getsymbol();
  if (!open_paren(500)) return nullptr;
  Own<INumeric> start(required_num_expr(501));
  if (!start) return nullptr;
  if (sym_ != kSymComma) {
    error(502, COMMA_EXPECTED);
    return nullptr;
  }
  getsymbol();
  Own<INumeric> length(required_num_expr(503));
  if (!length) return nullptr;
  if (sym_ != kSymComma) {
    error(502, COMMA_EXPECTED);
    return nullptr;
  }
  getsymbol();
  Own<CommandList> format(kavro_fmt());
  if (errorCode_ != 0) return nullptr;
  if (!format) {
    error(505, CMD_LIST_EXPECTED);
    return nullptr;
  }
  if (!rparen_at(404)) return nullptr;
  function_end();
  return new SfncSS(format.release(), start.release(), length.release());
}

IStringCommand* XpftParser::function_ref_newrec() {
  const bool ref = sym_ == kSymREF;
  const SourcePos pos{description_, PosLine(), PosColumn()};
  getsymbol();
  std::string db;
  Own<IStringCommand> dbFormat;
  if (!parse_arrow_dbname(db, dbFormat)) return nullptr;
  if (!open_paren(21)) return nullptr;
  if (db.empty() && !dbFormat && sym_ == kSymLBracket) {
    dbFormat.reset(parse_bracket_dbname());
    if (errorCode_ != 0) return nullptr;
  }
  Own<INumeric> mfn;
  if (ref) {
    mfn.reset(required_num_expr(20));
    if (!mfn) return nullptr;
    if (sym_ != kSymComma) {
      error(22, COMMA_EXPECTED);
      return nullptr;
    }
    getsymbol();
  }
  Own<CommandList> format;
  {
    GroupFlagCleared cleared(inRepGroup_);
    format.reset(kavro_fmt());
  }
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(7)) return nullptr;
  function_end();
  if (ref) {
    if (dbFormat) return new SfncRef(mfn.release(), format.release(), dbFormat.release(), pos);
    if (!db.empty()) return new SfncRef(mfn.release(), format.release(), db, pos);
    return new SfncRef(mfn.release(), format.release(), pos);
  }
  if (dbFormat) return new SfncNewRec(format.release(), dbFormat.release(), pos);
  if (!db.empty()) return new SfncNewRec(format.release(), db, pos);
  return new SfncNewRec(format.release(), pos);
}

IStringCommand* XpftParser::parse_left_right_mid() {
  if (!EnterLevel()) return nullptr;
  struct Leave {
    XpftParser* p;
    ~Leave() { p->LeaveLevel(); }
  } leave{this};
  const int keyword = sym_;
  getsymbol();
  if (!open_paren(400)) return nullptr;
  Own<CommandList> list;
  bool commaForm = false;
  empty_comma();
  Own<ICommand> c(fmt_element());
  if (c) {
    list.reset(new CommandList);
    list->Add(c.release());
    if (sym_ == kSymComma) commaForm = true;
    for (;;) {
      if (sym_ == kSymNumVar || errorCode_ != 0) break;
      empty_comma();
      if (sym_ == kSymNumVar) break;
      Own<ICommand> more(fmt_element());
      if (!more) break;
      list->Add(more.release());
      commaForm = false;
    }
  }
  if (errorCode_ != 0) return nullptr;
  if (!list) {
    error(401, CMD_LIST_EXPECTED);
    return nullptr;
  }
  bool semicolon = false;
  if (sym_ == kSymSemicolon) {
    semicolon = true;
    getsymbol();
  } else if (!commaForm) {
    error(402, SYNTAX_ERROR);
    return nullptr;
  }
  Own<INumeric> first(required_num_expr(403));
  if (!first) return nullptr;
  Own<INumeric> second;
  if (keyword == kSymMID) {
    if (sym_ != (semicolon ? kSymSemicolon : kSymComma)) {
      error(402, SYNTAX_ERROR);
      return nullptr;
    }
    getsymbol();
    second.reset(required_num_expr(405));
    if (!second) return nullptr;
  }
  if (!rparen_at(404)) return nullptr;
  function_end();
  if (keyword == kSymLEFT) return new SfncLeft(list.release(), first.release());
  if (keyword == kSymRIGHT) return new SfncRight(list.release(), first.release());
  return new SfncMid(list.release(), first.release(), second.release());
}

}  // namespace xpft
