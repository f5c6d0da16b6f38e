#include "expression_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Lists.h"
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

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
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

// Splits text at the operators op1 and op2 outside quotes: the trimmed
// operands and the operators between them; false (and the text as the one
// operand) when it holds neither.
bool Split(std::vector<std::string>& operands, std::vector<std::string>& operators, const std::string& text,
           const std::string& op1, const std::string& op2);

class Parser {
 public:
  Parser(TStringList* steps, int firstStep) : steps_(steps), first_(firstStep) {}

  void Run(const std::string& expression) {
    marker_ = PickMarker(expression);
    std::string work = expression;
    ReplaceAll(work, "(F)", "[F]");
    ReplaceAll(work, "(G)", "[G]");
    Group(work);
    // Deepest level first; a level's texts in the order they were opened.
    for (int level = static_cast<int>(levels_.size()) - 1; level >= 0; --level) {
      for (size_t i = 0; i < levels_[level].size(); ++i) {
        std::string text = Resolve(levels_[level][i], level + 1);
        ProcessGroup(text);
        results_[{level, static_cast<int>(i)}] = LastStep();
      }
    }
  }

 private:
  // Grouping scan: every parenthesised group becomes a text of its own; the
  // parent keeps a marker of it in its place.
  void Group(const std::string& work) {
    levels_.assign(1, std::vector<std::string>(1));
    int level = 0;
    bool quote = false;
    const size_t n = work.size();
    for (size_t i = 0; i < n; ++i) {
      const char c = work[i];
      if (level < 0) {
        // After a ")" that closed the top level: dropped up to the next "(".
        if (c == '(') {
          level = 0;
          levels_[0].emplace_back();
        }
        continue;
      }
      std::string& cur = levels_[level].back();
      if (c == '"') {
        quote = !quote;
        cur += c;
      } else if (quote) {
        cur += c;
      } else if (c == '(' && i > 0 && work[i - 1] == '/') {
        // A qualifier: copied through its ")" without interpretation.
        size_t j = i;
        while (j < n && work[j] != ')') ++j;
        if (j < n) ++j;
        cur.append(work, i, j - i);
        i = j - 1;
      } else if (c == '(') {
        ++level;
        if (static_cast<int>(levels_.size()) <= level) levels_.emplace_back();
        levels_[level].emplace_back();
      } else if (c == ')') {
        if (level == 0) {
          level = -1;
          continue;
        }
        const int child = static_cast<int>(levels_[level].size()) - 1;
        const int childLevel = level;
        --level;
        std::string& parent = levels_[level].back();
        parent += marker_;
        parent += std::to_string(childLevel) + ":" + std::to_string(child);
        parent += marker_;
      } else {
        cur += c;
      }
    }
  }

  // Replaces the markers of groups of `childLevel` by "#n" of their results.
  std::string Resolve(const std::string& text, int childLevel) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != marker_) {
        out += text[i++];
        continue;
      }
      const size_t end = text.find(marker_, i + 1);
      if (end == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      const std::string body = text.substr(i + 1, end - i - 1);
      const size_t colon = body.find(':');
      bool done = false;
      if (colon != std::string::npos) {
        const int lv = std::atoi(body.substr(0, colon).c_str());
        const int ix = std::atoi(body.substr(colon + 1).c_str());
        auto it = results_.find({lv, ix});
        if (lv == childLevel && it != results_.end()) {
          out += "#" + std::to_string(it->second);
          done = true;
        }
      }
      if (!done) out.append(text, i, end - i + 1);
      i = end + 1;
    }
    return out;
  }

  int LastStep() const { return first_ + steps_->GetCount() - 1; }

  struct LevelResult {
    std::string text;  // what stands for the text in the enclosing split
    bool step = false;  // a step was stored for it
  };

  // Levels 2 to 5 below level 1.
  LevelResult ProcessLevel(int level, const std::string& text) {
    if (level > 5) return {text, false};
    std::vector<std::string> operands, opers;
    bool split = false;
    switch (level) {
      case 2: split = Split(operands, opers, text, "*", "^"); break;
      case 3: split = Split(operands, opers, text, "[G]", ""); break;
      case 4: split = Split(operands, opers, text, "[F]", ""); break;
      default: split = Split(operands, opers, text, " $ ", " . "); break;
    }
    if (!split) return ProcessLevel(level + 1, text);
    std::vector<std::string> ops;
    for (const std::string& operand : operands) ops.push_back(ProcessLevel(level + 1, operand).text);

    std::string lone;
    int nonEmpty = 0;
    for (const auto& o : ops)
      if (!o.empty()) {
        if (nonEmpty++ == 0) lone = o;
      }

    if (level == 3 || level == 4) {
      if (nonEmpty < 2) return {lone, false};
      std::string joined;
      for (const auto& o : ops) {
        if (o.empty()) continue;
        if (!joined.empty()) joined += kLineBreak;
        joined += o;
      }
      const int n = AddOp(joined, level == 3 ? "[G]" : "[F]", first_, steps_);
      return {"#" + std::to_string(n), true};
    }

    // Levels 2 and 5: runs of one operator text accumulate into one step.
    std::string acc;
    int accCount = 0;
    std::string curOp;
    bool stored = false;
    int last = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].empty()) continue;
      if (accCount == 0) {
        acc = ops[i];
        accCount = 1;
        continue;
      }
      const std::string& op = opers[i - 1];
      if (!curOp.empty() && op != curOp) {
        last = AddOp(acc, curOp, first_, steps_);
        stored = true;
        acc = "#" + std::to_string(last);
        accCount = 1;
      }
      acc += kLineBreak;
      acc += ops[i];
      ++accCount;
      curOp = op;
    }
    if (accCount >= 2) {
      last = AddOp(acc, curOp, first_, steps_);
      stored = true;
    }
    if (stored) return {"#" + std::to_string(last), true};
    return {lone, false};
  }

  void ProcessGroup(const std::string& text) {
    std::vector<std::string> operands, operators;
    const bool split = Split(operands, operators, text, "+", "");
    if (!split) {
      LevelResult r = ProcessLevel(2, text);
      if (r.step) return;  // the step stands for the whole group
      AddOp(r.text, "+", first_, steps_);
      return;
    }
    std::string joined;
    for (const std::string& operand : operands) {
      LevelResult r = ProcessLevel(2, operand);
      if (!joined.empty()) joined += kLineBreak;
      joined += r.text;
    }
    AddOp(joined, "+", first_, steps_);
  }

  TStringList* steps_;
  int first_;
  char marker_ = '\x01';
  std::vector<std::vector<std::string>> levels_;
  std::map<std::pair<int, int>, int> results_;
};

}  // namespace

const char* OperatorText(int code) {
  if (code < 0 || code >= kOpCount) return "";
  return kOperatorTable[code];
}

bool ToTerms(TStringList* operands, TStringList* operators, const std::string& text, const std::string& op1,
             const std::string& op2, int /*unused*/) {
  std::vector<std::string> terms, ops;
  const bool split = Split(terms, ops, text, op1, op2);
  for (const std::string& t : terms) operands->AddString(t);
  for (const std::string& o : ops) operators->AddString(o);
  return split;
}

namespace {

bool Split(std::vector<std::string>& operands, std::vector<std::string>& operators, const std::string& text,
           const std::string& op1, const std::string& op2) {
  Core cores[2] = {MakeCore(op1), MakeCore(op2)};
  bool any = false;
  for (const Core& c : cores)
    if (!c.core.empty() && text.find(c.core) != std::string::npos) any = true;
  if (!any) {
    operands.push_back(text);
    return false;
  }
  const size_t n = text.size();
  size_t start = 0;
  int quotes = 0;
  bool split = false;
  for (size_t p = 0; p < n; ++p) {
    if (text[p] == '"') {
      ++quotes;
      continue;
    }
    if (quotes % 2 != 0) continue;
    for (const Core& c : cores) {
      if (c.core.empty() || text.compare(p, c.core.size(), c.core) != 0) continue;
      size_t q = p + c.core.size();
      if (c.core.size() == 1)
        while (q < n && text[q] == c.core[0]) ++q;
      if (c.lead && (p == 0 || text[p - 1] != ' ')) continue;
      if (c.trail && (q >= n || text[q] != ' ')) continue;
      operands.push_back(Trim(text.substr(start, p - start)));
      std::string op = c.lead ? " " : "";
      op.append(text, p, q - p);
      if (c.trail) op += ' ';
      operators.push_back(op);
      start = q;
      p = q - 1;
      split = true;
      break;
    }
  }
  if (!split) {
    operands.push_back(text);
    return false;
  }
  operands.push_back(Trim(text.substr(start)));
  return true;
}

}  // namespace

int AddOp(const std::string& operandText, const std::string& operatorText, int firstStep, TStringList* steps) {
  std::string text = operandText;
  ReplaceAll(text, "[G]", "(G)");
  ReplaceAll(text, "[F]", "(F)");
  std::string opText = operatorText;
  ReplaceAll(opText, "[G]", "(G)");
  ReplaceAll(opText, "[F]", "(F)");
  int code = kOpUnknown;
  for (int i = 0; i < kOpCount; ++i)
    if (kOperatorTable[i][0] != '\0' && opText == kOperatorTable[i]) {
      code = i;
      break;
    }
  steps->AddObject(text.c_str(), static_cast<int>(text.size()), code);
  return firstStep + steps->GetCount() - 1;
}

void UnpackSearchExpression(const std::string& expression, TStringList* steps, int firstStep) {
  if (steps == nullptr) return;
  Parser parser(steps, firstStep);
  parser.Run(expression);
}

// ---------------------------------------------------------------------------
// Checking an expression before evaluation.

namespace {

enum class Tok { Operand, Plus, Binary, LParen, RParen };

constexpr size_t kNone = std::string::npos;

struct Token {
  Tok kind;
  size_t offset;
  size_t length;
  // An operand whose qualifier is followed by blanks: the first of them.
  size_t blankAfterQualifier = kNone;
};

bool Fail(ExpressionError* error, size_t offset, const char* reason) {
  if (error) {
    error->offset = static_cast<int>(offset);
    error->reason = reason;
  }
  return false;
}

bool IsBinaryChar(char c) { return c == '+' || c == '*' || c == '^'; }

// A qualifier is one or more field tags separated by commas; a piece that
// the term look-up would not take as a tag would silently admit every tag.
bool WellFormedQualifier(const std::string& inside) {
  kavro_01::TIntList tags;
  ::ParseQualification(inside, &tags);
  const size_t pieces = static_cast<size_t>(std::count(inside.begin(), inside.end(), ',')) + 1;
  return static_cast<size_t>(tags.GetCount()) == pieces;
}

constexpr const char* kTextAfterQualifier = "text after a qualifier";

}  // namespace

bool CheckSearchExpression(const std::string& e, ExpressionError* error) {
  std::vector<Token> tokens;
  const size_t n = e.size();
  bool inOperand = false;
  // The current operand ended with a qualifier: the term look-up takes the
  // qualifier to the operand's last byte, so nothing may follow it there.
  bool qualified = false;
  auto endOperand = [&] {
    inOperand = false;
    qualified = false;
  };
  // Marks e[from, to] as bytes of the current operand; false when the
  // operand already ended with its qualifier.
  auto operandBytes = [&](size_t from, size_t to) {
    if (qualified) return false;
    if (!inOperand) {
      tokens.push_back({Tok::Operand, from, 0});
      inOperand = true;
    }
    tokens.back().length = to + 1 - tokens.back().offset;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = e[i];
    if (c == '"') {
      // A quoted term, up to its closing quote.
      const size_t close = e.find('"', i + 1);
      if (close == kNone) return Fail(error, i, "unclosed quote");
      if (!operandBytes(i, close)) return Fail(error, i, kTextAfterQualifier);
      i = close;
      continue;
    }
    if (c == '(' && i > 0 && e[i - 1] == '/') {
      // A qualifier "/(tag,tag)": the "/" is already part of the operand.
      const size_t close = e.find(')', i);
      if (close == kNone) return Fail(error, i - 1, "unclosed qualifier");
      if (!WellFormedQualifier(e.substr(i + 1, close - i - 1))) return Fail(error, i - 1, "malformed qualifier");
      operandBytes(i, close);
      i = close;
      // A range's upper bound may follow the qualifier of its lower bound.
      qualified = e.compare(close + 1, 5, "[...]") != 0;
      continue;
    }
    if (c == '(' && (e.compare(i, 3, "(G)") == 0 || e.compare(i, 3, "(F)") == 0)) {
      endOperand();
      tokens.push_back({Tok::Binary, i, 3});
      i += 2;
      continue;
    }
    if (c == '(' || c == ')') {
      endOperand();
      tokens.push_back({c == '(' ? Tok::LParen : Tok::RParen, i, 1});
      continue;
    }
    if (IsBinaryChar(c)) {
      // "++", "**", "*^", ...: one operator written twice.
      if (i + 1 < n && IsBinaryChar(e[i + 1])) return Fail(error, i + 1, "doubled operator");
      endOperand();
      tokens.push_back({c == '+' ? Tok::Plus : Tok::Binary, i, 1});
      continue;
    }
    if ((c == '.' || c == '$') && i > 0 && e[i - 1] == ' ') {
      size_t j = i;
      while (j < n && e[j] == c) ++j;
      if (j < n && e[j] == ' ') {
        endOperand();
        tokens.push_back({Tok::Binary, i, j - i});
        i = j - 1;
        continue;
      }
    }
    if (c == ' ') {
      // Blanks end no term and make no operator by themselves.
      if (qualified && tokens.back().blankAfterQualifier == kNone) tokens.back().blankAfterQualifier = i;
      continue;
    }
    if (!operandBytes(i, i)) return Fail(error, i, kTextAfterQualifier);
  }

  // Grammar: parentheses balance and nest at most kMaxNesting deep; a binary
  // operator has an operand (or a group) on each side; a group is not empty,
  // unless it is a side of "+", which then keeps its other side. A group
  // without operators keeps the blanks around its operand, so blanks after
  // a qualifier stay in the operand there.
  struct Group {
    bool hasOperand = false;
    bool hasOperator = false;
    size_t blankAfterQualifier = kNone;
  };
  auto blanksKept = [&](const Group& g) { return !g.hasOperator && g.blankAfterQualifier != kNone; };
  std::vector<size_t> open;  // token indices of the open "("
  std::vector<Group> groups(1);
  for (size_t t = 0; t < tokens.size(); ++t) {
    const Token& tk = tokens[t];
    switch (tk.kind) {
      case Tok::Operand:
        groups.back().hasOperand = true;
        groups.back().blankAfterQualifier = std::min(groups.back().blankAfterQualifier, tk.blankAfterQualifier);
        break;
      case Tok::Plus:
        groups.back().hasOperator = true;
        break;
      case Tok::LParen:
        open.push_back(t);
        if (open.size() > static_cast<size_t>(kMaxNesting)) return Fail(error, tk.offset, "too deeply nested");
        groups.emplace_back();
        break;
      case Tok::RParen: {
        if (open.empty()) return Fail(error, tk.offset, "unbalanced \")\"");
        const size_t lp = open.back();
        const bool empty = !groups.back().hasOperand;
        if (empty) {
          // What stands before the "(" and after the ")": the start or end
          // of the text or of a group counts as nothing.
          const Tok before = lp > 0 ? tokens[lp - 1].kind : Tok::LParen;
          const Tok after = t + 1 < tokens.size() ? tokens[t + 1].kind : Tok::RParen;
          const bool sideOfPlus = (before == Tok::Plus || before == Tok::LParen) &&
                                  (after == Tok::Plus || after == Tok::RParen) &&
                                  (before == Tok::Plus || after == Tok::Plus);
          if (!sideOfPlus) return Fail(error, tokens[lp].offset, "empty group");
        }
        if (blanksKept(groups.back())) return Fail(error, groups.back().blankAfterQualifier, kTextAfterQualifier);
        open.pop_back();
        groups.pop_back();
        if (!empty) groups.back().hasOperand = true;
        break;
      }
      case Tok::Binary: {
        groups.back().hasOperator = true;
        const bool leftOk = t > 0 && (tokens[t - 1].kind == Tok::Operand || tokens[t - 1].kind == Tok::RParen);
        const bool rightOk = t + 1 < tokens.size() &&
                             (tokens[t + 1].kind == Tok::Operand || tokens[t + 1].kind == Tok::LParen);
        if (!leftOk || !rightOk) return Fail(error, tk.offset, "operator without an operand");
        break;
      }
    }
  }
  if (!open.empty()) return Fail(error, tokens[open.back()].offset, "unbalanced \"(\"");
  if (blanksKept(groups.back())) return Fail(error, groups.back().blankAfterQualifier, kTextAfterQualifier);
  return true;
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
  auto joined = [&](int s) {
    std::string out;
    const std::string sep = RestOperator(codes[s]);
    bool firstOp = true;
    for (const auto& op : lines[s]) {
      if (op.empty()) continue;
      if (!firstOp) out += sep;
      out += op;
      firstOp = false;
    }
    return out;
  };
  // References are written out where they stand; a referenced step then
  // appears nowhere else.
  for (int s = 0; s < count; ++s) {
    for (auto& op : lines[s]) {
      if (op.size() < 2 || op[0] != '#' || !std::isdigit(static_cast<unsigned char>(op[1]))) continue;
      // The leading number after "#"; anything beyond the step count is no reference.
      long n = 0;
      for (size_t d = 1; d < op.size() && std::isdigit(static_cast<unsigned char>(op[d])) && n <= count; ++d)
        n = n * 10 + (op[d] - '0');
      if (n < 1 || n > count) continue;
      const std::string inner = joined(n - 1);
      op = inner.empty() ? std::string() : "(" + inner + ")";
      for (auto& x : lines[n - 1]) x.clear();
    }
  }
  for (int s = 0; s < count; ++s) rest += joined(s);
  return true;
}

}  // namespace tokenizer
