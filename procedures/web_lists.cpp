// The web interface's lists of databases: its name menu and the sections of
// its ini file.
#include <ostream>
#include <string>
#include <vector>

#include "IniFiles.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "db_files.h"
#include "database_files.h"
#include "Lists.h"
#include "result_codes.h"
#include "procedures.h"
#include "name_menus.h"

using kavro_01::TStringList;

namespace kavro_server_proc {

namespace {

// The web ini of the lists always has this name in the access lines.
constexpr const char* kWebIniName = "kavro_server_ft.ini";
constexpr const char* kDefaultWebMenu = "dbn_web_ft.mnu";
constexpr const char* kTemplateSection = "UKSO";
constexpr int kMenuNotWritable = 1;
// The two codes are separate bits, joined with |=: 1 is the menu, 2 the ini, and 3 means both
// failed, which AccessLine words in its default case.
constexpr int kIniNotWritable = 2;

std::vector<std::string> AllSuffixes() {
  // The empty suffix stands for the section named by the database alone, so one loop covers it and
  // the suffixed ones.
  std::vector<std::string> all{""};
  all.insert(all.end(), std::begin(kWebSectionSuffixes), std::end(kWebSectionSuffixes));
  return all;
}

std::string AccessLine(int result, const std::string& menu) {
  switch (result) {
    case kMenuNotWritable: return "No access to file " + menu;
    case kIniNotWritable: return std::string("No access to file ") + kWebIniName;
    default: return std::string("No access to files ") + kWebIniName + " and " + menu;
  }
}

// The checks both lists make first; false with the result set.
bool Prepare(app::KavroAppContext* ctx, const std::string& name, const std::string& defaultIni, bool lowerMenu,
             Protocol& protocol, std::string& upper, WebInterface& web, int& result) {
  // The web sections of a reserved name are the interface's templates.
  if (!IsPlainDbName(name) || IsReservedDbName(name)) {
    protocol.Line("Web KAVRO list refused for " + LineText(name));
    result = kNameRefused;
    return false;
  }
  upper = name;
  utils::StringUtils::ToUpper(upper);
  ProcFolders folders;
  // The web interface is looked for only when the server's folders are known, since the search
  // starts from folders.exec.
  const WebFound found = GetProcFolders(ctx, folders)
                             ? FindWebInterface(folders.exec, defaultIni, kDefaultWebMenu, lowerMenu, web)
                             : WebFound::kNoServerIni;
  if (found == WebFound::kFound) return true;
  // Only a missing web ini gets a protocol line; the other causes end silently, with the same
  // kNotApplicable.
  if (found == WebFound::kNoWebIni) protocol.Line("Web KAVRO ini file not found");
  result = kNotApplicable;
  return false;
}

}  // namespace

// The text is decoded to wide characters first and then turned into CP1251, so MenuDescription
// works on CP1251 bytes.
std::string DescriptionCp1251(std::string_view text) {
  std::wstring wide;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), wide);
  std::string out;
  utils::TextUtil::ConvertToCP1251(wide, out);
  return MenuDescription(out);
}

// Reading, changing and writing back happen under one file mutex; otherwise two callers could each
// start from the old content and the later write would lose the earlier change. False means that
// access was refused or the update failed. `change` edits only the copy in memory.
bool ChangeWebIni(const std::string& iniPath, const std::function<void(IniFiles::TMemIniFile&)>& change) {
  if (backup::KavroFileAccess(iniPath.c_str()) != 0) return false;
  return UnderFileMutex(iniPath, [&] {
    IniFiles::TMemIniFile ini(iniPath);
    change(ini);
    return ini.UpdateFile();
  });
}

// For the database BOOKS, the section "UKSO" plus a suffix is copied to "BOOKS" plus the same
// suffix, and each copy gets BOOKS as its DBNAME.
void CopyWebSections(IniFiles::TMemIniFile& ini, const std::string& upperName, const std::vector<std::string>& suffixes) {
  TStringList scratch;
  for (const std::string& suffix : suffixes)
    CopyWebKavroSection(&ini, &scratch, kTemplateSection + suffix, upperName + suffix, upperName);
}

int KavroWebAddDB(app::KavroAppContext* ctx, std::string name, std::string description, std::ostream& out) {
  Protocol protocol(out);
  std::string upper;
  WebInterface web;
  int result = 0;
  if (!Prepare(ctx, name, kWebIniName, true, protocol, upper, web, result)) return result;
  const std::string text = DescriptionCp1251(description);
  // An interface without a menu is no failure; only the ini is changed then.
  if (!web.menu.empty()) {
    const bool writable = backup::KavroFileAccess(web.menu.c_str()) == 0;
    // The menu is not touched when the access check fails. The entry reads "BOOKS - New books", or
    // just "BOOKS" without a description.
    if (!writable || !MenuInsertPair(web.menu, upper, text.empty() ? upper : upper + " - " + text, true))
      result |= kMenuNotWritable;
  }
  // Runs even when the menu failed, so the database may end up in one list only; the result tells
  // which part is missing.
  if (!ChangeWebIni(web.ini, [&](IniFiles::TMemIniFile& ini) { CopyWebSections(ini, upper, AllSuffixes()); }))
    result |= kIniNotWritable;
  protocol.Line(result == 0 ? upper + " Added to Web KAVRO list"
                            : AccessLine(result, utils::PathUtil::GetFileName(web.menu)));
  return result;
}

int KavroWebDelDB(app::KavroAppContext* ctx, std::string name, std::ostream& out) {
  Protocol protocol(out);
  std::string upper;
  WebInterface web;
  int result = 0;
  if (!Prepare(ctx, name, kWebIniName, false, protocol, upper, web, result)) return result;
  // Only a menu that lists the database is written.
  if (!web.menu.empty() && MenuHasCode(web.menu, upper)) {
    const bool writable = backup::KavroFileAccess(web.menu.c_str()) == 0;
    if (!writable || !MenuRemovePair(web.menu, upper)) result |= kMenuNotWritable;
  }
  // The same suffixes as in KavroWebAddDB, so that every section an add can make is erased again.
  const std::vector<std::string> suffixes = AllSuffixes();
  if (!ChangeWebIni(web.ini, [&](IniFiles::TMemIniFile& ini) {
        for (const std::string& suffix : suffixes) ini.EraseSection(upper + suffix);
      }))
    result |= kIniNotWritable;
  // Success leaves no line here, unlike in KavroWebAddDB.
  if (result != 0) protocol.Line(AccessLine(result, utils::PathUtil::GetFileName(web.menu)));
  return result;
}

}  // namespace kavro_server_proc

void CopyWebKavroSection(IniFiles::TMemIniFile* ini, kavro_01::TStringList* scratch, const std::string& templateName,
                         const std::string& sectionName, const std::string& dbName) {
  if (!ini || !scratch) return;
  // The target section is not erased first: keys it already has and the template lacks stay as
  // they are.
  ini->ReadSectionValues(templateName, scratch);
  for (int i = 0; i < scratch->GetCount(); ++i) {
    const std::string line = scratch->Get(i) ? scratch->Get(i) : "";
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      ini->WriteString(sectionName, "", line);
    else
      ini->WriteString(sectionName, line.substr(0, eq), line.substr(eq + 1));
  }
  // DBNAME is the section's last key.
  ini->DeleteKey(sectionName, "DBNAME");
  // The loop may have copied the template's own DBNAME; with that key deleted, this write adds it
  // anew at the end, with the name of this database.
  ini->WriteString(sectionName, "DBNAME", dbName);
}
