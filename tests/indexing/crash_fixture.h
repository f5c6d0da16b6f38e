// The catalogue that the crash-point, kill and concurrency tests write: its
// field-selection table, the records as a function of (MFN, generation), and
// the write calls with index update, shared by the tests and by the driver
// process that they kill.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "IndexedDatabase.h"
#include "TestDatabase.h"
#include "app_context.h"
#include "formatter.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "space.h"
#include "record_index.h"

namespace crashfx {

using kavrotest::Fields;

// Words of titles (subfield a), whole subtitles (^e), whole authors'
// surnames (^a of each 700), whole subject headings (each 610), the words
// of every annotation occurrence (330), the whole year and every shelf mark
// (903) whole.
inline const std::vector<std::string>& Fst() {
  static const std::vector<std::string> lines = {"1 4 v200^a", "2 0 (v700^a'%')", "3 0 (v610'%')",
                                                 "4 4 (v330'%')", "5 0 v10", "6 0 v200^e",
                                                 "7 0 (v903'%')"};
  return lines;
}

// Stop words of the table (upper case, as the table's file holds them).
inline const std::vector<std::string>& StopWords() {
  static const std::vector<std::string> words = {"И", "В", "THE"};
  return words;
}

// Field 1 tells the record's MFN and generation; the test reads it back to
// know which version it holds. It is not indexed.
inline std::string Marker(int mfn, int gen) { return "m=" + std::to_string(mfn) + " g=" + std::to_string(gen); }

inline bool ParseMarker(const std::string& value, int& mfn, int& gen) {
  return std::sscanf(value.c_str(), "m=%d g=%d", &mfn, &gen) == 2;
}

// Shelf marks of the record (mfn, gen): 40 or 4.
inline int ShelfMarks(int mfn, int gen) { return (mfn * 3 + gen) % 2 ? 40 : 4; }

// The record (mfn, gen): a few dozen words drawn from a small vocabulary, so
// that common terms collect long posting lists across records, with repeated
// fields, subfields and words repeated inside one record; and long shelf
// marks of its own, few or many by turns from one generation to the next,
// so that a write adds a run of neighbouring terms that splits dictionary
// blocks, in a dictionary of several levels.
inline Fields Content(int mfn, int gen) {
  static const char* const kWords[] = {
      "война",  "мир",    "история", "россия",  "поэзия", "роман",  "сказка", "наука",   "жизнь",
      "время",  "земля",  "море",    "дорога",  "город",  "свет",   "ночь",   "память",  "слово",
      "книга",  "дом",    "ёлка",    "щит",     "alpha",  "beta",   "gamma",  "library", "catalogue",
      "index",  "и",      "в",       "the",     "1810",   "звезда", "река",   "осень",   "весна"};
  static const char* const kAuthors[] = {"^aТолстой^bЛ. Н.", "^aПушкин^bА. С.", "^aГоголь^bН. В.",
                                         "^aЧехов^bА. П.",   "^aBlok^bA.",      "^aТургенев^bИ. С.",
                                         "^aЛермонтов^bМ. Ю.", "^aSmith^bJ."};
  static const char* const kSubjects[] = {"История России",  "Поэзия -- XIX век", "Русская литература",
                                          "Science fiction", "Сказки",            "Библиотечное дело",
                                          "Каталогизация",   "Alpha testing"};
  static const char* const kYears[] = {"1810", "1869", "1925", "2001", "2026"};
  constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rnd(static_cast<uint32_t>(mfn) * 7919u + static_cast<uint32_t>(gen) * 104729u + 17u);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  auto words = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::string(kWords[pick(kWordCount)]);
    return text;
  };
  Fields f;
  f.emplace_back(1, Marker(mfn, gen));
  f.emplace_back(10, kYears[pick(5)]);
  std::string title = "^a" + words(2 + pick(3));
  if (pick(2)) title += "^e" + words(1 + pick(2));
  f.emplace_back(200, title);
  for (int i = 0, n = 1 + pick(2); i < n; ++i) f.emplace_back(700, kAuthors[pick(8)]);
  for (int i = 0, n = pick(3); i < n; ++i) f.emplace_back(610, kSubjects[pick(8)]);
  for (int i = 0, n = 1 + pick(2); i < n; ++i) f.emplace_back(330, words(4 + pick(10)));
  for (int k = 0, n = ShelfMarks(mfn, gen); k < n; ++k)
    f.emplace_back(903, "Шифр хранения " + std::to_string(mfn) + "." + std::to_string(gen) + "." +
                            std::to_string(k) + " Отдел редкой книги");
  return f;
}

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

// An application context with the index update installed, as a host makes it.
inline AppPtr MakeApp() { return kavrotest::MakeIndexApp(); }

// Opens the database at path (without extension) with five shelves and its
// field-selection table; null when the master or the inverted file fails.
inline SpacePtr OpenSpace(app::KavroAppContext* ctx, const std::string& path) {
  return kavrotest::OpenIndexed(ctx, path);
}

inline void FillFields(kavro_01::TKavroSpace* sp, const Fields& fields) {
  for (const auto& f : fields)
    kavro_32::Kavrofldadd(sp, 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
}

// Result of one write: the write's and the index update's codes.
struct WriteResult {
  int rc = 0;
  int write = 0;
  int index = 0;
  bool ok() const { return rc == 0 && write == 0 && index == 0; }
};

// Writes the fields as a new record through shelf 0, waiting up to
// `seconds` for the database's mutex.
inline WriteResult AddFields(kavro_01::TKavroSpace* sp, const Fields& fields, bool updateIndex = true,
                             int seconds = 5) {
  kavro_32::Kavronewrec(sp, 0);
  FillFields(sp, fields);
  WriteResult r;
  r.rc = kavro_32::KavroRecUpdateTime(sp, 0, false, updateIndex, seconds, r.write, r.index);
  return r;
}

// Writes (mfn, gen) as a new record; the record's MFN must come out as mfn.
inline WriteResult AddRecord(kavro_01::TKavroSpace* sp, int mfn, int gen, bool updateIndex = true) {
  WriteResult r = AddFields(sp, Content(mfn, gen), updateIndex);
  if (r.rc == 0 && kavro_32::Kavromfn(sp, 0) != mfn) r.rc = -1;
  return r;
}

// Loads record mfn and writes (mfn, gen) over it as its next version.
inline WriteResult RewriteRecord(kavro_01::TKavroSpace* sp, int mfn, int gen, bool updateIndex = true) {
  WriteResult r;
  const int read = kavro_32::KavroRecord(sp, 0, mfn);
  if (read != 0 && read != -603) {
    r.rc = read;
    return r;
  }
  kavro_32::Kavrofldempty(sp, 0);
  FillFields(sp, Content(mfn, gen));
  r.rc = kavro_32::KavroRecUpdateTime(sp, 0, false, updateIndex, 5, r.write, r.index);
  return r;
}

}  // namespace crashfx
