/*
 * Runs the command of the first case equal to the selector value, or else the else command.
 * Strings must match byte for byte and numbers by exact long double equality. Case values are
 * evaluated in order, and those after a match are not evaluated.
 */
#include "Control.h"

namespace xpft {
namespace ast {

Select::Select(std::unique_ptr<IStringCommand> value, std::vector<StringCase> cases,
               std::unique_ptr<ICommand> elseCase)
    : strValue_(std::move(value)), strCases_(std::move(cases)), else_(std::move(elseCase)) {}

Select::Select(std::unique_ptr<INumeric> value, std::vector<NumericCase> cases, std::unique_ptr<ICommand> elseCase)
    : numValue_(std::move(value)), numCases_(std::move(cases)), else_(std::move(elseCase)) {}

void Select::DoCmd(IPftContext* ctx) {
  if (strValue_ && !strCases_.empty()) {
    std::string value;
    strValue_->GetStrVal(ctx, value);
    std::string candidate;
    for (auto& c : strCases_) {
      if (!c.first) continue;
      c.first->GetStrVal(ctx, candidate);
      if (candidate == value) {
        if (c.second) {
          c.second->DoCmd(ctx);
          return;
        }
        // A matching case without a command ends the search and leads to the else command.
        break;
      }
    }
  } else if (numValue_ && !numCases_.empty()) {
    const long double value = numValue_->GetNumVal(ctx);
    for (auto& c : numCases_) {
      if (!c.first) continue;
      if (c.first->GetNumVal(ctx) == value) {
        if (c.second) {
          c.second->DoCmd(ctx);
          return;
        }
        break;
      }
    }
  }
  if (else_) else_->DoCmd(ctx);
}

}  // namespace ast
}  // namespace xpft
