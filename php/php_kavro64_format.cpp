// Formats from PHP: preparing a format in a space, running it over the
// record of a shelf, and the external functions of formats ("&uf(...)",
// "&unifor(...)", "&umarci(...)" and "&name(...)") served by PHP functions.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "php_kavro64_shared.h"

#include "StringUtils.h"
#include "app_context.h"
#include "formatter.h"
#include "result_codes.h"
#include "space.h"

using kavro_01::TKavroSpace;

namespace {

// The PHP function registered for the external function `upperName`; null
// when there is none (an empty name counts as none). Formats call the DAROVE
// library as "&umarci(...)", so that name reaches the "DAROVE" key too; a
// script that registered "UMARCI" itself is still served under that key.
const std::string* ExternalFunction(const kavro64_callbacks* table, const std::string& upperName) {
  auto registered = [](const std::string& name) { return name.empty() ? nullptr : &name; };
  if (upperName == "UF") return registered(table->Name(CallbackSlot::UF));
  if (upperName == "UNIFOR") return registered(table->Name(CallbackSlot::UNIFOR));
  if (upperName == "DAROVE") return registered(table->Name(CallbackSlot::DAROVE));
  if (upperName == "UMARCI") {
    if (const std::string* name = registered(table->Name(CallbackSlot::DAROVE))) return name;
  }
  if (!table->extra) return nullptr;
  const auto found = table->extra->find(upperName);
  return found != table->extra->end() ? registered(found->second) : nullptr;
}

// Calls f($sp, $shelf, $occurrence, &$argument, &$handled). Its string
// return value becomes the output; the final values of $argument (a string)
// and $handled (true, or an integer) are taken back. False, with nothing
// changed, when the function could not be called, failed or threw.
bool CallExternalFunction(const std::string& function, zval* sp, int shelf, int occurrence, std::string& argument,
                          std::string& output, bool& handled) {
  zval args[5];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], shelf);
  ZVAL_LONG(&args[2], occurrence);
  zval text, flag;
  ZVAL_STRINGL(&text, argument.data(), argument.size());
  ZVAL_NEW_REF(&args[3], &text);
  ZVAL_BOOL(&flag, handled);
  ZVAL_NEW_REF(&args[4], &flag);

  zval retval;
  const bool called = CallPhpFunction(function, args, 5, &retval);
  if (called) {
    try {
      output.clear();
      if (Z_TYPE(retval) == IS_STRING) output.assign(Z_STRVAL(retval), Z_STRLEN(retval));
      zval* newArgument = &args[3];
      ZVAL_DEREF(newArgument);
      if (Z_TYPE_P(newArgument) == IS_STRING) argument.assign(Z_STRVAL_P(newArgument), Z_STRLEN_P(newArgument));
      zval* newHandled = &args[4];
      ZVAL_DEREF(newHandled);
      if (Z_TYPE_P(newHandled) == IS_TRUE) {
        handled = true;
      } else if (Z_TYPE_P(newHandled) == IS_LONG) {
        handled = Z_LVAL_P(newHandled) != 0;
      }
    } catch (...) {
      // No memory to take the texts back: the call counts as failed, its
      // results taken only as far as they fitted.
      zval_ptr_dtor(&retval);
      for (zval& arg : args) zval_ptr_dtor(&arg);
      return false;
    }
    zval_ptr_dtor(&retval);
  }
  for (zval& arg : args) zval_ptr_dtor(&arg);
  return called;
}

void ext_func_handler(TKavroSpace* space, zval* sp, int shelf, int occurrence, std::string_view name,
                      std::string& argument, std::string& output, bool& handled, kavro64_callbacks* table,
                      int& failedCalls) {
  std::string upperName(name);
  utils::StringUtils::ToUpper(upperName);
  const std::string* function = ExternalFunction(table, upperName);
  // Nothing registered: the format language goes on with its own function
  // of that name.
  if (!function) return;
  SpaceRedirect redirect(sp, space);
  if (!CallExternalFunction(*function, sp, shelf, occurrence, argument, output, handled)) ++failedCalls;
}

// A copy of the error text of the space's last XPFT run; null when there is
// none.
zend_string* XpftErrorText(TKavroSpace* space) {
  const char* text = space ? fmt_64::kavro_xpft_error(space) : nullptr;
  return text && *text ? zend_string_init(text, std::strlen(text), 0) : nullptr;
}

// Raises the text as a warning and releases it. The text is the warning's
// argument, never its format, so a per-cent sign in it is shown as it is.
void WarnXpftError(zend_string* text) {
  if (!text) return;
  php_error_docref(nullptr, E_WARNING, "%s", ZSTR_VAL(text));
  zend_string_release(text);
}

bool AnyHookInstalled(const app::KavroHooks& h) {
  return h.externalFunction || h.readVersion || h.record || h.recordBack || h.find || h.nextTerm || h.prevTerm ||
         h.nPosts || h.nextPost || h.posting || h.recUpdate || h.recIfUpdate;
}

// A format run started by PHP code that a hook called. Hooks are installed
// only while a module call is inside the engine, so the engine may then be
// in the middle of another run of the same application, which keeps its
// output in its space and its argument and result texts in the
// application's work buffers. The inner run gets fresh buffers of its own,
// so the outer run's texts survive it, and runs without the external-function
// hook (a format run from inside a hook uses the built-in functions only).
// Everything is put back when the scope ends. Outside hooks it does nothing.
class NestedRunScope {
 public:
  explicit NestedRunScope(TKavroSpace* space) {
    if (!space || !space->app || !AnyHookInstalled(space->app->hooks)) return;
    char* fresh[4];
    for (char*& buffer : fresh) {
      buffer = static_cast<char*>(std::malloc(static_cast<size_t>(kavro_01::kSpaceBufCapacity) + 1));
      if (buffer) buffer[0] = '\0';
    }
    if (!fresh[0] || !fresh[1] || !fresh[2] || !fresh[3]) {
      for (char* buffer : fresh) std::free(buffer);
      failed_ = true;
      return;
    }
    space_ = space;
    app::KavroAppContext* a = space->app;
    saved_ = Buffers{space->out, space->outCap, a->sp1Buf, a->sp1Cap, a->resBuf, a->resCap, a->workBuf, a->workCap};
    savedSwitches_[0] = a->clearRtf;
    savedSwitches_[1] = a->clearDots;
    savedSwitches_[2] = a->clearContextCommands;
    savedPostEditPos_ = a->postEditPos;
    savedExtFunc_ = a->hooks.externalFunction;
    a->hooks.externalFunction = {};
    space->out = fresh[0];
    a->sp1Buf = fresh[1];
    a->resBuf = fresh[2];
    a->workBuf = fresh[3];
    space->outCap = a->sp1Cap = a->resCap = a->workCap = kavro_01::kSpaceBufCapacity;
  }
  ~NestedRunScope() {
    if (!space_) return;
    app::KavroAppContext* a = space_->app;
    std::free(space_->out);
    std::free(a->sp1Buf);
    std::free(a->resBuf);
    std::free(a->workBuf);
    space_->out = saved_.out;
    space_->outCap = saved_.outCap;
    a->sp1Buf = saved_.sp1;
    a->sp1Cap = saved_.sp1Cap;
    a->resBuf = saved_.res;
    a->resCap = saved_.resCap;
    a->workBuf = saved_.work;
    a->workCap = saved_.workCap;
    a->clearRtf = savedSwitches_[0];
    a->clearDots = savedSwitches_[1];
    a->clearContextCommands = savedSwitches_[2];
    a->postEditPos = savedPostEditPos_;
    a->hooks.externalFunction = savedExtFunc_;
  }
  NestedRunScope(const NestedRunScope&) = delete;
  NestedRunScope& operator=(const NestedRunScope&) = delete;

  // No memory for the inner run's buffers: it must not run at all.
  bool failed() const { return failed_; }

 private:
  struct Buffers {
    char* out;
    int32_t outCap;
    char* sp1;
    int32_t sp1Cap;
    char* res;
    int32_t resCap;
    char* work;
    int32_t workCap;
  };
  TKavroSpace* space_ = nullptr;
  bool failed_ = false;
  Buffers saved_{};
  bool savedSwitches_[3] = {};
  char* savedPostEditPos_ = nullptr;
  app::HookPair<app::ExtFuncHook> savedExtFunc_;
};

}  // namespace

void xpft_ExtFuncHandler(void* user, TKavroSpace* space, int shelf, int occurrence, std::string_view name,
                         std::string& argument, std::string& output, bool& handled) {
  auto* hc = static_cast<hook_context*>(user);
  ext_func_handler(space, hc->sp, shelf, occurrence, name, argument, output, handled, hc->table,
                   hc->failedExtCalls);
}

// Kavro_InitPFT($sp, $Line): prepares an inline format, or "@" and the name
// of a format file, in the space. The preparation's result code.
PHP_FUNCTION(Kavro_InitPFT) {
  zval* zsp;
  char* line;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zsp, &line, &length) == FAILURE) RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  int rc = kNoMemory;
  // A text longer than the formatter can address is refused whole rather
  // than prepared cut short.
  if (length <= static_cast<size_t>(INT_MAX)) {
    try {
      rc = fmt_64::Kavro_InitPFT(sp->space, line, static_cast<int>(length));
    } catch (...) {
      rc = kNoMemory;
    }
  }
  WarnXpftError(XpftErrorText(sp->space));
  RETURN_LONG(rc);
}

// Kavro_Format($sp, $Curr_Shelf, $Alt_Shelf, &$fmt): runs the prepared
// format over the record of shelf Curr_Shelf (REF reads from Alt_Shelf on);
// $fmt receives the output, also after a format error. The result code.
PHP_FUNCTION(Kavro_Format) {
  zval* zsp;
  zend_long currShelf, altShelf;
  zval* zfmt;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rllz", &zsp, &currShelf, &altShelf, &zfmt) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();

  // A shelf out of the int range is answered as a shelf the space lacks:
  // -102, and fmt gets the output buffer as it stands.
  int curr = 0, alt = 0;
  const bool shelvesFit = IntArg(currShelf, "Curr_Shelf", curr) && IntArg(altShelf, "Alt_Shelf", alt);
  int rc;
  zend_string* output = nullptr;
  zend_string* xpftError = nullptr;
  bool functionMissing = false;
  {
    CallScope scope(sp);
    TKavroSpace* space = sp->space;
    NestedRunScope nested(space);
    try {
      if (!shelvesFit) {
        rc = kBadShelf;
      } else if (nested.failed()) {
        rc = kNoMemory;
      } else if (scope.table()) {
        rc = Kavro_Format_WithCallback(space, zsp, curr, alt, scope.table());
      } else {
        rc = fmt_64::Kavro_Format(space, curr, alt, 0, 0, kFormatCallerTag);
      }
    } catch (...) {
      rc = fmt_64::kFmtErrRunAborted;
    }
    xpftError = XpftErrorText(space);
    functionMissing = rc == kNotApplicable && !xpftError && space && space->app && !space->app->xpftEnabled;
    const char* text = space && space->out ? space->out : "";
    output = zend_string_init(text, std::strlen(text), 0);
  }
  if (kavro64_bailout_pending) {
    zend_string_release(output);
    if (xpftError) zend_string_release(xpftError);
    KAVRO64_RERAISE_BAILOUT();
  }
  WarnXpftError(xpftError);
  // A function the format called is not available in this build (the run
  // ended there); the XPFT error log names it.
  if (functionMissing) php_error_docref(nullptr, E_WARNING, "A format function is not available (%d)", rc);
  ZEND_TRY_ASSIGN_REF_STR(zfmt, output);
  RETURN_LONG(rc);
}
