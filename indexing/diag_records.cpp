// Record diagnostics: every record of a range is loaded and its leader,
// directory and (on request) the UTF-8 of its values are checked; what can
// be corrected is corrected, and bad records are reported, exported or
// deleted.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FdIO.h"
#include "TextUtil.h"
#include "app_context.h"
#include "file_layer.h"
#include "fields.h"
#include "locks.h"
#include "master_file.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "block_reader.h"
#include "maint_runs.h"
#include "mst_format.h"

namespace kavroa {

namespace {

using kavro_01::TDirEntry;
using kavro_01::Tlider;
using kavro_01::TShelf;

constexpr int kSaveWait = 5;
constexpr const char* kLeaderError = "Error in lider. ";
constexpr const char* kEntryError = "Error in entry. ";
constexpr const char* kCorrected = "Error in lider is corrected. ";
constexpr const char* kEncodingError = "Error in encoding. ";
constexpr const char* kCharsCorrected = "Unavailable char is corrected. ";

// An output file made (emptied) at its first line. A file that cannot be
// made, or does not take a line, is noted in `failure` (the first one only).
class LazyFile {
 public:
  LazyFile(const std::string& path, ReportFailure& failure) : path_(path), failure_(failure) {}
  ~LazyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool on() const { return !path_.empty(); }
  void Write(const std::string& text) {
    if (path_.empty()) return;
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0 && utils::WriteFully(fd_, text.data(), text.size())) return;
    if (failure_.error == 0) failure_ = {path_, errno != 0 ? errno : EIO};
  }

 private:
  std::string path_;
  ReportFailure& failure_;
  int fd_ = -1;
};

bool EntryInBounds(const TDirEntry& e, int capacity) {
  return e.tag >= 1 && e.pos >= 0 && e.len >= 1 && e.pos <= capacity && e.pos <= capacity - e.len;
}

// Records read straight from the files through large blocks, for the
// common case of a record the checks find nothing in. Only such a record
// (or a deleted one, which the checks skip) is answered here; any other
// goes through the engine and the checks as before.
class SoundRecords {
 public:
  SoundRecords(TKavroSpace* space, const KavroDiagContext& dc) : space_(space), dc_(dc) {}

  // True when the record at mfn needs no check: deleted, or sound by every
  // check asked for.
  bool Skip(int mfn) {
    if (dc_.recordsGood) return false;  // sound records are written out
    int part = 0;
    const int local = backup::KavroGetMfn(space_, mfn, part);
    const kavro_32::mstfile::PartRef ref = kavro_32::mstfile::PartOf(space_, part);
    if (ref.mstHandle < 0 || ref.xrfHandle < 0 || ref.cnt == nullptr || part < 0 || part >= kMaxParts ||
        local < 1 || local >= ref.cnt->nextMfn)
      return false;
    if (readers_.size() <= static_cast<size_t>(part)) readers_.resize(static_cast<size_t>(part) + 1);
    Readers& r = readers_[static_cast<size_t>(part)];
    if (!r.mst) {
      r.mst = std::make_unique<BlockReader>(ref.mstHandle);
      r.xrf = std::make_unique<BlockReader>(ref.xrfHandle, 1u << 20);
      r.size = backup::FileSize(ref.mstHandle);
    }
    kavro_01::TXrfEntry e;
    if (!r.xrf->Read(static_cast<int64_t>(local - 1) * kavro_01::kXrfEntrySize, &e, sizeof e)) return false;
    backup::ntoh_kavro_struct(&e, backup::kStructXrfEntry);
    if (e.flags & (kavro_01::XRF_PHYSDELETED | kavro_01::XRF_DELETED)) return true;
    const int64_t pos = kavro_32::mstfile::XrfPos(e);
    Tlider l;
    if (pos < kavro_01::kFirstRecordPos || !r.mst->Read(pos, &l, sizeof l)) return false;
    backup::ntoh_kavro_struct(&l, backup::kStructLeader);
    // What the engine reads without complaint and the leader check accepts.
    if (l.mfn != local || l.mfrl < 33 || l.nvf < 1 || l.version < 1 ||
        l.nvf > (INT32_MAX - kavro_01::kLeaderSize) / kavro_01::kDirEntrySize ||
        l.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * l.nvf || l.mfrl < l.base)
      return false;
    // A damaged length never sizes the buffer: a record that reaches past
    // the file's end as it was at the start (or was written since) goes to
    // the engine, which names it unreadable when it does not fit the file.
    if (l.mfrl > r.size - pos) return false;
    record_.resize(static_cast<size_t>(l.mfrl));
    if (!r.mst->Read(pos, record_.data(), record_.size())) return false;
    dir_.assign(reinterpret_cast<const TDirEntry*>(record_.data() + kavro_01::kLeaderSize),
                reinterpret_cast<const TDirEntry*>(record_.data() + kavro_01::kLeaderSize) + l.nvf);
    for (TDirEntry& d : dir_) backup::ntoh_kavro_struct(&d, backup::kStructDirEntry);
    if (!kavro_32::KavroDirectorySound(dir_.data(), l.nvf, l.mfrl - l.base)) return false;
    for (const TDirEntry& d : dir_) {
      if (d.len < 1) return false;
      if (!dc_.checkCoding) continue;
      const char* value = record_.data() + l.base + d.pos;
      if (!utils::TextUtil::CheckUTF8(value, d.len)) return false;
      if (dc_.charRep)
        for (int i = 0; i < d.len; ++i)
          if (static_cast<unsigned char>(value[i]) < 32) return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxParts = 32;
  struct Readers {
    std::unique_ptr<BlockReader> mst;
    std::unique_ptr<BlockReader> xrf;
    int64_t size = 0;  // of the master file when the check began
  };
  TKavroSpace* space_;
  const KavroDiagContext dc_;
  std::vector<Readers> readers_;
  std::vector<char> record_;
  std::vector<TDirEntry> dir_;
};

std::string Save(TKavroSpace* space) {
  int updated = 0;
  int indexed = 0;
  kavro_32::KavroRecUpdateTime(space, 0, false, false, kSaveWait, updated, indexed);
  return updated == kOk ? std::string() : std::to_string(updated);
}

}  // namespace

bool DiagCheckShelf(TShelf& shelf, std::string& messages) {
  Tlider* l = shelf.leader();
  const int capacity = shelf.capacity;
  bool bad = false;
  const bool leaderSound = l->mfn >= 1 && l->mfrl >= 33 && l->base >= 44 && l->nvf >= 1 &&
                           static_cast<int64_t>(kavro_01::kLeaderSize) + 12LL * l->nvf <= capacity &&
                           l->version >= 1;
  if (!leaderSound) {
    messages += kLeaderError;
    bad = true;
  }
  int64_t expectedLength = kavro_01::kLeaderSize;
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
      expectedPos = e.pos + e.len;
    }
  }
  if (l->nvf < 1) {
    if (l->mfrl != kavro_01::kLeaderSize) {
      l->mfrl = kavro_01::kLeaderSize;
      messages += kCorrected;
    }
  } else if (l->mfrl != expectedLength && !(expectedLength % 2 == 1 && l->mfrl == expectedLength + 1)) {
    l->mfrl = static_cast<int32_t>(expectedLength + (expectedLength % 2));
    messages += kCorrected;
    bad = true;
  }
  return bad;
}

bool KavroDiagRecords(TKavroSpace* space, KavroDiagContext dc, const std::string& protocolPath,
                      const std::string& recordsPath, const std::string& badRecordsPath, ReportFailure* failure) {
  if (dc.mfnFrom > dc.mfnTo) return true;
  if (space == nullptr || space->mst == nullptr) return false;
  ReportFailure failed;
  LazyFile protocol(protocolPath, failed);
  LazyFile records(recordsPath, failed);
  LazyFile badRecords(badRecordsPath, failed);
  bool result = true;
  std::string lines;
  std::string messages;
  SoundRecords sound(space, dc);
  for (int mfn = dc.mfnFrom; mfn <= dc.mfnTo && failed.error == 0; ++mfn) {
    if (app::CheckStopProcess(space->app)) break;
    if (sound.Skip(mfn)) continue;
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
      continue;
    }
    if (rc != kOk) continue;  // deleted records are not tested again

    TShelf* shelf = kavro_32::KavroShelf(space, 0);
    bool bad = DiagCheckShelf(*shelf, messages);
    bool charsReplaced = false;
    if (dc.checkCoding || (dc.recordsGood && records.on())) {
      const int nvf = shelf->leader()->nvf;
      for (int n = 1; n <= nvf; ++n) {
        const TDirEntry e = shelf->dir()[n - 1];
        if (kavro_01::kLeaderSize + 12LL * n > shelf->capacity || !EntryInBounds(e, shelf->capacity)) continue;
        std::string value(shelf->fields + e.pos, static_cast<size_t>(e.len));
        if (dc.checkCoding && !utils::TextUtil::CheckUTF8(value.data(), static_cast<int>(value.size()))) {
          messages += kEncodingError;
          bad = true;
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
            if (!charsReplaced) messages += kCharsCorrected;
            charsReplaced = true;
            bad = true;
          }
        }
        if (!value.empty()) lines += "#" + std::to_string(e.tag) + ": " + value + "\r\n";
      }
    }
    if (dc.checkCoding && charsReplaced) {
      const std::string saved = Save(space);
      if (!saved.empty()) protocol.Write(head + ": save failed " + saved + "\r\n");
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
    // A record is deleted only when its report is written.
    if (dc.recordsDel && failed.error == 0) {
      kavro_32::Kavrorecdel(space, 0);
      const std::string saved = Save(space);
      protocol.Write(head + (saved.empty() ? ": deleted." : ": deletion failed " + saved) + "\r\n");
    }
  }
  if (failed.error != 0) {
    if (failure != nullptr) *failure = failed;
    return false;
  }
  return result;
}

}  // namespace kavroa
