/*
 * Runs a field together with the commands around it, so that the prefix, the extra commands and
 * the suffix appear only where the field exists. DoCmd has three ways to decide this: inside a
 * repeat group it looks at the current occurrence, with a repeat range it tests the field once,
 * and otherwise it probes the first and last occurrences and then hands over to RunOutside. The
 * field itself runs in each of these ways, even when it is absent.
 */
#include "Field.h"
#include "Guards.h"
#include "Literals.h"

namespace xpft {
namespace ast {

CondCmdGroup::CondCmdGroup(std::unique_ptr<Field> field, std::unique_ptr<ICommand> prefix,
                           std::unique_ptr<ICommand> suffix, std::unique_ptr<ICommand> commands)
    : field_(std::move(field)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      commands_(std::move(commands)) {}

// Out of line: Field is complete only here.
CondCmdGroup::~CondCmdGroup() = default;

// Prefix and commands when first, the field, the suffix when last.
void CondCmdGroup::RunOutside(IPftContext* ctx, bool first, bool last) {
  // Callers set first and last only when prefix_ and suffix_ are present, so these need no null
  // check here, while commands_ does.
  if (first) {
    prefix_->DoCmd(ctx);
    if (commands_) commands_->DoCmd(ctx);
  }
  field_->DoCmd(ctx);
  if (last) suffix_->DoCmd(ctx);
}

void CondCmdGroup::DoCmd(IPftContext* ctx) {
  if (!field_ || !field_->GetSelection()) return;
  if (!prefix_ && !suffix_) {
    field_->DoCmd(ctx);
    return;
  }
  if (ctx->GetIsRepGroupContext()) {
    const bool e = field_->Exists(ctx, false);
    const bool last = ctx->GetStringOccurrence() >= ctx->GetRepGrpMaxOccNumber() - 1;
    if (prefix_ && ctx->GetStringOccurrence() <= 1) {
      if (e) {
        prefix_->DoCmd(ctx);
        if (commands_) commands_->DoCmd(ctx);
        field_->DoCmd(ctx);
        if (suffix_ && last) suffix_->DoCmd(ctx);
      } else {
        field_->DoCmd(ctx);
      }
    } else if (suffix_ && last) {
      field_->DoCmd(ctx);
      if (e) suffix_->DoCmd(ctx);
    } else {
      field_->DoCmd(ctx);
    }
    return;
  }
  if (field_->GetFieldRepeatition()) {
    const bool e = field_->Exists(ctx, false);
    RunOutside(ctx, prefix_ && e, suffix_ && e);
    return;
  }
  // Without a range the first and last occurrences are tested in a
  // temporary repeat group.
  bool first;
  bool last;
  {
    TemporaryRepGroup group(ctx);
    const int n = field_->GetSelection()->GetRepeatCount(ctx, nullptr, nullptr, nullptr, false);
    if (n == 1) {
      const bool e = field_->Exists(ctx, false);
      first = prefix_ && e;
      last = suffix_ && e;
    } else {
      first = prefix_ && field_->Exists(ctx, false);
      // n - 1 steps lead from the first occurrence to the last: n = 3 takes two.
      for (int i = 0; i < n - 1; ++i) ctx->NextRepGroup();
      last = suffix_ && field_->Exists(ctx, false);
    }
  }
  // The temporary group's scope has ended, so the field prints in the caller's own context.
  RunOutside(ctx, first, last);
}

}  // namespace ast
}  // namespace xpft
