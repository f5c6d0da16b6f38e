#include "Control.h"

namespace xpft {
namespace ast {

Select::Select(IStringCommand* value, std::vector<StringCase> cases, ICommand* elseCase)
    : strValue_(value), strCases_(std::move(cases)), else_(elseCase) {}

Select::Select(INumeric* value, std::vector<NumericCase> cases, ICommand* elseCase)
    : numValue_(value), numCases_(std::move(cases)), else_(elseCase) {}

Select::~Select() {
  delete strValue_;
  for (auto& c : strCases_) {
    delete c.first;
    delete c.second;
  }
  delete numValue_;
  for (auto& c : numCases_) {
    delete c.first;
    delete c.second;
  }
  delete else_;
}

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
