// The fixtures of tests over databases they make: a scratch folder and a
// context of the test's own, or a folder that the tests of a suite share.
// The subsystems' fixtures derive from them.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "TestDatabase.h"

namespace kavrotest {

// A test with a scratch folder and an application context of its own, in
// which it makes and opens its databases.
class DatabaseTest : public ::testing::Test {
 protected:
  // Creates the empty database `name` in the folder; its path.
  std::string Create(const std::string& name) { return CreateDb(dir_.path(), name); }
  // Opens the database at path in the test's context; null when it fails.
  SpacePtr Open(const std::string& path, int shelves = 5, int mode = kReadMode) {
    return OpenDb(ctx_.get(), path, shelves, mode);
  }

  testutil::TempDir dir_;
  AppPtr ctx_ = MakeApp();
};

// A scratch folder that the tests of one suite share: made before its first
// test, for data that the tests only read, and removed after its last.
class SharedFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = std::make_unique<testutil::TempDir>(); }
  static void TearDownTestSuite() { folder_.reset(); }
  static const std::string& root() { return folder_->path(); }

 private:
  inline static std::unique_ptr<testutil::TempDir> folder_;
};

}  // namespace kavrotest
