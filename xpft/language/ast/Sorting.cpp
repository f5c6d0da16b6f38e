/*
 * Sorts entries as locale-collated text or as integers and prints an output list rearranged into
 * the same order. DoCmd takes raw occurrences when the lists are plain fields or global variables;
 * otherwise it runs the lists and splits their text into lines. Each key is paired with its
 * original index, which travels through the sort and picks the output entry in Join. Both routes
 * end in the pair overloads of SortText and SortNumeric.
 */
#include "Sorting.h"

#include <algorithm>

#include "Field.h"
#include "LocaleCollate.h"
#include "StringUtils.h"
#include "TextFunctions.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

// The field whose raw occurrences the field form sorts, or null when the
// list is not exactly one plain record-field or global-variable output.
Field* PlainField(CommandList* list) {
  if (!list || list->GetList().size() != 1) return nullptr;
  ICommand* c = list->GetList()[0].get();
  if (c->GetType() != kKindField) return nullptr;
  Field* f = static_cast<Field*>(c);
  // Literals or an indent around the field would add text that the raw occurrences lack, so such a
  // field has to go through the text form.
  if (f->GetFieldIndent() || f->GetPfxLiteral() || f->GetSfxLiteral() || !f->GetSelection()) return nullptr;
  const int kind = f->GetSelection()->GetType();
  return kind == kKindFieldSelect || kind == kKindGVarSelect ? f : nullptr;
}

// Relies on PlainField having accepted the field: the selection is not null, and one that is not a
// record field is taken as a global variable.
void Occurrences(IPftContext* ctx, Field* field, std::vector<std::string>& out) {
  const int tag = field->GetSelection()->GetTag();
  if (field->GetSelection()->GetType() == kKindFieldSelect) {
    ctx->GetRecordField(tag, out);
  } else {
    ctx->GetGlobalVarField(tag, out);
  }
}

// The list's output with upper case as it stands.
void RunList(IPftContext* ctx, CommandList* list, std::string& out) {
  // Between PushState and PopState the list prints into out, so its text can be sorted instead of
  // going to the caller's output.
  ctx->PushState(&out);
  ctx->Start();
  list->DoCmd(ctx);
  ctx->ResetBuffer();
  ctx->PopState();
}

std::wstring StrictWide(const std::string& text) {
  std::wstring w;
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), true, w);
  return w;
}

}  // namespace

bool LocaleLessThanPairFirstdW(const TextSortPair& a, const TextSortPair& b) {
  return app::LocaleLessThanW(a.first, b.first);
}

bool ComparePairFirstAsc(const NumSortPair& a, const NumSortPair& b) { return a.first < b.first; }

// Each parameter brings a constant and possibly an expression; DoCmd falls back on the constant
// only when there is no expression.
SfncSort::SfncSort(NumParamSpec type, NumParamSpec direction, std::unique_ptr<CommandList> sortList,
                   std::unique_ptr<CommandList> outputList, const std::string& name, int line, int column)
    : typeConst_(type.GetValue()),
      typeExpr_(type.TakeCmd()),
      dirConst_(direction.GetValue()),
      dirExpr_(direction.TakeCmd()),
      sortList_(std::move(sortList)),
      outputList_(std::move(outputList)),
      name_(name),
      line_(line),
      column_(column) {}

void SfncSort::DoCmd(IPftContext* ctx) {
  if (!sortList_) return;
  // The expression is evaluated on each run and cut toward zero, so 1.9 selects type 1.
  const int type = typeExpr_ ? TruncToInt(typeExpr_->GetNumVal(ctx)) : typeConst_;
  if (type != kSortCase && type != kSortNoCase && type != kSortNumeric) {
    LogError(ctx, name_, "sortType value incorrect: " + std::to_string(type), line_, column_, kErrorLimit);
    return;
  }
  const int direction = dirExpr_ ? TruncToInt(dirExpr_->GetNumVal(ctx)) : dirConst_;
  if (direction != kSortAscending && direction != kSortDescending) {
    LogError(ctx, name_, "sortDirection value incorrect: " + std::to_string(direction), line_, column_, kErrorLimit);
    return;
  }
  std::string out;
  Field* sortField = PlainField(sortList_.get());
  Field* outputField = outputList_ ? PlainField(outputList_.get()) : nullptr;
  // Raw occurrences are used only when both lists qualify. One formatted list sends both through
  // the text form, so that their entries are split by the same rule.
  if (sortField && (!outputList_ || outputField)) {
    std::vector<std::string> entries;
    Occurrences(ctx, sortField, entries);
    std::vector<std::string> output;
    if (outputField) {
      Occurrences(ctx, outputField, output);
    } else {
      // The entries are printed as they were read, not as the upper-cased or parsed keys.
      output = entries;
    }
    if (type == kSortNumeric) {
      std::vector<NumSortPair> pairs;
      pairs.reserve(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        pairs.emplace_back(
            utils::TextUtil::Int32ParseFast(entries[i].data(), static_cast<int>(entries[i].size()), 0), i);
      }
      SortNumeric(ctx, direction, pairs, output, out);
    } else {
      std::vector<TextSortPair> pairs;
      pairs.reserve(entries.size());
      // Each occurrence is decoded by itself, so an undecodable one affects its own key and the
      // number of pairs still equals the number of entries.
      for (size_t i = 0; i < entries.size(); ++i) pairs.emplace_back(StrictWide(entries[i]), i);
      SortText(ctx, type, direction, pairs, output, out);
    }
  } else {
    std::string sortText;
    RunList(ctx, sortList_.get(), sortText);
    std::string outputText;
    if (outputList_) {
      RunList(ctx, outputList_.get(), outputText);
    } else {
      outputText = sortText;
    }
    if (type == kSortNumeric) {
      SortNumeric(ctx, direction, sortText, outputText, out);
    } else {
      SortText(ctx, type, direction, sortText, outputText, out);
    }
  }
  ctx->Print(out);
}

void SfncSort::SortText(IPftContext* ctx, int type, int direction, const std::string& sortText,
                        const std::string& outputText, std::string& out) {
  // The sort text is decoded as a whole: invalid UTF-8 gives no values.
  std::vector<std::wstring> lines;
  const std::wstring wide = StrictWide(sortText);
  utils::StringUtils::AppendList(wide.data(), static_cast<int>(wide.size()), lines, true);
  std::vector<TextSortPair> pairs;
  pairs.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) pairs.emplace_back(std::move(lines[i]), i);
  // The output text is split with the same flag as the sort text, because line k of one belongs to
  // line k of the other.
  std::vector<std::string> output;
  utils::StringUtils::AppendList(outputText.data(), static_cast<int>(outputText.size()), output, true);
  SortText(ctx, type, direction, pairs, output, out);
}

// Pairs the lines by position as the text form does, but with integer keys.
void SfncSort::SortNumeric(IPftContext* ctx, int direction, const std::string& sortText,
                           const std::string& outputText, std::string& out) {
  std::vector<std::string> entries;
  utils::StringUtils::AppendList(sortText.data(), static_cast<int>(sortText.size()), entries, true);
  std::vector<NumSortPair> pairs;
  pairs.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    pairs.emplace_back(utils::TextUtil::Int32ParseFast(entries[i].data(), static_cast<int>(entries[i].size()), 0), i);
  }
  std::vector<std::string> output;
  utils::StringUtils::AppendList(outputText.data(), static_cast<int>(outputText.size()), output, true);
  SortNumeric(ctx, direction, pairs, output, out);
}

void SfncSort::SortText(IPftContext* ctx, int type, int direction, std::vector<TextSortPair>& pairs,
                        const std::vector<std::string>& output, std::string& out) {
  // Only the keys are upper-cased; Join prints from output, which keeps its case.
  if (type == kSortNoCase) {
    for (TextSortPair& p : pairs) utils::StringUtils::ToUpper(p.first);
  }
  // std::sort is not stable, so entries with equal keys may come out in any relative order.
  std::sort(pairs.begin(), pairs.end(), LocaleLessThanPairFirstdW);
  Join(ctx, direction, pairs, output, out);
}

void SfncSort::SortNumeric(IPftContext* ctx, int direction, std::vector<NumSortPair>& pairs,
                           const std::vector<std::string>& output, std::string& out) {
  std::sort(pairs.begin(), pairs.end(), ComparePairFirstAsc);
  Join(ctx, direction, pairs, output, out);
}

// The second member of a pair is an index into output, so both lists must have the same size;
// otherwise an error is logged and out stays empty. Keys 30, 4, 12 with outputs a, b, c sort to
// the indices 1, 2, 0, which gives b, c, a ascending and a, c, b descending.
template <class Pair>
void SfncSort::Join(IPftContext* ctx, int direction, const std::vector<Pair>& pairs,
                    const std::vector<std::string>& output, std::string& out) {
  out.clear();
  if (pairs.size() != output.size()) {
    LogError(ctx, name_, "Array sizes are inconsistent", line_, column_, kErrorLimit);
    return;
  }
  for (size_t k = 0; k < pairs.size(); ++k) {
    // The pairs are always sorted ascending; descending order just reads them from the back.
    const Pair& p = direction == kSortDescending ? pairs[pairs.size() - 1 - k] : pairs[k];
    if (k) out += '\r';
    out += output[p.second];
  }
}

}  // namespace ast
}  // namespace xpft
