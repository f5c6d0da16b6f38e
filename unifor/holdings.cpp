// 'Z', 'O', 'Y': the holdings field 910 of the record a format runs over.
// 'Z' expands every group entry (status "R") into single copies with running
// numbers; 'O' sums all copies by place and 'Y' the available ones.
//
// Numbers of copies ("^B" after the "/", and "^H") are a prefix and a run of
// digits at the end; generated numbers keep the run's width and grow past it
// when they need more digits. An entry without a start number of its own goes
// on from the number the entry expanded before it ended with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kHoldingsTag = 910;
// Digits a copy number may have; a longer run is kept as part of the prefix.
constexpr size_t kMaxNumberDigits = 18;

// The first subfield `code` of field n (either case); "" when absent.
std::string Subfield(TKavroSpace* space, int shelf, int n, const char* code) {
  const char* text = kavro_32::Kavrofield(space, shelf, n, code);
  return text ? text : "";
}

// A copy number: prefix and the run of digits that ends the text.
struct Numbered {
  std::string prefix;
  int64_t start = -1;  // -1: none, the running number goes on
  size_t width = 0;
};

Numbered SplitNumbered(const std::string& text) {
  size_t begin = text.size();
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  Numbered n;
  const size_t digits = text.size() - begin;
  if (digits == 0 || digits > kMaxNumberDigits) {
    n.prefix = text;
    return n;
  }
  n.prefix = text.substr(0, begin);
  n.start = 0;
  for (size_t i = begin; i < text.size(); ++i) n.start = n.start * 10 + (text[i] - '0');
  n.width = digits;
  return n;
}

// The running number, padded with "0" to the width; advances it.
std::string Next(int64_t& running, size_t width) {
  std::string digits = std::to_string(running++);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A number of copies or of a group: a text of digits (blanks and a sign
// allowed), else `fallback`.
int CountOf(const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  return utils::TextUtil::Int32ParseFast(text.c_str(), static_cast<int>(text.size()), fallback);
}

// Places in order of first appearance with their totals.
class PlaceTotals {
 public:
  void Add(const std::string& place, int64_t count) {
    auto [it, added] = index_.emplace(place, totals_.size());
    if (added)
      totals_.emplace_back(place, count);
    else
      totals_[it->second].second += count;
  }
  std::string Text() const {
    std::string text;
    for (const auto& [place, total] : totals_) {
      if (!text.empty()) text += ", ";
      text += place + "(" + std::to_string(total) + ")";
    }
    return text;
  }

 private:
  std::vector<std::pair<std::string, int64_t>> totals_;
  std::unordered_map<std::string, size_t> index_;
};

// The copies an entry adds to its place, or none when the entry is not
// counted. 'O' counts every entry but those written off (2, 6, 7), and
// statuses U and C only with subfield C; 'Y' counts the available copies.
std::optional<int64_t> CopiesOfEntry(TKavroSpace* space, int shelf, int n, bool available) {
  const std::string status = Subfield(space, shelf, n, "A");
  const std::string c = Subfield(space, shelf, n, "C");
  if (!available) {
    if (status == "2" || status == "7" || status == "6") return std::nullopt;
    if ((status == "U" || status == "C") && c.empty()) return std::nullopt;
    return CountOf(Subfield(space, shelf, n, "1"), 1);
  }
  if (c.empty()) return std::nullopt;
  if (status == "0" || status == "E") return 1;
  if (status != "U") return std::nullopt;
  const int64_t total = utils::TextUtil::Int32ParseExact(Subfield(space, shelf, n, "1").c_str(), 0);
  const int64_t missing = utils::TextUtil::Int32ParseExact(Subfield(space, shelf, n, "2").c_str(), 0);
  if (total - missing <= 0) return std::nullopt;
  return total - missing;
}

// "place(total), ..." in order of first appearance; nothing inside a repeat
// group.
int SumByPlace(UniforCall& call, bool available) {
  if (call.repeatIndex != 0) return kOk;
  PlaceTotals places;
  const int fields = kavro_32::Kavronfields(call.space, call.shelf);
  for (int n = 1; n <= fields; ++n) {
    if (kavro_32::Kavrofldtag(call.space, call.shelf, n) != kHoldingsTag) continue;
    if (const auto copies = CopiesOfEntry(call.space, call.shelf, n, available))
      places.Add(Subfield(call.space, call.shelf, n, "D"), *copies);
  }
  SetOut(call.out, call.outCap, places.Text());
  return kOk;
}

}  // namespace

void delsubfield(std::string& text, char code) {
  const char lower[] = {'^', code, '\0'};
  const char upper[] = {'^', static_cast<char>(code >= 'a' && code <= 'z' ? code - 32 : code), '\0'};
  for (;;) {
    size_t at = text.find(lower);
    if (at == std::string::npos) at = text.find(upper);
    if (at == std::string::npos) return;
    const size_t end = text.find('^', at + 1);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
}

int razmn(UniforCall& call) {
  TKavroSpace* space = call.space;
  const int shelf = call.shelf;
  const int limit = space && space->app ? space->app->maxCycle : app::kMaxCycleDefault;
  int64_t runningB = 1;
  int64_t runningH = 1;
  int occurrences = kavro_32::Kavronocc(space, shelf, kHoldingsTag);
  for (int k = 1; k <= occurrences;) {
    const int pos = kavro_32::Kavrofieldn(space, shelf, kHoldingsTag, k);
    if (pos <= 0) break;
    const std::string status = Subfield(space, shelf, pos, "A");
    if (status != "R" && status != "r") {
      ++k;
      continue;
    }
    const std::string b = Subfield(space, shelf, pos, "B");
    int count = 1;
    std::string numberText = b;
    if (const size_t slash = b.find('/'); slash != std::string::npos) {
      count = CountOf(b.substr(0, slash), 1);
      numberText = b.substr(slash + 1);
    }
    const Numbered bNumber = SplitNumbered(numberText);
    if (bNumber.start >= 0) runningB = bNumber.start;
    const std::string h = Subfield(space, shelf, pos, "H");
    const Numbered hNumber = SplitNumbered(h);
    if (hNumber.start >= 0) runningH = hNumber.start;
    const std::string whole = Subfield(space, shelf, pos, "");

    if (count >= limit) {
      ReportLine(space, "Format error &uf(" + std::string(call.arg) + ")" +
                            WhereText(space, shelf, DbNameOf(space)) + "\r\nv" + std::to_string(kHoldingsTag) +
                            "[" + std::to_string(pos) + "]: " + whole +
                            "\r\ntoo much occurrences: " + std::to_string(count));
      return kNestedTooDeep;
    }

    kavro_32::Kavrofldrep(space, shelf, pos, nullptr);
    std::string rest = whole;
    for (char code : {'a', 'b', 'h'}) delsubfield(rest, code);
    // The copies take the entry's place, in order.
    for (int i = 0; i < count; ++i) {
      std::string value = "^A0";
      if (numberText.empty() && !h.empty()) {
        value += "^H" + hNumber.prefix + Next(runningH, hNumber.width);
      } else {
        value += "^B" + bNumber.prefix + Next(runningB, bNumber.width);
        if (!h.empty()) value += "^H" + hNumber.prefix + Next(runningH, hNumber.width);
      }
      value += rest;
      kavro_32::Kavrofldadd(space, shelf, kHoldingsTag, pos + i, value.data(), static_cast<int>(value.size()));
    }
    // k now stands on the first copy (status 0), which the next pass skips.
    occurrences = kavro_32::Kavronocc(space, shelf, kHoldingsTag);
  }
  return kOk;
}

int cumekz(UniforCall& call) { return SumByPlace(call, false); }
int cumfreekz(UniforCall& call) { return SumByPlace(call, true); }

}  // namespace fmt_64::unifor
