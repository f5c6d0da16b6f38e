// Export: selected records of a database written to a file as ISO 2709
// records (also MARC, with the leader taken from field 999) or in the text
// exchange format.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "Lists.h"
#include "app_context.h"
#include "exchange.h"
#include "fields.h"
#include "record_read.h"
#include "record_selection.h"
#include "result_codes.h"
#include "transfer.h"

using kavro_01::TStringList;

namespace kavro_server_proc {

namespace {

constexpr int kFormatIso = 0;
constexpr int kFormatText = 1;
constexpr char kMarcSubfield = 0x1F;
constexpr int kLeaderTag = 999;
constexpr int kMarcMarkTag = 1001;
constexpr size_t kIsoBuffer = 32000;
// Leader bytes a MARC record takes from field 999: five from offset 5
// (status, type, level, control, coding scheme), three from offset 17
// (encoding level, cataloguing form, multipart level).
constexpr size_t kLeaderFirst = 5;
constexpr size_t kLeaderSecond = 17;
constexpr size_t kLeaderSecondCount = 3;
constexpr size_t kLeaderBytes = kLeaderFirst + kLeaderSecondCount;
// What a record that gives fewer of them gets in place of the others, as
// MARC 21 has it: a new record of language material, a monograph, no type
// of control; full level, cataloguing form unknown, no multipart level.
// The coding scheme (offset 9) stays as the writer set it: the file's own.
constexpr char kDefaultLeader[kLeaderBytes + 1] = "nam   u ";
constexpr size_t kCodingScheme = 4;
// The result of a run that left records out: the writers' code for a record
// their format cannot hold (-1).
constexpr int kRecordsRefused = kavroa::kIsoRefused;
static_assert(kavroa::kIsoRefused == kavroa::kTextValueHasLineBreak, "one code for a refused record");

// '^' becomes the subfield mark 0x1F; the first field 999 is taken out and
// its text returned.
std::string PrepareMarcRecord(TKavroSpace* space, int shelf) {
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (!value || !std::memchr(value, '^', static_cast<size_t>(length))) continue;
    std::string changed(value, static_cast<size_t>(length));
    for (char& c : changed)
      if (c == '^') c = kMarcSubfield;
    kavro_32::Kavrofldrep(space, shelf, i, changed.data(), static_cast<int>(changed.size()));
  }
  std::string leader;
  const int at = kavro_32::Kavrofieldn(space, shelf, kLeaderTag, 1);
  if (at > 0) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, at, tag, length);
    if (value) leader.assign(value, static_cast<size_t>(length));
    kavro_32::Kavrofldrep(space, shelf, at, "", 0);
  }
  return leader;
}

// Writes the record's own leader bytes, and the defaults for those it does
// not give; true when it gave fewer than all of them.
bool OverlayLeader(char* record, const std::string& leader) {
  std::string bytes = leader.substr(0, kLeaderBytes);
  const bool defaults = bytes.size() < kLeaderBytes;
  for (size_t i = bytes.size(); i < kLeaderBytes; ++i)
    bytes += i == kCodingScheme ? record[kLeaderFirst + kCodingScheme] : kDefaultLeader[i];
  std::memcpy(record + kLeaderFirst, bytes.data(), kLeaderFirst);
  std::memcpy(record + kLeaderSecond, bytes.data() + kLeaderFirst, kLeaderSecondCount);
  return defaults;
}

struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

int KavroExport(app::KavroAppContext* ctx, std::string db, std::string path, KavroExportContext options,
                std::ostream& out) {
  if (options.format != kFormatIso && options.format != kFormatText) {
    Protocol(out).Line("Export format not supported");
    return kNotApplicable;
  }
  const char fieldEnd = options.isoFieldTerminator ? options.isoFieldTerminator : kavroa::kIsoFieldEnd;
  const char recordEnd = options.isoRecordTerminator ? options.isoRecordTerminator : kavroa::kIsoRecordEnd;
  const auto encoding = static_cast<kavroa::EncodingOption::Type>(options.encoding);

  ProcedureRun run(ctx, db, out);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  Protocol& protocol = run.protocol();
  protocol.Line("Export");

  // A table that is missing or has a line that cannot be prepared stops the
  // export before the file is made: the records would go out unformatted
  // or without what that line makes.
  TStringList table;
  bool marc = false;
  if (const int rc = LoadReformatTable(run, options.fst.str(), table, marc, "nothing was exported"); rc != kOk)
    return protocol.End(rc);
  const bool reformat = table.GetCount() > 0;

  unsigned long capacity = kIsoBuffer;
  std::unique_ptr<char, FreeBuffer> iso;
  if (options.format == kFormatIso) {
    iso.reset(static_cast<char*>(std::calloc(kIsoBuffer + 1, 1)));
    if (!iso) {
      protocol.Line("Malloc failed " + std::to_string(kIsoBuffer + 1));
      return kNoMemory;
    }
  }

  RecordSelection selection = SelectionOf(options);
  selection.filter = options.filter;
  RecordWalk walk(run, selection, "Export");
  if (const int rc = walk.Prepare(); rc != kOk) return rc;

  StagedFile file;
  if (!file.Create(path)) {
    protocol.Line(" cannot create file: " + LineText(path));
    return protocol.End(kFileError);
  }

  int64_t written = 0;
  NamedCount refused;  // records left out, by MFN
  NamedCount defaultLeaders;  // MARC records given default leader bytes, by MFN
  int lastMfn = 0;
  const bool guidLine = space->isPlus && !reformat;
  const int rc = walk.Walk([&](int mfn) {
    int shelf = 0;
    if (reformat) {
      kavro_32::Kavronewrec(space, 1);
      if (marc) kavro_32::Kavrofldadd(space, 0, kMarcMarkTag, 0, "^A2");
      kavroa::RecReformat(space, 0, 1, 2, true, table);
      shelf = 1;
    }
    const std::string leader = marc ? PrepareMarcRecord(space, shelf) : std::string();
    lastMfn = mfn;
    if (options.format == kFormatIso) {
      char* buffer = iso.release();
      const int built = kavroa::RecIsoWriteBuf(space, shelf, buffer, capacity, recordEnd, fieldEnd, encoding);
      iso.reset(buffer);
      if (built != kOk) {
        protocol.Line("Record too big for iso MFN " + std::to_string(mfn));
        std::memset(iso.get(), 0, capacity + 1);
        refused.Add(mfn);
        walk.log().Count("refused");
        return kOk;
      }
      if (marc && OverlayLeader(iso.get(), leader)) defaultLeaders.Add(mfn);
      if (!file.Write(std::string_view(iso.get(), std::strlen(iso.get())))) return kFileError;
    } else {
      std::string error;
      const int wrote = kavroa::RecTextWrite(space, shelf, encoding, options.mfnLine, guidLine, file.fd(), &error);
      if (wrote == kavroa::kTextValueHasLineBreak) {
        protocol.Line("Record not exported MFN " + std::to_string(mfn) + ": " + LineText(error));
        refused.Add(mfn);
        walk.log().Count("refused");
        return kOk;
      }
      if (wrote != kOk) {
        file.MarkFailed(errno);
        return kFileError;
      }
    }
    ++written;
    walk.log().Count("written");
    return kOk;
  });

  if (file.failed()) {
    Warning(ctx, protocol, app::WriteFailedText(LineText(path), file.error()));
    walk.log().Count("failed");
    return protocol.End(kFileError);
  }
  // A stopped export keeps the records written so far.
  if (!file.Commit()) {
    protocol.Line(" cannot create file: " + LineText(path));
    return protocol.End(kFileError);
  }
  protocol.Line("Records exported " + std::to_string(written));
  if (refused.count > 0)
    protocol.Notice("Records refused " + std::to_string(refused.count) + ": " + refused.Names("MFN"));
  // MARC 21 wants real values there; the operator must see which records
  // carry values the export chose rather than their own.
  if (defaultLeaders.count > 0)
    protocol.Notice("Records with default leader bytes " + std::to_string(defaultLeaders.count) +
                    " (none or fewer than 8 of their own for bytes 5-9 and 17-19): " + defaultLeaders.Names("MFN"));
  if (rc == kStoppedByUser) {
    protocol.Line("Stopped at MFN " + std::to_string(lastMfn));
    return protocol.End(rc);
  }
  // A file that misses records is no complete copy: the run says so with
  // the code of a record the format cannot hold.
  if (rc == kOk && refused.count > 0) return protocol.End(kRecordsRefused);
  return protocol.End(rc);
}

}  // namespace kavro_server_proc
