// The selection and assignment rules of field references, as one pure
// module over occurrence texts: every context (the engine's and the test
// context) selects and assigns through it, so the rules live in one place.
// Nothing here touches the context except to evaluate range expressions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IPftContext.h"
#include "ast/FieldModel.h"

namespace xpft {

// Where a selection runs: outside a repeat group every occurrence of the
// range is taken; inside one only the pass's occurrence.
struct SelectionPass {
  bool inGroup = false;
  int currentOccurrence = 0;  // 0-based, inside a group
};

struct SelectionResult {
  int taken = 0;         // occurrences the selection looked at
  bool yielded = false;  // at least one value was appended
};

// Appends the values the descriptors select from the occurrence texts
// (every occurrence of the field, empty ones included); with withEmpty
// false empty occurrences are dropped before the range is read.
SelectionResult SelectValues(IPftContext* ctx, const std::vector<std::string>& occurrences, SelectionPass pass,
                             ast::FieldRepeat* range, ast::SubfieldCmd* subfield, ast::FieldFragment* fragment,
                             bool withEmpty, ValueList& out);
// The same, given also the positions of the non-empty occurrences (as a
// field cache keeps them), so that a repeat-group pass costs no scan.
SelectionResult SelectValues(IPftContext* ctx, const std::vector<std::string>& occurrences,
                             const std::vector<uint32_t>* nonEmpty, SelectionPass pass, ast::FieldRepeat* range,
                             ast::SubfieldCmd* subfield, ast::FieldFragment* fragment, bool withEmpty,
                             ValueList& out);

// The subfield selector applied to one occurrence text.
ast::FieldSelectValue SelectSubfield(IPftContext* ctx, const std::string& occurrence, ast::SubfieldCmd* subfield);
// The same into an existing value (its text buffer reused).
void SelectSubfield(IPftContext* ctx, const std::string& occurrence, ast::SubfieldCmd* subfield,
                    ast::FieldSelectValue& out);

// Cuts the value's text to the fragment, counted in characters.
void GetStringFragment(ast::FieldSelectValue& value, const ast::FieldFragment* fragment);

// Replaces the fragment of an occurrence text by text.
void ReplaceStringFragment(std::string& occurrence, const std::string& text, const ast::FieldFragment* fragment);

// How many ^code subfields (either case) the value holds.
int CountSubfields(const std::string& value, char code);

// Splits an assigned text into occurrence lines (CR LF, CR or LF); an empty
// text is one empty line; a final line break adds no line.
void SplitLines(const std::string& text, std::vector<std::string>& lines);

// Highest occurrence or subfield number an assignment may fill to.
constexpr int kMaxAssignOccurrence = 10000;

struct AssignResult {
  int code = 0;         // 0, or 500 when the assignment would pass the limit
  std::string message;  // the error message for a non-zero code
};

// Writes lines into the occurrences of a field by the assignment rules of
// the target descriptors; nothing changes when the result is an error.
AssignResult AssignLines(IPftContext* ctx, std::vector<std::string>& occurrences,
                         const std::vector<std::string>& lines, SelectionPass pass, ast::FieldRepeat* range,
                         ast::SubfieldCmd* subfield, ast::FieldFragment* fragment);

// The text form of an assignment: the text split into lines, then written.
AssignResult AssignText(IPftContext* ctx, std::vector<std::string>& occurrences, const std::string& text,
                        SelectionPass pass, ast::FieldRepeat* range, ast::SubfieldCmd* subfield,
                        ast::FieldFragment* fragment);

// The occurrence-wise copy: the source occurrences chosen by the source
// descriptors are written one to one into the target occurrences.
AssignResult AssignCopy(IPftContext* ctx, std::vector<std::string>& target, const std::vector<std::string>& source,
                        SelectionPass pass, const ast::FieldAssignSpec& sourceSpec,
                        const ast::FieldAssignSpec& targetSpec);

}  // namespace xpft
