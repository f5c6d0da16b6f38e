// Document names of catalogue records, resolved inside the document
// folders of their database.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <vector>

#include "TextUtil.h"
#include "Lists.h"
#include "document_paths.h"

namespace kavroextractfulltext64 {

namespace {

// Items 9 and 10 of the directory list: parameters 10 and 11.
constexpr int kFirstFolderItem = 9;
constexpr int kSecondFolderItem = 10;

// A list item as UTF-8 (the parameter file may be in code page 1251).
std::string Folder(const kavro_01::TStringList* list, int item) {
  // A null list, a list too short to hold the item, or a null item text all give the empty string,
  // which callers treat as "no such folder".
  if (list == nullptr || list->GetCount() <= item) return std::string();
  const char* text = list->Get(item);
  if (text == nullptr) return std::string();
  std::wstring chars;
  utils::TextUtil::ReadAllText(text, static_cast<int>(std::strlen(text)), chars);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

std::string Replace(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Compares whole components between slashes, so "a/../b" is caught while "a..b" passes. Only '/'
// separates components, so backslashes must be converted beforehand.
bool HasParentStep(const std::string& slashPath) {
  size_t start = 0;
  while (start <= slashPath.size()) {
    size_t end = slashPath.find('/', start);
    if (end == std::string::npos) end = slashPath.size();
    if (slashPath.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The path with symbolic links resolved, or empty when realpath fails, for instance because a
// component does not exist.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// stat follows symbolic links, so a link to a regular file passes; where it leads is for
// PathInsideFolders to judge.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Within(const std::string& real, const std::string& folder) {
  const std::string root = RealPath(folder);
  if (root.empty() || real.empty()) return false;
  if (root == "/") return true;
  // The character after the prefix must be a slash: with root "/docs", "/docs/a.pdf" is inside,
  // but "/docs2/a.pdf" and "/docs" itself are not.
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

}  // namespace

bool PathInsideFolders(const kavro_01::TStringList* list, const std::string& path, bool mustExist) {
  if (path.empty() || HasParentStep(path)) return false;
  std::string real;
  if (mustExist) {
    real = RealPath(path);
  } else {
    // A file still to be created has no real path, so its directory is resolved and the last
    // component is appended: "/docs/new.pdf" resolves "/docs" and adds "new.pdf".
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return false;
    const std::string realDir = RealPath(dir);
    if (realDir.empty()) return false;
    real = realDir == "/" ? "/" + base : realDir + "/" + base;
  }
  for (int item : {kFirstFolderItem, kSecondFolderItem}) {
    const std::string folder = Folder(list, item);
    if (!folder.empty() && Within(real, folder)) return true;
  }
  return false;
}

std::vector<std::string> DocumentFolders(const kavro_01::TStringList* list) {
  std::vector<std::string> out;
  for (int item : {kFirstFolderItem, kSecondFolderItem}) {
    const std::string folder = Folder(list, item);
    // Duplicates are recognised by exact text, so "/docs" and "/docs/" would both be kept.
    if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

std::string LinkOutsideFolders(const kavro_01::TStringList* list, const std::string& path) {
  const std::vector<std::string> folders = DocumentFolders(list);
  for (std::string folder : folders) {
    // The added slash makes the prefix test stop at a component boundary; back() is valid because
    // DocumentFolders drops empty items.
    if (folder.back() != '/') folder += '/';
    if (path.compare(0, folder.size(), folder) != 0) continue;
    // Tests ever longer prefixes: for "/docs/a/b.pdf" under "/docs/", first "/docs/a", then the
    // whole path. The loop ends when no slash is left.
    for (size_t end = path.find('/', folder.size());; end = path.find('/', end + 1)) {
      const std::string step = path.substr(0, end);
      struct stat st;
      if (step.size() > folder.size() && ::lstat(step.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::string real = RealPath(step);
        bool inside = false;
        // Within excludes the folder itself, hence the equality test. A link leading into the
        // other document folder also counts as inside.
        for (const std::string& f : folders) inside = inside || Within(real, f) || real == RealPath(f);
        if (!inside) return step;
      }
      if (end == std::string::npos) break;
    }
  }
  return std::string();
}

void ConvertPDFPath(const kavro_01::TStringList* list, std::string& name, std::string& backslashForm,
                    std::string& resolved, std::string& slashForm) {
  const std::string first = Folder(list, kFirstFolderItem);
  const std::string second = Folder(list, kSecondFolderItem);
  // A candidate is taken when it is a regular file inside the folders.
  auto usable = [&](const std::string& p) { return IsRegularFile(p) && PathInsideFolders(list, p, true); };

  backslashForm = Replace(name, '/', '\\');
  std::string p = Replace(name, '\\', '/');
  slashForm = Replace(backslashForm, '\\', '/');
  resolved = p;
  if (!p.empty() && p[0] == '.') {
    // Testing the backslash spelling covers both "./a.pdf" and ".\a.pdf", which lose two
    // characters; ".a.pdf" loses only its dot.
    const size_t cut = backslashForm.compare(0, 2, ".\\") == 0 ? 2 : 1;
    const std::string stripped = slashForm.substr(std::min(cut, slashForm.size()));
    // The parts are joined without adding a separator: "/docs/" and "a.pdf" give "/docs/a.pdf".
    resolved = first + stripped;
    if (!usable(resolved)) resolved = second + stripped;
    backslashForm = backslashForm.substr(std::min(cut, backslashForm.size()));
    slashForm = Replace(backslashForm, '\\', '/');
  } else if (!usable(resolved)) {
    resolved = first + slashForm;
    // The second candidate stays in place even if unusable, so the closing check can still accept
    // it as the name of a new file.
    if (!usable(resolved)) resolved = second + slashForm;
  }
  // Nothing outside the folders is handed out, existing or not; a new file
  // may be made at a name whose folder lies inside them.
  if (HasParentStep(slashForm) || HasParentStep(resolved) ||
      !(usable(resolved) || (!IsRegularFile(resolved) && PathInsideFolders(list, resolved, false))))
    resolved.clear();
  // A refused name comes back empty here too, while backslashForm and slashForm keep their text.
  name = resolved;
}

}  // namespace kavroextractfulltext64
