// Name menus, tree twins and shared text files, changed under a named
// mutex and written whole (see the header).
#include "name_menus.h"

#include <cstdlib>

#include "IniFile.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Lists.h"

using kavro_01::TStringList;
using utils::PathUtil;

namespace kavro_server_proc {

namespace {

// How long a change waits for another process's change of the same file.
constexpr int kFileMutexWait = 60;

// Folded copies serve comparison only; the lines written back keep the case they had.
std::string Upper(std::string text) {
  utils::StringUtils::ToUpper(text);
  return text;
}

// The lines of an existing file; false when it cannot be read, so that a
// file never read is never written back empty.
bool Load(const std::string& path, TStringList& lines) {
  size_t size = 0;
  char* bytes = utils::TextUtil::FileReadAllBytes(path, size);
  if (!bytes) return false;
  lines.SetText(bytes, static_cast<int>(size));
  std::free(bytes);
  return true;
}

// Ends every line with CR LF, the last one too: "A" and "B" become "A\r\nB\r\n". A null line is
// kept as an empty one, so the line count does not change.
bool Save(const std::string& path, const TStringList& lines) {
  std::string text;
  for (int i = 0; i < lines.GetCount(); ++i) {
    if (lines.Get(i)) text += lines.Get(i);
    text += "\r\n";
  }
  return utils::ini_detail::WriteFileAtomically(path, text);
}

// Loads the file, lets `edit` change the lines (true: write them back) and
// writes it, all under the file's mutex.
bool Edit(const std::string& path, const std::function<bool(TStringList&)>& edit) {
  if (!PathUtil::IsFile(path)) return false;
  return UnderFileMutex(path, [&] {
    TStringList lines;
    // Reading happens inside the mutex, so the edit starts from what the previous holder wrote and
    // cannot undo that change.
    if (!Load(path, lines)) return false;
    // An edit that answers false leaves the file alone and still counts as success: true means
    // nothing failed, not that something changed.
    return !edit(lines) || Save(path, lines);
  });
}

}  // namespace

// Makes a text fit to be a menu line. Control characters go first, then the leading asterisks,
// because MenuInsertPair takes a line starting with "*" for the end of the entries: "**Books"
// becomes "Books" and "***" becomes empty. The bytes are compared unsigned so that those above
// 0x7F stay.
std::string MenuDescription(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  const size_t start = out.find_first_not_of('*');
  out.erase(0, start == std::string::npos ? out.size() : start);
  return out;
}

// The guard lives until the return, so the whole change runs while the mutex is held. False means
// either that the mutex was not obtained or that the change itself failed.
bool UnderFileMutex(const std::string& path, const std::function<bool()>& change) {
  utils::NamedMutexGuard guard;
  if (!guard.AcquireWriter(path, kFileMutexWait))
    return false;
  return change();
}

bool MenuInsertPair(const std::string& path, const std::string& code, const std::string& text, bool once,
                    bool* inserted) {
  if (inserted) *inserted = false;
  const std::string upper = Upper(code);
  return Edit(path, [&](TStringList& lines) {
    int at = lines.GetCount();
    for (int i = 0; i < lines.GetCount(); ++i) {
      const char* line = lines.Get(i) ? lines.Get(i) : "";
      // The duplicate test looks at all lines, also those after the asterisk line, and leaves the
      // file as it is with *inserted still false.
      if (once && Upper(line) == upper) return false;
      // The line count stands for "none found yet", so the first asterisk line wins. With "A",
      // "Text a", "*****" the new pair goes in at 2 and 3, before the asterisks; without such a
      // line it goes to the end.
      if (*line == '*' && at == lines.GetCount()) at = i;
    }
    lines.Insert(at, code.c_str(), static_cast<int>(code.size()));
    lines.Insert(at + 1, text.c_str(), static_cast<int>(text.size()));
    if (inserted) *inserted = true;
    return true;
  });
}

bool MenuHasCode(const std::string& path, const std::string& code) {
  TStringList lines;
  if (!Load(path, lines)) return false;
  const std::string upper = Upper(code);
  for (int i = 0; i < lines.GetCount(); ++i)
    if (Upper(lines.Get(i) ? lines.Get(i) : "") == upper) return true;
  return false;
}

bool MenuRemovePair(const std::string& path, const std::string& code) {
  const std::string upper = Upper(code);
  return Edit(path, [&](TStringList& lines) {
    for (int i = 0; i < lines.GetCount(); ++i) {
      if (Upper(lines.Get(i) ? lines.Get(i) : "") != upper) continue;
      lines.Delete(i);
      // After the first deletion the description has moved up to i. The check covers a code that
      // was the last line and has no description.
      if (i < lines.GetCount()) lines.Delete(i);
      return true;
    }
    return false;
  });
}

bool TreeAppendLine(const std::string& path, const std::string& line) {
  return Edit(path, [&](TStringList& lines) {
    lines.Add(line.c_str(), static_cast<int>(line.size()));
    return true;
  });
}

bool TreeRemoveLine(const std::string& path, const std::string& prefix) {
  const std::string upper = Upper(prefix);
  return Edit(path, [&](TStringList& lines) {
    for (int i = 0; i < lines.GetCount(); ++i) {
      // A line shorter than the prefix does not match. Only the first match is removed.
      if (Upper(lines.Get(i) ? lines.Get(i) : "").compare(0, upper.size(), upper) != 0) continue;
      lines.Delete(i);
      return true;
    }
    return false;
  });
}

// Either twin may be configured: "x.tre" gives the menu "x.mnu", and any other name is taken as
// the menu itself, with ".tre" put in place of its extension for the tree.
void MenuAndTree(const std::string& configured, std::string& menu, std::string& tree) {
  if (utils::StringUtils::EndsWithNoCase(configured, ".tre")) {
    tree = configured;
    menu = PathUtil::ChangeExtension(configured, ".mnu");
  } else {
    menu = configured;
    tree = PathUtil::ChangeExtension(configured, ".tre");
  }
}

}  // namespace kavro_server_proc
