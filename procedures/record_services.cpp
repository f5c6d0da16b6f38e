// Services of the procedures over records: the record digest, the FLC
// check and the search with morphology.

#include <ostream>
#include <string>

#include "IniFile.h"
#include "MD5.h"
#include "PathUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "result_codes.h"
#include "procedures.h"
#include "boolean_search.h"
#include "operand_postings.h"

namespace kavro_server_proc {

namespace {

constexpr int kFormatSize = 32000;  // the size argument callers pass to Kavro_Format
const char* const kCallerTag = "KAVRO64";

// A switch of the main ini is on only when its value is exactly "1".
bool Switch(const app::KavroAppContext* ctx, const char* key) {
  return ctx && ctx->mainIni && ctx->mainIni->Get("MAIN", key, "0") == "1";
}

}  // namespace

void HashRecord(TKavroSpace* space, int shelf, std::string& digest) {
  utils::MD5 md5;
  const int count = kavro_32::Kavronfields(space, shelf);
  for (int n = 1; n <= count; ++n) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, n, tag, length);
    const std::string tagText = std::to_string(tag);
    md5.update(tagText.data(), tagText.size());
    if (value && length > 0) md5.update(value, static_cast<utils::MD5::size_type>(length));
  }
  digest = md5.finalize().hexdigest();
}

bool DBN_Flc_record(TKavroSpace* space, int shelf, const std::string& folder, const std::string& flcName,
                    std::string& message) {
  message.clear();
  if (!space || !utils::PathUtil::IsFile(folder + "/" + flcName + ".pft")) return true;
  app::KavroAppContext* ctx = space->app;
  // The check may correct the record it looks at.
  fmt_64::kavro_enable_xpft_update(ctx, true);
  const std::string reference = "@" + folder + "/" + flcName;
  int rc = fmt_64::Kavro_InitPFT(space, reference.c_str(), static_cast<int>(reference.size()));
  if (rc == kOk) rc = fmt_64::Kavro_Format(space, shelf, shelf + 1, 0, kFormatSize, kCallerTag);
  std::string output = rc == kOk && space->out ? space->out : "";
  // A format that does not run is a warning, never a rejection.
  if (rc != kOk) output += "2***Format error " + std::to_string(rc);
  fmt_64::kavro_enable_xpft_update(ctx, false);

  kavro_01::TStringList lines;
  lines.SetText(output.c_str(), static_cast<int>(output.size()));
  int first = 0;
  while (first < lines.GetCount() && (!lines.Get(first) || !*lines.Get(first))) ++first;
  bool passes = true;
  for (int i = first; i < lines.GetCount(); ++i) {
    const char* line = lines.Get(i);
    // Kind "0" reports nothing; an empty line has no kind and adds nothing.
    if (!line || !*line || *line == '0') continue;
    message += ' ';
    message += line + 1;
    if (*line == '1') passes = false;
  }
  return passes;
}

int FreeSearchWithMorph(TKavroSpace* space, std::string& expression, kavro_01::TIntList* result, std::ostream& out) {
  if (!space || !space->app) return kNotOpen;
  app::KavroAppContext* ctx = space->app;
  kavro_32::KavroInitUACTAB(space);
  backup::Translate(expression, nullptr);

  const std::string morphName = ctx->mainIni ? ctx->mainIni->Get("FullText", "MORPH", "MORPH") : "MORPH";
  int rc = kOk;
  TKavroSpace* morph = KavroOpenDb(ctx, morphName, out, rc);
  // Attached with the prefix the context has: an empty prefix keeps it.
  if (morph)
    Tmthrd_32::InitMorph(morph, "");
  else
    Tmthrd_32::ClearMorph(space);

  rc = Search18::KavroFreeKavroSearch(space, expression, result, Switch(ctx, "BlockSearch"),
                                      Switch(ctx, "UpDownSearchResult"));
  if (morph) {
    // The context never keeps a closed morphology database.
    Tmthrd_32::ClearMorph(space);
    kavro_32::Kavroclose(morph);
  }
  return rc;
}

}  // namespace kavro_server_proc
