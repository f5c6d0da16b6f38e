// The older in-memory ini file: sections of raw lines looked up through hash
// tables of upper-cased names, written back in a normalised form
// ("[NAME]", the section's lines, one empty line; CR LF line ends).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lists.h"

namespace IniFiles {

// Chained hash table from strings to ints. New entries go to the head of
// their chain, so among equal keys Find gives the one added last.
class TStringHash {
 public:
  struct Entry {
    std::unique_ptr<Entry> next;
    std::string key;
    int32_t value = 0;
  };

  explicit TStringHash(uint32_t size = 256);
  ~TStringHash();
  TStringHash(const TStringHash&) = delete;
  TStringHash& operator=(const TStringHash&) = delete;

  // 0 for the empty text; else h = ((h << 2) | (h >> 30, arithmetic)) ^ byte.
  static uint32_t HashOf(const std::string& text);
  Entry* Find(const std::string& text) const;
  void Add(const std::string& text, int32_t value);
  bool Modify(const std::string& text, int32_t value);
  void Remove(const std::string& text);
  // -1 when absent.
  int32_t ValueOf(const std::string& text) const;
  void Clear();
  uint32_t GetSize() const { return size; }

 private:
  std::vector<std::unique_ptr<Entry>> buckets;  // chain heads
  uint32_t size = 0;
};

// A string list with two lazily rebuilt hash indexes (whole item text, and
// the key before "=" of items holding one), both upper-cased. Every change of
// the list invalidates them; the next lookup rebuilds.
class THashedStringList : public kavro_01::TStringList {
 public:
  THashedStringList();
  ~THashedStringList() override;

  void Changed() override;
  // Highest index whose upper-cased text equals the upper-cased text; -1.
  int IndexOf(const char* text);
  int IndexOf(const std::string& text) { return IndexOf(text.c_str()); }
  // Highest index whose upper-cased key (text before "=") equals key; -1.
  int IndexOfName(const char* key);
  int IndexOfName(const std::string& key) { return IndexOfName(key.c_str()); }

 private:
  void UpdateValueHash();
  void UpdateNameHash();

  std::unique_ptr<TStringHash> valueHash;
  std::unique_ptr<TStringHash> nameHash;
  bool valueHashValid = false;
  bool nameHashValid = false;
};

class TMemIniFile {
 public:
  explicit TMemIniFile(const std::string& fileName);
  ~TMemIniFile();
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;

  const std::string& GetFileName() const { return fileName; }

  void LoadValues();
  void SetStrings(kavro_01::TStringList* lines);
  void LoadValuesFromList(kavro_01::TStringList* lines);
  // Appends the written form to list (not emptied first).
  void GetStrings(kavro_01::TStringList* list);
  // Writes the written form to the file; false when it could not be written.
  bool UpdateFile();

  void Clear();
  bool Empty() const;
  THashedStringList* AddSection(const std::string& name);
  void EraseSection(const std::string& name);
  void ReadSections(kavro_01::TStringList* list);
  // Number of lines of the section, or -1 when it does not exist.
  int ReadSection(const std::string& name, kavro_01::TStringList* list);
  void ReadSectionValues(const std::string& name, kavro_01::TStringList* list);
  bool SectionExists(const std::string& name);
  bool ValueExists(const std::string& section, const std::string& key);
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def);
  int ReadInteger(const std::string& section, const std::string& key, int def);
  bool ReadBool(const std::string& section, const std::string& key, bool def);
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void DeleteKey(const std::string& section, const std::string& key);

  // Section names, upper-cased; each item's object is the section's list.
  THashedStringList* GetSections() const { return sections.get(); }

 private:
  THashedStringList* FindSection(const std::string& name);

  std::string fileName;
  // Item text: upper-cased section name; object: the section's own list of
  // raw lines, owned by this file.
  std::unique_ptr<THashedStringList> sections;
};

}  // namespace IniFiles
