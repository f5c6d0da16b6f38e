// Matches and replaces text with PCRE2 on 32-bit code units. UTF-8 input is size-checked, decoded
// to wide characters, compiled and searched by Regex, and encoded again for the result. Compile
// must succeed before a search can find anything; Search is the single step under both RegMatch
// and ReplaceAll, and reports group positions as offsets into the wide subject. Failures come back
// as text, which the callers log. The width macro has to stand before pcre2.h, since it selects
// which functions the generic names mean.
#define PCRE2_CODE_UNIT_WIDTH 32
#include "RegularExpressions.h"

#include <pcre2.h>

#include <cwctype>

#include "FieldModel.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

// Work limits of one search: backtracking steps, nesting of backtracking
// points and the heap the matcher may take for them (in KiB).
constexpr uint32_t kMatchLimit = 5000000;
constexpr uint32_t kDepthLimit = 200000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

// Works on UTF-8 bytes; the wide result has one element per character, which is what PCRE2 expects
// here.
std::wstring Decode(const std::string& text) {
  std::wstring out;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), out);
  // UTF-32 code units must be scalar values: a decoded surrogate (from
  // lenient input) stands for the replacement character.
  for (wchar_t& c : out) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  }
  return out;
}

std::string Encode(const std::wstring& text) {
  std::string out;
  utils::TextUtil::ConvertToUTF8(text, out);
  return out;
}

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  // The size is given in code units, not bytes. A negative result leaves the loop below without a
  // pass and the text empty.
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  std::wstring w;
  for (int i = 0; i < n; ++i) w += static_cast<wchar_t>(buffer[i]);
  return Encode(w);
}

// The cast holds only while wchar_t has 32 bits, which Compile asserts. The pointer is good only
// as long as s lives unchanged.
PCRE2_SPTR Units(const std::wstring& s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* match = nullptr;
  // Set by ReplaceAll once its subject passed the UTF-32 check: searching
  // it again from a later offset skips the check, which would otherwise
  // cost a pass over the whole subject per match.
  bool subjectChecked = false;
  // PCRE2's free functions accept null, so this also cleans up after a Compile that stopped
  // halfway.
  ~Impl() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(match);
    pcre2_code_free(code);
  }
};

Regex::Regex() : impl_(std::make_unique<Impl>()) {}
Regex::~Regex() = default;

bool Regex::Compile(const std::wstring& pattern, std::string& error) {
  static_assert(sizeof(wchar_t) == sizeof(PCRE2_UCHAR), "wide characters are 32-bit code units");
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) {
    error = "out of memory";
    return false;
  }
  // ECMAScript line terminators for '.', and a bounded compile nesting.
  pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_parens_nest_limit(cc, 250);
  int code = 0;
  PCRE2_SIZE offset = 0;
  // UCP: \w, \d, \s and \b classify non-ASCII letters as the C library
  // does under a UTF-8 locale. $ only at the very end; an unset
  // back-reference matches the empty string, as in ECMAScript.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALT_BSUX |
                           PCRE2_NEVER_BACKSLASH_C;
  impl_->code = pcre2_compile(Units(pattern), pattern.size(), options, &code, &offset, cc);
  // Freed before the result is tested, so both outcomes release it; the compiled code does not
  // need it any more.
  pcre2_compile_context_free(cc);
  if (!impl_->code) {
    error = ErrorText(code);
    return false;
  }
  // Sized from the pattern, so there is room for the whole match and each of its groups.
  impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  impl_->match = pcre2_match_context_create(nullptr);
  if (!impl_->data || !impl_->match) {
    error = "out of memory";
    return false;
  }
  pcre2_set_match_limit(impl_->match, kMatchLimit);
  pcre2_set_depth_limit(impl_->match, kDepthLimit);
  pcre2_set_heap_limit(impl_->match, kHeapLimitKiB);
  return true;
}

// The whole match is not counted: "(a)(b)" gives 2, and Search then fills 3 spans. Without a
// compiled pattern the count is 0.
size_t Regex::GroupCount() const {
  uint32_t n = 0;
  if (impl_->code) pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

// Returns 1 for a match, 0 for none and -1 with error set. The offsets count from the beginning of
// subject, not from start, and look-behinds can see the text before start.
int Regex::Search(const std::wstring& subject, size_t start, bool notEmptyAnchored,
                  std::vector<std::pair<size_t, size_t>>& spans, std::string& error) {
  spans.clear();
  if (!impl_->code) return 0;
  uint32_t options = notEmptyAnchored ? (PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART) : 0;
  if (impl_->subjectChecked) options |= PCRE2_NO_UTF_CHECK;
  const int rc = pcre2_match(impl_->code, Units(subject), subject.size(), start, options, impl_->data, impl_->match);
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  // What remains below zero is a real failure, such as a work limit reached or an invalid subject.
  if (rc < 0) {
    error = ErrorText(rc);
    return -1;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->data);
  const size_t groups = GroupCount() + 1;
  const size_t pairs = pcre2_get_ovector_count(impl_->data);
  for (size_t i = 0; i < groups; ++i) {
    // rc is one more than the highest group that took part. For "(a)|(b)|(c)" on "b" it is 3:
    // group 1 is unset, group 2 is 0 to 1, and group 3 lies beyond rc. Unset groups get npos, so
    // spans has the same size for every match of a pattern.
    if (i < pairs && i < static_cast<size_t>(rc) && ov[2 * i] != PCRE2_UNSET) {
      spans.emplace_back(ov[2 * i], ov[2 * i + 1]);
    } else {
      spans.emplace_back(std::wstring::npos, std::wstring::npos);
    }
  }
  return 1;
}

// Appends format to out with its $ sequences filled in. spans[0] must be a real match that does
// not begin before prefixBegin.
void FormatReplacement(const std::wstring& format, const std::wstring& subject,
                       const std::vector<std::pair<size_t, size_t>>& spans, size_t prefixBegin, std::wstring& out) {
  auto group = [&](size_t i) {
    if (i < spans.size() && spans[i].first != std::wstring::npos) {
      out.append(subject, spans[i].first, spans[i].second - spans[i].first);
    }
  };
  auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  const size_t n = format.size();
  size_t i = 0;
  while (i < n) {
    const wchar_t c = format[i++];
    if (c != L'$') {
      out += c;
      continue;
    }
    if (i == n) {
      out += L'$';
      break;
    }
    const wchar_t k = format[i];
    if (k == L'$') {
      out += L'$';
      ++i;
    } else if (k == L'&') {
      group(0);
      ++i;
    } else if (k == L'`') {
      // Gives only the text since prefixBegin, which ReplaceAll sets to the end of the previous
      // match. When "b" is matched in "abab", the second prefix is "a", not "aba".
      out.append(subject, prefixBegin, spans[0].first - prefixBegin);
      ++i;
    } else if (k == L'\'') {
      out.append(subject, spans[0].second, std::wstring::npos);
      ++i;
    } else if (digit(k)) {
      // One digit, or two when a second follows; a number with no such
      // group gives nothing.
      size_t num = static_cast<size_t>(k - L'0');
      ++i;
      // With two groups, "$12" means group 12 and gives nothing; it does not fall back to group 1
      // followed by "2". "$01" is group 1, and "$0" is the whole match.
      if (i < n && digit(format[i])) num = num * 10 + static_cast<size_t>(format[i++] - L'0');
      if (num < spans.size()) group(num);
    } else {
      // The character after '$' is not consumed, so the next round copies it: "$x" stays "$x".
      out += L'$';
    }
  }
}

// Copies the text between matches and puts the formatted replacement in place of each match. With
// "a*" and "-", "baac" becomes "-b--c-": matches are empty at 0, "aa" at 1, empty at 3 and empty
// at 4. On failure out may hold a partial result, which the caller must drop.
bool Regex::ReplaceAll(const std::wstring& subject, const std::wstring& replacement, std::wstring& out,
                       std::string& error) {
  out.clear();
  std::vector<std::pair<size_t, size_t>> spans;
  size_t copied = 0;  // end of the previous match: the text after it is not yet copied
  size_t pos = 0;
  bool afterEmpty = false;
  // Clears the flag on every way out, because the next subject has not been checked.
  struct CheckedScope {
    bool& flag;
    ~CheckedScope() { flag = false; }
  } checkedScope{impl_->subjectChecked};
  for (;;) {
    int rc = 0;
    if (afterEmpty) {
      // After an empty match, a non-empty one at the same place, else the
      // search goes on one character further.
      rc = Search(subject, pos, true, spans, error);
      if (rc == 0) {
        // An empty match at the very end was the last one possible; stepping on would pass the end
        // of the subject.
        if (pos >= subject.size()) break;
        ++pos;
        rc = Search(subject, pos, false, spans, error);
      }
    } else {
      rc = Search(subject, pos, false, spans, error);
    }
    if (rc < 0) return false;
    // The first search starts at 0, so once it returns without an error the entire subject has
    // been checked.
    impl_->subjectChecked = true;
    if (rc == 0) break;
    out.append(subject, copied, spans[0].first - copied);
    FormatReplacement(replacement, subject, spans, copied, out);
    copied = spans[0].second;
    pos = spans[0].second;
    afterEmpty = spans[0].first == spans[0].second;
    // Tested after each match, since "$'" can append nearly the whole subject every time. The size
    // is counted in wide characters.
    if (out.size() > 16 * kRegexMaxSubjectBytes) {
      error = "replacement result too long";
      return false;
    }
  }
  out.append(subject, copied, std::wstring::npos);
  return true;
}

// Returns the number of groups plus one on a match, and 0 for no match, a missing or empty
// argument, or a logged error. "(\d+)-(\d+)" on "12-34" returns 3 and hands over "12-34", "12" and
// "34".
int RegMatch::DoMatch(IPftContext* ctx) {
  if (!variable_ || !text_ || !pattern_) return 0;
  const int variable = TruncToInt(variable_->GetNumVal(ctx));
  std::string text;
  GetArguments(ctx, text_.get(), text);
  if (text.empty()) return 0;
  std::string pattern;
  GetArguments(ctx, pattern_.get(), pattern);
  if (pattern.empty()) return 0;
  if (pattern.size() > kRegexMaxPatternBytes) {
    LogError(ctx, name_, "regular expression too long", line_, column_, kErrorLimit);
    return 0;
  }
  if (text.size() > kRegexMaxSubjectBytes) {
    LogError(ctx, name_, "text too long for a regular expression", line_, column_, kErrorLimit);
    return 0;
  }
  const std::wstring subject = Decode(text);
  Regex re;
  std::string error;
  if (!re.Compile(Decode(pattern), error)) {
    LogError(ctx, name_, error, line_, column_, kErrorLimit);
    return 0;
  }
  std::vector<std::pair<size_t, size_t>> spans;
  const int rc = re.Search(subject, 0, false, spans, error);
  if (rc < 0) {
    LogError(ctx, name_, error, line_, column_, kErrorLimit);
    return 0;
  }
  if (rc == 0) return 0;
  // Without a positive number the groups are not stored, but the count is still returned. A group
  // that took no part is stored as an empty string, so later groups keep their places.
  if (variable > 0) {
    std::vector<std::string> groups;
    groups.reserve(spans.size());
    for (const auto& s : spans) {
      groups.push_back(s.first == std::wstring::npos ? std::string()
                                                       : Encode(subject.substr(s.first, s.second - s.first)));
    }
    FieldAssignSpec source(0, nullptr, nullptr, nullptr);
    FieldAssignSpec target(variable, nullptr, nullptr, nullptr);
    ctx->SetGlobalVarValue(groups, &source, &target);
  }
  return static_cast<int>(spans.size());
}

void SfncRegReplace::DoReplace(IPftContext* ctx, std::string& text, std::string& pattern, std::string& replacement) {
  constexpr int kRegReplaceError = 2;
  // Both limits apply to the UTF-8 bytes, before anything is decoded.
  if (pattern.size() > kRegexMaxPatternBytes) {
    LogError(ctx, Name(), "regular expression too long", Line(), Column(), kRegReplaceError);
    return;
  }
  if (text.size() > kRegexMaxSubjectBytes) {
    LogError(ctx, Name(), "text too long for a regular expression", Line(), Column(), kRegReplaceError);
    return;
  }
  Regex re;
  std::string error;
  if (!re.Compile(Decode(pattern), error)) {
    LogError(ctx, Name(), error, Line(), Column(), kRegReplaceError);
    return;
  }
  std::wstring result;
  // If this fails partway, the partial result is dropped and only the error is logged.
  if (!re.ReplaceAll(Decode(text), Decode(replacement), result, error)) {
    LogError(ctx, Name(), error, Line(), Column(), kRegReplaceError);
    return;
  }
  if (!result.empty()) ctx->Print(Encode(result));
}

}  // namespace ast
}  // namespace xpft
