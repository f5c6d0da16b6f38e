// A small catalogue made by the formatter tests themselves, and helpers to
// prepare and run formats over it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestDatabase.h"
#include "app_context.h"
#include "space.h"

namespace pfttest {

using kavrotest::AppCloser;
using kavrotest::AppPtr;
using kavrotest::SpaceCloser;
using kavrotest::SpacePtr;

using kavrotest::Fields;

using kavrotest::MakeApp;

// The record every table-driven case runs over (MFN 1 of the catalogue).
const Fields& FixtureRecord();

// Creates the catalogue dir/books: MFN 1 the fixture record, 2 and 4 short
// records, 3 a logically deleted record; the dictionary holds ВОЙНА (MFN 1)
// and SECOND (MFN 2). Returns the path without extension.
std::string CreateCatalogue(const std::string& dir);
// Opens a database read-only with five shelves; null when it fails.
SpacePtr OpenDb(app::KavroAppContext* ctx, const std::string& path, int shelves = 5);
// Makes the shelf a new record with these fields (empty values as empty fields).
using kavrotest::FillShelf;

struct Output {
  int code;
  std::string text;  // the output up to its NUL
};
// Prepares `format` inline (UTF-8, so given with a leading "!") and runs it
// over `shelf` with shelf + 1 as base shelf.
Output Run(kavro_01::TKavroSpace* space, const std::string& format, int shelf = 0,
           const void* callerTag = nullptr);

void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace pfttest
