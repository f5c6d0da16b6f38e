#include "Field.h"
#include "TextUtil.h"
#include "Variables.h"

namespace xpft {
namespace ast {

FieldAssign::FieldAssign(const std::string& name, FieldRepeat* range, SubfieldCmd* subfield,
                         FieldFragment* fragment, CommandList* value)
    : tag_(name.size() > 1 ? utils::TextUtil::Int32ParseExact(name.c_str() + 1, 0) : 0),
      range_(range),
      subfield_(subfield),
      fragment_(fragment),
      value_(value) {}

FieldAssign::~FieldAssign() {
  delete range_;
  delete subfield_;
  delete fragment_;
  delete value_;
}

void FieldAssign::DoCmd(IPftContext* ctx) {
  if (!value_) return;
  // A value that is one plain field is copied occurrence by occurrence,
  // keeping empty occurrences and subfield delimiters.
  const auto& list = value_->GetList();
  if (list.size() == 1 && list[0]->GetType() == kKindField) {
    Field* field = static_cast<Field*>(list[0]);
    ISelect* selector = field->GetSelection();
    const int kind = selector ? selector->GetType() : -1;
    if (!field->GetFieldIndent() && !field->GetPfxLiteral() && !field->GetSfxLiteral() &&
        (kind == kKindFieldSelect || kind == kKindGVarSelect)) {
      std::vector<std::string> values;
      if (kind == kKindFieldSelect) {
        ctx->GetRecordField(selector->GetTag(), values);
      } else {
        ctx->GetGlobalVarField(selector->GetTag(), values);
      }
      SetValue(ctx, values, field);
      return;
    }
  }
  std::string text;
  CaptureValue(ctx, value_, text);
  SetValue(ctx, text);
}

}  // namespace ast
}  // namespace xpft
