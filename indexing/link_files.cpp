// Link lines, the protocol of the bulk stages and their work files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "FdIO.h"
#include "TextHelpers.h"
#include "app_context.h"
#include "Lists.h"
#include "locks.h"
#include "result_codes.h"
#include "bulk_build.h"
#include "work_files.h"

namespace kavroa {

namespace {

std::map<const KavroaCtx*, ProtocolSink>& Sinks() {
  static std::map<const KavroaCtx*, ProtocolSink> sinks;
  return sinks;
}

// Parses a decimal number with an optional sign as a 32-bit word; 0 for
// anything that is not a whole number in range.
uint32_t ParseWord(std::string_view text) {
  if (text.empty() || text.size() > 11) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(value);
}

// Offsets of the blanks that end the first `words` numbers; false when the
// line has fewer.
bool FindBlanks(std::string_view line, int words, size_t* blanks) {
  size_t from = 0;
  for (int w = 0; w < words; ++w) {
    const size_t p = line.find(' ', from);
    if (p == std::string_view::npos) return false;
    blanks[w] = p;
    from = p + 1;
  }
  return true;
}

}  // namespace

void SetProtocol(const KavroaCtx* ctx, ProtocolSink sink) {
  if (sink)
    Sinks()[ctx] = std::move(sink);
  else
    Sinks().erase(ctx);
}

void Protocol(const KavroaCtx* ctx, std::string_view line) {
  auto it = Sinks().find(ctx);
  if (it != Sinks().end() && it->second) it->second(line);
}

void AppendLinkLine(std::string& out, const kavro_01::TifpItemPosting& posting, int words, bool isSigned,
                    std::string_view term) {
  uint32_t w[8];
  std::memcpy(w, &posting, sizeof w);
  // Decimal digits written backwards into a small buffer: link files hold
  // millions of numbers.
  char line[8 * 12];
  size_t k = 0;
  for (int i = 0; i < words; ++i) {
    uint32_t v = w[i];
    const bool negative = isSigned && static_cast<int32_t>(v) < 0;
    if (negative) v = 0u - v;
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) line[k++] = '-';
    while (n > 0) line[k++] = digits[--n];
    line[k++] = ' ';
  }
  out.append(line, k);
  out.append(term);
  out.append("\r\n");
}

bool ParseLinkLine(std::string_view line, int words, kavro_01::TifpItemPosting& posting, std::string_view& term) {
  posting = kavro_01::TifpItemPosting{};
  size_t blanks[8];
  if (words < 1 || words > 8 || !FindBlanks(line, words, blanks)) return false;
  uint32_t w[8] = {};
  size_t start = 0;
  for (int i = 0; i < words; ++i) {
    w[i] = ParseWord(line.substr(start, blanks[i] - start));
    start = blanks[i] + 1;
  }
  std::memcpy(&posting, w, sizeof posting);
  term = line.substr(start);
  return !term.empty();
}

int CompareLinkLines(std::string_view a, std::string_view b, int words) {
  size_t ba[8], bb[8];
  const bool okA = words >= 1 && words <= 8 && FindBlanks(a, words, ba);
  const bool okB = words >= 1 && words <= 8 && FindBlanks(b, words, bb);
  const std::string_view ta = okA ? a.substr(ba[words - 1] + 1) : std::string_view();
  const std::string_view tb = okB ? b.substr(bb[words - 1] + 1) : std::string_view();
  const int c = backup::keycmpUtf8(ta.data(), tb.data(), static_cast<int>(ta.size()), static_cast<int>(tb.size()));
  if (c != 0 || !okA || !okB) return c != 0 ? c : (okA - okB);
  size_t sa = 0, sb = 0;
  for (int i = 0; i < words; ++i) {
    const size_t la = ba[i] - sa, lb = bb[i] - sb;
    if (la != lb) return la < lb ? -1 : 1;
    const int m = std::memcmp(a.data() + sa, b.data() + sb, la);
    if (m != 0) return m < 0 ? -1 : 1;
    sa = ba[i] + 1;
    sb = bb[i] + 1;
  }
  return 0;
}

namespace work {

int CreateNew(const std::string& path) {
  ::unlink(path.c_str());
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

ssize_t ReadSome(int fd, void* data, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, data, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool PReadAll(int fd, void* data, size_t n, int64_t pos) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    pos += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int WriteFailureCode(int other) { return (errno == ENOSPC || errno == EDQUOT) ? kDiskFull : other; }

int WriteFailed(const KavroaCtx* ctx, const std::string& path, int code) {
  const int error = errno;
  if (ctx != nullptr) app::WarnWriteFailed(ctx->app, path, error);
  errno = error;
  return code;
}

int WriteNewFile(const KavroaCtx* ctx, const std::string& path, const void* data, size_t size, int code) {
  const int fd = CreateNew(path);
  if (fd < 0) return WriteFailed(ctx, path, code);
  int rc = utils::WriteFully(fd, data, size) ? kOk : WriteFailed(ctx, path, code);
  if (::close(fd) != 0 && rc == kOk) rc = WriteFailed(ctx, path, code);
  return rc;
}

int NoRoom(const KavroaCtx* ctx, const std::string& path, int code) {
  errno = ENOSPC;
  return WriteFailed(ctx, path, code);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

constexpr char kWorkDirPrefix[] = ".kavro-work-";
constexpr char kOwnerFile[] = "owner";
// The owner file while it is made: it takes its name once it is locked and
// holds its text.
constexpr char kFreshOwnerFile[] = "owner.new";
// Nested private folders (a sort inside a sort) go this deep at most.
constexpr int kMaxWorkDepth = 16;
// Folders a maker starts again with when a cleaner took the one it was
// making.
constexpr int kMakeAttempts = 16;

// The file name of a path up to its first dot.
std::string StemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

// The names in the open folder `dir` (without "." and ".."), those that
// begin with `prefix` when it is given.
std::vector<std::string> NamesIn(int dir, const char* prefix) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (prefix == nullptr || std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes everything in the open folder `dir`, folders below it too, never
// through a link. The owner files go last: a removal killed part-way
// leaves the folder owned by its dead run, or empty, and either way the
// next run clears it.
void ClearFolder(int dir, int depth) {
  std::vector<std::string> names = NamesIn(dir, nullptr);
  const auto rank = [](const std::string& name) { return name == kOwnerFile ? 2 : name == kFreshOwnerFile ? 1 : 0; };
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  for (const std::string& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kMaxWorkDepth) continue;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    ClearFolder(sub, depth + 1);
    ::close(sub);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

// A folder `name` of the open folder `dir` (opened as `sub`) without an
// owner file, left by a run killed while it made it: empty, or holding only
// the owner file being made, which no process holds. Such a folder is
// removed, whoever's it was, for it holds nothing else: a maker that is
// still at work finds its folder or its owner file gone, or the owner
// file's lock taken, and makes another (WorkDir). True when it went.
bool RemoveUnmade(int dir, int sub, const std::string& name) {
  const std::vector<std::string> names = NamesIn(sub, nullptr);
  if (names.empty()) return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
  if (names.size() != 1 || names[0] != kFreshOwnerFile) return false;  // an older version's folder, or in use
  const int fresh = ::openat(sub, kFreshOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fresh < 0) return false;
  bool removed = false;
  // Held until the file is gone, so that no maker takes it meanwhile.
  if (::flock(fresh, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(sub, kFreshOwnerFile, 0) == 0)
    removed = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
  ::close(fresh);
  return removed;
}

}  // namespace

WorkDir::WorkDir(const std::string& nearPath) {
  const std::string text = std::to_string(::getpid()) + "\n" + StemOf(nearPath) + "\n";
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    std::string templ = DirOf(nearPath) + "/" + kWorkDirPrefix + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return;  // mkdtemp makes it 0700
    path_ = templ;
    if (MakeOwner(text)) return;
    // A cleaner took the folder for a killed run's (RemoveUnmade) and
    // removes it: another is made.
    if (owner_ >= 0) ::close(owner_);
    owner_ = -1;
    ::rmdir(path_.c_str());
    path_.clear();
  }
}

bool WorkDir::MakeOwner(const std::string& text) {
  // The owner file is locked before it takes its name: under that name it
  // is held for as long as a process of this run lives. A folder that could
  // not get one serves all the same, keeping the file being made where
  // there is one, held when it could be locked: such a folder is never
  // taken for a dead run's (RemoveDeadWorkDirs).
  const std::string fresh = File(kFreshOwnerFile);
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno != ENOENT;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return !taken;
  }
  owner_ = fd;
  if (!utils::WriteFully(fd, text.data(), text.size())) return true;
  // Gone only when a cleaner removed it before this process locked it.
  return ::rename(fresh.c_str(), File(kOwnerFile).c_str()) == 0 || errno != ENOENT;
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  const int dir = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    ClearFolder(dir, 0);
    ::close(dir);
  }
  ::rmdir(path_.c_str());
  // Released last: until the folder is gone it is this run's.
  if (owner_ >= 0) ::close(owner_);
}

int RemoveDeadWorkDirs(const std::string& folder, const std::string& stem) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int removed = 0;
  for (const std::string& name : NamesIn(dir, kWorkDirPrefix)) {
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    struct stat st {};
    const bool ours = ::fstat(sub, &st) == 0 && st.st_uid == ::geteuid();
    const int owner = ::openat(sub, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (owner < 0 && errno == ENOENT && ours && RemoveUnmade(dir, sub, name)) ++removed;
    // A run still alive holds the lock (the process that made the folder,
    // or a worker it forked); the lock is free only once all have ended.
    if (owner >= 0 && ours && ::flock(owner, LOCK_EX | LOCK_NB) == 0) {
      char text[512] = {};
      ssize_t n;
      while ((n = ::pread(owner, text, sizeof text - 1, 0)) < 0 && errno == EINTR) {
      }
      const std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
      const size_t eol = said.find('\n');
      const std::string pid = said.substr(0, eol);
      const std::string ownerStem = eol == std::string::npos ? std::string() : said.substr(eol + 1);
      if (ownerStem == stem + "\n" && pid != std::to_string(::getpid())) {
        ClearFolder(sub, 0);
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
      }
    }
    if (owner >= 0) ::close(owner);
    ::close(sub);
  }
  ::close(dir);
  return removed;
}

int DbLock::Take() { return hold_.Take(space_, wait_) == kOk ? kOk : kDbLocked; }

void DbLock::Adopt() { (void)hold_.Adopt(space_, wait_); }

}  // namespace work

}  // namespace kavroa
