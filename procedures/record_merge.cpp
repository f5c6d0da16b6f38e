// Record merging of import: the worksheet's repeatability of fields, the
// merge key and the merge of an imported record into its target.
#include <set>
#include <string>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "app_context.h"
#include "fields.h"
#include "formatter.h"
#include "postings.h"
#include "result_codes.h"
#include "terms.h"
#include "transfer.h"

using kavro_01::TStringList;
using utils::StringUtils;

namespace {

constexpr int kFormatSize = 32000;
constexpr const char* kCallerTag = "KAVRO64";
// Dictionary terms are at most this long; a longer key is cut at a
// character boundary before the lookup.
constexpr int kTermBytes = 254;
constexpr int kDefaultFieldLines = 10;

// Tag, ": " and the value upper-cased: two fields are the same when these
// are equal.
std::wstring FieldKey(int tag, const char* value, int length) {
  std::wstring text;
  utils::TextUtil::ReadUTF8(value, length, text);
  StringUtils::ToUpper(text);
  const std::string head = std::to_string(tag) + ": ";
  return std::wstring(head.begin(), head.end()) + text;
}

// The worksheet's verdict: true unless the tag is listed with a
// repeatability other than "1".
bool Repeatable(const TStringList* worksheet, int tag) {
  if (!worksheet) return true;
  const int i = worksheet->IndexOfObject(tag);
  if (i < 0) return true;
  // LoadWorksheet puts the tag on the first line of a field's block, so i + 2 is its third line. A
  // null there counts as not repeatable.
  const char* third = worksheet->Get(i + 2);
  return third && std::string(third) == "1";
}

int Decimal(const std::string& text, int def) {
  return utils::TextUtil::Int32ParseExact(text.c_str(), def);
}

}  // namespace

// Adds the source fields the target lacks and returns whether it added one. A field whose tag may
// not repeat first displaces the target's fields of that tag, those added by this call included:
// source fields 200 "A" and then "B" leave "B".
bool MergeRecords(kavro_01::TKavroSpace* space, int sourceShelf, int targetShelf, TStringList* worksheet) {
  // Equal fields in the target each have their own entry, and blanking one field below takes out
  // one entry.
  std::multiset<std::wstring> keys;
  const int existing = kavro_32::Kavronfields(space, targetShelf);
  for (int i = 1; i <= existing; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, targetShelf, i, tag, length);
    if (value) keys.insert(FieldKey(tag, value, length));
  }
  bool added = false;
  const int n = kavro_32::Kavronfields(space, sourceShelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* raw = kavro_32::Kavrofield(space, sourceShelf, i, tag, length);
    if (!raw) continue;
    const std::string value(raw, static_cast<size_t>(length));  // the shelf may move while fields change
    const std::wstring key = FieldKey(tag, value.data(), length);
    // Also skips a second equal field of the source, whose key went in with the first. Values
    // differing in case alone are equal, so the target keeps its spelling.
    if (keys.count(key)) continue;
    if (!Repeatable(worksheet, tag)) {
      for (int j = kavro_32::Kavronfields(space, targetShelf); j >= 1; --j) {
        int t = 0;
        int l = 0;
        const char* v = kavro_32::Kavrofield(space, targetShelf, j, t, l);
        if (!v || t != tag) continue;
        auto it = keys.find(FieldKey(t, v, l));
        if (it != keys.end()) keys.erase(it);
        kavro_32::Kavrofldrep(space, targetShelf, j, "", 0);
      }
    }
    kavro_32::Kavrofldadd(space, targetShelf, tag, 0, value.data(), length);
    keys.insert(key);
    added = true;
  }
  return added;
}

namespace kavro_server_proc {

// Leaves the list empty when there is no ini or worksheet file; MergeRecords then treats tags as
// repeatable. Both folders must end with a separator, as the name is appended directly.
void LoadWorksheet(app::KavroAppContext* ctx, const std::string& descriptionFolder, const std::string& deposit,
                   TStringList& worksheet) {
  worksheet.Clear();
  if (!ctx || !ctx->mainIni) return;
  std::string name = ctx->mainIni->Get("MAIN", "WSFDT", "DEFAULT") + ".ws";
  StringUtils::ToLower(name);
  std::string path = descriptionFolder + name;
  if (descriptionFolder.empty() || !utils::PathUtil::IsFile(path)) path = deposit + name;
  if (!utils::PathUtil::IsFile(path)) return;
  worksheet.LoadFromFile(path.c_str());
  if (worksheet.GetCount() == 0) return;
  int perField = Decimal(ctx->mainIni->Get("MAIN", "DefFieldNumb", ""), kDefaultFieldLines);
  // Zero would divide by zero in the loops below.
  if (perField < 1) perField = kDefaultFieldLines;
  const int pages = Decimal(worksheet.Get(0) ? worksheet.Get(0) : "", 0);
  if (pages >= 0) {
    // The page count line goes, and two lines for each page: 3 pages drop 7 lines.
    const long skip = 2L * pages + 1;
    for (long i = 0; i < skip && worksheet.GetCount() > 0; ++i) worksheet.Delete(0);
  }
  // Integer division leaves out an incomplete last block: 25 lines at 10 per field give heads at 0
  // and 10, not 20.
  for (int j = 0; j < worksheet.GetCount() / perField; ++j) {
    const int line = j * perField;
    worksheet.PutObject(line, Decimal(worksheet.Get(line) ? worksheet.Get(line) : "", 0));
  }
  // Lines that head no field must not answer IndexOfObject.
  for (int i = 0; i < worksheet.GetCount(); ++i)
    if (i % perField != 0 || i / perField >= worksheet.GetCount() / perField) worksheet.PutObject(i, -1);
}

MergeKey::MergeKey() = default;
MergeKey::~MergeKey() = default;

// Must run before Target. An empty spec means no merge key and one starting with '@' is kept as it
// stands; another is looked up as a format.
int MergeKey::Prepare(ProcedureRun& run, const std::string& spec) {
  spec_ = spec;
  literal_ = !spec.empty() && spec[0] == '@';
  if (spec.empty() || literal_) return kOk;
  TKavroSpace* space = run.space();
  if (!LookupFormat(run.app(), DatabaseFolder(space), run.folders().deposit, run.folders().work, spec_)) {
    run.protocol().Line("merge format error " + LineText(spec));
    return kNotApplicable;
  }
  if (space->app && space->app->xpftEnabled) {
    const int rc = fmt_64::Kavro_InitPFT(space, spec_.c_str(), static_cast<int>(spec_.size()));
    if (rc != kOk) {
      run.protocol().Line("merge format error " + LineText(spec_));
      return rc;
    }
    // The space has one slot for the current format, so Target puts this one back before it
    // formats.
    compiled_ = space->xpftFormat;
  }
  return kOk;
}

// Returns the MFN of the record to merge into, or 0 when the record on shelf r has no key or no
// match.
int MergeKey::Target(TKavroSpace* space, int r) {
  if (spec_.empty()) return 0;
  std::string first;
  if (literal_) {
    first = spec_;
  } else {
    if (compiled_)
      space->xpftFormat = compiled_;
    else
      fmt_64::Kavro_InitPFT(space, spec_.c_str(), static_cast<int>(spec_.size()));
    // Without this, a format that writes nothing would leave earlier output to be taken as the
    // key.
    if (space->out) space->out[0] = '\0';
    fmt_64::Kavro_Format(space, r, r + 1, 0, kFormatSize, kCallerTag);
    const std::string output = space->out ? space->out : "";
    first = output.substr(0, output.find_first_of("\r\n"));
  }
  if (first.empty()) return 0;
  // "@125" gives 125 without a dictionary lookup, whether it came from the spec or from the
  // format's output.
  if (first[0] == '@') return utils::TextUtil::Int32ParseExact(first.c_str() + 1, 0);
  backup::concatUtf8(first, kTermBytes);
  if (first.empty()) return 0;
  backup::Translate(first, nullptr);
  char term[256] = {};
  // At most 255 bytes are copied into the zeroed buffer, so the term stays terminated.
  first.copy(term, sizeof term - 1);
  if (kavro_32::Kavrofind(space, term) != kOk) return 0;
  if (kavro_32::Kavronxtpost(space) != kOk) return 0;
  // When several records share the term, the first posting decides.
  const int mfn = kavro_32::Kavroposting(space, 1);
  return mfn > 0 ? mfn : 0;
}

}  // namespace kavro_server_proc
