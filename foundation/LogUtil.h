// Plain-text log files under "/tmp/".
//
// Every operation that names a file or a mutex takes a name prefix first
// (callers pass app::AppPrefix); it is put in front of every file and mutex
// name made here. Each record is appended with one write to a file opened for
// the call and closed again, so a log changes at midnight and after a fork
// without any state to reset. Nothing here reports a failure: a record that
// cannot be written is lost.
//
// Files (after "/tmp/" + prefix):
//   Log           exe + "_" + ddMMyyyy + "_kavro64.log" (rotated: "_" + N + ".log")
//   LogPid        exe + "_" + ddMMyyyy + "_" + pid + "_kavro64.log"
//   LogErrorPid   exe + "_" + ddMMyyyy + "_" + pid + "_kavro64.error.log"
//   XpftErrorLog  "xpft_error.log";  XpftTraceLog "xpft_trace.log"
//
// The serialised variants (a flag argument) hold the executable's named mutex
// for at most 1 second; when it is not obtained the record is dropped, so a
// stuck holder never stalls the caller for longer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#if __has_include(<sys/timeb.h>)
#include <sys/timeb.h>
namespace utils {
using timeb = ::timeb;
}
#else
namespace utils {
// Seconds and milliseconds of a moment, as the old ftime() reported them.
struct timeb {
  time_t time;
  unsigned short millitm;
  short timezone;
  short dstflag;
};
}  // namespace utils
#endif

namespace utils {

class LogUtil {
 public:
  // Directory of every log file.
  static constexpr const char* kLogDir = "/tmp/";

  // Appends "time stamp - message bytes CR LF" to the daily log. With both
  // limits above 0, a daily log already larger than maxSize is rotated first.
  static void Log(std::string_view prefix, std::string_view message, const char* bytes, int count,
                  int64_t maxSize, int maxCount);
  static void Log(std::string_view prefix, std::string_view message);
  static void Log(std::string_view prefix, std::string_view message, bool serialise);

  static void LogPid(std::string_view prefix, std::string_view message);
  static void LogPid(std::string_view prefix, std::string_view message, bool serialise);

  // Error records: "time stamp - process header CR LF message CR LF".
  static void LogErrorPid(std::string_view prefix, std::string_view message);
  static void LogErrorPid(std::string_view prefix, const char* bytes, int count);
  static void LogErrorPid(std::string_view prefix, const char* bytes, int count, bool serialise);
  static void LogErrorPid(std::string_view prefix, std::string_view message, bool serialise);
  // Keeps a text literal with a flag from binding to the (bytes, count) form.
  static void LogErrorPid(std::string_view prefix, const char* message, bool serialise) {
    LogErrorPid(prefix, std::string_view(message ? message : ""), serialise);
  }
  // The message followed by the bytes, with no line end after them.
  static void LogErrorPid(std::string_view prefix, std::string_view message, const char* bytes,
                          int count);

  // Appends to "/tmp/" + prefix + fileName under the mutex prefix + base name
  // + mutexSuffix; without the mutex after 1 second, the record is written
  // all the same but without its time stamp.
  static void XpftLog(std::string_view prefix, std::string_view fileName,
                      std::string_view mutexSuffix, std::string_view message);
  static void XpftErrorLog(std::string_view prefix, std::string_view message);
  static void XpftTraceLog(std::string_view prefix, std::string_view message);
  // An error met while a format runs goes to the XPFT error log, any other to
  // the process's error log.
  static void LogBy(std::string_view prefix, bool inFormat, std::string_view message);

  // Deletes this executable's daily, per-process and rotated logs dated at
  // least `days` days ago. Nothing for days below 1.
  static void RemoveOldLogsAge(std::string_view prefix, int days);
  static void RemoveOldLogsAge(std::string_view prefix, int days, bool serialise);
  // Rotates today's daily log when it is larger than maxSize: it becomes
  // number 1, older numbers move up, at most maxCount numbered files remain.
  static void RemoveOldLogsSize(std::string_view prefix, int64_t maxSize, int maxCount);

  // "[d.][hh:][mm:]ss.fff" of a duration in milliseconds.
  static std::string FormatTime(int64_t milliseconds);
  static std::string FormatTime(const timeb& start, const timeb& end);
};

}  // namespace utils
