// Path texts and file-system helpers.
//
// Paths are narrow texts taken byte for byte; no encoding is assumed. Only
// "/" roots and joins paths; the operations that take a path apart also
// split at "\". No operation throws: file-system failures show in the result
// and errno stays available to the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"

namespace utils {

class PathUtil {
 public:
  // --- Path texts -----------------------------------------------------------

  // True for "/" only.
  static bool IsDirectorySeparator(char c);
  // True when the path is not empty and begins with "/".
  static bool IsPathRooted(std::string_view path);
  // "/" for a rooted path, else the empty text.
  static std::string GetPathRoot(std::string_view path);
  // b when a is empty or b is rooted; a when b is empty; else a and b
  // joined by exactly the one "/" a may already end with.
  static std::string Combine(std::string_view a, std::string_view b);

  // The text after the last "/" or "\"; the whole path when there is none.
  static std::string GetFileName(std::string_view path);
  // Splits at the last "/" or "\" into the text before and after it; without
  // one, directory is empty and name the whole path.
  static void GetFileName(std::string_view path, std::string& directory, std::string& name);
  // The directory part, cleaned; "/" for a file in the root; empty for a bare
  // name, an empty path or the root itself.
  static std::string GetDirectoryName(std::string_view path);
  // Position of the extension's dot (the last "." after the last "/" or
  // "\"), or -1.
  static int findExtension(std::string_view path);
  // From the extension's dot to the end; empty when none or the dot ends it.
  static std::string GetExtension(std::string_view path);
  // Replaces the extension (an empty extension removes it).
  static std::string ChangeExtension(std::string_view path, std::string_view extension);
  static std::string GetFileNameWithoutExtension(std::string_view path);

  // Collapses runs of "/" and drops a trailing "/".
  static std::string CleanPath(std::string_view path);
  // Folds "." and ".." lexically; ".." never climbs above the top.
  static std::string CanonicalizePath(std::string_view path);
  // The absolute form of a path, relative ones resolved against the
  // current working directory.
  static std::string GetFullPath(std::string_view path);
  // The form used for paths from configuration: relative paths are taken
  // below the executable's directory.
  static std::string NormalizePath(std::string_view path);

  // For "//srv/shr/x" the text "srv/shr".
  static std::string GetServerAndShare(std::string_view path);
  static bool SameRoot(std::string_view a, std::string_view b);

  // Case-sensitive wildcard match: "?" one byte, "*" any run of bytes.
  static bool FNMatch(std::string_view pattern, std::string_view name);

  // --- File system -------------------------------------------------------------

  // An existing regular file (links followed).
  static bool IsFile(const std::string& path);
  // The real path of `path` (every link resolved) when it lies inside the
  // real path of `folder` (an empty folder is the working directory);
  // empty when it lies outside or either does not exist.
  static std::string RealPathInside(const std::string& folder, const std::string& path);
  // An existing regular file whose real path lies inside `folder`: a file
  // reached through a link that leads out of its folder does not count.
  static bool IsFileInside(const std::string& folder, const std::string& path);
  // An existing directory (links followed), trailing separators removed.
  static bool DirectoryExists(const std::string& path);

  // Size of the named object, any type; 0 when it does not exist.
  static int64_t GetFileSize(const std::string& path);
  static int64_t GetFileSize(int fd);
  static int64_t GetFileSize(FILE* stream);
  // Offset of the descriptor (a stream's buffered data is not counted).
  static int64_t GetFilePos(int fd);
  static int64_t GetFilePos(FILE* stream);
  // Cuts the file at the descriptor's current offset.
  static bool Truncate(int fd);
  static bool Truncate(FILE* stream);

  // Copies into a new file; fails and leaves an existing destination alone.
  static bool FileCopy(const std::string& source, const std::string& destination);
  static bool FileRename(const std::string& from, const std::string& to);
  // Removes a file or an empty directory.
  static bool FileDelete(const std::string& path);
  // Creates the directory with all parents (0755); true when it exists afterwards.
  static bool DirectoryCreate(const std::string& path);
  // Removes the directory with everything in it; symbolic links are removed,
  // never followed.
  static bool DirectoryDelete(const std::string& path);

  // Empties list, then adds directory + "/" + name for every entry whose name
  // matches pattern, in listing order ("." and ".." included when they
  // match). A limit above 0 stops once the list holds that many.
  static void DirectoryGetFiles(const std::string& directory, const std::string& pattern,
                                int limit, std::vector<std::string>& list);
  static void DirectoryGetFiles(const std::string& directory, const std::string& pattern,
                                std::vector<std::string>& list);
  // Calls callback with each entry's bare name ("." and ".." included).
  static void DirectoryGetFiles(const std::string& directory,
                                const std::function<void(const std::string&)>& callback);

  // Times as local DateTime values; FromFileTime(0) when the path is missing.
  static DateTime GetLastWriteTime(const std::string& path);
  // The status-change time (the system keeps no creation time).
  static DateTime GetCreationTime(const std::string& path);
  // The later of the modification and status-change times.
  static DateTime GetFileVersion(const std::string& path);

  // Path of the running executable; empty when it cannot be read.
  static std::string GetExePathA();
  // Fills list with the process's arguments; returns the result of closing
  // the source (0 on success), -1 when it cannot be opened.
  static int GetExeCommandLineA(std::vector<std::string>& list);
  // The current working directory; empty when it cannot be obtained.
  static std::string GetCurrentDirectoryA();
};

// 0 when path is (or has just become) a directory; -1 otherwise, with errno
// ENOTDIR when it names something else.
int do_mkdir(const char* path, mode_t mode);
// Creates every missing directory along path, from the root; stops at the
// first failure and returns it (0 or -1).
int mkpath(const char* path, mode_t mode);
// Removes a directory tree without following symbolic links; reports
// failures on standard error. True when the whole tree was removed.
bool rmtree(const char* path);

}  // namespace utils
