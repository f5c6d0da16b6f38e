/*
 * Builds the small catalogue the formatter tests read and runs formats over it. CreateCatalogue
 * opens a new database for writing, sends each record through shelf 0 and then adds the dictionary
 * terms; any failed step throws, so no test starts on a half-made catalogue. Run works on a space
 * the caller has already opened and loaded: it prepares the format first and executes it only if
 * that succeeded.
 */
#include "testutil/PftFixture.h"

#include <stdexcept>

#include "db_files.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "terms.h"
#include "term_insert.h"
#include "record_update.h"
#include "result_codes.h"

namespace pfttest {


const Fields& FixtureRecord() {
  static const Fields fields = {
      {10, "^aFirst^bSecond"},
      {10, "^aThird"},
      {10, "Plain"},
      {20, "abcdefg"},
      {21, "Привет, мир"},
      {200, "^aВойна и мир^eроман"},
      {300, "12.5"},
      {300, "7"},
      {300, "-3"},
      {400, "<A=B>"},
      {401, "<A><B>"},
      {402, "^bX^aY^aZ"},
      {403, "text^aX"},
      {404, "мир"},
      {405, ""},
      {406, "a^Жb"},
  };
  return fields;
}

void WriteRecord(kavro_01::TKavroSpace* space, const Fields& fields, bool deleted) {
  FillShelf(space, 0, fields);
  // The deletion mark is set on the shelf before the update, so that it is written with the
  // record.
  if (deleted) kavro_32::Kavrorecdel(space, 0);
  if (kavro_32::KavroRecUpdate0(space, 0, false, false) != kOk) throw std::runtime_error("write failed");
}

namespace {

void Term(kavro_01::TKavroSpace* space, const char* term, uint32_t mfn, uint32_t tag) {
  kavro_01::TifpItemPosting p{mfn, tag, 1, 1, 0, 0, 0, 0};
  if (kavro_32::InsertTerm(space, term, p) != kOk) throw std::runtime_error("term insert failed");
}

}  // namespace

std::string CreateCatalogue(const std::string& dir) {
  const std::string path = kavrotest::CreateDb(dir, "books");
  AppPtr ctx = MakeApp();
  // The space is declared after the context it was opened with, so it is destroyed first.
  SpacePtr space = OpenDb(ctx.get(), path, 1, kavrotest::kWriteMode);
  if (!space) throw std::runtime_error("cannot open " + path);
  // The order of the writes decides the MFNs, 1 to 4. The terms below name MFN 1 and 2 and must be
  // changed along with it.
  WriteRecord(space.get(), FixtureRecord());
  WriteRecord(space.get(), {{10, "Second record"}});
  WriteRecord(space.get(), {{10, "Deleted"}}, true);
  WriteRecord(space.get(), {{10, "Fourth"}});
  Term(space.get(), "ВОЙНА", 1, 200);
  Term(space.get(), "SECOND", 2, 10);
  return path;
}

Output Run(kavro_01::TKavroSpace* space, const std::string& format, int shelf, const void* callerTag) {
  const std::string text = "!" + format;
  const int prepared = fmt_64::Kavro_InitPFT(space, text.data(), static_cast<int>(text.size()));
  if (prepared != kOk) return {prepared, ""};
  const int code = fmt_64::Kavro_Format(space, shelf, shelf + 1, 0, 0, callerTag);
  // The text comes back along with a failure code too, so tests can check what was written before
  // a run stopped.
  return {code, space->out ? std::string(space->out) : std::string()};
}

}  // namespace pfttest
