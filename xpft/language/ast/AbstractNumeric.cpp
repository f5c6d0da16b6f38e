#include "PftExpr.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A candidate may hold at most this many characters before a mantissa
// character is appended.
constexpr size_t kMaxCandidate = 50;

}  // namespace

void AbstractNumeric::GetNumVals(IPftContext* ctx, std::vector<long double>& out) {
  out.clear();
  out.push_back(GetNumVal(ctx));
}

void AbstractNumeric::FindNumericString(const std::string& text, size_t& pos, std::string& out) {
  out.clear();
  const size_t n = text.size();
  // Signs and skipped characters before the mantissa.
  while (pos < n) {
    const char c = text[pos];
    if (IsDigit(c)) break;
    if (c == '+' || c == '-') {
      out += c;
      ++pos;
      continue;
    }
    if (!out.empty()) return;  // signs followed by something else
    ++pos;
  }
  if (pos >= n) return;
  // Mantissa: digits and dots.
  while (pos < n && (IsDigit(text[pos]) || text[pos] == '.')) {
    if (out.size() > kMaxCandidate) {
      out.clear();
      return;
    }
    out += text[pos++];
  }
  // Exponent.
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
    out += text[pos++];
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) out += text[pos++];
    while (pos < n && IsDigit(text[pos])) out += text[pos++];
  }
}

bool AbstractNumeric::ParseNumericString(const std::string& text, long double& value) {
  value = 0;
  for (char c : text) {
    if (!IsDigit(c) && c != '-' && c != '.') return false;
  }
  if (text.empty() || text == "-") return true;
  bool ok = false;
  const long double v = utils::TextUtil::DoubleParseExact(text.c_str(), ok);
  value = ok ? v : 0;
  return true;
}

}  // namespace ast
}  // namespace xpft
