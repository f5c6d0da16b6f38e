// Exchange formats of records: the text format (one block per record, one
// "#tag: value" line per field, "*****" at the end), ISO 2709 records, and
// the rebuilding of a record by a table of formats. These functions fill or
// read a shelf only; the master file is written by their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "space.h"

namespace kavro_01 {
class TStringList;
}

namespace kavroa {

using kavro_01::TKavroSpace;

// Encoding of an exchange file. Writers convert from the engine's UTF-8,
// readers back to it; any other value leaves the bytes unchanged.
namespace EncodingOption {
enum Type : int {
  DOS = 0,   // code page 866 (through 1251)
  ANSI = 1,  // code page 1251
  UTF8 = 2,
};
}

// Converts a UTF-8 value to the file's encoding, and back.
std::string EncodeValue(const char* value, int length, EncodingOption::Type encoding);
std::string DecodeValue(const std::string& value, EncodingOption::Type encoding);

// ---------------------------------------------------------------------------
// Text exchange format.

// Tag of the GUID line of a block.
constexpr int kTextGuidTag = 2147483647;
// Line that ends a block.
constexpr const char* kTextEndLine = "*****";

// Result of RecTextWrite when a field value holds CR or LF: a line break
// cannot be carried by the format, so the block is not written at all.
constexpr int kTextValueHasLineBreak = -1;

// Writes the block of the shelf record to fd in one write: with mfnLine the
// "#0: " line (MFN and status marks #64, #8, #1, #256, or #0), with guidLine
// in a plus database the GUID line, one line per field and "*****", all
// ended by CR LF. Returns 0; kTextValueHasLineBreak (nothing written, the
// offending tag in *error when given); -400 when the write fails (a short
// write is completed), errno and *error telling why.
int RecTextWrite(TKavroSpace* space, int shelf, EncodingOption::Type encoding, bool mfnLine, bool guidLine,
                 int fd, std::string* error = nullptr);

// What RecTextRead found in one block.
enum class TextRead {
  kEnd,       // no block left (or a stop was requested); the shelf is untouched
  kRecord,    // a block was read into the shelf
  kBadBlock,  // a block was consumed but its MFN line is not one the writer
              // makes; the shelf's fields are emptied and nothing was applied
};

// Problems of one block: values dropped because they are not valid UTF-8,
// the reason a block was refused, and a last block that the input ended
// without its end line (read all the same: the file may have been cut
// there, which the caller must say).
struct TextReadReport {
  std::vector<std::string> messages;
  bool noEndLine = false;
  void Clear() {
    messages.clear();
    noEndLine = false;
  }
};

// Reads the next block of `in` into the shelf (lines ended by LF or CR LF;
// blank lines skipped). With mfnLine the MFN line renumbers the record and
// sets its status marks; with guidLine in a plus database the GUID line sets
// its GUID; every other "#tag: value" line adds a field, and lines that are
// no field line continue the value before them. A block ends at its end
// line "*****" or at the end of the input: there it is a record when it
// holds a field line ("#tag: ", the MFN and GUID lines included), read as
// one with report->noEndLine set; without one (blank lines, a DOS
// end-of-file byte, stray text after the last block) it is no record and
// kEnd, not an error.
TextRead RecTextRead(TKavroSpace* space, int shelf, EncodingOption::Type encoding, bool mfnLine, bool guidLine,
                     std::istream& in, TextReadReport* report = nullptr);

// ---------------------------------------------------------------------------
// ISO 2709.

// Limits of the record layout written here.
constexpr int kIsoLeaderSize = 24;
constexpr int kIsoEntrySize = 12;
constexpr int kIsoMaxRecord = 99999;
constexpr int kIsoMaxValue = 9998;  // a field length of at most 9999
constexpr int kIsoMaxTag = 999;
// Tag that carries fields whose own tag has more than three digits; the
// value then starts with the own tag and ": ".
constexpr int kIsoWideTag = 998;
// Result of RecIsoWriteBuf for a record the layout cannot hold.
constexpr int kIsoRefused = -1;
// Result of RecIsoReadBuf for a record whose leader or directory is damaged.
constexpr int kIsoDamaged = -141;
// The record and field terminators of ISO 2709 (the writer takes the
// caller's).
constexpr char kIsoRecordEnd = 0x1D;
constexpr char kIsoFieldEnd = 0x1E;
// What the writer puts for a NUL byte of a value: the record is read up to
// its first NUL, and the import turns control bytes into '?' as well.
constexpr char kIsoNulStandIn = '?';

// What IsoRecordReader::Next found.
enum class IsoRead {
  kEnd,      // no record left (nothing but padding up to the end of the
             // input: line ends, blanks, tabs, NULs, a DOS end-of-file byte)
  kRecord,   // a record whose length frames it
  kCut,      // the input ends inside the record
  kDamaged,  // bytes that are no record as their length says: skipped up to
             // the next leader
};

// Reads the records of an ISO 2709 file one after the other, so that a
// damaged record costs that record only, once.
//
// A record is told only by what the parser reads of its leader: five
// digits of record length, a base address after whole directory entries
// and inside the record, and a directory of digits ended at the base
// address (another writer's tags may be of letters: the parser leaves
// those entries aside). The other leader bytes are the writer's to fill.
// A leader searched for asks for more: one entry at least, and entries
// whose fields lie in the data area.
//
// A record's length frames it when its last byte is the record terminator
// 0x1D, no terminator inside it is followed by another record, no whole
// record inside it ends where it ends (a record cut short and the record
// after it can add up to the first's length), and no record starts inside a
// directory whose entries do not end their fields at its terminator as
// writers end them (a record cut inside its directory and a damaged one
// after it can add up so too). A sound frame (a directory of digits but for
// its tags, which may be any three characters, whose entries place fields
// that end with its terminator, the record terminator right after the last)
// is one record whatever its values hold, a copy of a leader and terminators
// among them: no leader or terminator inside it counts, and a record inside
// it counts only in its data, with fields that end so too where it ends (by
// its length, or by its fields when its length is no number). A file written
// with other terminators holds no 0x1D but in values: there a record frames
// itself by a leader and directory that fit it, its directory terminator
// repeated right before its last byte, those two terminators nowhere inside
// it in front of another record (but in the values of a sound frame), and
// the end of the input or another record (a sound frame among them) after
// it. Any record the parser takes ends the one before it: one without a
// field, or with an entry the parser refuses (that one is then the damaged
// record). Before damage, its own bytes must tell where it ends: fields that
// end with its directory terminator, the farthest right before its last
// byte, which is no letter or digit, and no record of the same writer
// starting inside it.
//
// Anything else is damaged, and reading goes on where the next record
// starts, never after the next 0x1D, which may be the next record's own. A
// record starts where its length frames it (whatever its fields), where a
// leader of a known writer stands whatever its length and directory say (a
// length with letters, junk in its directory, a record cut short), or where
// a piece of such a leader, ten bytes at least, is cut short by the next
// record or by the end of the input. A writer is known by the leader bytes
// it fills alike in all its records (the counts and the entry map, and its
// records' kind for pieces): the writers of the records read so far, the
// damaged record's own leader, the standard's, and, before the first record
// read, that of the first whole record ahead. Inside a record of a known
// writer's bytes such a leader seldom stands, so a run of damaged records
// of any length and damage counts one input record each. A length that
// runs over records cut short after it, other than a sound frame, frames
// nothing when such a leader starts inside it where a record has no value
// (its leader, its directory, the start of its data, after its farthest
// field, or anywhere when its fields do not end as written). A record that
// the input ends inside, with no record after it, is cut. (Junk right
// after a record cut short is part of that record: no byte tells where the
// cut record ends. A piece of a leader of digits alone, too short to hold
// its base address, or one less than ten bytes, or one after less than ten
// bytes of damage, is not told from the bytes around it.) Line ends
// between records are skipped, and padding after the last record (line
// ends, blanks, tabs, NULs, a DOS end-of-file byte, in any mix) is the end
// of the input: it begins no record, so it is neither a record nor damage.
class IsoRecordReader {
 public:
  explicit IsoRecordReader(std::istream& in) : in_(in) {}

  // kRecord: the record's bytes in record[0, length), NUL bytes inside it
  // made blanks (the parser would end the record there) and a NUL after it.
  IsoRead Next(std::vector<char>& record, size_t& length);
  // Where the bytes of what Next found last lie in the input, counted from
  // 0: [PieceStart(), PieceEnd()), line ends before it left aside. An
  // operator cuts a damaged record out of the file by these, whatever the
  // numbering of input records.
  uint64_t PieceStart() const { return pieceStart_; }
  uint64_t PieceEnd() const { return pieceEnd_; }

 private:
  // Makes at least n unread bytes available (fewer at the end of the input);
  // returns how many are.
  size_t Fill(size_t n);
  // The unread offset of the first byte from `at` on that is no line end.
  size_t SkipLineEnds(size_t at);
  // True when the unread bytes from `at` on (at most `limit` of them) can
  // begin a record as far as the input goes: a length, a base address and
  // a directory that fit (see the class comment). RecordAt asks for the
  // whole leader as well: a record the parser takes starts there.
  bool LeaderFits(size_t at, size_t limit = SIZE_MAX);
  bool RecordAt(size_t at);
  // True when the entries of the leader at `at` place their fields inside
  // its data area, as the parser wants them (RecordAt holds there).
  bool FieldsFit(size_t at);
  // A leader searched for: RecordAt, with one entry at least and FieldsFit.
  bool LeaderAt(size_t at);
  // The base address of the leader at `at` (RecordAt holds there).
  size_t BaseAt(size_t at) const;
  // How many records cut short in a row after it a record's start is
  // checked through (see PieceAt).
  static constexpr int kRunDepth = 32;
  // The shortest piece of a leader told as one: through the record's
  // status and kind (bytes 5-9).
  static constexpr size_t kShortestPiece = 10;
  // How many writers' leaders are kept (Learn).
  static constexpr size_t kWriters = 8;
  // How many bytes from `at` on the input holds, a leader's at most.
  size_t LeaderBytesAt(size_t at);
  // True when the 24 bytes at `at` have the shape of a leader whatever its
  // length and directory say: a length of digits (or of a few letters, a
  // damaged one) longer than its base address, and a base address of
  // digits after whole entries, one at least.
  bool ShapedLeaderAt(size_t at);
  // True when the first `size` bytes at `at` (all available) have the bytes
  // of a known writer's leader at the counts and the entry map, which one
  // writer fills alike in all its records.
  bool KnownWriterAt(size_t at, size_t size) const;
  // True when the 10 bytes at `at` (all available) have a known writer's
  // record type, level, control and coding scheme (bytes 6-9).
  bool KnownKindAt(size_t at) const;
  // Keeps the writer of a record read, by its leader.
  void Learn(const char* leader);
  // Sets the writers KnownWriterAt knows: those of the records read, the
  // leader at the first unread byte (when it has the shape of one, with
  // `shapedOnly`), and the layout of the standard.
  void KnowWriters(bool shapedOnly);
  // True when the leader of a known writer, or of the writer of the leader
  // at `at`, starts inside the `size` unread bytes from `at` on (all
  // available): inside their leader and directory, or anywhere when their
  // fields do not end as written. A record cut short and damaged ones
  // after it may add up to its length.
  bool HoldsLeaderInside(size_t at, size_t size);
  // True when a record starts at the unread offset `at` after damage of
  // which `passed` bytes were dropped before unread_: a record that its
  // length frames, a leader of a known writer (ShapedLeaderAt,
  // KnownWriterAt), or a piece of one (PieceAt). Answers are kept for the
  // current search (runs_), so that a long run of such records is looked
  // at once; `depth` bounds how many pieces in a row are followed.
  bool StartsAt(size_t at, size_t passed, int depth);
  // True when a leader cut short starts at `at`: five digits of length and a
  // known writer's kind (KnownKindAt), then, as far as it goes, that
  // writer's counts and entry map and a base address that fits; cut by the
  // next record (StartsAt) or by the end of the input. A piece too short
  // to hold its base address needs a kind that is not digits alone, and
  // damage in front of it of ten bytes at least.
  bool PieceAt(size_t at, size_t passed, int depth);
  // True when the 10 bytes at `at` begin a leader of a known writer: five
  // digits of length and its kind. So many records cut short in a row are
  // proof enough: where PieceAt has followed `depth` of them, the next
  // needs no more.
  bool PieceStartAt(size_t at);
  // True when the `size` unread bytes from `at` on (all available) are one
  // record.
  bool Frames(size_t at, size_t size);
  // True when a leader or a WrittenRecordAt inside those bytes starts a
  // record that ends with them; when they are a `sound` frame, one in their
  // data area whose fields end well (FieldsEndWell), or a leader there
  // whose length is no number (ShapedLeaderAt) and whose fields end as
  // written where they end (EndsAsWritten).
  bool HoldsRecordToItsEnd(size_t at, size_t size, bool sound);
  // True when the `size` unread bytes from `at` on (all available) have a
  // base address inside them, a directory terminator that is no digit, and
  // entries that place their fields inside the data area, each ending with
  // that terminator, as writers end their fields (an entry whose tag is no
  // number is left aside, as the parser leaves it, unless it has a length
  // and a position: another writer's tag of letters).
  bool FieldsEndWell(size_t at, size_t size) const;
  // True when the `size` unread bytes from `at` on (all available) end as
  // a writer ends a record: FieldsEndWell, the farthest field ending right
  // before the last byte, and that byte no letter or digit.
  bool EndsAsWritten(size_t at, size_t size) const;
  // True when the `size` unread bytes from `at` on (all available) are a
  // sound frame: EndsAsWritten, with a directory of whole entries of digits
  // but for their tags, which may be any three characters. Whatever its
  // values hold, terminators and leaders among them, it is one record.
  bool SoundFrame(size_t at, size_t size) const;
  // True when a sound frame, by its own length, starts at `at`.
  bool SoundRecordAt(size_t at);
  // True when a WrittenRecordAt starts inside the `size` unread bytes from
  // `at` on, after their first, AlikeAt the leader at `at` as far as that
  // goes before it.
  bool HoldsRecord(size_t at, size_t size);
  // True when the leader at `at` has the bytes of `leader` at the counts
  // and the entry map (one writer fills them alike in all its records), as
  // far as the first `size` bytes of `leader` and the input go.
  bool AlikeAt(const std::string& leader, size_t at, size_t size);
  // A record the parser takes, as a writer writes one: with one entry at
  // least, or the 26 bytes of a record without a field. (A leader without
  // any entry and of another length is little more than ten digits, which
  // a directory holds easily.)
  bool WrittenRecordAt(size_t at);
  // True when a record with one entry at least, and its directory in the
  // input, starts inside the directory of the `size` unread bytes from `at`
  // on.
  bool HoldsRecordInItsDirectory(size_t at, size_t size);
  // True when the leader at `at` begins a record that its length frames.
  bool WholeRecordAt(size_t at);
  // True when the unread bytes from `at` on up to the end of the input are
  // padding (line ends, blanks, tabs, NULs, 0x1A), or there are none.
  bool PaddingToTheEnd(size_t at);
  // Consumes the unread bytes up to where the next record starts after the
  // first byte (StartsAt), and notes that place as the end of the damaged
  // record; false (everything consumed) when the input holds none, *padding
  // then telling whether all of them were padding.
  bool ResumeAtLeader(bool* padding = nullptr);

  // Drops the first n unread bytes.
  void Consume(size_t n);

  std::istream& in_;
  std::string unread_;  // bytes taken from the stream and not consumed yet
  uint64_t consumed_ = 0;  // input offset of unread_[0]
  uint64_t pieceStart_ = 0;
  uint64_t pieceEnd_ = 0;
  // StartsAt's answers during one search, by unread offset: the answer
  // and the depth it was found with.
  std::unordered_map<size_t, std::pair<size_t, int>> runs_;
  // Leaders of the writers of the records read (Learn), and those that tell
  // where a record starts, set anew by KnowWriters before each use (Learn
  // moves the leaders they point to).
  std::vector<std::string> writers_;
  std::vector<const std::string*> known_;
  std::string own_;  // the leader at the first unread byte, when known
  // Before the first record read: the leader of the first whole record
  // ahead and its input offset, and how far the input holds none.
  std::string ahead_;
  uint64_t aheadAt_ = 0;
  uint64_t aheadUntil_ = 0;
};

// Builds the shelf record as one ISO 2709 record, NUL-terminated, in buffer
// (a malloc'd block of `size` bytes, grown when the record does not fit).
// Values are cut to 9998 bytes at a character boundary; a field with a tag
// above 999 goes under 998 with "tag: " in front of its value; a NUL byte of
// a value is written as kIsoNulStandIn and counted in *nulBytes when given.
// Returns 0, or kIsoRefused (buffer and size unchanged) for a record over
// 99999 bytes.
int RecIsoWriteBuf(TKavroSpace* space, int shelf, char*& buffer, unsigned long& size, char recordTerminator,
                   char fieldTerminator, EncodingOption::Type encoding, int* nulBytes = nullptr);

// Parses the ISO 2709 record in buffer[0, size) into the shelf's fields
// (MFN, version and status stay). Reads nothing outside that range. Returns
// 0, or kIsoDamaged when the leader or a directory entry does not fit the
// record (the shelf then holds the fields read before the damage). Values
// that are not valid UTF-8 after conversion are skipped and counted in
// *dropped when given; entries whose tag is 0 or no number are skipped, and
// those whose tag is no number counted in *untagged when given.
int RecIsoReadBuf(TKavroSpace* space, int shelf, const char* buffer, size_t size, EncodingOption::Type encoding,
                  int* dropped = nullptr, int* untagged = nullptr);
// The same over a NUL-terminated buffer; the record ends at its record
// length or at the first NUL, whichever comes first.
int RecIsoReadBuf(TKavroSpace* space, int shelf, const char* buffer, EncodingOption::Type encoding);

// ---------------------------------------------------------------------------
// Reformatting.

// Builds the destination record from the source record: every line of
// `table` is a format whose int object is the target tag, and every
// non-empty UTF-8 output line becomes an occurrence of that tag. With
// copyRest and a tag-0 line whose output is exactly "*", source fields whose
// tags the table does not name are copied over. Formats run as XPFT when
// the application has XPFT on (the table compiled once for the call).
// Returns 0, or -100 without an open master file.
int RecReformat(TKavroSpace* space, int sourceShelf, int destShelf, int altShelf, bool copyRest,
                kavro_01::TStringList& table);

}  // namespace kavroa
