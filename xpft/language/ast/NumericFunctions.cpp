/*
 * Computes the values of the numeric functions. The text functions run a sub-format into a string
 * with RunIntoText and then measure, match or parse that string, while the counting ones ask the
 * selector or the context directly. The record look-ups go through RecordQuery::Search, which
 * settles the query text and the database name before the context searches. A missing format gives
 * 0 instead of an error. Code that needs a field's full set of occurrences steps out of the repeat
 * group through a scope guard, so the caller's group is back however the call ends.
 */
#include "NumericFunctions.h"

#include <cwctype>

#include "External.h"
#include "Outside.h"
#include "TextUtil.h"

namespace xpft {
namespace ast {
namespace {

// Leaves repeat-group mode for the length of one call, so that a selection
// sees every occurrence of its field.
class OutsideRepGroup {
 public:
  explicit OutsideRepGroup(IPftContext* ctx) : ctx_(ctx) {
    // The push must come before the group is ended, or the destructor's pop would have no record
    // of the caller's group to go back to.
    ctx_->PushRepGrpState();
    ctx_->EndRepGroup();
  }
  ~OutsideRepGroup() { ctx_->PopRepGrpState(); }
  // A copy would pop the state a second time and unbalance the stack.
  OutsideRepGroup(const OutsideRepGroup&) = delete;
  OutsideRepGroup& operator=(const OutsideRepGroup&) = delete;

 private:
  IPftContext* ctx_;
};

void Chars(const std::string& text, std::wstring& out) {
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), out);
}

void LenientChars(const std::string& text, std::wstring& out) {
  utils::TextUtil::ReadUTF8(text.data(), static_cast<int>(text.size()), out);
}

// Classes 1 to 3 test character by character: letters or digits, letters only, digits only.
// Classes 4 and 5 want one number that fills the text after any leading spaces; class 4 also
// refuses a point or an exponent.
bool TypeClassMatches(int typeClass, const std::string& text) {
  std::wstring chars;
  LenientChars(text, chars);
  switch (typeClass) {
    case 1:
      for (wchar_t c : chars) {
        if (!std::iswalpha(static_cast<wint_t>(c)) && !std::iswdigit(static_cast<wint_t>(c))) return false;
      }
      return true;
    case 2:
      for (wchar_t c : chars) {
        if (!std::iswalpha(static_cast<wint_t>(c))) return false;
      }
      return true;
    case 3:
      for (wchar_t c : chars) {
        if (!std::iswdigit(static_cast<wint_t>(c))) return false;
      }
      return true;
    case 4:
    case 5: {
      size_t lead = 0;
      while (lead < chars.size() && chars[lead] == L' ') ++lead;
      size_t pos = 0;
      std::string candidate;
      AbstractNumeric::FindNumericString(text, pos, candidate);
      // Comparing lengths rejects text after the number: if 12 is found in " 12x", three
      // characters remain after the space against two in the number.
      if (chars.size() - lead != candidate.size()) return false;
      return typeClass == 5 || candidate.find_first_of(".eE") == std::string::npos;
    }
    default:
      return false;
  }
}

// Matches position by position, so both texts must have the same length: 9 stands for a digit, A
// for a letter, X for any character, and anything else for itself. "99-A" accepts "12-b" but not
// "12-bc".
bool PatternMatches(const std::string& pattern, const std::string& text) {
  std::wstring p;
  std::wstring t;
  LenientChars(pattern, p);
  LenientChars(text, t);
  if (p.size() != t.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    const wint_t c = static_cast<wint_t>(t[i]);
    switch (p[i]) {
      case L'9':
        if (!std::iswdigit(c)) return false;
        break;
      case L'A':
      case L'a':
        if (!std::iswalpha(c)) return false;
        break;
      case L'X':
      case L'x':
        break;
      default:
        if (p[i] != t[i]) return false;
    }
  }
  return true;
}

}  // namespace

NfncNocc::NfncNocc(std::unique_ptr<ISelect> selector) : selector_(std::move(selector)) {}

NfncNocc::NfncNocc(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range,
                   std::unique_ptr<SubfieldCmd> subfield, std::unique_ptr<FieldFragment> fragment)
    : selector_(std::move(selector)),
      range_(std::move(range)),
      subfield_(std::move(subfield)),
      fragment_(std::move(fragment)) {}

NfncNocc::NfncNocc(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range,
                   std::unique_ptr<SubfieldCmd> subfield)
    : selector_(std::move(selector)), range_(std::move(range)), subfield_(std::move(subfield)), allSubfields_(true) {}

long double NfncNocc::GetNumVal(IPftContext* ctx) {
  if (!selector_) return 0;
  // The count is always taken over the whole field.
  OutsideRepGroup outside(ctx);
  // Whole occurrences are fetched, empty ones included, and the subfield is counted inside each:
  // two occurrences holding it three times and once give 4.
  if (allSubfields_ && subfield_) {
    ValueList values;
    selector_->GetValues(ctx, range_.get(), nullptr, nullptr, values, true);
    long double total = 0;
    for (const FieldSelectValue& v : values) total += ctx->GetSubfieldRepeatCount(v.GetValue(), subfield_->GetSubfield());
    return total;
  }
  if (allSubfields_) return selector_->GetRepeatCount(ctx, range_.get(), nullptr, nullptr, true);
  // Here the subfield and fragment narrow the selection itself, and empty values are not counted.
  return selector_->GetRepeatCount(ctx, range_.get(), subfield_.get(), fragment_.get(), false);
}

long double NfncArgn::GetNumVal(IPftContext* ctx) {
  const ArgList* args = ctx->GetArgs();
  return args ? static_cast<long double>(args->size()) : 0;
}

long double NfncInstr::GetNumVal(IPftContext* ctx) {
  if (!text_.Format() || !searched_.Format()) return 0;
  std::string a;
  RunIntoText(ctx, text_.Format(), a);
  // An empty first text settles the result before the second format runs, so 0 wins over -1 when
  // both are empty.
  if (a.empty()) return 0;
  std::string b;
  RunIntoText(ctx, searched_.Format(), b);
  if (b.empty()) return -1;
  std::wstring wa;
  std::wstring wb;
  Chars(a, wa);
  Chars(b, wb);
  const size_t at = wa.find(wb);
  // The index found is 0-based: "ca" in "abcabc" is found at 2 and gives 3, which leaves 0 free to
  // mean absent.
  return at == std::wstring::npos ? 0 : static_cast<long double>(at + 1);
}

long double NfncSize::GetNumVal(IPftContext* ctx) {
  if (!format_.Format()) return 0;
  std::string text;
  RunIntoText(ctx, format_.Format(), text);
  // Converted first so that the size counts wide characters, not the bytes of the encoded text.
  std::wstring chars;
  Chars(text, chars);
  return static_cast<long double>(chars.size());
}

long double NfncVal::GetNumVal(IPftContext* ctx) {
  if (!format_.Format()) return 0;
  std::string text;
  RunIntoText(ctx, format_.Format(), text);
  size_t pos = 0;
  std::string candidate;
  // Only the first number in the text is used; the search starts at position 0 and is not
  // repeated.
  FindNumericString(text, pos, candidate);
  if (candidate.empty()) return 0;
  long double value = 0;
  return ParseNumericString(candidate, value) ? value : 0;
}

// The class form is tried first and the pattern form only when there is no class. In both, the
// class or pattern is evaluated before the format runs.
long double NfncType::GetNumVal(IPftContext* ctx) {
  if (!format_.Format()) return 0;
  if (class_) {
    const long double c = class_->GetNumVal(ctx);
    std::string text;
    RunIntoText(ctx, format_.Format(), text);
    if (text.empty()) return 0;
    // Written as a negated range so that NaN is refused too; 5.9 passes and is truncated to class
    // 5.
    if (!(c >= 1 && c < 6)) return 0;
    return TypeClassMatches(static_cast<int>(c), text) ? 1 : 0;
  }
  if (!pattern_) return 0;
  std::string pattern;
  pattern_->GetStrVal(ctx, pattern);
  std::string text;
  RunIntoText(ctx, format_.Format(), text);
  return PatternMatches(pattern, text) ? 1 : 0;
}

long double NfncRfunc::GetNumVal(IPftContext* ctx) {
  if (!format_.Format()) return 0;
  std::string text;
  // The guard covers only the run of the format, so the group state is already back when the
  // numbers are read.
  if (leaveGroup_) {
    OutsideRepGroup outside(ctx);
    RunIntoText(ctx, format_.Format(), text);
  } else {
    RunIntoText(ctx, format_.Format(), text);
  }
  long double sum = 0;
  long double best = 0;
  size_t count = 0;
  size_t pos = 0;
  std::string candidate;
  // Reads number after number, with pos carrying the place reached from one search to the next. An
  // empty candidate ends the loop only once pos is at the end of the text.
  for (;;) {
    FindNumericString(text, pos, candidate);
    if (candidate.empty()) {
      if (pos >= text.size()) break;
      // An over-long digit run is no number: skip the rest of it.
      while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.')) ++pos;
      continue;
    }
    long double v = 0;
    if (!ParseNumericString(candidate, v)) continue;
    // The first number seeds best; starting from 0 would give a wrong minimum for 4 and 7, and a
    // wrong maximum when the numbers are all negative.
    if (count == 0) {
      best = v;
    } else if (Operation() == Op::kMax ? v > best : v < best) {
      best = v;
    }
    sum += v;
    ++count;
  }
  // Also keeps the average from dividing by zero when the text holds no number.
  if (count == 0) return 0;
  switch (Operation()) {
    case Op::kAvr:
      return sum / static_cast<long double>(count);
    case Op::kSum:
      return sum;
    default:
      return best;
  }
}

// A database format takes precedence over a fixed name, and the current database is used only when
// neither was given. The result tells whether there was a query to run, not whether records were
// found, so callers must look at out as well.
bool RecordQuery::Search(IPftContext* ctx, size_t from, size_t count, std::vector<int>& out) const {
  if (!query_) return false;
  std::string query;
  RunIntoText(ctx, query_.get(), query);
  if (query.empty()) return false;
  std::string db;
  if (dbFormat_) {
    dbFormat_->GetStrVal(ctx, db);
  } else if (!db_.empty()) {
    db = db_;
  } else {
    db = ctx->GetDbFullName();
  }
  // A name that could leave the data folder finds nothing.
  if (!IsOpenableDbName(db)) return true;
  ctx->SearchMfn(db, query, from, count, type_, out);
  return true;
}

long double NfncL::GetNumVal(IPftContext* ctx) {
  std::vector<int> mfns;
  // Asks for a single result, since only the first record number is needed; 0 means nothing was
  // found.
  if (!query_.Search(ctx, 0, 1, mfns) || mfns.empty()) return 0;
  return mfns.front();
}

long double NfncNpst::GetNumVal(IPftContext* ctx) {
  std::vector<int> mfns;
  // The window covers the full result list, because the count is taken from the numbers returned.
  if (!query_.Search(ctx, 0, kAllResults, mfns)) return 0;
  return static_cast<long double>(mfns.size());
}

// Shares GetNumVals, so the single value is the first one in the window, or 0 when the window is
// empty.
long double NfncLr::GetNumVal(IPftContext* ctx) {
  std::vector<long double> values;
  GetNumVals(ctx, values);
  return values.empty() ? 0 : values.front();
}

void NfncLr::GetNumVals(IPftContext* ctx, std::vector<long double>& out) {
  size_t from = 0;
  size_t count = kAllResults;
  // The window applies only when both bounds are present and both truncate to at least 1;
  // otherwise the whole result list is returned.
  if (from_ && to_) {
    const long double f = from_->GetNumVal(ctx);
    const long double t = to_->GetNumVal(ctx);
    // Truncated toward zero; values beyond the int range are clamped, which
    // keeps the window arithmetic below in range.
    auto trunc = [](long double v) -> long long {
      // The negated test sends NaN here as well, which then counts as a bound below 1.
      if (!(v > -2147483648.0L)) return -2147483648LL;
      if (v > 2147483647.0L) return 2147483647LL;
      return static_cast<long long>(v);
    };
    const long long a = trunc(f);
    const long long b = trunc(t);
    if (a >= 1 && b >= 1) {
      // Bounds are 1-based and inclusive: 3 to 7 becomes from 2 and count 5, while 5 to 3 returns
      // nothing. Without this exit a negative count would turn into a huge unsigned one.
      if (a > b + 1) return;
      from = static_cast<size_t>(a - 1);
      count = static_cast<size_t>(b - a + 1);
    }
  }
  std::vector<int> mfns;
  if (!query_.Search(ctx, from, count, mfns)) return;
  for (int m : mfns) out.push_back(m);
}

}  // namespace ast
}  // namespace xpft
