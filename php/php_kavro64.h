// The PHP extension "kavro64": module entry, resource payloads, the
// callback table, PHP hooks and the helpers shared by the module's sources.
//
// Every PHP function of the module parses its arguments, fetches its
// resources, calls one engine (or worker) function with C values and shapes
// the result; the work itself is done in the engine and its neighbours.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

extern "C" {
#include "php.h"
#include "ext/standard/info.h"
}

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
struct TKavroSpace;
class TIntList;
class TStringList;
}
namespace tokenizer {
struct SearchPlan;
}
namespace utils {
class IniFile;
}

#define PHP_KAVRO64_EXTNAME "kavro64"
#define PHP_KAVRO64_VERSION "1.0"

extern zend_module_entry kavro64_module_entry;
#define phpext_kavro64_ptr &kavro64_module_entry

// ---------------------------------------------------------------------------
// Resource types.
inline int le_kavro64_app;
inline int le_kavro64_sp;
inline int le_kavro64_ini;

constexpr const char* kAppResourceName = "Kavro64 app context";
constexpr const char* kSpaceResourceName = "Kavro64 space";
constexpr const char* kIniResourceName = "Kavro64 ini context";

// PDF documents ("mupdf_document"); registered at module start.
extern int le_mupdf_doc;
void RegisterPdfResources(int module_number);

// ---------------------------------------------------------------------------
// The callback table: PHP function names that a script registered for engine
// operations and for external functions of formats. Keys are upper-cased;
// an empty name means no function is registered for that key.
enum class CallbackSlot : int {
  UF = 0,
  UNIFOR,
  DAROVE,
  KAVROFIND,
  KAVRONXTTERM,
  KAVROPREVTERM,
  KAVRONPOSTS,
  KAVRONXTPOST,
  KAVROPOSTING,
  KAVROREADVERSION,
  KAVRORECORD,
  KAVRORECORDBACK,
  KAVRORECUPDATETIME,
  KAVRORECIFUPDATETIME,
};
constexpr int kCallbackSlots = 14;

struct kavro64_callbacks {
  std::string slots[kCallbackSlots];
  // Further external functions of formats, by upper-cased key; made on the
  // first key that is not one of the fixed ones.
  std::unique_ptr<std::unordered_map<std::string, std::string>> extra;

  const std::string& Name(CallbackSlot slot) const { return slots[static_cast<int>(slot)]; }
};

// Builds a table from a PHP array; null for a missing or non-array value or
// when memory fails. An empty array gives a table with every slot empty.
kavro64_callbacks* InitCallbacks(zval* array);
// Enters one pair; the key must already be upper-cased.
void AddCallback(kavro64_callbacks* table, const std::string& key, std::string_view name);
// Frees the table; null is ignored.
void FreeCallbacks(kavro64_callbacks* table);

// ---------------------------------------------------------------------------
// Resource payloads.
//
// Reference rules: a space resource holds one counted reference on its
// application's resource, a companion resource one on its application's and
// one on its parent space's; KavroClose gives them back. `busy` counts the
// module calls in flight that use the payload and may run PHP code (hooks):
// such a payload is never closed, so a hook can not free what its caller
// still uses.
struct kavro64_app_ctx {
  app::KavroAppContext* context = nullptr;  // owned
  kavro64_callbacks* callbacks = nullptr;   // owned; null while a call has taken it
  zend_resource* res = nullptr;             // the resource wrapping this payload
  int busy = 0;
};

struct kavro64_sp_ctx {
  kavro_01::TKavroSpace* space = nullptr;  // owned unless companion
  kavro64_app_ctx* app = nullptr;
  int32_t companion = 0;                   // 1: full-text companion, owned by the parent space
  kavro64_sp_ctx* parent = nullptr;        // companions only
  zend_resource* res = nullptr;
  int busy = 0;
  int swapped = 0;  // > 0 while a hook points `space` at another space
};

struct kavro64_ini_ctx {
  std::shared_ptr<utils::IniFile> ini;
};

// Fetch helpers: the payload, or null after PHP raised its error for a
// resource of another type or one already closed.
inline kavro64_app_ctx* FetchApp(zval* value) {
  return static_cast<kavro64_app_ctx*>(zend_fetch_resource(Z_RES_P(value), kAppResourceName, le_kavro64_app));
}
inline kavro64_sp_ctx* FetchSpace(zval* value) {
  return static_cast<kavro64_sp_ctx*>(zend_fetch_resource(Z_RES_P(value), kSpaceResourceName, le_kavro64_sp));
}
inline kavro64_ini_ctx* FetchIni(zval* value) {
  return static_cast<kavro64_ini_ctx*>(zend_fetch_resource(Z_RES_P(value), kIniResourceName, le_kavro64_ini));
}

// ---------------------------------------------------------------------------
// Module state shared by the sources.

// Set when PHP bailed out (fatal error, time-out) inside a hook: the hook
// trampoline catches the bailout so that the engine unwinds normally (named
// mutexes and locks released), and the module function re-raises it once
// the engine has returned. While set, no further PHP code is called.
inline bool kavro64_bailout_pending = false;

// Re-raises a bailout caught inside a hook. Call it last in a PHP function,
// where no C++ object with a destructor is alive in the frame.
#define KAVRO64_RERAISE_BAILOUT()        \
  do {                                   \
    if (kavro64_bailout_pending) {       \
      kavro64_bailout_pending = false;   \
      zend_bailout();                    \
    }                                    \
  } while (0)

// ---------------------------------------------------------------------------
// Text and arrays at the PHP boundary.

// Text from PHP for the engine: kept as it is when it is well-formed UTF-8,
// otherwise read as CP1251 and re-encoded as UTF-8.
std::string ToEngineText(const char* bytes, size_t length);

// Plain arrays handed between the engine side and PHP (allocated with malloc
// by their producer, freed by the function that turns them into PHP values).
struct KeyValue {
  char* key;
  int value;
};
struct MfnTag {
  int mfn;
  int tag;
};
struct MfnPages {
  int* pages;  // count-first int list
  int mfn;
};

// -1 after a warning naming the argument `name` when a value does not fit
// an int.
int hash_to_num_array(zval* array, int** out, const char* name);
int hash_to_str_array(zval* array, char*** out);
int GetMfnTagsNew(kavro_01::TKavroSpace* space, MfnTag** out);
// Turn the arrays into PHP values and free them.
void CountFirstListToZval(int* list, zval* result);
void KeyValueArrayToZval(KeyValue* items, zval* result);
void MfnTagArrayToZval(MfnTag* items, int count, zval* result);
void MfnPagesArrayToZval(MfnPages* items, zval* result);

// ---------------------------------------------------------------------------
// Options of the application (main ini).
void SetOptions(app::KavroAppContext* context, const char* path);
void UpdateOptions(app::KavroAppContext* context);
void MergeUserIni(app::KavroAppContext* context, const char* text, size_t length);

// Releases an ini payload (the destructor of the ini resource).
void FreeKavroIni(kavro64_ini_ctx* payload);

// Shows the engine's warnings (app::Warn) as PHP warnings; at module start.
void InstallWarningService();
// Shows a refusal because another job kept a database's mutex (app::WarnBusy,
// naming that job's process) as a PHP warning, in the application contexts
// made from now on; for a batch job, whose calls name their causes as its
// tools do.
void InstallBusyService();
// A message of the engine as a PHP error of the running call (E_WARNING,
// E_NOTICE): a user handler's bailout is held in kavro64_bailout_pending.
void ShowEngineMessage(int type, const char* text);

// Signals.
void SetupSignals();
// Copies a PHP term into a zeroed buffer of maxText + 1 bytes.
void FillTermBuffer(const char* term, size_t termLength, char* buffer, int maxText);

// ---------------------------------------------------------------------------
// Module calls that may reach PHP code.

// One module call on a space that may reach the engine's hooks. It takes
// the callback table from the application for the duration of the call, so
// that PHP hook functions calling module functions run the plain engine path,
// and marks both payloads busy, so that nothing the call still uses can be
// closed from inside a hook.
class CallScope {
 public:
  explicit CallScope(kavro64_sp_ctx* sp) : sp_(sp), app_(sp->app) {
    if (app_) {
      table_ = app_->callbacks;
      app_->callbacks = nullptr;
      ++app_->busy;
    }
    ++sp_->busy;
  }
  ~CallScope() {
    if (app_) {
      app_->callbacks = table_;
      --app_->busy;
    }
    --sp_->busy;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  kavro64_callbacks* table() const { return table_; }

 private:
  kavro64_sp_ctx* sp_;
  kavro64_app_ctx* app_;
  kavro64_callbacks* table_ = nullptr;
};

// What an installer hands the engine as the hooks' user pointer: the
// script's space value and the callback table of the call. failedExtCalls
// counts the external functions of formats whose PHP function could not be
// called, failed or threw while the hooks were installed.
struct hook_context {
  zval* sp;  // the script's "kavro64_sp" value
  kavro64_callbacks* table;
  int failedExtCalls = 0;
};

// Points the payload of the script's space resource at the space the engine
// works on, for the duration of one PHP call, and back afterwards.
class SpaceRedirect {
 public:
  SpaceRedirect(zval* sp, kavro_01::TKavroSpace* space) {
    payload_ = static_cast<kavro64_sp_ctx*>(Z_RES_P(sp)->ptr);
    if (!payload_) return;
    saved_ = payload_->space;
    payload_->space = space;
    ++payload_->swapped;
  }
  ~SpaceRedirect() {
    if (!payload_) return;
    payload_->space = saved_;
    --payload_->swapped;
  }
  SpaceRedirect(const SpaceRedirect&) = delete;
  SpaceRedirect& operator=(const SpaceRedirect&) = delete;

 private:
  kavro64_sp_ctx* payload_ = nullptr;
  kavro_01::TKavroSpace* saved_ = nullptr;
};

// Calls the PHP function `name` with the arguments. True when the function
// ran to its end without an exception; `retval` then holds its return value,
// which the caller releases. False, `retval` undefined, when the name is not
// callable (after the warning "callback function not found: <name>"), the
// call failed or threw, an exception was already pending, or PHP bailed out;
// a bailout is caught here so that the engine below can unwind (its locks
// released) and is re-raised by the module function once the engine has
// returned.
bool CallPhpFunction(const std::string& name, zval* args, uint32_t argc, zval* retval);

// ---------------------------------------------------------------------------
// Engine hooks served by PHP functions. The installers take the space, the
// script's space value and the callback table, install their hooks for the
// call and remove them on every path.
int KavroRecord_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int shelf, int mfn,
                             kavro64_callbacks* table);
int KavroRecordBack_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int shelf, int mfn, int steps,
                                 kavro64_callbacks* table);
int KavroReadVersion_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int mfn, kavro64_callbacks* table);
int KavroFind_WithCallback(kavro_01::TKavroSpace* space, zval* sp, const char* term, size_t termLength,
                           char* buffer, int maxText, kavro64_callbacks* table);
int KavroNxtTerm_WithCallback(kavro_01::TKavroSpace* space, zval* sp, const char* term, size_t termLength,
                              char* buffer, int maxText, kavro64_callbacks* table);
int KavroPrevTerm_WithCallback(kavro_01::TKavroSpace* space, zval* sp, const char* term, size_t termLength,
                               char* buffer, int maxText, kavro64_callbacks* table);
int KavroNPosts_WithCallback(kavro_01::TKavroSpace* space, zval* sp, kavro64_callbacks* table);
int KavroNxtPost_WithCallback(kavro_01::TKavroSpace* space, zval* sp, kavro64_callbacks* table);
int KavroPosting_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int part, kavro64_callbacks* table);
int KavroRecUpdateTime_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int shelf, bool keepLock, bool updif,
                                    int seconds, int& writeResult, int& indexResult, kavro64_callbacks* table);
int KavroRecIfUpdateTime_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int shelf, int mfn, int seconds,
                                      kavro64_callbacks* table);
// Boolean search of a parsed expression with every hook installed (the
// dictionary and posting reads of the search reach the script's functions).
int KavroFreeKavroSearch_WithCallback(kavro_01::TKavroSpace* space, zval* sp, const tokenizer::SearchPlan& request,
                                      kavro_01::TIntList* result, bool block, bool descending,
                                      kavro64_callbacks* table);

// Cell counts with only the dictionary-find hook installed.
void SearchCell_WithCallback(kavro_01::TKavroSpace* space, zval* sp, const kavro_01::TIntList* mfns,
                             kavro_01::TStringList* out, int count, const std::string& cellName, bool descending,
                             kavro64_callbacks* table);

// Runs `work` with every hook installed (installers of the search functions).
void RunWithAllHooks(kavro_01::TKavroSpace* space, zval* sp, kavro64_callbacks* table,
                     const std::function<void()>& work);

// Formats run from PHP pass this caller tag: it lets the host functions of a
// format ("&name(...)") reach the external-function hook.
constexpr const char kFormatCallerTag[] = "kavro64";

// Runs the prepared format over `shelf` with every hook installed, external
// functions of the format included. The formatter's result; a run whose
// external-function PHP calls did not all succeed is not reported as 0.
int Kavro_Format_WithCallback(kavro_01::TKavroSpace* space, zval* sp, int shelf, int altShelf,
                              kavro64_callbacks* table);

// The external-function hook (the engine's hook shape): offers "&name(...)"
// of a format to the PHP function registered for the name.
void xpft_ExtFuncHandler(void* user, kavro_01::TKavroSpace* space, int shelf, int occurrence, std::string_view name,
                         std::string& argument, std::string& output, bool& handled);

// Term buffers of the dictionary operations: a term from PHP is handed in
// with at most 254 bytes; the engine may write back a dictionary term of up
// to 255 bytes and its NUL, so the buffer has room for that.
constexpr int kTermBufferSize = 256;
constexpr int kTermTextMax = 254;
