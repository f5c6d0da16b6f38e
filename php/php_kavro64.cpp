// Module entry, resource types, and the application, database, record,
// field, term, posting and cross-reference functions of the extension.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <type_traits>

#include "php_kavro64_shared.h"

#include "KavroCurl.h"
#include "WebKavroKeyEncoder.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "inv_format.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "open_db.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "procedures.h"
#include "space.h"
#include "maintenance.h"
#include "record_index.h"
#include "unifor_install.h"
#include "pdf_utils.h"
#include "Xpft.h"

#if PHP_VERSION_ID >= 80000
#include "kavro64_arginfo.h"
#else
#include "kavro64_legacy_arginfo.h"
#endif

using kavro_01::TKavroSpace;

static_assert(kTermBufferSize >= kavro_01::kInvTermBufSize, "room for every term the engine writes back");

namespace {

// The database behind a space, the same for every space and path that
// reaches its master file.
std::string DatabaseIdentity(const TKavroSpace* space) {
  const std::string base = space->mstPath ? space->mstPath : "";
  struct stat st {};
  if (stat((base + ".mst").c_str(), &st) == 0)
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return base;
}

// A change refused with -300 while the database's lock word is set: the lock
// stays until someone unlocks it, also when the process that set it was
// killed. Whether a procedure still runs under it cannot be told from here,
// and unlocking under a running one breaks its work, so the warning says
// both and names the way to clear a left lock. It is given once per process
// and database, so that a script polling a locked database does not fill
// its log. (-300 for a busy named mutex or a stop request leaves the word
// clear and warns nothing.)
int WarnIfDbLocked(kavro64_sp_ctx* sp, int rc) {
  if (rc != kDbLocked || kavro64_bailout_pending || !sp || !sp->space ||
      kavro_32::KavroIsDBLocked(sp->space) != kDbLocked)
    return rc;
  static std::set<std::string> warned;
  if (warned.insert(DatabaseIdentity(sp->space)).second)
    php_error_docref(nullptr, E_WARNING,
                     "The database is locked by a running procedure (or KavroLockDBTime), or by a lock word "
                     "left by one that ended; only when nothing runs on the database, KavroUnLockDBTime clears "
                     "a left lock");
  return rc;
}

// ---------------------------------------------------------------------------
// Resource destructors. None of them touches another resource.

void kavro64_app_close(zend_resource* rsrc) {
  auto* payload = static_cast<kavro64_app_ctx*>(rsrc->ptr);
  if (!payload) return;
  FreeCallbacks(payload->callbacks);
  app::kavro_app_close(payload->context);
  delete payload;
  rsrc->ptr = nullptr;
}

void kavro64_space_close(zend_resource* rsrc) {
  auto* payload = static_cast<kavro64_sp_ctx*>(rsrc->ptr);
  if (!payload) return;
  // A companion space is closed by its parent's Kavroclose.
  if (payload->companion == 0) kavro_32::Kavroclose(payload->space);
  delete payload;
  rsrc->ptr = nullptr;
}

void kavro64_ini_close(zend_resource* rsrc) {
  auto* payload = static_cast<kavro64_ini_ctx*>(rsrc->ptr);
  if (!payload) return;
  FreeKavroIni(payload);
  rsrc->ptr = nullptr;
}

// ---------------------------------------------------------------------------
// php.ini: the digit table of web keys is a key of the installation.

ZEND_INI_MH(OnUpdateWebKeyDigits) {
  (void)entry;
  (void)mh_arg1;
  (void)mh_arg2;
  (void)mh_arg3;
  (void)stage;
  if (!new_value || ZSTR_LEN(new_value) == 0) {
    utils::WebKavroKeyEncoder::ResetDigitTable();
    return SUCCESS;
  }
  return utils::WebKavroKeyEncoder::SetDigitTable(std::string_view(ZSTR_VAL(new_value), ZSTR_LEN(new_value)))
             ? SUCCESS
             : FAILURE;
}

// The table is a key: the information page says whether one is set, never
// which ("default" for the built-in table).
ZEND_INI_DISP(DisplayWebKeyDigits) {
  const zend_string* value = type == ZEND_INI_DISPLAY_ORIG && ini_entry->modified ? ini_entry->orig_value
                                                                                   : ini_entry->value;
  const bool builtIn =
      !value || ZSTR_LEN(value) == 0 || std::string_view(ZSTR_VAL(value), ZSTR_LEN(value)) ==
                                            utils::WebKavroKeyEncoder::kDefaultDigitTable;
  php_printf("%s", builtIn ? "default" : "set");
}

// A CA file that HTTPS and mail trust besides the system store; the
// certificates of servers are always verified.
ZEND_INI_MH(OnUpdateCurlCaInfo) {
  (void)entry;
  (void)mh_arg1;
  (void)mh_arg2;
  (void)mh_arg3;
  (void)stage;
  utils::SetCurlCaFile(new_value ? std::string_view(ZSTR_VAL(new_value), ZSTR_LEN(new_value)) : std::string_view());
  return SUCCESS;
}

// Not given, the digit table is empty: the built-in table.
PHP_INI_BEGIN()
ZEND_INI_ENTRY3_EX("kavro64.webkey_digits", "", PHP_INI_SYSTEM, OnUpdateWebKeyDigits, nullptr, nullptr, nullptr,
                   DisplayWebKeyDigits)
ZEND_INI_ENTRY("kavro64.curl_cainfo", "", PHP_INI_SYSTEM, OnUpdateCurlCaInfo)
PHP_INI_END()

}  // namespace

// ===========================================================================
// Module entry

PHP_MINIT_FUNCTION(kavro64) {
  (void)type;
  REGISTER_INI_ENTRIES();
  // Record writes with index update reach the indexing library through the
  // engine's services; every application context made from now on gets them.
  recif::InstallIndexServices();
  // Formats prepared while XPFT is on reach the XPFT runtime through them
  // too, and the ranked search's format scan reaches the formatter.
  xpft::InstallRuntimeServices();
  fmt_64::InstallFormatServices();
  // Formats reach other databases, servers and counters through the
  // members of the UNIFOR services.
  fmt_64::unifor::InstallUniforServices();
  // The maintenance library's full-text diagnostics count PDF pages.
  pdfutils::InstallPdfServices();
  InstallWarningService();
  le_kavro64_app = zend_register_list_destructors_ex(kavro64_app_close, nullptr, "kavro64_app", module_number);
  le_kavro64_sp = zend_register_list_destructors_ex(kavro64_space_close, nullptr, "kavro64_sp", module_number);
  le_kavro64_ini = zend_register_list_destructors_ex(kavro64_ini_close, nullptr, "kavro64_ini", module_number);
  RegisterPdfResources(module_number);
  return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(kavro64) {
  (void)type;
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

// A stop requested by a signal ends the operation it interrupted; it must
// not stop every request that the same long-lived worker serves later.
PHP_RINIT_FUNCTION(kavro64) {
  (void)type;
  (void)module_number;
  app::StopProcess = 0;
  kavro64_bailout_pending = false;
  return SUCCESS;
}

PHP_MINFO_FUNCTION(kavro64) {
  (void)zend_module;
  php_info_print_table_start();
  php_info_print_table_header(2, "PHP kavro64", "enabled");
  php_info_print_table_end();
  DISPLAY_INI_ENTRIES();
}

zend_module_entry kavro64_module_entry = {
    STANDARD_MODULE_HEADER,
    PHP_KAVRO64_EXTNAME,
    ext_functions,
    PHP_MINIT(kavro64),
    PHP_MSHUTDOWN(kavro64),
    PHP_RINIT(kavro64),
    nullptr,
    PHP_MINFO(kavro64),
    PHP_KAVRO64_VERSION,
    STANDARD_MODULE_PROPERTIES};

extern "C" {
ZEND_GET_MODULE(kavro64)
}

// ===========================================================================
// Application context

PHP_FUNCTION(KavroAppInit) {
  char* inipath;
  size_t length;
  zval* callbacks = nullptr;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "p|a", &inipath, &length, &callbacks) == FAILURE) RETURN_THROWS();

  app::KavroAppContext* context = app::kavro_app_init();
  if (!context) {
    php_error_docref(nullptr, E_WARNING, "Could not initialize a new Kavro64 app context");
    RETURN_FALSE;
  }
  SetOptions(context, inipath);
  if (!context->mainIni) {
    app::kavro_app_close(context);
    php_error_docref(nullptr, E_WARNING, "Ini file not found: %s", inipath);
    RETURN_FALSE;
  }
  auto* payload = new (std::nothrow) kavro64_app_ctx();
  if (!payload) {
    app::kavro_app_close(context);
    php_error_docref(nullptr, E_WARNING, "malloc error %d", static_cast<int>(sizeof(kavro64_app_ctx)));
    RETURN_FALSE;
  }
  payload->context = context;
  if (callbacks) payload->callbacks = InitCallbacks(callbacks);
  payload->res = zend_register_resource(payload, le_kavro64_app);
  RETURN_RES(payload->res);
}

PHP_FUNCTION(KavroAppClose) {
  zval* zctx;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zctx) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  // Closed only when the argument and the variable it came from are its
  // only holders: an open space holds one more reference.
  if (app->busy == 0 && GC_REFCOUNT(Z_RES_P(zctx)) == 2) zend_list_close(Z_RES_P(zctx));
}

PHP_FUNCTION(kavro_init_DepositPath) {
  zval* zctx;
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rp", &zctx, &path, &length) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  fmt_64::kavro_init_DepositPath(app->context, path);
}

PHP_FUNCTION(kavro_init_DataPath) {
  zval* zctx;
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rp", &zctx, &path, &length) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  fmt_64::kavro_init_DataPath(app->context, path);
}

PHP_FUNCTION(kavro_init_ExecDir) {
  zval* zctx;
  char* path;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rp", &zctx, &path, &length) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  fmt_64::kavro_init_ExecDir(app->context, path);
}

PHP_FUNCTION(kavro_enable_xpft) {
  zval* zctx;
  zend_bool enabled;
  zend_long mode = 2;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rb|l", &zctx, &enabled, &mode) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  // A mode above 2 is 2; one below the int range is refused.
  int m = 2;
  if (mode <= 2 && !IntArg(mode, "mode", m)) return;
  fmt_64::kavro_enable_xpft(app->context, enabled, m);
}

PHP_FUNCTION(kavro_enable_xpft_update) {
  zval* zctx;
  zend_bool enabled;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rb", &zctx, &enabled) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  fmt_64::kavro_enable_xpft_update(app->context, enabled);
}

PHP_FUNCTION(kavro_use_search_cache) {
  zval* zctx;
  zend_bool enabled;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rb", &zctx, &enabled) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  app->context->useSearchCache = enabled;
}

PHP_FUNCTION(kavro_use_search_compat2017) {
  zval* zctx;
  zend_bool enabled;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rb", &zctx, &enabled) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  app->context->searchCompat2017 = enabled;
}

PHP_FUNCTION(KavroAppGetOptions) {
  zval* zctx;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zctx) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  const app::KavroAppContext* c = app->context;
  array_init(return_value);
  add_assoc_long(return_value, "xpft_enabled", c->xpftEnabled ? 1 : 0);
  add_assoc_long(return_value, "xpft_update_enabled", c->xpftUpdate ? 1 : 0);
  add_assoc_long(return_value, "record_cache_opt", c->xpftCacheMode);
  add_assoc_long(return_value, "guid_opt", c->guidOption);
  add_assoc_long(return_value, "search_cache", c->useSearchCache ? 1 : 0);
  add_assoc_long(return_value, "search_compat2017", c->searchCompat2017 ? 1 : 0);
  add_assoc_long(return_value, "pft_loop_max", c->maxCycle);
}

PHP_FUNCTION(KavroDLLVersion) {
  (void)execute_data;
  RETURN_STRING("2017/2018 php");
}

// ===========================================================================
// Database spaces

namespace {

// The database of `name` opened in the application: parameter file (a
// script needs one), master file with five shelves, inverted file and the
// index-update context (the companion's terms come from its page records'
// link lines). Null when it cannot be opened or the name could leave the
// data folder; backup::LastOpenFailure then says why.
TKavroSpace* Initspace(app::KavroAppContext* context, const std::string& requested) {
  int rc = kOk;
  const kavro_32::DbFolders folders{fmt_64::GetExecDir(context), fmt_64::GetDataPath(context)};
  return kavro_32::OpenDbByName(context, requested, folders, kavro_32::OpenDbOptions{}, rc);
}

zend_resource* RegisterSpace(kavro64_sp_ctx* payload) {
  payload->res = zend_register_resource(payload, le_kavro64_sp);
  return payload->res;
}

}  // namespace

PHP_FUNCTION(KavroInit) {
  zval* zctx;
  char* name;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zctx, &name, &length) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_APP(zctx, app);
  // A name with a NUL byte would name a different database than the script
  // asked for; it is refused like any other unusable name.
  backup::ClearOpenFailure();
  TKavroSpace* space = std::strlen(name) == length
                           ? Guard([&] { return Initspace(app->context, std::string(name, length)); }, nullptr)
                           : nullptr;
  if (!space) {
    // What the open looked for and why it failed, when a file of the
    // database made it fail: a missing database and a wrong data folder
    // read differently.
    const backup::OpenFailure& why = backup::LastOpenFailure();
    if (why.reason.empty())
      php_error_docref(nullptr, E_WARNING, "Could not initialize a new Kavro64 space: %s", name);
    else
      php_error_docref(nullptr, E_WARNING, "Could not initialize a new Kavro64 space: %s (%s: %s%s)", name,
                       why.reason.c_str(), why.path.c_str(), backup::OpenFailureSource(why).c_str());
    RETURN_FALSE;
  }
  auto* payload = new (std::nothrow) kavro64_sp_ctx();
  if (!payload) {
    kavro_32::Kavroclose(space);
    php_error_docref(nullptr, E_WARNING, "malloc error %d", static_cast<int>(sizeof(kavro64_sp_ctx)));
    RETURN_FALSE;
  }
  payload->space = space;
  payload->app = app;
  GC_ADDREF(app->res);
  RETURN_RES(RegisterSpace(payload));
}

PHP_FUNCTION(kavro_ft_space) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  // While a hook points the payload at another space, that space is not the
  // script's to hand out.
  TKavroSpace* ft = sp->swapped == 0 && sp->space && sp->space->isPlus ? sp->space->ftSpace : nullptr;
  if (!ft) {
    php_error_docref(nullptr, E_WARNING, "Could not get reference to full text Kavro64 space");
    RETURN_FALSE;
  }
  auto* payload = new (std::nothrow) kavro64_sp_ctx();
  if (!payload) {
    php_error_docref(nullptr, E_WARNING, "malloc error %d", static_cast<int>(sizeof(kavro64_sp_ctx)));
    RETURN_FALSE;
  }
  payload->space = ft;
  payload->app = sp->app;
  payload->companion = 1;
  payload->parent = sp;
  GC_ADDREF(sp->app->res);
  GC_ADDREF(sp->res);
  RETURN_RES(RegisterSpace(payload));
}

PHP_FUNCTION(kavro_is2018plus) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  RETURN_BOOL(sp->space && sp->space->isPlus);
}

PHP_FUNCTION(KavroClose) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  // A space that a running call still uses (the caller of a hook) stays open.
  if (sp->busy > 0) return;
  zend_resource* appRes = sp->app->res;
  if (sp->companion && sp->parent) {
    zend_resource* parentRes = sp->parent->res;
    zend_list_close(Z_RES_P(zsp));
    zend_list_delete(parentRes);
    zend_list_delete(appRes);
    return;
  }
  if (GC_REFCOUNT(Z_RES_P(zsp)) != 2) return;
  zend_list_close(Z_RES_P(zsp));
  zend_list_delete(appRes);
}

PHP_FUNCTION(KavroDbName) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  char* name = xpft::Kavro_DbName(sp->space);
  if (!name) RETURN_FALSE;
  RETVAL_STRING(name);
  std::free(name);
}

// ===========================================================================
// Records, fields and status

PHP_FUNCTION(KavroRecord) {
  zval* zsp;
  zend_long shelf, mfn;
  zend_bool skip = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll|b", &zsp, &shelf, &mfn, &skip) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, m = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(return_value,
               HookedCall(
                   sp, [&](kavro64_callbacks* table) { return KavroRecord_WithCallback(sp->space, zsp, s, m, table); },
                   [&] { return kavro_32::KavroRecord_base(sp->space, s, m, skip, false); }));
}

PHP_FUNCTION(KavroRecordBack) {
  zval* zsp;
  zend_long shelf, mfn, steps;
  zend_bool skip = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlll|b", &zsp, &shelf, &mfn, &steps, &skip) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, m = 0, n = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  if (!IntArg(steps, "steps", n)) RETURN_LONG(kNoOlderVersion);
  ReturnHooked(return_value,
               HookedCall(
                   sp,
                   [&](kavro64_callbacks* table) {
                     return KavroRecordBack_WithCallback(sp->space, zsp, s, m, n, table);
                   },
                   [&] { return kavro_32::KavroRecordBack_base(sp->space, s, m, n, skip, false); }));
}

PHP_FUNCTION(KavroReadVersion) {
  zval* zsp;
  zend_long mfn;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &mfn) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int m = 0;
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(return_value,
               HookedCall(
                   sp, [&](kavro64_callbacks* table) { return KavroReadVersion_WithCallback(sp->space, zsp, m, table); },
                   [&] { return kavro_32::KavroReadVersion_base(sp->space, m, false); }));
}

PHP_FUNCTION(KavroGetGuid) {
  zval* zsp;
  zend_long shelf;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &shelf) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_FALSE;
  const char* guid = kavro_32::KavroGetGuid(sp->space, s);
  if (!guid) RETURN_FALSE;
  RETURN_STRING(guid);
}

PHP_FUNCTION(KavroSetGuid) {
  zval* zsp;
  zend_long shelf;
  char* guid;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rls", &zsp, &shelf, &guid, &length) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  char copy[40] = {};
  std::memcpy(copy, guid, length < 39 ? length : 39);
  if (!kavro_32::KavroIsGuid(copy)) {
    php_error_docref(nullptr, E_WARNING, "specified value is not GUID %s", copy);
    RETURN_FALSE;
  }
  RETURN_LONG(Guard([&] { return kavro_32::KavroSetGuid(sp->space, s, copy); }));
}

// Functions of (sp, shelf) or (sp, mfn) that return the engine's int;
// `refused` is the answer to an argument out of the int range.
#define KAVRO64_INT_FUNCTION(php_name, engine_function, arg_name, refused)                      \
  PHP_FUNCTION(php_name) {                                                                   \
    zval* zsp;                                                                               \
    zend_long arg;                                                                           \
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &arg) == FAILURE) RETURN_THROWS(); \
    KAVRO64_FETCH_SPACE(zsp, sp);                                                            \
    int value = 0;                                                                           \
    if (!IntArg(arg, arg_name, value)) RETURN_LONG(refused);                                 \
    RETURN_LONG(Guard([&] { return engine_function(sp->space, value); }));                   \
  }

// Status changes of the shelf record: no result.
#define KAVRO64_SHELF_CHANGE(php_name, engine_function)                                      \
  PHP_FUNCTION(php_name) {                                                                   \
    zval* zsp;                                                                               \
    zend_long shelf;                                                                         \
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &shelf) == FAILURE) RETURN_THROWS(); \
    KAVRO64_FETCH_SPACE(zsp, sp);                                                            \
    int s = 0;                                                                               \
    if (IntArg(shelf, "shelf", s)) engine_function(sp->space, s);                            \
  }

// Where the engine answers a bad shelf with 0 (no record, no fields), a
// shelf out of range gets the same answer; whether a record is actualised
// in full text is never answered "yes" for one.
KAVRO64_INT_FUNCTION(KavroIsDeleted, kavro_32::KavroIsDeleted, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroIsLocked, kavro_32::KavroIsLocked, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroIsRealyLocked, kavro_32::KavroIsRealyLocked, "mfn", kMfnOutOfRange)
KAVRO64_INT_FUNCTION(KavroIsActualized, kavro_32::KavroIsActualized, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroIsActualizedFT, kavro_32::KavroIsActualizedFT, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroIsRealyActualized, kavro_32::KavroIsRealyActualized, "mfn", kMfnOutOfRange)
KAVRO64_INT_FUNCTION(KavroNFields, kavro_32::Kavronfields, "shelf", 0)
KAVRO64_INT_FUNCTION(KavroFldEmpty, kavro_32::Kavrofldempty, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroNewRec, kavro_32::Kavronewrec, "shelf", kBadShelf)
KAVRO64_INT_FUNCTION(KavroMfn, kavro_32::Kavromfn, "shelf", 0)
KAVRO64_INT_FUNCTION(KavroVersion, kavro_32::Kavroversion, "shelf", 0)

KAVRO64_SHELF_CHANGE(KavroRecDel, kavro_32::Kavrorecdel)
KAVRO64_SHELF_CHANGE(KavroRecUndelete, kavro_32::Kavrorecundelete)
KAVRO64_SHELF_CHANGE(KavroRecLock, kavro_32::Kavroreclock)
KAVRO64_SHELF_CHANGE(KavroRecUnlock, kavro_32::Kavrorecunlock)
KAVRO64_SHELF_CHANGE(KavroRecFTActualize, kavro_32::Kavrorecftactualize)
KAVRO64_SHELF_CHANGE(KavroRecFTUnactualize, kavro_32::Kavrorecftunactualize)
KAVRO64_SHELF_CHANGE(KavroRecUnactualize, kavro_32::Kavrorecunactualize)

PHP_FUNCTION(KavroIsDBLocked) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  RETURN_LONG(Guard([&] { return kavro_32::KavroIsDBLocked(sp->space); }));
}

PHP_FUNCTION(KavroMaxMfn) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  RETURN_LONG(Guard([&] { return kavro_32::Kavromaxmfn(sp->space); }));
}

PHP_FUNCTION(KavroRecStatus) {
  zval* zsp;
  zend_long shelf, option;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &shelf, &option) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  // 0 is the answer for a shelf the space lacks and for an unknown option.
  int s = 0, o = 0;
  if (!IntArg(shelf, "shelf", s) || !IntArg(option, "option", o)) RETURN_LONG(0);
  RETURN_LONG(kavro_32::Kavrorecstatus(sp->space, s, o));
}

PHP_FUNCTION(KavroFieldN) {
  zval* zsp;
  zend_long shelf, tag, occ;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlll", &zsp, &shelf, &tag, &occ) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, t = 0, k = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(tag, "tag", t) || !IntArg(occ, "occ", k)) RETURN_LONG(0);  // no such occurrence
  RETURN_LONG(kavro_32::Kavrofieldn(sp->space, s, t, k));
}

PHP_FUNCTION(KavroField) {
  zval* zsp;
  zend_long shelf, nf;
  char* subfields = nullptr;
  size_t length = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll|s", &zsp, &shelf, &nf, &subfields, &length) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  // The empty text, as for a field the record lacks.
  int s = 0, n = 0;
  if (!IntArg(shelf, "shelf", s) || !IntArg(nf, "nf", n)) RETURN_EMPTY_STRING();
  const char* text = kavro_32::Kavrofield(sp->space, s, n, subfields);
  RETURN_STRING(text ? text : "");
}

namespace {

// A field needs a tag from 1 up: the engine would add nothing for another
// one and still answer 0, losing the value without a word.
bool TagRefused(int tag) {
  if (tag >= 1) return false;
  php_error_docref(nullptr, E_WARNING, "Field tag %d is not a tag (1 or more): nothing was added", tag);
  return true;
}

// A value is stored whole, a NUL byte in it too (stored records, and the
// readers of other writers, may hold one), but every read of the field
// ends at the NUL: the script hears of it once, at the call that gave it.
void WarnNulByte(const char* value, size_t length) {
  const void* nul = std::memchr(value, '\0', length);
  if (nul == nullptr) return;
  const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - value);
  php_error_docref(nullptr, E_WARNING,
                   "Value holds a NUL byte (byte %zu of %zu): it is stored whole, but KavroField, the formats and "
                   "the index read the field only up to it, and an ISO export writes it as '?'",
                   at + 1, length);
}

}  // namespace

PHP_FUNCTION(KavroFldAdd) {
  zval* zsp;
  zend_long shelf, tag, nf;
  char* field;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rllls", &zsp, &shelf, &tag, &nf, &field, &length) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, t = 0, n = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(tag, "tag", t) || TagRefused(t) || !IntArg(nf, "nf", n)) RETURN_LONG(kEmptyField);
  const int rc = Guard([&] {
    const std::string value = ToEngineText(field, length);
    return kavro_32::Kavrofldadd(sp->space, s, t, n, value.data(), static_cast<int>(value.size()));
  });
  if (rc == kOk) WarnNulByte(field, length);
  RETURN_LONG(rc);
}

PHP_FUNCTION(KavroFldAddEmpty) {
  zval* zsp;
  zend_long shelf, tag, nf;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlll", &zsp, &shelf, &tag, &nf) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, t = 0, n = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(tag, "tag", t) || TagRefused(t) || !IntArg(nf, "nf", n)) RETURN_LONG(kEmptyField);
  RETURN_LONG(Guard([&] { return Kavrofldaddempty(sp->space, s, t, n); }));
}

PHP_FUNCTION(KavroFldRep) {
  zval* zsp;
  zend_long shelf, nf;
  char* field;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlls", &zsp, &shelf, &nf, &field, &length) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, n = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(nf, "nf", n)) RETURN_LONG(kEmptyField);
  const int rc = Guard([&] {
    const std::string value = ToEngineText(field, length);
    return kavro_32::Kavrofldrep(sp->space, s, n, value.data(), static_cast<int>(value.size()));
  });
  if (rc == kOk) WarnNulByte(field, length);
  RETURN_LONG(rc);
}

PHP_FUNCTION(KavroNocc) {
  zval* zsp;
  zend_long shelf, tag;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &shelf, &tag) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, t = 0;
  if (!IntArg(shelf, "shelf", s) || !IntArg(tag, "tag", t)) RETURN_LONG(0);
  RETURN_LONG(kavro_32::Kavronocc(sp->space, s, t));
}

PHP_FUNCTION(KavroFldTag) {
  zval* zsp;
  zend_long shelf, nf;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &shelf, &nf) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, n = 0;
  if (!IntArg(shelf, "shelf", s) || !IntArg(nf, "nf", n)) RETURN_LONG(0);
  RETURN_LONG(kavro_32::Kavrofldtag(sp->space, s, n));
}

PHP_FUNCTION(KavroChangeMfn) {
  zval* zsp;
  zend_long shelf, mfn;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &shelf, &mfn) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, m = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(mfn, "newmfn", m)) RETURN_LONG(kMfnOutOfRange);
  RETURN_LONG(kavro_32::Kavrochangemfn(sp->space, s, m));
}

PHP_FUNCTION(KavroChangeVersion) {
  zval* zsp;
  zend_long shelf, version;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &shelf, &version) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, v = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(version, "newversion", v)) RETURN_LONG(kNotApplicable);
  RETURN_LONG(kavro_32::Kavrochangeversion(sp->space, s, v));
}

PHP_FUNCTION(KavroRecHash) {
  zval* zsp;
  zend_long shelf;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &shelf) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_FALSE;
  std::string digest;
  try {
    kavro_server_proc::HashRecord(sp->space, s, digest);
  } catch (...) {
    digest.clear();
  }
  if (digest.empty()) RETURN_FALSE;
  RETVAL_STRINGL(digest.data(), digest.size());
}

// ===========================================================================
// Terms and postings

namespace {

enum class TermStep { Find, Next, Prev };

// The look-up of KavroFind. The text is tried first as it stands, cut to the
// longest key a dictionary holds, so that a 254- or 255-byte term stored by
// older writers is found by its whole text; only when that misses and the
// text is longer than any index term, by the cut the indexer gives its terms,
// so that the whole text of a long field finds the term it was indexed under.
// When both miss, the answer (and the position) is the one for the text.
int FindTerm(TKavroSpace* space, const char* term, size_t length, char* buffer) {
  const std::string text = ToEngineText(term, length);
  auto lookUp = [&](const std::string& key) {
    std::memset(buffer, 0, kTermBufferSize);
    std::memcpy(buffer, key.data(), std::min(key.size(), static_cast<size_t>(kavro_01::kInvMaxKeyLen)));
    return kavro_32::Kavrofind_base(space, buffer, false);
  };
  const int rc = lookUp(text);
  if (rc == kOk || text.size() <= static_cast<size_t>(backup::kMaxTermBytes)) return rc;
  std::string cut = text;
  backup::CutTerm(cut);  // empty when the text is not valid UTF-8
  if (cut.empty()) return rc;
  if (lookUp(cut) == kOk) return kOk;
  return lookUp(text);
}

void TermFunction(INTERNAL_FUNCTION_PARAMETERS, TermStep step) {
  zval* zsp;
  zval* zterm;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rz", &zsp, &zterm) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  zval* current = zterm;
  ZVAL_DEREF(current);
  zend_string* text = zval_get_string(current);
  char buffer[kTermBufferSize] = {};
  const int rc = HookedCall(
      sp,
      [&](kavro64_callbacks* table) {
        const auto hooked = step == TermStep::Find   ? KavroFind_WithCallback
                            : step == TermStep::Next ? KavroNxtTerm_WithCallback
                                                     : KavroPrevTerm_WithCallback;
        return hooked(sp->space, zsp, ZSTR_VAL(text), ZSTR_LEN(text), buffer, kTermTextMax, table);
      },
      [&] {
        if (step == TermStep::Find) return FindTerm(sp->space, ZSTR_VAL(text), ZSTR_LEN(text), buffer);
        FillTermBuffer(ZSTR_VAL(text), ZSTR_LEN(text), buffer, kTermTextMax);
        return step == TermStep::Next ? kavro_32::Kavronxtterm_base(sp->space, buffer, false)
                                      : kavro_32::Kavroprevterm_base(sp->space, buffer, false);
      },
      kInvertedFileError);
  zend_string_release(text);
  buffer[kTermBufferSize - 1] = '\0';
  ZEND_TRY_ASSIGN_REF_STRING(zterm, buffer);
  WarnIfIndexBusy(rc);
  ReturnHooked(return_value, rc);
}

// A posting step answers -401 at the end of the list and on damage alike;
// damage says so, as a search that meets it does, so that a walk cut short
// never passes for a shorter list. The step is watched for the faults it
// notes (terms.h): the end of a list notes none.
void WarnIfListDamaged(int rc, int fault) {
  if (rc == kInvertedFileError && fault == kInvertedFileError && !kavro64_bailout_pending)
    php_error_docref(nullptr, E_WARNING, "Posting walk failed (code %d): the term's list of postings is damaged", rc);
}

}  // namespace

PHP_FUNCTION(KavroFind) { TermFunction(INTERNAL_FUNCTION_PARAM_PASSTHRU, TermStep::Find); }
PHP_FUNCTION(KavroNxtTerm) { TermFunction(INTERNAL_FUNCTION_PARAM_PASSTHRU, TermStep::Next); }
PHP_FUNCTION(KavroPrevTerm) { TermFunction(INTERNAL_FUNCTION_PARAM_PASSTHRU, TermStep::Prev); }

PHP_FUNCTION(KavroNPosts) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  ReturnHooked(return_value,
               HookedCall(
                   sp, [&](kavro64_callbacks* table) { return KavroNPosts_WithCallback(sp->space, zsp, table); },
                   [&] { return kavro_32::Kavronposts_base(sp->space, false); }, kInvertedFileError));
}

PHP_FUNCTION(KavroNxtPost) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int fault = 0;
  const int rc = HookedCall(
      sp,
      [&](kavro64_callbacks* table) {
        kavro_32::DictionaryFaultWatch watch(sp->space);
        const int step = KavroNxtPost_WithCallback(sp->space, zsp, table);
        fault = watch.Fault();
        return step;
      },
      [&] {
        kavro_32::DictionaryFaultWatch watch(sp->space);
        const int step = kavro_32::Kavronxtpost_base(sp->space, false);
        fault = watch.Fault();
        return step;
      },
      kInvertedFileError);
  WarnIfIndexBusy(rc);
  WarnIfListDamaged(rc, fault);
  ReturnHooked(return_value, rc);
}

PHP_FUNCTION(KavroPosting) {
  zval* zsp;
  zend_long opt;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &opt) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  // The part is a 16-bit number: 65537 reads part 1.
  const short part = static_cast<short>(static_cast<uint16_t>(opt));
  ReturnHooked(return_value,
               HookedCall(
                   sp, [&](kavro64_callbacks* table) { return KavroPosting_WithCallback(sp->space, zsp, part, table); },
                   [&] { return kavro_32::Kavroposting_base(sp->space, part, false); }, kInvertedFileError));
}

// ===========================================================================
// Operations under the database's named mutex

PHP_FUNCTION(KavroRecUpdateTime) {
  zval* zsp;
  zend_long shelf, seconds;
  zend_bool keepLock, updif;
  zval *resultUpdate, *resultUpdif;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlbblzz", &zsp, &shelf, &keepLock, &updif, &seconds, &resultUpdate,
                            &resultUpdif) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int writeResult = 0;
  int indexResult = 0;
  int s = 0;
  const int wait = EngineSpan(seconds);
  const int rc = !IntArg(shelf, "shelf", s)
                     ? kBadShelf
                     : HookedCall(
                           sp,
                           [&](kavro64_callbacks* table) {
                             return KavroRecUpdateTime_WithCallback(sp->space, zsp, s, keepLock, updif, wait,
                                                                    writeResult, indexResult, table);
                           },
                           [&] {
                             return kavro_32::KavroRecUpdateTime_base(sp->space, s, keepLock, updif, wait,
                                                                      writeResult, indexResult, false);
                           });
  // A write that did not happen says so in result_update as well: the
  // engine leaves it 0 when the mutex was not obtained in time or a stop
  // was requested, and a hook may fail without setting it. The index was
  // then not touched, and result_updif stays 0.
  if (rc != kOk && writeResult == kOk) writeResult = rc;
  ZEND_TRY_ASSIGN_REF_LONG(resultUpdate, writeResult);
  ZEND_TRY_ASSIGN_REF_LONG(resultUpdif, indexResult);
  ReturnHooked(return_value, WarnIfDbLocked(sp, rc));
}

PHP_FUNCTION(KavroRecIfUpdateTime) {
  zval* zsp;
  zend_long shelf, mfn, seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlll", &zsp, &shelf, &mfn, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, m = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  const int wait = EngineSpan(seconds);
  const int rc = HookedCall(
      sp,
      [&](kavro64_callbacks* table) {
        return KavroRecIfUpdateTime_WithCallback(sp->space, zsp, s, m, wait, table);
      },
      [&] { return kavro_32::KavroRecIfUpdateTime_base(sp->space, s, m, wait, false); });
  ReturnHooked(return_value, WarnIfDbLocked(sp, rc));
}

PHP_FUNCTION(KavroDBEmptyTime) {
  zval* zsp;
  zend_long seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  ReturnHooked(return_value, Guard([&] { return kavro_32::KavroDBEmptyTime(sp->space, EngineSpan(seconds)); }));
}

PHP_FUNCTION(KavroLockDBTime) {
  zval* zsp;
  zend_long seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  ReturnHooked(return_value,
               WarnIfDbLocked(sp, Guard([&] { return kavro_32::KavroLockDBTime(sp->space, EngineSpan(seconds)); })));
}

PHP_FUNCTION(KavroUnLockDBTime) {
  zval* zsp;
  zend_long seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rl", &zsp, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  ReturnHooked(return_value, Guard([&] { return kavro_32::KavroUnLockDBTime(sp->space, EngineSpan(seconds)); }));
}

PHP_FUNCTION(KavroRecLockTime) {
  zval* zsp;
  zend_long shelf, mfn, seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlll", &zsp, &shelf, &mfn, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int s = 0, m = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_LONG(kBadShelf);
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(
      return_value,
      WarnIfDbLocked(sp, Guard([&] { return kavro_32::KavroRecLockTime(sp->space, s, m, EngineSpan(seconds)); })));
}

PHP_FUNCTION(KavroRecUnLockTime) {
  zval* zsp;
  zend_long mfn, seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &mfn, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int m = 0;
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(
      return_value,
      WarnIfDbLocked(sp, Guard([&] { return kavro_32::KavroRecUnLockTime(sp->space, m, EngineSpan(seconds)); })));
}

PHP_FUNCTION(KavroRecUnactualTime) {
  zval* zsp;
  zend_long mfn, seconds;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rll", &zsp, &mfn, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int m = 0;
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(
      return_value,
      WarnIfDbLocked(sp, Guard([&] { return kavro_32::KavroRecUnactualTime(sp->space, m, EngineSpan(seconds)); })));
}

PHP_FUNCTION(KavroSetFullTextActualizedBitTime) {
  zval* zsp;
  zend_long mfn, seconds;
  zend_bool actualized;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlbl", &zsp, &mfn, &actualized, &seconds) == FAILURE) RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  int m = 0;
  if (!IntArg(mfn, "mfn", m)) RETURN_LONG(kMfnOutOfRange);
  ReturnHooked(return_value, Guard([&] {
                 return kavro_32::KavroSetFullTextActualizedBitTime(sp->space, m, actualized, EngineSpan(seconds));
               }));
}

// ===========================================================================
// Cross-reference information

PHP_FUNCTION(KavroXrfInfo) {
  zval* zsp;
  zend_bool wanted[5];
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rbbbbb", &zsp, &wanted[0], &wanted[1], &wanted[2], &wanted[3],
                            &wanted[4]) == FAILURE)
    RETURN_THROWS();
  KAVRO64_FETCH_SPACE(zsp, sp);
  static const char* const kKeys[5] = {"logdel", "physdel", "notact", "notactft", "locked"};
  int* lists[5] = {};
  Guard([&] {
    kavro_01::TIntList found[5];
    kavroa::kavroxrfinfo(sp->space, wanted[0] ? &found[0] : nullptr, wanted[1] ? &found[1] : nullptr,
                         wanted[2] ? &found[2] : nullptr, wanted[3] ? &found[3] : nullptr,
                         wanted[4] ? &found[4] : nullptr);
    for (int i = 0; i < 5; ++i) {
      if (!wanted[i]) continue;
      const int n = found[i].GetCount();
      lists[i] = static_cast<int*>(std::malloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
      if (!lists[i]) continue;
      lists[i][0] = n;
      for (int j = 0; j < n; ++j) lists[i][j + 1] = found[i].Get(j);
    }
    return 0;
  });
  array_init(return_value);
  for (int i = 0; i < 5; ++i) {
    if (!wanted[i]) continue;
    zval list;
    CountFirstListToZval(lists[i], &list);
    add_assoc_zval(return_value, kKeys[i], &list);
  }
}
