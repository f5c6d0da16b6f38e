// An ini file held in memory with its own layout, so that a change can be
// written back without disturbing comments, order or spelling of other lines.
//
// Format: lines beginning with "#" or "/*" are comments; a line beginning with
// "[" is a header (name trimmed of " \t[]"); a header whose name begins with
// "@" includes another ini file; any other line holding "=" is a key line.
// Section and key names are matched after lower-casing (ASCII and CP1251
// letters); values are kept as the bytes the file holds.
//
// An IniFile is always created by one of the Parse operations and always held
// through a std::shared_ptr; an included file is owned by the including file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace utils {

class IniFile;
using IniFilePtr = std::shared_ptr<IniFile>;

// One key's value and the index of its line in the owning file's lines.
struct TextKeyItem {
  std::string value;
  int line = 0;
};

class IniSection {
 public:
  IniSection() = default;
  explicit IniSection(std::string name) : name(std::move(name)) {}
  ~IniSection() { Clear(); }
  IniSection(const IniSection&) = delete;
  IniSection& operator=(const IniSection&) = delete;

  // The value of the key (lower-cased first); the default and found = false
  // when the section does not hold it.
  std::string Get(const std::string& key, const std::string& def, bool& found) const;
  bool Contains(const std::string& key) const;
  const std::string& GetName() const { return name; }
  // Removes every key; the name stays.
  void Clear();

  // A line was inserted (IncLine) or removed (DecLine) at index: every key
  // line at or after it moves with it.
  void IncLine(int index);
  void DecLine(int index);

  // Name as written in the section's first header (empty for the unnamed one).
  std::string name;
  // lower-cased key -> value and line
  std::unordered_map<std::string, TextKeyItem> keys;
};

struct IniSectionItem {
  std::unique_ptr<IniSection> section;
  int line = 0;  // header line; 0 for the unnamed section
};

struct IniFileItem {
  // The included file. Null only for an include that was not followed because
  // it would have closed a cycle of includes; such an item keeps its line so
  // the layout stays intact, and is passed over by lookups, merges and saving.
  IniFilePtr file;
  int line = 0;  // index of the include line
};

class IniFile {
 public:
  // Reads a file by byte name and length; returns a malloc'ed buffer of that
  // many bytes (released by the parser with free), or null.
  using Reader = std::function<char*(const std::string& name, int& length)>;

  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // --- creation ---------------------------------------------------------
  // Reads directory/file (file alone when rooted), drops a UTF-8 BOM and
  // parses it. Never fails: an unreadable file gives an empty ini that still
  // remembers its name, so that saving creates it.
  static IniFilePtr ParseFile(const std::string& directory, const std::string& file);
  // Parses lines already split by the caller; the name is not used and the
  // result has no file name.
  static IniFilePtr Parse(const std::vector<std::string>& lines, const std::string& directory,
                          const std::string& name);
  // Reads the text of name through reader, includes through reader too under
  // Combine(directory, include name). Null when reader gives nothing for name.
  static IniFilePtr Parse(const std::string& directory, const std::string& name, const Reader& reader);

  // --- lookup -----------------------------------------------------------
  // This file's section first, then every included file depth first.
  std::string Get(const std::string& section, const std::string& key, const std::string& def,
                  bool& found) const;
  std::string Get(const std::string& section, const std::string& key, const std::string& def) const;
  // Names cut to their low bytes; includes searched one level deep; the value
  // is decoded as UTF-8, else CP1251.
  std::wstring Get(const std::wstring& section, const std::wstring& key, const std::wstring& def) const;
  // Reads a value straight from raw lines without building a file.
  static std::string Get(const std::vector<std::string>& lines, const std::string& section,
                         const std::string& key, const std::string& def);
  static std::wstring Get(const std::vector<std::wstring>& lines, const std::wstring& section,
                          const std::wstring& key, const std::wstring& def);

  // The section of this file (includes not searched), or null; line receives
  // its header line when found.
  IniSection* GetSection(const std::string& name, int& line) const;
  // Empties out and copies the raw lines of the section's body into it.
  void GetSection(const std::string& name, std::vector<std::string>& out) const;
  // Smallest recorded section or include line >= from; -1 when none.
  int GetFirstItemLine(int from) const;
  const std::string& GetFileName() const { return fileName; }

  // --- changes (in memory until Save) ------------------------------------
  void Put(const std::string& section, const std::string& key, const std::string& value);
  void PutSection(const std::string& section, const std::vector<std::string>& lines);
  void MergeSection(const IniFilePtr& other, const std::string& section, bool keepExisting);
  void Merge(const IniFilePtr& other, bool keepExisting);

  // Reads an ini file and gives its lines with its include sections resolved
  // into it; the file's own values win over those of its includes.
  static void FlattenFile(const std::string& directory, const std::string& file,
                          std::vector<std::string>& out);

  // The kept lines, each followed by CR LF; includes are not expanded. The
  // flag does not change the result.
  std::string ToText(bool flag = false) const;
  // Writes the included files, then this file, each atomically (temporary
  // file beside the target, then rename). False when a file has no name or
  // could not be written; files already written stay written.
  bool Save();

  // Destroys every section and releases every included file; lines and name stay.
  void Clear();
  // A line was inserted / removed at index: renumbers every recorded line of
  // this file (not of its included files) at or after it.
  void IncLine(int index);
  void DecLine(int index);

  // --- secrets ------------------------------------------------------------
  // True for keys that hold secrets (any key containing "password", "passwd"
  // or "secret", case-insensitive), whose values must never be logged or shown.
  static bool IsSecretKey(std::string_view key);
  // The value as it may be logged or shown: masked for secret keys.
  static std::string MaskedValue(std::string_view key, std::string_view value);

  // --- state ------------------------------------------------------------
  // lower-cased section name -> section (the unnamed section under "")
  std::unordered_map<std::string, IniSectionItem> sections;
  // lower-cased include name (with ".ini") -> included file
  std::unordered_map<std::string, IniFileItem> includes;
  std::string fileName;
  // Every line as read, without its line end.
  std::vector<std::string> lines;

 private:
  IniFile();
  class Parser;
  friend class Parser;

  IniSection* FindOwnSection(const std::string& lowerName) const;
  // Included files in the order of their include lines.
  std::vector<const IniFileItem*> OrderedIncludes() const;
  const TextKeyItem* FindKey(const std::string& lowerSection, const std::string& lowerKey) const;
  // This file when it has the section, else the first file it includes
  // directly that has it; null when none.
  IniFile* FindSectionOwner(const std::string& lowerName);
  // A new section recorded at a new last line, its header appended.
  IniSectionItem& AppendSection(const std::string& lowerName, const std::string& header);
  // Line of the section's last header (its recorded line when not repeated).
  int LastHeaderLine(const std::string& lowerName) const;
  // First header or include line at or after start; -1 when none.
  int BlockEnd(int start) const;
  // Where a new key line of the section goes; -1 for the end of the file.
  int InsertionPoint(const std::string& lowerName) const;
  void InsertKeyLine(const std::string& lowerSection, const std::string& lowerKey, const std::string& line,
                     const std::string& value);
  void SetKeyValue(IniSection& section, const std::string& lowerKey, const std::string& value);
  void MergeOneSection(const std::string& lowerName, const IniSection& from, bool keepExisting);
  void MergeSectionFrom(const IniFile& other, const std::string& lowerName, bool keepExisting);
  // This file and its included files in saving order (includes first);
  // ok becomes false for a file without a name, which is left out.
  void CollectForSave(std::vector<IniFile*>& files, bool& ok);

  // Where Save writes: the path the file was read from (fileName keeps the
  // name exactly as given, which may be relative to the parse directory).
  std::string savePath;
};

namespace ini_detail {
// Writes text to path through a temporary file beside it and a rename, so a
// crash mid-write never leaves a half-written file. Shared by both ini classes.
bool WriteFileAtomically(const std::string& path, const std::string& text);
}  // namespace ini_detail

}  // namespace utils
