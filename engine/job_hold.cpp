// A job's hold of a database: its lock word and the claim that names it
// (see the header).
#include "job_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app_context.h"
#include "held_file.h"
#include "locks.h"
#include "marker_text.h"
#include "master_file.h"
#include "master_io.h"
#include "result_codes.h"

using kavro_01::Tcntmst;
using kavro_01::TKavroSpace;

namespace kavro_32 {

namespace {

constexpr const char* kMagic = "KAVRO64-JOB 1";
// A hold gives its words back whatever the job's own wait: a writer keeps
// the mutex only for its write, and a word that stays set shuts every writer
// out until somebody clears it.
constexpr int kReleaseWait = 300;

std::string ClaimPath(const TKavroSpace* space) {
  return space && space->mstPath ? std::string(space->mstPath) + kExtJobClaim : std::string();
}

// A database's master file as a hold knows it: the folder that holds it
// (device and inode) and its name there. A space reached by any path to
// the database finds its hold; files replaced in the folder (a restore's
// switch) stay the database the hold has.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
};

// The databases this process holds. A process has no threads of its own
// here; a forked worker inherits the list with the claims' descriptors,
// and counts as the job.
std::vector<Identity>& Held() {
  static std::vector<Identity> held;
  return held;
}

bool IdentityOf(const TKavroSpace* space, Identity& id) {
  if (space == nullptr || space->mstPath == nullptr) return false;
  const std::string path = space->mstPath;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino, slash == std::string::npos ? path : path.substr(slash + 1)};
  return true;
}

void Forget(const Identity& id) {
  std::vector<Identity>& held = Held();
  for (auto it = held.begin(); it != held.end(); ++it)
    if (*it == id) {
      held.erase(it);
      return;
    }
}

struct Claim {
  std::string what, the, detail;
};

std::string ClaimText(JobKind kind, const std::string& detail) {
  const std::string body = std::string(kMagic) + "\nK " + std::string(kind.what) + "\nT " + std::string(kind.the) +
                           "\nD " + detail + "\n";
  return body + MarkerEndLine(body);
}

bool DecodeClaim(const std::string& text, Claim& claim) {
  std::string body;
  if (!MarkerBody(text, body)) return false;
  const std::string head = std::string(kMagic) + "\n";
  if (body.compare(0, head.size(), head) != 0) return false;
  std::string* fields[] = {&claim.what, &claim.the, &claim.detail};
  const char keys[] = {'K', 'T', 'D'};
  size_t at = head.size();
  for (int i = 0; i < 3; ++i) {
    const size_t eol = body.find('\n', at);
    if (eol == std::string::npos || eol < at + 2 || body[at] != keys[i] || body[at + 1] != ' ') return false;
    *fields[i] = body.substr(at + 2, eol - at - 2);
    at = eol + 1;
  }
  return at == body.size();
}

// The claim at the space's path when its job is at work: true with what it
// names. `dead` tells whether a claim of ours lies there that no job holds.
bool LiveClaim(const TKavroSpace* space, Claim& claim, bool* dead = nullptr) {
  if (dead) *dead = false;
  const std::string path = ClaimPath(space);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ours = DecodeClaim(held::ReadSmall(fd), claim);
  const bool busy = held::HeldByOther(fd);
  ::close(fd);
  if (ours && !busy && dead) *dead = true;
  return ours && busy;
}

}  // namespace

struct JobHold::Taken {
  TKavroSpace* space = nullptr;
  // The catalogue whose companion `space` was when it was taken: a step of
  // the job that opens the catalogue's master file anew (a restore) opens
  // its companion anew too, and the word is given back through the
  // companion the catalogue has then.
  TKavroSpace* catalogue = nullptr;
  bool joined = false;  // another hold of this process has it
  int fd = -1;          // holds the claim
  std::string claim;
  Identity id;
};

JobHold::JobHold(JobKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)), pid_(::getpid()) {
  if (detail_.empty()) detail_ = "process " + std::to_string(::getpid());
}

JobHold::~JobHold() { Release(); }

int JobHold::Take(TKavroSpace* space, int wait) { return TakeAll({space}, wait, false); }

int JobHold::Take(TKavroSpace* catalogue, TKavroSpace* companion, int wait) {
  std::vector<TKavroSpace*> spaces{catalogue};
  if (companion != nullptr) spaces.push_back(companion);
  return TakeAll(spaces, wait, false);
}

int JobHold::Adopt(TKavroSpace* space, int wait) { return TakeAll({space}, wait, true); }

int JobHold::TakeAll(const std::vector<TKavroSpace*>& spaces, int wait, bool adopt) {
  const auto catalogueOf = [&](const TKavroSpace* space) -> TKavroSpace* {
    for (TKavroSpace* other : spaces)
      if (other != nullptr && other != space && other->ftSpace == space) return other;
    return nullptr;
  };
  std::vector<TKavroSpace*> toTake;
  std::vector<Taken> joined;
  for (TKavroSpace* space : spaces) {
    if (space == nullptr || space->mst == nullptr || space->mstPath == nullptr || app::IsClientSpace(space))
      return kNotOpen;
    if (HeldByThisProcess(space)) {
      Taken t;
      t.space = space;
      t.joined = true;
      joined.push_back(t);
    } else {
      toTake.push_back(space);
    }
  }
  std::vector<Taken> made;
  // Undoes what this call made, inside the hold of the mutex.
  auto undo = [&] {
    for (Taken& t : made) {
      WriteLockWord(t.space, false);
      Let(t);
    }
    made.clear();
  };
  auto takeIn = [&](const std::vector<TKavroSpace*>& group) {
    return RunUnderDbMutex(group.front(), wait, false, [&] {
      for (TKavroSpace* space : group) {
        Tcntmst main;
        if (!mstfile::ReadControl(space->mst->mstHandle, main)) return kFileError;
        if (main.dbLock > 0) {
          // Adopted: a word a stage of this run kept, never one of a job at
          // work elsewhere.
          Claim claim;
          if (!adopt || LiveClaim(space, claim)) return kDbLocked;
        }
      }
      const std::string text = ClaimText(kind_, detail_);
      for (TKavroSpace* space : group) {
        Taken t;
        t.space = space;
        t.catalogue = catalogueOf(space);
        t.claim = ClaimPath(space);
        if (!IdentityOf(space, t.id)) {
          undo();
          return kFileError;
        }
        // The claim keeps other processes' unlocks out while the job lives;
        // where it cannot be written (a full disk) the word alone holds the
        // database, as a task's lock does, and the job goes on.
        t.fd = held::WriteHeld(t.claim, text, false);
        Held().push_back(t.id);
        made.push_back(t);
        const int rc = WriteLockWord(space, true);
        if (rc != kOk) {
          undo();
          return rc;
        }
      }
      return kOk;
    });
  };
  int rc = kOk;
  if (!toTake.empty()) {
    // A catalogue and its companion share one mutex: their words are taken
    // in one hold of it; spaces of other databases each in a hold of their
    // own, the earlier given back when a later one is refused.
    std::vector<std::vector<TKavroSpace*>> groups;
    for (TKavroSpace* space : toTake) {
      bool placed = false;
      for (auto& group : groups)
        if (DbMutexName(group.front()) == DbMutexName(space)) {
          group.push_back(space);
          placed = true;
          break;
        }
      if (!placed) groups.push_back({space});
    }
    std::vector<Taken> all;
    for (const auto& group : groups) {
      made.clear();
      rc = takeIn(group);
      if (rc != kOk) break;
      all.insert(all.end(), made.begin(), made.end());
    }
    made.clear();
    if (rc != kOk) {
      for (Taken& t : all) {
        (void)RunUnderDbMutex(t.space, kReleaseWait, false, [&] { return WriteLockWord(t.space, false); });
        Let(t);
      }
      return rc;
    }
    taken_.insert(taken_.end(), all.begin(), all.end());
  }
  taken_.insert(taken_.end(), joined.begin(), joined.end());
  return kOk;
}

void JobHold::Let(Taken& t) {
  Forget(t.id);
  if (t.fd >= 0) {
    ::unlink(t.claim.c_str());
    ::close(t.fd);
    t.fd = -1;
  }
}

void JobHold::Let(bool clear) {
  // A worker forked from the holder leaves the hold to it.
  if (pid_ != ::getpid()) {
    taken_.clear();
    return;
  }
  for (Taken& t : taken_) {
    if (t.joined) continue;
    // Without a companion now (its opening failed) the word stays set, a
    // word left set that an unlock clears once the claim is gone.
    if (t.catalogue != nullptr) t.space = t.catalogue->ftSpace;
    if (clear && t.space != nullptr && t.space->mst != nullptr) {
      // The word and the claim go together in one hold of the mutex: an
      // unlock inside it never finds the one without the other.
      (void)RunUnderDbMutex(t.space, kReleaseWait, false, [&] {
        const int rc = WriteLockWord(t.space, false);
        Let(t);
        return rc;
      });
    }
    Let(t);
  }
  taken_.clear();
}

void JobHold::Release() { Let(true); }

void JobHold::Keep() { Let(false); }

bool HeldByThisProcess(TKavroSpace* space) {
  if (Held().empty()) return false;
  Identity id;
  if (!IdentityOf(space, id)) return false;
  for (const Identity& held : Held())
    if (held == id) return true;
  return false;
}

std::string JobAtWork(TKavroSpace* space) {
  Claim claim;
  if (!LiveClaim(space, claim)) return {};
  return "The lock word of " + std::string(space->mstPath) + " is held by " + claim.what + " at work (" +
         claim.detail + "): it is cleared when " + claim.the + " ends";
}

void RemoveDeadClaim(TKavroSpace* space) {
  Claim claim;
  bool dead = false;
  if (!LiveClaim(space, claim, &dead) && dead) held::RemoveDurably(ClaimPath(space));
}

int LockWordTest(TKavroSpace* space, int32_t word) {
  if (word <= 0) return kOk;
  if (HeldByThisProcess(space)) return kOk;
  if (space != nullptr && space->passesTaskLock && JobAtWork(space).empty()) return kOk;
  return kDbLocked;
}

int LockedAgainst(TKavroSpace* space) {
  if (!space || !space->mst) return kNotOpen;
  if (const int followed = mst::FollowFilesForRead(space, ReadOf::kMaster); followed != kOk) return followed;
  if (!mstfile::ReadControl(space->mst->mstHandle, space->mst->cnt)) return kFileError;
  return LockWordTest(space, space->mst->cnt.dbLock);
}

}  // namespace kavro_32
