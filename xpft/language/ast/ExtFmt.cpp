/*
 * Runs another format from within the current one, with its own arguments. DoCmd checks the
 * nesting depth, fetches the format from the context, renders each argument to text and then runs
 * the format's command list. Scope objects undo the depth, flag and argument changes on each way
 * out.
 */
#include "External.h"
#include "Guards.h"
#include "XpftFormatter.h"

namespace xpft {
namespace ast {
namespace {

// Counted per thread, so formats running in parallel do not use up each other's depth.
thread_local int g_nesting = 0;

// Puts back the caller's argument list.
class ArgsScope {
 public:
  ArgsScope(IPftContext* ctx, const ArgList* args) : ctx_(ctx), saved_(ctx->GetArgs()) { ctx_->SetArgs(args); }
  ~ArgsScope() { ctx_->SetArgs(saved_); }
  ArgsScope(const ArgsScope&) = delete;
  ArgsScope& operator=(const ArgsScope&) = delete;

 private:
  IPftContext* ctx_;
  const ArgList* saved_;
};

}  // namespace

FormatNestingScope::FormatNestingScope() { ++g_nesting; }
FormatNestingScope::~FormatNestingScope() { --g_nesting; }
bool FormatNestingScope::Exceeded() { return g_nesting >= kMaxFormatNesting; }

ExtFmt::ExtFmt(const std::string& spec, bool withAt, std::vector<std::unique_ptr<CommandList>> arguments,
               const std::string& name, int line, int column)
    : spec_(spec), withAt_(withAt), arguments_(std::move(arguments)), name_(name), line_(line), column_(column) {}

void ExtFmt::DoCmd(IPftContext* ctx) {
  // Tested before this level is counted, so exactly kMaxFormatNesting levels can be open at once.
  if (FormatNestingScope::Exceeded()) {
    LogError(ctx, name_, "format nesting too deep", line_, column_, 57);
    return;
  }
  FormatNestingScope nesting;
  FlagRestore restore(ctx, ctx->GetExtFmt(), &IPftContext::SetExtFmt);
  ctx->SetExtFmt(true);
  std::shared_ptr<XpftFormatter> formatter = ctx->GetPrintFormat(spec_);
  if (!formatter || !formatter->GetCmdList()) return;
  ArgList args;
  args.reserve(arguments_.size());
  // The arguments are rendered before ArgsScope switches lists, so they still see the caller's own
  // arguments.
  for (const std::unique_ptr<CommandList>& a : arguments_) {
    args.emplace_back();
    GetArguments(ctx, a.get(), args.back());
  }
  {
    ArgsScope scope(ctx, &args);
    formatter->GetCmdList()->DoCmd(ctx);
  }
  const int code = ctx->GetErrorCode();
  if (code != 0) LogError(ctx, name_, "external format error: " + spec_, line_, column_, code);
}

}  // namespace ast
}  // namespace xpft
