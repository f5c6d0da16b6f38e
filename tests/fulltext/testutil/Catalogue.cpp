/*
 * Builds a scratch catalogue on disk and lets tests write records, run the full-text extraction
 * and read back what the catalogue and its companion hold. The constructor lays down folders,
 * database, parameter file and index tables, then Configure writes the main ini and makes the
 * application context the other calls use. Calls on records, terms and locks open the databases
 * afresh through OpenBooks and keep them only for that call, so a test sees what reached the
 * files.
 */
#include "testutil/Catalogue.h"

#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "IniFile.h"
#include "fields.h"
#include "formatter.h"
#include "fulltext_entry.h"
#include "index_tables.h"
#include "inv_format.h"
#include "locks.h"
#include "pdf_utils.h"
#include "postings.h"
#include "record_index.h"
#include "record_read.h"
#include "record_update.h"
#include "terms.h"

namespace cattest {

// The folders are made from the outside in, because mkdir makes no missing parents.
Catalogue::Catalogue(const std::vector<std::string>& main, const std::string& extra) {
  ::mkdir(data().c_str(), 0755);
  ::mkdir(folder().c_str(), 0755);
  ::mkdir((folder() + "docs").c_str(), 0755);
  testdb::CreateDb(folder(), "books", true);
  std::string par;
  for (int n = 1; n <= 11; ++n) par += std::to_string(n) + "=" + folder() + "\r\n";
  testdb::WriteFile(data() + "books.par", par);
  testdb::WriteFile(path() + ".fst", "200 0 v200\r\n");
  // Pages() and the extraction find a record's pages by the GUID= line; without it an actualising
  // run answers -404.
  testdb::WriteFile(path() + "--text/text.fst", "999 0 'GUID='v999\r\n952 0 (|TXT=|v952^B/)\r\n");
  Configure(main, extra);
}

// A second call keeps the databases but replaces the context, so a pointer taken from app()
// earlier must not be used afterwards.
void Catalogue::Configure(const std::vector<std::string>& main, const std::string& extra) {
  std::string text = "[MAIN]\r\nDATAPATH=" + data() + "\r\n";
  bool libdir = false;
  for (const std::string& line : main) {
    text += line + "\r\n";
    libdir = libdir || line.rfind("LIBDIR=", 0) == 0;
  }
  // LIBDIR belongs to [MAIN], so it has to be added before `extra` opens other sections; a LIBDIR
  // line in `main` takes its place.
  if (!libdir) text += "LIBDIR=" + std::string(KAVRO_PDFLIB_DIR) + "\r\n";
  testdb::WriteFile(exec() + "kavro_server.ini", text + extra);
  app_ = NewApp();
}

// The main ini must already be written. Index and PDF services are installed on each context
// separately.
testdb::AppPtr Catalogue::NewApp() const {
  testdb::AppPtr app = testdb::MakeApp();
  fmt_64::kavro_init_ExecDir(app.get(), exec().c_str());
  fmt_64::kavro_MainIni_Init(app.get(), (exec() + "kavro_server.ini").c_str());
  if (!app->mainIni) throw std::runtime_error("main ini not read");
  fmt_64::kavro_uatab_init(app.get(), "", nullptr, "", exec().c_str(), data().c_str());
  recif::InstallIndexServices(app.get());
  pdfutils::InstallPdfServices(app.get());
  return app;
}

std::string Catalogue::Pdf(const std::string& rel, const std::vector<std::vector<std::string>>& pages) const {
  pdfgen::Document doc;
  for (const auto& lines : pages) doc.pages.push_back({lines, {}});
  const std::string file = folder() + rel;
  if (!pdfgen::WriteFile(doc, file)) throw std::runtime_error("pdf not written");
  return file;
}

// "alpha" stands once on every page, so the postings of KT=ALPHA count the indexed pages.
std::string Catalogue::Numbered(const std::string& rel, int n) const {
  std::vector<std::vector<std::string>> pages;
  for (int p = 1; p <= n; ++p) pages.push_back({"page" + std::to_string(p) + " alpha beta"});
  return Pdf(rel, pages);
}

namespace {

testdb::SpacePtr OpenBooks(app::KavroAppContext* app, const std::string& path) {
  testdb::SpacePtr sp = testdb::OpenDb(app, path, 3);
  if (!sp) throw std::runtime_error("books not opened");
  kavro_32::KavroInitInvContext(sp.get(), path.c_str(), path.c_str(), nullptr, nullptr, false);
  if (sp->ftSpace) {
    const std::string ft = path + "--text/text";
    kavro_32::KavroInitInvContext(sp->ftSpace, ft.c_str(), ft.c_str(), nullptr, nullptr, false);
  }
  return sp;
}

}  // namespace

int Catalogue::AddRecord(const testdb::Fields& fields) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  return testdb::AddRecord(sp.get(), fields);
}

int Catalogue::RemoveField(int mfn, int tag) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  kavro_32::KavroRecord(sp.get(), 0, mfn);
  // Occurrence 1 is asked for each time because the next one moves up after a deletion: with two
  // fields 955 the loop runs twice, then finds none.
  for (int n = kavro_32::Kavrofieldn(sp.get(), 0, tag, 1); n > 0; n = kavro_32::Kavrofieldn(sp.get(), 0, tag, 1))
    kavro_32::Kavrofldrep(sp.get(), 0, n, nullptr);
  int written = 0;
  int indexed = 0;
  const int rc = kavro_32::KavroRecUpdateTime(sp.get(), 0, false, true, 5, written, indexed);
  // Answers 0 only when both the write and the index update succeeded.
  return rc != 0 ? rc : indexed;
}

// The lock outlasts the space that set it, so later openings meet it until a call with false
// clears it.
int Catalogue::LockCompanion(bool lock) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  return lock ? kavro_32::KavroLockDBTime(sp->ftSpace, 5) : kavro_32::KavroUnLockDBTime(sp->ftSpace, 5);
}

std::string Catalogue::Guid(int mfn) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  kavro_32::KavroRecord(sp.get(), 0, mfn);
  const char* g = kavro_32::KavroGetGuid(sp.get(), 0);
  return g ? g : "";
}

std::string Catalogue::Field(int mfn, int tag) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  kavro_32::KavroRecord(sp.get(), 0, mfn);
  const int n = kavro_32::Kavrofieldn(sp.get(), 0, tag, 1);
  return n > 0 ? kavro_32::Kavrofield(sp.get(), 0, n, "") : "";
}

int Catalogue::FullTextPending(int mfn) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  return kavro_32::KavroIsRealyNotActualizedFT(sp.get(), mfn);
}

// The true asks for an actualising run; a bulk build passes false there.
int Catalogue::Extract(int mfn, const std::string& document, bool del) const {
  const std::string guid = Guid(mfn);
  return kavroa::KavroExtractFullTextInServer64(app(), mfn, del, document, "books", guid.c_str(), true, -1);
}

std::vector<int> Catalogue::Pages(int mfn) const {
  std::string term = "GUID=" + Guid(mfn);
  // Terms are kept in upper case, so the GUID is raised to match.
  for (char& c : term) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testdb::SpacePtr sp = OpenBooks(app(), path());
  return kavroa::PostedMfns(sp->ftSpace, term);
}

std::vector<Posting> Catalogue::Postings(const std::string& term) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  kavro_01::TKavroSpace* ft = sp->ftSpace;
  std::vector<Posting> out;
  char buf[kavro_01::kInvTermBufSize] = {};
  std::strncpy(buf, term.c_str(), sizeof buf - 1);
  // The comparison with the buffer refuses a search that ended on another term, and a term too
  // long for the buffer.
  if (kavro_32::Kavrofind(ft, buf) != 0 || term != buf) return out;
  if (kavro_32::Kavroinitpost(ft) != 0) return out;
  const int count = kavro_32::Kavronposts(ft);
  for (int i = 0; i < count && kavro_32::Kavronxtpost(ft) == 0; ++i) {
    Posting p{};
    // Posting words count from 1, the array from 0. For a KT= term, words[0] is the page record,
    // words[1] the document's first page record and words[2] the catalogue record.
    for (int w = 0; w < 8; ++w) p.words[w] = kavro_32::Kavroposting(ft, static_cast<short>(w + 1));
    out.push_back(p);
  }
  return out;
}

testdb::Fields Catalogue::PageFields(int pageMfn) const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  kavro_32::KavroRecord(sp->ftSpace, 0, pageMfn);
  return testdb::ShelfFields(sp->ftSpace, 0);
}

int Catalogue::CompanionMaxMfn() const {
  testdb::SpacePtr sp = OpenBooks(app(), path());
  // Kavromaxmfn gives the next free number, so an empty companion answers 0.
  return kavro_32::Kavromaxmfn(sp->ftSpace) - 1;
}

int64_t Catalogue::MasterBytes() const {
  return testdb::FileSize(path() + ".mst") + testdb::FileSize(path() + "--text/text.mst");
}

}  // namespace cattest
