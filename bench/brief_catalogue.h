// The catalogue of the formatter benchmarks: 100 000 records of five
// fields in a scratch folder, made once per program, and the brief format
// run over them.
#pragma once

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"

namespace {

// Builds a database under /tmp through the library's own calls and hands the open space, its
// context and the path to callers of TheCatalogue(). The first call pays for creating and filling
// it, and later calls get the same object. One record slot, number 0, serves for all the writing:
// it is started anew, filled by Add and written out once per record. A step whose result is
// checked throws on failure, so a caller gets a full catalogue or none.
constexpr int kRecords = 100000;

const char kBriefFormat[] =
    "!mhl,v700^a,\", \"v700^g,\". \"v200^a,\" : \"v200^e,\" / \"v200^f,"
    "\". - \"v210^a,\" : \"v210^c,\", \"v210^d,\". - \"v215^a,\" с.\"";

// A catalogue of kRecords records in a scratch directory, made once.
class Catalogue {
 public:
  Catalogue() {
    char tmpl[] = "/tmp/kavro64-pft-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    path_ = dir_ + "/books";
    if (kavro_32::KavroinitNewDB(path_.c_str()) != 1) throw std::runtime_error("cannot create database");
    ctx_ = app::kavro_app_init();
    space_ = kavro_32::Kavroinit(ctx_);
    if (kavro_32::Kavroinitterm(space_, path_.c_str()) != kOk ||
        kavro_32::Kavroinitmst_mode(space_, path_.c_str(), 5, 34) != kOk) {
      throw std::runtime_error("cannot open database");
    }
    for (int i = 1; i <= kRecords; ++i) {
      kavro_32::Kavronewrec(space_, 0);
      const std::string n = std::to_string(i);
      Add(700, "^aИванов^gИ. И." + n);
      Add(200, "^aВойна и мир, том " + n + "^eроман^fЛ. Н. Толстой");
      // The last part runs from 1950 to 1999: record 49 gives 1999 and record 50 gives 1950 again.
      Add(210, "^aМосква^cХудожественная литература^d19" + std::to_string(50 + i % 50));
      Add(215, "^a" + std::to_string(100 + i % 900));
      Add(606, "^aРусская литература^b19 в.");
      if (kavro_32::KavroRecUpdate0(space_, 0, false, false) != kOk) throw std::runtime_error("write failed");
    }
  }
  ~Catalogue() {
    kavro_32::Kavroclose(space_);
    app::kavro_app_close(ctx_);
    // FTW_DEPTH visits a folder after its contents, so it is empty when remove() reaches it;
    // FTW_PHYS keeps the walk from following symbolic links.
    nftw(dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  kavro_01::TKavroSpace* space() { return space_; }
  app::KavroAppContext* app() { return ctx_; }
  const std::string& path() const { return path_; }

 private:
  void Add(int tag, const std::string& value) {
    kavro_32::Kavrofldadd(space_, 0, tag, 0, value.data(), static_cast<int>(value.size()));
  }
  std::string dir_, path_;
  app::KavroAppContext* ctx_ = nullptr;
  kavro_01::TKavroSpace* space_ = nullptr;
};

Catalogue& TheCatalogue() {
  static Catalogue catalogue;
  return catalogue;
}

}  // namespace
