// The output of a run: the buffer, line and column, margins, and the
// clean-up passes that UNIFOR functions ask for.

#include <string_view>

#include "Kavro64Context.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "ast/CommandList.h"
#include "ast/Field.h"
#include "ast/Literals.h"

namespace xpft {

namespace {

// The output grows in steps of this many bytes.
constexpr size_t kGrowthStep = 32000;
// The first marker shields everything up to its own end from CleanupText, CleanupContextMarkup and
// StripRichTextFormat, while ReplaceLinks leaves a text holding it anywhere untouched.
constexpr std::string_view kPostPassMarker = "&&&&&";

// The position is tested first because compare throws when it lies past the end of the text.
bool At(const std::string& text, size_t pos, std::string_view what) {
  return pos <= text.size() && text.compare(pos, what.size(), what) == 0;
}

}  // namespace

// ---- The buffer ----

bool Kavro64Context::MakeRoom(size_t length) {
  // A piece that does not fit is refused whole, never cut, and the error is not raised again while
  // errorCode_ still holds it. Callers check out_ beforehand, since it is dereferenced here.
  if (out_->size() + length > kMaxOutput) {
    if (errorCode_ != kErrorOutputFull) {
      Fail(kErrorOutputFull, "output longer than " + std::to_string(kMaxOutput) + " bytes");
    }
    return false;
  }
  const size_t needed = out_->size() + length;
  // Rounds up to a whole step, so 32001 bytes needed reserve 64000 and many small appends seldom
  // reallocate.
  if (needed > out_->capacity()) out_->reserve((needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep);
  return true;
}

void Kavro64Context::AppendBuffer(const char* bytes, size_t length) {
  if (out_ && bytes && length > 0 && MakeRoom(length)) out_->append(bytes, length);
}

void Kavro64Context::AppendBuffer(char c, size_t count) {
  if (out_ && count > 0 && MakeRoom(count)) out_->append(count, c);
}

void Kavro64Context::GetText(std::string& out) {
  if (out_) {
    out = *out_;
  } else {
    out.clear();
  }
}

// The pointer goes stale as soon as the buffer grows or is replaced, so use it before printing
// again.
const char* Kavro64Context::GetBuffer(size_t& size) {
  size = out_ ? out_->size() : 0;
  return out_ ? out_->data() : "";
}

// ---- Printing ----

void Kavro64Context::MakeMargin() {
  if (col_ > 0 || (firstMargin_ == 0 && nextMargin_ == 0)) return;
  InsertSpaces(line_ == 0 && firstMargin_ > 0 ? firstMargin_ : nextMargin_);
}

void Kavro64Context::Print(const char* text, size_t length) {
  if (!text || length == 0) return;
  MakeMargin();
  if (upper_) {
    std::wstring chars;
    // Case is changed on wide characters rather than on bytes, then the result is converted back
    // to UTF-8.
    utils::TextUtil::ReadAllText(text, static_cast<int>(length), chars);
    utils::StringUtils::ToUpper(chars);
    std::string upper;
    utils::TextUtil::ConvertToUTF8(chars, upper);
    AppendBuffer(upper);
  } else {
    AppendBuffer(text, length);
  }
  // The column counts the bytes given, also where upper-casing changed them.
  col_ += static_cast<int>(length);
}

void Kavro64Context::PrintWithRepeatIncrement(const char* text, size_t length) {
  if (!text || length == 0) return;
  Print(text, length);
  // Inside a group, output at occurrence 3 moves the limit to 5; an empty text returned earlier
  // and changes neither field.
  if (inGroup_) {
    hasMore_ = true;
    limit_ = occurrence_ + 2;
  }
}

void Kavro64Context::InsertSpaces(int n) {
  if (n < 1) return;
  if (n > ast::kMaxOutputColumn) {
    Fail(ast::kErrorLimit, "space count too large");
    return;
  }
  AppendBuffer(' ', static_cast<size_t>(n));
  col_ += n;
}

void Kavro64Context::SetPrintPosition(int column) {
  if (column > ast::kMaxOutputColumn) {
    Fail(ast::kErrorLimit, "column too large");
    return;
  }
  // Columns count from 1. From col_ 3, column 10 inserts 6 spaces and the next byte becomes the
  // tenth; from col_ 10 that place is taken, so a new line starts and gets 9 spaces.
  if (col_ >= column) UnconditionalBlankLine();
  InsertSpaces(column - col_ - 1);
}

// Ends a line that has something on it, so repeated calls produce a single line end.
void Kavro64Context::NewLine() {
  if (col_ == 0) return;
  UnconditionalBlankLine();
}

void Kavro64Context::UnconditionalBlankLine() {
  AppendBuffer('\r', 1);
  col_ = 0;
  ++line_;
}

void Kavro64Context::SuppressBlanks() {
  if (!out_ || out_->empty() || out_->back() != '\r') return;
  while (!out_->empty() && out_->back() == '\r') {
    out_->pop_back();
    --line_;
  }
  if (out_->empty()) {
    line_ = col_ = 0;
    return;
  }
  // Print does not count a '\r' inside its text as a line, yet the loop above subtracts one for
  // it, so the count could fall below zero.
  if (line_ < 0) line_ = 0;
  const size_t cr = out_->rfind('\r');
  col_ = static_cast<int>(cr == std::string::npos ? out_->size() : out_->size() - cr - 1);
}

void Kavro64Context::SetMargin(int first, int next) {
  // Both values are checked before either is stored, so a refused call keeps the old pair.
  if (first > ast::kMaxOutputColumn || next > ast::kMaxOutputColumn) {
    Fail(ast::kErrorLimit, "margin too large");
    return;
  }
  firstMargin_ = first;
  nextMargin_ = next;
}

void Kavro64Context::SetFieldIndent(ast::FieldIndent* indent) {
  // The bare pointer is kept, not a copy, so the node must outlive its use here; null clears both
  // margins.
  indent_ = indent;
  if (indent) {
    SetMargin(indent->GetIndentFirstLine(), indent->GetIndentNextLines());
  } else {
    SetMargin(0, 0);
  }
}

// ---- Post-processing ----

size_t Kavro64Context::GetStartIndex(const std::string& text) {
  const size_t marker = text.find(kPostPassMarker);
  return marker == std::string::npos ? 0 : marker + kPostPassMarker.size();
}

void Kavro64Context::CleanupText(std::string& text) {
  if (text.empty()) return;
  const size_t start = GetStartIndex(text);
  // A dot doubled around a bold-off code loses its second dot.
  for (size_t from = start;;) {
    size_t p = text.find(".\\b0 .", from);
    if (p == std::string::npos) p = text.find(".</b>.", from);
    if (p == std::string::npos) break;
    // Both patterns are six bytes long with the second dot at offset 5. The search resumes at p,
    // so further dots directly behind the code go too.
    text.erase(p + 5, 1);
    from = p;
  }
  // A separator ". - " before another one, a paragraph or a line end goes.
  for (size_t from = start;;) {
    const size_t p = text.find(". - ", from);
    if (p == std::string::npos) break;
    const size_t q = p + 4;
    if (At(text, q, ". - ") || At(text, q, "\\par") || At(text, q, "<br>") || (q < text.size() && text[q] == '\r')) {
      // Resuming at p collapses chains: "A. - . - B" becomes "A. - B". A separator at the very end
      // of the text stays.
      text.erase(p, 4);
      from = p;
    } else {
      from = q;
    }
  }
  // Two dots become one, three stay, four become two.
  for (size_t from = start;;) {
    const size_t p = text.find("..", from);
    if (p == std::string::npos) break;
    if (p + 2 < text.size() && text[p + 2] == '.') {
      from = p + 3;
      if (p + 3 < text.size() && text[p + 3] == '.') {
        // For four dots one is erased and the search resumes at the second of the remaining three,
        // where the last pair becomes one dot, leaving two.
        text.erase(p, 1);
        from = p + 1;
      }
    } else {
      text.erase(p, 1);
      from = p + 1;
    }
  }
}

// Works on the whole text, ignoring the marker. "a..b" becomes "a.b", while three dots, or a pair
// ending the text, stay.
void Kavro64Context::CleanupDoubleDots(std::string& text) {
  for (size_t from = 0;;) {
    const size_t p = text.find("..", from);
    if (p == std::string::npos) return;
    if (p + 2 >= text.size() || text[p + 2] == '.') {
      from = p + 3;
    } else {
      text.erase(p, 1);
      from = p + 1;
    }
  }
}

// Removes the brackets with their content, "a[[12]]b" giving "ab"; an opening without a closing
// stops the pass and stays.
void Kavro64Context::CleanupContextMarkup(std::string& text) {
  if (text.empty()) return;
  for (size_t from = GetStartIndex(text);;) {
    const size_t open = text.find("[[", from);
    if (open == std::string::npos) return;
    const size_t close = text.find("]]", open + 2);
    if (close == std::string::npos) return;
    text.erase(open, close + 2 - open);
    from = open;
  }
}

void Kavro64Context::StripRichTextFormat(std::string& text) {
  if (text.empty()) return;
  size_t p = GetStartIndex(text);
  while (p < text.size()) {
    const char c = text[p];
    if (c == '{' || c == '}') {
      text.erase(p, 1);
      continue;
    }
    if (c != '\\') {
      ++p;
      continue;
    }
    const char d = p + 1 < text.size() ? text[p + 1] : '\0';
    // A backslash ending the text, or followed by a NUL, stays and ends the pass.
    if (d == '\0') break;
    if (d == '{' || d == '}' || d == '\\') {
      text.erase(p, 1);  // the escaped character stays as a literal
      ++p;
    } else if (d == ' ') {
      text.erase(p, 2);
    } else {
      // A control word, up to a blank (which goes with it), a backslash or
      // the end.
      size_t end = p + 2;
      while (end < text.size() && text[end] != ' ' && text[end] != '\\' && text[end] != '\0') ++end;
      // One blank belongs to the control word, so "\b0 Text" gives "Text"; a second blank would be
      // kept as text.
      if (end < text.size() && text[end] == ' ') ++end;
      text.erase(p, end - p);
    }
  }
}

// Applies to text starting with "{" or "</>". The result is built separately, so inserted text is
// never searched for links again.
void Kavro64Context::ReplaceLinks(int mfn, std::string& text) {
  if (text.empty() || text.find(kPostPassMarker) != std::string::npos) return;
  size_t prefix;
  bool html;
  if (text[0] == '{') {
    prefix = 1;
    html = false;
  } else if (At(text, 0, "</>")) {
    prefix = 3;
    html = true;
  } else {
    return;
  }
  if (text.size() == prefix) return;
  std::string result(text, 0, prefix);
  size_t pos = prefix;
  for (;;) {
    const size_t open = text.find("[[", pos);
    if (open == std::string::npos) break;
    result.append(text, pos, open - pos);
    const size_t close = text.find("]]", open + 2);
    if (close == std::string::npos) {
      result.append(text, open, std::string::npos);
      pos = text.size();
      break;
    }
    bool number = false;
    const int n = utils::TextUtil::Int32ParseFast(text, static_cast<int>(open + 2), static_cast<int>(close - open - 2),
                                                  number);
    if (!number) {
      // Brackets without a number are copied unchanged, leaving them to CleanupContextMarkup.
      result.append(text, open, close + 2 - open);
    } else if (html) {
      // With mfn 7, "[[12]]" yields the VALUE ",7,12".
      result += "<KAVRO TYPE=\"1\" VALUE=\",";
      result += std::to_string(mfn);
      result += ',';
      result += std::to_string(n);
      result += "\">&nbsp;";
    } else {
      result += " ... ";
    }
    pos = close + 2;
  }
  result.append(text, pos, std::string::npos);
  text.swap(result);
}

void Kavro64Context::PrintWithPostProcessing(std::string& text) {
  if (app_) {
    // Must come first: it recognises RTF by the opening brace that StripRichTextFormat removes,
    // and reads the numbers that CleanupContextMarkup erases. The flag is therefore reset only
    // after that last pass.
    if (app_->clearContextCommands) ReplaceLinks(GetMfn(), text);
    if (app_->clearRtf) {
      StripRichTextFormat(text);
      app_->clearRtf = false;
    }
    if (app_->clearDots) {
      // Runs after the RTF pass, which can bring dots together: ".\b0 ." has become ".." by now
      // and ends as one dot.
      CleanupText(text);
      app_->clearDots = false;
    }
    if (app_->clearContextCommands) {
      CleanupContextMarkup(text);
      app_->clearContextCommands = false;
    }
  }
  // Display text is made once, by the external-function node that asked.
  PrintWithRepeatIncrement(text);
}

}  // namespace xpft
