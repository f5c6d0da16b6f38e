// '++C': named counters kept in a counter database ([MAIN] GlobCountNAME,
// "Count" by default), shared by every process that uses its files. A
// counter is the record posted under "I=" + its name: field 2 holds its
// value, field 3 the template whose run of "*" marks where the number stands
// and, longer than one "*", how many digits it has.
//
// A change reads and writes the record under its record lock, so every
// process hands out each number once; the write releases the lock, and any
// path that does not write releases it too. A lock that stays set (another
// process holds it past the wait, or a process was killed holding it) makes
// the call fail with its code and a log line.

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "IniFile.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "fields.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

// How long a change waits for the database's mutex and for a record lock
// that another process holds.
constexpr int kLockWaitSeconds = 5;
constexpr long kFirstRetryMicros = 50;
constexpr long kLongestRetryMicros = 2000;

constexpr int kValueTag = 2;
constexpr int kTemplateTag = 3;

int64_t NowMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

std::string FirstField(TKavroSpace* space, int tag) {
  const int n = kavro_32::Kavrofieldn(space, 0, tag, 1);
  return n > 0 ? kavro_32::Kavrofield(space, 0, n, "") : "";
}

// Loads the record into shelf 0 and locks it, retrying while another
// process holds the lock, within the wait.
int LockRecord(TKavroSpace* space, int mfn) {
  const int64_t deadline = NowMicros() + int64_t{kLockWaitSeconds} * 1000000;
  long pause = kFirstRetryMicros;
  for (;;) {
    const int left = static_cast<int>((deadline - NowMicros() + 999999) / 1000000);
    const int rc = kavro_32::KavroRecLockTime(space, 0, mfn, std::max(left, 1));
    if (rc != kRecordLocked || NowMicros() + pause > deadline) return rc;
    const timespec wait{0, pause * 1000};
    ::nanosleep(&wait, nullptr);
    pause = std::min(pause * 2, kLongestRetryMicros);
  }
}

// The new value text of an add, or false when the number would not fit the
// template's width or 32 bits (the counter is never wrapped around).
bool Added(const std::string& value, const std::string& pattern, int increment, std::string& result) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos || value.size() < star) return false;
  size_t width = 0;
  while (star + width < pattern.size() && pattern[star + width] == '*') ++width;
  size_t digits = 0;
  while (star + digits < value.size() && value[star + digits] >= '0' && value[star + digits] <= '9') ++digits;
  int64_t number = 0;
  for (size_t i = 0; i < digits; ++i) {
    number = number * 10 + (value[star + i] - '0');
    if (number > INT32_MAX) return false;
  }
  number += increment;
  if (number < 0) number = 0;
  if (number > INT32_MAX) return false;
  std::string text = std::to_string(number);
  if (width > 1) {
    if (text.size() > width) return false;
    text.insert(0, width - text.size(), '0');
  }
  result = pattern.substr(0, star) + text + pattern.substr(star + width);
  return true;
}

// The template with its run of "*" as zeros.
std::string Zeroed(const std::string& pattern) {
  std::string text = pattern;
  const size_t star = text.find('*');
  for (size_t i = star; i != std::string::npos && i < text.size() && text[i] == '*'; ++i) text[i] = '0';
  return text;
}

// Changes the locked record in shelf 0 and writes it (the write releases the
// lock). The result code; `result` the new value of an add.
int Change(TKavroSpace* space, const std::string& name, const std::string& value, int increment,
           std::string& result) {
  const std::string pattern = FirstField(space, kTemplateTag);
  const std::string current = FirstField(space, kValueTag);
  std::string next;
  if (value[0] == '!') {
    next = value == "!" ? Zeroed(pattern) : value.substr(1);
  } else if (!Added(current, pattern, increment, next)) {
    LogLine("counter " + name + ": " + current + " " + (increment > 0 ? "+" : "") + std::to_string(increment) +
            " does not fit its template " + pattern);
    return kUniforBadArgument;
  }
  const int n = kavro_32::Kavrofieldn(space, 0, kValueTag, 1);
  const int rc = n > 0 ? kavro_32::Kavrofldrep(space, 0, n, next.c_str())
                       : kavro_32::Kavrofldadd(space, 0, kValueTag, 0, next.c_str());
  if (rc != kOk) return rc;
  int written = kOk, indexed = kOk;
  const int update = kavro_32::KavroRecUpdateTime(space, 0, false, true, kLockWaitSeconds, written, indexed);
  if (update != kOk) return update;
  if (value[0] != '!') result = FirstField(space, kValueTag);
  return kOk;
}

}  // namespace

int PersistentCounter(UniforCall& call) {
  TKavroSpace* space = call.space;
  const std::string text = call.arg + 3;
  const size_t hash = text.find('#');
  const std::string name = hash == std::string::npos ? std::string() : text.substr(0, hash);
  const std::string value = hash == std::string::npos ? text : text.substr(hash + 1);
  app::KavroAppContext* a = space ? space->app : nullptr;
  const std::string db = a && a->mainIni ? a->mainIni->Get("MAIN", "GlobCountNAME", "Count") : "Count";

  PooledDb counters(space, db);
  if (!counters) return counters.code();
  TKavroSpace* s = counters.space();
  Posting p;
  if (!FirstPosting(s, TermKey("I=" + name), p)) return kOk;

  bool number = false;
  const int increment = value.empty() || value[0] == '!' ? 0 : utils::TextUtil::Int32ParseExact(value.c_str(), number);
  if (value.empty() || (value[0] != '!' && (!number || increment == 0))) {
    // A read: no lock, the value as it stands.
    if (kavro_32::KavroRecord(s, 0, p.mfn) == kOk) SetOut(call.out, call.outCap, FirstField(s, kValueTag));
    return kOk;
  }

  const int locked = LockRecord(s, p.mfn);
  if (locked == kRecordLocked) {
    LogLine("counter " + name + ": record " + std::to_string(p.mfn) + " of " + counters.name() +
            " stays locked; a lock left by a killed process is removed with KavroRecUnLockTime");
    return locked;
  }
  if (locked == kRecordDeleted) kavro_32::KavroRecUnLockTime(s, p.mfn, kLockWaitSeconds);
  if (locked != kOk) return locked;
  std::string result;
  const int rc = Change(s, name, value, increment, result);
  if (rc != kOk) {
    kavro_32::KavroRecUnLockTime(s, p.mfn, kLockWaitSeconds);
    return rc;
  }
  SetOut(call.out, call.outCap, result);
  return kOk;
}

}  // namespace fmt_64::unifor
