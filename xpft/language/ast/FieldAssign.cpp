/*
 * Assigns the value of a command list to a target whose number comes from its name. A bare v or g
 * field is handed to SetValue as a list of occurrences; any other value is first run into a single
 * text.
 */
#include "Field.h"
#include "TextUtil.h"
#include "Variables.h"

namespace xpft {
namespace ast {

// The first character of name is skipped, so "v200" gives tag 200; a name of one character or none
// gives 0.
FieldAssign::FieldAssign(const std::string& name, std::unique_ptr<FieldRepeat> range,
                         std::unique_ptr<SubfieldCmd> subfield, std::unique_ptr<FieldFragment> fragment,
                         std::unique_ptr<CommandList> value)
    : tag_(name.size() > 1 ? utils::TextUtil::Int32ParseExact(name.c_str() + 1, 0) : 0),
      range_(std::move(range)),
      subfield_(std::move(subfield)),
      fragment_(std::move(fragment)),
      value_(std::move(value)) {}

void FieldAssign::DoCmd(IPftContext* ctx) {
  if (!value_) return;
  // A value that is one plain field is copied occurrence by occurrence,
  // keeping empty occurrences and subfield delimiters.
  const auto& list = value_->GetList();
  if (list.size() == 1 && list[0]->GetType() == kKindField) {
    Field* field = static_cast<Field*>(list[0].get());
    ISelect* selector = field->GetSelection();
    const int kind = selector ? selector->GetType() : -1;
    // An indent or literal takes effect only in printing, so a field with one goes the text way.
    if (!field->GetFieldIndent() && !field->GetPfxLiteral() && !field->GetSfxLiteral() &&
        (kind == kKindFieldSelect || kind == kKindGVarSelect)) {
      std::vector<std::string> values;
      if (kind == kKindFieldSelect) {
        ctx->GetRecordField(selector->GetTag(), values);
      } else {
        ctx->GetGlobalVarField(selector->GetTag(), values);
      }
      // The values are whole occurrences fetched by tag alone; field goes along because it holds
      // the range, subfield and fragment.
      SetValue(ctx, values, field);
      return;
    }
  }
  std::string text;
  CaptureValue(ctx, value_.get(), text);
  SetValue(ctx, text);
}

}  // namespace ast
}  // namespace xpft
