/*
 * Turns format text into a formatter that runs can share. Parse uses a fresh parser for each call
 * and reports its error through code and description; GetFormatter wraps it and puts an empty
 * command list in place of a text without commands.
 */
#include "XpftFormatter.h"
#include "XpftParser.h"

namespace xpft {

std::shared_ptr<XpftFormatter> XpftFormatter::Parse(const std::string& name, const std::string& text,
                                                    bool keepCommentsAndCrLf, int& code, std::string& description) {
  XpftParser parser;
  parser.SetKavroCompatibility(true);
  if (keepCommentsAndCrLf) {
    parser.SetParseComments(true);
    parser.SetParseCrLf(true);
  }
  std::shared_ptr<XpftFormatter> formatter = parser.format(name, text);
  if (formatter) {
    code = 0;
    description.clear();
  } else {
    code = parser.GetErrorCode();
    description = parser.GetErrorDescription();
  }
  return formatter;
}

std::shared_ptr<XpftFormatter> XpftFormatter::GetFormatter(const std::string& name, const std::string& text,
                                                           bool keepCommentsAndCrLf, int& code,
                                                           std::string& description) {
  // Returns without touching code or description, so callers should initialise both.
  if (text.empty()) return std::make_shared<XpftFormatter>(std::make_unique<ast::CommandList>(), name);
  std::shared_ptr<XpftFormatter> formatter = Parse(name, text, keepCommentsAndCrLf, code, description);
  // Code 0 beside a null result means no commands were found, not an error.
  if (!formatter && code == 0) return std::make_shared<XpftFormatter>(std::make_unique<ast::CommandList>(), name);
  return formatter;
}

}  // namespace xpft
