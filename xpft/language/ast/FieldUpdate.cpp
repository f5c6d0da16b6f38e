/*
 * Applies a small program of delete and add commands, given as text, to the record.
 * ProcFieldUpdate evaluates the text, FieldUpdateParser turns it into a command list, and the list
 * runs in text order once parsing has succeeded. Parsing itself must therefore leave the record
 * alone.
 */
#include "FieldUpdate.h"

#include <climits>
#include <memory>

#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at p (saturating at INT_MAX); false when there
// are none. p is left after them.
bool ReadNumber(const std::string& text, size_t& p, int& value) {
  const size_t start = p;
  long long v = 0;
  while (p < text.size() && IsDigit(text[p])) {
    // Growth stops once v passes INT_MAX, so the long long cannot overflow, but the remaining
    // digits are still consumed. 99999999999 reads as INT_MAX with p after its last digit.
    if (v <= INT_MAX) v = v * 10 + (text[p] - '0');
    ++p;
  }
  value = v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return p > start;
}

// The text from p up to the delimiter or the end; p is left after the
// closing delimiter.
std::string ReadDelimited(const std::string& text, size_t& p, char delimiter) {
  const size_t start = p;
  // An unclosed value takes the rest of the text, including anything meant as a further command.
  const size_t end = text.find(delimiter, start);
  if (end == std::string::npos) {
    p = text.size();
    return text.substr(start);
  }
  p = end + 1;
  return text.substr(start, end - start);
}

}  // namespace

void FieldUpdateCmdList::DoCmd(IPftContext* ctx) {
  for (const std::unique_ptr<ICommand>& c : list_) c->DoCmd(ctx);
}

void AddFieldOccurrenceEx::DoCmd(IPftContext* ctx) {
  // A length of zero or less means no limit.
  if (length_ <= 0) {
    ctx->AddRecordField(tag_, text_);
    return;
  }
  std::wstring chars;
  // The length counts wide characters, not UTF-8 bytes, so the text is widened before it is cut.
  utils::TextUtil::ReadAllText(text_.data(), static_cast<int>(text_.size()), chars);
  if (chars.size() > static_cast<size_t>(length_)) chars.resize(static_cast<size_t>(length_));
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  ctx->AddRecordField(tag_, out);
}

// The list is returned even after an error and then holds the commands read so far, so the caller
// must check failed before running it. failed may be null.
std::unique_ptr<FieldUpdateCmdList> FieldUpdateParser::Parse(IPftContext* ctx, const std::string& name, int line,
                                                             int column, const std::string& source, bool* failed) {
  auto list = std::make_unique<FieldUpdateCmdList>();
  bool anyError = false;
  std::string text = source;
  // One quote is dropped at each end, and the two need not match. A text that is a single quote
  // becomes empty and gives an empty list without an error.
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.erase(0, 1);
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.pop_back();
  auto report = [&](const std::string& what, size_t at) {
    anyError = true;
    PftExpr::LogError(ctx, name, what + " format=[" + text + "] i=[" + std::to_string(at) + "]", line, column, kErrorLimit);
  };
  size_t p = 0;
  // A text with an error is not applied, so reading stops at its first
  // error: further reports would only repeat the whole text once per bad
  // byte.
  while (p < text.size() && !anyError) {
    const char command = text[p];
    // Must be tested before the plain 'd', where the '*' would be reported as a missing tag.
    if (command == 'd' && p + 1 < text.size() && text[p + 1] == '*') {
      list->Add(std::make_unique<DeleteAllFieldsCmd>());
      p += 2;
    } else if (command == 'd') {
      ++p;
      int tag = 0;
      if (!ReadNumber(text, p, tag)) {
        report("d<tag> TAG is empty", p);
        continue;
      }
      // "d10/2" deletes occurrence 2 of field 10, while "d10" deletes all its occurrences.
      if (p < text.size() && text[p] == '/') {
        ++p;
        int occurrence = 0;
        if (!ReadNumber(text, p, occurrence)) {
          report("Occurrence is empty", p);
          continue;
        }
        list->Add(std::make_unique<DeleteFieldOccurrenceCmd>(tag, occurrence));
      } else {
        list->Add(std::make_unique<DeleteAllOccurrencesCmd>(tag));
      }
    } else if (command == 'a') {
      ++p;
      int tag = 0;
      if (!ReadNumber(text, p, tag)) {
        report("a<field tag>#<string># - TAG is empty", p);
        continue;
      }
      std::string value;
      if (p < text.size()) {
        // Whatever character follows the tag is the delimiter, so "a10#Smith#" and "a10/Smith/"
        // add the same value.
        const char delimiter = text[p++];
        value = ReadDelimited(text, p, delimiter);
      }
      // The command is still added after this report; the error flag ends the loop and keeps
      // ProcFieldUpdate from running the list.
      if (value.empty()) report("a<field tag>#<string># - <string> is empty", p);
      list->Add(std::make_unique<AddFieldOccurrence>(tag, value));
    } else if (command == 'h') {
      ++p;
      int tag = 0;
      if (!ReadNumber(text, p, tag)) {
        report("h<field tag> <n> <string> - TAG is empty", p);
        continue;
      }
      // In "h10 3 abcdef" this skips the first space, 3 is the length and the second space becomes
      // the delimiter. The value runs to the end as "abcdef" and is cut to "abc" when the command
      // runs.
      if (p < text.size()) ++p;  // the separator
      int length = 0;
      if (!ReadNumber(text, p, length)) {
        report("h<field tag> <n> <string> - <n> is empty", p);
        continue;
      }
      std::string value;
      if (p < text.size()) {
        const char delimiter = text[p++];
        value = ReadDelimited(text, p, delimiter);
      }
      if (value.empty()) report("h<field tag> <n> <string> - value is empty", p);
      list->Add(std::make_unique<AddFieldOccurrenceEx>(tag, length, value));
    } else {
      // Blanks between commands end up here as well: "d10d20" is accepted, "d10 d20" is an error.
      anyError = true;
      PftExpr::LogError(ctx, name,
               "Invalid command - should be d|a|h format=[" + text + "] i=[" + std::to_string(p) + "] char= [" +
                   std::string(1, command) + "]",
               line, column, kErrorLimit);
      ++p;
    }
  }
  if (failed) *failed = anyError;
  return list;
}

void ProcFieldUpdate::DoCmd(IPftContext* ctx) {
  std::string text;
  // Without an argument the text stays empty, which parses to an empty list and changes nothing.
  if (argument_) GetArguments(ctx, argument_.get(), text);
  bool failed = false;
  std::unique_ptr<FieldUpdateCmdList> list = FieldUpdateParser::Parse(ctx, name_, line_, column_, text, &failed);
  // A text with an error changes nothing: half a program applied would
  // leave the record in a state nobody wrote.
  if (!failed) list->DoCmd(ctx);
}

// Asking for the string value performs the update each time and yields an empty string.
void ProcFieldUpdate::GetStrVal(IPftContext* ctx, std::string& out) {
  DoCmd(ctx);
  out.clear();
}

}  // namespace ast
}  // namespace xpft
