#include "testutil/UniforFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "AppPrefix.h"
#include "file_layer.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "term_insert.h"
#include "record_update.h"
#include "result_codes.h"
#include "record_index.h"
#include "TempDir.h"
#include "testutil/TestDb.h"
#include "unifor_install.h"
#include "unifor_members.h"

namespace unifortest {


namespace {

std::string LogPath() { return "/tmp/" + std::string(app::AppPrefixText()) + "xpft_error.log"; }

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("fixture: " + what);
}

kavro_01::TifpItemPosting PostingOf(int mfn, int tag, int occ, int pos) {
  return {static_cast<uint32_t>(mfn), static_cast<uint32_t>(tag), static_cast<uint32_t>(occ),
          static_cast<uint32_t>(pos), 0, 0, 0, 0};
}

// Writes the shelf-0 record again as its next version.
void Rewrite(kavro_01::TKavroSpace* space, int mfn, const std::string& title) {
  Check(kavro_32::KavroRecord(space, 0, mfn) == kOk, "read back");
  kavro_32::Kavrofldrep(space, 0, 1, title.c_str());
  Check(kavro_32::KavroRecUpdate0(space, 0, false, true) == kOk, "rewrite");
}

void MakeBooks(const std::string& root, app::KavroAppContext* ctx) {
  const std::string path = MakeDb(root, "books", true);
  SpacePtr books = OpenForWrite(ctx, path);
  for (int mfn = 1; mfn <= 40; ++mfn) {
    Fields fields;
    if (mfn == 3 || mfn == 5 || mfn == 9)
      fields = {{200, "History " + std::to_string(mfn)}};
    else if (mfn == 15)
      fields = {{200, "History of Rome"}, {200, "Geology of Rome"}, {300, "Rome"}};
    else
      fields = {{200, "Title " + std::to_string(mfn)}};
    Check(AddRecord(books.get(), fields) == mfn, "books record");
  }
  Rewrite(books.get(), 2, "Title 2 v2");
  Rewrite(books.get(), 2, "Title 2 v3");
  for (int mfn : {3, 5, 9}) AddPosting(books.get(), "K=HISTORY", mfn);
  for (int pos : {1, 2}) AddPosting(books.get(), "K=TWICE", 5, 200, 1, pos);
  AddPosting(books.get(), "K=TWICE", 9);
  AddPosting(books.get(), "HISTORY", 3);
  AddPosting(books.get(), "HISTORIC", 4);
  DeletePosting(books.get(), "HISTORIC", 4);
  AddPosting(books.get(), "K=GONE", 6);
  DeletePosting(books.get(), "K=GONE", 6);
  AddPosting(books.get(), "A=HISTORY", 7);
  AddPosting(books.get(), "A=HISTORY, MODERN", 12);
  AddPosting(books.get(), "A=HISTORYX", 40);
  for (int mfn : {1, 2}) AddPosting(books.get(), "K=WORD", mfn);
  AddPosting(books.get(), "K=WORDS", 3);
  for (int mfn : {4, 5, 6}) AddPosting(books.get(), "K=WORDY", mfn);

  kavro_01::TKavroSpace* text = books->ftSpace;
  Check(text != nullptr, "companion");
  for (int mfn = 1; mfn <= 15; ++mfn) {
    Fields fields;
    if (mfn == 2) {
      for (const std::string& f : KeywordFragments()) fields.emplace_back(27, f);
    } else if (mfn == 3) {
      for (char c : {'a', 'b', 'c'}) fields.emplace_back(27, std::string(60, c));
    } else if (mfn == 4) {
      fields = {{27, "she was running fast"}, {27, "nothing here"}};
    } else if (mfn == 5) {
      fields = {{27, "river"}, {27, "nothing"}, {27, "river and river"}};
    } else {
      fields = {{27, mfn == 15 ? "page one" : "fragment " + std::to_string(mfn)}};
    }
    Check(AddRecord(text, fields) == mfn, "companion record");
  }

  const std::string dir = root + "/books/";
  WriteFile(dir + "books.fst",
            "200 0 (v200/)\r\n"
            "200 0 'x'v200\r\n"
            "200 6 '/K='v200'/'\r\n"
            "300 0 v300\r\n");
  WriteFile(dir + "brief.pft", "v200,'|'");
  WriteFile(dir + "params.pft", "'%1-%2:'v200");
  WriteFile(dir + "count.pft", "&uf('S1A'),' '");
  WriteFile(root + "/deposit/page.pft", "'page:'v27[1]");
}

void MakeMorph(const std::string& root, app::KavroAppContext* ctx) {
  SpacePtr morph = OpenForWrite(ctx, MakeDb(root, "morph"));
  const std::vector<std::vector<std::string>> groups = {{"run", "runs", "running"}, {"bank", "banks"}};
  for (const auto& forms : groups) {
    Fields fields;
    for (size_t i = 0; i < forms.size(); ++i) fields.emplace_back(i == 0 ? 10 : 20, forms[i]);
    const int mfn = AddRecord(morph.get(), fields);
    for (std::string form : forms) {
      for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      AddPosting(morph.get(), "K=" + form, mfn, 10);
    }
  }
}

void MakeCount(const std::string& root, app::KavroAppContext* ctx) {
  const std::string path = MakeDb(root, "count");
  WriteFile(path + ".fst", "1 0 'I='v1\r\n");
  SpacePtr count = OpenForWrite(ctx, path);
  kavro_32::KavroInitInvContext(count.get(), path.c_str(), path.c_str(), "", "", false);
  const std::vector<Fields> counters = {{{1, "INV"}, {2, "INV-00042"}, {3, "INV-*****"}},
                                        {{1, "N"}, {2, "N99"}, {3, "N*"}},
                                        {{1, "SMALL"}, {2, "999"}, {3, "***"}}};
  for (const Fields& fields : counters) {
    kavro_32::Kavronewrec(count.get(), 0);
    for (const auto& [tag, value] : fields) kavro_32::Kavrofldadd(count.get(), 0, tag, 0, value.c_str());
    int written = 0, indexed = 0;
    Check(kavro_32::KavroRecUpdateTime(count.get(), 0, false, true, 5, written, indexed) == kOk && indexed == kOk,
          "counter record");
  }
}

}  // namespace

std::string UseOwnPrefix() {
  std::snprintf(app::AppPrefix, sizeof app::AppPrefix, "uf%d_", static_cast<int>(getpid() % 100000));
  ClearLog();
  // The process's shared objects go when it ends (not when a forked child
  // that calls exit() does).
  static const pid_t owner = getpid();
  static std::string* const prefix = new std::string(app::AppPrefixText());
  static const bool registered = std::atexit([] {
    if (getpid() == owner) testutil::RemoveSharedObjects(*prefix);
  }) == 0;
  (void)registered;
  return std::string(app::AppPrefixText());
}

std::string LogText() { return ReadFile(LogPath()); }

int LogCount(const std::string& needle) {
  const std::string text = LogText();
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

void ClearLog() { std::remove(LogPath().c_str()); }

void InstallServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    recif::InstallIndexServices();
    fmt_64::InstallFormatServices();
    fmt_64::unifor::InstallUniforServices();
  });
}

const std::vector<std::string>& KeywordFragments() {
  static const std::vector<std::string> fragments = {
      "alpha beta",      "the river flows", "a river bank", "nothing",
      "more of nothing", "still nothing",   "river again",  "the end"};
  return fragments;
}

void MakeCatalogue(const std::string& root) {
  InstallServices();
  ::mkdir((root + "/deposit").c_str(), 0755);
  AppPtr ctx(app::kavro_app_init());
  Check(ctx != nullptr, "context");
  MakeBooks(root, ctx.get());
  MakeMorph(root, ctx.get());
  MakeCount(root, ctx.get());
}

std::string MakeDb(const std::string& root, const std::string& name, bool plus) {
  const std::string dir = root + "/" + name;
  ::mkdir(dir.c_str(), 0755);
  std::string par;
  for (int line = 1; line <= 11; ++line) par += std::to_string(line) + "=" + dir + "/\r\n";
  WriteFile(root + "/" + name + ".par", par);
  return testdb::CreateDb(dir, name, plus);
}

SpacePtr OpenForWrite(app::KavroAppContext* ctx, const std::string& path) {
  SpacePtr space(kavro_32::Kavroinit(ctx));
  Check(space && kavro_32::Kavroinitterm_write(space.get(), path.c_str()) == kOk &&
            kavro_32::Kavroinitmst_mode(space.get(), path.c_str(), 5, backup::kModeReadWriteDenyNone) == kOk,
        "open " + path);
  return space;
}

int AddRecord(kavro_01::TKavroSpace* space, const Fields& fields) {
  kavro_32::Kavronewrec(space, 0);
  for (const auto& [tag, value] : fields)
    kavro_32::Kavrofldadd(space, 0, tag, 0, value.data(), static_cast<int>(value.size()));
  const int rc = kavro_32::KavroRecUpdate0(space, 0, false, true);
  return rc == kOk ? kavro_32::Kavromfn(space, 0) : rc;
}

void AddPosting(kavro_01::TKavroSpace* space, const std::string& term, int mfn, int tag, int occ, int pos) {
  Check(kavro_32::InsertTerm(space, term.c_str(), PostingOf(mfn, tag, occ, pos)) == kOk, "insert " + term);
}

void DeletePosting(kavro_01::TKavroSpace* space, const std::string& term, int mfn, int tag, int occ, int pos) {
  Check(kavro_32::DeleteTerm(space, term.c_str(), PostingOf(mfn, tag, occ, pos)) == kOk, "delete " + term);
}

AppPtr LocalApp(const std::string& root, const std::string& ini) {
  InstallServices();
  AppPtr ctx(app::kavro_app_init());
  Check(ctx != nullptr, "context");
  const std::string folder = root + "/";
  fmt_64::kavro_uatab_init(ctx.get(), nullptr, nullptr, nullptr, folder.c_str(), folder.c_str());
  fmt_64::kavro_init_DepositPath(ctx.get(), (root + "/deposit/").c_str());
  if (!ini.empty()) {
    WriteFile(root + "/main.ini", ini);
    fmt_64::kavro_MainIni_Init(ctx.get(), (root + "/main.ini").c_str());
  }
  return ctx;
}

SpacePtr OpenDb(app::KavroAppContext* ctx, const std::string& root, const std::string& name) {
  const std::string path = root + "/" + name + "/" + name;
  SpacePtr space(kavro_32::Kavroinit(ctx));
  Check(space && kavro_32::Kavroinitterm(space.get(), path.c_str()) == kOk &&
            kavro_32::Kavroinitmst(space.get(), path.c_str(), 5) == kOk,
        "open " + path);
  kavro_32::KavroInitUACTAB(space.get());
  return space;
}

Result Call(kavro_01::TKavroSpace* space, const std::string& arg, int shelf, int repeatIndex) {
  const int argCap = static_cast<int>(arg.size()) + 256;
  char* in = static_cast<char*>(std::malloc(static_cast<size_t>(argCap) + 1));
  int outCap = 16;
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(outCap) + 1));
  Check(in && out, "buffers");
  std::memcpy(in, arg.c_str(), arg.size() + 1);
  out[0] = '\0';
  const int code = fmt_64::UNIFOR(space, shelf, 0, 0, repeatIndex, in, argCap, out, outCap);
  Result r{code, out};
  std::free(in);
  std::free(out);
  return r;
}

Result Format(kavro_01::TKavroSpace* space, const std::string& format, int shelf) {
  const std::string text = "!" + format;
  int code = fmt_64::Kavro_InitPFT(space, text.c_str(), static_cast<int>(text.size()));
  static const char kCaller[] = "KAVRO64";  // host functions (&uf) run only for a caller
  if (code == kOk) code = fmt_64::Kavro_Format(space, shelf, shelf + 1, 0, 32000, kCaller);
  return {code, space->out ? space->out : ""};
}

}  // namespace unifortest
