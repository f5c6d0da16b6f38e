#include "External.h"

namespace xpft {
namespace ast {

void SystemCmd::DoCmd(IPftContext* ctx) {
  std::string text;
  RunIntoText(ctx, text_.get(), text);
  if (text.empty()) return;
  // Only the first line is a command: a format cannot smuggle further ones.
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  ctx->ExecuteShellCommand(text);
}

}  // namespace ast
}  // namespace xpft
