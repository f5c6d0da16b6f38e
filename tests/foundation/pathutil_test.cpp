/*
 * Checks the path helpers in two groups: PathText cases, which mostly compare strings from tables,
 * and PathFiles cases, which build small trees in a temporary directory and look at what is left
 * on disk. Each table row goes through one helper, and the failure message prints the input so
 * that a bad row can be found. The file cases set up with ASSERT, so a broken fixture ends the
 * test, and check results with EXPECT. The working directory, errno and the captured stderr belong
 * to the whole process, so tests that touch them restore, reset or collect them around the calls
 * they check.
 */
#include "PathUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

using utils::PathUtil;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Uses lstat, so a link counts as existing even when its target is gone. With stat, a dangling
// link left behind would look removed.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Takes a copy and sorts that, so the caller's list keeps its order. Folder entries arrive in no
// fixed order, so listings are compared only after sorting both sides.
std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// Runs a test body in another working directory and returns to the old one.
class ScopedChdir {
 public:
  // The old directory is read in the initializer, before chdir runs in the body; the other way
  // round there would be nothing to return to. EXPECT is used because ASSERT returns from the
  // function, which a constructor does not allow.
  explicit ScopedChdir(const std::string& dir) : old_(PathUtil::GetCurrentDirectoryA()) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Runs at the end of the scope, also when an ASSERT leaves the test early. Declare the object
  // after the TempDir, or in an inner block, so that the old directory is back before the TempDir
  // is destroyed.
  ~ScopedChdir() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// One table row. Helpers with a single argument leave b null, so only loops whose rows fill b may
// pass it on or print it.
struct TextCase {
  const char* a;
  const char* b;
  const char* expected;
};

}  // namespace

// ---------------------------------------------------------------------------
// Path texts

TEST(PathText, Combine) {
  // A rooted second part replaces the first, and an empty part yields the other one. A slash is
  // added only where the first part lacks one, and nothing else is tidied: "a//" with "b" stays
  // "a//b", and ".." is kept.
  const TextCase cases[] = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "/b"},   {"", "b", "b"},
      {"a", "", "a"},    {"", "", ""},       {"/", "b", "/b"},    {"a//", "b", "a//b"},
      {"a", "../b", "a/../b"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(PathUtil::Combine(c.a, c.b), c.expected) << c.a << " + " << c.b;
  }
}

TEST(PathText, CleanAndDirectoryName) {
  // Runs of slashes shrink to one and a trailing slash goes, so "a//b/" becomes "a/b". A lone "/"
  // survives, while "//" comes out empty. Backslashes are left as they are, even doubled.
  const TextCase clean[] = {
      {"a//b/", nullptr, "a/b"}, {"/", nullptr, "/"},           {"//", nullptr, ""},
      {"", nullptr, ""},         {"///a///b", nullptr, "/a/b"}, {"\\\\srv\\x", nullptr, "\\\\srv\\x"},
      {"a\\\\b", nullptr, "a\\\\b"},
  };
  for (const TextCase& c : clean) EXPECT_EQ(PathUtil::CleanPath(c.a), c.expected) << c.a;

  // The text after the last separator is dropped, so "a/b/" gives "a/b" because its last name is
  // empty. A backslash separates here too, and the result has its double slashes collapsed:
  // "a//b//c" gives "a/b".
  const TextCase dirs[] = {
      {"/a/b", nullptr, "/a"}, {"/a", nullptr, "/"},     {"a", nullptr, ""},
      {"/", nullptr, ""},      {"a/b/", nullptr, "a/b"}, {"a\\b", nullptr, "a"},
      {"", nullptr, ""},       {"a//b//c", nullptr, "a/b"}, {"/x/y.txt", nullptr, "/x"},
  };
  for (const TextCase& c : dirs) EXPECT_EQ(PathUtil::GetDirectoryName(c.a), c.expected) << c.a;
}

TEST(PathText, NamesAndExtensions) {
  EXPECT_EQ(PathUtil::GetFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(PathUtil::GetFileName("a\\b"), "b");
  EXPECT_EQ(PathUtil::GetFileName("plain"), "plain");
  EXPECT_EQ(PathUtil::GetFileName("dir/"), "");

  // Both outputs start with text in them, and the calls below reuse them, so a call that leaves an
  // output unset shows up. Without a folder part, dir must be cleared rather than keep "/a/b".
  std::string dir = "x", name = "y";
  PathUtil::GetFileName("/a/b/c.mst", dir, name);
  EXPECT_EQ(dir, "/a/b");
  EXPECT_EQ(name, "c.mst");
  PathUtil::GetFileName("c.mst", dir, name);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(name, "c.mst");
  PathUtil::GetFileName("", dir, name);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(name, "");

  // Only a dot in the last name counts, and both slash kinds end a name, so "a.b/c" has no
  // extension. The last dot wins, a trailing dot gives nothing, and a name that starts with its
  // only dot is all extension.
  const TextCase ext[] = {
      {"a.b/c", nullptr, ""}, {"a.", nullptr, ""},           {"a.tar.gz", nullptr, ".gz"},
      {"", nullptr, ""},      {"x\\y.z\\w", nullptr, ""},    {"/d/.profile", nullptr, ".profile"},
  };
  for (const TextCase& c : ext) EXPECT_EQ(PathUtil::GetExtension(c.a), c.expected) << c.a;
  // The result is the index of the dot in the whole path, not in the file name: in "a/b.c" the dot
  // is at 3. No extension is -1, since 0 is a valid position.
  EXPECT_EQ(PathUtil::findExtension("a.b/c"), -1);
  EXPECT_EQ(PathUtil::findExtension("a/b.c"), 3);
  EXPECT_EQ(PathUtil::findExtension(""), -1);

  // The new extension may come with or without its dot. An empty one removes the old dot as well,
  // an empty path stays empty, and a dot in a folder name is left alone: "d.x/a" with "y" gives
  // "d.x/a.y".
  const TextCase change[] = {
      {"a.txt", "bak", "a.bak"},  {"a", ".bak", "a.bak"},     {"a.txt", "", "a"},
      {".profile", "txt", ".txt"}, {"", "txt", ""},           {"d/a.b.c", "x", "d/a.b.x"},
      {"d.x/a", "y", "d.x/a.y"},  {"a.", "z", "a.z"},
  };
  for (const TextCase& c : change) {
    EXPECT_EQ(PathUtil::ChangeExtension(c.a, c.b), c.expected) << c.a << " with " << c.b;
  }
  EXPECT_EQ(PathUtil::GetFileNameWithoutExtension("/x/a.b.c"), "a.b");
  // Follows from the extension rule above: the whole name is extension, so nothing remains.
  EXPECT_EQ(PathUtil::GetFileNameWithoutExtension(".profile"), "");
  EXPECT_EQ(PathUtil::GetFileNameWithoutExtension("C:\\kavro64\\BOOKS.par"), "BOOKS");
}

TEST(PathText, RootsAndShares) {
  EXPECT_TRUE(PathUtil::IsDirectorySeparator('/'));
  // Stricter than the name helpers: GetFileName splits at a backslash, but it is neither a
  // separator here nor a root below.
  EXPECT_FALSE(PathUtil::IsDirectorySeparator('\\'));
  EXPECT_TRUE(PathUtil::IsPathRooted("/a"));
  EXPECT_FALSE(PathUtil::IsPathRooted("\\a"));
  EXPECT_FALSE(PathUtil::IsPathRooted(""));
  EXPECT_EQ(PathUtil::GetPathRoot("/a/b"), "/");
  EXPECT_EQ(PathUtil::GetPathRoot("a/b"), "");

  // The two leading slashes are dropped and at most two names are kept, so "/x" is cut off and a
  // server without a share stands alone.
  EXPECT_EQ(PathUtil::GetServerAndShare("//srv/shr/x"), "srv/shr");
  EXPECT_EQ(PathUtil::GetServerAndShare("//srv"), "srv");
  EXPECT_EQ(PathUtil::GetServerAndShare("//srv/shr"), "srv/shr");
  EXPECT_TRUE(PathUtil::SameRoot("/a", "/b"));
  EXPECT_FALSE(PathUtil::SameRoot("/", "/b"));
  EXPECT_FALSE(PathUtil::SameRoot("//s/a/x", "/s"));
  // Double-slash paths share a root only when server and share both agree: "s/a" equals "s/a", but
  // not "s/b".
  EXPECT_TRUE(PathUtil::SameRoot("//s/a/x", "//s/a/y"));
  EXPECT_FALSE(PathUtil::SameRoot("//s/a/x", "//s/b/x"));
}

TEST(PathText, Canonicalize) {
  // Works on the text alone. Each ".." removes the name before it and is dropped when none is
  // left, for relative paths too. In "a/b/../../.." the first two remove b and a, the third finds
  // nothing, and the result is empty.
  const TextCase cases[] = {
      {"/a/./b/../c", nullptr, "/a/c"}, {"/../x", nullptr, "/x"},   {"../a", nullptr, "a"},
      {"a/./b/", nullptr, "a/b"},       {"", nullptr, ""},          {"/", nullptr, "/"},
      {"/..", nullptr, "/"},            {"..", nullptr, ""},        {"a/..", nullptr, ""},
      {"//a//b", nullptr, "/a/b"},      {"a/b/../../..", nullptr, ""},
      {"/a/../../../etc", nullptr, "/etc"},
      // Backslashes and non-UTF-8 bytes are plain name bytes: an overlong
      // encoding of "." is no dot, and "..\" is no parent reference.
      {"/a/\xC0\xAE\xC0\xAE/b", nullptr, "/a/\xC0\xAE\xC0\xAE/b"},
      {"/a/..\\b", nullptr, "/a/..\\b"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PathUtil::CanonicalizePath(c.a), c.expected) << c.a;
}

TEST(PathText, FullPathAgainstWorkingDirectory) {
  testutil::TempDir temp;
  // Two levels deep, so that "../x" still points inside the temporary directory.
  const std::string home = temp.file("home/u");
  ASSERT_EQ(utils::mkpath(home.c_str(), 0755), 0);
  ScopedChdir cd(home);
  // The temporary directory may itself be reached through a link.
  const std::string cwd = PathUtil::GetCurrentDirectoryA();
  // getcwd returns a path without links, so cutting its last name gives the same parent that ".."
  // reaches on disk.
  const std::string parent = PathUtil::GetDirectoryName(cwd);
  EXPECT_EQ(PathUtil::GetFullPath("x"), cwd + "/x");
  EXPECT_EQ(PathUtil::GetFullPath("../x"), parent + "/x");
  // Unlike CanonicalizePath, a trailing slash is kept, and so is the double slash in the next
  // check. Dot segments are still resolved, and a lone "." gives the working directory with no
  // slash added.
  EXPECT_EQ(PathUtil::GetFullPath("dir/"), cwd + "/dir/");
  EXPECT_EQ(PathUtil::GetFullPath("a//b"), cwd + "/a//b");
  EXPECT_EQ(PathUtil::GetFullPath("."), cwd);
  EXPECT_EQ(PathUtil::GetFullPath("a/./b/"), cwd + "/a/b/");
  EXPECT_EQ(PathUtil::GetFullPath("/p/../q/"), "/q/");
  EXPECT_EQ(PathUtil::GetFullPath("/p/./q"), "/p/q");
  EXPECT_EQ(PathUtil::GetFullPath("/"), "/");
  // Empty input stays empty and does not turn into the working directory.
  EXPECT_EQ(PathUtil::GetFullPath(""), "");
}

TEST(PathText, NormalizeKeepsRelativePathsBelowTheExecutable) {
  const std::string exeDir = PathUtil::GetDirectoryName(PathUtil::GetExePathA());
  // With an empty folder the expected texts below would be bare suffixes, and the loop would no
  // longer show that results lie under the executable's folder.
  ASSERT_FALSE(exeDir.empty());
  // A rooted path loses its trailing slash but keeps its ".." segments. Empty input stays empty
  // instead of becoming the executable's folder.
  const TextCase cases[] = {
      {"/etc/kavro/", nullptr, "/etc/kavro"},
      {"/a/../b", nullptr, "/a/../b"},  // rooted paths are taken as given
      {"", nullptr, ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(PathUtil::NormalizePath(c.a), c.expected) << c.a;

  // Here expected is only the part after exeDir. Backslashes count as separators, and ".." is
  // resolved before the folder is put in front, so it cannot climb out: in "x/../../../../etc" the
  // first ".." removes x, the other three find nothing, and "/etc" is appended to exeDir.
  const TextCase relative[] = {
      {"data/", nullptr, "/data"},
      {"./data\\", nullptr, "/data"},
      {"../../etc/passwd", nullptr, "/etc/passwd"},
      {"..\\..\\etc", nullptr, "/etc"},
      {"x/../../../../etc", nullptr, "/etc"},
      {"a/b/../c", nullptr, "/a/c"},
      {"\xC0\xAE\xC0\xAE/x", nullptr, "/\xC0\xAE\xC0\xAE/x"},
      {"db/\xC0\xAE\xC0\xAE/../../../y", nullptr, "/y"},
      {"..", nullptr, ""},
  };
  for (const TextCase& c : relative) {
    EXPECT_EQ(PathUtil::NormalizePath(c.a), exeDir + c.expected) << c.a;
  }
}

TEST(PathText, WildcardMatch) {
  // Matching goes byte by byte and minds case. A star takes any run, including an empty one,
  // slashes and dots; a question mark takes exactly one byte; brackets are plain characters. For
  // "*ab" on "aab" the star must first try nothing, fail at the second a, then take one a and
  // match.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.mst", "cat.mst", true},  {"?at*", "cat", true},     {"a*b", "ab", true},
      {"*", ".", true},            {"*", "", true},           {"", "", true},
      {"a?", "a", false},          {"*.MST", "cat.mst", false}, {"", "a", false},
      {"*a", "aa", true},          {"*a*a", "aba", true},     {"*ab", "aab", true},
      {"*?", "", false},           {"*??", "ab", true},       {"*??", "a", false},
      {"a*", "a", true},           {"*.*", "noext", false},   {"x*y*z", "xaybz", true},
      {"x*y*z", "xazby", false},   {"a/*", "a/b", true},      {"*\\*", "a\\b", true},
      {"[ab]", "a", false},        {"[ab]", "[ab]", true},    {"d*.par", "d\xD0.par", true},
      {"?", "\xFF", true},         {"**a**", "bab", true},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // The last row has many stars and a final b that the name lacks. A matcher that retries every
  // split of every star would take far too long on it, so the row guards running time as well as
  // the answer.
  for (const Case& c : cases) {
    EXPECT_EQ(PathUtil::FNMatch(c.pattern, c.name), c.match)
        << "pattern " << c.pattern << " name " << c.name;
  }
}

// ---------------------------------------------------------------------------
// File system

TEST(PathFiles, KindsAndSizes) {
  testutil::TempDir temp;
  const std::string file = temp.file("f.txt");
  WriteFile(file, "hello");
  EXPECT_TRUE(PathUtil::IsFile(file));
  EXPECT_FALSE(PathUtil::IsFile(temp.path()));
  EXPECT_FALSE(PathUtil::IsFile(temp.file("missing")));
  EXPECT_TRUE(PathUtil::DirectoryExists(temp.path()));
  // The whole mixed tail of slashes and backslash is ignored. Left in place, the backslash would
  // be looked up as a file name.
  EXPECT_TRUE(PathUtil::DirectoryExists(temp.path() + "//\\"));
  EXPECT_FALSE(PathUtil::DirectoryExists(file));
  EXPECT_FALSE(PathUtil::DirectoryExists(temp.file("missing")));
  EXPECT_FALSE(PathUtil::DirectoryExists(""));
  // Trimming trailing separators must stop before the root becomes empty, because an empty path is
  // no folder.
  EXPECT_TRUE(PathUtil::DirectoryExists("/"));

  ASSERT_EQ(symlink(file.c_str(), temp.file("link").c_str()), 0);
  EXPECT_TRUE(PathUtil::IsFile(temp.file("link")));  // links are followed

  EXPECT_EQ(PathUtil::GetFileSize(file), 5);
  // A missing file and an empty one both report 0, so the size alone does not show that a file
  // exists.
  EXPECT_EQ(PathUtil::GetFileSize(temp.file("missing")), 0);
  EXPECT_GT(PathUtil::GetFileSize(temp.path()), 0);

  // "r+" opens for writing without emptying the file; truncating needs write access, and the
  // checks need the five bytes.
  FILE* stream = fopen(file.c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(PathUtil::GetFileSize(stream), 5);
  EXPECT_EQ(PathUtil::GetFileSize(fileno(stream)), 5);
  ASSERT_EQ(lseek(fileno(stream), 3, SEEK_SET), 3);
  EXPECT_EQ(PathUtil::GetFilePos(stream), 3);
  EXPECT_EQ(PathUtil::GetFilePos(fileno(stream)), 3);
  // Cuts at the current position, not at zero: with the offset at 3, "hello" becomes "hel". The
  // offset was moved on the descriptor, and nothing has been read or written through the stream,
  // so no buffered data disagrees with it.
  EXPECT_TRUE(PathUtil::Truncate(stream));
  fclose(stream);
  EXPECT_EQ(ReadFile(file), "hel");

  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
  EXPECT_TRUE(PathUtil::Truncate(fd));
  EXPECT_EQ(PathUtil::GetFileSize(fd), 1);
  close(fd);
  EXPECT_FALSE(PathUtil::Truncate(-1));
  EXPECT_EQ(PathUtil::GetFileSize(-1), 0);
}

TEST(PathFiles, CopyRenameDelete) {
  testutil::TempDir temp;
  const std::string src = temp.file("src.bin");
  std::string content;
  // Since 7 and 256 share no factor, every 256 steps yield each byte value once, zero included. A
  // copy that stops at a zero byte or alters some values would differ.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));  // several blocks
  WriteFile(src, content);

  const std::string dst = temp.file("dst.bin");
  EXPECT_TRUE(PathUtil::FileCopy(src, dst));
  EXPECT_EQ(ReadFile(dst), content);

  // An existing destination is refused and left as it was.
  WriteFile(dst, "keep me");
  // Cleared first, so that EEXIST below can only come from this call and not from an earlier one.
  errno = 0;
  EXPECT_FALSE(PathUtil::FileCopy(src, dst));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dst), "keep me");

  EXPECT_FALSE(PathUtil::FileCopy(temp.file("missing"), temp.file("other")));
  EXPECT_FALSE(Exists(temp.file("other")));
  // A source that cannot be read leaves no half-made destination behind.
  EXPECT_FALSE(PathUtil::FileCopy(temp.path(), temp.file("fromdir")));
  // Opening a folder for reading succeeds and only the read fails, so this error comes later than
  // a missing source does. Whatever clean-up follows must not overwrite errno.
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(Exists(temp.file("fromdir")));

  // Reading zero bytes at once is the normal end of an empty source, not a failure.
  WriteFile(temp.file("empty"), "");
  EXPECT_TRUE(PathUtil::FileCopy(temp.file("empty"), temp.file("empty2")));
  EXPECT_EQ(PathUtil::GetFileSize(temp.file("empty2")), 0);

  EXPECT_TRUE(PathUtil::FileRename(dst, temp.file("renamed")));
  EXPECT_FALSE(Exists(dst));
  EXPECT_FALSE(PathUtil::FileRename(dst, temp.file("again")));
  EXPECT_TRUE(PathUtil::FileDelete(temp.file("renamed")));
  EXPECT_FALSE(PathUtil::FileDelete(temp.file("renamed")));
  ASSERT_EQ(mkdir(temp.file("emptydir").c_str(), 0755), 0);
  // FileDelete also removes an empty folder.
  EXPECT_TRUE(PathUtil::FileDelete(temp.file("emptydir")));
}

TEST(PathFiles, DirectoryListing) {
  testutil::TempDir temp;
  const std::string dir = temp.file("db");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string odd = "\xC0\xAE\xC0\xAE-\xFF.mst";  // not UTF-8
  // Needs a file system that tells case apart; otherwise "cat.mst" and "CAT.MST" would be one file
  // and the counts below would be one short.
  for (const std::string& name : {std::string("cat.mst"), std::string("cat.xrf"),
                                  std::string("CAT.MST"), odd}) {
    WriteFile(dir + "/" + name, "x");
  }
  // A folder whose name matches is listed like a file: the pattern looks at names, not kinds.
  ASSERT_EQ(mkdir((dir + "/sub.mst").c_str(), 0755), 0);

  // The old entry must vanish, which shows that the list is replaced and not extended. The
  // trailing slash passed next must not be doubled in the results.
  std::vector<std::string> list{"stale"};
  PathUtil::DirectoryGetFiles(dir + "/", "*.mst", list);
  EXPECT_EQ(Sorted(list), Sorted({dir + "/cat.mst", dir + "/sub.mst", dir + "/" + odd}));

  PathUtil::DirectoryGetFiles(dir, "*", list);
  // Four files, the folder "sub.mst", and the "." and ".." entries make seven.
  EXPECT_EQ(list.size(), 7u);
  EXPECT_NE(std::find(list.begin(), list.end(), dir + "/."), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), dir + "/.."), list.end());

  // Which two entries come back depends on the folder's order, so only the count is checked. A
  // limit of -1 means no limit.
  PathUtil::DirectoryGetFiles(dir, "*", 2, list);
  EXPECT_EQ(list.size(), 2u);
  PathUtil::DirectoryGetFiles(dir, "*", -1, list);
  EXPECT_EQ(list.size(), 7u);

  list = {"stale"};
  PathUtil::DirectoryGetFiles(temp.file("missing"), "*", list);
  EXPECT_TRUE(list.empty());

  // Relative directories are listed under their absolute form.
  {
    ScopedChdir cd(temp.path());
    PathUtil::DirectoryGetFiles("db", "cat.x?f", list);
    EXPECT_EQ(list, std::vector<std::string>{PathUtil::GetCurrentDirectoryA() + "/db/cat.xrf"});
  }

  std::vector<std::string> names;
  // The callback receives bare names, while the list forms above give full paths. The dot entries
  // are passed here as well.
  PathUtil::DirectoryGetFiles(dir, [&](const std::string& name) { names.push_back(name); });
  EXPECT_EQ(Sorted(names),
            Sorted({".", "..", "CAT.MST", "cat.mst", "cat.xrf", "sub.mst", odd}));
  // Calling an empty std::function throws, so it must be tested before use.
  PathUtil::DirectoryGetFiles(dir, std::function<void(const std::string&)>());  // no callback: no-op
}

TEST(PathFiles, RmtreeRemovesLinksNotTheirTargets) {
  testutil::TempDir temp;
  const std::string other = temp.file("other");
  ASSERT_EQ(utils::mkpath((other + "/deep").c_str(), 0755), 0);
  WriteFile(other + "/keep.txt", "precious");
  WriteFile(other + "/deep/keep2.txt", "precious");

  const std::string tree = temp.file("tree");
  ASSERT_EQ(utils::mkpath((tree + "/a/b/c").c_str(), 0755), 0);
  WriteFile(tree + "/top.txt", "x");
  WriteFile(tree + "/a/b/c/leaf.txt", "x");
  WriteFile(tree + "/a/\xFF\xFE.bin", "x");
  // A walk that used stat would take this link for a folder, go into it and delete the files in
  // "other". The link itself must be unlinked; the nested one checks the same deeper in the
  // recursion.
  ASSERT_EQ(symlink(other.c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), (tree + "/a/b/nested-link").c_str()), 0);
  ASSERT_EQ(symlink((other + "/keep.txt").c_str(), (tree + "/filelink").c_str()), 0);
  // stat fails on a dangling link, but the entry must still go, or removing the folder that holds
  // it fails as not empty.
  ASSERT_EQ(symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);

  EXPECT_TRUE(utils::rmtree(tree.c_str()));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadFile(other + "/keep.txt"), "precious");
  EXPECT_EQ(ReadFile(other + "/deep/keep2.txt"), "precious");

  ASSERT_EQ(utils::mkpath((tree + "/x").c_str(), 0755), 0);
  EXPECT_TRUE(PathUtil::DirectoryDelete(tree));
  EXPECT_FALSE(Exists(tree));
}

// A file counts inside a folder by its real path: links that stay are
// followed, links that leave are not, and a folder whose name begins like
// the folder's is another folder.
TEST(PathFiles, InsideAFolderByRealPath) {
  testutil::TempDir temp;
  const std::string dir = temp.file("dir");
  ASSERT_EQ(utils::mkpath((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(utils::mkpath(temp.file("dirx").c_str(), 0755), 0);
  WriteFile(dir + "/sub/in.txt", "x");
  WriteFile(temp.file("dirx/out.txt"), "x");
  ASSERT_EQ(symlink((dir + "/sub/in.txt").c_str(), (dir + "/stays").c_str()), 0);
  ASSERT_EQ(symlink(temp.file("dirx/out.txt").c_str(), (dir + "/leaves").c_str()), 0);
  ASSERT_EQ(symlink(temp.file("dirx").c_str(), (dir + "/away").c_str()), 0);
  ASSERT_EQ(symlink(dir.c_str(), temp.file("alias").c_str()), 0);
  // The rows cover each way out: a link to a file, a link to a folder in mid-path, a sibling
  // folder and "..". A missing file has no real path and so is not inside. The "/" row matters
  // because the root already ends in a slash, and adding another before comparing prefixes would
  // match nothing.
  const struct {
    std::string folder, path;
    bool inside;
  } cases[] = {
      {dir, dir + "/sub/in.txt", true},
      {dir + "/", dir + "/stays", true},
      {temp.file("alias"), temp.file("alias/stays"), true},  // the folder's own link is resolved too
      {dir, dir + "/leaves", false},
      {dir, dir + "/away/out.txt", false},
      {dir, temp.file("dirx/out.txt"), false},
      {dir, dir + "/sub/../../dirx/out.txt", false},
      {dir, dir + "/missing", false},
      {dir, dir + "/sub", false},  // a folder is no file
      {"/", dir + "/sub/in.txt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUtil::IsFileInside(c.folder, c.path), c.inside) << c.folder << " " << c.path;
  }
  // realpath requires a buffer of at least PATH_MAX bytes when the caller supplies one.
  char real[PATH_MAX];
  ASSERT_NE(realpath((dir + "/sub/in.txt").c_str(), real), nullptr);
  // The answer is the target's real path, not the link's name. It is compared with realpath's own
  // result because the temporary directory may itself lie behind a link.
  EXPECT_EQ(PathUtil::RealPathInside(dir, dir + "/stays"), real);
  EXPECT_EQ(PathUtil::RealPathInside(dir, dir), "");  // the folder itself is not inside it
}

TEST(PathFiles, RmtreeReportsFailures) {
  testutil::TempDir temp;
  const std::string file = temp.file("plain");
  WriteFile(file, "x");
  CaptureStderr();
  EXPECT_FALSE(utils::rmtree(file.c_str()));
  EXPECT_FALSE(utils::rmtree(temp.file("missing").c_str()));
  // A plain file and a missing path give the same message, one line per call in call order. The
  // text is matched exactly, so rewording it in rmtree breaks this test.
  EXPECT_EQ(GetCapturedStderr(), "Is not directory: " + file + "\nIs not directory: " +
                                     temp.file("missing") + "\n");
  EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(PathUtil::DirectoryDelete(file));
}

TEST(PathFiles, RmtreeStopsAtAnEntryItCannotRemove) {
  if (geteuid() == 0) GTEST_SKIP() << "permission checks do not bind root";
  testutil::TempDir temp;
  const std::string tree = temp.file("locked");
  ASSERT_EQ(utils::mkpath((tree + "/inner").c_str(), 0755), 0);
  WriteFile(tree + "/inner/f", "x");
  // Removing an entry needs write permission on the folder that holds it, whatever the file's own
  // mode. With 0555 the folder can still be listed and entered, so the failure falls on "f".
  ASSERT_EQ(chmod((tree + "/inner").c_str(), 0555), 0);
  CaptureStderr();
  EXPECT_FALSE(utils::rmtree(tree.c_str()));
  // Exactly one line is expected: after the first failure no further message follows for "inner"
  // or the tree.
  EXPECT_EQ(GetCapturedStderr(), "Can`t remove a file: " + tree + "/inner/f\n");
  // Gives back write permission, so that the tree can be deleted afterwards.
  chmod((tree + "/inner").c_str(), 0755);
}

TEST(PathFiles, MkpathAndDirectoryCreate) {
  testutil::TempDir temp;
  const std::string deep = temp.file("a//b/c/");
  EXPECT_EQ(utils::mkpath(deep.c_str(), 0755), 0);
  EXPECT_TRUE(PathUtil::DirectoryExists(temp.file("a/b/c")));
  EXPECT_EQ(utils::mkpath(deep.c_str(), 0755), 0);  // already there
  EXPECT_EQ(utils::do_mkdir(temp.file("a").c_str(), 0755), 0);

  // A regular file in the way: ENOTDIR, nothing below it made.
  WriteFile(temp.file("f"), "x");
  errno = 0;
  EXPECT_EQ(utils::mkpath(temp.file("f/b/c").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(PathUtil::IsFile(temp.file("f")));
  errno = 0;
  // A bare mkdir reports EEXIST for an existing file. Here the caller gets ENOTDIR, the same code
  // as for a file in the middle of a path.
  EXPECT_EQ(utils::do_mkdir(temp.file("f").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);

  EXPECT_TRUE(PathUtil::DirectoryCreate(temp.file("x/y/z")));
  EXPECT_TRUE(PathUtil::DirectoryCreate(temp.file("x/y/z")));
  EXPECT_FALSE(PathUtil::DirectoryCreate(temp.file("f/y")));

  {
    ScopedChdir cd(temp.path());
    EXPECT_EQ(utils::mkpath("rel/one", 0755), 0);
  }
  // Checked by absolute path after the old working directory is back, which shows that the
  // relative path was resolved against the temporary one.
  EXPECT_TRUE(PathUtil::DirectoryExists(temp.file("rel/one")));
}

TEST(PathFiles, FileTimes) {
  testutil::TempDir temp;
  const std::string file = temp.file("t");
  WriteFile(file, "x");
  // utimes takes the access time first, then the modification time. The two differ, so returning
  // the wrong one would fail the check.
  const struct timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimes(file.c_str(), times), 0);
  EXPECT_TRUE(PathUtil::GetLastWriteTime(file).Equals(utils::DateTime::FromFileTime(1100000000)));
  // A missing file gives the time for 0 rather than an error, so callers must treat that value as
  // no time.
  EXPECT_EQ(PathUtil::GetLastWriteTime(temp.file("missing")).GetTicks(),
            utils::DateTime::FromFileTime(0).GetTicks());
  EXPECT_EQ(PathUtil::GetCreationTime(temp.file("missing")).GetTicks(),
            utils::DateTime::FromFileTime(0).GetTicks());
  // The status-change time is now, later than the back-dated modification.
  const utils::DateTime changed = PathUtil::GetCreationTime(file);
  // utimes cannot set the status-change time; the call itself moves it to the present. This holds
  // as long as the system clock is past the time set above.
  EXPECT_GT(changed.GetTicks(), utils::DateTime::FromFileTime(1100000000).GetTicks());
  EXPECT_TRUE(PathUtil::GetFileVersion(file).Equals(changed));
}

TEST(PathFiles, ProcessInformation) {
  const std::string exe = PathUtil::GetExePathA();
  EXPECT_TRUE(PathUtil::IsPathRooted(exe));
  EXPECT_TRUE(PathUtil::IsFile(exe));
  // Tied to the name of the test binary: renaming the build target breaks this check and the one
  // on args[0].
  EXPECT_EQ(PathUtil::GetFileName(exe), "foundation_tests");

  std::vector<std::string> args{"stale"};
  EXPECT_EQ(PathUtil::GetExeCommandLineA(args), 0);
  // An ASSERT, because the next line reads args[0], which is undefined on an empty vector.
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(PathUtil::GetFileName(args[0]), "foundation_tests");

  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(PathUtil::GetCurrentDirectoryA(), buffer);
}
