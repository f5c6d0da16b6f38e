// The parts of the full-text extraction: sentences, page-cache paths, the
// page number of a page record, the entry's parameters, link lines and
// catalogue records made for document files.

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppPrefix.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "ProcessSync.h"
#include "MD5.h"
#include "TempDir.h"
#include "document_records.h"
#include "extract_job.h"
#include "fields.h"
#include "fulltext_cache.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "link_lines.h"
#include "locks.h"
#include "record_read.h"
#include "text_parser.h"
#include "testutil/Catalogue.h"

namespace {

using cattest::Catalogue;

// Copies the sentences into strings of its own while the parser is still alive.
std::vector<std::string> Sentences(const std::string& text) {
  kavrotextparser::TKavroTextParser parser;
  const kavrotextparser::TKavroText* t = parser.DivideTextIntoSentence(text);
  std::vector<std::string> out;
  for (int i = 0; i < t->sentences.GetCount(); ++i) out.emplace_back(t->sentences.Get(i));
  return out;
}

// A run of terminators closes one sentence and stays with it, and runs of white space shrink to
// one space. The cut does not look at what follows, so "3.14" is split after its point. Text left
// without a terminator is still a sentence, while empty text gives none.
TEST(SentenceSplitterTest, CutsAtTerminatorRuns) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"One. Two?! Three", {"One.", "Two?!", "Three"}},
      {"  no   end\there  ", {"no end here"}},
      {"Wait...", {"Wait..."}},
      {"Pi is 3.14 here", {"Pi is 3.", "14 here"}},
      {"a\r\nb.", {"a b."}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Sentences(text), expected) << text;
}

std::string Upper(std::string text) {
  // The cast matters: toupper has undefined behaviour for a negative char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One cache level is a folder named by the first two hex digits of the MD5 and, inside it, one
// named by the whole digest: a digest starting with "ab" lies under "ab/".
std::string Level(const std::string& text) {
  const std::string id = utils::MD5(text).hexdigest();
  return id.substr(0, 2) + "/" + id;
}

// An item path is the cache root, a level for the folder, a level for the file name and the page
// number. Names are upper-cased before hashing, so spellings that differ only in case share an
// entry.
TEST(PageCacheTest, PathsOfPageItems) {
  testutil::TempDir dir;
  const std::string root = dir.path() + "/cashdir";
  kavrofulltextcache::TKavroFulltextCache plain(false);
  plain.Init(root, "", "");
  EXPECT_EQ(plain.GetCommonCacheItemPath("/docs/Books/a.pdf", false, 3),
            root + "/" + Level("/DOCS/BOOKS/") + "/" + Level("A.PDF") + "/00003.pdf");
  // Five digits is a minimum width: page 123456 is not cut.
  EXPECT_EQ(plain.GetCommonCacheItemPath("/DOCS/books/A.pdf", false, 123456),
            root + "/" + Level("/DOCS/BOOKS/") + "/" + Level("A.PDF") + "/123456.pdf");

  kavrofulltextcache::TKavroFulltextCache mapped(true);
  // The folder list and the name list pair up by position. Below a listed folder the path starts
  // with its name, T1, and only the remainder, "X/", is hashed.
  mapped.Init(root, "\"/data/texts\"", "\"T1\"");
  const std::string item = mapped.GetCommonCacheItemPath("/data/texts/x/y.pdf", false, 1);
  EXPECT_EQ(item, root + "/T1/" + Level("X/") + "/" + Level("Y.PDF") + "/00001.pdf");
  // The itemID files keep the upper-cased folder in clear text, as the digest cannot be turned
  // back into it.
  EXPECT_EQ(testdb::ReadFile(root + "/T1/" + Level("X/") + "/itemID"), "X/\r\n");
  EXPECT_EQ(testdb::ReadFile(root + "/T1/itemID"), "/DATA/TEXTS/\r\n");

  kavrofulltextcache::TKavroFulltextCache unequal(false);
  // Two folders against one name: no pair is accepted, so the whole folder is hashed as if nothing
  // were listed.
  unequal.Init(root, "\"/data/texts\" \"/data/more\"", "\"T1\"");
  EXPECT_EQ(unequal.sources().GetCount(), 0);
  EXPECT_EQ(unequal.GetCommonCacheItemPath("/data/texts/y.pdf", false, 1),
            root + "/" + Level("/DATA/TEXTS/") + "/" + Level("Y.PDF") + "/00001.pdf");

  // The content hash joins the file-name level.
  const std::string doc = dir.path() + "/d.pdf";
  testdb::WriteFile(doc, "content");
  // The digest follows the upper-cased name after a space and keeps its own letter case, so a
  // changed document gets a new folder.
  EXPECT_EQ(plain.GetCommonCacheItemPath(doc, true, 1),
            root + "/" + Level(Upper(dir.path() + "/")) + "/" +
                Level("D.PDF " + utils::MD5("content").hexdigest()) + "/00001.pdf");
}

TEST(PageRecordTest, PageNumberFromSubfieldU) {
  Catalogue cat;
  testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path() + "--text/text", 3);
  ASSERT_TRUE(sp);
  // The number is what follows the last colon of ^U, or all of ^U when it has no colon. Nothing
  // after the colon, or a trailing letter as in "7a", gives the caller's default, here -5.
  const std::vector<std::pair<std::string, int>> cases = {
      {"^Bx^U:books:scans\\war.pdf:7", 7}, {"^U12", 12}, {"^U:books:x:", -5}, {"", -5}, {"^U:books:x:7a", -5}};
  for (const auto& [value, expected] : cases) {
    // The empty case stores a different field, so it tests a record with no field 952 at all.
    testdb::FillShelf(sp.get(), 0, value.empty() ? testdb::Fields{{1, "x"}} : testdb::Fields{{952, value}});
    EXPECT_EQ(kavroextractfulltext64::ParseRecPageNum(sp.get(), 952, -5), expected) << value;
  }
}

// File name and database name arrive lower-cased, flags as "1", and the GUID unchanged. The second
// call shows that a later call overwrites the values.
TEST(ExtractionEntryTest, PutsItsParametersIntoTheMainIni) {
  Catalogue cat;
  kavroa::KavroExtractFullTextInServer64(cat.app(), 12, true, "Scans/War.PDF", "Books", "{x}", true, -1);
  const auto& ini = cat.app()->mainIni;
  EXPECT_EQ(ini->Get("MAIN", "PDF_FileName", ""), "scans/war.pdf");
  EXPECT_EQ(ini->Get("MAIN", "PDF_EK", ""), "books");
  EXPECT_EQ(ini->Get("MAIN", "PDF_MFN", ""), "12");
  EXPECT_EQ(ini->Get("MAIN", "PDF_MFN_DEL", ""), "1");
  EXPECT_EQ(ini->Get("MAIN", "PDF_ACTUALIZE", ""), "1");
  EXPECT_EQ(ini->Get("MAIN", "PDF_GUID", ""), "{x}");
  // A UTF-8 name is lower-cased as a letter, not byte by byte.
  kavroa::KavroExtractFullTextInServer64(cat.app(), 12, true, "Scans/War.PDF", "Жук", "{x}", true, -1);
  EXPECT_EQ(ini->Get("MAIN", "PDF_EK", ""), "жук");
}

// Text-cache counter: the page count of a document taken from its cached
// page texts, 1..n without a gap.
TEST(ExtractionEntryTest, PageCountFromTheTextCache) {
  // Counting stops at the first missing number: with 6 absent, page 7 is ignored and the count is
  // 5; with 1 absent it is 0.
  for (const auto& [names, expected] : std::vector<std::pair<std::vector<int>, int>>{
           {{1, 2, 3, 4, 5, 7}, 5}, {{2}, 0}}) {
    // A new catalogue for each case, so that cached pages of one do not count in the next.
    Catalogue cat({}, "[FullText]\r\nUSE_TXT_CACHE_IF_PDF_NOT_FOUND=2\r\n");
    const std::string doc = cat.Numbered("docs/a.pdf", 1);
    // Where the cache keeps the texts of this document.
    kavrofulltextcache::TKavroFulltextCache cache(true);
    // The root, document and database name must be those the extraction uses, or the files below
    // land in a folder it never reads.
    kavrofulltextcache::InitDocumentCache(cache, cat.work() + "cashdir", doc, "books");
    const std::string first = cache.GetCommonCacheItemPath(doc, false, 1);
    const std::string dir = first.substr(0, first.rfind('/') + 1);
    for (int n : names) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.txt", n);
      testdb::WriteFile(dir + name, "cached" + std::to_string(n) + "\r\n");
    }
    ::unlink(doc.c_str());
    // The document is gone by now, so the page texts can come only from the cache.
    const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
    EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
    EXPECT_EQ(static_cast<int>(cat.Pages(mfn).size()), expected);
    // The count is written back to ^N, and the slash in ^A becomes a backslash. Finding no page is
    // not an error: the extraction still returns 0.
    EXPECT_EQ(cat.Field(mfn, 955), "^Adocs\\a.pdf^N" + std::to_string(expected));
  }
}

class LinkLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sp_ = testdb::OpenDb(cat_.app(), cat_.path() + "--text/text", 3);
    ASSERT_TRUE(sp_);
    const std::string fst = cat_.path() + "--text/text";
    kavro_32::KavroInitInvContext(sp_.get(), fst.c_str(), fst.c_str(), nullptr, nullptr, false);
  }
  // The record as page 2 of catalogue record 7 whose first page is 40.
  std::string Lines(const testdb::Fields& fields, bool termsDone, int& words, std::string& lead) {
    testdb::FillShelf(sp_.get(), 0, fields);
    // Page 2 of a document whose first page is record 40 is record 40 + 2 - 1 = 41.
    kavro_32::Kavrochangemfn(sp_.get(), 0, 41);
    const std::string file = cat_.work() + "lines.ln1";
    ::mkdir(cat_.work().c_str(), 0755);
    ::unlink(file.c_str());
    // The list has to stay empty: with a file name given, the lines go to the file. That file was
    // removed just before, so the result holds the lines of this call alone.
    kavro_01::TStringList list;
    kavroextractfulltextcommon::PDF_RecTerms(termsDone, true, 40, 2, sp_.get(), 0, 7, 27, " KT=", &list, file,
                                             "TESTLINES", words, lead, -1);
    EXPECT_EQ(list.GetCount(), 0);
    return ::access(file.c_str(), F_OK) == 0 ? testdb::ReadFile(file) : "";
  }
  // Declared before sp_ and so destroyed after it: the database is closed while the application
  // context it was opened with still exists.
  Catalogue cat_;
  testdb::SpacePtr sp_;
};

// The columns are page record, first page record, catalogue record, word number in the page, words
// in the sentence, page number, sentence number and word number in the sentence. The end of a
// field ends a sentence even without a full stop, so GAMMA opens sentence 2. Field 5 is passed
// over because only tag 27 is read.
TEST_F(LinkLinesTest, WordsCarryTheirPlaceInPageAndSentence) {
  int words = 0;
  std::string lead;
  EXPECT_EQ(Lines({{27, "alpha beta"}, {5, "not text"}, {27, "gamma."}}, true, words, lead),
            "41 40 7 1 2 2 1 1 KT=ALPHA\r\n"
            "41 40 7 2 2 2 1 2 KT=BETA\r\n"
            "41 40 7 3 1 2 2 1 KT=GAMMA\r\n");
  EXPECT_EQ(words, 3);
  EXPECT_EQ(lead, "alpha beta gamma. ");

  // The ordinary terms of the record come first when they are not indexed yet.
  const std::string withTerms = Lines({{999, "{G}"}, {27, "delta"}}, false, words, lead);
  EXPECT_EQ(withTerms, "41 999 1 1 0 0 0 0 GUID={G}\r\n41 40 7 1 1 2 1 1 KT=DELTA\r\n");

  // A long word is cut to 250 bytes.
  const std::string longWord(300, 'a');
  const std::string cut = Lines({{27, longWord}}, true, words, lead);
  // The limit covers the prefix: 3 bytes of "KT=" and 247 letters.
  EXPECT_EQ(cut, "41 40 7 1 1 2 1 1 KT=" + std::string(247, 'A') + "\r\n");
}

// A field is added whole as long as the text so far has fewer than thirty words. A first field of
// 40 is therefore kept entire and the next left out; fields of 10, 15 and 8 reach 33, and the last
// is dropped. The word count still covers all fields.
TEST_F(LinkLinesTest, OpeningTextTakesWholeFieldsUpToThirtyWords) {
  auto text = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += (i ? " w" : "w") + std::to_string(i);
    return t;
  };
  int words = 0;
  std::string lead;
  Lines({{27, text(40)}, {27, text(5)}}, true, words, lead);
  EXPECT_EQ(lead, text(40) + " ");
  EXPECT_EQ(words, 45);
  Lines({{27, text(10)}, {27, text(15)}, {27, text(8)}, {27, text(2)}}, true, words, lead);
  EXPECT_EQ(lead, text(10) + " " + text(15) + " " + text(8) + " ");

  // Without the write flag nothing is written, yet the counts are made.
  testdb::FillShelf(sp_.get(), 0, {{27, "one two"}});
  kavro_01::TStringList list;
  const std::string file = cat_.work() + "none.ln1";
  kavroextractfulltextcommon::PDF_RecTerms(true, false, 1, 1, sp_.get(), 0, 1, 27, "KT=", &list, file, "X", words,
                                           lead, -1);
  EXPECT_EQ(words, 2);
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

// An append whose mutex another process holds past the wait is dropped;
// once free, appends follow each other whole.
TEST(WriteBufferTest, AppendWaitsForItsMutexAndGivesUp) {
  testutil::TempDir dir;
  const std::string file = dir.path() + "/lines.ln1";
  // Built before the fork, so both processes use the same name; the process id keeps parallel runs
  // apart.
  const std::string name = "KAVRO_FT_TEST_" + std::to_string(::getpid());
  testutil::Pipe held, done;
  const pid_t child = ::fork();
  // The child takes the mutex, reports it through one pipe and holds it until told through the
  // other. It leaves by _exit, so that it neither runs the remaining tests nor deletes the
  // parent's scratch folder.
  if (child == 0) {
    utils::NamedMutex m;
    // The application prefix is added here because WriteBufferToFile is given the bare name and
    // locks the prefixed one.
    if (m.Create(std::string(app::AppPrefixText()) + name) && m.WaitTime(5)) held.Send();
    done.Receive();
    m.Release();
    ::_exit(0);
  }
  ASSERT_EQ(held.Receive(), 'x');
  // The shortened wait outlives this call, so it is set back to 0 once the appends are done.
  kavroextractfulltextcommon::SetWriteWaitForTesting(1);
  EXPECT_FALSE(kavroextractfulltextcommon::WriteBufferToFile(file, name, "a\r\n", 3));
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  // Waiting for the child to end makes sure the mutex is free before the next append.
  done.Send();
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(kavroextractfulltextcommon::WriteBufferToFile(file, name, "a\r\n", 3));
  EXPECT_TRUE(kavroextractfulltextcommon::WriteBufferToFile(file, name, "b\r\n", 3));
  kavroextractfulltextcommon::SetWriteWaitForTesting(0);
  EXPECT_EQ(testdb::ReadFile(file), "a\r\nb\r\n");
  // Never through a link.
  const std::string link = dir.path() + "/link.ln1";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_FALSE(kavroextractfulltextcommon::WriteBufferToFile(link, name, "c\r\n", 3));
  // The target is unchanged, so the refusal comes before any byte is written.
  EXPECT_EQ(testdb::ReadFile(file), "a\r\nb\r\n");
  // A shared memory name outlives the processes that used it and has to be removed explicitly.
  shm_unlink((std::string(app::AppPrefixText()) + name).c_str());
}

// A catalogue record for a document file, made from the template format.
TEST(AddTextTest, TemplateMakesTheRecordAndTheCheckMayRefuseIt) {
  Catalogue cat;
  // Each "#tag: value" line of the output becomes a field. Tag 0, a line without a tag and a tag
  // without a value are dropped, which leaves 955 and 200.
  testdb::WriteFile(cat.folder() + "shablon.pft",
                         "'#955: ^A'v955'^N0'/'#200: Title'/'#0: zero'/'junk'/'#7:'/");
  testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path(), 3);
  ASSERT_TRUE(sp);
  kavro_32::KavroInitInvContext(sp.get(), cat.path().c_str(), cat.path().c_str(), nullptr, nullptr, false);
  std::string message;
  EXPECT_EQ(kavroa::KavroAddText(sp.get(), "books/a.pdf", message), 0);
  // The check format does not exist yet. That is reported in the message, but the record is kept
  // and the result is 0.
  EXPECT_EQ(message, "format error: @" + cat.folder() + "dbnflc");
  // Kavromaxmfn gives the next free number, so the last record is one below it.
  const int mfn = kavro_32::Kavromaxmfn(sp.get()) - 1;
  ASSERT_EQ(mfn, 1);
  kavro_32::KavroRecord(sp.get(), 0, mfn);
  // A name with a folder gets a leading backslash; the plain "a.pdf" further down does not.
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 0), (testdb::Fields{{955, "^A\\books/a.pdf^N0"}, {200, "Title"}}));
  EXPECT_EQ(kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn), 1) << "its document waits for extraction";

  EXPECT_EQ(kavroa::KavroAddText(sp.get(), "a.pdf", message), 0);
  kavro_32::KavroRecord(sp.get(), 0, 2);
  EXPECT_EQ(testdb::ShelfFields(sp.get(), 0)[0], (testdb::Field{955, "^Aa.pdf^N0"}));

  // A check line starting with 1 refuses the record, while one starting with 0 lets it pass. The
  // refused record does not raise the highest number, which stays at 2.
  testdb::WriteFile(cat.folder() + "dbnflc.pft", "'0 fine'/'1 no title'/");
  EXPECT_EQ(kavroa::KavroAddText(sp.get(), "b.pdf", message), -603);
  EXPECT_EQ(message, "FLC failure, record deleted");
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()) - 1, 2);

  // Without a 955 ^A nothing is added, yet the result is 0, so a caller has to read the message.
  // The refusing check is still in place, and its -603 does not appear.
  testdb::WriteFile(cat.folder() + "shablon.pft", "'#200: only'");
  EXPECT_EQ(kavroa::KavroAddText(sp.get(), "c.pdf", message), 0);
  EXPECT_EQ(message, "empty 955^A field");
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp.get()) - 1, 2);
}

}  // namespace
