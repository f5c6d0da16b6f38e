// Running a prepared format over the record of a shelf, and the answer to
// the host functions of a format.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "StringUtils.h"
#include "Utf8.h"
#include "app_context.h"
#include "fmt_interp.h"
#include "fields.h"
#include "result_codes.h"
#include "space.h"
#include "unifor_members.h"

namespace fmt_64 {

namespace {

// Appended to the output when a repeat group passed the MAXCYCLE limit.
constexpr const char* kLoopMessage = " !!БЕСКОНЕЧНЫЙ ЦИКЛ!!";
constexpr const char* kLoopMessageMore = " (более ";

bool ValidShelf(const TKavroSpace* space, int shelf) { return shelf >= 0 && shelf < space->shelfCount; }

// Writes the loop-limit message over the last character of the output (a
// whole UTF-8 character, never a part of one).
void WriteLoopMessage(fmt_ctx& f) {
  std::string message = std::string(kLoopMessage) + kLoopMessageMore + std::to_string(f.app->maxCycle) + ")";
  const size_t end = f.outPos > 0 ? static_cast<size_t>(f.outPos) : 0;
  int pos = end > 0 ? static_cast<int>(utils::utf8::CutPoint(std::string_view(f.space->out, end), end - 1)) : 0;
  for (char c : message) SetWorkBuf(&f, pos++, c);
  SetWorkBuf(&f, pos, '\0');
  f.outPos = pos;
}

}  // namespace

int Kavro_Format0(TKavroSpace* space, int shelf, int baseShelf, int uniforValue, int unused,
                  const void* callerTag) {
  (void)unused;
  if (!space || !space->app) return kNotOpen;
  if (!ValidShelf(space, shelf)) return kBadShelf;

  fmt_ctx f;
  f.space = space;
  f.app = space->app;
  f.shelf = shelf;
  f.uniforValue = uniforValue;
  f.callerTag = callerTag;
  // REF reads other records into the shelves from baseShelf up, and never
  // into the run's own shelf or one below it.
  f.refShelf = std::max(baseShelf, shelf + 1) - 1;
  // The run reads its own copy of the prepared text: a host function may
  // prepare another format in this space while the run goes on.
  std::string text;
  try {
    text.assign(space->fmtText ? space->fmtText : "");
    f.stack.reserve(10);
  } catch (const std::bad_alloc&) {
    return kFmtNoRunMemory;
  }
  // UNIFOR "." cleans the output of the run from here on.
  f.app->postEditPos = space->out;
  f.fmtText = text.c_str();
  f.fmtLen = static_cast<int>(text.size());
  f.ch = ' ';
  f.lookAhead = ' ';

  try {
    GETNEXT(&f);
    ACCEPT(&f);
    KAVRO_FMT(&f, '\0', nullptr);
  } catch (const FormatError&) {
    // strict mode: a second error ends the run with the first one
  } catch (...) {
    // A number out of range, memory exhausted, a malformed argument: the
    // output so far is kept, but the run is reported as failed.
    if (f.firstError <= 0) f.firstError = kFmtErrRunAborted;
  }

  try {
    CHACASE(&f);
  } catch (...) {
    if (f.firstError <= 0) f.firstError = kFmtErrRunAborted;
  }
  SetWorkBuf(&f, f.outPos, '\0');
  if (f.firstError == kFmtErrLoopLimit) WriteLoopMessage(f);
  return f.firstError;
}

int Kavro_Format(TKavroSpace* space, int shelf, int baseShelf, int uniforValue, int unused,
                 const void* callerTag) {
  if (!space || !space->app) return kNotOpen;
  if (!ValidShelf(space, shelf)) return kBadShelf;
  app::KavroAppContext* a = space->app;
  a->clearRtf = a->clearDots = a->clearContextCommands = false;

  int result;
  if (a->xpftEnabled) {
    // Formats run as XPFT through the XPFT runtime; without it they are
    // refused, with no output rather than a stale one.
    if (!a->services.xpftFormat) {
      if (space->out) space->out[0] = '\0';
      return kNotApplicable;
    }
    result = a->services.xpftFormat(space, shelf, baseShelf);
  } else {
    result = Kavro_Format0(space, shelf, baseShelf, uniforValue, unused, callerTag);
  }

  try {
    if (!a->clearContextCommands && !a->nestedFormat) KavroContextCommand(space->out, space->outCap);
    CheckInternalResource(space, shelf, space->out, space->outCap);
  } catch (const std::bad_alloc&) {
    // no memory to convert the markup: the output stays as the run left it
  }
  char* from = std::strstr(space->out, "&&&&&");
  if (!from) from = space->out;
  if (a->clearRtf) {
    ClearRTFStructures(from);
    a->clearRtf = false;
  }
  if (a->clearDots) {
    cleardots(from);
    a->clearDots = false;
  }
  if (a->clearContextCommands) {
    ClearKavroContextCommand(from);
    a->clearContextCommands = false;
  }
  // Markup conversion may lengthen the output: past the limit it is
  // reported as a run whose output would pass it.
  if (result == kOk && std::strlen(space->out) > static_cast<size_t>(kMaxWka)) result = kFmtErrOutputFull;
  return result;
}

void INTERPRETER(fmt_ctx* f, const char* name, int lineWidth, int repeatIndex, char*& arg, int& argCap,
                 char*& out, int& outCap) {
  app::KavroAppContext* a = f->app;
  std::string upperName(name ? name : "");
  utils::StringUtils::ToUpper(upperName);

  std::string hookText;
  const auto& hook = a->hooks.externalFunction;
  if (hook) {
    std::string argument(arg ? arg : "");
    std::string result;
    bool handled = false;
    hook.function(hook.userData, f->space, f->shelf, repeatIndex, upperName, argument, result, handled);
    // The hook's text is the function's output; a built-in function of the
    // same name that runs afterwards (handled false) adds to it.
    if (!result.empty()) SP2_StrLCopy(out, result.data(), static_cast<int>(result.size()), outCap);
    const int needed = static_cast<int>(argument.size());
    while (needed > argCap) {
      char* grown = static_cast<char*>(std::realloc(arg, static_cast<size_t>(argCap) + 32001));
      if (!grown) break;
      arg = grown;
      argCap += 32000;
    }
    if (needed <= argCap) {
      std::memcpy(arg, argument.data(), argument.size());
      arg[needed] = '\0';
    }
    if (handled) return;
    hookText = std::move(result);
  }

  const bool unifor = upperName == "UNIFOR" || upperName == "UF";
  const bool darove = upperName == "DAROVE" || upperName == "UMARCI";
  if (!unifor && !darove) return;  // any other name writes nothing of its own
  int code = 0;
  {
    UniforRunScope run(f);
    if (unifor) {
      code = UNIFOR(f->space, f->shelf, f->uniforValue, lineWidth, repeatIndex, arg, argCap, out, outCap);
    } else {
      DAROVE(f->space, f->shelf, f->uniforValue, lineWidth, repeatIndex, arg, out, outCap);
    }
  }
  // The hook's text (when it left the call to the built-in) comes first.
  if (!hookText.empty()) {
    const std::string own(out ? out : "");
    SP2_StrLCopy(out, hookText.data(), static_cast<int>(hookText.size()), outCap);
    SP2_StrLCat(out, own.data(), static_cast<int>(own.size()), outCap);
  }
  if (code != 0) ERROR(f, code);
}

}  // namespace fmt_64
