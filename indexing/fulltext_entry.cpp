// The entry of the full-text extraction.

#include "fulltext_entry.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "IniFile.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "inv_format.h"
#include "postings.h"
#include "result_codes.h"
#include "terms.h"

namespace kavroa {

namespace {

// Hands one PDF extraction to a job that another library installs at run time. The parameters
// travel through [MAIN] of the context's main ini, so they must all be set before the job is
// called, and the next extraction on that ini overwrites them. A GUID shape test and a lookup of
// the records posted under a term stand beside it.
FullTextJob g_job = nullptr;

}  // namespace

void SetFullTextJob(FullTextJob job) { g_job = job; }
FullTextJob GetFullTextJob() { return g_job; }

int KavroExtractFullTextInServer64(app::KavroAppContext* ctx, int mfn, bool del, std::string document,
                                   std::string dbName, const char* guid, bool actualise, int linkFile) {
  // Tested before the ini is touched, so a refused call leaves [MAIN] as it was.
  if (ctx == nullptr || !ctx->mainIni || g_job == nullptr) return kNotApplicable;
  // The job reads the ini for its whole run.
  const std::shared_ptr<utils::IniFile> ini = ctx->mainIni;
  std::wstring chars;
  utils::TextUtil::ReadAllText(document.data(), static_cast<int>(document.size()), chars);
  utils::StringUtils::ToLower(chars);
  std::string name;
  utils::TextUtil::ConvertToUTF8(chars, name);
  ini->Put("MAIN", "PDF_FileName", name);
  ini->Put("MAIN", "PDF_MFN", std::to_string(mfn));
  ini->Put("MAIN", "PDF_MFN_DEL", del ? "1" : "0");
  // Lower-cased as every open by name does it, so that a UTF-8 name names
  // the database the job then opens.
  ini->Put("MAIN", "PDF_EK", backup::LowerDbName(std::move(dbName)));
  ini->Put("MAIN", "PDF_ACTUALIZE", actualise ? "1" : "0");
  ini->Put("MAIN", "PDF_GUID", guid != nullptr ? guid : "");
  return g_job(ctx, linkFile);
}

bool IsStrictGuid(const char* g) {
  if (g == nullptr || std::strlen(g) != 38 || g[0] != '{' || g[37] != '}') return false;
  for (int i = 1; i < 37; ++i) {
    // Index 0 is the brace, so 8 digits fill 1 to 8 and the first dash falls on 9; the last 12
    // digits fill 25 to 36.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? g[i] != '-' : !std::isxdigit(static_cast<unsigned char>(g[i]))) return false;
  }
  return true;
}

std::vector<int> PostedMfns(kavro_01::TKavroSpace* space, const std::string& term) {
  std::set<int> mfns;
  char buf[kavro_01::kInvTermBufSize] = {};
  std::strncpy(buf, term.c_str(), sizeof buf - 1);
  // A term too long for buf is cut and can't equal it, so it yields an empty list.
  if (kavro_32::Kavrofind(space, buf) != kOk || term != buf) return {};
  if (kavro_32::Kavroinitpost(space) != kOk) return {};
  const int count = kavro_32::Kavronposts(space);
  // Postings for records 7, 3, 7 come back as 3, 7.
  for (int i = 0; i < count && kavro_32::Kavronxtpost(space) == kOk; ++i)
    mfns.insert(kavro_32::Kavroposting(space, 1));
  return std::vector<int>(mfns.begin(), mfns.end());
}

}  // namespace kavroa
