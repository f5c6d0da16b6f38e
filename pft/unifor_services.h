// The UNIFOR members that reach beyond the current record (other databases,
// servers, counters, files, programs, mail, menus) live in the UNIFOR
// services library above this one. It fills this table once per process at
// module start; the dispatcher calls a member through it and answers -404
// (one log line) for a member that is not installed.
#pragma once

#include <string>

#include "formatter.h"

namespace fmt_64 {

// One call of a member, as the dispatcher received it: the argument with its
// selector characters (trailing CR and LF cut, writable, argCap + 1 bytes),
// the repeat index (1-based repetition of the enclosing group, 0 outside
// one) and the emptied growable output.
struct UniforCall {
  TKavroSpace* space;
  int shelf;
  int repeatIndex;
  char* arg;
  int argCap;
  char*& out;
  int& outCap;
};

// A member: its result code, which the calling format reports as an error
// when it is not 0.
using UniforServiceMember = int (*)(UniforCall& call);

// The menu lookup of the services: the text of the first pair of menu file
// `menu` whose code is `code` (UTF-8), or with `all` the texts of every
// matching pair joined by CR; result is replaced ("" when nothing matches).
using UniforMenuLookup = void (*)(TKavroSpace* space, const std::string& menu, const std::string& code,
                                  bool caseInsensitive, bool all, std::string& result);

struct UniforServiceTable {
  // By the argument's first character, upper-cased.
  UniforServiceMember single[128] = {};
  // By the second character after "+", upper-cased.
  UniforServiceMember plus[128] = {};
  // By the third character after "++", upper-cased.
  UniforServiceMember plusPlus[128] = {};
  // In client mode the formatter's own "," and "++" families run on the
  // connected server: the call is handed over whole, one trailing line
  // break of the answer dropped; the result is the server's code.
  UniforServiceMember remote = nullptr;
  // Menu lookup for '+1K' and '+1O' (classic and XPFT formats).
  UniforMenuLookup menu = nullptr;
};

// Installs the table for every context of the process.
void SetUniforServices(const UniforServiceTable& table);
const UniforServiceTable& GetUniforServices();

}  // namespace fmt_64
