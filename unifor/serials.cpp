// 'U', 'V' and 'W': holdings statements of serials. 'U' cumulates a list of
// issue designations, 'V' expands it (month names by the record's language,
// field 101), 'W' tells whether an issue belongs to a cumulated list.

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "cumulation.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kLanguageTag = 101;
constexpr char kMonthTable[] = "jzmnth.mnu";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The month names for the record's language: the table jzmnth.mnu (a code
// line, then the file of that language's names) in the database folder and
// the deposit, read into the context's scratch list; UTF-8 lines, or none.
std::vector<std::string> MonthNames(TKavroSpace* space, int shelf) {
  std::vector<std::string> names;
  app::KavroAppContext* a = space ? space->app : nullptr;
  const int n = kavro_32::Kavrofieldn(space, shelf, kLanguageTag, 1);
  const char* field = n > 0 ? kavro_32::Kavrofield(space, shelf, n, "") : nullptr;
  const std::string language = field ? field : "";
  kavro_01::TStringList* list = a ? a->scratchList1 : nullptr;
  if (!list) return names;
  list->Clear();
  if (language.empty()) return names;
  std::string folder, file;
  utils::PathUtil::GetFileName(space->mstPath ? space->mstPath : "", folder, file);
  const std::string deposit = GetDepositPath(a);
  const bool depositFirst = a->mainIni && a->mainIni->Get("MAIN", "DepositPriority", "0") == "1";
  auto load = [&](const std::string& name) {
    backup::LoadFromLibFileInside(folder.empty() ? folder : folder + "/", name, deposit, depositFirst ? 1 : 0, list);
  };
  load(kMonthTable);
  int found = -1;
  for (int i = 0; i < list->GetCount(); i += 2) {
    if (utils::StringUtils::CompareNoCase(list->Get(i), language.c_str()) == 0) {
      found = i;
      break;
    }
  }
  if (found < 0 || found + 1 >= list->GetCount()) {
    list->Clear();
    return names;
  }
  load(list->Get(found + 1));
  for (int i = 0; i < list->GetCount(); ++i) {
    std::string line = list->Get(i);
    backup::AnsiToUtf8(line);
    names.push_back(std::move(line));
  }
  return names;
}

int CumulateOrExpand(UniforCall& call, bool cumulate) {
  const std::vector<std::string> months = MonthNames(call.space, call.shelf);
  bool cut = false;
  const std::string text =
      CUMMULATION(months.empty() ? nullptr : &months, call.arg + 1, "", cumulate ? 1 : 0, &cut);
  if (cut)
    LogLine("holdings expanded up to the limit of 501 items &uf(" + std::string(call.arg) + ")" +
            WhereText(call.space, call.shelf, DbNameOf(call.space)));
  SetOut(call.out, call.outCap, text);
  return kOk;
}

// A number part of a range: digits only, within 32 bits.
bool RangeNumber(std::string_view digits, int64_t& value) {
  if (digits.empty() || digits.size() > 10) return false;
  value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= INT32_MAX;
}

// Whether `probe` is one of the items a piece of the list stands for. A
// range "P<from>-P<to>" (the same prefix P on both sides) stands for P
// followed by every number from..to in plain decimal; "A-A" for "A"; any
// other piece for itself.
bool PieceHolds(std::string_view piece, std::string_view probe) {
  const size_t dash = piece.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == piece.size() ||
      piece.find('-', dash + 1) != std::string_view::npos)
    return probe == piece;
  const std::string_view left = piece.substr(0, dash);
  const std::string_view right = piece.substr(dash + 1);
  size_t leftDigit = 0, rightDigit = 0;
  while (leftDigit < left.size() && !IsDigit(left[leftDigit])) ++leftDigit;
  while (rightDigit < right.size() && !IsDigit(right[rightDigit])) ++rightDigit;
  const std::string_view prefix = left.substr(0, leftDigit);
  if (prefix != right.substr(0, rightDigit)) return probe == piece;
  const bool leftNumber = leftDigit < left.size(), rightNumber = rightDigit < right.size();
  if (!leftNumber && !rightNumber) return probe == left;
  int64_t from = 0, to = 0;
  if (!leftNumber || !rightNumber || !RangeNumber(left.substr(leftDigit), from) ||
      !RangeNumber(right.substr(rightDigit), to) || from > to)
    return probe == piece;
  // The probe must be the prefix and a number written as the range writes it.
  if (probe.substr(0, prefix.size()) != prefix) return false;
  const std::string_view number = probe.substr(prefix.size());
  int64_t n = 0;
  if (number.empty() || (number.size() > 1 && number[0] == '0') || !RangeNumber(number, n)) return false;
  return from <= n && n <= to;
}

// Whether the probe is an item of the list once its ranges are expanded:
// blanks removed, empty pieces dropped. A list that stands for nothing holds
// only the empty probe. Tested by number: no range is expanded.
bool ListHolds(std::string list, std::string_view probe) {
  utils::StringUtils::Replace(list, " ", "");
  bool any = false;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string_view piece = std::string_view(list).substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    any = true;
    if (PieceHolds(piece, probe)) return true;
  }
  return !any && probe.empty();
}

}  // namespace

int UNIFOR_U(UniforCall& call) { return CumulateOrExpand(call, true); }
int UNIFOR_V(UniforCall& call) { return CumulateOrExpand(call, false); }

int UNIFOR_W(UniforCall& call) {
  backup::Translate(call.arg, call.argCap + 1, nullptr);
  const std::string_view text(call.arg + 1);
  const size_t comma = text.find(',');
  const bool holds = comma != std::string_view::npos &&
                     ListHolds(std::string(text.substr(comma + 1)), text.substr(0, comma));
  SetOut(call.out, call.outCap, holds ? "1" : "0");
  return kOk;
}

}  // namespace fmt_64::unifor
