// The databases of the UNIFOR services tests, made by the tests themselves in
// a data folder of their own, and an application context over that folder
// with the members installed.
//
//   books  a plus database: MFN 1..40 with field 200 "Title <mfn>", except
//          3, 5 and 9 ("History <mfn>") and 15 ("History of Rome", "Geology
//          of Rome"); MFN 2 has VERSION 3. Terms: K=HISTORY (3, 5, 9),
//          K=TWICE (5 twice, 9), HISTORY (3), HISTORIC and K=GONE (postings
//          deleted), A=HISTORY (7), A=HISTORY, MODERN (12), A=HISTORYX
//          (40), K=WORD (1, 2), K=WORDS (3), K=WORDY (4, 5, 6). Its table
//          books.fst has three lines for tag 200 and one for 300; its
//          format files are brief (v200 and "|"), params (%1 and %2 before
//          v200) and count (UNIFOR 'S1A' and a blank).
//          The companion books--text holds records 1..15 of fragments
//          (field 27): record 2 the fragments of KeywordFragments(), 3
//          three of 60 bytes, 4 "she was running fast" and another, 5
//          "river", "nothing", "river and river", 15 "page one", the others
//          "fragment <mfn>".
//   morph  the morphology database: RUN (RUNS, RUNNING), BANK (BANKS).
//   count  the counter database: fst "1 0 'I='v1"; INV (INV-00042 in
//          INV-*****), N (N99 in N*), SMALL (999 in ***), indexed.
//   deposit/page.pft  the format of companion pages ("page:" v27[1]).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseTest.h"
#include "TestDatabase.h"
#include "TempDir.h"
#include "app_context.h"
#include "space.h"

namespace unifortest {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;
using Fields = std::vector<std::pair<int, std::string>>;

// Sets a name prefix of this process's own, so that its XPFT error log is a
// file of its own; also what the driver processes of a test are given.
std::string UseOwnPrefix();
// The XPFT error log of this process, and the number of its lines holding a text.
std::string LogText();
int LogCount(const std::string& needle);
void ClearLog();

// Installs the index update and the UNIFOR members (once per process).
void InstallServices();

// The fragments of companion record 2.
const std::vector<std::string>& KeywordFragments();

// Makes the databases above in `root` (root + "/" is the data folder).
void MakeCatalogue(const std::string& root);
// A database `name` in data/<name>/ with a parameter file naming that folder
// on all eleven lines. Its path without extension.
std::string MakeDb(const std::string& root, const std::string& name, bool plus = false);
// Opens a database for writing (master and inverted file) in a context.
SpacePtr OpenForWrite(app::KavroAppContext* ctx, const std::string& path);
// Writes a new record through shelf 0 (no index update); its MFN.
int AddRecord(kavro_01::TKavroSpace* space, const Fields& fields);
void AddPosting(kavro_01::TKavroSpace* space, const std::string& term, int mfn, int tag = 200, int occ = 1,
                int pos = 1);
void DeletePosting(kavro_01::TKavroSpace* space, const std::string& term, int mfn, int tag = 200, int occ = 1,
                   int pos = 1);

// A local application context over the data folder of root (deposit
// root/deposit/), with its character tables, and `ini` as its main ini when
// given (a file root/main.ini is written).
AppPtr LocalApp(const std::string& root, const std::string& ini = "");
// The database `name` of the data folder opened as a caller does, 5 shelves.
SpacePtr OpenDb(app::KavroAppContext* ctx, const std::string& root, const std::string& name);

struct Result {
  int code;
  std::string text;
};
// One UNIFOR call on the shelf's record, as a format makes it.
Result Call(kavro_01::TKavroSpace* space, const std::string& arg, int shelf = 0, int repeatIndex = 0);
// Prepares the format (UTF-8 inline text) in the space and runs it over the shelf.
Result Format(kavro_01::TKavroSpace* space, const std::string& format, int shelf = 0);

using testutil::ReadFile;
using testutil::WriteFile;

// A data folder that the tests of one suite share, made with this
// process's own name prefix (root() + "/" is the data folder).
class FolderTest : public kavrotest::SharedFolderTest {
 protected:
  static void SetUpTestSuite() {
    UseOwnPrefix();
    SharedFolderTest::SetUpTestSuite();
  }
};

// A test over the catalogue above, made once for its suite: each test has
// a local context over the data folder, its log emptied, and books open.
class CatalogueTest : public FolderTest {
 protected:
  static void SetUpTestSuite() {
    FolderTest::SetUpTestSuite();
    MakeCatalogue(root());
  }
  void SetUp() override {
    ClearLog();
    app_ = LocalApp(root());
    books_ = OpenDb(app_.get(), root(), "books");
  }
  kavro_01::TKavroSpace* books() { return books_.get(); }

  AppPtr app_;
  SpacePtr books_;
};

}  // namespace unifortest
