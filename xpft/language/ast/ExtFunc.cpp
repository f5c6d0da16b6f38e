/*
 * Calls an external function by name through the context and passes it one argument text, taken
 * from a literal cached at construction or evaluated on each run. In proof mode the function's
 * output goes straight out. In the other modes it is captured, turned into display text and then
 * printed.
 */
#include "External.h"
#include "Field.h"
#include "Guards.h"
#include "Literals.h"
#include "StringUtils.h"

namespace xpft {
namespace ast {

ExtFunc::ExtFunc(const std::string& name, std::unique_ptr<CommandList> argument, const std::string& formatName,
                 int line, int column)
    : name_(!name.empty() && name[0] == '&' ? name.substr(1) : name),
      argument_(std::move(argument)),
      formatName_(formatName),
      line_(line),
      column_(column) {
  utils::StringUtils::ToUpper(name_);
  if (argument_) {
    const auto& list = argument_->GetList();
    // A lone unconditional literal is read once here, so Call need not evaluate it; an empty one
    // leaves hasConstant_ false and goes through GetArguments.
    if (list.size() == 1 && list[0]->GetType() == kKindUncondLiter) {
      constant_ = static_cast<const UncondLiter*>(list[0].get())->GetText();
      hasConstant_ = !constant_.empty();
    }
  }
}

void ExtFunc::Call(IPftContext* ctx, std::string& argument) {
  if (hasConstant_) {
    argument = constant_;
  } else {
    GetArguments(ctx, argument_.get(), argument);
  }
  // The context may trim the argument; report it as passed.
  std::string passed = argument;
  ctx->ExtFunc(name_, passed);
}

void ExtFunc::DoCmd(IPftContext* ctx) {
  if (!argument_) return;
  std::string argument;
  {
    FlagRestore restore(ctx, ctx->GetExtFmt(), &IPftContext::SetExtFmt);
    ctx->SetExtFmt(false);
    if (ctx->GetModeType() == kModeProof) {
      Call(ctx, argument);
    } else {
      std::string out;
      {
        // The capture must end before Print below, or the converted text would land in out again.
        // Captured "^aX^bY" is printed as "X, Y".
        CaptureInto capture(ctx, &out, false);
        Call(ctx, argument);
      }
      Field::ReplaceValue(out, false);
      ctx->Print(out);
    }
  }
  const int code = ctx->GetErrorCode();
  if (code != 0) {
    LogError(ctx, formatName_, "external function error: " + name_ + " " + argument, line_, column_, code);
  }
}

}  // namespace ast
}  // namespace xpft
