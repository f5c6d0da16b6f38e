// The built-in function rules of the XPFT grammar: each checks its keyword,
// builds its arguments in source order and builds its node only when no
// error was raised.

#include <memory>
#include <optional>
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
  // Puts back the value found on entry rather than true, so nested guards unwind to whatever the
  // outermost one saw.
  ~GroupFlagCleared() { flag_ = saved_; }
  GroupFlagCleared(const GroupFlagCleared&) = delete;
  GroupFlagCleared& operator=(const GroupFlagCleared&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The numeric side of a node that is also a command.
Own<INumeric> AsNumeric(Own<NumericCommand> node) { return Own<AbstractNumeric>(std::move(node)); }

// Moves the commands in [from, to) into a new list, leaving null pointers behind in the vector. An
// index may therefore be handed out once only, though commands.size() stays the same. An empty
// range gives an empty list, not null.
Own<CommandList> ListOf(std::vector<Own<ICommand>>& commands, size_t from, size_t to) {
  Own<CommandList> list = std::make_unique<CommandList>();
  for (size_t i = from; i < to; ++i) list->Add(std::move(commands[i]));
  return list;
}

}  // namespace

// ---- Dispatch ----

Own<IStringCommand> XpftParser::string_function() {
  // A null result has two meanings: with errorCode_ set the parse has failed, and with it clear
  // the current symbol starts no string function. The default branch consumes nothing, so a caller
  // can then try another rule.
  if (errorCode_ != 0) return nullptr;
  // Keyword and position are saved before any symbol is read, because sym_ moves on with the first
  // getsymbol(), while the keyword still selects the node at the end and the position goes into
  // some of the nodes.
  const int keyword = sym_;
  const int line = PosLine();
  const int column = PosColumn();
  Own<CommandList> list;
  bool plus = false;
  switch (keyword) {
    case kSymMSTNAME:
    case kSymDB:
      getsymbol();
      return std::make_unique<SfncDb>();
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
      return std::make_unique<SfncDateX>(std::move(time));
    }
    case kSymARG: {
      getsymbol();
      if (!open_paren(21)) return nullptr;
      Own<INumeric> n(required_num_expr(118));
      if (!n) return nullptr;
      if (!rparen_at(7)) return nullptr;
      function_end();
      return std::make_unique<SfncArg>(std::move(n));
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
      // The keywords that reach this break share one argument shape, so their arguments are parsed
      // once below and the second switch only picks the node.
      break;
    default:
      return nullptr;
  }
  // Copied before the arguments are parsed, since that reads further symbols; only the
  // kSymFuncName node uses it.
  const std::string name = word_;
  {
    // The optional makes the guard conditional: it is engaged for kSymFMT alone, and the other
    // keywords parse their arguments with inRepGroup_ unchanged. The enclosing block ends its life
    // as soon as the arguments are read, also on the early return.
    std::optional<GroupFlagCleared> cleared;
    if (keyword == kSymFMT) cleared.emplace(inRepGroup_);
    // The list is tested as well as the result, so no node below is built on a null list.
    if (!fmt_arg_function(54, 55, false, list, plus) || !list) return nullptr;
  }
  switch (keyword) {
    case kSymS: return std::make_unique<SfncS>(std::move(list));
    case kSymFuncName: return std::make_unique<ExtFunc>(name, std::move(list), description_, line, column);
    case kSymGETENV: return std::make_unique<SfncGetEnv>(std::move(list));
    case kSymPUTENV: return std::make_unique<SfncPutEnv>(std::move(list));
    case kSymFMT: return std::make_unique<SfncFmt>(std::move(list), SourcePos{description_, line, column});
    case kSymMD5: return std::make_unique<SfncMd5>(std::move(list), false);
    case kSymFILEMD5: return std::make_unique<SfncMd5>(std::move(list), true);
    case kSymFILENAME: return std::make_unique<SfncFileInfo>(kFileName, std::move(list));
    case kSymFILEPATH: return std::make_unique<SfncFileInfo>(kFilePath, std::move(list));
    case kSymFILEEXT: return std::make_unique<SfncFileInfo>(kFileExt, std::move(list));
    case kSymCAT: return std::make_unique<SfncCat>(std::move(list));
    case kSymNEWLINE: return std::make_unique<SfncEscNewLine>(std::move(list));
    // Only kSymCITYPE can get here, as the first switch has returned for every keyword without a
    // case above. A keyword added to the shared group there needs its own case here, or it would
    // become a SfncCitype.
    default: return std::make_unique<SfncCitype>(std::move(list));
  }
}

// Follows the convention of string_function(): null with errorCode_ clear means that the symbol
// starts no numeric function, and the default branch leaves that symbol unread.
Own<INumeric> XpftParser::num_function() {
  if (errorCode_ != 0) return nullptr;
  const int keyword = sym_;
  Own<CommandList> list;
  bool plus = false;
  switch (keyword) {
    case kSymMFN:
      return AsNumeric(mfn());
    case kSymVER:
      getsymbol();
      return AsNumeric(std::make_unique<Version>());
    case kSymMAXMFN:
      getsymbol();
      return AsNumeric(std::make_unique<MaxMfn>());
    case kSymTAG:
      getsymbol();
      return std::make_unique<NfncTag>();
    case kSymARGN:
      getsymbol();
      return std::make_unique<NfncArgn>();
    case kSymOCC:
    case kSymIOCC:
      getsymbol();
      // Compares the saved keyword, because getsymbol() has already replaced sym_.
      return std::make_unique<NfncOcc>(keyword == kSymIOCC);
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
      return std::make_unique<NfncSeconds>(std::move(list));
    case kSymVAL:
    case kSymSIZE:
      if (!fmt_arg_function(21, 7, false, list, plus) || !list) return nullptr;
      if (keyword == kSymVAL) return std::make_unique<NfncVal>(std::move(list));
      return std::make_unique<NfncSize>(std::move(list));
    case kSymRSUM:
    case kSymRMIN:
    case kSymRMAX:
    case kSymRAVR: {
      {
        // The arguments are parsed as if outside a repeatable group, even when the function itself
        // stands inside one. The inner braces restore the flag before the node is built.
        GroupFlagCleared cleared(inRepGroup_);
        if (!fmt_arg_function(21, 7, true, list, plus) || !list) return nullptr;
      }
      // plus is filled in by fmt_arg_function(); it starts as false, so leaveGroup is true unless
      // a plus was noted.
      const bool leaveGroup = !plus;
      switch (keyword) {
        case kSymRSUM: return std::make_unique<NfncRsum>(std::move(list), leaveGroup);
        case kSymRMIN: return std::make_unique<NfncRmin>(std::move(list), leaveGroup);
        case kSymRMAX: return std::make_unique<NfncRmax>(std::move(list), leaveGroup);
        default: return std::make_unique<NfncRavr>(std::move(list), leaveGroup);
      }
    }
    default:
      return nullptr;
  }
}

// Reads the parenthesised field argument shared by boolean_function() and function_nocc(): an
// optional plus, the field, then an optional occurrence range, subfield and fragment, and the
// closing parenthesis. It starts by stepping over the keyword, so a caller that needs sym_ must
// save it first. On false the out parameters may be partly filled, and the callers drop them.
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
  selector = field_select(true);
  if (errorCode_ != 0) return false;
  if (!selector) {
    error(220, FIELD_EXPR_EXPECTED);
    return false;
  }
  range = field_occur_opt(false);
  subfield = subf_select_opt(false);
  // With fragmentAfterPlus false, a star or dot after the plus form is left unread, so the check
  // for the closing parenthesis meets it and fails. boolean_function() passes true and takes a
  // fragment in both forms.
  if ((fragmentAfterPlus || !plus) && errorCode_ == 0 && (sym_ == kSymStar || sym_ == kSymDot)) {
    fragment = field_frag_opt();
  }
  if (errorCode_ != 0) return false;
  if (!rparen_at(222)) return false;
  getsymbol();
  return true;
}

Own<IBoolean> XpftParser::boolean_function() {
  // Taken before field_function_args() moves past the keyword; afterwards the two functions could
  // not be told apart.
  const bool isA = sym_ == kSymA;
  bool plus = false;
  Own<ISelect> selector;
  Own<FieldRepeat> range;
  Own<SubfieldCmd> subfield;
  Own<FieldFragment> fragment;
  if (!field_function_args(true, plus, selector, range, subfield, fragment)) return nullptr;
  auto f = std::make_unique<Field>(std::move(selector), std::move(range), std::move(subfield), std::move(fragment),
                                   nullptr, nullptr, nullptr);
  if (isA) return std::make_unique<BfncA>(std::move(f), !plus);
  return std::make_unique<BfncP>(std::move(f), !plus);
}

// ---- Numeric functions ----

Own<NumericCommand> XpftParser::mfn() {
  // Three forms are accepted: the bare keyword gives width 6 with cut on, "(8)" gives width 8 with
  // cut on, and "(+8)" gives width 8 with cut off.
  getsymbol();
  if (sym_ != kSymLParen) return std::make_unique<Mfn>(6, true);
  bool cut = true;
  int width = 0;
  // No getsymbol() precedes this call, so the number reader takes over while '(' is still the
  // current symbol. In the same way parse_int_number() below starts from the plus. An extra
  // getsymbol() at either place would upset that hand-over.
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
  return std::make_unique<Mfn>(width, cut);
}

Own<INumeric> XpftParser::function_nocc() {
  bool plus = false;
  Own<ISelect> selector;
  Own<FieldRepeat> range;
  Own<SubfieldCmd> subfield;
  Own<FieldFragment> fragment;
  if (!field_function_args(false, plus, selector, range, subfield, fragment)) return nullptr;
  // The plus form uses the constructor without a fragment; field_function_args() was told not to
  // read one after a plus, so nothing is lost here.
  if (plus) return std::make_unique<NfncNocc>(std::move(selector), std::move(range), std::move(subfield));
  return std::make_unique<NfncNocc>(std::move(selector), std::move(range), std::move(subfield), std::move(fragment));
}

// Parses the four lookup keywords, which differ mainly in how the query is wrapped. The database
// can come from an arrow before the parenthesis or from brackets inside it. At the end a database
// format takes precedence over a fixed name, and with neither the node is built without a
// database.
Own<INumeric> XpftParser::function_lookup() {
  const int keyword = sym_;
  getsymbol();
  std::string db;
  Own<IStringCommand> dbFormat;
  if (!parse_arrow_dbname(db, dbFormat)) return nullptr;
  if (!open_paren(21)) return nullptr;
  // The query type is set by an optional sign directly after the parenthesis, and it has to be
  // read before the bracketed database: plus selects kQuerySearch, minus kQuerySearchExtended, no
  // sign kQueryTerm.
  QueryType type = kQueryTerm;
  if (sym_ == kSymPlus) {
    type = kQuerySearch;
    getsymbol();
  } else if (sym_ == kSymMinus) {
    type = kQuerySearchExtended;
    getsymbol();
  }
  // Brackets are tried only when the arrow gave neither a name nor a format, so the two notations
  // cannot both supply a database.
  if (db.empty() && !dbFormat && sym_ == kSymLBracket) {
    dbFormat = parse_bracket_dbname();
    if (errorCode_ != 0) return nullptr;
  }
  Own<CommandList> query;
  Own<INumeric> from;
  Own<INumeric> to;
  // This keyword puts the query in parentheses of its own, optionally followed by two numbers, as
  // in ((query),1,10). The numbers come as a pair: once the first comma is read, both are
  // required. If they are left out, from and to stay null. The outer parenthesis is closed by the
  // check shared with the other keywords.
  if (keyword == kSymLR) {
    if (!open_paren(21)) return nullptr;
    query = kavro_fmt();
    if (errorCode_ != 0) return nullptr;
    if (!rparen_at(7)) return nullptr;
    getsymbol();
    if (sym_ == kSymComma) {
      getsymbol();
      from = required_num_expr(118);
      if (!from) return nullptr;
      if (sym_ != kSymComma) {
        error(22, COMMA_EXPECTED);
        return nullptr;
      }
      getsymbol();
      to = required_num_expr(218);
      if (!to) return nullptr;
    }
  } else {
    query = kavro_fmt();
    if (errorCode_ != 0) return nullptr;
  }
  if (!rparen_at(7)) return nullptr;
  getsymbol();
  if (keyword == kSymLR) {
    if (dbFormat) {
      return std::make_unique<NfncLr>(std::move(query), std::move(dbFormat), std::move(from), std::move(to), type);
    }
    if (!db.empty()) return std::make_unique<NfncLr>(std::move(query), db, std::move(from), std::move(to), type);
    return std::make_unique<NfncLr>(std::move(query), std::move(from), std::move(to), type);
  }
  // The kSymLR nodes above are built even with a null query; the remaining keywords give no node
  // without one.
  if (!query) return nullptr;
  if (keyword == kSymL) {
    if (dbFormat) return std::make_unique<NfncL>(std::move(query), std::move(dbFormat), type);
    if (!db.empty()) return std::make_unique<NfncL>(std::move(query), db, type);
    return std::make_unique<NfncL>(std::move(query), type);
  }
  if (dbFormat) return std::make_unique<NfncNpst>(std::move(query), std::move(dbFormat), type);
  if (!db.empty()) return std::make_unique<NfncNpst>(std::move(query), db, type);
  return std::make_unique<NfncNpst>(std::move(query), type);
}

Own<INumeric> XpftParser::function_type() {
  if (!EnterLevel()) return nullptr;
  // Runs LeaveLevel() on every return from here on. It is declared after the EnterLevel() test so
  // that a refused entry is not balanced by a leave.
  struct Leave {
    XpftParser* p;
    ~Leave() { p->LeaveLevel(); }
  } leave{this};
  getsymbol();
  if (!open_paren(850)) return nullptr;
  // The string reading is tried first and the numeric one only if it gave nothing and raised no
  // error. Past the checks below exactly one of pattern and typeClass is set, and that choice
  // selects the constructor.
  Own<IStringCommand> pattern(string_expr());
  Own<INumeric> typeClass;
  if (!pattern && errorCode_ == 0) typeClass = num_expr();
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
  if (pattern) return std::make_unique<NfncType>(std::move(pattern), std::move(format));
  return std::make_unique<NfncType>(std::move(typeClass), std::move(format));
}

// ---- Command-list arguments ----

// The arguments of a function written as commands separated by commas or
// as formats separated by semicolons.
struct XpftParser::CommandListArgs {
  std::vector<Own<ICommand>> commands;  // the first list's commands
  // Set when a ';' ended the first list; second, and with three arguments third, then hold whole
  // formats.
  bool semicolon = false;
  // Set when the commas at the start gave as many commands as the function has arguments, so they
  // may separate arguments and not just commands of one list. It can stay true in the semicolon
  // form, so callers test semicolon first.
  bool commaNoted = false;
  Own<CommandList> second;
  Own<CommandList> third;
  bool secondSeparatorMissing = false;  // the semicolon form lacked its second ';'

  // The first list: every command, or only the first when the comma form
  // splits them; the further commands become second and third.
  Own<CommandList> Split(bool split) {
    // Without a split, second and third are left alone, which keeps the lists already read in the
    // semicolon form. With one, commands 0, 1 and 2 become one list each and a fourth would be
    // dropped, so callers check the count beforehand. The commands are moved out, so this can be
    // called only once.
    if (!split) return ListOf(commands, 0, commands.size());
    if (commands.size() > 1) second = ListOf(commands, 1, 2);
    if (commands.size() > 2) third = ListOf(commands, 2, 3);
    return ListOf(commands, 0, 1);
  }
};

// Reads the arguments without knowing yet which form is used: commands go into a.commands until
// none follows, and a ';' then shows the semicolon form. chain is the number of arguments, 2 or 3,
// and instr adds a stricter check for function_instr(). Nothing is returned, so callers must test
// errorCode_ before using a; a refused EnterLevel() leaves it empty.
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
        // With three arguments, commaNoted needs a comma before both the second and the third
        // command; with two, one comma is enough. For v1,'a','b' and chain 3 it ends true with
        // three commands, while v1,'a' leaves it false with two.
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
  // Once two commands joined by a comma are in, only ';' or ')' may follow. A third command is
  // thus refused here instead of being gathered by the loop below.
  if (instr && secondCame && sym_ != kSymSemicolon && sym_ != kSymRParen) {
    error(7, RPAREN_EXPECTED);
    return;
  }
  // Gathers the rest of the first list. For functions other than instr, commands found here leave
  // commaNoted as it was, so it has to be read together with the command count.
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
    a.second = kavro_fmt();
    if (errorCode_ != 0) return;
    if (chain == 3) {
      if (sym_ == kSymSemicolon) {
        getsymbol();
        a.third = kavro_fmt();
      } else {
        // Recorded and not raised, because error() keeps only the first failure: the caller can
        // then report an empty first or second list (451, 453) before the missing separator (454).
        a.secondSeparatorMissing = true;
      }
    }
  }
}

// Checks the two lists every semicolon form needs, the first before the second so that the
// leftmost gap is reported. The third list is left to function_text_lists().
bool XpftParser::semicolon_lists_present(const CommandListArgs& a) {
  if (a.commands.empty()) {
    error(451, CMD_LIST_EXPECTED);
  } else if (!a.second) {
    error(453, CMD_LIST_EXPECTED);
  }
  return errorCode_ == 0;
}

// For the comma form. The number of commands present indexes kMissing, so the code names the first
// absent argument: with three needed, none gives 451, one gives 453 and two give 455. needed must
// not exceed 3, or the index could run past the table.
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

Own<IStringCommand> XpftParser::function_text_lists() {
  const int keyword = sym_;
  const int line = PosLine();
  const int column = PosColumn();
  const bool replace = keyword == kSymREPLACE || keyword == kSymREGREPLACE;
  getsymbol();
  if (!open_paren(450)) return nullptr;
  CommandListArgs a;
  // The replace functions take three arguments and the trim functions one or two, which is why
  // only the former ask for a chain of 3.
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
      // The second and third lists were filled while reading, so the gathered commands all belong
      // to the first.
      first = a.Split(false);
    } else {
      if (!comma_commands_counted(a, 3, 3, 456)) return nullptr;
      first = a.Split(a.commaNoted);
    }
  } else {
    if (n == 0) {
      error(451, CMD_LIST_EXPECTED);
      return nullptr;
    }
    if (a.semicolon) {
      if (!semicolon_lists_present(a)) return nullptr;
      first = a.Split(false);
    } else {
      // Two commands joined by a comma are text and second argument. With three, as in v1,v2,v3,
      // the commas are taken as separators within one list: all three go into first and second
      // stays null.
      first = a.Split(a.commaNoted && n == 2);
    }
  }
  if (!rparen_at(456)) return nullptr;
  function_end();
  switch (keyword) {
    case kSymREPLACE:
      return std::make_unique<SfncReplace>(std::move(first), std::move(a.second), std::move(a.third), description_,
                                           line, column);
    case kSymREGREPLACE:
      return std::make_unique<SfncRegReplace>(std::move(first), std::move(a.second), std::move(a.third), description_,
                                              line, column);
    case kSymTRIM:
      // The two flags separate the three trim keywords: both ends here, then the first flag alone
      // for kSymLTRIM and the second alone for kSymRTRIM. a.second is null when only the text was
      // given.
      return std::make_unique<SfncTrim>(std::move(first), std::move(a.second), true, true);
    case kSymLTRIM:
      return std::make_unique<SfncTrim>(std::move(first), std::move(a.second), true, false);
    default:
      return std::make_unique<SfncTrim>(std::move(first), std::move(a.second), false, true);
  }
}

Own<INumeric> XpftParser::function_instr() {
  getsymbol();
  if (!open_paren(21)) return nullptr;
  CommandListArgs a;
  read_command_lists(2, true, a);
  if (errorCode_ != 0) return nullptr;
  Own<CommandList> first;
  if (a.semicolon) {
    // Either list missing gives the same code here, unlike semicolon_lists_present(), which tells
    // them apart.
    if (a.commands.empty() || !a.second) {
      error(7, SYNTAX_ERROR);
      return nullptr;
    }
    first = a.Split(false);
  } else {
    // The count alone is not enough: two commands written side by side without a comma also give
    // 2, but form a single list. commaNoted rules that case out.
    if (a.commands.size() != 2 || !a.commaNoted) {
      error(7, SYNTAX_ERROR);
      return nullptr;
    }
    first = a.Split(true);
  }
  if (!rparen_at(77)) return nullptr;
  function_end();
  return std::make_unique<NfncInstr>(std::move(first), std::move(a.second));
}

Own<NumericCommand> XpftParser::regmatch() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(450)) return nullptr;
  Own<INumeric> variable(required_num_expr(501));
  if (!variable) return nullptr;
  // Either separator is accepted after the number, and it does not bind the rest: whether the two
  // lists are split by comma or semicolon is decided afresh by read_command_lists().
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
    first = a.Split(false);
  } else {
    if (!comma_commands_counted(a, 2, 2, 456)) return nullptr;
    first = a.Split(a.commaNoted);
  }
  if (!rparen_at(456)) return nullptr;
  getsymbol();
  return std::make_unique<RegMatch>(std::move(variable), std::move(first), std::move(a.second), description_, line,
                                    column);
}

Own<IStringCommand> XpftParser::function_sort() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(500)) return nullptr;
  // Reads one leading parameter together with the comma after it. A keyword symbol gives constant
  // 1, 2 or 3 by its place among a, b and c, and leaves expression null; otherwise constant stays
  // 0 and expression is set. Passing 0 for c means there is no third keyword. For example,
  // kSymSRTDESC as direction gives 2 with no expression.
  auto param = [&](int a, int b, int c, int& constant, Own<INumeric>& expression) -> bool {
    constant = 0;
    if (sym_ == a || sym_ == b || (c != 0 && sym_ == c)) {
      constant = sym_ == a ? 1 : (sym_ == b ? 2 : 3);
      getsymbol();
    } else {
      expression = num_expr();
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
    first = a.Split(false);
  } else {
    // One command is enough here, so the second list is optional in the comma form and stays null
    // when absent. The semicolon form does need it, since semicolon_lists_present() raises 453
    // without it.
    if (!comma_commands_counted(a, 1, 2, 453)) return nullptr;
    first = a.Split(n == 2 && a.commaNoted);
  }
  if (!rparen_at(456)) return nullptr;
  getsymbol();
  return std::make_unique<SfncSort>(NumParamSpec(type, std::move(typeExpr)),
                                    NumParamSpec(direction, std::move(dirExpr)), std::move(first), std::move(a.second),
                                    description_, line, column);
}

// ---- String functions ----

Own<IStringCommand> XpftParser::function_f() {
  const int line = PosLine();
  const int column = PosColumn();
  getsymbol();
  if (!open_paren(21)) return nullptr;
  // A plus after the parenthesis turns this off; the node receives it as its stream argument.
  bool stream = true;
  if (sym_ == kSymPlus) {
    stream = false;
    getsymbol();
  }
  Own<INumeric> value(required_num_expr(818));
  if (!value) return nullptr;
  // Both stay null when not written, and decimals can only be given after a width, because its
  // comma is looked for inside the width branch.
  Own<INumeric> width;
  Own<INumeric> decimals;
  if (sym_ == kSymComma) {
    getsymbol();
    width = required_num_expr(118);
    if (!width) return nullptr;
    if (sym_ == kSymComma) {
      getsymbol();
      decimals = required_num_expr(218);
      if (!decimals) return nullptr;
    }
  }
  // The code depends on how far the arguments got: 7 once decimals were read, 22 when a further
  // comma and argument could still have come.
  if (!rparen_at(decimals ? 7 : 22)) return nullptr;
  function_end();
  return std::make_unique<SfncF>(std::move(value), std::move(width), std::move(decimals), stream, description_, line,
                                 column);
}

Own<IStringCommand> XpftParser::function_date() {
  getsymbol();
  // The bare keyword is complete in itself: the symbol after it is already current and is left for
  // the caller.
  if (sym_ != kSymLParen) return std::make_unique<SfncDate>(NumParamSpec(kDateLong, nullptr));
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
    // With an expression, kind keeps its initial kDateLong, so the presence of the expression is
    // what tells this case from the bare keyword.
    expression = num_expr();
    if (errorCode_ != 0) return nullptr;
    if (!expression) {
      error(1234, DATEX_ARG_EXPECTED);
      return nullptr;
    }
  }
  if (!rparen_at(1234)) return nullptr;
  function_end();
  return std::make_unique<SfncDate>(NumParamSpec(kind, std::move(expression)));
}

Own<IStringCommand> XpftParser::function_ss() {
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
  // The format is written last but passed to the node first; the two numbers are held until it has
  // been read.
  Own<CommandList> format(kavro_fmt());
  if (errorCode_ != 0) return nullptr;
  if (!format) {
    error(505, CMD_LIST_EXPECTED);
    return nullptr;
  }
  if (!rparen_at(404)) return nullptr;
  function_end();
  return std::make_unique<SfncSS>(std::move(format), std::move(start), std::move(length));
}

Own<IStringCommand> XpftParser::function_ref_newrec() {
  const bool ref = sym_ == kSymREF;
  // Built before getsymbol(), so that it holds the position of the keyword and not of its
  // arguments.
  const SourcePos pos{description_, PosLine(), PosColumn()};
  getsymbol();
  std::string db;
  Own<IStringCommand> dbFormat;
  if (!parse_arrow_dbname(db, dbFormat)) return nullptr;
  if (!open_paren(21)) return nullptr;
  if (db.empty() && !dbFormat && sym_ == kSymLBracket) {
    dbFormat = parse_bracket_dbname();
    if (errorCode_ != 0) return nullptr;
  }
  Own<INumeric> mfn;
  // Only kSymREF has a number and a comma before the format; for kSymNEWREC the format starts
  // right after the parenthesis or the bracketed database.
  if (ref) {
    mfn = required_num_expr(20);
    if (!mfn) return nullptr;
    if (sym_ != kSymComma) {
      error(22, COMMA_EXPECTED);
      return nullptr;
    }
    getsymbol();
  }
  Own<CommandList> format;
  {
    // Covers the format alone: the number before it is parsed with the flag as the surrounding
    // text left it, and the flag is back before the closing parenthesis is checked.
    GroupFlagCleared cleared(inRepGroup_);
    format = kavro_fmt();
  }
  if (errorCode_ != 0) return nullptr;
  if (!rparen_at(7)) return nullptr;
  function_end();
  if (ref) {
    if (dbFormat) return std::make_unique<SfncRef>(std::move(mfn), std::move(format), std::move(dbFormat), pos);
    if (!db.empty()) return std::make_unique<SfncRef>(std::move(mfn), std::move(format), db, pos);
    return std::make_unique<SfncRef>(std::move(mfn), std::move(format), pos);
  }
  if (dbFormat) return std::make_unique<SfncNewRec>(std::move(format), std::move(dbFormat), pos);
  if (!db.empty()) return std::make_unique<SfncNewRec>(std::move(format), db, pos);
  return std::make_unique<SfncNewRec>(std::move(format), pos);
}

// Parses a text followed by one number, or two for kSymMID. A comma may separate commands inside
// the text or end it, so the commands are read first and the meaning of the comma is settled
// afterwards. In (v1,5) the comma ends a single command. In (v1,v2;5) it belongs to the text, and
// the semicolon is then required.
Own<IStringCommand> XpftParser::parse_left_right_mid() {
  if (!EnterLevel()) return nullptr;
  struct Leave {
    XpftParser* p;
    ~Leave() { p->LeaveLevel(); }
  } leave{this};
  // Saved for the choice of node and for the second number, as sym_ changes with the next call.
  const int keyword = sym_;
  getsymbol();
  if (!open_paren(400)) return nullptr;
  Own<CommandList> list;
  bool commaForm = false;
  empty_comma();
  Own<ICommand> c(fmt_element());
  if (c) {
    list = std::make_unique<CommandList>();
    list->Add(std::move(c));
    if (sym_ == kSymComma) commaForm = true;
    for (;;) {
      // A numeric variable is taken as the start of the number argument and not as another command
      // of the text. The test is repeated after empty_comma(), which can bring such a variable up
      // as the current symbol.
      if (sym_ == kSymNumVar || errorCode_ != 0) break;
      empty_comma();
      if (sym_ == kSymNumVar) break;
      Own<ICommand> more(fmt_element());
      if (!more) break;
      list->Add(std::move(more));
      // A second command shows that the first comma was a separator within the text, so from here
      // on only a semicolon can end it.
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
    // Only the semicolon is stepped over here; in the comma form empty_comma() in the loop has
    // already dealt with the comma.
    getsymbol();
  } else if (!commaForm) {
    error(402, SYNTAX_ERROR);
    return nullptr;
  }
  Own<INumeric> first(required_num_expr(403));
  if (!first) return nullptr;
  Own<INumeric> second;
  if (keyword == kSymMID) {
    // The second separator must match the first: (v1,2,3) and (v1;2;3) pass, while (v1;2,3) raises
    // 402.
    if (sym_ != (semicolon ? kSymSemicolon : kSymComma)) {
      error(402, SYNTAX_ERROR);
      return nullptr;
    }
    getsymbol();
    second = required_num_expr(405);
    if (!second) return nullptr;
  }
  if (!rparen_at(404)) return nullptr;
  function_end();
  if (keyword == kSymLEFT) return std::make_unique<SfncLeft>(std::move(list), std::move(first));
  if (keyword == kSymRIGHT) return std::make_unique<SfncRight>(std::move(list), std::move(first));
  return std::make_unique<SfncMid>(std::move(list), std::move(first), std::move(second));
}

}  // namespace xpft
