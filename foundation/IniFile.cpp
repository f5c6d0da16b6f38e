#include "IniFile.h"
#include "FdIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace utils {

namespace {

constexpr const char* kHeaderTrimSet = " \t[]";
constexpr const wchar_t* kWideHeaderTrimSet = L" \t[]";

std::string Lower(std::string text) {
  StringUtils::ToLower(text);
  return text;
}

bool IsComment(const std::string& line) {
  return StringUtils::StartsWith(line, "#") || StringUtils::StartsWith(line, "/*");
}

// Name of a header line ("[" at its very start), trimmed of " \t[]".
std::string HeaderName(const std::string& line) {
  std::string name = line;
  StringUtils::Trim(name, kHeaderTrimSet);
  return name;
}

// The key-line rule: leading white space removed, split at the first "=", key
// trimmed at its end and lower-cased, value trimmed at both ends. False for a
// line without "=".
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string text = line;
  StringUtils::TrimLeft(text);
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  key = text.substr(0, eq);
  StringUtils::TrimRight(key);
  StringUtils::ToLower(key);
  value = text.substr(eq + 1);
  StringUtils::Trim(value);
  return true;
}

bool SplitKeyLine(const std::wstring& line, std::wstring& key, std::wstring& value) {
  std::wstring text = line;
  StringUtils::TrimLeft(text);
  const size_t eq = text.find(L'=');
  if (eq == std::wstring::npos) return false;
  key = text.substr(0, eq);
  StringUtils::TrimRight(key);
  StringUtils::ToLower(key);
  value = text.substr(eq + 1);
  StringUtils::Trim(value);
  return true;
}

// A key's line after its value changed: the text up to and including its
// first "=", then the new value.
std::string RewriteValue(const std::string& line, const std::string& value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return line + "=" + value;
  return line.substr(0, eq + 1) + value;
}

// The name of an include header: the text after "@", lower-cased, with
// ".ini" appended unless it already ends so.
std::string IncludeName(const std::string& headerName) {
  std::string name = Lower(headerName.substr(1));
  if (!StringUtils::EndsWith(name, ".ini")) name += ".ini";
  return name;
}

// The folder of a file path ("" for a bare name), used to resolve the
// includes of that file.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Identity of a file for cycle detection: its real path when it exists.
std::string FileIdentity(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return PathUtil::CanonicalizePath(path);
}

// The file's bytes with a leading UTF-8 byte-order mark dropped; empty when
// the file cannot be read.
std::string ReadIniText(const std::string& path) {
  // Only regular files are ini files: a directory or a pipe reads as empty.
  if (!PathUtil::IsFile(path)) return std::string();
  size_t size = 0;
  char* bytes = TextUtil::FileReadAllBytes(path, size);
  if (bytes == nullptr) return std::string();
  std::string text(bytes, size);
  free(bytes);
  if (size >= 3 && TextUtil::CheckUTF8Bom(text.c_str()) == 3) text.erase(0, 3);
  return text;
}

std::vector<std::string> SplitIniLines(const std::string& text) {
  std::vector<std::string> lines;
  StringUtils::AppendList(text.data(), static_cast<int>(text.size()), lines, true);
  return lines;
}

// Items of a map ordered by their recorded line, so that includes and
// sections are visited in the order of the file.
template <typename Map>
std::vector<typename Map::value_type*> ByLine(Map& map) {
  std::vector<typename Map::value_type*> items;
  items.reserve(map.size());
  for (auto& entry : map) items.push_back(&entry);
  std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
    if (a->second.line != b->second.line) return a->second.line < b->second.line;
    return a->first < b->first;
  });
  return items;
}

}  // namespace

// The bytes go to a new file beside the target, which is synced and then
// renamed over it. A symbolic link is followed so that the link itself stays.
// The permissions (and, where allowed, the owner) of an existing target are
// kept.
bool ini_detail::WriteFileAtomically(const std::string& target, const std::string& text) {
  std::string path = target;
  struct stat st {};
  bool existed = false;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    existed = true;
  }

  // The temporary file: ".<name>.<random>.tmp" in the target's folder, so
  // that the rename never crosses file systems.
  const std::string folder = FolderOf(path);
  const size_t slash = path.rfind('/');
  const std::string prefix = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, "%016llx.tmp", static_cast<unsigned long long>(rng()));
    temp = prefix + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = utils::WriteFully(fd, text.data(), text.size());
  if (ok && existed) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not permitted for an ordinary user: the file then gets the writer's
      // owner, as any rewrite by that user would.
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) ok = false;
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// ---------------------------------------------------------------------------
// IniSection

std::string IniSection::Get(const std::string& key, const std::string& def, bool& found) const {
  const auto it = keys.find(Lower(key));
  found = it != keys.end();
  return found ? it->second.value : def;
}

bool IniSection::Contains(const std::string& key) const { return keys.count(Lower(key)) != 0; }

void IniSection::Clear() { keys.clear(); }

void IniSection::IncLine(int index) {
  for (auto& entry : keys)
    if (entry.second.line >= index) ++entry.second.line;
}

void IniSection::DecLine(int index) {
  for (auto& entry : keys)
    if (entry.second.line >= index) --entry.second.line;
}

// ---------------------------------------------------------------------------
// Parsing

// Builds files from lines. Files being parsed are kept on a stack so that an
// include that names one of them (itself, or a file that includes it) is cut
// instead of being followed without end.
class IniFile::Parser {
 public:
  // outerDirectory: the directory given to the outermost parse. reader: null
  // to read from disk.
  Parser(std::string outerDirectory, const Reader* reader)
      : outer_(std::move(outerDirectory)), reader_(reader) {}

  // folder: where the includes of these lines are resolved.
  IniFilePtr ParseLines(const std::vector<std::string>& lines, const std::string& folder) {
    IniFilePtr file(new IniFile());
    IniSectionItem& unnamed = file->sections[std::string()];
    unnamed.section = std::make_unique<IniSection>();
    unnamed.line = 0;
    IniSection* current = unnamed.section.get();
    for (const std::string& line : lines) {
      const int index = static_cast<int>(file->lines.size());
      file->lines.push_back(line);
      if (IsComment(line)) continue;
      if (StringUtils::StartsWith(line, "[")) {
        const std::string name = HeaderName(line);
        if (name.empty()) continue;
        if (name[0] == '@') {
          AddInclude(*file, IncludeName(name), index, folder);
          continue;
        }
        const std::string lower = Lower(name);
        auto it = file->sections.find(lower);
        if (it != file->sections.end()) {
          // A repeated header starts the section afresh at its first header.
          it->second.section->Clear();
          current = it->second.section.get();
        } else {
          IniSectionItem& item = file->sections[lower];
          item.section = std::make_unique<IniSection>(name);
          item.line = index;
          current = item.section.get();
        }
        continue;
      }
      std::string key, value;
      if (!SplitKeyLine(line, key, value)) continue;
      auto it = current->keys.find(key);
      if (it != current->keys.end()) {
        it->second.value = std::move(value);
      } else {
        current->keys.emplace(std::move(key), TextKeyItem{std::move(value), index});
      }
    }
    return file;
  }

  // Reads and parses a file from disk at exactly path.
  IniFilePtr ParseDiskFile(const std::string& path) {
    const std::string identity = FileIdentity(path);
    active_.push_back(identity);
    IniFilePtr file = ParseLines(SplitIniLines(ReadIniText(path)), FolderOf(path));
    active_.pop_back();
    return file;
  }

  // Reads and parses a file through the reader; null when it gives nothing.
  IniFilePtr ParseReaderFile(const std::string& name) {
    int length = 0;
    char* bytes = (*reader_)(name, length);
    if (bytes == nullptr) return nullptr;
    std::string text(bytes, length > 0 ? static_cast<size_t>(length) : 0);
    free(bytes);
    if (text.size() >= 3 && TextUtil::CheckUTF8Bom(text.c_str()) == 3) text.erase(0, 3);
    active_.push_back(name);
    IniFilePtr file = ParseLines(SplitIniLines(text), outer_);
    active_.pop_back();
    return file;
  }

 private:
  bool IsActive(const std::string& identity) const {
    return std::find(active_.begin(), active_.end(), identity) != active_.end();
  }

  void AddInclude(IniFile& file, const std::string& name, int index, const std::string& folder) {
    IniFilePtr included;
    if (reader_ != nullptr) {
      const std::string path = PathUtil::Combine(outer_, name);
      if (!IsActive(path)) {
        included = ParseReaderFile(path);
        // A file the reader cannot give is kept as an empty include, so the
        // including file stays usable.
        if (!included) included = ParseLines({}, outer_);
      }
    } else {
      // The include is named relative to the including file's folder; an
      // include that is not there is still looked for in the directory given
      // to the outermost parse.
      std::string path = PathUtil::Combine(folder, name);
      if (!PathUtil::IsFile(path)) {
        const std::string fallback = PathUtil::Combine(outer_, name);
        if (fallback != path && PathUtil::IsFile(fallback)) path = fallback;
      }
      if (!IsActive(FileIdentity(path))) {
        included = ParseDiskFile(path);
        included->fileName = path;
        included->savePath = path;
      }
    }
    auto it = file.includes.find(name);
    if (it != file.includes.end()) {
      it->second.file = std::move(included);
    } else {
      file.includes.emplace(name, IniFileItem{std::move(included), index});
    }
  }

  std::string outer_;
  const Reader* reader_;
  std::vector<std::string> active_;
};

IniFile::IniFile() = default;

IniFile::~IniFile() { Clear(); }

IniFilePtr IniFile::ParseFile(const std::string& directory, const std::string& file) {
  const std::string path = PathUtil::IsPathRooted(file) ? file : PathUtil::Combine(directory, file);
  Parser parser(directory, nullptr);
  IniFilePtr result = parser.ParseDiskFile(path);
  result->fileName = file;
  result->savePath = path;
  return result;
}

IniFilePtr IniFile::Parse(const std::vector<std::string>& lines, const std::string& directory,
                          const std::string& /*name*/) {
  Parser parser(directory, nullptr);
  return parser.ParseLines(lines, directory);
}

IniFilePtr IniFile::Parse(const std::string& directory, const std::string& name, const Reader& reader) {
  if (!reader) return nullptr;
  Parser parser(directory, &reader);
  return parser.ParseReaderFile(name);
}

// ---------------------------------------------------------------------------
// Lookup

IniSection* IniFile::FindOwnSection(const std::string& lowerName) const {
  const auto it = sections.find(lowerName);
  return it == sections.end() ? nullptr : it->second.section.get();
}

std::vector<const IniFileItem*> IniFile::OrderedIncludes() const {
  std::vector<const IniFileItem*> items;
  items.reserve(includes.size());
  for (const auto& entry : includes) items.push_back(&entry.second);
  std::stable_sort(items.begin(), items.end(),
                   [](const IniFileItem* a, const IniFileItem* b) { return a->line < b->line; });
  return items;
}

const TextKeyItem* IniFile::FindKey(const std::string& lowerSection, const std::string& lowerKey) const {
  if (const IniSection* section = FindOwnSection(lowerSection)) {
    const auto it = section->keys.find(lowerKey);
    if (it != section->keys.end()) return &it->second;
  }
  for (const IniFileItem* item : OrderedIncludes()) {
    if (!item->file) continue;
    if (const TextKeyItem* found = item->file->FindKey(lowerSection, lowerKey)) return found;
  }
  return nullptr;
}

std::string IniFile::Get(const std::string& section, const std::string& key, const std::string& def,
                         bool& found) const {
  const TextKeyItem* item = FindKey(Lower(section), Lower(key));
  found = item != nullptr;
  return found ? item->value : def;
}

std::string IniFile::Get(const std::string& section, const std::string& key, const std::string& def) const {
  bool found = false;
  return Get(section, key, def, found);
}

std::wstring IniFile::Get(const std::wstring& section, const std::wstring& key, const std::wstring& def) const {
  // Names are meant to be ASCII: each character is cut to its low byte.
  auto narrow = [](const std::wstring& wide) {
    std::string text;
    text.reserve(wide.size());
    for (wchar_t c : wide) text.push_back(static_cast<char>(c & 0xFF));
    StringUtils::ToLower(text);
    return text;
  };
  const std::string lowerSection = narrow(section);
  const std::string lowerKey = narrow(key);
  auto lookIn = [&](const IniFile& file) -> const TextKeyItem* {
    const IniSection* found = file.FindOwnSection(lowerSection);
    if (found == nullptr) return nullptr;
    const auto it = found->keys.find(lowerKey);
    return it == found->keys.end() ? nullptr : &it->second;
  };
  const TextKeyItem* item = lookIn(*this);
  if (item == nullptr) {
    for (const IniFileItem* include : OrderedIncludes()) {
      if (include->file && (item = lookIn(*include->file)) != nullptr) break;
    }
  }
  if (item == nullptr) return def;
  std::wstring value;
  TextUtil::ReadAllText(item->value.data(), static_cast<int>(item->value.size()), value);
  return value;
}

std::string IniFile::Get(const std::vector<std::string>& lines, const std::string& section,
                         const std::string& key, const std::string& def) {
  const std::string wantedSection = Lower(section);
  const std::string wantedKey = Lower(key);
  bool inSection = false;
  for (const std::string& line : lines) {
    if (IsComment(line)) continue;
    if (StringUtils::StartsWith(line, "[")) {
      if (wantedSection.empty()) continue;
      inSection = Lower(HeaderName(line)) == wantedSection;
      continue;
    }
    if (!inSection && !wantedSection.empty()) continue;
    std::string lineKey, value;
    if (SplitKeyLine(line, lineKey, value) && lineKey == wantedKey) return value;
  }
  return def;
}

std::wstring IniFile::Get(const std::vector<std::wstring>& lines, const std::wstring& section,
                          const std::wstring& key, const std::wstring& def) {
  std::wstring wantedSection = section;
  StringUtils::ToLower(wantedSection);
  std::wstring wantedKey = key;
  StringUtils::ToLower(wantedKey);
  bool inSection = false;
  for (const std::wstring& line : lines) {
    if (StringUtils::StartsWith(line, L"#") || StringUtils::StartsWith(line, L"/*")) continue;
    if (StringUtils::StartsWith(line, L"[")) {
      if (wantedSection.empty()) continue;
      std::wstring name = line;
      StringUtils::Trim(name, kWideHeaderTrimSet);
      StringUtils::ToLower(name);
      inSection = name == wantedSection;
      continue;
    }
    if (!inSection && !wantedSection.empty()) continue;
    std::wstring lineKey, value;
    if (SplitKeyLine(line, lineKey, value) && lineKey == wantedKey) return value;
  }
  return def;
}

IniSection* IniFile::GetSection(const std::string& name, int& line) const {
  const auto it = sections.find(Lower(name));
  if (it == sections.end()) return nullptr;
  line = it->second.line;
  return it->second.section.get();
}

void IniFile::GetSection(const std::string& name, std::vector<std::string>& out) const {
  out.clear();
  const std::string lower = Lower(name);
  const auto it = sections.find(lower);
  if (it == sections.end() || it->second.section->keys.empty()) return;
  const int start = lower.empty() ? 0 : it->second.line + 1;
  int last = -1;
  for (const auto& entry : it->second.section->keys) last = std::max(last, entry.second.line);
  if (last < start) return;
  const int end = std::min(last, static_cast<int>(lines.size()) - 1);
  for (int i = start; i <= end; ++i) out.push_back(lines[static_cast<size_t>(i)]);
}

int IniFile::GetFirstItemLine(int from) const {
  int first = -1;
  auto consider = [&](int line) {
    if (line >= from && (first == -1 || line < first)) first = line;
  };
  for (const auto& entry : sections) consider(entry.second.line);
  for (const auto& entry : includes) consider(entry.second.line);
  return first;
}

// ---------------------------------------------------------------------------
// Renumbering

void IniFile::IncLine(int index) {
  for (auto& entry : sections) {
    if (entry.second.line >= index) ++entry.second.line;
    entry.second.section->IncLine(index);
  }
  for (auto& entry : includes)
    if (entry.second.line >= index) ++entry.second.line;
}

void IniFile::DecLine(int index) {
  for (auto& entry : sections) {
    if (entry.second.line >= index) --entry.second.line;
    entry.second.section->DecLine(index);
  }
  for (auto& entry : includes)
    if (entry.second.line >= index) --entry.second.line;
}

void IniFile::Clear() {
  sections.clear();
  includes.clear();
}

// ---------------------------------------------------------------------------
// Changes

IniFile* IniFile::FindSectionOwner(const std::string& lowerName) {
  if (sections.count(lowerName) != 0) return this;
  for (const IniFileItem* item : OrderedIncludes()) {
    if (item->file && item->file->sections.count(lowerName) != 0) return item->file.get();
  }
  return nullptr;
}

IniSectionItem& IniFile::AppendSection(const std::string& lowerName, const std::string& header) {
  IniSectionItem& item = sections[lowerName];
  item.section = std::make_unique<IniSection>(header);
  if (lowerName.empty()) {
    // The unnamed section has no header line: its keys go to the top.
    item.line = 0;
    return item;
  }
  item.line = static_cast<int>(lines.size());
  lines.push_back("[" + header + "]");
  return item;
}

// A header that is written again starts the section afresh when the file is
// read, so a section's live keys sit in the block after its last header. New
// key lines go to the end of that block, which ends at the next header or
// include line of any kind (a repeated header is not a recorded item).
int IniFile::LastHeaderLine(const std::string& lowerName) const {
  int found = sections.at(lowerName).line;
  for (size_t i = static_cast<size_t>(std::max(found, 0)) + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!StringUtils::StartsWith(line, "[")) continue;
    if (Lower(HeaderName(line)) == lowerName) found = static_cast<int>(i);
  }
  return found;
}

int IniFile::BlockEnd(int start) const {
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (StringUtils::StartsWith(line, "[") && !HeaderName(line).empty()) return static_cast<int>(i);
  }
  return -1;
}

int IniFile::InsertionPoint(const std::string& lowerName) const {
  // The unnamed section inserts at its own recorded line, which moves down
  // with every insertion, so its new keys stay in the order they were added.
  if (lowerName.empty()) return GetFirstItemLine(0);
  return BlockEnd(LastHeaderLine(lowerName) + 1);
}

void IniFile::InsertKeyLine(const std::string& lowerSection, const std::string& lowerKey, const std::string& line,
                            const std::string& value) {
  const int at = InsertionPoint(lowerSection);
  int index;
  if (at != -1) {
    lines.insert(lines.begin() + at, line);
    IncLine(at);
    index = at;
  } else {
    index = static_cast<int>(lines.size());
    lines.push_back(line);
  }
  sections[lowerSection].section->keys[lowerKey] = TextKeyItem{value, index};
}

void IniFile::SetKeyValue(IniSection& section, const std::string& lowerKey, const std::string& value) {
  TextKeyItem& item = section.keys[lowerKey];
  if (item.line >= 0 && item.line < static_cast<int>(lines.size()))
    lines[static_cast<size_t>(item.line)] = RewriteValue(lines[static_cast<size_t>(item.line)], value);
  item.value = value;
}

void IniFile::Put(const std::string& section, const std::string& key, const std::string& value) {
  const std::string lowerSection = Lower(section);
  IniFile* target = FindSectionOwner(lowerSection);
  if (target == nullptr) {
    target = this;
    AppendSection(lowerSection, section);
  }
  IniSection& found = *target->sections[lowerSection].section;
  const std::string lowerKey = Lower(key);
  if (found.keys.count(lowerKey) != 0) {
    target->SetKeyValue(found, lowerKey, value);
  } else {
    target->InsertKeyLine(lowerSection, lowerKey, key + "=" + value, value);
  }
}

void IniFile::PutSection(const std::string& section, const std::vector<std::string>& newLines) {
  const std::string lowerSection = Lower(section);
  IniFile* target = FindSectionOwner(lowerSection);
  int first;  // index of the first given line
  if (target == nullptr) {
    target = this;
    AppendSection(lowerSection, section);
    first = static_cast<int>(lines.size());
    lines.insert(lines.end(), newLines.begin(), newLines.end());
  } else {
    IniSectionItem& item = target->sections[lowerSection];
    if (lowerSection.empty()) {
      // The unnamed section's body is everything before the first header or
      // include; it is replaced, and later keys go after the new body.
      int end = -1;
      for (const auto& entry : target->sections)
        if (!entry.first.empty() && (end == -1 || entry.second.line < end)) end = entry.second.line;
      for (const auto& entry : target->includes)
        if (end == -1 || entry.second.line < end) end = entry.second.line;
      if (end == -1) end = static_cast<int>(target->lines.size());
      for (int i = end - 1; i >= 0; --i) {
        target->lines.erase(target->lines.begin() + i);
        target->DecLine(i);
      }
      item.section->Clear();
      for (size_t k = 0; k < newLines.size(); ++k) {
        target->lines.insert(target->lines.begin() + static_cast<long>(k), newLines[k]);
        target->IncLine(static_cast<int>(k));
      }
      item.line = static_cast<int>(newLines.size());
      first = 0;
    } else {
      // The body after the section's last header is the one a reader sees.
      const int header = target->LastHeaderLine(lowerSection);
      const int at = target->BlockEnd(header + 1);
      const int last = at == -1 ? static_cast<int>(target->lines.size()) - 1 : at - 1;
      for (int i = last; i > header; --i) {
        target->lines.erase(target->lines.begin() + i);
        target->DecLine(i);
      }
      item.section->Clear();
      for (size_t k = 0; k < newLines.size(); ++k) {
        const int index = header + 1 + static_cast<int>(k);
        target->lines.insert(target->lines.begin() + index, newLines[k]);
        target->IncLine(index);
      }
      first = header + 1;
    }
  }
  IniSection& found = *target->sections[lowerSection].section;
  for (size_t k = 0; k < newLines.size(); ++k) {
    const std::string& line = newLines[k];
    if (IsComment(line)) continue;
    std::string key, value;
    if (!SplitKeyLine(line, key, value)) continue;
    auto it = found.keys.find(key);
    if (it != found.keys.end()) {
      it->second.value = std::move(value);
    } else {
      found.keys.emplace(std::move(key), TextKeyItem{std::move(value), first + static_cast<int>(k)});
    }
  }
}

void IniFile::MergeOneSection(const std::string& lowerName, const IniSection& from, bool keepExisting) {
  if (sections.find(lowerName) == sections.end()) AppendSection(lowerName, lowerName);
  // Keys in the order of the other file's lines, so inserted lines keep it.
  std::vector<std::pair<std::string, const TextKeyItem*>> keys;
  keys.reserve(from.keys.size());
  for (const auto& entry : from.keys) keys.emplace_back(entry.first, &entry.second);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (a.second->line != b.second->line) return a.second->line < b.second->line;
    return a.first < b.first;
  });
  for (const auto& entry : keys) {
    IniSection& own = *sections[lowerName].section;
    if (own.keys.count(entry.first) == 0) {
      InsertKeyLine(lowerName, entry.first, entry.first + "=" + entry.second->value, entry.second->value);
    } else if (!keepExisting) {
      SetKeyValue(own, entry.first, entry.second->value);
    }
  }
}

void IniFile::MergeSectionFrom(const IniFile& other, const std::string& lowerName, bool keepExisting) {
  if (const IniSection* section = other.FindOwnSection(lowerName)) MergeOneSection(lowerName, *section, keepExisting);
  for (const IniFileItem* item : other.OrderedIncludes()) {
    if (item->file && item->file.get() != this) MergeSectionFrom(*item->file, lowerName, keepExisting);
  }
}

void IniFile::MergeSection(const IniFilePtr& other, const std::string& section, bool keepExisting) {
  if (!other || other.get() == this) return;
  MergeSectionFrom(*other, Lower(section), keepExisting);
}

void IniFile::Merge(const IniFilePtr& other, bool keepExisting) {
  if (!other || other.get() == this) return;
  for (auto* entry : ByLine(other->sections)) MergeOneSection(entry->first, *entry->second.section, keepExisting);
  for (auto* entry : ByLine(other->includes)) {
    const IniFilePtr& theirs = entry->second.file;
    if (!theirs) continue;  // an include cut from a cycle carries nothing
    auto mine = includes.find(entry->first);
    if (mine != includes.end()) {
      if (mine->second.file) mine->second.file->Merge(theirs, keepExisting);
      continue;
    }
    IniFilePtr added(new IniFile());
    added->sections[std::string()].section = std::make_unique<IniSection>();
    const int index = static_cast<int>(lines.size());
    lines.push_back("[@" + entry->first + "]");
    includes.emplace(entry->first, IniFileItem{added, index});
    added->Merge(theirs, keepExisting);
  }
}

// ---------------------------------------------------------------------------
// Flattening

namespace {

void FlattenPath(const std::string& outerDirectory, const std::string& path, std::vector<std::string>& out,
                 std::vector<std::string>& active) {
  out = SplitIniLines(ReadIniText(path));
  const std::string folder = FolderOf(path);
  std::vector<std::string> kept;
  std::vector<std::string> includePaths;
  for (const std::string& line : out) {
    if (StringUtils::StartsWith(line, "[")) {
      const std::string name = HeaderName(line);
      if (!name.empty() && name[0] == '@') {
        std::string file = name.substr(1);
        if (!StringUtils::EndsWith(file, ".ini")) file += ".ini";
        // Relative to the including file's folder, else the outer directory.
        std::string includePath = PathUtil::Combine(folder, file);
        if (!PathUtil::IsFile(includePath)) {
          const std::string fallback = PathUtil::Combine(outerDirectory, file);
          if (fallback != includePath && PathUtil::IsFile(fallback)) includePath = fallback;
        }
        includePaths.push_back(includePath);
        continue;
      }
    }
    kept.push_back(line);
  }
  if (includePaths.empty()) return;

  IniFilePtr merged = IniFile::Parse(kept, outerDirectory, std::string());
  for (const std::string& includePath : includePaths) {
    const std::string identity = FileIdentity(includePath);
    if (std::find(active.begin(), active.end(), identity) != active.end()) continue;  // a cycle
    active.push_back(identity);
    std::vector<std::string> includedLines;
    FlattenPath(outerDirectory, includePath, includedLines, active);
    active.pop_back();
    merged->Merge(IniFile::Parse(includedLines, outerDirectory, std::string()), true);
  }
  out = merged->lines;
}

}  // namespace

void IniFile::FlattenFile(const std::string& directory, const std::string& file, std::vector<std::string>& out) {
  const std::string path = PathUtil::IsPathRooted(file) ? file : PathUtil::Combine(directory, file);
  std::vector<std::string> active{FileIdentity(path)};
  FlattenPath(directory, path, out, active);
}

// ---------------------------------------------------------------------------
// Text and saving

std::string IniFile::ToText(bool /*flag*/) const {
  std::string text;
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void IniFile::CollectForSave(std::vector<IniFile*>& files, bool& ok) {
  if (fileName.empty()) {
    ok = false;  // nothing to write to; its own includes are not visited
    return;
  }
  for (const IniFileItem* item : OrderedIncludes()) {
    if (item->file) item->file->CollectForSave(files, ok);
  }
  files.push_back(this);
}

bool IniFile::Save() {
  if (fileName.empty()) return false;
  bool ok = true;
  // Included files first, each before the file that includes it.
  std::vector<IniFile*> files;
  CollectForSave(files, ok);

  // A file reached through two include paths is held in two copies. Each
  // file on disk is written once, from a copy that differs from what the
  // disk holds when there is one, so that an untouched copy never
  // overwrites a changed one.
  std::vector<std::string> targets;
  std::vector<std::string> identities;
  for (IniFile* file : files) {
    targets.push_back(file->savePath.empty() ? file->fileName : file->savePath);
    identities.push_back(FileIdentity(targets.back()));
  }
  std::vector<bool> done(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    if (done[i]) continue;
    std::string text = files[i]->ToText(false);
    std::string onDisk;
    bool readDisk = false;
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (done[j] || identities[j] != identities[i]) continue;
      done[j] = true;
      std::string other = files[j]->ToText(false);
      if (other == text) continue;
      if (!readDisk) {
        // What the disk holds, in the form a save would write it.
        for (const std::string& line : SplitIniLines(ReadIniText(targets[i]))) onDisk += line + "\r\n";
        readDisk = true;
      }
      if (text == onDisk) text = std::move(other);
    }
    if (!ini_detail::WriteFileAtomically(targets[i], text)) ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Secrets

bool IniFile::IsSecretKey(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos ||
         lower.find("secret") != std::string::npos;
}

std::string IniFile::MaskedValue(std::string_view key, std::string_view value) {
  if (IsSecretKey(key) && !value.empty()) return "********";
  return std::string(value);
}

}  // namespace utils
