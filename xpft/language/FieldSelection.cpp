/*
 * Picks values out of a field's occurrence texts and writes assigned texts back into them. Reading
 * goes through SelectValues, which turns the range or the repeat-group pass into 1-based
 * occurrence numbers, then cuts each occurrence first by subfield and then by character fragment.
 * Writing goes through AssignLines, which AssignText feeds with split lines and AssignCopy with
 * values read by SelectValues. Assignments build their result in a copy and swap it in at the end,
 * so an error return leaves the caller's occurrences as they were. The functions keep no state
 * between calls; the context is used only to evaluate range expressions.
 */
#include "FieldSelection.h"

#include <algorithm>

#include "StringUtils.h"
#include "TextUtil.h"
#include "ast/CommandList.h"

namespace xpft {

using ast::FieldFragment;
using ast::FieldRepeat;
using ast::FieldSelectValue;
using ast::SubfieldCmd;
using ast::SubfieldRepeat;

namespace {

// Subfield codes match in either case, so ^a and ^A name the same subfield for both reading and
// writing.
bool SameCode(char a, char b) {
  return utils::StringUtils::ToUpper(a) == utils::StringUtils::ToUpper(b);
}

// A subfield of an occurrence: [begin, end) of its content.
struct SubfieldSpan {
  size_t code;   // position of the '^'
  size_t begin;  // first content byte
  size_t end;    // one past the last content byte
};

// Collects the ^code subfields in text order. In "^aOne^bTwo^aThree", code a gives the contents
// [2, 5) and [12, 17). A mark in the last byte has no code after it, so it opens no subfield,
// though it still ends the content before it.
void FindSubfields(const std::string& text, char code, std::vector<SubfieldSpan>& out) {
  out.clear();
  size_t pos = text.find('^');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t next = text.find('^', pos + 1);
    if (SameCode(text[pos + 1], code)) {
      out.push_back({pos, pos + 2, next == std::string::npos ? text.size() : next});
    }
    pos = next;
  }
}

// Lets GetStringFragment cut by byte position: in pure ASCII text one byte is one character.
bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The first element of an occurrence whatever its code (the ^* selector).
FieldSelectValue FirstElement(const std::string& text) {
  // Text before the first mark is the first element when the occurrence does not open with a mark:
  // "abc^dX" gives "abc". With no mark at all, find returns npos and substr takes the whole text.
  if (text.empty() || text[0] != '^') {
    return FieldSelectValue(text.substr(0, text.find('^')), false);
  }
  // npos is the largest size_t, so min turns a missing second mark into the end of the text.
  // "^aOne^bTwo" gives next 5 and begin 2, hence "One".
  const size_t next = std::min(text.find('^', 1), text.size());
  const size_t begin = std::min<size_t>(2, text.size());
  // "^^..." has no text before its second mark.
  const std::string content = next > begin ? text.substr(begin, next - begin) : std::string();
  return FieldSelectValue(content, text.size() > 2);
}

}  // namespace

// A subfield selector with a range, or one of the special codes.
static FieldSelectValue SelectSubfieldRanged(IPftContext* ctx, const std::string& occurrence, SubfieldCmd* subfield);

// Counts by a direct scan, without building spans. Writing the bound as i + 1 < size() keeps an
// empty value from wrapping below zero and skips a mark that has no code byte after it.
int CountSubfields(const std::string& value, char code) {
  int count = 0;
  for (size_t i = 0; i + 1 < value.size(); ++i) {
    if (value[i] == '^' && SameCode(value[i + 1], code)) ++count;
  }
  return count;
}

FieldSelectValue SelectSubfield(IPftContext* ctx, const std::string& occurrence, SubfieldCmd* subfield) {
  FieldSelectValue value;
  SelectSubfield(ctx, occurrence, subfield, value);
  return value;
}

// Handles the plain ^code selector here, without a span list or a temporary value; a range or one
// of the special codes '*' and ' ' goes to SelectSubfieldRanged. A missing subfield resets the
// value, so nothing stays from an earlier use of the buffer.
void SelectSubfield(IPftContext* ctx, const std::string& occurrence, SubfieldCmd* subfield, FieldSelectValue& out) {
  if (!subfield->GetSubfieldRepeatition()) {
    const char code = subfield->GetSubfield();
    if (code != '*' && code != ' ') {
      // The first ^code subfield, cut straight into the value.
      for (size_t pos = occurrence.find('^'); pos != std::string::npos && pos + 1 < occurrence.size();
           pos = occurrence.find('^', pos + 1)) {
        if (SameCode(occurrence[pos + 1], code)) {
          // The search starts after the code byte. For "^aOne^bTwo" and code a the end is 5, so
          // the length is 5 - 0 - 2 = 3. An empty subfield such as "^a^bX" gives length 0 but
          // still counts as present.
          const size_t end = occurrence.find('^', pos + 2);
          out.Reset(occurrence, pos + 2, (end == std::string::npos ? occurrence.size() : end) - pos - 2, true);
          return;
        }
      }
      out.Reset();
      return;
    }
  }
  out = SelectSubfieldRanged(ctx, occurrence, subfield);
}

static FieldSelectValue SelectSubfieldRanged(IPftContext* ctx, const std::string& occurrence,
                                             SubfieldCmd* subfield) {
  const char code = subfield->GetSubfield();
  SubfieldRepeat* range = subfield->GetSubfieldRepeatition();
  if (code == '*' && !range) return FirstElement(occurrence);
  // The blank code stands for the whole occurrence, marks included, and any range on it is
  // ignored.
  if (code == ' ') return FieldSelectValue(occurrence, !occurrence.empty());
  std::vector<SubfieldSpan> spans;
  FindSubfields(occurrence, code, spans);
  // An index past the last subfield gives a default value, so callers need no bounds check of
  // their own.
  auto valueAt = [&](size_t i) {
    if (i >= spans.size()) return FieldSelectValue();
    return FieldSelectValue(occurrence.substr(spans[i].begin, spans[i].end - spans[i].begin), true);
  };
  if (!range) return valueAt(0);
  const int m = static_cast<int>(spans.size());
  // From here first and last are 0-based, while the range expressions count from 1. With no
  // subfields the last-occurrence form gives -1, which the next line lifts to 0.
  int first = (range->GetStartIndexLastOcc() ? m : range->GetStartIndex(ctx)) - 1;
  if (first < 0) first = 0;
  int last;
  const int end = range->GetEndIndexLastOcc() ? -1 : range->GetEndIndex(ctx);
  // An end of zero or less means the last subfield, like the explicit last-occurrence form. The
  // subtraction is done in long long so that the smallest int does not overflow.
  if (range->GetEndIndexLastOcc() || static_cast<long long>(end) - 1 < 0) {
    last = std::max(m - 1, 0);
  } else {
    last = end - 1;
  }
  // A reversed range shrinks to its start: start 3 and end 2 give first 2 and last 1, and last
  // then becomes 2.
  if (last < first) last = first;
  // Every index of a ^* range stands for the first element: it is joined
  // once per index, at most kMaxAssignOccurrence times.
  if (code == '*') {
    const FieldSelectValue head = FirstElement(occurrence);
    // The count is taken in long long because last - first + 1 may not fit an int. Start 2 and end
    // 4 give 3 - 1 + 1 = 3, so "^aOne" yields "OneOneOne".
    const long long count = std::min<long long>(static_cast<long long>(last) - first + 1, kMaxAssignOccurrence);
    std::string joined;
    joined.reserve(head.GetValue().size() * static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i) joined += head.GetValue();
    return FieldSelectValue(joined, head.IsPresent());
  }
  // Indexes past the last subfield give empty values; do not build more of
  // them than can matter.
  if (first >= m) return FieldSelectValue();
  // Cutting last down to the final subfield keeps a huge end index from sizing the reserve and the
  // loop below.
  last = std::min(last, m - 1);
  std::vector<FieldSelectValue> parts;
  parts.reserve(static_cast<size_t>(last - first + 1));
  for (int i = first; i <= last; ++i) parts.push_back(valueAt(static_cast<size_t>(i)));
  return FieldSelectValue(parts);
}

void GetStringFragment(FieldSelectValue& value, const FieldFragment* fragment) {
  if (!fragment) return;
  const std::string& text = value.GetValue();
  const int offset = fragment->GetOffset();
  const int length = fragment->GetLength();
  // A negative offset selects nothing; it is not counted from the end of the text.
  if (text.empty() || offset < 0) {
    value.SetValue(std::string());
    return;
  }
  if (IsAscii(text)) {
    const size_t n = text.size();
    if (static_cast<size_t>(offset) >= n) {
      value.SetValue(std::string());
      return;
    }
    // A negative length means up to the end of the text. A length that runs past the end needs no
    // check, since substr stops there.
    const size_t count = length < 0 ? std::string::npos : static_cast<size_t>(length);
    value.SetValue(text.substr(static_cast<size_t>(offset), count));
    return;
  }
  // With non-ASCII text the offset and length must count characters, so the text is widened, cut
  // and turned back to UTF-8. Cutting the bytes directly could split a multi-byte sequence.
  std::wstring chars;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), chars);
  if (static_cast<size_t>(offset) >= chars.size()) {
    value.SetValue(std::string());
    return;
  }
  const size_t count = length < 0 ? std::wstring::npos : static_cast<size_t>(length);
  std::string cut;
  utils::TextUtil::ConvertToUTF8(chars.substr(static_cast<size_t>(offset), count), cut);
  value.SetValue(cut);
}

// Without a fragment the text replaces the whole occurrence. Otherwise only the cut part changes:
// "abcdef" with offset 2, length 3 and text "X" becomes "abXf".
void ReplaceStringFragment(std::string& occurrence, const std::string& text, const FieldFragment* fragment) {
  if (!fragment) {
    occurrence = text;
    return;
  }
  const int offset = fragment->GetOffset();
  const int length = fragment->GetLength();
  std::wstring chars;
  if (!occurrence.empty()) {
    utils::TextUtil::ReadAllText(occurrence.data(), static_cast<int>(occurrence.size()), chars);
  }
  // When the offset does not fall inside the text there is nothing to replace, so the new text
  // goes on the end without padding: "abc" with offset 5 and text "X" becomes "abcX".
  if (occurrence.empty() || offset < 0 || static_cast<size_t>(offset) >= chars.size()) {
    occurrence += text;
    return;
  }
  std::wstring head = chars.substr(0, static_cast<size_t>(offset));
  std::wstring tail;
  // The tail stays empty when the length is negative or reaches the end, so everything from the
  // offset on is then replaced.
  if (length >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(length) < chars.size()) {
    tail = chars.substr(static_cast<size_t>(offset) + static_cast<size_t>(length));
  }
  std::string headText;
  std::string tailText;
  utils::TextUtil::ConvertToUTF8(head, headText);
  utils::TextUtil::ConvertToUTF8(tail, tailText);
  occurrence = headText + text + tailText;
}

SelectionResult SelectValues(IPftContext* ctx, const std::vector<std::string>& occurrences, SelectionPass pass,
                             FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment, bool withEmpty,
                             ValueList& out) {
  return SelectValues(ctx, occurrences, nullptr, pass, range, subfield, fragment, withEmpty, out);
}

SelectionResult SelectValues(IPftContext* ctx, const std::vector<std::string>& occurrences,
                             const std::vector<uint32_t>* nonEmpty, SelectionPass pass, FieldRepeat* range,
                             SubfieldCmd* subfield, FieldFragment* fragment, bool withEmpty, ValueList& out) {
  // n: the occurrences taken, all or only the non-empty ones.
  int n = 0;
  if (withEmpty) {
    n = static_cast<int>(occurrences.size());
  } else if (nonEmpty) {
    n = static_cast<int>(nonEmpty->size());
  } else {
    for (const std::string& occ : occurrences) {
      if (!occ.empty()) ++n;
    }
  }
  SelectionResult result;
  // Set before the range is read, so a caller learns how many occurrences there were even when the
  // range selects none of them.
  result.taken = n;

  int first;
  int last;
  // Inside a group one occurrence is taken per pass. An explicit range overrides the pass's
  // occurrence by its start, and its end is not read.
  if (pass.inGroup) {
    if (!range) {
      first = pass.currentOccurrence + 1;
    } else {
      first = range->GetStartIndexLastOcc() ? n : range->GetStartIndex(ctx);
      if (first < 1) first = 1;
    }
    last = first;
  } else if (!range) {
    first = 1;
    last = n;
  } else {
    first = range->GetStartIndexLastOcc() ? n : range->GetStartIndex(ctx);
    if (first < 1) first = 1;
    if (range->GetEndIndexLastOcc() || !range->HasEnd()) {
      last = n;
    } else {
      last = range->GetEndIndex(ctx);
      // An end below 1 counts as 1 here, unlike in a subfield range, where it means the last one.
      if (last < 1) last = 1;
      if (last > n) last = n;
    }
  }
  // Inside a group first may lie past n, and with no occurrences first is 1 while n is 0.
  // Returning here keeps the direct indexing below in bounds.
  if (first > last || first > n) return result;

  // Appends one value per occurrence, even when the subfield is missing from it, so yielded means
  // that an occurrence was in range, not that text was found. The fragment is cut after the
  // subfield, so its offset counts from the start of the subfield's content.
  auto emit = [&](const std::string& text, int number) {
    FieldSelectValue& value = out.Append();
    if (subfield) {
      SelectSubfield(ctx, text, subfield, value);
    } else {
      value.Reset(text, true);
    }
    if (fragment) GetStringFragment(value, fragment);
    // The stored number is 0-based and counts taken occurrences only. For "A", "", "B" without
    // empty ones, "B" is number 2 and stores 1.
    value.SetOcc(static_cast<uint64_t>(number - 1));
    result.yielded = true;
  };
  if (withEmpty || nonEmpty) {
    // Direct access to the taken occurrences.
    for (int number = first; number <= last; ++number) {
      const size_t i = static_cast<size_t>(number - 1);
      // nonEmpty holds 0-based positions in occurrences, so the number is first turned into an
      // index in that list.
      emit(withEmpty ? occurrences[i] : occurrences[(*nonEmpty)[i]], number);
    }
    return result;
  }
  // Walk the occurrences once, numbering the non-empty ones from 1.
  int number = 0;
  for (const std::string& text : occurrences) {
    if (text.empty()) continue;
    ++number;
    if (number < first) continue;
    if (number > last) break;
    emit(text, number);
  }
  return result;
}

void SplitLines(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  size_t start = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      // Skips the LF of a CR LF pair so that the pair ends one line, not two.
      if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // "a\r\nb\n" gives "a" and "b": after the final break start equals n, so no empty line follows.
  // The second condition holds only for an empty text.
  if (start < n || lines.empty()) lines.push_back(text.substr(start));
}

namespace {

AssignResult LimitError(const char* what, long long number) {
  AssignResult r;
  r.code = ast::kErrorLimit;
  r.message = std::string(what) + " number " + std::to_string(number) + " above " +
              std::to_string(kMaxAssignOccurrence) + " in assignment";
  return r;
}

// The parts an assigned text gives a subfield range: the bytes between its
// subfield marks, in order, the codes dropped ("^xP^yQ" and "P^yQ" both give
// P and Q). A '^' in the last byte is text of the last part.
std::vector<std::string> SubfieldParts(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t mark = text.find('^'); mark != std::string::npos && mark + 1 < text.size();
       mark = text.find('^', start)) {
    // The empty text before a leading mark is no part.
    if (mark > 0) parts.push_back(text.substr(start, mark - start));
    start = mark + 2;
  }
  // The last part is added even when empty, so the result holds at least one part: "^x" gives one
  // empty part.
  parts.push_back(start < text.size() ? text.substr(start) : std::string());
  return parts;
}

// Writes the assigned text into the subfields of an occurrence chosen by the
// subfield selector: without a range the text's first element goes into the
// first ^code subfield (appended when there is none); with one, the text's
// parts go one by one into the subfields of the range, which is filled up
// with empty subfields first. False when a subfield number passes the limit.
bool ReplaceSubfield(IPftContext* ctx, std::string& occurrence, const std::string& text, SubfieldCmd* subfield,
                     const FieldFragment* fragment, long long& badNumber) {
  const char code = subfield->GetSubfield();
  SubfieldRepeat* range = subfield->GetSubfieldRepeatition();
  std::vector<SubfieldSpan> spans;
  FindSubfields(occurrence, code, spans);
  const long long d = static_cast<long long>(spans.size());
  auto appendEmpty = [&] {
    occurrence += '^';
    occurrence += code;
  };
  if (!range) {
    const std::string first = FirstElement(text).GetValue();
    // With no such subfield there is no content to cut, so the fragment is not applied and the
    // text's first element becomes the new subfield.
    if (d == 0) {
      appendEmpty();
      occurrence += first;
      return true;
    }
    const SubfieldSpan& s = spans[0];
    std::string content = occurrence.substr(s.begin, s.end - s.begin);
    ReplaceStringFragment(content, first, fragment);
    occurrence.replace(s.begin, s.end - s.begin, content);
    return true;
  }
  // d was counted before anything is appended, so it is also the 0-based index of the subfield
  // that append mode adds.
  long long first = d;
  long long last = d;
  if (range->GetAppend()) {
    appendEmpty();
  } else {
    first = std::max((range->GetStartIndexLastOcc() ? d : range->GetStartIndex(ctx)) - 1LL, 0LL);
    last = (range->GetEndIndexLastOcc() ? d : range->GetEndIndex(ctx)) - 1LL;
    if (last < 0) last = d - 1;
    // Checked before filling, so a huge end index does not grow the occurrence first.
    if (last >= kMaxAssignOccurrence) {
      badNumber = last + 1;
      return false;
    }
    for (long long i = d; i <= last; ++i) appendEmpty();
  }
  // The spans must be found again, because the subfields just appended are not in the earlier
  // list.
  FindSubfields(occurrence, code, spans);
  last = std::min(last, static_cast<long long>(spans.size()) - 1);
  // A start beyond the end writes no part, but empty subfields already added up to the end stay.
  if (first > last) return true;
  const std::vector<std::string> parts = SubfieldParts(text);
  // One pass over the occurrence: the subfields from first to last take the
  // parts in order (empty texts once the parts run out).
  std::string rewritten;
  rewritten.reserve(occurrence.size() + text.size());
  size_t copied = 0;
  for (long long i = first; i <= last; ++i) {
    // Offsets refer to the unchanged occurrence, which is why the new text grows in a separate
    // buffer. Writing "P^yQ" to subfields 1 to 2 of code a in "^aA^bB^aC" gives "^aP^bB^aQ", with
    // "^bB^a" copied between the two contents.
    const SubfieldSpan& s = spans[static_cast<size_t>(i)];
    const size_t p = static_cast<size_t>(i - first);
    std::string content = occurrence.substr(s.begin, s.end - s.begin);
    ReplaceStringFragment(content, p < parts.size() ? parts[p] : std::string(), fragment);
    rewritten.append(occurrence, copied, s.begin - copied);
    rewritten += content;
    copied = s.end;
  }
  rewritten.append(occurrence, copied, std::string::npos);
  occurrence.swap(rewritten);
  return true;
}

}  // namespace

// Works out the 1-based start and the number of lines to write, then writes line i into occurrence
// start + i. Without a range, subfield, fragment or group, the lines replace the whole field.
AssignResult AssignLines(IPftContext* ctx, std::vector<std::string>& occurrences,
                         const std::vector<std::string>& lines, SelectionPass pass, FieldRepeat* range,
                         SubfieldCmd* subfield, FieldFragment* fragment) {
  const long long n = static_cast<long long>(occurrences.size());
  long long start = 1;
  long long count = static_cast<long long>(lines.size());
  bool replaceWhole = false;
  if (range && range->GetAppend()) {
    // A field holding just one empty occurrence counts as empty, so appending fills that
    // occurrence instead of leaving a blank one in front.
    start = (n == 1 && occurrences[0].empty()) ? 1 : n + 1;
  } else if (range) {
    start = range->GetStartIndexLastOcc() ? n : range->GetStartIndex(ctx);
    if (start < 1) start = 1;
    if (!range->GetEndIndexLastOcc() && range->HasEnd()) {
      const long long end = range->GetEndIndex(ctx);
      // The end only limits how many lines are used: start 2 and end 3 take two of five lines.
      // Occurrences in the range beyond the supplied lines keep their text.
      if (end > 0) count = std::min(count, std::max(0LL, end - start + 1));
    }
  } else if (pass.inGroup) {
    // Only the start comes from the pass; further lines go on into the occurrences after the
    // current one.
    start = pass.currentOccurrence + 1LL;
  } else if (!subfield && !fragment) {
    replaceWhole = true;
  }
  if (count > 0 && start + count - 1 > kMaxAssignOccurrence) {
    return LimitError("occurrence", start + count - 1);
  }

  // Work on a copy so that a failing subfield leaves the field unchanged.
  std::vector<std::string> result;
  if (!replaceWhole) result = occurrences;
  const long long need = start + count - 1;
  // Fills any gap with empty occurrences: writing one line at 5 into a field of two adds three, of
  // which 3 and 4 stay empty.
  if (static_cast<long long>(result.size()) < need) result.resize(static_cast<size_t>(need));
  for (long long i = 0; i < count; ++i) {
    std::string& occ = result[static_cast<size_t>(start - 1 + i)];
    const std::string& line = lines[static_cast<size_t>(i)];
    if (subfield) {
      long long bad = 0;
      if (!ReplaceSubfield(ctx, occ, line, subfield, fragment, bad)) return LimitError("subfield", bad);
    } else if (fragment) {
      // The fragment is cut in the occurrence's first element: its other
      // subfields are dropped, and the text gives its first element only.
      occ = FirstElement(occ).GetValue();
      ReplaceStringFragment(occ, FirstElement(line).GetValue(), fragment);
    } else {
      occ = line;
    }
  }
  occurrences.swap(result);
  return AssignResult();
}

// SplitLines returns at least one line, so assigning an empty text to a whole field leaves one
// empty occurrence rather than none.
AssignResult AssignText(IPftContext* ctx, std::vector<std::string>& occurrences, const std::string& text,
                        SelectionPass pass, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment) {
  std::vector<std::string> lines;
  SplitLines(text, lines);
  return AssignLines(ctx, occurrences, lines, pass, range, subfield, fragment);
}

AssignResult AssignCopy(IPftContext* ctx, std::vector<std::string>& target, const std::vector<std::string>& source,
                        SelectionPass pass, const ast::FieldAssignSpec& sourceSpec,
                        const ast::FieldAssignSpec& targetSpec) {
  ValueList values;
  // Empty source occurrences are included so that positions carry over to the target. All source
  // texts are read into values before the target changes, so both may be the same vector.
  SelectValues(ctx, source, pass, sourceSpec.GetFieldRepeatition(), sourceSpec.GetSubfield(),
               sourceSpec.GetFieldFragment(), true, values);
  std::vector<std::string> lines;
  lines.reserve(values.size());
  for (FieldSelectValue& v : values) lines.push_back(std::move(v.GetValue()));
  if (lines.empty()) {
    // Copying an absent field into a whole field empties it.
    if (!targetSpec.GetFieldRepeatition() && !targetSpec.GetSubfield() && !targetSpec.GetFieldFragment() &&
        !pass.inGroup) {
      target.clear();
    }
    return AssignResult();
  }
  // The values go in as ready lines, not through SplitLines, so a line break inside a source
  // occurrence does not split it in the target.
  return AssignLines(ctx, target, lines, pass, targetSpec.GetFieldRepeatition(), targetSpec.GetSubfield(),
                     targetSpec.GetFieldFragment());
}

}  // namespace xpft
