// A plus catalogue "books" with its full-text companion in a scratch
// installation (executable folder, main ini, data folder), whose companion
// indexes page records by GUID= (field 999) and TXT= (952^B), and PDF
// documents in its folder "docs/".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "pdfgen.h"
#include "space.h"
#include "testutil/TestDb.h"

namespace cattest {

struct Posting {
  int words[8];
  bool operator==(const Posting& o) const {
    for (int i = 0; i < 8; ++i)
      if (words[i] != o.words[i]) return false;
    return true;
  }
};

class Catalogue {
 public:
  // `main`: more lines of [MAIN]; `extra`: more sections.
  explicit Catalogue(const std::vector<std::string>& main = {}, const std::string& extra = "");

  void Configure(const std::vector<std::string>& main, const std::string& extra = "");
  testdb::AppPtr NewApp() const;
  app::KavroAppContext* app() const { return app_.get(); }

  std::string exec() const { return dir_.path() + "/"; }
  std::string data() const { return exec() + "datai/"; }
  std::string folder() const { return data() + "books/"; }
  std::string path() const { return folder() + "books"; }
  std::string work() const { return exec() + "workdir/"; }

  // A document of the folder (relative name) whose page p holds pages[p-1].
  std::string Pdf(const std::string& rel, const std::vector<std::vector<std::string>>& pages) const;
  // n pages, page p: "page<p> alpha beta".
  std::string Numbered(const std::string& rel, int n) const;

  int AddRecord(const testdb::Fields& fields) const;
  // Writes the record again, with its index update, without field `tag`.
  int RemoveField(int mfn, int tag) const;
  // Sets or clears the lock word of the companion.
  int LockCompanion(bool lock) const;
  std::string Guid(int mfn) const;
  std::string Field(int mfn, int tag) const;
  // The catalogue's full-text bit of the record (1 set, not actualised).
  int FullTextPending(int mfn) const;
  // Runs the entry as the PHP function does.
  int Extract(int mfn, const std::string& document, bool del = false) const;

  // Companion: the MFNs posted under GUID= of the record, and the postings
  // of a term (upper case) in key order.
  std::vector<int> Pages(int mfn) const;
  std::vector<Posting> Postings(const std::string& term) const;
  // Field values of a companion record (tag, value) in order.
  testdb::Fields PageFields(int pageMfn) const;
  int CompanionMaxMfn() const;
  int64_t MasterBytes() const;

 private:
  testutil::TempDir dir_;
  testdb::AppPtr app_;
};

}  // namespace cattest
