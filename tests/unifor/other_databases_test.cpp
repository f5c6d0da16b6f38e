// Formatting records of other databases ('4', '6', '7', 'D', '8'), their
// terms and postings ('J', '+P', 'L') and the pool of spaces they work in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "fields.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "service_members.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

class OtherDatabasesTest : public CatalogueTest {
 protected:
  // The caller's record: MFN `mfn` of books in shelf 0.
  void Load(int mfn) { ASSERT_EQ(kavro_32::KavroRecord(books(), 0, mfn), kOk); }
  // The pool's spaces of a database: busy flags by index.
  std::vector<bool> Pool(const std::string& upperName) {
    std::vector<bool> busy;
    int at = -1;
    if (!app_->dbPool->Find(upperName.c_str(), at)) return busy;
    auto* entry = static_cast<app::KavroDbPoolEntry*>(app_->dbPool->GetObject(at));
    for (const auto& item : *entry->items) busy.push_back(item.busy);
    return busy;
  }
};

TEST_F(OtherDatabasesTest, MembersTable) {
  struct Case {
    int mfn;  // the caller's record
    std::string arg;
    std::string text;
  } cases[] = {
      // '7': each posted record once, in MFN order; "*" the posted fields.
      {1, "7books,/K=HISTORY/ v200", "History 3History 5History 9"},
      {1, "7,/K=HISTORY/ v200,'.'", "History 3.History 5.History 9."},
      {1, "7books,/K=HISTORY/ *", "History 3\r\nHistory 5\r\nHistory 9\r\n"},
      {1, "7books,|K=TWICE|,v200", "History 5History 9"},
      {1, "7books,/k=history/ @brief", "History 3|History 5|History 9|"},
      {1, "7books,/K=NOPE/ v200", ""},
      {1, "7books", ""},
      {1, "7books,/K=HISTORY", ""},
      // 'D': one record by MFN or by its first posting; "+" its companion.
      {1, "Dbooks,@15,v200", "History of RomeGeology of Rome"},
      {1, "D,@15,v300", "Rome"},
      {1, "Dbooks,/K=HISTORY/ v200", "History 3"},
      {1, "Dbooks,/K=HISTORY/ *", "History 3"},
      {1, "D+books,@15,@page", "page:page one"},
      {1, "D+,@15,v27", "page one"},
      {1, "Dbooks,/K/ v200", ""},
      {1, "Dbooks,,v200", ""},
      {1, "Dbooks,@,v200", ""},
      {1, "Dbooks,@99,v200", ""},
      // '4': earlier versions of the caller's record.
      {2, "4*", "2"},
      {1, "4*", "0"},
      {2, "4,v200", "Title 2 v2"},
      {2, "42,v200", "Title 2"},
      {2, "4", "2"},
      // '6': a format file with parameters over a copy of the record.
      {9, "6params#Smith,2020", "Smith-2020:History 9"},
      {9, "6params#%2,x", "%2-x:History 9"},
      // 'J', '+P', 'L': counts, postings, completion.
      {1, "J,K=HISTORY", "3"},
      {1, "Jbooks,k=history", "3"},
      {1, "J,K=NOPE", ""},
      {1, "J,K=GONE", "0"},
      {1, "J+,K=NOPE", ""},
      {1, "J", ""},
      {1, "+P0books,K=HISTORY", "3"},
      {1, "+P1books,K=HISTORY", "200"},
      {1, "+P2,K=HISTORY", "1"},
      {1, "+P3books,K=HISTORY", ""},
      {1, "+P,K=HISTORY", ""},
      {1, "Lhis", "TORY"},
      {1, "La=history,", "MODERN"},
      {1, "Lhisx", ""},
      // '8': lines of the table run on record 15.
      {1, "8,@15,,200,0,HISTORY", "\r\nHistory of Rome"},
      {1, "8,@15,,200,0", "\r\nHistory of Rome\rGeology of Rome\r\r\nxHistory of RomeGeology of Rome"},
      {1, "8books,/K=HISTORY/ ,0,6,K=HISTORY 3", "\r\n/K=History 3/"},
      {1, "8,@15,books,200,6,K=GEOLOGY", ""},
      {1, "8,@15,,200", ""},
      {1, "8,@15,../x,200,0", ""},
  };
  for (const Case& c : cases) {
    Load(c.mfn);
    const Result r = Call(books(), c.arg);
    EXPECT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(r.text, c.text) << c.arg;
  }
  EXPECT_EQ(LogCount("field-selection table name refused"), 1);
}

TEST_F(OtherDatabasesTest, FormatErrorsAreReportedOnce) {
  Load(2);
  EXPECT_EQ(Call(books(), "4,@nofile").text, "Format error -5555");
  EXPECT_EQ(LogCount("Format error &uf(4,@nofile) db books mfn 2"), 1);
  EXPECT_EQ(Call(books(), "7books,/K=HISTORY/ @nofile").text, "");
  EXPECT_EQ(LogCount("Format error &uf(7books"), 1);
  // A failed preparation in 'D' gives nothing, not the output of the run
  // that came before it in that space.
  EXPECT_EQ(Call(books(), "Dbooks,@3,v200").text, "History 3");
  EXPECT_EQ(Call(books(), "Dbooks,@3,@nofile").text, "");
}

TEST_F(OtherDatabasesTest, SevenFormatsAtMostTheSearchLimit) {
  app_->maxDocSearch = 2;
  Load(1);
  EXPECT_EQ(Call(books(), "7books,/K=HISTORY/ v200").text, "History 3History 5");
  EXPECT_EQ(LogCount("only the first 2 of 3 records formatted (MAXDOCSEARCH)"), 1);
}

TEST_F(OtherDatabasesTest, CallerKeepsShelfOutputAndCounter) {
  Load(9);
  app_->uniforCounter = 41;
  const Result r = Format(books(), "v200,'[',&uf('7books,/K=HISTORY/ @count'),']',v200");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "History 9[42 43 44 ]History 9");
  EXPECT_EQ(app_->uniforCounter, 41);
  EXPECT_EQ(kavro_32::Kavromfn(books(), 0), 9);
  // The nested-run flag of a run that is itself nested stays set.
  app_->nestedFormat = true;
  EXPECT_EQ(Call(books(), "Dbooks,@3,v200").text, "History 3");
  EXPECT_TRUE(app_->nestedFormat);
  app_->nestedFormat = false;
}

TEST_F(OtherDatabasesTest, PoolHandsOutFreeSpacesAndNestsNew) {
  Load(1);
  Call(books(), "7books,/K=HISTORY/ v200");
  EXPECT_EQ(Pool("BOOKS"), std::vector<bool>{false});
  Call(books(), "7BOOKS,/K=HISTORY/ v200");
  EXPECT_EQ(Pool("BOOKS"), std::vector<bool>{false});
  // A format run in a pooled space that reaches the same database gets a
  // second space, formatting the record in its own shelf.
  const Result nested = Call(books(), "7books,/K=HISTORY/ &uf('Dbooks,@15,v300'),v200");
  EXPECT_EQ(nested.text, "RomeHistory 3RomeHistory 5RomeHistory 9");
  EXPECT_EQ(Pool("BOOKS"), (std::vector<bool>{false, false}));
}

TEST_F(OtherDatabasesTest, MissingParameterFileIsLoggedPerTryAndLeavesNoEntry) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Call(books(), "7nosuch,/K=A/ v1").text, "");
  EXPECT_EQ(LogCount("nosuch.par not found"), 2);
  EXPECT_TRUE(Pool("NOSUCH").empty());
  // Names that could leave the data folder are refused before any path is made.
  EXPECT_EQ(Call(books(), "7../books,/K=HISTORY/ v200").text, "");
  EXPECT_EQ(Call(books(), "Jsub/books,K=HISTORY").text, "");
  EXPECT_EQ(LogCount("database name refused"), 2);
}

TEST_F(OtherDatabasesTest, RunawayNestingStopsWithTheLoopError) {
  // A format that formats its own record again without end.
  WriteFile(root() + "/books/again.pft", "'+',&uf('Dbooks,@1,@again')");
  Load(1);
  const Result r = Call(books(), "Dbooks,@1,@again");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text.substr(0, 3), "+++");
  EXPECT_EQ(Pool("BOOKS").size(), 64u);
  EXPECT_EQ(LogCount("nested too deep"), 1);
}

// On a full-text companion the current database is the companion, also
// when a member names it by the name it prints; elsewhere "text" is the
// catalogue called so.
TEST_F(OtherDatabasesTest, ACompanionIsItsOwnCurrentDatabase) {
  {
    SpacePtr text = OpenForWrite(app_.get(), MakeDb(root(), "text"));
    ASSERT_EQ(AddRecord(text.get(), {{27, "catalogue text"}}), 1);
    AddPosting(text.get(), "K=TEXT", 1, 27);
  }
  SpacePtr text = OpenDb(app_.get(), root(), "text");
  kavro_01::TKavroSpace* companion = books()->ftSpace;
  ASSERT_NE(companion, nullptr);
  struct Case {
    kavro_01::TKavroSpace* caller;
    std::string arg;
    std::string text;
  } cases[] = {
      {companion, "D,@15,v27", "page one"},
      {companion, "Dtext,@1,v27", "fragment 1"},
      {companion, "DTEXT,@1,v27", "fragment 1"},
      {companion, "Dbooks--text,@1,v27", "fragment 1"},
      {companion, "7text,/K=TEXT/ v27", ""},
      {companion, "J,K=TEXT", ""},
      {companion, "+3Jtext,K=TEXT", "0"},
      {books(), "Dtext,@1,v27", "catalogue text"},
      {books(), "D+,@1,v27", "fragment 1"},
      {books(), "7text,/K=TEXT/ v27", "catalogue text"},
      {books(), "Jtext,K=TEXT", "1"},
      {text.get(), "D,@1,v27", "catalogue text"},
      {text.get(), "Dtext,@1,v27", "catalogue text"},
      {text.get(), "J,K=TEXT", "1"},
      {text.get(), "Dbooks--text,@1,v27", "fragment 1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kavro_32::KavroRecord(c.caller, 0, 1), kOk);
    const Result r = Call(c.caller, c.arg);
    EXPECT_EQ(r.code, 0) << c.arg;
    EXPECT_EQ(r.text, c.text) << c.arg << (c.caller == companion ? " on the companion" : "");
  }
}

TEST_F(OtherDatabasesTest, NextAndPreviousTermsWithPostings) {
  Load(1);
  char arg[] = "+9N";
  int outCap = 16;
  char* out = static_cast<char*>(std::malloc(17));
  fmt_64::UniforCall call{books(), 0, 0, arg, 3, out, outCap};
  struct Case {
    std::string text;
    int direction;
    std::string term;
  } cases[] = {
      {",K=HISTORY", 0, "K=TWICE"},    // an exact match: the term after it
      {",k=historz", 0, "K=TWICE"},    // a missing term: the first after it with postings
      {"books,K=HISTORY", 1, "HISTORY"},  // K=GONE has no postings left
      {",A", 1, ""},                   // nothing before the first term
      {",K=WORDZ", 1, "K=WORDY"},      // past the last term: the last one
      {",K=WORDY", 0, ""},             // nothing after the last
      {"K=HISTORY", 0, ""},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(fmt_64::unifor::NextPrevTermin(call, c.text, c.direction, code), c.term) << c.text;
    EXPECT_EQ(code, 0) << c.text;
  }
  std::free(out);
}

TEST_F(OtherDatabasesTest, TermWalkOfTheCallerStaysWhereItIs) {
  char term[256] = "K=HISTORY";
  ASSERT_EQ(kavro_32::Kavrofind(books(), term), 0);
  ASSERT_EQ(kavro_32::Kavronxtpost(books()), 0);
  for (const char* arg : {"J,K=WORD", "+3J,K=WORD$", "+P0,K=WORD", "Lwor"}) Call(books(), arg);
  EXPECT_EQ(kavro_32::Kavronxtpost(books()), 0);
  EXPECT_EQ(kavro_32::Kavroposting(books(), 1), 5);
}

}  // namespace
