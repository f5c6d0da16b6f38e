// The application context: the root object of the engine, one per
// application opened by the host. Every database space points to the
// context that made it; through it the engine, formats and search reach the
// settings, caches, work buffers, host hooks and neighbouring services of
// that application.
//
// Services of later subsystems (search caches, the server client, the XPFT
// runtime, the index update) are held through narrow seams: their objects
// are held by shared pointers whose owner installs the deleter, and the few
// calls the engine makes into them go through function tables that those
// subsystems install. A context creates and closes cleanly without them.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AppPrefix.h"
#include "LocaleCollate.h"

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01
namespace utils {
class IniFile;
class NamedMutex;
}
namespace client {
class KavroClient;
}
namespace xpft {
class Record;
class Kavro64Cache;
}  // namespace xpft
namespace trmcache {
class TrmCache;
}
namespace ExtList {
class TMfnTagList;
}
namespace Bitarr {
class TBitList;
}

namespace app {

using kavro_01::TKavroSpace;
struct KavroAppContext;

// Process-wide stop flag: set by the host's signal handler, polled by long
// loops. One byte so that a signal handler can write it.
extern volatile sig_atomic_t StopProcess;

// ---------------------------------------------------------------------------
// Host hooks. Each is a {function, user data} pair; a null function means no
// hook. The engine calls a hook only from a `_base` entry point whose use-hook
// flag is set, passes the user data first and returns the hook's result in
// place of its own work.
template <class Fn>
struct HookPair {
  Fn* function = nullptr;
  void* userData = nullptr;
  explicit operator bool() const { return function != nullptr; }
};

// Host function of a format: name is upper-cased; the hook may change the
// argument; a non-empty result is the function's output; handled = true
// means UNIFOR and DAROVE are not consulted.
using ExtFuncHook = void(void* user, TKavroSpace* space, int shelf, int repeat, std::string_view name,
                         std::string& argument, std::string& result, bool& handled);
using ReadVersionHook = int(void* user, TKavroSpace* space, int mfn);
using RecordHook = int(void* user, TKavroSpace* space, int shelf, int mfn);
using RecordBackHook = int(void* user, TKavroSpace* space, int shelf, int mfn, int steps);
// Find / next term / previous term: the term may be overwritten by the hook.
using TermHook = int(void* user, TKavroSpace* space, std::string& term);
using NPostsHook = int(void* user, TKavroSpace* space);
using NextPostHook = int(void* user, TKavroSpace* space);
using PostingHook = int(void* user, TKavroSpace* space, short field);
using RecUpdateHook = int(void* user, TKavroSpace* space, int shelf, bool keepLock, bool updateIndex,
                          int seconds, int& updateResult, int& indexResult);
using RecIfUpdateHook = int(void* user, TKavroSpace* space, int shelf, int mfn, int seconds);

struct KavroHooks {
  HookPair<ExtFuncHook> externalFunction;
  HookPair<ReadVersionHook> readVersion;
  HookPair<RecordHook> record;
  HookPair<RecordBackHook> recordBack;
  HookPair<TermHook> find;
  HookPair<TermHook> nextTerm;
  HookPair<TermHook> prevTerm;
  HookPair<NPostsHook> nPosts;
  HookPair<NextPostHook> nextPost;
  HookPair<PostingHook> posting;
  HookPair<RecUpdateHook> recUpdate;
  HookPair<RecIfUpdateHook> recIfUpdate;
};

// ---------------------------------------------------------------------------
// Services that later subsystems install. Every member may be null; the
// engine then does without (see each caller). Installed once per process by
// the subsystem that provides them (SetServices), copied into every context
// made afterwards, and replaceable per context.
struct KavroServices {
  // Index update of one record after a write (indexing library).
  int (*recIfUpdate0)(TKavroSpace* space, int shelf, int mfn) = nullptr;
  // Application of a full-text posting file (indexing library).
  int (*recIfUpdateFullText)(TKavroSpace* space, const char* postingFile, bool del) = nullptr;
  // Restore of a backup file into the space's database (indexing library):
  // the switch of a committed catalogue rewrite that opening completes.
  int (*restoreBackup)(TKavroSpace* space, const char* path) = nullptr;
  // Server client: log out when logged in (called before the client is
  // released), and the request number.
  void (*clientLogout)(client::KavroClient* client) = nullptr;
  int (*clientGetRequestNum)(client::KavroClient* client) = nullptr;
  void (*clientSetRequestNum)(client::KavroClient* client, int n) = nullptr;
  // Server client: the requests that stand in for file access in client mode
  // (installed with the client library; null: -400 / -401, nothing sent).
  int (*clientReadRecord)(client::KavroClient* client, TKavroSpace* space, int shelf, int mfn) = nullptr;
  int (*clientLockRecord)(client::KavroClient* client, TKavroSpace* space, int shelf, int mfn) = nullptr;
  int (*clientReadRecordBack)(client::KavroClient* client, TKavroSpace* space, int shelf, int mfn,
                              int steps) = nullptr;
  int (*clientReadRecordVersion)(client::KavroClient* client, TKavroSpace* space, int mfn) = nullptr;
  int (*clientReadRecordGuid)(client::KavroClient* client, TKavroSpace* space, int mfn, char* guid) = nullptr;
  int (*clientMaxMfn)(client::KavroClient* client, TKavroSpace* space) = nullptr;
  int (*clientUnlockRecord)(client::KavroClient* client, TKavroSpace* space, int mfn) = nullptr;
  int (*clientActualRecord)(client::KavroClient* client, TKavroSpace* space, int mfn) = nullptr;
  int (*clientWriteRecord)(client::KavroClient* client, TKavroSpace* space, int shelf, bool keepLock,
                           bool actualise) = nullptr;
  // Dictionary step (count 1 find, 2 next, -2 previous): term in/out.
  int (*clientTrmRead)(client::KavroClient* client, TKavroSpace* space, int count, std::string& term,
                       int& postings) = nullptr;
  // Postings first..last (from 1) of the term into `out` (last - first + 1 slots).
  int (*clientPstRead)(client::KavroClient* client, TKavroSpace* space, const char* term, int first, int last,
                       void* out) = nullptr;
  // A file of the server (path code 2 formats, 3 description files); malloc'd
  // text with a NUL after it, or null.
  char* (*clientLoadFile)(client::KavroClient* client, int pathCode, const char* db, const char* file,
                          uint64_t* size, bool inFormat) = nullptr;
  // Cell values counted by the server over the records of `mfns`: one item
  // of `out` per value, its count as the int object.
  int (*clientSearchCell)(client::KavroClient* client, TKavroSpace* space, const kavro_01::TIntList* mfns,
                          kavro_01::TStringList* out, int count, const std::string& cellName) = nullptr;
  // Searches run by the server: the MFNs of an expression appended to
  // `mfns`; a ranked search (its request list and MFN list); the ranked
  // search of a plus database (MFN list, page list).
  int (*clientSearch)(client::KavroClient* client, TKavroSpace* space, const std::string& expression,
                      kavro_01::TIntList* mfns, bool descending) = nullptr;
  int (*clientFullTextSearch)(client::KavroClient* client, TKavroSpace* space, const std::string& request,
                              const std::string& requestIn, const std::string& requestSearch,
                              const std::string& requestScan, bool morphology, const std::string& prefix,
                              int maxWordsDistance, const kavro_01::TStringList* contexts, int maxCountResult,
                              kavro_01::TStringList* requests, kavro_01::TIntList* mfns) = nullptr;
  int (*clientFullTextPlusSearch)(client::KavroClient* client, TKavroSpace* space, const std::string& request,
                                  const std::string& requestSearch, const std::string& requestScan, bool morphology,
                                  const std::string& ftPrefix, int maxWordsDistance, kavro_01::TIntList* mfns,
                                  kavro_01::TStringList* pages) = nullptr;
  // Compiled XPFT format cache and the context's XPFT record.
  std::shared_ptr<xpft::Kavro64Cache> (*xpftCacheCreate)() = nullptr;
  void (*xpftCacheSetFileDateCheck)(xpft::Kavro64Cache* cache, bool on) = nullptr;
  void (*xpftCacheClear)(xpft::Kavro64Cache* cache) = nullptr;
  std::shared_ptr<xpft::Record> (*xpftRecordCreate)() = nullptr;
  // The XPFT runtime as the formatter reaches it while XPFT is switched on:
  // preparing a format in a space, running it over a shelf (the output in
  // the space's output buffer), and the error state of the space's XPFT
  // context (its text null, and setting it a no-op, without a context).
  int (*xpftInit)(TKavroSpace* space, const char* text, int length) = nullptr;
  int (*xpftFormat)(TKavroSpace* space, int shelf, int altShelf) = nullptr;
  const char* (*xpftErrorText)(TKavroSpace* space) = nullptr;
  void (*xpftSetError)(TKavroSpace* space, int code, const char* text) = nullptr;
  // The classic formatter (formatting library) for the layers below it that
  // run formats, such as the ranked search's format scan: preparing a format
  // in a space and running it over a shelf into the space's output buffer,
  // as fmt_64::Kavro_InitPFT and fmt_64::Kavro_Format do.
  int (*formatPrepare)(TKavroSpace* space, const char* text, int length) = nullptr;
  int (*formatRun)(TKavroSpace* space, int shelf, int baseShelf, int uniforValue, int unused,
                   const void* callerTag) = nullptr;
  // Page count of a PDF document (full-text library); 0 or below when the
  // document cannot be read.
  int (*pdfPageCount)(KavroAppContext* ctx, const std::string& path, const std::string& password) = nullptr;
  // Shows a warning to the host's user (PHP: a warning of the running call).
  // Reached through app::Warn only.
  void (*hostWarning)(const char* text) = nullptr;
  // Tells the host's user that another job kept a database's mutex past the
  // wait of an operation, which was refused (-300). Set by hosts whose
  // refusals name their cause (the batch tools); reached through
  // app::WarnBusy only.
  void (*hostBusy)(const char* text) = nullptr;
};

// Installs the process-wide services copied into contexts made from now on.
void SetServices(const KavroServices& services);
const KavroServices& GetServices();

// ---------------------------------------------------------------------------
// Shared libraries named by formats. Libraries are loaded only from the
// configured library folder ([MAIN] LIBDIR) and only by a plain file name;
// functions are cached per (library, function).
class LibraryCache {
 public:
  explicit LibraryCache(bool locking);
  ~LibraryCache();
  LibraryCache(const LibraryCache&) = delete;
  LibraryCache& operator=(const LibraryCache&) = delete;

  void Lock();
  void Unlock();
  // Handle of the library `name` (a plain file name) under [MAIN] LIBDIR of
  // `ini`; null when it cannot be loaded or the name is refused, and then
  // `error`, when given, says why (the loader's own text for a file that
  // does not load).
  void* GetLibrary(const std::shared_ptr<utils::IniFile>& ini, std::string_view name, std::string* error = nullptr);
  // Address of `function` in `library`; null when either is missing.
  void* GetFunction(const std::shared_ptr<utils::IniFile>& ini, std::string_view library,
                    std::string_view function);
  // Unloads every cached library and empties both maps.
  void Clear();

 private:
  void* GetLibraryLocked(const std::shared_ptr<utils::IniFile>& ini, std::string_view name, std::string* error);

  const bool locking_;
  std::unique_ptr<std::mutex> mutex_;
  std::unordered_map<std::string, void*> libraries_;
  // Key: library name, NUL, function name.
  std::unordered_map<std::string, void*> functions_;
};

// An item of the pool of databases opened by formats.
struct KavroDbCacheListItem {
  TKavroSpace* space = nullptr;
  bool busy = false;
};

// Object of a dbPool item: the spaces opened for one database and its
// parameter-file lines. Allocated with new, both members too; owned by the
// context (kavro_app_close closes every space and deletes the rest).
struct KavroDbPoolEntry {
  std::vector<KavroDbCacheListItem>* items = nullptr;
  kavro_01::TStringList* parLines = nullptr;
};

// The record-cache option of XPFT formats (KavroAppContext::xpftCacheMode).
namespace RecordCacheOpt {
enum Type : int32_t {
  kNone = 0,   // fields are read from the shelf at every selection
  kLazy = 1,   // a tag's occurrences are copied from the shelf on first use
  kWhole = 2,  // the whole record is copied when it is first selected
};
}  // namespace RecordCacheOpt

constexpr int kWorkBufCapacity = 32000;
constexpr int kMaxCycleDefault = 5000;
constexpr int kMaxDocSearchDefault = 1000;

// ---------------------------------------------------------------------------
struct KavroAppContext {
  bool ignoreIfs = false;           // new spaces keep no .ifs lists
  bool clientMode = false;          // works through a database server
  std::shared_ptr<client::KavroClient> client;  // client mode only
  char redirectArm = 0;             // workstation code for forwarded databases
  int32_t guidOption = 0;           // [MAIN] GUID_OPTION
  volatile const char* externalStop = nullptr;  // optional stop byte of the host
  int32_t xpftCacheMode = RecordCacheOpt::kNone;  // record-cache option of XPFT

  // Pool of databases opened by formats: text = upper-cased name, object =
  // KavroDbPoolEntry*. Sorted.
  kavro_01::TStringList* dbPool = nullptr;
  // Library files read once: text = upper-cased key, object = TStringList*.
  kavro_01::TStringList* fileCache = nullptr;

  std::shared_ptr<xpft::Record> globalRecord;  // made by the XPFT runtime service
  std::unordered_map<int, long double> xpftNumVars;
  std::unordered_map<int, std::string> xpftStrVars;

  unsigned char ucTab[256] = {};
  unsigned char alphaTab[256] = {};
  unsigned char lcTab[256] = {};

  int32_t maxDocSearch = kMaxDocSearchDefault;  // [MAIN] MAXDOCSEARCH
  std::shared_ptr<utils::IniFile> mainIni;
  int32_t maxCycle = kMaxCycleDefault;          // [MAIN] MAXCYCLE

  TKavroSpace* globalSpace = nullptr;  // scratch space, made on first use
  std::unique_ptr<LibraryCache> libraries;
  int32_t uniforCounter = 0;
  char* postEditPos = nullptr;  // points into a format's text; not owned

  char* execDir = nullptr;      // malloc'd
  char* dataPath = nullptr;     // malloc'd
  char* depositPath = nullptr;  // malloc'd

  // Formatter work buffers: malloc'd, capacity + 1 bytes, grown in steps of 32000.
  char* sp1Buf = nullptr;
  char* resBuf = nullptr;
  int32_t sp1Cap = 0;
  int32_t resCap = 0;
  char* workBuf = nullptr;
  int32_t workCap = 0;

  kavro_01::TStringList* scratchList1 = nullptr;
  kavro_01::TStringList* scratchList2 = nullptr;
  // Prepared format texts by upper-cased name; objects are malloc'd texts. Sorted.
  kavro_01::TStringList* formatCache = nullptr;
  bool clearRtf = false;
  bool clearDots = false;
  kavro_01::TStringList* globalVars = nullptr;
  bool clearContextCommands = false;
  bool nestedFormat = false;
  bool inlineUnifor6 = false;
  bool cacheFiles = false;
  bool throwOnSecondError = false;
  bool xpftEnabled = false;
  bool xpftUpdate = false;

  // Search state (made on first use by the search subsystem).
  std::shared_ptr<trmcache::TrmCache> termCache;
  bool useSearchCache = false;
  bool appendPages = false;
  bool collectPages = false;
  bool filterByMfn = false;
  ExtList::TMfnTagList* pageList1 = nullptr;
  ExtList::TMfnTagList* pageList2 = nullptr;
  ExtList::TMfnTagList* pageList3 = nullptr;
  Bitarr::TBitList* mfnFilter = nullptr;
  TKavroSpace* morphSpace = nullptr;  // not owned, never closed here
  char* morphPrefix = nullptr;        // malloc'd ""
  bool morphMarker = false;
  char termBuf[256] = {};
  kavro_01::TStringList* rangeList = nullptr;
  bool rangeFlag = true;
  bool searchCompat2017 = false;
  // The first failure (-401, -100) a dictionary look-up or step of a space
  // of the context answered since a search began to watch (terms.h,
  // DictionaryFaultWatch); 0 when none did.
  int32_t dictionaryFault = 0;

  // Run-time PDF libraries (bound on first use by the full-text subsystem).
  void* qpdfLib = nullptr;
  void* mupdfLib = nullptr;
  void* qpdfFuncs[21] = {};
  void* mupdfFuncs[33] = {};

  KavroHooks hooks;
  std::shared_ptr<xpft::Kavro64Cache> xpftCache;  // made by the XPFT service when installed

  KavroServices services;  // copied from the process-wide services at creation
  std::unordered_set<std::string> warned;  // subjects app::Warn has spoken of
  // The warnings of files that failed (WarnWriteFailed, WarnReadFailed)
  // given so far, also those that were given before and are not repeated.
  uint64_t fileWarnings = 0;
};

// Creates a context with the values above; null when it cannot be allocated.
KavroAppContext* kavro_app_init();
// Destroys a context and everything it owns. Spaces made by callers must be
// closed before; morphSpace is not closed here.
void kavro_app_close(KavroAppContext* ctx);
// The scratch space (one shelf, no files), made on first use.
TKavroSpace* kavro_app_global_space(KavroAppContext* ctx);
// Makes the page lists of the search state (pageList1 to 3, mfnFilter) that
// are missing; the ranked search of a plus database, local or on a server,
// fills them.
void kavro_app_page_lists(KavroAppContext* ctx);
void kavro_app_ignore_ifs(KavroAppContext* ctx, bool ignore);
void kavro_app_xpft_cachefilecheck(KavroAppContext* ctx, bool on);
void kavro_app_xpft_clearcache(KavroAppContext* ctx);
int kavro_app_client_get_reqnum(KavroAppContext* ctx);
void kavro_app_client_set_reqnum(KavroAppContext* ctx, int n);

// Gives the host the warning `text` once per context and `subject`; later
// calls with the same subject say nothing. Without a host warning service
// nothing is shown.
void Warn(KavroAppContext* ctx, const std::string& subject, const std::string& text);
// The warning of a file that the system would not let be written or grown
// (a full disk above all): "Write failed: <path> (<reason>)", the reason
// being errno's text (EIO's when errno is 0).
std::string WriteFailedText(const std::string& path, int error);
// Gives that warning, once per context, file and reason.
void WarnWriteFailed(KavroAppContext* ctx, const std::string& path, int error);
// The same with a reason of the engine's own (files of another kind).
void WarnWriteFailed(KavroAppContext* ctx, const std::string& path, const std::string& reason);
// The warning of a database file that a space reads and that is no longer
// usable at its path (moved away, deleted, replaced by files that do not
// open): "Read failed: <path> (<reason>)"; once per context, file and
// reason.
void WarnReadFailed(KavroAppContext* ctx, const std::string& path, const std::string& reason);
// What tells a refusal because another job kept the database's mutex from
// one because of its lock word: "another job is working on this database
// now; run again when it ends", followed by " (process <holder>)" when the
// holder's process id is known (holder > 0).
std::string BusyText(int holder);
// Gives that text to the host's busy service, when it has one.
void WarnBusy(KavroAppContext* ctx, int holder);
// Tells why the mutex of database `db` (`mutex`, whose Create or wait
// failed) was not obtained. What the mutex cannot tell or mend (its
// Problem: a read-only shared-memory folder, an object this process may not
// open, a holder it cannot tell from a dead one) is always said, as a
// warning once per context: "No job can work on database <db> now:
// <problem>", which names the object and the remedy. Otherwise, with
// `busy`, another job held it: WarnBusy with its holder.
void WarnMutexRefused(KavroAppContext* ctx, const std::string& db, const utils::NamedMutex& mutex,
                      bool busy = true);
// Text read as CP1251 whose bytes are UTF-8 holding characters beyond ASCII
// was almost surely written as UTF-8 and turns into other letters. Warns
// once: "<what> is read as CP1251, but its bytes are UTF-8<advice>". The
// reading itself does not change. True when it warned or had warned before.
bool WarnIfUtf8ReadAsCp1251(KavroAppContext* ctx, std::string_view what, std::string_view bytes,
                            std::string_view advice);
// The beginning of a text for a message: at most `bytes` bytes, cut at a
// character boundary, "..." added when cut.
std::string TextSnippet(std::string_view text, size_t bytes);

// A space of a client-mode context: its requests go to the server.
bool IsClientSpace(const TKavroSpace* space);

// True when a stop was requested for the process, or (ctx given) through the
// context's external stop byte.
bool CheckStopProcess(KavroAppContext* ctx);
// Waits for child `pid`; forwards a stop request as SIGINT. Exit code 0..255,
// the negated raw wait status when the child died of a signal, -1 on failure.
int WaitProcess(int pid);

bool LocaleLessThanA(const std::string& a, const std::string& b);
bool LocaleLessThanPairSecondW(const std::pair<std::wstring, std::wstring>& p,
                               const std::pair<std::wstring, std::wstring>& q);

}  // namespace app

namespace kavro_32 {
// Copies the version text "2017.1" into dst, at most len bytes, NUL-padded.
void KavroDLLVersion(char* dst, int len);
}  // namespace kavro_32
