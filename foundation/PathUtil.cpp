/*
 * Works on path texts and wraps POSIX file calls behind static methods that keep no state between
 * calls. Most text methods look only at the bytes given, while GetFullPath also reads the working
 * directory and NormalizePath the executable's location. Listings and DirectoryExists first pass
 * through ResolveDirectory, which builds on GetFullPath and through it on CanonicalizePath.
 * Creating a directory runs through mkpath to do_mkdir, one level at a time. Deleting one runs
 * through rmtree to RemoveContents, which must empty each directory before it can be removed.
 */
#include "PathUtil.h"
#include "FdIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "StringUtils.h"

namespace utils {

namespace {

bool IsAnySeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last "/" or "\", or npos.
size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// Trailing "/" and "\" removed.
std::string_view StripTrailingSeparators(std::string_view path) {
  while (!path.empty() && IsAnySeparator(path.back())) path.remove_suffix(1);
  return path;
}

// The directory a listing or existence test works on: absolute, without
// trailing separators. The root keeps its "/" in `open` and lists as "" so
// that entries come out as "/name".
struct ResolvedDirectory {
  std::string text;  // prefix for entries
  std::string open;  // what is opened
};

// "/tmp/" gives "/tmp" in both fields. "/" gives text "" and open "/". An empty input leaves both
// empty, which callers check before they open anything.
ResolvedDirectory ResolveDirectory(const std::string& directory) {
  const std::string full = PathUtil::GetFullPath(directory);
  ResolvedDirectory result;
  result.text = std::string(StripTrailingSeparators(full));
  result.open = result.text.empty() && !full.empty() ? "/" : result.text;
  return result;
}

// RAII for a DIR stream.
struct DirCloser {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDotOrDotDot(const char* name) {
  // The checks short-circuit, so no byte after the terminator is read. A name such as "..." or
  // ".x" is not matched and gets treated as a normal entry.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}


// Empties the directory open as dirFd (taking ownership of the descriptor).
// Entries are examined and removed relative to their parent's descriptor and
// subdirectories are opened with O_NOFOLLOW, so a symbolic link, or an entry
// swapped for one while the walk runs, is unlinked and never entered.
bool RemoveContents(int dirFd, const std::string& path) {
  // On success the stream owns dirFd and DirCloser closes both. On failure the descriptor still
  // belongs to this function, hence the explicit close below.
  DirHandle dir(fdopendir(dirFd));
  if (!dir) {
    close(dirFd);
    std::fprintf(stderr, "%s: %s\n", "Can`t open directory", path.c_str());
    return false;
  }
  // Borrowed from the stream: it stays valid only while dir lives and must not be closed
  // separately.
  const int fd = dirfd(dir.get());
  while (struct dirent* entry = readdir(dir.get())) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    // Used for messages and passed down for the same purpose; the removal itself goes by
    // descriptor and bare name.
    const std::string full = path + "/" + entry->d_name;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link to a directory would report as a directory and take the
    // branch that opens it, instead of the plain unlink.
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // already gone
      std::fprintf(stderr, "Can`t remove a file: %s\n", full.c_str());
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      // An entry that has turned into a link since the fstatat makes this call fail, and the walk
      // ends with false.
      const int sub = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        std::fprintf(stderr, "%s: %s\n", "Can`t open directory", full.c_str());
        return false;
      }
      // The recursive call takes over sub and closes it. It must finish first because AT_REMOVEDIR
      // only removes an empty directory. Each nesting level keeps one descriptor open, and the
      // first failure ends the whole walk with the remaining entries left in place.
      if (!RemoveContents(sub, full)) return false;
      if (unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) {
        std::fprintf(stderr, "Can`t remove a directory: %s\n", full.c_str());
        return false;
      }
    } else if (unlinkat(fd, entry->d_name, 0) != 0) {
      std::fprintf(stderr, "Can`t remove a file: %s\n", full.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Path texts

bool PathUtil::IsDirectorySeparator(char c) { return c == '/'; }

bool PathUtil::IsPathRooted(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string PathUtil::GetPathRoot(std::string_view path) {
  return IsPathRooted(path) ? std::string("/") : std::string();
}

std::string PathUtil::Combine(std::string_view a, std::string_view b) {
  // A rooted b wins outright: "/srv" and "/etc" give "/etc", so the result is not necessarily
  // below a.
  if (a.empty() || IsPathRooted(b)) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string result(a);
  // Only "/" counts as already joined; an a ending in "\" still gets a "/" added.
  if (result.back() != '/') result.push_back('/');
  result.append(b);
  return result;
}

std::string PathUtil::GetFileName(std::string_view path) {
  // A path that ends in a separator has an empty file name: "a/b/" gives "".
  const size_t sep = LastSeparator(path);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

void PathUtil::GetFileName(std::string_view path, std::string& directory, std::string& name) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string_view::npos) {
    directory.clear();
    name.assign(path);
    return;
  }
  // The directory is the raw text, unlike in GetDirectoryName: "/x" gives "" rather than "/", and
  // "a//b" gives "a/" rather than "a".
  directory.assign(path.substr(0, sep));
  name.assign(path.substr(sep + 1));
}

std::string PathUtil::GetDirectoryName(std::string_view path) {
  if (path.empty() || path == GetPathRoot(path)) return std::string();
  const size_t sep = LastSeparator(path);
  if (sep == std::string_view::npos) return std::string();
  // The text before the separator would be empty here, which would make a file in the root look
  // like a bare name.
  if (sep == 0) return "/";
  return CleanPath(path.substr(0, sep));
}

int PathUtil::findExtension(std::string_view path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return -1;
  const size_t sep = LastSeparator(path);
  // The dot belongs to a directory, not to the file: in "a.d/file" the dot is at 1 and the
  // separator at 3, so there is no extension.
  if (sep != std::string_view::npos && sep > dot) return -1;
  return static_cast<int>(dot);
}

std::string PathUtil::GetExtension(std::string_view path) {
  // A leading dot counts as an extension's dot, so ".profile" is returned whole.
  const int dot = findExtension(path);
  if (dot < 0 || static_cast<size_t>(dot) + 1 == path.size()) return std::string();
  return std::string(path.substr(static_cast<size_t>(dot)));
}

std::string PathUtil::ChangeExtension(std::string_view path, std::string_view extension) {
  if (path.empty()) return std::string();
  const int dot = findExtension(path);
  if (extension.empty()) {
    // Only the last extension goes: "a.tar.gz" becomes "a.tar".
    return std::string(dot < 0 ? path : path.substr(0, static_cast<size_t>(dot)));
  }
  std::string ext;
  // The dot is optional in the argument, so "txt" and ".txt" have the same effect.
  if (extension[0] != '.') ext.push_back('.');
  ext.append(extension);
  if (dot < 0) return std::string(path) + ext;
  if (dot == 0) return ext;
  return std::string(path.substr(0, static_cast<size_t>(dot))) + ext;
}

std::string PathUtil::GetFileNameWithoutExtension(std::string_view path) {
  // The directory is cut off first. A name such as ".profile" is all extension and gives an empty
  // text.
  return ChangeExtension(GetFileName(path), std::string_view());
}

std::string PathUtil::CleanPath(std::string_view path) {
  // A lone "/" has to leave early, since the removal of the trailing "/" below would turn it into
  // an empty text.
  if (path.empty() || path == "/") return std::string(path);
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result.push_back(c);
  }
  // A path of slashes only has collapsed to "/" and loses it here too.
  if (!result.empty() && result.back() == '/') result.pop_back();
  return result;
}

std::string PathUtil::CanonicalizePath(std::string_view path) {
  if (path.empty()) return std::string();
  std::vector<std::string> pieces;
  StringUtils::Split(std::string(path), std::vector<std::string>{"/"}, pieces);
  std::vector<std::string> kept;
  kept.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece == ".") continue;
    // An empty first piece stands for the leading "/" and is kept so that joining restores it.
    // Later empty pieces come from repeated or trailing slashes and are dropped.
    if (piece.empty() && i != 0) continue;
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();  // ".." at the top goes nowhere
      continue;
    }
    kept.push_back(piece);
  }
  // Everything has folded away: "/a/.." gives "/" and "a/.." gives an empty text.
  if (kept.empty() || (kept.size() == 1 && kept[0].empty())) return GetPathRoot(path);
  std::string result;
  StringUtils::Join(kept, "/", result);
  // A ".." may have popped the empty first piece that carried the root. For "/../a" only "a" is
  // left, and the "/" is put back here to keep the path absolute.
  if (IsPathRooted(path) && !IsPathRooted(result)) result.insert(0, 1, '/');
  return result;
}

std::string PathUtil::GetFullPath(std::string_view path) {
  if (path.empty()) return std::string();
  std::string result;
  if (IsPathRooted(path)) {
    result = CanonicalizePath(path);
  } else {
    result = GetCurrentDirectoryA();
    // The working directory ends in "/" only when it is the root itself; the check avoids "//name"
    // there.
    if (result.empty() || result.back() != '/') result.push_back('/');
    result.append(path);
    const bool hasDotReference =
        path.find("./") != std::string_view::npos || path.back() == '.';
    // The "./" test also catches "../". Without such a reference a relative path is appended
    // unfolded, so "a//b" keeps its double slash, whereas a rooted path is folded in every case.
    if (hasDotReference) result = CanonicalizePath(result);
  }
  // Folding drops a trailing "/", so the caller's is restored. From "/w", the path "../x/" becomes
  // "/w/../x/", then "/x", then "/x/". The check on result keeps the root from becoming "//".
  if (path.back() == '/' && (result.empty() || result.back() != '/')) result.push_back('/');
  return result;
}

std::string PathUtil::NormalizePath(std::string_view path) {
  if (path.empty()) return std::string();
  path = StripTrailingSeparators(path);
  // A path made up of separators only, "/" included, ends here as an empty text.
  if (path.empty()) return std::string();
  // Rooted paths lose only their trailing separators; "." and ".." inside them are not folded.
  if (IsPathRooted(path)) return std::string(path);
  // A leading reference to the parent is dropped, not resolved.
  const size_t start = path.find_first_not_of("./\\");
  if (start == std::string_view::npos) path = std::string_view();
  else path.remove_prefix(start);
  // Configured relative paths stay below the executable's directory: ".."
  // inside them is folded first, where it cannot climb above the top.
  const std::string inner = CanonicalizePath(path);
  const std::string base = GetDirectoryName(GetExePathA());
  // With the executable at "/opt/app/bin", the path "../conf/../x" loses its leading "../", folds
  // from "conf/../x" to "x" and gives "/opt/app/x".
  return GetFullPath(inner.empty() ? base : base + "/" + inner);
}

std::string PathUtil::GetServerAndShare(std::string_view path) {
  if (path.size() < 2 || path[0] != '/' || path[1] != '/') return std::string();
  const std::string_view rest = path.substr(2);
  size_t end = rest.find('/');
  // The first "/" ends the server, the second the share. With no second one the whole rest is
  // returned, so "//srv" gives "srv".
  if (end != std::string_view::npos) end = rest.find('/', end + 1);
  return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

bool PathUtil::SameRoot(std::string_view a, std::string_view b) {
  if (a.size() < 2 || b.size() < 2) return false;
  const bool aUnc = a[0] == '/' && a[1] == '/';
  const bool bUnc = b[0] == '/' && b[1] == '/';
  if (!aUnc) return a[0] == b[0];
  if (!bUnc) return false;
  return GetServerAndShare(a) == GetServerAndShare(b);
}

bool PathUtil::FNMatch(std::string_view pattern, std::string_view name) {
  // Greedy match that falls back to the last "*": the star absorbs one more
  // byte and the rest is tried again. Linear in practice and never
  // exponential, unlike a plain recursive search.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison; otherwise a "*" in the name would match it
    // as one plain byte and the wildcard would be lost.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // For "*.txt" against "a.b.txt", the first "." matches but "t" fails on "b". The pattern
      // returns to just after the star, which absorbs one byte more until ".txt" lines up with the
      // end.
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---------------------------------------------------------------------------
// File system

bool PathUtil::IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string PathUtil::RealPathInside(const std::string& folder, const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it is released with
  // std::free.
  const std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.empty() ? "." : folder.c_str(), nullptr),
                                                         &std::free);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!root || !real) return std::string();
  std::string_view inside(root.get());
  if (inside.back() == '/') inside.remove_suffix(1);  // the root folder
  const std::string_view resolved(real.get());
  // Comparing the prefix alone is not enough: "/srv/www2/x" begins with "/srv/www" but lies
  // outside it. The byte after the prefix must be "/". For the root folder the prefix is empty and
  // that byte is the leading "/".
  if (resolved.size() <= inside.size() || resolved.compare(0, inside.size(), inside) != 0 ||
      resolved[inside.size()] != '/')
    return std::string();
  return std::string(resolved);
}

bool PathUtil::IsFileInside(const std::string& folder, const std::string& path) {
  return IsFile(path) && !RealPathInside(folder, path).empty();
}

bool PathUtil::DirectoryExists(const std::string& path) {
  const ResolvedDirectory dir = ResolveDirectory(path);
  if (dir.open.empty()) return false;
  struct stat st {};
  return stat(dir.open.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t PathUtil::GetFileSize(const std::string& path) {
  struct stat st {};
  // A result of 0 can mean an empty file as well as a failed stat.
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t PathUtil::GetFileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t PathUtil::GetFileSize(FILE* stream) { return stream ? GetFileSize(fileno(stream)) : 0; }

// Yields -1 for a descriptor that cannot seek, such as a pipe.
int64_t PathUtil::GetFilePos(int fd) { return static_cast<int64_t>(lseek(fd, 0, SEEK_CUR)); }

int64_t PathUtil::GetFilePos(FILE* stream) { return stream ? GetFilePos(fileno(stream)) : -1; }

bool PathUtil::Truncate(int fd) {
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  return pos >= 0 && ftruncate(fd, pos) == 0;
}

bool PathUtil::Truncate(FILE* stream) { return stream && Truncate(fileno(stream)); }

bool PathUtil::FileCopy(const std::string& source, const std::string& destination) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Exclusive creation: an existing destination is never touched.
  const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    // close may change errno, so the reason for the failed open is kept across it.
    const int saved = errno;
    close(in);
    errno = saved;
    return false;
  }
  char buffer[4096];
  bool ok = true;
  int failure = 0;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      failure = errno;
      break;
    }
    if (!utils::WriteFully(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      failure = errno;
      break;
    }
  }
  close(in);
  // Some write errors only show up at close, so a failure here also fails the copy. close comes
  // first in the condition so that it runs even after an earlier error, whose errno is then kept.
  if (close(out) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    // The destination is ours (created exclusively above); a partial copy
    // would pass for a complete one and block every later copy.
    unlink(destination.c_str());
    errno = failure;
  }
  return ok;
}

bool PathUtil::FileRename(const std::string& from, const std::string& to) {
  // An existing destination file is replaced, unlike in FileCopy, and a rename between file
  // systems fails.
  return rename(from.c_str(), to.c_str()) == 0;
}

bool PathUtil::FileDelete(const std::string& path) { return remove(path.c_str()) == 0; }

bool PathUtil::DirectoryCreate(const std::string& path) {
  // The result is ignored on purpose of the stat below, which alone decides: what counts is
  // whether the directory exists in the end.
  mkpath(path.c_str(), 0755);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathUtil::DirectoryDelete(const std::string& path) { return rmtree(path.c_str()); }

void PathUtil::DirectoryGetFiles(const std::string& directory, const std::string& pattern,
                                 int limit, std::vector<std::string>& list) {
  // Cleared before anything can fail, so a directory that cannot be opened leaves an empty list
  // and no old entries.
  list.clear();
  const ResolvedDirectory dir = ResolveDirectory(directory);
  if (dir.open.empty()) return;
  DirHandle handle(opendir(dir.open.c_str()));
  if (!handle) return;
  while (struct dirent* entry = readdir(handle.get())) {
    if (!FNMatch(pattern, entry->d_name)) continue;
    list.push_back(dir.text + "/" + entry->d_name);
    if (limit > 0 && list.size() >= static_cast<size_t>(limit)) break;
  }
}

void PathUtil::DirectoryGetFiles(const std::string& directory, const std::string& pattern,
                                 std::vector<std::string>& list) {
  // A limit of 0 means no limit.
  DirectoryGetFiles(directory, pattern, 0, list);
}

void PathUtil::DirectoryGetFiles(const std::string& directory,
                                 const std::function<void(const std::string&)>& callback) {
  if (!callback) return;
  const ResolvedDirectory dir = ResolveDirectory(directory);
  if (dir.open.empty()) return;
  DirHandle handle(opendir(dir.open.c_str()));
  if (!handle) return;
  while (struct dirent* entry = readdir(handle.get())) callback(entry->d_name);
}

DateTime PathUtil::GetLastWriteTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return DateTime::FromFileTime(0);
  return DateTime::FromFileTime(st.st_mtime);
}

DateTime PathUtil::GetCreationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return DateTime::FromFileTime(0);
  return DateTime::FromFileTime(st.st_ctime);
}

DateTime PathUtil::GetFileVersion(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return DateTime::FromFileTime(0);
  return DateTime::FromFileTime(st.st_mtime > st.st_ctime ? st.st_mtime : st.st_ctime);
}

std::string PathUtil::GetExePathA() {
  static const char* const kLinks[] = {"/proc/self/exe", "/proc/curproc/file",
                                       "/proc/curproc/exe"};
  for (const char* link : kLinks) {
    struct stat st {};
    // lstat tests for the link itself. The first link that exists decides the result; if reading
    // it fails, the later ones are not tried.
    if (lstat(link, &st) != 0) continue;
    char buffer[4096];
    const ssize_t n = readlink(link, buffer, sizeof buffer);
    // A target that fills the whole buffer may have been cut off.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
    // readlink does not terminate the text, so the length has to be passed along.
    return std::string(buffer, static_cast<size_t>(n));
  }
  return std::string();
}

int PathUtil::GetExeCommandLineA(std::vector<std::string>& list) {
  list.clear();
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (!file) return -1;
  std::string item;
  bool pending = false;
  // Must be an int: in a char, EOF could not be told apart from a byte of value 0xFF.
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\0') {
      // Each argument ends in a zero byte, so "prog\0-v\0" gives "prog" and "-v". An empty
      // argument is kept as an empty item.
      list.push_back(item);
      item.clear();
      pending = false;
    } else {
      item.push_back(static_cast<char>(c));
      pending = true;
    }
  }
  // Picks up a last argument that has no closing zero byte.
  if (pending) list.push_back(item);
  return std::fclose(file);
}

std::string PathUtil::GetCurrentDirectoryA() {
  char buffer[4096];
  // Also fails when the directory's path does not fit in the buffer.
  if (!getcwd(buffer, sizeof buffer)) return std::string();
  return std::string(buffer);
}

// ---------------------------------------------------------------------------
// Free functions

int do_mkdir(const char* path, mode_t mode) {
  struct stat st {};
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }
  if (mkdir(path, mode) == 0) return 0;
  // Only EEXIST can still turn out well; other errors go to the caller with mkdir's errno intact.
  if (errno != EEXIST) return -1;
  // Someone else made it meanwhile: fine when it is a directory.
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  errno = ENOTDIR;
  return -1;
}

int mkpath(const char* path, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  const std::string text(path);
  // Each "/" marks the end of a parent to create. For "/a//b" the one at 0 is skipped, "/a" is
  // made at 2, the repeated one at 3 is skipped, and the call after the loop makes the full path.
  for (size_t pos = text.find('/'); pos != std::string::npos; pos = text.find('/', pos + 1)) {
    if (pos == 0 || text[pos - 1] == '/') continue;  // empty prefix or repeated "/"
    if (do_mkdir(text.substr(0, pos).c_str(), mode) != 0) return -1;
  }
  return do_mkdir(path, mode);
}

bool rmtree(const char* path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: %s\n", "Is not directory", path ? path : "");
    return false;
  }
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s\n", "Can`t open directory", path);
    return false;
  }
  // The descriptor passes to RemoveContents, which closes it on success and failure alike, so it
  // must not be closed here.
  if (!RemoveContents(fd, path)) return false;
  if (rmdir(path) != 0) {
    std::fprintf(stderr, "Can`t remove a directory: %s\n", path);
    return false;
  }
  return true;
}

}  // namespace utils
