// Options of an application from its main ini, the main-ini and ini-resource
// functions, and merging a user's ini text over the main ini.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "php_kavro64_shared.h"

#include "IniFile.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "Lists.h"
#include "result_codes.h"

namespace {

using utils::IniFile;
using utils::IniFilePtr;

// The folder the main ini takes its relative names from: [MAIN] KAVROPATH
// when it names a directory, else the ini file's own directory and "/".
std::string BaseFolder(const IniFile& ini) {
  std::string folder = ini.Get("MAIN", "KAVROPATH", "");
  if (folder.empty() || !utils::PathUtil::DirectoryExists(folder))
    folder = utils::PathUtil::GetDirectoryName(ini.GetFileName()) + "/";
  return folder;
}

// A malloc'd copy for the PHP layer to turn into a string and free.
char* Copy(const std::string& text) {
  return utils::StringUtils::Duplicate(text.c_str(), static_cast<int>(text.size()));
}

void ReturnCopy(char* text, zval* return_value) {
  if (!text) {
    RETVAL_EMPTY_STRING();
    return;
  }
  RETVAL_STRING(text);
  std::free(text);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// ===========================================================================
// Options

void UpdateOptions(app::KavroAppContext* context) {
  if (!context) return;
  std::string cacheable = "1";
  if (context->mainIni) {
    const IniFile& ini = *context->mainIni;
    const std::string execDir = BaseFolder(ini);
    const std::string dataPath = ini.Get("MAIN", "DATAPATH", "");
    const std::string alphaTab = ini.Get("MAIN", "ACTABPATH", "");
    const std::string upperTab = ini.Get("MAIN", "UCTABPATH", "");
    fmt_64::kavro_uatab_init(context, upperTab.c_str(), nullptr, alphaTab.c_str(), execDir.c_str(),
                             dataPath.c_str());
    const std::string deposit = ini.Get("MAIN", "DEPOSITPATH", "");
    fmt_64::kavro_init_DepositPath(context, deposit.c_str());
    cacheable = ini.Get("MAIN", "FORMAT_CASHABLE", "1");
    context->guidOption = utils::TextUtil::Int32ParseExact(ini.Get("MAIN", "GUID_OPTION", "").c_str(), 0);
  } else {
    fmt_64::kavro_uatab_init(context, nullptr, nullptr, nullptr, "", "");
    fmt_64::kavro_init_DepositPath(context, "");
  }
  fmt_64::kavro_set_options(context, cacheable == "1", false, false);
}

void SetOptions(app::KavroAppContext* context, const char* path) {
  if (!context) return;
  if (path && *path) fmt_64::kavro_MainIni_Init(context, path);
  UpdateOptions(context);
  // A data folder that is not there would make every database look missing
  // later; a main ini from a file names it now. (A server's ini names the
  // server's folders, which are not here to look at.)
  const std::string data = fmt_64::GetDataPath(context);
  if (path && *path && context->mainIni && !data.empty() && !utils::PathUtil::DirectoryExists(data))
    php_error_docref(nullptr, E_WARNING, "Data folder (DATAPATH) not found: %s", data.c_str());
}

// Lays a user's ini text over the main ini. The user's text becomes the main
// ini; the old ini supplies what the text lacks of [REDIRECT] and [MAIN] and
// the folders the text gets wrong. Two things are never taken from the
// user's text: the library folder (shared libraries are loaded from it), and
// the stored login and password of a forwarding server whose address the
// text changes (they would be sent to that new address).
void MergeUserIni(app::KavroAppContext* context, const char* text, size_t length) {
  if (!context || !text) return;
  std::vector<std::string> lines;
  const size_t end = strnlen(text, length);
  utils::StringUtils::AppendList(text, static_cast<int>(std::min<size_t>(end, INT32_MAX)), lines, true);
  if (lines.empty() || !context->mainIni) return;

  const IniFilePtr old = context->mainIni;
  const IniFilePtr merged = IniFile::Parse(lines, BaseFolder(*old), "");
  if (!merged) return;

  // What the user's own text says about forwarding servers, before merging.
  struct Forward {
    std::string key, value;
  };
  std::vector<Forward> userForwards;
  std::vector<std::string> userRedirectKeys;
  int line = 0;
  if (const utils::IniSection* section = merged->GetSection("redirect", line)) {
    for (const auto& item : section->keys) {
      userRedirectKeys.push_back(item.first);
      userForwards.push_back({item.first, item.second.value});
    }
  }
  auto userHas = [&](const std::string& key) {
    for (const std::string& k : userRedirectKeys)
      if (k == key) return true;
    return false;
  };

  context->mainIni = merged;
  merged->MergeSection(old, "REDIRECT", true);
  merged->MergeSection(old, "MAIN", true);

  for (const Forward& f : userForwards) {
    static const char* const kCredentialSuffixes[] = {"_login", "_password"};
    bool isCredential = false;
    for (const char* suffix : kCredentialSuffixes) {
      const size_t n = std::strlen(suffix);
      if (f.key.size() > n && f.key.compare(f.key.size() - n, n, suffix) == 0) isCredential = true;
    }
    if (isCredential) continue;
    bool found = false;
    std::string oldValue = old->Get("REDIRECT", f.key, "", found);
    std::string newValue = f.value;
    utils::StringUtils::Trim(oldValue);
    utils::StringUtils::Trim(newValue);
    if (found && oldValue == newValue) continue;
    // A new or changed address: the old server's credentials stay behind.
    for (const char* suffix : kCredentialSuffixes) {
      const std::string credential = f.key + suffix;
      if (!userHas(credential) && !old->Get("REDIRECT", credential, "").empty())
        merged->Put("REDIRECT", credential, "");
    }
  }

  bool oldHasLibDir = false;
  const std::string oldLibDir = old->Get("MAIN", "LIBDIR", "", oldHasLibDir);
  bool newHasLibDir = false;
  merged->Get("MAIN", "LIBDIR", "", newHasLibDir);
  if (oldHasLibDir || newHasLibDir) merged->Put("MAIN", "LIBDIR", oldLibDir);

  for (const char* key : {"SYSPATH", "WORKDIR", "DATAPATH"}) {
    const std::string oldValue = old->Get("MAIN", key, "-");
    const std::string newValue = merged->Get("MAIN", key, "-");
    if (oldValue != "-" && (newValue == "-" || !utils::PathUtil::DirectoryExists(newValue)))
      merged->Put("MAIN", key, oldValue);
  }

  context->maxCycle =
      utils::TextUtil::Int32ParseExact(merged->Get("MAIN", "MAXCYCLE", "").c_str(), app::kMaxCycleDefault);
  context->guidOption = utils::TextUtil::Int32ParseExact(merged->Get("MAIN", "GUID_OPTION", "").c_str(), 0);
}

// ===========================================================================
// Workers of the ini functions

namespace {

char* KavroServerIni(app::KavroAppContext* context, const std::string& section, const std::string& key,
                     const std::string& def) {
  if (!context->mainIni) return Copy("");
  return Copy(context->mainIni->Get(section, key, def));
}

void KavroServerIniPut(app::KavroAppContext* context, const std::string& section, const std::string& key,
                       const std::string& value) {
  if (context->mainIni) context->mainIni->Put(section, key, value);
  std::string upperSection = section;
  std::string upperKey = key;
  utils::StringUtils::ToUpper(upperSection);
  utils::StringUtils::ToUpper(upperKey);
  if (StartsWith(upperSection, "MAIN") &&
      (StartsWith(upperKey, "DATAPATH") || StartsWith(upperKey, "DEPOSITPRIORITY") ||
       StartsWith(upperKey, "DEPOSITPATH") || StartsWith(upperKey, "FORMAT_CASHABLE")))
    UpdateOptions(context);
}

char* KavroFlattenIni(const char* path) {
  kavro_01::TStringList lines;
  lines.LoadFromFile(path);
  if (lines.GetCount() > 0)
    backup::PreCompileIniFile_New(utils::PathUtil::GetDirectoryName(path) + "/", &lines);
  std::string text;
  for (int i = 0; i < lines.GetCount(); ++i) {
    if (i > 0) text += "\r\n";
    if (const char* line = lines.Get(i)) text += line;
  }
  return Copy(text);
}

kavro64_ini_ctx* LoadKavroIni(const char* path) {
  if (!utils::PathUtil::IsFile(path)) return nullptr;
  auto* payload = new (std::nothrow) kavro64_ini_ctx();
  if (!payload) return nullptr;
  // Rooted, so that the file read is the one tested above whatever the
  // directory a relative name would be taken against.
  const std::string full = utils::PathUtil::GetFullPath(path);
  payload->ini = IniFile::ParseFile(utils::PathUtil::GetDirectoryName(full), full);
  return payload;
}

// Every save of an ini file, in every process, waits for this one mutex.
constexpr const char* kIniSaveMutex = "KAVRO64_MUTEX";

int SaveKavroIni(kavro64_ini_ctx* payload, int seconds) {
  if (!payload || !payload->ini) return kNotApplicable;
  utils::NamedMutexGuard guard;
  const int wait = seconds < 1 ? 1 : (seconds > 300 ? 300 : seconds);
  if (!guard.Acquire(kIniSaveMutex, wait)) return kDbLocked;
  return payload->ini->Save() ? 0 : -1;
}

}  // namespace

void FreeKavroIni(kavro64_ini_ctx* payload) { delete payload; }

// ===========================================================================
// PHP functions

PHP_FUNCTION(kavro_load_user_ini) {
  zval* zctx;
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zctx, &path, &length) == FAILURE) RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  SetOptions(app->context, path);
}

PHP_FUNCTION(kavro_merge_user_ini) {
  zval* zctx;
  char* text;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zctx, &text, &length) == FAILURE) RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  MergeUserIni(app->context, text, length);
}

PHP_FUNCTION(kavro_server_ini) {
  zval* zctx;
  zend_string *section, *key, *def;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rSSS", &zctx, &section, &key, &def) == FAILURE) RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  ReturnCopy(KavroServerIni(app->context, ZSTR_VAL(section), ZSTR_VAL(key), std::string(ZSTR_VAL(def), ZSTR_LEN(def))),
             return_value);
}

PHP_FUNCTION(kavro_server_ini_put) {
  zval* zctx;
  zend_string *section, *key, *value;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rSSS", &zctx, &section, &key, &value) == FAILURE) RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  KavroServerIniPut(app->context, ZSTR_VAL(section), ZSTR_VAL(key), std::string(ZSTR_VAL(value), ZSTR_LEN(value)));
}

PHP_FUNCTION(kavro_flatten_ini) {
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "p", &path, &length) == FAILURE) RETURN_THROWS();
  ReturnCopy(KavroFlattenIni(path), return_value);
}

PHP_FUNCTION(kavro_ini_load) {
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "p", &path, &length) == FAILURE) RETURN_THROWS();
  kavro64_ini_ctx* payload = LoadKavroIni(path);
  if (!payload) {
    php_error_docref(nullptr, E_WARNING, "Could not load Kavro64 ini file: %s", path);
    RETURN_FALSE;
  }
  RETURN_RES(zend_register_resource(payload, le_kavro64_ini));
}

PHP_FUNCTION(kavro_ini_close) {
  zval* zctx;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zctx) == FAILURE) RETURN_THROWS();
  if (!FetchIni(zctx)) RETURN_THROWS();
  zend_list_close(Z_RES_P(zctx));
}

PHP_FUNCTION(kavro_ini_save) {
  zval* zctx;
  zend_long seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zctx, &seconds) == FAILURE) RETURN_THROWS();
  kavro64_ini_ctx* payload = FetchIni(zctx);
  if (!payload) RETURN_THROWS();
  RETURN_LONG(SaveKavroIni(payload, EngineSpan(seconds)));
}

PHP_FUNCTION(kavro_ini_get) {
  zval* zctx;
  zend_string *section, *key, *def;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rSSS", &zctx, &section, &key, &def) == FAILURE) RETURN_THROWS();
  kavro64_ini_ctx* payload = FetchIni(zctx);
  if (!payload) RETURN_THROWS();
  const std::string fallback(ZSTR_VAL(def), ZSTR_LEN(def));
  ReturnCopy(Copy(payload->ini ? payload->ini->Get(ZSTR_VAL(section), ZSTR_VAL(key), fallback) : fallback),
             return_value);
}

PHP_FUNCTION(kavro_ini_put) {
  zval* zctx;
  zend_string *section, *key, *value;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rSSS", &zctx, &section, &key, &value) == FAILURE) RETURN_THROWS();
  kavro64_ini_ctx* payload = FetchIni(zctx);
  if (!payload) RETURN_THROWS();
  if (payload->ini) payload->ini->Put(ZSTR_VAL(section), ZSTR_VAL(key), std::string(ZSTR_VAL(value), ZSTR_LEN(value)));
}
