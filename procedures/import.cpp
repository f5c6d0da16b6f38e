// Import: records read from an ISO 2709 file, a text exchange file or a CSV
// file (converted first) and written into a database, each record through
// reformatting, the filter, merging, the autoin task, the FLC and coding
// checks and the cleaning of control characters, as a new record, at (or as
// a new version of) the MFN its "#0:" line or the caller's MFN list names,
// or as the merged record.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "IniFile.h"
#include "Lists.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextHelpers.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "exchange.h"
#include "fields.h"
#include "formatter.h"
#include "global.h"
#include "locks.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "transfer.h"

using kavro_01::TList;
using kavro_01::TStringList;
using utils::PathUtil;
using utils::StringUtils;

namespace kavro_server_proc {

namespace {

constexpr int kFormatIso = 0;
constexpr int kFormatText = 1;
constexpr int kFormatCsv = 4;
constexpr int kMergeByKey = 1;
constexpr int kMergeByTask = 2;
constexpr int kLeaderTag = 1000;
constexpr char kMarcSubfield = 0x1F;
constexpr int kFormatSize = 32000;
constexpr const char* kCallerTag = "KAVRO64";
// How far one MFN line may move the end of the database by default.
constexpr int kDefaultMfnGap = 100000;
constexpr int kPlacementShelf = 3;
// A batch of plain writes under one hold of the database's mutex.
constexpr int kBatchRecords = 256;
constexpr auto kBatchTime = std::chrono::milliseconds(20);

// The import's protocol file: one write per line, so that a run killed at
// any moment leaves whole lines.
class ImportProtocol {
 public:
  bool open() const { return file_.open(); }
  bool Create(const std::string& path) { return file_.Create(path); }
  void Line(const std::string& text) {
    if (file_.open()) file_.Write(text + "\r\n");
  }
  void Finish() {
    if (file_.open()) file_.Commit();
  }

 private:
  StagedFile file_;
};

// What an ISO record loses on its way in: fields the reader leaves out for
// a tag that is no number (another writer's tag of letters, or junk in the
// directory). A MARC record loses more on its way in and out again: fields
// of tag 000 and empty ones too, a '^' of the data (a subfield mark again
// on export), and a leader that is not UTF-8 or whose bytes 10-11 and 20-23
// are not the "22" and "4500" that the export writes (it takes back bytes
// 5-9 and 17-19 only). Fields 999 keep their places: the MARC export writes
// them where the record has them.
struct ReadLosses {
  int unread = 0;
  int carets = 0;
  bool leader = false;
};

// An ISO record's losses in MARC mode, from shelf 0 as the reader left it
// (before its leader is added and 0x1F becomes '^').
ReadLosses MarcReadLosses(TKavroSpace* space, const char* record, int dropped, const std::string& leader) {
  constexpr int kBaseOffset = 12;
  constexpr int kBaseDigits = 5;
  ReadLosses losses;
  const int base = utils::TextUtil::Int32ParseExact(std::string(record + kBaseOffset, kBaseDigits).c_str(), 0);
  const int entries = (base - kavroa::kIsoLeaderSize - 1) / kavroa::kIsoEntrySize;
  const int n = kavro_32::Kavronfields(space, 0);
  losses.unread = std::max(0, entries - n - dropped);
  for (int i = 1; i <= n; ++i) {
    int tag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, 0, i, tag, length);
    if (value && std::memchr(value, '^', static_cast<size_t>(length))) ++losses.carets;
  }
  losses.leader = leader.size() != kavroa::kIsoLeaderSize ||
                  !utils::TextUtil::CheckUTF8(leader.data(), static_cast<int>(leader.size())) ||
                  leader.compare(10, 2, "22") != 0 || leader.compare(20, 4, "4500") != 0;
  return losses;
}

// What the cleaning of a record's values changed: bytes below 0x20 made
// '?' (the subfield marks 0x1F of a MARC record read in ISO mode, others)
// and runs of five '&' taken out.
enum Cleaned {
  kSubfieldMarks = 1,
  kControlCharacters = 2,
  kAmpersandRuns = 4,
};

// Cleans a value as every import does (backup::ZaboyString with '?'), and
// tells what that changed (Cleaned), 0 for nothing.
int CleanValue(std::string& text) {
  int what = 0;
  for (const char c : text) {
    if (c == kMarcSubfield)
      what |= kSubfieldMarks;
    else if (static_cast<unsigned char>(c) < 0x20)
      what |= kControlCharacters;
  }
  if (text.find("&&&&&") != std::string::npos) what |= kAmpersandRuns;
  return backup::ZaboyString(text, '?') ? what : 0;
}

// Records that went in other than the file has them: values left out as
// not valid UTF-8, values whose control characters became '?' or that lost
// runs of '&', and what an ISO or MARC record loses; and records left out
// because nothing gave them a field (an empty record of the file, or a
// reformatting table that makes none for it). Counted with their first few
// MFNs or input record numbers for the closing lines, which an operator
// must see; the line of changed records says what changed in them.
class ImportChanges {
 public:
  void Note(int mfn, int dropped, int cleaned, const ReadLosses& losses) {
    if (dropped > 0 || cleaned != 0) {
      changed_.Add(mfn);
      invalid_ = invalid_ || dropped > 0;
      cleaned_ |= cleaned;
    }
    dropped_.Add(mfn, dropped);
    unread_.Add(mfn, losses.unread);
    carets_.Add(mfn, losses.carets);
    leaders_.Add(mfn, losses.leader ? 1 : 0);
  }
  void NoField(int64_t inputRecord) { noField_.Add(inputRecord); }
  void Report(Protocol& protocol) const {
    std::vector<std::string> what;
    if (invalid_) what.push_back("values not valid UTF-8 left out");
    if (cleaned_ & kSubfieldMarks) what.push_back("subfield marks (0x1F) turned into '?'");
    if (cleaned_ & kControlCharacters) what.push_back("control characters turned into '?'");
    if (cleaned_ & kAmpersandRuns) what.push_back("runs of five '&' taken out");
    std::string why;
    for (const std::string& one : what) why += (why.empty() ? "" : ", ") + one;
    Say(protocol, changed_, "Records changed", why, "MFN");
    Say(protocol, dropped_, "Fields dropped", "not valid UTF-8", "MFN");
    Say(protocol, unread_, "Fields dropped", "tag not 001 to 999, or empty", "MFN");
    Say(protocol, carets_, "Fields with '^'", "a subfield mark on MARC export", "MFN");
    Say(protocol, leaders_, "Leaders not kept", "not UTF-8, or not 22 at bytes 10-11 and 4500 at 20-23", "MFN");
    Say(protocol, noField_, "Records dropped",
        "no field to write: the record was empty, or the reformatting table made no field of it", "input record");
  }

 private:
  static void Say(Protocol& protocol, const NamedCount& tally, const std::string& what, const std::string& why,
                  std::string_view unit) {
    if (tally.count > 0)
      protocol.Notice(what + " " + std::to_string(tally.count) + " (" + why + "): " + tally.Names(unit));
  }
  NamedCount changed_;
  bool invalid_ = false;  // among the records changed, some lost values not UTF-8
  int cleaned_ = 0;       // and what cleaning changed in them (Cleaned)
  NamedCount dropped_;
  NamedCount unread_;
  NamedCount carets_;
  NamedCount leaders_;
  NamedCount noField_;
};

// Input records that could not be read: damaged, cut short by the end of
// the file, or refused. Each costs itself only (the records around it go
// in), so it is a loss the operator must see by number: the first few
// lines are notices as well, then one notice counts them all.
class UnreadRecords {
 public:
  void Note(Protocol& protocol, const std::string& line) {
    ++count_;
    if (count_ <= static_cast<int64_t>(NamedCount::kShown))
      protocol.Notice(line);
    else
      protocol.Line(line);
  }
  void Report(Protocol& protocol) const {
    if (count_ > static_cast<int64_t>(NamedCount::kShown))
      protocol.Notice("Records not read " + std::to_string(count_) + " (damaged, cut or refused; the first " +
                      std::to_string(NamedCount::kShown) + " are named above)");
  }
  int64_t count() const { return count_; }

 private:
  int64_t count_ = 0;
};

// A caller's MFN list, before anything is written: each entry must follow
// the one before it, or its record would go over one this run wrote, or
// onto an MFN it filled as deleted; and an MFN below the database's end
// must not be a physically deleted record, which no record can be written
// to (its write would answer -608). The first entry that fails is named
// in a warning, and the import refused with -5555.
int CheckMfnList(ProcedureRun& run, const kavro_01::TIntList& mfns) {
  TKavroSpace* space = run.space();
  const int next = kavro_32::Kavromaxmfn(space);
  int before = 0;
  for (int i = 0; i < mfns.GetCount(); ++i) {
    const int mfn = mfns.Get(i);
    std::string why;
    if (mfn <= before)
      why = i == 0 ? "is no MFN"
                   : "does not follow the MFN before it (" + std::to_string(before) +
                         "): the list must name the records' MFNs in ascending order";
    else if (mfn < next && kavro_32::KavroReadVersion(space, mfn) == 0)
      why = "is a physically deleted record of the database, which no record can be written to";
    if (!why.empty()) {
      Warning(run.app(), run.protocol(),
              "MFN list entry " + std::to_string(i + 1) + " (MFN " + std::to_string(mfn) + ") " + why +
                  "; nothing was imported");
      return kParFileMissing;
    }
    before = mfn;
  }
  return kOk;
}

}  // namespace

int KavroImport(app::KavroAppContext* ctx, std::string db, std::string path, KavroImportContext options,
                std::ostream& out) {
  db = backup::LowerDbName(db);
  if (options.format != kFormatIso && options.format != kFormatText && options.format != kFormatCsv) {
    Protocol(out).Line("Import format not supported");
    return kNotApplicable;
  }
  ProcedureRun run(ctx, db, out);
  if (!run.opened()) return run.openCode();
  TKavroSpace* space = run.space();
  Protocol& protocol = run.protocol();
  protocol.Line("Import");
  if (kavro_32::KavroIsDBLocked(space) != kOk) {
    protocol.Line("Database locked");
    return protocol.End(kDbLocked);
  }
  if (options.mfnList != nullptr) {
    if (const int rc = CheckMfnList(run, *options.mfnList); rc != kOk) return protocol.End(rc);
  }
  const ProcFolders& folders = run.folders();
  const std::string dbFolder = DatabaseFolder(space);
  // The FLC format is named by its folder without the closing "/".
  const std::string flcFolder = dbFolder.substr(0, dbFolder.size() - 1);
  const std::string descriptions = DescriptionFolder(space);
  const auto encoding = static_cast<kavroa::EncodingOption::Type>(options.encoding);

  TStringList autoin;
  if (options.autoin) {
    const std::string task = Lower(Setting(ctx, "MAIN", "AUTOINFILE", "autoin.gbl"));
    backup::LoadFromLibFile(db.c_str(), (descriptions + task).c_str(), &autoin);
  }
  const bool updateIndex = Setting(ctx, "Main", "RECUPDIF", "0") == "1";
  const std::string flcName = Lower(Setting(ctx, "Main", "DBNFLC", "dbnflc"));
  int mfnGap = utils::TextUtil::Int32ParseExact(Setting(ctx, "MAIN", "MaxMfnGap", "").c_str(), kDefaultMfnGap);
  if (mfnGap < 0) mfnGap = kDefaultMfnGap;

  // A table that is missing or has a line that cannot be prepared stops the
  // import before the first record: it would leave every record unformatted
  // or without what that line makes.
  TStringList table;
  bool marc = false;
  if (const int rc = LoadReformatTable(run, options.fst.str(), table, marc, "nothing was imported"); rc != kOk)
    return protocol.End(rc);

  // The input: a CSV file is read as the text it converts into.
  std::ifstream probe(path, std::ios::binary);
  if (!probe || !PathUtil::IsFile(path)) {
    protocol.Line(" file does not exist: " + LineText(path));
    return protocol.End(kParFileMissing);
  }
  probe.close();
  const std::string stem = PathUtil::GetFileNameWithoutExtension(path);
  // The protocol file and the converted CSV file go to the work folder.
  if ((options.protocol || options.format == kFormatCsv) && !WorkFolderReady(run)) return protocol.End(kFileError);

  ImportProtocol log;
  if (options.protocol)
    log.Create(folders.work + stem + "_protocol_" + std::to_string(::getpid()) + ".txt");

  RemoveOnExit converted;
  std::string input = path;
  int format = options.format;
  if (format == kFormatCsv) {
    protocol.Line("Csv to txt convertion " + LineText(path));
    const std::string textPath = folders.work + stem + "_" + std::to_string(::getpid()) + ".txt";
    std::string error;
    if (!ConvertCsv(ctx, path, textPath, error)) {
      protocol.Line("Csv to txt convertion failed " + LineText(path));
      protocol.Line(LineText(error));
      log.Line("Csv to txt convertion failed: " + error);
      log.Finish();
      return protocol.End(run.StopRequested() ? kStoppedByUser : kNoServerAnswer);
    }
    converted.path = textPath;
    protocol.Line("Csv to txt convertion ok " + LineText(path));
    input = textPath;
    format = kFormatText;
  }

  TStringList worksheet;
  MergeKey key;
  TStringList mergeTask;
  const std::string mergeSpec = options.mergeSpec.str();
  const int mergeMode = mergeSpec.empty() ? 0 : options.mergeMode;
  if (mergeMode == kMergeByTask) {
    std::string name = mergeSpec;
    if (LookupFile(dbFolder, folders.deposit, folders.work, name, ".gbl")) mergeTask.LoadFromFile(name.c_str());
  } else if (mergeMode == kMergeByKey) {
    LoadWorksheet(ctx, descriptions, folders.deposit, worksheet);
    if (const int rc = key.Prepare(run, mergeSpec); rc != kOk) return protocol.End(rc);
  }

  std::string filter = options.filter.str();
  std::shared_ptr<xpft::XpftFormatter> compiledFilter;
  const bool xpft = ctx->xpftEnabled;
  if (!filter.empty() && xpft) {
    const std::string name = filter;
    if (!LookupFormat(ctx, dbFolder, folders.deposit, folders.work, filter)) {
      protocol.Line("filter format error " + LineText(name));
      return protocol.End(kNotApplicable);
    }
    if (const int rc = fmt_64::Kavro_InitPFT(space, filter.c_str(), static_cast<int>(filter.size())); rc != kOk) {
      protocol.Line("filter format error " + LineText(filter));
      return protocol.End(rc);
    }
    compiledFilter = space->xpftFormat;
  }

  const int wait = run.wait();
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    protocol.Line(" file does not exist: " + LineText(input));
    return protocol.End(kParFileMissing);
  }
  if (format == kFormatText) {
    char bom[3] = {};
    in.read(bom, 3);
    if (in.gcount() != 3 || std::memcmp(bom, "\xEF\xBB\xBF", 3) != 0) {
      in.clear();
      in.seekg(0);
    }
  }

  ProcLog progress(folders, db, "Import");
  ImportChanges changes;
  UnreadRecords unread;
  WriteCounts counts;
  Failures failures;
  std::unordered_map<int, int> mergeCounts;
  int64_t merges = 0;
  int64_t record = 0;  // input records read
  bool stopped = false;
  int64_t stopAt = 0;  // the input record the run did not finish
  std::vector<char> iso;
  kavroa::IsoRecordReader isoReader(in);
  std::string error;
  std::string taskProtocol;
  TList further;
  kavroa::TextReadReport report;

  bool inBatch = false;  // the database's mutex is held for a batch of records
  // Writes the shelf and logs the outcome in the protocol file.
  auto write = [&](TKavroSpace* target, int shelf, const std::string& name, bool countable) {
    const bool insert = kavro_32::Kavromfn(target, shelf) == 0;
    int written = 0;
    int indexed = 0;
    const int rc = inBatch && target == space
                       ? kavro_32::KavroRecUpdate0(target, shelf, false, true)
                       : kavro_32::KavroRecUpdateTime(target, shelf, false, updateIndex, wait, written, indexed);
    const std::string mfn = std::to_string(kavro_32::Kavromfn(target, shelf));
    if (rc == kOk) {
      if (countable) counts.Add(name);
      progress.Count("written");
      log.Line(std::string(insert ? "Record inserted: " : "Record updated: ") + name + " MFN " + mfn);
    } else {
      failures.Note(rc);
      progress.Count("failed");
      log.Line(std::string(insert ? "Record insert error: " : "Record update error: ") + std::to_string(rc) + " " +
               name + " MFN " + mfn);
    }
    return rc;
  };
  auto finishFurther = [&]() {
    WriteHandedBack(further, updateIndex, wait, [&](TKavroSpace* s, int before, int rc) {
      const std::string name = SpaceDbName(s);
      const std::string mfn = std::to_string(kavro_32::Kavromfn(s, 0));
      if (rc == kOk) {
        counts.Add(name);
        log.Line(std::string(before == 0 ? "Record inserted: " : "Record updated: ") + name + " MFN " + mfn);
      } else {
        failures.Note(rc);
        progress.Count("failed");
        log.Line(std::string(before == 0 ? "Record insert error: " : "Record update error: ") + std::to_string(rc) +
                 " " + name + " MFN " + mfn);
      }
    });
  };

  // Spaces of the two further databases, opened on first need.
  const std::string firstName = options.firstFurtherDb.str();
  const std::string secondName = options.secondFurtherDb.str();
  const bool furtherMode = !firstName.empty() && !secondName.empty();
  SpacePtr firstDb;
  SpacePtr secondDb;
  auto openFurther = [&](SpacePtr& target, const std::string& name) {
    if (target) return true;
    int rc = kOk;
    target.reset(KavroOpenDb(ctx, name, out, rc));
    if (!target) failures.Note(rc);
    return static_cast<bool>(target);
  };
  // The import database's FLC check on a copy: false when the copy is
  // (or becomes) logically deleted.
  auto copyPasses = [&](TKavroSpace* target) {
    std::string message;
    if (!DBN_Flc_record(target, 0, flcFolder, flcName, message)) kavro_32::Kavrorecdel(target, 0);
    return kavro_32::KavroIsDeleted(target, 0) <= 0;
  };

  const bool batchWrites = !updateIndex && mergeMode == 0 && !options.autoin && !options.flc &&
                           table.GetCount() == 0 && filter.empty() && !furtherMode && !options.mfnLine &&
                           !ctx->clientMode && !ctx->hooks.recUpdate.function;
  // Records go to given MFNs: by their "#0:" lines, or by the caller's list.
  const bool placing = options.mfnLine || options.mfnList != nullptr;

  // One input record; false when the run ends.
  auto step = [&]() -> bool {
    if (run.StopRequested()) {
      stopped = true;
      stopAt = record + 1;
      return false;
    }
    kavro_32::Kavronewrec(space, 0);
    report.Clear();
    int invalidValues = 0;  // values the reader dropped as not UTF-8
    ReadLosses losses;
    // ---- reading
    if (format == kFormatIso) {
      size_t length = 0;
      const kavroa::IsoRead got = isoReader.Next(iso, length);
      if (got == kavroa::IsoRead::kEnd) return false;
      ++record;
      progress.Count("read");
      // Where its bytes lie, first and last counted from 0: an operator
      // cuts a damaged record out of the file by them, whatever the
      // numbering.
      auto bytes = [&] {
        return ": bytes " + std::to_string(isoReader.PieceStart()) + "-" + std::to_string(isoReader.PieceEnd() - 1);
      };
      if (got == kavroa::IsoRead::kCut) {
        unread.Note(protocol, "Record cut at input record " + std::to_string(record) + bytes());
        log.Line("Record cut: input record " + std::to_string(record) + bytes());
        progress.Count("failed");
        return false;
      }
      // A damaged record costs only itself: the reader goes on after it.
      int dropped = 0;
      int untagged = 0;
      if (got == kavroa::IsoRead::kDamaged ||
          kavroa::RecIsoReadBuf(space, 0, iso.data(), length, encoding, &dropped, &untagged) != kOk) {
        unread.Note(protocol, "Record damaged at input record " + std::to_string(record) + bytes());
        log.Line("Record damaged: input record " + std::to_string(record) + bytes());
        progress.Count("failed");
        return true;
      }
      invalidValues = dropped;
      if (dropped > 0) {
        log.Line("Input record " + std::to_string(record) + ": " + std::to_string(dropped) +
                 " values dropped: not valid UTF-8");
        progress.Count("values dropped", dropped);
      }
      losses.unread = untagged;
      if (marc) {
        std::string leader(iso.data(), kavroa::kIsoLeaderSize);
        leader = kavroa::DecodeValue(leader, encoding);
        losses = MarcReadLosses(space, iso.data(), dropped, leader);
        if (utils::TextUtil::CheckUTF8(leader.data(), static_cast<int>(leader.size())))
          kavro_32::Kavrofldadd(space, 0, kLeaderTag, 0, leader.data(), static_cast<int>(leader.size()));
      }
    } else {
      const kavroa::TextRead got =
          kavroa::RecTextRead(space, 0, encoding, options.mfnLine, options.guidLine, in, &report);
      if (got == kavroa::TextRead::kEnd) return false;
      ++record;
      progress.Count("read");
      for (const std::string& message : report.messages) {
        log.Line("Input record " + std::to_string(record) + ": " + message);
        if (message.find("not valid UTF-8") != std::string::npos) ++invalidValues;
      }
      // The last block ended without its end line: read as it stands, but
      // the file may have been cut inside it.
      if (report.noEndLine) {
        const std::string line = "Input record " + std::to_string(record) + ": no end line: the file may be cut";
        protocol.Notice(line);
        log.Line(line);
      }
      if (got == kavroa::TextRead::kBadBlock) {
        unread.Note(protocol, "Record refused at input record " + std::to_string(record));
        progress.Count("failed");
        return true;
      }
    }
    if (options.mfnList != nullptr) {
      if (record > options.mfnList->GetCount()) {
        unread.Note(protocol, "Record refused at input record " + std::to_string(record) + ": not in the MFN list");
        progress.Count("failed");
        return true;
      }
      kavro_32::Kavrochangemfn(space, 0, options.mfnList->Get(static_cast<int>(record - 1)));
    }
    log.Line("Input record " + std::to_string(record));
    progress.Progress(record, kUnknownTotal);
    if (run.StopRequested()) {
      stopped = true;
      stopAt = record;
      return false;
    }

    if (marc) {
      const int n = kavro_32::Kavronfields(space, 0);
      for (int i = 1; i <= n; ++i) {
        int tag = 0;
        int length = 0;
        const char* value = kavro_32::Kavrofield(space, 0, i, tag, length);
        if (!value || !std::memchr(value, kMarcSubfield, static_cast<size_t>(length))) continue;
        std::string changed(value, static_cast<size_t>(length));
        for (char& c : changed)
          if (c == kMarcSubfield) c = '^';
        kavro_32::Kavrofldrep(space, 0, i, changed.data(), length);
      }
    }
    int r = 0;
    if (table.GetCount() > 0) {
      kavro_32::Kavronewrec(space, 1);
      kavroa::RecReformat(space, 0, 1, 2, true, table);
      r = 1;
    }
    if (!filter.empty()) {
      if (compiledFilter)
        space->xpftFormat = compiledFilter;
      else
        fmt_64::Kavro_InitPFT(space, filter.c_str(), static_cast<int>(filter.size()));
      if (space->out) space->out[0] = '\0';
      fmt_64::Kavro_Format(space, r, r + 1, 0, kFormatSize, kCallerTag);
      if (!space->out || space->out[0] != '1') {
        progress.Count("dropped by filter");
        return true;
      }
    }

    // ---- merging
    int w = r;
    bool writeIt = true;
    if (mergeMode == kMergeByKey) {
      const int target = key.Target(space, r);
      if (target > 0) {
        const int read = kavro_32::KavroRecord(space, r + 1, target);
        if (read != kOk) {
          // A target that does not read (deleted, locked, missing) is never
          // overwritten: the record goes in as a new one.
          log.Line("Record merge target not read: MFN " + std::to_string(target) + " code " +
                   std::to_string(read));
          progress.Count("merge target not read");
        } else {
          w = r + 1;
          if (MergeRecords(space, r, r + 1, &worksheet)) {
            ++merges;
            log.Line("Record merged: MFN " + std::to_string(target) + " COUNT " +
                     std::to_string(++mergeCounts[target]));
            progress.Count("merged");
          } else {
            log.Line("Record merge ignored: MFN " + std::to_string(target));
            progress.Count("merge ignored");
            writeIt = false;
          }
        }
      }
    } else if (mergeMode == kMergeByTask) {
      further.Clear();
      global::KavroRecUpdateSpecial(space, r, &mergeTask, &further, error, taskProtocol);
      int written = 0;
      int indexed = 0;
      const int rc = kavro_32::KavroRecUpdateTime(space, r, false, updateIndex, wait, written, indexed);
      const std::string mfn = std::to_string(kavro_32::Kavromfn(space, r));
      if (rc == kOk) {
        counts.Add(db);
        progress.Count("written");
        changes.Note(kavro_32::Kavromfn(space, r), invalidValues, 0, losses);
        log.Line("Record inserted: MFN " + mfn);
      } else {
        failures.Note(rc);
        progress.Count("failed");
        log.Line("Record insert error: " + std::to_string(rc) + " " + db + " MFN " + mfn);
      }
      if (!error.empty()) {
        protocol.Line("Gbl error " + LineText(error));
        finishFurther();
        return true;
      }
      const std::string taskName = Lower(Setting(ctx, "MAIN", "AUTOINFILE", "autoin.gbl"));
      std::string current = db;
      TStringList spaceTask;
      if (options.autoin)
        backup::LoadFromLibFile(db.c_str(), (descriptions + taskName).c_str(), folders.deposit.c_str(), &spaceTask);
      for (int i = 0; i < further.GetCount(); ++i) {
        auto* s = static_cast<TKavroSpace*>(further.Get(i));
        if (!s) continue;
        const std::string name = SpaceDbName(s);
        if (name != current) {
          current = name;
          backup::LoadFromLibFile(name.c_str(), (DescriptionFolder(s) + taskName).c_str(), folders.deposit.c_str(),
                                  &spaceTask);
        }
        if (i < 100 && options.autoin && spaceTask.GetCount() > 0)
          global::KavroRecUpdateSpecial(s, 0, &spaceTask, &further, error, taskProtocol);
        std::string message;
        if (options.flc && !DBN_Flc_record(s, 0, FlcFolder(s), flcName, message)) kavro_32::Kavrorecdel(s, 0);
      }
      finishFurther();
      return true;
    }

    // ---- autoin, FLC, field checks
    further.Clear();
    if (options.autoin && autoin.GetCount() > 0)
      global::KavroRecUpdateSpecial(space, w, &autoin, &further, error, taskProtocol);
    std::string message;
    if (options.flc && !DBN_Flc_record(space, w, flcFolder, flcName, message)) kavro_32::Kavrorecdel(space, w);
    const int recordMfn = kavro_32::Kavromfn(space, w);
    const int nfields = kavro_32::Kavronfields(space, w);
    if (nfields == 0 && !(placing && recordMfn >= 1) && !(options.codingCheck && invalidValues > 0)) {
      changes.NoField(record);
      progress.Count("dropped empty");
      finishFurther();
      return true;
    }
    // The readers leave out values that are not UTF-8; with the coding
    // check such a record is dropped whole.
    bool badCoding = options.codingCheck && invalidValues > 0;
    for (int i = 1; i <= nfields && options.codingCheck && !badCoding; ++i) {
      int tag = 0;
      int length = 0;
      const char* value = kavro_32::Kavrofield(space, w, i, tag, length);
      if (value && !utils::TextUtil::CheckUTF8(value, length)) badCoding = true;
    }
    if (badCoding) {
      progress.Count("dropped by coding check");
      finishFurther();
      return true;
    }
    int cleaned = 0;
    for (int i = 1; i <= nfields; ++i) {
      int tag = 0;
      int length = 0;
      const char* value = kavro_32::Kavrofield(space, w, i, tag, length);
      if (!value) continue;
      std::string text(value, static_cast<size_t>(length));
      if (const int what = CleanValue(text); what != 0) {
        kavro_32::Kavrofldrep(space, w, i, text.data(), static_cast<int>(text.size()));
        cleaned |= what;
      }
    }

    // ---- further databases
    if (furtherMode) {
      if (kavro_32::KavroIsDeleted(space, w) > 0) {
        CloseHandedBack(further);
        return true;
      }
      {
        int written = 0;
        int indexed = 0;
        const int rc = kavro_32::KavroRecUpdateTime(space, w, false, updateIndex, wait, written, indexed);
        const std::string mfn = std::to_string(kavro_32::Kavromfn(space, w));
        if (rc == kOk) {
          counts.Add(db);
          progress.Count("written");
          changes.Note(kavro_32::Kavromfn(space, w), invalidValues, cleaned, losses);
          log.Line("Record updated: " + db + " MFN " + mfn);
        } else {
          failures.Note(rc);
          progress.Count("failed");
          log.Line("Record update error: " + std::to_string(rc) + " " + db + " MFN " + mfn);
        }
      }
      if (openFurther(firstDb, firstName)) {
        CopyRecordFields(space, w, firstDb.get());
        if (copyPasses(firstDb.get()) && openFurther(secondDb, secondName)) {
          CopyRecordFields(space, w, secondDb.get());
          if (copyPasses(secondDb.get())) {
            int written = 0;
            int indexed = 0;
            const int rc =
                kavro_32::KavroRecUpdateTime(secondDb.get(), 0, false, updateIndex, wait, written, indexed);
            const std::string mfn = std::to_string(kavro_32::Kavromfn(secondDb.get(), 0));
            if (rc == kOk) {
              counts.Add(secondName);
              log.Line("Record inserted: " + secondName + " MFN " + mfn);
            } else {
              failures.Note(rc);
              progress.Count("failed");
              log.Line("Record insert error: " + std::to_string(rc) + " " + secondName + " MFN " + mfn);
            }
          }
        }
      }
      finishFurther();
      return true;
    }

    // ---- MFN placement
    if (placing && recordMfn >= 1) {
      int next = kavro_32::Kavromaxmfn(space);
      // The gap limit guards against a stray MFN line; a list is the
      // caller's own word.
      if (options.mfnLine && recordMfn - next > mfnGap) {
        protocol.Line("Record refused at input record " + std::to_string(record) + ": MFN " +
                      std::to_string(recordMfn) + " lies more than " + std::to_string(mfnGap) +
                      " records beyond the database's end");
        log.Line("Record refused: MFN " + std::to_string(recordMfn) + " beyond the gap limit");
        failures.Note(kMfnOutOfRange);
        progress.Count("failed");
        finishFurther();
        return true;
      }
      bool placed = true;
      while (next > 0 && next < recordMfn) {
        kavro_32::Kavronewrec(space, kPlacementShelf);
        int written = 0;
        int indexed = 0;
        int rc = inBatch ? kavro_32::KavroRecUpdate0(space, kPlacementShelf, false, true)
                         : kavro_32::KavroRecUpdateTime(space, kPlacementShelf, false, false, wait, written, indexed);
        const int gapMfn = kavro_32::Kavromfn(space, kPlacementShelf);
        if (rc == kOk)
          rc = inBatch ? kavro_32::KavroRecPhysDel0(space, gapMfn, true)
                       : kavro_32::KavroRecPhysDelTime(space, gapMfn, wait);
        if (rc != kOk) {
          failures.Note(rc);
          progress.Count("failed");
          log.Line("Record insert error: " + std::to_string(rc) + " " + db + " MFN " + std::to_string(next));
          placed = false;
          break;
        }
        progress.Count("gap records");
        next = kavro_32::Kavromaxmfn(space);
      }
      if (!placed) {
        finishFurther();
        return true;
      }
      if (next == recordMfn) {
        std::string guid;
        if (space->isPlus && kavro_32::KavroGetGuid(space, w)) guid = kavro_32::KavroGetGuid(space, w);
        kavro_32::Kavrochangemfn(space, w, 0);
        if (!guid.empty()) kavro_32::KavroSetGuid(space, w, guid.c_str());
      } else if (w == r) {
        // The file's record replaces the stored one whatever version that
        // has reached.
        const int stored = kavro_32::KavroReadVersion(space, recordMfn);
        if (stored > 0) kavro_32::Kavrochangeversion(space, w, stored);
      }
    }

    if (writeIt && write(space, w, db, true) == kOk)
      changes.Note(kavro_32::Kavromfn(space, w), invalidValues, cleaned, losses);
    finishFurther();
    return true;
  };
  if (batchWrites) {
    // Plain imports take the database's mutex once for a batch of records
    // instead of once per record; other writers wait at most one batch.
    bool more = true;
    while (more) {
      const int rc = kavro_32::RunUnderDbMutex(space, wait, true, [&] {
        const auto start = std::chrono::steady_clock::now();
        inBatch = true;
        for (int i = 0; i < kBatchRecords && more; ++i) {
          more = step();
          if (std::chrono::steady_clock::now() - start > kBatchTime) break;
        }
        inBatch = false;
        return kOk;
      });
      if (rc != kOk) {
        // The mutex was not obtained (or a stop came while waiting).
        if (run.StopRequested()) {
          stopped = true;
          stopAt = record + 1;
        } else {
          failures.Note(rc);
          progress.Count("failed");
        }
        break;
      }
    }
  } else {
    while (step()) {
    }
  }
  in.close();

  if (stopped) {
    const std::string line = "Stopped at input record " + std::to_string(stopAt);
    protocol.Line(line);
    log.Line(line);
  }
  protocol.Line("Records imported total");
  for (const auto& item : counts.items()) protocol.Line(LineText(item.first) + " " + std::to_string(item.second));
  protocol.Line("Records merged " + std::to_string(merges));
  changes.Report(protocol);
  unread.Report(protocol);
  if (failures.count + unread.count() > 0)
    protocol.Line("Records failed " + std::to_string(failures.count + unread.count()));
  log.Finish();
  // A failed write or open says more than an input record that could not be
  // read: its code wins.
  if (stopped) return protocol.End(kStoppedByUser);
  return protocol.End(failures.first != kOk ? failures.first : unread.count() > 0 ? kRecordDamaged : kOk);
}

}  // namespace kavro_server_proc
