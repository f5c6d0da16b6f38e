// The record index update and the application of link-line files.
//
// The inverted file holds the terms of exactly one version of every record:
// the newest version whose leader lacks the not-actualised bit (ST_NOTACT).
// Writes mark the record not actualised (ST_NOTACT on the new version,
// XRF_NOTACT in its cross-reference entry). An update computes the terms of
// the current and of the indexed version and applies only the difference.
// The marks move to the new version only after the whole difference was
// applied; a failed change is undone first, so the record stays "not
// actualised" with the index still describing the indexed version, and a
// later update starts over cleanly.
#include "recif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "PathUtil.h"
#include "TextUtil.h"
#include "app.h"
#include "backup_file.h"
#include "backup_lists.h"
#include "backup_text.h"
#include "backup_words.h"
#include "kavro_01.h"
#include "kavro_32_field.h"
#include "kavro_32_lock.h"
#include "kavro_32_posting.h"
#include "kavro_32_mst.h"
#include "kavro_32_record.h"
#include "kavro_32_term.h"
#include "kavro_32_terminsert.h"
#include "kavro_codes.h"
#include "kavro_space.h"
#include "mst_format.h"

using kavro_01::Tcntmst;
using kavro_01::TDirEntry;
using kavro_01::TifpItemPosting;
using kavro_01::TIfpPostingList;
using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::Tlider;
using kavro_01::TShelf;
using kavro_01::TStringList;
using kavro_01::TXrfEntry;

namespace {

// Link lines held in memory at a time by the bulk posting update.
constexpr int kBatchTerms = 100000;
int g_batchTerms = kBatchTerms;  // changed only by the test seam
constexpr int kOpenReadWrite = backup::kModeReadWriteDenyWrite;  // 34
constexpr int kShelfSpare = 32000;
// A chain of versions longer than this is taken as damaged.
constexpr int kMaxVersionSteps = 1 << 24;

// ---- positioned I/O through the writing space's descriptors -----------------

bool ReadBytes(int fd, int64_t pos, void* buf, size_t n) {
  if (fd < 0 || backup::_llseek(fd, pos, 0) != pos) return false;
  return backup::_lread(fd, buf, n) == static_cast<ssize_t>(n);
}

bool WriteBytes(int fd, int64_t pos, const void* buf, size_t n) {
  if (fd < 0 || backup::_llseek(fd, pos, 0) != pos) return false;
  return backup::_lwrite(fd, buf, n) == static_cast<ssize_t>(n);
}

bool ReadLeader(int fd, int64_t pos, Tlider& leader) {
  if (!ReadBytes(fd, pos, &leader, sizeof leader)) return false;
  backup::ntoh_kavro_struct(&leader, backup::kStructLeader);
  return true;
}

bool WriteStatus(int fd, int64_t pos, int32_t status) {
  Tlider probe = {};
  probe.status = status;
  backup::hton_kavro_struct(&probe, backup::kStructLeader);
  return WriteBytes(fd, pos + kavro_01::kLeaderStatusOffset, &probe.status, sizeof probe.status);
}

int64_t BackPointer(const Tlider& l) {
  return backup::MakeInt64(static_cast<uint32_t>(l.mfbHigh), static_cast<uint32_t>(l.mfbLow));
}

// Descriptors of part `part` of the writing space's master file.
bool PartHandles(TKavroSpace* ws, int part, int& mst, int& xrf) {
  if (ws->mst == nullptr) return false;
  if (part == 0) {
    mst = ws->mst->mstHandle;
    xrf = ws->mst->xrfHandle;
  } else if (part >= 1 && part <= kavro_01::kMaxMstFragments) {
    mst = ws->mstParts[part - 1].mstHandle;
    xrf = ws->mstParts[part - 1].xrfHandle;
  } else {
    return false;
  }
  return mst >= 0 && xrf >= 0;
}

// What the update changes in the record's marks once the index is right:
// XRF_NOTACT of the entry and ST_NOTACT of the current version go, the
// version whose terms leave the index gets ST_NOTACT.
struct Marks {
  bool located = false;  // the indexed version was looked for
  int mstFd = -1;
  int xrfFd = -1;
  int local = 0;
  TXrfEntry entry = {};
  int64_t currentPos = 0;
  int32_t currentStatus = 0;
  bool hasOld = false;
  int64_t oldPos = 0;
  int32_t oldStatus = 0;
};

// Clears the not-actualised marks (disk and shelf), and marks the version
// that left the index. Failures here cannot be undone and are not fatal:
// the index is right, and a record left marked is only indexed again.
void ApplyMarks(TKavroSpace* space, int shelf, TKavroSpace* ws, const Marks& m) {
  if (!m.located) return;
  if (m.hasOld && (m.oldStatus & kavro_01::ST_NOTACT) == 0)
    WriteStatus(m.mstFd, m.oldPos, m.oldStatus | kavro_01::ST_NOTACT);
  if (m.currentStatus & kavro_01::ST_NOTACT)
    WriteStatus(m.mstFd, m.currentPos, m.currentStatus & ~kavro_01::ST_NOTACT);
  TXrfEntry entry = m.entry;
  if (entry.flags & kavro_01::XRF_NOTACT) {
    entry.flags &= ~kavro_01::XRF_NOTACT;
    TXrfEntry disk = entry;
    backup::hton_kavro_struct(&disk, backup::kStructXrfEntry);
    WriteBytes(m.xrfFd, static_cast<int64_t>(m.local - 1) * kavro_01::kXrfEntrySize, &disk, sizeof disk);
  }
  ws->lastXrf = entry;
  TShelf* s = kavro_32::mst::ShelfAt(space, shelf);
  if (s != nullptr) {
    s->leader()->status &= ~kavro_01::ST_NOTACT;
    s->xrfFlags = entry.flags;
  }
  space->lastXrf.flags &= ~kavro_01::XRF_NOTACT;
}

// Loads the version of the record whose terms are in the inverted file now
// into `oldShelf` of the space. 0 (oldDeleted tells whether that version is
// logically deleted); -201 when no version was indexed; -140, -141, -400,
// -605, -609, -100. Nothing is written: the marks to change are returned.
int CreateOldDump(TKavroSpace* space, int oldShelf, TKavroSpace* ws, int mfn, bool& oldDeleted, Marks& marks) {
  oldDeleted = false;
  const int next = kavro_32::Kavromaxmfn(ws);
  if (next < 0) return next;
  if (mfn <= 0 || mfn >= next) return kMfnOutOfRange;
  int part = 0;
  const int local = backup::KavroGetMfn(ws, mfn, part);
  int mstFd = -1;
  int xrfFd = -1;
  if (local <= 0 || !PartHandles(ws, part, mstFd, xrfFd)) return kFileError;

  Tcntmst cnt;
  if (!ReadBytes(mstFd, 0, &cnt, sizeof cnt)) return kFileError;
  backup::ntoh_kavro_struct(&cnt, backup::kStructControlRecord);
  if (local < 1 || local >= cnt.nextMfn) return kMfnOutOfRange;

  TXrfEntry entry;
  if (!ReadBytes(xrfFd, static_cast<int64_t>(local - 1) * kavro_01::kXrfEntrySize, &entry, sizeof entry))
    return kFileError;
  backup::ntoh_kavro_struct(&entry, backup::kStructXrfEntry);
  ws->lastXrf = entry;
  if (entry.flags & kavro_01::XRF_PHYSDELETED) return kRecordPhysDeleted;

  const int64_t currentPos = backup::New_XrfToMstOffSet(entry.pos);
  Tlider leader;
  if (currentPos < kavro_01::kFirstRecordPos || !ReadLeader(mstFd, currentPos, leader)) return kFileError;
  marks.located = true;
  marks.mstFd = mstFd;
  marks.xrfFd = xrfFd;
  marks.local = local;
  marks.entry = entry;
  marks.currentPos = currentPos;
  marks.currentStatus = leader.status;

  // Back along the chain to the newest version that is in the index.
  int64_t pos = currentPos;
  for (int steps = 0;; ++steps) {
    const int64_t back = BackPointer(leader);
    if (back == 0) return kNoOlderVersion;
    // Versions are appended, so a back pointer always points lower.
    if (back < kavro_01::kFirstRecordPos || back >= pos || steps > kMaxVersionSteps) return kRecordDamaged;
    pos = back;
    if (!ReadLeader(mstFd, pos, leader)) return kFileError;
    if ((leader.status & kavro_01::ST_NOTACT) == 0) break;
  }
  marks.hasOld = true;
  marks.oldPos = pos;
  marks.oldStatus = leader.status;
  if (leader.status & kavro_01::ST_DELETED) {
    oldDeleted = true;
    return kOk;
  }

  const int32_t mfrl = leader.mfrl < 0 ? -leader.mfrl : leader.mfrl;
  if (mfrl < kavro_01::kLeaderSize || leader.nvf < 0 ||
      leader.base != kavro_01::kLeaderSize + kavro_01::kDirEntrySize * leader.nvf || leader.base > mfrl)
    return kRecordDamaged;
  std::vector<char> image;
  try {
    image.resize(static_cast<size_t>(mfrl) + 1);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  if (!ReadBytes(mstFd, pos, image.data(), static_cast<size_t>(mfrl))) return kFileError;
  auto* lead = reinterpret_cast<Tlider*>(image.data());
  backup::ntoh_kavro_struct(lead, backup::kStructLeader);
  auto* dir = reinterpret_cast<TDirEntry*>(image.data() + kavro_01::kLeaderSize);
  const int32_t dataLen = mfrl - lead->base;
  for (int i = 0; i < lead->nvf; ++i) {
    backup::ntoh_kavro_struct(&dir[i], backup::kStructDirEntry);
    if (dir[i].pos < 0 || dir[i].len < 0 || dir[i].pos > dataLen - dir[i].len) return kRecordDamaged;
  }
  lead->mfn = mfn;
  lead->mfrl = mfrl;

  TShelf* sh = kavro_32::mst::ShelfAt(space, oldShelf);
  if (sh == nullptr) return kBadShelf;
  if (sh->capacity <= mfrl && !kavro_32::mst::ShelfGrow(*sh, mfrl + kShelfSpare)) return kNoMemory;
  std::memcpy(sh->record, image.data(), static_cast<size_t>(lead->base));
  std::memcpy(sh->fields, image.data() + lead->base, static_cast<size_t>(dataLen));
  sh->fields[dataLen] = '\0';
  sh->guid[0] = '\0';

  if (space->isPlus) {
    const char* guid = kavro_32::Kavrofield(space, oldShelf, 1, "");
    const size_t len = guid != nullptr ? std::strlen(guid) : 0;
    if (len > 0 && len <= static_cast<size_t>(kavro_01::kGuidLength)) std::memcpy(sh->guid, guid, len + 1);
    if (!kavro_32::KavroIsGuid(sh->guid)) {
      kavro_32::mst::ShelfSetEmpty(*sh, sh->leader()->version, sh->leader()->status);
      sh->guid[0] = '\0';
      return kBadGuid;
    }
    kavro_32::Kavrofldrep(space, oldShelf, 1, nullptr, 0);
  }
  return kOk;
}

// ---- applying postings with undo ----------------------------------------------

struct Change {
  std::string term;
  TifpItemPosting posting;
  bool inserted;
};

// Applies single posting changes to one space and undoes them all when one
// fails, so that the index is left as it was.
class ChangeSet {
 public:
  explicit ChangeSet(TKavroSpace* target) : target_(target) {}

  int Insert(const std::string& term, const TifpItemPosting& p) { return Apply(term, p, true); }
  int Delete(const std::string& term, const TifpItemPosting& p) { return Apply(term, p, false); }

  // Undoes every change made so far, newest first.
  void Undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (it->inserted)
        kavro_32::DeleteTerm(target_, it->term.c_str(), it->posting);
      else
        kavro_32::InsertTerm(target_, it->term.c_str(), it->posting);
    }
    done_.clear();
  }

 private:
  int Apply(const std::string& term, const TifpItemPosting& p, bool insert) {
    const int rc = insert ? kavro_32::InsertTerm(target_, term.c_str(), p) : kavro_32::DeleteTerm(target_, term.c_str(), p);
    if (rc != kOk) return rc;
    done_.push_back({term, p, insert});
    return kOk;
  }

  TKavroSpace* target_;
  std::vector<Change> done_;
};

// How many postings equal to p the term already has, counting at most
// `limit` of them. It reads the index itself: a host's term and posting
// hooks must never answer for the private writing space.
int PresentCount(TKavroSpace* ws, const char* term, const TifpItemPosting& p, int limit) {
  char buf[kavro_01::kInvTermBufSize] = {};
  std::snprintf(buf, sizeof buf, "%s", term);
  if (kavro_32::Kavrofind_base(ws, buf, false) != kOk || kavro_32::Kavronposts_base(ws, false) <= 0) return 0;
  std::snprintf(buf, sizeof buf, "%s", term);
  if (kavro_32::KavroFindPosting(ws, buf, p) != kOk) return 0;
  const uint32_t want[8] = {p.mfn, p.tag, p.occ, p.cnt, p.word5, p.word6, p.word7, p.word8};
  const int words = ws->isPlus ? 8 : 4;
  int n = 0;
  do {
    for (int w = 0; w < words; ++w)
      if (static_cast<uint32_t>(kavro_32::Kavroposting_base(ws, static_cast<short>(w + 1), false)) != want[w])
        return n;
  } while (++n < limit && kavro_32::Kavronxtpost_base(ws, false) == kOk);
  return n;
}

// Inserts the postings of a version whose terms the index is not supposed
// to hold. A posting already there (a record marked for re-indexing while
// its terms were in the index) is not stored twice.
int InsertAll(TKavroSpace* target, TStringList* terms, TIfpPostingList* postings, ChangeSet& changes) {
  std::vector<std::pair<std::string, TifpItemPosting>> items;
  items.reserve(static_cast<size_t>(terms->GetCount()));
  for (int i = 0; i < terms->GetCount(); ++i) items.emplace_back(terms->Get(i), postings->Get(terms->GetNumObject(i)));
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const int c = a.first.compare(b.first);
    return c != 0 ? c < 0 : backup::ComparePostings(a.second, b.second) < 0;
  });
  for (size_t i = 0; i < items.size();) {
    size_t j = i + 1;
    while (j < items.size() && items[j].first == items[i].first &&
           backup::ComparePostings(items[j].second, items[i].second) == 0)
      ++j;
    const int wanted = static_cast<int>(j - i);
    for (int k = PresentCount(target, items[i].first.c_str(), items[i].second, wanted); k < wanted; ++k) {
      const int rc = changes.Insert(items[i].first, items[i].second);
      if (rc != kOk) return rc;
    }
    i = j;
  }
  return kOk;
}

int DeleteAll(TStringList* terms, TIfpPostingList* postings, ChangeSet& changes) {
  for (int i = 0; i < terms->GetCount(); ++i) {
    const int rc = changes.Delete(terms->Get(i), postings->Get(terms->GetNumObject(i)));
    if (rc != kOk) return rc;
  }
  return kOk;
}

int ApplyDifference(ChangeSet& changes, TStringList* newTerms, TStringList* oldTerms, TIfpPostingList* postings) {
  newTerms->Append(oldTerms);
  const int n = newTerms->GetCount();
  if (n == 0) return kOk;
  newTerms->Sort_with_Postings(postings);
  int i = 0;
  while (i < n) {
    const char* term = newTerms->Get(i);
    const TifpItemPosting p = postings->Get(newTerms->GetNumObject(i));
    int count = 0;
    int j = i;
    for (; j < n; ++j) {
      const char* t = newTerms->Get(j);
      if (backup::keycmpUtf8(term, t, static_cast<int>(std::strlen(term)), static_cast<int>(std::strlen(t))) != 0)
        break;
      const int idx = newTerms->GetNumObject(j);
      if (backup::ComparePostings(p, postings->Get(idx)) != 0) break;
      count += postings->GetObject(idx) == 0 ? 1 : -1;
    }
    for (; count > 0; --count) {
      const int rc = changes.Insert(term, p);
      if (rc != kOk) return rc;
    }
    for (; count < 0; ++count) {
      const int rc = changes.Delete(term, p);
      if (rc != kOk) return rc;
    }
    i = j;
  }
  return kOk;
}

// ---- the field-selection table of an update -------------------------------------

bool DependencyMode(const TKavroSpace* space) {
  return space->ifsFieldTags != nullptr && space->ifsFieldTags->GetCount() > 0 && space->ifsLists != nullptr &&
         space->ifsLines != nullptr && space->ifsMethods != nullptr;
}

void RestoreFullFst(TKavroSpace* space) {
  if (!DependencyMode(space) || space->fstLines == nullptr || space->fstMethods == nullptr) return;
  space->fstLines->Assign(space->ifsLines);
  space->fstMethods->Assign(space->ifsMethods);
}

// Releases the work area when the update ends, whatever path it takes.
struct WorkArea {
  recif::RecIfContext ctx;
  ~WorkArea() { recif::IfUpdateFreeMem_new(&ctx); }
};

int Update(TKavroSpace* space, int s, int mfn) {
  const bool dependency = DependencyMode(space);
  const int shelves = space->shelfCount;
  if (s < 0 || s >= (dependency ? shelves - 2 : shelves)) return kBadShelf;

  WorkArea area;
  recif::RecIfContext& ctx = area.ctx;
  TKavroSpace* ws = KavroInitExclusive_new(&ctx, space);
  if (ws == nullptr) return kNoExclusiveSpace;

  const int lock = kavro_32::KavroIsDBLocked(space);
  space->dbLockResult = lock;
  if (lock != kOk && lock != kNoExclusiveSpace) return lock;

  const int read = kavro_32::KavroRecord(space, s, mfn);
  if (read != kOk && read != kRecordDeleted) return kRecordPhysDeleted;
  if (kavro_32::KavroIsActualized(space, s) != 0) return kOk;

  const int oldShelf = dependency ? s + 2 : (s + 1 < shelves ? s + 1 : s);
  bool oldDeleted = false;
  Marks marks;
  int rc = kOk;

  if (read == kOk) {
    if (dependency) {
      if (space->app != nullptr && space->app->xpftEnabled) space->xpftFst.reset();
      rc = CreateOldDump(space, oldShelf, ws, mfn, oldDeleted, marks);
      if (rc == kOk && !oldDeleted)
        SpecialFSTModify_NEW(space, s, oldShelf);
      else
        RestoreFullFst(space);
      recif::MyKavroRecTerm(&ctx, space, s, ctx.newTerms, ctx.ftNewTerms, ctx.postings, ctx.ftPostings, false,
                            nullptr);
    } else {
      recif::MyKavroRecTerm(&ctx, space, s, ctx.newTerms, ctx.ftNewTerms, ctx.postings, ctx.ftPostings, false,
                            nullptr);
      rc = CreateOldDump(space, oldShelf, ws, mfn, oldDeleted, marks);
    }
    if (rc != kOk && rc != kNoOlderVersion) {
      RestoreFullFst(space);
      return rc;
    }

    ChangeSet changes(ws);
    TKavroSpace* ft = space->isPlus ? ws->ftSpace : nullptr;
    ChangeSet ftChanges(ft);
    if (rc == kNoOlderVersion || oldDeleted) {
      rc = InsertAll(ws, ctx.newTerms, ctx.postings, changes);
      if (rc == kOk && ft != nullptr) rc = InsertAll(ft, ctx.ftNewTerms, ctx.ftPostings, ftChanges);
    } else {
      recif::MyKavroRecTerm(&ctx, space, oldShelf, ctx.oldTerms, ctx.ftOldTerms, ctx.postings, ctx.ftPostings,
                            true, nullptr);
      rc = ApplyDifference(changes, ctx.newTerms, ctx.oldTerms, ctx.postings);
      if (rc == kOk && ft != nullptr) rc = ApplyDifference(ftChanges, ctx.ftNewTerms, ctx.ftOldTerms, ctx.ftPostings);
    }
    RestoreFullFst(space);
    if (rc != kOk) {
      ftChanges.Undo();
      changes.Undo();
      return rc;
    }
    ApplyMarks(space, s, ws, marks);
    return kOk;
  }

  // The current version is logically deleted: its indexed version's terms go.
  if (dependency) {
    if (space->app != nullptr && space->app->xpftEnabled) space->xpftFst.reset();
    RestoreFullFst(space);
  }
  rc = CreateOldDump(space, oldShelf, ws, mfn, oldDeleted, marks);
  if (rc == kNoOlderVersion || (rc == kOk && oldDeleted)) {
    ApplyMarks(space, s, ws, marks);
    return kOk;
  }
  if (rc != kOk) return rc;
  recif::MyKavroRecTerm(&ctx, space, oldShelf, ctx.oldTerms, ctx.ftOldTerms, ctx.postings, ctx.ftPostings, true,
                        nullptr);
  ChangeSet changes(ws);
  rc = DeleteAll(ctx.oldTerms, ctx.postings, changes);
  TKavroSpace* ft = space->isPlus ? ws->ftSpace : nullptr;
  ChangeSet ftChanges(ft);
  if (rc == kOk && ft != nullptr) rc = DeleteAll(ctx.ftOldTerms, ctx.ftPostings, ftChanges);
  if (rc != kOk) {
    ftChanges.Undo();
    changes.Undo();
    return rc;
  }
  ApplyMarks(space, s, ws, marks);
  return kOk;
}

// ---- link-line files ----------------------------------------------------------------

struct Pending {
  std::string term;
  TifpItemPosting posting;
  std::streamoff lineStart;  // where the line begins in the file
};

// Parses one link line; false when it yields no posting.
bool ParseLinkLine(const std::string& line, int numbers, std::string& term, TifpItemPosting& posting) {
  uint32_t words[8] = {};
  size_t start = 0;
  for (int i = 0; i < numbers; ++i) {
    const size_t blank = line.find(' ', start);
    if (blank == std::string::npos) return false;
    words[i] = static_cast<uint32_t>(utils::TextUtil::Int32ParseExact(line.substr(start, blank - start).c_str(), 0));
    start = blank + 1;
  }
  term = line.substr(start);
  if (term.empty()) return false;
  backup::CutTerm(term);
  if (term.empty()) return false;
  posting = TifpItemPosting{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  return true;
}

// Replaces the file by its part from `offset` on (the lines not applied).
void KeepRest(const char* path, std::streamoff offset) {
  const std::string tmp = std::string(path) + ".rest";
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!in || !out) return;
    in.seekg(offset);
    out << in.rdbuf();
    out.flush();
    if (!out) {
      out.close();
      utils::PathUtil::FileDelete(tmp);
      return;
    }
  }
  if (std::rename(tmp.c_str(), path) != 0) utils::PathUtil::FileDelete(tmp);
}

}  // namespace

namespace recif {

bool IfUpdateGetMem_new(RecIfContext* ctx, app::KavroAppContext* app) {
  if (ctx == nullptr) return false;
  try {
    ctx->writeSpace = kavro_32::Kavroinit(app);
    if (ctx->writeSpace == nullptr) throw std::bad_alloc();
    ctx->newTerms = new TStringList();
    ctx->oldTerms = new TStringList();
    ctx->ftNewTerms = new TStringList();
    ctx->ftOldTerms = new TStringList();
    ctx->ftPostings = new TIfpPostingList();
    ctx->postings = new TIfpPostingList();
    ctx->lines = new TStringList();
    ctx->words = new TStringList();
  } catch (const std::bad_alloc&) {
    IfUpdateFreeMem_new(ctx);
    return false;
  }
  return true;
}

void IfUpdateFreeMem_new(RecIfContext* ctx) {
  if (ctx == nullptr) return;
  kavro_32::Kavroclose(ctx->writeSpace);
  delete ctx->newTerms;
  delete ctx->oldTerms;
  delete ctx->ftNewTerms;
  delete ctx->ftOldTerms;
  delete ctx->ftPostings;
  delete ctx->postings;
  delete ctx->lines;
  delete ctx->words;
  *ctx = RecIfContext();
}

int KavroRecIfUpdate0(TKavroSpace* space, int shelf, int mfn) {
  if (space == nullptr) return kNotOpen;
  try {
    return Update(space, shelf, mfn);
  } catch (const std::bad_alloc&) {
    RestoreFullFst(space);
    return kNoMemory;
  }
}

int KavroRecIfUpdateFullText(TKavroSpace* space, const char* path, bool del) {
  if (space == nullptr || path == nullptr) return kNotOpen;
  try {
    WorkArea area;
    TKavroSpace* ws = KavroInitExclusive_new(&area.ctx, space);
    if (ws == nullptr) return kNoExclusiveSpace;
    const int lock = kavro_32::KavroIsDBLocked(space);
    space->dbLockResult = lock;
    if (lock != kOk && lock != kNoExclusiveSpace) return lock;

    const int numbers = space->isPlus ? 8 : 4;
    std::vector<Pending> batch;
    batch.reserve(1024);
    // Applies the batch in file order; on a failure the file is cut to the
    // lines from the failing one on and the failure is returned.
    auto apply = [&]() -> int {
      for (const Pending& p : batch) {
        const int rc = del ? kavro_32::DeleteTerm(ws, p.term.c_str(), p.posting)
                           : kavro_32::InsertTerm(ws, p.term.c_str(), p.posting);
        if (rc != kOk) {
          KeepRest(path, p.lineStart);
          return rc;
        }
      }
      batch.clear();
      return kOk;
    };

    {
      std::ifstream in(path, std::ios::binary);
      std::string line;
      // Line offsets are counted rather than asked of the stream, which
      // would cost a system call per line.
      std::streamoff next = 0;
      while (std::getline(in, line)) {
        const std::streamoff start = next;
        next += static_cast<std::streamoff>(line.size()) + 1;  // and the LF
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.find(' ') == std::string::npos) continue;
        Pending p;
        if (!ParseLinkLine(line, numbers, p.term, p.posting)) continue;
        p.lineStart = start;
        batch.push_back(std::move(p));
        if (static_cast<int>(batch.size()) >= g_batchTerms) {
          const int rc = apply();
          if (rc != kOk) return rc;
        }
      }
    }
    const int rc = apply();
    if (rc != kOk) return rc;
    utils::PathUtil::FileDelete(path);
    return kOk;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void SetLinkBatchForTesting(int lines) { g_batchTerms = lines > 0 ? lines : kBatchTerms; }

void InstallIndexServices(app::KavroAppContext* ctx) {
  app::KavroServices services = app::GetServices();
  services.recIfUpdate0 = &KavroRecIfUpdate0;
  services.recIfUpdateFullText = &KavroRecIfUpdateFullText;
  app::SetServices(services);
  if (ctx != nullptr) {
    ctx->services.recIfUpdate0 = &KavroRecIfUpdate0;
    ctx->services.recIfUpdateFullText = &KavroRecIfUpdateFullText;
  }
}

}  // namespace recif

TKavroSpace* KavroInitExclusive_new(recif::RecIfContext* ctx, TKavroSpace* space) {
  if (ctx == nullptr || space == nullptr || space->mstPath == nullptr || space->trmPath == nullptr) return nullptr;
  if (!recif::IfUpdateGetMem_new(ctx, space->app)) return nullptr;
  TKavroSpace* ws = ctx->writeSpace;
  if (kavro_32::Kavroinitmst_mode(ws, space->mstPath, 1, kOpenReadWrite) != kOk ||
      kavro_32::Kavroinitterm_write(ws, space->trmPath) != kOk) {
    recif::IfUpdateFreeMem_new(ctx);
    return nullptr;
  }
  return ws;
}

int Insert_and_Delete_Terms(TKavroSpace* target, TStringList* newTerms, TStringList* oldTerms,
                            TIfpPostingList* postings) {
  if (target == nullptr || newTerms == nullptr || oldTerms == nullptr || postings == nullptr) return kNotOpen;
  try {
    ChangeSet changes(target);
    const int rc = ApplyDifference(changes, newTerms, oldTerms, postings);
    if (rc != kOk) changes.Undo();
    return rc;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void SpecialFSTModify_NEW(TKavroSpace* space, int newShelf, int oldShelf) {
  if (space == nullptr || !DependencyMode(space) || space->fstLines == nullptr || space->fstMethods == nullptr)
    return;
  // Values per tag, in occurrence order, of both records.
  auto collect = [&](int shelf, std::vector<std::pair<int, std::string>>& out) {
    const int n = kavro_32::Kavronfields(space, shelf);
    for (int f = 1; f <= n; ++f) {
      int tag = 0;
      int len = 0;
      const char* v = kavro_32::Kavrofield(space, shelf, f, tag, len);
      out.emplace_back(tag, std::string(v != nullptr ? v : "", v != nullptr ? static_cast<size_t>(len) : 0));
    }
  };
  std::vector<std::pair<int, std::string>> fresh, old;
  collect(newShelf, fresh);
  collect(oldShelf, old);
  auto occurrence = [](const std::vector<std::pair<int, std::string>>& fields, int tag, int k) -> const std::string* {
    for (const auto& f : fields)
      if (f.first == tag && --k == 0) return &f.second;
    return nullptr;
  };

  std::vector<int> changed;
  std::map<int, int> counted;  // occurrences per tag in the new record
  auto isChanged = [&](int tag) { return std::find(changed.begin(), changed.end(), tag) != changed.end(); };
  for (const auto& f : fresh) {
    if (isChanged(f.first)) continue;
    const int k = ++counted[f.first];
    const std::string* before = occurrence(old, f.first, k);
    if (before == nullptr || before->empty() || *before != f.second) changed.push_back(f.first);
  }
  std::map<int, int> seen;  // occurrences per tag in the old record so far
  for (const auto& f : old) {
    const int k = ++seen[f.first];
    if (isChanged(f.first)) continue;
    const auto it = counted.find(f.first);
    if (it == counted.end() || (!f.second.empty() && k > it->second)) changed.push_back(f.first);
  }

  std::vector<int> lines;
  for (int tag : changed) {
    const int at = space->ifsFieldTags->IndexOf(tag);
    if (at < 0) continue;
    const auto* group = static_cast<const TIntList*>(space->ifsLists->Get(at));
    if (group == nullptr) continue;
    for (int i = 0; i < group->GetCount(); ++i)
      if (std::find(lines.begin(), lines.end(), group->Get(i)) == lines.end()) lines.push_back(group->Get(i));
  }
  space->fstLines->Clear();
  space->fstMethods->Clear();
  for (int line : lines) {
    space->fstLines->AddObject(space->ifsLines->Get(line), space->ifsLines->GetNumObject(line));
    space->fstMethods->Add(space->ifsMethods->Get(line));
  }
}
