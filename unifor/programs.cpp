// '+2' and '+8': programs of the executables folder started by a format, and
// functions of shared libraries of [MAIN] LIBDIR called by one.
//
// '+2' starts only an executable regular file that lies inside the
// executables folder once every link is resolved; no shell is involved. The
// program runs detached with descriptors 0 to 2 only (its standard input and
// output are /dev/null), and a failed start is reported: a pipe closed on
// exec tells the caller whether the program took over its process.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "formatter.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64 {

namespace {

// Closes every descriptor above 2 when the program takes over: marked
// close-on-exec in one call where the system has it, else one by one.
void CloseOnExecAbove2() {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  rlimit limit{};
  const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<long>(limit.rlim_cur)
                        : 65536;
  for (long fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// In the process that becomes the program: /dev/null as standard input and
// output, standard error kept, then the program. Reports errno through the
// pipe when it cannot start. Only async-signal-safe calls.
[[noreturn]] void BecomeProgram(const char* path, char* const* argv, int reportFd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (null > 2) ::close(null);
  }
  CloseOnExecAbove2();
  ::execv(path, argv);
  const int error = errno;
  ssize_t ignored = ::write(reportFd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

int MyWinExec(const std::string& program, const std::vector<std::string>& arguments, bool wait) {
  // Everything the children need is made before the fork.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return kExecForkFailed;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return kExecForkFailed;
  }
  if (child == 0) {
    ::close(report[0]);
    if (!wait) {
      // The intermediate child ends at once; the program, its child, runs
      // detached and is never waited for.
      const pid_t grandchild = ::fork();
      if (grandchild != 0) {
        const int error = errno;
        if (grandchild < 0) {
          ssize_t ignored = ::write(report[1], &error, sizeof error);
          (void)ignored;
        }
        ::_exit(0);
      }
    }
    BecomeProgram(program.c_str(), argv.data(), report[1]);
  }
  ::close(report[1]);
  app::WaitProcess(child);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? kExecFailed : kExecStarted;
}

namespace unifor {

namespace {

// Output that '+8' lets a function ask for at most, and the step it grows by.
constexpr int kMaxLibraryOutput = 64 * 1024 * 1024;
constexpr int kOutputStep = 32000;
using LibraryFunctionType = int (*)(const char* argument, char* buffer, int capacity);

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// The program of the command line when it is an executable regular file
// inside the executables folder, links resolved; "" otherwise (logged).
std::string Program(const std::string& execDir, const std::string& path, const std::string& command) {
  const std::string folder = RealPath(execDir);
  const std::string resolved = RealPath(path);
  struct stat st {};
  if (folder.empty() || resolved.empty() || resolved.compare(0, folder.size() + 1, folder + "/") != 0 ||
      ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(resolved.c_str(), X_OK) != 0) {
    LogLine("program not started, no executable file of the executables folder: " + command);
    return "";
  }
  return resolved;
}

}  // namespace

void* LibraryFunction(TKavroSpace* space, std::string_view library, std::string_view function) {
  app::KavroAppContext* a = space ? space->app : nullptr;
  if (!a || !a->libraries || !a->mainIni) return nullptr;
  // Libraries come only from a library folder given as an absolute path.
  if (!utils::PathUtil::IsPathRooted(a->mainIni->Get("MAIN", "LIBDIR", ""))) return nullptr;
  return a->libraries->GetFunction(a->mainIni, library, function);
}

int UNIFOR_PLUS_2(UniforCall& call) {
  TKavroSpace* space = call.space;
  if (space && space->app && space->app->clientMode) return UniforRemote(call, true);
  const std::string command = call.arg + 2;
  if (command.find("..") != std::string::npos) {
    LogLine("changing directory forbidden in shell command: " + command);
    return kProgramRefused;
  }
  std::string execDir = GetExecDir(space ? space->app : nullptr);
  if (execDir.empty()) return kProgramRefused;
  if (execDir.back() != '/' && execDir.back() != '\\') execDir += '/';
  std::string path;
  std::vector<std::string> arguments;
  utils::TextUtil::SplitCommandLine(execDir + command, path, arguments);
  const std::string program = Program(execDir, path, command);
  if (program.empty()) return kProgramRefused;
  arguments.insert(arguments.begin(), utils::PathUtil::GetFileName(path));
  const int started = MyWinExec(program, arguments, false);
  if (started != kExecStarted) {
    LogLine(std::string(started == kExecFailed ? "program could not start: " : "no process for the program: ") +
            command);
    return kProgramRefused;
  }
  return kOk;
}

int UNIFOR_PLUS_8(UniforCall& call) {
  // "[*]library,function,argument"; a comma that ends its text leaves the
  // rest empty.
  std::string_view text(call.arg + 2);
  auto take = [&text]() {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    return part;
  };
  std::string_view library = take();
  const std::string_view function = take();
  if (!library.empty() && library[0] == '*') library.remove_prefix(1);
  if (library.empty() || function.empty()) return kOk;
  auto fn = reinterpret_cast<LibraryFunctionType>(LibraryFunction(call.space, library, function));
  if (!fn) return kOk;
  const std::string argument(text);
  // A function answers -1 while the buffer is too small.
  while (fn(argument.c_str(), call.out, call.outCap) == -1) {
    if (call.outCap + kOutputStep > kMaxLibraryOutput) {
      LogLine("library function asked for more than 64 MiB of output &uf(" + std::string(call.arg) + ")");
      break;
    }
    char* grown = static_cast<char*>(std::realloc(call.out, static_cast<size_t>(call.outCap) + kOutputStep + 1));
    if (!grown) break;
    call.out = grown;
    call.outCap += kOutputStep;
  }
  call.out[call.outCap] = '\0';
  return kOk;
}

}  // namespace unifor
}  // namespace fmt_64
