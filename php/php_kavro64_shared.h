// Helpers that every source of the PHP module uses: resource arguments,
// integer arguments and their range check, the PHP 7.4 shim of RETURN_THROWS,
// the guard that keeps C++ exceptions out of PHP's C frames, and the
// dispatch of a call that the script's hook functions may serve.
//
// Each source of the module includes this header and calls only the
// functions it declares or that php_kavro64.h declares; no source reaches
// into another one's helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "php_kavro64.h"
#include "result_codes.h"

// PHP 8 has RETURN_THROWS() for the return after PHP raised an error of the
// arguments; PHP 7.4 returns plainly.
#if PHP_VERSION_ID < 80000 && !defined(RETURN_THROWS)
#define RETURN_THROWS() return
#endif

// ---------------------------------------------------------------------------
// Resource arguments: the payload, or a return after PHP's error.

#define KAVRO64_FETCH_SPACE(zsp, sp)    \
  kavro64_sp_ctx* sp = FetchSpace(zsp); \
  if (!sp) RETURN_THROWS()

#define KAVRO64_FETCH_APP(zctx, app)   \
  kavro64_app_ctx* app = FetchApp(zctx); \
  if (!app) RETURN_THROWS()

// ---------------------------------------------------------------------------
// Integer arguments.

// A PHP integer that names a record, a tag, a shelf, a position or a count
// reaches the engine as the value the script gave, or not at all: one that
// an int cannot hold is refused with the warning "<name> is out of range",
// and the caller answers as it answers a bad value of that argument. (Its
// low 32 bits would name another record: 4294967297 would read record 1.)
inline bool FitsInt(zend_long value) { return value >= INT32_MIN && value <= INT32_MAX; }
[[nodiscard]] inline bool IntArg(zend_long value, const char* name) {
  if (FitsInt(value)) return true;
  php_error_docref(nullptr, E_WARNING, "%s is out of range", name);
  return false;
}
// The same check for functions that answer a refused argument with their
// usual empty result: the first argument out of range is named in
// `warning`; false when every one fits.
inline bool IntArgsOutOfRange(char* warning, size_t size,
                              std::initializer_list<std::pair<zend_long, const char*>> args) {
  for (const auto& [value, name] : args) {
    if (FitsInt(value)) continue;
    snprintf(warning, size, "%s is out of range", name);
    return true;
  }
  return false;
}
[[nodiscard]] inline bool IntArg(zend_long value, const char* name, int& out) {
  if (!IntArg(value, name)) return false;
  out = static_cast<int>(value);
  return true;
}

// A wait or a time window: the nearest int. The engine takes any int and
// clamps waits to its own limits (1 to 300 seconds), so a longer wait than
// an int holds is the longest one, never the low 32 bits of it.
inline int EngineSpan(zend_long value) {
  return static_cast<int>(std::clamp<zend_long>(value, INT32_MIN, INT32_MAX));
}


// What -300 from a read of the index means: a writer of another process
// was in the middle of a change for longer than the database's wait. The
// index is sound; reading again later succeeds.
constexpr const char* kIndexBusy = "another process is changing the index; try again";

// The warning of a search that failed with an engine code (a dictionary
// that could not be read, an index that another process was changing, a
// mutex not obtained, no memory): the search then answers its empty result.
inline void SearchFailedWarning(char* warning, size_t size, int rc, const char* what = "Search") {
  if (rc == kDbLocked)
    snprintf(warning, size, "%s failed (code %d): %s", what, rc, kIndexBusy);
  else
    snprintf(warning, size, "%s failed (code %d)", what, rc);
}

// A term or posting step that answered -300 says why: the caller would
// otherwise take it for the end of a walk.
inline void WarnIfIndexBusy(int rc) {
  if (rc == kDbLocked && !kavro64_bailout_pending)
    php_error_docref(nullptr, E_WARNING, "The index is busy (code %d): %s", rc, kIndexBusy);
}

// ---------------------------------------------------------------------------
// Engine calls.

// Runs an engine call; a C++ exception that escapes the engine (memory
// exhaustion) becomes the failure value instead of crossing PHP's C frames.
template <class F>
auto Guard(F&& call, std::invoke_result_t<F&> failure) -> std::invoke_result_t<F&> {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}
template <class F>
int Guard(F&& call) {
  return Guard(call, kNotOpen);
}

// One call on a space that the script's hook functions may serve: with the
// application's callback table taken for the call (CallScope), `hooked`
// runs with the table; without one, `plain` runs the engine with hooks off.
// Either is guarded: an escaping exception gives `failure`.
template <class Hooked, class Plain>
int HookedCall(kavro64_sp_ctx* sp, Hooked&& hooked, Plain&& plain, int failure = kNotOpen) {
  CallScope scope(sp);
  return Guard(
      [&]() -> int {
        if (kavro64_callbacks* table = scope.table()) return hooked(table);
        return plain();
      },
      failure);
}

// Ends a PHP function whose result is the int of a hooked call: the result
// is set, then a bailout caught inside a hook is raised again. Call it last,
// when nothing with a destructor is alive in the caller's frame.
inline void ReturnHooked(zval* return_value, int rc) {
  RETVAL_LONG(rc);
  KAVRO64_RERAISE_BAILOUT();
}
