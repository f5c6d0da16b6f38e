// The UNIFOR dispatcher: selects a member by the first character of the
// argument (or by "+" and a second one), runs it, and answers the few codes
// that need no member of their own.

#include <algorithm>
#include <cstring>
#include <string>

#include "AppPrefix.h"
#include "LogUtil.h"
#include "MD5.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "Utf8.h"
#include "app_context.h"
#include "fmt_interp.h"
#include "Lists.h"
#include "record_read.h"
#include "space.h"
#include "unifor_members.h"
#include "unifor_services.h"

namespace fmt_64 {

namespace {

// The run whose output UNIFOR "." cleans; set around each host function.
thread_local fmt_ctx* g_currentRun = nullptr;

// Members of the UNIFOR services library, installed at module start.
UniforServiceTable g_services;

// Routes a call to one member and returns that member's code, while the text travels back through
// the output buffer. The first character decides, in upper case for Latin letters; "+" leads to a
// second choice and "++" to a third. Codes owned by the installable service table are taken out
// before the local switches are reached. Helpers shared by the members follow: writing the result,
// logging errors, and cleaning the output of the run in progress, which is found through a
// per-thread pointer.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Members of the UNIFOR services, selected by one character.
bool IsServiceCode(char c) {
  // The characters listed here never reach the switch in UNIFOR, even while no service is
  // installed; a local member for one of them would need its entry removed first.
  switch (c) {
    case '#': case '4': case '6': case '7': case '8': case '@': case 'D': case 'J': case 'K':
    case 'L': case 'O': case 'U': case 'V': case 'W': case 'Y': case 'Z':
      return true;
    default:
      return false;
  }
}

// Members of the UNIFOR services, selected by "+" and a second character.
bool IsServicePlusCode(char c) {
  switch (c) {
    case '*': case '2': case '3': case '5': case '8': case '9': case 'K': case 'L': case 'O': case 'P':
    case 'W': case 'X': case '~':
      return true;
    default:
      return false;
  }
}

// A member of the UNIFOR services, or "not available" while none is installed.
int CallService(UniforServiceMember member, UniforCall& call, std::string_view code) {
  if (member) return member(call);
  return unifor::NotAvailable(call.space, call.shelf, code, call.arg);
}


// "++": in client mode the whole family runs on the server; "++" and a
// character the services install go there.
int PlusPlusMember(UniforCall& call) {
  // The order matters: a client space goes to the remote service before any local choice. With no
  // remote service installed it falls through to the same path as other spaces.
  if (app::IsClientSpace(call.space) && g_services.remote) return g_services.remote(call);
  const unsigned char sub = static_cast<unsigned char>(Upper(call.arg[2]));
  // The test below 128 guards the table index, because Upper passes bytes of multi-byte characters
  // through unchanged.
  if (sub < 128 && g_services.plusPlus[sub]) return g_services.plusPlus[sub](call);
  return unifor::UNIFOR_PLUS_PLUS(call.space, call.shelf, call.arg, call.out, call.outCap);
}

int PlusMember(UniforCall& call) {
  using namespace unifor;
  TKavroSpace* space = call.space;
  const int shelf = call.shelf;
  const int repeatIndex = call.repeatIndex;
  char* arg = call.arg;
  char*& out = call.out;
  int& outCap = call.outCap;
  app::KavroAppContext* a = space ? space->app : nullptr;
  // Reading the second character is possible even for a bare "+": it is then the terminator, which
  // ends in the default case.
  const char code = Upper(arg[1]);
  // Service codes are split off first, so the switch below lists only the members handled locally.
  if (IsServicePlusCode(code))
    return CallService(g_services.plus[static_cast<unsigned char>(code)], call, std::string("+") + code);
  switch (code) {
    case '+': return PlusPlusMember(call);
    case '0': UNIFOR_PLUS_0(space, shelf, out, outCap); return 0;
    case '1': return UNIFOR_PLUS_1(space, shelf, repeatIndex, arg, out, outCap);
    case '4': UNIFOR_PLUS_4(space, repeatIndex, arg, out, outCap); return 0;
    case '6': UNIFOR_PLUS_6(space, arg, out, outCap); return 0;
    case '7': return UNIFOR_PLUS_7(space, repeatIndex, arg, out, outCap);
    case '?': WhatChanged(space, shelf, out, outCap); return 0;
    case '@': UNIFOR_PLUS_AT(space, shelf, out, outCap); return 0;
    case 'B': UNIFOR_PLUS_B(arg, out, outCap); return 0;
    case 'C': corstrlusia(arg, out, outCap); return 0;
    case 'D': {
      std::string name = utils::PathUtil::GetFileName(space && space->mstPath ? space->mstPath : "");
      utils::StringUtils::ToUpper(name);
      SetOut(out, outCap, name);
      return 0;
    }
    case 'E': UNIFOR_PLUS_E(space, shelf, repeatIndex, arg, out, outCap); return 0;
    case 'F':
      // Produces no text; it only raises a flag in the application context.
      if (a) a->clearRtf = true;
      return 0;
    case 'H': SetOut(out, outCap, zipmesh0(arg + 2)); return 0;
    case 'I': UNIFOR_PLUS_I(arg, out, outCap); return 0;
    case 'M': UNIFOR_PLUS_M(space, shelf, arg); return 0;
    case 'N': UNIFOR_PLUS_N(space, shelf, arg, out, outCap); return 0;
    case 'R': {
      const char* text = arg + 2;
      // Cuts at the last dot: "report.v2.txt" gives "report.v2". Without a dot nothing is written
      // and the result stays empty.
      const char* dot = std::strrchr(text, '.');
      if (dot) SetOut(out, outCap, std::string_view(text, static_cast<size_t>(dot - text)));
      return 0;
    }
    case 'S': UNIFOR_PLUS_S(arg, out, outCap); return 0;
    case 'U': return UNIFOR_PLUS_U(arg, out, outCap);
    case 'V': UNIFOR_PLUS_V(arg, out, outCap); return 0;
    case 'Z': UNIFOR_PLUS_Z(arg, out, outCap); return 0;
    case '\\': UNIFOR_PLUS_BACK_SLASH(arg, out, outCap); return 0;
    default:  // "+T", the unlisted characters and the end of the text
      return 0;
  }
}

}  // namespace

// The table is copied, so later changes to the caller's table have no effect here. A new call
// replaces all members at once.
void SetUniforServices(const UniforServiceTable& table) { g_services = table; }
const UniforServiceTable& GetUniforServices() { return g_services; }

// Remembers the run that was current before, so a nested run can take over and the outer one
// returns when the scope ends. Scopes must therefore end in reverse order of creation, on the
// thread that made them.
UniforRunScope::UniforRunScope(fmt_ctx* run) : previous_(g_currentRun) { g_currentRun = run; }
UniforRunScope::~UniforRunScope() { g_currentRun = previous_; }

int UNIFOR(TKavroSpace* space, int shelf, int uniforValue, int hookValue, int repeatIndex, char* arg, int argCap,
           char*& out, int& outCap) {
  using namespace unifor;
  (void)uniforValue;
  (void)hookValue;
  // The result is emptied before anything else, so members that write nothing yield empty text
  // rather than the result of an earlier call.
  SP2_StrLCopy(out, "", 0, outCap);
  if (!arg) return 0;
  // Trailing line breaks are cut in the caller's buffer before any member sees the argument. The
  // length follows along and is used again for the MD5 case.
  size_t length = std::strlen(arg);
  while (length > 0 && (arg[length - 1] == '\n' || arg[length - 1] == '\r')) arg[--length] = '\0';

  app::KavroAppContext* a = space ? space->app : nullptr;
  // The scratch list starts empty for each call, so no member finds entries left by a previous
  // one.
  if (a && a->scratchList1) a->scratchList1->Clear();

  const char code = Upper(arg[0]);
  UniforCall call{space, shelf, repeatIndex, arg, argCap, out, outCap};
  if (IsServiceCode(code))
    return CallService(g_services.single[static_cast<unsigned char>(code)], call, std::string(1, code));
  switch (code) {
    case '!':
      if (a) a->clearDots = true;
      return 0;
    case '$':
      // The length is at least 1 here because the "$" itself was matched, so the subtraction
      // cannot wrap. The digest covers the text after the "$", without the trailing line breaks.
      SetOut(out, outCap, utils::MD5(arg + 1, length - 1).hexdigest());
      return 0;
    case '&':
      // The answer is the return code, not text: the output stays empty in both cases.
      return a && a->clientMode ? kUniforClientMode : 0;
    case ',':
      // Mirrors the "++" family: a client space uses the remote service when there is one, and
      // otherwise svertka reports that the function is not available.
      if (app::IsClientSpace(space) && g_services.remote) return g_services.remote(call);
      return svertka(space, shelf, arg, out, outCap);
    case '.':
      // A space marked isPlus only gets the flag, while for other spaces the output written so far
      // is cleaned at once.
      if (space && space->isPlus) {
        if (a) a->clearDots = true;
      } else {
        UNIFOR_DOT(space);
      }
      return 0;
    case '0': UNIFOR_0(space, shelf, out, outCap); return 0;
    case '1': UNIFOR_1(space, shelf, repeatIndex, arg, out, outCap); return 0;
    case '2': return UNIFOR_2(space, shelf, arg, out, outCap);
    case '3': return UNIFOR_3(space, shelf, arg, out, outCap);
    case '9': UNIFOR_9(arg, out, outCap); return 0;
    case ':': UNIFOR_COLON(arg, out, outCap); return 0;
    case '=': UNIFOR_EQUAL(arg, out, outCap); return 0;
    case 'A':
    case 'P': UNIFOR_A_P(space, shelf, repeatIndex, arg, argCap, out, outCap); return 0;
    case 'B': newsvertka(arg, out, outCap); return 0;
    case 'C': UNIFOR_C(arg, out, outCap); return 0;
    case 'E': UNIFOR_E(arg, out, outCap); return 0;
    case 'F': UNIFOR_F(arg, out, outCap); return 0;
    case 'G': UNIFOR_G(arg, out, outCap); return 0;
    case 'H': UNIFOR_H(arg, out, outCap); return 0;
    case 'I': UNIFOR_I(space, arg, out, outCap); return 0;
    case 'M': UNIFOR_M(space, shelf, arg, argCap); return 0;
    case 'Q': UNIFOR_Q(arg, out, outCap); return 0;
    case 'R': UNIFOR_R(arg, out, outCap); return 0;
    case 'S': UNIFOR_S(space, arg, argCap, out, outCap); return 0;
    case 'T': UNIFOR_T(arg, out, outCap); return 0;
    case 'X': UNIFOR_X(arg, out, outCap); return 0;
    case '[':
      if (a) a->clearContextCommands = true;
      return 0;
    case '+': return PlusMember(call);
    default:  // the empty argument and every unlisted character
      return 0;
  }
}

namespace unifor {

void SetOut(char*& out, int& outCap, std::string_view text) {
  // The length is passed along because a string_view need not end in a terminator. The buffer and
  // its capacity are references, so a change made by the copy reaches the caller.
  SP2_StrLCopy(out, text.data(), static_cast<int>(text.size()), outCap);
}

std::string LogSafe(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(std::min(text.size(), kMaxLogLine));
  for (unsigned char c : text) {
    std::string piece;
    // Control characters are written as visible escapes, a line feed as \x0A, so the message stays
    // on one log line.
    if (c < 0x20 || c == 0x7F) {
      piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      piece.assign(1, static_cast<char>(c));
    }
    // A piece is added whole or not at all, so the limit never cuts an escape in the middle.
    if (line.size() + piece.size() > kMaxLogLine) break;
    line += piece;
  }
  // Never end inside a UTF-8 character.
  line.resize(utils::utf8::CompleteLength(line));
  return line;
}

void ReportError(TKavroSpace* space, int shelf, std::string_view what, std::string_view arg,
                 std::string_view extra) {
  // The message takes the form "DateTime error &uf(3Bxyz) db NAME mfn 12". Without a space the
  // name is empty and the record number is 0.
  std::string message(what);
  message += "&uf(";
  message += arg;
  message += ") db ";
  message += utils::PathUtil::GetFileName(space && space->mstPath ? space->mstPath : "");
  message += " mfn ";
  message += std::to_string(space ? kavro_32::Kavromfn(space, shelf) : 0);
  // The XPFT runtime keeps the error of the space's XPFT run (its service).
  if (space && space->app && space->app->xpftEnabled && space->app->services.xpftSetError)
    space->app->services.xpftSetError(space, -1, message.c_str());
  // Added after the XPFT runtime has received its message, so the extra text appears only in the
  // log.
  message += extra;
  utils::LogUtil::XpftErrorLog(app::AppPrefixText(), LogSafe(message));
}

int NotAvailable(TKavroSpace* space, int shelf, std::string_view code, std::string_view arg) {
  std::string what = "UNIFOR function \"";
  what += code;
  what += "\" not available ";
  ReportError(space, shelf, what, arg);
  // Callers return this value straight on as their own result, which makes logging and failing a
  // single step.
  return kUniforNotAvailable;
}

void UNIFOR_DOT(TKavroSpace* space) {
  fmt_ctx* run = g_currentRun;
  // Offsets from the run are valid only for the buffer of its own space, so a run on another space
  // must not be used here.
  if (!space || !run || run->space != space || !space->out) return;
  // The run's output from its start to its current end; the text after the
  // end is not the run's and stays untouched.
  char* text = space->out;
  const int end = std::min(run->outPos, space->outCap);
  // The text is compacted in place. The write position never passes the read position, so no
  // unread character is overwritten.
  int write = 0;
  for (int read = 0; read < end;) {
    if (text[read] == '.' && read + 1 < end && text[read + 1] == '.') {
      // Three dots are kept as an ellipsis and a pair shrinks to one: "a..b" becomes "a.b" and
      // "a...b" stays. Five dots are read as three plus two and leave four.
      if (read + 2 < end && text[read + 2] == '.') {
        text[write++] = '.';
        text[write++] = '.';
        text[write++] = '.';
        read += 3;
        continue;
      }
      ++read;  // the first of the pair goes
      continue;
    }
    text[write++] = text[read++];
  }
  const int removed = end - write;
  // The run continues writing at the shortened end; with the old position the next output would
  // leave a gap. The column moves back by the same number of characters but not below 1, its
  // lowest value.
  run->outPos = write;
  run->column = std::max(1, run->column - removed);
  text[write] = '\0';
}

}  // namespace unifor
}  // namespace fmt_64
