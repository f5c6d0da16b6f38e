/*
 * Sets up a database on disk and drives it through one open space that writing and searching
 * share. The constructor creates the files, then attaches the inverted file and the master file to
 * that space, so the other methods rely on its having succeeded. Records and postings are written
 * separately: a record becomes findable by a term only once a posting carries its MFN, which
 * FillMorph does for each form.
 */
#include "search_db.h"

#include <gtest/gtest.h>

#include "db_files.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "term_insert.h"
#include "record_update.h"
#include "boolean_search.h"
#include "formatter.h"

namespace searchtest {


SearchDb::SearchDb(const std::string& dir, const std::string& name, app::KavroAppContext* shared, bool plus)
    : path_(dir + "/" + name) {
  // Format scans of ranked search run through the formatter's services.
  fmt_64::InstallFormatServices(shared);
  if (shared == nullptr) {
    // The owned context is declared before the space, so it is destroyed after it; a shared one is
    // only borrowed and must outlive this object.
    owned_.reset(app::kavro_app_init());
    app_ = owned_.get();
  } else {
    app_ = shared;
  }
  // Success is 1 here but 0 in the calls below.
  EXPECT_EQ(kavro_32::KavroinitNewDB(path_.c_str()), 1);
  space_.reset(kavro_32::Kavroinit(app_));
  EXPECT_EQ(kavro_32::Kavroinitterm_write(space_.get(), path_.c_str()), 0);
  EXPECT_EQ(kavro_32::Kavroinitmst(space_.get(), path_.c_str(), 5), 0);
  // The inverted file is still empty: it takes whichever posting size the
  // space writes (the master file stays an ordinary one).
  if (plus) space_->isPlus = true;
}

void SearchDb::Add(const std::string& term, int mfn, int tag, int occ, int pos) {
  kavro_01::TifpItemPosting p{static_cast<uint32_t>(mfn), static_cast<uint32_t>(tag), static_cast<uint32_t>(occ),
                              static_cast<uint32_t>(pos), 0, 0, 0, 0};
  // A failed assertion returns from this method only; the calling test runs on.
  ASSERT_EQ(kavro_32::InsertTerm(space(), term.c_str(), p), 0) << term;
}

void SearchDb::Delete(const std::string& term, int mfn, int tag, int occ, int pos) {
  kavro_01::TifpItemPosting p{static_cast<uint32_t>(mfn), static_cast<uint32_t>(tag), static_cast<uint32_t>(occ),
                              static_cast<uint32_t>(pos), 0, 0, 0, 0};
  ASSERT_EQ(kavro_32::DeleteTerm(space(), term.c_str(), p), 0) << term;
}

int SearchDb::AddRecord(const std::vector<std::pair<int, std::string>>& fields) {
  kavro_32::Kavronewrec(space(), 0);
  for (const auto& f : fields)
    kavro_32::Kavrofldadd(space(), 0, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
  int up = 0, ix = 0;
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value.
  EXPECT_EQ(kavro_32::KavroRecUpdateTime(space(), 0, false, false, 5, up, ix), 0);
  return kavro_32::Kavromfn(space(), 0);
}

std::vector<int> SearchDb::Search(const std::string& expr, bool descending, int* rc) {
  kavro_01::TIntList list;
  const int r = Search18::KavroFreeKavroSearch(space(), expr, &list, false, descending);
  if (rc) *rc = r;
  std::vector<int> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

void FillMorph(SearchDb& morph, const std::vector<std::vector<std::string>>& groups) {
  for (const auto& forms : groups) {
    std::vector<std::pair<int, std::string>> fields;
    for (size_t i = 0; i < forms.size(); ++i) fields.emplace_back(i == 0 ? 10 : 20, forms[i]);
    const int mfn = morph.AddRecord(fields);
    // Every form gets the same posting, tag 10 included, even when its text is in field 20: forms
    // "a" and "b" give K=A and K=B, both pointing to this record.
    for (const auto& f : forms) {
      std::string upper = f;
      backup::Utf8UpperCase(upper);
      morph.Add("K=" + upper, mfn, 10, 1, 1);
    }
  }
}

}  // namespace searchtest
