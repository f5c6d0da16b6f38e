// Rebuilding a record by a table of formats with target tags.

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "TextUtil.h"
#include "XpftFst.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "result_codes.h"
#include "exchange.h"

namespace kavroa {

namespace {

constexpr const char* kCallerTag = "KAVRO64";
// UNIFOR's value for formats run by the record-transfer procedures.
constexpr int kUniforValue = 6;

// Runs one format over the source shelf and returns its output; a format
// that fails gives what it wrote before failing.
std::string RunFormat(TKavroSpace* space, int sourceShelf, int altShelf, const char* format) {
  if (space->out != nullptr) space->out[0] = '\0';
  if (format == nullptr || *format == '\0') return std::string();
  if (fmt_64::Kavro_InitPFT(space, format, static_cast<int>(std::strlen(format))) != 0) return std::string();
  fmt_64::Kavro_Format(space, sourceShelf, altShelf, kUniforValue, 0, kCallerTag);
  return space->out != nullptr ? std::string(space->out) : std::string();
}

// Adds every non-empty UTF-8 line of the output (CR, LF or CR LF ends a
// line) as an occurrence of tag.
void AddLines(TKavroSpace* space, int destShelf, int tag, const std::string& output) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    const int length = static_cast<int>(end - start);
    if (length > 0 && utils::TextUtil::CheckUTF8(output.data() + start, length))
      kavro_32::Kavrofldadd(space, destShelf, tag, 0, output.data() + start, length);
    if (end >= output.size()) break;
    start = end + ((output[end] == '\r' && end + 1 < output.size() && output[end + 1] == '\n') ? 2 : 1);
  }
}

}  // namespace

int RecReformat(TKavroSpace* space, int sourceShelf, int destShelf, int altShelf, bool copyRest,
                kavro_01::TStringList& table) {
  if (space == nullptr || space->mst == nullptr) return kNotOpen;

  // XPFT formats: the whole table compiled once and run in one pass; lines
  // without a target tag get no format.
  std::unique_ptr<kavro_01::TStringList> xpftOutputs;
  if (space->app != nullptr && space->app->xpftEnabled) {
    xpftOutputs = std::make_unique<kavro_01::TStringList>();
    xpft::XpftFst(space, table, true).Format(space, sourceShelf, altShelf, *xpftOutputs);
  }

  std::set<int> named;
  int copyLine = -1;
  for (int i = 0; i < table.GetCount(); ++i) {
    const int tag = table.GetNumObject(i);
    named.insert(tag);
    if (tag == 0 && copyLine < 0) copyLine = i;
  }

  for (int i = 0; i < table.GetCount(); ++i) {
    const int tag = table.GetNumObject(i);
    if (tag <= 0) continue;
    std::string output;
    if (xpftOutputs) {
      const char* text = xpftOutputs->Get(i);
      output = text ? text : "";
    } else {
      output = RunFormat(space, sourceShelf, altShelf, table.Get(i));
    }
    AddLines(space, destShelf, tag, output);
  }

  if (copyRest && copyLine >= 0 && RunFormat(space, sourceShelf, altShelf, table.Get(copyLine)) == "*") {
    const int n = kavro_32::Kavronfields(space, sourceShelf);
    for (int f = 1; f <= n; ++f) {
      int tag = 0;
      int length = 0;
      const char* value = kavro_32::Kavrofield(space, sourceShelf, f, tag, length);
      if (value == nullptr || named.count(tag) != 0) continue;
      // The value is copied before the add: the add may grow the shelf when
      // source and destination are one shelf.
      const std::string copy(value, static_cast<size_t>(length));
      kavro_32::Kavrofldadd(space, destShelf, tag, 0, copy.data(), length);
    }
  }
  return kOk;
}

}  // namespace kavroa
