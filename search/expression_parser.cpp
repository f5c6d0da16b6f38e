#include "expression_parser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Lists.h"
#include "TextUtil.h"
#include "operand_postings.h"

namespace tokenizer {

namespace {

using kavro_01::TStringList;

// Index = operator code. Codes 5 to 8 have no text; distance operators carry
// one blank on each side.
const char* const kOperatorTable[kOpCount] = {
    "+", "*", "^", "(G)", "(F)", "", "", "", "",
    " . ", " .. ", " ... ", " .... ", " ..... ", " ...... ", " ....... ", " ........ ", " ......... ",
    " .......... ",
    " $ ", " $$ ", " $$$ ", " $$$$ ", " $$$$$ ", " $$$$$$ ", " $$$$$$$ ", " $$$$$$$$ ", " $$$$$$$$$ ",
    " $$$$$$$$$$ ",
};

constexpr const char* kLineBreak = "\r\n";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The written form of the operators "(G)" and "(F)", which the parse works
// with as "[G]" and "[F]" so that their parentheses open no group.
void RestoreOperators(std::string& text) {
  ReplaceAll(text, "[G]", "(G)");
  ReplaceAll(text, "[F]", "(F)");
}

// The code of an operator text: its index in the table, kOpUnknown when absent.
int OperatorCode(std::string text) {
  RestoreOperators(text);
  for (int i = 0; i < kOpCount; ++i)
    if (kOperatorTable[i][0] != '\0' && text == kOperatorTable[i]) return i;
  return kOpUnknown;
}

// One operator text of a precedence level, taken apart.
struct Core {
  std::string core;
  bool lead = false;   // a blank must stand before the operator
  bool trail = false;  // a blank must stand after it
};

Core MakeCore(const std::string& op) {
  Core c;
  std::string s = op;
  if (s.size() > 1 && s.front() == ' ') {
    c.lead = true;
    s.erase(0, 1);
  }
  if (s.size() > 1 && s.back() == ' ') {
    c.trail = true;
    s.pop_back();
  }
  c.core = s;
  return c;
}

// The byte that marks a closed group inside its parent's text: one that the
// expression does not hold, so that the marker cannot collide with the text.
char PickMarker(const std::string& expression) {
  bool used[256] = {};
  for (unsigned char c : expression) used[c] = true;
  for (int c = 1; c < 32; ++c)
    if (!used[c]) return static_cast<char>(c);
  if (!used[127]) return static_cast<char>(127);
  return '\x01';  // every control byte is in the text: nothing better is left
}

// A text of the parse with, for each byte, the byte of the expression it
// came from (-1 for a byte the parse wrote itself: a group's marker, "#n"),
// so that what the check finds in a step can be named in the expression.
struct SourceText {
  std::string text;
  std::vector<int> at;

  SourceText() = default;
  explicit SourceText(const std::string& written) : text(written), at(written.size(), -1) {}

  void Add(char c, int from) {
    text += c;
    at.push_back(from);
  }
  void Add(const std::string& written) {
    text += written;
    at.insert(at.end(), written.size(), -1);
  }
  SourceText Sub(size_t begin, size_t end) const {
    SourceText s;
    s.text.assign(text, begin, end - begin);
    s.at.assign(at.begin() + static_cast<std::ptrdiff_t>(begin), at.begin() + static_cast<std::ptrdiff_t>(end));
    return s;
  }
  // The byte of the expression at or nearest before byte i; -1 when none.
  int Place(size_t i) const {
    for (size_t j = std::min(i + 1, at.size()); j-- > 0;)
      if (at[j] >= 0) return at[j];
    return -1;
  }
};

SourceText Trimmed(const SourceText& s, size_t begin, size_t end) {
  while (begin < end && s.text[begin] == ' ') ++begin;
  while (end > begin && s.text[end - 1] == ' ') --end;
  return s.Sub(begin, end);
}

// An operator found by a split.
struct FoundOperator {
  std::string text;  // the run found, with the blanks of its operator text put back (" ... ", "*")
  int offset = -1;   // the byte of the expression where the run begins
};

// Splits text at the operators op1 and op2 outside quotes: the trimmed
// operands and the operators between them; false (and nothing added) when
// it holds neither, the text then being the level's one operand.
bool Split(std::vector<SourceText>& operands, std::vector<FoundOperator>& operators, const SourceText& source,
           const std::string& op1, const std::string& op2) {
  const std::string& text = source.text;
  Core cores[2] = {MakeCore(op1), MakeCore(op2)};
  bool any = false;
  for (const Core& c : cores)
    if (!c.core.empty() && text.find(c.core) != std::string::npos) any = true;
  if (!any) return false;
  const size_t n = text.size();
  // A run of a one-byte core that does not count holds no counting
  // operator further on either: every later byte of it follows the core's
  // own byte and its run ends at the same place. Unless the other core
  // begins with that byte too, the scan passes over the run, so that a long
  // run of dots is not read once per dot.
  const bool sameFirst = !cores[0].core.empty() && !cores[1].core.empty() && cores[0].core[0] == cores[1].core[0];
  size_t start = 0;
  int quotes = 0;
  bool split = false;
  for (size_t p = 0; p < n; ++p) {
    if (text[p] == '"') {
      ++quotes;
      continue;
    }
    if (quotes % 2 != 0) continue;
    size_t passed = p;  // the last byte known to start no counting operator
    bool found = false;
    for (const Core& c : cores) {
      if (c.core.empty() || text.compare(p, c.core.size(), c.core) != 0) continue;
      size_t q = p + c.core.size();
      if (c.core.size() == 1)
        while (q < n && text[q] == c.core[0]) ++q;
      if ((c.lead && (p == 0 || text[p - 1] != ' ')) || (c.trail && (q >= n || text[q] != ' '))) {
        if (c.core.size() == 1 && !sameFirst) passed = q - 1;
        continue;
      }
      found = true;
      operands.push_back(Trimmed(source, start, p));
      FoundOperator op;
      if (c.lead) op.text = " ";
      op.text.append(text, p, q - p);
      if (c.trail) op.text += ' ';
      op.offset = source.Place(p);
      operators.push_back(std::move(op));
      start = q;
      p = q - 1;
      split = true;
      break;
    }
    if (!found) p = passed;
  }
  if (!split) return false;
  operands.push_back(Trimmed(source, start, n));
  return true;
}

// What the check of an expression to be evaluated learns while its steps
// are built: the first refusal from the left, and the warnings.
struct Diagnostics {
  bool refused = false;
  ExpressionNote refusal;
  bool wantWarnings = false;  // the caller takes warnings: only then is every term read for them
  std::vector<ExpressionNote> warnings;
};

constexpr const char* kUnclosedGroup = "unbalanced \"(\"";
constexpr const char* kNoOperand = "operator without an operand";
constexpr const char* kDoubled = "doubled operator";

// Builds the steps of an expression, numbering them from `firstStep`. With
// diagnostics, it also refuses what the evaluation does not take (more
// than kMaxNesting parentheses open at once, an operator other than "+"
// with a missing operand, "*" or "^" written twice in a row) and warns
// where the expression is read otherwise than its writer may expect,
// operands included (ReadOperand's notes).
class StepBuilder {
 public:
  StepBuilder(std::vector<PlanStep>& steps, int firstStep, Diagnostics* diagnostics = nullptr)
      : steps_(steps), first_(firstStep), diag_(diagnostics) {}

  void Run(const std::string& expression) {
    marker_ = PickMarker(expression);
    std::string work = expression;
    ReplaceAll(work, "(F)", "[F]");
    ReplaceAll(work, "(G)", "[G]");
    Group(work);
    // Deepest level first; a level's texts in the order they were opened.
    std::vector<int> deeper, here;  // the result (step number) of each text of the level below, of this one
    for (int level = static_cast<int>(levels_.size()) - 1; level >= 0; --level) {
      here.clear();
      for (size_t i = 0; i < levels_[level].size(); ++i) {
        group_ = &levels_[level][i];
        const SourceText text = Resolve(group_->text, level + 1, deeper);
        if (group_->open >= 0 && !group_->unclosed && text.text.find_first_not_of(' ') == std::string::npos)
          Warn(group_->open, "empty group");
        ProcessGroup(text);
        here.push_back(LastStep());
      }
      deeper.swap(here);
    }
  }

 private:
  // One text of the grouping scan.
  struct GroupText {
    SourceText text;
    int open = -1;           // the byte of the "(" that opened it; -1 for the expression's first text
    int unclosedChild = -1;  // the byte of the "(" of a group opened in it and never closed
    bool unclosed = false;   // no ")" closed it
  };

  // Grouping scan: every parenthesised group becomes a text of its own; the
  // parent keeps a marker of it in its place. A ")" that closes the top
  // level leaves no current text (level -1): what follows is read by the
  // same rules, quotes and qualifiers included, but dropped, until a "("
  // opens a further top-level text.
  void Group(const std::string& work) {
    levels_.assign(1, std::vector<GroupText>(1));
    int level = 0;
    bool quote = false;
    const size_t n = work.size();
    for (size_t i = 0; i < n; ++i) {
      const char c = work[i];
      const int at = static_cast<int>(i);
      SourceText* cur = level >= 0 ? &levels_[level].back().text : nullptr;
      if (c == '"') {
        quote = !quote;
        if (cur) cur->Add(c, at);
      } else if (quote) {
        if (cur) cur->Add(c, at);
      } else if (c == '(' && i > 0 && work[i - 1] == '/') {
        // A qualifier: copied through its ")" without interpretation.
        size_t j = i;
        while (j < n && work[j] != ')') ++j;
        if (j < n) ++j;
        if (cur)
          for (size_t k = i; k < j; ++k) cur->Add(work[k], static_cast<int>(k));
        i = j - 1;
      } else if (c == '(') {
        ++level;
        if (level == kMaxNesting + 1) Refuse(at, "too deeply nested");
        if (static_cast<int>(levels_.size()) <= level) levels_.emplace_back();
        levels_[level].emplace_back().open = at;
      } else if (c == ')') {
        if (level < 0) continue;
        if (level == 0) {
          // A top-level text opened by "(" after a stray ")" is closed by
          // its own ")": only a ")" of the expression's first text is stray.
          if (levels_[0].back().open < 0) Warn(at, "unbalanced \")\"");
          level = -1;
          continue;
        }
        const int child = static_cast<int>(levels_[level].size()) - 1;
        const int childLevel = level;
        --level;
        SourceText& parent = levels_[level].back().text;
        parent.Add(std::string(1, marker_) + std::to_string(childLevel) + ":" + std::to_string(child) + marker_);
      } else if (cur) {
        cur->Add(c, at);
      }
    }
    // Groups never closed: their results reach no parent.
    for (int l = level; l > 0; --l) {
      GroupText& open = levels_[l].back();
      open.unclosed = true;
      Warn(open.open, kUnclosedGroup);
      levels_[l - 1].back().unclosedChild = open.open;
    }
    // A top-level text opened after a stray ")" and never closed still gives
    // the records, but its "(" is as unbalanced as any other.
    if (level == 0 && levels_[0].back().open >= 0) {
      levels_[0].back().unclosed = true;
      Warn(levels_[0].back().open, kUnclosedGroup);
    }
  }

  // Replaces the markers of groups of `childLevel` by "#n" of their results.
  SourceText Resolve(const SourceText& source, int childLevel, const std::vector<int>& results) {
    const std::string& text = source.text;
    SourceText out;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != marker_) {
        out.Add(text[i], source.at[i]);
        ++i;
        continue;
      }
      const size_t end = text.find(marker_, i + 1);
      if (end == std::string::npos) {
        for (; i < text.size(); ++i) out.Add(text[i], source.at[i]);
        break;
      }
      const std::string body = text.substr(i + 1, end - i - 1);
      const size_t colon = body.find(':');
      bool done = false;
      if (colon != std::string::npos) {
        const int lv = std::atoi(body.substr(0, colon).c_str());
        const int ix = std::atoi(body.substr(colon + 1).c_str());
        if (lv == childLevel && ix >= 0 && static_cast<size_t>(ix) < results.size()) {
          out.Add("#" + std::to_string(results[static_cast<size_t>(ix)]));
          done = true;
        }
      }
      if (!done)
        for (size_t k = i; k <= end; ++k) out.Add(text[k], source.at[k]);
      i = end + 1;
    }
    return out;
  }

  int LastStep() const { return first_ + static_cast<int>(steps_.size()) - 1; }

  // Says what an operand line of the step stored at `index` is: a term,
  // the result of an earlier step ("#n", n a whole number that blanks may
  // lead and nothing may follow; a number beyond an int names no step), or
  // nothing.
  void Classify(PlanOperand& o, int index) const {
    if (o.text.empty()) return;
    if (o.text[0] != '#') {
      o.kind = OperandKind::kTerm;
      return;
    }
    bool whole = false;
    const int64_t n = utils::TextUtil::Int64ParseExact(o.text.c_str() + 1, whole);
    if (!whole || n < INT_MIN || n > INT_MAX) return;
    const int64_t at = n - first_;
    if (at >= 0 && at < index) {
      o.kind = OperandKind::kStep;
      o.step = static_cast<int>(at);
    }
  }

  // The operand language's notes on a term, named at their bytes of the
  // expression.
  void NoteTerm(const PlanOperand& o, const SourceText& written, size_t start) {
    if (diag_ == nullptr || !diag_->wantWarnings || o.kind != OperandKind::kTerm) return;
    for (const OperandNote& note : ReadOperand(o.text, false).notes) {
      const int at = written.Place(start + note.offset);
      if (at >= 0) Warn(at, note.reason);
    }
  }

  // Stores one step and returns its number. The step's operands are the
  // lines of its text in the step list: a line break written inside an
  // operand separates two operands, and a NUL byte ends the text (the list
  // holds C strings). A step without operands holds one empty line.
  int Store(const std::vector<SourceText>& operands, const std::string& operatorText) {
    PlanStep step;
    step.code = OperatorCode(operatorText);
    const int index = static_cast<int>(steps_.size());
    bool ended = false;
    for (auto text = operands.begin(); text != operands.end() && !ended; ++text) {
      SourceText written = *text;
      RestoreOperators(written.text);  // the same length: the places stay
      size_t start = 0;
      while (!ended) {
        const size_t end = written.text.find(kLineBreak, start);
        PlanOperand& o = step.operands.emplace_back();
        o.text.assign(written.text, start, end - start);  // to the end when there is no break
        const size_t nul = o.text.find('\0');
        if (nul != std::string::npos) {
          o.text.resize(nul);
          ended = true;
        }
        Classify(o, index);
        NoteTerm(o, written, start);
        if (end == std::string::npos) break;
        start = end + 2;
      }
    }
    if (step.operands.empty()) step.operands.emplace_back();
    steps_.push_back(std::move(step));
    return LastStep();
  }

  void Refuse(int offset, const char* reason) {
    if (diag_ == nullptr || (diag_->refused && diag_->refusal.offset <= offset)) return;
    diag_->refused = true;
    diag_->refusal = {offset, reason};
  }

  void Warn(int offset, const std::string& reason) {
    if (diag_ != nullptr && diag_->wantWarnings) diag_->warnings.push_back({offset, reason});
  }

  // An operator of levels 2 to 5 needs an operand on each side, and a run of
  // "*" or "^" is no operator of the table. A missing operand at the end of
  // a text in which a group was opened and never closed is that group's.
  void CheckOperands(int level, const std::vector<SourceText>& operands, const std::vector<FoundOperator>& opers) {
    if (diag_ == nullptr) return;
    const size_t last = operands.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
      if (!operands[i].text.empty()) continue;
      if (i == last && group_->unclosedChild > opers[i - 1].offset)
        Refuse(group_->unclosedChild, kUnclosedGroup);
      else if (i > 0 && i < last)
        Refuse(opers[i].offset, kDoubled);
      else
        Refuse(opers[i == 0 ? 0 : i - 1].offset, kNoOperand);
    }
    if (level == 2)
      for (const FoundOperator& o : opers)
        if (o.text.size() > 1) Refuse(o.offset + 1, kDoubled);
  }

  struct LevelResult {
    SourceText text;    // what stands for the text in the enclosing split
    bool step = false;  // a step was stored for it
  };

  // Levels 2 to 5 below level 1.
  LevelResult ProcessLevel(int level, const SourceText& text) {
    if (level > 5) return {text, false};
    std::vector<SourceText> operands;
    std::vector<FoundOperator> opers;
    bool split = false;
    switch (level) {
      case 2: split = Split(operands, opers, text, "*", "^"); break;
      case 3: split = Split(operands, opers, text, "[G]", ""); break;
      case 4: split = Split(operands, opers, text, "[F]", ""); break;
      default: split = Split(operands, opers, text, " $ ", " . "); break;
    }
    if (!split) return ProcessLevel(level + 1, text);
    CheckOperands(level, operands, opers);
    std::vector<SourceText> ops;
    for (const SourceText& operand : operands) ops.push_back(ProcessLevel(level + 1, operand).text);

    SourceText lone;
    int nonEmpty = 0;
    for (const auto& o : ops)
      if (!o.text.empty()) {
        if (nonEmpty++ == 0) lone = o;
      }

    if (level == 3 || level == 4) {
      if (nonEmpty < 2) return {lone, false};
      std::vector<SourceText> present;
      for (auto& o : ops)
        if (!o.text.empty()) present.push_back(std::move(o));
      const int n = Store(present, level == 3 ? "[G]" : "[F]");
      return {SourceText("#" + std::to_string(n)), true};
    }

    // Levels 2 and 5: runs of one operator text accumulate into one step.
    std::vector<SourceText> acc;
    std::string curOp;
    bool stored = false;
    int last = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].text.empty()) continue;
      if (acc.empty()) {
        acc.push_back(ops[i]);
        continue;
      }
      const std::string& op = opers[i - 1].text;
      if (!curOp.empty() && op != curOp) {
        last = Store(acc, curOp);
        stored = true;
        acc.assign(1, SourceText("#" + std::to_string(last)));
      }
      acc.push_back(ops[i]);
      curOp = op;
    }
    if (acc.size() >= 2) {
      last = Store(acc, curOp);
      stored = true;
    }
    if (stored) return {SourceText("#" + std::to_string(last)), true};
    return {lone, false};
  }

  void ProcessGroup(const SourceText& text) {
    std::vector<SourceText> operands;
    std::vector<FoundOperator> operators;
    const bool split = Split(operands, operators, text, "+", "");
    if (!split) {
      LevelResult r = ProcessLevel(2, text);
      if (r.step) return;  // the step stands for the whole group
      Store({r.text}, "+");
      return;
    }
    // Every operand is a line of the OR, empty ones too, except those
    // before the first that holds something.
    std::vector<SourceText> lines;
    for (const SourceText& operand : operands) {
      LevelResult r = ProcessLevel(2, operand);
      if (lines.empty() && r.text.text.empty()) continue;
      lines.push_back(std::move(r.text));
    }
    Store(lines, "+");
  }

  std::vector<PlanStep>& steps_;
  int first_;
  Diagnostics* diag_;
  char marker_ = '\x01';
  std::vector<std::vector<GroupText>> levels_;
  const GroupText* group_ = nullptr;  // the text being turned into steps
};

}  // namespace

const char* OperatorText(int code) {
  if (code < 0 || code >= kOpCount) return "";
  return kOperatorTable[code];
}

int EvaluationOperator(int code) {
  if (code < 0) return kOpConsecutive;
  return code > kOpWindow ? kOpWindow : code;
}

bool ToTerms(TStringList* operands, TStringList* operators, const std::string& text, const std::string& op1,
             const std::string& op2, int /*unused*/) {
  std::vector<SourceText> terms;
  std::vector<FoundOperator> ops;
  const bool split = Split(terms, ops, SourceText(text), op1, op2);
  if (!split) operands->AddString(text);
  for (const SourceText& t : terms) operands->AddString(t.text);
  for (const FoundOperator& o : ops) operators->AddString(o.text);
  return split;
}

int AddOp(const std::string& operandText, const std::string& operatorText, int firstStep, TStringList* steps) {
  std::string text = operandText;
  RestoreOperators(text);
  steps->AddObject(text.c_str(), static_cast<int>(text.size()), OperatorCode(operatorText));
  return firstStep + steps->GetCount() - 1;
}

void UnpackSearchExpression(const std::string& expression, TStringList* steps, int firstStep) {
  if (steps == nullptr) return;
  std::vector<PlanStep> plan;
  StepBuilder(plan, firstStep + steps->GetCount()).Run(expression);
  // Room for every step at once: the list would otherwise grow a portion at a time.
  const int64_t room = static_cast<int64_t>(steps->GetCount()) + static_cast<int64_t>(plan.size());
  if (room > steps->GetCapacity() && room <= INT_MAX) steps->SetCapacity(static_cast<int>(room));
  std::string text;
  for (const PlanStep& step : plan) {
    text.clear();
    for (size_t i = 0; i < step.operands.size(); ++i) {
      if (i > 0) text += kLineBreak;
      text += step.operands[i].text;
    }
    steps->AddObject(text.c_str(), static_cast<int>(text.size()), step.code);
  }
}

bool ParseSearchExpression(const std::string& expression, SearchPlan* plan, ExpressionNote* error,
                           std::vector<ExpressionNote>* warnings) {
  if (plan != nullptr) {
    plan->expression.clear();
    plan->steps.clear();
  }
  if (warnings != nullptr) warnings->clear();
  Diagnostics diagnostics;
  diagnostics.wantWarnings = warnings != nullptr;
  std::vector<PlanStep> steps;
  StepBuilder(steps, 1, &diagnostics).Run(expression);
  if (diagnostics.refused) {
    if (error != nullptr) *error = diagnostics.refusal;
    return false;
  }
  if (warnings != nullptr) {
    *warnings = std::move(diagnostics.warnings);
    std::stable_sort(warnings->begin(), warnings->end(),
                     [](const ExpressionNote& a, const ExpressionNote& b) { return a.offset < b.offset; });
  }
  if (plan != nullptr) {
    plan->expression = expression;
    plan->steps = std::move(steps);
  }
  return true;
}

bool CheckSearchExpression(const std::string& expression, ExpressionNote* error,
                           std::vector<ExpressionNote>* warnings) {
  return ParseSearchExpression(expression, nullptr, error, warnings);
}

// ---------------------------------------------------------------------------
// Conversion to full-text form.

namespace {

std::vector<std::string> SplitLines(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string s(text);
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(kLineBreak, start);
    if (pos == std::string::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 2;
  }
  return out;
}

bool IsPrefixed(const std::string& operand, const std::string& prefix) {
  if (operand.empty() || operand[0] == '#') return false;
  const size_t skip = operand[0] == '"' ? 1 : 0;
  return operand.compare(skip, prefix.size(), prefix) == 0;
}

std::string RestOperator(int code) {
  if (code >= 0 && code <= 4) return std::string(" ") + kOperatorTable[code] + " ";
  if (code >= kOpDot1 && code < kOpDollar1) return " " + std::string(code - 8, '.') + " ";
  if (code >= kOpDollar1 && code < kOpCount) return " " + std::string(code - 18, '$') + " ";
  return "  ";
}

std::string CleanFullTextOperand(const std::string& op, const std::string& prefix) {
  if (!op.empty() && op[0] == '"') {
    const size_t close = op.rfind('"');
    if (close > 0 && (close == op.size() - 1 || op.compare(close + 1, 2, "/(") == 0)) {
      const size_t from = 1 + prefix.size();
      if (close <= from) return std::string();
      return op.substr(from, close - from);
    }
    if (op.size() < 1 + prefix.size()) return std::string();
    const std::string body = op.substr(1 + prefix.size());
    return body.substr(0, body.find("/("));
  }
  if (op.size() < prefix.size()) return std::string();
  const std::string body = op.substr(prefix.size());
  return body.substr(0, body.find("/("));
}

// An operand of the rest: a text, or a step written out in its place.
struct RestOperand {
  std::string text;
  int step = -1;      // the index of the step written out here; -1: the text
  bool empty = true;  // writes nothing (and no operator before it)

  static RestOperand Text(std::string t) {
    RestOperand o;
    o.empty = t.empty();
    o.text = std::move(t);
    return o;
  }
  static RestOperand Step(int s) {
    RestOperand o;
    o.step = s;
    o.empty = false;
    return o;
  }
};

// Appends the operands that write something, joined by the operator text of
// `code`; a step written out in an operand's place is its own operands so
// joined, in parentheses. References may nest as deep as there are steps:
// the walk keeps its own stack.
void WriteRest(const std::vector<RestOperand>& operands, int code, const std::vector<std::vector<RestOperand>>& steps,
               const std::vector<int>& codes, std::string& out) {
  struct Frame {
    const std::vector<RestOperand>* operands;
    std::string separator;
    size_t next = 0;
    bool any = false;
  };
  std::vector<Frame> stack;
  stack.push_back({&operands, RestOperator(code)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.operands->size()) {
      stack.pop_back();
      if (!stack.empty()) out += ')';
      continue;
    }
    const RestOperand& o = (*f.operands)[f.next++];
    if (o.empty) continue;
    if (f.any) out += f.separator;
    f.any = true;
    if (o.step < 0) {
      out += o.text;
      continue;
    }
    out += '(';
    const size_t s = static_cast<size_t>(o.step);
    stack.push_back({&steps[s], RestOperator(codes[s])});  // f is not used after this
  }
}

}  // namespace

bool ConvertToFullText(const TStringList* steps, const std::string& prefix, std::string& fullText,
                       std::string& rest) {
  if (steps == nullptr) return false;
  const int count = steps->GetCount();
  std::vector<std::vector<std::string>> lines(static_cast<size_t>(count));
  std::vector<int> codes(static_cast<size_t>(count));
  int ftStep = -1;
  for (int s = 0; s < count; ++s) {
    lines[s] = SplitLines(steps->Get(s));
    codes[s] = steps->GetNumObject(s);
    int prefixed = 0, ordinary = 0;
    for (const auto& op : lines[s]) {
      if (op.empty() || op[0] == '#') continue;
      if (IsPrefixed(op, prefix))
        ++prefixed;
      else
        ++ordinary;
    }
    if (prefixed == 0) continue;
    if (lines[s].size() == 1 || codes[s] == kOpAnd || codes[s] > kOpAndNot) {
      if (ftStep >= 0) return false;
      ftStep = s;
    } else if (ordinary > 0) {
      return false;  // an OR or NOT mixes prefixed and ordinary terms
    }
  }
  if (ftStep < 0) return false;
  // The full-text step must not stand under an OR or a NOT.
  const std::string ref = "#" + std::to_string(ftStep + 1);
  for (int s = 0; s < count; ++s) {
    if (lines[s].size() < 2 || codes[s] == kOpAnd || codes[s] > kOpAndNot) continue;
    for (const auto& op : lines[s])
      if (op == ref) return false;
  }
  for (auto& op : lines[ftStep]) {
    if (!IsPrefixed(op, prefix)) continue;
    if (!fullText.empty()) fullText += ' ';
    fullText += CleanFullTextOperand(op, prefix);
    op.clear();
  }
  // References are written out where they stand; a referenced step then
  // appears nowhere else. Its operands move into the reference, so that
  // each is written once however deep the references nest.
  std::vector<std::vector<RestOperand>> ops(static_cast<size_t>(count));
  for (int s = 0; s < count; ++s)
    for (auto& line : lines[s]) ops[s].push_back(RestOperand::Text(std::move(line)));
  std::vector<std::vector<RestOperand>> moved(static_cast<size_t>(count));
  for (int s = 0; s < count; ++s) {
    for (RestOperand& op : ops[s]) {
      const std::string& t = op.text;
      if (op.step >= 0 || t.size() < 2 || t[0] != '#' || !std::isdigit(static_cast<unsigned char>(t[1]))) continue;
      // The leading number after "#"; anything beyond the step count is no reference.
      long n = 0;
      for (size_t d = 1; d < t.size() && std::isdigit(static_cast<unsigned char>(t[d])) && n <= count; ++d)
        n = n * 10 + (t[d] - '0');
      if (n < 1 || n > count) continue;
      std::vector<RestOperand>& target = ops[n - 1];
      if (n - 1 == s) {
        // A step written out into itself: it and everything in it is gone.
        for (RestOperand& x : target) x = RestOperand();
        break;
      }
      const bool empty = std::all_of(target.begin(), target.end(), [](const RestOperand& x) { return x.empty; });
      if (empty) {
        op = RestOperand();
      } else {
        moved[n - 1] = std::move(target);
        op = RestOperand::Step(static_cast<int>(n - 1));
      }
      target.clear();
    }
  }
  for (int s = 0; s < count; ++s) WriteRest(ops[s], codes[s], moved, codes, rest);
  return true;
}

}  // namespace tokenizer
