// Items of a holdings statement: cut at "," and ";", classified by their
// number model, and read into the lists of their kind. Texts are handled
// byte by byte: a digit is '0' to '9', a blank the byte ' '.

#include <string>
#include <string_view>

#include "StringUtils.h"
#include "TextHelpers.h"
#include "cumulation.h"

namespace fmt_64::unifor {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t FirstDigit(std::string_view text, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i)
    if (IsDigit(text[i])) return i;
  return std::string_view::npos;
}

size_t EndOfDigits(std::string_view text, size_t from) {
  while (from < text.size() && IsDigit(text[from])) ++from;
  return from;
}

size_t EndOfNonDigits(std::string_view text, size_t from) {
  while (from < text.size() && !IsDigit(text[from])) ++from;
  return from;
}

// The value of a run of digits, when it is below the marks; false for a
// larger (or empty) run, whose item is then kept as written.
bool ReadNumber(const CumulationCtx& ctx, std::string_view digits, int& value) {
  size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  if (digits.empty() || digits.size() - i > 7) return false;
  int n = 0;
  for (; i < digits.size(); ++i) n = n * 10 + (digits[i] - '0');
  if (n >= ctx.markNumber) return false;
  value = n;
  return true;
}

std::string DoubleSpaceTrimmed(std::string text) {
  TrimDoubleSpaceStart(text);
  return text;
}

void AddOther(CumulationCtx& ctx, std::string text) {
  ctx.otherItems.push_back(std::move(text));
  ctx.otherConverted.push_back(false);
}

// The label of a range's left side: the text before its first blank ("" when
// it has none); `side` keeps the rest, from that blank on.
std::string CutLabel(std::string& side) {
  const size_t blank = side.find(' ');
  if (blank == std::string::npos) return "";
  std::string label = side.substr(0, blank);
  side.erase(0, blank);
  return label;
}

// The left and right side of a range item around its first '-', blanks
// around the '-' removed.
void Sides(std::string item, std::string& left, std::string& right) {
  size_t dash = item.find('-');
  TrimAt(item, dash);
  left = item.substr(0, dash);
  right = item.substr(dash + 1);
}

void SingleItem(CumulationCtx& ctx, std::string_view item) {
  const std::string text = TrimBlanks(item);
  const size_t first = FirstDigit(text);
  int number = 0;
  const size_t end = first == std::string::npos ? first : EndOfDigits(text, first);
  if (first == std::string::npos || !ReadNumber(ctx, std::string_view(text).substr(first, end - first), number)) {
    AddOther(ctx, text);
    return;
  }
  const std::string prefix = text.substr(0, first);
  const std::string suffix = DoubleSpaceTrimmed(text.substr(end));
  for (size_t i = 0; i < ctx.singleNumbers.size(); ++i)
    if (ctx.singleNumbers[i] == number && ctx.singlePrefixes[i].text == prefix &&
        ctx.singleSuffixes[i].text == suffix)
      return;  // the same single read before
  ctx.singleNumbers.push_back(number);
  ctx.singlePrefixes.push_back(ctx.MakeWord(prefix));
  ctx.singleSuffixes.push_back(ctx.MakeWord(suffix));
}

// "9-9", "A9-9", "9-9A": the digits around the '-', the text before the
// start number as written (a label word included) and after the end number.
void RNG99(CumulationCtx& ctx, std::string_view written) {
  std::string item(written);
  size_t dash = item.find('-');
  TrimAt(item, dash);
  const size_t toEnd = EndOfDigits(item, dash + 1);
  size_t fromBegin = dash;
  while (fromBegin > 0 && IsDigit(item[fromBegin - 1])) --fromBegin;
  int from = 0, to = 0;
  const std::string_view view(item);
  if (!ReadNumber(ctx, view.substr(fromBegin, dash - fromBegin), from) ||
      !ReadNumber(ctx, view.substr(dash + 1, toEnd - dash - 1), to)) {
    AddOther(ctx, std::string(written));
    return;
  }
  ctx.range99From.push_back(from);
  ctx.range99To.push_back(to);
  ctx.range99Prefixes.push_back(ctx.MakeWord(DoubleSpaceTrimmed(item.substr(0, fromBegin))));
  ctx.range99Suffixes.push_back(ctx.MakeWord(DoubleSpaceTrimmed(item.substr(toEnd))));
}

// "A-A": month names (only with a month list).
void RNGAA(CumulationCtx& ctx, std::string_view item) {
  const size_t dash = item.find('-');
  ctx.monthRangeFrom.push_back(TrimBlanks(item.substr(0, dash)));
  ctx.monthRangeTo.push_back(TrimBlanks(item.substr(dash + 1)));
  ctx.monthRangeConverted.push_back(false);
}

// "A9-A9": label, prefixes, numbers and the tail after the end number.
void RNGA9(CumulationCtx& ctx, std::string_view written) {
  std::string left, right;
  Sides(std::string(written), left, right);
  right = TrimBlanks(right);
  const size_t toBegin = EndOfNonDigits(right, 0);
  const size_t toEnd = EndOfDigits(right, toBegin);
  left = TrimBlanks(left);
  std::string label = CutLabel(left);
  utils::StringUtils::TrimLeft(left, " ");
  const size_t fromBegin = EndOfNonDigits(left, 0);
  const std::string_view fromDigits = std::string_view(left).substr(fromBegin);
  int from = 0, to = 0;
  if (!ReadNumber(ctx, std::string_view(right).substr(toBegin, toEnd - toBegin), to)) {
    AddOther(ctx, std::string(written));
    return;
  }
  // A start that is not a whole number reads as 0.
  if (EndOfDigits(fromDigits, 0) != fromDigits.size()) {
    from = 0;
  } else if (!ReadNumber(ctx, fromDigits, from)) {
    AddOther(ctx, std::string(written));
    return;
  }
  ctx.rangeA9Labels.push_back(ctx.MakeWord(label));
  ctx.rangeA9FromPrefixes.push_back(ctx.MakeWord(left.substr(0, fromBegin)));
  ctx.rangeA9From.push_back(from);
  ctx.rangeA9ToPrefixes.push_back(ctx.MakeWord(right.substr(0, toBegin)));
  ctx.rangeA9To.push_back(to);
  ctx.rangeA9Tails.push_back(ctx.MakeWord(DoubleSpaceTrimmed(right.substr(toEnd))));
}

// The run of non-blanks of `text` from `from`, and the tail from the blank
// that ends it ("" when no blank ends it).
void SuffixAndTail(const std::string& text, size_t from, std::string& suffix, std::string& tail) {
  const size_t blank = text.find(' ', from);
  suffix = DoubleSpaceTrimmed(text.substr(from, blank == std::string::npos ? std::string::npos : blank - from));
  tail = blank == std::string::npos ? "" : DoubleSpaceTrimmed(text.substr(blank));
}

// "9A-9A": label, numbers with their suffixes, and the tail.
void RNG9A(CumulationCtx& ctx, std::string_view written) {
  std::string left, right;
  Sides(std::string(written), left, right);
  left = TrimBlanks(left);
  std::string label = CutLabel(left);
  utils::StringUtils::TrimLeft(left, " ");
  const size_t fromEnd = EndOfDigits(left, 0);
  right = TrimBlanks(right);
  const size_t toEnd = EndOfDigits(right, 0);
  int from = 0, to = 0;
  if (!ReadNumber(ctx, std::string_view(left).substr(0, fromEnd), from) ||
      !ReadNumber(ctx, std::string_view(right).substr(0, toEnd), to)) {
    AddOther(ctx, std::string(written));
    return;
  }
  std::string toSuffix, tail;
  SuffixAndTail(right, toEnd, toSuffix, tail);
  ctx.range9ALabels.push_back(ctx.MakeWord(label));
  ctx.range9AFrom.push_back(from);
  ctx.range9AFromSuffixes.push_back(ctx.MakeWord(DoubleSpaceTrimmed(left.substr(fromEnd))));
  ctx.range9ATo.push_back(to);
  ctx.range9AToSuffixes.push_back(ctx.MakeWord(toSuffix));
  ctx.range9ATails.push_back(ctx.MakeWord(tail));
}

// "A9A-A9A": as "A9-A9" with suffixes; the start prefix keeps the blank
// after the label.
void RNGA9A(CumulationCtx& ctx, std::string_view written) {
  std::string left, right;
  Sides(std::string(written), left, right);
  right = TrimBlanks(right);
  const size_t toBegin = EndOfNonDigits(right, 0);
  const size_t toEnd = EndOfDigits(right, toBegin);
  left = TrimBlanks(left);
  std::string label = CutLabel(left);
  const size_t fromBegin = EndOfNonDigits(left, 0);
  const size_t fromEnd = EndOfDigits(left, fromBegin);
  int from = 0, to = 0;
  if (!ReadNumber(ctx, std::string_view(left).substr(fromBegin, fromEnd - fromBegin), from) ||
      !ReadNumber(ctx, std::string_view(right).substr(toBegin, toEnd - toBegin), to)) {
    AddOther(ctx, std::string(written));
    return;
  }
  std::string toSuffix, tail;
  SuffixAndTail(right, toEnd, toSuffix, tail);
  // The run of non-blanks keeps its leading double blanks: none can follow
  // digits directly.
  ctx.rangeA9ALabels.push_back(ctx.MakeWord(label));
  ctx.rangeA9AFromPrefixes.push_back(ctx.MakeWord(left.substr(0, fromBegin)));
  ctx.rangeA9AFrom.push_back(from);
  ctx.rangeA9AFromSuffixes.push_back(ctx.MakeWord(left.substr(fromEnd)));
  ctx.rangeA9AToPrefixes.push_back(ctx.MakeWord(right.substr(0, toBegin)));
  ctx.rangeA9ATo.push_back(to);
  ctx.rangeA9AToSuffixes.push_back(ctx.MakeWord(toSuffix));
  ctx.rangeA9ATails.push_back(ctx.MakeWord(tail));
}

// The model of one side: "9", "9A", "A", "A9" or "A9A".
std::string SideModel(std::string_view side, bool left) {
  if (!side.empty() && IsDigit(side[0])) return EndOfDigits(side, 0) == side.size() ? "9" : "9A";
  const size_t digit = FirstDigit(side, 1);
  if (digit == std::string_view::npos) return "A";
  const size_t after = digit + 1;
  if (left) return EndOfDigits(side, after) == side.size() ? "A9" : "A9A";
  if (after >= side.size() || side[after] == ' ') return "A9";
  if (!IsDigit(side[after])) return "A9A";
  for (size_t i = after; i < side.size() && side[i] != ' '; ++i)
    if (!IsDigit(side[i])) return "A9A";
  return "A9";
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  std::string t(text);
  utils::StringUtils::Trim(t, " ");
  return t;
}

void TrimAt(std::string& text, size_t& pos) {
  if (pos == std::string::npos) return;
  while (pos > 1 && text[pos - 1] == ' ') {
    text.erase(pos - 1, 1);
    --pos;
  }
  while (pos + 1 < text.size() && text[pos + 1] == ' ') text.erase(pos + 1, 1);
}

void TrimDoubleSpaceStart(std::string& text) {
  size_t n = 0;
  while (text.size() - n >= 2 && text[n] == ' ' && text[n + 1] == ' ') n += 2;
  text.erase(0, n);
}

std::string MODEL_WRD(std::string_view item) {
  const size_t dash = item.find('-');
  if (dash == std::string_view::npos) return "";
  if (item.find('-', dash + 1) != std::string_view::npos) return "--";
  std::string left = TrimBlanks(item.substr(0, dash));
  if (const size_t blank = left.find(' '); blank != std::string::npos) {
    left.erase(0, blank + 1);
    utils::StringUtils::TrimLeft(left, " ");
  }
  const std::string right = TrimBlanks(item.substr(dash + 1));
  return SideModel(left, true) + "-" + SideModel(right, false);
}

void TOARRAY(CumulationCtx& ctx, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
    const std::string_view item = text.substr(start, i - start);
    start = i + 1;
    if (item.empty()) continue;
    const std::string model = MODEL_WRD(item);
    if (model.empty())
      SingleItem(ctx, item);
    else if (model == "9-9" || model == "A9-9" || model == "9-9A")
      RNG99(ctx, item);
    else if (model == "A-A" && ctx.months)
      RNGAA(ctx, item);
    else if (model == "9A-9A")
      RNG9A(ctx, item);
    else if (model == "A9-A9")
      RNGA9(ctx, item);
    else if (model == "A9A-A9A")
      RNGA9A(ctx, item);
    else
      AddOther(ctx, std::string(item));
  }
}

std::string MatchForm(std::string_view text) {
  std::string upper;
  backup::Utf8UpperCase(text.data(), static_cast<int>(text.size()), upper);
  utils::StringUtils::Trim(upper, " ");
  // Every pair of adjacent blanks goes: a run of n blanks keeps n mod 2.
  std::string form;
  form.reserve(upper.size());
  for (size_t i = 0; i < upper.size();) {
    if (upper[i] != ' ') {
      form += utils::StringUtils::ToLower(upper[i++]);
      continue;
    }
    size_t run = 0;
    while (i < upper.size() && upper[i] == ' ') ++run, ++i;
    if (run % 2) form += ' ';
  }
  return form;
}

int MatchKeys::Of(std::string_view text) {
  return ids_.emplace(MatchForm(text), static_cast<int>(ids_.size())).first->second;
}

int EQW(std::string_view a, std::string_view b) { return a == b || MatchForm(a) == MatchForm(b) ? 0 : 1; }

}  // namespace fmt_64::unifor
