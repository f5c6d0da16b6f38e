/*
 * Compiles a list of format lines once and runs them in order over a record, all through one
 * context. A skipped line keeps a null slot, which Format turns into an empty text with code 0, so
 * outputs stay aligned with the lines.
 */
#include "XpftFst.h"

#include <string>

#include "Kavro64Context.h"
#include "XpftFormatter.h"
#include "TextHelpers.h"
#include "Lists.h"

namespace xpft {

XpftFst::XpftFst(kavro_01::TKavroSpace* space, const kavro_01::TStringList& lines, bool skip)
    : context_(std::make_unique<Kavro64Context>(space)) {
  const int count = lines.GetCount();
  formatters_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (skip && lines.GetNumObject(i) < 1) {
      formatters_.emplace_back();
      continue;
    }
    const char* line = lines.Get(i);
    std::string text(line ? line : "");
    if (!text.empty() && text[0] == '!') {
      text.erase(0, 1);
    } else {
      backup::AnsiToUtf8(text);
    }
    // Reset per line, so the check after compiling does not see an earlier line's error.
    context_->SetErrorCode(0);
    formatters_.push_back(context_->GetPrintFormat(text));
    if (context_->GetErrorCode() != 0) haveErrors_ = true;
  }
}

XpftFst::~XpftFst() = default;

int XpftFst::Format(kavro_01::TKavroSpace*, int shelf, int altShelf, kavro_01::TStringList& out) {
  // Done once per call, so fields cached from the previous record are not reused.
  context_->Clear(true);
  int first = 0;
  for (const std::shared_ptr<XpftFormatter>& formatter : formatters_) {
    if (!formatter) {
      out.AddObject("", 0, 0);
      continue;
    }
    // The field cache stays loaded for all lines of the record.
    context_->Clear(false);
    const int code = context_->Run(*formatter, shelf, altShelf);
    if (code != 0) {
      haveErrors_ = true;
      // Codes 0, 5, 7 return 5; later lines still run and their output is still added.
      if (first == 0) first = code;
    }
    size_t length = 0;
    const char* text = context_->GetBuffer(length);
    out.AddObject(text, static_cast<int>(length), code);
  }
  return first;
}

}  // namespace xpft
