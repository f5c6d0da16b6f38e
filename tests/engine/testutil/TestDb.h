// Small databases made by the engine tests themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestDatabase.h"
#include "app_context.h"
#include "space.h"

namespace testdb {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

using kavrotest::Field;
using kavrotest::Fields;

using kavrotest::MakeApp;
using kavrotest::kReadMode;
using kavrotest::kWriteMode;

// Creates the five files of an empty database at dir/name (returns that path
// without extension). A plus database also gets its full-text companion at
// dir/name--text/text.
std::string CreateDb(const std::string& dir, const std::string& name, bool plus = false);
// A fragmented master file at dir/name: part d (0 main, d >= 1 fragment d)
// holds counts[d] records whose field 1 is "part <d> local <i>"; partSize is
// set to partSize and parts to counts.size().
std::string CreateFragmented(const std::string& dir, const std::string& name, const std::vector<int>& counts,
                             int partSize);
using kavrotest::OpenDb;
using kavrotest::FillShelf;
using kavrotest::AddRecord;
using kavrotest::ShelfFields;

// Raw file helpers.
using testutil::ReadFile;
using testutil::WriteFile;
int64_t FileSize(const std::string& path);
// Big-endian 32-bit word at an offset of a file.
int32_t ReadWord(const std::string& path, int64_t offset);
void WriteWord(const std::string& path, int64_t offset, int32_t value);

}  // namespace testdb
