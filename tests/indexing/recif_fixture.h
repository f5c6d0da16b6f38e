// Small databases with a field-selection table, made by the index tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IndexedDatabase.h"
#include "TestDatabase.h"
#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "inv_format.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "space.h"
#include "record_index.h"

namespace recif_test {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

using kavrotest::Fields;
using Posting = std::array<uint32_t, 4>;
// Term -> postings, both in dictionary order.
using Dump = std::map<std::string, std::vector<Posting>>;

inline void WriteText(const std::string& path, const std::string& text) { testutil::WriteFile(path, text); }
inline std::string ReadText(const std::string& path) { return testutil::ReadFile(path); }

class IndexDb {
 public:
  // A new database `name` in dir with these field-selection lines
  // ("tag method format") and stop words.
  IndexDb(const std::string& dir, const std::string& name, const std::vector<std::string>& fst,
          const std::vector<std::string>& stop = {}, bool deflex = false)
      : path_(dir + "/" + name) {
    ctx_ = kavrotest::MakeIndexApp();
    EXPECT_EQ(kavro_32::KavroinitNewDB(path_.c_str()), 1);
    std::string text;
    for (const auto& l : fst) text += l + "\r\n";
    testutil::WriteFile(path_ + ".fst", text);
    std::string words;
    for (const auto& w : stop) words += w + "\r\n";
    backup::Utf8ToAnsi(words);  // stop-word files are CP1251
    testutil::WriteFile(path_ + ".stw", words);
    deflex_ = deflex;
    space_ = Open();
  }

  SpacePtr Open() const {
    SpacePtr sp = kavrotest::OpenIndexed(ctx_.get(), path_, 5, deflex_);
    EXPECT_TRUE(sp) << path_;
    return sp;
  }

  kavro_01::TKavroSpace* space() const { return space_.get(); }
  app::KavroAppContext* app() const { return ctx_.get(); }
  const std::string& path() const { return path_; }

  // Writes a new record (with index update unless told otherwise); its MFN.
  int Add(const Fields& fields, bool updateIndex = true, int* indexResult = nullptr) {
    kavro_32::Kavronewrec(space(), 0);
    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space(), 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    int up = 0, ix = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space(), 0, false, updateIndex, 5, up, ix);
    if (indexResult) *indexResult = ix;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ix, 0);
    return kavro_32::Kavromfn(space(), 0);
  }

  // Loads the record, replaces all its fields and writes it again.
  int Rewrite(int mfn, const Fields& fields, bool updateIndex = true) {
    const int read = kavro_32::KavroRecord(space(), 0, mfn);
    EXPECT_TRUE(read == 0 || read == -603) << read;
    kavro_32::Kavrofldempty(space(), 0);
    for (const auto& f : fields)
      kavro_32::Kavrofldadd(space(), 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
    int up = 0, ix = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space(), 0, false, updateIndex, 5, up, ix);
    EXPECT_EQ(rc, 0);
    return ix;
  }

  // Every term with its postings, read through a fresh space.
  Dump Index() const {
    SpacePtr sp = Open();
    Dump out;
    char term[kavro_01::kInvTermBufSize] = {};
    // (A partitioned dictionary answers the empty term with -204.)
    int rc = kavro_32::KavrofindForWalk(sp.get(), term);
    while (rc == 0 || rc == -202) {
      if (term[0] == '\0') break;
      std::vector<Posting>& list = out[term];
      kavro_32::Kavroinitpost(sp.get());
      while (kavro_32::Kavronxtpost(sp.get()) == 0) {
        Posting p;
        for (int w = 0; w < 4; ++w) p[w] = static_cast<uint32_t>(kavro_32::Kavroposting(sp.get(), w + 1));
        list.push_back(p);
      }
      if (list.empty()) out.erase(term);
      rc = kavro_32::Kavronxtterm(sp.get(), term);
    }
    return out;
  }

 private:
  std::string path_;
  bool deflex_ = false;
  AppPtr ctx_;
  SpacePtr space_;
};

}  // namespace recif_test
