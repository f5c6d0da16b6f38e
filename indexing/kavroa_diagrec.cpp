// Record diagnostics: every record of a range is loaded and its leader,
// directory and (on request) the UTF-8 of its values are checked; what can
// be corrected is corrected, and bad records are reported, exported or
// deleted.

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "TextUtil.h"
#include "app.h"
#include "backup_file.h"
#include "kavro_32_field.h"
#include "kavro_32_lock.h"
#include "kavro_32_mst.h"
#include "kavro_32_record.h"
#include "kavro_32_update.h"
#include "kavro_codes.h"
#include "kavroa_maint.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TShelf;

// Loads each record of an MFN range into shelf 0, where DiagCheckShelf tests and repairs the
// leader and directory in memory. The values are then walked if their coding is to be checked or
// good records exported. Save writes the shelf back after characters were replaced and again after
// a deletion. One bad flag per record gathers the findings and decides which output file gets the
// record and whether it may be deleted.
constexpr int kSaveWait = 5;
constexpr const char* kLeaderError = "Error in lider. ";
constexpr const char* kEntryError = "Error in entry. ";
constexpr const char* kCorrected = "Error in lider is corrected. ";
constexpr const char* kEncodingError = "Error in encoding. ";
constexpr const char* kCharsCorrected = "Unavailable char is corrected. ";

// An output file made (emptied) at its first line; a file that cannot be
// made is tried again at the next line for it.
class LazyFile {
 public:
  // Nothing is opened here, so a run with no line for the file leaves an older file of that name
  // untouched. An empty path switches the output off.
  explicit LazyFile(const std::string& path) : path_(path) {}
  ~LazyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool on() const { return !path_.empty(); }
  void Write(const std::string& text) {
    if (path_.empty()) return;
    // The descriptor stays open after the first line, so O_TRUNC empties the file once and later
    // lines follow on. O_NOFOLLOW makes the open fail when the name is a symbolic link.
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) backup::_lwrite(fd_, text.data(), text.size());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

bool EntryInBounds(const TDirEntry& e, int capacity) {
  // Subtracting the length avoids the overflow that pos + len could cause with damaged numbers.
  // With capacity 100 and len 10, pos 90 passes and 91 fails.
  return e.tag >= 1 && e.pos >= 0 && e.len >= 1 && e.pos <= capacity && e.pos <= capacity - e.len;
}

// Gives an empty string on success, else the update code as text for the protocol; the indexing
// result is not looked at.
std::string Save(TKavroSpace* space) {
  int updated = 0;
  int indexed = 0;
  kavro_32::KavroRecUpdateTime(space, 0, false, false, kSaveWait, updated, indexed);
  return updated == kOk ? std::string() : std::to_string(updated);
}

}  // namespace

// Repairs the shelf in place and appends to messages. True means that something was wrong, even if
// it has been corrected.
bool DiagCheckShelf(TShelf& shelf, std::string& messages) {
  Tlider* l = shelf.leader();
  const int capacity = shelf.capacity;
  bool bad = false;
  // The 64-bit product keeps a huge damaged nvf from wrapping round to a value that fits.
  const bool leaderSound = l->mfn >= 1 && l->mfrl >= 33 && l->base >= 44 && l->nvf >= 1 &&
                           static_cast<int64_t>(kavro_01::kLeaderSize) + 12LL * l->nvf <= capacity &&
                           l->version >= 1;
  if (!leaderSound) {
    messages += kLeaderError;
    bad = true;
  }
  int64_t expectedLength = kavro_01::kLeaderSize;
  // Fields must lie back to back in directory order: lengths 5, 3 and 4 require positions 0, 5 and
  // 8.
  int expectedPos = 0;
  if (l->nvf >= 1) {
    TDirEntry* dir = shelf.dir();
    for (int i = 0; i < l->nvf; ++i) {
      if (static_cast<int64_t>(kavro_01::kLeaderSize) + 12LL * (i + 1) > capacity) {
        messages += kEntryError;
        bad = true;
        continue;
      }
      TDirEntry& e = dir[i];
      if (!EntryInBounds(e, capacity)) bad = true;
      if (i == 0 && e.pos != 0) {
        e.pos = 0;
        messages += kCorrected;
        bad = true;
      } else if (i > 0 && e.pos != expectedPos) {
        messages += kEntryError;
        e.pos = expectedPos;
        messages += kCorrected;
        bad = true;
      }
      expectedLength += kavro_01::kDirEntrySize + e.len;
      // Taken after the repair, so one wrong position doesn't condemn the next: with lengths 5, 3,
      // 4 and positions 0, 6, 8, only the second entry is changed.
      expectedPos = e.pos + e.len;
    }
  }
  if (l->nvf < 1) {
    // The flag needs no setting here, for nvf below 1 has already failed the leader test.
    if (l->mfrl != kavro_01::kLeaderSize) {
      l->mfrl = kavro_01::kLeaderSize;
      messages += kCorrected;
    }
  } else if (l->mfrl != expectedLength && !(expectedLength % 2 == 1 && l->mfrl == expectedLength + 1)) {
    // Record lengths are rounded up to even. For an expected 101 both 101 and 102 are accepted,
    // and anything else becomes 102; for 100 only 100 will do.
    l->mfrl = static_cast<int32_t>(expectedLength + (expectedLength % 2));
    messages += kCorrected;
    bad = true;
  }
  return bad;
}

bool KavroDiagRecords(TKavroSpace* space, KavroDiagContext dc, const std::string& protocolPath,
                      const std::string& recordsPath, const std::string& badRecordsPath) {
  // An empty range counts as success even without a space, since this test comes first.
  if (dc.mfnFrom > dc.mfnTo) return true;
  if (space == nullptr || space->mst == nullptr) return false;
  LazyFile protocol(protocolPath);
  LazyFile records(recordsPath);
  LazyFile badRecords(badRecordsPath);
  bool result = true;
  std::string lines;
  std::string messages;
  for (int mfn = dc.mfnFrom; mfn <= dc.mfnTo; ++mfn) {
    // A stop request ends the run with the result reached so far.
    if (app::CheckStopProcess(space->app)) break;
    lines.clear();
    messages.clear();
    const std::string head = "Record " + std::to_string(mfn);
    int rc = kRecordDamaged;
    try {
      rc = kavro_32::KavroRecord(space, 0, mfn);
    } catch (const std::exception&) {
      rc = kRecordDamaged;  // reported as unreadable below; its entry stays as it is
    }
    if (rc == kMfnOutOfRange || rc == kRecordDamaged || rc == kFileError) {
      protocol.Write(head + ": Error read record.\r\n");
      result = false;
      // An unreadable record skips all later steps, deletion included.
      continue;
    }
    if (rc != kOk) continue;  // deleted records are not tested again

    TShelf* shelf = kavro_32::mst::ShelfAt(space, 0);
    bool bad = DiagCheckShelf(*shelf, messages);
    bool charsReplaced = false;
    if (dc.checkCoding || (dc.recordsGood && records.on())) {
      const int nvf = shelf->leader()->nvf;
      for (int n = 1; n <= nvf; ++n) {
        const TDirEntry e = shelf->dir()[n - 1];
        // DiagCheckShelf corrects positions but not tags or lengths, so the bounds are tested
        // again before the value is copied.
        if (kavro_01::kLeaderSize + 12LL * n > shelf->capacity || !EntryInBounds(e, shelf->capacity)) continue;
        std::string value(shelf->fields + e.pos, static_cast<size_t>(e.len));
        if (dc.checkCoding && !utils::TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) {
          messages += kEncodingError;
          bad = true;
          // Emptying the value keeps the broken bytes out of the character replacement and out of
          // the exported lines.
          value.clear();
        }
        if (dc.checkCoding && dc.charRep && !value.empty()) {
          std::wstring chars;
          utils::TextUtil::ReadUTF8(value.data(), static_cast<int>(value.size()), chars);
          bool replaced = false;
          for (wchar_t& c : chars)
            if (c < 32) {
              c = L'?';
              replaced = true;
            }
          if (replaced) {
            utils::TextUtil::ConvertToUTF8(chars, value);
            kavro_32::Kavrofldrep(space, 0, n, value.data(), static_cast<int>(value.size()));
            // Reported once per record, however many fields change.
            if (!charsReplaced) messages += kCharsCorrected;
            charsReplaced = true;
            bad = true;
          }
        }
        if (!value.empty()) lines += "#" + std::to_string(e.tag) + ": " + value + "\r\n";
      }
    }
    // One save after the field loop covers all replaced fields of the record.
    if (dc.checkCoding && charsReplaced) {
      const std::string failed = Save(space);
      if (!failed.empty()) protocol.Write(head + ": save failed " + failed + "\r\n");
    }
    if (!bad) {
      if (dc.recordsGood) records.Write(lines + "*****\r\n");
      continue;
    }
    result = false;
    if (dc.checkCoding) {
      if (dc.recordsExp) badRecords.Write("#0: " + std::to_string(mfn) + "\r\n" + lines + "*****\r\n");
      protocol.Write(head + " " + messages + "\r\n");
    }
    // Takes any record flagged bad, including one whose faults were corrected above.
    if (dc.recordsDel) {
      kavro_32::Kavrorecdel(space, 0);
      const std::string failed = Save(space);
      protocol.Write(head + (failed.empty() ? ": deleted." : ": deletion failed " + failed) + "\r\n");
    }
  }
  return result;
}

}  // namespace kavroa
