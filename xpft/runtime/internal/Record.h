// The field store of the XPFT runtime: a map from tag to the occurrences of
// that tag. A context keeps the fields of its current record in one (the
// field cache, when the application's record-cache option is on), and the
// application keeps its global variables in one (tag = variable number).
// The list operations of the runtime's UNIFOR list functions live here too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavro_01 {
struct TKavroSpace;
}

namespace xpft {

// How Record::Origin orders the distinct values.
enum OriginSortMode : int {
  kOriginInputOrder = 0,
  kOriginAscending = 1,
  kOriginDescending = 2,
  kOriginRarestFirst = 3,
  kOriginMostFrequentFirst = 4,
};

// The occurrences of one tag, empty ones included. A lazy field has not read
// its occurrences from the engine yet; every accessor reads them first.
class RecordField {
 public:
  // Plain field.
  RecordField() = default;
  // Lazy when the space's application has the record-cache option kLazy
  // (app::RecordCacheOpt).
  RecordField(int tag, kavro_01::TKavroSpace* space, int shelf);
  RecordField(const RecordField&) = delete;
  RecordField& operator=(const RecordField&) = delete;

  void Clear();
  void AddOcc(const char* bytes, size_t length);
  void AddOcc(const std::vector<std::string>& occurrences);
  // Replaces occurrence index; nothing outside 0 .. count - 1.
  void PutOcc(int index, const std::string& text);
  // Inserts before index, or appends when index is past the end; nothing
  // for a negative index.
  void InsertOcc(int index, const std::string& text);

  const std::vector<std::string>& GetOcc();
  // The non-empty occurrences, copied.
  std::vector<std::string> GetOccNonEmpty();
  // Positions (in GetOcc) of the non-empty occurrences; null when every
  // occurrence is non-empty, so that GetOcc serves as they are.
  const std::vector<uint32_t>* GetNonEmptyPositions();
  int GetCount();
  int GetCountNonEmpty();

  bool IsLazy() const { return lazy_; }

 private:
  void LazyLoad();
  void FillNonEmpty();
  void NoteChange(bool empty);

  std::vector<std::string> occurrences_;
  std::vector<uint32_t> nonEmpty_;
  bool nonEmptyBuilt_ = false;
  bool hasEmpty_ = false;
  bool lazy_ = false;
  int tag_ = 0;
  kavro_01::TKavroSpace* space_ = nullptr;
  int shelf_ = 0;
};

class Record {
 public:
  Record() = default;
  ~Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  bool GetLoaded() const { return fields_ != nullptr; }
  // Drops every field: not loaded.
  void Clear();
  // Drops one tag's field.
  void Clear(int tag);
  // Reads every field of the shelf record (a loaded record from now on,
  // also when the record has no fields).
  void Load(kavro_01::TKavroSpace* space, int shelf);
  // Reads one tag of the shelf record again.
  void Load(kavro_01::TKavroSpace* space, int shelf, int tag);

  // Null when not loaded or absent.
  RecordField* GetField(int tag);
  // The same, kept alive for the holder: a selection that holds it while a
  // nested format changes or drops the tag still reads the occurrences it
  // started with.
  std::shared_ptr<RecordField> ShareField(int tag);
  int GetFieldCount() const;
  int GetFieldCount(int tag);
  int GetFieldCountNonEmpty();
  int GetFieldCountNonEmpty(int tag);
  // Appends every tag held (in no particular order).
  void GetFieldTags(std::vector<int>& tags) const;

  // The lines of a text are its pieces between line breaks (CR LF, CR or
  // LF); a final line break adds no empty line and an empty text is one
  // empty line.
  // The tag's occurrences become the list (in a new field: holders of the
  // old one keep theirs).
  void PutField(int tag, const std::vector<std::string>& occurrences);
  void PutField(int tag, const std::string& text);
  void AddField(int tag, const std::vector<std::string>& occurrences);
  void AddField(int tag, const std::string& text);
  // Inserts at a 0-based position (appends past the end).
  void InsertField(int tag, int position, const std::vector<std::string>& occurrences);
  void InsertField(int tag, int position, const std::string& text);
  void AddEmptyField(int tag);

  // List operations; each empties out first. Values are equal when their
  // bytes are.
  // Multiset union: b, then the values of a that b does not match.
  static void Add(const std::vector<std::string>& a, const std::vector<std::string>& b,
                  std::vector<std::string>& out);
  // Multiset difference a minus b, in a's order.
  static void Subtract(const std::vector<std::string>& a, const std::vector<std::string>& b,
                       std::vector<std::string>& out);
  // Multiset intersection, in a's order.
  static void Multiply(const std::vector<std::string>& a, const std::vector<std::string>& b,
                       std::vector<std::string>& out);
  // Distinct values, compared without regard to letter case.
  static void Origin(const std::vector<std::string>& list, OriginSortMode mode, std::vector<std::string>& out);
  // The list in the collation order of the process locale.
  static void Sort(const std::vector<std::string>& list, bool descending, std::vector<std::string>& out);

 private:
  using FieldMap = std::unordered_map<int, std::shared_ptr<RecordField>>;

  // The tag's field, made (plain) when absent; the map made when not loaded.
  RecordField& Field(int tag);
  void ReadEntries(kavro_01::TKavroSpace* space, int shelf, int onlyTag);

  std::unique_ptr<FieldMap> fields_;
};

}  // namespace xpft
