// Files of a database and of the installation (found in the user deposit,
// the deposit, the database folder and the folder of their kind, or on the
// server in client mode), and the shell command of formats.
//
// Names come from formats and from PHP scripts: a name holding "..", a NUL
// or a control byte is refused, a rooted name is looked for by its file
// name only, and a file is taken only when its real path lies inside the
// folder it was looked for in, so a link cannot lead out of it.

#include "Kavro64Context.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DateTime.h"
#include "IniFile.h"
#include "KavroClient.h"
#include "MD5.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Xpft.h"
#include "XpftLog.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"

namespace xpft {

namespace {

// Files larger than this are never read into memory.
constexpr int64_t kMaxFileInMemory = 16 * 1024 * 1024;
// Result of the shell command when it was refused, timed out or failed.
constexpr int kShellError = -500;
// Seconds a program may run when [MAIN] XPFT_SYSTEM_TIMEOUT is not set.
constexpr int kShellTimeoutDefault = 30;
// Results of the copying ReadFile.
constexpr int kCopyRefused = -403;
constexpr int kCopyMissing = -404;
constexpr int kCopyFailed = -400;

bool SafeName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

// Splits a command into words: blanks separate, quotes (' or ") group.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : command) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Runs the program with its arguments (no shell), input from /dev/null and
// output discarded; its exit status, -1 when it could not start, -2 when it
// was killed at the time-out.
int RunProgram(const std::string& program, const std::vector<std::string>& words, int timeoutSeconds) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
#ifdef SYS_close_range
    const bool closed = ::syscall(SYS_close_range, 3U, ~0U, 0U) == 0;
#else
    const bool closed = false;
#endif
    if (!closed) {
      const long maxFd = ::sysconf(_SC_OPEN_MAX);
      for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd) ::close(static_cast<int>(fd));
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -2;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace

// ---- Files of a database ----

std::string Kavro64Context::LookupFile(KavroPath kind, std::string db, std::string name, bool skipDeposit) {
  if (!app_ || !SafeName(name)) return std::string();
  // A rooted name is looked for by its file name alone.
  if (utils::PathUtil::IsPathRooted(name)) name = utils::PathUtil::GetFileName(name);
  utils::StringUtils::ToLower(name);
  if (name.empty()) return std::string();
  auto tryIn = [&](const std::string& folder) -> std::string {
    const std::string candidate = folder + name;
    return utils::PathUtil::IsFileInside(folder, candidate) ? candidate : std::string();
  };
  const std::string dataPath = WithSlash(app_->dataPath ? app_->dataPath : "");
  const std::string deposit = app_->depositPath ? app_->depositPath : "";
  std::string lowerDb = db;
  utils::StringUtils::ToLower(lowerDb);
  const bool dbSafe = backup::IsSafeDbName(lowerDb.substr(0, lowerDb.find("--text")));
  const std::string dbFolder = dbSafe ? dataPath + lowerDb + "/" : std::string();
  std::string found;
  if (!skipDeposit) {
    found = tryIn(backup::ConcatDepositPath(deposit));
    if (!found.empty()) return found;
    const bool depositFirst = app_->mainIni && app_->mainIni->Get("MAIN", "DepositPriority", "0") == "1";
    const std::string first = depositFirst ? deposit : dbFolder;
    const std::string second = depositFirst ? dbFolder : deposit;
    if (depositFirst || dbSafe) found = tryIn(first);
    if (found.empty() && (!depositFirst || dbSafe)) found = tryIn(second);
    if (!found.empty()) return found;
  }
  std::string folder;
  bool hasFolder = true;
  switch (kind) {
    case kPathExecutable: folder = app_->execDir ? app_->execDir : ""; hasFolder = !folder.empty(); break;
    case kPathData: folder = dataPath; break;
    case kPathParEntry1:
    case kPathParEntry2:
    case kPathParEntry10:
    case kPathParEntry11: {
      if (!dbSafe) return std::string();
      std::vector<std::string> entries;
      std::string parName = lowerDb;
      OpenDbPar(parName, entries);
      const size_t item = kind == kPathParEntry1 ? 0 : kind == kPathParEntry2 ? 1 : kind == kPathParEntry10 ? 9 : 10;
      folder = item < entries.size() ? entries[item] : std::string();
      hasFolder = !folder.empty();
      break;
    }
    default:
      hasFolder = false;
  }
  if (!hasFolder) return std::string();
  return tryIn(WithSlash(folder));
}

namespace {

// In client mode a file goes to the server without a local look when the
// deposit is empty or skipped (kind 11 and rooted names are always looked
// for locally first).
bool StraightToServer(const app::KavroAppContext* app, KavroPath kind, const std::string& name, bool skip) {
  if (!app->clientMode || kind == kPathLocal || utils::PathUtil::IsPathRooted(name)) return false;
  return skip || !app->depositPath || !*app->depositPath;
}

// Sets the client's in-format flag for one request and puts it back.
class InFormat {
 public:
  explicit InFormat(client::KavroClient* c) : client_(c), saved_(c && c->GetInFormat()) {
    if (client_) client_->SetInFormat(true);
  }
  ~InFormat() {
    if (client_) client_->SetInFormat(saved_);
  }

 private:
  client::KavroClient* client_;
  bool saved_;
};

}  // namespace

char* Kavro64Context::ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string& path,
                               size_t& size) {
  path.clear();
  size = 0;
  if (!app_ || !SafeName(name)) return nullptr;
  const std::string db = GetDbFullName();
  if (!StraightToServer(app_, kind, name, skipDeposit)) {
    path = LookupFile(kind, db, name, skipDeposit);
    if (!path.empty()) {
      const int64_t length = utils::PathUtil::GetFileSize(path);
      if (length < 0 || length > kMaxFileInMemory) return nullptr;
      return utils::TextUtil::FileReadAllBytes(path, size);
    }
  }
  if (!app_->clientMode || !app_->client) return nullptr;
  const std::shared_ptr<client::KavroClient> remote = app_->client;
  InFormat flag(remote.get());
  uint64_t length = 0;
  char* bytes = remote->LoadFile(kind, db, name, length);
  if (bytes && length > static_cast<uint64_t>(kMaxFileInMemory)) {
    std::free(bytes);
    return nullptr;
  }
  size = bytes ? static_cast<size_t>(length) : 0;
  return bytes;
}

int Kavro64Context::ReadFile(KavroPath kind, std::string name, bool skipDeposit, std::string destination) {
  if (!app_ || !SafeName(name) || destination.empty()) return kCopyRefused;
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) return kCopyFailed;  // never overwritten
  const std::string db = GetDbFullName();
  if (!StraightToServer(app_, kind, name, skipDeposit)) {
    const std::string found = LookupFile(kind, db, name, skipDeposit);
    if (!found.empty()) return utils::PathUtil::FileCopy(found, destination) ? kOk : kCopyFailed;
  }
  if (!app_->clientMode || !app_->client) return kCopyMissing;
  const std::shared_ptr<client::KavroClient> remote = app_->client;
  InFormat flag(remote.get());
  return remote->LoadFile(kind, db, name, destination) ? kOk : kCopyMissing;
}

void Kavro64Context::ReadFileDate(KavroPath kind, std::string name, bool skipDeposit, long& date) {
  date = 0;
  if (!app_ || app_->clientMode) return;
  const std::string found = LookupFile(kind, GetDbFullName(), name, skipDeposit);
  if (!found.empty()) date = static_cast<long>(utils::PathUtil::GetLastWriteTime(found).GetTicks());
}

std::string Kavro64Context::FileMd5(KavroPath kind, std::string name, bool skipDeposit) {
  if (!app_ || !SafeName(name)) return std::string();
  const std::string db = GetDbFullName();
  if (!StraightToServer(app_, kind, name, skipDeposit)) {
    const std::string found = LookupFile(kind, db, name, skipDeposit);
    if (!found.empty()) {
      std::string digest;
      utils::TextUtil::FileMd5(found, digest);
      return digest;
    }
  }
  if (!app_->clientMode || !app_->client) return std::string();
  utils::MD5 md5;
  const bool ok = app_->client->LoadFile(kind, db, name, [&md5](const char* data, int count) {
    md5.update(data, static_cast<utils::MD5::size_type>(count));
    return true;
  });
  if (!ok) return std::string();
  md5.finalize();
  return md5.hexdigest();
}

int KavroGetFile(TKavroSpace* space, int kind, const std::string& name, const std::string& destination) {
  if (!space || !space->app) return kNotOpen;
  if (!space->xpftContext) space->xpftContext = std::make_shared<Kavro64Context>(space);
  return space->xpftContext->ReadFile(static_cast<KavroPath>(kind), name, false, destination);
}

// ---- The shell ----

void Kavro64Context::ExecuteShellCommand(std::string command) {
  if (!app_ || !space_ || (!app_->clientMode && !space_->mst)) return;
  if (command.find("..") != std::string::npos) {
    Fail(kShellError, "changing directory forbidden in shell command: " + command);
    return;
  }
  if (!app_->clientMode) {
    const std::string execDir = app_->execDir ? app_->execDir : "";
    if (execDir.empty()) return;
    const std::vector<std::string> words = SplitCommand(command);
    if (words.empty()) return;
    const std::string folder = WithSlash(execDir);
    const std::string program = folder + words[0];
    if (words[0].find('/') != std::string::npos || !utils::PathUtil::IsFileInside(folder, program) ||
        ::access(program.c_str(), X_OK) != 0) {
      Fail(kShellError, "program refused in shell command: " + command);
      return;
    }
    int timeout = kShellTimeoutDefault;
    if (app_->mainIni) {
      const std::string value = app_->mainIni->Get("MAIN", "XPFT_SYSTEM_TIMEOUT", "");
      timeout = utils::TextUtil::Int32ParseExact(value.c_str(), kShellTimeoutDefault);
      if (timeout <= 0) timeout = kShellTimeoutDefault;
    }
    const int status = RunProgram(program, words, timeout);
    if (status == -2) {
      Fail(kShellError, "shell command timed out after " + std::to_string(timeout) + " s: " + command);
    } else if (status != 0) {
      Fail(kShellError, "shell command failed (exit " + std::to_string(status) + "): " + command);
    }
    return;
  }
  std::string encoded;
  for (char c : command) {
    if (c == '\'') {
      encoded += "',&uf('+9F39'),'";
    } else {
      encoded += c;
    }
  }
  const std::shared_ptr<client::KavroClient> remote = app_->client;
  if (!remote) return;
  int rc = 0;
  {
    InFormat flag(remote.get());
    std::string answer;
    rc = remote->SvrFormat(space_, currShelf_, false, "!system('" + encoded + "')", answer);
  }
  if (rc != 0) {
    Fail(kShellError, "Client format error system('" + encoded + "') db " +
                          std::string(space_->mstPath ? space_->mstPath : "") + " mfn " +
                          std::to_string(kavro_32::Kavromfn(space_, currShelf_)));
  }
}

}  // namespace xpft
