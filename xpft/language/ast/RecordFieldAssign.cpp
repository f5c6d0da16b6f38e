/*
 * Assigns to a field of the record by passing the stored target to the context, with either one
 * text or a list of values plus a description of their source field.
 */
#include "Field.h"
#include "Variables.h"

namespace xpft {
namespace ast {

void RecordFieldAssign::SetValue(IPftContext* ctx, const std::string& text) {
  ctx->SetRecordFieldValue(tag_, range_.get(), subfield_.get(), fragment_.get(), text);
}

void RecordFieldAssign::SetValue(IPftContext* ctx, const std::vector<std::string>& values, Field* source) {
  // source and its selection must not be null.
  FieldAssignSpec from(source->GetSelection()->GetTag(), source->GetFieldRepeatition(), source->GetSubfield(),
                       source->GetFieldFragment());
  FieldAssignSpec to(tag_, range_.get(), subfield_.get(), fragment_.get());
  ctx->SetRecordFieldValue(values, &from, &to);
}

}  // namespace ast
}  // namespace xpft
