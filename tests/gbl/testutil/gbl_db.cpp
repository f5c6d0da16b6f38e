/*
 * Sets up real databases in a temporary folder and runs correction programs on records held in
 * their shelves. A test creates a database, opens it as a space, puts fields on a shelf and writes
 * them, then hands program lines to the run and looks at the error text, the log and the spaces
 * that come back. Creating must come before opening, because both build the same folder/name/name
 * path and opening expects the files there.
 */
#include "gbl_db.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "formatter.h"
#include "global.h"
#include "Lists.h"
#include "fields.h"
#include "index_tables.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "record_index.h"
#include "db_files.h"
#include "IndexedDatabase.h"
#include "TempDir.h"

namespace gbltest {


using testutil::WriteFile;

DataFolder::DataFolder() : app_(kavrotest::MakeIndexApp()) {
  app_->dataPath = strdup((dir_.path() + "/").c_str());
  app_->execDir = strdup((dir_.path() + "/").c_str());
}

// Returns void because the ASSERT macros need it; a failed step leaves this function early but
// does not end the calling test. The name goes to the shell between apostrophes, so it must not
// contain one.
void DataFolder::CreateDb(const std::string& name, const std::vector<std::string>& fst) {
  const std::string folder = dir_.path() + "/" + name;
  ASSERT_EQ(::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string path = folder + "/" + name;
  ASSERT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
  std::string text;
  for (const auto& l : fst) text += l + "\r\n";
  WriteFile(path + ".fst", text);
  WriteFile(path + ".stw", "");
  WriteFile(dir_.path() + "/" + name + ".par", "1=" + folder + "/\r\n2=" + folder + "/\r\n");
}

SpacePtr DataFolder::Open(const std::string& name, int shelves) const {
  const std::string path = dir_.path() + "/" + name + "/" + name;
  SpacePtr sp = kavrotest::OpenIndexed(app_.get(), path, shelves);
  EXPECT_TRUE(sp) << path;
  return sp;
}

int DataFolder::Add(kavro_01::TKavroSpace* space, const Fields& fields, bool updateIndex) {
  Fill(space, 0, fields);
  const int rc = Write(space, 0, updateIndex);
  EXPECT_EQ(rc, 0);
  return kavro_32::Kavromfn(space, 0);
}

// Checks the index result only when an update was asked for; the record result is left to the
// caller to judge.
int DataFolder::Write(kavro_01::TKavroSpace* space, int shelf, bool updateIndex) {
  int up = 0, ix = 0;
  const int rc = kavro_32::KavroRecUpdateTime(space, shelf, false, updateIndex, 5, up, ix);
  if (updateIndex) {
    EXPECT_EQ(ix, 0);
  }
  return rc;
}

SpacePtr MemorySpace(app::KavroAppContext* app) {
  SpacePtr sp(kavro_32::Kavroinit(app));
  kavro_32::KavroInitSpaceDummy(sp.get());
  kavro_32::KavroInitAltShelf(sp.get(), 3);
  kavro_32::Kavronewrec(sp.get(), 0);
  return sp;
}

// Starting a new record empties the shelf first, so the record ends up with just these fields,
// repeated tags in the order given.
void Fill(kavro_01::TKavroSpace* space, int shelf, const Fields& fields) {
  kavro_32::Kavronewrec(space, shelf);
  for (const auto& f : fields)
    kavro_32::Kavrofldadd(space, shelf, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
}

RunResult Run(kavro_01::TKavroSpace* space, int shelf, const std::vector<std::string>& program) {
  kavro_01::TStringList lines;
  for (const auto& l : program) lines.Add(l.c_str(), static_cast<int>(l.size()));
  kavro_01::TList out;
  RunResult r;
  global::KavroRecUpdateSpecial(space, shelf, &lines, &out, r.err, r.log);
  // The list holds bare pointers; wrapping them makes the result their owner, and they close with
  // it.
  for (int i = 0; i < out.GetCount(); ++i) r.spaces.emplace_back(static_cast<kavro_01::TKavroSpace*>(out.Get(i)));
  return r;
}

int OpenFdCount(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[4096];
      // readlink adds no terminating zero, so the length it returns bounds the string.
      const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      if (std::string(target, static_cast<size_t>(len)).rfind(dir, 0) != 0) continue;
      const int flags = fcntl(std::atoi(e->d_name), F_GETFL);
      // O_RDONLY is zero on Linux and cannot be tested as a bit; the access mode is masked out and
      // compared whole.
      if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace gbltest
