#include "Field.h"

#include <deque>

#include "CommandList.h"
#include "StringUtils.h"

namespace xpft {
namespace ast {
namespace {

// Value lists reused across calls, one per nesting level (a range
// expression may itself run a format that prints fields), so that printing
// a field allocates nothing once the lists have grown.
class ScratchValues {
 public:
  ScratchValues() {
    if (pool_.size() <= depth_) pool_.emplace_back();
    list_ = &pool_[depth_++];
    list_->clear();
  }
  ~ScratchValues() { --depth_; }
  ScratchValues(const ScratchValues&) = delete;
  ScratchValues& operator=(const ScratchValues&) = delete;
  ValueList& Get() { return *list_; }

 private:
  // A deque: a nested level added later never moves the outer lists.
  static thread_local std::deque<ValueList> pool_;
  static thread_local size_t depth_;
  ValueList* list_;
};

thread_local std::deque<ValueList> ScratchValues::pool_;
thread_local size_t ScratchValues::depth_ = 0;

bool EndsWithPunctuation(const std::string& text) {
  switch (text.back()) {
    case ' ':
    case ',':
    case ':':
    case ';':
    case '!':
    case '.':
    case '?':
      return true;
    default:
      return false;
  }
}

// The punctuation a delimiter followed by code becomes, as in classic
// formats: ^a (and "><") introduce "; ", ^b to ^i ", ", every other code
// ". " (so ^aAuthor^bTitle^cPlace shows as "Author, Title, Place").
char Punctuation(char code) {
  const char upper = utils::StringUtils::ToUpper(code);
  if (upper == 'A' || upper == '<') return ';';
  if (upper >= 'B' && upper <= 'I') return ',';
  return '.';
}

}  // namespace

Field::Field(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range,
             std::unique_ptr<SubfieldCmd> subfield, std::unique_ptr<FieldFragment> fragment,
             std::unique_ptr<FieldIndent> indent, std::unique_ptr<RepLiter> prefix, std::unique_ptr<RepLiter> suffix)
    : selector_(std::move(selector)),
      range_(std::move(range)),
      subfield_(std::move(subfield)),
      fragment_(std::move(fragment)),
      indent_(std::move(indent)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)) {}

bool Field::Exists(IPftContext* ctx, bool presentCounts) {
  if (!selector_) return false;
  return selector_->ExistsField(ctx, range_.get(), subfield_.get(), fragment_.get(), range_ != nullptr,
                               presentCounts);
}

void Field::DoCmd(IPftContext* ctx) {
  if (!selector_) return;
  const bool withEmpty = range_ != nullptr;
  ScratchValues scratch;
  ValueList& values = scratch.Get();
  selector_->GetValues(ctx, range_.get(), subfield_.get(), fragment_.get(), values, withEmpty);
  if (values.empty()) return;

  if (indent_ && (indent_->GetIndentFirstLine() > kMaxOutputColumn || indent_->GetIndentNextLines() > kMaxOutputColumn)) {
    LogError(ctx, "", "indent too large", 0, 0, kErrorLimit);
    return;
  }
  ctx->SetFieldIndent(indent_.get());
  const int mode = ctx->GetModeType();
  const bool inGroup = ctx->GetIsRepGroupContext();
  int count = 0;
  if (suffix_ && suffix_->TreatSpecial() && inGroup) {
    count = selector_->GetRepeatCount(ctx, nullptr, nullptr, nullptr, withEmpty);
  }
  // The d and n selectors yield values without text; punctuating them would
  // print text that no field holds.
  const int kind = selector_->GetType();
  const bool dummy = kind == kKindDummySelect || kind == kKindDummyNotSelect;
  const size_t n = values.size();
  for (size_t i = 0; i < n; ++i) {
    FieldSelectValue& value = values[i];
    if (prefix_) {
      if (!prefix_->TreatSpecial()) {
        prefix_->DoCmd(ctx);
      } else if (inGroup ? ctx->GetCurrentOccurrence() > 0 : value.GetOcc() != 0) {
        prefix_->DoCmd(ctx);
      }
    }
    std::string& text = value.GetValue();
    if (mode != kModeProof) {
      ReplaceValue(text, true);
      if (mode == kModeData && !suffix_ && !dummy) {
        if (text.empty()) {
          text = ".  ";
        } else if (EndsWithPunctuation(text)) {
          text += "  ";
        } else {
          text += ".  ";
        }
      }
    }
    ctx->Print(text);
    if (suffix_) {
      if (!suffix_->TreatSpecial()) {
        suffix_->DoCmd(ctx);
      } else if (inGroup ? ctx->GetCurrentOccurrence() < count - 1 : i + 1 < n) {
        suffix_->DoCmd(ctx);
      }
    }
  }
}

void Field::ReplaceField(std::string& text, size_t pos) {
  if (pos + 1 >= text.size()) {
    text[pos] = '.';
    text += ' ';
    return;
  }
  text[pos] = Punctuation(text[pos + 1]);
  text[pos + 1] = ' ';
}

void Field::ReplaceValue(std::string& text, bool keepBeforeNonAscii) {
  // In place: r reads the original bytes, w is the end of the text kept so
  // far, which is the scan position of the shrinking text.
  size_t r = 0;
  size_t w = 0;
  bool marker = false;
  const size_t n = text.size();
  auto keep = [&](char c) { text[w++] = c; };
  while (r < n) {
    const char c = text[r];
    if (c == '<') {
      marker = true;
      ++r;
    } else if (c == '=') {
      if (marker) {
        const size_t close = text.find('>', r);
        r = close == std::string::npos ? n : close + 1;
        marker = false;
      } else {
        keep(c);
        ++r;
      }
    } else if (c == '>') {
      marker = false;
      if (r + 1 < n && text[r + 1] == '<') {
        keep(';');
        keep(' ');
        r += 2;
      } else {
        ++r;
      }
    } else if (c == '^') {
      if (keepBeforeNonAscii && r + 1 < n && static_cast<unsigned char>(text[r + 1]) >= 0x80) {
        keep(c);
        ++r;
      } else if (w == 0) {
        r += 2;
      } else if (r + 1 >= n) {
        // A delimiter ending the text: full stop and an appended space.
        text.resize(w);
        text += ". ";
        return;
      } else {
        keep(Punctuation(text[r + 1]));
        keep(' ');
        r += 2;
      }
    } else {
      keep(c);
      ++r;
    }
  }
  text.resize(w);
}

}  // namespace ast
}  // namespace xpft
