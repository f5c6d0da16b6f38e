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
// (status, type, level, control, coding scheme), three from offset 17.
constexpr size_t kLeaderFirst = 5;
constexpr size_t kLeaderSecond = 17;
constexpr size_t kLeaderSecondCount = 3;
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

void OverlayLeader(char* record, const std::string& leader) {
  const size_t first = std::min(leader.size(), kLeaderFirst);
  std::memcpy(record + kLeaderFirst, leader.data(), first);
  if (leader.size() > kLeaderFirst) {
    const size_t second = std::min(leader.size() - kLeaderFirst, kLeaderSecondCount);
    std::memcpy(record + kLeaderSecond, leader.data() + kLeaderFirst, second);
  }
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
      if (marc && !leader.empty()) OverlayLeader(iso.get(), leader);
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
