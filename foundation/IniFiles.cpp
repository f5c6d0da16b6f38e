/*
 * Keeps an ini file in memory as an ordered list of upper-cased section names, each carrying a
 * list of its raw "key=value" lines as an attached object. Loading splits the text into those
 * lists, reads and writes find a section and then a line in it by name, and UpdateFile turns the
 * lists back into text and replaces the file. Edits therefore stay in memory until UpdateFile is
 * called. Name lookups ignore case through hash indexes that map upper-cased text to a line
 * position and are rebuilt on the first lookup after being marked stale.
 */
#include "IniFiles.h"

#include <cstring>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace IniFiles {

namespace {

// Fixed, so a long list gets longer chains rather than more buckets.
constexpr uint32_t kIndexBuckets = 256;

std::string Upper(const char* text) {
  std::string result = text != nullptr ? text : "";
  utils::StringUtils::ToUpper(result);
  return result;
}

std::string Upper(const std::string& text) { return Upper(text.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------
// TStringHash

TStringHash::TStringHash(uint32_t bucketCount) {
  try {
    buckets.resize(bucketCount);
    // Set only once the buckets exist, because size is the divisor that picks a bucket.
    size = bucketCount;
  } catch (const std::bad_alloc&) {
    size = 0;  // every Add then does nothing and every lookup misses
  }
}

TStringHash::~TStringHash() { Clear(); }

// Case matters here, so callers wanting a case-blind match pass upper-cased text. For "AB", h
// becomes 65 after "A", then (65 << 2) ^ 66 = 326, which lands in bucket 70 of 256.
uint32_t TStringHash::HashOf(const std::string& text) {
  // h = ((h << 2) | (h >> 30)) ^ byte on a signed 32-bit h: the right shift is
  // arithmetic, so a negative h feeds ones back in from the top.
  uint32_t h = 0;
  for (unsigned char b : text) {
    const uint32_t high = static_cast<uint32_t>(static_cast<int32_t>(h) >> 30);
    h = ((h << 2) | high) ^ b;
  }
  return h;
}

TStringHash::Entry* TStringHash::Find(const std::string& text) const {
  if (size == 0) return nullptr;
  for (Entry* entry = buckets[HashOf(text) % size].get(); entry != nullptr; entry = entry->next.get()) {
    if (entry->key == text) return entry;
  }
  return nullptr;
}

// Does not look for an equal key. The new entry goes to the head of its chain and hides an older
// equal one from Find, Modify and ValueOf until it is removed.
void TStringHash::Add(const std::string& text, int32_t value) {
  if (size == 0) return;
  auto entry = std::make_unique<Entry>();
  entry->key = text;
  entry->value = value;
  std::unique_ptr<Entry>& head = buckets[HashOf(text) % size];
  entry->next = std::move(head);
  head = std::move(entry);
}

bool TStringHash::Modify(const std::string& text, int32_t value) {
  Entry* entry = Find(text);
  if (entry == nullptr) return false;
  entry->value = value;
  return true;
}

void TStringHash::Remove(const std::string& text) {
  if (size == 0) return;
  // Points at the owning pointer itself, bucket head or an entry's next, so unlinking the first
  // entry needs no special case.
  std::unique_ptr<Entry>* link = &buckets[HashOf(text) % size];
  while (*link) {
    if ((*link)->key == text) {
      std::unique_ptr<Entry> removed = std::move(*link);
      *link = std::move(removed->next);
      return;
    }
    link = &(*link)->next;
  }
}

// Gives -1 for a missing key, which suits list positions because they start at 0.
int32_t TStringHash::ValueOf(const std::string& text) const {
  const Entry* entry = Find(text);
  return entry != nullptr ? entry->value : -1;
}

void TStringHash::Clear() {
  // Unlinks chains one entry at a time, so a long chain never recurses.
  for (std::unique_ptr<Entry>& head : buckets) {
    while (head) head = std::move(head->next);
  }
}

// ---------------------------------------------------------------------------
// THashedStringList

THashedStringList::THashedStringList() { SetChanged(true); }

THashedStringList::~THashedStringList() = default;

// The indexes store positions, so an insertion or deletion makes them wrong for the lines behind
// it. Marking them stale defers the cost: many edits in a row lead to one rebuild at the next
// lookup.
void THashedStringList::Changed() {
  valueHashValid = false;
  nameHashValid = false;
}

void THashedStringList::UpdateValueHash() {
  if (valueHashValid) return;
  if (!valueHash) {
    valueHash = std::make_unique<TStringHash>(kIndexBuckets);
  } else {
    valueHash->Clear();
  }
  // Added in index order: a chain's head is then the highest equal index.
  for (int i = 0; i < GetCount(); ++i) valueHash->Add(Upper(Get(i)), i);
  valueHashValid = true;
}

void THashedStringList::UpdateNameHash() {
  if (nameHashValid) return;
  if (!nameHash) {
    nameHash = std::make_unique<TStringHash>(kIndexBuckets);
  } else {
    nameHash->Clear();
  }
  for (int i = 0; i < GetCount(); ++i) {
    const char* text = Get(i);
    if (text == nullptr) continue;
    const char* eq = std::strchr(text, '=');
    // A line without "=" has no name, so IndexOfName cannot find it.
    if (eq == nullptr) continue;
    // The name is the text before the first "=", spaces included: "Size =3" is indexed with its
    // trailing space and a lookup of "Size" misses it.
    nameHash->Add(Upper(std::string(text, static_cast<size_t>(eq - text))), i);
  }
  nameHashValid = true;
}

int THashedStringList::IndexOf(const char* text) {
  if (text == nullptr) return -1;
  UpdateValueHash();
  return valueHash->ValueOf(Upper(text));
}

// With repeated names the last line wins: for "a=1" at 0 and "A=2" at 3, the result is 3.
int THashedStringList::IndexOfName(const char* key) {
  if (key == nullptr) return -1;
  UpdateNameHash();
  return nameHash->ValueOf(Upper(key));
}

// ---------------------------------------------------------------------------
// TMemIniFile

TMemIniFile::TMemIniFile(const std::string& name) : fileName(name), sections(std::make_unique<THashedStringList>()) {
  LoadValues();
}

TMemIniFile::~TMemIniFile() { Clear(); }

void TMemIniFile::LoadValues() {
  // A missing file is no error; the object starts empty and keeps the name for a later UpdateFile.
  if (fileName.empty() || !utils::PathUtil::IsFile(fileName)) {
    Clear();
    return;
  }
  kavro_01::TStringList lines;
  lines.LoadFromFile(fileName.c_str());
  SetStrings(&lines);
}

// Replaces the whole content, so section pointers obtained earlier dangle afterwards. A null list
// just empties the object.
void TMemIniFile::SetStrings(kavro_01::TStringList* lines) {
  Clear();
  if (lines == nullptr) return;
  THashedStringList* current = nullptr;
  for (int i = 0; i < lines->GetCount(); ++i) {
    const char* text = lines->Get(i);
    // Blank lines and comments are not kept, so UpdateFile writes the file without them. Only ";"
    // in the first column counts; an indented one is stored as an ordinary line.
    if (text == nullptr || text[0] == '\0' || text[0] == ';') continue;
    const size_t length = std::strlen(text);
    // The "]" must be the last character. "[Main]" has length 6 and yields the 4 characters
    // "Main", while "[Main] " with a trailing space is treated as an ordinary line.
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
      // A repeated header is not merged into the earlier section. If adding fails, current becomes
      // null and the lines that follow are dropped instead of landing in the previous section.
      current = AddSection(std::string(text + 1, length - 2));
      continue;
    }
    // Lines before the first header belong to no section and are dropped.
    if (current != nullptr) current->Add(text);
  }
}

void TMemIniFile::LoadValuesFromList(kavro_01::TStringList* lines) { SetStrings(lines); }

// Appends to list without emptying it first. The blank line after each section is skipped by
// SetStrings, so blanks do not pile up over repeated saves and loads.
void TMemIniFile::GetStrings(kavro_01::TStringList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < sections->GetCount(); ++i) {
    list->AddString("[" + Upper(sections->Get(i)) + "]");
    const auto* section = static_cast<const THashedStringList*>(sections->GetObject(i));
    if (section != nullptr) {
      for (int j = 0; j < section->GetCount(); ++j) list->Add(section->Get(j));
    }
    list->Add("");
  }
}

bool TMemIniFile::UpdateFile() {
  if (fileName.empty()) return false;
  kavro_01::TStringList written;
  GetStrings(&written);
  std::string text;
  for (int i = 0; i < written.GetCount(); ++i) {
    const char* line = written.Get(i);
    text += line != nullptr ? line : "";
    text += "\r\n";
  }
  // Replaced as a whole so that a crash mid-write never leaves half a file.
  return utils::ini_detail::WriteFileAtomically(fileName, text);
}

void TMemIniFile::Clear() {
  if (!sections) return;
  // The sections are owned through the raw pointers attached to the names, so they must be freed
  // before the list forgets them.
  for (int i = 0; i < sections->GetCount(); ++i) delete static_cast<THashedStringList*>(sections->GetObject(i));
  sections->Clear();
}

bool TMemIniFile::Empty() const { return !sections || sections->GetCount() == 0; }

THashedStringList* TMemIniFile::AddSection(const std::string& name) {
  auto section = std::make_unique<THashedStringList>();
  const int before = sections->GetCount();
  sections->AddObject(Upper(name).c_str(), section.get());
  if (sections->GetCount() == before) return nullptr;  // the list could not grow
  // Ownership passes to the list entry only now that the entry is known to exist; until then the
  // unique_ptr frees the section on failure.
  return section.release();
}

// The pointer stays owned by this object and is valid until the section is erased or the content
// is cleared or reloaded.
THashedStringList* TMemIniFile::FindSection(const std::string& name) {
  const int index = sections->IndexOf(name);
  if (index < 0) return nullptr;
  return static_cast<THashedStringList*>(sections->GetObject(index));
}

void TMemIniFile::EraseSection(const std::string& name) {
  const int index = sections->IndexOf(name);
  if (index < 0) return;
  delete static_cast<THashedStringList*>(sections->GetObject(index));
  sections->Delete(index);
}

void TMemIniFile::ReadSections(kavro_01::TStringList* list) {
  if (list != nullptr) list->Assign(sections.get());
}

// Returns the number of lines, or -1 for an unknown section; a null list just asks for the count.
// Lines without "=" give an empty name, keeping positions in list equal to those in the section.
int TMemIniFile::ReadSection(const std::string& name, kavro_01::TStringList* list) {
  if (list != nullptr) list->Clear();
  THashedStringList* section = FindSection(name);
  if (section == nullptr) return -1;
  for (int i = 0; i < section->GetCount(); ++i) {
    const char* text = section->Get(i);
    const char* eq = text != nullptr ? std::strchr(text, '=') : nullptr;
    if (list == nullptr) continue;
    if (eq == nullptr) {
      list->Add("");
    } else {
      list->Add(text, static_cast<int>(eq - text));
    }
  }
  return section->GetCount();
}

void TMemIniFile::ReadSectionValues(const std::string& name, kavro_01::TStringList* list) {
  if (list == nullptr) return;
  list->Clear();
  THashedStringList* section = FindSection(name);
  if (section != nullptr) list->Assign(section);
}

bool TMemIniFile::SectionExists(const std::string& name) {
  THashedStringList* section = FindSection(name);
  // A header with no lines under it counts as not existing.
  return section != nullptr && section->GetCount() > 0;
}

bool TMemIniFile::ValueExists(const std::string& sectionName, const std::string& key) {
  THashedStringList* section = FindSection(sectionName);
  if (section == nullptr) return false;
  for (int i = 0; i < section->GetCount(); ++i) {
    const char* text = section->Get(i);
    if (text == nullptr) continue;
    const char* eq = std::strchr(text, '=');
    const size_t keyLength = eq != nullptr ? static_cast<size_t>(eq - text) : 0;
    if (keyLength >= key.size() && std::memcmp(text, key.data(), key.size()) == 0) return true;
  }
  return false;
}

std::string TMemIniFile::ReadString(const std::string& sectionName, const std::string& key, const std::string& def) {
  THashedStringList* section = FindSection(sectionName);
  if (section == nullptr) return def;
  const int index = section->IndexOfName(key);
  if (index < 0) return def;
  // The value is everything after the "=" that ends the key, untrimmed.
  const std::string line = section->Get(index);
  // The name index holds only lines with "=", so find succeeds. For "a=b=c" the key is "a" and the
  // value "b=c".
  return line.substr(line.find('=') + 1);
}

// A missing key and an empty value look the same here: both hand the parser empty text along with
// def.
int TMemIniFile::ReadInteger(const std::string& section, const std::string& key, int def) {
  const std::string text = ReadString(section, key, "");
  return utils::TextUtil::Int32ParseExact(text.c_str(), def);
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& key, bool def) {
  // Any non-zero number is true, so 2 and -1 both are.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Replaces the same line ReadString would read, in place and with the key spelled as given here:
// "width=3" becomes "Width=4". The key must not contain "=", nor key or value a line break, or the
// text is split differently when looked up or loaded again.
void TMemIniFile::WriteString(const std::string& sectionName, const std::string& key, const std::string& value) {
  THashedStringList* section = FindSection(sectionName);
  if (section == nullptr) section = AddSection(sectionName);
  if (section == nullptr) return;
  const std::string line = key + "=" + value;
  const int index = section->IndexOfName(key);
  if (index >= 0) {
    section->Put(index, line.c_str());
  } else {
    section->AddString(line);
  }
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::DeleteKey(const std::string& sectionName, const std::string& key) {
  THashedStringList* section = FindSection(sectionName);
  if (section == nullptr) return;
  const int index = section->IndexOfName(key);
  // Removes one line only; if the key was repeated, the previous occurrence becomes the one that
  // is read. The section itself stays, even when empty.
  if (index >= 0) section->Delete(index);
}

}  // namespace IniFiles
