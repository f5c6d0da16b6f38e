// Completing a committed catalogue rewrite (see the header).
#include "reorg_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include "AppPrefix.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "fields.h"
#include "index_switch.h"
#include "job_hold.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"

namespace kavro_32 {

namespace {

constexpr int kDefaultDocumentTag = 955;
// The lock wait of the completion's timed operations.
constexpr int kCompletionWait = 5;

bool ReadText(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  text.clear();
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

// Marks every catalogue record that names a document as waiting for the
// extraction of its full text.
void MarkDocuments(TKavroSpace* space, int wait) {
  if (!space->app || !space->app->mainIni) return;
  const int tag = utils::TextUtil::Int32ParseExact(
      space->app->mainIni->Get("MAIN", "PDF_FileName_Tag", "").c_str(), kDefaultDocumentTag);
  const int highest = Kavromaxmfn(space) - 1;
  for (int mfn = 1; mfn <= highest; ++mfn) {
    const int read = KavroRecord(space, 0, mfn);
    if (read != kOk && read != kRecordLocked) continue;
    if (Kavronocc(space, 0, tag) > 0) KavroSetFullTextActualizedBitTime(space, mfn, false, wait);
  }
}

}  // namespace

bool AcquireReorgSwitchMutex(const TKavroSpace* space, utils::NamedMutexGuard& guard, int seconds) {
  return guard.AcquireForFile(app::AppPrefixText(), "KAVRO64_REORG", space->mstPath ? space->mstPath : "", seconds);
}

int PerformReorgSwitch(TKavroSpace* space, const std::string& prepared, int wait) {
  // Nothing is emptied that could not be restored.
  const auto restore = space->app ? space->app->services.restoreBackup : nullptr;
  if (!restore) return kFileError;
  // A lock word left by the rewrite that committed this switch (a rewrite
  // of this process holds it still, and keeps it through the switch).
  if (LockedAgainst(space) != kOk) KavroUnLockDBTime(space, wait);
  int rc = KavroDBEmptyTime(space, wait);
  if (rc != kOk) return rc;
  rc = restore(space, prepared.c_str());
  if (rc != kOk) return rc;
  if (space->isPlus && space->ftSpace) {
    rc = KavroDBEmptyTime(space->ftSpace, wait);
    MarkDocuments(space, wait);
  }
  return rc;
}

bool CompleteReorgSwitch(TKavroSpace* space) {
  if (!space || !space->mstPath || (space->app && space->app->clientMode)) return true;
  const std::string marker = std::string(space->mstPath) + kExtReorgCommit;
  if (!utils::PathUtil::IsFile(marker)) return true;
  utils::NamedMutexGuard guard;
  if (!AcquireReorgSwitchMutex(space, guard, kReorgSwitchWait)) return false;
  std::string prepared;
  if (!ReadText(marker, prepared)) return !utils::PathUtil::IsFile(marker);  // finished meanwhile
  if (!prepared.empty() && prepared.back() == '\n') prepared.pop_back();
  if (!utils::PathUtil::IsFile(prepared)) return false;
  if (PerformReorgSwitch(space, prepared, kCompletionWait) != kOk) return false;
  ::unlink(marker.c_str());
  SyncFolderOf(marker);
  ::unlink(prepared.c_str());
  return true;
}

}  // namespace kavro_32
