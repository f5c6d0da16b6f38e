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

// Creates the five files of an empty database at dir/name (returns that path
// without extension). A plus database also gets its full-text companion at
// dir/name--text/text.
std::string CreateDb(const std::string& dir, const std::string& name, bool plus = false);
// A fragmented master file at dir/name: part d (0 main, d >= 1 fragment d)
// holds counts[d] records whose field 1 is "part <d> local <i>"; partSize is
// set to partSize and parts to counts.size().
std::string CreateFragmented(const std::string& dir, const std::string& name, const std::vector<int>& counts,
                             int partSize);
// Opens the inverted file and the master file of the database at path, as a
// caller of the engine does; null when either fails.
SpacePtr OpenDb(app::KavroAppContext* ctx, const std::string& path, int shelves = 5, int mode = 64);

// Makes the shelf a new record with these fields.
using kavrotest::FillShelf;
// Writes a new record; returns its MFN (or the negative result).
int AddRecord(kavro_01::TKavroSpace* space, const Fields& fields, int shelf = 0);
// The fields of the shelf record, in directory order.
Fields ShelfFields(kavro_01::TKavroSpace* space, int shelf);

// Raw file helpers.
std::string ReadFile(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
int64_t FileSize(const std::string& path);
// Big-endian 32-bit word at an offset of a file.
int32_t ReadWord(const std::string& path, int64_t offset);
void WriteWord(const std::string& path, int64_t offset, int32_t value);

}  // namespace testdb
