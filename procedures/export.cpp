// Export: selected records of a database written to a file as ISO 2709
// records (also MARC, with the leader taken from field 999) or in the text
// exchange format.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
constexpr std::string_view kBlankIndicators = "  ";
constexpr size_t kIsoBuffer = 32000;
// Leader bytes a MARC record takes from field 999: five from offset 5
// (status, type, level, control, coding scheme), three from offset 17
// (encoding level, cataloguing form, multipart level).
constexpr size_t kLeaderFirst = 5;
constexpr size_t kLeaderSecond = 17;
constexpr size_t kLeaderSecondCount = 3;
constexpr size_t kLeaderBytes = kLeaderFirst + kLeaderSecondCount;
// What a record that gives no usable byte for a place gets there, as MARC
// 21 has it: a new record of language material, a monograph, no type of
// control; encoding level and cataloguing form unknown (a blank at 17
// would claim full level), no multipart level. The coding scheme (offset
// 9) stays as the writer set it: the file's own.
constexpr char kDefaultLeader[kLeaderBytes + 1] = "nam  uu ";
constexpr size_t kCodingScheme = 4;
constexpr int kFirstDataTag = 10;
// The result of a run that left records out: the writers' code for a record
// their format cannot hold (-1).
constexpr int kRecordsRefused = kavroa::kIsoRefused;
static_assert(kavroa::kIsoRefused == kavroa::kTextValueHasLineBreak, "one code for a refused record");

bool IsSubfieldMark(char c) { return c == '^' || c == kMarcSubfield; }

// A leader byte the record gives is its own data, written as it stands
// where it is an ASCII letter, a digit or a blank: MARC readers take any
// such value, whatever their format defines there (the encoding levels of
// shared catalogues among them). Control bytes, the marks, punctuation and
// non-ASCII bytes are not leader values.
bool IsLeaderValue(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A data field's value starts with its two indicators, whatever bytes they
// are (fill characters and the '#' or '\\' other tools write for a blank
// among them), then its subfields. A value with a subfield mark in its first
// two bytes, or shorter than two, has none: a 245 rewritten as
// "^aNew title" would give its first bytes to readers as indicators.
bool HasIndicators(const char* value, int length) {
  return length >= 2 && !IsSubfieldMark(value[0]) && !IsSubfieldMark(value[1]);
}

using kavro_32::FieldList;

// A reformatting table writes the fields of its own lines (`named` holds
// their tags) first and the fields it copies after them, so a MARC table
// whose line 999 gives the leader and then the record's own fields 999
// would send those first. Where the fields 999 after the leader are the
// record's own, value for value and in order, and the copied fields are
// all there, the fields 999 go back among the copied ones where the record
// has them.
void KeepFields999InPlace(TKavroSpace* space, int source, int shelf, const std::set<int>& named) {
  if (!named.count(kLeaderTag) || kavro_32::Kavrofieldn(space, source, kLeaderTag, 1) <= 0) return;
  const FieldList from = kavro_32::ShelfFieldList(space, source);
  const FieldList made = kavro_32::ShelfFieldList(space, shelf);
  std::vector<const std::string*> own;
  size_t copies = 0;
  for (const auto& [tag, value] : from) {
    if (tag == kLeaderTag) own.push_back(&value);
    copies += named.count(tag) ? 0 : 1;
  }
  if (own.empty()) return;
  FieldList head;
  FieldList copied;
  std::vector<size_t> leaders;  // indices in head of the fields 999 the table wrote
  for (const auto& field : made) {
    if (named.count(field.first)) {
      if (field.first == kLeaderTag) leaders.push_back(head.size());
      head.push_back(field);
    } else {
      copied.push_back(field);
    }
  }
  if (copied.size() != copies || leaders.size() != own.size() + 1) return;
  for (size_t k = 0; k < own.size(); ++k)
    if (head[leaders[k + 1]].second != *own[k]) return;
  // The head keeps the leader and the other lines' fields; the record's
  // order gives the rest.
  FieldList fields;
  for (size_t i = 0; i < head.size(); ++i)
    if (std::find(leaders.begin() + 1, leaders.end(), i) == leaders.end()) fields.push_back(head[i]);
  size_t nextOwn = 0;
  size_t nextCopy = 0;
  for (const auto& field : from) {
    if (field.first == kLeaderTag)
      fields.emplace_back(kLeaderTag, *own[nextOwn++]);
    else if (!named.count(field.first))
      fields.push_back(copied[nextCopy++]);
  }
  if (fields == made) return;
  kavro_32::Kavrofldempty(space, shelf);
  for (const auto& [tag, value] : fields)
    kavro_32::Kavrofldadd(space, shelf, tag, 0, value.data(), static_cast<int>(value.size()));
}

// What a record to write as MARC gave: the text of its first field 999 (the
// leader's bytes) and whether data fields of it got blank indicators.
struct MarcRecord {
  std::string leader;
  bool blankIndicators = false;
};

// '^' becomes the subfield mark 0x1F; with indicators on (an ISO 2709
// file), data fields (tags 010 to 999) stored without their indicators get
// two blanks in front. The first field 999 is taken out and its text
// returned. Control fields have no indicators, and a field above 999
// travels under 998 with its own tag in front, where the reader looks for
// it.
MarcRecord PrepareMarcRecord(TKavroSpace* space, int shelf, bool indicators) {
  MarcRecord marc;
  const int at = kavro_32::Kavrofieldn(space, shelf, kLeaderTag, 1);
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, i, tag, length);
    if (!value) continue;
    const bool blanks =
        indicators && i != at && tag >= kFirstDataTag && tag <= kavroa::kIsoMaxTag && !HasIndicators(value, length);
    if (!blanks && !std::memchr(value, '^', static_cast<size_t>(length))) continue;
    std::string changed(value, static_cast<size_t>(length));
    for (char& c : changed)
      if (c == '^') c = kMarcSubfield;
    if (blanks) changed.insert(0, kBlankIndicators);
    marc.blankIndicators = marc.blankIndicators || blanks;
    kavro_32::Kavrofldrep(space, shelf, i, changed.data(), static_cast<int>(changed.size()));
  }
  if (at > 0) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, at, tag, length);
    if (value) marc.leader.assign(value, static_cast<size_t>(length));
    kavro_32::Kavrofldrep(space, shelf, at, "", 0);
  }
  return marc;
}

// Writes the record's own leader bytes where they are leader values, and
// the defaults for those it does not give or gives as something else; true
// when it took any default.
bool OverlayLeader(char* record, const std::string& leader) {
  char bytes[kLeaderBytes];
  bool defaults = false;
  for (size_t i = 0; i < kLeaderBytes; ++i) {
    const bool own = i < leader.size() && IsLeaderValue(leader[i]);
    defaults = defaults || !own;
    bytes[i] = own ? leader[i] : i == kCodingScheme ? record[kLeaderFirst + kCodingScheme] : kDefaultLeader[i];
  }
  std::memcpy(record + kLeaderFirst, bytes, kLeaderFirst);
  std::memcpy(record + kLeaderSecond, bytes + kLeaderFirst, kLeaderSecondCount);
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
  std::set<int> named;  // the tags of the table's lines
  for (int i = 0; i < table.GetCount(); ++i) named.insert(table.GetNumObject(i));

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
  NamedCount blankIndicators;  // MARC records with data fields given blank indicators, by MFN
  NamedCount nulBytes;  // records whose NUL bytes went out as kIsoNulStandIn, by MFN
  int lastMfn = 0;
  const bool guidLine = space->isPlus && !reformat;
  const int rc = walk.Walk([&](int mfn) {
    int shelf = 0;
    if (reformat) {
      kavro_32::Kavronewrec(space, 1);
      if (marc) kavro_32::Kavrofldadd(space, 0, kMarcMarkTag, 0, "^A2");
      kavroa::RecReformat(space, 0, 1, 2, true, table);
      if (marc) KeepFields999InPlace(space, 0, 1, named);
      shelf = 1;
    }
    const MarcRecord marcRecord = marc ? PrepareMarcRecord(space, shelf, options.format == kFormatIso) : MarcRecord();
    lastMfn = mfn;
    if (options.format == kFormatIso) {
      char* buffer = iso.release();
      int nuls = 0;
      const int built = kavroa::RecIsoWriteBuf(space, shelf, buffer, capacity, recordEnd, fieldEnd, encoding, &nuls);
      iso.reset(buffer);
      if (built != kOk) {
        protocol.Line("Record too big for iso MFN " + std::to_string(mfn));
        std::memset(iso.get(), 0, capacity + 1);
        refused.Add(mfn);
        walk.log().Count("refused");
        return kOk;
      }
      if (marc && OverlayLeader(iso.get(), marcRecord.leader)) defaultLeaders.Add(mfn);
      if (marcRecord.blankIndicators) blankIndicators.Add(mfn);
      if (nuls > 0) nulBytes.Add(mfn);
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
  // A record's value changed on its way out.
  if (nulBytes.count > 0)
    protocol.Notice("Records with NUL bytes " + std::to_string(nulBytes.count) + " (written as '" +
                    std::string(1, kavroa::kIsoNulStandIn) + "'): " + nulBytes.Names("MFN"));
  // MARC wants real values there; the operator must see which records
  // carry values the export chose rather than their own. Nothing of the
  // records is lost by them.
  if (defaultLeaders.count > 0)
    protocol.Notice("Records with default leader bytes " + std::to_string(defaultLeaders.count) +
                    " (no letter, digit or blank of their own for some of bytes 5-9 and 17-19): " +
                    defaultLeaders.Names("MFN"));
  if (blankIndicators.count > 0)
    protocol.Notice("Records with blank indicators " + std::to_string(blankIndicators.count) +
                    " (data fields stored without their two indicators): " + blankIndicators.Names("MFN"));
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
