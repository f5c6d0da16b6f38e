// Menus and hierarchical lists of a database. Menu and list files are CP1251
// text, found in the user deposit, the deposit and the database folder
// ([MAIN] DepositPriority decides between the last two; a file whose real
// path leaves its folder through a link is not found), and kept in the
// application's list-file cache while the format cache is on (missing
// files too). Results are UTF-8.

#include "menus.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "KavroClient.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"

namespace fmt_64::unifor {

namespace {

constexpr size_t npos = std::string::npos;

// Path code of the menus' folder on the server.
constexpr int kServerMenuPath = 2;

// Where the space's database lies: its folder (with "/") and its name.
void DbPlace(TKavroSpace* space, std::string& folder, std::string& name) {
  const std::string path = space && space->mstPath ? space->mstPath : "";
  folder = utils::PathUtil::GetDirectoryName(path);
  // File names are appended straight to the folder, so it must end in "/"; an empty folder stays
  // empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  name = utils::PathUtil::GetFileName(path);
}

// Names come from formats: one that could leave the folders is never read.
bool SafeFileName(const std::string& name) {
  // Two dots are refused anywhere, even inside a name such as "a..b.mnu". A name with a subfolder
  // passes.
  if (name.empty() || name.find("..") != npos || name[0] == '/' || name[0] == '\\') return false;
  for (unsigned char c : name)
    if (c < 0x20) return false;
  return true;
}

bool DepositFirst(const app::KavroAppContext* a) {
  return a && a->mainIni && a->mainIni->Get("MAIN", "DepositPriority", "0") == "1";
}

// A loaded list: cached in the application (not owned here) or owned.
class MenuList {
 public:
  // Looks in the cache, then in the local folders, then on the server, and stops at the first that
  // has the list. A refused or missing file leaves an empty list, not a null one.
  MenuList(TKavroSpace* space, const std::string& file, const std::string& key, bool fromServer) {
    app::KavroAppContext* a = space ? space->app : nullptr;
    const bool caching = a && a->cacheFiles && a->fileCache;
    std::string upperKey = key;
    utils::StringUtils::ToUpper(upperKey);
    int at = -1;
    if (caching && a->fileCache->Find(upperKey.c_str(), at)) {
      // The cache keeps ownership: owned_ stays empty, so destroying this object does not delete
      // the shared list.
      list_ = static_cast<kavro_01::TStringList*>(a->fileCache->GetObject(at));
      return;
    }
    owned_ = std::make_unique<kavro_01::TStringList>();
    list_ = owned_.get();
    if (SafeFileName(file)) {
      std::string folder, name;
      DbPlace(space, folder, name);
      backup::LoadFromLibFileInside(folder, file, GetDepositPath(a), DepositFirst(a) ? 1 : 0, list_);
      // The server is asked when nothing was found locally, which includes a local file that is
      // empty.
      if (list_->GetCount() == 0 && fromServer && a && a->clientMode && a->client) {
        client::KavroClient& remote = *a->client;
        const bool saved = remote.GetInFormat();
        // The client is shared, so its in-format state is set just for this load and then put
        // back.
        remote.SetInFormat(true);
        uint64_t size = 0;
        char* bytes = remote.LoadFile(kServerMenuPath, name, file, size);
        remote.SetInFormat(saved);
        if (bytes) {
          list_->SetText(bytes, static_cast<int>(size));
          // SetText has taken the text by now; the buffer from LoadFile is ours and is released
          // with free.
          std::free(bytes);
        }
      }
    }
    if (caching) {
      // Ownership passes to the cache, while list_ still points to the same object and goes on
      // serving this call.
      a->fileCache->AddObject(upperKey.c_str(), owned_.release());
    }
  }
  int Count() const { return list_ ? list_->GetCount() : 0; }
  // Gives the list's own text without a copy, for comparing many lines; it must not outlive the
  // list or be written to.
  const char* Raw(int i) const {
    const char* text = list_ ? list_->Get(i) : nullptr;
    return text ? text : "";
  }
  std::string Line(int i) const {
    const char* text = list_ ? list_->Get(i) : nullptr;
    return text ? text : "";
  }

 private:
  std::unique_ptr<kavro_01::TStringList> owned_;
  kavro_01::TStringList* list_ = nullptr;
};

// The folder is part of the key, so databases of the same name in different folders have separate
// entries. The doubled "/" does no harm, as the key is never opened as a path.
std::string MenuKey(TKavroSpace* space, const std::string& file) {
  std::string folder, name;
  DbPlace(space, folder, name);
  return name + folder + "/" + file;
}

std::string ToAnsiUpper(std::string text, bool upper) {
  // The text is brought to CP1251 first, since the upper-casing and the later comparisons work on
  // the menu's single-byte text.
  backup::Utf8ToAnsi(text);
  if (upper) utils::StringUtils::ToUpper(text);
  return text;
}

std::string ToUtf8(std::string text) {
  backup::AnsiToUtf8(text);
  return text;
}

// Removes control bytes from the start and blanks and control bytes from
// the end.
void Trim_all(std::string& text) {
  // The casts matter: as signed values, the bytes of Cyrillic letters would be negative and be
  // trimmed as control bytes.
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) < 32) ++start;
  size_t end = text.size();
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  text = text.substr(start, end - start);
}

// The text after the selector of a call.
std::string After(const char* arg, size_t skip) {
  const size_t length = std::strlen(arg);
  return length > skip ? std::string(arg + skip) : std::string();
}

int Member_K(UniforCall& call) {
  // Must start empty: convmnu leaves it untouched when the argument has no separator.
  std::string result;
  convmnu(call.space, After(call.arg, 1), false, result);
  SP2_StrLCopy(call.out, result.c_str(), call.outCap);
  return 0;
}

int Member_PlusO(UniforCall& call) {
  std::string result;
  convmnu(call.space, After(call.arg, 2), true, result);
  SP2_StrLCopy(call.out, result.c_str(), call.outCap);
  return 0;
}

int Member_PlusK(UniforCall& call) {
  std::string result;
  havmnu(call.space, After(call.arg, 2), result);
  SP2_StrLCopy(call.out, result.c_str(), call.outCap);
  return 0;
}

int Member_PlusL(UniforCall& call) {
  std::string chain;
  rubush(call.space, After(call.arg, 2), chain);
  std::string result;
  // rubush closes each level with "%", which is dropped here: "^A27%^B27.35%" is written as
  // "^A27^B27.35".
  for (char c : chain)
    if (c != '%') result += c;
  SP2_StrLCopy(call.out, result.c_str(), call.outCap);
  return 0;
}

int Member_Plus5(UniforCall& call) {
  const std::string rest = After(call.arg, 2);
  if (rest.empty()) return 0;
  const char mode = utils::StringUtils::ToUpper(rest[0]);
  const std::string file = rest.substr(1);
  std::string folder, name;
  DbPlace(call.space, folder, name);
  const std::string key = name + file;
  std::string upperKey = key;
  utils::StringUtils::ToUpper(upperKey);
  const MenuList list(call.space, file, key, false);
  // A menu holds pairs of lines, code then value, so a repetition advances by two; other lists
  // advance by one.
  const int step = upperKey.find(".MNU") != npos ? 2 : 1;
  const int n = call.repeatIndex > 0 ? call.repeatIndex : 1;
  // Past the end the output is left as it was, not emptied.
  if (list.Count() < n * step) return 0;
  std::string text;
  if (mode == 'T') {
    text = ToUtf8(list.Line(step * (n - 1)));
    Trim_all(text);
  } else if (mode == 'F') {
    text = ToUtf8(list.Line(n * step - 1));
  }
  SP2_StrLCopy(call.out, text.c_str(), call.outCap);
  return 0;
}

}  // namespace

void convmnu(TKavroSpace* space, const std::string& menu, const std::string& code, bool caseInsensitive, bool all,
             std::string& result) {
  const MenuList list(space, menu, MenuKey(space, menu), true);
  std::string found;
  if (list.Count() > 0) {
    // The code is converted once to the menu's encoding, which spares converting every menu line;
    // the result alone goes back to UTF-8.
    const std::string wanted = ToAnsiUpper(code, caseInsensitive);
    std::string upper;
    // Even lines are codes and odd lines values; a last code without a value is skipped.
    for (int i = 0; i + 1 < list.Count(); i += 2) {
      const char* line = list.Raw(i);
      if (caseInsensitive) {
        // An upper-cased copy: the loaded (maybe cached) menu stays as it is.
        upper = line;
        utils::StringUtils::ToUpper(upper);
        line = upper.c_str();
      }
      if (std::strcmp(line, wanted.c_str()) != 0) continue;
      if (!all) {
        found = list.Line(i + 1);
        break;
      }
      // With `all`, the values of repeated codes are joined by CR. No CR is written while the
      // result is still empty.
      if (!found.empty()) found += '\r';
      found += list.Line(i + 1);
    }
  }
  result = ToUtf8(found);
}

void convmnu(TKavroSpace* space, const std::string& text, bool all, std::string& result) {
  size_t sep = text.find('|');
  bool insensitive = false;
  // The order decides: "!" separates, and asks for any letter case, just when neither "|" nor "\"
  // occurs. In "a!b|c" the file is "a!b" and the comparison is exact.
  if (sep == npos) sep = text.find('\\');
  if (sep == npos) {
    sep = text.find('!');
    insensitive = sep != npos;
  }
  if (sep == npos) return;
  convmnu(space, text.substr(0, sep), text.substr(sep + 1), insensitive, all, result);
}

// Finds the range a text falls in, for values in ascending order: the code of the pair before the
// first value that sorts after the key. With values А, Г, М the key Д stops at М and gives the
// code of Г; an exact match gives its own code. The result is empty when the first value is
// already after the key or no value is.
void havmnu(TKavroSpace* space, const std::string& text, std::string& result) {
  result.clear();
  size_t sep = text.find('|');
  if (sep == npos) sep = text.find('\\');
  if (sep == npos) return;
  const std::string file = text.substr(0, sep);
  const MenuList list(space, file, MenuKey(space, file), false);
  if (list.Count() == 0) return;
  std::string key = ToAnsiUpper(text.substr(sep + 1), true);
  if (key.empty() || list.Count() < 2) return;
  const char yeru = static_cast<char>(0xDB);  // "Ы" in CP1251
  // Keys starting with this letter skip the search and give the letter itself, provided the menu
  // has at least one pair.
  if (key[0] == yeru) {
    result = ToUtf8(std::string(1, yeru));
    return;
  }
  if (key[0] == static_cast<char>(0xC9)) key[0] = static_cast<char>(0xC8);  // "Й" read as "И"
  for (char& c : key)
    if (c == '\'') c = static_cast<char>(0xDA);  // "Ъ"
  auto after = [&key](std::string line) {
    utils::StringUtils::ToUpper(line);
    // Bytes are compared over the shared length; if they agree, the longer line counts as after,
    // so "АБ" is after "А" but "А" is not.
    const size_t common = std::min(line.size(), key.size());
    const int cmp = std::memcmp(line.data(), key.data(), common);
    if (cmp != 0) return cmp > 0;
    return line.size() > key.size();
  };
  for (int i = 0; i + 1 < list.Count(); i += 2) {
    if (!after(list.Line(i + 1))) continue;
    if (i > 0) result = ToUtf8(list.Line(i - 2));
    return;
  }
}

void rubush(TKavroSpace* space, const std::string& text, std::string& result) {
  result.clear();
  const size_t bar = text.find('|');
  if (bar == npos) return;
  const std::string file = text.substr(0, bar);
  const std::string code = text.substr(bar + 1);
  // Read anew at each call, without the cache and with the deposit priority fixed at 0.
  kavro_01::TStringList lines;
  if (SafeFileName(file)) {
    std::string folder, name;
    DbPlace(space, folder, name);
    backup::LoadFromLibFileInside(folder, file, GetDepositPath(space ? space->app : nullptr), 0, &lines);
  }
  std::vector<std::string> parents;  // longest first
  if (lines.GetCount() > 0) {
    const std::string ansi = ToAnsiUpper(code, false);
    // Every beginning of the code that stands as a whole line is a parent. "27.35" tries "27.35",
    // "27.3", "27." and "27"; one-byte beginnings are not tried, and a shorter code skips the
    // loop.
    for (size_t length = ansi.size(); length >= 2; --length) {
      const std::string part = ansi.substr(0, length);
      for (int i = 0; i + 1 < lines.GetCount(); ++i) {
        const char* line = lines.Get(i);
        if (line && part == line) {
          parents.push_back(ToUtf8(part));
          break;
        }
      }
    }
  }
  if (parents.empty()) {
    // No line matched: the code as given becomes the single level.
    result = "^A" + code + "%";
    return;
  }
  static const char kLevels[] = "ABCDFG";
  std::vector<std::string> chosen(parents.rbegin(), parents.rend());  // shortest first
  // There are six level letters, so a longer chain keeps its five shortest parents and the
  // longest: of eight, numbers 1 to 5 and 8. This also keeps the index into kLevels in range.
  if (chosen.size() > 6) {
    const std::string longest = chosen.back();
    chosen.resize(5);
    chosen.push_back(longest);
  }
  for (size_t i = 0; i < chosen.size(); ++i) result += std::string("^") + kLevels[i] + chosen[i] + "%";
}

namespace {

void MenuLookup(TKavroSpace* space, const std::string& menu, const std::string& code, bool caseInsensitive,
                bool all, std::string& result) {
  convmnu(space, menu, code, caseInsensitive, all, result);
}

}  // namespace

// The table must suit the number of selector characters a member skips: Member_K skips one, the
// `plus` members two. 'K' in both tables therefore stands for two different calls.
void InstallMenuMembers(UniforServiceTable& table) {
  table.single['K'] = &Member_K;
  table.plus['O'] = &Member_PlusO;
  table.plus['K'] = &Member_PlusK;
  table.plus['L'] = &Member_PlusL;
  table.plus['5'] = &Member_Plus5;
  table.menu = &MenuLookup;
}

}  // namespace fmt_64::unifor
