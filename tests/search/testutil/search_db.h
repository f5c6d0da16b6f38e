// Small databases for the search tests, made through the engine's own
// writes: postings inserted term by term, records written to the master file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestDatabase.h"
#include "app_context.h"
#include "space.h"

namespace searchtest {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

// A database `name` in dir: master file and inverted file, open for writing
// in one space of its own context (or of a given context, for a morphology
// database that searches share).
class SearchDb {
 public:
  // `plus`: the inverted file holds postings of eight words.
  SearchDb(const std::string& dir, const std::string& name, app::KavroAppContext* shared = nullptr,
           bool plus = false);

  // Adds one posting (words 5 to 8 zero).
  void Add(const std::string& term, int mfn, int tag = 1, int occ = 1, int pos = 1);
  void Delete(const std::string& term, int mfn, int tag = 1, int occ = 1, int pos = 1);
  // Writes a new record (no index update); its MFN.
  int AddRecord(const std::vector<std::pair<int, std::string>>& fields);

  // Boolean search; rc (when given) receives the result code.
  std::vector<int> Search(const std::string& expr, bool descending = false, int* rc = nullptr);

  kavro_01::TKavroSpace* space() const { return space_.get(); }
  app::KavroAppContext* app() const { return app_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  AppPtr owned_;
  app::KavroAppContext* app_ = nullptr;
  SpacePtr space_;
};

// A morphology database: for each group of forms, one record (field 10 the
// first form, fields 20 the others) and the terms "K=" + form.
void FillMorph(SearchDb& morph, const std::vector<std::vector<std::string>>& groups);

}  // namespace searchtest
