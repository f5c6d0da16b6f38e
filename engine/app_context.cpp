// The application context, the process-wide stop flag and name prefix, the
// shared-library cache and child-process waiting.
#include "app_context.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <new>

#include "IniFile.h"
#include "NamedMutex.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "Lists.h"
#include "space.h"
#include "db_files.h"
#include "ExtList.h"
#include "Bitarr.h"

namespace app {

// volatile sig_atomic_t is the type a signal handler may portably write. CheckStopProcess tests it
// before the flag of the context, so a nonzero value stops the work of every context in the
// process.
volatile sig_atomic_t StopProcess = 0;

namespace {

// Built on first use, so SetServices can be called from the static initialiser of another source
// file whatever the initialisation order.
KavroServices& ProcessServices() {
  static KavroServices services;
  return services;
}

// The extra byte leaves room for a NUL beyond kWorkBufCapacity, the figure stored as the capacity.
// The memory must come from malloc because kavro_app_close releases it with free.
char* NewWorkBuffer() {
  char* b = static_cast<char*>(std::malloc(kWorkBufCapacity + 1));
  if (b) b[0] = '\0';
  return b;
}

// A library is named by a plain file name: it can only come from the
// configured folder.
bool IsPlainFileName(std::string_view name) { return backup::IsSafeDbName(name); }

// The NUL between the parts keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise
// both give "abc".
std::string FunctionKey(std::string_view library, std::string_view function) {
  std::string key(library);
  key.push_back('\0');
  key.append(function);
  return key;
}

}  // namespace

// Must run before kavro_app_init, which copies the table into the new context; a later call does
// not reach contexts that already exist.
void SetServices(const KavroServices& services) { ProcessServices() = services; }
const KavroServices& GetServices() { return ProcessServices(); }

// ---- LibraryCache ---------------------------------------------------------------

LibraryCache::LibraryCache(bool locking) : locking_(locking) {
  // Without locking no mutex exists and Lock and Unlock do nothing, so such a cache, like the one
  // kavro_app_init makes, must be used by one thread at a time.
  if (locking_) mutex_ = std::make_unique<std::mutex>();
}

LibraryCache::~LibraryCache() { Clear(); }

void LibraryCache::Lock() {
  if (mutex_) mutex_->lock();
}

void LibraryCache::Unlock() {
  if (mutex_) mutex_->unlock();
}

// The caller holds the lock. std::mutex is not recursive, so GetFunction has to call this form and
// not GetLibrary, which would lock again. The key is the name alone: once loaded, a library is
// returned whatever LIBDIR the passed ini has. Failures are not stored, so the next call tries
// again.
void* LibraryCache::GetLibraryLocked(const std::shared_ptr<utils::IniFile>& ini, std::string_view name,
                                     std::string* error) {
  const std::string key(name);
  auto found = libraries_.find(key);
  if (found != libraries_.end()) return found->second;
  // dlerror may return null, and building a std::string from null is undefined.
  auto fail = [error](const char* why) -> void* {
    if (error) *error = why ? why : "";
    return nullptr;
  };
  if (!IsPlainFileName(name)) return fail("not a plain file name");
  const std::string dir = ini ? ini->Get("MAIN", "LIBDIR", "") : std::string();
  // No library folder configured: nothing is loaded.
  if (dir.empty()) return fail("[MAIN] LIBDIR is not set");
  // Joined without a separator, so the value of LIBDIR has to end in a slash: "/opt/x/" and "a.so"
  // give "/opt/x/a.so".
  const std::string path = dir + key;
  // RTLD_NOW resolves undefined symbols during the load, so a missing function shows up here with
  // an error text and not in the middle of a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW);
  if (!handle) return fail(::dlerror());
  libraries_[key] = handle;
  return handle;
}

void* LibraryCache::GetLibrary(const std::shared_ptr<utils::IniFile>& ini, std::string_view name,
                               std::string* error) {
  Lock();
  void* handle = GetLibraryLocked(ini, name, error);
  Unlock();
  return handle;
}

void* LibraryCache::GetFunction(const std::shared_ptr<utils::IniFile>& ini, std::string_view library,
                                std::string_view function) {
  Lock();
  const std::string key = FunctionKey(library, function);
  void* address = nullptr;
  auto found = functions_.find(key);
  if (found != functions_.end()) {
    address = found->second;
  } else if (void* handle = GetLibraryLocked(ini, library, nullptr)) {
    // dlsym needs a terminated string, which a string_view does not promise, hence the copy.
    address = ::dlsym(handle, std::string(function).c_str());
    if (address) functions_[key] = address;
  }
  Unlock();
  return address;
}

// Both maps are emptied together because the stored function addresses point into the libraries
// being closed. Handles and addresses handed out earlier must not be used after this.
void LibraryCache::Clear() {
  Lock();
  for (auto& entry : libraries_) ::dlclose(entry.second);
  libraries_.clear();
  functions_.clear();
  Unlock();
}

// ---- the context ------------------------------------------------------------------

KavroAppContext* kavro_app_init() {
  auto* ctx = new (std::nothrow) KavroAppContext;
  if (!ctx) return nullptr;
  // A copy, so kavro_app_close later uses the same callbacks that created the objects of this
  // context.
  ctx->services = GetServices();
  ctx->dbPool = new (std::nothrow) kavro_01::TStringList(true);
  ctx->fileCache = new (std::nothrow) kavro_01::TStringList(true);
  ctx->formatCache = new (std::nothrow) kavro_01::TStringList(true);
  ctx->scratchList1 = new (std::nothrow) kavro_01::TStringList;
  ctx->scratchList2 = new (std::nothrow) kavro_01::TStringList;
  ctx->globalVars = new (std::nothrow) kavro_01::TStringList;
  ctx->rangeList = new (std::nothrow) kavro_01::TStringList;
  ctx->sp1Buf = NewWorkBuffer();
  ctx->resBuf = NewWorkBuffer();
  ctx->workBuf = NewWorkBuffer();
  ctx->libraries.reset(new (std::nothrow) LibraryCache(false));
  // A heap copy and not a literal, because kavro_app_close passes the pointer to free.
  ctx->morphPrefix = strdup("");
  // The allocations above are tested together; kavro_app_close copes with a half-built context, so
  // one exit releases whatever was obtained.
  if (!ctx->dbPool || !ctx->fileCache || !ctx->formatCache || !ctx->scratchList1 || !ctx->scratchList2 ||
      !ctx->globalVars || !ctx->rangeList || !ctx->sp1Buf || !ctx->resBuf || !ctx->workBuf || !ctx->libraries) {
    kavro_app_close(ctx);
    return nullptr;
  }
  ctx->sp1Cap = ctx->resCap = ctx->workCap = kWorkBufCapacity;
  // These services are optional. Without them the pointers stay null, which the xpft cache
  // functions below test for.
  if (ctx->services.xpftCacheCreate) ctx->xpftCache = ctx->services.xpftCacheCreate();
  if (ctx->services.xpftRecordCreate) ctx->globalRecord = ctx->services.xpftRecordCreate();
  return ctx;
}

void kavro_app_close(KavroAppContext* ctx) {
  if (!ctx) return;
  // Logout comes first, while the client object and the rest of the context are still intact.
  if (ctx->client) {
    if (ctx->services.clientLogout) ctx->services.clientLogout(ctx->client.get());
    ctx->client.reset();
  }
  ctx->mainIni.reset();
  std::free(ctx->execDir);
  std::free(ctx->dataPath);
  std::free(ctx->depositPath);
  ctx->execDir = ctx->dataPath = ctx->depositPath = nullptr;
  delete ctx->scratchList1;
  delete ctx->scratchList2;
  delete ctx->globalVars;
  std::free(ctx->sp1Buf);
  std::free(ctx->workBuf);
  std::free(ctx->resBuf);
  ctx->sp1Buf = ctx->workBuf = ctx->resBuf = nullptr;
  ctx->sp1Cap = ctx->workCap = ctx->resCap = 0;
  if (ctx->formatCache) {
    // The objects of this list are raw malloc blocks, whereas those of fileCache are TStringList
    // objects released with delete; whatever fills either list has to match.
    for (int i = 0; i < ctx->formatCache->GetCount(); ++i) std::free(ctx->formatCache->GetObject(i));
    delete ctx->formatCache;
  }
  ctx->libraries.reset();
  // The space was created with a pointer to this context, so it is closed before the context is
  // deleted.
  kavro_32::Kavroclose(ctx->globalSpace);
  ctx->globalSpace = nullptr;
  ctx->termCache.reset();
  delete ctx->pageList1;
  delete ctx->mfnFilter;
  delete ctx->pageList2;
  delete ctx->pageList3;
  std::free(ctx->morphPrefix);
  delete ctx->rangeList;
  ctx->xpftCache.reset();
  ctx->globalRecord.reset();
  ctx->xpftNumVars.clear();
  ctx->xpftStrVars.clear();
  if (ctx->dbPool) {
    // A pool entry owns its items, and each item owns an open space. The spaces are closed first,
    // since deleting the container would lose the pointers to them.
    for (int i = 0; i < ctx->dbPool->GetCount(); ++i) {
      auto* entry = static_cast<KavroDbPoolEntry*>(ctx->dbPool->GetObject(i));
      if (!entry) continue;
      if (entry->items)
        for (KavroDbCacheListItem& item : *entry->items) kavro_32::Kavroclose(item.space);
      delete entry->items;
      delete entry->parLines;
      delete entry;
    }
    delete ctx->dbPool;
  }
  if (ctx->fileCache) {
    for (int i = 0; i < ctx->fileCache->GetCount(); ++i)
      delete static_cast<kavro_01::TStringList*>(ctx->fileCache->GetObject(i));
    delete ctx->fileCache;
  }
  delete ctx;
}

// Created on the first call and then shared; the context owns it and kavro_app_close closes it, so
// callers must not. If creation fails nothing is stored, and the next call tries again.
TKavroSpace* kavro_app_global_space(KavroAppContext* ctx) {
  if (!ctx) return nullptr;
  if (ctx->globalSpace) return ctx->globalSpace;
  TKavroSpace* space = kavro_32::Kavroinit(ctx);
  if (!space) return nullptr;
  kavro_32::KavroInitSpaceDummy(space);  // on -100 the space is kept without a master file
  ctx->globalSpace = space;
  return space;
}

// Creates just the lists that are still null, so repeated calls keep existing content and a call
// after a failed allocation fills the gap. Callers still have to check the pointers for null.
void kavro_app_page_lists(KavroAppContext* ctx) {
  if (!ctx) return;
  if (!ctx->pageList1) {
    ctx->pageList1 = new (std::nothrow) ExtList::TMfnTagList;
    if (ctx->pageList1) ctx->pageList1->SetDuplicate(false);
  }
  if (!ctx->mfnFilter) ctx->mfnFilter = new (std::nothrow) Bitarr::TBitList(40000);
  if (!ctx->pageList2) {
    ctx->pageList2 = new (std::nothrow) ExtList::TMfnTagList;
    if (ctx->pageList2) ctx->pageList2->SetDuplicate(true);
  }
  if (!ctx->pageList3) {
    ctx->pageList3 = new (std::nothrow) ExtList::TMfnTagList;
    if (ctx->pageList3) ctx->pageList3->SetDuplicate(false);
  }
}

void kavro_app_ignore_ifs(KavroAppContext* ctx, bool ignore) {
  if (ctx) ctx->ignoreIfs = ignore;
}

void kavro_app_xpft_cachefilecheck(KavroAppContext* ctx, bool on) {
  if (ctx && ctx->xpftCache && ctx->services.xpftCacheSetFileDateCheck)
    ctx->services.xpftCacheSetFileDateCheck(ctx->xpftCache.get(), on);
}

void kavro_app_xpft_clearcache(KavroAppContext* ctx) {
  if (ctx && ctx->xpftCache && ctx->services.xpftCacheClear) ctx->services.xpftCacheClear(ctx->xpftCache.get());
}

int kavro_app_client_get_reqnum(KavroAppContext* ctx) {
  if (!ctx || !ctx->clientMode || !ctx->client || !ctx->services.clientGetRequestNum) return 0;
  return ctx->services.clientGetRequestNum(ctx->client.get());
}

void kavro_app_client_set_reqnum(KavroAppContext* ctx, int n) {
  if (ctx && ctx->clientMode && ctx->client && ctx->services.clientSetRequestNum)
    ctx->services.clientSetRequestNum(ctx->client.get(), n);
}

// Shows one text per subject and context: a second text under the same subject is dropped. Without
// a host callback it returns before the insert, so the subject is not used up.
void Warn(KavroAppContext* ctx, const std::string& subject, const std::string& text) {
  if (ctx == nullptr || ctx->services.hostWarning == nullptr) return;
  if (!ctx->warned.insert(subject).second) return;
  ctx->services.hostWarning(text.c_str());
}

// An error of 0 is replaced by EIO, since strerror(0) would describe success inside a failure
// message.
std::string WriteFailedText(const std::string& path, int error) {
  return "Write failed: " + path + " (" + std::strerror(error != 0 ? error : EIO) + ")";
}

void WarnWriteFailed(KavroAppContext* ctx, const std::string& path, int error) {
  WarnWriteFailed(ctx, path, std::string(std::strerror(error != 0 ? error : EIO)));
}

// The counter rises before Warn drops repeats: three equal failures on one path add 3 to
// fileWarnings but show one message.
void WarnWriteFailed(KavroAppContext* ctx, const std::string& path, const std::string& reason) {
  if (ctx != nullptr) ++ctx->fileWarnings;
  const std::string text = "Write failed: " + path + " (" + reason + ")";
  Warn(ctx, text, text);
}

void WarnReadFailed(KavroAppContext* ctx, const std::string& path, const std::string& reason) {
  if (ctx != nullptr) ++ctx->fileWarnings;
  const std::string text = "Read failed: " + path + " (" + reason + ")";
  Warn(ctx, text, text);
}

std::string BusyText(int holder) {
  std::string text = "another job is working on this database now; run again when it ends";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  return text;
}

// Bypasses the warned set, so the host is told on every call, unlike with Warn.
void WarnBusy(KavroAppContext* ctx, int holder) {
  if (ctx == nullptr || ctx->services.hostBusy == nullptr) return;
  ctx->services.hostBusy(BusyText(holder).c_str());
}

// A problem with the mutex itself takes precedence over busy and is reported once per text; with
// neither, nothing is shown.
void WarnMutexRefused(KavroAppContext* ctx, const std::string& db, const utils::NamedMutex& mutex, bool busy) {
  if (ctx == nullptr) return;
  if (!mutex.Problem().empty()) {
    const std::string text = "No job can work on database " + db + " now: " + mutex.Problem();
    Warn(ctx, text, text);
    return;
  }
  if (busy && ctx->services.hostBusy != nullptr) WarnBusy(ctx, mutex.HolderProcess());
}

bool WarnIfUtf8ReadAsCp1251(KavroAppContext* ctx, std::string_view what, std::string_view bytes,
                            std::string_view advice) {
  // Pure ASCII reads the same either way; most CP1251 text is not valid
  // UTF-8 at all.
  const auto high = std::find_if(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
  if (high == bytes.end() || !utils::TextUtil::CheckUTF8(bytes.data(), static_cast<int>(bytes.size()))) return false;
  std::string subject(what);
  subject += '\n';
  // The hash of the bytes is part of the subject but not of the message, so unchanged content is
  // reported once and edited content again.
  subject += std::to_string(std::hash<std::string_view>{}(bytes));
  std::string text(what);
  text += " is read as CP1251, but its bytes are UTF-8";
  text += advice;
  Warn(ctx, subject, text);
  // True reports the finding, even when Warn has suppressed a repeated message.
  return true;
}

std::string TextSnippet(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // The three dots are added after the cut and are not counted in `bytes`.
  return std::string(text.substr(0, utils::utf8::CutPoint(text, bytes))) + "...";
}

bool IsClientSpace(const TKavroSpace* space) { return space && space->app && space->app->clientMode; }

// A null context checks the process-wide flag alone. externalStop is read through its pointer on
// each call, so the flag it points to must outlive its use here.
bool CheckStopProcess(KavroAppContext* ctx) {
  if (StopProcess) return true;
  return ctx && ctx->externalStop && *ctx->externalStop;
}

// Gives the exit code, 0 to 255, after a normal end, -1 when waitpid fails, and the negated raw
// status when a signal ended the child: on Linux SIGKILL (9) without a core dump gives -9.
int WaitProcess(int pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) {
      // The stop request is passed on to the child, and the loop goes on waiting so that the child
      // is still reaped. This point is reached when a signal interrupts waitpid, which needs a
      // handler installed without SA_RESTART.
      if (CheckStopProcess(nullptr)) ::kill(pid, SIGINT);
      continue;
    }
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -status;
}

// The order follows the LC_COLLATE locale of the process, so data sorted with it must be searched
// under the same locale.
bool LocaleLessThanA(const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; }

// Pairs with an equal second part count as equivalent whatever their first part, so std::sort may
// leave them in any order.
bool LocaleLessThanPairSecondW(const std::pair<std::wstring, std::wstring>& p,
                               const std::pair<std::wstring, std::wstring>& q) {
  return LocaleLessThanW(p.second, q.second);
}

}  // namespace app

namespace kavro_32 {

void KavroDLLVersion(char* dst, int len) {
  if (!dst || len <= 0) return;
  // strncpy fills the remainder with zeros, so dst must really hold len bytes: with len 16 it
  // writes six characters and ten zeros.
  std::strncpy(dst, "2017.1", static_cast<size_t>(len));
}

}  // namespace kavro_32
