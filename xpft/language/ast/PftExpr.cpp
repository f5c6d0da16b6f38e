#include "PftExpr.h"

#include "XpftLog.h"

namespace xpft {
namespace ast {
namespace {

// True when message is one of the CR LF separated lines of text.
bool HasLine(const std::string& text, const std::string& message) {
  size_t pos = 0;
  while ((pos = text.find(message, pos)) != std::string::npos) {
    const bool startsLine = pos == 0 || text[pos - 1] == '\n';
    const size_t end = pos + message.size();
    const bool endsLine = end == text.size() || text[end] == '\r';
    if (startsLine && endsLine) return true;
    ++pos;
  }
  return false;
}

}  // namespace

void PftExpr::LogError(IPftContext* ctx, const std::string& name, const std::string& text, int line, int column,
                       int code) {
  std::string message;
  if (!name.empty()) {
    message = name;
    message += ": ";
  }
  message += text;
  message += " at line ";
  message += std::to_string(line);
  message += ", column ";
  message += std::to_string(column);

  ctx->SetErrorCode(code);
  const std::string& old = ctx->GetErrorText();
  // The error text is emptied for every run, so it tells whether this very
  // message has been logged in the run already.
  const bool seen = HasLine(old, message);
  if (old.empty()) {
    ctx->SetErrorText(message);
  } else {
    ctx->SetErrorText(old + "\r\n" + message);
  }
  if (!seen) WriteLog(LogChannel::kError, ctx->GetAppPrefix(), message);
}

std::string DescribeShape(const PftExpr* node) {
  if (!node) return "-";
  std::string out = std::to_string(node->GetType());
  const std::vector<const PftExpr*> operands = node->GetOperands();
  if (operands.empty()) return out;
  out += '(';
  for (size_t i = 0; i < operands.size(); ++i) {
    if (i) out += ',';
    out += DescribeShape(operands[i]);
  }
  out += ')';
  return out;
}

}  // namespace ast
}  // namespace xpft
