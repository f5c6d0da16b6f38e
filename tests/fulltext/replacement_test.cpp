// A record's document replaced, corrected, removed, or kept outside the
// document folders: after every extraction that answers 0 the companion
// holds exactly the pages of the document the record names, once each, and
// no full-text term of an earlier document is left; what a run cannot do
// it says, with a code that is not 0.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lists.h"
#include "document_records.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "link_lines.h"
#include "locks.h"
#include "maintenance.h"
#include "record_read.h"
#include "record_update.h"
#include "testutil/Catalogue.h"

namespace {

using cattest::Catalogue;
using cattest::Posting;

std::vector<std::string> g_warnings;
void CaptureWarning(const char* text) { g_warnings.push_back(text); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three letters for a number: 0 "aaa", 1 "aab", ...
std::string Letters(int n) {
  std::string s = "aaa";
  for (int i = 2; i >= 0; --i, n /= 26) s[static_cast<size_t>(i)] = static_cast<char>('a' + n % 26);
  return s;
}

std::string Subfield(const std::string& value, char code) {
  const size_t at = value.find(std::string("^") + code);
  if (at == std::string::npos) return "";
  const size_t end = value.find('^', at + 2);
  return value.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

struct LivePage {
  int mfn;
  std::string name;  // 952 ^C
  int page;          // from 952 ^U
  std::string text;  // the sentence fields
};

// The live page records of the record, found by reading every record of
// the companion (not through its index), in MFN order.
std::vector<LivePage> LivePages(const Catalogue& cat, int mfn) {
  const std::string guid = cat.Guid(mfn);
  testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path(), 3);
  kavro_01::TKavroSpace* ft = sp->ftSpace;
  std::vector<LivePage> out;
  for (int m = 1; m < kavro_32::Kavromaxmfn(ft); ++m) {
    if (kavro_32::KavroRecord(ft, 0, m) != 0) continue;
    LivePage page{m, "", 0, ""};
    bool mine = false;
    for (const auto& [tag, value] : testdb::ShelfFields(ft, 0)) {
      if (tag == 999) mine = value == guid;
      if (tag == 27) page.text += value + " ";
      if (tag == 952 && page.name.empty()) {
        page.name = Subfield(value, 'C');
        const std::string u = Subfield(value, 'U');
        page.page = std::atoi(u.substr(u.rfind(':') + 1).c_str());
      }
    }
    if (mine) out.push_back(page);
  }
  return out;
}

// A version of a document: its file below docs/, its pages, the word that
// only it holds, and a filler that changes its size when wanted.
struct Version {
  std::string file;
  int pages;
  std::string word;
  int filler;
};

std::string Write(const Catalogue& cat, const Version& v) {
  std::vector<std::vector<std::string>> pages;
  for (int p = 1; p <= v.pages; ++p)
    pages.push_back({"p" + Letters(p) + " " + v.word + (v.filler > 0 ? " " + std::string(v.filler, 'z') : "")});
  return cat.Pdf("docs/" + v.file, pages);
}

// The record holds exactly v's pages 1 .. v.pages, once each, found by the
// record's GUID= term; v's word is posted once per page, with the record's
// MFN and its first page; no word of an earlier version is posted.
void ExpectCurrent(const Catalogue& cat, int mfn, const Version& v, const std::vector<std::string>& earlier) {
  const std::vector<LivePage> live = LivePages(cat, mfn);
  std::vector<int> numbers;
  std::vector<int> mfns;
  int first = 0;
  for (const LivePage& p : live) {
    numbers.push_back(p.page);
    mfns.push_back(p.mfn);
    EXPECT_EQ(p.name, "docs\\" + v.file) << "page record " << p.mfn;
    EXPECT_TRUE(Has(p.text, v.word)) << "page record " << p.mfn << ": " << p.text;
    if (p.page == 1) first = p.mfn;
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected;
  for (int p = 1; p <= v.pages; ++p) expected.push_back(p);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(cat.Pages(mfn), mfns);
  const std::vector<Posting> posted = cat.Postings("KT=" + Upper(v.word));
  EXPECT_EQ(posted.size(), static_cast<size_t>(v.pages));
  for (const Posting& p : posted) {
    EXPECT_TRUE(std::count(mfns.begin(), mfns.end(), p.words[0]) == 1) << p.words[0];
    EXPECT_EQ(p.words[1], first);
    EXPECT_EQ(p.words[2], mfn);
  }
  for (const std::string& word : earlier) {
    if (word == v.word) continue;
    EXPECT_TRUE(cat.Postings("KT=" + Upper(word)).empty()) << word;
  }
  EXPECT_EQ(cat.FullTextPending(mfn), 0);
}

class ReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { g_warnings.clear(); }
};

// A site's sequence (seed 0: 1, 2, 2, 1, 3 and 3 pages, names alike and
// different) and seeded ones, told apart by size or by MD5. A run that
// meets a locked companion fails and writes no page of the new document
// beside the old ones; the rerun puts things right. Without MD5 a document
// corrected under its name at the same size is not told apart: the site's
// remedy is a deleting run, then the extraction.
TEST_F(ReplacementTest, EveryExtractionKeepsExactlyTheCurrentDocument) {
  const char* more = std::getenv("KAVRO_FT_REPLACE_SEEDS");
  const int seeds = more != nullptr && *more != '\0' ? std::atoi(more) : 3;
  for (bool md5 : {false, true}) {
    for (int seed = 0; seed <= seeds; ++seed) {
      SCOPED_TRACE(std::string(md5 ? "md5 " : "size ") + "seed " + std::to_string(seed));
      Catalogue cat({}, md5 ? "[FullText]\r\nUSE_PDF_MD5_IN_CASH=1\r\n" : "");
      const int mfn = cat.AddRecord({{200, "Title"}, {955, "^Adocs/a.pdf"}});
      std::mt19937 rng(static_cast<unsigned>(seed));
      std::vector<Version> steps;
      if (seed == 0) {
        const int last = md5 ? 0 : 3;  // same count, same name; other size only without MD5
        steps = {{"a.pdf", 1, "", 0}, {"a.pdf", 2, "", 0}, {"b.pdf", 2, "", 0},
                 {"b.pdf", 1, "", 0}, {"a.pdf", 3, "", 0}, {"a.pdf", 3, "", last}};
      } else {
        for (int i = 0; i < 7; ++i)
          steps.push_back({rng() % 2 ? "a.pdf" : "b.pdf", 1 + static_cast<int>(rng() % 4), "", rng() % 2 ? 3 : 0});
      }
      std::vector<std::string> words;
      const Version* live = nullptr;
      int64_t liveSize = -1;
      for (size_t i = 0; i < steps.size(); ++i) {
        Version& v = steps[i];
        v.word = "ver" + Letters(static_cast<int>(i));
        SCOPED_TRACE("step " + std::to_string(i) + " " + v.file + " " + std::to_string(v.pages));
        const int64_t size = testdb::FileSize(Write(cat, v));
        words.push_back(v.word);
        const bool indistinct = !md5 && live != nullptr && live->file == v.file && liveSize == size;
        if (!indistinct && seed > 0 && rng() % 3 == 0) {
          ASSERT_EQ(cat.LockCompanion(true), 0);
          EXPECT_NE(cat.Extract(mfn, "docs/" + v.file), 0);
          EXPECT_EQ(cat.FullTextPending(mfn), 1);
          for (const LivePage& p : LivePages(cat, mfn)) {
            EXPECT_TRUE(live != nullptr && Has(p.text, live->word)) << p.text;
          }
          EXPECT_TRUE(cat.Postings("KT=" + Upper(v.word)).empty());
          ASSERT_EQ(cat.LockCompanion(false), 0);
        }
        if (indistinct) {
          ASSERT_EQ(cat.Extract(mfn, "docs/" + v.file, true), 0);
        }
        ASSERT_EQ(cat.Extract(mfn, "docs/" + v.file), 0);
        ExpectCurrent(cat, mfn, v, words);
        live = &v;
        liveSize = size;
      }
    }
  }
}

// A page record lost from the middle of a document (deleted by hand, or
// never written because its page could not be split off): the next run
// writes that page and the ones after it again, each once.
TEST_F(ReplacementTest, LostPageIsExtractedAgainOnce) {
  Catalogue cat;
  const Version v{"a.pdf", 3, "verone", 0};
  Write(cat, v);
  const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  {
    testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path(), 3);
    kavro_01::TKavroSpace* ft = sp->ftSpace;
    const std::string table = cat.path() + "--text/text";
    kavro_32::KavroInitInvContext(ft, table.c_str(), table.c_str(), nullptr, nullptr, false);
    const std::vector<int> pages = cat.Pages(mfn);
    ASSERT_EQ(kavro_32::KavroRecord(ft, 0, pages[1]), 0);
    // Its text postings go with it, as a removal takes them.
    kavro_01::TStringList lines;
    int words = 0;
    std::string lead;
    const std::string file = cat.work() + "lost.ln1";
    ASSERT_EQ(kavroextractfulltextcommon::PDF_RecTerms(true, true, pages[0], 2, ft, 0, mfn, 27, "KT=", &lines, file,
                                                       "", words, lead, -1),
              0);
    ASSERT_EQ(kavro_32::KavroRecIfUpdateFullTextTime(ft, 5, file.c_str(), true), 0);
    kavro_32::Kavrorecdel(ft, 0);
    int written = 0;
    int indexed = 0;
    ASSERT_EQ(kavro_32::KavroRecUpdateTime(ft, 0, false, true, 5, written, indexed), 0);
  }
  ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
  ExpectCurrent(cat, mfn, v, {});
}

// A companion table that makes no GUID= term of a page's field 999 cannot
// find a record's earlier pages: an actualising run writes nothing and says
// which table and which line, a bulk build's run says so too; with the line
// the run works, and the pages of those earlier runs, once indexed, are
// kept once each.
TEST_F(ReplacementTest, TableWithoutThePageTermIsNamed) {
  struct Case {
    const char* name;
    const char* table;  // null: no table at all
  };
  for (const Case& c : {Case{"other lines", "952 0 (|TXT=|v952^B/)\r\n"}, Case{"no table", nullptr},
                        Case{"another prefix", "999 0 'ID='v999\r\n"}}) {
    SCOPED_TRACE(c.name);
    g_warnings.clear();
    Catalogue cat;
    const std::string table = cat.path() + "--text/text.fst";
    if (c.table != nullptr)
      testdb::WriteFile(table, c.table);
    else
      ASSERT_EQ(::unlink(table.c_str()), 0);
    cat.app()->services.hostWarning = CaptureWarning;
    cat.Numbered("docs/a.pdf", 2);
    const int mfn = cat.AddRecord({{955, "^Adocs/a.pdf"}});
    const std::string said = "Index table " + table + " of the full-text companion of books makes no GUID= term of "
                             "a page record's field 999, by which an extraction finds the pages of a record's "
                             "earlier documents: add the line 999 0 'GUID='v999 to it and rebuild the dictionary "
                             "of books (kavrotool_dict); ";

    EXPECT_EQ(cat.Extract(mfn, "docs/a.pdf"), -404);
    EXPECT_EQ(cat.CompanionMaxMfn(), 0);
    EXPECT_EQ(cat.Field(mfn, 955), "^Adocs/a.pdf");
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], said + "nothing was extracted");
    EXPECT_TRUE(Has(testdb::ReadFile(cat.work() + "_protokol.txt"), said + "nothing was extracted\r\n"));

    // A bulk build's run extracts as before, and says what that leaves.
    const std::string guid = cat.Guid(mfn);
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(kavroa::KavroExtractFullTextInServer64(cat.app(), mfn, false, "docs/a.pdf", "books", guid.c_str(),
                                                       false, -1),
                -404);
    EXPECT_EQ(cat.CompanionMaxMfn(), 4);
    EXPECT_TRUE(
        Has(testdb::ReadFile(cat.work() + "_protokol.txt"), said + "the pages extracted now are not found again"));

    // The line added and the pages indexed, as the rebuild does: each page
    // once, the same record's earlier copies gone.
    testdb::WriteFile(table, std::string(c.table != nullptr ? c.table : "") + "999 0 'GUID='v999\r\n");
    {
      testdb::SpacePtr sp = testdb::OpenDb(cat.app(), cat.path(), 3);
      const std::string ft = cat.path() + "--text/text";
      kavro_32::KavroInitInvContext(sp->ftSpace, ft.c_str(), ft.c_str(), nullptr, nullptr, false);
      for (int page = 1; page <= 4; ++page) ASSERT_EQ(kavro_32::KavroRecIfUpdateTime(sp->ftSpace, 0, page, 5), 0);
    }
    ASSERT_EQ(cat.Extract(mfn, "docs/a.pdf"), 0);
    const std::vector<LivePage> live = LivePages(cat, mfn);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].page, 1);
    EXPECT_EQ(live[1].page, 2);
    EXPECT_EQ(cat.Pages(mfn), (std::vector<int>{live[0].mfn, live[1].mfn}));
  }
}

// A record written without its document: a deleting run that meets a
// locked companion fails and leaves the record marked; the actualisation
// fails likewise while the lock stays, then removes the pages; a record
// that was never marked loses them when its MFN is actualised.
TEST_F(ReplacementTest, ActualisationRemovesThePagesOfARemovedDocument) {
  Catalogue cat;
  cat.Numbered("docs/a.pdf", 2);
  cat.Numbered("docs/b.pdf", 1);
  const int marked = cat.AddRecord({{955, "^Adocs/a.pdf"}});
  const int unmarked = cat.AddRecord({{955, "^Adocs/b.pdf"}});
  ASSERT_EQ(cat.Extract(marked, "docs/a.pdf"), 0);
  ASSERT_EQ(cat.Extract(unmarked, "docs/b.pdf"), 0);
  ASSERT_EQ(cat.RemoveField(marked, 955), 0);
  ASSERT_EQ(cat.RemoveField(unmarked, 955), 0);
  std::unique_ptr<kavroa::KavroaCtx, void (*)(kavroa::KavroaCtx*)> maint(kavroa::KavroA_init(cat.app()),
                                                                       kavroa::KavroA_close);
  kavro_01::TIntList waiting;
  waiting.Add(marked);

  ASSERT_EQ(cat.LockCompanion(true), 0);
  EXPECT_EQ(cat.Extract(marked, "docs/a.pdf", true), -300);
  EXPECT_EQ(cat.FullTextPending(marked), 1);
  EXPECT_NE(kavroa::ActualIfFTMfnList(maint.get(), "books", nullptr, &waiting), 0);
  EXPECT_EQ(cat.FullTextPending(marked), 1);
  EXPECT_EQ(LivePages(cat, marked).size(), 2u);

  ASSERT_EQ(cat.LockCompanion(false), 0);
  EXPECT_EQ(kavroa::ActualIfFTMfnList(maint.get(), "books", nullptr, &waiting), 0);
  EXPECT_EQ(cat.FullTextPending(marked), 0);
  EXPECT_TRUE(LivePages(cat, marked).empty());
  EXPECT_TRUE(cat.Pages(marked).empty());
  EXPECT_EQ(cat.Postings("KT=ALPHA").size(), 1u);  // the other record's page

  kavro_01::TIntList range;
  range.Add(unmarked);
  EXPECT_EQ(kavroa::ActualIfFTMfnList(maint.get(), "books", &range, nullptr), 0);
  EXPECT_TRUE(LivePages(cat, unmarked).empty());
  EXPECT_TRUE(cat.Postings("KT=ALPHA").empty());
}

// Documents are read only from inside the document folders by their real
// path. A document reached through a link below them is refused, named with
// the link, with -400 and nothing changed; a folder of the parameter file
// that is itself a link, or names the place, serves its documents.
TEST_F(ReplacementTest, DocumentOutsideTheFoldersIsRefusedAndSaid) {
  testutil::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/pdf";
  ::mkdir(outside.c_str(), 0755);
  struct Case {
    const char* name;
    const char* line11;  // "texts": the folder texts/, a link to the place; "place": the place itself
    const char* link;    // a link made below the catalogue's folder to the place (or its a.pdf)
    const char* document;
    int rc;
  };
  for (const Case& c : {Case{"folder below", nullptr, "docs/far", "docs/far/a.pdf", -400},
                        Case{"file", nullptr, "docs/a.pdf", "docs/a.pdf", -400},
                        Case{"line 11 a link", "texts", nullptr, "a.pdf", 0},
                        Case{"line 11 the place", "place", nullptr, "a.pdf", 0}}) {
    SCOPED_TRACE(c.name);
    g_warnings.clear();
    Catalogue cat;
    cat.app()->services.hostWarning = CaptureWarning;
    // The document lies in the place elsewhere.
    const std::string made = cat.Numbered("docs/made.pdf", 2);
    ASSERT_EQ(::rename(made.c_str(), (outside + "/a.pdf").c_str()), 0);
    std::string line11 = cat.folder();
    if (c.line11 != nullptr && std::string(c.line11) == "texts") {
      ASSERT_EQ(::symlink(outside.c_str(), (cat.folder() + "texts").c_str()), 0);
      line11 = cat.folder() + "texts/";
    } else if (c.line11 != nullptr) {
      line11 = outside + "/";
    }
    std::string par;
    for (int n = 1; n <= 10; ++n) par += std::to_string(n) + "=" + cat.folder() + "\r\n";
    testdb::WriteFile(cat.data() + "books.par", par + "11=" + line11 + "\r\n");
    std::string link;
    if (c.link != nullptr) {
      link = cat.folder() + c.link;
      const std::string target = Has(c.link, ".pdf") ? outside + "/a.pdf" : outside;
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }
    const int mfn = cat.AddRecord({{955, std::string("^A") + c.document}});
    EXPECT_EQ(cat.Extract(mfn, c.document), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(LivePages(cat, mfn).size(), 2u);
      EXPECT_TRUE(g_warnings.empty());
      continue;
    }
    EXPECT_EQ(cat.CompanionMaxMfn(), 0);
    EXPECT_EQ(cat.Field(mfn, 955), std::string("^A") + c.document);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(link.c_str(), real), nullptr);
    const std::string said = "Document " + std::string(c.document) + " of books is not extracted: " + link +
                             " is a symbolic link to " + real + ", outside the document folders of books (" +
                             cat.folder() + ", lines 10 and 11 of " + cat.data() + "books.par), and a document is " +
                             "read only from inside them by its real path; name the folder it leads to in line 11 " +
                             "of " + cat.data() + "books.par instead";
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], said);
    EXPECT_TRUE(Has(testdb::ReadFile(cat.work() + "_protokol.txt"), said + "\r\n"));
  }
}

}  // namespace
