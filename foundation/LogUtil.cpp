/*
 * Appends time-stamped records to log files whose names are built from a prefix, the executable's
 * name, the date and, for some, the process id. The public methods pass through local helpers that
 * build the path and the whole record, then open, write and close the file, so no file stays open
 * between calls. Variants with a serialise flag do this under a named mutex. Daily logs can be
 * rotated by size into numbered files, and dated logs can be removed by age; both find the date by
 * its position in the file name, so naming and parsing must change together.
 */
#include "LogUtil.h"
#include "FdIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "DateTime.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace utils {

namespace {

// The longest a caller is held up by another writer; after that Serialised drops the record, while
// XpftLog writes it without a stamp.
constexpr int kMutexWaitSeconds = 1;
constexpr const char* kCrLf = "\r\n";
// ReadFileDate takes this apart by fixed positions (two digits, two digits, four digits), so the
// two must stay in step.
constexpr const char* kDateFormat = "ddMMyyyy";
constexpr const char* kStampFormat = "dd.MM.yyyy HH:mm:ss.fff";

// The executable's file name and the same without its extension; both empty
// when the executable's path cannot be found.
struct ExeNames {
  std::string name;
  std::string base;
};

ExeNames CurrentExe() {
  ExeNames names;
  std::string path = PathUtil::GetExePathA();
  if (!path.empty()) {
    names.name = PathUtil::GetFileName(path);
    names.base = PathUtil::GetFileNameWithoutExtension(names.name);
  }
  return names;
}

std::string Format(const DateTime& t, const char* format) {
  std::string out;
  t.ToString(format, out);
  return out;
}

std::string Today() { return Format(DateTime::Now(), kDateFormat); }
std::string TimeStamp() { return Format(DateTime::Now(), kStampFormat); }

std::string Pid() { return std::to_string(getpid()); }

// Executable name and process id, followed by the rest of the command line.
std::string ProcessHeader(const ExeNames& exe) {
  std::string header = exe.name + "(" + Pid() + ")";
  std::vector<std::string> args;
  PathUtil::GetExeCommandLineA(args);
  if (args.empty()) return header;
  // The program path gives way to the header, so the line reads like "tool(4711) -v in.txt".
  args[0] = header;
  std::string joined;
  StringUtils::Join(args, " ", joined);
  return joined;
}

// The parts are views, so temporaries passed here must live until the call returns, as those built
// in the argument list do. The result must be a string of its own and not a view of them.
std::string Concat(std::string_view a, std::string_view b, std::string_view c = {},
                   std::string_view d = {}, std::string_view e = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  s.append(a).append(b).append(c).append(d).append(e);
  return s;
}

std::string DailyLogPath(std::string_view prefix, const ExeNames& exe, const std::string& date) {
  return Concat(LogUtil::kLogDir, prefix, exe.name, "_" + date, "_kavro64.log");
}

std::string RotatedLogPath(std::string_view prefix, const ExeNames& exe, const std::string& date,
                           int n) {
  // With prefix "srv_", executable "tool", 5 March 2024 and n = 2 the name is
  // "srv_tool_05032024_2.log"; a higher n is an older file.
  return Concat(LogUtil::kLogDir, prefix, exe.name, "_" + date + "_" + std::to_string(n), ".log");
}

// A log file opened for appending (created when missing) and closed on scope
// exit. Log names in /tmp are predictable, so a symbolic link planted under
// such a name is never followed, and anything but a regular file (a pipe
// would block the writer until someone reads it) is not written to.
class AppendFile {
 public:
  // O_APPEND moves each write to the current end of the file, so processes sharing a log do not
  // overwrite each other; O_CLOEXEC keeps the descriptor out of programs started by this one.
  explicit AppendFile(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0666)) {
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // will be written. A refused file ends up closed, and IsOpen gives false.
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) Close();
  }
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const { return PathUtil::GetFileSize(fd_); }
  // One write of the whole record, so that records of concurrent writers
  // never interleave.
  void Write(const std::string& record) {
    if (fd_ >= 0) utils::WriteFully(fd_, record.data(), record.size());
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Marks the file closed, so that the destructor after an explicit Close does not close a
    // descriptor number that has since been reused.
    fd_ = -1;
  }

 private:
  int fd_;
};

// A file that cannot be opened means the record is dropped; the caller is not told.
void AppendRecord(const std::string& path, const std::string& record) {
  AppendFile file(path);
  if (file.IsOpen()) file.Write(record);
}

// Runs `write` under the executable's log mutex when `serialise` is set;
// without the mutex within the wait, nothing is written.
template <typename F>
void Serialised(std::string_view prefix, bool serialise, F write) {
  if (!serialise) {
    write();
    return;
  }
  // One name serves every serialised call with the same prefix and executable, so daily,
  // per-process and error logs and removal by age exclude each other: "srv_" and "tool" give
  // "SRV_TOOLLOG".
  std::string name = Concat(prefix, CurrentExe().base, "LOG");
  StringUtils::ToUpper(name);
  NamedMutexGuard guard;
  if (!guard.Acquire(name, kMutexWaitSeconds)) return;
  write();
}

// Reads characters [start, start + count) of name as a positive number; 0 when not.
int PositiveNumber(const std::string& name, size_t start, size_t count) {
  if (start + count > name.size()) return 0;
  bool ok = false;
  int value = TextUtil::Int32ParseFast(name, int(start), int(count), ok);
  return ok && value > 0 ? value : 0;
}

// The date "ddMMyyyy" at position pos of a file name; false when those eight
// characters are no valid date.
bool ReadFileDate(const std::string& name, size_t pos, int& year, int& month, int& day) {
  // Also the bounds check for the three reads below: PositiveNumber gives 0 when fewer than eight
  // characters remain. "05032024" is then read as day 5, month 3, year 2024.
  if (PositiveNumber(name, pos, 8) == 0) return false;
  bool ok1 = false, ok2 = false, ok3 = false;
  day = TextUtil::Int32ParseFast(name, int(pos), 2, ok1);
  month = TextUtil::Int32ParseFast(name, int(pos + 2), 2, ok2);
  year = TextUtil::Int32ParseFast(name, int(pos + 4), 4, ok3);
  return ok1 && ok2 && ok3 && DateTime::ValidDateTime(year, month, day);
}

std::vector<std::string> ListLogs(const std::string& pattern) {
  std::vector<std::string> files;
  PathUtil::DirectoryGetFiles(LogUtil::kLogDir, pattern, files);
  return files;
}

void AppendDailyLog(std::string_view prefix, std::string_view message, const char* bytes, int count,
                    int64_t maxSize, int maxCount) {
  const ExeNames exe = CurrentExe();
  const std::string path = DailyLogPath(prefix, exe, Today());
  std::string record = TimeStamp();
  record += " - ";
  record.append(message);
  if (bytes != nullptr && count > 0) record.append(bytes, size_t(count));
  record += kCrLf;

  AppendFile file(path);
  if (!file.IsOpen()) return;
  // The size is tested before writing, so a log may exceed the limit by one record.
  if (maxSize > 0 && maxCount > 0 && file.Size() > maxSize) {
    // The file is closed and opened again around the rotation, because an open descriptor follows
    // its file through a rename: writing to the old one would put the record into the rotated log.
    // Opening path again creates the new daily log.
    file.Close();
    LogUtil::RemoveOldLogsSize(prefix, maxSize, maxCount);
    AppendFile fresh(path);
    if (fresh.IsOpen()) fresh.Write(record);
    return;
  }
  file.Write(record);
}

void AppendPidLog(std::string_view prefix, std::string_view message) {
  const ExeNames exe = CurrentExe();
  const std::string path =
      Concat(LogUtil::kLogDir, prefix, exe.name, "_" + Today() + "_" + Pid(), "_kavro64.log");
  AppendRecord(path, Concat(TimeStamp(), " - ", message, kCrLf));
}

std::string ErrorLogPath(std::string_view prefix, const ExeNames& exe) {
  return Concat(LogUtil::kLogDir, prefix, exe.name, "_" + Today() + "_" + Pid(),
                "_kavro64.error.log");
}

void AppendErrorLog(std::string_view prefix, std::string_view message) {
  const ExeNames exe = CurrentExe();
  // Stamp, header and message are joined into one string, so that they reach the file in a single
  // append.
  AppendRecord(ErrorLogPath(prefix, exe),
               Concat(TimeStamp(), " - ", ProcessHeader(exe), kCrLf) + Concat(message, kCrLf));
}

void RemoveByAge(std::string_view prefix, int days) {
  if (days < 1) return;
  const ExeNames exe = CurrentExe();
  const std::string stem = Concat(prefix, exe.name);
  const DateTime now = DateTime::Now();
  // The pattern takes in daily, rotated, per-process and error logs alike, since all of them have
  // the date right after the stem.
  for (const std::string& path : ListLogs(stem + "_*.log")) {
    const std::string name = PathUtil::GetFileName(path);
    // The search starts behind the stem, because the prefix or the executable's name may hold
    // underscores of its own: for stem "srv_tool" it finds index 8, not 3.
    const size_t underscore = name.find('_', stem.size());
    if (underscore == std::string::npos || name.size() - underscore - 1 < 9) continue;
    int year = 0, month = 0, day = 0;
    if (!ReadFileDate(name, underscore + 1, year, month, day)) continue;
    // Whole days since midnight of the file's date. At 15:00 on 10 March a log of 5 March is 5.625
    // days old, which divides to 5, so it goes when days is 5 and stays when it is 6. Today's logs
    // have age 0 and stay for any accepted limit.
    const int64_t age =
        (now.GetTicks() - DateTime(year, month, day).GetTicks()) / DateTime::TicksPerDay;
    if (age >= days) PathUtil::FileDelete(path);
  }
}

}  // namespace

// ---- daily log ------------------------------------------------------------

void LogUtil::Log(std::string_view prefix, std::string_view message, const char* bytes, int count,
                  int64_t maxSize, int maxCount) {
  AppendDailyLog(prefix, message, bytes, count, maxSize, maxCount);
}

void LogUtil::Log(std::string_view prefix, std::string_view message) {
  // The text travels as the byte part, with an empty message before it; the zero limits switch
  // rotation off.
  AppendDailyLog(prefix, {}, message.data(), int(message.size()), 0, 0);
}

void LogUtil::Log(std::string_view prefix, std::string_view message, bool serialise) {
  Serialised(prefix, serialise, [&] { Log(prefix, message); });
}

// ---- per-process logs ------------------------------------------------------

void LogUtil::LogPid(std::string_view prefix, std::string_view message) {
  AppendPidLog(prefix, message);
}

void LogUtil::LogPid(std::string_view prefix, std::string_view message, bool serialise) {
  Serialised(prefix, serialise, [&] { AppendPidLog(prefix, message); });
}

void LogUtil::LogErrorPid(std::string_view prefix, std::string_view message) {
  AppendErrorLog(prefix, message);
}

void LogUtil::LogErrorPid(std::string_view prefix, const char* bytes, int count) {
  // Null bytes or a count below 1 become an empty message; the stamp and process header are still
  // written.
  AppendErrorLog(prefix, bytes != nullptr && count > 0 ? std::string_view(bytes, size_t(count))
                                                       : std::string_view());
}

void LogUtil::LogErrorPid(std::string_view prefix, const char* bytes, int count, bool serialise) {
  Serialised(prefix, serialise, [&] { LogErrorPid(prefix, bytes, count); });
}

void LogUtil::LogErrorPid(std::string_view prefix, std::string_view message, bool serialise) {
  Serialised(prefix, serialise, [&] { AppendErrorLog(prefix, message); });
}

void LogUtil::LogErrorPid(std::string_view prefix, std::string_view message, const char* bytes,
                          int count) {
  const ExeNames exe = CurrentExe();
  std::string record = Concat(TimeStamp(), " - ", ProcessHeader(exe), kCrLf);
  record.append(message);
  if (bytes != nullptr && count > 0) record.append(bytes, size_t(count));
  AppendRecord(ErrorLogPath(prefix, exe), record);
}

// ---- XPFT logs ---------------------------------------------------------------

void LogUtil::XpftLog(std::string_view prefix, std::string_view fileName,
                      std::string_view mutexSuffix, std::string_view message) {
  const ExeNames exe = CurrentExe();
  // Built before the mutex is requested, so that it is held only for the stamp and the append.
  const std::string body = Concat(" - ", ProcessHeader(exe), kCrLf, message, kCrLf);
  const std::string path = Concat(kLogDir, prefix, fileName);

  NamedMutexGuard guard;
  if (!guard.Get().Create(Concat(prefix, exe.base, mutexSuffix))) return;
  if (guard.Get().WaitTime(kMutexWaitSeconds)) {
    // The stamp is taken once the mutex is held, so stamps follow file order.
    AppendRecord(path, TimeStamp() + body);
  } else {
    // After a timed-out wait the record is still written, but without a stamp, so a line starting
    // with " - " marks one written without the mutex.
    AppendRecord(path, body);
  }
}

void LogUtil::XpftErrorLog(std::string_view prefix, std::string_view message) {
  XpftLog(prefix, "xpft_error.log", "XPFERRORTLOG", message);
}

void LogUtil::LogBy(std::string_view prefix, bool inFormat, std::string_view message) {
  if (inFormat) {
    XpftErrorLog(prefix, message);
  } else {
    LogErrorPid(prefix, message);
  }
}

void LogUtil::XpftTraceLog(std::string_view prefix, std::string_view message) {
  XpftLog(prefix, "xpft_trace.log", "XPFTRACETLOG", message);
}

// ---- removal and rotation ------------------------------------------------------

void LogUtil::RemoveOldLogsAge(std::string_view prefix, int days) { RemoveByAge(prefix, days); }

void LogUtil::RemoveOldLogsAge(std::string_view prefix, int days, bool serialise) {
  Serialised(prefix, serialise, [&] { RemoveByAge(prefix, days); });
}

void LogUtil::RemoveOldLogsSize(std::string_view prefix, int64_t maxSize, int maxCount) {
  if (maxSize < 1 || maxCount < 1) return;
  const ExeNames exe = CurrentExe();
  const std::string date = Today();
  const std::string current = DailyLogPath(prefix, exe, date);
  const std::string first = RotatedLogPath(prefix, exe, date, 1);
  // Measured again although AppendDailyLog has just done so: another process may have rotated the
  // log in the meantime, and then the new, small file must not be rotated too.
  if (PathUtil::GetFileSize(current) <= maxSize) return;

  // With number 1 free a single rename is enough, and higher numbers stay where they are.
  if (!PathUtil::IsFile(first)) {
    PathUtil::FileRename(current, first);
    return;
  }

  // Today's numbered files: stem "_" ddMMyyyy "_" N ".log".
  const std::string stem = Concat(prefix, exe.name);
  // The numbers present, not a slot per possible number: the count may be
  // configured far larger than the files that exist.
  std::vector<int> noted;
  for (const std::string& path : ListLogs(stem + "_" + date + "_*.log")) {
    const std::string name = PathUtil::GetFileName(path);
    const size_t underscore = name.find('_', stem.size());
    if (underscore == std::string::npos) continue;
    int year = 0, month = 0, day = 0;
    if (!ReadFileDate(name, underscore + 1, year, month, day)) continue;
    // Skips the underscore and the eight date digits. In "srv_tool_05032024_12.log" the first
    // underscore is at 8 and the second at 17; the number starts at 18 and has 24 - 4 - 18 = 2
    // characters.
    const size_t second = underscore + 9;
    if (second >= name.size() || name[second] != '_') continue;
    // The length test must come first: it keeps the unsigned subtraction below from wrapping on
    // short names.
    if (name.size() < second + 1 + 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    // The pattern also matches the daily and per-process logs of today; their part here, such as
    // "4711_kavro64", is not a number, so they are left alone.
    const int n = PositiveNumber(name, second + 1, name.size() - 4 - (second + 1));
    if (n <= 0) continue;
    // Such files remain when maxCount has been lowered.
    if (n > maxCount)
      PathUtil::FileDelete(path);
    else
      noted.push_back(n);
  }

  // From the highest number down, so that every rename finds its target
  // free; each number once ("_01.log" also counts as number 1).
  std::sort(noted.begin(), noted.end(), std::greater<int>());
  noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
  // With files 1, 2 and 3 and maxCount 3: 3 is deleted, 2 becomes 3, 1 becomes 2, and the current
  // log then becomes 1.
  for (const int k : noted) {
    const std::string numbered = RotatedLogPath(prefix, exe, date, k);
    if (k == maxCount) {
      PathUtil::FileDelete(numbered);
      continue;
    }
    const std::string next = RotatedLogPath(prefix, exe, date, k + 1);
    if (PathUtil::IsFile(next)) PathUtil::FileDelete(next);
    PathUtil::FileRename(numbered, next);
  }
  if (PathUtil::IsFile(first)) PathUtil::FileDelete(first);
  PathUtil::FileRename(current, first);
}

// ---- durations -------------------------------------------------------------------

std::string LogUtil::FormatTime(int64_t milliseconds) {
  // A negative duration (an end before its start) is shown with a sign.
  const bool negative = milliseconds < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it as
  // signed would overflow.
  uint64_t ms = negative ? uint64_t(0) - uint64_t(milliseconds) : uint64_t(milliseconds);
  // 93784005 ms splits into 1 day, 2 hours, 3 minutes, 4 seconds and 5 ms, and gives
  // "1.02:03:04.005".
  const uint64_t days = ms / 86400000;
  ms %= 86400000;
  const uint64_t hours = ms / 3600000;
  ms %= 3600000;
  const uint64_t minutes = ms / 60000;
  ms %= 60000;
  const uint64_t seconds = ms / 1000;
  ms %= 1000;

  std::string out = negative ? "-" : "";
  if (days > 0) out += std::to_string(days) + ".";
  // Once a larger unit is shown the smaller ones follow even when zero: 3600000 gives
  // "01:00:00.000", while 59999 gives just "59.999".
  if (days > 0 || hours > 0) {
    DateTime::ZeroPad(out, int64_t(hours), 2);
    out += ":";
  }
  if (days > 0 || hours > 0 || minutes > 0) {
    DateTime::ZeroPad(out, int64_t(minutes), 2);
    out += ":";
  }
  DateTime::ZeroPad(out, int64_t(seconds), 2);
  out += ".";
  DateTime::ZeroPad(out, int64_t(ms), 3);
  return out;
}

std::string LogUtil::FormatTime(const timeb& start, const timeb& end) {
  // The millisecond difference may be negative and then borrows from the seconds: from 10.900 to
  // 12.100 is 2000 - 800 = 1200 ms.
  return FormatTime((int64_t(end.time) - int64_t(start.time)) * 1000 +
                    (int64_t(end.millitm) - int64_t(start.millitm)));
}

}  // namespace utils
