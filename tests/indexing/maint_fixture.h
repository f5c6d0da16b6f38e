// Small databases for the tests of the maintenance runs: an application
// context, databases made in a scratch directory, and record helpers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestDatabase.h"
#include "TempDir.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"

namespace maint {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

using kavrotest::Fields;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields of a shelf record in directory order.
inline Fields ShelfFields(kavro_01::TKavroSpace* sp, int shelf) {
  Fields out;
  const int n = kavro_32::Kavronfields(sp, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int len = 0;
    const char* v = kavro_32::Kavrofield(sp, shelf, i, tag, len);
    out.emplace_back(tag, std::string(v, static_cast<size_t>(len)));
  }
  return out;
}

inline void FillShelf(kavro_01::TKavroSpace* sp, int shelf, const Fields& fields) {
  kavro_32::Kavronewrec(sp, shelf);
  for (const auto& f : fields)
    kavro_32::Kavrofldadd(sp, shelf, f.first, 0, f.second.data(), static_cast<int>(f.second.size()));
}

class MaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.reset(app::kavro_app_init());
    ASSERT_TRUE(ctx_);
  }
  void TearDown() override { app::StopProcess = 0; }

  std::string Create(const std::string& name) {
    const std::string path = dir_.path() + "/" + name;
    EXPECT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
    return path;
  }
  SpacePtr Open(const std::string& path, int shelves = 3) {
    SpacePtr sp(kavro_32::Kavroinit(ctx_.get()));
    EXPECT_EQ(kavro_32::Kavroinitterm(sp.get(), path.c_str()), 0);
    EXPECT_EQ(kavro_32::Kavroinitmst(sp.get(), path.c_str(), shelves), 0);
    return sp;
  }
  // Writes a new record with the fields; returns its MFN.
  int AddRecord(kavro_01::TKavroSpace* sp, const Fields& fields) {
    FillShelf(sp, 0, fields);
    EXPECT_EQ(kavro_32::KavroRecUpdate0(sp, 0, false, true), 0);
    return kavro_32::Kavromfn(sp, 0);
  }

  testutil::TempDir dir_;
  AppPtr ctx_;
};

}  // namespace maint
